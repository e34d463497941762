// Where the file printers put what is drawn: PDF pages of the exact paper size, each axis at its
// own resolution, shapes on the dots GDI fills on PNG and PDF pages alike, and documents that
// leave no pages of an earlier run behind.
#include "GuiApp.h"
#include "platform/graphics/CBitmapImage.h"
#include "platform/graphics/CDC.h"
#include "platform/graphics/Spooler.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace {

using graphicstest::Dark;
using graphicstest::EnsureApp;

bool HaveTool(const char* name) { return !QStandardPaths::findExecutable(QString::fromUtf8(name)).isEmpty(); }

// The output of a program run with its arguments (no shell); empty when it fails.
QByteArray RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QByteArray();
    return p.readAllStandardOutput();
}

// The first page of a PDF rendered without smoothing at a resolution (one pixel a dot when it
// is the document's), as pdftoppm renders for a printer.
QImage RenderPdf(const QString& pdf, int dpiX, int dpiY)
{
    const QString base = pdf + QStringLiteral("-render");
    RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-singlefile"),
                                     QStringLiteral("-rx"), QString::number(dpiX), QStringLiteral("-ry"),
                                     QString::number(dpiY), QStringLiteral("-aa"), QStringLiteral("no"),
                                     QStringLiteral("-aaVector"), QStringLiteral("no"), QStringLiteral("-png"), pdf, base});
    QImage img(base + QStringLiteral(".png"));
    return img.convertToFormat(QImage::Format_RGB32);
}

// A device mode of a user paper (tenths of a millimetre) at a resolution.
DEVMODEA Page(SHORT width, SHORT height, SHORT dpiX, SHORT dpiY)
{
    DEVMODEA dm{};
    dm.dmSize = sizeof dm;
    dm.dmFields = DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH | DM_PRINTQUALITY | DM_YRESOLUTION;
    dm.dmPaperSize = DMPAPER_USER;
    dm.dmPaperWidth = width;
    dm.dmPaperLength = height;
    dm.dmPrintQuality = dpiX;
    dm.dmYResolution = dpiY;
    return dm;
}

class PageGeometryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        ASSERT_TRUE(dir.isValid());
    }
    // Prints pages drawn by draw(dc, page) on a file printer to output; EndDoc's answer.
    int Print(const CString& printer, const DEVMODEA& dm, const QString& output, int pages,
              const std::function<void(CDC&, int)>& draw = {})
    {
        CDC dc;
        EXPECT_TRUE(dc.CreatePrinterDC(printer, &dm));
        const std::u16string out = output.toStdU16String();
        DOCINFO info;
        info.lpszDocName = u"geometry";
        info.lpszOutput = out.c_str();
        EXPECT_GT(dc.StartDoc(&info), 0);
        for (int page = 0; page < pages; ++page) {
            EXPECT_GT(dc.StartPage(), 0);
            if (draw)
                draw(dc, page);
            EXPECT_GT(dc.EndPage(), 0);
        }
        return dc.EndDoc();
    }
    QString Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    QTemporaryDir dir;
};

// The dark dots of a page inside a window, as "x,y" texts, for comparing with what GDI fills.
std::set<std::pair<int, int>> DarkIn(const QImage& img, const QRect& window)
{
    std::set<std::pair<int, int>> dots;
    for (int y = window.top(); y <= window.bottom(); ++y)
        for (int x = window.left(); x <= window.right(); ++x)
            if (Dark(img, x, y))
                dots.emplace(x, y);
    return dots;
}

std::set<std::pair<int, int>> Block(int left, int top, int right, int bottom) // right, bottom exclusive
{
    std::set<std::pair<int, int>> dots;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            dots.emplace(x, y);
    return dots;
}

// A PDF page has the paper's size to the fraction of a point, and a frame on the page's edge
// keeps its right and bottom sides. A paper changed between pages sizes the pages after it.
TEST_F(PageGeometryTest, PdfPageHasTheExactPaperSize)
{
    if (!HaveTool("pdfinfo") || !HaveTool("pdftoppm"))
        GTEST_SKIP() << "poppler-utils not installed";
    const DEVMODEA dm = Page(1000, 500, 203, 203);
    const QString pdf = Path("exact.pdf");
    LOGPEN pen{PS_SOLID, POINT{1, 0}, RGB(0, 0, 0)};
    LOGBRUSH hollow{BS_NULL, 0, 0};
    // Pages 1 and 2 on the paper, 3 and 4 on a smaller one, 5 on the paper again.
    const DEVMODEA small = Page(600, 400, 203, 203);
    ASSERT_GT(Print(marlo::gfx::kPdfPrinterName, dm, pdf, 5,
                    [&](CDC& dc, int page) {
                        dc.SelectPen(&pen);
                        dc.SelectBrush(&hollow);
                        dc.Rectangle(0, 0, dc.GetDeviceCaps(HORZRES), dc.GetDeviceCaps(VERTRES));
                        if (page == 1 || page == 3)
                            dc.ResetDC(page == 1 ? &small : &dm);
                    }),
              0);
    const QString info =
        QString::fromUtf8(RunTool(QStringLiteral("pdfinfo"), {QStringLiteral("-l"), QStringLiteral("5"), pdf})).simplified();
    // 100 x 50 mm = 283.465 x 141.732 points, 60 x 40 mm = 170.079 x 113.386 points.
    for (const char* size : {"Page 1 size: 283.465 x 141.732 pts", "Page 2 size: 283.465 x 141.732 pts",
                             "Page 3 size: 170.079 x 113.386 pts", "Page 4 size: 170.079 x 113.386 pts",
                             "Page 5 size: 283.465 x 141.732 pts"})
        EXPECT_TRUE(info.contains(QLatin1String(size))) << size << ": " << info.toStdString();
    const QImage img = RenderPdf(pdf, 203, 203);
    ASSERT_FALSE(img.isNull());
    // 799 x 400 dots; the frame's last column and row are on the page.
    ASSERT_GE(img.width(), 799);
    ASSERT_GE(img.height(), 400);
    for (int y : {50, 200, 350})
        EXPECT_TRUE(Dark(img, 798, y)) << "right side, row " << y;
    for (int x : {50, 400, 750})
        EXPECT_TRUE(Dark(img, x, 399)) << "bottom side, column " << x;
}

// At 300 x 600 dpi a square asked at 10..20 mm on both axes lands there, on PDF and PNG pages.
TEST_F(PageGeometryTest, EachAxisHasItsOwnResolution)
{
    if (!HaveTool("pdftoppm"))
        GTEST_SKIP() << "poppler-utils not installed";
    const DEVMODEA dm = Page(500, 500, 300, 600);
    LOGPEN none{PS_NULL, POINT{0, 0}, 0};
    LOGBRUSH black{BS_SOLID, RGB(0, 0, 0), 0};
    auto square = [&](CDC& dc, int) {
        EXPECT_EQ(dc.GetDeviceCaps(LOGPIXELSY), 600);
        dc.SelectPen(&none);
        dc.SelectBrush(&black);
        // 10..20 mm: 118..236 dots across, 236..472 down (and one dot more: a null pen's fill
        // stops a dot short of the right and bottom edges).
        dc.Rectangle(118, 236, 237, 473);
    };
    ASSERT_GT(Print(marlo::gfx::kPdfPrinterName, dm, Path("axes.pdf"), 1, square), 0);
    ASSERT_GT(Print(marlo::gfx::kPngPrinterName, dm, Path("axes"), 1, square), 0);
    const QImage pdf = RenderPdf(Path("axes.pdf"), 300, 600);
    const QImage png(Path("axes-0001.png"));
    for (const QImage& img : {pdf, png}) {
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(DarkIn(img, QRect(0, 0, 300, 800)), Block(118, 236, 236, 472));
    }
}

// Shapes fill the dots GDI fills, wherever they are, at every resolution, on both kinds of page:
// a null pen's rectangle ends a dot before the right and bottom edges, a polygon's fill covers
// the dots whose centres are inside, a one-dot line leaves out its last dot, and a one-dot pen's
// frame is on the rectangle's outer dots.
TEST_F(PageGeometryTest, ShapesFillTheDotsGdiFills)
{
    if (!HaveTool("pdftoppm"))
        GTEST_SKIP() << "poppler-utils not installed";
    LOGPEN none{PS_NULL, POINT{0, 0}, 0};
    LOGPEN thin{PS_SOLID, POINT{1, 0}, RGB(0, 0, 0)};
    LOGBRUSH black{BS_SOLID, RGB(0, 0, 0), 0};
    LOGBRUSH hollow{BS_NULL, 0, 0};
    struct Shape {
        const char* what;
        std::function<void(CDC&, int, int)> draw;
        std::function<std::set<std::pair<int, int>>(int, int)> dots;
    };
    const Shape shapes[] = {
        {"filled rectangle, null pen",
         [&](CDC& dc, int x, int y) {
             dc.SelectPen(&none);
             dc.SelectBrush(&black);
             dc.Rectangle(x, y, x + 10, y + 7);
         },
         [](int x, int y) { return Block(x, y, x + 9, y + 6); }},
        {"filled polygon, null pen",
         [&](CDC& dc, int x, int y) {
             dc.SelectPen(&none);
             dc.SelectBrush(&black);
             const POINT corners[] = {{x, y}, {x + 10, y}, {x + 10, y + 7}, {x, y + 7}};
             dc.Polygon(corners, 4);
         },
         [](int x, int y) { return Block(x, y, x + 10, y + 7); }},
        {"horizontal one-dot line",
         [&](CDC& dc, int x, int y) {
             dc.SelectPen(&thin);
             const POINT line[] = {{x, y}, {x + 30, y}};
             dc.Polyline(line, 2);
         },
         [](int x, int y) { return Block(x, y, x + 30, y + 1); }},
        {"vertical one-dot line",
         [&](CDC& dc, int x, int y) {
             dc.SelectPen(&thin);
             dc.MoveTo(x, y);
             dc.LineTo(x, y + 12);
         },
         [](int x, int y) { return Block(x, y, x + 1, y + 12); }},
        {"frame of a one-dot pen",
         [&](CDC& dc, int x, int y) {
             dc.SelectPen(&thin);
             dc.SelectBrush(&hollow);
             dc.Rectangle(x, y, x + 10, y + 8);
         },
         [](int x, int y) {
             auto d = Block(x, y, x + 10, y + 8);
             for (const auto& in : Block(x + 1, y + 1, x + 9, y + 7))
                 d.erase(in);
             return d;
         }},
    };
    constexpr int kSteps = 7; // positions per shape, a dot apart, so that every phase is met
    for (const SHORT dpi : {203, 300, 600}) {
        const DEVMODEA dm = Page(500, 500, dpi, dpi);
        auto draw = [&](CDC& dc, int) {
            for (size_t s = 0; s < std::size(shapes); ++s)
                for (int i = 0; i < kSteps; ++i)
                    shapes[s].draw(dc, 20 + i * 50 + i, 20 + int(s) * 50 + i);
        };
        const QString name = QStringLiteral("shapes%1").arg(dpi);
        ASSERT_GT(Print(marlo::gfx::kPdfPrinterName, dm, dir.filePath(name + QStringLiteral(".pdf")), 1, draw), 0);
        ASSERT_GT(Print(marlo::gfx::kPngPrinterName, dm, dir.filePath(name), 1, draw), 0);
        const QImage pages[] = {RenderPdf(dir.filePath(name + QStringLiteral(".pdf")), dpi, dpi),
                                QImage(dir.filePath(name + QStringLiteral("-0001.png")))};
        for (const QImage& img : pages) {
            ASSERT_FALSE(img.isNull());
            const char* kind = &img == &pages[0] ? "pdf" : "png";
            for (size_t s = 0; s < std::size(shapes); ++s)
                for (int i = 0; i < kSteps; ++i) {
                    const int x = 20 + i * 50 + i, y = 20 + int(s) * 50 + i;
                    EXPECT_EQ(DarkIn(img, QRect(x - 5, y - 5, 45, 22)), shapes[s].dots(x, y))
                        << kind << " " << dpi << " dpi, " << shapes[s].what << " at " << x << "," << y;
                }
        }
    }
}

// A picture on a PDF page is stored without loss: JPEG blurs a symbol's or a logo's edges.
TEST_F(PageGeometryTest, PdfPicturesAreStoredWithoutLoss)
{
    if (!HaveTool("pdfimages"))
        GTEST_SKIP() << "poppler-utils not installed";
    CBitmapImage checker;
    ASSERT_TRUE(checker.Create(64, 64));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            checker.SetPixel(x, y, ((x / 3 + y / 5) % 2) ? 0xFF000000 : 0xFFFFFFFF);
    const QString pdf = Path("picture.pdf");
    ASSERT_GT(Print(marlo::gfx::kPdfPrinterName, Page(500, 500, 300, 300), pdf, 1,
                    [&](CDC& dc, int) { dc.DrawBitmap(checker, RECT{10, 10, 138, 138}, nullptr, SRCCOPY); }),
              0);
    const QString list = QString::fromUtf8(RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}));
    EXPECT_EQ(list.count(u'\n'), 3) << list.toStdString(); // the headings and one picture
    EXPECT_FALSE(list.contains(QStringLiteral("jpeg"))) << list.toStdString();
}

// A run that prints no page fails and leaves no file of that name; a run never leaves pages
// of an earlier, longer run beside its own.
TEST_F(PageGeometryTest, RunsLeaveNoOlderPagesBehind)
{
    const DEVMODEA dm = Page(500, 300, 203, 203);
    const QString pdf = Path("run.pdf"), png = Path("run");
    ASSERT_GT(Print(marlo::gfx::kPdfPrinterName, dm, pdf, 1), 0);
    ASSERT_GT(Print(marlo::gfx::kPngPrinterName, dm, png, 3), 0);
    auto files = [&] { return QDir(dir.path()).entryList(QDir::Files, QDir::Name).join(u' ').toStdString(); };
    EXPECT_EQ(files(), "run-0001.png run-0002.png run-0003.png run.pdf");
    // A file of the user's whose name only looks like a later page.
    QFile user(Path("run-2024.png"));
    ASSERT_TRUE(user.open(QIODevice::WriteOnly));
    user.write("the user's picture");
    user.close();

    // A shorter run: its pages only, and the user's file stays.
    ASSERT_GT(Print(marlo::gfx::kPngPrinterName, dm, png, 2), 0);
    EXPECT_EQ(files(), "run-0001.png run-0002.png run-2024.png run.pdf");
    // Another document's pages whose name only starts alike stay.
    ASSERT_GT(Print(marlo::gfx::kPngPrinterName, dm, Path("run-x"), 1), 0);

    // No page: a failure, and nothing of that name is left to pass for its output.
    EXPECT_EQ(Print(marlo::gfx::kPdfPrinterName, dm, pdf, 0), SP_ERROR);
    EXPECT_EQ(Print(marlo::gfx::kPngPrinterName, dm, png, 0), SP_ERROR);
    EXPECT_EQ(files(), "run-2024.png run-x-0001.png");
}

} // namespace

// A document name whose characters, written as the title's UTF-16 bytes, read like a page's
// box (U+2F4D U+6564 ... is "/MediaBox [0 0 1 1] ") leaves every page its exact size and the
// name as it was.
TEST_F(PageGeometryTest, DocumentNameLikeAPageBoxLeavesThePagesExact)
{
    if (!HaveTool("pdfinfo"))
        GTEST_SKIP() << "poppler-utils not installed";
    const std::string box = "/MediaBox [0 0 1 1] ";
    std::u16string name = u"a(\\"; // a parenthesis and a backslash, which the writer escapes
    for (size_t i = 0; i + 1 < box.size(); i += 2)
        name += char16_t((unsigned(box[i]) << 8) | unsigned(box[i + 1]));
    const QString pdf = Path("named.pdf");
    CDC dc;
    const DEVMODEA dm = Page(1000, 500, 203, 203);
    ASSERT_TRUE(dc.CreatePrinterDC(marlo::gfx::kPdfPrinterName, &dm));
    const std::u16string out = pdf.toStdU16String();
    DOCINFO info;
    info.lpszDocName = name.c_str();
    info.lpszOutput = out.c_str();
    ASSERT_GT(dc.StartDoc(&info), 0);
    ASSERT_GT(dc.StartPage(), 0);
    ASSERT_GT(dc.EndPage(), 0);
    ASSERT_GT(dc.EndDoc(), 0);
    const QString text = QString::fromUtf8(RunTool(QStringLiteral("pdfinfo"), {pdf})).simplified();
    EXPECT_TRUE(text.contains(QStringLiteral("Page size: 283.465 x 141.732 pts"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Title: ") + QString::fromStdU16String(name).trimmed()))
        << text.toStdString();
}
