/*
 * Holds one picture in a QImage and fills it from raw pixel values, a packed DIB or an image file.
 * Each of these paths checks sizes and builds a local image first, moving it into m_image only on
 * success, so a failed call leaves the previous picture in place. Pixel reads and writes then go
 * straight to that image.
 */
#include "platform/graphics/CBitmapImage.h"

#include <QByteArray>
#include <QImage>

namespace {
constexpr int kMaxSide = 32767;
// The pixels a decoded DIB may have (256 MB at 32 bits a pixel).
constexpr size_t kMaxPixels = size_t(64) << 20;
}

CBitmapImage::CBitmapImage() : m_image(std::make_unique<QImage>()) {}
CBitmapImage::CBitmapImage(const QImage& image) : m_image(std::make_unique<QImage>(image)) {}
// The declared copy operations suppress implicit moves, so m_image is never null and can be
// dereferenced unchecked.
CBitmapImage::CBitmapImage(const CBitmapImage& other) : m_image(std::make_unique<QImage>(*other.m_image)) {}
CBitmapImage& CBitmapImage::operator=(const CBitmapImage& other)
{
    if (this != &other)
        *m_image = *other.m_image;
    return *this;
}
CBitmapImage::~CBitmapImage() = default;

BOOL CBitmapImage::Create(int width, int height, const DWORD* argb)
{
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return FALSE;
    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull())
        return FALSE;
    // argb must hold width * height values without gaps between rows.
    if (argb)
        for (int y = 0; y < height; ++y)
            std::memcpy(image.scanLine(y), argb + size_t(y) * size_t(width), size_t(width) * 4);
    else
        image.fill(Qt::white);
    *m_image = std::move(image);
    return TRUE;
}

BOOL CBitmapImage::LoadPackedDib(const BYTE* dib, size_t size)
{
    // A packed DIB is a BMP file without its 14-byte file header: put one in front.
    if (!dib || size < 40 || size > (size_t(1) << 30))
        return FALSE;
    // Assembles little-endian values byte by byte, so dib needs no alignment.
    auto rd32 = [&](size_t o) { return DWORD(dib[o]) | DWORD(dib[o + 1]) << 8 | DWORD(dib[o + 2]) << 16 | DWORD(dib[o + 3]) << 24; };
    auto rd16 = [&](size_t o) { return WORD(dib[o] | dib[o + 1] << 8); };
    const DWORD headerSize = rd32(0);
    if (headerSize < 40 || headerSize > size)
        return FALSE;
    const LONG width = LONG(rd32(4));
    const LONG height = LONG(rd32(8));
    // The lower bound on height also keeps the negation for rows from overflowing.
    if (width <= 0 || width > kMaxSide || height == 0 || height > kMaxSide || height < -kMaxSide)
        return FALSE;
    const WORD bits = rd16(14);
    // Zero means a full table at up to 8 bits: 8 bits give 1 << 8 = 256 entries.
    DWORD colours = rd32(32);
    if (colours == 0 && bits <= 8)
        colours = 1u << bits;
    if (colours > 256)
        return FALSE;
    const DWORD compression = rd32(16);
    // Only a 40-byte header has its three 4-byte masks after it; longer headers contain them.
    const size_t masks = (compression == 3 && headerSize == 40) ? 12 : 0;
    // With a 40-byte header, no masks and 256 colours this is 14 + 40 + 1024 = 1078.
    const size_t offBits = 14 + headerSize + masks + size_t(colours) * 4;
    // Every field is held to the block: the colour table and masks must be in it, and rows
    // stored plainly must all be there, else the decoder makes up the missing pixels.
    const size_t rows = size_t(height < 0 ? -height : height);
    // Must precede the row check below, whose unsigned subtraction would otherwise wrap.
    if (offBits - 14 > size || size_t(width) * rows > kMaxPixels)
        return FALSE;
    switch (compression) {
    case 0: // BI_RGB
    case 3: // BI_BITFIELDS
        if (!(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32) ||
            (compression == 3 && bits != 16 && bits != 32))
            return FALSE;
        // Rows are padded to 4 bytes: 10 pixels at 24 bits take 240 bits, stored as 32 bytes.
        if (((size_t(width) * bits + 31) / 32) * 4 * rows > size - (offBits - 14))
            return FALSE;
        break;
    case 1: // BI_RLE8
    case 2: // BI_RLE4
        // Run-length data has no length computable from the dimensions, so only depth and
        // bottom-up order are checked.
        if (bits != (compression == 1 ? 8 : 4) || height < 0)
            return FALSE;
        break;
    default:
        return FALSE;
    }
    QByteArray file(14, 0);
    file[0] = 'B';
    file[1] = 'M';
    // Fits a DWORD because size is capped at 1 GB above.
    const DWORD total = DWORD(size + 14);
    for (int i = 0; i < 4; ++i) {
        file[2 + i] = char((total >> (8 * i)) & 0xff);
        file[10 + i] = char((offBits >> (8 * i)) & 0xff);
    }
    file.append(reinterpret_cast<const char*>(dib), qsizetype(size));
    QImage image;
    if (!image.loadFromData(file, "BMP"))
        return FALSE;
    *m_image = std::move(image);
    return TRUE;
}

BOOL CBitmapImage::LoadFile(const CString& path)
{
    QImage image;
    if (!image.load(path.qstr()) || image.width() > kMaxSide || image.height() > kMaxSide)
        return FALSE;
    *m_image = std::move(image);
    return TRUE;
}

BOOL CBitmapImage::SaveFile(const CString& path) const { return !m_image->isNull() && m_image->save(path.qstr()); }
BOOL CBitmapImage::IsNull() const { return m_image->isNull(); }
int CBitmapImage::GetWidth() const { return m_image->width(); }
int CBitmapImage::GetHeight() const { return m_image->height(); }
DWORD CBitmapImage::GetPixel(int x, int y) const
{
    return m_image->valid(x, y) ? DWORD(m_image->pixel(x, y)) : 0;
}
void CBitmapImage::SetPixel(int x, int y, DWORD argb)
{
    if (m_image->valid(x, y)) {
        // On an indexed image setPixel takes a palette index, not a colour, hence the conversion.
        // RGB32 stays as it is and keeps no alpha.
        if (m_image->format() != QImage::Format_ARGB32 && m_image->format() != QImage::Format_RGB32)
            *m_image = m_image->convertToFormat(QImage::Format_ARGB32);
        m_image->setPixel(x, y, argb);
    }
}
const QImage& CBitmapImage::GetImage() const { return *m_image; }
QImage& CBitmapImage::GetImage() { return *m_image; }
