#include "printing/QnPrinter.h"

#include "automation/COLEStringCollection.h"
#include "components/datastore/SectionFile.h"

#include "core/CAppData.h"
#include "core/CDbgReport.h"
#include "core/CMarloApp.h"
#include "core/EngineMessageBox.h"
#include "core/EngineSettings.h"
#include "core/KernelClients.h"
#include "core/ResString.h"
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "platform/graphics/Spooler.h"
#include "platform/system/Paths.h"
#include "platform/system/Profile.h"
#include "printing/CDriverModels.h"
#include "printing/CPrinterDriver.h"
#include "printing/CPrinterDatas.h"
#include "printing/QnWinDC.h"
#include "variables/ICounterPrinter.h"

#include <QFileInfo>

namespace {
constexpr UINT kStrCannotCreate = 0x579;
constexpr UINT kStrIncomplete = 0x57B;
constexpr UINT kStrUserPaper = 0x5AA;

QnPrinter::KrvFactory g_krvFactory;
QnPrinter::KrvLister g_krvLister;

// The fields of a comma-separated list entry.
std::vector<CString> Fields(const CString& text)
{
    std::vector<CString> out;
    int start = 0;
    for (;;) {
        const int comma = text.Find(u',', start);
        if (comma < 0) {
            out.push_back(text.Mid(start));
            return out;
        }
        out.push_back(text.Mid(start, comma - start));
        start = comma + 1;
    }
}
} // namespace

void QnPrinter::SetKrvHooks(KrvFactory factory, KrvLister lister)
{
    g_krvFactory = std::move(factory);
    g_krvLister = std::move(lister);
}

void QnPrinter::InstallCounterResolver()
{
    // A new counter asks its document's printer for the device's start value (driver command
    // 0x200D); a thermal printer's device context answers, a spooler printer has none to give.
    ICounterPrinter::SetResolver([](CLabelDoc* doc) -> ICounterPrinter* {
        QnPrinter* printer = OfDocument(doc);
        return printer ? dynamic_cast<ICounterPrinter*>(printer->GetDC()) : nullptr;
    });
}

QnPrinter::QnPrinter(CLabelDoc* pDoc) : m_pDoc(pDoc)
{
    TRACE_ENTER(nullptr);
    m_selection[0] = m_selection[1] = 0xFF;
    m_logFont.lfWidth = -1;
    // The Printer object of the document: clients hold a face that outlives it.
    EnableAutomation();
    EnableClientFace();
    TRACE_EXIT(nullptr);
}

QnPrinter::~QnPrinter()
{
    TRACE_ENTER(nullptr);
    if (m_pDC)
        DeleteDC();
    TRACE_EXIT(nullptr);
}

// ---- choice of printer

CString QnPrinter::GetPrinterSpec() const
{
    return m_pDC ? m_pDC->GetPrinterName() + u"," + m_pDC->GetPort() : CString();
}

BOOL QnPrinter::EndOpenRun()
{
    // Whatever the run's kind: a run left open would lose the labels it holds with the device
    // context, and its next request would print on a printer document never started. A call
    // made from an event of a print under way is refused by the document itself.
    CDocPrintServices* services = m_pDoc ? m_pDoc->GetPrintServices() : nullptr;
    IPrintRecordManager* manager = m_pDoc ? m_pDoc->GetPrintRecordManager() : nullptr;
    if (!services || services->printer != this || !manager || manager->GetRunFlag() != 0)
        return TRUE;
    // The labels of a run that could not be printed are lost; the client, whose requests
    // answered TRUE when they were printed into the run, learns it from the answer of the call
    // that ended the run, from the error code its end records and from this line.
    if (!m_pDoc->FormFeed() && manager->GetRunFlag() != 0 && !manager->IsAborted()) {
        TRACE_TEXT(nullptr, CString(u"QnPrinter : the print run left open on ") + GetPrinterSpec() +
                                u" was not printed (its end failed, see above): its labels are lost");
        return FALSE;
    }
    return TRUE;
}

BOOL QnPrinter::SelectPrinter(LPCTSTR spec, LPCTSTR model, DEVMODEA* devMode, BOOL bFallback)
{
    TRACE_ENTER(nullptr);
    if (!spec && !model) {
        if (m_pDC) {
            EndOpenRun();
            DeleteDC();
        }
        const BOOL r = SelectFallbackPrinter(devMode);
        PrinterChanged(r);
        TRACE_EXIT(nullptr);
        return r;
    }
    const CString strSpec(spec ? spec : u"");
    const CString strModel(model ? model : u"");
    if (m_bCreated && !strSpec.IsEmpty() && strSpec == GetPrinterSpec()) {
        TRACE_EXIT(nullptr);
        return TRUE;
    }
    BOOL result = FALSE;
    if (strSpec.IsEmpty() && strModel.IsEmpty()) {
        // The last printer used, else the default printer, else the placeholder: a station is
        // never left without a printer because the one it used last cannot be made any more.
        result = SelectFirstAvailable(devMode);
        m_bIncomplete = 0;
        PrinterChanged(result);
        TRACE_EXIT(nullptr);
        return result;
    }
    CString name = strModel, driver, port;
    if (ResolvePrinterSpec(strSpec, name, driver, port, bFallback)) {
        result = ReplaceDC(driver, name, port, devMode);
        if (result && !strSpec.IsEmpty())
            if (IEngineSettings* settings = GetEngineSettings())
                settings->SetStrValue(kSettingLastPrinter, strSpec);
    }
    m_bIncomplete = 0;
    PrinterChanged(result);
    TRACE_EXIT(nullptr);
    return result;
}

BOOL QnPrinter::SelectFirstAvailable(DEVMODEA* devMode)
{
    CString name, driver, port;
    IEngineSettings* settings = GetEngineSettings();
    const CString last = settings ? settings->GetStrValue(kSettingLastPrinter) : CString();
    if (!last.IsEmpty()) {
        if (ParsePrinterSpec(last, name, driver, port) && ReplaceDC(driver, name, port, devMode))
            return TRUE;
        TRACE_TEXT(nullptr, CString(u"QnPrinter : the last printer used (") + last +
                                u") cannot be made: the default printer is taken");
    }
    name.Empty();
    if (GetDefaultWindowsPrinter(name, driver, port) && ReplaceDC(driver, name, port, devMode))
        return TRUE;
    TRACE_TEXT(nullptr, u"QnPrinter : the default printer cannot be made: the placeholder printer is taken");
    return SelectFallbackPrinter(devMode);
}

BOOL QnPrinter::ReplaceDC(const CString& driver, const CString& name, const CString& port, DEVMODEA* devMode)
{
    if (!m_pDC) {
        m_bCreated = CreateDC(driver, name, port, devMode);
        if (!m_bCreated) {
            TRACE_TEXT(nullptr, CString(u"QnPrinter : the printer ") + name + u"," + port + u" (driver " + driver +
                                    u") cannot be made");
            DeleteDC();
        }
        return m_bCreated;
    }
    // The new device context is made while the one in use is set aside. Only once it is made
    // does the open run end on the old printer and the old device context go; a printer that
    // cannot be made leaves the one in use as it was: its device context with the device mode
    // it holds, and the run open on it.
    ReleaseInfoFont();
    DeviceState inUse;
    SwapDeviceState(inUse);
    if (!CreateDC(driver, name, port, devMode)) {
        TRACE_TEXT(nullptr, CString(u"QnPrinter : the printer ") + name + u"," + port + u" (driver " + driver +
                                u") cannot be made: the printer in use stays");
        // What was made of the new printer goes without saving anything of it.
        if (m_pDC) {
            m_pDC->BeforeDelete();
            delete m_pDC;
            m_pDC = nullptr;
        }
        SwapDeviceState(inUse);
        return FALSE;
    }
    // The old printer back in place to end its run and be deleted, then the new one. A run that
    // cannot be printed fails the switch: the client learns that its labels are lost, and the
    // printer in use stays, as for any switch that answers FALSE (the run is over: the next
    // switch finds none).
    SwapDeviceState(inUse);
    if (!EndOpenRun()) {
        SwapDeviceState(inUse);
        if (m_pDC) {
            m_pDC->BeforeDelete();
            delete m_pDC;
            m_pDC = nullptr;
        }
        SwapDeviceState(inUse);
        TRACE_TEXT(nullptr, CString(u"QnPrinter : the printer ") + name + u"," + port +
                                u" is not taken: the run it would end was lost; the printer in use stays");
        return FALSE;
    }
    DeleteDC();
    SwapDeviceState(inUse);
    if (!m_infoDC.IsValid())
        m_infoDC.CreateCompatibleDC();
    m_bCreated = TRUE;
    return TRUE;
}

void QnPrinter::SwapDeviceState(DeviceState& other)
{
    std::swap(m_pDC, other.dc);
    std::swap(m_bKrv, other.krv);
    std::swap(m_bCreated, other.created);
    std::swap(m_bIncomplete, other.incomplete);
    CStringArray names;
    names.Copy(m_paperNames);
    m_paperNames.Copy(other.paperNames);
    other.paperNames.Copy(names);
    CWordArray codes;
    codes.Copy(m_paperCodes);
    m_paperCodes.Copy(other.paperCodes);
    other.paperCodes.Copy(codes);
    std::swap(m_paperSizes, other.paperSizes);
    std::swap(m_ptLargest, other.largest);
    std::swap(m_ptSmallest, other.smallest);
    std::swap(m_ptPrintingOffset, other.printingOffset);
    std::swap(m_scaler, other.scaler);
    std::swap(m_nColors, other.colors);
}

void QnPrinter::PrinterChanged(BOOL bSelected)
{
    // The printer's name and port are the document's system variables PRINTERNAME and PORTNAME.
    if (bSelected && m_pDoc && m_pDoc->GetPrinter() == this)
        m_pDoc->UpdatePrinterVariables(FALSE);
}

BOOL QnPrinter::ResolvePrinterSpec(const CString& spec, CString& name, CString& driver, CString& port, BOOL bFallback)
{
    if (!spec.IsEmpty()) {
        if (ParsePrinterSpec(spec, name, driver, port))
            return TRUE;
        return bFallback ? GetDefaultWindowsPrinter(name, driver, port) : FALSE;
    }
    IEngineSettings* settings = GetEngineSettings();
    const CString last = settings ? settings->GetStrValue(kSettingLastPrinter) : CString();
    if (!last.IsEmpty() && ParsePrinterSpec(last, name, driver, port))
        return TRUE;
    return GetDefaultWindowsPrinter(name, driver, port);
}

BOOL QnPrinter::ParsePrinterSpec(const CString& spec, CString& name, CString& driver, CString& port)
{
    const int comma = spec.Find(u',');
    if (comma < 0)
        return FALSE;
    const CString wantedName = spec.Left(comma);
    const CString wantedPort = spec.Mid(comma + 1);
    CString spoolerDriver, ports;
    if (LookupWindowsPrinter(wantedName, spoolerDriver, ports)) {
        name = wantedName;
        driver = spoolerDriver;
        driver.MakeUpper();
        if (ports.Find(wantedPort) >= 0)
            port = wantedPort;
        else
            port = Fields(ports).front();
        return TRUE;
    }
    if (!g_krvLister)
        return FALSE;
    const std::vector<CString> devices = g_krvLister();
    const BOOL byModel = !name.IsEmpty();
    for (int pass = 0; pass < 2; ++pass)
        for (const CString& entry : devices) {
            const std::vector<CString> f = Fields(entry);
            if (f.size() < 4)
                continue;
            const BOOL match = byModel ? f[2].CompareNoCase(name) == 0 : f[0].CompareNoCase(wantedName) == 0;
            if (!match || (pass == 0 && f[3].CompareNoCase(wantedPort) != 0))
                continue;
            name = f[0];
            driver = f[1];
            port = f[3];
            return TRUE;
        }
    return FALSE;
}

BOOL QnPrinter::LookupWindowsPrinter(const CString& name, CString& driver, CString& port)
{
    CPrinterLock lock;
    marlo::gfx::PrinterEntry entry;
    if (!marlo::gfx::FindPrinter(name, &entry))
        return FALSE;
    driver = entry.driver;
    port = entry.port;
    return TRUE;
}

BOOL QnPrinter::GetDefaultWindowsPrinter(CString& name, CString& driver, CString& port)
{
    marlo::gfx::PrinterEntry entry;
    if (!marlo::gfx::GetDefaultPrinter(&entry))
        return FALSE;
    name = entry.name;
    driver = entry.driver;
    driver.MakeUpper();
    port = entry.port;
    return TRUE;
}

BOOL QnPrinter::SelectFallbackPrinter(DEVMODEA* devMode)
{
    TRACE_ENTER(nullptr);
    DeleteDC();
    // The placeholder printer is the PDF file printer: it needs no spooler and no driver file.
    marlo::gfx::PrinterEntry pdf;
    m_bCreated = marlo::gfx::FindPrinter(marlo::gfx::kPdfPrinterName, &pdf) &&
                 CreateDC(pdf.driver, pdf.name, pdf.port, devMode);
    TRACE_EXIT(nullptr);
    return m_bCreated;
}

BOOL QnPrinter::SelectPrinterSpec(LPCTSTR spec, DEVMODEA* devMode)
{
    TRACE_ENTER(nullptr);
    const CString strSpec(spec ? spec : u"");
    BOOL result = FALSE;
    if (m_bCreated && !strSpec.IsEmpty() && strSpec == GetPrinterSpec()) {
        result = TRUE;
    } else {
        CString name, driver, port;
        if (ParsePrinterSpec(strSpec, name, driver, port)) {
            result = ReplaceDC(driver, name, port, devMode);
            if (result && !strSpec.IsEmpty())
                if (IEngineSettings* settings = GetEngineSettings())
                    settings->SetStrValue(kSettingLastPrinter, strSpec);
        }
        PrinterChanged(result);
    }
    // A printer that could not be made leaves the one in use, complete as it was.
    m_bIncomplete = !result && !m_bCreated;
    TRACE_EXIT(nullptr);
    return result;
}

// ---- device context

CString QnPrinter::DevicesPath() const
{
    if (!m_strDevicesPath.IsEmpty())
        return m_strDevicesPath;
    if (CMarloApp* app = AfxGetMarloApp())
        if (IVokProfiles* profiles = app->GetProfiles())
            return profiles->GetDevicesPath();
    return CString();
}

BOOL QnPrinter::IsKrvDriver(const CString& driver)
{
    // A spooler's driver name never reaches the driver loader unless the engine's own tables
    // list it: no paths, no parent folders, only the drivers of the devices-definition file.
    if (driver.IsEmpty() || driver.Find(u'/') >= 0 || driver.Find(u'\\') >= 0 || driver.Find(u"..") >= 0 ||
        driver.Find(u':') >= 0)
        return FALSE;
    const CString folder = DevicesPath();
    if (folder.IsEmpty())
        return FALSE;
    CString base = folder;
    if (base.Right(1) != u"/" && base.Right(1) != u"\\")
        base += u"/";
    // The definitions are read as the storage object reads them: a text file or a compound file.
    marlo::store::SectionFile definitions;
    if (!definitions.Load(marlo::ResolvePathNoCase(marlo::NativePath(base + u"DEVICES.DEF"))))
        return FALSE;
    BOOL listed = FALSE;
    for (const QString& section : definitions.SectionNames())
        for (const auto& [model, definition] : definitions.Section(section))
            if (Fields(CString(definition)).front().Trim().CompareNoCase(driver) == 0)
                listed = TRUE;
    if (!listed)
        return FALSE;
    return QFileInfo::exists(marlo::NativePath(base + driver + u".prn"));
}

BOOL QnPrinter::CreateDC(const CString& driver, const CString& name, const CString& port, DEVMODEA* devMode)
{
    TRACE_ENTER(nullptr);
    if (m_pDC || driver.IsEmpty() || (!name.IsEmpty() && name.Left(3) == u"KRV")) {
        TRACE_EXIT(nullptr);
        return FALSE;
    }
    if (name.IsEmpty() || port.IsEmpty())
        m_bIncomplete = 1;
    if (!m_infoDC.IsValid() && !m_infoDC.CreateCompatibleDC()) {
        TRACE_EXIT(nullptr);
        return FALSE;
    }
    m_bKrv = IsKrvDriver(driver);
    // A printer is either one of the print server's or a thermal printer with its driver file:
    // a thermal printer whose driver is missing is not made into a spooler printer of its name.
    if (!m_bKrv && !marlo::gfx::FindPrinter(name, nullptr)) {
        TRACE_TEXT(nullptr, CString(u"QnPrinter::CreateDC : ") + name +
                                u" is no printer of the print server, and the devices folder has no driver " +
                                driver);
        TRACE_EXIT(nullptr);
        return FALSE;
    }
    try {
        if (m_bKrv)
            m_pDC = g_krvFactory ? g_krvFactory(m_pDoc) : nullptr;
        else
            m_pDC = new QnWinDC(m_pDoc);
    } catch (const std::bad_alloc&) {
        m_pDC = nullptr;
        EngineMessageBox(17, LoadResString(kStrCannotCreate), MB_ICONSTOP);
    }
    if (!m_pDC) {
        TRACE_EXIT(nullptr);
        return FALSE;
    }
    m_pDC->SetDriverModels(m_pModels);
    if (!m_pDC->Setup(driver, name, port)) {
        delete m_pDC;
        m_pDC = nullptr;
        TRACE_EXIT(nullptr);
        return FALSE;
    }
    if (!m_pDC->SetDevMode(devMode ? devMode : GetDevMode())) {
        TRACE_EXIT(nullptr);
        return FALSE;
    }
    m_pDC->Escape(0x2020, 0, nullptr, nullptr);
    DEVMODEA* block = GetDevMode();
    POINT extent{};
    m_pDC->GetBinCodes(extent, block);
    m_ptLargest = extent;
    extent = POINT{};
    m_pDC->GetBinNames(extent, block);
    m_ptSmallest = extent;
    m_pDC->GetPaperCodes(m_paperCodes, block);
    m_pDC->GetPaperNames(m_paperNames, block);
    if (m_paperNames.GetSize() == 0)
        for (int i = 0; i < m_paperCodes.GetSize(); ++i)
            if (m_paperCodes[i] == DMPAPER_USER) {
                m_paperNames.SetAtGrow(0, LoadResString(kStrUserPaper));
                break;
            }
    m_paperSizes = m_pDC->GetResolutionCaps(block);
    ReadGeometry();
    m_nColors = ColorsOf(m_pDC->GetDeviceCaps(BITSPIXEL), m_pDC->GetDeviceCaps(PLANES));
    m_scaler.SetColorCount(m_nColors);
    LONG offset[2] = {0, 0};
    m_pDC->Escape(GETPRINTINGOFFSET, 0, nullptr, offset);
    POINT pt{offset[0], offset[1]};
    m_scaler.Scale(pt);
    m_ptPrintingOffset = pt;
    m_pDC->SetLanguage(g_pAppData ? g_pAppData->GetLanguage() : 0, 0);
    TRACE_EXIT(nullptr);
    return TRUE;
}

void QnPrinter::ReadGeometry()
{
    double x = 0, y = 0;
    m_pDC->GetPageSize(x, y);
    m_scaler.SetRounding(x, y);
    m_pDC->GetPrintableArea(x, y);
    m_scaler.SetFactors(x, y);
    m_pDC->GetPageOffset(x, y);
    m_scaler.SetResolution(x, y);
}

BOOL QnPrinter::DeleteDC()
{
    TRACE_ENTER(nullptr);
    if (m_pDC) {
        if (DEVMODEA* block = GetDevMode())
            m_pDC->SaveDevMode(CString(), block, TRUE);
        ReleaseInfoFont();
        m_pDC->BeforeDelete();
        delete m_pDC;
        m_pDC = nullptr;
    }
    m_paperSizes.clear();
    m_paperNames.RemoveAll();
    m_paperCodes.RemoveAll();
    m_infoDC.DeleteDC();
    m_bInfoFont = FALSE;
    TRACE_EXIT(nullptr);
    return TRUE;
}

BOOL QnPrinter::ResetDC()
{
    TRACE_ENTER(nullptr);
    ReleaseInfoFont();
    if (!m_pDC || !m_pDC->ResetDC(GetDevMode())) {
        TRACE_EXIT(nullptr);
        return FALSE;
    }
    ReadGeometry();
    TRACE_EXIT(nullptr);
    return TRUE;
}

BOOL QnPrinter::IsValid() const { return m_bCreated && m_pDC && m_pDC->IsValid(); }

void QnPrinter::ReleaseInfoFont()
{
    if (m_bInfoFont) {
        m_infoDC.SelectFont(nullptr);
        m_bInfoFont = FALSE;
    }
    m_logFont = LOGFONTW{};
    m_logFont.lfWidth = -1;
    std::memset(m_selection, 0, sizeof m_selection);
    m_selection[2] = 0xFF;
    if (m_pDC)
        m_pDC->ReleaseObjects();
}

// ---- device mode

CString QnPrinter::SettingsFile()
{
    if (CMarloApp* app = AfxGetMarloApp())
        if (IVokProfiles* profiles = app->GetProfiles())
            return profiles->QueryProfileName(1, TRUE);
    return CString();
}

DEVMODEA* QnPrinter::GetDevMode()
{
    if (!m_pDC)
        return nullptr;
    return m_pDC->GetDevMode(SettingsFile(), TRUE);
}

void QnPrinter::ReloadDevMode()
{
    TRACE_ENTER(nullptr);
    if (!m_pDC) {
        TRACE_EXIT(nullptr);
        return;
    }
    if (DEVMODEA* block = GetDevMode()) {
        // Into the user settings file, where the driver reads it back below: a label's device
        // mode applied at its open is what the job prints with.
        m_pDC->SaveDevMode(SettingsFile(), block, FALSE);
        CDriverModels* models = DriverModels();
        if (CPrinterDatas* data = models ? models->FindPrinterDatas(m_pDC->GetDataKey()) : nullptr)
            data->RemoveDevMode(m_pDC->GetClientId());
    }
    GetDevMode();
    TRACE_EXIT(nullptr);
}

BOOL QnPrinter::RealizeDevMode(const CFormat* format)
{
    TRACE_ENTER(nullptr);
    DEVMODEA* block = GetDevMode();
    if (!block) {
        ResetDC();
        TRACE_EXIT(nullptr);
        return 0;
    }
    m_pDC->ApplyFormat(block, format);
    const BOOL result = m_pDC->RealizeDevMode(block, block);
    ResetDC();
    TRACE_EXIT(nullptr);
    return result;
}

BOOL QnPrinter::ApplyJobToDevMode(DWORD flags, const CLabelJob* job, BOOL bReapply)
{
    TRACE_ENTER(nullptr);
    DEVMODEA* block = GetDevMode();
    if (block && m_pDC->ApplyJob(block, flags, job, bReapply)) {
        const BOOL result = m_pDC->RealizeDevMode(block, block);
        TRACE_EXIT(nullptr);
        return result;
    }
    ResetDC();
    TRACE_EXIT(nullptr);
    return 0;
}

void QnPrinter::SetDevModeCopies(int n)
{
    if (DEVMODEA* block = GetDevMode())
        block->dmCopies = SHORT(std::clamp(n, 1, 0x7FFF));
}

void QnPrinter::SaveCopies()
{
    if (DEVMODEA* block = GetDevMode())
        m_nSavedCopies = block->dmCopies;
}

void QnPrinter::RestoreCopies()
{
    if (DEVMODEA* block = GetDevMode())
        block->dmCopies = m_nSavedCopies;
}

BOOL QnPrinter::IsDuplex()
{
    DEVMODEA* block = GetDevMode();
    return block && (block->dmDuplex == 2 || block->dmDuplex == 3);
}

int QnPrinter::GetMaxCopies() { return m_pDC ? m_pDC->GetMaxCopies() : 0; }

DWORD QnPrinter::SetJobCopies(CLabelDoc* pDoc, BOOL bSeveralPerPage)
{
    if (!m_pDC)
        return 0;
    DEVMODEA* block = GetDevMode();
    return m_pDC->SetCopies(pDoc, bSeveralPerPage, block ? block->dmCopies : 1);
}

// ---- printer document

void QnPrinter::SetParentWindow(void* window)
{
    if (m_pDC)
        m_pDC->SetParentWindow(window);
}

int QnPrinter::SetAbortProc(void* proc) { return m_pDC ? m_pDC->SetAbortProc(proc) : 0; }

int QnPrinter::StartDoc(DOCINFO* info)
{
    TRACE_ENTER(nullptr);
    if (m_pDoc)
        m_pDoc->FirePrinterEvent(info);
    ReleaseInfoFont();
    const int r = m_pDC ? m_pDC->StartDoc(info) : 0;
    TRACE_EXIT(nullptr);
    return r;
}

int QnPrinter::EndDoc()
{
    ReleaseInfoFont();
    return m_pDC ? m_pDC->EndDoc() : 0;
}

int QnPrinter::StartPage()
{
    ReleaseInfoFont();
    return m_pDC ? m_pDC->StartPage() : 0;
}

int QnPrinter::EndPage()
{
    ReleaseInfoFont();
    return m_pDC ? m_pDC->EndPage() : 0;
}

int QnPrinter::AbortDoc() { return m_pDC ? m_pDC->AbortDoc() : 0; }

long QnPrinter::Escape(int code, long number, LPCSTR text, void* output)
{
    return m_pDC ? m_pDC->Escape(code, int(number), text, output) : 0;
}

void QnPrinter::RefreshForJob()
{
    TRACE_ENTER(nullptr);
    ResetDC();
    ReloadDevMode();
    ReadPrintingOffset();
    TRACE_EXIT(nullptr);
}

void QnPrinter::ReadPrintingOffset()
{
    if (!m_pDC)
        return;
    LONG offset[2] = {0, 0};
    m_pDC->Escape(GETPRINTINGOFFSET, 0, nullptr, offset);
    POINT pt{offset[0], offset[1]};
    m_scaler.Scale(pt);
    m_ptPrintingOffset = pt;
}

BOOL QnPrinter::PromptOutputFile(DOCINFO* info, BOOL bForce)
{
    if (!info)
        return FALSE;
    info->cbSize = sizeof(DOCINFO);
    const BOOL ask = GetPort() == u"FILE:" || bForce;
    if (ask) {
        // No window is ever shown: the answer is the output file the request named.
        CString answer(info->lpszOutput ? info->lpszOutput : u"");
        if (answer.IsEmpty())
            return FALSE;
        // The name is used as the request gives it: a name without an extension, or a device
        // such as /dev/full, is never turned into another file by adding one.
        CMarloApp* app = AfxGetMarloApp();
        // A bare name goes into the print-output folder, where the question would have started.
        if (app && answer.Find(u'/') < 0 && answer.Find(u'\\') < 0 && !app->GetDefaultPrintOutPath().IsEmpty()) {
            CString folder = app->GetDefaultPrintOutPath();
            if (folder.Right(1) != u"/" && folder.Right(1) != u"\\")
                folder += u"/";
            answer = folder + answer;
        }
        // Its folder becomes the print-output folder for the next question.
        const int slash = std::max(answer.ReverseFind(u'/'), answer.ReverseFind(u'\\'));
        if (app && slash > 0)
            app->SetDefaultPrintOutPath(answer.Left(slash), FALSE);
        m_strOutputAnswer = answer;
        info->lpszOutput = m_strOutputAnswer.GetString();
    }
    m_strDocNameAnswer = m_pDoc ? m_pDoc->GetTitle() : CString();
    info->lpszDocName = m_strDocNameAnswer.GetString();
    return TRUE;
}

BOOL QnPrinter::ReportPrinterError(BOOL bShow)
{
    if (m_bIncomplete && bShow)
        EngineMessageBox(DWORD(-1), LoadResString(kStrIncomplete), MB_ICONSTOP);
    return m_bIncomplete;
}

CDriverModels* QnPrinter::DriverModels() const
{
    if (m_pModels)
        return m_pModels;
    return m_pDoc ? m_pDoc->GetDriverModels() : nullptr;
}
