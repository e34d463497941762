#include "platform/graphics/PngWriter.h"

#include <QByteArray>
#include <QImage>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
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
// Large pages (colour pages) are deflated in up to four bands of at least 4 MB of rows. A
// one-bit A4 page at 300 dpi (about 1 MB) stays in one: measured on a busy machine, the threads
// it would wait for cost more than they save. IDAT chunks of 256 KB.
constexpr size_t kMaxBands = 4;
constexpr size_t kMinBandBytes = 4 * 1024 * 1024;
constexpr qsizetype kChunkBytes = 256 * 1024;

size_t RowBytes(const QImage& image)
{
    return image.format() == QImage::Format_Mono ? (size_t(image.width()) + 7) / 8 : 3 * size_t(image.width());
}

// Rows [first, end) of the image, deflated alone (raw deflate): the last band of the image ends
// the deflate stream, the others end on a whole byte and leave it open.
struct Band {
    int first = 0, end = 0;
    bool last = false;
    QByteArray data;
    uLong adler = 1;     // of the rows as given to deflate
    size_t rawBytes = 0; // their size
    bool ok = false;
};

void DeflateBand(const QImage& image, Band& band)
{
    z_stream z{};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    const bool mono = image.format() == QImage::Format_Mono;
    const int width = image.width();
    const size_t rowBytes = RowBytes(image);
    const uchar lastMask = (width % 8) ? uchar(0xFF << (8 - width % 8)) : uchar(0xFF);
    band.adler = adler32(0L, nullptr, 0);
    // Deflates the gathered rows into band.data; FALSE when zlib fails.
    auto put = [&](const uchar* data, size_t size, int flush) {
        band.adler = adler32(band.adler, data, uInt(size));
        band.rawBytes += size;
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = uInt(size);
        for (;;) {
            constexpr qsizetype kRoom = 64 * 1024;
            const qsizetype at = band.data.size();
            band.data.resize(at + kRoom);
            z.next_out = reinterpret_cast<Bytef*>(band.data.data() + at);
            z.avail_out = uInt(kRoom);
            const int r = deflate(&z, flush);
            band.data.resize(at + kRoom - qsizetype(z.avail_out));
            if (r == Z_STREAM_ERROR || (r == Z_BUF_ERROR && z.avail_out == uInt(kRoom)))
                return false;
            if (flush == Z_FINISH ? r == Z_STREAM_END : z.avail_out != 0 && z.avail_in == 0)
                return true;
        }
    };
    // The rows, each after its filter byte, are gathered and deflated some at a time. A colour
    // row is written with one byte to spare after it.
    constexpr size_t kGather = 32 * 1024;
    std::vector<uchar> gather(std::max(kGather, rowBytes + 2));
    size_t used = 0;
    bool ok = true;
    for (int y = band.first; ok && y < band.end; ++y) {
        if (used + rowBytes + 2 > gather.size()) {
            ok = put(gather.data(), used, Z_NO_FLUSH);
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
    band.ok = ok && put(gather.data(), used, band.last ? Z_FINISH : Z_SYNC_FLUSH);
    deflateEnd(&z);
}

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

    // The rows are deflated in bands, side by side on a few threads, each band on its own (it
    // refers to no byte before it) and ended on a whole byte, so that the bands follow each other
    // in one zlib stream whose check value is combined from theirs.
    const size_t rawBytes = RowBytes(image) + 1;
    const int wanted = int(std::min<size_t>(kMaxBands, rawBytes * size_t(height) / kMinBandBytes));
    const int bands = std::clamp(std::min(wanted, int(std::thread::hardware_concurrency())), 1, height);
    std::vector<Band> band(static_cast<size_t>(bands));
    {
        std::vector<std::thread> helpers;
        for (int i = 0; i < bands; ++i) {
            Band& b = band[size_t(i)];
            b.first = int(int64_t(height) * i / bands);
            b.end = int(int64_t(height) * (i + 1) / bands);
            b.last = i == bands - 1;
        }
        try {
            for (int i = 1; i < bands; ++i)
                helpers.emplace_back([&image, &b = band[size_t(i)]] { DeflateBand(image, b); });
        } catch (const std::system_error&) {
            // No thread to spare: the bands left are deflated here.
        }
        for (size_t i = helpers.size() + 1; i < band.size(); ++i)
            DeflateBand(image, band[i]);
        DeflateBand(image, band[0]);
        for (std::thread& t : helpers)
            t.join();
    }
    QByteArray stream;
    stream.append(char(0x78)).append(char(0x01)); // deflate, 32 KB window, the fastest level
    uLong adler = adler32(0L, nullptr, 0);
    for (const Band& b : band) {
        if (!b.ok)
            return false;
        stream.append(b.data);
        adler = adler32_combine(adler, b.adler, z_off_t(b.rawBytes));
    }
    uchar check[4];
    PutU32(check, uint32_t(adler));
    stream.append(reinterpret_cast<const char*>(check), 4);
    for (qsizetype at = 0; at < stream.size(); at += kChunkBytes) {
        const qsizetype size = std::min<qsizetype>(kChunkBytes, stream.size() - at);
        AppendChunk(out, "IDAT", reinterpret_cast<const uchar*>(stream.constData() + at), size_t(size));
    }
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
