// Every symbology of the code table: the symbol is encoded, painted at 203, 300 and 600 dpi and at
// each quarter turn, saved as PNG and read back by ZXingReader and zbarimg, which must give the
// data exactly. Symbologies that neither decoder reads are encoded and their marks checked.
#include "BarcodeFixture.h"

#include "components/barcode/QnSymbology.h"

#include <cmath>

using namespace bctest;

namespace {

// Runs a table of sample data through the barcode encoder and compares what independent decoders
// read with the text the table expects. Each row becomes one parameterised test with its own
// encoder context and temporary directory. At each resolution the test fills a block, selects it,
// validates the data and takes the geometry, and the marks are checked before an image is made.
// The same geometry is then turned, painted, saved and passed to the decoders the row names. A
// separate test walks the encoder's symbology table, so a symbology added there without a row here
// fails.
struct DecodeCase {
    int code;
    const char* data;
    const char* zxingText;   // what ZXingReader gives; nullptr: it does not read the symbology
    const char* zbarText;    // what zbarimg gives; nullptr: it does not read the symbology
    // Copied to the block's bCheck; its meaning depends on the symbology, as 1 adds a check
    // character to code 51 while 3 goes with the "QR HIGH" row.
    BYTE check = 0;          // check mode / security byte
    // Copied to the block's lOptions and also read per symbology: 25 lengthens the guard bars of
    // code 56, while 7 picks the EAN-13 component of code 125.
    LONG options = 0;        // option word 1
};

// GoogleTest prints a parameter through this operator, so a failure names the code and data. It
// must stay in the namespace of DecodeCase to be found.
std::ostream& operator<<(std::ostream& os, const DecodeCase& c) { return os << c.code << " \"" << c.data << "\""; }

// Expected texts include what the encoder adds and how each decoder reports it. For 9638507 the
// weighted sum 27+6+9+8+15+0+21 is 86, so check digit 4 follows; zbarimg also puts a 0 before the
// UPC-A number 725272702703. Data is UTF-8, and a literal is split after \x9f because the
// following e is a hex digit and would be taken into the escape.
const DecodeCase kCases[] = {
    {49, "123-45", nullptr, nullptr},
    {50, "EXT-39 OK", "EXT-39 OK", "EXT-39 OK"},
    {51, "ABC-123", "ABC-123", "ABC-123"},
    {51, "A", "A", "A"},
    {51, "ABC-123", "ABC-123W", "ABC-123W", 1},          // modulo-43 check character added
    {52, "CODE 93", "CODE 93", "CODE 93"},
    {53, "CODE49", nullptr, nullptr},
    {54, "Codablock F 12345", nullptr, nullptr},
    {55, "A123456B", "123456", "A123456B"},
    {56, "590123412345", "5901234123457", "5901234123457"},
    {56, "5901234123457", "5901234123457", "5901234123457"},
    {56, "400638133393", "4006381333931", "4006381333931", 0, 25},   // guard bars 25 dots longer
    {57, "9638507", "96385074", "96385074"},
    {58, "123456", "123456", "123456"},
    {58, "12345678901234567890", "12345678901234567890", "12345678901234567890"},
    {59, "MICRO PDF", nullptr, nullptr},
    {60, "Hello 123", "Hello 123", "Hello 123"},
    {60, "x", "x", "x"},
    {60, "ABCDEFGHIJ0123456789abcdefghij0123456789", "ABCDEFGHIJ0123456789abcdefghij0123456789", "ABCDEFGHIJ0123456789abcdefghij0123456789"},
    {60, "Gr\xc3\xbc\xc3\x9f" "e 1", "Gr\xc3\xbc\xc3\x9f" "e 1", nullptr},
    {61, "abc123", "abc123", "abc123"},
    {62, "1234567", nullptr, nullptr},
    {63, "1234567", nullptr, nullptr},
    {64, "1234567", nullptr, nullptr},
    {65, "1234567", nullptr, nullptr},
    {66, "0950110153000", nullptr, "0109501101530003"},
    {67, "123456", nullptr, nullptr},
    {68, "12AB", nullptr, nullptr},
    {69, "72527270270", "725272702703", "0725272702703"},
    {70, "Telepen", nullptr, nullptr},
    {71, "123456", nullptr, nullptr},
    {72, "CODE16K", nullptr, nullptr},
    {73, "1540014128876", "15400141288763", "15400141288763"},
    {74, "10614141234567890", "00106141412345678908", "00106141412345678908"},
    {75, "0950110153000", "0109501101530003", "0109501101530003"},
    {76, "LOG123", "LOG123", "LOG123"},
    {77, "14352312", nullptr, nullptr},
    {78, "CODE ONE", nullptr, nullptr},
    {79, "123456", nullptr, nullptr},
    {80, "A123BJC5D6E71", nullptr, nullptr},
    {81, "(01)09501101530003(10)AB12", "010950110153000310AB12", "010950110153000310AB12"},
    {82, "A123BJC5D6E71", nullptr, nullptr},
    {83, "1M8GDM9AXKP042788", "1M8GDM9AXKP042788", "1M8GDM9AXKP042788"},
    {84, "%000393206219912345678101040", nullptr, nullptr},
    {85, "0123456", "01234565", "0012345000065"},
    {86, "12345678901", nullptr, nullptr},
    {87, "12345678901", nullptr, nullptr},
    {88, "W1J0TR01", nullptr, nullptr},
    {89, "2500GG30250", nullptr, nullptr},
    {93, "01234567094987654321", nullptr, nullptr},
    {94, "2134807501640", nullptr, nullptr},
    {95, "12345678901", nullptr, nullptr},
    {97, "590123412345712", "5901234123457 12", "5901234123457"},
    {98, "5901234123457+12345", "5901234123457 12345", "5901234123457"},
    {99, "9638507+12", "96385074 12", "96385074"},
    {100, "963850712345", "96385074 12345", "96385074"},
    {101, "72527270270+12", "725272702703 12", "0725272702703"},
    {102, "72527270270+12345", "725272702703 12345", "0725272702703"},
    {103, "0123456+12", "01234565 12", "0012345000065"},
    {104, "0123456+12345", "01234565 12345", "0012345000065"},
    {120, "Data Matrix 120", "Data Matrix 120", nullptr},
    {120, "Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; ", "Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; ", nullptr},
    {121, "0950110153000", nullptr, "0109501101530003"},
    {122, "PDF417 text 122", "PDF417 text 122", nullptr},
    {123, "https://example.com/q?1", "https://example.com/q?1", "https://example.com/q?1"},
    {123, "QR HIGH", "QR HIGH", "QR HIGH", 3},
    {123, "Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; ", "Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; ", "Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; Lot 4711; "},
    {123, "Gr\xc3\xbc\xc3\x9f" "e \xce\xa9", "Gr\xc3\xbc\xc3\x9f" "e \xce\xa9", nullptr},
    {124, "0950110153000", "09501101530003", "0109501101530003", 0, 1},
    {125, "(01)09501101530003|(10)AB12", "0109501101530003", "0109501101530003", 0, 11},
    {125, "590123412345|(10)AB12", "5901234123457", "5901234123457", 0, 7},  // EAN-13 component
    {126, "MAXICODE 126", "MAXICODE 126", nullptr},
    {128, "Aztec 128", "Aztec 128", nullptr},
    {128, "Aztec compact", "Aztec compact", nullptr, 103},
    {129, "Aztec 129", "Aztec 129", nullptr, 205},
    {131, "9781234567897", "9781234567897", "9781234567897"},
    {133, "1234", nullptr, nullptr},
    {134, "(01)09501101530003(10)AB12", nullptr, "010950110153000310AB12"},
    {135, "12345", "12345", nullptr},
};

class Decode : public ::testing::TestWithParam<DecodeCase> {
protected:
    void SetUp() override
    {
        ctx = QnCodeOpen();
        // Setting MARLO_KEEP_IMAGES to a non-empty value leaves the PNG files on disk for
        // inspection; unset or empty, they go with the fixture.
        dir.setAutoRemove(qEnvironmentVariableIsEmpty("MARLO_KEEP_IMAGES"));
    }
    // Runs after a skip or a failed ASSERT too, so the early returns in the test body need no
    // cleanup.
    void TearDown() override { QnCodeClose(ctx); }
    HQNCODE ctx = nullptr;
    QTemporaryDir dir;
};

TEST_P(Decode, ReadsBackAtEveryResolutionAndTurn)
{
    const DecodeCase& c = GetParam();
    const bool tools = haveTool("ZXingReader") && haveTool("zbarimg");
    // Rows without an expected text go on without the tools, since their marks can still be
    // checked. A row that needs one decoder is skipped if either is absent.
    if (!tools && (c.zxingText || c.zbarText))
        GTEST_SKIP() << "decoders not installed (scripts/setup.sh installs them)";
    const std::u16string data = u16(QString::fromUtf8(c.data));
    for (int dpi : {203, 300, 600}) {
        SCOPED_TRACE(dpi);
        // A module of 0.35 mm in whole dots: 203 dpi gives 2.80, so 3 dots; 300 gives 4; 600 gives
        // 8. The minimum of 2 would matter only at lower resolutions.
        const LONG mx = std::max<LONG>(2, LONG(std::lround(0.35 * dpi / 25.4)));
        QnCodeBlock b = makeBlock(c.code, mx, LONG(std::lround(12.0 * dpi / 25.4)));
        b.bCheck = c.check;
        b.lOptions = c.options;
        // The context holds dots per centimetre, so 203, 300 and 600 dpi become 80, 118 and 236.
        // It matters for MaxiCode, whose marks depend on the resolution rather than on the block's
        // module.
        ctx->lDpcmX = ctx->lDpcmY = LONG(std::lround(dpi / 2.54));
        // A failed ASSERT here or below ends the whole case, so the remaining resolutions are not
        // tried.
        ASSERT_TRUE(QnCodeSelect(ctx, &b));
        ASSERT_GT(QnCodeIsValidData(ctx, data.c_str()), 0);
        QnCodeGeometry g;
        ASSERT_GT(QnCodeGetGeometry(ctx, data.c_str(), &g), 0);
        ASSERT_FALSE(g.bars.empty());
        const DWORD ext = QnCodeGetExtent(ctx, data.c_str());
        // The extent packs width and height into 16 bits each. The width is read as signed, so one
        // above 32767 would turn negative and fail the comparison.
        EXPECT_EQ(LONG(SHORT(LOWORD(ext))), g.cx);
        EXPECT_EQ(LONG(HIWORD(ext)), g.cy);
        // Right and bottom are exclusive, so a bar may end exactly at g.cx. The bottom is not
        // compared with g.cy because extended guard bars reach below the symbol, as in the row
        // with 25 extra dots.
        for (const RECT& r : g.bars) {
            ASSERT_LT(r.left, r.right);
            ASSERT_LT(r.top, r.bottom);
            ASSERT_GE(r.left, 0);
            ASSERT_LE(r.right, g.cx);
        }
        // Moves on to the next resolution instead of returning, so the marks are checked at each
        // one.
        if (!c.zxingText && !c.zbarText)
            continue;
        // Tenths of a degree, counter-clockwise.
        for (LONG rot : {0, 900, 1800, 2700}) {
            SCOPED_TRACE(rot);
            // The margin of 12 modules is the quiet zone the decoders need to find the symbol; it
            // scales with the module, so 4 dots give 48.
            const QImage img = paint(QnCodeRotateGeometry(g, rot), int(12 * g.moduleX));
            // Resolution and turn keep the names apart within a case, as in c56_300_900.png; rows
            // sharing a code have separate directories.
            const QString file = dir.filePath(QStringLiteral("c%1_%2_%3.png").arg(c.code).arg(dpi).arg(rot));
            ASSERT_TRUE(img.save(file));
            // ZXingReader reads MaxiCode only upright (its pure-image reader does not turn).
            if (c.zxingText && (c.code != 126 || rot == 0)) {
                // Comparing whole lists demands exactly one result: a missed symbol, a second one
                // or a changed character fails. The flag selects the pure-image reader for
                // MaxiCode.
                EXPECT_EQ(zxing(file, c.code == 126), QStringList{QString::fromUtf8(c.zxingText)});
            }
            if (c.zbarText) {
                EXPECT_EQ(zbar(file), QStringList{QString::fromUtf8(c.zbarText)});
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Decode, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& i) {
                             // Test names must be unique and codes repeat, so the row index is
                             // appended: the first two rows of code 51 become code51_2 and
                             // code51_3. Inserting a row renames the later ones.
                             return "code" + std::to_string(i.param.code) + "_" + std::to_string(i.index);
                         });

// Every assigned code has at least one case above.
TEST(DecodeTable, CoversEverySymbologyOfTheTable)
{
    // The table ends with an entry whose code is 0.
    for (const QnSymbology* s = QnSymbologyTable(); s->code; ++s) {
        bool found = false;
        for (const DecodeCase& c : kCases)
            found = found || c.code == s->code;
        // EXPECT lets the loop continue, so one run reports each code that lacks a row.
        EXPECT_TRUE(found) << s->code;
    }
}

} // namespace
