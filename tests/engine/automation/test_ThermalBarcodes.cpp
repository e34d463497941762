// Barcodes and texts a thermal printer draws, as a client's label meets them: turns the driver
// cannot make are refused, turned barcodes and printer-font texts of the ZPL printer land where
// the PNG printer draws them, the data the printer gets is what its check was asked about, and
// its PDF417 has the engine's shape.
#include "engine/automation/AppFixture.h"
#include "engine/printing/KrvFixture.h"
#include "engine/printing/ZplFixture.h"

#include "drawing/CDrawBarcode.h"
#include "drawing/CDrawText.h"
#include "drawing/QnBarcode.h"
#include "printing/CKrvDriver.h"
#include "printing/CPrintersManager.h"
#include "printing/QnKrvDC.h"
#include "printing/QnPrinter.h"
#include "platform/system/Module.h"
#include "platform/system/Profile.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace apptest;

namespace {

// What ZXingReader reads in a picture: each symbol's text, its bytes and whether they came with
// an ECI, and the centre and size of its outline, in millimetres from the picture's top left
// corner (at the picture's own resolution, or at the dots a millimetre given).
struct Symbol {
    QString text, bytes;
    bool eci = false;
    double x = 0, y = 0, w = 0, h = 0;
};

std::vector<Symbol> ReadSymbols(const QString& png, double perMm = 0)
{
    std::vector<Symbol> found;
    const QImage image(png);
    if (image.isNull() || image.dotsPerMeterX() <= 0)
        return found;
    if (perMm <= 0)
        perMm = image.dotsPerMeterX() / 1000.0;
    // At the picture's own scale: this reader's scaled passes can meet a Code 128 twice and
    // end on an assertion.
    const QString out = RunTool("ZXingReader", {"-noscale", png});
    Symbol s;
    for (const QString& line : out.split('\n')) {
        if (line.startsWith("Text:"))
            s.text = line.section('"', 1, -2);
        if (line.startsWith("Bytes:"))
            s.bytes = line.section(':', 1).trimmed();
        if (line.startsWith("HasECI:"))
            s.eci = line.section(':', 1).trimmed() == "true";
        if (!line.startsWith("Position:"))
            continue;
        std::vector<double> xs, ys;
        QRegularExpressionMatchIterator it = QRegularExpression("(-?\\d+)x(-?\\d+)").globalMatch(line);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            xs.push_back(m.captured(1).toDouble() / perMm);
            ys.push_back(m.captured(2).toDouble() / perMm);
        }
        if (xs.empty())
            continue;
        const auto [xl, xh] = std::minmax_element(xs.begin(), xs.end());
        const auto [yl, yh] = std::minmax_element(ys.begin(), ys.end());
        s.x = (*xl + *xh) / 2;
        s.y = (*yl + *yh) / 2;
        s.w = *xh - *xl;
        s.h = *yh - *yl;
        found.push_back(s);
        s = Symbol();
    }
    return found;
}

// The box around a picture's dark dots in dots of the ZPL printer (8 a millimetre), from the
// picture's own resolution or the dots a millimetre given.
QRectF InkBoxInZplDots(const QString& png, double perMm = 0)
{
    const QImage image(png);
    const QRect box = zplfixture::DarkBox(image);
    if (perMm <= 0)
        perMm = image.dotsPerMeterX() / 1000.0;
    if (box.isEmpty() || perMm <= 0)
        return QRectF();
    const double scale = 8 / perMm;
    return QRectF(box.x() * scale, box.y() * scale, box.width() * scale, box.height() * scale);
}


// The precision of a printer font as the font list hands one.
constexpr BYTE kPrinterFont = OUT_DEVICE_PRECIS;

class ThermalBarcodeTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        devices = QDir(tmp.path()).filePath("devices") + "/";
        ASSERT_TRUE(QDir().mkpath(devices));
        WriteText(devices + "DEVICES.DEF",
                  "[THERM]\r\nZPL 203=zpl,ZPL 203\r\nZPL 300=zpl,ZPL 300\r\nRecorder 203=krv_full,REC\r\n");
        WriteText(devices + "PRINTERS.INF", "[PRINTERS]\r\n1=THERM\r\n");
        app->GetPrintersManager()->Init(CString(devices + "DEVICES.DEF"), CString(devices + "PRINTERS.INF"));
        InstallKrvMakers(CString(devices));
        ASSERT_TRUE(QFile::copy(MARLO_ZPL_DRIVER, devices + "zpl.prn"));
        ASSERT_TRUE(QFile::copy(QString(MARLO_KRV_DEVICES) + "krv_full.prn", devices + "krv_full.prn"));
        zpl = dir.filePath("labels.zpl");
        const CString settings = app->GetPrintersManager()->GetSettingsFile();
        WritePrivateProfileString(u"DEVICES", u"ZPL 203", CString(u"zpl,ZPL 203,FILE:") + CString(zpl), settings);
        WritePrivateProfileString(u"DEVICES", u"ZPL 300", CString(u"zpl,ZPL 300,FILE:") + CString(zpl), settings);
        WritePrivateProfileString(u"DEVICES", u"Recorder", u"krv_full,REC,FILE:", settings);
        app->SetLoadPrinter(FALSE, FALSE);
        application = CreateApplication();
        ASSERT_NE(application, nullptr);
        doc = dynamic_cast<IMarlo*>(CCmdTarget::FromIDispatch(application))->GetDocument();
        engine = doc->GetPrinter();
        engine->SetDevicesPath(CString(devices));
        document = Get(application, u"ActiveDocument").TakeDispatch();
        printer = Get(document, u"Printer").TakeDispatch();
        ASSERT_NE(printer, nullptr);
    }
    void TearDown() override
    {
        if (recorderSet) {
            // The driver library may stay loaded for the next test: its answers go back.
            recorderSet("printer_codes", 0);
            recorderSet("code_caps", 0);
        }
        if (printer)
            printer->Release();
        if (document)
            document->Release();
        if (application) {
            EXPECT_EQ(application->Release(), 0u);
        }
        CDriverModels::SetKrvMakers({}, {});
        InstallKrvPrinting();
        AppTest::TearDown();
        if (recorder)
            dlclose(recorder);
    }
    static void WriteText(const QString& file, const QByteArray& text)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    void SwitchTo(const QString& spec)
    {
        if (Get(printer, u"FullName").Text() != spec) {
            ASSERT_TRUE(Call(printer, u"SwitchTo", {Str(spec)}).True()) << spec.toStdString();
        }
    }
    QString ZplSpec(int dpi = 203) const { return QStringLiteral("ZPL %1,FILE:").arg(dpi) + zpl; }
    static QString PngSpec() { return marlo::gfx::kPngPrinterName.qstr() + ",PNG:"; }

    // A printer barcode of the symbology with the data on the label, its description changed by
    // the function given.
    CDrawBarcode* AddCode(int symbology, const char16_t* data, POINT at,
                          const std::function<void(QnBarcode&)>& change = {})
    {
        auto* code = new CDrawBarcode(doc, at);
        doc->AddObject(code);
        QnCodeBlock block{};
        block.wSymbology = WORD(symbology);
        block.bDevice = 1;
        code->ChangeDescription([&](QnBarcode& d) {
            d.SetSymbology(block);
            if (change)
                change(d);
        });
        code->SetData(CString(data));
        code->Recalc();
        return code;
    }

    // One label printed on the ZPL printer: the file it wrote.
    QByteArray PrintZpl()
    {
        QFile::remove(zpl);
        EXPECT_EQ(Call(document, u"PrintLabel", {I4(1), Missing(), Missing(), Missing(), Missing(), Missing()}).Long(), 1);
        EXPECT_EQ(Call(document, u"FormFeed").Long(), 1);
        QFile f(zpl);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The ZPL file's first label rendered at 8 dots a millimetre (or the dots given); the
    // picture's file.
    QString RenderZpl(const QString& name, double widthMm, double heightMm, int perMm = 8)
    {
        QProcess node;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NODE_PATH", QString(MARLO_ZPL_RENDERER_DIR) + "/node_modules");
        node.setProcessEnvironment(env);
        const QString prefix = dir.filePath(name);
        node.start("node", {MARLO_ZPL_RENDER_SCRIPT, zpl, prefix, QString::number(perMm), QString::number(widthMm),
                            QString::number(heightMm)});
        EXPECT_TRUE(node.waitForFinished(120000)) << "the renderer hangs";
        EXPECT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();
        return prefix + "-0.png";
    }
    // One label printed on the PNG printer; the picture's file.
    QString PrintPng(const QString& name)
    {
        const QString base = dir.filePath(name);
        EXPECT_EQ(Call(document, u"PrintLabel", {I4(1), Missing(), Missing(), Missing(), Missing(), Str(base + ".png")}).Long(), 1);
        EXPECT_EQ(Call(document, u"FormFeed").Long(), 1);
        const QStringList pages = QDir(dir.path()).entryList({name + "*.png"}, QDir::Files, QDir::Name);
        EXPECT_EQ(pages.size(), 1) << pages.join(' ').toStdString();
        return pages.isEmpty() ? QString() : dir.filePath(pages.front());
    }
    static bool HaveRenderer()
    {
        return HaveTool("node") && HaveTool("ZXingReader") &&
               QDir(QString(MARLO_ZPL_RENDERER_DIR) + "/node_modules/zpl-renderer-js").exists();
    }

    QString devices, zpl;
    void (*recorderSet)(const char*, int32_t) = nullptr;
    void* recorder = nullptr;
    IDispatch* application = nullptr;
    IDispatch* document = nullptr;
    IDispatch* printer = nullptr;
    CLabelDoc* doc = nullptr;
    QnPrinter* engine = nullptr;
};

// A barcode the printer draws turns only as far as the driver turns it: a client's turn that the
// driver cannot make is refused with the angle error, and neither the box nor the symbol turns;
// once the driver reports the turns, the box and the symbol take them alike.
TEST_F(ThermalBarcodeTest, APrinterBarcodeTurnsOnlyAsFarAsTheDriverTurnsIt)
{
    // The recording driver draws the barcodes it is asked for and says so from the connection on.
    void* handle = recorder = dlopen((devices + "krv_full.prn").toLocal8Bit().constData(), RTLD_NOW);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto set = recorderSet = reinterpret_cast<void (*)(const char*, int32_t)>(dlsym(handle, "krvtest_set"));
    ASSERT_NE(set, nullptr);
    set("printer_codes", 1);
    set("code_caps", 0);
    SwitchTo("Recorder,FILE:");
    ASSERT_TRUE(engine->IsKrvPrinter());
    mergelabel::SetStock(doc, 6000, 6000, 6000, 6000, 1, 1);
    CDrawBarcode* code = AddCode(60, u"1234", POINT{1000, 1000});
    ASSERT_TRUE(code->GetDescription()->IsDevice()) << "the driver must draw this barcode";
    const CRect box = code->GetObjectRect();
    for (long angle : {900L, 1800L, 2700L}) {
        SCOPED_TRACE(angle);
        COLEErrorManager::Get().SetError(0);
        code->AutoSetRotation(angle);
        EXPECT_EQ(COLEErrorManager::Get().GetError(), 1401);
        EXPECT_EQ(code->GetRotation(), 0);
        EXPECT_EQ(code->GetDescription()->GetRotation(), 0);
        EXPECT_EQ(CRect(code->GetObjectRect()), box);
    }
    set("code_caps", 0xF);
    code->UpdateDerived(0);
    code->Recalc();
    for (long angle : {900L, 1800L, 2700L, 0L}) {
        SCOPED_TRACE(angle);
        COLEErrorManager::Get().SetError(0);
        code->AutoSetRotation(angle);
        EXPECT_EQ(COLEErrorManager::Get().GetError(), 0);
        EXPECT_EQ(code->GetRotation(), (3600 - angle) % 3600);
        EXPECT_EQ(code->GetDescription()->GetRotation(), (3600 - angle) % 3600);
    }
}

// A text turns only as far as its fonts do: on a printer whose driver does not turn its own fonts,
// a client's turn of a text in such a font is refused with the angle error and neither the box
// nor the text turns; a text in a font the engine draws turns.
TEST_F(ThermalBarcodeTest, APrinterFontTextTurnsOnlyAsFarAsTheDriverTurnsIt)
{
    SwitchTo("Recorder,FILE:");
    ASSERT_TRUE(engine->IsKrvPrinter());
    mergelabel::SetStock(doc, 6000, 6000, 6000, 6000, 1, 1);
    const struct {
        const char16_t* face;
        bool turns;
    } cases[] = {{u"Font0", false}, {u"Liberation Sans", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.face).toStdString());
        CDrawText* text =
            mergelabel::AddValueText(doc, POINT{1000, 1000}, nullptr, c.face, 3000, 500, u"TURN 42", kPrinterFont);
        ASSERT_EQ(text->GetRunAt(0)->GetFont()->IsDevice(), !c.turns);
        const CRect box = text->GetObjectRect();
        for (long angle : {900L, 1800L, 2700L}) {
            SCOPED_TRACE(angle);
            COLEErrorManager::Get().SetError(0);
            text->AutoSetRotation(angle);
            EXPECT_EQ(COLEErrorManager::Get().GetError(), c.turns ? 0 : 1401);
            EXPECT_EQ(text->GetRotation(), c.turns ? (3600 - angle) % 3600 : 0);
            if (!c.turns) {
                EXPECT_EQ(CRect(text->GetObjectRect()), box);
            }
        }
        doc->RemoveObject(text);
        delete text;
    }
}

// Turned barcodes of the ZPL printer, rendered, read back where the PNG printer draws the same
// label: a Code 128, a QR Code and a PDF417 the driver writes as the engine's picture at each
// quarter turn.
TEST_F(ThermalBarcodeTest, TurnedPrinterBarcodesLandWhereThePngPrinterDrawsThem)
{
    if (!HaveRenderer())
        GTEST_SKIP() << "node with zpl-renderer-js and ZXingReader are needed";
    SwitchTo(ZplSpec());
    mergelabel::SetStock(doc, 6000, 6000, 6000, 6000, 1, 1);
    CDrawBarcode* linear = AddCode(60, u"1234", POINT{1000, 800}, [](QnBarcode& d) {
        d.SetHeight(800);
        d.SetHumanReadable(0);
    });
    CDrawBarcode* matrix = AddCode(123, u"ABC123", POINT{3500, 3500}, [](QnBarcode& d) {
        d.SetHumanReadable(0);
        d.SetModuleXDots(4);
    });
    // A PDF417 the printer gets as the engine's picture (its text needs an ECI).
    CDrawBarcode* picture = AddCode(122, u"Привет", POINT{600, 4000}, [](QnBarcode& d) { d.SetModuleYDots(4); });
    for (const LONG rotation : {0L, 900L, 1800L, 2700L}) {
        SCOPED_TRACE(rotation);
        SwitchTo(ZplSpec());
        for (CDrawBarcode* code : {linear, matrix, picture}) {
            code->Rotate(rotation, TRUE, nullptr);
            ASSERT_EQ(code->GetRotation(), rotation);
        }
        const QByteArray written = PrintZpl();
        ASSERT_TRUE(written.contains("^BC") && written.contains("^BQ") && written.contains("^GFA"))
            << written.toStdString();
        const std::vector<Symbol> onZpl = ReadSymbols(RenderZpl(QStringLiteral("zpl%1").arg(rotation), 60, 60), 8);
        SwitchTo(PngSpec());
        const std::vector<Symbol> onPng = ReadSymbols(PrintPng(QStringLiteral("png%1-").arg(rotation)));
        ASSERT_EQ(onZpl.size(), 3u) << written.toStdString();
        ASSERT_EQ(onPng.size(), 3u);
        for (const Symbol& z : onZpl) {
            SCOPED_TRACE(z.text.toStdString());
            const auto p = std::find_if(onPng.begin(), onPng.end(), [&](const Symbol& s) { return s.text == z.text; });
            ASSERT_NE(p, onPng.end());
            // Within half a millimetre (four dots of the ZPL printer); the sizes within what the
            // module's whole dots at 8 a millimetre and at 300 dpi make of them.
            EXPECT_NEAR(z.x, p->x, 0.5);
            EXPECT_NEAR(z.y, p->y, 0.5);
            EXPECT_NEAR(z.w, p->w, 0.25 + 0.03 * p->w);
            EXPECT_NEAR(z.h, p->h, 0.25 + 0.03 * p->h);
        }
    }
}

// A label made for the ZPL printer, in the order of a job that opens it on the PDF printer (the
// last one used) and then switches: on the PDF printer its printer barcode has its line of text
// from the engine; on the ZPL printer it writes the printer's field with the printer's line,
// byte for byte as when the label is opened there.
TEST_F(ThermalBarcodeTest, APrinterBarcodesLineOfTextIsNeverLostOnEitherPrinter)
{
    if (!HaveTool("pdftotext"))
        GTEST_SKIP() << "poppler-utils not installed";
    SwitchTo(ZplSpec());
    mergelabel::SetStock(doc, 6000, 3000, 6000, 3000, 1, 1);
    CDrawBarcode* code = AddCode(60, u"0123456789", POINT{500, 500}, [](QnBarcode& d) { d.SetHeight(1000); });
    ASSERT_TRUE(code->GetDescription()->IsDevice());
    ASSERT_TRUE(code->GetDescription()->IsHRDevice());
    const QString label = dir.filePath("parcel.lab");
    ASSERT_TRUE(doc->Save(CString(label)));

    IDispatch* opened = Call(application, u"OpenDocument", {Str(label), Bool(false)}).TakeDispatch();
    ASSERT_NE(opened, nullptr);
    opened->Release();
    const QByteArray onZpl = PrintZpl();
    EXPECT_TRUE(onZpl.contains("^BCN,") && onZpl.contains(",Y,N")) << onZpl.toStdString();

    SwitchTo(marlo::gfx::kPdfPrinterName.qstr() + ",PDF:");
    opened = Call(application, u"OpenDocument", {Str(label), Bool(false)}).TakeDispatch();
    ASSERT_NE(opened, nullptr);
    opened->Release();
    const QString pdf = dir.filePath("parcel.pdf");
    EXPECT_EQ(Call(document, u"PrintLabel", {I4(1), Missing(), Missing(), Missing(), Missing(), Str(pdf)}).Long(), 1);
    EXPECT_EQ(Call(document, u"FormFeed").Long(), 1);
    EXPECT_TRUE(PdfText(pdf).contains("0123456789")) << PdfText(pdf).toStdString();

    SwitchTo(ZplSpec());
    EXPECT_EQ(PrintZpl(), onZpl);
}

// The engine's part of a barcode the printer draws is printed after the printer's bars: the
// free text paragraph of a Code 128, and the line of text where the printer writes none (GS1
// DataBar on the ZPL printer).
TEST_F(ThermalBarcodeTest, TheEnginesTextOfAPrinterBarcodeIsPrintedAfterItsBars)
{
    SwitchTo(ZplSpec());
    mergelabel::SetStock(doc, 6000, 3000, 6000, 3000, 1, 1);
    const struct {
        int symbology;
        const char16_t* data;
        BYTE mode;
        const char* field;
    } cases[] = {
        {60, u"PARCEL 42", 3, "^BC"},
        {124, u"0950110153000", 1, "^BR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbology);
        CDrawBarcode* code = AddCode(c.symbology, c.data, POINT{500, 500}, [&](QnBarcode& d) {
            d.SetHeight(1000);
            d.SetHumanReadable(c.mode);
        });
        code->UpdateDerived(0);
        code->Recalc();
        ASSERT_TRUE(code->GetDescription()->IsDevice());
        if (c.mode == 3) {
            ASSERT_NE(code->GetFreeText(), nullptr);
        } else {
            EXPECT_FALSE(code->GetDescription()->IsHRDevice());
            ASSERT_EQ(code->GetHumanLines().size(), 1u);
            EXPECT_GT(code->GetObjectRect().Height(), code->GetSymbolRect().Height());
        }
        const QByteArray written = PrintZpl();
        const qsizetype bars = written.indexOf(c.field);
        ASSERT_GE(bars, 0) << written.toStdString();
        EXPECT_GT(written.indexOf("^FO", written.indexOf("^FS", bars)), 0) << written.toStdString();
        delete code;
    }
}

// Data whose check character the printer adds goes to the printer as the data its check was
// asked about: five digits of Interleaved 2 of 5 with their check digit print (the printer's
// check and its field see the same digits), and Code 39 carries its check character once.
TEST_F(ThermalBarcodeTest, ThePrinterDrawsTheDataItsCheckWasAskedAbout)
{
    if (!HaveRenderer())
        GTEST_SKIP() << "node with zpl-renderer-js and ZXingReader are needed";
    SwitchTo(ZplSpec());
    mergelabel::SetStock(doc, 6000, 3000, 6000, 3000, 1, 1);
    // The renderer draws the check digit of Interleaved 2 of 5 but leaves Code 39's out.
    const struct {
        int symbology;
        const char16_t* data;
        const char* field;
        const char* written;
        const char* reads;
    } cases[] = {
        {58, u"12345", "^B2N,", "^FD12345^FS", "123457"},
        {51, u"ABC-123", "^B3N,Y,", "^FDABC-123^FS", "ABC-123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbology);
        CDrawBarcode* code = AddCode(c.symbology, c.data, POINT{500, 500}, [](QnBarcode& d) {
            d.SetCheck(1);
            d.SetHeight(1000);
        });
        ASSERT_TRUE(code->GetDescription()->IsDevice());
        const QByteArray written = PrintZpl();
        EXPECT_TRUE(written.contains(c.field)) << written.toStdString();
        EXPECT_TRUE(written.contains(c.written)) << written.toStdString();
        const std::vector<Symbol> read = ReadSymbols(RenderZpl(QStringLiteral("check%1").arg(c.symbology), 60, 30), 8);
        ASSERT_EQ(read.size(), 1u) << written.toStdString();
        EXPECT_EQ(read[0].text, QString(c.reads));
        delete code;
    }
}

// The printer's PDF417 is the symbol the engine draws on other printers: the columns and row
// height of the description, and where it leaves the columns open, the engine's columns and rows
// for the data, truncated when the description says so. The field says them, and the symbol
// reads back as the same bytes (Latin-1, or UTF-8 with an ECI for other text, which the printer
// gets as the engine's picture), as wide and as high as the PNG printer draws it.
TEST_F(ThermalBarcodeTest, APrinterPdf417HasTheEnginesShape)
{
    if (!HaveRenderer())
        GTEST_SKIP() << "node with zpl-renderer-js and ZXingReader are needed";
    // What the rendered ZPL label shows of the symbol: its bytes and its size; its bytes only
    // where the renderer lays out rows of its own (it takes no rows from the field, draws a
    // truncated field whole and lays out Latin-1 bytes in other rows); nothing where its own
    // columns are wider than the label.
    enum Read { kSize, kBytes, kNothing };
    const struct {
        std::u16string data;
        BYTE columns; // 0: open
        LONG options; // 8: truncated
        BYTE level;   // 9: open
        Read read;
    } cases[] = {
        {u"PDF417 ON THE PRINTER", 3, 0, 9, kSize},
        {u"PDF417 ON THE PRINTER", 0, 0, 9, kSize},
        {u"HELLO PDF417 12345", 0, 0, 9, kSize},
        {u"Lot 4711/B, best before 2027-03-01", 0, 0, 9, kSize},
        {u"00012345678901234567890123456789", 0, 0, 9, kSize},
        {u"Grüße à Málaga ÿ", 0, 0, 9, kBytes},
        {u"Привет мир", 0, 0, 9, kSize},
        {u"Привет мир", 0, 8, 9, kSize},
        {u"HELLO PDF417 12345", 0, 8, 9, kBytes},
        {std::u16string(900, u'é'), 0, 0, 0, kNothing},
    };
    mergelabel::SetStock(doc, 10000, 10000, 10000, 10000, 1, 1);
    int n = 0;
    for (const auto& c : cases) {
        const QString data = QString::fromStdU16String(c.data);
        SCOPED_TRACE(data.left(30).toStdString() + " columns " + std::to_string(c.columns) + " options " +
                     std::to_string(c.options));
        const bool latin1 = std::all_of(c.data.begin(), c.data.end(), [](char16_t ch) { return ch < 0x100; });
        SwitchTo(ZplSpec());
        CDrawBarcode* code = AddCode(122, c.data.c_str(), POINT{500, 500}, [&](QnBarcode& d) {
            d.SetColumnCount(c.columns);
            d.SetModuleYDots(4);
            d.SetOptions(c.options);
            d.SetCheck(c.level);
        });
        ASSERT_TRUE(code->GetDescription()->IsDevice());
        const QByteArray written = PrintZpl();
        // Rows of three module heights (12 dots), the columns given, truncated when asked; the
        // engine's picture where the symbol has an ECI.
        const QRegularExpressionMatch field =
            QRegularExpression("\\^B7N,12,\\d+,(\\d+),\\d+,([NY])").match(QString::fromLatin1(written));
        if (latin1) {
            ASSERT_TRUE(field.hasMatch()) << written.left(300).toStdString();
            if (c.columns) {
                EXPECT_EQ(field.captured(1).toInt(), c.columns);
            }
            EXPECT_EQ(field.captured(2), c.options & 8 ? "Y" : "N");
        } else {
            EXPECT_FALSE(field.hasMatch()) << written.left(300).toStdString();
            EXPECT_TRUE(written.contains("^GFA,")) << written.left(300).toStdString();
        }
        const std::vector<Symbol> onZpl = ReadSymbols(RenderZpl("zpl-pdf417-" + QString::number(n), 100, 100), 8);
        SwitchTo(PngSpec());
        const std::vector<Symbol> onPng = ReadSymbols(PrintPng("pdf417-" + QString::number(n) + "-"));
        ++n;
        doc->RemoveObject(code);
        delete code;
        ASSERT_EQ(onPng.size(), 1u);
        const QByteArray bytes = latin1 ? data.toLatin1() : data.toUtf8();
        EXPECT_EQ(onPng[0].bytes, QString::fromLatin1(bytes.toHex(' ').toUpper()));
        EXPECT_EQ(onPng[0].eci, !latin1);
        if (c.read == kNothing)
            continue;
        ASSERT_EQ(onZpl.size(), 1u) << written.left(300).toStdString();
        EXPECT_EQ(onZpl[0].bytes, onPng[0].bytes);
        EXPECT_EQ(onZpl[0].eci, onPng[0].eci);
        if (c.read == kBytes)
            continue;
        // As wide and as high within what the module's whole dots at 8 a millimetre and at 300
        // dpi make of it.
        EXPECT_NEAR(onZpl[0].w, onPng[0].w, 0.25 + 0.03 * onPng[0].w);
        EXPECT_NEAR(onZpl[0].h, onPng[0].h, 0.25 + 0.03 * onPng[0].h);
    }
}

// A text in the printer's font prints turned by each quarter turn where the PNG printer draws it,
// on the label and hanging over its top or left edge (where the engine draws it as a picture cut
// at the edge): the rendered ink lies within a few dots of the PNG printer's, and a text turned
// by a quarter reads along the label's height.
TEST_F(ThermalBarcodeTest, TurnedPrinterFontTextsLandWhereThePngPrinterDrawsThem)
{
    if (!HaveRenderer())
        GTEST_SKIP() << "node with zpl-renderer-js and ZXingReader are needed";
    SwitchTo(ZplSpec());
    mergelabel::SetStock(doc, 6000, 6000, 6000, 6000, 1, 1);
    // The text's box placed with its top left corner there (0.01 mm): inside, or 2 mm over the
    // top or the left edge.
    const struct {
        LONG rotation;
        POINT corner;
    } cases[] = {
        {0, {1000, 2000}},     {900, {2000, 1000}},  {1800, {1000, 2000}},  {2700, {2000, 1000}},
        {0, {1000, -200}},     {900, {-200, 1000}},  {1800, {-200, 2000}},  {2700, {2000, -200}},
    };
    std::vector<CDrawText*> texts;
    for (const auto& c : cases) {
        CDrawText* text =
            mergelabel::AddValueText(doc, POINT{1000, 1000}, nullptr, u"ZPL 0", 3000, 500, u"TURN 42", kPrinterFont);
        COLEErrorManager::Get().SetError(0);
        text->AutoSetRotation((3600 - c.rotation) % 3600);
        EXPECT_EQ(COLEErrorManager::Get().GetError(), 0);
        EXPECT_EQ(text->GetRotation(), c.rotation);
        const CRect box = text->GetObjectRect();
        text->SetX(text->GetOrigin().x + c.corner.x - box.left);
        text->SetY(text->GetOrigin().y + c.corner.y - box.top);
        ASSERT_EQ(text->GetObjectRect().TopLeft(), CPoint(c.corner));
        texts.push_back(text);
    }
    // Each text printed alone, on the ZPL printer and then on the PNG printer.
    auto printAlone = [&](size_t n) {
        for (size_t i = 0; i < texts.size(); ++i)
            texts[i]->SetPrintable(i == n);
    };
    std::vector<QRectF> onZpl, onPng;
    std::vector<QByteArray> written;
    for (size_t n = 0; n < texts.size(); ++n) {
        printAlone(n);
        written.push_back(PrintZpl());
        onZpl.push_back(InkBoxInZplDots(RenderZpl(QStringLiteral("zpl-text%1").arg(n), 60, 60), 8));
    }
    SwitchTo(PngSpec());
    for (size_t n = 0; n < texts.size(); ++n) {
        printAlone(n);
        onPng.push_back(InkBoxInZplDots(PrintPng(QStringLiteral("text%1-").arg(n))));
    }
    for (size_t n = 0; n < texts.size(); ++n) {
        const auto& c = cases[n];
        SCOPED_TRACE(testing::Message() << c.rotation << " at " << c.corner.x << "," << c.corner.y);
        const QRectF z = onZpl[n], p = onPng[n];
        ASSERT_FALSE(z.isEmpty()) << written[n].toStdString();
        ASSERT_FALSE(p.isEmpty());
        const bool across = c.rotation == 900 || c.rotation == 2700;
        EXPECT_EQ(z.height() > z.width(), across) << written[n].toStdString();
        // Where the line starts (its length is the font's): within four dots.
        switch (c.rotation) {
        case 0: EXPECT_NEAR(z.left(), p.left(), 4) << written[n].toStdString(); break;
        case 900: EXPECT_NEAR(z.bottom(), p.bottom(), 4) << written[n].toStdString(); break;
        case 1800: EXPECT_NEAR(z.right(), p.right(), 4) << written[n].toStdString(); break;
        default: EXPECT_NEAR(z.top(), p.top(), 4) << written[n].toStdString(); break;
        }
        // Across the line within a millimetre: the printer's font stands higher on its baseline
        // than the PNG printer's stand-in for it.
        if (across) {
            EXPECT_NEAR(z.left(), p.left(), 8) << written[n].toStdString();
            EXPECT_NEAR(z.right(), p.right(), 8) << written[n].toStdString();
        } else {
            EXPECT_NEAR(z.top(), p.top(), 8) << written[n].toStdString();
            EXPECT_NEAR(z.bottom(), p.bottom(), 8) << written[n].toStdString();
        }
    }
}

// A printer barcode's line of text turns with it: a Code 128 with its line below or above the
// bars, at each quarter turn, prints its bars and its line (drawn by the ZPL printer) where the
// PNG printer draws both, and reads back, on a 203 and on a 300 dpi printer.
TEST_F(ThermalBarcodeTest, APrinterBarcodesLineOfTextTurnsWithIt)
{
    if (!HaveRenderer())
        GTEST_SKIP() << "node with zpl-renderer-js and ZXingReader are needed";
    mergelabel::SetStock(doc, 6000, 6000, 6000, 6000, 1, 1);
    int n = 0;
    for (const int dpi : {203, 300}) {
        // The renderer draws a dot a pixel at whole dots a millimetre, the label centred across
        // its page: the page is as wide as the label in dots, and the picture's true scale the
        // printer's.
        const int renderPerMm = dpi == 300 ? 12 : 8;
        const double perMm = dpi / 25.4, pageMm = std::round(60 * perMm) / renderPerMm;
        for (const BYTE line : {BYTE(1), BYTE(2)}) {
            for (const LONG rotation : {0L, 900L, 1800L, 2700L}) {
                SCOPED_TRACE(testing::Message() << dpi << " dpi, " << rotation << (line == 2 ? " line above" : " line below"));
                SwitchTo(ZplSpec(dpi));
                CDrawBarcode* code = AddCode(60, u"TURN42", POINT{1500, 1500}, [&](QnBarcode& d) {
                    d.SetHeight(1000);
                    d.SetHumanReadable(line);
                });
                ASSERT_TRUE(code->GetDescription()->IsHRDevice());
                COLEErrorManager::Get().SetError(0);
                code->AutoSetRotation((3600 - rotation) % 3600);
                ASSERT_EQ(code->GetRotation(), rotation);
                const QByteArray written = PrintZpl();
                EXPECT_TRUE(written.contains(line == 2 ? ",Y,Y," : ",Y,N,")) << written.toStdString();
                const QString zplPng = RenderZpl(QStringLiteral("zpl-line%1").arg(n), pageMm, pageMm, renderPerMm);
                SwitchTo(PngSpec());
                const QString pngPng = PrintPng(QStringLiteral("line%1-").arg(n));
                ++n;
                doc->RemoveObject(code);
                delete code;
                // The bars within half a millimetre; bars and line within a millimetre (eight
                // dots at 8 a millimetre: the printer writes the line in a font of its own).
                const std::vector<Symbol> onZpl = ReadSymbols(zplPng, perMm), onPng = ReadSymbols(pngPng);
                ASSERT_EQ(onZpl.size(), 1u) << written.toStdString();
                ASSERT_EQ(onPng.size(), 1u);
                EXPECT_NEAR(onZpl[0].x, onPng[0].x, 0.5) << written.toStdString();
                EXPECT_NEAR(onZpl[0].y, onPng[0].y, 0.5) << written.toStdString();
                const QRectF z = InkBoxInZplDots(zplPng, perMm), p = InkBoxInZplDots(pngPng);
                EXPECT_NEAR(z.left(), p.left(), 8) << written.toStdString();
                EXPECT_NEAR(z.top(), p.top(), 8) << written.toStdString();
                EXPECT_NEAR(z.right(), p.right(), 8) << written.toStdString();
                EXPECT_NEAR(z.bottom(), p.bottom(), 8) << written.toStdString();
            }
        }
    }
}

} // namespace
