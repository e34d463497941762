// The symbol's marks against libzint's own raster from the `zint` command line, module by module:
// one dot a module, the rows as high as libzint makes them, white margins trimmed on both.
#include "BarcodeFixture.h"

#include "components/barcode/QnSymbology.h"

using namespace bctest;

namespace {

// The image as rows of '#' (dark) and '.', its white margins cut off.
QStringList Modules(const QImage& in)
{
    const QImage img = in.convertToFormat(QImage::Format_Grayscale8);
    int left = img.width(), right = -1, top = img.height(), bottom = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 128) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    QStringList rows;
    for (int y = top; y <= bottom; ++y) {
        QString row;
        for (int x = left; x <= right; ++x)
            row += qGray(img.pixel(x, y)) < 128 ? u'#' : u'.';
        rows << row;
    }
    return rows;
}

// libzint's raster of the data at one pixel a module, without text; empty when zint fails.
QImage ZintRaster(int zintSymbology, const QString& data, const QString& dir)
{
    const QString file = dir + QStringLiteral("/zint.png");
    QProcess p;
    p.start(QStringLiteral("zint"), {QStringLiteral("-b"), QString::number(zintSymbology), QStringLiteral("--scale=0.5"),
                                     QStringLiteral("--notext"), QStringLiteral("-o"), file, QStringLiteral("-d"), data});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    return QImage(file);
}

struct RasterCase {
    int code;
    const char* data;
    LONG height;   // the bar height that makes the rows as high as libzint's
};

TEST(ZintRaster, StackedSymbolsAndBearersMatchLibzintModuleByModule)
{
    if (!haveTool("zint"))
        GTEST_SKIP() << "zint is not installed (scripts/setup.sh installs it)";
    const RasterCase cases[] = {
        // boundary bars over the quiet zones, separators between the rows
        {72, "CODE16K", 0},
        {72, "Code 16K: several rows of text 0123456789", 0},
        {53, "CODE49", 0},
        {53, "CODE 49 IN FOUR ROWS 12345", 0},
        // boundary bars over the rows, separators clear of start and stop
        {54, "Codablock F 12345", 10},
        // the bearer box 10 modules clear of the bars
        {73, "1540014128876", 50},
        // no frame
        {60, "Hello 123", 50},
    };
    QTemporaryDir dir;
    HQNCODE ctx = QnCodeOpen();
    for (const RasterCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.data);
        const QnSymbology* info = QnFindSymbology(c.code);
        ASSERT_NE(info, nullptr);
        QnCodeBlock b = makeBlock(c.code, 1, c.height);
        ASSERT_TRUE(QnCodeSelect(ctx, &b));
        const std::u16string data = u16(QString::fromLatin1(c.data));
        QnCodeGeometry g;
        ASSERT_GT(QnCodeGetGeometry(ctx, data.c_str(), &g), 0);
        const QStringList ours = Modules(paint(g, 0));
        const QStringList theirs = Modules(ZintRaster(info->zint, QString::fromLatin1(c.data), dir.path()));
        ASSERT_FALSE(theirs.isEmpty());
        EXPECT_EQ(ours.join(u'\n').toStdString(), theirs.join(u'\n').toStdString());
        // the symbol's extent is what is drawn
        EXPECT_EQ(g.cx, LONG(theirs.front().size()));
    }
    QnCodeClose(ctx);
}

} // namespace
