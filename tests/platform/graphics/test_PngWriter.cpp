// The PNG encoder of the PNG file printer: one-bit and colour pages decoded by Qt and by
// ImageMagick give the dots of the source image, with its resolution; images of other forms
// are refused.
#include "platform/graphics/PngWriter.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

QImage Mono(int width, int height, QList<QRgb> table = {0xFFFFFFFFu, 0xFF000000u})
{
    QImage image(width, height, QImage::Format_Mono);
    image.setColorTable(table);
    image.fill(0);
    return image;
}

QImage Colour(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// The dots as ImageMagick reads them from the file, eight-bit RGB.
QByteArray MagickRgb(const QString& path)
{
    QProcess convert;
    convert.start("convert", {path, "-depth", "8", "rgb:-"});
    if (!convert.waitForFinished(60000) || convert.exitCode() != 0)
        return QByteArray();
    return convert.readAllStandardOutput();
}

QByteArray SourceRgb(const QImage& image)
{
    QByteArray rgb;
    rgb.reserve(qsizetype(image.width()) * image.height() * 3);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            rgb.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
        }
    return rgb;
}

struct Case {
    const char* name;
    std::function<QImage()> make;
};

const Case kCases[] = {
    {"mono 1x1 black", [] { QImage i = Mono(1, 1); i.setPixel(0, 0, 1); return i; }},
    {"mono 1x1 white", [] { return Mono(1, 1); }},
    {"colour 1x1", [] { QImage i = Colour(1, 1); i.setPixel(0, 0, qRgb(1, 2, 3)); return i; }},
    // Widths around a byte, dots at both ends of every other row and on a diagonal.
    {"mono widths about a byte",
     [] {
         QImage page = Mono(7 + 8 + 9 + 13, 6);
         for (int y = 0; y < page.height(); ++y) {
             if (y % 2 == 0) {
                 page.setPixel(0, y, 1);
                 page.setPixel(page.width() - 1, y, 1);
             }
             page.setPixel((y * 7) % page.width(), y, 1);
         }
         return page;
     }},
    {"mono 9 wide, dots at row ends",
     [] {
         QImage i = Mono(9, 4);
         for (int y = 0; y < 4; ++y)
             i.setPixel(y % 2 ? 8 : 0, y, 1);
         return i;
     }},
    // The bits past the last dot of a row hold whatever the image left there.
    {"mono with set bits past the row",
     [] {
         QImage i = Mono(13, 3);
         for (int y = 0; y < 3; ++y)
             std::memset(i.scanLine(y), y == 1 ? 0x00 : 0xFF, size_t(i.bytesPerLine()));
         i.scanLine(1)[1] = 0x07; // only bits past the thirteenth dot
         return i;
     }},
    // The first colour of the table is the value 0, whichever it is.
    {"mono black first", [] {
         QImage i = Mono(11, 2, {0xFF000000u, 0xFFFFFFFFu});
         i.setPixel(3, 0, 1);
         i.setPixel(10, 1, 1);
         return i;
     }},
    {"mono other colours", [] {
         QImage i = Mono(5, 2, {qRgb(200, 10, 10), qRgb(0, 0, 120)});
         i.setPixel(4, 1, 1);
         return i;
     }},
    {"colour 7x3, a colour a dot",
     [] {
         QImage i = Colour(7, 3);
         for (int y = 0; y < 3; ++y)
             for (int x = 0; x < 7; ++x)
                 i.setPixel(x, y, qRgb(x * 36, y * 100, 255 - x * 30));
         return i;
     }},
    // Random dots do not compress: many chunks of deflated rows.
    {"colour random 301x257",
     [] {
         QImage i = Colour(301, 257);
         QRandomGenerator random(7);
         for (int y = 0; y < i.height(); ++y)
             for (int x = 0; x < i.width(); ++x)
                 i.setPixel(x, y, 0xFF000000u | random.generate());
         return i;
     }},
    {"mono random page width",
     [] {
         QImage i = Mono(2481, 97);
         QRandomGenerator random(11);
         for (int y = 0; y < i.height(); ++y)
             for (int x = 0; x < i.width(); ++x)
                 i.setPixel(x, y, random.bounded(2));
         return i;
     }},
    // Pages that are mostly white with a few marks and a last column of dots; the colour page is
    // large enough to be deflated in bands.
    {"mono page with marks",
     [] {
         QImage i = Mono(2479, 1700);
         for (int y = 0; y < i.height(); ++y) {
             i.setPixel(i.width() - 1, y, 1);
             if (y % 50 < 6)
                 for (int x = 300; x < 900; x += 3)
                     i.setPixel(x, y, 1);
         }
         return i;
     }},
    {"colour page with marks",
     [] {
         QImage i = Colour(2480, 1200);
         for (int y = 0; y < i.height(); ++y) {
             i.setPixel(i.width() - 1, y, qRgb(0, 0, 0));
             if (y % 10 < 3)
                 for (int x = 100; x < 140; ++x)
                     i.setPixel(x, y, qRgb(255, 0, 0));
         }
         return i;
     }},
};

TEST(PngWriter, QtAndImageMagickReadTheSourceDotsAndResolution)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QImage source = c.make();
        source.setDotsPerMeterX(11811);  // 300 dpi
        source.setDotsPerMeterY(23622);  // 600 dpi
        QByteArray png("kept");
        ASSERT_TRUE(marlo::gfx::WritePng(source, png));
        ASSERT_TRUE(png.startsWith("kept"));
        png.remove(0, 4);

        const QImage qt = QImage::fromData(png, "PNG");
        ASSERT_FALSE(qt.isNull());
        ASSERT_EQ(qt.size(), source.size());
        EXPECT_EQ(qt.dotsPerMeterX(), 11811);
        EXPECT_EQ(qt.dotsPerMeterY(), 23622);
        if (source.format() == QImage::Format_Mono) {
            // One bit a dot, with the same table and the same value for each dot.
            ASSERT_EQ(qt.depth(), 1);
            EXPECT_EQ(qt.colorTable(), source.colorTable());
            int differ = 0;
            for (int y = 0; y < source.height(); ++y)
                for (int x = 0; x < source.width(); ++x)
                    differ += qt.pixelIndex(x, y) != source.pixelIndex(x, y);
            EXPECT_EQ(differ, 0);
        } else {
            EXPECT_FALSE(qt.hasAlphaChannel());
            EXPECT_EQ(qt.convertToFormat(QImage::Format_RGB32), source);
        }

        const QString path = dir.filePath("page.png");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(png), png.size());
        file.close();
        const QByteArray magick = MagickRgb(path);
        EXPECT_TRUE(magick == SourceRgb(source)) << magick.size() << " bytes from ImageMagick";
    }
}

TEST(PngWriter, ImagesOfOtherFormsAreRefusedAndNothingIsWritten)
{
    QImage translucentTable = Mono(4, 4, {0xFFFFFFFFu, 0x80000000u});
    QImage oneColour = Mono(4, 4, {0xFFFFFFFFu});
    QImage argb(4, 4, QImage::Format_ARGB32);
    argb.fill(Qt::transparent);
    QImage lsb = Mono(4, 4).convertToFormat(QImage::Format_MonoLSB);
    QImage grey(4, 4, QImage::Format_Grayscale8);
    grey.fill(0);
    for (const QImage& image : {QImage(), translucentTable, oneColour, argb, lsb, grey}) {
        SCOPED_TRACE(image.format());
        QByteArray out("kept");
        EXPECT_FALSE(marlo::gfx::WritePng(image, out));
        EXPECT_EQ(out, QByteArray("kept"));
    }
}

} // namespace
