// The drawing layer checked on real output: shapes, rotated text and a bitmap on PNG pages at
// 300 dpi (pixel positions within one dot), the same page as a PDF read back with poppler.
#include "GuiApp.h"
#include "platform/graphics/CBitmapImage.h"
#include "platform/graphics/CDC.h"
#include "platform/graphics/MonoImage.h"
#include "platform/graphics/Spooler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <climits>

namespace {

// A GUI application is needed for fonts; one per test program.
QGuiApplication& App()
{
    static int argc = 1;
    static char arg0[] = "test_graphics";
    static char* argv[] = {arg0, nullptr};
    static QGuiApplication* app = QCoreApplication::instance()
                                      ? static_cast<QGuiApplication*>(QCoreApplication::instance())
                                      : new QGuiApplication(argc, argv);
    return *app;
}

std::vector<BYTE> DevMode(const CString& printer, SHORT dpi, SHORT widthTenths, SHORT heightTenths)
{
    std::vector<BYTE> block(sizeof(DEVMODEA));
    DEVMODEA* dm = reinterpret_cast<DEVMODEA*>(block.data());
    HANDLE h = marlo::gfx::OpenPrinter(printer);
    EXPECT_TRUE(h);
    marlo::gfx::DocumentProperties(h, dm, nullptr, DM_OUT_BUFFER);
    marlo::gfx::ClosePrinter(h);
    dm->dmPrintQuality = dpi;
    dm->dmYResolution = dpi;
    dm->dmPaperSize = DMPAPER_USER;
    dm->dmPaperWidth = widthTenths;
    dm->dmPaperLength = heightTenths;
    dm->dmColor = DMCOLOR_MONOCHROME;
    return block;
}

// Starts a document of dc into the file at path, with the file's name as its title; StartDoc's
// answer.
int StartDocTo(CDC& dc, const QString& path)
{
    const std::u16string out = path.toStdU16String();
    const std::u16string title = QFileInfo(path).fileName().toStdU16String();
    DOCINFO info;
    info.lpszDocName = title.c_str();
    info.lpszOutput = out.c_str();
    return dc.StartDoc(&info);
}

LOGFONTW Font(const char16_t* face, LONG height, LONG escapement = 0)
{
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfEscapement = escapement;
    lf.lfWeight = FW_NORMAL;
    for (int i = 0; face[i] && i < 31; ++i)
        lf.lfFaceName[i] = face[i];
    return lf;
}

using graphicstest::Dark;

// The bounding box of the dark pixels inside a region.
QRect Ink(const QImage& img, QRect region)
{
    QRect box;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            if (Dark(img, x, y))
                box |= QRect(x, y, 1, 1);
    return box;
}

class GraphicsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ASSERT_TRUE(dir.isValid());
    }
    QTemporaryDir dir;
};

// Draws the test page: figures at known places, text at four angles and a bitmap.
void DrawPage(CDC& dc)
{
    LOGPEN pen{PS_SOLID, POINT{1, 0}, RGB(0, 0, 0)};
    LOGBRUSH hollow{BS_NULL, 0, 0};
    LOGBRUSH black{BS_SOLID, RGB(0, 0, 0), 0};
    dc.SelectPen(&pen);
    dc.SelectBrush(&hollow);
    dc.Rectangle(100, 100, 400, 250);        // outline: x 100..399, y 100..249
    dc.SelectBrush(&black);
    dc.Ellipse(500, 100, 700, 300);          // filled disc, centre (600, 200)
    const POINT triangle[] = {{100, 400}, {300, 400}, {100, 600}};
    dc.Polygon(triangle, 3);
    LOGPEN thick{PS_SOLID, POINT{5, 0}, RGB(0, 0, 0)};
    dc.SelectPen(&thick);
    const POINT line[] = {{500, 500}, {800, 500}, {800, 700}};
    dc.Polyline(line, 3);
    dc.SetBkMode(TRANSPARENT);
    const char16_t* angles[] = {u"ZERO", u"NINETY", u"ONE80", u"TWO70"};
    const POINT at[] = {{1000, 100}, {1000, 900}, {1800, 900}, {1400, 500}};
    for (int i = 0; i < 4; ++i) {
        LOGFONTW lf = Font(u"Liberation Sans", -60, i * 900);
        dc.SelectFont(&lf);
        const CString s(angles[i]);
        dc.TextOut(at[i].x, at[i].y, s.GetString(), s.GetLength());
    }
    CBitmapImage bitmap;
    ASSERT_TRUE(bitmap.Create(10, 10));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            bitmap.SetPixel(x, y, (x + y) % 2 ? 0xFF000000 : 0xFFFFFFFF);
    dc.DrawBitmap(bitmap, RECT{100, 800, 200, 900}, nullptr, SRCCOPY);
}

TEST_F(GraphicsTest, PngPageAt300DpiHasEveryFigureWithinOneDot)
{
    CDC dc;
    auto dm = DevMode(marlo::gfx::kPngPrinterName, 300, 2000, 1000); // 200 x 100 mm
    ASSERT_TRUE(dc.CreatePrinterDC(marlo::gfx::kPngPrinterName, reinterpret_cast<DEVMODEA*>(dm.data())));
    EXPECT_EQ(dc.GetDeviceCaps(HORZRES), 2362);
    EXPECT_EQ(dc.GetDeviceCaps(VERTRES), 1181);
    EXPECT_EQ(dc.GetDeviceCaps(LOGPIXELSX), 300);
    ASSERT_GT(StartDocTo(dc, dir.path() + "/page"), 0);
    ASSERT_GT(dc.StartPage(), 0);
    DrawPage(dc);
    ASSERT_GT(dc.EndPage(), 0);
    ASSERT_GT(dc.EndDoc(), 0);
    QImage img(dir.path() + "/page-0001.png");
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), 2362);
    EXPECT_EQ(img.height(), 1181);

    // Rectangle outline: right and bottom exclusive, one-dot pen.
    EXPECT_EQ(Ink(img, QRect(90, 90, 330, 180)), QRect(QPoint(100, 100), QPoint(399, 249)));
    EXPECT_FALSE(Dark(img, 250, 175)); // hollow inside
    // Filled ellipse: box within one dot of 500..699 x 100..299.
    const QRect e = Ink(img, QRect(490, 90, 230, 230));
    EXPECT_NEAR(e.left(), 500, 1);
    EXPECT_NEAR(e.right(), 699, 1);
    EXPECT_NEAR(e.top(), 100, 1);
    EXPECT_NEAR(e.bottom(), 299, 1);
    EXPECT_TRUE(Dark(img, 600, 200));
    // Triangle: filled, corners within one dot.
    const QRect t = Ink(img, QRect(90, 390, 230, 230));
    EXPECT_NEAR(t.left(), 100, 1);
    EXPECT_NEAR(t.top(), 400, 1);
    EXPECT_NEAR(t.right(), 300, 1);
    EXPECT_NEAR(t.bottom(), 600, 1);
    EXPECT_TRUE(Dark(img, 150, 450));
    EXPECT_FALSE(Dark(img, 280, 580));
    // Polyline five dots wide with round ends, centred on y 500 and x 800.
    const QRect p = Ink(img, QRect(490, 490, 330, 230));
    EXPECT_NEAR(p.top(), 498, 1);
    EXPECT_NEAR(p.bottom(), 702, 1);
    EXPECT_NEAR(p.left(), 498, 1); // round caps
    EXPECT_NEAR(p.right(), 802, 1);
    EXPECT_FALSE(Dark(img, 650, 600));
    // Bitmap: 10 x 10 checkerboard stretched to 100 x 100, cells of 10 dots.
    EXPECT_FALSE(Dark(img, 105, 805));
    EXPECT_TRUE(Dark(img, 115, 805));
    EXPECT_TRUE(Dark(img, 105, 815));
    EXPECT_FALSE(Dark(img, 195, 895));

    // Text: at 0 degrees it runs right and down from its corner; at 90 up from it; at 180 left
    // and up; at 270 down and left.
    const QRect t0 = Ink(img, QRect(990, 90, 400, 120));
    EXPECT_GE(t0.left(), 1000);
    EXPECT_LE(t0.left(), 1010);
    EXPECT_GE(t0.top(), 100);
    EXPECT_GT(t0.width(), t0.height());
    const QRect t90 = Ink(img, QRect(990, 400, 80, 510));
    EXPECT_GE(t90.left(), 1000);
    EXPECT_LE(t90.bottom(), 900);
    EXPECT_GE(t90.bottom(), 890);
    EXPECT_GT(t90.height(), t90.width());
    const QRect t180 = Ink(img, QRect(1400, 820, 410, 90));
    EXPECT_LE(t180.right(), 1800);
    EXPECT_GE(t180.right(), 1790);
    EXPECT_LE(t180.bottom(), 900);
    EXPECT_GT(t180.width(), t180.height());
    const QRect t270 = Ink(img, QRect(1330, 490, 80, 410));
    EXPECT_LE(t270.right(), 1400);
    EXPECT_GE(t270.top(), 500);
    EXPECT_LE(t270.top(), 510);
    EXPECT_GT(t270.height(), t270.width());

    // The next document on the same printer starts on a white page.
    ASSERT_GT(StartDocTo(dc, dir.path() + "/next"), 0);
    ASSERT_GT(dc.StartPage(), 0);
    ASSERT_GT(dc.EndPage(), 0);
    ASSERT_GT(dc.EndDoc(), 0);
    QImage blank(dir.path() + "/next-0001.png");
    ASSERT_EQ(blank.size(), img.size());
    EXPECT_TRUE(Ink(blank, blank.rect()).isEmpty());
}

// Pages are finished while the next one is drawn: each page file holds its own ink and none
// of the pages before it (the page bitmaps are reused), in order; a document ended keeps every
// page and one aborted leaves none: right after its last page, or while a further page is
// drawn and the last one is being written.
TEST_F(GraphicsTest, PngPagesOfADocumentEachHoldTheirOwnInk)
{
    constexpr int kPages = 5;
    enum { Ended, AbortedAfterLastPage, AbortedInNextPage };
    for (const int end : {Ended, AbortedAfterLastPage, AbortedInNextPage}) {
        const bool abort = end != Ended;
        CDC dc;
        auto dm = DevMode(marlo::gfx::kPngPrinterName, 300, 500, 300); // 590 x 354 dots
        ASSERT_TRUE(dc.CreatePrinterDC(marlo::gfx::kPngPrinterName, reinterpret_cast<DEVMODEA*>(dm.data())));
        const std::u16string out = (dir.path() + (abort ? "/aborted" : "/ended")).toStdU16String();
        DOCINFO info;
        info.lpszDocName = u"pages";
        info.lpszOutput = out.c_str();
        LOGBRUSH black{BS_SOLID, RGB(0, 0, 0), 0};
        LOGPEN pen{PS_SOLID, POINT{1, 0}, RGB(0, 0, 0)};
        for (int round = 0; round < 2; ++round) { // a second document on the same bitmaps
            ASSERT_GT(dc.StartDoc(&info), 0);
            for (int i = 0; i < kPages; ++i) {
                ASSERT_GT(dc.StartPage(), 0);
                dc.SelectPen(&pen);
                dc.SelectBrush(&black);
                dc.Rectangle(i * 100 + 20, 50, i * 100 + 80, 300);
                ASSERT_GT(dc.EndPage(), 0) << i;
            }
            if (abort) {
                if (end == AbortedInNextPage) {
                    ASSERT_GT(dc.StartPage(), 0);
                }
                EXPECT_GT(dc.AbortDoc(), 0);
                const QStringList left = QDir(dir.path()).entryList({"aborted*"}, QDir::Files);
                EXPECT_TRUE(left.isEmpty()) << left.join(u',').toStdString();
                continue;
            }
            ASSERT_GT(dc.EndDoc(), 0);
            EXPECT_EQ(QDir(dir.path()).entryList({"ended*"}, QDir::Files).size(), kPages);
            for (int i = 0; i < kPages; ++i) {
                const QImage img(dir.path() + QString::asprintf("/ended-%04d.png", i + 1));
                ASSERT_FALSE(img.isNull()) << i;
                EXPECT_EQ(Ink(img, img.rect()), QRect(i * 100 + 20, 50, 60, 250)) << "round " << round << " page " << i;
            }
        }
    }
}

// Monochrome pages are stored through their own threshold conversion: it must give Qt's
// bits, colour table and resolution, on text in colours and greys around the threshold and
// on widths that do not fill the last byte.
TEST_F(GraphicsTest, MonoPageConversionMatchesQt)
{
    for (const int width : {203, 200, 7}) {
        CDC dc;
        ASSERT_TRUE(dc.CreateImageDC(width, 120, 300));
        LOGFONTW lf = Font(u"Liberation Sans", -40);
        dc.SelectFont(&lf);
        dc.SetBkMode(TRANSPARENT);
        const COLORREF colours[] = {RGB(0, 0, 0), RGB(255, 0, 0), RGB(0, 128, 0), RGB(127, 127, 127), RGB(128, 128, 128)};
        for (int i = 0; i < 5; ++i) {
            dc.SetTextColor(colours[i]);
            dc.TextOut(i * 7, i * 20, u"Quartz 42", 9);
        }
        QImage page = *dc.GetImage();
        for (int x = 0; x < width; ++x)
            page.setPixel(x, 110 + x % 10, qRgb(x % 256, (x * 7) % 256, (x * 13) % 256));
        page.setPixel(width - 1, 100, qRgb(255, 255, 254)); // not white, though not black
        std::vector<char> inked;
        const QImage ours = marlo::gfx::ThresholdToMono(page, &inked);
        const QImage qt = page.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
        EXPECT_EQ(ours, qt) << width;
        EXPECT_EQ(ours.colorTable(), qt.colorTable());
        EXPECT_EQ(ours.dotsPerMeterX(), qt.dotsPerMeterX());
        ASSERT_EQ(inked.size(), size_t(page.height()));
        for (int y = 0; y < page.height(); ++y) {
            bool any = false;
            for (int x = 0; x < width; ++x)
                any = any || page.pixel(x, y) != 0xFFFFFFFFu;
            EXPECT_EQ(inked[size_t(y)] != 0, any) << width << " row " << y;
        }
    }
}

TEST_F(GraphicsTest, PdfPageHasExtractableTextAndTheRightSize)
{
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        GTEST_SKIP() << "poppler-utils not installed";
    CDC dc;
    auto dm = DevMode(marlo::gfx::kPdfPrinterName, 300, 2000, 1000);
    ASSERT_TRUE(dc.CreatePrinterDC(marlo::gfx::kPdfPrinterName, reinterpret_cast<DEVMODEA*>(dm.data())));
    const QString path = dir.path() + "/page.pdf";
    const std::u16string out = path.toStdU16String();
    DOCINFO info;
    info.lpszDocName = u"pdf page";
    info.lpszOutput = out.c_str();
    ASSERT_GT(dc.StartDoc(&info), 0);
    ASSERT_GT(dc.StartPage(), 0);
    DrawPage(dc);
    ASSERT_GT(dc.EndPage(), 0);
    ASSERT_GT(dc.EndDoc(), 0);

    QProcess info1;
    info1.start("pdfinfo", {path});
    ASSERT_TRUE(info1.waitForFinished());
    const QString text = QString::fromUtf8(info1.readAllStandardOutput());
    // 200 x 100 mm = 566.93 x 283.46 points (the PDF writer keeps whole points).
    const auto size = QRegularExpression("Page size:\\s+([\\d.]+) x ([\\d.]+) pts").match(text);
    ASSERT_TRUE(size.hasMatch()) << text.toStdString();
    EXPECT_NEAR(size.captured(1).toDouble(), 566.93, 1.0);
    EXPECT_NEAR(size.captured(2).toDouble(), 283.46, 1.0);
    EXPECT_TRUE(text.contains(QRegularExpression("Pages:\\s+1"))) << text.toStdString();

    QProcess bbox;
    bbox.start("pdftotext", {"-bbox", path, "-"});
    ASSERT_TRUE(bbox.waitForFinished());
    const QString html = QString::fromUtf8(bbox.readAllStandardOutput());
    // The upright word sits right of x = 1000 dots (240 pt) and below y = 100 dots (24 pt).
    QRegularExpression word("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">ZERO</word>");
    const auto m = word.match(html);
    ASSERT_TRUE(m.hasMatch()) << html.toStdString();
    EXPECT_NEAR(m.captured(1).toDouble(), 1000 * 72.0 / 300, 2.0);
    EXPECT_GE(m.captured(2).toDouble(), 100 * 72.0 / 300 - 1);
    for (const char* w : {"NINETY", "ONE80", "TWO70"})
        EXPECT_TRUE(html.contains(w)) << w;
}

TEST_F(GraphicsTest, FailedOutputIsReportedAndLeavesNoFile)
{
    CDC dc;
    ASSERT_TRUE(dc.CreatePrinterDC(marlo::gfx::kPdfPrinterName, nullptr));
    const std::u16string out = (dir.path() + "/missing/folder/x.pdf").toStdU16String();
    DOCINFO info;
    info.lpszOutput = out.c_str();
    ASSERT_GT(dc.StartDoc(&info), 0);
    EXPECT_EQ(dc.StartPage(), SP_ERROR);
    EXPECT_EQ(dc.EndDoc(), SP_ERROR);
    EXPECT_FALSE(dc.IsDocOpen());

    // A PNG page that cannot be written fails its page and its document.
    CDC png;
    ASSERT_TRUE(png.CreatePrinterDC(marlo::gfx::kPngPrinterName, nullptr));
    ASSERT_GT(png.StartDoc(&info), 0);
    ASSERT_GT(png.StartPage(), 0);
    EXPECT_EQ(png.EndPage(), SP_ERROR);
    EXPECT_EQ(png.EndDoc(), SP_ERROR);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(GraphicsTest, DrawingOutsideAPageIsRefused)
{
    CDC dc;
    ASSERT_TRUE(dc.CreatePrinterDC(marlo::gfx::kPdfPrinterName, nullptr));
    EXPECT_FALSE(dc.Rectangle(0, 0, 10, 10));
    EXPECT_FALSE(dc.TextOut(0, 0, u"x", 1));
    EXPECT_EQ(dc.StartPage(), SP_ERROR); // no document
    // Measuring needs no page.
    LOGFONTW lf = Font(u"Liberation Sans", -50);
    ASSERT_TRUE(dc.SelectFont(&lf));
    EXPECT_GT(dc.GetTextExtent(u"Hello", 5).cx, 50);
}

TEST_F(GraphicsTest, SubstitutedFaceIsReportedAsChosen)
{
    CDC dc;
    dc.CreateCompatibleDC();
    LOGFONTW arial = Font(u"Arial", -20);
    ASSERT_TRUE(dc.SelectFont(&arial));
    EXPECT_EQ(dc.GetTextFace(), CString(u"Liberation Sans"));
    LOGFONTW none = Font(u"No Such Face 123", -20);
    ASSERT_TRUE(dc.SelectFont(&none));
    EXPECT_FALSE(dc.GetTextFace().IsEmpty());
    TEXTMETRICW tm{};
    ASSERT_TRUE(dc.GetTextMetrics(&tm));
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 20);
    // A positive height asks for the cell height; a width narrows or widens the characters.
    LOGFONTW cell = Font(u"Liberation Sans", 100);
    ASSERT_TRUE(dc.SelectFont(&cell));
    ASSERT_TRUE(dc.GetTextMetrics(&tm));
    EXPECT_NEAR(tm.tmHeight, 100, 1);
    const LONG natural = dc.GetTextExtent(u"MMMM", 4).cx;
    cell.lfWidth = tm.tmAveCharWidth / 2;
    ASSERT_TRUE(dc.SelectFont(&cell));
    EXPECT_NEAR(dc.GetTextExtent(u"MMMM", 4).cx, natural / 2, natural / 20);
    // Hostile sizes are bounded, never refused with a crash.
    LOGFONTW huge = Font(u"Liberation Sans", -2000000000);
    EXPECT_TRUE(dc.SelectFont(&huge));
    EXPECT_LE(dc.GetTextExtent(u"x", 1).cx, 20000);
}

// The threshold conversion against Qt's on every grey level and on colours at every place of
// the stretches it passes over, for widths around the byte and stretch boundaries.
TEST_F(GraphicsTest, MonoConversionMatchesQtAtEveryLevelAndWidth)
{
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int width = 1; width <= 140; ++width) {
        QImage page(width, 300, QImage::Format_RGB32);
        page.fill(Qt::white);
        for (int y = 0; y < 256; ++y)
            page.setPixel((y * 7) % width, y, qRgb(y, y, y));
        for (int y = 256; y < 290; ++y)
            for (int n = 0; n < 3; ++n)
                page.setPixel(int(next() % uint32_t(width)), y, 0xFF000000u | (next() & 0xFFFFFF));
        for (int x = 0; x < width; ++x)
            page.setPixel(x, 295, 0xFF000000u | (next() & 0xFFFFFF));
        std::vector<char> inked;
        const QImage ours = marlo::gfx::ThresholdToMono(page, &inked);
        const QImage qt = page.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
        ASSERT_EQ(ours.size(), qt.size());
        for (int y = 0; y < page.height(); ++y) {
            bool any = false;
            for (int x = 0; x < width; ++x) {
                any = any || page.pixel(x, y) != 0xFFFFFFFFu;
                ASSERT_EQ(ours.pixel(x, y), qt.pixel(x, y)) << "width " << width << " at " << x << "," << y;
            }
            ASSERT_EQ(inked[size_t(y)] != 0, any) << "width " << width << " row " << y;
        }
        // Taken as a page: the same bits, and the page is white for the next one.
        QImage taken = page;
        ASSERT_EQ(marlo::gfx::TakeMonoPage(taken), ours) << width;
        QImage white(page.size(), QImage::Format_RGB32);
        white.fill(Qt::white);
        ASSERT_EQ(taken, white) << width;
        ASSERT_NE(page, white); // the page it was copied from keeps its dots
    }
}

// Text drawn on bitmaps keeps its shaped glyphs by font and text: a text drawn after others
// (the same words in other sizes, faces and angles among them) is the text a fresh context draws.
TEST_F(GraphicsTest, TextDrawnAgainIsTheTextAFreshContextDraws)
{
    struct Case {
        const char16_t* text;
        LONG height;
        LONG escapement;
        bool underline;
        int justification;
        bool rightToLeft; // the painter's direction, which orders mixed texts
    };
    const Case cases[] = {
        {u"Lot 12 best before", -40, 0, false, 0, false},
        {u"Lot 12 best before", -41, 0, false, 0, false},
        {u"Lot 12 best before", -40, 900, false, 0, false},
        {u"Lot 12 best before", -40, 0, true, 0, false},
        {u"Lot 12 best before", -40, 0, false, 30, false},
        {u"\u05E2\u05D1\u05E8\u05D9\u05EA and e\u0301", -40, 0, false, 0, false},
        {u"\u05E2\u05D1\u05E8\u05D9\u05EA and e\u0301", -40, 0, false, 0, true},
        {u"tab\there", -40, 0, false, 0, false},
    };
    auto draw = [](CDC& dc, const Case& c) {
        LOGFONTW lf = Font(u"Liberation Sans", c.height, c.escapement);
        lf.lfUnderline = c.underline;
        dc.SelectFont(&lf);
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextJustification(c.justification, c.justification ? 3 : 0);
        dc.GetPainter()->setLayoutDirection(c.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        const CString s(c.text);
        dc.TextOut(20, c.escapement ? 480 : 20, s.GetString(), s.GetLength());
        dc.SetTextJustification(0, 0);
    };
    CDC warm;
    ASSERT_TRUE(warm.CreateImageDC(600, 500, 300));
    for (const Case& c : cases)
        draw(warm, c);
    for (const Case& c : cases) {
        CDC fresh;
        ASSERT_TRUE(fresh.CreateImageDC(600, 500, 300));
        draw(fresh, c);
        ASSERT_TRUE(warm.PatBlt(0, 0, 600, 500, WHITENESS));
        draw(warm, c);
        const QImage& ours = *warm.GetImage();
        EXPECT_FALSE(Ink(ours, ours.rect()).isEmpty());
        EXPECT_EQ(ours, *fresh.GetImage())
            << CString(c.text).ToUtf8() << " " << c.height << " " << c.escapement << " " << c.rightToLeft;
    }
}

// Colours whose weighted grey sum (11 red + 16 green + 5 blue) lies just below or at the
// threshold of 128 * 32, each at every place of a row that has whole stretches and a rest.
TEST_F(GraphicsTest, MonoConversionDecidesColoursAtTheThreshold)
{
    struct Case {
        QRgb colour;
        bool dark;
    };
    const Case cases[] = {
        {qRgb(0, 255, 3), true},    {qRgb(0, 255, 4), false},     {qRgb(1, 255, 0), true},
        {qRgb(1, 255, 1), false},   {qRgb(255, 80, 2), true},     {qRgb(255, 80, 3), false},
        {qRgb(255, 0, 255), true},  {qRgb(255, 1, 255), false},   {qRgb(127, 127, 127), true},
        {qRgb(128, 128, 128), false}, {qRgb(0, 0, 0), true},      {qRgb(255, 255, 254), false},
    };
    const int width = 133;
    for (const Case& c : cases) {
        QImage page(width, width, QImage::Format_RGB32);
        page.fill(Qt::white);
        for (int y = 0; y < width; ++y)
            page.setPixel(y, y, c.colour);
        std::vector<char> inked;
        const QImage ours = marlo::gfx::ThresholdToMono(page, &inked);
        const QImage qt = page.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
        for (int y = 0; y < width; ++y) {
            ASSERT_EQ(qGray(ours.pixel(y, y)) < 128, c.dark) << std::hex << c.colour << std::dec << " at " << y;
            ASSERT_EQ(ours.pixel(y, y), qt.pixel(y, y)) << std::hex << c.colour << std::dec << " at " << y;
            ASSERT_EQ(ours.pixel((y + 1) % width, y), qt.pixel((y + 1) % width, y));
            EXPECT_TRUE(inked[size_t(y)]);
        }
    }
}

// One device context prints document after document: each page must be what a fresh context
// prints, whatever the pages before it inked, in one bit or in colour, and when the size changes.
TEST_F(GraphicsTest, KeptPageBitmapPrintsAsAFreshContext)
{
    struct Doc {
        SHORT widthTenths;
        bool mono;
        int figure;
    };
    const Doc docs[] = {{500, true, 0}, {500, true, 1}, {500, false, 2}, {500, true, 1},
                        {400, true, 0}, {500, true, 2}, {500, true, 3}};
    auto draw = [](CDC& dc, int figure) {
        LOGBRUSH black{BS_SOLID, RGB(0, 0, 0), 0};
        dc.SelectBrush(&black);
        switch (figure) {
        case 0: dc.Rectangle(10, 10, 300, 200); break;              // rows 10..199
        case 1: dc.Ellipse(100, 150, 250, 330); break;              // rows around 150..329
        case 2: {
            LOGFONTW lf = Font(u"Liberation Sans", -50);
            dc.SelectFont(&lf);
            dc.SetTextColor(RGB(200, 30, 30));
            dc.TextOut(20, 250, u"Lot 12", 6);
            break;
        }
        default: break;                                               // an empty page
        }
    };
    auto print = [&](CDC& dc, const Doc& doc, const QString& name) {
        auto dm = DevMode(marlo::gfx::kPngPrinterName, 300, doc.widthTenths, 400);
        reinterpret_cast<DEVMODEA*>(dm.data())->dmColor = doc.mono ? DMCOLOR_MONOCHROME : DMCOLOR_COLOR;
        if (!dc.IsValid()) {
            EXPECT_TRUE(dc.CreatePrinterDC(marlo::gfx::kPngPrinterName, reinterpret_cast<DEVMODEA*>(dm.data())));
        } else
            EXPECT_TRUE(dc.ResetDC(reinterpret_cast<DEVMODEA*>(dm.data())));
        const std::u16string out = (dir.path() + "/" + name).toStdU16String();
        DOCINFO info;
        info.lpszDocName = u"kept";
        info.lpszOutput = out.c_str();
        EXPECT_GT(dc.StartDoc(&info), 0);
        EXPECT_GT(dc.StartPage(), 0);
        draw(dc, doc.figure);
        EXPECT_GT(dc.EndPage(), 0);
        EXPECT_GT(dc.EndDoc(), 0);
        return QImage(dir.path() + "/" + name + "-0001.png").convertToFormat(QImage::Format_RGB32);
    };
    CDC shared;
    int i = 0;
    for (const Doc& doc : docs) {
        SCOPED_TRACE(i);
        const QImage kept = print(shared, doc, QStringLiteral("kept%1").arg(i));
        CDC fresh;
        const QImage alone = print(fresh, doc, QStringLiteral("fresh%1").arg(i));
        ASSERT_FALSE(alone.isNull());
        EXPECT_EQ(kept, alone);
        ++i;
    }
}

// A context that goes through more fonts than it keeps, at two resolutions, answers every
// measure as a fresh context does: no font's measures stay with another.
TEST_F(GraphicsTest, KeptFontsMeasureAsFreshOnes)
{
    std::vector<LOGFONTW> fonts;
    const char16_t* faces[] = {u"Liberation Sans", u"Liberation Serif", u"Liberation Mono", u"DejaVu Sans"};
    for (int i = 0; i < 40; ++i) {
        LOGFONTW lf = Font(faces[i % 4], i % 5 == 4 ? 30 + i : -(12 + i));
        lf.lfWeight = i % 3 == 0 ? FW_BOLD : FW_NORMAL;
        lf.lfItalic = BYTE(i % 7 == 0);
        lf.lfWidth = i % 6 == 5 ? 8 : 0;
        lf.lfEscapement = (i % 4) * 900;
        lf.lfCharSet = BYTE(i % 9 == 0 ? 238 : 0);
        lf.lfPitchAndFamily = BYTE(i % 8 == 0 ? FIXED_PITCH | FF_MODERN : 0);
        fonts.push_back(lf);
    }
    struct Measures {
        SIZE extent;
        TEXTMETRICW tm;
        CString face;
    };
    auto measure = [](CDC& dc, const LOGFONTW& lf) {
        Measures m{};
        EXPECT_TRUE(dc.SelectFont(&lf));
        dc.GetTextExtentPoint32(u"Wide text 42", 12, &m.extent);
        dc.GetTextMetrics(&m.tm);
        m.face = dc.GetTextFace();
        return m;
    };
    CDC shared;
    for (int round = 0; round < 4; ++round) {
        const double dpi = round % 2 ? 203 : 300;
        ASSERT_TRUE(shared.CreateCompatibleDC(dpi));
        for (size_t i = 0; i < fonts.size(); ++i) {
            const size_t k = round < 2 ? i : fonts.size() - 1 - i;
            SCOPED_TRACE(testing::Message() << "round " << round << " font " << k);
            CDC fresh;
            ASSERT_TRUE(fresh.CreateCompatibleDC(dpi));
            const Measures a = measure(shared, fonts[k]), b = measure(fresh, fonts[k]);
            EXPECT_EQ(a.extent.cx, b.extent.cx);
            EXPECT_EQ(a.extent.cy, b.extent.cy);
            EXPECT_EQ(a.tm.tmHeight, b.tm.tmHeight);
            EXPECT_EQ(a.tm.tmAscent, b.tm.tmAscent);
            EXPECT_EQ(a.tm.tmAveCharWidth, b.tm.tmAveCharWidth);
            EXPECT_EQ(a.tm.tmWeight, b.tm.tmWeight);
            EXPECT_EQ(a.tm.tmItalic, b.tm.tmItalic);
            EXPECT_EQ(a.tm.tmCharSet, b.tm.tmCharSet);
            EXPECT_EQ(a.tm.tmPitchAndFamily, b.tm.tmPitchAndFamily);
            EXPECT_EQ(a.tm.tmDigitizedAspectX, b.tm.tmDigitizedAspectX);
            EXPECT_EQ(a.tm.tmDigitizedAspectY, b.tm.tmDigitizedAspectY);
            EXPECT_EQ(a.face, b.face);
        }
    }
    // A face that fills its whole field, with no terminator, is read within the field.
    auto full = std::make_unique<LOGFONTW>(Font(u"", -20));
    for (int i = 0; i < LF_FACESIZE; ++i)
        full->lfFaceName[i] = u'Z';
    EXPECT_TRUE(shared.SelectFont(full.get()));
    EXPECT_GT(shared.GetTextExtent(u"x", 1).cx, 0);
}

TEST_F(GraphicsTest, DeviceModeKeepsPrivateBytesAndChecksFields)
{
    HANDLE h = marlo::gfx::OpenPrinter(marlo::gfx::kPdfPrinterName);
    ASSERT_TRUE(h);
    std::vector<BYTE> block(sizeof(DEVMODEA) + 8, 0);
    DEVMODEA* dm = reinterpret_cast<DEVMODEA*>(block.data());
    marlo::gfx::DocumentProperties(h, dm, nullptr, DM_OUT_BUFFER);
    dm->dmDriverExtra = 8;
    for (int i = 0; i < 8; ++i)
        block[148 + i] = BYTE(0xA0 + i);
    dm->dmCopies = -4;
    dm->dmOrientation = DMORIENT_LANDSCAPE;
    EXPECT_EQ(marlo::gfx::DocumentProperties(h, dm, dm, DM_IN_BUFFER | DM_OUT_BUFFER), 1);
    EXPECT_EQ(dm->dmCopies, 1);
    EXPECT_EQ(dm->dmDriverExtra, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(block[148 + i], BYTE(0xA0 + i));
    const auto g = marlo::gfx::GeometryOf(dm);
    EXPECT_EQ(g.widthTenths, 2970); // A4 turned
    marlo::gfx::ClosePrinter(h);
    EXPECT_EQ(marlo::gfx::OpenPrinter(u"no such printer"), nullptr);
}

} // namespace

// Figures with coordinates near the ends of the 32-bit range: their sizes are computed without
// overflow, so a figure that covers the page is drawn instead of vanishing.
namespace {

using graphicstest::EnsureApp;

bool CentreDark(const CDC& dc) { return qGray(dc.GetImage()->pixel(50, 50)) < 128; }

TEST(CDCExtremeCoords, FiguresCoveringThePageAtExtremeCoordinatesAreDrawn)
{
    EnsureApp();
    constexpr int kFar = 2000000000;
    LOGBRUSH black{BS_SOLID, RGB(0, 0, 0), 0};
    LOGPEN none{PS_NULL, POINT{0, 0}, 0};
    struct Case {
        const char* what;
        BOOL (*draw)(CDC&);
    };
    const Case cases[] = {
        {"rectangle", [](CDC& dc) { return dc.Rectangle(-kFar, -kFar, kFar, kFar); }},
        {"ellipse", [](CDC& dc) { return dc.Ellipse(-kFar, -kFar, kFar, kFar); }},
        {"round rectangle", [](CDC& dc) { return dc.RoundRect(-kFar, -kFar, kFar, kFar, INT_MIN, INT_MIN); }},
        {"bitmap", [](CDC& dc) {
             CBitmapImage bitmap;
             if (!bitmap.Create(1, 1))
                 return BOOL(FALSE);
             bitmap.SetPixel(0, 0, 0xFF000000);
             return dc.DrawBitmap(bitmap, RECT{-kFar, -kFar, kFar, kFar}, nullptr, SRCCOPY);
         }},
    };
    for (const Case& c : cases) {
        CDC dc;
        ASSERT_TRUE(dc.CreateImageDC(100, 100, 96));
        dc.SelectBrush(&black);
        dc.SelectPen(&none);
        EXPECT_TRUE(c.draw(dc)) << c.what;
        EXPECT_TRUE(CentreDark(dc)) << c.what;
    }
}

} // namespace
