#include "drawing/TextRunBitmap.h"

#include "platform/graphics/CBitmapImage.h"
#include "platform/graphics/CDC.h"

#include <QImage>
#include <QTransform>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <list>
#include <unordered_map>

namespace {
constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kBlack = 0;
bool IsBlackOrWhite(COLORREF c) { return c == kBlack || c == kWhite; }

// What a line's picture depends on: the font, the text, the colours, the colour count, the
// justification and the resolutions.
struct LineKey {
    LOGFONTW font;
    QString text;
    COLORREF fore, back;
    LONG colourCount;
    int justifyExtra;
    double dpiX, dpiY;
    bool operator==(const LineKey& o) const
    {
        return std::memcmp(&font, &o.font, sizeof font) == 0 && fore == o.fore && back == o.back &&
               colourCount == o.colourCount && justifyExtra == o.justifyExtra && dpiX == o.dpiX && dpiY == o.dpiY &&
               text == o.text;
    }
};

struct LineKeyHash {
    size_t operator()(const LineKey& k) const
    {
        size_t h = qHash(k.text);
        h = h * 31 + qHashBits(&k.font, sizeof k.font);
        h = h * 31 + (size_t(k.fore) << 32 ^ k.back);
        h = h * 31 + size_t(k.colourCount) * 131 + size_t(unsigned(k.justifyExtra));
        return h * 31 + qHash(k.dpiX) * 7 + qHash(k.dpiY);
    }
};

// The pictures of the lines drawn last, by use. A label prints its fixed texts (captions, a
// date) the same on every label; their pictures are rendered once and handed out again, and a
// picture that is handed out again is also the same image to whoever converts it for the
// printer after this.
class LinePictures {
public:
    bool Find(const LineKey& key, QImage* out)
    {
        const auto it = m_index.find(key);
        if (it == m_index.end())
            return false;
        m_order.splice(m_order.begin(), m_order, it->second);
        *out = it->second->second;
        return true;
    }
    void Put(const LineKey& key, const QImage& image)
    {
        const qsizetype bytes = image.sizeInBytes();
        if (bytes > kMaxBytes / 8 || m_index.count(key))
            return;
        m_order.emplace_front(key, image);
        m_index.emplace(key, m_order.begin());
        m_bytes += bytes;
        while (m_order.size() > kMaxEntries || m_bytes > kMaxBytes) {
            m_bytes -= m_order.back().second.sizeInBytes();
            m_index.erase(m_order.back().first);
            m_order.pop_back();
        }
    }

private:
    static constexpr size_t kMaxEntries = 256;
    static constexpr qsizetype kMaxBytes = 8 << 20;
    using Entry = std::pair<LineKey, QImage>;
    std::list<Entry> m_order;
    std::unordered_map<LineKey, std::list<Entry>::iterator, LineKeyHash> m_index;
    qsizetype m_bytes = 0;
};

LinePictures& RenderedLines()
{
    static thread_local LinePictures lines;
    return lines;
}

} // namespace

CRunColours ChooseRunColours(COLORREF fore, COLORREF back, LONG caps, BOOL bMonoPicture)
{
    const DWORD c = DWORD(caps);
    const DWORD high = c >> 16, low = c & 0xFFFF;
    CRunColours out;
    out.fore = fore;
    out.back = back;
    if (fore != kWhite)
        out.colourCaps = high;
    else
        out.colourCaps = low == 0 ? high : c;
    if (bMonoPicture && IsBlackOrWhite(fore) && IsBlackOrWhite(back)) {
        if (low != 0)
            out.fore = kBlack;
        if (out.colourCaps & 0x7)
            out.back = out.fore == kBlack ? kWhite : kBlack;
    }
    return out;
}

int BitsForColourCount(LONG colourCount)
{
    if (colourCount <= 0)
        return 32;
    int bits = 0;
    for (LONG n = colourCount; n > 1; n /= 2)
        ++bits;
    return bits ? bits : 1;
}

static BOOL RenderLine(const LOGFONTW& lf, const CString& text, COLORREF fore, COLORREF back, LONG colourCount,
                       int justifyExtra, double dpiX, double dpiY, CBitmapImage& out);

BOOL RenderTextPicture(const LOGFONTW& lf, const CString& text, COLORREF fore, COLORREF back, LONG colourCount,
                       int justifyExtra, double dpiX, double dpiY, CBitmapImage& out)
{
    LineKey key{{}, text.qstr(), fore, back, colourCount, justifyExtra, dpiX, dpiY};
    std::memcpy(&key.font, &lf, sizeof lf);
    QImage cached;
    if (RenderedLines().Find(key, &cached)) {
        out = CBitmapImage(cached);
        return TRUE;
    }
    if (!RenderLine(lf, text, fore, back, colourCount, justifyExtra, dpiX, dpiY, out))
        return FALSE;
    RenderedLines().Put(key, out.GetImage());
    return TRUE;
}

static BOOL RenderLine(const LOGFONTW& lf, const CString& text, COLORREF fore, COLORREF back, LONG colourCount,
                       int justifyExtra, double dpiX, double dpiY, CBitmapImage& out)
{
    // Measure first on a context of the same resolution, so the picture is as large as the
    // text drawn at the printer's dots. The contexts have square dots of the vertical
    // resolution, in which the font's height is given; the picture's columns are dots of the
    // horizontal resolution, in which a width is given.
    CDC measure;
    if (!measure.CreateCompatibleDC(dpiY))
        return FALSE;
    LOGFONTW upright = lf;
    upright.lfEscapement = 0;
    upright.lfOrientation = 0;
    if (!measure.SelectFontForDots(&upright, dpiX, dpiY))
        return FALSE;
    const int length = text.GetLength();
    const int spaces = int(text.qstr().count(u' '));
    if (justifyExtra != 0 && spaces > 0)
        measure.SetTextJustification(justifyExtra, 1);
    CSize extent = measure.GetTextExtent(text, length);
    if (upright.lfItalic && length > 0) {
        ABC abc{};
        const UINT last = UINT(text.qstr().at(length - 1).unicode());
        if (measure.GetCharABCWidths(last, last, &abc))
            extent.cx += std::abs(abc.abcC);
        else
            extent.cx += measure.GetTextExtent(text.Right(1), 1).cx / 4;
    }
    if (extent.cx <= 0 || extent.cy <= 0)
        return FALSE;
    // A line no label holds (a hostile character size) is refused before its picture is made:
    // at most 64 million dots, 256 MB of picture, a line 8 inches long and tall at 1,000 dpi.
    constexpr long long kMaxPictureDots = 64LL * 1024 * 1024;
    if (static_cast<long long>(extent.cx) * extent.cy > kMaxPictureDots)
        return FALSE;

    CDC dc;
    if (!dc.CreateImageDC(extent.cx, extent.cy, dpiY) || !dc.SelectFont(&upright))
        return FALSE;
    if (justifyExtra != 0 && spaces > 0)
        dc.SetTextJustification(justifyExtra, 1);
    dc.SetBkMode(OPAQUE);
    dc.SetBkColor(back);
    dc.SetTextColor(fore);
    // The whole picture in the back colour, then the text over it.
    LOGBRUSH brush{BS_SOLID, back, 0};
    dc.SelectBrush(&brush);
    dc.PatBlt(0, 0, extent.cx, extent.cy, PATCOPY);
    if (!dc.TextOut(0, 0, text, length))
        return FALSE;
    const QImage* image = dc.GetImage();
    if (!image)
        return FALSE;
    const int dotsPerMeterX = dpiX > 0 ? int(std::lround(dpiX / 0.0254)) : image->dotsPerMeterX();
    if (BitsForColourCount(colourCount) != 1) {
        CBitmapImage picture(*image);
        picture.GetImage().setDotsPerMeterX(dotsPerMeterX);
        out = picture;
        return TRUE;
    }
    // Two colours: every dot is fore or back, by which it lies nearer to. Written row by row
    // into a picture of its own (the context is still painting on its image).
    auto lum = [](DWORD argb) { return int((argb >> 16) & 0xFF) * 30 + int((argb >> 8) & 0xFF) * 59 + int(argb & 0xFF) * 11; };
    auto argbOf = [](COLORREF c) { return DWORD(0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF)); };
    const DWORD f = argbOf(fore), b = argbOf(back);
    const int lf0 = lum(f), lb0 = lum(b);
    QImage converted;
    if (image->format() != QImage::Format_ARGB32 && image->format() != QImage::Format_RGB32)
        converted = image->convertToFormat(QImage::Format_ARGB32);
    const QImage& from = converted.isNull() ? *image : converted;
    QImage dots(from.size(), from.format());
    if (dots.isNull())
        return FALSE;
    dots.setDotsPerMeterX(dotsPerMeterX);
    dots.setDotsPerMeterY(image->dotsPerMeterY());
    // A text picture is mostly of one colour: a run of equal dots is decided once.
    const int width = from.width(), height = from.height();
    for (int y = 0; y < height; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(from.constScanLine(y));
        QRgb* to = reinterpret_cast<QRgb*>(dots.scanLine(y));
        QRgb last = ~row[0];
        QRgb chosen = 0;
        for (int x = 0; x < width; ++x) {
            if (row[x] != last) {
                last = row[x];
                const int l = lum(last);
                chosen = std::abs(l - lf0) < std::abs(l - lb0) ? f : b;
            }
            to[x] = chosen;
        }
    }
    out = CBitmapImage(dots);
    return TRUE;
}

#include "drawing/TextCharset.h"
#include "printing/QnPrinter.h"

BOOL DrawLinePicture(QnPrinter* target, const LOGFONTW& lf, const CString& text, const RECT& deviceRect,
                     const CRunColours& colours, int justifyExtra, LONG rotation)
{
    if (!target)
        return FALSE;
    const QByteArray ansi = TextForDriver(text);
    target->Escape(0x2012, 1, ansi.constData(), nullptr);
    if (text.IsEmpty()) {
        target->DrawBitmap(nullptr, deviceRect, FALSE);
        return TRUE;
    }
    CBitmapImage picture;
    const CUnitScaler& scaler = target->GetScaler();
    const double dpiY = scaler.GetResolutionY() > 0 ? scaler.GetResolutionY() : 203.0;
    const double dpiX = scaler.GetResolutionX() > 0 ? scaler.GetResolutionX() : dpiY;
    if (!RenderTextPicture(lf, text, colours.fore, colours.back, scaler.GetColorCount(), justifyExtra, dpiX, dpiY,
                           picture))
        return FALSE;
    // Counter-clockwise on the page, as the text object turns: by the quarter turns its lines
    // are laid out by, which are exact; any other stored value leaves the lines upright.
    if (rotation == 900 || rotation == 1800 || rotation == 2700) {
        const QImage turned = picture.GetImage().transformed(QTransform().rotate(-rotation / 10.0));
        if (turned.isNull())
            return FALSE;
        picture = CBitmapImage(turned);
    }
    target->SetRop(PictureRop(colours.colourCaps));
    target->SetBkMode(TRANSPARENT);
    target->SetBkColor(colours.back);
    return target->DrawBitmap(&picture, deviceRect, FALSE);
}
