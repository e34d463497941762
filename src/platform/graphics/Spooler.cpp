#include "platform/graphics/Spooler.h"

#include <QDir>
#include <QStandardPaths>
#include "platform/graphics/CupsConnection.h"

#include <cups/cups.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <algorithm>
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
std::string g_downReason; // why the server counts as absent

// How long a server that did not answer is left alone: a server that takes connections and
// never answers must not hold every print run, even for the connection's own limits.
constexpr auto kServerRetry = std::chrono::seconds(30);

// What each queue said of itself lately: the capability questions come in runs (a count, then
// the values), each would otherwise be a request.
struct QueueAnswer {
    CupsQueueInfo info;
    std::chrono::steady_clock::time_point stamp;
    bool known = false; // the queue answered
};
std::map<CString, QueueAnswer> g_queueInfo;
constexpr auto kQueueInfoAge = std::chrono::seconds(5);

// The reason of the calling thread's last failed CUPS call.
thread_local CString t_lastError;

void SetLastSpoolerError(const std::string& text) { t_lastError = CString::FromUtf8(text.c_str()); }

std::vector<PrinterEntry> CupsPrinters()
{
    const auto now = std::chrono::steady_clock::now();
    if (g_cupsValid && now - g_cupsStamp < (g_cupsDown ? kServerRetry : std::chrono::seconds(1)))
        return g_cupsCache;
    std::vector<PrinterEntry> list;
    std::vector<CupsQueueName> queues;
    CupsConnection server;
    g_cupsDown = !server.Queues(&queues);
    g_downReason = g_cupsDown ? server.Error() : std::string();
    for (const CupsQueueName& q : queues) {
        PrinterEntry e;
        e.name = CString::FromUtf8(q.name);
        e.driver = CString(u"CUPS");
        e.port = q.deviceUri.empty() ? CString(u"CUPS:") : CString::FromUtf8(q.deviceUri);
        e.kind = PrinterKind::Cups;
        list.push_back(e);
    }
    g_cupsCache = list;
    g_cupsStamp = now;
    g_cupsValid = true;
    return list;
}

// The queue's own description (lock held); FALSE when it cannot be had, the server being
// silent or the queue unknown. Without refresh the answer held is taken whatever its age (the
// one a caller counted the entries of before it fills its buffer).
bool QueueInfoLocked(const PrinterEntry& p, CupsQueueInfo* out, bool refresh = true)
{
    if (p.kind != PrinterKind::Cups)
        return false;
    const auto now = std::chrono::steady_clock::now();
    QueueAnswer& answer = g_queueInfo[p.name];
    const bool held = answer.stamp != std::chrono::steady_clock::time_point();
    const bool fresh = held && (!refresh || now - answer.stamp < (answer.known ? kQueueInfoAge : kServerRetry));
    if (!fresh && !(g_cupsDown && g_cupsValid)) {
        CupsConnection server;
        CupsQueueInfo info;
        answer.known = server.QueueInfo(p.name.ToUtf8(), &info);
        if (answer.known)
            answer.info = info;
        else
            SetLastSpoolerError(server.Error());
        answer.stamp = now;
    }
    if (answer.known && out)
        *out = answer.info;
    return answer.known;
}

bool QueueInfoOf(const PrinterEntry& p, CupsQueueInfo* out, bool refresh = true)
{
    std::lock_guard lock(g_mutex);
    return QueueInfoLocked(p, out, refresh);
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

// One paper a printer offers (sizes in tenths of a millimetre, portrait), with the margins it
// cannot print on (hundredths of a millimetre) and, for a queue, the media name CUPS knows.
struct Paper {
    SHORT code = 0;
    std::u16string name;
    LONG width = 0;
    LONG height = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
    std::string keyword;
};

LONG Tenths(int hundredths) { return LONG((hundredths + 5) / 10); }

// The papers of the paper table, for the file printers and for queues that name none (a raw
// queue passes any page on unchanged).
std::vector<Paper> TablePapers()
{
    std::vector<Paper> list;
    for (const PaperForm& f : PaperForms()) {
        Paper paper;
        paper.code = f.code;
        paper.name = f.name;
        paper.width = f.width;
        paper.height = f.height;
        list.push_back(std::move(paper));
    }
    return list;
}

// A queue's papers: a size of the paper table keeps the table's code, any other paper gets a
// code of its own above DMPAPER_USER, as printer drivers number their forms.
std::vector<Paper> PapersOf(const CupsQueueInfo* info)
{
    if (!info || info->media.empty())
        return TablePapers();
    std::vector<Paper> list;
    SHORT next = DMPAPER_USER + 1;
    for (const CupsMedia& m : info->media) {
        Paper paper;
        paper.width = Tenths(m.width);
        paper.height = Tenths(m.length);
        paper.name = CString::FromUtf8(m.name.c_str()).GetString();
        paper.left = m.left;
        paper.top = m.top;
        paper.right = m.right;
        paper.bottom = m.bottom;
        paper.keyword = m.keyword;
        for (const PaperForm& f : PaperForms())
            if (f.code != DMPAPER_USER && std::abs(f.width - paper.width) <= 10 && std::abs(f.height - paper.height) <= 10)
                paper.code = f.code;
        if (paper.code == 0 || std::any_of(list.begin(), list.end(), [&](const Paper& q) { return q.code == paper.code; }))
            paper.code = next++;
        list.push_back(std::move(paper));
    }
    if (info->customSizes) {
        Paper user;
        user.code = DMPAPER_USER;
        user.name = u"User defined";
        list.push_back(std::move(user));
    }
    return list;
}

// The paper of a page size (tenths of a millimetre), within a millimetre: a paper of that size
// as it stands wins over one that has it turned (a queue offering 4 x 2 in and 2 x 4 in).
const Paper* PaperOfSize(const std::vector<Paper>& papers, LONG w, LONG h, bool* turned = nullptr)
{
    for (const bool t : {false, true})
        for (const Paper& q : papers) {
            if (q.width <= 0)
                continue;
            const LONG pw = t ? q.height : q.width, ph = t ? q.width : q.height;
            if (std::abs(pw - w) <= 10 && std::abs(ph - h) <= 10) {
                if (turned)
                    *turned = t;
                return &q;
            }
        }
    return nullptr;
}

DEVMODEA BuiltInDevMode(const PrinterEntry& p, const CupsQueueInfo* info)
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
    if (!info)
        return dm;
    // A queue's own paper, resolution and colour.
    if (info->defaultMedia >= 0 && size_t(info->defaultMedia) < info->media.size()) {
        const std::vector<Paper> papers = PapersOf(info);
        const Paper& paper = papers[size_t(info->defaultMedia)];
        dm.dmPaperSize = paper.code;
        dm.dmPaperWidth = SHORT(std::min<LONG>(paper.width, 32767));
        dm.dmPaperLength = SHORT(std::min<LONG>(paper.height, 32767));
        SetName(dm.dmFormName, CString(paper.name.c_str()));
    }
    if (info->defaultResolution >= 0 && size_t(info->defaultResolution) < info->resolutions.size()) {
        const auto [x, y] = info->resolutions[size_t(info->defaultResolution)];
        dm.dmPrintQuality = SHORT(std::clamp(x, 72, 2400));
        dm.dmYResolution = SHORT(std::clamp(y, 72, 2400));
    }
    if (info->colorKnown)
        dm.dmColor = info->color ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
    return dm;
}

// The printer's device mode before the caller's changes: the one stored for this process, else
// the printer's own (lock held).
DEVMODEA DefaultDevModeLocked(const PrinterEntry& p)
{
    CupsQueueInfo info;
    const bool asked = QueueInfoLocked(p, &info);
    DEVMODEA dm = BuiltInDevMode(p, asked ? &info : nullptr);
    auto it = g_defaults.find(p.name);
    if (it != g_defaults.end())
        std::memcpy(&dm, it->second.data(), std::min(sizeof dm, it->second.size()));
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
        if (!queues.empty() && !g_cupsDown) {
            CupsConnection server;
            dest = server.DefaultDestination();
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
        DEVMODEA dm;
        std::vector<Paper> papers;
        {
            std::lock_guard lock(g_mutex);
            dm = DefaultDevModeLocked(*p);
            CupsQueueInfo info;
            papers = QueueInfoLocked(*p, &info) ? PapersOf(&info) : TablePapers();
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
            // A paper chosen by its code alone takes that paper's size: the size kept from the
            // former paper would win over the code.
            if ((f & DM_PAPERSIZE) && !(f & (DM_PAPERWIDTH | DM_PAPERLENGTH)))
                for (const Paper& q : papers)
                    if (q.code == in->dmPaperSize && q.width > 0) {
                        dm.dmPaperWidth = SHORT(std::min<LONG>(q.width, 32767));
                        dm.dmPaperLength = SHORT(std::min<LONG>(q.height, 32767));
                        if (!(f & DM_FORMNAME))
                            SetName(dm.dmFormName, CString(q.name.c_str()));
                    }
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
    // A caller counts the entries first (no buffer), then fills a buffer of that many: the
    // filling takes the answer the count was made from, even if it has aged since.
    CupsQueueInfo info;
    const bool asked = QueueInfoOf(p, &info, output == nullptr);
    const std::vector<Paper> forms = PapersOf(asked ? &info : nullptr);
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
                for (size_t k = 0; k < 63 && k < forms[i].name.size(); ++k)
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
        if (p.kind != PrinterKind::Cups)
            return 1;
        return asked ? info.copiesMax : 999;
    default:
        return -1;
    }
}

PageGeometry GeometryOf(const PrinterEntry& printer, const DEVMODEA* dm)
{
    DEVMODEA own;
    CupsQueueInfo info;
    bool asked = false;
    {
        std::lock_guard lock(g_mutex);
        asked = QueueInfoLocked(printer, &info);
        if (!dm) {
            own = DefaultDevModeLocked(printer);
            dm = &own;
        }
    }
    PageGeometry g = GeometryOf(dm);
    if (!asked)
        return g;
    // The margins of the paper the job goes on (the one JobOptions names for this page) are the
    // printing offset, in dots of the page; on a paper that has the page turned its top margin
    // lies across the page.
    const std::vector<Paper> papers = PapersOf(&info);
    bool turned = false;
    if (const Paper* q = PaperOfSize(papers, g.widthTenths, g.heightTenths, &turned)) {
        const int across = turned ? q->top : q->left;
        const int down = turned ? q->left : q->top;
        g.offsetXDots = std::lround(across * g.dpiX / 2540.0);
        g.offsetYDots = std::lround(down * g.dpiY / 2540.0);
    }
    return g;
}

namespace {

// The job options of a page for a queue: copies, and the queue's own media name, resolution
// and colour mode where the queue offers them, so that it neither scales the page to another
// paper nor prints at another resolution.
int JobOptions(const CupsQueueInfo* info, const PageGeometry* g, int copies, cups_option_t** options)
{
    int n = cupsAddOption("copies", std::to_string(std::clamp(copies, 1, 32767)).c_str(), 0, options);
    if (!info || !g)
        return n;
    const std::vector<Paper> papers = PapersOf(info);
    if (const Paper* q = PaperOfSize(papers, g->widthTenths, g->heightTenths); q && !q->keyword.empty())
        n = cupsAddOption("media", q->keyword.c_str(), n, options);
    else if (info->customSizes) {
        char custom[64];
        // Whole numbers only: the process's locale may write a decimal comma, which would split
        // the option into three values.
        const long w = std::max(1L, long(g->widthTenths)), h = std::max(1L, long(g->heightTenths));
        std::snprintf(custom, sizeof custom, "Custom.%ld.%ldx%ld.%ldmm", w / 10, w % 10, h / 10, h % 10);
        n = cupsAddOption("media", custom, n, options);
    }
    const std::pair<int, int> dpi{int(std::lround(g->dpiX)), int(std::lround(g->dpiY))};
    if (std::find(info->resolutions.begin(), info->resolutions.end(), dpi) != info->resolutions.end()) {
        const std::string res = dpi.first == dpi.second ? std::to_string(dpi.first) + "dpi"
                                                        : std::to_string(dpi.first) + "x" + std::to_string(dpi.second) + "dpi";
        n = cupsAddOption("printer-resolution", res.c_str(), n, options);
    }
    if (g->monochrome && info->color)
        n = cupsAddOption("print-color-mode", "monochrome", n, options);
    return n;
}

} // namespace

int SubmitPdfJob(const PrinterEntry& printer, const CString& file, const CString& title, const PageGeometry& page,
                 int copies)
{
    CupsQueueInfo info;
    const bool asked = QueueInfoOf(printer, &info);
    cups_option_t* options = nullptr;
    const int n = JobOptions(asked ? &info : nullptr, &page, copies, &options);
    CupsConnection server;
    int job = 0;
    if (server.Connected())
        job = server.SubmitFile(printer.name.ToUtf8(), file.ToUtf8(), title.ToUtf8(), CUPS_FORMAT_PDF, n, options);
    cupsFreeOptions(n, options);
    if (job <= 0)
        SetLastSpoolerError(server.Error());
    return job;
}

int SendRawJob(const CString& printer, const void* data, size_t size, const CString& title, int copies)
{
    PrinterEntry entry;
    if (!FindPrinter(printer, &entry) || entry.kind != PrinterKind::Cups || (!data && size)) {
        std::lock_guard lock(g_mutex);
        SetLastSpoolerError(g_cupsDown ? g_downReason : "\"" + printer.ToUtf8() + "\" is not a print queue");
        return 0;
    }
    cups_option_t* options = nullptr;
    const int n = JobOptions(nullptr, nullptr, copies, &options);
    CupsConnection server;
    int job = 0;
    if (server.Connected())
        job = server.SubmitBytes(entry.name.ToUtf8(), data, size, title.ToUtf8(), CUPS_FORMAT_RAW, n, options);
    cupsFreeOptions(n, options);
    if (job <= 0)
        SetLastSpoolerError(server.Error());
    return job;
}

CString LastSpoolerError() { return t_lastError; }

void ClearSpoolerError() { t_lastError = CString(); }

void SetSpoolerError(const CString& reason) { t_lastError = reason; }

void SetPrintServer(const CString& server)
{
    std::lock_guard lock(g_mutex);
    const std::string s = server.ToUtf8();
    cupsSetServer(s.empty() ? nullptr : s.c_str());
    g_cupsValid = false;
    g_cupsDown = false;
    g_queueInfo.clear();
}

void ForgetPrinters()
{
    std::lock_guard lock(g_mutex);
    g_cupsValid = false;
    g_queueInfo.clear();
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
