// Symbol data at the edges of UTF-16: a text that holds a surrogate without its partner
// has no character there, so no symbol can read back as it; such data is refused. A proper pair
// (a character beyond the 16-bit range) still reads back exactly.
#include "BarcodeFixture.h"

using namespace bctest;

namespace {

TEST(SurrogateData, LoneSurrogatesAreRefusedAndPairsReadBack)
{
    struct Case {
        int code;
        std::u16string data;
        LONG expected;      // the failure code, or 1 when the symbol reads back as the data
    };
    const Case cases[] = {
        {123, u"A\xD800" u"B", QNCODE_E_DATA},
        {123, u"\xDC00", QNCODE_E_DATA},
        {123, u"AB\xDBFF", QNCODE_E_DATA},
        {123, u"\xDC00\xD800", QNCODE_E_DATA},       // the two halves in the wrong order
        {120, u"A\xD800" u"B", QNCODE_E_DATA},
        {122, u"A\xDBFF" u"B", QNCODE_E_DATA},
        {128, u"A\xD800" u"B", QNCODE_E_DATA},
        {78, u"A\xD800" u"B", QNCODE_E_DATA},
        {126, u"A\xD800" u"B", QNCODE_E_DATA},
        {60, u"A\xD800" u"B", QNCODE_E_DATA},
        {123, u"\xD83D\xDE00 ok", 1},
        {120, u"\xD83D\xDE00 ok", 1},
    };
    const bool decoder = haveTool("ZXingReader");
    QTemporaryDir dir;
    HQNCODE ctx = QnCodeOpen();
    int n = 0;
    for (const Case& c : cases) {
        QString hex;
        for (char16_t ch : c.data)
            hex += QString::number(unsigned(ch), 16) + u' ';
        SCOPED_TRACE(testing::Message() << c.code << " " << hex.toStdString());
        QnCodeBlock b = makeBlock(c.code, 3, 120);
        ASSERT_TRUE(QnCodeSelect(ctx, &b));
        const LONG valid = QnCodeIsValidData(ctx, c.data.c_str());
        EXPECT_EQ(valid > 0 ? 1 : valid, c.expected);
        if (valid <= 0) {
            EXPECT_EQ(QnCodeRender(ctx, c.data.c_str(), 0, 0xFFFFFF), nullptr);
            continue;
        }
        if (!decoder)
            continue;
        QnCodeGeometry g;
        ASSERT_GT(QnCodeGetGeometry(ctx, c.data.c_str(), &g), 0);
        const QString file = dir.filePath(QStringLiteral("s%1.png").arg(n++));
        ASSERT_TRUE(paint(g, 40).save(file));
        EXPECT_EQ(zxing(file, c.code == 126), QStringList{QString::fromUtf16(c.data.data(), qsizetype(c.data.size()))});
    }
    QnCodeClose(ctx);
}

} // namespace

namespace {

// The check digit of a GTIN given without it is computed, also for the stacked GS1 DataBar, whose
// symbol carries no text to take it from; given with it, it is the last digit.
TEST(SurrogateData, CheckTextOfTheStackedDataBarIsTheComputedDigit)
{
    struct Case {
        int code;
        const char16_t* data;
        const char16_t* check;
    } cases[] = {
        {121, u"0950110153000", u"3"},
        {66, u"0950110153000", u"3"},
        {121, u"0950110153001", u"0"},
        {66, u"0012345678905", u"0"},
        {75, u"0950110153000", u"3"},      // EAN-14, whose text holds it
    };
    HQNCODE ctx = QnCodeOpen();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " " << QString::fromUtf16(c.data).toStdString());
        QnCodeBlock b = makeBlock(c.code, 3, 120);
        ASSERT_TRUE(QnCodeSelect(ctx, &b));
        ASSERT_GT(QnCodeIsValidData(ctx, c.data), 0);
        EXPECT_EQ(std::u16string(QnCodeGetCheckText(ctx, c.data)), std::u16string(c.check));
    }
    QnCodeClose(ctx);
}

} // namespace

namespace {

// Codabar's start and stop characters given in small letters: libzint draws them as capitals, so
// the symbol reads back as other characters than given (zbarimg answers "A123A" for "a123a").
// Either the data is refused, as for the other symbologies whose small letters libzint folds, or
// the engine folds them itself before the layout so that data, text and symbol agree.
TEST(SurrogateData, DISABLED_CodabarSmallStartAndStopReadBackAsGivenOrAreRefused)
{
    if (!haveTool("zbarimg"))
        GTEST_SKIP() << "zbarimg not installed";
    QTemporaryDir dir;
    HQNCODE ctx = QnCodeOpen();
    int n = 0;
    for (const char16_t* data : {u"a123a", u"A123d", u"b40156c"}) {
        SCOPED_TRACE(QString::fromUtf16(data).toStdString());
        QnCodeBlock b = makeBlock(55, 3, 120);
        ASSERT_TRUE(QnCodeSelect(ctx, &b));
        if (QnCodeIsValidData(ctx, data) <= 0)
            continue;
        QnCodeGeometry g;
        ASSERT_GT(QnCodeGetGeometry(ctx, data, &g), 0);
        const QString file = dir.filePath(QStringLiteral("c%1.png").arg(n++));
        ASSERT_TRUE(paint(g, 40).save(file));
        EXPECT_EQ(zbar(file), QStringList{QString::fromUtf16(data)});
    }
    QnCodeClose(ctx);
}

} // namespace
