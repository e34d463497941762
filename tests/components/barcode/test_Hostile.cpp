// Data that a symbology cannot hold as given is refused, never drawn as a symbol that reads as
// other data: small letters where the symbology has only capitals, an odd count of interleaved
// digits. What the symbology holds as given still reads back exactly, also text outside Latin-1.
#include "BarcodeFixture.h"

using namespace bctest;

namespace {

struct Probe {
    int code;
    const char* data;
    BYTE check;
    LONG expected;      // the failure code, or 1 when the symbol must read back as `read`
    const char* read = nullptr;     // nullptr: the data itself
    bool decodable = true;          // whether ZXing reads the symbology
};

TEST(HostileData, ReadsBackExactlyOrIsRefused)
{
    const Probe probes[] = {
        {51, "abc-12", 0, QNCODE_E_DATA},
        {51, "ABC-12", 0, 1},
        {76, "log12", 0, QNCODE_E_DATA},
        {82, "a123bjc5d6e71", 0, QNCODE_E_DATA},
        {80, "a123bjc5d6e71", 0, QNCODE_E_DATA},
        {88, "w1j0tr01", 0, QNCODE_E_DATA},
        {89, "2500gg30250", 0, QNCODE_E_DATA},
        {58, "12345", 0, QNCODE_E_LENGTH},
        {58, "1234", 1, QNCODE_E_LENGTH},
        {58, "123456", 0, 1},
        {58, "12345", 1, 1, "123457"},
        {52, "abc", 0, 1},
        {85, "2234567", 0, QNCODE_E_DATA},
        {85, "1234567", 0, 1, "12345670"},
        {69, "7252727027", 0, QNCODE_E_LENGTH},
        // Text outside Latin-1 in the symbologies that announce their character set.
        {123, "\xe2\x82\xac 12,50", 0, 1},
        {120, "\xe2\x82\xac 12,50", 0, 1},
        {122, "\xe2\x82\xac 12,50", 0, 1},
        {128, "\xe2\x82\xac 12,50", 0, 1},
        // Short fixed-length numbers would get zeros in front.
        {73, "154001412887", 0, QNCODE_E_LENGTH},
        {73, "1540014128876", 0, 1, "15400141288763"},
        {74, "1061414123456789", 0, QNCODE_E_LENGTH},
        {74, "10614141234567890", 0, 1, "00106141412345678908"},
        {75, "09501101530", 0, QNCODE_E_LENGTH},
        {79, "12345", 0, QNCODE_E_LENGTH},
        {79, "123456", 0, 1, nullptr, false},
        {77, "1435231", 0, QNCODE_E_LENGTH},
        {94, "213480750164", 0, QNCODE_E_LENGTH},
        {95, "1234567890", 0, QNCODE_E_LENGTH},
        {66, "095011015300", 0, QNCODE_E_LENGTH},
        {121, "095011015300", 0, QNCODE_E_LENGTH},
        {71, "12345", 0, QNCODE_E_LENGTH},
        {71, "123456", 0, 1, nullptr, false},
        {85, "12345", 0, QNCODE_E_LENGTH},
    };
    const bool decoder = haveTool("ZXingReader");
    QTemporaryDir dir;
    HQNCODE ctx = QnCodeOpen();
    int n = 0;
    for (const Probe& p : probes) {
        SCOPED_TRACE(testing::Message() << p.code << " " << p.data);
        QnCodeBlock b = makeBlock(p.code, 3, 120);
        b.bCheck = p.check;
        ASSERT_TRUE(QnCodeSelect(ctx, &b));
        const std::u16string data = u16(QString::fromUtf8(p.data));
        const LONG valid = QnCodeIsValidData(ctx, data.c_str());
        EXPECT_EQ(valid > 0 ? 1 : valid, p.expected);
        if (valid <= 0 || !decoder || !p.decodable)
            continue;
        QnCodeGeometry g;
        ASSERT_GT(QnCodeGetGeometry(ctx, data.c_str(), &g), 0);
        const QString file = dir.filePath(QStringLiteral("p%1.png").arg(n++));
        ASSERT_TRUE(paint(g, 40).save(file));
        EXPECT_EQ(zxing(file), QStringList{QString::fromUtf8(p.read ? p.read : p.data)});
    }
    QnCodeClose(ctx);
}

} // namespace
