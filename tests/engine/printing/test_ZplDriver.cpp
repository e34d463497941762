// The ZPL driver through the thermal-printer device context: its output rendered by a real ZPL
// renderer (zpl-renderer-js under node) and its barcodes read back by ZXingReader, at 203 and
// 300 dpi and in four rotations.
#include "platform/graphics/CBitmapImage.h"
#include "platform/graphics/CDC.h"
#include "printing/KrvText.h"
#include "printing/QnKrvDC.h"
#include "ZplFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "../../../drivers/zpl/ZplSettings.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A resolver that never answers for one host name: this program's getaddrinfo stands in for the
// C library's (the driver it loads finds this one first) and holds a lookup of that name until
// the test lets it go; every other lookup goes to the C library.
namespace silentresolver {
constexpr char kHost[] = "silent-resolver.invalid";
std::mutex mutex;
std::condition_variable released;
bool answer = false;
int asked = 0;
// Lets every lookup of the name go, now and from now on.
void Answer()
{
    std::lock_guard lock(mutex);
    answer = true;
    released.notify_all();
}
} // namespace silentresolver

extern "C" int getaddrinfo(const char* __restrict node, const char* __restrict service,
                           const addrinfo* __restrict hints, addrinfo** __restrict found)
{
    namespace s = silentresolver;
    if (node && std::strcmp(node, s::kHost) == 0 && !(hints && (hints->ai_flags & AI_NUMERICHOST))) {
        std::unique_lock lock(s::mutex);
        ++s::asked;
        s::released.notify_all();
        s::released.wait(lock, [] { return s::answer; });
        return EAI_AGAIN;
    }
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, found);
}

namespace {

class ZplDriverTest : public zplfixture::ZplFixture {
protected:
    void SetUp() override
    {
        ZplFixture::SetUp();
        if (NeedsRenderer() && !zplfixture::HaveRenderer())
            GTEST_SKIP() << "node, zpl-renderer-js or ZXingReader missing (scripts/setup.sh installs them)";
    }
    // Whether every test of the fixture renders and reads back (it skips without the tools).
    virtual bool NeedsRenderer() const { return true; }
    // Renders the ZPL file's labels; the PNG files in label order.
    QStringList Render(const QString& zpl, int dpmm) { return RenderLabels(zpl, dir.filePath("label"), dpmm, 100, 100); }
    // Every symbol ZXingReader finds: format and text.
    static QStringList Decode(const QString& png)
    {
        QProcess reader;
        reader.start("ZXingReader", {png});
        EXPECT_TRUE(reader.waitForFinished(60000));
        QStringList found;
        QString text;
        for (const QString& line : QString::fromUtf8(reader.readAllStandardOutput()).split('\n')) {
            if (line.startsWith("Text:"))
                text = line.section('"', 1, -2);
            else if (line.startsWith("Format:"))
                found << line.section(':', 1).trimmed() + " " + text;
        }
        found.sort();
        return found;
    }
};

// The engine's description of a symbology the printer draws (the driver's own numbering),
// turned counter-clockwise by the rotation (tenths of a degree).
std::array<BYTE, 144> CodeBlock(BYTE symbology, LONG rotation = 0)
{
    std::array<BYTE, 144> block{};
    block[0] = symbology;
    block[2] = 1;
    std::memcpy(&block[0x20], &rotation, 4);
    return block;
}

// The corner the engine hands with a turned symbol whose box starts at the top left given: where
// the unturned symbol's top left lands.
POINT TurnedCorner(POINT topLeft, CSize extent, LONG rotation)
{
    switch (rotation) {
    case 900: return POINT{topLeft.x, topLeft.y + extent.cx};
    case 1800: return POINT{topLeft.x + extent.cx, topLeft.y + extent.cy};
    case 2700: return POINT{topLeft.x + extent.cy, topLeft.y};
    default: return topLeft;
    }
}

TEST_F(ZplDriverTest, LabelsRenderAndTheirBarcodesReadBack)
{
    for (int dpi : {203, 300}) {
        SCOPED_TRACE(dpi);
        const QString out = dir.filePath(QString("out%1.zpl").arg(dpi));
        const auto owned = Connect(out);
        ASSERT_FALSE(HasFailure());
        QnKrvDC& dc = *owned;
        // The resolution comes with the device mode.
        DEVMODEA* dm = dc.GetDevMode(CString(), 0);
        ASSERT_TRUE(dm);
        dm->dmPrintQuality = dm->dmYResolution = SHORT(dpi);
        ASSERT_TRUE(dc.ResetDC(dm));
        EXPECT_EQ(dc.GetDeviceCaps(88), dpi);
        ASSERT_EQ(StartDoc(dc, u"Labels"), 1);
        const int s = dpi / 100; // dots per hundredth of an inch, roughly
        for (LONG rotation : {0, 900, 1800, 2700}) {
            ASSERT_EQ(dc.StartPage(), 1);
            LOGFONTW font{};
            font.lfHeight = 12 * s;
            font.lfEscapement = rotation;
            marlo::krv::CopyToWide(u"ZPL 0", font.lfFaceName, LF_FACESIZE);
            ASSERT_TRUE(dc.SelectFont(&font));
            const CString text = CString::Formatted(u"Rotation %d", int(rotation / 10));
            EXPECT_TRUE(dc.TextOut(20 * s, 10 * s, text.GetString(), text.GetLength()));
            EXPECT_TRUE(dc.Rectangle(RECT{5 * s, 5 * s, 380 * s, 380 * s}));
            const std::pair<BYTE, const char16_t*> codes[] = {
                {60, u"LBL-12345"}, {56, u"400638133393"}, {123, u"QR payload 42"}, {120, u"DM payload 7"}};
            const POINT at[] = {{40 * s, 60 * s}, {220 * s, 60 * s}, {40 * s, 220 * s}, {220 * s, 220 * s}};
            for (size_t i = 0; i < 4; ++i) {
                const auto block = CodeBlock(codes[i].first, rotation);
                EXPECT_TRUE(dc.SelectCode(block.data()));
                const POINT corner = TurnedCorner(at[i], dc.GetCodeExtent(codes[i].second, -1), rotation);
                EXPECT_TRUE(dc.CodeOut(corner.x, corner.y, codes[i].second, -1));
            }
            ASSERT_EQ(dc.EndPage(), 1);
        }
        ASSERT_EQ(dc.EndDoc(), 1);

        QFile zpl(out);
        ASSERT_TRUE(zpl.open(QIODevice::ReadOnly));
        const QByteArray written = zpl.readAll();
        EXPECT_EQ(written.count("^XA"), 4);
        for (const char* command : {"^A0N,", "^A0R,", "^A0I,", "^A0B,", "^BCN,", "^BEB,", "^BQI,", "^BXR,", "^GB", "^PQ1^XZ"})
            EXPECT_TRUE(written.contains(command)) << command;
        const QStringList pngs = Render(out, dpi == 203 ? 8 : 12);
        ASSERT_EQ(pngs.size(), 4);
        for (const QString& png : pngs) {
            SCOPED_TRACE(png.toStdString());
            // The renderer's Data Matrix symbols do not read back, not even one written by hand
            // outside the engine: the Data Matrix is checked as written (^BX) only.
            const QStringList expected = {"Code128 LBL-12345", "EAN-13 4006381333931", "QRCode QR payload 42"};
            QStringList found = Decode(png);
            found.removeAll("DataMatrix DM payload 7");
            EXPECT_EQ(found, expected);
        }
    }
}

// The engine turns a text counter-clockwise by its escapement (as the PNG printer draws it) and
// hands the point where the unturned text's top left corner lands: rendered, each turned text
// lies in the box the engine laid out, starts at that point and reads away from it (its heavy
// "MMMM" end lies in the starting half of the box).
TEST_F(ZplDriverTest, TurnedTextsReadTheWayTheEngineTurnsThem)
{
    const QString out = dir.filePath("turned.zpl");
    const auto owned = Connect(out);
    ASSERT_FALSE(HasFailure());
    QnKrvDC& dc = *owned;
    ASSERT_EQ(StartDoc(dc, u"Turned"), 1);
    const CString text(u"MMMM........");
    const POINT at{400, 400};
    std::vector<QRect> boxes;
    for (LONG rotation : {0, 900, 1800, 2700}) {
        ASSERT_EQ(dc.StartPage(), 1);
        LOGFONTW font{};
        font.lfHeight = 40;
        font.lfEscapement = rotation;
        marlo::krv::CopyToWide(u"ZPL 0", font.lfFaceName, LF_FACESIZE);
        ASSERT_TRUE(dc.SelectFont(&font));
        const CSize e = dc.GetTextExtent(text.GetString(), text.GetLength());
        ASSERT_GT(e.cx, e.cy);
        switch (rotation) {
        case 900: boxes.emplace_back(at.x, at.y - e.cx, e.cy, e.cx); break;
        case 1800: boxes.emplace_back(at.x - e.cx, at.y - e.cy, e.cx, e.cy); break;
        case 2700: boxes.emplace_back(at.x - e.cy, at.y, e.cy, e.cx); break;
        default: boxes.emplace_back(at.x, at.y, e.cx, e.cy); break;
        }
        EXPECT_TRUE(dc.TextOut(at.x, at.y, text.GetString(), text.GetLength()));
        ASSERT_EQ(dc.EndPage(), 1);
    }
    ASSERT_EQ(dc.EndDoc(), 1);
    const QStringList pngs = Render(out, 8);
    ASSERT_EQ(pngs.size(), 4);
    const char* starts[] = {"left", "bottom", "right", "top"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(starts[i]);
        const QImage label(pngs[i]);
        QRect ink;
        double sx = 0, sy = 0;
        long n = 0;
        for (int y = 0; y < label.height(); ++y)
            for (int x = 0; x < label.width(); ++x)
                if (qGray(label.pixel(x, y)) < 128) {
                    ink |= QRect(x, y, 1, 1);
                    sx += x, sy += y, ++n;
                }
        ASSERT_GT(n, 0);
        const QRect& box = boxes[size_t(i)];
        // The ink lies in the box (a few dots for the renderer's own glyphs) and along it.
        EXPECT_TRUE(box.adjusted(-6, -6, 6, 6).contains(ink)) << "box " << box.x() << "," << box.y() << " "
                                                              << box.width() << "x" << box.height() << " ink "
                                                              << ink.x() << "," << ink.y() << " " << ink.width()
                                                              << "x" << ink.height();
        EXPECT_EQ(ink.width() > ink.height(), box.width() > box.height());
        const QPointF centre = box.toRectF().center(), mass(sx / double(n), sy / double(n));
        // The text starts at the point the engine handed (the renderer's glyphs are narrower
        // than the printer font's estimated cells, so only the start is exact).
        const int start[] = {ink.left() - at.x, at.y - ink.bottom(), at.x - ink.right(), ink.top() - at.y};
        EXPECT_LE(std::abs(start[i]), 4) << start[i];
        switch (i) {
        case 0: EXPECT_LT(mass.x(), centre.x()); break;
        case 1: EXPECT_GT(mass.y(), centre.y()); break;
        case 2: EXPECT_GT(mass.x(), centre.x()); break;
        default: EXPECT_LT(mass.y(), centre.y()); break;
        }
    }
}

// Texts arrive in the engine's 8-bit code page (Windows-1252): the printer is told so, and
// "Größe" prints as the same label written in UTF-8 by hand, not with the printer's own
// character set's glyphs for those bytes.
TEST_F(ZplDriverTest, TextsInTheCodePagePrintTheirOwnCharacters)
{
    CKrvDriver driver;
    driver.SetFolders(CString(dir.path()) + u"/", CString(dir.path()) + u"/");
    ASSERT_TRUE(driver.Load(u"zpl"));
    const QString out = dir.filePath("text.zpl");
    const std::string port = "FILE:" + out.toStdString();
    KRV_CAPABILITIES caps{};
    const KRV_CONTEXT ctx = driver.D_EnableDriver_()(nullptr, &caps, "ZPL 203", port.c_str(), nullptr);
    ASSERT_NE(ctx, 0u);
    KRV_DOCINFOA doc{};
    doc.cbSize = sizeof doc;
    ASSERT_EQ(driver.D_StartDoc_()(ctx, &doc), 1);
    ASSERT_EQ(driver.D_StartMultiplePage_()(ctx), 1);
    KRV_LOGFONTA font{};
    font.lfHeight = 60;
    std::strcpy(font.lfFaceName, "ZPL 0");
    driver.D_SelectFont_()(ctx, &font);
    const KRV_POINT at{20, 20};
    const char text[] = "Gr\xF6\xDF" "e";
    ASSERT_EQ(driver.D_TextOut_()(ctx, &at, text, 5, 0, 1, 0xFFFFFF), 1);
    ASSERT_EQ(driver.D_EndMultiplePage_()(ctx), 1);
    ASSERT_EQ(driver.D_EndDoc_()(ctx), 1);
    driver.D_Disable_()(ctx);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QString zpl = QString::fromLatin1(f.readAll());
    ASSERT_TRUE(zpl.contains("_F6_DF")) << zpl.toStdString();
    zpl.replace(QRegularExpression("\\^CI[0-9]+"), "").replace("^XA", "^XA^CI28").replace("_F6_DF", "_C3_B6_C3_9F");
    const QByteArray reference = zpl.toLatin1();
    const QString referenceFile = dir.filePath("reference.zpl");
    QFile r(referenceFile);
    ASSERT_TRUE(r.open(QIODevice::WriteOnly));
    r.write(reference);
    r.close();
    const QStringList printed = Render(out, 8);
    ASSERT_EQ(printed.size(), 1);
    const QImage label(printed[0]);
    ASSERT_TRUE(QFile::rename(printed[0], dir.filePath("printed.png")));
    const QStringList expected = Render(referenceFile, 8);
    ASSERT_EQ(expected.size(), 1);
    EXPECT_TRUE(label == QImage(expected[0])) << "the text prints other characters than the same text in UTF-8";
}

// A barcode whose counter the printer counts: the serial mask lies over the field as written,
// from its last character, so the characters the driver leaves out of the field (Codabar's
// start and stop, a check digit the printer adds) are left out of the mask too.
TEST_F(ZplDriverTest, ACountedBarcodesMaskCoversTheDigitsWritten)
{
    CKrvDriver driver;
    const QString out = dir.filePath("serial.zpl");
    KRV_CONTEXT ctx = 0;
    OpenCountedPage(driver, out, ctx);
    if (HasFatalFailure())
        return;
    const struct {
        uint8_t symbology;
        const char *data, *prefix, *suffix, *field;
    } cases[] = {
        {55, "A0001B", "A", "B", "^FD0001^SFdddd,1^FS"},
        {55, "A70001B", "A7", "B", "^FD70001^SF%dddd,1^FS"},
        {56, "4006381333931", "", "", "^FD400638133393^SFdddddddddddd,1^FS"},
        {60, "LBL0001", "LBL", "", "^FDLBL0001^SF%%%dddd,1^FS"},
        {124, "04006381333931", "", "", "^FD0400638133393^SFddddddddddddd,1^FS"},
    };
    std::vector<char> record = CounterRecord();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        KRV_CODERECORD code{};
        code.symbology = c.symbology;
        code.variant = 1;
        ASSERT_EQ(driver.D_SelectCode_()(ctx, &code), 1);
        std::memset(record.data() + KRV_VAR_PREFIX, 0, 1024);
        std::memset(record.data() + KRV_VAR_SUFFIX, 0, 1024);
        std::strcpy(record.data() + KRV_VAR_PREFIX, c.prefix);
        std::strcpy(record.data() + KRV_VAR_SUFFIX, c.suffix);
        ASSERT_EQ(driver.D_SetVarInfo_()(ctx, 1, 0, record.data()), 1);
        const KRV_POINT at{20, 20};
        ASSERT_EQ(driver.D_CodeOut_()(ctx, &at, c.data, int32_t(std::strlen(c.data)), 0, 1, 0xFFFFFF), 1);
        EXPECT_EQ(driver.D_Escape_()(ctx, KRV_ESC_CODE_NOT_COUNTABLE, 0, nullptr, reinterpret_cast<intptr_t>(&code)),
                  0);
    }
    // UPC-E goes to the printer as the UPC-A number it stands for: no mask steps its digits as
    // the engine counts them. The driver says so when asked before the job (the engine then draws
    // every label), and a counted UPC-E reaching it all the same is refused rather than printed
    // with wrong numbers.
    {
        KRV_CODERECORD code{};
        code.symbology = 85;
        code.variant = 1;
        ASSERT_EQ(driver.D_SelectCode_()(ctx, &code), 1);
        std::memset(record.data() + KRV_VAR_PREFIX, 0, 1024);
        std::memset(record.data() + KRV_VAR_SUFFIX, 0, 1024);
        ASSERT_EQ(driver.D_SetVarInfo_()(ctx, 1, 0, record.data()), 1);
        const KRV_POINT at{20, 20};
        EXPECT_EQ(driver.D_Escape_()(ctx, KRV_ESC_CODE_NOT_COUNTABLE, 0, nullptr, reinterpret_cast<intptr_t>(&code)),
                  1);
        EXPECT_EQ(driver.D_CodeOut_()(ctx, &at, "01234565", 8, 0, 1, 0xFFFFFF), 0);
    }
    ASSERT_EQ(driver.D_EndMultiplePage_()(ctx), 1);
    ASSERT_EQ(driver.D_EndDoc_()(ctx), 1);
    driver.D_Disable_()(ctx);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray zpl = f.readAll();
    for (const auto& c : cases)
        EXPECT_TRUE(zpl.contains(c.field)) << c.field << "\n" << zpl.toStdString();
}

// The ZPL driver through the device context, rendered only where the renderer is installed.
class ZplTextTest : public ZplDriverTest {
protected:
    bool NeedsRenderer() const override { return false; }
    static bool CanRender() { return zplfixture::HaveRenderer(false); }
    static LOGFONTW PrinterFont(LONG height, LONG weight)
    {
        LOGFONTW font{};
        font.lfHeight = height;
        font.lfWeight = weight;
        marlo::krv::CopyToWide(u"ZPL 0", font.lfFaceName, LF_FACESIZE);
        return font;
    }
};

// ^FH field data of UTF-8 bytes as the printer reads them: '^', '~', '_' and every byte outside
// printable ASCII as _XX.
QByteArray HexField(const QByteArray& utf8)
{
    QByteArray out = "^FH^FD";
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '^' || b == '~' || b == '_' || b < 0x20 || b >= 0x7F)
            out += "_" + QByteArray::number(b, 16).toUpper().rightJustified(2, '0');
        else
            out += char(b);
    }
    return out + "^FS";
}

// Every text the engine hands the printer prints: an empty text, one of spaces, a text of no
// length, in the scalable or a bitmap font, bold, turned or a counter's digits; none is answered
// as refused (which fails its label), and each label goes out.
TEST_F(ZplTextTest, EveryTextThePrinterIsHandedIsTaken)
{
    const QString out = dir.filePath("texts.zpl");
    const auto owned = Connect(out);
    ASSERT_FALSE(HasFailure());
    QnKrvDC& dc = *owned;
    ASSERT_EQ(StartDoc(dc, u"Texts"), 1);
    const struct {
        const char16_t* face;
        LONG escapement, weight;
        const char16_t* text;
        int length; // -1: up to the text's end
    } cases[] = {
        {u"ZPL 0", 0, 400, u"", -1},     {u"ZPL 0", 0, 400, u"", 0},      {u"ZPL 0", 0, 400, u"   ", -1},
        {u"ZPL 0", 0, 400, u"abc", 0},   {u"ZPL A", 0, 400, u"", -1},     {u"ZPL D", 900, 400, u" ", -1},
        {u"ZPL 0", 1800, 700, u"", -1},  {u"ZPL 0", 2700, 700, u"  ", -1}, {u"ZPL 0", 450, 400, u"x", -1},
        {u"ZPL E", 0, 700, u"\u00e9", -1}, {u"ZPL 0", 0, 400, u"100001", -1},
    };
    int pages = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << QString::fromUtf16(c.face).toStdString() << " " << c.escapement << " \""
                                        << QString::fromUtf16(c.text).toStdString() << "\" " << c.length);
        ASSERT_EQ(dc.StartPage(), 1);
        LOGFONTW font{};
        font.lfHeight = 40;
        font.lfEscapement = c.escapement;
        font.lfWeight = c.weight;
        marlo::krv::CopyToWide(c.face, font.lfFaceName, LF_FACESIZE);
        ASSERT_TRUE(dc.SelectFont(&font));
        EXPECT_TRUE(dc.TextOut(100, 100, c.text, c.length));
        EXPECT_EQ(dc.EndPage(), 1);
        ++pages;
    }
    ASSERT_EQ(dc.EndDoc(), 1);
    EXPECT_EQ(Read(out).count("^XA"), pages);
}

// Texts that Windows-1252 cannot hold (Greek, Cyrillic, CJK) print on a ZPL printer: the label
// declares UTF-8 (^CI28), each text goes out as its UTF-8 bytes in hex escapes, and its width is
// measured by its characters, not its bytes. A text that no code page holds is refused, never
// sent as "?", and its label fails. Rendered, the label differs from one with "?" in place of those characters, and a
// QR code of such a text reads back as that text.
TEST_F(ZplTextTest, TextsOutsideWindows1252PrintInUtf8)
{
    const QString out = dir.filePath("utf8.zpl");
    auto dc = Connect(out);
    const char16_t* texts[] = {
        u"\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1", // Greek
        u"\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440", // Cyrillic
        u"\u65e5\u672c\u8a9e\u30e9\u30d9\u30eb", // Japanese
        u"Gr\u00f6\u00dfe ^~_ 5\u20ac", // Windows-1252 and ZPL's own characters
    };
    ASSERT_EQ(StartDoc(*dc, u"UTF-8"), 1);
    ASSERT_EQ(dc->StartPage(), 1);
    const LOGFONTW font = PrinterFont(40, 400);
    ASSERT_TRUE(dc->SelectFont(&font));
    const CSize one = dc->GetTextExtent(u"x", 1);
    ASSERT_GT(one.cx, 0);
    int y = 20;
    for (const char16_t* t : texts) {
        const CString text(t);
        SCOPED_TRACE(text.qstr().toStdString());
        EXPECT_EQ(dc->GetTextExtent(text.GetString(), text.GetLength()).cx, one.cx * text.GetLength());
        EXPECT_TRUE(dc->TextOut(20, y, text.GetString(), text.GetLength()));
        y += 60;
    }
    const CString qrData(u"Gr\u00f6\u00dfe \u0416\u0443\u043a \u65e5\u672c");
    const auto qr = CodeBlock(123);
    EXPECT_TRUE(dc->SelectCode(qr.data()));
    EXPECT_TRUE(dc->CodeOut(450, 20, qrData.GetString(), -1));
    ASSERT_EQ(dc->EndPage(), 1);
    // A lone surrogate is no character in any code page: the label that holds it fails.
    ASSERT_EQ(dc->StartPage(), 1);
    const char16_t broken[] = {u'a', 0xD800, u'b'};
    EXPECT_FALSE(dc->TextOut(20, 20, broken, 3));
    EXPECT_EQ(dc->GetRefusedText(), CString(broken, 3));
    EXPECT_LT(dc->EndPage(), 0);
    ASSERT_EQ(dc->EndDoc(), 1);

    const QByteArray zpl = Read(out);
    EXPECT_TRUE(zpl.startsWith("^XA^CI28^")) << zpl.toStdString();
    EXPECT_FALSE(zpl.contains("^CI27"));
    EXPECT_FALSE(zpl.contains('?'));
    EXPECT_EQ(zpl.count("^XA"), 1) << "the label without its text was printed";
    EXPECT_EQ(zpl.count("^FO"), 5);
    for (const char16_t* t : texts)
        EXPECT_TRUE(zpl.contains(HexField(QString::fromUtf16(t).toUtf8()))) << QString::fromUtf16(t).toStdString();

    if (!CanRender())
        GTEST_SKIP() << "node or zpl-renderer-js missing: the stream is checked, not rendered";
    QByteArray questions = zpl;
    for (const char16_t* t : texts) {
        QString q = QString::fromUtf16(t);
        for (QChar& c : q)
            if (c.unicode() >= 0x80)
                c = u'?';
        questions.replace(HexField(QString::fromUtf16(t).toUtf8()), HexField(q.toUtf8()));
    }
    const QString questionFile = dir.filePath("questions.zpl");
    QFile f(questionFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(questions);
    f.close();
    const QStringList printed = Render(out, 8);
    ASSERT_EQ(printed.size(), 1);
    ASSERT_TRUE(QFile::rename(printed[0], dir.filePath("printed.png")));
    const QStringList asQuestions = Render(questionFile, 8);
    ASSERT_EQ(asQuestions.size(), 1);
    const QImage label(dir.filePath("printed.png")), other(asQuestions[0]);
    ASSERT_FALSE(label.isNull());
    EXPECT_FALSE(label == other) << "the texts print as question marks";
    if (!QStandardPaths::findExecutable("ZXingReader").isEmpty())
        EXPECT_EQ(Decode(dir.filePath("printed.png")), QStringList{"QRCode " + qrData.qstr()});
}

// A bold text in a printer font prints bold on every label of a job, also when the font is
// selected once and the later labels reuse it: the field is printed twice, a few dots apart, and
// the text is measured and described as bold. Rendered, the bold text holds more ink than the
// same text in the regular weight on each label.
TEST_F(ZplTextTest, BoldPrinterFontsStayBoldOnEveryLabel)
{
    const QString out = dir.filePath("bold.zpl");
    auto dc = Connect(out);
    const LOGFONTW bold = PrinterFont(40, FW_BOLD), regular = PrinterFont(40, FW_NORMAL);
    ASSERT_TRUE(dc->SelectFont(&regular));
    const CSize regularExtent = dc->GetTextExtent(u"Label", 5);
    ASSERT_TRUE(dc->SelectFont(&bold));
    TEXTMETRICW tm{};
    ASSERT_TRUE(dc->GetTextMetrics(&tm));
    EXPECT_EQ(tm.tmWeight, FW_BOLD);
    EXPECT_GT(tm.tmOverhang, 0);
    EXPECT_EQ(dc->GetTextExtent(u"Label", 5).cx, regularExtent.cx + tm.tmOverhang);
    ASSERT_EQ(StartDoc(*dc, u"Bold"), 1);
    for (int page = 0; page < 3; ++page) {
        ASSERT_EQ(dc->StartPage(), 1);
        // Selected again on every label: sent once, then answered from the selection cache.
        ASSERT_TRUE(dc->SelectFont(&bold));
        EXPECT_TRUE(dc->TextOut(20, 20, u"Label", 5));
        ASSERT_TRUE(dc->SelectFont(&regular));
        EXPECT_TRUE(dc->TextOut(20, 100, u"Label", 5));
        ASSERT_TRUE(dc->SelectFont(&bold));
        ASSERT_EQ(dc->EndPage(), 1);
    }
    ASSERT_EQ(dc->EndDoc(), 1);

    const QByteArray zpl = Read(out);
    const QList<QByteArray> labels = zpl.split('\n').mid(0, 3);
    ASSERT_EQ(zpl.count("^XA"), 3);
    const QByteArray shift = QByteArray::number(20 + tm.tmOverhang);
    for (const QByteArray& l : labels) {
        SCOPED_TRACE(l.toStdString());
        EXPECT_EQ(l.count("^FDLabel^FS"), 3);
        EXPECT_TRUE(l.contains("^FO20,20^A0N,40,24^FH^FDLabel^FS^FO" + shift + ",20^A0N,40,24^FH^FDLabel^FS"));
        EXPECT_EQ(l.count("^FO20,100^"), 1);
    }

    if (!CanRender())
        GTEST_SKIP() << "node or zpl-renderer-js missing: the stream is checked, not rendered";
    const QStringList pngs = Render(out, 8);
    ASSERT_EQ(pngs.size(), 3);
    for (const QString& png : pngs) {
        const QImage label(png);
        auto ink = [&](int top) {
            int n = 0;
            for (int y = top; y < top + 60; ++y)
                for (int x = 0; x < 300; ++x)
                    n += qGray(label.pixel(x, y)) < 128;
            return n;
        };
        const int boldInk = ink(15), regularInk = ink(95);
        EXPECT_GT(regularInk, 0) << png.toStdString();
        EXPECT_GT(boldInk, regularInk * 115 / 100) << png.toStdString();
    }
}

// A picture (a text in a font the printer lacks, a barcode the engine draws) reaches the printer
// as a compressed ^GFA that prints the same dots: a black block, stripes of single rows, white
// elsewhere.
TEST_F(ZplDriverTest, PicturesPrintTheirDots)
{
    const QString out = dir.filePath("picture.zpl");
    const auto owned = Connect(out);
    ASSERT_FALSE(HasFailure());
    QnKrvDC& dc = *owned;
    QImage image(120, 60, QImage::Format_ARGB32);
    image.fill(Qt::white);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x)
            if (x < 60 || (y % 2 == 0 && x < 100))
                image.setPixel(x, y, qRgb(0, 0, 0));
    const CBitmapImage picture(image);
    ASSERT_EQ(StartDoc(dc, u"Picture"), 1);
    ASSERT_EQ(dc.StartPage(), 1);
    EXPECT_TRUE(dc.DrawBitmap(&picture, RECT{40, 40, 0, 0}, TRUE));
    ASSERT_EQ(dc.EndPage(), 1);
    ASSERT_EQ(dc.EndDoc(), 1);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray zpl = f.readAll();
    ASSERT_TRUE(zpl.contains("^FO40,40^GFA,900,900,15,")) << zpl.toStdString();
    EXPECT_LT(zpl.size(), 900) << "not compressed";
    const QStringList pngs = Render(out, 8);
    ASSERT_EQ(pngs.size(), 1);
    const QImage label(pngs[0]);
    auto black = [&](int x, int y) { return qGray(label.pixel(40 + x, 40 + y)) < 128; };
    for (int y = 0; y < 60; ++y) {
        EXPECT_TRUE(black(10, y) && black(59, y)) << y;
        EXPECT_EQ(black(80, y), y % 2 == 0) << y;
        EXPECT_FALSE(black(110, y)) << y;
    }
    EXPECT_FALSE(black(-5, 10));
    EXPECT_FALSE(black(10, 65));
}

// A picture printed again prints the dots it has then: changed in place after a label, the
// next label shows the change.
TEST_F(ZplDriverTest, APictureChangedAfterALabelPrintsItsNewDots)
{
    const QString out = dir.filePath("changed.zpl");
    const auto owned = Connect(out);
    ASSERT_FALSE(HasFailure());
    QnKrvDC& dc = *owned;
    QImage image(64, 16, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            image.setPixel(x, y, qRgb(0, 0, 0));
    CBitmapImage picture(image);
    ASSERT_EQ(StartDoc(dc, u"Changed"), 1);
    for (int label = 0; label < 3; ++label) {
        if (label == 1)
            for (int y = 0; y < 16; y += 2)
                picture.SetPixel(48, y, 0xFF000000);
        ASSERT_EQ(dc.StartPage(), 1);
        EXPECT_TRUE(dc.DrawBitmap(&picture, RECT{10, 10, 0, 0}, TRUE));
        ASSERT_EQ(dc.EndPage(), 1);
    }
    ASSERT_EQ(dc.EndDoc(), 1);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QList<QByteArray> labels;
    for (const QByteArray& command : f.readAll().split('^'))
        if (command.startsWith("GFA"))
            labels.append(command);
    ASSERT_EQ(labels.size(), 3);
    EXPECT_NE(labels[0], labels[1]);
    EXPECT_EQ(labels[1], labels[2]);
}

// Shapes as the engine draws them (pens of their widths inside the frame or centred on the
// line, rounded corners, triangles outlined and filled, slanted and thick lines, filled boxes):
// rendered from the printer's commands, every dot lies within a few dots of the same shape
// drawn on the engine's own bitmap (the PNG printer's drawing), and the other way round.
TEST_F(ZplDriverTest, ShapesPrintAsTheEngineDrawsThem)
{
    const QString out = dir.filePath("shapes.zpl");
    const auto owned = Connect(out);
    ASSERT_FALSE(HasFailure());
    QnKrvDC& dc = *owned;
    CDC png;
    ASSERT_TRUE(png.CreateImageDC(800, 800, 203));
    ASSERT_EQ(StartDoc(dc, u"Shapes"), 1);
    ASSERT_EQ(dc.StartPage(), 1);
    enum Kind { Box, Round, Oval, Closed, Open };
    const struct Shape {
        const char* name;
        Kind kind;
        UINT penStyle;
        LONG pen;
        UINT brushStyle;
        std::vector<POINT> points; // a box: two corners (and the corner's size)
    } shapes[] = {
        {"1 mm frame", Box, PS_INSIDEFRAME, 8, BS_HOLLOW, {{20, 20}, {300, 200}}},
        {"rounded corners", Round, PS_INSIDEFRAME, 4, BS_HOLLOW, {{340, 20}, {760, 200}, {80, 80}}},
        {"triangle", Closed, PS_INSIDEFRAME, 3, BS_HOLLOW, {{40, 260}, {280, 260}, {160, 460}}},
        {"filled triangle", Closed, PS_NULL, 1, BS_SOLID, {{340, 460}, {560, 260}, {760, 460}}},
        {"filled box", Box, PS_INSIDEFRAME, 1, BS_SOLID, {{40, 500}, {200, 600}}},
        {"ellipse", Oval, PS_INSIDEFRAME, 6, BS_HOLLOW, {{260, 500}, {560, 700}}},
        {"thick line", Open, PS_SOLID, 5, BS_HOLLOW, {{600, 520}, {760, 520}}},
        {"slanted line", Open, PS_SOLID, 4, BS_HOLLOW, {{600, 560}, {760, 760}}},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const LOGPEN pen{shape.penStyle, POINT{shape.pen, shape.pen}, 0};
        const LOGBRUSH brush{shape.brushStyle, 0, 0};
        dc.SelectPen(&pen);
        dc.SelectBrush(&brush);
        ASSERT_TRUE(png.SelectPen(&pen) && png.SelectBrush(&brush));
        const auto& p = shape.points;
        const RECT box{p[0].x, p[0].y, p[1].x, p[1].y};
        switch (shape.kind) {
        case Box:
            EXPECT_TRUE(dc.Rectangle(box));
            png.Rectangle(box.left, box.top, box.right, box.bottom);
            break;
        case Round:
            EXPECT_TRUE(dc.RoundRect(box, p[2]));
            png.RoundRect(box.left, box.top, box.right, box.bottom, p[2].x, p[2].y);
            break;
        case Oval:
            EXPECT_TRUE(dc.Ellipse(box));
            png.Ellipse(box.left, box.top, box.right, box.bottom);
            break;
        case Closed:
            EXPECT_TRUE(dc.Polygon(p.data(), int(p.size())));
            png.Polygon(p.data(), int(p.size()));
            break;
        case Open:
            EXPECT_TRUE(dc.Polyline(p.data(), int(p.size())));
            png.Polyline(p.data(), int(p.size()));
            break;
        }
    }
    ASSERT_EQ(dc.EndPage(), 1);
    ASSERT_EQ(dc.EndDoc(), 1);
    const QStringList pngs = Render(out, 8);
    ASSERT_EQ(pngs.size(), 1);
    QImage printed = QImage(pngs[0]).convertToFormat(QImage::Format_Grayscale8);
    const QImage drawn = png.GetImage()->convertToFormat(QImage::Format_Grayscale8);
    ASSERT_GE(printed.width(), 800);
    ASSERT_GE(printed.height(), 800);
    drawn.save(dir.filePath("drawn.png"));
    auto black = [](const QImage& image, int x, int y) {
        return x >= 0 && y >= 0 && x < 800 && y < 800 && qGray(image.pixel(x, y)) < 128;
    };
    // Dots of one image with no dot of the other within the distance, for each shape's area.
    auto strays = [&](const QImage& a, const QImage& b, const QRect& area, int reach) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                if (!black(a, x, y))
                    continue;
                bool near = false;
                for (int dy = -reach; dy <= reach && !near; ++dy)
                    for (int dx = -reach; dx <= reach && !near; ++dx)
                        near = black(b, x + dx, y + dy);
                n += near ? 0 : 1;
            }
        return n;
    };
    // The renderer draws no ellipses (^GE): the ellipse is checked as written, its frame the
    // pen's width inside its box.
    EXPECT_TRUE(Read(out).contains("^FO260,500^GE300,200,6,B^FS")) << Read(out).toStdString();
    for (int y = 490; y <= 710; ++y)
        for (int x = 250; x <= 570; ++x)
            printed.setPixel(x, y, drawn.pixel(x, y));
    long inkPrinted = 0, inkDrawn = 0;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        QRect area;
        for (size_t i = 0; i < std::min<size_t>(shape.points.size(), shape.kind == Round ? 2 : 99); ++i)
            area |= QRect(shape.points[i].x, shape.points[i].y, 1, 1);
        area = area.adjusted(-10, -10, 10, 10);
        EXPECT_EQ(strays(printed, drawn, area, 3), 0);
        EXPECT_EQ(strays(drawn, printed, area, 3), 0);
    }
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 800; ++x)
            inkPrinted += black(printed, x, y), inkDrawn += black(drawn, x, y);
    // As much ink either way (a frame of the pen's width, not a hairline).
    EXPECT_NEAR(double(inkPrinted) / double(inkDrawn), 1.0, 0.05) << inkPrinted << " " << inkDrawn;
}

// The driver alone, without the renderer: what reaches its port.
class ZplOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFile::copy(MARLO_ZPL_DRIVER, dir.filePath("zpl.prn")));
        driver.SetFolders(CString(dir.path()) + u"/", CString(dir.path()) + u"/");
        ASSERT_TRUE(driver.Load(u"zpl"));
    }
    // One label with a text and a Code 128 holding that data, printed to the port (and, when
    // given, to the document's output instead).
    int PrintLabel(const std::string& port, const char* data, const char* output = nullptr)
    {
        KRV_CAPABILITIES caps{};
        const KRV_CONTEXT ctx = driver.D_EnableDriver_()(nullptr, &caps, "ZPL 203", port.c_str(), nullptr);
        EXPECT_NE(ctx, 0u);
        const int result = PrintJob(ctx, data, output);
        driver.D_Disable_()(ctx);
        return result;
    }
    // A printer on the port whose device mode waits for the port at most timeOut milliseconds;
    // 0 when it cannot be had.
    KRV_CONTEXT EnableWithTimeOut(const std::string& port, int32_t timeOut)
    {
        std::vector<char> block(size_t(driver.D_GetDevMode_()(0, nullptr, nullptr, nullptr, nullptr)));
        auto* dm = reinterpret_cast<KRV_DEVMODEA*>(block.data());
        if (block.size() < zpl::kDmBlockSize || driver.D_GetDevMode_()(0, dm, "ZPL 203", port.c_str(), nullptr) != 1)
            return 0;
        std::memcpy(block.data() + zpl::kDmTimeOut, &timeOut, 4);
        KRV_CAPABILITIES caps{};
        return driver.D_EnableDriver_()(dm, &caps, "ZPL 203", port.c_str(), nullptr);
    }
    int PrintJob(KRV_CONTEXT ctx, const char* data, const char* output = nullptr)
    {
        KRV_DOCINFOA doc{};
        doc.cbSize = sizeof doc;
        doc.lpszDocName = "Label";
        doc.lpszOutput = output;
        EXPECT_EQ(driver.D_StartDoc_()(ctx, &doc), 1);
        EXPECT_EQ(driver.D_StartMultiplePage_()(ctx), 1);
        KRV_LOGFONTA font{};
        font.lfHeight = 30;
        std::strcpy(font.lfFaceName, "ZPL 0");
        driver.D_SelectFont_()(ctx, &font);
        const KRV_POINT at{10, 10};
        EXPECT_EQ(driver.D_TextOut_()(ctx, &at, data, int32_t(std::strlen(data)), 0, 1, 0xFFFFFF), 1);
        KRV_CODERECORD code{};
        code.symbology = 60;
        driver.D_SelectCode_()(ctx, &code);
        EXPECT_EQ(driver.D_CodeOut_()(ctx, &at, data, int32_t(std::strlen(data)), 0, 1, 0xFFFFFF), 1);
        // A port that fails while the job goes out fails the page being sent, or the job's end.
        if (const int page = driver.D_EndMultiplePage_()(ctx); page != 1) {
            driver.D_AbortDoc_()(ctx);
            return page;
        }
        return driver.D_EndDoc_()(ctx);
    }
    QTemporaryDir dir;
    CKrvDriver driver;
};

// Field data never starts a command: '^' and '~' (and the escape character itself) go out as
// hex escapes, so a text such as "^XZ~JA" prints as it reads.
TEST_F(ZplOutputTest, TextsAndBarcodeDataCannotStartCommands)
{
    const QString out = dir.filePath("label.zpl");
    ASSERT_EQ(PrintLabel("FILE:" + out.toStdString(), "A^XZ^XA^PQ99~JA_1E\r\n\x01"), 1);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray zpl = f.readAll();
    EXPECT_EQ(zpl.count("^XA"), 1) << zpl.toStdString();
    EXPECT_EQ(zpl.count("^PQ"), 1);
    EXPECT_FALSE(zpl.contains('~'));
    EXPECT_EQ(zpl.count("A_5EXZ_5EXA_5EPQ99_7EJA_5F1E"), 2) << zpl.toStdString();
}

// A job printed to a file of its own leaves the printer's port as it was: the next job goes to
// the port again.
TEST_F(ZplOutputTest, AnOutputFileServesOneJobOnly)
{
    const QString port = dir.filePath("port.zpl"), output = dir.filePath("output.zpl");
    KRV_CAPABILITIES caps{};
    const std::string portText = "FILE:" + port.toStdString();
    const KRV_CONTEXT ctx = driver.D_EnableDriver_()(nullptr, &caps, "ZPL 203", portText.c_str(), nullptr);
    ASSERT_NE(ctx, 0u);
    EXPECT_EQ(PrintJob(ctx, "first", output.toUtf8().constData()), 1);
    EXPECT_EQ(PrintJob(ctx, "second"), 1);
    driver.D_Disable_()(ctx);
    QFile first(output), second(port);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_TRUE(first.readAll().contains("first"));
    ASSERT_TRUE(second.open(QIODevice::ReadOnly)) << "the second job did not reach the port";
    EXPECT_TRUE(second.readAll().contains("second"));
}

// A port or document output named as a file is a file, whatever its name: a name that looks like
// "host:port" never sends the label over the network.
TEST_F(ZplOutputTest, FilePortsAndOutputsWithHostLikeNamesStayFiles)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    fcntl(listener, F_SETFL, O_NONBLOCK);
    const std::string name = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const int viaPort = PrintLabel("FILE:" + name, "port");
    const int viaOutput = PrintLabel("FILE:" + dir.filePath("unused.zpl").toStdString(), "output", name.c_str());
    QDir::setCurrent(previous);
    const int accepted = accept(listener, nullptr, nullptr);
    if (accepted >= 0)
        close(accepted);
    close(listener);
    EXPECT_LT(accepted, 0) << "the label went to the network";
    EXPECT_EQ(viaPort, 1);
    EXPECT_EQ(viaOutput, 1);
    QFile f(dir.filePath(QString::fromStdString(name)));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray zpl = f.readAll();
    EXPECT_EQ(zpl.count("^XA"), 1); // the output replaced what the port wrote first
    EXPECT_TRUE(zpl.contains("output"));
}

// A loopback listener on a free port; its "host:port" ("[::1]:port" on the IPv6 loopback).
int Listen(std::string& name, bool ipv6 = false)
{
    const int listener = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    sockaddr_in6 address6{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_loopback;
    sockaddr* bound = ipv6 ? reinterpret_cast<sockaddr*>(&address6) : reinterpret_cast<sockaddr*>(&address);
    socklen_t length = ipv6 ? sizeof address6 : sizeof address;
    if (listener < 0 || bind(listener, bound, length) != 0 || getsockname(listener, bound, &length) != 0 ||
        listen(listener, 4) != 0) {
        if (listener >= 0)
            close(listener);
        return -1;
    }
    const uint16_t port = ntohs(ipv6 ? address6.sin6_port : address.sin_port);
    name = (ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port);
    return listener;
}

// Everything the first printer connecting to the listener sends, read until it hangs up.
std::future<std::string> ReceiveOne(int listener)
{
    return std::async(std::launch::async, [listener] {
        std::string data;
        const int peer = accept(listener, nullptr, nullptr);
        char buffer[4096];
        for (ssize_t n; peer >= 0 && (n = read(peer, buffer, sizeof buffer)) > 0;)
            data.append(buffer, size_t(n));
        if (peer >= 0)
            close(peer);
        return data;
    });
}

// The network port: a printer that reads gets the job; one that stops reading makes the job
// fail once the device mode's time-out has passed, instead of hanging the engine.
TEST_F(ZplOutputTest, TheNetworkPortDeliversAndGivesUpAfterItsTimeOut)
{
    std::string name;
    const int listener = Listen(name);
    ASSERT_GE(listener, 0);
    auto received = ReceiveOne(listener);
    EXPECT_EQ(PrintLabel(name, "over TCP"), 1);
    ASSERT_EQ(received.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "hang";
    const std::string zpl = received.get();
    EXPECT_NE(zpl.find("^FDover TCP^FS"), std::string::npos) << zpl;
    EXPECT_NE(zpl.find("^XZ"), std::string::npos);

    // An IPv6 printer, its address in brackets before the port, needs no name lookup.
    std::string name6;
    if (const int listener6 = Listen(name6, true); listener6 >= 0) {
        auto received6 = ReceiveOne(listener6);
        const int printed = PrintLabel(name6, "over IPv6");
        EXPECT_EQ(printed, 1);
        if (printed != 1)
            shutdown(listener6, SHUT_RDWR); // ends the wait for a printer that never connected
        ASSERT_EQ(received6.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "hang";
        EXPECT_NE(received6.get().find("^FDover IPv6^FS"), std::string::npos) << name6;
        close(listener6);
    }

    // A peer that accepts and never reads: the job is far larger than the socket buffers.
    const KRV_CONTEXT ctx = EnableWithTimeOut(name, 300);
    ASSERT_NE(ctx, 0u);
    const std::string big(16 << 20, 'A');
    auto result = std::async(std::launch::async, [&] { return PrintJob(ctx, big.c_str()); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the send never gave up";
    EXPECT_EQ(result.get(), -1);
    driver.D_Disable_()(ctx);
    close(listener);
}

// A job that cannot reach its port fails and the driver answers why when the engine asks; a
// queue's device URI of a raw TCP printer (socket://) is that printer, and no other URI is taken
// for a file's name.
TEST_F(ZplOutputTest, APortThatCannotBeWrittenSaysWhy)
{
    std::string name;
    const int listener = Listen(name);
    ASSERT_GE(listener, 0);
    auto received = ReceiveOne(listener);
    EXPECT_EQ(PrintLabel("socket://" + name + "/", "by URI"), 1);
    ASSERT_EQ(received.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "hang";
    EXPECT_NE(received.get().find("^FDby URI^FS"), std::string::npos);
    close(listener);

    std::string refused;
    const int bound = Listen(refused);
    close(bound); // nothing listens there now
    const QString folder = dir.filePath("nofolder");
    const struct {
        std::string port;
        const char* reason;
    } cases[] = {
        {"FILE:", "no output file"},
        {"ipp://" + refused + "/printers/x", "not to this URI"},
        {refused, "cannot connect: Connection refused"},
        {"FILE:" + folder.toStdString() + "/a.zpl", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        KRV_CAPABILITIES caps{};
        const KRV_CONTEXT ctx = driver.D_EnableDriver_()(nullptr, &caps, "ZPL 203", c.port.c_str(), nullptr);
        ASSERT_NE(ctx, 0u);
        EXPECT_EQ(PrintJob(ctx, "x"), -1);
        char why[512] = {};
        EXPECT_EQ(driver.D_Escape_()(ctx, KRV_ESC_LAST_FAILURE, int32_t(sizeof why), nullptr, reinterpret_cast<intptr_t>(why)), 1);
        EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << why;
        driver.D_Disable_()(ctx);
    }
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(QStringLiteral("ipp:"))));
}

// The printer settings of the device mode and the stock the engine writes into it reach every
// label: home, shift, page width and length in dots, darkness, speed and media handling.
TEST_F(ZplOutputTest, TheDeviceModeSetsUpEachLabel)
{
    std::vector<char> block(size_t(driver.D_GetDevMode_()(0, nullptr, nullptr, nullptr, nullptr)));
    ASSERT_GE(block.size(), zpl::kDmBlockSize);
    auto* dm = reinterpret_cast<KRV_DEVMODEA*>(block.data());
    ASSERT_EQ(driver.D_GetDevMode_()(0, dm, "ZPL 300", "", nullptr), 1);
    EXPECT_EQ(size_t(dm->dmSize) + dm->dmDriverExtra, block.size());
    auto put = [&](size_t offset, int32_t v) { std::memcpy(block.data() + offset, &v, 4); };
    put(KRV_DM_PAGE_WIDTH, 1000);  // 100 mm
    put(KRV_DM_PAGE_HEIGHT, 508);  // 50.8 mm
    put(zpl::kDmDarkness, 15);
    put(zpl::kDmSpeed, 4);
    put(zpl::kDmMedia, 2);
    put(zpl::kDmHomeX, 10);
    put(zpl::kDmHomeY, 20);
    put(zpl::kDmShift, -5);
    const QString out = dir.filePath("setup.zpl");
    const std::string port = "FILE:" + out.toStdString();
    KRV_CAPABILITIES caps{};
    const KRV_CONTEXT ctx = driver.D_EnableDriver_()(dm, &caps, "ZPL 300", port.c_str(), nullptr);
    ASSERT_NE(ctx, 0u);
    EXPECT_EQ(caps.dpiX, 300);
    const QString first = dir.filePath("first.zpl");
    ASSERT_EQ(PrintJob(ctx, "set up", first.toUtf8().constData()), 1);
    // A device mode handed on later (the engine's page start) replaces the settings.
    put(zpl::kDmMedia, 1);
    put(zpl::kDmDarkness, -1);
    ASSERT_EQ(driver.D_ResetDriver_()(ctx, dm, &caps), 1);
    ASSERT_EQ(PrintJob(ctx, "again"), 1);
    driver.D_Disable_()(ctx);
    QFile f1(first), f2(out);
    ASSERT_TRUE(f1.open(QIODevice::ReadOnly) && f2.open(QIODevice::ReadOnly));
    const QByteArray zpl1 = f1.readAll(), zpl2 = f2.readAll();
    EXPECT_TRUE(zpl1.startsWith("~SD15^XA^CI27^LH10,20^LS-5^PW1181^LL600^PR4^MMC^")) << zpl1.toStdString();
    EXPECT_TRUE(zpl2.startsWith("^XA^CI27^LH10,20^LS-5^PW1181^LL600^PR4^MMP^")) << zpl2.toStdString();
}


// An output that is a named pipe: with a program reading it the labels arrive; with none the job
// fails within the device mode's time-out instead of holding the engine without end.
TEST_F(ZplOutputTest, ANamedPipeNobodyReadsFailsWithinTheTimeOut)
{
    const QString fifo = dir.filePath("labels.fifo");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const std::string port = "FILE:" + fifo.toStdString();
    // A reader: what the driver writes arrives whole.
    auto read = std::async(std::launch::async, [&] {
        QFile f(fifo);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    });
    EXPECT_EQ(PrintLabel(port, "piped"), 1);
    ASSERT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "hang guard";
    const QByteArray piped = read.get();
    EXPECT_TRUE(piped.contains("piped")) << piped.toStdString();
    EXPECT_TRUE(piped.endsWith("^XZ\n"));
    // No reader: the job fails after the time-out (10 s), not later.
    const auto start = std::chrono::steady_clock::now();
    auto job = std::async(std::launch::async, [&] { return PrintLabel(port, "nobody"); });
    ASSERT_EQ(job.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the job hangs on the pipe";
    EXPECT_EQ(job.get(), -1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(9));
    EXPECT_LT(took, std::chrono::seconds(30));
}

// The engine's abort procedure, as the driver calls it while it waits: the printer is asked
// something (as a client served meanwhile would), and the third call ends the job.
CKrvDriver* g_askingDriver = nullptr;
KRV_CONTEXT g_askingPrinter = 0;
std::atomic<int> g_asked{0};
int32_t EndOnThirdCall(void*, int32_t)
{
    if (g_askingDriver)
        g_askingDriver->D_GetTextExt_()(g_askingPrinter, "x", 1);
    return ++g_asked < 3 ? 1 : 0;
}

// While the driver waits for its port (a pipe nobody opens for reading, or a pipe or a network
// printer that takes nothing), it asks the engine's abort procedure now and then; an answer of 0
// ends the wait and the job at once, not at the port's time-out (here two minutes).
TEST_F(ZplOutputTest, AWaitForThePortEndsWhenTheEngineEndsTheJob)
{
    const QString fifo = dir.filePath("labels.fifo");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    std::string network;
    const int listener = Listen(network); // never accepts: the kernel takes what its buffers hold
    ASSERT_GE(listener, 0);
    const std::string big(16 << 20, 'A'); // far more than a pipe's or a socket's buffers hold
    enum Holder { None, Pipe, Socket };
    for (const Holder holder : {None, Pipe, Socket}) {
        SCOPED_TRACE(holder == None ? "no reader" : holder == Pipe ? "a reader that takes nothing" : "network");
        const std::string port = holder == Socket ? network : "FILE:" + fifo.toStdString();
        // A reader that opens the pipe and never reads.
        const int held = holder == Pipe ? open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK) : -1;
        ASSERT_EQ(held >= 0, holder == Pipe);
        const KRV_CONTEXT ctx = EnableWithTimeOut(port, 120000);
        ASSERT_NE(ctx, 0u);
        g_askingDriver = &driver;
        g_askingPrinter = ctx;
        g_asked = 0;
        ASSERT_EQ(driver.D_SetAbortProc_()(ctx, &EndOnThirdCall), 1);
        auto job = std::async(std::launch::async, [&] { return PrintJob(ctx, holder == None ? "nobody" : big.c_str()); });
        ASSERT_EQ(job.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the wait was not ended";
        EXPECT_EQ(job.get(), -1);
        EXPECT_EQ(g_asked, 3);
        g_askingDriver = nullptr;
        driver.D_Disable_()(ctx);
        if (held >= 0)
            close(held);
    }
    close(listener);
    EXPECT_TRUE(QFileInfo(fifo).exists());
}

// A network printer whose host name the resolver never answers for: the lookup is waited for no
// longer than the port's time-out, and no longer than the job lasts when the engine ends it.
TEST_F(ZplOutputTest, AHostNameLookupThatNeverAnswersEndsWithThePortsWait)
{
    const std::string port = std::string(silentresolver::kHost) + ":9100";
    const struct {
        int32_t timeOut;
        bool ended; // the engine's abort procedure ends the job
        std::string reason;
    } cases[] = {
        {400, false, "cannot resolve host " + std::string(silentresolver::kHost) + ": no answer (time-out 400 ms)"},
        {120000, true, "the job was ended while the port was waited for"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const KRV_CONTEXT ctx = EnableWithTimeOut(port, c.timeOut);
        ASSERT_NE(ctx, 0u);
        g_askingDriver = &driver;
        g_askingPrinter = ctx;
        g_asked = 0;
        if (c.ended) {
            ASSERT_EQ(driver.D_SetAbortProc_()(ctx, &EndOnThirdCall), 1);
        }
        const int before = [] {
            std::lock_guard lock(silentresolver::mutex);
            return silentresolver::asked;
        }();
        auto job = std::async(std::launch::async, [&] { return PrintJob(ctx, "unresolved"); });
        // A job still held by its lookup when the test fails gets its answer, so that the test ends.
        struct Unblock {
            bool armed = true;
            ~Unblock()
            {
                if (armed)
                    silentresolver::Answer();
            }
        } unblock;
        ASSERT_EQ(job.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the lookup holds the job";
        EXPECT_EQ(job.get(), -1);
        unblock.armed = false;
        {
            std::unique_lock lock(silentresolver::mutex);
            EXPECT_TRUE(silentresolver::released.wait_for(lock, std::chrono::seconds(30),
                                                          [&] { return silentresolver::asked > before; }))
                << "the resolver was not asked";
        }
        char why[512] = {};
        EXPECT_EQ(driver.D_Escape_()(ctx, KRV_ESC_LAST_FAILURE, int32_t(sizeof why), nullptr, reinterpret_cast<intptr_t>(why)), 1);
        EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << why;
        g_askingDriver = nullptr;
        driver.D_Disable_()(ctx);
    }
    // The lookups given up on end when their resolver answers at last.
    silentresolver::Answer();
}

// The resident memory of this process in kB.
long ResidentKb()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// A job's labels go to the port as they are made: the file grows during the job and the driver's
// memory stays the same from the first thousands of labels to hundreds of thousands.
TEST_F(ZplOutputTest, ALongJobIsWrittenAsItGoes)
{
    const QString out = dir.filePath("long.zpl");
    const std::string port = "FILE:" + out.toStdString();
    KRV_CAPABILITIES caps{};
    const KRV_CONTEXT ctx = driver.D_EnableDriver_()(nullptr, &caps, "ZPL 203", port.c_str(), nullptr);
    ASSERT_NE(ctx, 0u);
    KRV_DOCINFOA doc{};
    doc.cbSize = sizeof doc;
    ASSERT_EQ(driver.D_StartDoc_()(ctx, &doc), 1);
    // A picture of 64 x 64 dots (a stripe a row, so that rows do not repeat) on every label.
    std::vector<uint8_t> dib(40 + 8 + 8 * 64, 0);
    const int32_t header = 40, side = 64;
    const uint16_t planes = 1, bits = 1;
    std::memcpy(dib.data(), &header, 4);
    std::memcpy(dib.data() + 4, &side, 4);
    std::memcpy(dib.data() + 8, &side, 4);
    std::memcpy(dib.data() + 12, &planes, 2);
    std::memcpy(dib.data() + 14, &bits, 2);
    dib[44] = dib[45] = dib[46] = 0xFF; // index 1 white, index 0 black
    for (int y = 0; y < 64; ++y)
        dib[48 + size_t(y) * 8 + size_t(y % 8)] = uint8_t(1u << (y % 7));
    long early = 0;
    const int labels = 400000;
    for (int i = 0; i < labels; ++i) {
        ASSERT_EQ(driver.D_StartMultiplePage_()(ctx), 1);
        const KRV_POINT at{10 + i % 100, 10};
        ASSERT_EQ(driver.D_PrintDIB_()(ctx, &at, nullptr, dib.data(), 0), 1);
        ASSERT_EQ(driver.D_EndMultiplePage_()(ctx), 1);
        if (i == 20000)
            early = ResidentKb();
    }
    const long late = ResidentKb();
    const qint64 during = QFileInfo(out).size();
    ASSERT_EQ(driver.D_EndDoc_()(ctx), 1);
    driver.D_Disable_()(ctx);
    const qint64 total = QFileInfo(out).size();
    EXPECT_GT(total, 100LL * 1024 * 1024);
    EXPECT_GT(during, total - 1024 * 1024) << "the labels stayed in memory until the job ended";
    ASSERT_GT(early, 0);
    EXPECT_LT(late - early, 16 * 1024) << "memory grew from " << early << " kB to " << late << " kB";
}
} // namespace
