/*
 * Decodes a PCX picture held whole in memory. Read checks the header, settles the kind of result
 * and the colour table, and tests whether the data could fill the picture before it allocates the
 * image. An Unpacker then gives one scan line at a time with all its planes, and the switch turns
 * it into an image row. The image is built in a local and moved out at the end, so a failure
 * leaves the caller's image untouched.
 */
#include "components/picture/PcxReader.h"

#include "components/picture/PictureLimits.h"

#include <vector>

namespace marlo::pic {

namespace {

constexpr int kHeaderSize = 128;

// Low byte first, with no bounds check: callers must have made sure that the whole header is
// there.
uint16_t Word(const QByteArray& d, int at)
{
    return uint16_t(uint8_t(d[at]) | (uint8_t(d[at + 1]) << 8));
}

bool Fail(QString* error, const char* why)
{
    if (error) *error = QString::fromLatin1(why);
    return false;
}

// Unpacks the scan lines one after the other; a run may go on into the next line.
class Unpacker {
public:
    // Keeps pointers into the array, which must outlive this object, unchanged, and hold at least
    // the header.
    Unpacker(const QByteArray& d, bool rle) : m_p(reinterpret_cast<const uint8_t*>(d.constData()) + kHeaderSize),
        m_end(reinterpret_cast<const uint8_t*>(d.constData()) + d.size()), m_rle(rle) {}
    // Fills the line; FALSE when the data ends first.
    bool Line(uint8_t* line, size_t n)
    {
        size_t i = 0;
        while (i < n) {
            if (m_run > 0) {
                // Fills no more than the line has room for: a run of 10 with 4 bytes left writes 4
                // and keeps 6 in m_run for the next call.
                size_t k = std::min<size_t>(m_run, n - i);
                std::fill(line + i, line + i + k, m_value);
                m_run -= k;
                i += k;
                continue;
            }
            if (m_p >= m_end) return false;
            uint8_t c = *m_p++;
            // Both top bits set mark a run, with the count in the low six: 0xC5 0x07 gives five
            // bytes of 0x07. A count of 0 gives nothing and the loop reads on.
            if (m_rle && (c & 0xC0) == 0xC0) {
                if (m_p >= m_end) return false;
                m_run = c & 0x3F;
                m_value = *m_p++;
            } else {
                line[i++] = c;
            }
        }
        return true;
    }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
    bool m_rle;
    size_t m_run = 0;
    uint8_t m_value = 0;
};

} // namespace

bool PcxReader::IsPcx(const QByteArray& data)
{
    return data.size() >= kHeaderSize && uint8_t(data[0]) == 0x0A && uint8_t(data[1]) <= 5 &&
           uint8_t(data[2]) <= 1 && uint8_t(data[64]) == 0;
}

bool PcxReader::Read(const QByteArray& data, QImage* out, int* depth, QString* error)
{
    if (data.size() < kHeaderSize || uint8_t(data[0]) != 0x0A) return Fail(error, "not a PCX picture");
    const int version = uint8_t(data[1]);
    const int encoding = uint8_t(data[2]);
    const int bpp = uint8_t(data[3]);
    const int xmin = Word(data, 4), ymin = Word(data, 6), xmax = Word(data, 8), ymax = Word(data, 10);
    const int planes = uint8_t(data[65]);
    const int bytesPerLine = Word(data, 66);
    if (encoding > 1 || version > 5) return Fail(error, "PCX header is not valid");
    if (xmax < xmin || ymax < ymin) return Fail(error, "PCX picture has no size");
    // The corners are inclusive: xmin 0 and xmax 639 make 640 pixels.
    const int64_t w = int64_t(xmax) - xmin + 1, h = int64_t(ymax) - ymin + 1;
    if (!PictureSizeAllowed(w, h)) return Fail(error, "PCX picture is too large");
    int kind;  // bits per pixel of the result
    if (bpp == 1 && planes == 1) kind = 1;
    else if ((bpp == 1 && planes == 4) || (bpp == 4 && planes == 1)) kind = 4;
    else if (bpp == 8 && planes == 1) kind = 8;
    else if (bpp == 8 && (planes == 3 || planes == 4)) kind = 24;
    else return Fail(error, "PCX picture of this colour layout is not supported");
    // a line holds at least the row's pixels; writers pad to an even count, never much more
    const int64_t minLine = (w * bpp + 7) / 8;
    // The lower bound keeps the pixel loops below inside the line buffer. For 100 pixels at 1 bit,
    // minLine is 13 and lengths from 13 to 77 pass.
    if (bytesPerLine < minLine || bytesPerLine > minLine + 64) return Fail(error, "PCX line length is not valid");

    // the palette of an 8-bit picture: 0x0C and 768 bytes at the end of the file
    QList<QRgb> colours;
    if (kind == 8) {
        // One marker byte and 256 * 3 colour bytes make 769. Without the marker the picture gets a
        // grey ramp.
        const qsizetype at = data.size() - 769;
        if (at >= kHeaderSize && uint8_t(data[at]) == 0x0C) {
            for (int i = 0; i < 256; ++i)
                colours.append(qRgb(uint8_t(data[at + 1 + 3 * i]), uint8_t(data[at + 2 + 3 * i]),
                                    uint8_t(data[at + 3 + 3 * i])));
        } else {
            for (int i = 0; i < 256; ++i) colours.append(qRgb(i, i, i));
        }
    } else if (kind == 4) {
        for (int i = 0; i < 16; ++i)
            colours.append(qRgb(uint8_t(data[16 + 3 * i]), uint8_t(data[17 + 3 * i]), uint8_t(data[18 + 3 * i])));
    } else if (kind == 1) {
        // black and white; the header's map is unreliable for two colours
        colours = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
    }

    // refuse before allocating when the bytes after the header cannot fill every line: a run (two
    // bytes) yields at most 63 bytes, any other byte yields one
    const size_t lineBytes = size_t(bytesPerLine) * planes;
    const uint64_t payload = uint64_t(data.size() - kHeaderSize);
    // An upper bound only: 5 bytes could give at most 2 * 63 + 1 = 127. Data that passes but still
    // runs out is caught by Line.
    const uint64_t most = encoding == 1 ? payload / 2 * 63 + payload % 2 : payload;
    if (uint64_t(lineBytes) * uint64_t(h) > most) return Fail(error, "PCX picture is truncated");

    QImage img(int(w), int(h), kind == 24 ? QImage::Format_RGB32 : kind == 1 ? QImage::Format_Mono : QImage::Format_Indexed8);
    if (img.isNull()) return Fail(error, "not enough memory for the PCX picture");
    if (kind != 24) img.setColorTable(colours);
    if (kind == 1) img.fill(1);

    std::vector<uint8_t> line(lineBytes);
    Unpacker unpack(data, encoding == 1);
    for (int y = 0; y < h; ++y) {
        if (!unpack.Line(line.data(), lineBytes)) return Fail(error, "PCX picture is truncated");
        uchar* row = img.scanLine(y);
        switch (kind) {
        case 1:
            // Format_Mono also keeps the leftmost pixel in the top bit, so the bytes go over as
            // they are, without the line's padding.
            std::copy(line.data(), line.data() + (w + 7) / 8, row);
            break;
        case 4:
            for (int x = 0; x < w; ++x) {
                int v = 0;
                if (bpp == 4) {
                    // The left pixel is in the high half: 0x3A gives 3, then 10.
                    v = (line[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
                } else {
                    // Plane p gives bit p of the colour index. Pixel 10 is bit 5 of byte 1 in each
                    // plane; set in planes 0 and 2 only, it gives index 5.
                    for (int p = 0; p < 4; ++p)
                        v |= ((line[size_t(p) * bytesPerLine + x / 8] >> (7 - x % 8)) & 1) << p;
                }
                row[x] = uchar(v);
            }
            break;
        case 8:
            std::copy(line.data(), line.data() + w, row);
            break;
        default: {
            auto* px = reinterpret_cast<QRgb*>(row);
            // The planes lie one after another in the line as red, green and blue; a fourth is
            // unpacked but not used.
            for (int x = 0; x < w; ++x)
                px[x] = qRgb(line[x], line[size_t(bytesPerLine) + x], line[2 * size_t(bytesPerLine) + x]);
        }
        }
    }
    *out = std::move(img);
    // A 4-bit picture is stored as Format_Indexed8, so the image's own format does not tell this
    // depth.
    if (depth) *depth = kind;
    return true;
}

} // namespace marlo::pic
