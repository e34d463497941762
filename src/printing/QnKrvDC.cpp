#include "printing/QnKrvDC.h"
#include "automation/IVokPicture.h"
#include "components/picture/CVokPicture.h"
#include "components/picture/PictureHandles.h"

#include "core/CDbgReport.h"
#include "core/CMarloApp.h"
#include "core/KernelClients.h"
#include "core/EngineSettings.h"
#include "document/CFormat.h"
#include "document/CLabelDoc.h"
#include "variables/CCounterJobAnalysis.h"
#include "variables/CSystemVariable.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "platform/foundation/CodePage.h"
#include "platform/system/Profile.h"
#include "printing/CDriverModels.h"
#include "printing/CKrvEventRelay.h"
#include "printing/KrvText.h"
#include "printing/QnCodeLibrary.h"
#include "printing/QnPrinter.h"

#include "platform/graphics/CBitmapImage.h"
#include "platform/graphics/CDC.h"

#include <QFile>
#include <QImage>
#include <QtGui/QPainter>
#include <QtCore/QLocale>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <memory>

namespace {

constexpr LONG kSettingStretchMode = 29;
constexpr LONG kMaxDevCapsItems = 4096; // more papers than any printer has: a driver's fault

KRV_LOGFONTA ToLogFontA(const LOGFONTW& w)
{
    KRV_LOGFONTA a{};
    std::memcpy(&a, &w, offsetof(KRV_LOGFONTA, lfFaceName));
    marlo::krv::CopyToAnsi(CString(w.lfFaceName), a.lfFaceName, sizeof a.lfFaceName);
    return a;
}

CSize UnpackExtent(int32_t packed)
{
    return CSize(int16_t(packed & 0xFFFF), int16_t((uint32_t(packed) >> 16) & 0xFFFF));
}

// The primary language of the system's default locale, in the platform's numbering.
int SystemPrimaryLanguage()
{
    switch (QLocale::system().language()) {
    case QLocale::Japanese: return 0x11;
    case QLocale::Chinese: return 0x04;
    case QLocale::Korean: return 0x12;
    case QLocale::Arabic: return 0x01;
    case QLocale::Hebrew: return 0x0D;
    case QLocale::Russian: return 0x19;
    default: return 0x09;
    }
}

// The profile that lists the printers: the user settings file when there is one.
CString UserSettingsFile()
{
    if (CMarloApp* app = AfxGetMarloApp())
        if (IVokProfiles* profiles = app->GetProfiles())
            return profiles->QueryProfileName(1, TRUE);
    return CString();
}

// A printer's entry of the "devices" section ("driver,model,port"); all names for no printer,
// each ended by a NUL.
CString DevicesEntry(LPCTSTR printer)
{
    std::vector<WCHAR> buffer(printer ? 512 : 32768);
    const CString file = UserSettingsFile();
    const DWORD n = file.IsEmpty()
                        ? GetProfileString(u"devices", printer, u"", buffer.data(), DWORD(buffer.size()))
                        : GetPrivateProfileString(u"devices", printer, u"", buffer.data(), DWORD(buffer.size()), file);
    return CString(buffer.data(), int(n));
}

// A few results of a picture conversion, by use, each under the key of what it depends on.
// A label draws its fixed pictures (a logo, the captions drawn as pictures) the same on every
// label: they are converted once and the result is handed out again.
template <class Key, class Value> class RecentResults {
public:
    RecentResults(size_t maxEntries, size_t maxBytes) : m_maxEntries(maxEntries), m_maxBytes(maxBytes) {}
    const Value* Find(const Key& key)
    {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->key == key) {
                m_entries.splice(m_entries.begin(), m_entries, it);
                return &m_entries.front().value;
            }
        return nullptr;
    }
    void Put(const Key& key, Value value, size_t bytes)
    {
        if (bytes > m_maxBytes / 4)
            return;
        m_entries.push_front(Entry{key, std::move(value), bytes});
        m_bytes += bytes;
        while (m_entries.size() > m_maxEntries || m_bytes > m_maxBytes) {
            m_bytes -= m_entries.back().bytes;
            m_entries.pop_back();
        }
    }

private:
    struct Entry {
        Key key;
        Value value;
        size_t bytes;
    };
    std::list<Entry> m_entries;
    size_t m_maxEntries, m_maxBytes, m_bytes = 0;
};

// What a picture drawn onto its box depends on: the picture as the server renders it (its
// image, by cache key, held so that the key stays its own), how it is put into the box, and
// the drawing settings the server reads as it draws.
struct CanvasKey {
    QImage rendered;
    RECT drawn;
    BOOL keep;
    LONG width, height;
    long rop, method;
    bool operator==(const CanvasKey& o) const
    {
        return rendered.cacheKey() == o.rendered.cacheKey() && std::memcmp(&drawn, &o.drawn, sizeof drawn) == 0 &&
               keep == o.keep && width == o.width && height == o.height && rop == o.rop && method == o.method;
    }
};

RecentResults<CanvasKey, QImage>& DrawnCanvases()
{
    static thread_local RecentResults<CanvasKey, QImage> canvases(16, 16u << 20);
    return canvases;
}

// What the printer's one-bit form of a picture depends on: its image (held, as above), the
// size it is stretched to and the part cut off at the label's top and left edges.
struct DotsKey {
    QImage image;
    int width, height, cutX, cutY;
    bool operator==(const DotsKey& o) const
    {
        return image.cacheKey() == o.image.cacheKey() && width == o.width && height == o.height && cutX == o.cutX &&
               cutY == o.cutY;
    }
};

using DotsBlock = std::shared_ptr<const std::vector<BYTE>>;

RecentResults<DotsKey, DotsBlock>& ConvertedDots()
{
    static thread_local RecentResults<DotsKey, DotsBlock> dots(64, 8u << 20);
    return dots;
}

// A picture as the one-bit packed DIB the driver prints: BITMAPINFOHEADER, white and black,
// rows bottom-up padded to 32 bits; a dark, opaque pixel is a black dot. The picture is
// stretched to width x height (nearest pixel), then cut by cutX columns and cutY rows at its
// left and top.
DotsBlock OneBitDib(const QImage& source, int width, int height, int cutX, int cutY)
{
    QImage scaled = source.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // A two-colour picture is read through its two colours, each judged once.
    const bool mono = (scaled.format() == QImage::Format_Mono || scaled.format() == QImage::Format_MonoLSB) &&
                      scaled.colorCount() == 2;
    const bool opaque = scaled.format() == QImage::Format_RGB32;
    if (!mono && !opaque && scaled.format() != QImage::Format_ARGB32)
        scaled = scaled.convertToFormat(QImage::Format_ARGB32);
    auto dark = [](QRgb c) { return qAlpha(c) >= 128 && qGray(c) < 128; };
    const bool darkColour[2] = {mono && dark(scaled.color(0)), mono && dark(scaled.color(1))};
    const bool lsb = scaled.format() == QImage::Format_MonoLSB;
    const int w = width - cutX, h = height - cutY;
    const int stride = ((w + 31) / 32) * 4;
    auto dib = std::make_shared<std::vector<BYTE>>(40 + 8 + size_t(stride) * size_t(h), 0);
    BYTE* const head = dib->data();
    auto put32 = [head](size_t at, uint32_t v) { std::memcpy(head + at, &v, 4); };
    put32(0, 40);
    put32(4, uint32_t(w));
    put32(8, uint32_t(h));
    head[12] = 1; // planes
    head[14] = 1; // bits per pixel
    put32(32, 2); // colours used
    put32(40, 0x00FFFFFF);
    put32(44, 0);
    for (int y = 0; y < h; ++y) {
        BYTE* bits = head + 48 + size_t(h - 1 - y) * size_t(stride);
        if (mono && !lsb && cutX % 8 == 0) {
            // Whole bytes: the picture's bits as they are, inverted, or all of one colour;
            // the dots past the width stay white.
            const uchar* line = scaled.constScanLine(y + cutY) + cutX / 8;
            const int bytes = (w + 7) / 8;
            for (int i = 0; i < bytes; ++i) {
                const unsigned v = line[i];
                bits[i] = BYTE((darkColour[1] ? v : 0u) | (darkColour[0] ? ~v : 0u));
            }
            if (w % 8)
                bits[bytes - 1] &= BYTE(0xFF << (8 - w % 8));
            continue;
        }
        if (mono) {
            const uchar* line = scaled.constScanLine(y + cutY);
            for (int x = 0; x < w; ++x) {
                const int at = x + cutX;
                const int index = lsb ? (line[at >> 3] >> (at & 7)) & 1 : (line[at >> 3] >> (7 - (at & 7))) & 1;
                if (darkColour[index])
                    bits[x / 8] |= BYTE(0x80 >> (x % 8));
            }
            continue;
        }
        const QRgb* row = reinterpret_cast<const QRgb*>(scaled.constScanLine(y + cutY)) + cutX;
        // Eight dots to a byte, each judged on its own colour.
        for (int x0 = 0; x0 < w; x0 += 8) {
            const int n = std::min(8, w - x0);
            unsigned byte = 0;
            for (int k = 0; k < n; ++k) {
                const QRgb c = row[x0 + k];
                const bool black = (opaque || qAlpha(c) >= 128) && qGray(c) < 128;
                byte |= unsigned(black) << (7 - k);
            }
            bits[x0 / 8] = BYTE(byte);
        }
    }
    return dib;
}

} // namespace

DWORD QnKrvDC::VariationFlags(const KrvJobFacts& job, DWORD caps, LONG pageLimit)
{
    const long long perPage = (long long)job.rows * job.columns;
    // A format without label positions, or no copies: nothing can be laid out, and every
    // division below would be by zero.
    if (perPage <= 0 || job.columns <= 0 || job.labelCopies < 0)
        return kJobRefused;
    // In 64 bits: copies near the 32-bit limit still make many pages, never a negative count.
    long long pages = (long long)job.maxRepeat * job.labelCopies / perPage;
    pages = std::clamp<long long>(pages, 1, 0x7FFFFFFF) * job.pageCopies;
    DWORD flags = (job.linked0Yes || job.linked1Yes) ? 4 : 0;
    BOOL aligned;
    if (job.labelCopies > 0 && job.labelCopies < job.columns)
        aligned = job.columns % job.labelCopies == 0;
    else if (job.labelCopies > perPage)
        aligned = job.labelCopies % perPage == 0;
    else
        aligned = job.labelCopies % job.columns == 0;
    if (pages > 1 && pages > pageLimit)
        flags |= 1;
    const bool drawn =
        job.jobCountSum || job.linked0Yes || job.linked1Yes || job.linkedOther || (job.severalPerPage && !(caps & 0x200)) ||
        (job.severalPerPage && !aligned) || (!(caps & 0x1) && job.linked0No) || (!(caps & 0x2) && job.linked1No) ||
        (!(caps & 0x4) && job.base36) || (!(caps & 0x1000) && job.base26) || (!(caps & 0x10) && job.base16) ||
        (!(caps & 0x20) && (job.linked0No || job.linked1No) && pages > job.columns) ||
        ((!(caps & 0x40) || perPage > 1) && job.repeatsDiffer) || (!(caps & 0x80) && job.prefixed) ||
        (!(caps & 0x100) && job.suffixed) || (!(caps & 0x800) && job.padded) || job.formulas || job.lookups ||
        job.dates || job.decimals || job.mixedSign || job.carried || !job.printerCounterInfo;
    if (drawn)
        flags |= 1;
    if (job.linked0Second)
        flags |= 0x10;
    return flags;
}

QnKrvDC::QnKrvDC(CLabelDoc* pDoc) : QnPrintDC(pDoc) {}

QnKrvDC::~QnKrvDC()
{
    if (m_pJobDoc)
        CKrvEventRelay::Instance().RemoveJob(m_dwContext, m_pJobDoc);
}

void QnKrvDC::Trace(const CString& line) const
{
    if (theTrace.IsEnabled())
        theTrace.Trace(__FILE__, __LINE__, nullptr, CDbgReport::OneLine(u"QNKrvDC: " + line));
}

BOOL QnKrvDC::Setup(const CString& driver, const CString& printer, const CString& port)
{
    m_strPrinterName = printer;
    const CString entry = DevicesEntry(printer);
    if (entry.IsEmpty()) {
        m_strModelName = u"DEFAULT";
    } else {
        const int first = entry.Find(u',');
        const int second = first < 0 ? -1 : entry.Find(u',', first + 1);
        if (second < 0)
            return FALSE;
        m_strModelName = entry.Mid(first + 1, second - first - 1);
    }
    m_strDriverName = driver;
    m_strPort = port;
    return TRUE;
}

BOOL QnKrvDC::SetDevMode(DEVMODEA* dm)
{
    CDriverModels* models = m_pModels ? m_pModels : (m_pDoc ? m_pDoc->GetDriverModels() : nullptr);
    if (!models)
        return FALSE;
    CDC* info = nullptr;
    INT_PTR context = 0;
    CPrinterDriver* driver = nullptr;
    CPrinterDatas* datas = nullptr;
    if (!models->GetDriverAndData(this, TRUE, m_strModelName, m_strPort, m_strDriverName, m_strPrinterName, &info,
                                  &context, &driver, &datas))
        return FALSE;
    if (m_pDatas)
        m_pDatas->ReleaseUser(); // counted once per context
    m_pDriver = driver;
    m_pDatas = datas;
    m_pInfoDC = info;
    if (m_pJobDoc)
        CKrvEventRelay::Instance().RemoveJob(m_dwContext, m_pJobDoc);
    m_dwContext = DWORD(context);
    if (!m_dwContext)
        return FALSE;
    m_pJobDoc = m_pDoc;
    CKrvEventRelay::Instance().AddJob(m_dwContext, m_pJobDoc);
    KrvDatas()->AgreeTextCodePage();
    if (dm)
        m_pDatas->SetDevMode(m_dwClientId, dm, DevModeBlockSize(dm));
    if (IEngineSettings* settings = GetEngineSettings())
        m_nStretchMode = settings->GetLngValue(kSettingStretchMode);
    else
        m_nStretchMode = 0;
    return TRUE;
}

DWORD QnKrvDC::SetCopies(CLabelDoc* pDoc, BOOL bSeveralPerPage, SHORT)
{
    KrvJobFacts job;
    job.severalPerPage = bSeveralPerPage;
    CVariableFieldManager* manager = pDoc ? pDoc->GetVariableManager() : nullptr;
    CFormat* format = pDoc ? pDoc->GetFormat() : nullptr;
    if (!manager || !format) {
        // Without the job analysis the printer is not trusted to repeat anything.
        job.printerCounterInfo = FALSE;
        return VariationFlags(job, DWORD(GetDeviceCaps(10007)), GetDriverCaps(4, 1));
    }
    auto number = [&](LPCTSTR name) -> LONG {
        ULONGLONG value = 1;
        CSystemVariable* v = manager->FindSystemVariable(name);
        if (!v || !v->GetNumber(&value))
            return 1;
        return value > 0x7FFFFFFF ? 0x7FFFFFFF : LONG(value);
    };
    job.labelCopies = number(u"LABELCPY");
    job.pageCopies = number(u"PAGECPY");
    job.rows = format->GetRowCount();
    job.columns = format->GetColumnCount();
    const CCounterJobAnalysis& a = manager->GetJobAnalysis();
    job.maxRepeat = a.GetMaxRepeat();
    job.linked0Yes = a.GetPlainTextLinks();
    job.linked1Yes = a.GetPlainBarcodeLinks();
    job.linked0No = a.GetDeviceTextLinks();
    job.linked1No = a.GetDeviceBarcodeLinks();
    job.linkedOther = a.GetPlainOtherLinks();
    job.linked0Second = a.GetWrappedTextLinks();
    job.jobCountSum = a.GetJobCountSum();
    job.base36 = a.GetBase36Counters();
    job.base26 = a.GetBase26Counters();
    job.base16 = a.GetBase16Counters();
    job.repeatsDiffer = a.GetRepeatsDiffer();
    job.prefixed = a.GetPrefixedVariables();
    job.suffixed = a.GetSuffixedVariables();
    job.padded = a.GetPaddedVariables();
    job.formulas = a.GetCounterFormulas();
    job.lookups = a.GetCounterLookups();
    job.dates = a.GetCounterDates();
    job.decimals = a.GetDecimalVariables();
    job.mixedSign = a.GetMixedSignCounters();
    job.carried = a.GetCarriedCounters();
    job.printerCounterInfo = manager->CanPrinterRunCounters(this);
    return VariationFlags(job, DWORD(GetDeviceCaps(10007)), GetDriverCaps(4, 1));
}

BOOL QnKrvDC::SetVarInfo(void*, void* variable, int entry, BOOL bUseJobValues)
{
    CKrvDriver* d = Driver();
    if (!d)
        return TRUE;
    // One record buffer per connection, zeroed for every variable.
    m_varRecord.assign(KRV_VARIABLE_RECORD_SIZE, 0);
    if (variable)
        static_cast<const CVariableField*>(variable)->BuildPrinterRecord(m_varRecord.data(), entry, bUseJobValues);
    const int32_t kind = int32_t(m_varRecord[0] | m_varRecord[1] << 8);
    d->D_SetVarInfo_()(m_dwContext, kind, 0, m_varRecord.data());
    return TRUE;
}

int QnKrvDC::GetMaxCopies()
{
    CKrvDriver* driver = static_cast<CKrvDriver*>(m_pDriver);
    return driver && driver->Load(m_strDriverName) ? int(GetDriverCaps(4, 0)) : 0;
}

LONG QnKrvDC::DevCapsCount(WORD capability, DEVMODEA* dm)
{
    CKrvDriver* d = Driver();
    if (!d)
        return 0;
    const QByteArray model = marlo::krv::ToAnsi(m_strModelName), port = marlo::krv::ToAnsi(m_strPort);
    const LONG n = d->D_DevCaps_()(m_dwContext, model.constData(), port.constData(), capability, nullptr,
                                   reinterpret_cast<const KRV_DEVMODEA*>(dm));
    // A driver counting more than that would write them all into whatever buffer it is given:
    // it is not given one.
    return n > kMaxDevCapsItems ? 0 : n;
}

// The items the driver has of a capability: the buffer is sized by its first answer and its
// second answer is never taken beyond that.
template <class T> static std::vector<T> DevCapsItems(CKrvDriver* d, DWORD ctx, const CString& model,
                                                      const CString& port, WORD capability, LONG count, DEVMODEA* dm,
                                                      LONG* answer = nullptr)
{
    std::vector<T> items;
    if (!d || count <= 0)
        return items;
    items.assign(size_t(count), T{});
    const QByteArray m = marlo::krv::ToAnsi(model), p = marlo::krv::ToAnsi(port);
    const LONG n = d->D_DevCaps_()(ctx, m.constData(), p.constData(), capability, items.data(),
                                   reinterpret_cast<const KRV_DEVMODEA*>(dm));
    if (answer)
        *answer = n;
    items.resize(n <= 0 ? 0 : std::min<size_t>(size_t(n), items.size()));
    return items;
}

int QnKrvDC::GetPaperCodes(CWordArray& codes, DEVMODEA* dm)
{
    for (WORD code : DevCapsItems<WORD>(Driver(), m_dwContext, m_strModelName, m_strPort, DC_PAPERS,
                                        DevCapsCount(DC_PAPERS, dm), dm))
        codes.Add(code);
    return TRUE;
}

void QnKrvDC::GetPaperNames(CStringArray& names, DEVMODEA* dm)
{
    names.RemoveAll();
    struct Name {
        char text[64];
    };
    const LONG count = DevCapsCount(DC_PAPERNAMES, dm);
    LONG answer = 0;
    const std::vector<Name> items =
        DevCapsItems<Name>(Driver(), m_dwContext, m_strModelName, m_strPort, DC_PAPERNAMES, count, dm, &answer);
    if (answer == -1)
        return;
    for (const Name& n : items) {
        const CString name = marlo::krv::FromAnsi(n.text, sizeof n.text);
        if (!name.IsEmpty())
            names.Add(name);
    }
}

std::vector<POINT> QnKrvDC::GetResolutionCaps(DEVMODEA* dm)
{
    return DevCapsItems<POINT>(Driver(), m_dwContext, m_strModelName, m_strPort, DC_PAPERSIZE,
                               DevCapsCount(DC_PAPERS, dm), dm);
}

void QnKrvDC::GetPageSize(double& x, double& y)
{
    x = y = 0;
    if (KrvDatas())
        KrvDatas()->GetResolution(x, y);
}

void QnKrvDC::GetPageOffset(double& x, double& y) { GetPageSize(x, y); }

void QnKrvDC::GetPrintableArea(double& x, double& y) { x = y = 2540.0; }

int QnKrvDC::GetBinCodes(POINT& largest, DEVMODEA* dm)
{
    const std::vector<POINT> one =
        DevCapsItems<POINT>(Driver(), m_dwContext, m_strModelName, m_strPort, DC_MAXEXTENT, 1, dm);
    largest = one.empty() ? POINT{} : one.front();
    return !one.empty();
}

int QnKrvDC::GetBinNames(POINT& smallest, DEVMODEA* dm)
{
    const std::vector<POINT> one =
        DevCapsItems<POINT>(Driver(), m_dwContext, m_strModelName, m_strPort, DC_MINEXTENT, 1, dm);
    smallest = one.empty() ? POINT{} : one.front();
    return !one.empty();
}

DEVMODEA* QnKrvDC::GetDevMode(const CString& settingsFile, BOOL bFlag)
{
    return KrvDatas() ? KrvDatas()->GetDevMode(m_dwClientId, settingsFile, bFlag) : nullptr;
}

BOOL QnKrvDC::RealizeDevMode(DEVMODEA* in, DEVMODEA* out)
{
    CKrvDriver* d = static_cast<CKrvDriver*>(m_pDriver);
    if (!d || !d->IsLoaded())
        return 0;
    const KrvDevModeSizes keep(out);
    return d->D_RealizeDM_()(m_dwContext, reinterpret_cast<const KRV_DEVMODEA*>(in),
                             reinterpret_cast<KRV_DEVMODEA*>(out), marlo::krv::ToAnsi(m_strModelName).constData());
}

int QnKrvDC::SaveDevMode(const CString& settingsFile, DEVMODEA* dm, BOOL)
{
    CKrvDriver* d = static_cast<CKrvDriver*>(m_pDriver);
    if (!d || !d->IsLoaded())
        return 0;
    return d->D_SaveDM_()(m_dwContext, reinterpret_cast<const KRV_DEVMODEA*>(dm),
                          marlo::krv::ToAnsi(m_strModelName).constData(), marlo::krv::ToAnsi(m_strPort).constData(),
                          marlo::krv::ToAnsi(settingsFile).constData());
}

BOOL QnKrvDC::ResetDC(DEVMODEA* dm) { return KrvDatas() ? BOOL(KrvDatas()->ResetDriver(dm)) : 0; }

void QnKrvDC::ReleaseObjects()
{
    m_logFont = LOGFONTW{};
    m_logFont.lfWidth = -1;
    m_logBrush = LOGBRUSH{};
    m_logBrush.lbStyle = UINT(-1);
    m_logPen = LOGPEN{};
    m_logPen.lopnStyle = UINT(-1);
    std::memset(m_codeBlock, 0, sizeof m_codeBlock);
    m_codeBlock[0] = m_codeBlock[1] = 0xFF;
    if (KrvDatas())
        KrvDatas()->GetSelection().Clear();
}

int QnKrvDC::GetDeviceCaps(int index) { return KrvDatas() ? int(KrvDatas()->GetDeviceCaps(index)) : 0; }

LONG QnKrvDC::GetDriverCaps(int kind, int index)
{
    CKrvDriver* d = Driver();
    return d ? d->D_GetDrvCaps_()(m_dwContext, kind, index) : 0;
}

void QnKrvDC::SetLanguage(int language, int unit)
{
    CKrvDriver* d = Driver();
    if (!d)
        return;
    int needed = 0;
    switch (language) {
    case 7: needed = 0x11; break;
    case 14:
    case 15: needed = 0x04; break;
    case 16: needed = 0x12; break;
    case 19: needed = 0x01; break;
    case 20: needed = 0x0D; break;
    case 21: needed = 0x19; break;
    default: break;
    }
    if (needed && needed != SystemPrimaryLanguage())
        language = 0;
    d->D_SetCountry_()(m_dwContext, language, unit, nullptr);
}

void QnKrvDC::GetDeviceFontInfo(LOGFONTW* font)
{
    if (font && KrvDatas())
        KrvDatas()->SubstituteFont(*font);
}

// A selection is skipped only when this connection's driver last received the very same one:
// device contexts on other printers never make a printer skip what it has not seen.
BOOL QnKrvDC::SelectFont(const LOGFONTW* font)
{
    if (!font)
        return TRUE;
    CKrvDriver* d = Driver();
    if (!d)
        return FALSE;
    KrvSelection& sent = KrvDatas()->GetSelection();
    if (sent.fontValid && sent.font == *font)
        return TRUE;
    const KRV_LOGFONTA a = ToLogFontA(*font);
    if (d->D_SelectFont_()(m_dwContext, &a) < 0)
        return FALSE;
    m_logFont = *font;
    sent.font = *font;
    sent.fontValid = true;
    return TRUE;
}

int QnKrvDC::SelectBrush(const LOGBRUSH* brush)
{
    CKrvDriver* d = Driver();
    if (!brush || !d)
        return TRUE;
    KrvSelection& sent = KrvDatas()->GetSelection();
    if (!(sent.brushValid && sent.brush == *brush)) {
        KRV_LOGBRUSH b{brush->lbStyle, brush->lbColor, brush->lbHatch};
        d->D_SELECTBRUSH_()(m_dwContext, &b);
        sent.brush = *brush;
        sent.brushValid = true;
    }
    m_logBrush = *brush;
    return TRUE;
}

int QnKrvDC::SelectPen(const LOGPEN* pen)
{
    CKrvDriver* d = Driver();
    if (!pen || !d)
        return TRUE;
    KrvSelection& sent = KrvDatas()->GetSelection();
    if (!(sent.penValid && sent.pen == *pen)) {
        KRV_LOGPEN p{pen->lopnStyle, {pen->lopnWidth.x, pen->lopnWidth.y}, pen->lopnColor};
        d->D_SELECTPEN_()(m_dwContext, &p);
        sent.pen = *pen;
        sent.penValid = true;
    }
    m_logPen = *pen;
    return TRUE;
}

// The driver's code record of the engine's barcode block.
static KRV_CODERECORD CodeRecord(const BYTE* block)
{
    KRV_CODERECORD r{};
    r.symbology = block[0];
    r.variant = block[2];
    std::memcpy(r.parameters, block + 4, sizeof r.parameters);
    const CString name = marlo::krv::WideField(block + 60, 31);
    marlo::krv::CopyToAnsi(name, r.name, sizeof r.name);
    std::memcpy(&r.value, block + 124, 4);
    return r;
}

BOOL QnKrvDC::CanCountInCode(const BYTE* block)
{
    CKrvDriver* d = Driver();
    if (!block || !d)
        return TRUE;
    const KRV_CODERECORD r = CodeRecord(block);
    return d->D_Escape_()(m_dwContext, KRV_ESC_CODE_NOT_COUNTABLE, 0, nullptr, reinterpret_cast<intptr_t>(&r)) <= 0;
}

BOOL QnKrvDC::SelectCode(const BYTE* block)
{
    CKrvDriver* d = Driver();
    if (!block || !d)
        return TRUE;
    KrvSelection& sent = KrvDatas()->GetSelection();
    if (!(sent.codeValid && std::memcmp(sent.code, block, sizeof sent.code) == 0)) {
        const KRV_CODERECORD r = CodeRecord(block);
        d->D_SelectCode_()(m_dwContext, &r);
        std::memcpy(sent.code, block, sizeof sent.code);
        sent.codeValid = true;
    }
    std::memcpy(m_codeBlock, block, sizeof m_codeBlock);
    return TRUE;
}

bool QnKrvDC::Ansi(LPCWSTR text, int length, QByteArray& out)
{
    const CString wide = text ? CString(text, length < 0 ? int(std::char_traits<char16_t>::length(text)) : length)
                              : CString();
    bool lossy = false;
    out = marlo::EncodeCodePage(wide.qstr(), KrvDatas() ? KrvDatas()->GetTextCodePage() : CP_ACP, &lossy);
    if (lossy) {
        m_strRefused = wide;
        Trace(u"*** text not in the printer's code page: " + wide);
        return false;
    }
    return true;
}

CSize QnKrvDC::GetTextExtent(LPCWSTR text, int length)
{
    CKrvDriver* d = Driver();
    QByteArray a;
    if (!d || !Ansi(text, length, a))
        return CSize();
    return UnpackExtent(d->D_GetTextExt_()(m_dwContext, a.constData(), int32_t(a.size())));
}

BOOL QnKrvDC::GetTextMetrics(TEXTMETRICW* metrics)
{
    CKrvDriver* d = Driver();
    if (!d || !metrics)
        return 0;
    KRV_TEXTMETRICA a;
    marlo::krv::ToTextMetricA(*metrics, a);
    const int32_t result = d->D_GetTextMetrics_()(m_dwContext, &a);
    marlo::krv::ToTextMetricW(a, *metrics);
    return result;
}

int QnKrvDC::GetTextFace(CString& face)
{
    CKrvDriver* d = Driver();
    if (!d)
        return 0;
    char buffer[32] = {};
    const int32_t result = d->D_GetTextFace_()(m_dwContext, 32, buffer);
    face = marlo::krv::FromAnsi(buffer, sizeof buffer);
    return result;
}

int QnKrvDC::GetTextCaps() { return int(GetDriverCaps(0, 4) & 0xFFFF); }

LONG QnKrvDC::SendDriverCommand2023(LONG value) { return Escape(KRV_ESC_TEXT_ALIGNMENT, int(value), LPCSTR(nullptr), nullptr); }

void QnKrvDC::Anchor() { Escape(KRV_ESC_ANCHOR, int(m_nAnchorPoint), LPCSTR(nullptr), nullptr); }

BOOL QnKrvDC::TextOut(int x, int y, LPCWSTR text, int length)
{
    CKrvDriver* d = Driver();
    QByteArray a;
    if (!d)
        return FALSE;
    if (!Ansi(text, length, a)) {
        Refuse(Refusal::CodePage);
        return FALSE;
    }
    Anchor();
    const KRV_POINT at{x, y};
    // A text the driver does not take (0) would be missing from the label: the label fails.
    const int32_t result = d->D_TextOut_()(m_dwContext, &at, a.constData(), int32_t(a.size()), m_crTextColor,
                                           int32_t(m_nBkMode), m_crBkColor);
    if (result == 0) {
        m_strRefused = text ? CString(text, length < 0 ? int(std::char_traits<char16_t>::length(text)) : length)
                            : CString();
        Refuse(Refusal::Text);
        return FALSE;
    }
    return result;
}

// The text the printer receives: the barcode library's printer form of the data for the symbology
// selected last (every barcode question of the printer selects its barcode in the library first),
// the text the printer's validation was asked about. Data the library has no printer form of (a
// placeholder being measured, no library installed) goes as it is.
CString QnKrvDC::DeviceCodeText(LPCWSTR data)
{
    if (!data)
        return CString();
    IQnCodeLibrary* library = GetQnCodeLibrary();
    const std::vector<BYTE> encoded = library ? library->EncodeForPrinter(nullptr, data) : std::vector<BYTE>();
    const size_t units = encoded.size() / sizeof(char16_t);
    if (units == 0)
        return CString(data);
    std::u16string text(units, u'\0');
    std::memcpy(text.data(), encoded.data(), units * sizeof(char16_t));
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    return CString(text.c_str());
}

CSize QnKrvDC::GetCodeExtent(LPCWSTR data, int)
{
    CKrvDriver* d = Driver();
    QByteArray a;
    if (!d || !Ansi(DeviceCodeText(data).GetString(), -1, a))
        return CSize();
    return UnpackExtent(d->D_GetCodeExt_()(m_dwContext, a.constData(), int32_t(a.size())));
}

int QnKrvDC::GetHumanFont(LOGFONTW* font, LPCWSTR data)
{
    CKrvDriver* d = Driver();
    QByteArray a;
    if (!d || !font || !Ansi(data, -1, a))
        return 0;
    KRV_LOGFONTA f = ToLogFontA(*font);
    const int32_t result = d->D_GetHumanFont_()(m_dwContext, &f, a.constData());
    std::memcpy(font, &f, offsetof(KRV_LOGFONTA, lfFaceName));
    marlo::krv::CopyToWide(marlo::krv::FromAnsi(f.lfFaceName, sizeof f.lfFaceName), font->lfFaceName, LF_FACESIZE);
    return result;
}

BOOL QnKrvDC::GetCodeMetrics(BYTE* metrics)
{
    CKrvDriver* d = Driver();
    if (!d || !metrics)
        return 0;
    KRV_CODEMETRICS m{};
    m.symbology = metrics[0];
    m.variant = metrics[2];
    std::memcpy(m.metrics, metrics + 4, sizeof m.metrics);
    const int32_t result = d->D_GetCodeMetrics_()(m_dwContext, &m);
    metrics[0] = m.symbology;
    metrics[1] = 0;
    metrics[2] = m.variant;
    std::memcpy(metrics + 4, m.metrics, sizeof m.metrics);
    return result;
}

int QnKrvDC::GetCodeFace(CString& face)
{
    CKrvDriver* d = Driver();
    if (!d)
        return 0;
    char buffer[32] = {};
    const int32_t result = d->D_GetCodeFace_()(m_dwContext, 32, buffer);
    face = result ? marlo::krv::FromAnsi(buffer, sizeof buffer) : CString();
    return result;
}

int QnKrvDC::GetCodeCaps() { return int(GetDriverCaps(1, 10) & 0xFFFF); }

BOOL QnKrvDC::IsValidData(const void* encoded)
{
    CKrvDriver* d = Driver();
    QByteArray a;
    // Data the printer cannot be sent (no driver, characters outside its code page) is refused:
    // 0 would count as valid, and the barcode would then be missing from the label unnoticed.
    if (!d || !Ansi(static_cast<LPCWSTR>(encoded), -1, a))
        return -1;
    return d->D_IsValidData_()(m_dwContext, encoded ? a.constData() : nullptr);
}

BOOL QnKrvDC::CodeOut(int x, int y, LPCWSTR data, int)
{
    CKrvDriver* d = Driver();
    QByteArray a;
    if (!d)
        return FALSE;
    const CString device = DeviceCodeText(data);
    if (!Ansi(device.GetString(), -1, a)) {
        Refuse(Refusal::CodePage);
        return FALSE;
    }
    Anchor();
    const KRV_POINT at{x, y};
    // A barcode the driver does not take would be missing from the label: the label fails.
    // Empty data is no barcode to miss: the label prints without it, as on every other printer.
    if (!d->D_CodeOut_()(m_dwContext, &at, a.constData(), int32_t(a.size()), m_crTextColor, int32_t(m_nBkMode),
                         m_crBkColor)) {
        if (!data || !*data)
            return FALSE;
        m_strRefused = device;
        Refuse(Refusal::Barcode);
        return FALSE;
    }
    return TRUE;
}

BOOL QnKrvDC::PatBlt(int x, int y, int width, int height, DWORD rop)
{
    CKrvDriver* d = Driver();
    if (!d)
        return FALSE;
    // A block hanging over the label's top or left edge is cut at the edge: the printer would
    // move it onto the label.
    if (width > 0 && x < 0) {
        width += x;
        x = 0;
    }
    if (height > 0 && y < 0) {
        height += y;
        y = 0;
    }
    if (width <= 0 || height <= 0)
        return TRUE;
    const KRV_POINT origin{x, y}, extent{width, height};
    return d->D_PatBlt_()(m_dwContext, &origin, &extent, rop);
}

BOOL QnKrvDC::Output(int style, const KRV_POINT* points, int count)
{
    CKrvDriver* d = Driver();
    return d ? d->D_Output_()(m_dwContext, style, count, points, int32_t(m_dwRop)) : FALSE;
}

// A shape hanging over the label's top or left edge: the printer places what it draws at the
// edge at most, so the shape would move onto the label. It is drawn here instead, with the pen
// and the brush selected, as the engine draws it on any other printer, and the part on the
// label goes to the printer as a picture. -1 when the shape stays on the label.
int QnKrvDC::DrawOverhanging(RECT box, const std::function<void(CDC&, POINT)>& paint)
{
    const LONG pen = std::max<LONG>(m_logPen.lopnStyle == PS_NULL ? 0 : m_logPen.lopnWidth.x, 1);
    const int64_t left = int64_t(std::min(box.left, box.right)) - pen, top = int64_t(std::min(box.top, box.bottom)) - pen;
    const int64_t right = int64_t(std::max(box.left, box.right)) + pen, bottom = int64_t(std::max(box.top, box.bottom)) + pen;
    if (left >= 0 && top >= 0)
        return -1;
    // Only the part on the label is drawn, never more than a label holds.
    constexpr int64_t kMaxDots = 16000;
    const int64_t l = std::max<int64_t>(left, 0), t = std::max<int64_t>(top, 0);
    const int64_t r = std::min(right, l + kMaxDots), b = std::min(bottom, t + kMaxDots);
    if (r <= l || b <= t)
        return TRUE;
    double dpiX = 203, dpiY = 203;
    GetPageSize(dpiX, dpiY);
    CDC dc;
    if (!dc.CreateImageDC(int(r - l), int(b - t), dpiY > 0 ? dpiY : 203))
        return FALSE;
    dc.SelectPen(&m_logPen);
    dc.SelectBrush(&m_logBrush);
    paint(dc, POINT{LONG(-l), LONG(-t)});
    const QImage* image = dc.GetImage();
    if (!image)
        return FALSE;
    const CBitmapImage picture(*image);
    return DrawBitmap(&picture, RECT{LONG(l), LONG(t), LONG(r), LONG(b)}, FALSE);
}

// The box of a run of points.
static RECT BoxOf(const POINT* points, int count)
{
    RECT box{points[0].x, points[0].y, points[0].x, points[0].y};
    for (int i = 1; i < count; ++i) {
        box.left = std::min(box.left, points[i].x);
        box.top = std::min(box.top, points[i].y);
        box.right = std::max(box.right, points[i].x);
        box.bottom = std::max(box.bottom, points[i].y);
    }
    return box;
}

// The points moved by the shift.
static std::vector<POINT> Shifted(const POINT* points, int count, POINT by)
{
    std::vector<POINT> moved(points, points + count);
    for (POINT& p : moved) {
        p.x += by.x;
        p.y += by.y;
    }
    return moved;
}

BOOL QnKrvDC::Rectangle(const RECT& r)
{
    const int over = DrawOverhanging(r, [&](CDC& dc, POINT by) {
        dc.Rectangle(r.left + by.x, r.top + by.y, r.right + by.x, r.bottom + by.y);
    });
    if (over >= 0)
        return over;
    const KRV_POINT p[2] = {{r.left, r.top}, {r.right, r.bottom}};
    return Output(KRV_OUT_RECTANGLE, p, 2);
}

BOOL QnKrvDC::Ellipse(const RECT& r)
{
    const int over = DrawOverhanging(r, [&](CDC& dc, POINT by) {
        dc.Ellipse(r.left + by.x, r.top + by.y, r.right + by.x, r.bottom + by.y);
    });
    if (over >= 0)
        return over;
    const KRV_POINT p[2] = {{r.left, r.top}, {r.right, r.bottom}};
    return Output(KRV_OUT_ELLIPSE, p, 2);
}

BOOL QnKrvDC::RoundRect(const RECT& r, POINT corner)
{
    const int over = DrawOverhanging(r, [&](CDC& dc, POINT by) {
        dc.RoundRect(r.left + by.x, r.top + by.y, r.right + by.x, r.bottom + by.y, corner.x, corner.y);
    });
    if (over >= 0)
        return over;
    const KRV_POINT p[3] = {{std::min(r.left, r.right), std::min(r.top, r.bottom)},
                            {std::max(r.left, r.right), std::max(r.top, r.bottom)},
                            {corner.x, corner.y}};
    return Output(KRV_OUT_ROUNDRECT, p, 3);
}

BOOL QnKrvDC::Polygon(const POINT* points, int count)
{
    static_assert(sizeof(POINT) == sizeof(KRV_POINT));
    if (!points || count <= 0)
        return FALSE;
    const int over = DrawOverhanging(BoxOf(points, count), [&](CDC& dc, POINT by) {
        const std::vector<POINT> moved = Shifted(points, count, by);
        dc.Polygon(moved.data(), count);
    });
    if (over >= 0)
        return over;
    return Output(KRV_OUT_POLYGON, reinterpret_cast<const KRV_POINT*>(points), count);
}

BOOL QnKrvDC::Polyline(const POINT* points, int count)
{
    if (!points || count <= 0)
        return FALSE;
    const int over = DrawOverhanging(BoxOf(points, count), [&](CDC& dc, POINT by) {
        const std::vector<POINT> moved = Shifted(points, count, by);
        dc.Polyline(moved.data(), count);
    });
    if (over >= 0)
        return over;
    return Output(KRV_OUT_POLYLINE, reinterpret_cast<const KRV_POINT*>(points), count);
}

// The picture at the printer's depth, reduced by the picture server: its method (dithering
// unless the picture asks for the nearest pixel) keeps a photo's greys, where a threshold of
// each colour would make them solid. On a one-bit printer a two-colour picture prints its
// foreground black on white: black and white as they are, two equal colours both black (the
// picture would vanish otherwise), any other two colours black on white.
void QnKrvDC::ReducePicture(IVokPicture& copy, IVokPicture* picture, LONG width, LONG height, BOOL keepSize)
{
    const LONG depth = LONG(GetDeviceCaps(BITSPIXEL)) * LONG(GetDeviceCaps(PLANES));
    if (depth <= 0 || depth >= 24)
        return;
    if (copy.Get13() != depth) {
        if (m_nStretchMode == 1 && !keepSize && width > 0 && height > 0) {
            const LONG w = picture->Get4(), h = picture->Get5();
            copy.Put10(w / width < 2 && h / height < 2 ? 1 : 0);
        }
        copy.Put13(depth);
    }
    if (depth != 1)
        return;
    constexpr LONG kBlack = 0x000000, kWhite = 0xFFFFFF, kUnchanged = 0x1000000;
    const LONG fore = copy.Get20(), back = copy.Get21();
    auto blackOrWhite = [](LONG c) { return c == kBlack || c == kWhite; };
    if (blackOrWhite(fore) && blackOrWhite(back))
        return;
    if (fore == back && fore != kUnchanged) {
        copy.Put20(kBlack);
        copy.Put21(kBlack);
    } else {
        copy.Put20(kBlack);
        copy.Put21(kWhite);
    }
}

BOOL QnKrvDC::DrawPicture(IVokPicture* picture, const RECT& destination, const RECT* source, BOOL keepSize)
{
    if (!picture || !picture->IsCreated())
        return FALSE;
    RECT target = destination;
    if (target.right < target.left)
        std::swap(target.left, target.right);
    if (target.bottom < target.top)
        std::swap(target.top, target.bottom);
    // A label is never wider or longer than this many dots: the bitmap is bounded before it is made.
    constexpr LONG kMaxDots = 16000;
    const LONG boxWidth = std::min<LONG>(target.right - target.left, kMaxDots);
    const LONG boxHeight = std::min<LONG>(target.bottom - target.top, kMaxDots);
    if (boxWidth <= 0 || boxHeight <= 0)
        return TRUE;
    try {
        // The picture is placed as on any other printer, in the bitmap's own coordinates.
        IVokPicture copy(TRUE);
        RECT drawn{};
        BOOL keep = FALSE;
        if (!PreparePictureCopy(copy, picture, RECT{0, 0, boxWidth, boxHeight}, source, keepSize, SRCCOPY, &drawn, &keep))
            return FALSE;
        ReducePicture(copy, picture, boxWidth, boxHeight, keepSize);
        // The server is in this process: the picture it renders for these settings is known
        // before it draws, and a drawing of the same rendering into the same box is the same.
        auto* server = dynamic_cast<marlo::pic::CVokPicture*>(CCmdTarget::FromIDispatch(copy.m_lpDispatch));
        CanvasKey key{};
        if (server) {
            key = CanvasKey{server->Rendered(), drawn, keep, boxWidth, boxHeight,
                            server->GetSetting(marlo::pic::dispid::kRasterOp),
                            server->GetSetting(marlo::pic::dispid::kMethod)};
            if (key.rendered.isNull())
                server = nullptr;
        }
        QImage canvas;
        if (server && key.rendered.size() == QSize(int(boxWidth), int(boxHeight)) &&
            key.drawn.left == 0 && key.drawn.top == 0 && key.drawn.right == boxWidth && key.drawn.bottom == boxHeight &&
            key.rop == marlo::pic::kRopCopy && !key.rendered.hasAlphaChannel()) {
            // Rendered at the box's size and opaque, the picture copied onto the white box is
            // the picture itself.
            canvas = key.rendered;
        } else if (const QImage* known = server ? DrawnCanvases().Find(key) : nullptr) {
            canvas = *known;
        } else {
            canvas = QImage(int(boxWidth), int(boxHeight), QImage::Format_ARGB32);
            canvas.fill(Qt::white);
            BOOL ok = FALSE;
            {
                QPainter painter(&canvas);
                marlo::pic::ScopedPainterHandle handle(&painter);
                ok = copy.Call122(handle.Handle(), drawn, keep ? 1 : 0);
            }
            if (!ok)
                return FALSE;
            if (server)
                DrawnCanvases().Put(key, canvas, size_t(canvas.sizeInBytes()));
        }
        const CBitmapImage bitmap(canvas);
        return DrawBitmap(&bitmap, RECT{target.left, target.top, target.left + boxWidth, target.top + boxHeight}, FALSE);
    } catch (CException& e) {
        TRACE_TEXT(this, CString(u"QnKrvDC::DrawPicture : ") + e.GetErrorMessage());
        return FALSE;
    }
}

BOOL QnKrvDC::DrawBitmap(const CBitmapImage* picture, const RECT& rect, BOOL keepSize)
{
    if (!picture || picture->IsNull())
        return TRUE;
    CKrvDriver* d = Driver();
    if (!d)
        return FALSE;
    // Kept at its size, the picture stands at the rectangle's first corner.
    const LONG leftCorner = keepSize ? rect.left : std::min(rect.left, rect.right);
    const LONG topCorner = keepSize ? rect.top : std::min(rect.top, rect.bottom);
    int width = keepSize ? picture->GetWidth() : int(std::abs(rect.right - rect.left));
    int height = keepSize ? picture->GetHeight() : int(std::abs(rect.bottom - rect.top));
    if (width <= 0 || height <= 0)
        return TRUE;
    // A label is never wider or longer than this many dots: the bitmap is bounded before it is made.
    constexpr int kMaxDots = 16000;
    width = std::min(width, kMaxDots);
    height = std::min(height, kMaxDots);
    // A picture hanging over the label's top or left edge is cut at the edge: the printer would
    // move it onto the label.
    LONG left = leftCorner, top = topCorner;
    int cutX = 0, cutY = 0;
    if (left < 0 || top < 0) {
        const int64_t overX = left < 0 ? -int64_t(left) : 0, overY = top < 0 ? -int64_t(top) : 0;
        if (overX >= width || overY >= height)
            return TRUE;
        cutX = int(overX);
        cutY = int(overY);
        left = std::max<LONG>(left, 0);
        top = std::max<LONG>(top, 0);
    }
    const DotsKey key{picture->GetImage(), width, height, cutX, cutY};
    DotsBlock dib;
    if (const DotsBlock* known = ConvertedDots().Find(key)) {
        dib = *known;
    } else {
        dib = OneBitDib(picture->GetImage(), width, height, cutX, cutY);
        ConvertedDots().Put(key, dib, dib->size());
    }
    width -= cutX;
    height -= cutY;
    Anchor();
    const KRV_POINT at{left, top};
    const KRV_SIZE size{width, height};
    return d->D_PrintDIB_()(m_dwContext, &at, &size, dib->data(), m_dwRop) > 0;
}

BOOL QnKrvDC::HasRFID() { return Driver() && (GetDriverCaps(6, 1) & 0xFFFF) != 0; }

void QnKrvDC::SetParentWindow(void* window)
{
    if (CKrvDriver* d = Driver())
        d->D_SetParentWindow_()(m_dwContext, window);
}

int QnKrvDC::StartDoc(const DOCINFO* info)
{
    CKrvDriver* d = Driver();
    if (!d)
        return -1;
    Trace(u">> ENTER QnKrvDC::StartDoc");
    m_nDocOpen = 1;
    KrvDatas()->SendPrinterName(m_strPrinterName);
    QByteArray name, output, type;
    KRV_DOCINFOA doc{};
    doc.cbSize = sizeof doc;
    if (info) {
        auto convert = [](LPCTSTR text, QByteArray& bytes) -> const char* {
            if (!text)
                return nullptr;
            bytes = marlo::krv::ToAnsi(CString(text));
            return bytes.constData();
        };
        doc.lpszDocName = convert(info->lpszDocName, name);
        // The output file is a path the driver opens: its bytes are the file system's (UTF-8),
        // not the code page's, which would write another file or none.
        if (info->lpszOutput) {
            output = QFile::encodeName(CString(info->lpszOutput).qstr());
            doc.lpszOutput = output.constData();
        }
        doc.lpszDatatype = convert(info->lpszDatatype, type);
        doc.fwType = info->fwType;
    }
    m_outputName = output;
    const int result = d->D_StartDoc_()(m_dwContext, &doc);
    if (result < 0)
        Trace(CString::Formatted(u"*** QnKrvDC::StartDoc Fail(%d)", result) + DriverFailure());
    Trace(u"<< EXIT QnKrvDC::StartDoc");
    return result;
}

CString QnKrvDC::DriverFailure() const
{
    // The driver's own reason (a port that refused the connection, a missing folder), when it
    // gives one: ": reason", else nothing.
    // The buffer holds a reason that names a path of the longest length the system allows.
    CKrvDriver* d = Driver();
    std::vector<char> reason(PATH_MAX + 512, '\0');
    if (!d || d->D_Escape_()(m_dwContext, KRV_ESC_LAST_FAILURE, int32_t(reason.size()), nullptr,
                             reinterpret_cast<intptr_t>(reason.data())) <= 0 || !reason[0])
        return CString();
    reason.back() = '\0';
    // The output file's name in the reason is in the file system's bytes, the rest in the code
    // page.
    const QByteArray text(reason.data());
    const qsizetype at = m_outputName.isEmpty() ? -1 : text.indexOf(m_outputName);
    if (at < 0)
        return CString(u": ") + marlo::krv::FromAnsi(text.constData(), size_t(text.size()));
    const QByteArray after = text.mid(at + m_outputName.size());
    return CString(u": ") + marlo::krv::FromAnsi(text.constData(), size_t(at)) +
           CString(QFile::decodeName(m_outputName)) + marlo::krv::FromAnsi(after.constData(), size_t(after.size()));
}

int QnKrvDC::DocumentCall(LPCTSTR name, int32_t (*call)(KRV_CONTEXT), bool enter)
{
    if (!Driver() || !call)
        return -1;
    // The lines are made only when they are traced: this runs twice a label.
    const bool tracing = theTrace.IsEnabled();
    if (enter && tracing)
        Trace(CString(u">> ENTER QnKrvDC::") + name);
    const int result = call(m_dwContext);
    if (result < 0)
        Trace(CString(u"*** QnKrvDC::") + name + CString::Formatted(u" Fail(%d)", result) + DriverFailure());
    if (tracing)
        Trace(CString(u"<< EXIT QnKrvDC::") + name);
    return result;
}

int QnKrvDC::EndDoc() { return DocumentCall(u"EndDoc", Driver() ? Driver()->D_EndDoc_() : nullptr, true); }

int QnKrvDC::StartPage()
{
    m_nDocOpen = 0;
    m_refusal = Refusal::None;
    const int result = DocumentCall(u"StartPage", Driver() ? Driver()->D_StartMultiplePage_() : nullptr, false);
    // The document's tag object learns that a page (a label) has started.
    if (result > 0 && m_pDoc)
        m_pDoc->SetRFTagOption(1);
    return result;
}

int QnKrvDC::EndPage()
{
    if (m_pDoc)
        m_pDoc->SetRFTagOption(0);
    // A label that lacks a text or barcode the printer could not take is not printed: the page
    // fails (the print loop then aborts the job and reports it) instead of printing without it.
    if (m_refusal != Refusal::None) {
        static const char16_t* const reasons[] = {u"", u"not in the printer's code page: ",
                                                  u"the printer refused the text: ",
                                                  u"the printer refused the barcode data: "};
        Trace(CString(u"*** QnKrvDC::EndPage Fail: ") + reasons[int(m_refusal)] + m_strRefused);
        m_refusal = Refusal::None;
        return -1;
    }
    return DocumentCall(u"EndPage", Driver() ? Driver()->D_EndMultiplePage_() : nullptr, false);
}

int QnKrvDC::AbortDoc() { return DocumentCall(u"AbortDoc", Driver() ? Driver()->D_AbortDoc_() : nullptr, false); }

int QnKrvDC::SetAbortProc(void* proc)
{
    CKrvDriver* d = Driver();
    return d ? d->D_SetAbortProc_()(m_dwContext, reinterpret_cast<KRV_ABORTPROC>(proc)) : 0;
}

int QnKrvDC::Escape(int code, int number, LPCSTR text, void* output)
{
    CKrvDriver* d = Driver();
    return d ? d->D_Escape_()(m_dwContext, code, number, text, reinterpret_cast<intptr_t>(output)) : 0;
}

// The thermal-printer classes behind the printer object and the driver models: device contexts,
// driver libraries and printer data, and the printers of the profile's "devices" section
// ("name=driver,model,port").
void InstallKrvPrinting()
{
    CDriverModels::SetKrvMakers([] { return new CKrvDriver; },
                                [](CPrinterDriver* driver) { return new CKrvDatas(static_cast<CKrvDriver*>(driver)); });
    QnPrinter::SetKrvHooks([](CLabelDoc* doc) -> QnPrintDC* { return new QnKrvDC(doc); },
                           [] {
                               std::vector<CString> devices;
                               const CString names = DevicesEntry(nullptr);
                               for (int start = 0; start < names.GetLength();) {
                                   int end = names.Find(u'\0', start);
                                   if (end < 0)
                                       end = names.GetLength();
                                   const CString name = names.Mid(start, end - start);
                                   if (!name.IsEmpty())
                                       devices.push_back(name + u"," + DevicesEntry(name));
                                   start = end + 1;
                               }
                               return devices;
                           });
}
