#include "components/picture/PictureDecoder.h"

#include "components/picture/PcxReader.h"
#include "components/picture/PictureLimits.h"

#include <QtCore/QBuffer>
#include <QtGui/QImageReader>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace marlo::pic {

namespace {

uint32_t Dword(const QByteArray& d, qsizetype at)
{
    if (at < 0 || at + 4 > d.size()) return 0;
    return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 | uint32_t(uint8_t(d[at + 2])) << 16 |
           uint32_t(uint8_t(d[at + 3])) << 24;
}

uint16_t Word(const QByteArray& d, qsizetype at)
{
    if (at < 0 || at + 2 > d.size()) return 0;
    return uint16_t(uint8_t(d[at]) | uint8_t(d[at + 1]) << 8);
}

void PutDword(QByteArray& d, uint32_t v)
{
    for (int i = 0; i < 4; ++i) d.append(char((v >> (8 * i)) & 0xFF));
}

bool Fail(QString* error, const QString& why)
{
    if (error) *error = why;
    return false;
}

bool IsDibHeaderSize(uint32_t n) { return n == 12 || n == 40 || n == 52 || n == 56 || n == 108 || n == 124; }

// A packed bitmap gets the 14-byte file header in front so the BMP reader takes it.
bool DibToBmpFile(const QByteArray& dib, QByteArray* file, QString* error)
{
    const uint32_t hs = Dword(dib, 0);
    if (!IsDibHeaderSize(hs) || dib.size() < qsizetype(hs)) return Fail(error, QStringLiteral("bitmap header is not valid"));
    uint32_t bits, used = 0, compression = 0;
    if (hs == 12) {
        bits = Word(dib, 10);
    } else {
        bits = Word(dib, 14);
        compression = Dword(dib, 16);
        used = Dword(dib, 32);
    }
    uint64_t colours = used ? used : (bits <= 8 ? (1u << bits) : 0);
    if (colours > 256) return Fail(error, QStringLiteral("bitmap colour table is not valid"));
    uint64_t table = colours * (hs == 12 ? 3 : 4);
    if (hs == 40 && (compression == 3 || compression == 6)) table += compression == 3 ? 12 : 16;
    const uint64_t offBits = 14 + hs + table;
    if (offBits > uint64_t(dib.size()) + 14) return Fail(error, QStringLiteral("bitmap is truncated"));
    file->clear();
    file->reserve(dib.size() + 14);
    file->append("BM", 2);
    PutDword(*file, uint32_t(dib.size() + 14));
    PutDword(*file, 0);
    PutDword(*file, uint32_t(offBits));
    file->append(dib);
    return true;
}

bool Truncated(QString* error) { return Fail(error, QStringLiteral("the picture is truncated: its pixel data is short")); }

int32_t Long(const QByteArray& d, qsizetype at) { return int32_t(Dword(d, at)); }

// Run-length pixels (4 or 8 bits) written out as plain 8-bit rows, bottom row first as stored.
// Pixels the runs pass over (a move, an early end of a line or of the picture) take colour 0:
// Qt's reader leaves them as it found the memory. Data that stops before the last row or the
// end mark is truncated.
bool ExpandRle(const QByteArray& file, int bits, QByteArray* out, QString* error)
{
    const uint32_t hs = Dword(file, 14);
    const int32_t w = Long(file, 18), h = Long(file, 22);
    if (hs < 40 || h <= 0 || !PictureSizeAllowed(w, h)) return Fail(error, QStringLiteral("bitmap header is not valid"));
    const uint32_t used = Dword(file, 46);
    const uint64_t colours = used ? used : (1u << bits);
    if (colours > (1u << bits)) return Fail(error, QStringLiteral("bitmap colour table is not valid"));
    const uint64_t table = 14 + uint64_t(hs);
    const uint64_t off = Dword(file, 10);
    const auto size = uint64_t(file.size());
    if (table + colours * 4 > size || off > size) return Truncated(error);
    const qsizetype stride = (qsizetype(w) + 3) & ~qsizetype(3);
    QByteArray pixels(stride * h, '\0');
    const auto* d = reinterpret_cast<const uint8_t*>(file.constData());
    uint64_t p = off;
    int64_t x = 0, y = 0;
    auto put = [&](uint8_t index) {
        if (x < w && y < h) pixels[qsizetype(y) * stride + qsizetype(x)] = char(index);
        ++x;
    };
    while (y < h) {
        if (p + 2 > size) return Truncated(error);
        const uint8_t n = d[p], c = d[p + 1];
        p += 2;
        if (n > 0) {
            for (int i = 0; i < n; ++i) put(bits == 4 ? (i % 2 ? c & 0x0F : c >> 4) : c);
        } else if (c == 0) {
            x = 0;
            ++y;
        } else if (c == 1) {
            break;
        } else if (c == 2) {
            if (p + 2 > size) return Truncated(error);
            x += d[p];
            y += d[p + 1];
            p += 2;
        } else {
            const uint64_t bytes = bits == 4 ? (c + 1u) / 2 : c;
            if (p + bytes > size) return Truncated(error);
            for (int i = 0; i < c; ++i) put(bits == 4 ? (i % 2 ? d[p + i / 2] & 0x0F : d[p + i / 2] >> 4) : d[p + i]);
            p += (bytes + 1) & ~uint64_t(1);
        }
    }
    out->clear();
    out->append("BM", 2);
    PutDword(*out, uint32_t(14 + 40 + colours * 4 + uint64_t(pixels.size())));
    PutDword(*out, 0);
    PutDword(*out, uint32_t(14 + 40 + colours * 4));
    for (uint32_t v : {40u, uint32_t(w), uint32_t(h)}) PutDword(*out, v);
    PutDword(*out, 1u | 8u << 16);   // one plane, 8 bits a pixel
    for (uint32_t v : {0u, uint32_t(pixels.size()), Dword(file, 38), Dword(file, 42), uint32_t(colours), 0u})
        PutDword(*out, v);
    out->append(file.mid(qsizetype(table), qsizetype(colours * 4)));
    out->append(pixels);
    return true;
}

// Qt's BMP reader hands back the whole picture from a file whose pixels stop short, the rest as
// it found the memory: plain rows are weighed against the file, run-length pixels expanded here.
bool PrepareBmp(QByteArray* file, QString* error)
{
    // the reader also takes the 64-byte header of the second OS/2 format, laid out as the
    // 40-byte one up to its end
    const uint32_t hs = Dword(*file, 14);
    if ((!IsDibHeaderSize(hs) && hs != 64) || file->size() < 14 + qsizetype(hs))
        return Fail(error, QStringLiteral("bitmap header is not valid"));
    int64_t w, h;
    uint32_t bits, compression = 0;
    if (hs == 12) {
        w = Word(*file, 18);
        h = Word(*file, 20);
        bits = Word(*file, 24);
    } else {
        w = Long(*file, 18);
        h = Long(*file, 22);
        bits = Word(*file, 28);
        compression = Dword(*file, 30);
    }
    if ((compression == 1 && bits == 8) || (compression == 2 && bits == 4)) {
        QByteArray plain;
        if (!ExpandRle(*file, int(bits), &plain, error)) return false;
        *file = std::move(plain);
        return true;
    }
    // other kinds Qt's reader refuses itself; sizes beyond the limit are refused after the header
    if ((compression != 0 && compression != 3 && compression != 6) || !PictureSizeAllowed(std::abs(w), std::abs(h)) ||
        bits == 0 || bits > 32)
        return true;
    // The reader starts the pixels at the offset the file header gives, but never before the end
    // of the header, its masks and its colour table: the rows are weighed from the later of the two.
    const uint32_t used = hs == 12 ? 0 : Dword(*file, 46);
    const uint64_t colours = bits <= 8 ? (used ? used : 1u << bits) : 0;
    uint64_t headerEnd = 14 + uint64_t(hs) + colours * (hs == 12 ? 3 : 4);
    if ((hs == 40 || hs == 64) && (compression == 3 || compression == 6)) headerEnd += compression == 3 ? 12 : 16;
    const uint64_t start = std::max<uint64_t>(Dword(*file, 10), headerEnd);
    const uint64_t stride = (uint64_t(std::abs(w)) * bits + 31) / 32 * 4;
    if (start + stride * uint64_t(std::abs(h)) > uint64_t(file->size())) return Truncated(error);
    return true;
}

// The pixels a GIF picture's compressed codes give, counted as a decoder would expand them, up to
// the end code or the end of the data. Codes no decoder expands (a first code that is no colour,
// a code past the table) stop the count as "enough": the reader decides on those itself.
uint64_t GifPixelsCoded(const QByteArray& codes, int minSize, uint64_t enough)
{
    if (minSize < 2 || minSize > 11) return enough;
    const int clear = 1 << minSize, end = clear + 1;
    std::vector<uint16_t> length(4096, 1);
    int size = minSize + 1, next = clear + 2, prev = -1;
    uint64_t count = 0, bit = 0;
    const uint64_t bits = uint64_t(codes.size()) * 8;
    while (count < enough && bit + uint64_t(size) <= bits) {
        int code = 0;
        for (int i = 0; i < size; ++i, ++bit)
            code |= ((uint8_t(codes[qsizetype(bit / 8)]) >> (bit % 8)) & 1) << i;
        if (code == clear) {
            size = minSize + 1, next = clear + 2, prev = -1;
            continue;
        }
        if (code == end) break;
        if (prev < 0) {
            if (code > clear) return enough;
            ++count;
            prev = code;
            continue;
        }
        if (code > next) return enough;
        const uint16_t n = code < next ? length[size_t(code)] : uint16_t(length[size_t(prev)] + 1);
        count += n;
        if (next < 4096) {
            length[size_t(next)] = uint16_t(std::min(length[size_t(prev)] + 1, 4096));
            if (++next == 1 << size && size < 12) ++size;
        }
        prev = code;
    }
    return count;
}

// Qt's GIF reader fills a first frame whose data stops short with the background colour: the
// first picture's data blocks must all be there, up to their terminating empty block, and their
// codes must give every pixel of the picture.
bool GifFirstFrameWhole(const QByteArray& d)
{
    const auto n = uint64_t(d.size());
    auto at = [&](uint64_t i) { return uint8_t(d[qsizetype(i)]); };
    if (n < 13) return false;
    uint64_t p = 13;
    if (at(10) & 0x80) p += 3u << ((at(10) & 7) + 1);
    QByteArray codes;
    auto skipBlocks = [&](bool keep) {
        while (p < n) {
            const uint8_t len = at(p++);
            if (len == 0) return true;
            if (keep && p + len <= n) codes.append(d.constData() + p, len);
            p += len;
        }
        return false;
    };
    while (p < n) {
        const uint8_t kind = at(p++);
        if (kind == 0x21) {            // an extension: its label, then data blocks
            ++p;
            if (!skipBlocks(false)) return false;
        } else if (kind == 0x2C) {     // the first picture: descriptor, colour table, code size
            if (p + 9 > n) return false;
            const uint64_t pixels = uint64_t(at(p + 4) | at(p + 5) << 8) * uint64_t(at(p + 6) | at(p + 7) << 8);
            const uint8_t flags = at(p + 8);
            p += 9;
            if (flags & 0x80) p += 3u << ((flags & 7) + 1);
            if (p >= n) return false;
            const int minSize = at(p++);
            return skipBlocks(true) && GifPixelsCoded(codes, minSize, pixels) >= pixels;
        } else {
            return false;
        }
    }
    return false;
}

// Qt's JPEG reader fills what a short file lacks with grey: the segments are walked to the end
// mark. Entropy-coded data holds no marker byte other than restarts and stuffed zeros.
bool JpegWhole(const QByteArray& d)
{
    const auto n = uint64_t(d.size());
    auto at = [&](uint64_t i) { return uint8_t(d[qsizetype(i)]); };
    uint64_t p = 2;
    while (true) {
        while (p < n && at(p) != 0xFF) ++p;
        while (p < n && at(p) == 0xFF) ++p;
        if (p >= n) return false;
        const uint8_t m = at(p++);
        if (m == 0xD9) return true;
        if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
        if (p + 2 > n) return false;
        const uint64_t len = uint64_t(at(p)) << 8 | at(p + 1);
        if (len < 2) return false;
        p += len;
    }
}

} // namespace

QString SniffPictureFormat(const QByteArray& d)
{
    if (d.startsWith("BM")) return QStringLiteral("bmp");
    if (d.startsWith("\x89PNG\r\n\x1a\n")) return QStringLiteral("png");
    if (d.startsWith("\xFF\xD8\xFF")) return QStringLiteral("jpeg");
    if (d.startsWith("GIF87a") || d.startsWith("GIF89a")) return QStringLiteral("gif");
    if (d.startsWith(QByteArray("II*\0", 4)) || d.startsWith(QByteArray("MM\0*", 4))) return QStringLiteral("tiff");
    if (PcxReader::IsPcx(d)) return QStringLiteral("pcx");
    // placeable metafile key, or a plain metafile header (type 1 or 2, header of 9 words)
    if (Dword(d, 0) == 0x9AC6CDD7u || ((Word(d, 0) == 1 || Word(d, 0) == 2) && Word(d, 2) == 9))
        return QStringLiteral("wmf");
    if (Dword(d, 0) == 1 && Dword(d, 40) == 0x464D4520u) return QStringLiteral("emf");
    if (IsDibHeaderSize(Dword(d, 0)) && d.size() >= 16) return QStringLiteral("dib");
    return {};
}

int DepthOf(const QImage& image)
{
    if (image.isNull()) return 0;
    if (image.depth() == 1) return 1;
    if (image.format() == QImage::Format_Indexed8) return image.colorCount() <= 2 ? 1 : image.colorCount() <= 16 ? 4 : 8;
    if (image.format() == QImage::Format_Grayscale8) return 8;
    return 24;
}

bool DecodePicture(const QByteArray& data, const QString& formatHint, DecodedPicture* out, QString* error)
{
    if (data.isEmpty()) return Fail(error, QStringLiteral("the picture is empty"));
    if (data.size() > kMaxPictureFile) return Fail(error, QStringLiteral("the picture is too large"));
    QString format = SniffPictureFormat(data);
    if (format == u"wmf" || format == u"emf")
        return Fail(error, QStringLiteral("Windows metafile pictures (WMF, EMF) are not supported"));
    if (format == u"pcx") {
        QString why;
        if (!PcxReader::Read(data, &out->image, &out->depth, &why)) return Fail(error, why);
        out->format = format;
        return true;
    }
    QByteArray bytes = data;
    if (format == u"dib") {
        if (!DibToBmpFile(data, &bytes, error)) return false;
        format = QStringLiteral("bmp");
    }
    if (format == u"bmp" && !PrepareBmp(&bytes, error)) return false;
    if ((format == u"gif" && !GifFirstFrameWhole(bytes)) || (format == u"jpeg" && !JpegWhole(bytes)))
        return Truncated(error);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QByteArray qtFormat = format.isEmpty() ? formatHint.toLower().toLatin1() : format.toLatin1();
    // A format every file of which starts with its own signature is taken only with it: bytes
    // named .gif that are no GIF would otherwise reach a decoder that skips the checks above.
    static const QList<QByteArray> signed_ = {"bmp", "dib", "gif", "jpeg", "jpg", "png", "tif", "tiff", "pcx"};
    if (format.isEmpty() && signed_.contains(qtFormat))
        return Fail(error, QStringLiteral("the picture's format is not recognised: it is not a %1 file")
                               .arg(QString::fromLatin1(qtFormat)));
    QImageReader reader(&buffer, qtFormat);
    // bytes that do not tell their format go only to the decoder the caller names, and only
    // when it takes them
    if (format.isEmpty() && (qtFormat.isEmpty() || !reader.canRead()))
        return Fail(error, QStringLiteral("the picture's format is not recognised"));
    // A declared side over the bound is refused even where the other side is 0 (no valid size):
    // a GIF's reader works over its whole screen, however few pixels its frames hold.
    const QSize size = reader.size();
    if ((size.isValid() || size.width() > kMaxPictureSide || size.height() > kMaxPictureSide)
        && !PictureSizeAllowed(size.width(), size.height()))
        return Fail(error, QStringLiteral("the picture is too large (%1 x %2 pixels)").arg(size.width()).arg(size.height()));
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return Fail(error, QStringLiteral("the picture cannot be decoded: %1").arg(reader.errorString()));
    if (!PictureSizeAllowed(image.width(), image.height())) return Fail(error, QStringLiteral("the picture is too large"));
    out->depth = DepthOf(image);
    out->format = format.isEmpty() ? QString::fromLatin1(reader.format()).toLower() : format;
    out->image = std::move(image);
    return true;
}

QByteArray ToPackedDib(const QImage& image)
{
    QByteArray file;
    QBuffer buffer(&file);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "BMP") || file.size() < 14) return {};
    return file.mid(14);
}

} // namespace marlo::pic
