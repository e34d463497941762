#include "platform/graphics/PngWriter.h"

#include <QByteArray>
#include <QImage>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace marlo::gfx {

namespace {

void PutU32(uchar* p, uint32_t v)
{
    p[0] = uchar(v >> 24);
    p[1] = uchar(v >> 16);
    p[2] = uchar(v >> 8);
    p[3] = uchar(v);
}

// Appends one chunk: length, type, data and the CRC of type and data.
void AppendChunk(QByteArray& out, const char type[4], const uchar* data, size_t size)
{
    uchar head[8];
    PutU32(head, uint32_t(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0L, head + 4, 4);
    if (size)
        crc = crc32(crc, data, uInt(size));
    uchar tail[4];
    PutU32(tail, uint32_t(crc));
    out.append(reinterpret_cast<const char*>(head), 8);
    out.append(reinterpret_cast<const char*>(data), qsizetype(size));
    out.append(reinterpret_cast<const char*>(tail), 4);
}

// The deflated rows, written out as IDAT chunks whenever the chunk buffer is full.
class IdatStream {
public:
    explicit IdatStream(QByteArray& out) : m_out(out) {}
    ~IdatStream()
    {
        if (m_open)
            deflateEnd(&m_z);
    }
    bool Open(int level, int strategy)
    {
        m_open = deflateInit2(&m_z, level, Z_DEFLATED, 15, 8, strategy) == Z_OK;
        return m_open;
    }
    // Deflates the bytes; with finish, ends the stream and writes what is left.
    bool Put(const uchar* data, size_t size, bool finish)
    {
        m_z.next_in = const_cast<Bytef*>(data);
        m_z.avail_in = uInt(size);
        const int flush = finish ? Z_FINISH : Z_NO_FLUSH;
        for (;;) {
            m_z.next_out = m_buffer.data() + m_used;
            m_z.avail_out = uInt(m_buffer.size() - m_used);
            const int r = deflate(&m_z, flush);
            if (r == Z_STREAM_ERROR)
                return false;
            const bool progress = m_z.avail_out != m_buffer.size() - m_used;
            m_used = m_buffer.size() - m_z.avail_out;
            if (m_used == m_buffer.size()) {
                AppendChunk(m_out, "IDAT", m_buffer.data(), m_used);
                m_used = 0;
                continue;
            }
            if (finish ? r == Z_STREAM_END : m_z.avail_in == 0)
                break;
            if (!progress && r == Z_BUF_ERROR)
                return false;
        }
        if (finish && m_used) {
            AppendChunk(m_out, "IDAT", m_buffer.data(), m_used);
            m_used = 0;
        }
        return true;
    }

private:
    QByteArray& m_out;
    z_stream m_z{};
    bool m_open = false;
    std::vector<uchar> m_buffer = std::vector<uchar>(64 * 1024);
    size_t m_used = 0;
};

// The row's dots as RGB bytes. dst has one byte more than the row for the last 4-byte store.
void ToRgb(const QRgb* src, int width, uchar* dst)
{
    static_assert(std::endian::native == std::endian::little, "dots are stored as little-endian words");
    for (int x = 0; x < width; ++x) {
        // 0xAARRGGBB -> bytes RR GG BB 00, of which the 00 is overwritten by the next dot.
        const uint32_t rgb0 = __builtin_bswap32(src[x] << 8);
        std::memcpy(dst + 3 * size_t(x), &rgb0, 4);
    }
}

// zlib's fastest level with its usual matching, rows without a filter. Measured on label pages
// (one-bit text and barcode pages, an A4 colour text page): the filters Sub and Up and the run
// strategy (Z_RLE) were all slower and, but for Up with runs on barcodes, larger.
constexpr int kLevel = 1;
constexpr uchar kNoFilter = 0;

bool Encode(const QImage& image, QByteArray& out)
{
    const bool mono = image.format() == QImage::Format_Mono;
    const int width = image.width(), height = image.height();

    static constexpr uchar kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.append(reinterpret_cast<const char*>(kSignature), 8);
    uchar header[13];
    PutU32(header, uint32_t(width));
    PutU32(header + 4, uint32_t(height));
    header[8] = mono ? 1 : 8;  // bit depth
    header[9] = mono ? 3 : 2;  // palette or RGB
    header[10] = header[11] = header[12] = 0; // deflate, adaptive filters, not interlaced
    AppendChunk(out, "IHDR", header, sizeof header);
    if (mono) {
        uchar palette[6];
        for (int i = 0; i < 2; ++i) {
            const QRgb c = image.color(i);
            palette[3 * i] = uchar(qRed(c));
            palette[3 * i + 1] = uchar(qGreen(c));
            palette[3 * i + 2] = uchar(qBlue(c));
        }
        AppendChunk(out, "PLTE", palette, sizeof palette);
    }
    if (image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0) {
        uchar phys[9];
        PutU32(phys, uint32_t(image.dotsPerMeterX()));
        PutU32(phys + 4, uint32_t(image.dotsPerMeterY()));
        phys[8] = 1; // the unit is the metre
        AppendChunk(out, "pHYs", phys, sizeof phys);
    }

    IdatStream idat(out);
    if (!idat.Open(kLevel, Z_DEFAULT_STRATEGY))
        return false;
    const size_t rowBytes = mono ? (size_t(width) + 7) / 8 : 3 * size_t(width);
    const uchar lastMask = (width % 8) ? uchar(0xFF << (8 - width % 8)) : uchar(0xFF);
    // The rows, each after its filter byte, are gathered and deflated some at a time. A colour
    // row is written with one byte to spare after it.
    constexpr size_t kGather = 32 * 1024;
    std::vector<uchar> gather(std::max(kGather, rowBytes + 2));
    size_t used = 0;
    for (int y = 0; y < height; ++y) {
        if (used + rowBytes + 2 > gather.size()) {
            if (!idat.Put(gather.data(), used, false))
                return false;
            used = 0;
        }
        uchar* dst = gather.data() + used;
        dst[0] = kNoFilter;
        if (mono) {
            std::memcpy(dst + 1, image.constScanLine(y), rowBytes);
            dst[rowBytes] &= lastMask; // the bits past the last dot are 0
        } else {
            ToRgb(reinterpret_cast<const QRgb*>(image.constScanLine(y)), width, dst + 1);
        }
        used += rowBytes + 1;
    }
    if (!idat.Put(gather.data(), used, true))
        return false;
    AppendChunk(out, "IEND", nullptr, 0);
    return true;
}

bool Accepted(const QImage& image)
{
    if (image.isNull())
        return false;
    if (image.format() == QImage::Format_RGB32)
        return true;
    if (image.format() != QImage::Format_Mono || image.colorCount() != 2)
        return false;
    return qAlpha(image.color(0)) == 255 && qAlpha(image.color(1)) == 255;
}

} // namespace

bool WritePng(const QImage& image, QByteArray& out)
{
    if (!Accepted(image))
        return false;
    const qsizetype start = out.size();
    if (!Encode(image, out)) {
        out.truncate(start);
        return false;
    }
    return true;
}

} // namespace marlo::gfx
