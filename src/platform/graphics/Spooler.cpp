#include "platform/graphics/Spooler.h"

#include <QDir>
#include <QStandardPaths>
#include <cups/cups.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace marlo::gfx {

const CString kPdfPrinterName(u"Marlo PDF");
const CString kPngPrinterName(u"Marlo PNG");

namespace {

std::mutex g_mutex;

// The CUPS destinations, asked at most once a second: the print path asks for a printer by
// name each time a device context is made.
std::vector<PrinterEntry> g_cupsCache;
std::chrono::steady_clock::time_point g_cupsStamp;
bool g_cupsValid = false;

bool g_cupsDown = false;

// How long the print server may take to connect and to answer one request, and how long a
// server that did not answer is left alone: a server that takes connections and never answers
// must not hold every print run for the library's own minute-long waits.
constexpr int kServerTimeoutMs = 2000;
constexpr auto kServerRetry = std::chrono::seconds(30);

// One connection to the print server with those limits; no connection when it cannot be had.
class ServerConnection {
public:
    ServerConnection()
    {
        m_http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kServerTimeoutMs,
                              nullptr);
        if (m_http)
            httpSetTimeout(m_http, kServerTimeoutMs / 1000.0, nullptr, nullptr);
    }
    ~ServerConnection()
    {
        if (m_http)
            httpClose(m_http);
    }
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;
    http_t* Get() const { return m_http; }

private:
    http_t* m_http = nullptr;
};

bool ServerAnswered(int count)
{
    // No queue at all is an answer too; a server error (a timeout among them) is not.
    return count > 0 || cupsLastError() < IPP_STATUS_ERROR_INTERNAL;
}

std::vector<PrinterEntry> CupsPrinters()
{
    const auto now = std::chrono::steady_clock::now();
    if (g_cupsValid && now - g_cupsStamp < (g_cupsDown ? kServerRetry : std::chrono::seconds(1)))
        return g_cupsCache;
    std::vector<PrinterEntry> list;
    cups_dest_t* dests = nullptr;
    ServerConnection server;
    const int n = server.Get() ? cupsGetDests2(server.Get(), &dests) : 0;
    g_cupsDown = !server.Get() || !ServerAnswered(n);
    for (int i = 0; i < n; ++i) {
        if (dests[i].instance)
            continue;
        PrinterEntry e;
        e.name = CString::FromUtf8(dests[i].name);
        e.driver = CString(u"CUPS");
        const char* uri = cupsGetOption("device-uri", dests[i].num_options, dests[i].options);
        e.port = uri ? CString::FromUtf8(uri) : CString(u"CUPS:");
        e.kind = PrinterKind::Cups;
        list.push_back(e);
    }
    cupsFreeDests(n, dests);
    g_cupsCache = list;
    g_cupsStamp = now;
    g_cupsValid = true;
    return list;
}

std::vector<PrinterEntry> BuiltIns()
{
    return {PrinterEntry{kPdfPrinterName, CString(u"MARLO PDF"), CString(u"PDF:"), PrinterKind::Pdf},
            PrinterEntry{kPngPrinterName, CString(u"MARLO PNG"), CString(u"PNG:"), PrinterKind::Png}};
}

// Device modes stored as a printer's default (DM_UPDATE), for this process.
std::map<CString, std::vector<BYTE>> g_defaults;

void SetName(BYTE (&dst)[32], const CString& name)
{
    std::memset(dst, 0, sizeof dst);
    const std::string utf8 = name.ToUtf8();
    std::memcpy(dst, utf8.data(), std::min<size_t>(utf8.size(), sizeof dst - 1));
}

DEVMODEA BuiltInDevMode(const PrinterEntry& p)
{
    DEVMODEA dm{};
    SetName(dm.dmDeviceName, p.name);
    dm.dmSpecVersion = DM_SPECVERSION;
    dm.dmSize = sizeof(DEVMODEA);
    dm.dmDriverExtra = 0;
    dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_SCALE | DM_COPIES |
                  DM_PRINTQUALITY | DM_COLOR | DM_DUPLEX | DM_YRESOLUTION | DM_COLLATE | DM_FORMNAME;
    dm.dmOrientation = DMORIENT_PORTRAIT;
    dm.dmPaperSize = DMPAPER_A4;
    dm.dmPaperLength = 2970;
    dm.dmPaperWidth = 2100;
    dm.dmScale = 100;
    dm.dmCopies = 1;
    dm.dmPrintQuality = 300;
    dm.dmYResolution = 300;
    dm.dmColor = p.kind == PrinterKind::Png ? DMCOLOR_MONOCHROME : DMCOLOR_COLOR;
    dm.dmDuplex = DMDUP_SIMPLEX;
    dm.dmCollate = 1;
    SetName(dm.dmFormName, CString(u"A4"));
    return dm;
}

// Brings the standard fields of a device mode into the ranges the printers accept.
void CheckFields(DEVMODEA& dm)
{
    if (dm.dmOrientation != DMORIENT_LANDSCAPE)
        dm.dmOrientation = DMORIENT_PORTRAIT;
    if (dm.dmCopies < 1)
        dm.dmCopies = 1;
    if (dm.dmPrintQuality < 72 || dm.dmPrintQuality > 2400)
        dm.dmPrintQuality = 300;
    if (dm.dmYResolution < 72 || dm.dmYResolution > 2400)
        dm.dmYResolution = dm.dmPrintQuality;
    if (dm.dmScale <= 0)
        dm.dmScale = 100;
}

struct Handle {
    PrinterEntry entry;
};

} // namespace

const std::vector<PaperForm>& PaperForms()
{
    static const std::vector<PaperForm> forms = {
        {DMPAPER_LETTER, u"Letter", 2159, 2794}, {DMPAPER_LEGAL, u"Legal", 2159, 3556},
        {DMPAPER_A3, u"A3", 2970, 4200},         {DMPAPER_A4, u"A4", 2100, 2970},
        {DMPAPER_A5, u"A5", 1480, 2100},         {DMPAPER_A6, u"A6", 1050, 1480},
        {DMPAPER_USER, u"User defined", 0, 0},
    };
    return forms;
}

const PaperForm* FindPaperForm(SHORT code)
{
    for (const PaperForm& f : PaperForms())
        if (f.code == code)
            return &f;
    return nullptr;
}

std::vector<PrinterEntry> EnumPrinters()
{
    std::lock_guard lock(g_mutex);
    std::vector<PrinterEntry> list = BuiltIns();
    for (const PrinterEntry& e : CupsPrinters())
        list.push_back(e);
    return list;
}

BOOL FindPrinter(const CString& name, PrinterEntry* out)
{
    if (name.IsEmpty())
        return FALSE;
    for (const PrinterEntry& e : BuiltIns())
        if (e.name.CompareNoCase(name) == 0) {
            if (out)
                *out = e;
            return TRUE;
        }
    std::lock_guard lock(g_mutex);
    for (const PrinterEntry& e : CupsPrinters())
        if (e.name.CompareNoCase(name) == 0) {
            if (out)
                *out = e;
            return TRUE;
        }
    return FALSE;
}

BOOL GetDefaultPrinter(PrinterEntry* out)
{
    {
        std::lock_guard lock(g_mutex);
        const std::vector<PrinterEntry> queues = CupsPrinters();
        cups_dest_t* dest = nullptr;
        if (!queues.empty()) {
            ServerConnection server;
            if (server.Get())
                dest = cupsGetNamedDest(server.Get(), nullptr, nullptr);
        }
        if (dest) {
            const CString name = CString::FromUtf8(dest->name);
            cupsFreeDests(1, dest);
            for (const PrinterEntry& e : queues)
                if (e.name == name) {
                    if (out)
                        *out = e;
                    return TRUE;
                }
        }
    }
    if (out)
        *out = BuiltIns().front();
    return TRUE;
}

PageGeometry GeometryOf(const DEVMODEA* dm)
{
    PageGeometry g;
    LONG w = 2100, h = 2970;
    if (dm) {
        if (const PaperForm* f = FindPaperForm(dm->dmPaperSize); f && f->code != DMPAPER_USER) {
            w = f->width;
            h = f->height;
        }
        // An explicit width and length win over the paper code, as with every Windows driver.
        if ((dm->dmFields & DM_PAPERWIDTH) && (dm->dmFields & DM_PAPERLENGTH) && dm->dmPaperWidth > 0 &&
            dm->dmPaperLength > 0) {
            w = dm->dmPaperWidth;
            h = dm->dmPaperLength;
        }
        if (dm->dmOrientation == DMORIENT_LANDSCAPE)
            std::swap(w, h);
        if (dm->dmPrintQuality >= 72 && dm->dmPrintQuality <= 2400)
            g.dpiX = dm->dmPrintQuality;
        g.dpiY = (dm->dmYResolution >= 72 && dm->dmYResolution <= 2400) ? dm->dmYResolution : g.dpiX;
        g.monochrome = dm->dmColor == DMCOLOR_MONOCHROME;
        g.copies = dm->dmCopies > 0 ? dm->dmCopies : 1;
    }
    g.widthTenths = w;
    g.heightTenths = h;
    // A page of a fraction of a dot still has one: callers divide by the page's size in dots.
    g.widthDots = std::max(1L, std::lround(w * g.dpiX / 254.0));
    g.heightDots = std::max(1L, std::lround(h * g.dpiY / 254.0));
    return g;
}

std::vector<BYTE> CopyDevMode(const DEVMODEA* dm, size_t available)
{
    constexpr size_t kHeader = offsetof(DEVMODEA, dmFields);
    if (!dm || available < kHeader)
        return {};
    const BYTE* b = reinterpret_cast<const BYTE*>(dm);
    size_t standard = dm->dmSize ? dm->dmSize : sizeof(DEVMODEA);
    size_t extra = dm->dmDriverExtra;
    if (standard < kHeader)
        return {};
    if (standard > available) {
        standard = available;
        extra = 0;
    } else {
        extra = std::min(extra, available - standard);
    }
    const size_t wide = std::max(standard, sizeof(DEVMODEA));
    std::vector<BYTE> copy(wide + extra, 0);
    std::memcpy(copy.data(), b, standard);
    std::memcpy(copy.data() + wide, b + standard, extra);
    DEVMODEA* out = reinterpret_cast<DEVMODEA*>(copy.data());
    out->dmSize = WORD(wide);
    out->dmDriverExtra = WORD(extra);
    return copy;
}

HANDLE OpenPrinter(const CString& name)
{
    PrinterEntry e;
    if (!FindPrinter(name, &e))
        return nullptr;
    return new Handle{e};
}

BOOL ClosePrinter(HANDLE printer)
{
    if (!printer)
        return FALSE;
    delete static_cast<Handle*>(printer);
    return TRUE;
}

const PrinterEntry* PrinterOfHandle(HANDLE printer)
{
    return printer ? &static_cast<Handle*>(printer)->entry : nullptr;
}

LONG DocumentProperties(HANDLE printer, DEVMODEA* out, const DEVMODEA* in, DWORD mode)
{
    const PrinterEntry* p = PrinterOfHandle(printer);
    if (!p)
        return -1;
    if (mode == 0)
        return LONG(sizeof(DEVMODEA));
    // The standard part of the caller's block: a field lying beyond it is not in the block.
    const size_t inStandard = in ? (in->dmSize ? in->dmSize : sizeof(DEVMODEA)) : 0;
    if (in && inStandard < offsetof(DEVMODEA, dmFields))
        return -1;
    if ((mode & DM_UPDATE) && in) {
        std::vector<BYTE> copy = CopyDevMode(in);
        std::lock_guard lock(g_mutex);
        g_defaults[p->name] = std::move(copy);
    }
    if ((mode & DM_OUT_BUFFER) && out) {
        DEVMODEA dm = BuiltInDevMode(*p);
        {
            std::lock_guard lock(g_mutex);
            auto it = g_defaults.find(p->name);
            if (it != g_defaults.end())
                std::memcpy(&dm, it->second.data(), sizeof dm);
        }
        if ((mode & DM_IN_BUFFER) && in) {
            // Take every field the caller marked and its block holds; the driver's private
            // bytes stay where they are.
            const DWORD marked = in->dmFields;
            DWORD f = 0;
            auto take = [&](DWORD bit, size_t offset, size_t size) {
                if ((marked & bit) && offset + size <= inStandard)
                    f |= bit;
            };
            take(DM_ORIENTATION, offsetof(DEVMODEA, dmOrientation), sizeof(SHORT));
            take(DM_PAPERSIZE, offsetof(DEVMODEA, dmPaperSize), sizeof(SHORT));
            take(DM_PAPERLENGTH, offsetof(DEVMODEA, dmPaperLength), sizeof(SHORT));
            take(DM_PAPERWIDTH, offsetof(DEVMODEA, dmPaperWidth), sizeof(SHORT));
            take(DM_SCALE, offsetof(DEVMODEA, dmScale), sizeof(SHORT));
            take(DM_COPIES, offsetof(DEVMODEA, dmCopies), sizeof(SHORT));
            take(DM_DEFAULTSOURCE, offsetof(DEVMODEA, dmDefaultSource), sizeof(SHORT));
            take(DM_PRINTQUALITY, offsetof(DEVMODEA, dmPrintQuality), sizeof(SHORT));
            take(DM_COLOR, offsetof(DEVMODEA, dmColor), sizeof(SHORT));
            take(DM_DUPLEX, offsetof(DEVMODEA, dmDuplex), sizeof(SHORT));
            take(DM_YRESOLUTION, offsetof(DEVMODEA, dmYResolution), sizeof(SHORT));
            take(DM_COLLATE, offsetof(DEVMODEA, dmCollate), sizeof(SHORT));
            take(DM_FORMNAME, offsetof(DEVMODEA, dmFormName), sizeof(in->dmFormName));
            if (f & DM_ORIENTATION) dm.dmOrientation = in->dmOrientation;
            if (f & DM_PAPERSIZE) dm.dmPaperSize = in->dmPaperSize;
            if (f & DM_PAPERLENGTH) dm.dmPaperLength = in->dmPaperLength;
            if (f & DM_PAPERWIDTH) dm.dmPaperWidth = in->dmPaperWidth;
            if (f & DM_SCALE) dm.dmScale = in->dmScale;
            if (f & DM_COPIES) dm.dmCopies = in->dmCopies;
            if (f & DM_PRINTQUALITY) dm.dmPrintQuality = in->dmPrintQuality;
            if (f & DM_YRESOLUTION) dm.dmYResolution = in->dmYResolution;
            if (f & DM_COLOR) dm.dmColor = in->dmColor;
            if (f & DM_DUPLEX) dm.dmDuplex = in->dmDuplex;
            if (f & DM_COLLATE) dm.dmCollate = in->dmCollate;
            if (f & DM_DEFAULTSOURCE) dm.dmDefaultSource = in->dmDefaultSource;
            if (f & DM_FORMNAME) std::memcpy(dm.dmFormName, in->dmFormName, sizeof dm.dmFormName);
            dm.dmFields |= f;
        }
        CheckFields(dm);
        if (out == in) {
            // Merged in place: the block keeps its own size fields, so its unknown fields and
            // private bytes stay where they are, and no field is written past its standard part.
            const WORD size = in->dmSize, extra = in->dmDriverExtra;
            dm.dmSize = size;
            dm.dmDriverExtra = extra;
            std::memcpy(out, &dm, std::min(inStandard, sizeof dm));
        } else {
            dm.dmSize = sizeof(DEVMODEA);
            dm.dmDriverExtra = 0;
            std::memcpy(out, &dm, sizeof dm);
        }
    }
    return 1;
}

LONG DeviceCapabilities(const CString& printer, const CString& port, WORD capability, void* output,
                        const DEVMODEA* dm)
{
    PrinterEntry p;
    if (!FindPrinter(printer, &p))
        return -1;
    const auto& forms = PaperForms();
    switch (capability) {
    case DC_PAPERS:
        if (output)
            for (size_t i = 0; i < forms.size(); ++i)
                static_cast<WORD*>(output)[i] = WORD(forms[i].code);
        return LONG(forms.size());
    case DC_PAPERNAMES:
        if (output)
            for (size_t i = 0; i < forms.size(); ++i) {
                WCHAR* dst = static_cast<WCHAR*>(output) + i * 64;
                std::memset(dst, 0, 64 * sizeof(WCHAR));
                for (int k = 0; k < 63 && forms[i].name[k]; ++k)
                    dst[k] = forms[i].name[k];
            }
        return LONG(forms.size());
    case DC_PAPERSIZE:
        if (output)
            for (size_t i = 0; i < forms.size(); ++i) {
                POINT size{forms[i].width, forms[i].height};
                if (forms[i].code == DMPAPER_USER && dm) {
                    const PageGeometry g = GeometryOf(dm);
                    size = POINT{g.widthTenths, g.heightTenths};
                }
                static_cast<POINT*>(output)[i] = size;
            }
        return LONG(forms.size());
    case DC_MINEXTENT:
        if (output)
            *static_cast<POINT*>(output) = POINT{50, 50};
        return MAKELONG(50, 50);
    case DC_MAXEXTENT:
        if (output)
            *static_cast<POINT*>(output) = POINT{10000, 30000};
        return MAKELONG(10000, 30000);
    case DC_COPIES:
        // The file printers make one copy per page drawn; a CUPS queue repeats the job itself.
        return p.kind == PrinterKind::Cups ? 999 : 1;
    default:
        return -1;
    }
}

int SendRawJob(const CString& printer, const void* data, size_t size, const CString& title, int copies)
{
    PrinterEntry entry;
    if (!FindPrinter(printer, &entry) || entry.kind != PrinterKind::Cups || (!data && size))
        return 0;
    const std::string name = entry.name.ToUtf8();
    const std::string jobTitle = title.ToUtf8();
    cups_option_t* options = nullptr;
    int n = cupsAddOption("copies", std::to_string(std::max(1, copies)).c_str(), 0, &options);
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, name.c_str(), jobTitle.c_str(), n, options);
    cupsFreeOptions(n, options);
    if (job <= 0)
        return 0;
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, name.c_str(), job, jobTitle.c_str(), CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE) {
        cupsCancelJob2(CUPS_HTTP_DEFAULT, name.c_str(), job, 0);
        return 0;
    }
    const char* bytes = static_cast<const char*>(data);
    for (size_t done = 0; done < size;) {
        const size_t chunk = std::min<size_t>(size - done, 65536);
        if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes + done, chunk) != HTTP_STATUS_CONTINUE) {
            cupsFinishDocument(CUPS_HTTP_DEFAULT, name.c_str());
            cupsCancelJob2(CUPS_HTTP_DEFAULT, name.c_str(), job, 0);
            return 0;
        }
        done += chunk;
    }
    return cupsFinishDocument(CUPS_HTTP_DEFAULT, name.c_str()) == IPP_STATUS_OK ? job : 0;
}

void SetPrintServer(const CString& server)
{
    std::lock_guard lock(g_mutex);
    const std::string s = server.ToUtf8();
    cupsSetServer(s.empty() ? nullptr : s.c_str());
    g_cupsValid = false;
}

CString DefaultOutputFolder()
{
    const QByteArray env = qgetenv("MARLO_PRINT_OUTPUT");
    if (!env.isEmpty())
        return CString::FromUtf8(env.constData());
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return CString::FromUtf8((dir + "/Marlo Print").toUtf8().constData());
}

} // namespace marlo::gfx
