// Text lines drawn as pictures on a thermal printer: colours, raster operations, the driver
// text and the rendered dots.
#include "KrvFakes.h"
#include "TextFixture.h"
#include "engine/printing/PrintingFixture.h"

#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "drawing/CDrawString.h"
#include "drawing/CDrawText.h"
#include "drawing/QnFont.h"
#include "drawing/TextRunBitmap.h"
#include "platform/foundation/CodePage.h"
#include "platform/graphics/Spooler.h"

using namespace drawing_test;

TEST(TextRunBitmap, ColoursAndRasterOperations)
{
    constexpr COLORREF W = 0xFFFFFF, B = 0, R = 0x0000FF;
    struct Row {
        COLORREF fore, back;
        LONG caps;
        BOOL mono;
        COLORREF wantFore, wantBack;
        DWORD rop;
    } rows[] = {
        // Spooler printers: all capability bits, colours kept.
        {B, W, -1, FALSE, B, W, kRopSourceXnor},
        // White on black on a driver with colour capability bit 1 in its high word: an
        // inverted picture, drawn with XNOR.
        {W, B, 0x00010000, TRUE, W, B, kRopSourceXnor},
        // The driver asks for black text (low word set): fore black, back white.
        {W, B, 0x00010001, TRUE, B, W, kRopSourceXnor},
        // No colour capabilities: a plain copy, colours kept.
        {B, W, 0, TRUE, B, W, kRopSourceCopy},
        // A colour that is neither black nor white is never changed.
        {R, W, 0x00070001, TRUE, R, W, kRopSourceXnor},
        // Not a picture line: colours kept whatever the driver says.
        {W, B, 0x00010001, FALSE, W, B, kRopSourceXnor},
    };
    for (const Row& r : rows) {
        const CRunColours c = ChooseRunColours(r.fore, r.back, r.caps, r.mono);
        EXPECT_EQ(c.fore, r.wantFore) << std::hex << r.fore << " " << r.caps;
        EXPECT_EQ(c.back, r.wantBack) << std::hex << r.fore << " " << r.caps;
        EXPECT_EQ(PictureRop(c.colourCaps), r.rop) << std::hex << r.fore << " " << r.caps;
    }
    struct { LONG count; int bits; } bits[] = {{0, 32}, {2, 1}, {16, 4}, {256, 8}, {1, 1}};
    for (const auto& b : bits)
        EXPECT_EQ(BitsForColourCount(b.count), b.bits) << b.count;
}

class LinePicture : public ::testing::Test {
protected:
    void SetUp() override { EnsureGuiApplication(); }
    static LOGFONTW Font(LONG heightDots)
    {
        LOGFONTW lf{};
        lf.lfHeight = -heightDots;
        lf.lfWeight = 400;
        std::u16string face = u"DejaVu Sans";
        std::copy(face.begin(), face.end(), lf.lfFaceName);
        return lf;
    }
};

TEST_F(LinePicture, WhiteOnBlackIsDrawnThroughXnorWithTheDriverText)
{
    KrvRecord rec;
    rec.driverCaps = 0x00010000;
    CFakeKrvPrinter printer(&rec, 203);
    const CRunColours colours = ChooseRunColours(0xFFFFFF, 0, printer.GetDriverCaps(2, 1), TRUE);
    const UINT savedCp = marlo::GetAnsiCodePage();
    marlo::SetAnsiCodePage(1252);
    const RECT rect{100, 50, 400, 90};
    ASSERT_TRUE(DrawLinePicture(&printer, Font(32), CString(u"Caf\u00E9 \U0001F600"), rect, colours, 0));
    marlo::SetAnsiCodePage(savedCp);
    ASSERT_EQ(rec.texts.size(), 1u);
    EXPECT_EQ(rec.texts[0], QByteArray("Caf\xE9 ?"));
    ASSERT_EQ(rec.pictures.size(), 1u);
    const auto& p = rec.pictures[0];
    ASSERT_TRUE(p.present);
    EXPECT_EQ(p.rop, kRopSourceXnor);
    EXPECT_EQ(p.bkMode, TRANSPARENT);
    EXPECT_EQ(p.bkColor, 0u);
    EXPECT_EQ(p.rect.left, 100);
    // Two colours only: white text dots on black.
    int white = 0, black = 0, other = 0;
    for (int y = 0; y < p.image.GetHeight(); ++y)
        for (int x = 0; x < p.image.GetWidth(); ++x) {
            const DWORD px = p.image.GetPixel(x, y) & 0xFFFFFF;
            (px == 0xFFFFFF ? white : px == 0 ? black : other)++;
        }
    EXPECT_EQ(other, 0);
    EXPECT_GT(white, 50);
    EXPECT_GT(black, white);
    // About as high as the font's cell at 203 dpi.
    EXPECT_GE(p.image.GetHeight(), 32);
    EXPECT_LE(p.image.GetHeight(), 48);
}

TEST_F(LinePicture, EmptyLinesDrawNoPicture)
{
    KrvRecord rec;
    CFakeKrvPrinter printer(&rec, 203);
    const CRunColours colours = ChooseRunColours(0, 0xFFFFFF, 0, TRUE);
    ASSERT_TRUE(DrawLinePicture(&printer, Font(32), CString(), RECT{0, 0, 10, 10}, colours, 0));
    ASSERT_EQ(rec.pictures.size(), 1u);
    EXPECT_FALSE(rec.pictures[0].present);
    EXPECT_EQ(rec.texts.size(), 1u);
}

// A line picture is bounded: a line in a hostile character size is refused before a picture of
// gigabytes is made, while large real lines still render.
TEST_F(LinePicture, HugeLinesAreRefusedLargeOnesRender)
{
    CBitmapImage out;
    EXPECT_FALSE(RenderTextPicture(Font(16000), CString(u"WW"), 0, 0xFFFFFF, 2, 0, 203, 203, out));
    EXPECT_EQ(out.GetWidth(), 0);
    ASSERT_TRUE(RenderTextPicture(Font(600), CString(u"Wide 42"), 0, 0xFFFFFF, 2, 0, 203, 203, out));
    EXPECT_GE(out.GetHeight(), 600);
}

// A line rendered again is the same picture, even after whoever received the first one changed
// it; another text or other colours are another picture.
TEST_F(LinePicture, ALineRenderedAgainIsTheSamePicture)
{
    CBitmapImage first, again, inverted, other;
    ASSERT_TRUE(RenderTextPicture(Font(32), CString(u"Price:"), 0, 0xFFFFFF, 2, 0, 203, 203, first));
    const QImage before = first.GetImage().copy();
    first.GetImage().fill(Qt::black);
    ASSERT_TRUE(RenderTextPicture(Font(32), CString(u"Price:"), 0, 0xFFFFFF, 2, 0, 203, 203, again));
    EXPECT_EQ(again.GetImage(), before);
    ASSERT_TRUE(RenderTextPicture(Font(32), CString(u"Price:"), 0xFFFFFF, 0, 2, 0, 203, 203, inverted));
    ASSERT_EQ(inverted.GetImage().size(), before.size());
    EXPECT_EQ(inverted.GetImage().pixel(0, 0) & 0xFFFFFF, 0u);
    EXPECT_NE(inverted.GetImage(), before);
    ASSERT_TRUE(RenderTextPicture(Font(32), CString(u"Price;"), 0, 0xFFFFFF, 2, 0, 203, 203, other));
    EXPECT_NE(other.GetImage(), before);
}

// A thermal printer whose dots are not square measures a font it does not hold, at its natural
// width, as the font is printed: the same length on the page whatever the resolutions.
TEST_F(LinePicture, PrintersWithDotsThatAreNotSquareMeasureTheFontsShape)
{
    struct Case {
        double dpiX, dpiY;
    } cases[] = {{203, 203}, {406, 203}, {203, 406}, {300, 600}};
    double reference = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpiX << " x " << c.dpiY);
        KrvRecord rec;
        CFakeKrvPrinter thermal(&rec, c.dpiX, c.dpiY);
        LOGFONTW lf = Font(LONG(std::lround(4.0 / 25.4 * c.dpiY))); // 4 mm
        ASSERT_TRUE(thermal.SelectFont(&lf));
        const CString text(u"Best before 12");
        const double inches = thermal.GetTextExtent(text.GetString(), text.GetLength()).cx / c.dpiX;
        if (reference == 0)
            reference = inches;
        EXPECT_NEAR(inches / reference, 1.0, 0.03);
    }
}

// A paragraph drawn on a thermal printer in a font the printer does not hold: every line goes
// to the driver as its text and as a picture, turned with the paragraph; none as printer text.
class ThermalParagraph : public PngPrinterDocTest {
protected:
    // A 4 mm font the thermal printer does not hold.
    QnFont MakeFont() { return TrueTypeFont(&doc, 400); }
    // What a run's lines send to a thermal printer of those resolutions and capabilities.
    static KrvRecord DrawOnThermal(CDrawString* run, double dpiX, double dpiY, LONG driverCaps = 0)
    {
        KrvRecord rec;
        rec.driverCaps = driverCaps;
        CFakeKrvPrinter thermal(&rec, dpiX, dpiY);
        POINT at{0, 0};
        LONG limit = 0;
        run->DrawRun(&thermal, 1, at, limit);
        return rec;
    }
};

TEST_F(ThermalParagraph, LinesInFontsThePrinterLacksArePictures)
{
    QnFont font = MakeFont();
    font.SetForeColor(0xFFFFFF);
    font.SetBackColor(0);
    ASSERT_FALSE(font.IsDevice());
    int leadingInk = -1;
    for (const LONG rotation : {0, 900, 2700}) {
        SCOPED_TRACE(rotation);
        const POINT origin{1000, 1000};
        CDrawText text(&doc, &origin);
        auto* run = new CDrawString(&doc, &text, &font, CString(u"Lot 12\n\nBest before"), nullptr);
        text.AppendRun(run);
        text.Recalc();
        text.SetRotationValue(rotation);
        const KrvRecord rec = DrawOnThermal(run, 203, 203, 0x00010000);
        EXPECT_TRUE(rec.textOuts.empty());
        ASSERT_EQ(rec.texts.size(), 3u);
        EXPECT_EQ(rec.texts[0], QByteArray("Lot 12"));
        EXPECT_EQ(rec.texts[2], QByteArray("Best before"));
        ASSERT_EQ(rec.pictures.size(), 3u);
        EXPECT_FALSE(rec.pictures[1].present); // the empty line
        for (const size_t i : {size_t(0), size_t(2)}) {
            const auto& p = rec.pictures[i];
            ASSERT_TRUE(p.present);
            // White on black on a driver with colour bit 1: XNOR, transparent, over black.
            EXPECT_EQ(p.rop, kRopSourceXnor);
            EXPECT_EQ(p.bkMode, TRANSPARENT);
            EXPECT_EQ(p.bkColor, 0u);
            // The picture lies as the line's rectangle does: turned a quarter, it stands.
            const bool upright = p.image.GetWidth() > p.image.GetHeight();
            EXPECT_EQ(upright, rotation == 0);
            EXPECT_EQ(p.rect.right - p.rect.left > p.rect.bottom - p.rect.top, rotation == 0);
        }
        // Turned counter-clockwise: the start of the line ends at the bottom for 900, at the
        // top for 2700 (the ink of the first dot columns of the upright picture).
        const CBitmapImage& img = rec.pictures[0].image;
        auto lit = [](const CBitmapImage& b, int x, int y) { return (b.GetPixel(x, y) & 0xFFFFFF) == 0xFFFFFF; };
        int ink = 0;
        for (int y = 0; y < img.GetHeight(); ++y)
            for (int x = 0; x < img.GetWidth(); ++x)
                if (rotation == 0 ? x < 10 : rotation == 900 ? y >= img.GetHeight() - 10 : y < 10)
                    ink += lit(img, x, y);
        if (rotation == 0)
            leadingInk = ink;
        else
            EXPECT_EQ(ink, leadingInk);
    }
}

// A turn other than a quarter (a stored value the text object does not turn by) lays the line
// out upright; its picture stays upright with it rather than turned across its rectangle.
TEST_F(ThermalParagraph, PicturesTurnOnlyAsTheirLinesDo)
{
    QnFont font = MakeFont();
    for (const LONG rotation : {-900, 450, 4500, 3601}) {
        SCOPED_TRACE(rotation);
        const POINT origin{1000, 1000};
        CDrawText text(&doc, &origin);
        auto* run = new CDrawString(&doc, &text, &font, CString(u"Lot 12"), nullptr);
        text.AppendRun(run);
        text.Recalc();
        text.SetRotationValue(rotation);
        const KrvRecord rec = DrawOnThermal(run, 203, 203);
        ASSERT_EQ(rec.pictures.size(), 1u);
        const auto& p = rec.pictures[0];
        ASSERT_TRUE(p.present);
        EXPECT_GT(p.rect.right - p.rect.left, p.rect.bottom - p.rect.top);
        EXPECT_GT(p.image.GetWidth(), p.image.GetHeight());
    }
}

// A thermal printer whose dots are not square: the picture of a line is made of the printer's
// dots across and down, so that it fills the line's rectangle as the layout measured it.
TEST_F(ThermalParagraph, PicturesTakeTheHorizontalAndVerticalResolutions)
{
    struct Case {
        double dpiX, dpiY;
        LONG widthRatio;
    } cases[] = {{203, 203, 100}, {406, 203, 100}, {203, 406, 100}, {300, 600, 100}, {406, 203, 150}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpiX << " x " << c.dpiY << " at " << c.widthRatio << "%");
        QnFont font = MakeFont();
        font.SetWidthRatio(c.widthRatio);
        const POINT origin{1000, 1000};
        CDrawText text(&doc, &origin);
        auto* run = new CDrawString(&doc, &text, &font, CString(u"Best before 12"), nullptr);
        text.AppendRun(run);
        text.Recalc();
        const KrvRecord rec = DrawOnThermal(run, c.dpiX, c.dpiY);
        ASSERT_EQ(rec.pictures.size(), 1u);
        const auto& p = rec.pictures[0];
        ASSERT_TRUE(p.present);
        const double width = p.rect.right - p.rect.left, height = p.rect.bottom - p.rect.top;
        EXPECT_NEAR(p.image.GetWidth() / width, 1.0, 0.06) << p.image.GetWidth() << " in " << width;
        EXPECT_NEAR(p.image.GetHeight() / height, 1.0, 0.2) << p.image.GetHeight() << " in " << height;
    }
}
