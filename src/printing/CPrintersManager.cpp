#include "printing/CPrintersManager.h"

#include "automation/CFileStream.h"
#include "automation/COLEErrorManager.h"
#include "automation/COLEStringCollection.h"
#include "automation/RfidObjectClient.h"
#include "components/datastore/DataStoreIds.h"
#include "components/picture/MemoryStream.h"
#include "core/CAppLock.h"
#include "core/CDbgReport.h"
#include "core/CMarloApp.h"
#include "core/EngineSettings.h"
#include "core/KernelClients.h"
#include "document/CLabelDoc.h"
#include "platform/automation/COleException.h"
#include "platform/automation/OleAuto.h"
#include "platform/graphics/CupsConnection.h"
#include "platform/graphics/Spooler.h"
#include "platform/system/Profile.h"
#include "printing/CPrinterDriver.h"
#include "printing/QnPrinter.h"
#include "printing/PrintingCodes.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

#include <algorithm>

namespace {
constexpr int kMaxPrinterName = 128;

CString Trimmed(CString s)
{
    s.Trim();
    return s;
}

CString TrimRight(CString s)
{
    s.TrimRight();
    return s;
}

// A printer name a device entry can hold: not empty, no comma (it ends the name in a printer
// specification), nothing that would change the settings file's layout.
bool IsValidDeviceName(const CString& name)
{
    if (name.IsEmpty())
        return false;
    for (int i = 0; i < name.GetLength(); ++i) {
        const char16_t c = name[i];
        if (c < 0x20 || c == 0x7F || c == u',' || c == u'=' || c == u'[' || c == u']' || c == u';')
            return false;
    }
    return true;
}

// The printer name of a printer specification "<name>,<port>" (all of it without a comma).
CString PrinterNameOf(const CString& spec)
{
    const int comma = spec.Find(u',');
    return comma >= 0 ? spec.Left(comma) : spec;
}

void StoreLastPrinter(const CString& spec)
{
    if (IEngineSettings* settings = GetEngineSettings())
        settings->SetStrValue(kSettingLastPrinter, spec);
}

// Reads an optional argument as the wanted type; absent or not convertible: FALSE.
template <class T> bool OptionalArg(const VARIANT& arg, VARTYPE vt, T& out)
{
    if (arg.vt == VT_ERROR || arg.vt == VT_EMPTY)
        return false;
    VARIANT v;
    VariantInit(&v);
    if (FAILED(VariantChangeType(&v, &arg, 0, vt)))
        return false;
    if constexpr (std::is_same_v<T, CString>)
        out = CString(v.bstrVal ? v.bstrVal : u"");
    else if constexpr (std::is_same_v<T, BOOL>)
        out = v.boolVal ? TRUE : FALSE;
    else if constexpr (std::is_same_v<T, short>)
        out = v.iVal;
    else
        out = T(v.lVal);
    VariantClear(&v);
    return true;
}

// The device URI a CUPS queue takes for a port of this station.
std::string DeviceUriOfPort(const CString& port)
{
    const QString p = port.qstr();
    if (p.startsWith(u"/dev/tty"_qs))
        return "serial:" + p.toStdString();
    if (p.startsWith(u"/dev/usb/lp"_qs))
        return "parallel:" + p.toStdString();
    if (p.contains(u"://"_qs) || p.startsWith(u"serial:"_qs) || p.startsWith(u"parallel:"_qs))
        return p.toStdString();
    if (p.contains(u':') && !p.contains(u'/'))
        return "socket://" + p.toStdString();
    // Another queue's device, as the port list names it.
    const std::vector<CString> listed = CPrintersManager::ListPorts();
    if (p != u"FILE:"_qs && std::any_of(listed.begin(), listed.end(), [&](const CString& l) { return l.qstr() == p; }))
        return p.toStdString();
    return std::string();
}
} // namespace

CPrintersManager::CPrintersManager()
{
    EnableAutomation();
    for (auto& list : m_lists)
        list = COLEStringCollectionPtr(new COLEStringCollection(this));
}

CPrintersManager::~CPrintersManager() = default;

BOOL CPrintersManager::Init(const CString& devicesFile, const CString& printersFile)
{
    m_strDevicesFile = devicesFile;
    m_families.clear();
    // The devices-definition file is read through the storage object, in whichever form it has
    // (text or compound file). Without the object no family or model is known.
    m_pStore = std::make_unique<CFileStream>();
    if (!m_pStore->CreateDispatchEx(marlo::store::kProgIdData, FALSE)) {
        TRACE_TEXT(this, CString(u"CPrintersManager::Init : the storage object cannot be made; no printer models"));
        m_pStore.reset();
        return FALSE;
    }
    m_pStore->Put1(devicesFile);
    for (const CString& line : marlo::GetProfileSectionCS(u"PRINTERS", printersFile)) {
        const int eq = line.Find(u'=');
        if (eq >= 0)
            m_families.push_back(line.Mid(eq + 1));
    }
    return TRUE;
}

CString CPrintersManager::GetSettingsFile() const
{
    if (!m_strSettingsFile.IsEmpty())
        return m_strSettingsFile;
    if (CMarloApp* app = AfxGetMarloApp())
        if (IVokProfiles* profiles = app->GetProfiles())
            return profiles->QueryProfileName(1, TRUE);
    return CString();
}

std::vector<CLabelDoc*> CPrintersManager::Documents()
{
    return m_documents ? m_documents() : std::vector<CLabelDoc*>();
}

// ---- lists

void CPrintersManager::ListFamilies(std::vector<CString>& out)
{
    if (m_pStore)
        m_pStore->Put2(u"PRINTERS");
    out.insert(out.end(), m_families.begin(), m_families.end());
}

std::vector<CString> CPrintersManager::SectionKeys(const CString& family)
{
    std::vector<CString> out;
    if (!m_pStore || family.IsEmpty())
        return out;
    m_pStore->Put2(family);
    CStringArray keys, values;
    m_pStore->GetKeyList(keys, values);
    for (INT_PTR i = 0; i < keys.GetSize(); ++i)
        out.push_back(keys[i]);
    return out;
}

void CPrintersManager::ListModels(std::vector<CString>& out, const CString& family)
{
    if (!family.IsEmpty()) {
        const std::vector<CString> keys = SectionKeys(family);
        out.insert(out.end(), keys.begin(), keys.end());
        return;
    }
    // Every family's models; a family without a name (an empty entry of the family list) has no
    // section and lists nothing, instead of meaning "every family" again.
    std::vector<CString> families;
    ListFamilies(families);
    for (const CString& f : families)
        if (!f.IsEmpty()) {
            const std::vector<CString> keys = SectionKeys(f);
            out.insert(out.end(), keys.begin(), keys.end());
        }
}

void CPrintersManager::ListDevices(std::vector<CString>& out, BOOL bFull)
{
    const CString file = GetSettingsFile();
    if (file.IsEmpty())
        return;
    for (const CString& key : marlo::GetProfileKeyNamesCS(u"DEVICES", file)) {
        const CString value = marlo::GetProfileStringCS(u"DEVICES", key, u"Not Found", file);
        CString entry;
        if (bFull) {
            entry = key + u"," + value;
        } else {
            const int comma = value.ReverseFind(u',');
            entry = comma >= 0 ? key + value.Mid(comma) : key + value;
        }
        entry = TrimRight(entry);
        if (entry.Left(11) == u"Printer KRV" || entry.Left(3) == u"KRV")
            continue;
        out.push_back(entry);
    }
}

void CPrintersManager::ListWindowsPrinters(std::vector<CString>& out)
{
    CPrinterLock lock;
    for (const marlo::gfx::PrinterEntry& printer : marlo::gfx::EnumPrinters()) {
        CString upper = printer.name;
        upper.MakeUpper();
        upper.TrimLeft();
        if (upper.Left(3) == u"KRV")
            continue;
        out.push_back(TrimRight(printer.name + u"," + printer.port));
    }
}

void CPrintersManager::ListPrinters(std::vector<CString>& out, int kind)
{
    if (kind == 1) {
        ListDevices(out, FALSE);
    } else if (kind == 2) {
        ListWindowsPrinters(out);
    } else if (kind == 3) {
        ListWindowsPrinters(out);
        ListDevices(out, FALSE);
    }
}

std::vector<CString> CPrintersManager::ListPorts()
{
    std::vector<CString> ports;
    auto add = [&](const CString& port) {
        if (std::none_of(ports.begin(), ports.end(), [&](const CString& p) { return p.CompareNoCase(port) == 0; }))
            ports.push_back(port);
    };
    marlo::gfx::CupsConnection cups;
    std::vector<marlo::gfx::CupsQueueName> queues;
    if (cups.Queues(&queues))
        for (const auto& q : queues)
            if (!q.deviceUri.empty())
                add(CString(QString::fromStdString(q.deviceUri)));
    const QDir dev(u"/dev"_qs);
    for (const QString& name : dev.entryList({u"ttyS*"_qs, u"ttyUSB*"_qs, u"ttyACM*"_qs}, QDir::System, QDir::Name))
        add(CString(u"/dev/"_qs + name));
    const QDir usb(u"/dev/usb"_qs);
    for (const QString& name : usb.entryList({u"lp*"_qs}, QDir::System, QDir::Name))
        add(CString(u"/dev/usb/"_qs + name));
    add(CString(u"FILE:"));
    return ports;
}

BOOL CPrintersManager::IsValidPort(const CString& port)
{
    QString p = port.qstr();
    if (p.startsWith(u"->"_qs))
        p = p.mid(2);
    if (p.isEmpty() || p.size() > 1024)
        return FALSE;
    for (QChar c : p)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.isSpace())
            return FALSE;
    static const QRegularExpression device(u"^/dev/(ttyS|ttyUSB|ttyACM|usb/lp)[0-9]{1,3}$"_qs);
    static const QRegularExpression hostPort(u"^([A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\]):([0-9]{1,5})$"_qs);
    static const QRegularExpression uri(u"^(socket|ipp|ipps|lpd|http|https|serial|parallel|usb|dnssd):[^'\"`\\\\]+$"_qs);
    if (p == u"FILE:"_qs || device.match(p).hasMatch() || uri.match(p).hasMatch())
        return TRUE;
    if (const QRegularExpressionMatch m = hostPort.match(p); m.hasMatch()) {
        const int number = m.captured(3).toInt();
        return number >= 1 && number <= 65535;
    }
    // A port of the list (a CUPS queue's device URI) as the station names it.
    const std::vector<CString> listed = ListPorts();
    return std::any_of(listed.begin(), listed.end(), [&](const CString& l) { return l.qstr() == p; });
}

// ---- device entries

BOOL CPrintersManager::FindDevice(const CString& name, CString* value)
{
    const CString file = GetSettingsFile();
    CString v;
    if (!file.IsEmpty() && !name.IsEmpty())
        v = marlo::GetProfileStringCS(u"DEVICES", name, u"", file);
    if (v.GetLength() > 3000)
        v = v.Left(3000);
    if (value)
        *value = v;
    return !v.IsEmpty();
}

void CPrintersManager::WriteDevice(const CString& name, const CString* value)
{
    const CString file = GetSettingsFile();
    if (file.IsEmpty() || name.IsEmpty())
        return;
    WritePrivateProfileString(u"DEVICES", name, value ? value->GetString() : nullptr, file);
}

CString CPrintersManager::StripPort(const CString& value)
{
    const int first = value.Find(u',');
    if (first < 0)
        return value;
    const int second = value.Find(u',', first + 1);
    return second < 0 ? value : value.Left(second);
}

void CPrintersManager::RemoveDevicePort(const CString& name, const CString& port)
{
    CString value;
    if (!FindDevice(name, &value))
        return;
    // The ports after the model fields are matched whole and without regard to case ("COM1"
    // is not inside "COM10"); the entry keeps the user's spelling.
    CString wanted = port;
    if (wanted.Left(1) == u",")
        wanted = wanted.Mid(1);
    const CString head = StripPort(value);
    std::vector<CString> ports;
    for (int start = head.GetLength(); start < value.GetLength();) {
        int next = value.Find(u',', start + 1);
        if (next < 0)
            next = value.GetLength();
        ports.push_back(value.Mid(start + 1, next - start - 1));
        start = next;
    }
    auto it = std::find_if(ports.begin(), ports.end(), [&](const CString& p) { return p.CompareNoCase(wanted) == 0; });
    if (it != ports.end())
        ports.erase(it);
    CString rest = head;
    for (const CString& p : ports)
        rest += u"," + p;
    if (rest == head)
        WriteDevice(name, nullptr);
    else if (rest != value)
        WriteDevice(name, &rest);
}

void CPrintersManager::MoveDevice(const CString& oldName, CString newName, CString port)
{
    newName = newName.Left(kMaxPrinterName);
    if (port.Left(1) != u",")
        port = u"," + port;
    CString value;
    if (!FindDevice(oldName, &value))
        return;
    RemoveDevicePort(oldName, port);
    CString moved = StripPort(value) + port;
    WriteDevice(newName, &moved);
}

BOOL CPrintersManager::AddDevice(CString model, CString& name, const CString& port, const CString& family,
                                 BOOL bKeepName)
{
    if (!bKeepName) {
        const CString base = name;
        CString candidate = base;
        for (int counter = 1; FindDevice(candidate); ++counter) {
            if (counter == 1)
                candidate = u"Copy of " + base;
            else
                candidate.Format(u"Copy (%d) of %s", counter, base.GetString());
        }
        name = candidate;
    }
    const int of = model.Find(u" of ");
    if (of >= 0)
        model = model.Mid(of + 4);
    CString value = ReadModelValue(family, model) + u"," + port;
    name = Trimmed(name);
    WriteDevice(name, &value);
    return TRUE;
}

CString CPrintersManager::ReadModelValue(const CString& family, const CString& model)
{
    if (!m_pStore || family.IsEmpty())
        return CString();
    m_pStore->Put2(family);
    VARIANT value;
    VariantInit(&value);
    m_pStore->Call5(model, &value);
    const CString text = value.vt == VT_BSTR && value.bstrVal
                             ? CString(value.bstrVal, int(SysStringLen(value.bstrVal)))
                             : CString();
    VariantClear(&value);
    return text;
}

BOOL CPrintersManager::FindModel(const CString& model, CString* family, CString* driverField, CString* modelField)
{
    std::vector<CString> families;
    ListFamilies(families);
    BOOL found = FALSE;
    CString definition;
    for (const CString& f : families) {
        std::vector<CString> models;
        ListModels(models, f);
        for (const CString& m : models)
            if (m.CompareNoCase(model) == 0) {
                found = TRUE;
                if (family)
                    *family = f;
                definition = ReadModelValue(f, m);
                break;
            }
    }
    const int comma = definition.Find(u',');
    if (found && comma >= 0) {
        if (driverField)
            *driverField = definition.Left(comma);
        if (modelField)
            *modelField = definition.Mid(comma + 1);
    }
    return found;
}

BOOL CPrintersManager::FindPrinterPort(const CString& name, CString& port)
{
    std::vector<CString> entries;
    ListDevices(entries, FALSE);
    ListWindowsPrinters(entries);
    for (const CString& entry : entries) {
        const int comma = entry.ReverseFind(u',');
        const CString entryName = comma >= 0 ? entry.Left(comma) : entry;
        if (entryName.CompareNoCase(name) == 0) {
            port = comma >= 0 ? entry.Mid(comma + 1) : CString();
            port.MakeLower();
            return TRUE;
        }
    }
    return FALSE;
}

// ---- documents

short CPrintersManager::SwitchDocumentPrinter(QnPrinter* printer, const CString& spec, BOOL bWindows)
{
    if (!printer)
        return 0;
    // The document's tag object belongs to the old printer's driver: it writes itself into a
    // memory stream, and the new printer makes it again from there when it takes its type.
    CLabelDoc* doc = printer->GetDocument();
    LONG tagType = -1;
    marlo::pic::MemoryStream* stored = nullptr;
    if (doc && doc->HasRFTag()) {
        RfidObjectClient* tag = doc->GetRFTagClient();
        tagType = tag->Get2();
        stored = marlo::pic::MemoryStream::Create();
        if (!tag->Call10(stored, 1)) {
            stored->Release();
            stored = nullptr;
        }
        doc->SetRFTag(nullptr, FALSE);
    }
    const BOOL ok = bWindows ? printer->SelectPrinter(spec, u"", nullptr, FALSE) : printer->SelectPrinterSpec(spec, nullptr);
    short result = 0;
    if (ok) {
        printer->ResetDC();
        result = 1;
    } else {
        TRACE_TEXT(this, CString(u"CPrintersManager::SwitchDocumentPrinter : ") + spec +
                             u" cannot be made; the printer in use stays");
    }
    if (stored) {
        if (doc->IsRFTagTypeSupported(tagType)) {
            stored->Seek(0, STREAM_SEEK_SET, nullptr);
            VARIANT v;
            v.vt = VT_UNKNOWN;
            v.punkVal = stored;
            if (LPDISPATCH tag = printer->RFIDGetObject(&v))
                doc->SetRFTag(tag, FALSE);
        }
        stored->Release();
    }
    // Only a printer that could be made becomes the last printer used: a station must never
    // start on a printer it cannot make.
    if (result) {
        StoreLastPrinter(spec);
        if (doc && doc->GetPrinter() == printer) {
            doc->UpdatePrinterVariables(TRUE);
            doc->ResolveObjectsOnPrinter();
        }
    }
    return result;
}

void CPrintersManager::ReleaseDocumentPrinters(const CString& spec)
{
    CAppLock lock(1);
    // A spec without a port names the printer alone (Remove("ZPL 203")): every document on that
    // printer, whatever its port, loses it, as the printer itself is gone.
    const bool byName = spec.Find(u',') < 0;
    for (CLabelDoc* doc : Documents()) {
        QnPrinter* printer = QnPrinter::OfDocument(doc);
        // The document goes on with the placeholder printer, never with none; its printer's
        // name and port, and what is computed from them, follow as after a switch.
        if (printer && (byName ? printer->GetPrinterName() : printer->GetPrinterSpec()).CompareNoCase(spec) == 0) {
            doc->InitPrinter(TRUE);
            doc->UpdatePrinterVariables(TRUE);
        }
    }
}

void CPrintersManager::RenameDocumentPrinters(const CString& oldName, const CString& newName, const CString& port)
{
    CAppLock lock(1);
    const CString newSpec = newName.Left(kMaxPrinterName) + u"," + port;
    MoveDevice(oldName, newName, port);
    for (CLabelDoc* doc : Documents()) {
        QnPrinter* printer = QnPrinter::OfDocument(doc);
        if (!printer || !printer->GetDC() || printer->GetPrinterName() != oldName)
            continue;
        if (printer->GetPort() == port) {
            printer->GetDC()->SetPrinterName(newName.Left(kMaxPrinterName));
            StoreLastPrinter(newSpec);
            doc->UpdatePrinterVariables(TRUE);
        } else {
            SwitchDocumentPrinter(printer, newSpec, FALSE);
        }
    }
}

BOOL CPrintersManager::SwitchTo(QnPrinter* printer, CString spec, CString port, BOOL bRedirect, long options)
{
    CString name = spec;
    const int comma = spec.Find(u',');
    if (comma >= 0) {
        name = spec.Left(comma);
        port = spec.Mid(comma + 1);
        if (port.Left(1) == u",")
            port = port.Mid(1);
        if (port.GetLength() > 1) {
            bRedirect = port.Left(2) == u"->";
            if (bRedirect)
                port = port.Mid(2);
        }
    }
    name = Trimmed(name);
    port = Trimmed(port);
    if (port.IsEmpty())
        FindPrinterPort(name, port);
    const CString requested = name + u"," + (bRedirect ? u"->" : u"") + port;
    if (printer && printer->GetPrinterSpec() == requested) {
        StoreLastPrinter(requested);
        TRACE_TEXT(this, CString(u"CPrintersManager::SwitchTo : ") + requested +
                             u" is the printer in use already; nothing is switched");
        return FALSE;
    }
    // Printers are matched by their whole names: a name that begins another printer's name is
    // not that printer.
    auto nameOf = [](const CString& entry) {
        const int c = entry.ReverseFind(u',');
        return c >= 0 ? entry.Left(c) : entry;
    };
    // Without a printer object a matching request has nothing to switch and answers TRUE; with
    // one, the answer is whether its device context could be made.
    std::vector<CString> windows;
    ListPrinters(windows, 2);
    const CString plain = name + u"," + port;
    for (const CString& entry : windows)
        if (nameOf(entry).CompareNoCase(name) == 0 && entry.CompareNoCase(plain) == 0)
            return SwitchedOrFailed(printer ? SwitchDocumentPrinter(printer, entry, TRUE) : 1);
    std::vector<CString> devices;
    ListPrinters(devices, 1);
    CString otherPort;
    for (const CString& entry : devices) {
        if (entry.CompareNoCase(requested) == 0)
            return SwitchedOrFailed(printer ? SwitchDocumentPrinter(printer, requested, FALSE) : 1);
        if (otherPort.IsEmpty() && nameOf(entry).CompareNoCase(name) == 0)
            otherPort = entry;
    }
    if (!otherPort.IsEmpty())
        return SwitchRefused(requested, u"the printer " + otherPort +
                                            u" has that name on another port, and choosing a printer never moves it "
                                            u"(PrinterSystem.Add makes one on this port, ChangePort moves it)");
    CString family;
    if ((options & 1) && FindModel(name, &family)) {
        CString newName = name;
        const CString devicePort = (bRedirect ? u"->" : u"") + port;
        // The client's port becomes part of a device entry, as with Add: only a port Add takes.
        if (!IsValidPort(devicePort))
            return SwitchRefused(requested, u"a printer of the model " + name + u" is not added on the port \"" +
                                                devicePort + u"\", which is none of the ports a printer takes");
        AddDevice(name, newName, devicePort, family, FALSE);
        if (!printer || SwitchDocumentPrinter(printer, newName + u"," + devicePort, FALSE))
            return TRUE;
        // A device whose printer cannot be made is not kept: the switch changed nothing.
        WriteDevice(newName, nullptr);
        return SwitchedOrFailed(0);
    }
    return SwitchRefused(requested, (options & 1) ? u"no printer and no printer model has the name " + name
                                                  : u"no printer has the name " + name);
}

BOOL CPrintersManager::SwitchRefused(const CString& requested, const CString& why)
{
    TRACE_TEXT(this, CString(u"CPrintersManager::SwitchTo : ") + requested + u" cannot be chosen: " + why +
                         u"; the printer in use stays");
    COLEErrorManager::Get().SetError(kErrorCantFindPrinter);
    return FALSE;
}

BOOL CPrintersManager::SwitchedOrFailed(short switched)
{
    if (switched)
        return TRUE;
    COLEErrorManager::Get().SetError(kErrorCantFindPrinter);
    return FALSE;
}

// ---- the PrinterSystem automation members

LPDISPATCH CPrintersManager::Fill(int which, const std::vector<CString>& items)
{
    COLEStringCollection* list = m_lists[which].get();
    list->GetArray().clear();
    for (const CString& s : items)
        list->GetArray().push_back(s);
    // Clients hold the collection's face; the collection itself lives as long as the manager.
    LPDISPATCH dispatch = list->GetIDispatch(TRUE);
    if (!dispatch)
        COLEErrorManager::Get().SetError(COLEErrorManager::kErrorObjectNotFound);
    return dispatch;
}

LPDISPATCH CPrintersManager::Families()
{
    std::vector<CString> items;
    ListFamilies(items);
    return Fill(kFamilyList, items);
}

LPDISPATCH CPrintersManager::Models(const VARIANT& family)
{
    CString f;
    OptionalArg(family, VT_BSTR, f);
    std::vector<CString> items;
    ListModels(items, f);
    return Fill(kModelList, items);
}

LPDISPATCH CPrintersManager::Printers(const VARIANT& kind)
{
    short k = 1;
    OptionalArg(kind, VT_I2, k);
    std::vector<CString> items;
    switch (k) {
    case 1:
        ListDevices(items, FALSE);
        return Fill(kKrvList, items);
    case 2:
        ListWindowsPrinters(items);
        return Fill(kWindowsList, items);
    case 3:
        ListPrinters(items, 3);
        return Fill(kAllList, items);
    default:
        COLEErrorManager::Get().SetError(COLEErrorManager::kErrorObjectNotFound);
        return nullptr;
    }
}

LPDISPATCH CPrintersManager::Ports() { return Fill(kPortList, ListPorts()); }

[[noreturn]] void CPrintersManager::RaiseCupsError(const std::string& text)
{
    COLEErrorManager::Get().SetError(kErrorCantFindPrinter);
    AfxThrowOleDispatchException(kErrorCantFindPrinter, CString(QString::fromStdString(text)));
}

BOOL CPrintersManager::IsCupsQueue(const CString& name, std::string* error)
{
    if (name.IsEmpty() || name.CompareNoCase(marlo::gfx::kPdfPrinterName) == 0 ||
        name.CompareNoCase(marlo::gfx::kPngPrinterName) == 0)
        return FALSE;
    marlo::gfx::CupsConnection cups;
    std::vector<marlo::gfx::CupsQueueName> queues;
    if (!cups.Connected() || !cups.Queues(&queues)) {
        *error = cups.Error();
        if (error->empty())
            *error = std::string("The print server ") + cupsServer() + " cannot be reached";
        return FALSE;
    }
    const std::string wanted = name.ToUtf8();
    return std::any_of(queues.begin(), queues.end(), [&](const auto& q) {
        return QString::fromStdString(q.name).compare(QString::fromStdString(wanted), Qt::CaseInsensitive) == 0;
    });
}

BOOL CPrintersManager::CheckCupsQueue(const CString& name)
{
    std::string error;
    if (IsCupsQueue(name, &error))
        return TRUE;
    // A name without a device entry that no print server confirms is not a printer here, as
    // for every other member: error 1300, with the server's reason in the trace.
    if (!error.empty())
        TRACE_TEXT(nullptr, CString(u"PrinterSystem: no print server to ask for \"") + name + u"\": " +
                                CString::FromUtf8(error.c_str()));
    COLEErrorManager::Get().SetError(kErrorCantFindPrinter);
    return FALSE;
}

CString CPrintersManager::Add(LPCTSTR model, LPCTSTR port, const VARIANT& redirect)
{
    BOOL bRedirect = FALSE;
    OptionalArg(redirect, VT_BOOL, bRedirect);
    const CString strPort(port ? port : u"");
    if (!IsValidPort(strPort)) {
        COLEErrorManager::Get().SetError(kErrorCantFindPrinter);
        return CString();
    }
    const CString portSpec = (bRedirect ? u"->" : u"") + strPort;
    CString family;
    const CString strModel(model ? model : u"");
    if (!FindModel(strModel, &family)) {
        COLEErrorManager::Get().SetError(kErrorCantFindPrinter);
        return CString();
    }
    // No spooler queue is installed for a thermal printer: its driver writes to the port itself.
    CString name = strModel;
    AddDevice(strModel, name, portSpec, family, FALSE);
    return name;
}

void CPrintersManager::Remove(LPCTSTR spec)
{
    const CString strSpec(spec ? spec : u"");
    const CString name = PrinterNameOf(strSpec);
    if (FindDevice(name)) {
        ReleaseDocumentPrinters(strSpec);
        WriteDevice(name, nullptr);
        return;
    }
    if (!CheckCupsQueue(name))
        return;
    marlo::gfx::CupsConnection cups;
    const bool deleted = cups.DeleteQueue(name.ToUtf8());
    marlo::gfx::ForgetPrinters();
    if (!deleted)
        RaiseCupsError(cups.Error());
    ReleaseDocumentPrinters(strSpec);
}

void CPrintersManager::Rename(LPCTSTR spec, LPCTSTR newName)
{
    const CString strSpec(spec ? spec : u"");
    const CString strNew = Trimmed(CString(newName ? newName : u"")).Left(kMaxPrinterName);
    const CString name = PrinterNameOf(strSpec);
    if (!IsValidDeviceName(strNew)) {
        COLEErrorManager::Get().SetError(kErrorCantFindPrinter);
        return;
    }
    CString value;
    if (FindDevice(name, &value)) {
        const int last = value.ReverseFind(u',');
        if (last < 0)
            return;
        // Another printer's entry is never overwritten.
        if (strNew.CompareNoCase(name) != 0 && FindDevice(strNew)) {
            COLEErrorManager::Get().SetError(kErrorCantFindPrinter);
            return;
        }
        RenameDocumentPrinters(name, strNew, value.Mid(last + 1));
        return;
    }
    if (!CheckCupsQueue(name))
        return;
    // CUPS compares queue names without regard to case: a new name that another queue (or a
    // thermal printer) has already, in any case, is refused and nothing changes; so is a new
    // name that differs from the old one only in case, which CUPS would take for the same queue.
    marlo::gfx::CupsConnection cups;
    std::vector<marlo::gfx::CupsQueueName> queues;
    if (!cups.Queues(&queues))
        RaiseCupsError(cups.Error());
    if (strNew == name)
        return;
    // A class is no queue of its own device: made again as a queue it would be a printer that
    // throws its jobs away, and its members would lose it. Classes are not renamed.
    const bool isClass = std::any_of(queues.begin(), queues.end(), [&](const auto& q) {
        return q.isClass && QString::fromStdString(q.name).compare(name.qstr(), Qt::CaseInsensitive) == 0;
    });
    if (isClass) {
        TRACE_TEXT(nullptr, CString(u"PrinterSystem: \"") + name + u"\" is a class of queues and is not renamed");
        COLEErrorManager::Get().SetError(kErrorCantFindPrinter);
        return;
    }
    const bool taken = std::any_of(queues.begin(), queues.end(), [&](const auto& q) {
        return QString::fromStdString(q.name).compare(strNew.qstr(), Qt::CaseInsensitive) == 0;
    });
    if (taken || strNew.CompareNoCase(name) == 0 || FindDevice(strNew)) {
        TRACE_TEXT(nullptr, CString(u"PrinterSystem: the queue \"") + name + u"\" is not renamed: the name \"" +
                                strNew + u"\" is taken");
        COLEErrorManager::Get().SetError(kErrorCantFindPrinter);
        return;
    }
    // CUPS has no renaming: the queue is made again under the new name with its device, driver
    // and settings (stopped or not, description, options), takes over the old one's jobs and,
    // when the old one is the server's default, that place too; then the old one is deleted.
    // When a step fails the new queue goes again and the old one stays as it was.
    std::string uri, ppd, defaultQueue;
    if (!cups.DefaultQueue(&defaultQueue))
        RaiseCupsError(cups.Error());
    const bool wasDefault = QString::fromStdString(defaultQueue).compare(name.qstr(), Qt::CaseInsensitive) == 0;
    if (!cups.QueuePpd(name.ToUtf8(), &ppd))
        RaiseCupsError(cups.Error());
    for (const auto& q : queues)
        if (QString::fromStdString(q.name).compare(name.qstr(), Qt::CaseInsensitive) == 0)
            uri = q.deviceUri;
    const bool made = cups.AddModifyQueue(strNew.ToUtf8(), uri, ppd);
    if (!ppd.empty())
        QFile::remove(QString::fromStdString(ppd));
    const bool copied = made && cups.CopyQueueSettings(name.ToUtf8(), strNew.ToUtf8());
    // The jobs waiting in the old queue go with it: deleting a queue throws its jobs away.
    // Deleting the default queue would leave the server without one: the new queue takes its
    // place first.
    const bool moved = copied && cups.MoveJobs(name.ToUtf8(), strNew.ToUtf8()) &&
                       (!wasDefault || cups.SetDefaultQueue(strNew.ToUtf8())) && cups.DeleteQueue(name.ToUtf8());
    if (!moved) {
        const std::string why = cups.Error();
        // The new queue goes again only while the old one is still there: a step the server
        // carried out but answered late (the old queue's deletion among them) must not leave
        // neither queue. A new queue that cannot be told apart stays, rather than the only one;
        // so does one that may hold the default's place the old queue cannot be given back.
        marlo::gfx::CupsConnection undo;
        marlo::gfx::CupsQueueInfo info;
        if (undo.QueueInfo(name.ToUtf8(), &info) && (!wasDefault || undo.SetDefaultQueue(name.ToUtf8())))
            undo.DeleteQueue(strNew.ToUtf8());
        marlo::gfx::ForgetPrinters();
        RaiseCupsError(why);
    }
    marlo::gfx::ForgetPrinters();
    CAppLock lock(1);
    for (CLabelDoc* doc : Documents()) {
        QnPrinter* printer = QnPrinter::OfDocument(doc);
        if (printer && printer->GetDC() && printer->GetPrinterName().CompareNoCase(name) == 0)
            SwitchDocumentPrinter(printer, strNew + u"," + printer->GetPort(), TRUE);
    }
}

void CPrintersManager::ChangePort(LPCTSTR spec, LPCTSTR port, const VARIANT& redirect)
{
    BOOL bRedirect = FALSE;
    OptionalArg(redirect, VT_BOOL, bRedirect);
    const CString strSpec(spec ? spec : u"");
    const CString strPort(port ? port : u"");
    const CString newPort = (bRedirect ? u"->" : u"") + strPort;
    const int comma = strSpec.Find(u',');
    const CString name = comma >= 0 ? strSpec.Left(comma) : CString();
    const CString oldPort = comma >= 0 ? strSpec.Mid(comma + 1) : CString();
    if (!IsValidPort(strPort)) {
        COLEErrorManager::Get().SetError(kErrorCantFindPrinter);
        return;
    }
    if (FindDevice(name)) {
        CString family;
        if (newPort == oldPort || !FindModel(name, &family)) {
            COLEErrorManager::Get().SetError(kErrorCantFindPrinter);
            return;
        }
        Remove(strSpec);
        Add(name, strPort, redirect);
        return;
    }
    if (!CheckCupsQueue(name))
        return;
    const std::string uri = DeviceUriOfPort(strPort);
    marlo::gfx::CupsConnection cups;
    if (bRedirect || uri.empty()) {
        COLEErrorManager::Get().SetError(kErrorCantFindPrinter);
        return;
    }
    const bool changed = cups.AddModifyQueue(name.ToUtf8(), uri, std::string());
    marlo::gfx::ForgetPrinters();
    if (!changed)
        RaiseCupsError(cups.Error());
}

BEGIN_DISPATCH_MAP(CPrintersManager, CCmdTarget)
    DISP_FUNCTION_ID(CPrintersManager, "Families", 1, Families, VT_DISPATCH, VTS_NONE)
    DISP_FUNCTION_ID(CPrintersManager, "Models", 2, Models, VT_DISPATCH, VTS_VARIANT, "family")
    DISP_FUNCTION_ID(CPrintersManager, "Printers", 3, Printers, VT_DISPATCH, VTS_VARIANT, "kind")
    DISP_FUNCTION_ID(CPrintersManager, "Ports", 4, Ports, VT_DISPATCH, VTS_NONE)
    DISP_FUNCTION_ID(CPrintersManager, "Add", 5, Add, VT_BSTR, VTS_BSTR VTS_BSTR VTS_VARIANT, "model port redirect")
    DISP_FUNCTION_ID(CPrintersManager, "Remove", 6, Remove, VT_EMPTY, VTS_BSTR, "printerSpec")
    DISP_FUNCTION_ID(CPrintersManager, "Rename", 7, Rename, VT_EMPTY, VTS_BSTR VTS_BSTR, "printerSpec newName")
    DISP_FUNCTION_ID(CPrintersManager, "ChangePort", 8, ChangePort, VT_EMPTY, VTS_BSTR VTS_BSTR VTS_VARIANT, "printerSpec port redirect")
END_DISPATCH_MAP()
