#include "printing/QnWinDC.h"

#include "automation/IVokPicture.h"
#include "components/barcode/QnCode.h"
#include "components/picture/PictureHandles.h"

#include "core/CDbgReport.h"
#include "core/EngineMessageBox.h"
#include "core/EngineSettings.h"
#include "core/ResString.h"
#include "platform/graphics/CBitmapImage.h"
#include "platform/graphics/CDC.h"
#include "platform/graphics/FontEnum.h"
#include "platform/graphics/Spooler.h"
#include "printing/CDriverModels.h"
#include "printing/CPrinterDatas.h"
#include "printing/CPrinterDriver.h"

#include "document/CLabelDoc.h"

#include <QtGui/QPaintEngine>
#include <QtGui/QPainter>

#include <cmath>
#include <vector>
#include <algorithm>
#include <cstring>
#include <map>

namespace {
constexpr LONG kSettingSrcAnd = 46;
constexpr LONG kSettingHp = 47;
constexpr UINT kStrSpoolerFailure = 0x56D;
constexpr UINT kStrFormatTooNarrow = 0x5AE;
constexpr UINT kStrFormatTooShort = 0x5AF;
} // namespace

DWORD QnWinDC::s_dwBitmapRop = 0;

QnWinDC::QnWinDC(CLabelDoc* pDoc) : QnPrintDC(pDoc)
{
    IEngineSettings* settings = GetEngineSettings();
    s_dwBitmapRop = (settings && settings->GetLngValue(kSettingSrcAnd) != 0) ? SRCAND : 0;
}

QnWinDC::~QnWinDC() = default;

CWinDatas* QnWinDC::Datas() const { return static_cast<CWinDatas*>(m_pDatas); }

void QnWinDC::ReportSpoolerFailure(UINT resource)
{
    if (m_bFailureShown)
        return;
    m_bFailureShown = TRUE;
    CString text = LoadResString(resource);
    if (text.IsEmpty())
        text = CString(u"The printer reported an error.");
    // The print server's own reason (a stopped queue, a server that did not answer) goes with it.
    const CString reason = marlo::gfx::LastSpoolerError();
    if (!reason.IsEmpty())
        text += CString(u"\n") + reason;
    EngineMessageBox(DWORD(-1), text.GetString(), MB_ICONSTOP);
}

BOOL QnWinDC::Setup(const CString& driver, const CString& printer, const CString& port)
{
    m_strPrinterName = printer;
    m_strModelName = printer;
    m_strDriverName = driver;
    m_strPort = port;
    return TRUE;
}

DWORD QnWinDC::SetCopies(CLabelDoc*, BOOL, SHORT) { return TRUE; }

int QnWinDC::GetMaxCopies()
{
    DEVMODEA* dm = m_pDatas ? Datas()->GetDevMode(m_dwClientId, CString(), TRUE) : nullptr;
    const LONG n = marlo::gfx::DeviceCapabilities(m_strModelName, m_strPort, DC_COPIES, nullptr, dm);
    return n == -1 ? 1 : int(n);
}

int QnWinDC::GetPaperCodes(CWordArray& codes, DEVMODEA* dm)
{
    codes.RemoveAll();
    const LONG n = marlo::gfx::DeviceCapabilities(m_strModelName, m_strPort, DC_PAPERS, nullptr, dm);
    if (n <= 0 || n > 4096)
        return 0;
    std::vector<WORD> buffer(static_cast<size_t>(n));
    if (marlo::gfx::DeviceCapabilities(m_strModelName, m_strPort, DC_PAPERS, buffer.data(), dm) != n)
        return 0;
    for (WORD c : buffer)
        codes.Add(c);
    return int(codes.GetSize());
}

void QnWinDC::GetPaperNames(CStringArray& names, DEVMODEA* dm)
{
    names.RemoveAll();
    const LONG n = marlo::gfx::DeviceCapabilities(m_strModelName, m_strPort, DC_PAPERS, nullptr, dm);
    if (n <= 0 || n > 4096)
        return;
    std::vector<WCHAR> buffer(static_cast<size_t>(n) * 64);
    marlo::gfx::DeviceCapabilities(m_strModelName, m_strPort, DC_PAPERNAMES, buffer.data(), dm);
    for (LONG i = 0; i < n; ++i) {
        const WCHAR* name = buffer.data() + size_t(i) * 64;
        int len = 0;
        while (len < 64 && name[len])
            ++len;
        if (len)
            names.Add(CString(name, len));
    }
}

std::vector<POINT> QnWinDC::GetResolutionCaps(DEVMODEA* dm)
{
    const LONG n = marlo::gfx::DeviceCapabilities(m_strModelName, m_strPort, DC_PAPERS, nullptr, dm);
    if (n <= 0 || n > 4096)
        return {};
    std::vector<POINT> sizes(static_cast<size_t>(n));
    marlo::gfx::DeviceCapabilities(m_strModelName, m_strPort, DC_PAPERSIZE, sizes.data(), dm);
    return sizes;
}

void QnWinDC::GetPageSize(double& x, double& y)
{
    if (!DC())
        return;
    x = DC()->GetDeviceCaps(HORZRES);
    y = DC()->GetDeviceCaps(VERTRES);
}

void QnWinDC::GetPrintableArea(double& x, double& y)
{
    if (!DC())
        return;
    // The printable size computed from dots and resolution rather than whole millimetres, so
    // that conversions between hundredths of a millimetre and dots keep their precision.
    x = DC()->GetDeviceCaps(HORZRES) * 2540.0 / DC()->GetDpiX();
    y = DC()->GetDeviceCaps(VERTRES) * 2540.0 / DC()->GetDpiY();
}

void QnWinDC::GetPageOffset(double& x, double& y)
{
    if (!DC())
        return;
    x = DC()->GetDeviceCaps(LOGPIXELSX);
    y = DC()->GetDeviceCaps(LOGPIXELSY);
}

int QnWinDC::GetBinCodes(POINT& largest, DEVMODEA* dm)
{
    IEngineSettings* settings = GetEngineSettings();
    const BOOL old = settings && settings->GetStrValue(kSettingHp).CompareNoCase(u"OLD") == 0;
    POINT buffer{};
    const LONG v = marlo::gfx::DeviceCapabilities(m_strModelName, m_strPort, DC_MAXEXTENT, old ? &buffer : nullptr, dm);
    largest = POINT{SHORT(LOWORD(v)), SHORT(HIWORD(v))};
    return TRUE;
}

int QnWinDC::GetBinNames(POINT& smallest, DEVMODEA* dm)
{
    IEngineSettings* settings = GetEngineSettings();
    const BOOL old = settings && settings->GetStrValue(kSettingHp).CompareNoCase(u"OLD") == 0;
    POINT buffer{};
    const LONG v = marlo::gfx::DeviceCapabilities(m_strModelName, m_strPort, DC_MINEXTENT, old ? &buffer : nullptr, dm);
    smallest = POINT{SHORT(LOWORD(v)), SHORT(HIWORD(v))};
    return TRUE;
}

BOOL QnWinDC::CheckFormat(DEVMODEA*, SIZE format, CString& message, SIZE minimum)
{
    message.Empty();
    if (format.cx < minimum.cx)
        message = LoadResString(kStrFormatTooNarrow);
    if (format.cy < minimum.cy)
        message = LoadResString(kStrFormatTooShort);
    return message.IsEmpty() && format.cx >= minimum.cx && format.cy >= minimum.cy;
}

DEVMODEA* QnWinDC::GetDevMode(const CString& settingsFile, BOOL bFlag)
{
    return m_pDatas ? Datas()->GetDevMode(m_dwClientId, settingsFile, bFlag) : nullptr;
}

BOOL QnWinDC::RealizeDevMode(DEVMODEA* in, DEVMODEA* out) { return m_pDatas ? Datas()->MergeDevMode(out, in) : 0; }

int QnWinDC::SetupDialog(void*, DEVMODEA*) { return FALSE; } // a print run never shows a window

int QnWinDC::SaveDevMode(const CString&, DEVMODEA* dm, BOOL bFlag)
{
    return m_pDatas ? Datas()->StoreDefaultDevMode(this, dm, bFlag) : 0;
}

BOOL QnWinDC::SetDevMode(DEVMODEA* dm)
{
    CDriverModels* models = m_pModels ? m_pModels : (m_pDoc ? m_pDoc->GetDriverModels() : nullptr);
    if (!models)
        return FALSE;
    CDC* info = nullptr;
    CPrinterDriver* driver = nullptr;
    CPrinterDatas* datas = nullptr;
    if (!models->GetDriverAndData(this, FALSE, m_strModelName, m_strPort, m_strDriverName, m_strPrinterName, &info,
                                  nullptr, &driver, &datas))
        return FALSE;
    if (m_pDatas && m_pDatas != datas)
        m_pDatas->ReleaseUser();
    else if (m_pDatas == datas)
        datas->ReleaseUser(); // counted once per context
    // Each context draws and prints on a device context of its own: another context on the
    // same printer and port sets its own resolution and page, and runs its own document. The
    // printer data's context stays for what is shared (fonts and symbologies).
    if (!m_ownDC || m_pDatas != datas) {
        auto own = std::make_unique<CDC>();
        if (own->CreatePrinterDC(datas->GetName(), nullptr))
            m_ownDC = std::move(own);
        else
            m_ownDC.reset();
        // Nothing is selected on the new context yet.
        m_bFontSelected = m_bBrushSelected = m_bPenSelected = FALSE;
    }
    m_pInfoDC = m_ownDC ? m_ownDC.get() : info;
    m_pDriver = driver;
    m_pDatas = datas;
    // A block handed in (a loaded document's) becomes this context's own copy; without one
    // the printer's default is taken.
    DEVMODEA* held = Datas()->CPrinterDatas::GetDevMode(m_dwClientId, CString(), FALSE);
    if (dm && dm != held) {
        // The copy has every standard field known here, an older layout's private bytes moved
        // behind them, so that no later field written into it lands on those bytes.
        const std::vector<BYTE> block = marlo::gfx::CopyDevMode(dm);
        if (!block.empty()) {
            BYTE* copy = new BYTE[block.size()];
            std::memcpy(copy, block.data(), block.size());
            held = Datas()->SetDevMode(m_dwClientId, reinterpret_cast<DEVMODEA*>(copy), block.size());
        }
    }
    if (!held)
        held = GetDevMode(CString(), TRUE);
    if (m_pInfoDC)
        m_pInfoDC->ResetDC(held);
    return TRUE;
}

BOOL QnWinDC::ResetDC(DEVMODEA* dm)
{
    if (!DC() || !DC()->ResetDC(dm))
        return FALSE;
    // The fonts were made for the old resolution.
    if (m_bFontSelected)
        DC()->SelectFont(&m_curFont);
    return TRUE;
}

void QnWinDC::ReleaseObjects()
{
    if (!DC())
        return;
    if (m_bFontSelected) {
        DC()->SelectFont(nullptr);
        m_bFontSelected = m_bFontCreated = FALSE;
        m_curFont = LOGFONTW{};
    }
    if (m_bBrushSelected) {
        DC()->SelectBrush(nullptr);
        m_bBrushSelected = m_bBrushCreated = FALSE;
        m_curBrush = LOGBRUSH{};
    }
    if (m_bPenSelected) {
        DC()->SelectPen(nullptr);
        m_bPenSelected = m_bPenCreated = FALSE;
        m_curPen = LOGPEN{};
    }
}

int QnWinDC::GetDeviceCaps(int index)
{
    if (index == 10002 || index == 10007)
        return 0;
    return DC() ? DC()->GetDeviceCaps(index) : -1;
}

LONG QnWinDC::GetDriverCaps(int kind, int index)
{
    if (kind >= 0 && kind <= 3)
        return (index >= 1 && index <= 13 && (index % 2) == 1) ? 0x20002 : 0;
    return 0;
}

int QnWinDC::SelectExtPen(UINT style, int width, UINT brushStyle, COLORREF color)
{
    if (!DC())
        return FALSE;
    m_curBrush.lbStyle = brushStyle;
    m_curBrush.lbColor = color;
    // Style 5 in the record: the next SelectPen never takes it for the same pen.
    m_curPen = LOGPEN{5, POINT{width, 0}, color};
    m_bPenSelected = m_bPenCreated = TRUE;
    DC()->SelectExtPen(style, width, brushStyle, color);
    return TRUE;
}

int QnWinDC::SelectPen(const LOGPEN* pen)
{
    if (!pen)
        return TRUE;
    if (m_bPenSelected && *pen == m_curPen)
        return TRUE;
    if (!DC() || !DC()->SelectPen(pen))
        return FALSE;
    m_bPenCreated = (pen->lopnStyle & 0xF) != PS_NULL; // the null pen is a stock object
    m_bPenSelected = TRUE;
    m_curPen = *pen;
    return TRUE;
}

int QnWinDC::SelectBrush(const LOGBRUSH* brush)
{
    if (!brush)
        return TRUE;
    if (m_bBrushSelected && *brush == m_curBrush)
        return TRUE;
    if (!DC() || !DC()->SelectBrush(brush))
        return FALSE;
    m_bBrushCreated = brush->lbStyle != BS_NULL;
    m_bBrushSelected = TRUE;
    m_curBrush = *brush;
    return TRUE;
}

BOOL QnWinDC::SelectFont(const LOGFONTW* font)
{
    if (!font)
        return TRUE;
    if (m_bFontSelected && *font == m_curFont)
        return TRUE;
    if (!DC() || !DC()->SelectFont(font))
        return FALSE;
    m_bFontSelected = m_bFontCreated = TRUE;
    ++m_nFontsCreated;
    m_curFont = *font;
    return TRUE;
}

CSize QnWinDC::GetTextExtent(LPCWSTR text, int length) { return DC() ? DC()->GetTextExtent(text, length) : CSize(); }
BOOL QnWinDC::GetCharABCWidths(UINT first, UINT last, ABC* widths)
{
    return DC() ? DC()->GetCharABCWidths(first, last, widths) : FALSE;
}
BOOL QnWinDC::GetTextMetrics(TEXTMETRICW* metrics) { return DC() ? DC()->GetTextMetrics(metrics) : FALSE; }
int QnWinDC::GetTextFace(CString& face)
{
    if (!DC())
        return 0;
    WCHAR buffer[32] = {};
    const int n = DC()->GetTextFace(32, buffer);
    face = CString(buffer, n);
    return n;
}
int QnWinDC::GetTextCaps()
{
    const int caps = DC() ? DC()->GetDeviceCaps(TEXTCAPS) : 0;
    return (caps & (TC_CR_90 | TC_CR_ANY)) ? 15 : 1;
}
void QnWinDC::SetTextJustification(int extra, int count)
{
    if (DC())
        DC()->SetTextJustification(extra, count);
}

namespace {

// A text with characters no installed font holds still prints (they come out as empty boxes);
// the trace says which characters they were.
void TraceCharactersWithoutFont(const void* object, LPCWSTR text, int length)
{
    if (!theTrace.IsEnabled() || !text)
        return;
    if (length < 0)
        length = int(std::u16string_view(text).size());
    const std::u16string missing = CharactersWithoutFont(std::u16string_view(text, size_t(length)));
    if (missing.empty())
        return;
    CString list;
    const QString chars = QString::fromStdU16String(missing);
    for (const char32_t c : chars.toUcs4())
        list += CString::Formatted(u" U+%04X", unsigned(c));
    TRACE_TEXT(object, CString(u"No installed font has the characters") + list + u" of the text \"" +
                           CString(QString::fromUtf16(text, length)) + u"\"");
}

} // namespace

BOOL QnWinDC::TextOut(int x, int y, LPCWSTR text, int length)
{
    if (!DC())
        return FALSE;
    TraceCharactersWithoutFont(this, text, length);
    DC()->SetBkMode(m_nBkMode);
    DC()->SetTextColor(m_crTextColor);
    DC()->SetBkColor(m_crBkColor);
    return DC()->TextOut(x, y, text, length);
}

int QnWinDC::TextOutEx(LPCWSTR text, int length, RECT* rect, UINT format)
{
    if (!DC())
        return 0;
    TraceCharactersWithoutFont(this, text, length);
    DC()->SetBkMode(m_nBkMode);
    DC()->SetTextColor(m_crTextColor);
    DC()->SetBkColor(m_crBkColor);
    return DC()->DrawText(text, length, rect, format);
}

BOOL QnWinDC::PatBlt(int x, int y, int width, int height, DWORD rop)
{
    if (!DC())
        return FALSE;
    if (rop == BLACKNESS || rop == WHITENESS) {
        // Stock pen and brush of that colour, the created ones deleted, then a rectangle.
        const bool black = rop == BLACKNESS;
        DC()->SelectStockObject(black ? BLACK_PEN : WHITE_PEN);
        DC()->SelectStockObject(black ? BLACK_BRUSH : WHITE_BRUSH);
        m_bPenCreated = m_bBrushCreated = FALSE;
        m_bPenSelected = m_bBrushSelected = FALSE;
        m_curPen = LOGPEN{};
        m_curBrush = LOGBRUSH{};
        return DC()->Rectangle(x, y, x + width, y + height);
    }
    return DC()->PatBlt(x, y, width, height, rop);
}

CPoint QnWinDC::SetOriginEx(int x, int y)
{
    if (!DC())
        return m_ptOrigin;
    m_ptOrigin = DC()->MoveTo(x, y);
    return m_ptOrigin;
}

BOOL QnWinDC::LineTo(int x, int y) { return DC() ? DC()->LineTo(x, y) : FALSE; }
BOOL QnWinDC::Rectangle(const RECT& r) { return RectangleEx(r.left, r.top, r.right, r.bottom); }
BOOL QnWinDC::RectangleEx(int l, int t, int r, int b) { return DC() ? DC()->Rectangle(l, t, r, b) : FALSE; }
BOOL QnWinDC::Ellipse(const RECT& r) { return EllipseEx(r.left, r.top, r.right, r.bottom); }
BOOL QnWinDC::EllipseEx(int l, int t, int r, int b) { return DC() ? DC()->Ellipse(l, t, r, b) : FALSE; }
BOOL QnWinDC::RoundRect(const RECT& r, POINT c) { return RoundRectEx(r.left, r.top, r.right, r.bottom, c.x, c.y); }
BOOL QnWinDC::RoundRectEx(int l, int t, int r, int b, int cw, int ch)
{
    return DC() ? DC()->RoundRect(l, t, r, b, cw, ch) : FALSE;
}
BOOL QnWinDC::PolyBezier(const POINT* p, int n) { return DC() ? DC()->PolyBezier(p, n) : FALSE; }
BOOL QnWinDC::PolyBezierTo(const POINT* p, int n) { return DC() ? DC()->PolyBezierTo(p, n) : FALSE; }
BOOL QnWinDC::Polygon(const POINT* p, int n) { return DC() ? DC()->Polygon(p, n) : FALSE; }
BOOL QnWinDC::Polyline(const POINT* p, int n) { return DC() ? DC()->Polyline(p, n) : FALSE; }

BOOL QnWinDC::DrawBitmap(const CBitmapImage* picture, const RECT& rect, BOOL keepSize)
{
    if (!picture || picture->IsNull())
        return TRUE;
    if (!DC())
        return FALSE;
    RECT target = rect;
    if (keepSize) {
        target.right = target.left + picture->GetWidth();
        target.bottom = target.top + picture->GetHeight();
    }
    DC()->SetBkColor(m_crBkColor);
    DC()->SetBkMode(m_nBkMode);
    // Smooth stretching only where the target shows more than two colours.
    const int colours = 1 << std::min(24, GetDeviceCaps(PLANES) * GetDeviceCaps(BITSPIXEL));
    int mode = colours > 2 ? m_nStretchMode : BLACKONWHITE;
    const int width = target.right - target.left, height = target.bottom - target.top;
    // A picture reduced to less than half its size is smoothed, as the picture server does.
    if (!keepSize && width > 0 && height > 0 && picture->GetWidth() / width < 2 && picture->GetHeight() / height < 2 &&
        colours > 2 && mode < 0)
        mode = HALFTONE;
    const int previous = DC()->SetStretchBltMode(mode > 0 ? mode : COLORONCOLOR);
    const BOOL ok = DC()->DrawBitmap(*picture, target, nullptr, s_dwBitmapRop ? s_dwBitmapRop : m_dwRop);
    DC()->SetStretchBltMode(previous > 0 ? previous : BLACKONWHITE);
    return ok;
}

BOOL QnWinDC::DrawPicture(IVokPicture* picture, const RECT& destination, const RECT* source, BOOL keepSize)
{
    if (!picture || !picture->IsCreated())
        return FALSE;
    CDC* dc = DC();
    QPainter* painter = dc ? dc->GetPainter() : nullptr;
    if (!painter || !painter->isActive())
        return FALSE;
    RECT target = destination;
    if (target.right < target.left)
        std::swap(target.left, target.right);
    if (target.bottom < target.top)
        std::swap(target.top, target.bottom);
    const LONG boxWidth = target.right - target.left, boxHeight = target.bottom - target.top;
    if (boxWidth <= 0 || boxHeight <= 0)
        return TRUE;
    try {
        IVokPicture copy(TRUE);
        RECT drawn{};
        BOOL keep = FALSE;
        if (!PreparePictureCopy(copy, picture, target, source, keepSize, s_dwBitmapRop ? s_dwBitmapRop : m_dwRop,
                                &drawn, &keep))
            return FALSE;
        painter->save();
        painter->setClipRect(QRect(target.left, target.top, boxWidth, boxHeight), Qt::IntersectClip);
        BOOL ok = FALSE;
        {
            marlo::pic::ScopedPainterHandle handle(painter);
            ok = copy.Call122(handle.Handle(), drawn, keep ? 1 : 0);
        }
        painter->restore();
        return ok;
    } catch (CException& e) {
        TRACE_TEXT(this, CString(u"QnWinDC::DrawPicture : ") + e.GetErrorMessage());
        return FALSE;
    }
}

BOOL QnWinDC::FillSymbol(const RECT& box, const std::vector<QnCodeBand>& bands, COLORREF fore, COLORREF back)
{
    CDC* dc = DC();
    QPainter* painter = dc ? dc->GetPainter() : nullptr;
    if (!painter || !painter->isActive() || !painter->paintEngine())
        return FALSE;
    if ((s_dwBitmapRop ? s_dwBitmapRop : m_dwRop) != SRCCOPY)
        return FALSE;
    // A vector page (PDF, a CUPS job) gets the marks as filled rectangles: exact edges at any
    // resolution, and a few bytes a symbol where a picture takes kilobytes.
    if (painter->paintEngine()->type() != QPaintEngine::Raster)
        return FillSymbolRects(painter, box, bands, fore, back);
    // Pixels are only certain to be the picture's on an unclipped 32-bit raster page that no one
    // else shares, copied opaque, with no transformation other than a whole-dot shift; any other
    // raster target keeps its picture.
    if (painter->opacity() != 1.0 || painter->hasClipping())
        return FALSE;
    const QTransform& t = painter->worldTransform();
    if (t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy()))
        return FALSE;
    QPaintDevice* device = painter->device();
    QImage* page = device && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
    if (!page || !page->isDetached() ||
        (page->format() != QImage::Format_RGB32 && page->format() != QImage::Format_ARGB32 &&
         page->format() != QImage::Format_ARGB32_Premultiplied))
        return FALSE;
    const QRect area = QRect(QPoint(int(box.left), int(box.top)), QPoint(int(box.right) - 1, int(box.bottom) - 1)).normalized();
    const QRect shifted = area.translated(int(t.dx()), int(t.dy()));
    const QRect visible = shifted & page->rect();
    if (visible.isEmpty())
        return TRUE;
    auto colour = [](COLORREF c) { return qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); };
    const QRgb ink = colour(fore), paper = colour(back);
    // Each band's row is made once and copied down the band: every dot of the box once.
    std::vector<QRgb> row(size_t(area.width()));
    const size_t skip = size_t(visible.left() - shifted.left()), count = size_t(visible.width());
    auto copyDown = [&](LONG top, LONG bottom) {
        const int y0 = std::max(visible.top(), shifted.top() + int(std::max<LONG>(top, 0)));
        const int y1 = std::min(visible.bottom() + 1, shifted.top() + int(std::min<LONG>(bottom, area.height())));
        for (int y = y0; y < y1; ++y)
            std::memcpy(reinterpret_cast<QRgb*>(page->scanLine(y)) + visible.left(), row.data() + skip,
                        count * sizeof(QRgb));
    };
    LONG done = 0;
    for (const QnCodeBand& band : bands) {
        std::fill(row.begin(), row.end(), paper);
        for (const auto& [l, r] : band.dark) {
            const LONG from = std::clamp<LONG>(l, 0, area.width()), to = std::clamp<LONG>(r, from, area.width());
            std::fill(row.begin() + from, row.begin() + to, ink);
        }
        copyDown(band.top, band.bottom);
        done = std::max(done, band.bottom);
    }
    // Rows below the last band (none when the bands cover the box, as a symbol's do).
    std::fill(row.begin(), row.end(), paper);
    copyDown(done, area.height());
    return TRUE;
}

BOOL QnWinDC::FillSymbolRects(QPainter* painter, const RECT& box, const std::vector<QnCodeBand>& bands, COLORREF fore,
                              COLORREF back)
{
    const QRect area = QRect(QPoint(int(box.left), int(box.top)), QPoint(int(box.right) - 1, int(box.bottom) - 1)).normalized();
    // A dark run repeated in the next band (a bar below the guard-bar line, a module column of
    // a 2D symbol) grows the rectangle above it instead of starting one.
    std::vector<QRectF> rects;
    std::map<std::pair<LONG, LONG>, size_t> open, next; // run -> its rectangle, in the band above
    LONG above = -1;
    for (const QnCodeBand& band : bands) {
        const LONG top = std::max<LONG>(band.top, 0), bottom = std::min<LONG>(band.bottom, area.height());
        if (top >= bottom)
            continue;
        next.clear();
        for (const auto& [l, r] : band.dark) {
            const LONG from = std::clamp<LONG>(l, 0, area.width()), to = std::clamp<LONG>(r, from, area.width());
            if (from == to)
                continue;
            auto it = top == above ? open.find({from, to}) : open.end();
            if (it != open.end()) {
                rects[it->second].setBottom(area.top() + bottom);
                next.emplace(it->first, it->second);
            } else {
                next.emplace(std::make_pair(from, to), rects.size());
                rects.emplace_back(QPointF(area.left() + from, area.top() + top), QPointF(area.left() + to, area.top() + bottom));
            }
        }
        open.swap(next);
        above = bottom;
    }
    auto colour = [](COLORREF c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); };
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->setPen(Qt::NoPen);
    // The copy is opaque: the symbol's paper first, then its marks.
    painter->fillRect(QRectF(area), colour(back));
    painter->setBrush(colour(fore));
    // One fill a rectangle: a renderer fits a lone rectangle's edges to its dots (as Acrobat
    // and poppler do), where a path of many rectangles gets every dot it touches, a dot wider.
    for (const QRectF& r : rects)
        painter->drawRect(r);
    painter->restore();
    return TRUE;
}

int QnWinDC::StartDoc(const DOCINFO* info)
{
    m_bFailureShown = FALSE;
    marlo::gfx::ClearSpoolerError();
    if (!DC() || DC()->StartDoc(info) < 0) {
        ReportSpoolerFailure(kStrSpoolerFailure);
        return -1;
    }
    return 1;
}

int QnWinDC::EndDoc()
{
    // A document whose output could not be written is a failure, never a success.
    if (!DC() || DC()->EndDoc() < 0) {
        ReportSpoolerFailure(kStrSpoolerFailure);
        return -1;
    }
    return 1;
}

int QnWinDC::StartPage()
{
    if (!DC() || DC()->StartPage() < 0) {
        ReportSpoolerFailure(kStrSpoolerFailure);
        // A page that cannot start ends its document: nothing half-written stays behind.
        if (DC() && DC()->IsDocOpen())
            DC()->AbortDoc();
        return -1;
    }
    DC()->SetBkMode(TRANSPARENT);
    return 1;
}

int QnWinDC::EndPage()
{
    const int result = DC() ? DC()->EndPage() : SP_ERROR;
    if (result >= -5 && result <= -1) {
        if (DC() && DC()->IsDocOpen())
            DC()->AbortDoc();
        return result;
    }
    return 1;
}

int QnWinDC::AbortDoc() { return (DC() && DC()->AbortDoc() >= 0) ? TRUE : FALSE; }

int QnWinDC::SetAbortProc(void*) { return TRUE; }

int QnWinDC::Escape(int code, int number, LPCSTR text, void* output)
{
    if (!DC())
        return FALSE;
    return DC()->Escape(code, number, text, output) >= 0 ? TRUE : FALSE;
}
