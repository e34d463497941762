// The ZPL driver's own barcodes through the thermal-printer device context: the command each
// symbology writes, the data the printer refuses, and, rendered by a real ZPL renderer
// (zpl-renderer-js under node) and read back by ZXingReader, the data and the width the driver
// answered for the engine to place the symbol by.
#include "KrvLabel.h"
#include "components/barcode/QnCode.h"
#include "printing/KrvText.h"
#include "printing/QnKrvDC.h"
#include "ZplFixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <zint.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace {

using zplfixture::HaveRenderer;

// A symbol ZXingReader found: its text and the left and right of its corners.
struct Found {
    QString format, text, level;
    QString bytes; // as ZXingReader writes them ("47 72 FC")
    bool eci = false;
    int left = 0, right = 0, top = 0;
};

// A barcode of the printer's symbology added to the document, 600 high, with the check mode and
// the check in its line of text as given.
CDrawBarcode* AddPrinterBarcode(CLabelDoc* doc, WORD symbology, BYTE check, BOOL checkInHr)
{
    auto* b = new CDrawBarcode(doc, POINT{200, 2000});
    doc->AddObject(b);
    QnCodeBlock block{};
    block.wSymbology = symbology;
    block.bDevice = 1;
    b->ChangeDescription([&](QnBarcode& d) {
        d.SetSymbology(block);
        d.SetCheck(check);
        d.SetCheckInHR(checkInHr);
        d.SetHeight(600);
    });
    return b;
}

class ZplCodesTest : public zplfixture::ZplFixture {
protected:
    // The labels of the ZPL file as PNG files, in label order (8 dots per mm).
    QStringList Render(const QString& zpl) { return RenderLabels(zpl, dir.filePath("code"), 8, 100, 60); }
    static std::vector<Found> Decode(const QString& png)
    {
        QProcess reader;
        reader.start("ZXingReader", {png});
        EXPECT_TRUE(reader.waitForFinished(60000));
        std::vector<Found> found;
        Found f;
        for (const QString& line : QString::fromUtf8(reader.readAllStandardOutput()).split('\n')) {
            if (line.startsWith("Text:")) {
                f = Found{};
                f.text = line.section('"', 1, -2);
            } else if (line.startsWith("EC Level:") && !found.empty()) {
                found.back().level = line.section(':', 1).trimmed(); // follows the position
            } else if (line.startsWith("Format:")) {
                f.format = line.section(':', 1).trimmed();
            } else if (line.startsWith("Bytes:")) {
                f.bytes = line.section(':', 1).trimmed();
            } else if (line.startsWith("HasECI:")) {
                f.eci = line.section(':', 1).trimmed() == "true";
            } else if (line.startsWith("Position:")) {
                f.left = f.top = 1 << 20;
                for (const QString& corner : line.section(':', 1).trimmed().split(' ', Qt::SkipEmptyParts)) {
                    const int x = corner.section('x', 0, 0).toInt();
                    f.left = std::min(f.left, x);
                    f.right = std::max(f.right, x);
                    f.top = std::min(f.top, corner.section('x', 1, 1).toInt());
                }
                found.push_back(f);
            }
        }
        return found;
    }
};

// The engine's block of a symbology the printer draws: module width and ratio as the engine
// gives them, the human-readable line under the bars, drawn by the printer.
std::array<BYTE, 144> Block(BYTE symbology, LONG module, BYTE ratio = 0, BYTE check = 0, LONG rotation = 0,
                            LONG options = 0, BYTE checkInHr = 0)
{
    std::array<BYTE, 144> b{};
    b[0] = symbology;
    b[2] = 1;
    const LONG height = 80;
    std::memcpy(&b[4], &height, 4);
    std::memcpy(&b[0x0C], &module, 4);
    std::memcpy(&b[0x10], &module, 4);
    b[0x14] = ratio;
    std::memcpy(&b[0x20], &rotation, 4);
    b[0x24] = check;
    b[0x26] = 1;
    b[0x27] = checkInHr;
    std::memcpy(&b[0x34], &options, 4);
    return b;
}

TEST_F(ZplCodesTest, EachSymbologyWritesItsCommandAndReadsBackAtItsWidth)
{
    struct Case {
        BYTE symbology;
        LONG module;
        BYTE ratio, check;
        const char16_t* data;
        const char* command; // what the label holds
        const char* format;  // as ZXingReader names it, when the renderer draws the symbology
        const char* read;
        BYTE columns = 0;   // of a stacked symbol
        LONG rowHeight = 0; // its module height (a row is three modules high)
        LONG options = 0;   // the GS1 DataBar kind
        BYTE checkInHr = 0; // the check digits in the line of text
    };
    const Case cases[] = {
        {60, 2, 0, 0, u"LBL-12345", "^BY2^BCN,80,Y,N,N,A^FH^FDLBL-12345^FS", "Code128", "LBL-12345"},
        {60, 3, 0, 0, u"AB1234567890", "^BY3^BCN,80,Y,N,N,A^FH^FDAB1234567890^FS", "Code128", "AB1234567890"},
        {60, 2, 0, 0, u"1234AB123456", "^BCN,", "Code128", "1234AB123456"},
        {56, 2, 0, 0, u"400638133393", "^BEN,80,Y,N^FH^FD400638133393^FS", "EAN-13", "4006381333931"},
        // A full number with its right check digit: the printer adds that digit itself.
        {56, 3, 0, 0, u"4006381333931", "^BY3^BEN,80,Y,N^FH^FD400638133393^FS", "EAN-13", "4006381333931"},
        {51, 2, 30, 0, u"CODE-39", "^BY2,3.0^B3N,N,80,Y,N^FH^FDCODE-39^FS", "Code39", "CODE-39"},
        // A ratio the module does not divide: the wide bar rounds as the engine rounds it (7.5 to 8).
        {51, 3, 25, 0, u"AB 12", "^BY3,2.7^B3N,N,80,Y,N^FH^FDAB 12^FS", "Code39", "AB 12"},
        {58, 2, 25, 0, u"123456", "^BY2,2.5^B2N,80,Y,N,N^FH^FD123456^FS", "ITF", "123456"},
        {58, 3, 30, 1, u"12345", "^BY3,3.0^B2N,80,Y,N,Y^FH^FD12345^FS", nullptr, nullptr},
        {51, 2, 30, 1, u"ABC", "^B3N,Y,80,Y,N^FH^FDABC^FS", nullptr, nullptr},
        {52, 2, 0, 0, u"CODE93", "^BY2^BAN,80,Y,N,N^FH^FDCODE93^FS", nullptr, nullptr},
        {57, 2, 0, 0, u"1234567", "^BY2^B8N,80,Y,N^FH^FD1234567^FS", nullptr, nullptr},
        {69, 2, 0, 0, u"012345678905", "^BY2^BUN,80,Y,N,Y^FH^FD01234567890^FS", nullptr, nullptr},
        {55, 2, 30, 0, u"a12-34$b", "^BY2,3.0^BKN,N,80,Y,N,A,B^FH^FD12-34$^FS", nullptr, nullptr},
        // QR symbols in the mode of their data, their version following from it.
        {123, 4, 0, 2, u"hello", "^FO40,30^BY4^BQN,2,4^FH^FDQM,B0005hello^FS", "QRCode", "hello"},
        {123, 3, 0, 2, u"0123456789012345678901234", "^BQN,2,3^FH^FDQM,N0123456789012345678901234^FS", "QRCode",
         "0123456789012345678901234"},
        {123, 3, 0, 2, u"HELLO WORLD 123456789 ABCDEFGHIJ", "^FH^FDQM,AHELLO WORLD 123456789 ABCDEFGHIJ^FS", "QRCode",
         "HELLO WORLD 123456789 ABCDEFGHIJ"},
        {123, 2, 0, 2, u"abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij", "^FH^FDQM,B0060abcdefghij",
         "QRCode", "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij"},
        // The engine's error correction level (L, M, Q, H) and the version it makes.
        {123, 4, 0, 0, u"hello", "^FH^FDLM,B0005hello^FS", "QRCode", "hello"},
        {123, 3, 0, 1, u"HELLO WORLD 123456789 ABCDEFGHIJ", "^FH^FDMM,AHELLO", "QRCode",
         "HELLO WORLD 123456789 ABCDEFGHIJ"},
        {123, 2, 0, 3, u"abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij", "^FH^FDHM,B0060abcdefghij",
         "QRCode", "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij"},
        // UPC-E in each of its zero-suppressed forms, handed to the printer as the manufacturer
        // and product digits of its UPC-A number.
        {85, 2, 0, 0, u"425261", "^BY2^B9N,80,Y,N,Y^FH^FD4210000526^FS", nullptr, nullptr},
        {85, 3, 0, 0, u"01234531", "^BY3^B9N,80,Y,N,Y^FH^FD1230000045^FS", nullptr, nullptr},
        {85, 2, 0, 0, u"0123456", "^B9N,80,Y,N,Y^FH^FD1234500006^FS", nullptr, nullptr},
        {85, 2, 0, 0, u"0123454", "^B9N,80,Y,N,Y^FH^FD1234000005^FS", nullptr, nullptr},
        // MSI without, with one and with two check digits.
        {67, 2, 30, 0, u"1234567", "^BY2,3.0^BMN,A,80,Y,N,N^FH^FD1234567^FS", nullptr, nullptr},
        {67, 2, 25, 1, u"80523", "^BY2,2.5^BMN,B,80,Y,N,N^FH^FD80523^FS", nullptr, nullptr},
        {67, 3, 20, 2, u"12345678901234", "^BY3,2.0^BMN,C,80,Y,N,N^FH^FD12345678901234^FS", nullptr, nullptr},
        // Data Matrix at the square size its codewords need (digit pairs take one).
        {120, 3, 0, 0, u"ABCDEFGHIJKLMNOPQRS", "^BXN,3,200,20,20,,!^FH^FDABCDEFGHIJKLMNOPQRS^FS", nullptr, nullptr},
        {120, 3, 0, 0, u"0123456789012345678901234", "^BXN,3,200,18,18,,!^FH^FD0123456789012345678901234^FS", nullptr,
         nullptr},
        {120, 4, 0, 0, u"x", "^BXN,4,200,10,10,,!^FH^FDx^FS", nullptr, nullptr},
        // PDF417: columns, rows and security level written out, the engine's for the data.
        {122, 2, 0, 2, u"HELLO PDF417 12345", "^BY2^B7N,18,2,2,10,N^FH^FDHELLO PDF417 12345^FS", "PDF417",
         "HELLO PDF417 12345", 0, 6},
        {122, 2, 0, 3, u"Label 0042, lot 7/B", "^B7N,24,3,5,6,N^FH^FDLabel 0042, lot 7/B^FS", "PDF417",
         "Label 0042, lot 7/B", 5, 8},
        // Aztec: the layers that hold the data whatever the printer's encoding, or those the
        // engine names (201: full range, one layer).
        {128, 4, 0, 0, u"HELLO AZTEC", "^BON,4,N,103^FH^FDHELLO AZTEC^FS", nullptr, nullptr},
        {129, 3, 0, 0, u"HELLO AZTEC", "^BON,3,N,202^FH^FDHELLO AZTEC^FS", nullptr, nullptr},
        {128, 3, 0, 201, u"AZ", "^BON,3,N,201^FH^FDAZ^FS", nullptr, nullptr},
        // GS1 DataBar omnidirectional: 96 modules, the number without its check digit.
        {124, 2, 0, 0, u"0950110153000", "^BY2^BRN,1,2,1,80^FH^FD0950110153000^FS", nullptr, nullptr},
        {124, 3, 0, 0, u"20012345678909", "^BRN,1,3,1,80^FH^FD2001234567890^FS", nullptr, nullptr},
        // GS1 DataBar stacked and stacked omnidirectional: 50 modules, rows of 5, 1 and 7 modules
        // and of 33, three of 1 and 33.
        {124, 2, 0, 0, u"0950110153000", "^BY2^BRN,3,2,1,80^FH^FD0950110153000^FS", nullptr, nullptr, 0, 0, 3},
        {124, 3, 0, 0, u"09501101530003", "^BRN,4,3,1,80^FH^FD0950110153000^FS", nullptr, nullptr, 0, 0, 4},
        // MSI with a modulo 11 check digit, shown in the line of text: the field writes it (one
        // digit, or the two of "10") and the printer adds none.
        {67, 2, 30, 3, u"1234567", "^BY2,3.0^BMN,A,80,Y,N,Y^FH^FD12345674^FS", nullptr, nullptr, 0, 0, 0, 1},
        {67, 3, 25, 3, u"6", "^BY3,2.7^BMN,A,80,Y,N,Y^FH^FD610^FS", nullptr, nullptr, 0, 0, 0, 1},
    };
    // The widths a printer draws, module by module (dots at the module and wide bar given).
    const int widths[] = {246, 369, (9 + 2) * 11 * 2 + 13 * 2, 190, 285, 9 * 30 + 8 * 2,
                          7 * (6 * 3 + 3 * 8) + 6 * 3, 6 * 2 + 5 + 3 * (6 * 2 + 4 * 5), 6 * 3 + 9 + 3 * (6 * 3 + 4 * 9),
                          6 * 30 + 5 * 2, (6 + 4) * 18 + 2, 67 * 2, 95 * 2,
                          // a, b, $ and - two wide; eight characters with seven gaps
                          (4 * 2 + 3 * 6) * 2 + (5 * 2 + 2 * 6) * 6 + 7 * 2,
                          // versions 1, 1, 3 and 5
                          21 * 4, 21 * 3, 29 * 3, 37 * 2,
                          // L version 1, M version 2, H version 7
                          21 * 4, 25 * 3, 45 * 2,
                          // UPC-E: 51 modules
                          51 * 2, 51 * 3, 51 * 2, 51 * 2,
                          // MSI: start, four bits a digit and check digit, stop
                          8 + 7 * 4 * 8 + 10, 7 + 6 * 4 * 7 + 9, 9 + 16 * 4 * 9 + 12,
                          // Data Matrix 20, 18 and 10 modules square
                          20 * 3, 18 * 3, 10 * 4,
                          // PDF417: 2 and 5 data columns
                          (17 * 2 + 69) * 2, (17 * 5 + 69) * 2,
                          // Aztec compact 3 layers, full range 2 and 1
                          23 * 4, 23 * 3, 19 * 3,
                          // GS1 DataBar
                          96 * 2, 96 * 3, 50 * 2, 50 * 3,
                          // MSI: eight and three digits with the check
                          8 + 8 * 4 * 8 + 10, 11 + 3 * 4 * 11 + 14};
    const QString out = dir.filePath("codes.zpl");
    auto dc = Connect(out);
    ASSERT_EQ(StartDoc(*dc, u"Codes"), 1);
    std::vector<CSize> extents;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        auto block = Block(c.symbology, c.module, c.ratio, c.check, 0, c.options, c.checkInHr);
        if (c.columns)
            block[0x30] = c.columns;
        if (c.rowHeight)
            std::memcpy(&block[0x10], &c.rowHeight, 4);
        ASSERT_TRUE(dc->SelectCode(block.data()));
        EXPECT_GE(dc->IsValidData(c.data), 0);
        const CSize extent = dc->GetCodeExtent(c.data, -1);
        EXPECT_EQ(extent.cx, widths[i]);
        if (c.symbology == 123 || c.symbology == 120 || c.symbology == 128 || c.symbology == 129)
            EXPECT_EQ(extent.cy, extent.cx);
        else if (c.symbology == 122) // ten and six rows of three module heights each
            EXPECT_EQ(extent.cy, (c.columns ? 6 : 10) * 3 * c.rowHeight);
        else if (c.symbology == 124) // no line of text
            EXPECT_EQ(extent.cy, c.options == 3 ? 13 * c.module : c.options == 4 ? 69 * c.module : 80);
        else
            EXPECT_GT(extent.cy, 80); // the bars and the printer's line of text under them
        extents.push_back(extent);
        ASSERT_EQ(dc->StartPage(), 1);
        EXPECT_TRUE(dc->CodeOut(40, 40, c.data, -1));
        ASSERT_EQ(dc->EndPage(), 1);
    }
    ASSERT_EQ(dc->EndDoc(), 1);
    const QByteArray written = Read(out);
    for (const Case& c : cases)
        EXPECT_TRUE(written.contains(c.command)) << c.command;

    if (!HaveRenderer())
        GTEST_SKIP() << "node, zpl-renderer-js or ZXingReader missing: the symbols were checked as written";
    const QStringList pngs = Render(out);
    ASSERT_EQ(size_t(pngs.size()), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].symbology == 120 || cases[i].symbology == 128 || cases[i].symbology == 129) {
            // Drawn by the renderer, not read by ZXingReader: its dark box is the size measured.
            SCOPED_TRACE(i);
            const QRect box = zplfixture::DarkBox(QImage(pngs[int(i)]));
            EXPECT_EQ(box, QRect(40, 40, extents[i].cx, extents[i].cy));
        }
        if (!cases[i].format)
            continue; // a symbology the renderer does not draw
        SCOPED_TRACE(cases[i].read);
        const std::vector<Found> found = Decode(pngs[int(i)]);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].format, cases[i].format);
        EXPECT_EQ(found[0].text, cases[i].read);
        if (cases[i].symbology == 123)
            EXPECT_EQ(found[0].level, QString(QChar("LMQH"[cases[i].check])));
        if (cases[i].symbology == 122)
            EXPECT_EQ(found[0].level, QString::number(cases[i].check));
        EXPECT_EQ(found[0].left, 40);
        EXPECT_EQ(found[0].top, 40);
        // The corners are the first and last dark columns: the width is one more.
        EXPECT_NEAR(found[0].right - found[0].left + 1, extents[i].cx, cases[i].module);
    }
}

// The engine's own encoder (libzint) on the data: the modules of each row as '1' and '0', and
// the symbol's height in modules.
struct Encoded {
    std::vector<std::string> rows;
    int height = 0;
    std::string text;
};
Encoded Encode(int symbology, int option2, const std::string& data, int option1 = -1)
{
    zint_symbol* s = ZBarcode_Create();
    s->symbology = symbology;
    s->option_1 = option1;
    s->option_2 = option2;
    Encoded e;
    if (ZBarcode_Encode(s, reinterpret_cast<const unsigned char*>(data.data()), int(data.size())) < ZINT_ERROR) {
        for (int r = 0; r < s->rows; ++r) {
            std::string row;
            for (int c = 0; c < s->width; ++c)
                row += (s->encoded_data[r][c >> 3] >> (c & 7)) & 1 ? '1' : '0';
            e.rows.push_back(row);
        }
        e.height = int(std::lround(s->height));
        e.text = reinterpret_cast<const char*>(s->text);
    }
    ZBarcode_Delete(s);
    return e;
}

// Symbologies the renderer does not draw, against the engine's encoder: what the printer draws
// from the field's data is the engine's symbol module for module, at the size the driver measured.
TEST_F(ZplCodesTest, SymbolsTheRendererDoesNotDrawMatchTheEnginesEncoder)
{
    const struct {
        BYTE symbology, check;
        LONG module, options;
        const char16_t* data;
        const char* command;
    } cases[] = {
        {67, 3, 2, 0, u"1234567", "^BMN,A,"},         // MSI, modulo 11 check digit 4
        {67, 3, 3, 0, u"80523", "^BMN,A,"},
        {67, 3, 2, 0, u"6", "^BMN,A,"},               // ... check "10"
        {124, 0, 2, 3, u"0950110153000", "^BRN,3,"}, // GS1 DataBar stacked
        {124, 0, 3, 4, u"09501101530003", "^BRN,4,"}, // ... stacked omnidirectional
        {128, 250, 3, 0, u"042", "^BON,3,N,300"},    // an Aztec rune
        {128, 250, 2, 0, u"255", "^BON,2,N,300"},
    };
    const QString out = dir.filePath("engine.zpl");
    auto dc = Connect(out);
    ASSERT_EQ(StartDoc(*dc, u"Engine"), 1);
    std::vector<CSize> extents;
    for (const auto& c : cases) {
        const auto block = Block(c.symbology, c.module, 30, c.check, 0, c.options, 1);
        ASSERT_TRUE(dc->SelectCode(block.data()));
        extents.push_back(dc->GetCodeExtent(c.data, -1));
        ASSERT_EQ(dc->StartPage(), 1);
        EXPECT_TRUE(dc->CodeOut(40, 40, c.data, -1));
        ASSERT_EQ(dc->EndPage(), 1);
    }
    ASSERT_EQ(dc->EndDoc(), 1);
    const QByteArray written = Read(out);
    qsizetype at = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string data = QString::fromUtf16(c.data).toStdString();
        SCOPED_TRACE(data);
        // The data of the case's field, in label order.
        at = written.indexOf(c.command, at);
        ASSERT_GE(at, 0);
        const qsizetype from = written.indexOf("^FD", at) + 3, to = written.indexOf("^FS", from);
        const std::string field = written.mid(from, to - from).toStdString();
        const int n = c.module, w = 6 * n / 2; // the wide element at the ratio 3.0
        switch (c.symbology) {
        case 67: {
            // The printer adds no check digit in this mode: it draws the digits written, a start
            // bar, four bits a digit (a wide bar and a narrow space for 1, the other way round
            // for 0) and the stop bars.
            std::string modules = "110";
            for (char digit : field)
                for (int bit = 3; bit >= 0; --bit)
                    modules += ((digit - '0') >> bit) & 1 ? "110" : "100";
            modules += "1001";
            const Encoded engine = Encode(BARCODE_MSI_PLESSEY, 3, data);
            ASSERT_EQ(engine.rows.size(), 1u);
            EXPECT_EQ(modules, engine.rows[0]);
            EXPECT_EQ(field, engine.text); // the digits under the bars
            // Runs of two modules are the wide elements.
            int width = 0;
            for (size_t k = 0; k < modules.size();) {
                size_t e = k;
                while (e < modules.size() && modules[e] == modules[k])
                    ++e;
                width += e - k > 1 ? w : n;
                k = e;
            }
            EXPECT_EQ(extents[i].cx, width);
            break;
        }
        case 124: {
            const int kind = c.options == 3 ? BARCODE_DBAR_STK : BARCODE_DBAR_OMNSTK;
            const Encoded engine = Encode(kind, 0, data), printer = Encode(kind, 0, field);
            ASSERT_FALSE(engine.rows.empty());
            EXPECT_EQ(printer.rows, engine.rows);
            EXPECT_EQ(extents[i].cx, int(engine.rows[0].size()) * n);
            EXPECT_EQ(extents[i].cy, engine.height * n);
            break;
        }
        default: {
            const Encoded engine = Encode(BARCODE_AZRUNE, 0, data), printer = Encode(BARCODE_AZRUNE, 0, field);
            ASSERT_EQ(engine.rows.size(), 11u);
            EXPECT_EQ(printer.rows, engine.rows);
            EXPECT_EQ(extents[i].cx, 11 * n);
            EXPECT_EQ(extents[i].cy, 11 * n);
            break;
        }
        }
        ++at;
    }
}

// A counter the printer steps (a run it repeats) in the new fields: stacked GS1 DataBar writes
// the digits as given less the check digit, so its mask covers them; MSI's modulo 11 check
// digits and a rune's value are written by the driver, which no mask of the printer's would
// step as the engine counts: the driver says so when asked before the job (the engine then draws
// every label), and such a counted barcode reaching it all the same is refused rather than
// printed wrong. A PDF417 of Latin-1 text counts in the printer's single-byte character set; one
// of other text, which goes as a picture, cannot count.
TEST_F(ZplCodesTest, CountersThePrinterStepsCoverOnlyDigitsItCanStep)
{
    CKrvDriver driver;
    const QString out = dir.filePath("serial.zpl");
    KRV_CONTEXT ctx = 0;
    OpenCountedPage(driver, out, ctx, true);
    if (HasFatalFailure())
        return;
    std::vector<char> record = CounterRecord();
    const struct {
        uint8_t symbology, check;
        int32_t options;
        const char* data;
        const char* field; // nullptr: refused
        const char* prefix = "";     // of the counter, in the ANSI code page
        bool recordCountable = false; // the escape cannot tell by the record alone
    } cases[] = {
        {124, 0, 3, "04006381333931", "^BRN,3,2,1,80^FH^FD0400638133393^SFddddddddddddd,1^FS"},
        {124, 0, 4, "0400638133393", "^BRN,4,2,1,80^FH^FD0400638133393^SFddddddddddddd,1^FS"},
        {67, 3, 0, "1234567", nullptr},
        {128, 250, 0, "42", nullptr},
        {67, 2, 0, "1234567", "^FD1234567^SFddddddd,1^FS"}, // the printer adds modulo 10 digits
        {122, 9, 0, "Lot \xC3\xA9 001", "^FH^FDLot _E9 001^SF%%%%%%ddd,1^FS^CI28", "Lot \xE9 "},
        {122, 9, 0, "\xD0\x9C\xD0\xB8\xD1\x80 001", nullptr, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        KRV_CODERECORD code{};
        code.symbology = c.symbology;
        code.variant = 1;
        const int32_t module = 2;
        std::memcpy(code.parameters + 8, &module, 4);
        code.parameters[32] = c.check;
        code.parameters[34] = 1; // the printer's line of text, check digits shown
        code.parameters[35] = 1;
        std::memcpy(code.parameters + 48, &c.options, 4);
        ASSERT_EQ(driver.D_SelectCode_()(ctx, &code), 1);
        std::memset(record.data() + KRV_VAR_PREFIX, 0, 1024);
        std::strcpy(record.data() + KRV_VAR_PREFIX, c.prefix);
        ASSERT_EQ(driver.D_SetVarInfo_()(ctx, 1, 0, record.data()), 1);
        const KRV_POINT at{20, 20};
        // Taken without the counter: only the counted field is refused.
        EXPECT_EQ(driver.D_IsValidData_()(ctx, c.data), 1);
        EXPECT_EQ(driver.D_CodeOut_()(ctx, &at, c.data, int32_t(std::strlen(c.data)), 0, 1, 0xFFFFFF),
                  c.field ? 1 : 0);
        EXPECT_EQ(driver.D_Escape_()(ctx, KRV_ESC_CODE_NOT_COUNTABLE, 0, nullptr, reinterpret_cast<intptr_t>(&code)),
                  c.field || c.recordCountable ? 0 : 1);
    }
    EXPECT_EQ(driver.D_Escape_()(ctx, KRV_ESC_CODE_NOT_COUNTABLE, 0, nullptr, 0), 0); // no record
    ASSERT_EQ(driver.D_EndMultiplePage_()(ctx), 1);
    ASSERT_EQ(driver.D_EndDoc_()(ctx), 1);
    driver.D_Disable_()(ctx);
    const QByteArray zpl = Read(out);
    for (const auto& c : cases)
        if (c.field)
            EXPECT_TRUE(zpl.contains(c.field)) << c.field << "\n" << zpl.toStdString();
    EXPECT_FALSE(zpl.contains("^BMN,A")) << zpl.toStdString();
    EXPECT_FALSE(zpl.contains("^BON")) << zpl.toStdString();
}

// Turned symbols: the engine hands the corner where the unturned symbol's top left lands; the
// symbol's box (its bars and the printer's line of text under them) starts where the engine
// placed it, whichever way it turns: turned half round or to 270 degrees, the bars follow the
// line, which then lies above or left of them.
TEST_F(ZplCodesTest, TurnedSymbolsLandInTheirBoxes)
{
    const QString out = dir.filePath("turned.zpl");
    auto dc = Connect(out);
    ASSERT_EQ(StartDoc(*dc, u"Turned"), 1);
    const LONG rotations[] = {0, 900, 1800, 2700};
    std::vector<CSize> extents;
    for (LONG rotation : rotations) {
        const auto block = Block(60, 2, 0, 0, rotation);
        ASSERT_TRUE(dc->SelectCode(block.data()));
        const CSize e = dc->GetCodeExtent(u"TURN-1234", -1);
        const POINT box{60, 60};
        POINT corner = box;
        if (rotation == 900)
            corner = POINT{box.x, box.y + e.cx};
        else if (rotation == 1800)
            corner = POINT{box.x + e.cx, box.y + e.cy};
        else if (rotation == 2700)
            corner = POINT{box.x + e.cy, box.y};
        ASSERT_EQ(dc->StartPage(), 1);
        EXPECT_TRUE(dc->CodeOut(corner.x, corner.y, u"TURN-1234", -1));
        ASSERT_EQ(dc->EndPage(), 1);
        extents.push_back(e);
    }
    ASSERT_EQ(dc->EndDoc(), 1);
    const QByteArray written = Read(out);
    // Counter-clockwise turns, as the engine turns, named as the printer names them.
    for (const char* command : {"^FO60,60^BY2^BCN,", "^BCB,", "^BCI,", "^BCR,"})
        EXPECT_TRUE(written.contains(command)) << command << "\n" << written.toStdString();

    if (!HaveRenderer())
        GTEST_SKIP() << "node, zpl-renderer-js or ZXingReader missing: the symbols were checked as written";
    const QStringList pngs = Render(out);
    ASSERT_EQ(pngs.size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(rotations[i]);
        const std::vector<Found> found = Decode(pngs[i]);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].text, "TURN-1234");
        const int line = int(extents[size_t(i)].cy) - 80; // the bars are 80 dots high
        EXPECT_GT(line, 0);
        EXPECT_NEAR(found[0].left, 60 + (rotations[i] == 2700 ? line : 0), 1);
        EXPECT_NEAR(found[0].top, 60 + (rotations[i] == 1800 ? line : 0), 1);
    }
}

// The printer's line of text grows with the module width: the ink of a Code 128, its bars and its
// line below or above them, stays within 3 dots of the extent the driver answers (capitals under
// the bars leave room for the letters that reach below the line).
TEST_F(ZplCodesTest, TheLineOfTextGrowsWithTheModuleWidth)
{
    const QString out = dir.filePath("lines.zpl");
    auto dc = Connect(out);
    ASSERT_EQ(StartDoc(*dc, u"Lines"), 1);
    struct Case {
        LONG module;
        BYTE line; // 1 below the bars, 2 above
    };
    const Case cases[] = {{2, 1}, {2, 2}, {3, 1}, {3, 2}, {4, 1}, {4, 2}};
    std::vector<CSize> extents;
    for (const Case& c : cases) {
        auto block = Block(60, c.module);
        block[0x26] = c.line;
        ASSERT_TRUE(dc->SelectCode(block.data()));
        extents.push_back(dc->GetCodeExtent(u"AB12", -1));
        ASSERT_EQ(dc->StartPage(), 1);
        EXPECT_TRUE(dc->CodeOut(40, 40, u"AB12", -1));
        ASSERT_EQ(dc->EndPage(), 1);
    }
    ASSERT_EQ(dc->EndDoc(), 1);
    if (!HaveRenderer())
        GTEST_SKIP() << "node, zpl-renderer-js or ZXingReader missing";
    const QStringList pngs = Render(out);
    ASSERT_EQ(size_t(pngs.size()), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "module " << cases[i].module << (cases[i].line == 2 ? ", above" : ", below"));
        const QRect ink = zplfixture::DarkBox(QImage(pngs[int(i)]));
        const QRect box(40, 40, int(extents[i].cx), int(extents[i].cy));
        EXPECT_NEAR(ink.left(), box.left(), 3);
        EXPECT_NEAR(ink.right(), box.right(), 3);
        EXPECT_NEAR(ink.top(), box.top(), 3);
        EXPECT_LE(ink.bottom(), box.bottom() + 3);
    }
}

// A document's printer hands the symbologies the driver draws to it (with the measures the
// driver answers), also those the engine never draws in the printer's stead.
TEST_F(ZplCodesTest, TheDocumentsPrinterLetsTheDriverDrawItsSymbologies)
{
    krvlabel::KrvLabel label;
    ASSERT_TRUE(label.Build(dir.path(), 1));
    struct Setting {
        BYTE symbology, check;
        LONG options;
        BYTE checkInHr;
    };
    // Also MSI's modulo 11 check with the check digits in the line of text, an Aztec rune, GS1
    // DataBar stacked and stacked omnidirectional.
    const Setting printerDrawn[] = {{60, 0, 0, 0},  {56, 0, 0, 0},   {51, 0, 0, 0},   {58, 0, 0, 0},   {123, 0, 0, 0},
                                    {85, 0, 0, 0},  {67, 0, 0, 0},   {120, 0, 0, 0},  {122, 0, 0, 0},  {128, 0, 0, 0},
                                    {129, 0, 0, 0}, {124, 0, 0, 0},  {67, 3, 0, 1},   {128, 250, 0, 0}, {124, 0, 3, 0},
                                    {124, 0, 4, 0}};
    for (const Setting& c : printerDrawn) {
        SCOPED_TRACE(int(c.symbology));
        auto block = Block(c.symbology, 3, 25, c.check, 0, c.options, c.checkInHr);
        ASSERT_TRUE(label.printer->SelectCode(block.data()));
        EXPECT_TRUE(label.printer->IsPrinterCode());
    }
    // Those the driver does not draw go to the engine, also those the printer might stand in for
    // with a symbology of its own (MaxiCode, Plessey), and settings the printer cannot draw as
    // asked: MSI's modulo 11 check left out of the printer's line of text, GS1 DataBar limited,
    // expanded and expanded stacked, a rune of full-range Aztec, an Aztec reader initialisation
    // symbol.
    const Setting engineDrawn[] = {{126, 0, 0, 0}, {68, 0, 0, 0},  {49, 0, 0, 0},    {67, 3, 0, 0},    {124, 0, 5, 0},
                                   {124, 0, 6, 0}, {124, 0, 7, 0}, {129, 250, 0, 0}, {128, 0, 0x40, 0}};
    for (const Setting& c : engineDrawn) {
        SCOPED_TRACE(int(c.symbology));
        auto block = Block(c.symbology, 3, 25, c.check, 0, c.options, c.checkInHr);
        ASSERT_TRUE(label.printer->SelectCode(block.data()));
        EXPECT_FALSE(label.printer->IsPrinterCode());
    }
}

// A serial counter shown in a barcode the printer draws but whose field writes other characters
// than the data (UPC-E as its UPC-A number, MSI with modulo 11 check digits, an Aztec rune
// without zeros in front) cannot be stepped by the printer: the engine draws every label with its
// own value, as it does when it must draw every label, and the labels print. In Code 128 the
// printer steps it (^SF) from one drawn label.
TEST_F(ZplCodesTest, ACounterInABarcodeThePrinterCannotStepIsDrawnOnEveryLabel)
{
    const struct {
        WORD symbology;
        BYTE check, checkInHr;
        const char16_t* first; // the serial's first value
        const char* command;
        std::array<const char*, 3> fields; // each label's barcode data; none: stepped by the printer
    } cases[] = {
        {60, 0, 0, u"100001", "^BC", {}},
        {85, 0, 0, u"123455", "^B9", {"^FD1234500005^FS", "^FD1234500006^FS", "^FD1234500007^FS"}},
        {67, 3, 1, u"100001", "^BM", {"^FD1000012^FS", "^FD1000020^FS", "^FD1000039^FS"}},
        {128, 250, 0, u"42", "^BO", {"^FD42^FS", "^FD43^FS", "^FD44^FS"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.symbology));
        krvlabel::KrvLabel label;
        ASSERT_TRUE(label.Build(dir.path(), 1));
        CLabelDoc* doc = label.doc.get();
        auto* b = AddPrinterBarcode(doc, c.symbology, c.check, c.checkInHr);
        b->SetVariable(label.serial, TRUE);
        b->Recalc();
        ASSERT_FALSE(b->NeedsEngineRendering()); // the printer draws the symbol
        ASSERT_TRUE(doc->GetDatabase()->MoveFirst());
        auto print = [&] {
            label.serial->GetVariable()->SetValueText(c.first);
            QFile::remove(label.output);
            struct Job : CLabelJob {
                Job() : CLabelJob(3, 1, 0, 1, 1, 0) { UpdateFlags = 1; }
            } job;
            EXPECT_TRUE(doc->PrintLabel(&job, FALSE, TRUE, CString()));
            EXPECT_TRUE(doc->FormFeed());
            return label.Written();
        };
        const QByteArray zpl = print();
        EXPECT_TRUE(label.errors.codes.empty());
        const bool byPrinter = !c.fields[0];
        EXPECT_EQ(zpl.count("^XA"), byPrinter ? 1 : 3) << zpl.toStdString();
        EXPECT_EQ(zpl.count(c.command), byPrinter ? 2 : 3) << zpl.toStdString(); // Code 128 also shows CODE
        EXPECT_EQ(zpl.contains("^SF"), byPrinter) << zpl.toStdString();
        if (byPrinter)
            continue;
        // Label by label, the symbol's data is the engine's value of that label.
        qsizetype at = 0;
        for (const char* field : c.fields) {
            at = zpl.indexOf("^XA", at);
            ASSERT_GE(at, 0);
            const qsizetype end = zpl.indexOf("^XZ", at);
            const QByteArray one = zpl.mid(at, end - at);
            const qsizetype symbol = one.indexOf(c.command);
            ASSERT_GE(symbol, 0) << one.toStdString();
            const qsizetype data = one.indexOf("^FD", symbol);
            EXPECT_TRUE(data >= 0 && one.mid(data).startsWith(field)) << field << "\n" << one.toStdString();
            at = end;
        }
        // The same labels as when the engine must draw every label (a maximum the printer cannot
        // keep).
        label.counter->SetMaxValue(u"999990");
        EXPECT_EQ(print(), zpl);
    }
}

// A barcode the printer cannot step, showing no counter (its data fixed, or a field that is no
// counter), does not stop the printer counting the label's other counter: the run stays one
// request the printer counts, the barcode written once with its data.
TEST_F(ZplCodesTest, ABarcodeThePrinterCannotStepShowingNoCounterLetsThePrinterCount)
{
    const struct {
        WORD symbology;
        BYTE check, checkInHr;
        const char16_t* data;
        const char* field; // the symbol's command and data as written
    } cases[] = {
        {85, 0, 0, u"123455", "^FD1234500005^FS"},
        {67, 3, 1, u"100001", "^FD1000012^FS"},
        {128, 250, 0, u"42", "^FD42^FS"},
    };
    for (const auto& c : cases) {
        for (const bool linked : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.symbology << (linked ? " showing a field" : " fixed data"));
            krvlabel::KrvLabel label;
            ASSERT_TRUE(label.Build(dir.path(), 1));
            CLabelDoc* doc = label.doc.get();
            CVariableField* fixed = nullptr;
            if (linked) {
                fixed = doc->GetVariableManager()->CreateVariable(kVarTypeImport, u"FIXED", 255, FALSE, -1, FALSE);
                ASSERT_TRUE(fixed);
                fixed->GetVariable()->SetValueText(CString(c.data));
            }
            auto* b = AddPrinterBarcode(doc, c.symbology, c.check, c.checkInHr);
            b->SetData(CString(c.data));
            if (fixed)
                b->SetVariable(fixed, TRUE);
            b->Recalc();
            ASSERT_FALSE(b->NeedsEngineRendering());
            ASSERT_TRUE(doc->GetDatabase()->MoveFirst());
            QFile::remove(label.output);
            struct Job : CLabelJob {
                Job() : CLabelJob(3, 1, 0, 1, 1, 0) { UpdateFlags = 1; }
            } job;
            EXPECT_TRUE(doc->PrintLabel(&job, FALSE, TRUE, CString()));
            EXPECT_TRUE(doc->FormFeed());
            const QByteArray zpl = label.Written();
            EXPECT_TRUE(label.errors.codes.empty());
            EXPECT_EQ(zpl.count("^XA"), 1) << zpl.toStdString();
            EXPECT_EQ(zpl.count("^SF"), 1) << zpl.toStdString(); // the serial's text only
            EXPECT_EQ(zpl.count(c.field), 1) << zpl.toStdString();
            EXPECT_TRUE(zpl.contains("^PQ3")) << zpl.toStdString();
            EXPECT_EQ(label.serial->GetVariable()->GetValueText(),
                      CString(QString::number(mergelabel::kFirstSerial + 3)));
        }
    }
}

// Data the printer would refuse or print as other data is refused before it reaches the label,
// and no barcode is written for it.
TEST_F(ZplCodesTest, DataThePrinterCannotDrawAsGivenIsRefused)
{
    const struct {
        BYTE symbology, check;
        const char16_t* refused;
        const char16_t* taken;
    } cases[] = {
        {51, 0, u"lower", u"LOWER"},              // small letters would print as capitals
        {52, 0, u"A*B", u"A-B"},                  // outside the printer's character set
        {58, 0, u"12345", u"123456"},             // an odd count gets a 0 in front
        {58, 1, u"123456", u"12345"},             // ... with the check digit as well
        {56, 0, u"4006381333932", u"4006381333931"}, // a wrong check digit
        {56, 0, u"40063813339", u"400638133393"}, // too short
        {57, 0, u"12A4567", u"12345670"},
        {69, 0, u"012345678901", u"01234567890"},
        {55, 0, u"123", u"A123D"},                // no start and stop characters
        {55, 0, u"A12*3D", u"C1:2/3.4+5C"},
        {60, 0, u"caf\u00e9", u"cafe"},           // beyond ASCII
        {60, 0, u"\u03a9mega", u"Omega"},         // not even in the printer's code page
        {85, 0, u"1425261", u"0425261"},          // UPC-E: number system 0 only
        {85, 0, u"04252615", u"04252614"},        // a wrong check digit
        {85, 0, u"42526", u"425261"},             // too short
        // UPC-E forms that stand for the same UPC-A number as another form: the printer, given
        // that number, prints the other form (other digits under the bars and in the symbol).
        {85, 0, u"120453", u"120450"},
        {85, 0, u"01230040", u"01230030"},
        {85, 0, u"123405", u"123454"},
        {67, 0, u"1234567890123456", u"123456789012345"}, // MSI: 15 digits at most
        {67, 1, u"123456789012345", u"12345678901234"},   // ... 14 with a check digit
        {67, 0, u"12A", u"123"},
        {128, 101, u"ABCDEFGHIJKLMNOPQRST", u"ABC"}, // more than one compact layer holds
        {128, 250, u"256", u"255"},                 // a rune holds 0 to 255
        {128, 250, u"7A", u"007"},
        {124, 0, u"09501101530001", u"09501101530003"}, // GS1 DataBar: a wrong check digit
        {124, 0, u"095011015300", u"0950110153000"},   // ... too short
    };
    const QString out = dir.filePath("refused.zpl");
    auto dc = Connect(out);
    ASSERT_EQ(StartDoc(*dc, u"Refused"), 1);
    ASSERT_EQ(dc->StartPage(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.refused).toStdString());
        const auto block = Block(c.symbology, 2, 30, c.check);
        ASSERT_TRUE(dc->SelectCode(block.data()));
        EXPECT_LT(dc->IsValidData(c.refused), 0);
        if (c.taken)
            EXPECT_GE(dc->IsValidData(c.taken), 0);
        EXPECT_FALSE(dc->CodeOut(40, 40, c.refused, -1));
    }
    // MSI's modulo 11 check: under the printer's line of text without the check digits, which
    // the field writes as data (the printer's line would show them) ...
    const auto msi11 = Block(67, 2, 30, 3);
    ASSERT_TRUE(dc->SelectCode(msi11.data()));
    EXPECT_LT(dc->IsValidData(u"123"), 0);
    EXPECT_FALSE(dc->CodeOut(40, 40, u"123", -1));
    // ... and beyond 15 digits with them: 14 digits take one check digit or the two of "10".
    const auto msi11Shown = Block(67, 2, 30, 3, 0, 0, 1);
    ASSERT_TRUE(dc->SelectCode(msi11Shown.data()));
    EXPECT_GE(dc->IsValidData(u"12345678901234"), 0);
    EXPECT_LT(dc->IsValidData(u"12345678901209"), 0); // check "10"
    EXPECT_FALSE(dc->CodeOut(40, 40, u"12345678901209", -1));
    // GS1 DataBar stacked: a wrong check digit.
    const auto stacked = Block(124, 2, 0, 0, 0, 3);
    ASSERT_TRUE(dc->SelectCode(stacked.data()));
    EXPECT_LT(dc->IsValidData(u"09501101530001"), 0);
    EXPECT_FALSE(dc->CodeOut(40, 40, u"09501101530001", -1));
    // A PDF417 symbol has 90 rows at most.
    const auto pdf = Block(122, 2, 0, 8);
    ASSERT_TRUE(dc->SelectCode(pdf.data()));
    EXPECT_LT(dc->IsValidData(std::u16string(1200, u'a').c_str()), 0);
    EXPECT_GE(dc->IsValidData(std::u16string(120, u'a').c_str()), 0);
    // A label whose barcode the printer did not take would print without it: the label fails.
    EXPECT_EQ(dc->EndPage(), -1);
    ASSERT_EQ(dc->EndDoc(), 1);
    EXPECT_FALSE(Read(out).contains("^FO40,40")) << Read(out).toStdString();
}

// The engine's PDF417 of the data from its own encoder, a module a dot: its width in modules,
// its rows and its marks.
struct EngineSymbol {
    int width = 0, rows = 0;
    std::vector<std::array<LONG, 4>> bars;
};
EngineSymbol EngineSymbolOf(const std::u16string& data, BYTE level, BYTE columns, LONG options)
{
    EngineSymbol e;
    HQNCODE ctx = QnCodeOpen();
    QnCodeBlock b{};
    b.wSymbology = 122;
    b.lModuleX = b.lModuleY = 1;
    b.bCheck = level;
    b.bColumns = columns;
    b.lOptions = options;
    QnCodeGeometry g;
    if (QnCodeSelect(ctx, &b) && QnCodeGetGeometry(ctx, data.c_str(), &g) > 0) {
        e.width = int(g.cx);
        std::set<LONG> tops;
        for (const RECT& r : g.bars) {
            tops.insert(r.top);
            e.bars.push_back({r.left, r.top, r.right, r.bottom});
        }
        e.rows = int(tops.size());
    }
    QnCodeClose(ctx);
    return e;
}

// PDF417 takes the engine's symbol for its data: the columns the description gives or the
// engine's (wider where the rows would not hold the data), the engine's rows, whole or truncated,
// and where the description leaves it open the engine's security level; the field carries the
// bytes the engine's symbol holds (Latin-1), and a symbol the printer cannot make (text outside
// Latin-1 goes with an ECI) is the engine's symbol as a picture. Rendered and read back, each
// holds the engine's bytes.
TEST_F(ZplCodesTest, Pdf417TakesTheEnginesSymbolForItsData)
{
    const QString out = dir.filePath("pdf417.zpl");
    auto dc = Connect(out);
    ASSERT_EQ(StartDoc(*dc, u"PDF417"), 1);
    const struct {
        std::u16string data;
        BYTE level; // 9: open
        BYTE columns;
        LONG options; // 8: truncated
    } cases[] = {
        {u"HELLO PDF417 12345", 9, 0, 0},
        {u"HELLO PDF417 12345", 0, 0, 0},
        {u"Label 0042, lot 7/B", 3, 5, 0},
        {u"000123456789012345678901234567890123456789", 9, 0, 0},
        {u"mixed Case and 12345678901234 digits; punctuation!?", 9, 0, 0},
        {u"Grüße à Málaga ÿ", 9, 0, 0},
        {u"Grüße à Málaga ÿ", 9, 3, 8},
        {u"Привет мир", 9, 0, 0},
        {u"Привет мир", 9, 0, 8},
        {u"HELLO PDF417 12345", 9, 0, 8},
        {std::u16string(300, u'A'), 9, 1, 0}, // 1 column: the encoder widens it
        {std::u16string(900, u'é'), 0, 0, 0},
        {std::u16string(861, u'a'), 5, 0, 0},
    };
    struct Expected {
        int level, columns, rows;
        bool truncated, picture;
        int width;
    };
    std::vector<Expected> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromStdU16String(c.data.substr(0, 40)).toStdString() + " level " +
                     std::to_string(c.level) + " columns " + std::to_string(c.columns) + " options " +
                     std::to_string(c.options));
        auto block = Block(122, 2, 0, c.level, 0, c.options);
        block[0x30] = c.columns;
        ASSERT_TRUE(dc->SelectCode(block.data()));
        const EngineSymbol engine = EngineSymbolOf(c.data, c.level, c.columns, c.options);
        ASSERT_GT(engine.rows, 0);
        const bool truncated = c.options & 8;
        const int columns = (engine.width - (truncated ? 35 : 69)) / 17;
        // The level the engine chose: the one whose symbol at these columns is the engine's.
        int level = c.level;
        for (BYTE l = 0; l <= 8 && level > 8; ++l)
            if (EngineSymbolOf(c.data, l, BYTE(columns), c.options).bars == engine.bars)
                level = l;
        const bool latin1 = std::all_of(c.data.begin(), c.data.end(), [](char16_t ch) { return ch < 0x100; });
        expected.push_back(Expected{level, columns, engine.rows, truncated, !latin1, engine.width});
        EXPECT_GE(dc->IsValidData(c.data.c_str()), 0);
        const CSize extent = dc->GetCodeExtent(c.data.c_str(), -1);
        EXPECT_EQ(extent.cx, engine.width * 2);
        EXPECT_EQ(extent.cy, engine.rows * 6); // rows of three 2-dot modules
        ASSERT_EQ(dc->StartPage(), 1);
        EXPECT_TRUE(dc->CodeOut(40, 40, c.data.c_str(), -1));
        ASSERT_EQ(dc->EndPage(), 1);
    }
    // More than the largest symbol holds.
    auto block = Block(122, 2, 0, 5);
    ASSERT_TRUE(dc->SelectCode(block.data()));
    EXPECT_LT(dc->IsValidData(std::u16string(2000, u'a').c_str()), 0);
    ASSERT_EQ(dc->EndDoc(), 1);
    // Each label's field says the engine's level, columns, rows and truncation, or is the
    // engine's symbol as a picture of its size; its data reads back as the engine's bytes (on a
    // wide label: the renderer lays out columns of its own).
    const QStringList labels = QString::fromLatin1(Read(out)).split("^XZ");
    const QStringList pngs = HaveRenderer() ? RenderLabels(out, dir.filePath("pdf"), 8, 400, 150) : QStringList();
    for (size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        const std::u16string& data = cases[i].data;
        SCOPED_TRACE(QString::fromStdU16String(data.substr(0, 40)).toStdString());
        const QString label = labels.value(qsizetype(i));
        const QRegularExpressionMatch field = QRegularExpression("\\^B7N,6,(\\d+),(\\d+),(\\d+),([NY])").match(label);
        const QRegularExpressionMatch picture = QRegularExpression("\\^FO40,40\\^GFA,(\\d+),\\d+,(\\d+),").match(label);
        if (e.picture) {
            EXPECT_FALSE(field.hasMatch()) << label.toStdString();
            ASSERT_TRUE(picture.hasMatch()) << label.toStdString();
            EXPECT_EQ(picture.captured(2).toInt(), (e.width * 2 + 7) / 8);
            EXPECT_EQ(picture.captured(1).toInt(), (e.width * 2 + 7) / 8 * e.rows * 6);
        } else {
            ASSERT_TRUE(field.hasMatch()) << label.toStdString();
            EXPECT_EQ(field.captured(1).toInt(), e.level);
            EXPECT_EQ(field.captured(2).toInt(), e.columns);
            EXPECT_EQ(field.captured(3).toInt(), e.rows);
            EXPECT_EQ(field.captured(4), e.truncated ? "Y" : "N");
        }
        if (pngs.isEmpty())
            continue;
        ASSERT_EQ(pngs.size(), qsizetype(expected.size()));
        const std::vector<Found> found = Decode(pngs[qsizetype(i)]);
        ASSERT_EQ(found.size(), 1u) << label.toStdString();
        const QString text = QString::fromStdU16String(data);
        const QByteArray bytes = e.picture ? text.toUtf8() : text.toLatin1();
        EXPECT_EQ(found[0].bytes, QString::fromLatin1(bytes.toHex(' ').toUpper()));
        EXPECT_EQ(found[0].eci, e.picture);
    }
}

// The printer answers the measures it draws with: module widths it can make, the ratio of its
// wide bars in whole dots, and no check character where it has none.
TEST_F(ZplCodesTest, MetricsAnswerWhatThePrinterDraws)
{
    auto dc = Connect(dir.filePath("metrics.zpl"));
    const struct {
        BYTE symbology;
        LONG module;
        BYTE ratio, check;
        LONG module2, ratio2, check2;
    } cases[] = {
        {51, 14, 30, 1, 10, 30, 1}, // ^BY takes 1 to 10 dots
        {51, 3, 25, 0, 3, 27, 0},   // a wide bar of 8 dots
        {58, 2, 35, 0, 2, 30, 0},   // at most 3.0
        {55, 2, 20, 1, 2, 20, 0},   // Codabar has no check character here
        {60, 2, 0, 0, 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.symbology));
        const auto block = Block(c.symbology, c.module, c.ratio, c.check);
        ASSERT_TRUE(dc->SelectCode(block.data()));
        BYTE metrics[76] = {};
        EXPECT_TRUE(dc->GetCodeMetrics(metrics));
        LONG module;
        std::memcpy(&module, metrics + 0x0C, 4);
        EXPECT_EQ(metrics[0], c.symbology);
        EXPECT_EQ(metrics[2], 1);
        EXPECT_EQ(module, c.module2);
        EXPECT_EQ(metrics[0x14], c.ratio2);
        EXPECT_EQ(metrics[0x20], c.check2);
        CString face;
        EXPECT_TRUE(dc->GetCodeFace(face));
        EXPECT_FALSE(face.IsEmpty());
    }
    // The printer writes no text under GS1 DataBar: the line asked of it is answered as none.
    const auto dataBar = Block(124, 2);
    ASSERT_TRUE(dc->SelectCode(dataBar.data()));
    BYTE metrics[76] = {};
    EXPECT_TRUE(dc->GetCodeMetrics(metrics));
    EXPECT_EQ(metrics[0x22], 0);
}

// A '~' in QR and Data Matrix data prints as a '~': it never reaches the printer as the start
// of a command, and the Data Matrix escape character is one the data does not hold.
TEST_F(ZplCodesTest, ATildeInTwoDimensionalDataPrintsAsItself)
{
    const QString out = dir.filePath("tilde.zpl");
    auto dc = Connect(out);
    ASSERT_EQ(StartDoc(*dc, u"Tilde"), 1);
    ASSERT_EQ(dc->StartPage(), 1);
    const auto qr = Block(123, 4, 0, 2);
    ASSERT_TRUE(dc->SelectCode(qr.data()));
    EXPECT_TRUE(dc->CodeOut(40, 40, u"A~JA~B", -1));
    const auto matrix = Block(120, 4);
    ASSERT_TRUE(dc->SelectCode(matrix.data()));
    EXPECT_TRUE(dc->CodeOut(300, 40, u"X~1~dY!", -1));
    ASSERT_EQ(dc->EndPage(), 1);
    ASSERT_EQ(dc->EndDoc(), 1);
    const QByteArray written = Read(out);
    EXPECT_FALSE(written.contains('~')) << written.toStdString();
    EXPECT_TRUE(written.contains("^FH^FDQM,B0006A_7EJA_7EB^FS"));
    EXPECT_TRUE(written.contains(",200,14,14,,\"^FH^FDX_7E1_7EdY!^FS")) << written.toStdString();

    if (!HaveRenderer())
        GTEST_SKIP() << "node, zpl-renderer-js or ZXingReader missing: the symbols were checked as written";
    const QStringList pngs = Render(out);
    ASSERT_EQ(pngs.size(), 1);
    bool qrRead = false;
    for (const Found& f : Decode(pngs[0]))
        if (f.format == "QRCode")
            qrRead = f.text == "A~JA~B";
    EXPECT_TRUE(qrRead);
}

} // namespace
