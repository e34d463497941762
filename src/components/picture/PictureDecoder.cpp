#include "components/picture/PictureDecoder.h"

#include "components/picture/PcxReader.h"
#include "components/picture/PictureLimits.h"

#include <QtCore/QBuffer>
#include <QtGui/QImageReader>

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
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QByteArray qtFormat = format.isEmpty() ? formatHint.toLower().toLatin1() : format.toLatin1();
    QImageReader reader(&buffer, qtFormat);
    // bytes that do not tell their format go only to the decoder the caller names, and only
    // when it takes them
    if (format.isEmpty() && (qtFormat.isEmpty() || !reader.canRead()))
        return Fail(error, QStringLiteral("the picture's format is not recognised"));
    const QSize size = reader.size();
    if (size.isValid() && !PictureSizeAllowed(size.width(), size.height()))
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
