// Barcode objects: drawn through the printer core onto PNG pages and read back by two
// independent decoders; the description's archive and text forms; pooling with copy-on-write;
// the automation members of the barcode and of its 2D options.
#include "DrawingFixture.h"

#include "automation/COLEErrorManager.h"
#include "components/barcode/BarcodeFixture.h"
#include "components/picture/PictureHandles.h"
#include "engine/document/LabelDocFixture.h"
#include "engine/printing/PrintingFixture.h"

#include "document/PrintServices.h"
#include "drawing/CDrawString.h"
#include "drawing/CDrawText.h"
#include "drawing/COLEExtended2D.h"
#include "drawing/QnFont.h"
#include "drawing/CDrawBarcode.h"
#include "drawing/QnBarcode.h"
#include "platform/graphics/CBitmapImage.h"
#include "platform/system/Profile.h"
#include "printing/QnCodeBinding.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "engine/variables/TestKind.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtGui/QImage>
#include <QtGui/QTransform>

#include <cstring>
#include <limits>

using namespace drawing_test;

namespace {

// Draws barcode objects to PNG and PDF pages and checks pixels, decoder readings, stored bytes and
// automation answers. In the printer tests Bind comes first: it builds the printer and hands the
// document its services. Make then adds a barcode that is laid out, Auto drives it by member name
// as a script would, and DrawAlone prints it and loads the page back. Equal descriptions are
// pooled by the document, so tests compare pointers and reference counts to see whether barcodes
// share one or have parted.
QnCodeBlock SymbologyBlock(int code)
{
    QnCodeBlock b{};
    b.wSymbology = WORD(code);
    b.bDevice = 0;
    return b;
}

// Invokes members of an automation object by name.
struct Auto {
    // The pointer is borrowed: nothing here adds or releases a reference. Whoever got the object
    // keeps it alive while the Auto is in use and releases any reference that came with it.
    explicit Auto(LPDISPATCH d) : disp(d) {}
    DISPID Id(const char16_t* name)
    {
        LPOLESTR n = const_cast<LPOLESTR>(name);
        DISPID id = DISPID_UNKNOWN;
        // A name that is not found is reported but does not stop the test; the lookup's id still
        // goes on to Invoke.
        EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, &n, 1, 0, &id), S_OK) << CString(name).ToUtf8();
        return id;
    }
    // Takes over the arguments: each one is cleared after the call, so strings made for it are
    // freed and an object argument gives up one reference. A caller that wants to keep an object
    // must pass a reference of its own for this call to use up.
    HRESULT Call(const char16_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result)
    {
        const DISPID id = Id(name);
        // Automation expects the arguments last first, so the list is turned round here and
        // callers can write it in reading order. SetOption with a name and 3 arrives with the 3 at
        // index 0.
        std::reverse(args.begin(), args.end());
        DISPID named = DISPID_PROPERTYPUT;
        const bool put = flags == DISPATCH_PROPERTYPUT;
        // A property put has to pass its value as the one argument named DISPID_PROPERTYPUT. Gets
        // and method calls name no argument.
        DISPPARAMS dp{args.data(), put ? &named : nullptr, UINT(args.size()), put ? 1u : 0u};
        VARIANT r;
        VariantInit(&r);
        // With no result asked for, the answer goes into a local variant that is cleared at once;
        // otherwise the caller owns the answer and clears it.
        const HRESULT hr = disp->Invoke(id, IID_NULL, 0, flags, &dp, result ? result : &r, nullptr, nullptr);
        if (!result)
            VariantClear(&r);
        for (VARIANT& a : args)
            VariantClear(&a);
        return hr;
    }
    // The caller owns the variant it gets back. For an object property that means a reference to
    // release, either with VariantClear or through the pointer itself.
    VARIANT GetV(const char16_t* name)
    {
        VARIANT r;
        VariantInit(&r);
        EXPECT_EQ(Call(name, DISPATCH_PROPERTYGET, {}, &r), S_OK) << CString(name).ToUtf8();
        return r;
    }
    LONG Get(const char16_t* name)
    {
        VARIANT r = GetV(name);
        VARIANT l;
        VariantInit(&l);
        // Any answer that converts to a number can be compared this way. A VARIANT_BOOL true
        // becomes -1, which is why Is2D and Bold are compared with -1 and not with 1.
        VariantChangeType(&l, &r, 0, VT_I4);
        VariantClear(&r);
        return l.lVal;
    }
    CString GetS(const char16_t* name)
    {
        VARIANT r = GetV(name);
        // An answer that is no string reads as empty text, so a comparison with an empty string
        // does not tell the two apart.
        CString s = r.vt == VT_BSTR ? CString(r.bstrVal) : CString();
        VariantClear(&r);
        return s;
    }
    void Put(const char16_t* name, VARIANT v) { EXPECT_EQ(Call(name, DISPATCH_PROPERTYPUT, {v}, nullptr), S_OK); }
    void Put(const char16_t* name, LONG v) { Put(name, I4(v)); }
    void PutS(const char16_t* name, const char16_t* s) { Put(name, Str(s)); }
    static VARIANT I4(LONG v)
    {
        VARIANT x;
        VariantInit(&x);
        x.vt = VT_I4;
        x.lVal = v;
        return x;
    }
    static VARIANT Str(const char16_t* s)
    {
        VARIANT x;
        VariantInit(&x);
        x.vt = VT_BSTR;
        x.bstrVal = SysAllocString(s);
        return x;
    }
    LPDISPATCH disp;
};

// A document whose printer is a PNG file printer at a resolution.
class BarcodeTest : public PrintingTest {
protected:
    void Bind(SHORT dpi, SHORT size = 1000, const CString& printerName = marlo::gfx::kPngPrinterName)
    {
        // With MARLO_KEEP_IMAGES set to something, the temporary folder outlives the test and its
        // pages can be looked at.
        dir.setAutoRemove(qEnvironmentVariableIsEmpty("MARLO_KEEP_IMAGES"));
        // As at start-up: the library is there before a printer lists its symbologies.
        InstallQnCodeLibrary();
        // A second Bind destroys the printer of the first one here. A test that binds more than
        // once therefore detaches the document's services before it binds again.
        printer = MakePrinter(printerName, dpi, size, size);
        services.printer = printer.get();
        services.environment = &env;
        doc.SetPrintServices(&services);
    }
    // Builds a barcode in the order the tests rely on: it joins the document first, then gets its
    // symbology, its data and a layout. The tests end it by deleting it or by emptying the
    // document's list. The block asks for a symbol drawn by the engine, as its device flag is 0.
    CDrawBarcode* Make(int code, const char16_t* data, POINT origin = {3000, 3000})
    {
        auto* b = new CDrawBarcode(&doc, origin);
        doc.AddObject(b);
        const QnCodeBlock block = SymbologyBlock(code);
        // The description may be shared with other barcodes, so it is changed through
        // ChangeDescription and not through the pointer GetDescription answers, which would alter
        // the others too.
        b->ChangeDescription([&](QnBarcode& d) { d.SetSymbology(block); });
        b->SetData(CString(data));
        b->Recalc();
        return b;
    }
    // The barcode drawn alone on the one page of a PNG print job; the page, loaded back.
    QImage DrawAlone(CDrawBarcode* b, const QString& name)
    {
        // The printer is given "name.png" but numbers its pages, so the one page of a job called
        // "hr" is read back from "hr-0001.png".
        const QString base = dir.filePath(name);
        // DOCINFO holds only pointers, so the path and the title stay in named strings that
        // outlive the job.
        const std::u16string out = (base + ".png").toStdU16String();
        const std::u16string title = name.toStdU16String();
        DOCINFO info;
        info.lpszDocName = title.c_str();
        info.lpszOutput = out.c_str();
        QImage img;
        EXPECT_EQ(printer->StartDoc(&info), 1);
        EXPECT_EQ(printer->StartPage(), 1);
        const POINT zero{0, 0};
        // FALSE is the answer even when the data cannot be encoded, as the test with refused data
        // draws through here too. Whether a symbol came out has to be read from the page.
        EXPECT_FALSE(b->Draw(printer.get(), 1, &zero, 1, 0));
        EXPECT_EQ(printer->EndPage(), 1);
        EXPECT_EQ(printer->EndDoc(), 1);
        EXPECT_TRUE(img.load(base + "-0001.png"));
        return img;
    }
    // Detaches the document while the printer, the services and the environment it was given still
    // exist.
    void TearDown() override { doc.SetPrintServices(nullptr); }
    // Members are destroyed from last to first, so the document goes before the environment, the
    // services and the printer that it refers to.
    std::unique_ptr<QnPrinter> printer;
    CDocPrintServices services;
    TestEnvironment env;
    CLabelDoc doc;
};

struct RenderCase {
    int code;
    const char* data;
    const char* zxingText; // nullptr: ZXingReader does not read it
    const char* zbarText;  // nullptr: zbarimg does not read it
};

// The expected text differs from the data where the symbology adds a check digit. For 56 the
// twelve digits 590123412345 read back with a 7 behind them. For 69 the eleven digits gain a 3,
// and zbarimg also prints a leading zero, so the two decoders need different texts.
const RenderCase kRender[] = {
    {51, "ABC-123", "ABC-123", "ABC-123"},
    {60, "Hello 123", "Hello 123", "Hello 123"},
    {56, "590123412345", "5901234123457", "5901234123457"},
    {69, "72527270270", "725272702703", "0725272702703"},
    {120, "Data Matrix 120", "Data Matrix 120", nullptr},
    {122, "PDF417 text 122", "PDF417 text 122", nullptr},
    {123, "https://example.com/q?1", "https://example.com/q?1", "https://example.com/q?1"},
    {128, "Aztec 128", "Aztec 128", nullptr},
};

// The narrowest run of dark dots along the middle row of the dark area.
int NarrowestRun(const QImage& img)
{
    // Finds the first and last row with dark pixels. Only every second column is looked at, which
    // is enough for bars two dots wide or wider.
    int top = -1, bottom = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); x += 2)
            if (qGray(img.pixel(x, y)) < 128) {
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
    // A blank page gives -1, which the test with refused data uses as its sign that nothing was
    // drawn.
    if (top < 0)
        return -1;
    const int y = (top + bottom) / 2;
    // A run is counted when a light pixel ends it, so dark dots that reach the right edge of the
    // image are left out. If no run ended, the result is -1 as for a blank page.
    int best = INT_MAX, run = 0;
    for (int x = 0; x < img.width(); ++x) {
        if (qGray(img.pixel(x, y)) < 128) {
            ++run;
        } else if (run) {
            best = std::min(best, run);
            run = 0;
        }
    }
    return best == INT_MAX ? -1 : best;
}

// The dark area of a page with a white margin, saved beside it; empty when the page is blank.
QString CropToSymbol(const QString& file, int margin)
{
    QImage img;
    if (!img.load(file))
        return QString();
    // The four limits start outside the image, so the first dark pixel sets them all. If r is
    // still -1 after the loop, there was no dark pixel.
    int l = INT_MAX, t = INT_MAX, r = -1, b = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 128) {
                l = std::min(l, x);
                t = std::min(t, y);
                r = std::max(r, x);
                b = std::max(b, y);
            }
    if (r < 0)
        return QString();
    // The margin is added on both sides: dark columns 100 to 299 with a margin of 30 give 200 + 60
    // = 260 columns.
    QImage out(r - l + 1 + 2 * margin, b - t + 1 + 2 * margin, QImage::Format_Grayscale8);
    out.fill(255);
    // Each pixel becomes pure black or pure white, so the decoders are given no grey levels to
    // judge.
    for (int y = t; y <= b; ++y)
        for (int x = l; x <= r; ++x)
            out.setPixel(x - l + margin, y - t + margin, qGray(img.pixel(x, y)) < 128 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    // Cutting four characters takes off ".png", so "bc300-0001.png" gives "bc300-0001-symbol.png"
    // and the page itself stays as it was.
    const QString name = file.left(file.size() - 4) + QStringLiteral("-symbol.png");
    return out.save(name) ? name : QString();
}

// A rectangle as text, for messages.
std::string RectText(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," + std::to_string(r.bottom);
}

// The last barcode of a document's list.
CDrawBarcode* LastBarcodeOf(CLabelDoc& d)
{
    CDrawBarcode* found = nullptr;
    // The callback answers false so that the walk goes on to the next object. Each barcode
    // replaces the one found before it, and a list with none leaves the result null.
    d.GetObjectList()->ForEach([&](CDrawObject* o) {
        if (auto* b = dynamic_cast<CDrawBarcode*>(o))
            found = b;
        return false;
    });
    return found;
}

} // namespace

// Prints all eight symbols at four quarter turns as one job of 32 pages per resolution, and
// decodes the pages only after the job has ended. The decoders are separate programs, so their
// reading does not depend on the encoder that drew the symbol.
TEST_F(BarcodeTest, ObjectsDrawnThroughThePrinterDecodeAtEveryResolutionAndTurn)
{
    if (!bctest::haveTool("ZXingReader") || !bctest::haveTool("zbarimg"))
        GTEST_SKIP() << "decoders not installed (scripts/setup.sh installs them)";
    for (SHORT dpi : {203, 300, 600}) {
        SCOPED_TRACE(dpi);
        Bind(dpi);
        const QString base = dir.filePath(QStringLiteral("bc%1").arg(dpi));
        const std::u16string out = (base + ".png").toStdU16String();
        DOCINFO info;
        info.lpszDocName = u"barcodes";
        info.lpszOutput = out.c_str();
        ASSERT_EQ(printer->StartDoc(&info), 1);
        struct Page {
            const RenderCase* c;
            LONG rotation;
            LONG module;
        };
        std::vector<Page> pages;
        for (const RenderCase& c : kRender) {
            for (LONG rotation : {0, 900, 1800, 2700}) {
                ASSERT_EQ(printer->StartPage(), 1);
                CDrawBarcode* b = Make(c.code, QString::fromUtf8(c.data).toStdU16String().c_str());
                // About 0.35 mm in whole dots, and two at least: 0.35 * 203 / 25.4 is 2.8 and
                // gives 3 dots, 300 dpi gives 4 and 600 dpi gives 8.
                const LONG module = std::max<LONG>(2, LONG(std::lround(0.35 * dpi / 25.4)));
                Auto a(b->GetIDispatch(FALSE));
                a.Put(u"NarrowBarWidthDot", module);
                a.Put(u"BarHeight", 1200);
                // A two-dimensional symbol gets the same number of dots downwards, so that its
                // modules are square. For bars the height alone counts.
                if (QnBarcode::Is2DCode(c.code))
                    b->ChangeDescription([module](QnBarcode& d) { d.SetModuleYDots(module); });
                b->Rotate(rotation, FALSE, nullptr);
                EXPECT_EQ(b->GetRotation(), rotation);
                EXPECT_EQ(b->GetDescription()->GetBlock().lModuleX, module) << c.code;
                EXPECT_FALSE(b->GetSymbolRect().IsRectEmpty()) << c.code;
                const POINT zero{0, 0};
                EXPECT_FALSE(b->Draw(printer.get(), 1, &zero, 1, 0));
                ASSERT_EQ(printer->EndPage(), 1);
                // One entry per finished page, in printing order, so that entry i belongs to page
                // i + 1 when the files are read below.
                pages.push_back({&c, rotation, module});
                // The page already has the symbol, and removing the object keeps the document down
                // to one barcode at a time.
                delete b;
            }
        }
        ASSERT_EQ(printer->EndDoc(), 1);
        for (size_t i = 0; i < pages.size(); ++i) {
            const Page& p = pages[i];
            SCOPED_TRACE(testing::Message() << p.c->code << " " << p.rotation);
            // The page number has four digits with leading zeros, so entry 0 is found in
            // "bc203-0001.png".
            const QString file = QStringLiteral("%1-%2.png").arg(base).arg(int(i + 1), 4, 10, QLatin1Char('0'));
            ASSERT_TRUE(QFile::exists(file)) << file.toStdString();
            // The symbol with a quiet zone of ten modules, as a scanner aimed at it sees it.
            const QString symbol = CropToSymbol(file, 10 * p.module);
            ASSERT_FALSE(symbol.isEmpty());
            if (p.c->zxingText) {
                EXPECT_EQ(bctest::zxing(symbol), QStringList{QString::fromUtf8(p.c->zxingText)});
            }
            if (p.c->zbarText) {
                EXPECT_EQ(bctest::zbar(symbol), QStringList{QString::fromUtf8(p.c->zbarText)});
            }
            // The narrowest run is measured on the upright linear symbol, where the middle row
            // crosses the bars. After a quarter turn that row would run along a bar. One dot
            // either way is allowed.
            if (p.c->code == 60 && p.rotation == 0) {
                QImage img;
                ASSERT_TRUE(img.load(file));
                EXPECT_NEAR(NarrowestRun(img), p.module, 1);
            }
        }
        // The next Bind replaces the printer, so the document must let go of this one first.
        doc.SetPrintServices(nullptr);
    }
}

// On a raster page the symbol has the pixels of its picture: the symbol bitmap the encoder
// rendered, turned as the object is, one pixel a dot, in the description's two colours.
TEST_F(BarcodeTest, SymbolOnARasterPageHasThePixelsOfItsBitmap)
{
    Bind(300);
    DEVMODEA* dm = printer->GetDevMode();
    ASSERT_NE(dm, nullptr);
    // The two colours compared below need a colour page. The changed device mode is applied by
    // RealizeDevMode before anything is drawn.
    dm->dmColor = DMCOLOR_COLOR;
    printer->RealizeDevMode(nullptr);
    struct Case {
        int code;
        const char16_t* data;
    } const cases[] = {
        {60, u"LBL-000042-ABC"}, {56, u"590123412345"}, {120, u"Data Matrix 120"},
        {122, u"PDF417 text 122"}, {123, u"https://example.com/item/000042?lot=42"}, {126, u"MaxiCode 126"},
    };
    // Neither colour is white: the page's marks are the symbol's rectangle.
    const COLORREF colours[][2] = {{RGB(0, 0, 0), RGB(64, 192, 240)}, {RGB(160, 0, 40), RGB(250, 240, 60)}};
    for (const Case& c : cases) {
        for (LONG rotation : {0, 900, 1800, 2700}) {
            for (const auto& [fore, back] : colours) {
                SCOPED_TRACE(testing::Message() << c.code << " " << rotation << " " << fore);
                CDrawBarcode* b = Make(c.code, c.data);
                b->ChangeDescription([&](QnBarcode& d) {
                    // Without its line of text the symbol is the only mark on the page, so the box
                    // of all marks is the box of the symbol.
                    d.SetHumanReadable(0);
                    d.SetModuleXDots(3);
                    d.SetModuleYDots(3);
                    d.SetForeColor(fore);
                    d.SetBackColor(back);
                });
                b->Rotate(rotation, FALSE, nullptr);
                const QImage page = DrawAlone(b, QStringLiteral("px%1-%2-%3").arg(c.code).arg(rotation).arg(fore))
                                        .convertToFormat(QImage::Format_RGB32);
                ASSERT_NE(b->GetSymbolBitmap(), nullptr);
                CBitmapImage bitmap;
                // The symbol's bitmap is a packed DIB in global memory. It stays the barcode's
                // own: it is locked only while it is copied, and the test does not free it.
                const BYTE* dib = static_cast<const BYTE*>(GlobalLock(b->GetSymbolBitmap()));
                ASSERT_TRUE(bitmap.LoadPackedDib(dib, GlobalSize(b->GetSymbolBitmap())));
                GlobalUnlock(b->GetSymbolBitmap());
                // Rotation counts tenths of a degree counter-clockwise, while a positive angle of
                // QTransform turns clockwise in an image whose y grows downwards. So 900 becomes
                // -90.
                const QImage expected = bitmap.GetImage()
                                            .transformed(QTransform().rotate(-double(rotation) / 10.0))
                                            .convertToFormat(QImage::Format_RGB32);
                QRect box;
                // The box grows with every pixel that is not pure white. Light modules are
                // included, as they carry the back colour.
                for (int y = 0; y < page.height(); ++y)
                    for (int x = 0; x < page.width(); ++x)
                        if (page.pixel(x, y) != qRgb(255, 255, 255))
                            box |= QRect(x, y, 1, 1);
                // The sizes are compared first and stop the test when they differ, so a wrong
                // scale is reported as a size and not as a mere difference of two images.
                ASSERT_EQ(box.size(), expected.size());
                EXPECT_TRUE(page.copy(box) == expected);
                delete b;
            }
        }
    }
}

// The output of a program run with its arguments (no shell); empty when it fails.
static QByteArray RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // A program that cannot be started, runs longer than a minute, crashes or ends with a code
    // other than 0 gives an empty array, so callers test only the output.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QByteArray();
    return p.readAllStandardOutput();
}

// On a PDF page a symbol is filled rectangles, not a picture: rendered at the printer's
// resolution without smoothing it has exactly the dots of its bitmap (every bar edge on its
// module grid), both decoders read it, and its human-readable line is text.
TEST_F(BarcodeTest, SymbolOnAPdfPageIsMarksOnItsModuleGrid)
{
    if (!bctest::haveTool("pdftoppm") || !bctest::haveTool("pdfimages") || !bctest::haveTool("pdftotext") ||
        !bctest::haveTool("ZXingReader") || !bctest::haveTool("zbarimg"))
        GTEST_SKIP() << "poppler-utils or decoders not installed (scripts/setup.sh installs them)";
    constexpr SHORT kDpi = 300;
    Bind(kDpi, 1000, marlo::gfx::kPdfPrinterName);
    // These five all have a ZXingReader text, so that decoder is run below without asking for a
    // null text first. The zbarimg text is still asked for, as two of them have none.
    const RenderCase cases[] = {
        kRender[1], kRender[2], kRender[4], kRender[5], kRender[6],
    };
    const QString pdf = dir.filePath(QStringLiteral("vector.pdf"));
    const std::u16string out = pdf.toStdU16String();
    DOCINFO info;
    info.lpszDocName = u"vector";
    info.lpszOutput = out.c_str();
    ASSERT_EQ(printer->StartDoc(&info), 1);
    struct Page {
        const RenderCase* c;
        LONG rotation;
        QImage expected;
    };
    std::vector<Page> pages;
    for (const RenderCase& c : cases) {
        for (LONG rotation : {0, 900}) {
            ASSERT_EQ(printer->StartPage(), 1);
            CDrawBarcode* b = Make(c.code, QString::fromUtf8(c.data).toStdU16String().c_str());
            b->ChangeDescription([&](QnBarcode& d) {
                d.SetHumanReadable(0);
                d.SetModuleXDots(3);
                d.SetModuleYDots(3);
            });
            b->Rotate(rotation, FALSE, nullptr);
            const POINT zero{0, 0};
            EXPECT_FALSE(b->Draw(printer.get(), 1, &zero, 1, 0));
            ASSERT_EQ(printer->EndPage(), 1);
            CBitmapImage bitmap;
            const BYTE* dib = static_cast<const BYTE*>(GlobalLock(b->GetSymbolBitmap()));
            ASSERT_TRUE(bitmap.LoadPackedDib(dib, GlobalSize(b->GetSymbolBitmap())));
            GlobalUnlock(b->GetSymbolBitmap());
            // The expected bitmap is copied now, because the barcode that holds it is deleted
            // before the PDF is rendered. The threshold conversion turns each pixel black or white
            // by itself, without a dither pattern.
            pages.push_back({&c, rotation,
                             bitmap.GetImage().transformed(QTransform().rotate(-double(rotation) / 10.0))
                                 .convertToFormat(QImage::Format_Mono, Qt::ThresholdDither)});
            delete b;
        }
    }
    // One more page with the human-readable line under the bars.
    ASSERT_EQ(printer->StartPage(), 1);
    // The labelled barcode gets a page of its own behind the ten compared ones, so that its text
    // cannot disturb the comparison of dots.
    CDrawBarcode* labelled = Make(56, u"590123412345");
    labelled->ChangeDescription([](QnBarcode& d) { d.SetHumanReadable(1); }, TRUE);
    const POINT zero{0, 0};
    EXPECT_FALSE(labelled->Draw(printer.get(), 1, &zero, 1, 0));
    ASSERT_EQ(printer->EndPage(), 1);
    ASSERT_EQ(printer->EndDoc(), 1);

    // No picture anywhere in the file.
    const QByteArray images = RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    EXPECT_EQ(images.count('\n'), 2) << images.constData(); // the two heading lines only
    // Extraction starts at page pages.size() + 1, here page 11, which holds the labelled barcode.
    // The last argument "-" sends the text to standard output, where RunTool picks it up.
    const QString text = QString::fromUtf8(
        RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QString::number(pages.size() + 1), pdf, QStringLiteral("-")}));
    // The digits of the line may come out in groups, so all spaces are taken out before the number
    // is looked for.
    EXPECT_TRUE(text.simplified().remove(u' ').contains(QStringLiteral("5901234123457"))) << text.toStdString();

    for (size_t i = 0; i < pages.size(); ++i) {
        const Page& p = pages[i];
        SCOPED_TRACE(testing::Message() << p.c->code << " " << p.rotation);
        const QString base = dir.filePath(QStringLiteral("vector-%1").arg(i + 1));
        // Rendering at the printer's resolution with smoothing off gives one pixel per printer
        // dot, so pages can be compared dot for dot. With -singlefile the image has the plain
        // name, without a page number.
        RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-f"), QString::number(i + 1), QStringLiteral("-singlefile"),
                                             QStringLiteral("-r"), QString::number(kDpi), QStringLiteral("-aa"),
                                             QStringLiteral("no"), QStringLiteral("-aaVector"), QStringLiteral("no"),
                                             QStringLiteral("-png"), pdf, base});
        const QString file = base + QStringLiteral(".png");
        QImage page(file);
        ASSERT_FALSE(page.isNull());
        page = page.convertToFormat(QImage::Format_RGB32);
        // The page has a wide white border and the bitmap may have light edges too, so both are
        // reduced to their dark boxes before they are compared.
        auto darkBox = [](const QImage& img) {
            QRect box;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (qGray(img.pixel(x, y)) < 128)
                        box |= QRect(x, y, 1, 1);
            return box;
        };
        const QImage& expected = p.expected;
        const QRect box = darkBox(page), expectedBox = darkBox(expected);
        ASSERT_EQ(box.size(), expectedBox.size());
        int differing = 0;
        for (int y = 0; y < box.height(); ++y)
            for (int x = 0; x < box.width(); ++x)
                differing += (qGray(page.pixel(box.left() + x, box.top() + y)) < 128) !=
                             (qGray(expected.pixel(expectedBox.left() + x, expectedBox.top() + y)) < 128);
        EXPECT_EQ(differing, 0);
        // Thirty dots are ten modules of three dots, the same quiet zone as in the test on raster
        // pages.
        const QString symbol = CropToSymbol(file, 30);
        ASSERT_FALSE(symbol.isEmpty());
        EXPECT_EQ(bctest::zxing(symbol), QStringList{QString::fromUtf8(p.c->zxingText)});
        if (p.c->zbarText) {
            EXPECT_EQ(bctest::zbar(symbol), QStringList{QString::fromUtf8(p.c->zbarText)});
        }
    }
    delete labelled;
}

// Data that cannot be encoded must leave the page blank, so NarrowestRun answers -1, and the
// barcode has no check value to report. Drawing it is still no failure of the print job.
TEST_F(BarcodeTest, DataTheSymbologyRefusesDrawsNoSymbol)
{
    Bind(300, 600);
    // EAN-13 takes digits only.
    CDrawBarcode* b = Make(56, u"59012341234X");
    EXPECT_EQ(NarrowestRun(DrawAlone(b, QStringLiteral("refused"))), -1);
    Auto a(b->GetIDispatch(FALSE));
    EXPECT_EQ(a.GetS(u"CheckValue"), CString());
    delete b;
}

// The cases share one page of one job, so a draw that upset the printer would also show when the
// page and the job are ended. The values go in through the setters, as they would from a client,
// and so they may be limited before the encoder sees them.
TEST_F(BarcodeTest, HostileDescriptionsFailWithoutCrashing)
{
    Bind(300, 600);
    // Fields at the ends of their stored widths reach the encoder: every draw ends cleanly.
    struct Hostile {
        int code;
        LONG moduleX, height;
        BYTE check, columns, rows;
        LONG options, option2;
    } cases[] = {
        {123, 32767, 32767, 255, 255, 255, -1, -1},
        {120, 1, 1, 200, 255, 255, 0x7FFF, -32768},
        {122, 40000, 5, 99, 255, 255, -1, 255},
        {124, 1, 1, 0, 0, 0, -32768, -1},
        {125, 1, 1, 0, 255, 255, 32767, 0},
        {128, 1, 1, 233, 0, 0, 0xFFFF, 0},
        {54, 1, 1, 0, 255, 0, 0, 0},
        {110, 3, 100, 0, 0, 0, 0, 0},
    };
    DOCINFO info;
    const std::u16string out = dir.filePath("hostile.png").toStdU16String();
    info.lpszDocName = u"hostile";
    info.lpszOutput = out.c_str();
    ASSERT_EQ(printer->StartDoc(&info), 1);
    ASSERT_EQ(printer->StartPage(), 1);
    for (const Hostile& h : cases) {
        SCOPED_TRACE(h.code);
        CDrawBarcode* b = Make(h.code, u"1234567890");
        b->ChangeDescription([&](QnBarcode& d) {
            d.SetModuleXDots(h.moduleX);
            d.SetCheck(h.check);
            d.SetColumnCount(h.columns);
            d.SetRowCount(h.rows);
            d.SetOptions(h.options);
            d.SetOption2(h.option2);
        });
        const POINT zero{0, 0};
        EXPECT_FALSE(b->Draw(printer.get(), 1, &zero, 1, 0));
        // After the draw the barcode is also fitted into a frame 500 wide and as high as the case
        // says, from 1 up to 32767, which takes the same extreme fields through the layout once
        // more.
        RECT frame{0, 0, 500, h.height};
        b->SetBounds(frame.left, frame.top, frame.right, frame.bottom);
        delete b;
    }
    ASSERT_EQ(printer->EndPage(), 1);
    ASSERT_EQ(printer->EndDoc(), 1);
}

TEST_F(BarcodeTest, StackedFitOfASymbolLowerThanOneRowEnds)
{
    Bind(300, 600);
    CDrawBarcode* b = Make(54, u"Codablock F 12345");
    // The symbol starts 100000 high and is fitted into a frame of 200, which leaves far less than
    // one row. The height must still be 50 or more, the least that SetHeight keeps.
    b->ChangeDescription([](QnBarcode& d) { d.SetHeight(100000); });
    // A frame far lower than one row: the row count is taken as one, not zero.
    b->SetBounds(0, 0, 4000, 200);
    EXPECT_GE(b->GetDescription()->GetHeight(), 50);
    delete b;
}

// ---------------------------------------------------------------- archive and text forms

namespace {

// The archive form of a description, built by hand for a file version.
QByteArray DescriptionBytes(WORD version, SHORT refs)
{
    Bytes b;
    // The record begins with a two-byte reference count. Offsets inside the fixed part therefore
    // lie two bytes further on in the whole array, which is where the 2 + 0x14 and 2 + 0x1C of
    // other tests come from.
    b.w(WORD(refs));
    // The eight bytes between 66 and 74 are the four words at 0x42 to 0x48 that exist from version
    // 703 on.
    QByteArray record(version >= 703 ? 74 : 66, '\0');
    // Words are stored low byte first, and negative values in two's complement: -2 becomes FE FF.
    auto put16 = [&](int at, int v) {
        record[at] = char(v & 0xFF);
        record[at + 1] = char((v >> 8) & 0xFF);
    };
    record[0x00] = char(123);
    record[0x01] = 0;
    put16(0x02, 150);
    put16(0x04, 150);
    put16(0x06, 5);
    put16(0x08, 5);
    record[0x0A] = 30;
    put16(0x0E, -1);
    put16(0x10, 900);
    record[0x12] = 2;
    // This byte holds the human-readable mode: placement 1 in the low two bits plus 4, the bit
    // that says the engine writes the line.
    record[0x14] = 5;
    record[0x15] = 1;
    record[0x16] = 2;
    put16(0x18, 12);
    record[0x1A] = 4;
    record[0x1B] = 7;
    put16(0x1C, 0x35);
    put16(0x1E, -2);
    // The name starts at 0x20 and the next field is at 0x40, so there are 32 bytes for it. The
    // zeros the record was filled with end the text.
    std::memcpy(record.data() + 0x20, "QR Code", 7);
    put16(0x40, 9);
    if (version >= 703) {
        put16(0x42, 1);
        put16(0x44, 40);
        put16(0x46, 330);
        put16(0x48, 270);
    }
    b.b.append(record);
    b.d(1270).d(1270).d(42).d(42).d(100);
    if (version >= 703)
        b.d(333);
    b.d(0x0000FF).d(0xFFFFFF);
    // What follows the colours depends on the version: a word for the back mode from 411 on, then
    // the mask and one more number from 700 on. Versions below 411 end with the colours.
    if (version >= 411)
        b.w(1);
    if (version >= 700) {
        // The mask in the archive's Unicode string form.
        b.by(0xFF).w(0xFFFE).by(7);
        for (char ch : std::string("###-###"))
            b.w(BYTE(ch));
        b.d(1);
    }
    return b.b;
}

} // namespace

TEST(BarcodeDescription, ArchiveFormRoundTripsByteExactAndReadsOlderVersions)
{
    CLabelDoc doc;
    const QByteArray current = DescriptionBytes(704, 3);
    QnBarcode d(&doc);
    // The archive carries no version of its own here. The document's file version tells the reader
    // which layout to expect, so it is set before each load.
    doc.SetFileVersion(704);
    ASSERT_TRUE(Load(&doc, current, [&](CArchive& ar) { d.Serialize(ar); }));
    // Reading through a document enters the description in the pool's loaded list. These
    // descriptions live on the stack, so they are taken out again before they end, or the pool
    // would keep a pointer to nothing.
    doc.GetBarcodePool().TakeLoaded(&d);
    EXPECT_EQ(d.GetSymbology(), 123);
    EXPECT_EQ(d.GetRotation(), 900);
    EXPECT_EQ(d.GetBlock().lSpaceAdjust, -1);
    EXPECT_EQ(d.GetOption2(), -2);
    EXPECT_EQ(d.GetFaceName(), CString(u"QR Code"));
    EXPECT_EQ(d.GetShape(), 1);
    EXPECT_EQ(d.GetBeginAngle(), 330);
    EXPECT_EQ(d.GetInnerRadius(), 333);
    EXPECT_EQ(d.GetBackMode(), 1);
    EXPECT_EQ(d.GetHROutputMask(), CString(u"###-###"));
    EXPECT_TRUE(d.GetExtendedDescenders());
    // The stored count is the one from the bytes, not the number of barcodes that use this object.
    // Writing it back unchanged is part of getting identical bytes below.
    EXPECT_EQ(d.GetStoredRefCount(), 3);
    EXPECT_EQ(Store(&doc, [&](CArchive& ar) { d.Serialize(ar); }), current);

    // Older versions: the fields they lack keep the constructor's values; the newest layout is
    // written back.
    struct Old {
        WORD version;
        LONG shape, innerRadius, backMode;
        const char16_t* mask;
    } olds[] = {{702, 0, 0, 1, u"###-###"}, {700, 0, 0, 1, u"###-###"}, {411, 0, 0, 1, u""}, {410, 0, 0, 2, u""}};
    // Versions 702 and 700 have the short record, so shape, begin angle and inner radius stay 0.
    // Version 411 has no mask. Version 410 also lacks the back mode and keeps 2, where the others
    // read the stored 1.
    for (const Old& o : olds) {
        SCOPED_TRACE(o.version);
        QnBarcode old(&doc);
        doc.SetFileVersion(o.version);
        ASSERT_TRUE(Load(&doc, DescriptionBytes(o.version, 1), [&](CArchive& ar) { old.Serialize(ar); }));
        doc.GetBarcodePool().TakeLoaded(&old);
        EXPECT_EQ(old.GetShape(), o.shape);
        EXPECT_EQ(old.GetInnerRadius(), o.innerRadius);
        EXPECT_EQ(old.GetBeginAngle(), 0);
        EXPECT_EQ(old.GetBackMode(), o.backMode);
        EXPECT_EQ(old.GetHROutputMask(), CString(o.mask));
        EXPECT_EQ(old.GetSymbology(), 123);
    }
    doc.SetFileVersion(704);
    // A record cut short is the archive's failure, not a read past the end.
    QnBarcode cut(&doc);
    // Forty bytes are the count and 38 of the 74 bytes of the fixed part, so the read runs out in
    // the middle of the record. Load turns the exception into false.
    EXPECT_FALSE(Load(&doc, current.left(40), [&](CArchive& ar) { cut.Serialize(ar); }));
}

// Reads three sections of one text file, each into its own description, to pin down which keys are
// understood and how their values are converted or limited. Keys that a section does not have
// leave the field alone.
TEST(BarcodeDescription, TextFormKeys)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("label.txt");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[B1]\nSymbology=307\nDevice=0\nRotation=0\nHeight=1500\nNarrowBarWidth=-3\nRatio=25\nCheck=1\n"
            "HumanReadable=1\nHRAuto=0\nHRAlign=4\nSpaceAdjust=-9\nColor=255,0,0\n"
            "[B2]\nSymbology=123\nSecurity=2\nColumnCount=5\nRowCount=6\nHRAlign=2\nModuleX=30\n"
            "[B3]\nHRAlign=1\n");
    // The reader opens the file by its path, so everything written has to be on disk before then.
    f.close();
    const std::u16string file = path.toStdU16String();
    CLabelDoc doc;
    QnBarcode b1(&doc), b2(&doc), b3(&doc);
    b1.ReadWrite(&doc, file.c_str(), u"B1", TRUE);
    b2.ReadWrite(&doc, file.c_str(), u"B2", TRUE);
    b3.ReadWrite(&doc, file.c_str(), u"B3", TRUE);
    for (QnBarcode* d : {&b1, &b2, &b3})
        doc.GetBarcodePool().TakeLoaded(d);
    // Only the low byte of the number is kept: 307 is 256 + 51 and gives symbology 51.
    EXPECT_EQ(b1.GetSymbology(), 307 & 0xFF);
    EXPECT_FALSE(b1.IsDevice());
    EXPECT_EQ(b1.GetHeight(), 1500);
    EXPECT_EQ(b1.GetRatio(), 25);
    // Placement 1 with HRAuto=0 is stored as 1 + 4 = 5, where 4 is the bit for a line written by
    // the engine.
    EXPECT_EQ(b1.GetHumanReadableRaw(), 5);
    // The file's alignments 1, 2 and 4 become 0, 1 and 2. The three sections cover one value each.
    EXPECT_EQ(b1.GetHRAlignment(), 2);
    // An adjustment of -9 is held at -1.
    EXPECT_EQ(b1.GetBlock().lSpaceAdjust, -1);
    EXPECT_EQ(b1.GetForeColor(), RGB(255, 0, 0));
    // This section has the key Security where the first one has Check; both name the same field.
    EXPECT_EQ(b2.GetCheck(), 2);
    EXPECT_EQ(b2.GetColumnCount(), 5);
    EXPECT_EQ(b2.GetRowCount(), 6);
    EXPECT_EQ(b2.GetNarrowBarWidth(), 30);
    EXPECT_EQ(b2.GetHRAlignment(), 1);
    EXPECT_EQ(b3.GetHRAlignment(), 0);
}

// A setter that answers FALSE has still stored something, namely the nearest value it allows: 10
// becomes a height of 50 and 200000 a width of 100000. A caller must not take FALSE to mean that
// nothing changed.
TEST(BarcodeDescription, SettersClampAndColoursFollowTheBackMode)
{
    QnBarcode d;
    EXPECT_FALSE(d.SetHeight(10));
    EXPECT_EQ(d.GetHeight(), 50);
    EXPECT_FALSE(d.SetWidth(200000));
    EXPECT_EQ(d.GetWidth(), 100000);
    d.SetHeight(1000);
    EXPECT_FALSE(d.SetHRGap(5000));
    EXPECT_EQ(d.GetHRGap(), 1000);
    EXPECT_FALSE(d.SetHRGap(-4));
    EXPECT_EQ(d.GetHRGap(), 0);
    d.SetBackMode(1);
    d.SetBackColor(RGB(0, 0, 255));
    // In back mode 1 the back colour reads as white whatever was set. In mode 2 the colour that
    // was set is answered.
    EXPECT_EQ(d.GetBackColor(), 0xFFFFFFu);
    d.SetBackMode(2);
    d.SetBackColor(RGB(0, 0, 255));
    EXPECT_EQ(d.GetBackColor(), RGB(0, 0, 255));
    // Graphic barcodes always get the engine bit with a placement that shows text.
    QnCodeBlock b = SymbologyBlock(60);
    d.SetSymbology(b);
    d.SetHumanReadable(2);
    // Placement 2 plus the engine bit 4 gives 6. Giving the line to the printer takes the bit away
    // and leaves 2, and taking it back gives 6 again, so the placement survives both changes.
    EXPECT_EQ(d.GetHumanReadableRaw(), 6);
    EXPECT_TRUE(d.IsHRAbove());
    d.SetHRDevice(TRUE);
    EXPECT_EQ(d.GetHumanReadableRaw(), 2);
    d.SetHRDevice(FALSE);
    EXPECT_EQ(d.GetHumanReadableRaw(), 6);
    d.SetHumanReadable(3);
    // Placement 3 means free text. The text then belongs to a separate paragraph, so the barcode
    // itself reports no human-readable line.
    EXPECT_TRUE(d.IsHRFreeText());
    EXPECT_FALSE(d.HasHumanReadable());
}

// Two barcodes with equal settings use one pooled description. Each step changes one of them and
// then the other: after the first change they must have parted, after the second they must share
// again. The data plays no part, as A1 and B2 differ and still share.
TEST_F(BarcodeTest, PooledDescriptionsCopyOnWrite)
{
    Bind(203, 600);
    CDrawBarcode* a = Make(60, u"A1");
    CDrawBarcode* b = Make(60, u"B2");
    auto& pool = doc.GetBarcodePool();
    ASSERT_EQ(a->GetDescription(), b->GetDescription());
    EXPECT_EQ(a->GetDescription()->GetRefCount(), 2);
    // The steps take different ways to a change: directly, through a colour member and through
    // automation. A path that wrote into the shared description without copying it would show up
    // in the other barcode.
    struct Step {
        const char* what;
        std::function<void(CDrawBarcode*)> change;
    } steps[] = {
        {"height", [](CDrawBarcode* o) { o->ChangeDescription([](QnBarcode& d) { d.SetHeight(2000); }); }},
        {"fore colour", [](CDrawBarcode* o) { o->AutoSetForeColor(RGB(255, 0, 0)); }},
        {"mask", [](CDrawBarcode* o) { Auto(o->GetIDispatch(FALSE)).PutS(u"HROutputMask", u"##"); }},
        {"descenders", [](CDrawBarcode* o) { Auto(o->GetIDispatch(FALSE)).Put(u"ExtendedDescenders", 1); }},
        {"check mode", [](CDrawBarcode* o) { Auto(o->GetIDispatch(FALSE)).Put(u"CheckMode", 1); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // The copy keeps the old values and the pointer keeps the old identity. The barcode that
        // was not touched must still have both, so the one that changes is the one that moves to
        // another description.
        const QnBarcode before = *b->GetDescription();
        QnBarcode* shared = b->GetDescription();
        s.change(a);
        EXPECT_NE(a->GetDescription(), b->GetDescription());
        EXPECT_EQ(b->GetDescription(), shared);
        EXPECT_TRUE(*b->GetDescription() == before);
        EXPECT_EQ(a->GetDescription()->GetRefCount(), 1);
        EXPECT_EQ(b->GetDescription()->GetRefCount(), 1);
        // Two entries while the barcodes differ and one when they agree: a description that loses
        // its last user leaves the pool.
        EXPECT_EQ(pool.GetShared().size(), 2u);
        // The same change on the other barcode meets the pooled equal again.
        s.change(b);
        EXPECT_EQ(a->GetDescription(), b->GetDescription());
        EXPECT_EQ(a->GetDescription()->GetRefCount(), 2);
        EXPECT_EQ(pool.GetShared().size(), 1u);
    }
    delete a;
    EXPECT_EQ(b->GetDescription()->GetRefCount(), 1);
    delete b;
    EXPECT_TRUE(pool.GetShared().empty());
}

// Barcodes that share a description must share one again after a load, in a document with a pool
// of its own. The count of 2 and the single entry in the loaded list show that it was not read as
// two copies.
TEST_F(BarcodeTest, ObjectArchiveSharesOneDescriptionPerArchive)
{
    Bind(300, 600);
    CDrawBarcode* a = Make(123, u"first");
    CDrawBarcode* b = Make(123, u"second");
    const QByteArray bytes = Store(&doc, [&](CArchive& ar) { ar << static_cast<const CObject*>(a) << static_cast<const CObject*>(b); });
    CLabelDoc other;
    // The second document borrows this fixture's services, so it lays the barcodes out on the same
    // printer. It has to give them back before it ends.
    other.SetPrintServices(&services);
    CObject* ra = nullptr;
    CObject* rb = nullptr;
    ASSERT_TRUE(Load(&other, bytes, [&](CArchive& ar) { ar >> ra >> rb; }));
    auto* la = dynamic_cast<CDrawBarcode*>(ra);
    auto* lb = dynamic_cast<CDrawBarcode*>(rb);
    ASSERT_TRUE(la && lb);
    EXPECT_EQ(la->GetData(), CString(u"first"));
    EXPECT_EQ(lb->GetData(), CString(u"second"));
    EXPECT_EQ(la->GetDescription(), lb->GetDescription());
    EXPECT_EQ(la->GetDescription()->GetRefCount(), 2);
    EXPECT_EQ(la->GetDescription()->GetSymbology(), 123);
    EXPECT_EQ(other.GetBarcodePool().GetLoaded().size(), 1u);
    // Stored again, the archive holds the same bytes.
    EXPECT_EQ(Store(&other, [&](CArchive& ar) { ar << static_cast<const CObject*>(la) << static_cast<const CObject*>(lb); }),
              bytes);
    // Objects read straight from an archive are in no document's list, so the test deletes them
    // itself, before the services are detached.
    delete la;
    delete lb;
    other.SetPrintServices(nullptr);
    delete a;
    delete b;
}

// ---------------------------------------------------------------- automation

TEST_F(BarcodeTest, AutomationMembers)
{
    Bind(203, 600);
    CDrawBarcode* o = Make(60, u"12345");
    Auto a(o->GetIDispatch(FALSE));
    // BarHeight of -100 is 100 dots (1251 hundredths at 203 dpi); 10 hundredths is raised to 50.
    a.Put(u"BarHeight", -100);
    EXPECT_EQ(o->GetDescription()->GetHeight(), 1251);
    a.Put(u"BarHeight", 10);
    EXPECT_EQ(o->GetDescription()->GetHeight(), 50);
    // The most negative dot count is the largest size, held at the maximum, not wrapped to the minimum.
    a.Put(u"BarHeight", 100000);
    const LONG highest = o->GetDescription()->GetHeight();
    // Moves the height away from the maximum. Otherwise the next put could do nothing at all and
    // the comparison would still hold.
    a.Put(u"BarHeight", 1200);
    a.Put(u"BarHeight", std::numeric_limits<LONG>::min());
    EXPECT_EQ(o->GetDescription()->GetHeight(), highest);
    a.Put(u"BarHeight", 1200);
    // An error of 0 stands for a put that must record nothing. The codes 48 and 137 lie just
    // outside the accepted range on either side.
    struct ErrorCase {
        const char16_t* member;
        LONG value;
        WORD error;
    } errors[] = {
        {u"CheckMode", 4, 1404}, {u"CheckMode", -1, 1404}, {u"HRAlignment", 3, 1402}, {u"HRPosition", 4, 1403},
        {u"Symbology", 48, 1413}, {u"Symbology", 137, 1413},
        // Inside 49..136 a code the printer does not offer (none stands behind 90, 105 and 136)
        // changes nothing and records no error.
        {u"Symbology", 105, 0}, {u"Symbology", 90, 0}, {u"Symbology", 136, 0},
    };
    for (const ErrorCase& e : errors) {
        SCOPED_TRACE(CString(e.member).ToUtf8().c_str());
        env.errors.clear();
        QnBarcode* before = o->GetDescription();
        a.Put(e.member, e.value);
        EXPECT_EQ(env.errors, e.error ? std::vector<WORD>{e.error} : std::vector<WORD>{});
        // Comparing pointers is stricter than comparing values: a refused put must not even
        // exchange the description for an equal copy.
        EXPECT_EQ(o->GetDescription(), before);
    }
    env.errors.clear();
    // Ignored without an error.
    const BYTE ratio = o->GetDescription()->GetRatio();
    a.Put(u"Ratio", 40);
    EXPECT_EQ(o->GetDescription()->GetRatio(), ratio);
    const LONG module = o->GetDescription()->GetBlock().lModuleX;
    a.Put(u"NarrowBarWidthDot", 0);
    a.Put(u"NarrowBarWidthDot", -3);
    EXPECT_EQ(o->GetDescription()->GetBlock().lModuleX, module);
    EXPECT_EQ(o->GetDescription()->GetSymbology(), 60);
    // Values that apply.
    a.Put(u"NarrowBarWidthDot", 3);
    EXPECT_EQ(a.Get(u"NarrowBarWidthDot"), 3);
    a.Put(u"HRPosition", 2);
    EXPECT_EQ(a.Get(u"HRPosition"), 2);
    a.Put(u"HRAlignment", 2);
    EXPECT_EQ(a.Get(u"HRAlignment"), 2);
    a.Put(u"Symbology", 123);
    EXPECT_EQ(a.Get(u"Symbology"), 123);
    EXPECT_EQ(a.Get(u"Is2D"), -1);
    a.Put(u"Symbology", 51);
    EXPECT_EQ(a.Get(u"Is2D"), 0);
    // Code2D only for two-dimensional symbologies and 133.
    VARIANT code2d = a.GetV(u"Code2D");
    // For a linear code the property succeeds and answers an object variant with a null pointer. A
    // client has to test the pointer before using it.
    EXPECT_TRUE(code2d.vt == VT_DISPATCH && code2d.pdispVal == nullptr);
    a.PutS(u"Value", u"VAL-9");
    EXPECT_EQ(a.GetS(u"Value"), CString(u"VAL-9"));
    EXPECT_EQ(o->GetData(), CString(u"VAL-9"));
    a.PutS(u"HROutputMask", u"##-##");
    EXPECT_EQ(a.GetS(u"HROutputMask"), CString(u"##-##"));
    // A negative angle is brought into the full circle: -30 becomes 330.
    a.Put(u"BeginAngle", -30);
    // Shapes need the printer's leave; the encoder library gives none for a straight code.
    EXPECT_TRUE(a.Get(u"BeginAngle") == 330 || a.Get(u"BeginAngle") == 0);
    // A locked barcode ignores every put.
    o->SetLocked(TRUE);
    QnBarcode* locked = o->GetDescription();
    a.Put(u"BarHeight", 3000);
    // On a barcode that is not locked this value would record error 1404, as 4 does above. That no
    // error appears shows that the lock is looked at before the value.
    a.Put(u"CheckMode", 9);
    EXPECT_EQ(o->GetDescription(), locked);
    EXPECT_TRUE(env.errors.empty());
    o->SetLocked(FALSE);
    delete o;
}

// The encoder's state is shared through the printer, so a check value must be worked out for the
// barcode that is asked and not taken from the one laid out last.
TEST_F(BarcodeTest, CheckValueIsAboutItsOwnBarcode)
{
    Bind(300, 600);
    CDrawBarcode* ean = Make(56, u"590123412345");
    CDrawBarcode* other = Make(51, u"ABC");
    // The printer's selection now holds the Code 39 of the last layout.
    other->Recalc();
    // The digits at odd places add up to 17 and those at even places to 22. Then 17 + 3 * 22 is
    // 83, and 7 is missing to the next multiple of ten.
    EXPECT_EQ(Auto(ean->GetIDispatch(FALSE)).GetS(u"CheckValue"), CString(u"7"));
    delete ean;
    delete other;
}

namespace {

// One text put into the ECC property: the security byte the barcode starts with, the byte it must
// hold afterwards and the text the property then answers. The start matters for texts that are not
// understood, since those must leave it alone.
struct EccCase {
    int code;
    int start;               // security byte before the put
    const char16_t* put;
    int stored;              // security byte after the put
    const char16_t* readBack;
};

// For 128 one byte carries several kinds of setting: a percentage as it is, Compact as 100 plus
// its number, Range as 200 plus its number and Rune as 250. Compact3 is 103, and Range40 is held
// at 32 and stored as 232. Percent0 is raised to 1, because 0 already means Default. When a text
// names both a percentage and a range, the range wins. A text that says nothing known keeps the 23
// that was there.
const EccCase kEcc[] = {
    {128, 0, u"Percent23", 23, u"Percent23"},
    {128, 0, u"Compact3", 103, u"Compact3"},
    {128, 0, u"Range40", 232, u"Range32"},
    {128, 0, u"Rune", 250, u"Rune"},
    {128, 5, u"Default", 0, u"Default"},
    {128, 23, u"nothing here", 23, u"Percent23"},
    {128, 0, u"Percent0", 1, u"Percent1"},
    {128, 0, u"Percent10 Range3", 203, u"Range3"},
    {129, 0, u"Compact3", 0, u"Default"},
    {129, 0, u"Rune", 0, u"Default"},
    {129, 0, u"Range7", 207, u"Range7"},
    {123, 0, u"q", 0, u"L"},
    {123, 0, u"Quartile", 2, u"Q"},
    {123, 0, u"H", 3, u"H"},
    {120, 0, u"60", 0, u"0"},
    {120, 0, u"140", 4, u"140"},
    {120, 0, u"200", 5, u"200"},
    {122, 3, u"5", 5, u"5"},
    {122, 3, u"-1", 3, u"3"},
    {122, 3, u"300", 3, u"3"},
    {135, 0, u"2", 2, u"2"},
    {135, 0, u"9", 3, u"3"},
};

} // namespace

// The other codes read the same property in their own way. For 123 the levels are stored as
// numbers, with L as 0, Q as 2 and H as 3; a capital first letter decides, so Quartile is Q while
// a small q changes nothing. For 120 the text 140 is stored as 4 and 200 as 5, and 60 is not
// known. For 122 a number outside the range is ignored, while for 135 the 9 is held at 3.
TEST_F(BarcodeTest, EccTextsThroughCode2D)
{
    Bind(300, 600);
    for (const EccCase& c : kEcc) {
        SCOPED_TRACE(testing::Message() << c.code << " " << CString(c.put).ToUtf8().c_str());
        CDrawBarcode* o = Make(c.code, u"ECC");
        o->ChangeDescription([&](QnBarcode& d) { d.SetCheck(BYTE(c.start)); });
        // Each get of Code2D hands out a reference. It is released by the VariantClear below,
        // before the barcode itself is deleted.
        VARIANT v = Auto(o->GetIDispatch(FALSE)).GetV(u"Code2D");
        ASSERT_EQ(v.vt, VT_DISPATCH);
        ASSERT_NE(v.pdispVal, nullptr);
        Auto e(v.pdispVal);
        e.PutS(u"ECC", c.put);
        EXPECT_EQ(o->GetDescription()->GetCheck(), c.stored);
        EXPECT_EQ(e.GetS(u"ECC"), CString(c.readBack));
        VariantClear(&v);
        delete o;
    }
}

// A script can hold the options object longer than the barcode it belongs to. The object must then
// stay usable as an object but fail every member, gets and puts alike, and record the error that
// its barcode is gone.
TEST_F(BarcodeTest, Code2DAClientKeepsAnswersTheGoneErrorOnceItsBarcodeWent)
{
    Bind(300, 600);
    CDrawBarcode* pdf = Make(122, u"PDF");
    VARIANT v = Auto(pdf->GetIDispatch(FALSE)).GetV(u"Code2D");
    ASSERT_EQ(v.vt, VT_DISPATCH);
    Auto options(v.pdispVal);
    // Shows first that the property works while the barcode lives, so the failures further down
    // come from the deletion.
    EXPECT_EQ(options.Call(u"Columns", DISPATCH_PROPERTYGET, {}, nullptr), S_OK);
    delete pdf;
    // The error manager is reached through a static Get and may still hold an error from earlier,
    // so it is reset before the calls that should set it.
    COLEErrorManager::Get().SetError(0);
    for (const char16_t* name : {u"ModuleX", u"Columns", u"ECC", u"OptionsAvailable"}) {
        VARIANT r;
        VariantInit(&r);
        EXPECT_EQ(options.Call(name, DISPATCH_PROPERTYGET, {}, &r), DISP_E_EXCEPTION) << CString(name).ToUtf8();
        // A get that fails leaves the caller's result empty, so there is nothing to clear.
        EXPECT_EQ(r.vt, VT_EMPTY);
    }
    EXPECT_EQ(options.Call(u"Columns", DISPATCH_PROPERTYPUT, {Auto::I4(3)}, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(COLEErrorManager::Get().GetError(), COLEErrorManager::kErrorObjectGone);
    VariantClear(&v);
}

// Options are set and read by name and end up in different places of the description: single bits
// of the option word, the whole word, or the column count. Three symbologies are used because each
// maps its names differently.
TEST_F(BarcodeTest, OptionsThroughCode2D)
{
    Bind(300, 600);
    CDrawBarcode* pdf = Make(122, u"PDF");
    // Only the pointer is taken out of the variant, so its reference is now the test's and is
    // released by hand near the end.
    Auto a(Auto(pdf->GetIDispatch(FALSE)).GetV(u"Code2D").pdispVal);
    // OptionsAvailable lists the rows naming the symbology, once however often asked.
    for (int i = 0; i < 2; ++i) {
        VARIANT names = a.GetV(u"OptionsAvailable");
        ASSERT_EQ(names.vt, VT_DISPATCH);
        Auto n(names.pdispVal);
        // Asking a second time must again give seven names; a list that was filled anew on each
        // call would have grown.
        EXPECT_EQ(n.Get(u"Count"), 7);
        VARIANT r;
        VariantInit(&r);
        ASSERT_EQ(n.Call(u"Item", DISPATCH_METHOD, {Auto::I4(6)}, &r), S_OK);
        EXPECT_EQ(CString(r.bstrVal), CString(u"TruncatedMode"));
        VariantClear(&r);
        names.pdispVal->Release();
    }
    auto set = [&](Auto& x, const char16_t* name, LONG v) {
        EXPECT_EQ(x.Call(u"SetOption", DISPATCH_METHOD, {Auto::Str(name), Auto::I4(v)}, nullptr), S_OK);
    };
    auto get = [&](Auto& x, const char16_t* name) {
        VARIANT r;
        VariantInit(&r);
        EXPECT_EQ(x.Call(u"GetOption", DISPATCH_METHOD, {Auto::Str(name)}, &r), S_OK);
        EXPECT_EQ(r.vt, VT_I4);
        return r.lVal;
    };
    set(a, u"truncatedmode", 1);
    // The name was given in small letters and still reached bit 8 of the option word, so names are
    // matched without regard to case.
    EXPECT_EQ(pdf->GetDescription()->GetOptions() & 8, 8);
    EXPECT_EQ(get(a, u"TruncatedMode"), 1);
    set(a, u"AspectRatio", 3);
    EXPECT_EQ(get(a, u"AspectRatio"), 3);
    // The aspect ratio shares the option word with this bit, and setting one must not disturb the
    // other.
    EXPECT_EQ(get(a, u"TruncatedMode"), 1);
    // A name that is not known is no failure of the call: it succeeds and answers 0.
    EXPECT_EQ(get(a, u"NoSuchOption"), 0);
    // A missing value changes nothing and commits nothing.
    QnBarcode* before = pdf->GetDescription();
    // This is how automation passes an optional argument that was left out: an error variant with
    // DISP_E_PARAMNOTFOUND.
    VARIANT missing;
    VariantInit(&missing);
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    EXPECT_EQ(a.Call(u"SetOption", DISPATCH_METHOD, {Auto::Str(u"TruncatedMode"), missing}, nullptr), S_OK);
    EXPECT_EQ(pdf->GetDescription(), before);

    CDrawBarcode* pharma = Make(133, u"1234");
    Auto p(Auto(pharma->GetIDispatch(FALSE)).GetV(u"Code2D").pdispVal);
    set(p, u"VerticallyFlip", 1);
    set(p, u"LeftOriented", 1);
    EXPECT_EQ(get(p, u"LeftOriented"), 1);
    EXPECT_EQ(get(p, u"VerticallyFlip"), 1);
    set(p, u"LeftOriented", 0);
    // Clearing one flag has to leave the other set, so a put may change only its own bit.
    EXPECT_EQ(get(p, u"VerticallyFlip"), 1);

    // GS1 DataBar: the option word is read and written as stored, never as -1.
    CDrawBarcode* bar = Make(124, u"0950110153000");
    Auto g(Auto(bar->GetIDispatch(FALSE)).GetV(u"Code2D").pdispVal);
    set(g, u"Model", 2);
    // Model is the option word less one: putting 2 stores 3, and reading answers 2 again.
    // ConstructionMode uses the same word as it stands, so the put of 5 below also changes what
    // Model answers.
    EXPECT_EQ(bar->GetDescription()->GetOptions(), 3);
    EXPECT_EQ(get(g, u"Model"), 2);
    set(g, u"ConstructionMode", 5);
    EXPECT_EQ(bar->GetDescription()->GetOptions(), 5);
    EXPECT_EQ(get(g, u"ConstructionMode"), 5);
    set(g, u"SegmentPerRow", 1);
    // The segments go into the column count and not into the option word. The requested 1 is
    // stored as 22.
    EXPECT_EQ(bar->GetDescription()->GetColumnCount(), 22);
    const QByteArray bytes = Store(&doc, [&](CArchive& ar) { bar->GetDescription()->Serialize(ar); });
    // Option word 1 at 2 + 0x1C in the stored record.
    EXPECT_EQ(BYTE(bytes[2 + 0x1C]), 5);
    // The word is stored low byte first, so a 5 is 05 00. A word of -1 would have FF in both
    // places.
    EXPECT_EQ(BYTE(bytes[2 + 0x1D]), 0);
    a.disp->Release();
    p.disp->Release();
    // A client that keeps the 2D options past its barcode's end holds a live object that reaches
    // nothing and answers every call with the object-gone error; its last release ends it.
    delete pdf;
    delete pharma;
    // The word still holds the 5 from ConstructionMode, so Model answers 4. The two other barcodes
    // are already deleted, which must not affect this one.
    EXPECT_EQ(get(g, u"Model"), 4);
    delete bar;
    EXPECT_EQ(g.Call(u"GetOption", DISPATCH_METHOD, {Auto::Str(u"Model")}, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(g.Call(u"SetOption", DISPATCH_METHOD, {Auto::Str(u"Model"), Auto::I4(3)}, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(g.Call(u"Columns", DISPATCH_PROPERTYGET, {}, nullptr), DISP_E_EXCEPTION);
    g.disp->Release();
}

// Follows one barcode through the placements below, above and none, and compares the layout's
// rectangles with what is then found on the page.
TEST_F(BarcodeTest, HumanReadableLinesUnderAndAboveTheBars)
{
    Bind(300, 600);
    CDrawBarcode* b = Make(60, u"Hello 123", POINT{1000, 1000});
    Auto a(b->GetIDispatch(FALSE));
    a.Put(u"HRPosition", 1);
    a.Put(u"HRGap", 50);
    a.Put(u"HRAlignment", 1);
    ASSERT_FALSE(b->GetDescription()->IsHRDevice());
    ASSERT_NE(b->GetHRFont(), nullptr);
    ASSERT_EQ(b->GetHumanLines().size(), 1u);
    EXPECT_EQ(b->GetHumanLines()[0]->GetText(), CString(u"Hello 123"));
    const CRect symbol = b->GetSymbolRect();
    const CRect line = b->GetHumanLines()[0]->GetLineRect(0);
    const LONG gap = b->GetDescription()->GetHRGap(); // 50 at whole dots
    EXPECT_NEAR(gap, 50, 1);
    // Line and symbol rectangles share one coordinate system, measured from the corner of the
    // object. They can be compared with each other directly, but not with positions on the page.
    EXPECT_EQ(line.top, symbol.bottom + gap);
    EXPECT_GT(b->GetObjectRect().Height(), symbol.Height());
    // Centred under the bars.
    EXPECT_NEAR((line.left + line.right) / 2, (symbol.left + symbol.right) / 2, 2);

    // Drawn on a page: text below the bars, and the bars still read. The symbol's bitmap
    // handed to the picture server is freed again.
    const size_t handles = marlo::pic::PictureHandles::Count();
    const QImage img = DrawAlone(b, QStringLiteral("hr"));
    EXPECT_EQ(marlo::pic::PictureHandles::Count(), handles);
    RECT dev = symbol;
    // The symbol's rectangle is relative to the object, so the object's corner is added before the
    // result is scaled to dots.
    OffsetRect(&dev, b->GetObjectRect().left, b->GetObjectRect().top);
    printer->GetScaler().RectToDevice(dev);
    // Counting starts two dots under the bars, so that a rounded bar end is not taken for text,
    // and looks at 200 rows at most.
    int darkBelow = 0;
    for (int y = dev.bottom + 2; y < std::min(img.height(), int(dev.bottom + 200)); ++y)
        for (int x = dev.left; x < dev.right; ++x)
            darkBelow += qGray(img.pixel(x, y)) < 128;
    EXPECT_GT(darkBelow, 50);
    if (bctest::haveTool("zbarimg")) {
        EXPECT_EQ(bctest::zbar(dir.filePath(QStringLiteral("hr-0001.png"))), QStringList{QStringLiteral("Hello 123")});
    }

    // Above the bars: the bars move down by the font's height and the gap.
    a.Put(u"HRPosition", 2);
    ASSERT_EQ(b->GetHumanLines().size(), 1u);
    // With the line on top, the symbol's upper edge moves down from 0 by the font's measured
    // height and the gap.
    EXPECT_EQ(b->GetSymbolRect().top, b->GetHRFont()->GetMeasuredHeight() + b->GetDescription()->GetHRGap());
    // No text: no lines and no font.
    a.Put(u"HRPosition", 0);
    EXPECT_TRUE(b->GetHumanLines().empty());
    EXPECT_EQ(b->GetHRFont(), nullptr);
    delete b;
}

// A printer barcode whose line of text the printer would write, on a printer that draws no
// barcode of its own: the engine draws the symbol and writes the line under it too.
TEST_F(BarcodeTest, APrinterBarcodesLineOfTextIsWrittenByTheEngineWherePrinterDrawsNoBarcode)
{
    Bind(300, 600);
    auto* b = new CDrawBarcode(&doc, POINT{1000, 1000});
    doc.AddObject(b);
    // Make would set the device flag to 0, so the block is built by hand here with the flag on,
    // and the line is given to the printer as well.
    QnCodeBlock block = SymbologyBlock(60);
    block.bDevice = 1;
    b->ChangeDescription([&](QnBarcode& d) {
        d.SetSymbology(block);
        d.SetHumanReadable(1);
        d.SetHRDevice(TRUE);
    });
    b->SetData(CString(u"Hello 123"));
    b->Recalc();
    // This is the condition that matters: the printer cannot draw the barcode itself, so the
    // engine must take over the line that was meant for the printer.
    ASSERT_FALSE(printer->IsKrvPrinter());
    ASSERT_EQ(b->GetHumanLines().size(), 1u);
    EXPECT_EQ(b->GetHumanLines()[0]->GetText(), CString(u"Hello 123"));
    EXPECT_GT(b->GetObjectRect().Height(), b->GetSymbolRect().Height());
    const QImage img = DrawAlone(b, QStringLiteral("printer-hr"));
    RECT dev = b->GetSymbolRect();
    OffsetRect(&dev, b->GetObjectRect().left, b->GetObjectRect().top);
    printer->GetScaler().RectToDevice(dev);
    int darkBelow = 0;
    for (int y = dev.bottom + 2; y < std::min(img.height(), int(dev.bottom + 200)); ++y)
        for (int x = dev.left; x < dev.right; ++x)
            darkBelow += qGray(img.pixel(x, y)) < 128;
    EXPECT_GT(darkBelow, 50);
    delete b;
}

// Long data is split over the keys Data1, Data2 and so on, and the reader joins them. The second
// section uses the plain Data key and turns its line of text off.
TEST_F(BarcodeTest, TextFormDataContinuesOverNumberedKeys)
{
    Bind(300, 600);
    const QString path = dir.filePath("label.txt");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const QByteArray a(255, 'A'), b(255, 'B'), c(90, 'C');
    f.write("[Bar1]\nSymbology=60\nDevice=0\nData=\nData1=" + a + "\nData2=" + b + "\nData3=" + c + "\nData5=Z\n"
            "[Bar2]\nSymbology=123\nDevice=0\nData=QR text\nHumanReadable=0\n");
    f.close();
    const std::u16string file = path.toStdU16String();
    auto* one = new CDrawBarcode();
    one->SetDocument(&doc);
    one->ReadWrite(&doc, file.c_str(), u"Bar1", TRUE);
    // The parts add up to 255 + 255 + 90 = 600 characters. Data5 is not reached because there is
    // no Data4, so the last character is a C and not the Z.
    EXPECT_EQ(one->GetData().GetLength(), 600);
    EXPECT_EQ(one->GetData().Right(1), CString(u"C"));
    EXPECT_EQ(one->GetDescription()->GetSymbology(), 60);
    auto* two = new CDrawBarcode();
    two->SetDocument(&doc);
    two->ReadWrite(&doc, file.c_str(), u"Bar2", TRUE);
    EXPECT_EQ(two->GetData(), CString(u"QR text"));
    EXPECT_TRUE(two->GetDescription()->Is2D());
    EXPECT_EQ(two->GetHRFont(), nullptr);
    // No Recalc was called, so a symbol rectangle that is not empty shows that reading also laid
    // the barcode out.
    EXPECT_FALSE(two->GetSymbolRect().IsRectEmpty());
    // The readers' own descriptions are not left in the pool's loaded list.
    EXPECT_TRUE(doc.GetBarcodePool().GetLoaded().empty());
    delete one;
    delete two;
}

// The Font object that a barcode hands out writes back into that barcode. The two barcodes start
// with one shared font, and a change to one must leave the other's font as it was.
TEST_F(BarcodeTest, HumanReadableFontThroughItsFontObject)
{
    Bind(300, 600);
    CDrawBarcode* b = Make(60, u"Hello 123", POINT{1000, 1000});
    CDrawBarcode* other = Make(60, u"Other", POINT{1000, 3000});
    Auto a(b->GetIDispatch(FALSE));
    a.Put(u"HRPosition", 1);
    Auto o(other->GetIDispatch(FALSE));
    o.Put(u"HRPosition", 1);
    ASSERT_NE(b->GetHRFont(), nullptr);
    // The rest of the test depends on this: only if the font is shared can a change be seen to
    // separate the two.
    ASSERT_EQ(b->GetHRFont(), other->GetHRFont());
    const LONG widthBefore = b->GetHumanLines()[0]->GetLineSize(0).cx;

    VARIANT r = a.GetV(u"HRFont");
    ASSERT_EQ(r.vt, VT_DISPATCH);
    ASSERT_NE(r.pdispVal, nullptr);
    Auto font(r.pdispVal);
    EXPECT_EQ(font.GetS(u"Name"), CString(b->GetHRFont()->GetLogFont().lfFaceName));
    EXPECT_EQ(font.Get(u"Bold"), 0);
    // Bold through the Font object: this barcode's lines only, and the document's default.
    VARIANT bold;
    VariantInit(&bold);
    bold.vt = VT_BOOL;
    bold.boolVal = VARIANT_TRUE;
    // The variant is used again at the end of the test. That works because Call clears a copy of
    // it, and a boolean owns nothing that could be freed.
    font.Put(u"Bold", bold);
    EXPECT_EQ(b->GetHRFont()->GetLogFont().lfWeight, 700);
    EXPECT_NE(b->GetHRFont(), other->GetHRFont());
    EXPECT_NE(other->GetHRFont()->GetLogFont().lfWeight, 700);
    EXPECT_EQ(doc.GetDefaultHRFont()->GetLogFont().lfWeight, 700);
    // The lines are drawn with the bold font; the font keeps its width (the letters narrow).
    ASSERT_FALSE(b->GetHumanLines().empty());
    EXPECT_EQ(b->GetHumanLines()[0]->GetFont()->GetLogFont().lfWeight, 700);
    // Bold letters would normally make the line wider. The width may differ from the earlier one
    // by a tenth at most.
    EXPECT_NEAR(b->GetHumanLines()[0]->GetLineSize(0).cx, widthBefore, widthBefore / 10);
    // Read back through a fresh get.
    VARIANT again = a.GetV(u"HRFont");
    EXPECT_EQ(Auto(again.pdispVal).Get(u"Bold"), -1);
    VariantClear(&again);
    // Another object in place of a font is refused with the font error and changes nothing.
    env.errors.clear();
    QnFont* kept = b->GetHRFont();
    VARIANT notFont;
    VariantInit(&notFont);
    notFont.vt = VT_DISPATCH;
    // TRUE asks for a reference of its own, which is used up when Call clears its arguments. With
    // FALSE the clearing would take a reference away from the barcode.
    notFont.pdispVal = other->GetIDispatch(TRUE);
    a.Put(u"HRFont", notFont);
    EXPECT_EQ(env.errors, std::vector<WORD>{1504});
    EXPECT_EQ(b->GetHRFont(), kept);
    EXPECT_EQ(b->GetHRFont()->GetLogFont().lfWeight, 700);
    env.errors.clear();

    // The font choice record: one barcode's font as it is, two differing fonts as unknown fields.
    LOGFONTW lf;
    // With first set, the record is filled from this barcode's font. With 0 the next font is
    // merged into it, and a field on which the two differ is marked: the weight becomes -1, while
    // the face name, the same in both, stays.
    BYTE first = 1;
    b->GetCommonFont(&lf, &first);
    EXPECT_EQ(lf.lfWeight, 700);
    EXPECT_EQ(lf.lfHeight, b->GetHRFont()->GetCharHeight());
    first = 0;
    other->GetCommonFont(&lf, &first);
    EXPECT_EQ(lf.lfWeight, -1);
    EXPECT_NE(lf.lfFaceName[0], 0);

    // A NULL font records the font error and changes nothing.
    VARIANT nul;
    VariantInit(&nul);
    nul.vt = VT_DISPATCH;
    EXPECT_EQ(a.Call(u"HRFont", DISPATCH_PROPERTYPUT, {nul}, nullptr), S_OK);
    EXPECT_EQ(env.errors, std::vector<WORD>{CDrawBarcode::kErrorFont});
    EXPECT_EQ(b->GetHRFont()->GetLogFont().lfWeight, 700);

    // The Font object outlives its barcode for a client that holds it, reaching nothing: every
    // call answers the object-gone error.
    delete b;
    EXPECT_EQ(font.Call(u"Bold", DISPATCH_PROPERTYPUT, {bold}, nullptr), DISP_E_EXCEPTION);
    // The client's own reference, held since the first get, is given back only after the barcode
    // is gone.
    r.pdispVal->Release();
    delete other;
}

// The prototype uses the document's default description and font themselves, whereas a new barcode
// gets a pooled copy. CopyFrom then makes two barcodes share description and font instead of
// duplicating them.
TEST_F(BarcodeTest, NewBarcodesCopyThePrototypeAndCopyFromSharesDescriptionAndFont)
{
    Bind(300, 600);
    CDrawBarcode* proto = doc.GetBarcodePrototype();
    ASSERT_NE(proto, nullptr);
    EXPECT_TRUE(proto->IsPrototype());
    EXPECT_EQ(proto->GetDescription(), doc.GetDefaultBarcode());
    EXPECT_EQ(proto->GetHRFont(), doc.GetDefaultHRFont());
    // A second request must answer the same prototype and not build another one.
    EXPECT_EQ(doc.GetBarcodePrototype(), proto);

    // A new barcode: a pooled copy of the default description, never the default itself.
    auto* fresh = new CDrawBarcode(&doc, POINT{700, 900});
    doc.AddObject(fresh);
    ASSERT_NE(fresh->GetDescription(), nullptr);
    // If the new barcode held the default itself, changing this one barcode would change the
    // settings of all later ones.
    EXPECT_NE(fresh->GetDescription(), doc.GetDefaultBarcode());
    EXPECT_EQ(fresh->GetDescription()->GetSymbology(), doc.GetDefaultBarcode()->GetSymbology());
    EXPECT_EQ(fresh->GetData(), CString(u"0"));
    EXPECT_EQ(fresh->GetOrigin(), (CPoint{700, 900}));

    CDrawBarcode* source = Make(60, u"ABC-1", POINT{1000, 1000});
    Auto(source->GetIDispatch(FALSE)).Put(u"HRPosition", 1);
    ASSERT_NE(source->GetHRFont(), nullptr);
    EXPECT_EQ(fresh->CopyFrom(source), fresh);
    EXPECT_EQ(fresh->GetData(), CString(u"ABC-1"));
    EXPECT_EQ(fresh->GetDescription(), source->GetDescription());
    // The two users are the source and the copy. The description that the new barcode had before
    // is no longer counted for it.
    EXPECT_EQ(source->GetDescription()->GetRefCount(), 2);
    EXPECT_EQ(fresh->GetHRFont(), source->GetHRFont());

    // Empty data of the other keeps the data; a locked barcode takes nothing.
    CDrawBarcode* empty = Make(51, u"", POINT{1000, 3000});
    fresh->CopyFrom(empty);
    // The symbology and the missing font are taken over from the other barcode, but its empty data
    // is not, so the old text stays.
    EXPECT_EQ(fresh->GetData(), CString(u"ABC-1"));
    EXPECT_EQ(fresh->GetDescription()->GetSymbology(), 51);
    EXPECT_EQ(fresh->GetHRFont(), nullptr);
    // The source is the only user left, as the copy has moved on to the description of the empty
    // barcode.
    EXPECT_EQ(source->GetDescription()->GetRefCount(), 1);
    fresh->SetLocked(TRUE);
    fresh->CopyFrom(source);
    EXPECT_EQ(fresh->GetDescription()->GetSymbology(), 51);
    fresh->SetLocked(FALSE);
    delete fresh;
    delete source;
    delete empty;
}

// The guard bars of this symbology are longer than the others when there is a line of text under
// them. The length is worked out from the height of the font, so it changes with the text mode and
// must be 0 again without a line.
TEST_F(BarcodeTest, GuardBarsReachIntoTheHumanReadableText)
{
    Bind(300, 600);
    CDrawBarcode* b = Make(56, u"590123412345", POINT{1000, 1000});
    // The height of the bars without any text is the base for every comparison below.
    const LONG bars = b->GetSymbolRect().Height();
    Auto a(b->GetIDispatch(FALSE));
    a.Put(u"HRPosition", 1);
    a.Put(u"HRGap", 40);
    ASSERT_NE(b->GetHRFont(), nullptr);
    const LONG fh = b->GetHRFont()->GetMeasuredHeight();
    const LONG gap = b->GetDescription()->GetHRGap();
    ASSERT_GT(fh, 0);
    // Half the text height, and the text still starts one gap under the bars.
    EXPECT_EQ(b->GetDescription()->GetDescenderExtension(), fh / 2);
    EXPECT_EQ(b->GetSymbolRect().Height(), bars + fh / 2);
    ASSERT_FALSE(b->GetHumanLines().empty());
    // The text is placed from the end of the normal bars and not from the end of the guard bars,
    // so the longer guard bars reach down beside it.
    EXPECT_EQ(b->GetHumanLines()[0]->GetLineRect(0).top, bars + gap);

    // On the page the guard bars reach below the other bars (into a gap wider than the
    // extension, so that no text is crossed), and the symbol still reads.
    a.Put(u"HRGap", fh);
    // The extension has to end above the text, or the row examined below would also cross digits.
    ASSERT_GT(b->GetDescription()->GetHRGap(), fh / 2);
    const QImage img = DrawAlone(b, QStringLiteral("guards"));
    RECT dev = b->GetSymbolRect();
    OffsetRect(&dev, b->GetObjectRect().left, b->GetObjectRect().top);
    printer->GetScaler().RectToDevice(dev);
    // The height of the normal bars is scaled by itself, so the start of the extension can be
    // found inside the symbol's rectangle in dots.
    POINT barsDots{0, bars};
    printer->GetScaler().ToDevice(barsDots);
    // The row just above the lower end of the extension crosses only guard bars: a few dark runs.
    const int y = int(dev.top + barsDots.y + (dev.bottom - dev.top - barsDots.y) / 2);
    int runs = 0;
    bool dark = false;
    for (int x = dev.left; x < dev.right; ++x) {
        const bool d = qGray(img.pixel(x, y)) < 128;
        // A run starts where a dark pixel follows a light one, so the sum counts bars and not
        // pixels.
        runs += d && !dark;
        dark = d;
    }
    // EAN-13 has guard patterns at the left, in the middle and at the right with two bars each,
    // which makes six runs. Up to twelve are accepted.
    EXPECT_GE(runs, 6);
    EXPECT_LE(runs, 12);
    if (bctest::haveTool("zbarimg")) {
        EXPECT_EQ(bctest::zbar(dir.filePath(QStringLiteral("guards-0001.png"))), QStringList{QStringLiteral("5901234123457")});
    }

    // Extended descenders: the whole text height and the gap.
    a.Put(u"ExtendedDescenders", Auto::I4(1));
    const LONG wide = b->GetDescription()->GetHRGap();
    // With extended descenders the bars grow by the full font height and the gap, where the normal
    // extension is half the font height.
    EXPECT_EQ(b->GetDescription()->GetDescenderExtension(), fh + wide);
    EXPECT_EQ(b->GetSymbolRect().Height(), bars + fh + wide);

    // No text: no extension.
    a.Put(u"HRPosition", 0);
    EXPECT_EQ(b->GetDescription()->GetDescenderExtension(), 0);
    // Once the text is off, the symbol is back at exactly its first height.
    EXPECT_EQ(b->GetSymbolRect().Height(), bars);
    delete b;
}

// With the human-readable text on, the symbol is drawn at its own size and no text box covers a
// bar: an add-on's bars start under its digits, and a composite's EAN part draws the guard-bar
// extension the layout gave it (its picture as high as the symbol's rectangle).
TEST_F(BarcodeTest, HumanReadableTextCoversNoBar)
{
    Bind(300);
    struct Case {
        int code;
        const char16_t* data;
        LONG options;
        const char* zbarText;
    } const cases[] = {
        {98, u"5901234123457+12345", 0, "5901234123457"},
        {101, u"72527270270+12", 0, "0725272702703"},
        {104, u"0123456+12345", 0, "0012345000065"},
        {125, u"590123412345|(10)AB12", 7, "5901234123457"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        CDrawBarcode* b = Make(c.code, c.data);
        b->ChangeDescription([&](QnBarcode& d) {
            d.SetHumanReadable(1);
            d.SetModuleXDots(4);
            d.SetModuleYDots(4);
            // The option word is written only for the composite; the other cases keep what their
            // description already has.
            if (c.options)
                d.SetOptionsDirect(c.options);
        });
        b->Recalc();
        ASSERT_NE(b->GetHRFont(), nullptr);
        ASSERT_FALSE(b->GetHumanLines().empty());
        const QImage page = DrawAlone(b, QStringLiteral("hr%1").arg(c.code)).convertToFormat(QImage::Format_Grayscale8);
        ASSERT_NE(b->GetSymbolBitmap(), nullptr);
        CBitmapImage bitmap;
        const BYTE* dib = static_cast<const BYTE*>(GlobalLock(b->GetSymbolBitmap()));
        ASSERT_TRUE(bitmap.LoadPackedDib(dib, GlobalSize(b->GetSymbolBitmap())));
        GlobalUnlock(b->GetSymbolBitmap());
        const QImage symbol = bitmap.GetImage().convertToFormat(QImage::Format_Grayscale8);
        // The symbol's place on the page: the rectangle inside the object, moved by the object's
        // corner and scaled to dots.
        RECT dev = b->GetSymbolRect();
        OffsetRect(&dev, b->GetObjectRect().left, b->GetObjectRect().top);
        printer->GetScaler().RectToDevice(dev);
        // drawn at its own size, within a dot of the rectangle's rounding
        EXPECT_NEAR(dev.bottom - dev.top, symbol.height(), 1);
        EXPECT_NEAR(dev.right - dev.left, symbol.width(), 1);
        // every dark dot of the symbol is dark on the page
        int erased = 0;
        // The symbol was found to be drawn at its own size, so pixel (x, y) of the bitmap lies at
        // the rectangle's corner plus (x, y). A text box painted over a bar would turn such a dark
        // dot light.
        for (int y = 0; y < symbol.height(); ++y)
            for (int x = 0; x < symbol.width(); ++x)
                if (qGray(symbol.pixel(x, y)) < 128 && qGray(page.pixel(int(dev.left) + x, int(dev.top) + y)) >= 128)
                    ++erased;
        EXPECT_EQ(erased, 0);
        if (bctest::haveTool("zbarimg")) {
            EXPECT_EQ(bctest::zbar(dir.filePath(QStringLiteral("hr%1-0001.png").arg(c.code))),
                      QStringList{QString::fromLatin1(c.zbarText)});
        }
        delete b;
    }
}

// A composite whose line is turned off draws no guard-bar extension: the extension the line once
// gave it stays in the description, but the symbol is drawn at its own size without it.
TEST_F(BarcodeTest, CompositeWithoutItsLineExtendsNoGuardBars)
{
    Bind(300);
    // Draws the barcode and answers the pixel height of its symbol bitmap, or -1 if there is none.
    // On the way it compares that height with the symbol's rectangle in dots, so layout and
    // picture cannot drift apart unnoticed.
    auto symbolHeight = [&](CDrawBarcode* b, const QString& name) {
        DrawAlone(b, name);
        EXPECT_NE(b->GetSymbolBitmap(), nullptr);
        if (!b->GetSymbolBitmap())
            return -1;
        CBitmapImage bitmap;
        const BYTE* dib = static_cast<const BYTE*>(GlobalLock(b->GetSymbolBitmap()));
        EXPECT_TRUE(bitmap.LoadPackedDib(dib, GlobalSize(b->GetSymbolBitmap())));
        GlobalUnlock(b->GetSymbolBitmap());
        RECT dev = b->GetSymbolRect();
        OffsetRect(&dev, b->GetObjectRect().left, b->GetObjectRect().top);
        printer->GetScaler().RectToDevice(dev);
        // The height is taken as an absolute value, so the result does not depend on which edge
        // has the larger coordinate in dots.
        EXPECT_NEAR(std::abs(dev.bottom - dev.top), bitmap.GetImage().height(), 1);
        return bitmap.GetImage().height();
    };
    auto make = [&](bool lineFirst) {
        CDrawBarcode* b = Make(125, u"590123412345|(10)AB12");
        b->ChangeDescription([&](QnBarcode& d) {
            d.SetModuleXDots(4);
            d.SetModuleYDots(4);
            d.SetOptionsDirect(7);
            d.SetHumanReadable(lineFirst ? 1 : 0);
        });
        b->Recalc();
        // This barcode was first laid out with its line, which gave it an extension, and then
        // loses the line. The other one never had a line. Both must come out equally high.
        if (lineFirst) {
            b->ChangeDescription([](QnBarcode& d) { d.SetHumanReadable(0); });
            b->Recalc();
        }
        return b;
    };
    // The barcode that never had a line gives the height to expect, so no number has to be written
    // into the test.
    CDrawBarcode* plain = make(false);
    CDrawBarcode* was = make(true);
    const int want = symbolHeight(plain, "composite-plain");
    EXPECT_EQ(symbolHeight(was, "composite-was"), want);
    delete plain;
    delete was;
}

// A two-dimensional symbol's line, below or above, keeps clear of the symbol's quiet zone however
// small the gap, and the symbol still reads with its line beside it.
TEST_F(BarcodeTest, TwoDimensionalLinesKeepClearOfTheQuietZone)
{
    Bind(300);
    const struct {
        int code;
        const char16_t* data;
        BYTE security;
        LONG quiet;   // modules
    } cases[] = {
        {123, u"https://example.com/q?1", 0, 4},
        {128, u"Aztec compact", 103, 2},
        {120, u"Data Matrix 120", 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        CDrawBarcode* b = Make(c.code, c.data);
        b->ChangeDescription([&](QnBarcode& d) {
            d.SetModuleXDots(4);
            d.SetModuleYDots(4);
            d.SetCheck(c.security);
        });
        Auto a(b->GetIDispatch(FALSE));
        // With the requested gap at 0, any distance that is left comes from the quiet zone alone.
        a.Put(u"HRGap", 0);
        a.Put(u"HRPosition", 1);
        ASSERT_EQ(b->GetHumanLines().size(), 1u);
        // The quiet zone is given in modules, four for the first case and two for the others, and
        // is turned into the layout's units here. The comparisons allow 2 units less for rounding
        // to whole dots.
        const LONG quiet = c.quiet * b->GetDescription()->GetModuleY();
        EXPECT_GE(b->GetHumanLines()[0]->GetLineRect(0).top - b->GetSymbolRect().bottom, quiet - 2);
        if (bctest::haveTool("ZXingReader")) {
            // The symbol's columns with the line under it, ten modules of margin round them
            // (ZXingReader looks for a symbol about the middle of the image).
            const QImage page = DrawAlone(b, QStringLiteral("clear%1").arg(c.code));
            RECT sym = b->GetSymbolRect(), obj = b->GetObjectRect();
            OffsetRect(&sym, obj.left, obj.top);
            printer->GetScaler().RectToDevice(sym);
            printer->GetScaler().RectToDevice(obj);
            // Ten modules of four dots are 40 dots on each side, hence the 80 added to the width
            // and the height. The columns come from the symbol and the rows from the whole object,
            // so the line of text stays inside the cut.
            const QRect area(int(sym.left) - 40, int(std::min(obj.top, obj.bottom)) - 40, int(sym.right - sym.left) + 80,
                             int(std::abs(obj.bottom - obj.top)) + 80);
            const QString file = dir.filePath(QStringLiteral("clear%1-symbol.png").arg(c.code));
            ASSERT_TRUE(page.copy(area).save(file));
            EXPECT_EQ(bctest::zxing(file), QStringList{QString::fromUtf16(c.data)});
        }
        a.Put(u"HRPosition", 2);
        ASSERT_EQ(b->GetHumanLines().size(), 1u);
        // Above the symbol the distance is taken the other way round, from the lower edge of the
        // line to the upper edge of the symbol.
        EXPECT_GE(b->GetSymbolRect().top - b->GetHumanLines()[0]->GetLineRect(0).bottom, quiet - 2);
        delete b;
    }
}

// When the document does not display values, the line under a linked barcode must not give the
// value away either. It shows one x for each character, while the data in the barcode stays as it
// was.
TEST_F(BarcodeTest, HiddenValuesShowTheHumanReadableLinesAsX)
{
    Bind(300, 600);
    // The kinds of variable have to be registered before the document is asked to create one.
    CTestKind::RegisterForAllTypes();
    CVariableField* slot = doc.GetVariableManager()->CreateVariable(kVarTypeImport, u"Code", 8, FALSE, -1, FALSE);
    ASSERT_NE(slot, nullptr);
    slot->GetVariable()->SetDisplayValue(u"AB12");
    CDrawBarcode* b = Make(60, u"AB12", POINT{1000, 1000});
    Auto a(b->GetIDispatch(FALSE));
    a.Put(u"HRPosition", 1);
    a.PutS(u"VariableName", u"Code");
    ASSERT_TRUE(b->IsLinked());
    const CString data = b->GetData();
    // With empty data both display modes would give an empty line and the test would prove
    // nothing.
    ASSERT_FALSE(data.IsEmpty());
    doc.GetVariableManager()->SetDisplayMode(kDisplayValues);
    b->Recalc();
    ASSERT_EQ(b->GetHumanLines().size(), 1u);
    EXPECT_EQ(b->GetHumanLines()[0]->GetText(), data);
    doc.GetVariableManager()->SetDisplayMode(0x801A);
    b->Recalc();
    ASSERT_EQ(b->GetHumanLines().size(), 1u);
    // The expected text is built from the length of the data: four characters give "xxxx".
    EXPECT_EQ(b->GetHumanLines()[0]->GetText(), CString(std::u16string(size_t(data.GetLength()), u'x').c_str()));
    delete b;
}

// In placement 3 the text is a paragraph object of its own in the document. Barcode and paragraph
// point at each other, and the test deletes each of them in turn to see that the other one drops
// its link.
TEST_F(BarcodeTest, FreeTextParagraphFollowsTheBarcode)
{
    Bind(300, 600);
    CDrawBarcode* b = Make(60, u"Hello 123", POINT{1000, 1000});
    const INT_PTR before = doc.GetObjectList()->GetCount();
    Auto a(b->GetIDispatch(FALSE));
    a.Put(u"HRPosition", 3);
    CDrawText* paragraph = b->GetFreeText();
    ASSERT_NE(paragraph, nullptr);
    EXPECT_TRUE(paragraph->HasOwnerBarcode());
    EXPECT_EQ(doc.GetObjectList()->GetCount(), before + 1);
    EXPECT_EQ(paragraph->GetValue(), CString(u"Hello 123"));
    EXPECT_EQ(b->GetHRFont(), nullptr);
    EXPECT_TRUE(b->GetHumanLines().empty());
    VARIANT v = a.GetV(u"HRFreeTextObject");
    ASSERT_EQ(v.vt, VT_DISPATCH);
    // The property must lead to the paragraph's own automation object, so the pointers are
    // compared. The reference that came with the get is released on the next line.
    EXPECT_EQ(v.pdispVal, paragraph->GetIDispatch(FALSE));
    VariantClear(&v);
    // New data: the same paragraph takes the new text.
    a.PutS(u"Value", u"ABC 9");
    EXPECT_EQ(b->GetFreeText(), paragraph);
    EXPECT_EQ(paragraph->GetValue(), CString(u"ABC 9"));

    // Deleting the paragraph turns the human-readable text off.
    delete paragraph;
    // Deleting the paragraph has to reach the barcode: its pointer becomes null and its placement
    // goes back to 0, so that a later layout does not use a paragraph that is gone.
    EXPECT_EQ(b->GetFreeText(), nullptr);
    EXPECT_EQ(a.Get(u"HRPosition"), 0);
    EXPECT_EQ(doc.GetObjectList()->GetCount(), before);

    // Another mode deletes the paragraph; a barcode that goes leaves it without an owner.
    a.Put(u"HRPosition", 3);
    ASSERT_NE(b->GetFreeText(), nullptr);
    a.Put(u"HRPosition", 1);
    EXPECT_EQ(b->GetFreeText(), nullptr);
    EXPECT_EQ(doc.GetObjectList()->GetCount(), before);
    a.Put(u"HRPosition", 3);
    paragraph = b->GetFreeText();
    ASSERT_NE(paragraph, nullptr);
    delete b;
    // The paragraph outlives its barcode as an ordinary text object without an owner, so the test
    // has to delete it separately.
    EXPECT_FALSE(paragraph->HasOwnerBarcode());
    delete paragraph;
}

// The paragraph of free text mode lives in the document's list after a load, as before the save;
// a hand-made stream whose barcode shows no free text keeps the paragraph it names alive.
TEST_F(BarcodeTest, FreeTextParagraphStaysInTheListThroughTheArchive)
{
    Bind(300, 600);
    CDrawBarcode* b = Make(60, u"Hello 123", POINT{1000, 1000});
    Auto(b->GetIDispatch(FALSE)).Put(u"HRPosition", 3);
    ASSERT_NE(b->GetFreeText(), nullptr);
    ASSERT_EQ(doc.GetObjectList()->GetCount(), 2);
    const QByteArray bytes = Store(&doc, [&](CArchive& ar) { doc.GetObjectList()->Serialize(ar); });
    const QByteArray desc = Store(&doc, [&](CArchive& ar) { b->GetDescription()->Serialize(ar); });
    // The description is stored by itself and looked up in the bytes of the whole list. That gives
    // the position of the barcode's record without counting the bytes in front of it.
    const qsizetype at = bytes.indexOf(desc);
    ASSERT_GE(at, 0);
    QByteArray noFreeText = bytes;
    // Two bytes of reference count and then offset 0x14 lead to the mode byte. A 1 there means a
    // plain line under the bars, though the record still names a paragraph.
    noFreeText[at + 2 + 0x14] = char(1);

    struct Case {
        const char* name;
        QByteArray bytes;
        bool owned;
    };
    for (const Case& c : {Case{"stored", bytes, true}, Case{"mode 1 naming a paragraph", noFreeText, false}}) {
        SCOPED_TRACE(c.name);
        CLabelDoc other;
        other.SetPrintServices(&services);
        ASSERT_TRUE(Load(&other, c.bytes, [&](CArchive& ar) { other.GetObjectList()->Serialize(ar); }));
        CDrawObList* list = other.GetObjectList();
        ASSERT_EQ(list->GetCount(), 2);
        CDrawBarcode* lb = nullptr;
        CDrawText* lt = nullptr;
        list->ForEach([&](CDrawObject* o) {
            if (auto* x = dynamic_cast<CDrawBarcode*>(o))
                lb = x;
            if (auto* x = dynamic_cast<CDrawText*>(o))
                lt = x;
            return false;
        });
        ASSERT_TRUE(lb && lt);
        EXPECT_EQ(lt->GetValue(), CString(u"Hello 123"));
        // In the changed stream the barcode gives the paragraph up, but both are still in the
        // list. The paragraph must be neither lost nor deleted along with the link.
        EXPECT_EQ(lb->GetFreeText(), c.owned ? lt : nullptr);
        EXPECT_EQ(lt->HasOwnerBarcode(), c.owned);
        // A stored label keeps its order: saving again gives the same bytes. (The hand-made stream's
        // barcode lets its paragraph go while it is read, so the paragraph joins the list first.)
        if (c.owned) {
            // The barcode is at index 1, so its paragraph comes first in the list, and the second
            // save must write them in that order.
            EXPECT_EQ(list->GetAt(1), static_cast<CDrawObject*>(lb));
            EXPECT_EQ(Store(&other, [&](CArchive& ar) { list->Serialize(ar); }).toHex(), bytes.toHex());
        }
        list->DeleteAll();
        other.SetPrintServices(nullptr);
    }
}

// Without a printer a barcode keeps the box the printer measured: a new rectangle moves it at
// that size, at every quarter turn, to where a printer then measures it again.
TEST_F(BarcodeTest, BarcodeMovedWithoutAPrinterKeepsItsMeasuredSize)
{
    // Each quarter turn is measured with the printer, moved without it and measured again with it.
    // A difference at either of the last two steps would mean that the object jumps when a printer
    // returns.
    Bind(300, 600);
    for (const LONG rotation : {0, 900, 1800, 2700}) {
        SCOPED_TRACE(rotation);
        CDrawBarcode* b = Make(60, u"Hello 123", POINT{3000, 3000});
        Auto(b->GetIDispatch(FALSE)).Put(u"HRPosition", 1);
        b->Rotate(rotation, FALSE, nullptr);
        const CRect measured = b->GetObjectRect();
        ASSERT_FALSE(measured.IsRectEmpty());
        doc.SetPrintServices(nullptr);
        // The rectangle asked for is also 900 wider and 400 higher than the measured one, so it
        // shows that the position is taken over and the size is not.
        const RECT asked{measured.left + 500, measured.top + 700, measured.right + 1400, measured.bottom + 1100};
        b->SetRect(&asked);
        const CRect moved = b->GetObjectRect();
        EXPECT_EQ(moved.Size(), measured.Size());
        EXPECT_NE(moved.TopLeft(), measured.TopLeft());
        b->Recalc();
        // A new layout without a printer has nothing to measure with and must leave the box alone.
        EXPECT_EQ(RectText(b->GetObjectRect()), RectText(moved));
        doc.SetPrintServices(&services);
        b->Recalc();
        EXPECT_EQ(RectText(b->GetObjectRect()), RectText(moved));
        delete b;
    }
}

// The human-readable mode's bits above the engine bit carry nothing the engine knows: read from a
// file they are written back as they came, the barcode is laid out and drawn as without them, and
// a client's change of the placement or of who draws the text keeps them.
TEST_F(BarcodeTest, UnknownHumanReadableModeBitsAreKeptAndChangeNothing)
{
    Bind(300, 600);
    // Attaches the services before it reads, so that the loaded barcode is laid out on the
    // printer. It answers null when the read fails; the caller has to empty the document and
    // detach the services.
    auto loadOne = [&](CLabelDoc& into, const QByteArray& bytes) -> CDrawBarcode* {
        into.SetPrintServices(&services);
        if (!Load(&into, bytes, [&](CArchive& ar) { into.GetObjectList()->Serialize(ar); }))
            return nullptr;
        return LastBarcodeOf(into);
    };
    for (const short position : {0, 1, 2, 3}) {
        CDrawBarcode* b = Make(60, u"Hello 123", POINT{1000, 1000});
        Auto(b->GetIDispatch(FALSE)).Put(u"HRPosition", position);
        const QByteArray bytes = Store(&doc, [&](CArchive& ar) { doc.GetObjectList()->Serialize(ar); });
        const QByteArray desc = Store(&doc, [&](CArchive& ar) { b->GetDescription()->Serialize(ar); });
        const qsizetype at = bytes.indexOf(desc) + 2 + 0x14;
        // A search that finds nothing gives -1, and -1 + 22 is 21, just below the 22 asked for
        // here. The offset is therefore known to be good before a byte is changed.
        ASSERT_GE(at, 2 + 0x14);
        const BYTE mode = BYTE(bytes[at]);
        // The list is emptied so that the next placement is stored with a single barcode in it.
        doc.GetObjectList()->DeleteAll();

        CLabelDoc plainDoc;
        CDrawBarcode* plain = loadOne(plainDoc, bytes);
        ASSERT_NE(plain, nullptr);
        const QImage expected = DrawAlone(plain, QStringLiteral("plain%1").arg(position));
        // The three low bits are in use, two for the placement and one for the engine. The values
        // set a single bit next to them, a single bit further up, and then all five upper bits at
        // once.
        for (const BYTE unknown : {BYTE(0x08), BYTE(0x40), BYTE(0xF8)}) {
            SCOPED_TRACE(testing::Message() << "position " << position << ", bits " << int(unknown));
            QByteArray patched = bytes;
            patched[at] = char(mode | unknown);
            CLabelDoc other;
            CDrawBarcode* lb = loadOne(other, patched);
            ASSERT_NE(lb, nullptr);
            EXPECT_EQ(lb->GetDescription()->GetHumanReadableRaw(), BYTE(mode | unknown));
            EXPECT_EQ(Auto(lb->GetIDispatch(FALSE)).Get(u"HRPosition"), position);
            // The copy with the untouched byte is the measure for everything: rectangles, number
            // of lines, paragraph, font and finally the pixels of the page.
            EXPECT_EQ(lb->GetObjectRect(), plain->GetObjectRect());
            EXPECT_EQ(lb->GetSymbolRect(), plain->GetSymbolRect());
            EXPECT_EQ(lb->GetHumanLines().size(), plain->GetHumanLines().size());
            EXPECT_EQ(lb->GetFreeText() != nullptr, plain->GetFreeText() != nullptr);
            EXPECT_EQ(lb->GetHRFont() != nullptr, plain->GetHRFont() != nullptr);
            EXPECT_EQ(DrawAlone(lb, QStringLiteral("bits%1-%2").arg(position).arg(unknown)), expected);
            EXPECT_EQ(Store(&other, [&](CArchive& ar) { other.GetObjectList()->Serialize(ar); }).toHex(), patched.toHex());
            // The client's changes keep the bits.
            Auto a(lb->GetIDispatch(FALSE));
            // The next placement is taken, with 3 going round to 0, so every start value sees a
            // real change. Only the low bits may follow it.
            a.Put(u"HRPosition", (position + 1) % 4);
            EXPECT_EQ(lb->GetDescription()->GetHumanReadableRaw() & 0xF8, unknown);
            EXPECT_EQ(a.Get(u"HRPosition"), (position + 1) % 4);
            a.Put(u"HRDevice", Auto::I4(1));
            EXPECT_EQ(lb->GetDescription()->GetHumanReadableRaw() & 0xF8, unknown);
            other.GetObjectList()->DeleteAll();
            other.SetPrintServices(nullptr);
        }
        plainDoc.GetObjectList()->DeleteAll();
        plainDoc.SetPrintServices(nullptr);
    }
}

// The list of a free text barcode stores the same bytes once loaded: the paragraph's extent is
// laid out before it is first stored.
TEST_F(BarcodeTest, FreeTextListStoresTheSameBytesAfterALoad)
{
    Bind(300, 600);
    // The empty text leaves the data as it was made, so the paragraph is stored as it was first
    // created. The other one stores a paragraph whose text was changed afterwards.
    for (const char16_t* put : {u"", u"ABC 9"}) {
        SCOPED_TRACE(CString(put).ToUtf8().c_str());
        CDrawBarcode* b = Make(60, u"Hello 123", POINT{1000, 1000});
        Auto a(b->GetIDispatch(FALSE));
        a.Put(u"HRPosition", 3);
        if (*put)
            a.PutS(u"Value", put);
        ASSERT_NE(b->GetFreeText(), nullptr);
        const QByteArray bytes = Store(&doc, [&](CArchive& ar) { doc.GetObjectList()->Serialize(ar); });
        CLabelDoc other;
        other.SetPrintServices(&services);
        ASSERT_TRUE(Load(&other, bytes, [&](CArchive& ar) { other.GetObjectList()->Serialize(ar); }));
        EXPECT_EQ(Store(&other, [&](CArchive& ar) { other.GetObjectList()->Serialize(ar); }), bytes);
        other.GetObjectList()->DeleteAll();
        other.SetPrintServices(nullptr);
        doc.GetObjectList()->DeleteAll();
    }
}

// A barcode read on its own whose record names a paragraph it does not keep: the paragraph is
// the document's, held once, and without a document nothing is left behind.
TEST_F(BarcodeTest, ParagraphTheLoadedBarcodeDropsIsHeldOnce)
{
    Bind(300, 600);
    CDrawBarcode* b = Make(60, u"Hello 123", POINT{1000, 1000});
    Auto(b->GetIDispatch(FALSE)).Put(u"HRPosition", 3);
    ASSERT_NE(b->GetFreeText(), nullptr);
    // Only the barcode is written here, not the document's list, so its own record is the one
    // place that names the paragraph.
    QByteArray bytes = Store(&doc, [&](CArchive& ar) { ar << static_cast<const CObject*>(b); });
    const QByteArray desc = Store(&doc, [&](CArchive& ar) { b->GetDescription()->Serialize(ar); });
    const qsizetype at = bytes.indexOf(desc);
    ASSERT_GE(at, 0);
    bytes[at + 2 + 0x14] = char(1);

    CLabelDoc other;
    other.SetPrintServices(&services);
    CObject* read = nullptr;
    ASSERT_TRUE(Load(&other, bytes, [&](CArchive& ar) { ar >> read; }));
    auto* lb = dynamic_cast<CDrawBarcode*>(read);
    ASSERT_NE(lb, nullptr);
    EXPECT_EQ(lb->GetFreeText(), nullptr);
    CDrawObList* list = other.GetObjectList();
    // The barcode read this way is in no list, so the single entry is the paragraph it gave up. It
    // was added once and not a second time when the read ended.
    ASSERT_EQ(list->GetCount(), 1);
    CDrawText* lt = nullptr;
    list->ForEach([&](CDrawObject* o) {
        lt = dynamic_cast<CDrawText*>(o);
        return false;
    });
    ASSERT_NE(lt, nullptr);
    EXPECT_FALSE(lt->HasOwnerBarcode());
    EXPECT_EQ(lt->GetValue(), CString(u"Hello 123"));
    // The barcode belongs to the test, the paragraph to the document's list, and so they are
    // deleted in two different ways.
    delete lb;
    list->DeleteAll();
    other.SetPrintServices(nullptr);

    read = nullptr;
    // With no document there is no list that could take the paragraph. The barcode must still
    // load, and it must not keep a pointer to it.
    ASSERT_TRUE(Load(nullptr, bytes, [&](CArchive& ar) { ar >> read; }));
    ASSERT_NE(dynamic_cast<CDrawBarcode*>(read), nullptr);
    EXPECT_EQ(static_cast<CDrawBarcode*>(read)->GetFreeText(), nullptr);
    delete read;
}

// The archive meets the same paragraph twice, through the barcode and by itself. Whichever comes
// first, both must be read as one object and be linked to each other in both directions.
TEST_F(BarcodeTest, FreeTextParagraphRoundTripsThroughTheArchive)
{
    Bind(300, 600);
    // The paragraph stands in the archive inside its barcode, and once more in the document's
    // list, before or after the barcode.
    for (const bool paragraphFirst : {false, true}) {
        SCOPED_TRACE(paragraphFirst);
        CDrawBarcode* b = Make(60, u"Hello 123", POINT{1000, 1000});
        Auto(b->GetIDispatch(FALSE)).Put(u"HRPosition", 3);
        CDrawText* paragraph = b->GetFreeText();
        ASSERT_NE(paragraph, nullptr);
        // Writes the two objects in the order of this pass. It is used for the first save and for
        // the one after loading, so both streams can be compared byte for byte.
        auto store = [&](CLabelDoc* d, CObject* barcode, CObject* text) {
            return Store(d, [&](CArchive& ar) {
                if (paragraphFirst)
                    ar << static_cast<const CObject*>(text) << static_cast<const CObject*>(barcode);
                else
                    ar << static_cast<const CObject*>(barcode) << static_cast<const CObject*>(text);
            });
        };
        const QByteArray bytes = store(&doc, b, paragraph);
        CLabelDoc other;
        other.SetPrintServices(&services);
        CObject* first = nullptr;
        CObject* second = nullptr;
        ASSERT_TRUE(Load(&other, bytes, [&](CArchive& ar) { ar >> first >> second; }));
        auto* lb = dynamic_cast<CDrawBarcode*>(paragraphFirst ? second : first);
        auto* lp = dynamic_cast<CDrawText*>(paragraphFirst ? first : second);
        ASSERT_TRUE(lb && lp);
        // The pointers are compared because a second paragraph with the same text would pass any
        // comparison of values.
        EXPECT_EQ(lb->GetFreeText(), lp);
        EXPECT_TRUE(lp->HasOwnerBarcode());
        EXPECT_TRUE(lb->GetDescription()->IsHRFreeText());
        EXPECT_EQ(lp->GetValue(), CString(u"Hello 123"));
        EXPECT_EQ(lb->GetHRFont(), nullptr);
        EXPECT_EQ(store(&other, lb, lp), bytes);
        // The barcode goes first, so that the paragraph can be seen to lose its owner before it is
        // deleted too.
        delete lb;
        EXPECT_FALSE(lp->HasOwnerBarcode());
        delete lp;
        other.SetPrintServices(nullptr);
        delete b;
        delete paragraph;
    }
}

// Colours and back mode live in the shared description, so setting them must first give the
// barcode a description of its own. The twin keeps the old pointer and with it the old colours.
TEST_F(BarcodeTest, ColourAndBackModeChangeOnlyTheirOwnDescription)
{
    Bind(300, 600);
    CDrawBarcode* a = Make(60, u"A1", POINT{1000, 1000});
    CDrawBarcode* b = Make(60, u"A1", POINT{1000, 3000});
    ASSERT_EQ(a->GetDescription(), b->GetDescription());
    QnBarcode* shared = a->GetDescription();
    a->SetForeColor(RGB(0, 0, 255));
    a->SetBackMode(1);
    EXPECT_NE(a->GetDescription(), shared);
    EXPECT_EQ(b->GetDescription(), shared);
    EXPECT_EQ(a->GetForeColor(), RGB(0, 0, 255));
    EXPECT_EQ(a->GetBackMode(), 1);
    EXPECT_NE(b->GetForeColor(), RGB(0, 0, 255));
    // The new colour also becomes the document's default, so barcodes made after this one start
    // with it.
    EXPECT_EQ(doc.GetDefaultBarcode()->GetForeColor(), RGB(0, 0, 255));
    // The same colour again exchanges nothing; a locked barcode keeps its colours.
    QnBarcode* own = a->GetDescription();
    a->SetForeColor(RGB(0, 0, 255));
    // Setting the value that is already there must not exchange the description, so the pointer
    // stays the same.
    EXPECT_EQ(a->GetDescription(), own);
    b->SetLocked(TRUE);
    b->SetBackColor(RGB(1, 2, 3));
    EXPECT_EQ(b->GetDescription(), shared);
    EXPECT_NE(b->GetBackColor(), RGB(1, 2, 3));
}

// A label whose barcode shows its text as a free text paragraph, saved, opened (with no printer,
// a printer object with no printer selected, or a printer) and saved again: the objects are the
// bytes first saved, the paragraph keeps its rectangle and its barcode, and a label saved twice
// stores the same streams (but for the times of the saves). Nothing is measured without a printer; what was measured stays.
TEST_F(BarcodeTest, FreeTextLabelSavedOpenedAndSavedAgainKeepsItsBytes)
{
    Bind(300, 600);
    // The kinds have to be known before a variable can be created here, and again when the saved
    // labels are opened.
    RegisterVariableKinds();
    CVariableField* slot = doc.GetVariableManager()->CreateVariable(kVarTypeImport, u"Code", 12, FALSE, -1, FALSE);
    ASSERT_NE(slot, nullptr);
    slot->GetVariable()->SetDisplayValue(u"AB 12");
    // A printer object on which nothing was selected is a case of its own: the document has a
    // printer, yet there is nothing to measure with.
    QnPrinter unselected;
    CDocPrintServices unselectedServices;
    unselectedServices.printer = &unselected;
    // The three sources of the barcode's data: typed text, a variable of the document, and a
    // variable whose name the barcode still carries although the label does not contain it.
    enum class Data { typed, bound, missingVariable };
    struct Case {
        const char* name;
        Data data;
        CDocPrintServices* reopen;
    };
    const Case cases[] = {
        {"typed, no printer", Data::typed, nullptr},
        {"bound, no printer", Data::bound, nullptr},
        {"variable not in the label, no printer", Data::missingVariable, nullptr},
        {"typed, no printer selected", Data::typed, &unselectedServices},
        {"variable not in the label, no printer selected", Data::missingVariable, &unselectedServices},
        {"typed, printer", Data::typed, &services},
        {"bound, printer", Data::bound, &services},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDrawBarcode* b = Make(60, u"Hello 123", POINT{1000, 1000});
        Auto a(b->GetIDispatch(FALSE));
        a.Put(u"HRPosition", 3);
        if (c.data != Data::typed)
            a.PutS(u"VariableName", u"Code");
        ASSERT_NE(b->GetFreeText(), nullptr);
        const CRect paragraphRect = b->GetFreeText()->GetObjectRect();
        const CRect barcodeRect = b->GetObjectRect();
        // The label saved: this document's, or one that lacks the barcode's variable.
        CLabelDoc withoutVariable;
        withoutVariable.SetPrintServices(&services);
        CLabelDoc* label = &doc;
        if (c.data == Data::missingVariable) {
            // Moving only the objects into a document that has no such variable gives a barcode
            // that names a variable but is not linked. The assertion below makes sure of this.
            const QByteArray objects = Store(&doc, [&](CArchive& ar) { doc.GetObjectList()->Serialize(ar); });
            ASSERT_TRUE(withoutVariable.LoadObjectsFromBytes(objects));
            label = &withoutVariable;
            ASSERT_FALSE(LastBarcodeOf(withoutVariable)->IsLinked());
        }
        QTemporaryDir files;
        const QString first = files.filePath("first.lab"), second = files.filePath("second.lab"),
                      third = files.filePath("third.lab");
        ASSERT_TRUE(label->OnSaveDocument(CString(first)));
        CLabelDoc opened, openedAgain;
        // The services are set before the file is opened, because the load itself must already run
        // with the printer state of the case.
        opened.SetPrintServices(c.reopen);
        openedAgain.SetPrintServices(c.reopen);
        ASSERT_TRUE(opened.OnOpenDocument(CString(first)));
        CDrawBarcode* lb = LastBarcodeOf(opened);
        ASSERT_NE(lb, nullptr);
        ASSERT_NE(lb->GetFreeText(), nullptr);
        // Both rectangles must match those from before the first save, even where there was no
        // printer to measure with during the load.
        EXPECT_EQ(lb->GetFreeText()->GetObjectRect(), paragraphRect);
        EXPECT_EQ(lb->GetObjectRect(), barcodeRect);
        ASSERT_TRUE(opened.OnSaveDocument(CString(second)));
        ASSERT_TRUE(openedAgain.OnOpenDocument(CString(second)));
        ASSERT_TRUE(openedAgain.OnSaveDocument(CString(third)));
        const auto firstStreams = labeldoc_test::oleStreams(first);
        const auto secondStreams = labeldoc_test::oleStreams(second);
        const auto thirdStreams = labeldoc_test::oleStreams(third);
        ASSERT_TRUE(firstStreams.count(u"Objects"_qs));
        // The streams are compared as hexadecimal text, so a failure prints the differing bytes in
        // a readable form.
        EXPECT_EQ(secondStreams.at(u"Objects"_qs).toHex().toStdString(), firstStreams.at(u"Objects"_qs).toHex().toStdString());
        EXPECT_EQ(secondStreams.size(), thirdStreams.size());
        // The second and the third file come from the same kind of reload, so each stream must be
        // equal and not just the objects. Equal numbers of streams make sure that none is missing
        // from the second file either.
        for (const auto& [name, bytes] : secondStreams) {
            if (name.contains(u"SummaryInformation"_qs))
                continue; // the times of the saves
            ASSERT_TRUE(thirdStreams.count(name)) << name.toStdString();
            EXPECT_EQ(thirdStreams.at(name).toHex().toStdString(), bytes.toHex().toStdString()) << name.toStdString();
        }
        // Once a printer is there and the paragraph's fonts are measured on it, the barcode and
        // its paragraph are laid out as they were first.
        opened.SetPrintServices(&services);
        lb->GetFreeText()->UpdateDerived(0);
        lb->Recalc();
        EXPECT_EQ(RectText(lb->GetObjectRect()), RectText(barcodeRect));
        EXPECT_EQ(RectText(lb->GetFreeText()->GetObjectRect()), RectText(paragraphRect));
        opened.SetPrintServices(nullptr);
        openedAgain.SetPrintServices(nullptr);
        // This document is emptied in every case, also where it was not used, so the clean-up does
        // not depend on which label was saved.
        withoutVariable.GetObjectList()->DeleteAll();
        withoutVariable.SetPrintServices(nullptr);
        // The next case makes its own barcode. One left in the list would be saved with it and
        // change the bytes and the last barcode found.
        doc.GetObjectList()->DeleteAll();
    }
}
