// The encoder library's calls: refusals, module widths and ratios, images, human-readable lines,
// check characters, extents of refused data, enumeration and the metrics record.
#include "BarcodeFixture.h"

#include "components/barcode/QnSymbology.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using namespace bctest;

namespace {

class QnCodeTest : public ::testing::Test {
protected:
    void SetUp() override { ctx = QnCodeOpen(); }
    void TearDown() override { QnCodeClose(ctx); }
    void select(const QnCodeBlock& b) { ASSERT_TRUE(QnCodeSelect(ctx, &b)); }
    HQNCODE ctx = nullptr;
};

// Run lengths along the middle scanline of the symbol (quiet zone excluded).
std::vector<int> runs(const QImage& img, int quiet, int y)
{
    std::vector<int> out;
    int x = quiet;
    const int end = img.width() - quiet;
    while (x < end) {
        const bool dark = qGray(img.pixel(x, y)) < 128;
        int e = x;
        while (e < end && (qGray(img.pixel(e, y)) < 128) == dark)
            ++e;
        out.push_back(e - x);
        x = e;
    }
    return out;
}

TEST_F(QnCodeTest, RefusedDataGivesTheFailureCode)
{
    struct Case {
        int code;
        const char16_t* data;
        LONG expected;
    };
    const std::u16string longText(5000, u'A');
    const std::u16string qrTooLong(3000, u'a');
    const Case cases[] = {
        {56, u"59012341234A", QNCODE_E_DATA},
        {56, u"59012341", QNCODE_E_LENGTH},
        {56, u"5901234123458", QNCODE_E_CHECK},
        {56, u"5901234123457+12", QNCODE_E_DATA},      // the variant without add-on
        {97, u"5901234123457+123", QNCODE_E_LENGTH},   // a 2-digit add-on variant
        {51, u"ABC@", QNCODE_E_DATA},
        {58, u"12A4", QNCODE_E_DATA},
        {55, u"123456", QNCODE_E_DATA},                // Codabar without start and stop
        {60, u"", QNCODE_E_EMPTY},
        {123, longText.c_str(), QNCODE_E_LENGTH},
        {123, qrTooLong.c_str(), QNCODE_E_LENGTH},
        {125, u"(01)09501101530003", QNCODE_E_DATA},   // a composite needs both parts
        {81, u"09501101530003", QNCODE_E_DATA},        // GS1 data without application identifiers
        {135, u"MICRO QR WITH FAR TOO MANY CHARACTERS FOR ANY VERSION", QNCODE_E_LENGTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        select(makeBlock(c.code, 3, 100));
        EXPECT_EQ(QnCodeIsValidData(ctx, c.data), c.expected);
        EXPECT_EQ(QnCodeRender(ctx, c.data, 0, 0xFFFFFF), nullptr);
        EXPECT_EQ(QnCodeGetHumanLines(ctx, c.data, nullptr), nullptr);
        EXPECT_EQ(QnCodeGetPrinterData(ctx, c.data), nullptr);
    }
    EXPECT_EQ(QnCodeIsValidData(ctx, nullptr), QNCODE_E_EMPTY);
}

// A composite's EAN/UPC or DataBar linear part takes the lengths the plain code takes: a shorter
// number would be printed with zeros in front and read as another number.
TEST_F(QnCodeTest, ACompositesLinearPartRefusesShortNumbers)
{
    struct Case {
        LONG option;
        const char16_t* data;
        LONG expected; // 0: taken
    };
    const Case cases[] = {
        {9, u"9638507|(10)AB12", QNCODE_E_LENGTH},        // UPC-A
        {9, u"12345678901|(10)AB12", 0},
        {9, u"123456789012|(10)AB12", 0},
        {8, u"12345|(10)AB12", QNCODE_E_LENGTH},          // EAN part: EAN-8 or EAN-13
        {8, u"1234567|(10)AB12", 0},
        {7, u"590123412345|(10)AB12", 0},
        {7, u"5901234123457|(10)AB12", 0},
        {7, u"590123412|(10)AB12", QNCODE_E_LENGTH},
        {7, u"59012341234|(10)AB12", QNCODE_E_LENGTH},
        {12, u"12345|(10)AB12", QNCODE_E_LENGTH},         // UPC-E
        {12, u"1234567|(10)AB12", 0},
        {12, u"5234567|(10)AB12", QNCODE_E_DATA},         // a number system other than 0 or 1
        {13, u"12345+12|(10)AB12", QNCODE_E_LENGTH},      // EAN with a 2-digit add-on, short
        {13, u"590123412345+12|(10)AB12", 0},
        {17, u"9638507+12|(10)AB12", QNCODE_E_LENGTH},    // UPC-A with an add-on, short
        {1, u"0950110153|(10)AB12", QNCODE_E_LENGTH},     // DataBar
        {1, u"0950110153000|(10)AB12", 0},
        {5, u"150110153|(10)AB12", QNCODE_E_LENGTH},      // DataBar Limited
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.option << " " << QString::fromUtf16(c.data).toStdString());
        QnCodeBlock b = makeBlock(125, 3, 100);
        b.lOptions = c.option;
        select(b);
        const LONG valid = QnCodeIsValidData(ctx, c.data);
        if (c.expected)
            EXPECT_EQ(valid, c.expected);
        else
            EXPECT_GT(valid, 0);
        HGLOBAL h = QnCodeRender(ctx, c.data, 0, 0xFFFFFF);
        EXPECT_EQ(h != nullptr, c.expected == 0);
        if (h)
            GlobalFree(h);
    }
}

TEST_F(QnCodeTest, UnassignedCodesFailCleanly)
{
    select(makeBlock(60, 3, 100));
    for (int code : {0, 48, 90, 91, 92, 96, 105, 119, 127, 130, 132, 136, 0xFFFF}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(QnFindSymbology(code), nullptr);
        QnCodeBlock b = makeBlock(code, 3, 100);
        EXPECT_FALSE(QnCodeSelect(ctx, &b));
        HQNCODE fresh = QnCodeOpen();
        EXPECT_FALSE(QnCodeSelect(fresh, &b));
        EXPECT_EQ(QnCodeIsValidData(fresh, u"123"), QNCODE_E_SYMBOLOGY);
        EXPECT_EQ(QnCodeGetExtent(fresh, u"123"), 0u);
        WCHAR face[32] = {u'x'};
        EXPECT_EQ(QnCodeGetFace(fresh, 32, face), 0);
        EXPECT_EQ(face[0], 0);
        QnCodeClose(fresh);
    }
    // A refused selection leaves the previous one in force.
    EXPECT_GT(QnCodeIsValidData(ctx, u"123"), 0);
    EXPECT_FALSE(QnCodeSelect(ctx, nullptr));
    EXPECT_FALSE(QnCodeSelect(nullptr, nullptr));
}

// Narrow elements at the module width and wide ones at the block's ratio, within one dot, in the
// painted image; the symbol still decodes at every ratio.
TEST_F(QnCodeTest, TwoWidthSymbolsAreDrawnAtTheBlocksRatio)
{
    for (int dpi : {203, 300, 600}) {
        for (BYTE ratio : {20, 25, 30, 35}) {
            SCOPED_TRACE(testing::Message() << dpi << " dpi, ratio " << int(ratio));
            const LONG mx = std::max<LONG>(2, LONG(std::lround(0.3 * dpi / 25.4)));
            select(makeBlock(51, mx, 150, ratio));
            QnCodeGeometry g;
            ASSERT_GT(QnCodeGetGeometry(ctx, u"RATIO-39", &g), 0);
            EXPECT_NEAR(double(g.wideX), mx * ratio / 10.0, 1.0);
            const int quiet = int(10 * mx);
            const QImage img = paint(g, quiet);
            int narrow = 0, wide = 0;
            for (int r : runs(img, quiet, quiet + int(g.cy) / 2)) {
                if (std::abs(r - mx) <= 1)
                    ++narrow;
                else if (std::abs(r - g.wideX) <= 1)
                    ++wide;
                else
                    ADD_FAILURE() << "element of " << r << " dots";
            }
            EXPECT_EQ(narrow + wide, 10 * 10 - 1);   // 10 characters of 9 elements and their gaps
            EXPECT_EQ(wide, 10 * 3);
            if (haveTool("ZXingReader")) {
                QTemporaryDir dir;
                const QString file = dir.filePath(QStringLiteral("r.png"));
                ASSERT_TRUE(img.save(file));
                EXPECT_EQ(zxing(file), QStringList{QStringLiteral("RATIO-39")});
            }
        }
    }
}

// Pharmacode has narrow and wide bars and spaces of one width, two narrow bars wide: the block's
// ratio makes the wide bars and leaves the spaces alone. No decoder here reads Pharmacode, so the
// painted bars are read back by its rule (from the right, bar i counts 2^i narrow, 2^(i+1) wide).
TEST_F(QnCodeTest, PharmacodeRatioMakesItsWideBarsAndKeepsItsSpaces)
{
    for (LONG mx : {2, 3, 6}) {
        for (BYTE ratio : {20, 25, 30, 35}) {
            for (const LONG value : {3L, 1234L, 131070L}) {
                SCOPED_TRACE(testing::Message() << "module " << mx << ", ratio " << int(ratio) << ", value " << value);
                select(makeBlock(133, mx, 120, ratio));
                const std::u16string data = u16(QString::number(value));
                QnCodeGeometry g;
                ASSERT_GT(QnCodeGetGeometry(ctx, data.c_str(), &g), 0);
                const LONG wide = std::max<LONG>(mx + 1, LONG(std::lround(mx * ratio / 10.0)));
                EXPECT_EQ(g.wideX, wide);
                const int quiet = int(4 * mx);
                const std::vector<int> elements = runs(paint(g, quiet), quiet, quiet + int(g.cy) / 2);
                ASSERT_EQ(elements.size() % 2, 1u);   // bar, space, ..., bar
                std::vector<bool> wideBars;
                for (size_t i = 0; i < elements.size(); ++i) {
                    if (i % 2) {
                        EXPECT_EQ(elements[i], 2 * mx) << "space " << i;
                        continue;
                    }
                    const bool isWide = elements[i] == wide && (elements[i] != mx);
                    EXPECT_TRUE(isWide || elements[i] == mx) << "bar of " << elements[i];
                    wideBars.push_back(isWide);
                }
                LONG read = 0;
                for (size_t i = 0; i < wideBars.size(); ++i)
                    read += (wideBars[wideBars.size() - 1 - i] ? 2L : 1L) << i;
                EXPECT_EQ(read, value);
            }
        }
    }
}

TEST_F(QnCodeTest, SingleWidthModulesAreWholeModuleWidths)
{
    for (LONG mx : {1, 2, 3, 5, 8}) {
        SCOPED_TRACE(mx);
        select(makeBlock(60, mx, 100));
        QnCodeGeometry g;
        ASSERT_GT(QnCodeGetGeometry(ctx, u"Module 128", &g), 0);
        const QImage img = paint(g, 0);
        int total = 0;
        for (int r : runs(img, 0, int(g.cy) / 2)) {
            EXPECT_EQ(r % mx, 0) << r;
            EXPECT_LE(r, 4 * mx);
            total += r;
        }
        EXPECT_EQ(total, g.cx);
        EXPECT_EQ(g.cx % mx, 0);
        EXPECT_EQ(g.cy, 100);
    }
    // Two-dimensional modules: module X across, module Y down.
    QnCodeBlock b = makeBlock(123, 3, 0);
    b.lModuleY = 5;
    select(b);
    QnCodeGeometry g;
    ASSERT_GT(QnCodeGetGeometry(ctx, u"QR", &g), 0);
    EXPECT_EQ(g.cx, 21 * 3);
    EXPECT_EQ(g.cy, 21 * 5);
    // Construction mode 2: the modules follow the block's width and height.
    b.lOptions = 2;
    b.lWidth = 21 * 7 + 3;
    b.lHeight = 21 * 4 + 1;
    select(b);
    ASSERT_GT(QnCodeGetGeometry(ctx, u"QR", &g), 0);
    EXPECT_EQ(g.cx, 21 * 7);
    EXPECT_EQ(g.cy, 21 * 4);
}

TEST_F(QnCodeTest, QuarterTurnsMatchTheTurnedImage)
{
    QnCodeBlock b = makeBlock(56, 2, 60);
    b.lOptions = 10;  // guard-bar extension in dots
    select(b);
    QnCodeGeometry g;
    ASSERT_GT(QnCodeGetGeometry(ctx, u"590123412345", &g), 0);
    EXPECT_EQ(g.cx, 95 * 2);
    EXPECT_EQ(g.cy, 60);
    LONG bottom = 0;
    for (const RECT& r : g.bars)
        bottom = std::max(bottom, r.bottom);
    EXPECT_EQ(bottom, 70);   // guard bars reach below the symbol by the extension
    const QImage upright = paint(g, 0);
    // Tenths of a degree counter-clockwise, as on the label; QTransform turns clockwise.
    for (LONG rot : {900, 1800, 2700}) {
        SCOPED_TRACE(rot);
        const QImage turned = paint(QnCodeRotateGeometry(g, rot), 0);
        EXPECT_EQ(turned, upright.transformed(QTransform().rotate(-rot / 10.0)));
    }
}

TEST_F(QnCodeTest, RenderGivesAOneBitDibInTheBlocksColours)
{
    select(makeBlock(60, 2, 40));
    HGLOBAL h = QnCodeRender(ctx, u"DIB", RGB(10, 20, 30), RGB(200, 210, 220));
    ASSERT_NE(h, nullptr);
    QnCodeGeometry g;
    ASSERT_GT(QnCodeGetGeometry(ctx, u"DIB", &g), 0);
    const auto* p = static_cast<const BYTE*>(GlobalLock(h));
    auto u32 = [&](int o) { return DWORD(p[o] | p[o + 1] << 8 | p[o + 2] << 16 | DWORD(p[o + 3]) << 24); };
    EXPECT_EQ(u32(0), 40u);
    EXPECT_EQ(LONG(u32(4)), g.cx);
    EXPECT_EQ(LONG(u32(8)), g.cy);
    EXPECT_EQ(p[14], 1);                          // bits per pixel
    const BYTE back[4] = {220, 210, 200, 0}, fore[4] = {30, 20, 10, 0};
    EXPECT_EQ(std::memcmp(p + 40, back, 4), 0);
    EXPECT_EQ(std::memcmp(p + 44, fore, 4), 0);
    const size_t stride = (size_t(g.cx) + 31) / 32 * 4;
    EXPECT_EQ(GlobalSize(h), 48 + stride * size_t(g.cy));
    // Every pixel agrees with the marks (rows bottom-up, most significant bit first).
    const QImage img = paint(g, 0);
    int wrong = 0;
    for (int y = 0; y < g.cy; ++y)
        for (int x = 0; x < g.cx; ++x) {
            const bool bit = (p[48 + size_t(g.cy - 1 - y) * stride + size_t(x / 8)] >> (7 - x % 8)) & 1;
            wrong += bit != (qGray(img.pixel(x, y)) < 128);
        }
    EXPECT_EQ(wrong, 0);
    GlobalUnlock(h);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST_F(QnCodeTest, HumanReadableLines)
{
    // EAN-13: the first digit left of the bars, then the two halves under them.
    select(makeBlock(56, 2, 100));
    QnCodeHumanLines* l = QnCodeGetHumanLines(ctx, u"590123412345", nullptr);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->count, 3);
    EXPECT_EQ(std::u16string(l->texts[0]), u"5");
    EXPECT_EQ(std::u16string(l->texts[1]), u"901234");
    EXPECT_EQ(std::u16string(l->texts[2]), u"123457");
    EXPECT_LT(l->rects[0].left, 0);
    EXPECT_EQ(l->rects[1].top, 100);
    EXPECT_EQ(l->rects[2].right, 92 * 2);
    QnCodeFreeHumanLines(l);

    // Add-on digits stand above their bars.
    select(makeBlock(97, 2, 100));
    l = QnCodeGetHumanLines(ctx, u"5901234123457+12", nullptr);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->count, 4);
    EXPECT_EQ(std::u16string(l->texts[3]), u"12");
    EXPECT_EQ(l->rects[3].top, 0);
    QnCodeFreeHumanLines(l);

    // Code 39 with its check character shown, then through an output mask.
    QnCodeBlock b = makeBlock(51, 2, 100);
    b.bCheck = 1;
    b.bCheckInHR = 1;
    select(b);
    l = QnCodeGetHumanLines(ctx, u"ABC-123", nullptr);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->count, 1);
    EXPECT_EQ(std::u16string(l->texts[0]), u"ABC-123W");
    QnCodeFreeHumanLines(l);
    l = QnCodeGetHumanLines(ctx, u"ABC-123", u"Lot ###/####");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(std::u16string(l->texts[0]), u"Lot ABC/-123");
    QnCodeFreeHumanLines(l);
    QnCodeFreeHumanLines(nullptr);
}

// The bars the human-readable text needs room for: a composite's EAN part extends its guard bars
// by the space adjustment and has its digits under that part; an add-on's bars start below the
// band option word 2 gives its digits; a 2D symbol's line stands clear of its quiet zone.
TEST_F(QnCodeTest, BarsMakeRoomForTheirText)
{
    QnCodeBlock composite = makeBlock(125, 2, 100);
    composite.lOptions = 7;
    composite.lSpaceAdjust = 18;
    select(composite);
    QnCodeGeometry g;
    ASSERT_GT(QnCodeGetGeometry(ctx, u"590123412345|(10)AB12", &g), 0);
    int extended = 0;
    for (const RECT& r : g.bars)
        extended += r.bottom == g.cy + 18;
    EXPECT_EQ(extended, 6);   // the two bars of each of the three guards
    EXPECT_EQ(g.guardAt, 3 * 2);
    HGLOBAL h = QnCodeRender(ctx, u"590123412345|(10)AB12", 0, 0xFFFFFF);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(LONG(reinterpret_cast<const DWORD*>(GlobalLock(h))[2]), g.cy + 18);
    GlobalUnlock(h);
    GlobalFree(h);
    QnCodeHumanLines* l = QnCodeGetHumanLines(ctx, u"590123412345|(10)AB12", nullptr);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->count, 3);
    EXPECT_EQ(std::u16string(l->texts[1]), u"901234");
    EXPECT_EQ(l->rects[1].left, g.guardAt + 3 * 2);
    EXPECT_EQ(l->rects[2].right, g.guardAt + 92 * 2);
    QnCodeFreeHumanLines(l);

    QnCodeBlock addOn = makeBlock(98, 2, 100);
    addOn.lOption2 = 30;
    select(addOn);
    ASSERT_GT(QnCodeGetGeometry(ctx, u"5901234123457+12345", &g), 0);
    for (const RECT& r : g.bars)
        EXPECT_EQ(r.top, r.left >= 95 * 2 ? 30 : 0) << r.left;
    l = QnCodeGetHumanLines(ctx, u"5901234123457+12345", nullptr);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->count, 4);
    EXPECT_EQ(std::u16string(l->texts[3]), u"12345");
    EXPECT_EQ(l->rects[3].top, 0);
    EXPECT_EQ(l->rects[3].bottom, 30);
    QnCodeFreeHumanLines(l);

    const struct {
        int code;
        const char16_t* data;
        const char16_t* shown;
        LONG quiet;   // modules
    } twoD[] = {
        {123, u"QR\x01\x1F text", u"QR   text", 4},
        {120, u"Data Matrix", u"Data Matrix", 2},
        {128, u"Aztec", u"Aztec", 2},
    };
    for (const auto& c : twoD) {
        SCOPED_TRACE(c.code);
        select(makeBlock(c.code, 3, 0));
        ASSERT_GT(QnCodeGetGeometry(ctx, c.data, &g), 0);
        l = QnCodeGetHumanLines(ctx, c.data, nullptr);
        ASSERT_NE(l, nullptr);
        ASSERT_EQ(l->count, 1);
        EXPECT_EQ(std::u16string(l->texts[0]), c.shown);
        EXPECT_EQ(l->rects[0].top, g.cy + c.quiet * 3);
        QnCodeFreeHumanLines(l);
    }
}

TEST_F(QnCodeTest, CheckCharacters)
{
    struct Case {
        int code;
        const char16_t* data;
        const char16_t* check;
    };
    const Case cases[] = {
        {51, u"ABC-123", u"W"},
        {51, u"abc", u""},                    // refused data has no check character
        {56, u"590123412345", u"7"},
        {57, u"9638507", u"4"},
        {69, u"72527270270", u"3"},
        {73, u"1540014128876", u"3"},
        {58, u"1234567", u"0"},
        {67, u"1234567", u"4"},
        {60, u"ABC", u""},
        {123, u"QR", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        select(makeBlock(c.code, 2, 100));
        EXPECT_EQ(std::u16string(QnCodeGetCheckText(ctx, c.data)), c.check);
    }
    // MSI carries one modulo 10 digit, two (the second over the data and the first) or the
    // modulo 11 digits ("10" for a remainder of 1), as its check mode says: what the bars hold
    // (libzint's symbol of the data and these digits without a check is the same).
    const struct {
        BYTE mode;
        const char16_t* data;
        const char16_t* check;
    } msi[] = {
        {1, u"1234567", u"4"}, {2, u"1234567", u"41"}, {3, u"1234567", u"4"},
        {3, u"6", u"10"},      {3, u"5", u"1"},        {3, u"0", u"0"},
    };
    for (const auto& c : msi) {
        SCOPED_TRACE(testing::Message() << "MSI mode " << int(c.mode) << " " << QString::fromStdU16String(c.data).toStdString());
        QnCodeBlock m = makeBlock(67, 2, 100);
        m.bCheck = c.mode;
        select(m);
        EXPECT_EQ(std::u16string(QnCodeGetCheckText(ctx, c.data)), c.check);
    }
    // The printer receives the data without the check character that the block asks for: the
    // block tells the printer to add it, and it would otherwise print it twice.
    QnCodeBlock b = makeBlock(51, 2, 100);
    b.bCheck = 1;
    select(b);
    HGLOBAL h = QnCodeGetPrinterData(ctx, u"ABC-123");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::u16string(static_cast<const WCHAR*>(GlobalLock(h))), u"ABC-123");
    GlobalUnlock(h);
    GlobalFree(h);
}

// The context keeps its last encodings: an answer is never given for a block or a resolution
// that differs in anything the encoding reads, and the first block asked again gets its own.
TEST_F(QnCodeTest, KeptEncodingsFollowEveryFieldTheEncodingReads)
{
    // Everything a caller can see of one encoding.
    auto answers = [&](const QnCodeBlock& b, const char16_t* data) {
        select(b);
        std::u16string seen = std::u16string(1, char16_t(QnCodeIsValidData(ctx, data) + 100));
        const DWORD extent = QnCodeGetExtent(ctx, data);
        seen += char16_t(LOWORD(extent));
        seen += char16_t(HIWORD(extent));
        seen += u'|' + std::u16string(QnCodeGetCheckText(ctx, data)) + u'|';
        if (QnCodeHumanLines* l = QnCodeGetHumanLines(ctx, data, nullptr)) {
            for (LONG i = 0; i < l->count; ++i)
                seen += std::u16string(l->texts[i]) + u'|';
            QnCodeFreeHumanLines(l);
        }
        if (HGLOBAL h = QnCodeRender(ctx, data, 0, 0xFFFFFF)) {
            const auto* p = static_cast<const char16_t*>(GlobalLock(h));
            seen.append(p, GlobalSize(h) / 2);
            GlobalUnlock(h);
            GlobalFree(h);
        }
        return seen;
    };
    QnCodeBlock code39 = makeBlock(51, 2, 100, 20);
    QnCodeBlock checked = code39;
    checked.bCheck = 1;
    QnCodeBlock matrix = makeBlock(120, 3, 0);
    matrix.lOptions = 2;
    matrix.lWidth = 100;
    struct Case {
        const char* field;
        QnCodeBlock block;
        const char16_t* data;
        std::function<void(QnCodeBlock&)> change;
    } const cases[] = {
        {"module X", makeBlock(60, 2, 100), u"LBL-42", [](QnCodeBlock& b) { b.lModuleX = 3; }},
        {"height", makeBlock(60, 2, 100), u"LBL-42", [](QnCodeBlock& b) { b.lHeight = 120; }},
        {"ratio", code39, u"ABC-123", [](QnCodeBlock& b) { b.bRatio = 30; }},
        {"check", code39, u"ABC-123", [](QnCodeBlock& b) { b.bCheck = 1; }},
        {"check in text", checked, u"ABC-123", [](QnCodeBlock& b) { b.bCheckInHR = 1; }},
        {"module Y", makeBlock(123, 2, 0), u"https://example.com", [](QnCodeBlock& b) { b.lModuleY = 3; }},
        {"columns", makeBlock(122, 2, 0), u"PDF417 text", [](QnCodeBlock& b) { b.bColumns = 5; }},
        {"guard bars", makeBlock(56, 2, 100), u"590123412345", [](QnCodeBlock& b) { b.lOptions = 10; }},
        {"composite guard bars", [] { QnCodeBlock b = makeBlock(125, 2, 100); b.lOptions = 7; return b; }(),
         u"590123412345|(10)AB12", [](QnCodeBlock& b) { b.lSpaceAdjust = 10; }},
        {"add-on digits", makeBlock(97, 2, 100), u"5901234123457+12", [](QnCodeBlock& b) { b.lOption2 = 20; }},
        {"symbol width", matrix, u"Data Matrix", [](QnCodeBlock& b) { b.lWidth = 200; }},
        {"symbology", makeBlock(60, 2, 100), u"ABC-123", [](QnCodeBlock& b) { b.wSymbology = 51; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        QnCodeBlock changed = c.block;
        c.change(changed);
        const std::u16string first = answers(c.block, c.data);
        EXPECT_NE(answers(changed, c.data), first);
        EXPECT_EQ(answers(c.block, c.data), first);
    }
    // MaxiCode is drawn at its nominal size: the resolution changes its marks.
    const QnCodeBlock maxi = makeBlock(126, 2, 0);
    const std::u16string at300 = answers(maxi, u"MaxiCode");
    ctx->lDpcmX = ctx->lDpcmY = 80;
    EXPECT_NE(answers(maxi, u"MaxiCode"), at300);
}

TEST(CKMod10, SeventeenDigits)
{
    EXPECT_EQ(CKMod10(u"00000000000000123"), u'6');
    EXPECT_EQ(CKMod10(u"00000000000000012"), u'3');
    EXPECT_EQ(CKMod10(u"37610425002123456"), u'9');  // SSCC (00) 376104250021234569
    EXPECT_EQ(CKMod10(u"00000000000000000"), u'0');
}

TEST_F(QnCodeTest, ExtentOfRefusedDataIsEstimated)
{
    const std::u16string placeholders(12, char16_t(0x7F));
    select(makeBlock(56, 2, 100));
    EXPECT_LT(QnCodeIsValidData(ctx, placeholders.c_str()), 0);
    EXPECT_EQ(QnCodeGetExtent(ctx, placeholders.c_str()), QnCodeGetExtent(ctx, u"000000000000"));
    select(makeBlock(81, 2, 100));
    const std::u16string gs1(20, char16_t(0x7F));
    EXPECT_LT(QnCodeIsValidData(ctx, gs1.c_str()), 0);
    const DWORD e = QnCodeGetExtent(ctx, gs1.c_str());
    EXPECT_GT(SHORT(LOWORD(e)), 20 * 2 * 5);
    EXPECT_EQ(HIWORD(e), 100);
    select(makeBlock(123, 3, 100));
    const DWORD q = QnCodeGetExtent(ctx, std::u16string(5000, u'x').c_str());
    EXPECT_GT(SHORT(LOWORD(q)), 0);
    EXPECT_GT(HIWORD(q), 0);
}

int countCodes(const QnCodeBlock* b, const QnCodeMetrics* m, int, LPARAM data)
{
    auto* seen = reinterpret_cast<std::vector<int>*>(data);
    EXPECT_EQ(b->wSymbology, m->wSymbology);
    EXPECT_EQ(b->bDevice, 0);
    seen->push_back(b->wSymbology);
    return seen->size() < 1000 ? 1 : 0;
}

int stopAtOnce(const QnCodeBlock*, const QnCodeMetrics*, int, LPARAM) { return 0; }

TEST_F(QnCodeTest, EnumeratesEverySymbologyOnce)
{
    std::vector<int> seen;
    const int n = QnCodeEnumCodes(ctx, nullptr, countCodes, LPARAM(&seen));
    int rows = 0;
    for (const QnSymbology* s = QnSymbologyTable(); s->code; ++s)
        ++rows;
    EXPECT_EQ(n, rows);
    ASSERT_EQ(int(seen.size()), rows);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(QnCodeEnumCodes(ctx, nullptr, stopAtOnce, 0), 1);
    EXPECT_EQ(QnCodeEnumCodes(nullptr, nullptr, stopAtOnce, 0), 1);
    EXPECT_EQ(QnCodeEnumCodes(ctx, nullptr, nullptr, 0), 0);
    seen.clear();
    EXPECT_EQ(QnCodeEnumCodes(ctx, u"qr code", countCodes, LPARAM(&seen)), 1);
    EXPECT_EQ(seen, std::vector<int>{123});
}

TEST_F(QnCodeTest, MetricsFaceAndFactors)
{
    QnCodeBlock b = makeBlock(51, 0, -5, 0);
    b.lModuleY = 100000;
    b.bCheck = 9;
    b.bHRAlignment = 7;
    b.lShape = 3;
    select(b);
    QnCodeMetrics m;
    ASSERT_TRUE(QnCodeGetMetrics(ctx, &m));
    EXPECT_EQ(m.wSymbology, 51);
    EXPECT_EQ(m.lModuleX, 1);
    EXPECT_EQ(m.lModuleY, 255);
    EXPECT_GT(m.lHeight, 0);
    EXPECT_EQ(m.bRatio, 30);
    // The sizes come back as the encoder draws them; the fields it only reads come back as
    // given, so that a description recalculated against it keeps what its file holds.
    EXPECT_EQ(m.bCheck, 9);
    EXPECT_EQ(m.bHRAlignment, 7);
    EXPECT_EQ(m.lShape, 3);
    WCHAR face[32];
    EXPECT_EQ(QnCodeGetFace(ctx, 32, face), 7);
    EXPECT_EQ(std::u16string(face), u"Code 39");
    EXPECT_EQ(QnCodeGetFace(ctx, 5, face), 4);
    EXPECT_EQ(std::u16string(face), u"Code");
    EXPECT_EQ(QnCodeGetFactors(ctx, 1), 0xFFFF);
    EXPECT_EQ(QnCodeGetFactors(ctx, 5), 0xFFFF);
    EXPECT_EQ(QnCodeGetFactors(ctx, 2), 0);
    EXPECT_EQ(QnCodeGetFactors(ctx, 9), 0);
    select(makeBlock(60, 2, 50));
    EXPECT_EQ(QnCodeGetFactors(ctx, 5), 0);
    select(makeBlock(120, 2, 50));
    EXPECT_EQ(QnCodeGetFactors(ctx, 2), 0xFFFF);
}

// Blocks from outside with any field out of range: the answer is a symbol within the 16-bit
// extent or a failure code, never a crash.
TEST_F(QnCodeTest, OutOfRangeBlocksAreCheckedBeforeEncoding)
{
    QnCodeBlock b;
    std::memset(&b, 0xFF, sizeof b);
    for (int code : {51, 56, 60, 120, 122, 123, 124, 125, 126, 128, 129, 135})
    for (LONG options : {LONG(-1), std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()}) {
        SCOPED_TRACE(testing::Message() << code << " " << options);
        b.wSymbology = WORD(code);
        b.lOptions = options;
        select(b);
        const LONG r = QnCodeIsValidData(ctx, u"0950110153000");
        if (r > 0) {
            const DWORD e = QnCodeGetExtent(ctx, u"0950110153000");
            EXPECT_GE(SHORT(LOWORD(e)), 0);
        } else {
            EXPECT_GE(r, QNCODE_E_ENCODER);
        }
    }
    // Huge modules: the symbol would exceed the 16-bit extent.
    QnCodeBlock big = makeBlock(60, 100000, 100000);
    select(big);
    EXPECT_EQ(QnCodeIsValidData(ctx, std::u16string(20, u'A').c_str()), QNCODE_E_SIZE);
}

} // namespace

namespace {

TEST(GlobalMemory, BlocksLockFreeAndRefuseForeignHandles)
{
    HGLOBAL h = GlobalAlloc(GHND, 10);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 10u);
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::count(p, p + 10, 0), 10);
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_TRUE(GlobalUnlock(h));    // still locked once
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_FALSE(GlobalUnlock(h));   // not locked
    EXPECT_EQ(GlobalFree(h), nullptr);
    uint64_t local[4] = {};   // as large as a block's header
    EXPECT_EQ(GlobalLock(local), nullptr);
    EXPECT_EQ(GlobalFree(local), static_cast<HGLOBAL>(local));
    EXPECT_EQ(GlobalSize(nullptr), 0u);
    EXPECT_EQ(GlobalAlloc(0, size_t(1) << 50), nullptr);
}

} // namespace

// A stacked symbol built to a given size (construction mode 2) fits it with its boundary bars and
// the quiet zones they run across: the modules come from the whole symbol's width and height.
TEST_F(QnCodeTest, StackedSymbolsBuiltToASizeFitItWithTheirFrame)
{
    for (int code : {72, 53}) {
        SCOPED_TRACE(code);
        QnCodeBlock b = makeBlock(code, 2, 0);
        b.lModuleY = 2;
        b.lOptions = 2;
        b.lWidth = 1000;
        b.lHeight = 300;
        select(b);
        QnCodeGeometry g;
        ASSERT_GT(QnCodeGetGeometry(ctx, u"STACKED 1234567890", &g), 0);
        EXPECT_LE(g.cx, 1000);
        EXPECT_LE(g.cy, 300);
        EXPECT_GT(g.cx, 1000 - 100);
    }
}
