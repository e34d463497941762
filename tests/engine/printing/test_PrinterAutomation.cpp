// The Printer automation object on the file printers and on a printer with none selected,
// driven through Invoke with ordinary and hostile arguments.
#include "engine/automation/AppFixture.h"
#include "engine/printing/PrinterSystemFixture.h"
#include "engine/printing/PrintingFixture.h"

#include <cstring>

using namespace printersys_test;

namespace {

using PrinterAutomationTest = PrintingTest;

VARIANT Array(VARTYPE vt, ULONG count)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | vt;
    v.parray = SafeArrayCreateVector(vt, 0, count);
    return v;
}

// GetDevMode / SetDevMode with a VARIANT passed by reference.
long DevModeCall(QnPrinter& p, DISPID id, VARIANT& value)
{
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = &value;
    VARIANT r;
    EXPECT_EQ(Invoke(&p, id, DISPATCH_METHOD, {ref}, &r), S_OK);
    return r.vt == VT_I4 ? r.lVal : -1;
}

TEST_F(PrinterAutomationTest, MembersOfASelectedPrinter)
{
    auto printer = MakePrinter(marlo::gfx::kPdfPrinterName, 300);
    VARIANT r;
    ASSERT_EQ(Invoke(printer.get(), 4, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(CString(r.bstrVal), marlo::gfx::kPdfPrinterName + u",PDF:");
    VariantClear(&r);
    ASSERT_EQ(Invoke(printer.get(), 2, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.lVal, 300);
    ASSERT_EQ(Invoke(printer.get(), 17, DISPATCH_METHOD, {}, &r), S_OK);
    EXPECT_EQ(r.boolVal, VARIANT_FALSE);
    ASSERT_EQ(Invoke(printer.get(), 11, DISPATCH_METHOD, {}, &r), S_OK);
    EXPECT_EQ(r.iVal, 0);
    ASSERT_EQ(Invoke(printer.get(), 12, DISPATCH_METHOD, {Str(u"x"), Int(1)}, &r), S_OK);
    EXPECT_EQ(r.boolVal, VARIANT_FALSE);
    EXPECT_NE(Invoke(printer.get(), 2, DISPATCH_PROPERTYPUT, {Int(600)}, nullptr), S_OK);
    // The same font list object comes back, refilled.
    ASSERT_EQ(Invoke(printer.get(), 7, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    LPDISPATCH fonts = r.pdispVal;
    EXPECT_NE(fonts, nullptr);
    VARIANT second;
    ASSERT_EQ(Invoke(printer.get(), 7, DISPATCH_PROPERTYGET, {}, &second), S_OK);
    EXPECT_EQ(second.pdispVal, fonts);
    VariantClear(&second);
    VariantClear(&r);

    // The device mode in its Unicode form: asked for the size first, then filled.
    VARIANT dm;
    VariantInit(&dm);
    const long size = DevModeCall(*printer, 18, dm);
    EXPECT_EQ(size, printer->GetDevMode()->dmSize + 64);
    EXPECT_EQ(dm.vt, VT_EMPTY);
    dm = Int(7);
    EXPECT_EQ(DevModeCall(*printer, 18, dm), size);
    ASSERT_EQ(dm.vt, VT_ARRAY | VT_I1);
    BYTE* w = nullptr;
    ASSERT_EQ(SafeArrayAccessData(dm.parray, reinterpret_cast<void**>(&w)), S_OK);
    EXPECT_EQ(w[0], 'M');
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(w[68] | w[69] << 8, size);
    // A client changes the paper width (ANSI offset 50, Unicode 82) and sets it back.
    w[82] = 0x34;
    w[83] = 0x12;
    SafeArrayUnaccessData(dm.parray);
    EXPECT_EQ(DevModeCall(*printer, 19, dm), size);
    EXPECT_EQ(printer->GetDevMode()->dmPaperWidth, 0x1234);
    EXPECT_EQ(printer->GetDevMode()->dmSize, size - 64);
    VariantClear(&dm);

    // Hostile arrays: one byte short, texts of the right size, a huge one: nothing changes.
    const SHORT width = printer->GetDevMode()->dmPaperWidth;
    for (VARIANT bad : {Array(VT_I1, ULONG(size - 1)), Array(VT_BSTR, ULONG(size / sizeof(BSTR))),
                        Array(VT_I1, 1u << 20)}) {
        EXPECT_EQ(DevModeCall(*printer, 19, bad), size);
        EXPECT_EQ(printer->GetDevMode()->dmPaperWidth, width);
        VariantClear(&bad);
    }
    // An array of texts is replaced, never written over.
    VARIANT texts = Array(VT_BSTR, ULONG(size / sizeof(BSTR)));
    EXPECT_EQ(DevModeCall(*printer, 18, texts), size);
    EXPECT_EQ(texts.vt, VT_ARRAY | VT_I1);
    VariantClear(&texts);
}

TEST_F(PrinterAutomationTest, APrinterWithoutADeviceAnswersEmpty)
{
    QnPrinter printer;
    COLEErrorManager::Get().SetError(0);
    VARIANT r;
    ASSERT_EQ(Invoke(&printer, 4, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(CString(r.bstrVal), CString());
    VariantClear(&r);
    ASSERT_EQ(Invoke(&printer, 2, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.lVal, 0);
    ASSERT_EQ(Invoke(&printer, 17, DISPATCH_METHOD, {}, &r), S_OK);
    EXPECT_EQ(r.boolVal, VARIANT_TRUE);
    ASSERT_EQ(Invoke(&printer, 9, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_TRUE(Strings(r.pdispVal).empty());
    VariantClear(&r);
    // No device mode: no size, an error, and the client's VARIANT untouched.
    VARIANT dm = Int(5);
    EXPECT_EQ(DevModeCall(printer, 18, dm), 0);
    EXPECT_EQ(dm.vt, VT_I4);
    EXPECT_EQ(COLEErrorManager::Get().GetError(), 1300);
    COLEErrorManager::Get().SetError(0);
    VARIANT arr = Array(VT_I1, 212);
    EXPECT_EQ(DevModeCall(printer, 19, arr), 0);
    EXPECT_EQ(COLEErrorManager::Get().GetError(), 1300);
    VariantClear(&arr);
    ASSERT_EQ(Invoke(&printer, 14, DISPATCH_METHOD, {Str(u"^XA^XZ")}, &r), S_OK);
    EXPECT_EQ(r.boolVal, VARIANT_FALSE);
    // Wrong argument types and counts answer dispatch errors.
    EXPECT_NE(Invoke(&printer, 14, DISPATCH_METHOD, {}, &r), S_OK);
    VARIANT unknown;
    VariantInit(&unknown);
    unknown.vt = VT_UNKNOWN;
    unknown.punkVal = nullptr;
    EXPECT_NE(Invoke(&printer, 14, DISPATCH_METHOD, {unknown}, &r), S_OK);
    ASSERT_EQ(Invoke(&printer, 13, DISPATCH_METHOD, {Str(u"x"), Int(1), Str(u"not a bool")}, &r), S_OK);
    EXPECT_EQ(r.boolVal, VARIANT_FALSE);
}

TEST_F(PrinterAutomationTest, SendTextEscapes)
{
    struct Case {
        const char16_t* text;
        bool ok;
        const char* bytes;
        size_t size;
    } cases[] = {
        {u"\\027", true, "\x1B", 1},
        {u"a\\\\b", true, "a\\b", 3},
        {u"\\000\\255", true, "\0\xFF", 2},
        {u"\\256", false, "", 0},
        {u"\\25", false, "", 0},
        {u"x\\", false, "", 0},
        {u"\\2a5", false, "", 0},
        {u"\\n", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(QnPrinter::DecodeSendText(c.text, out) != FALSE, c.ok) << CString(c.text).ToUtf8();
        if (c.ok) {
            EXPECT_EQ(out, std::string(c.bytes, c.size)) << CString(c.text).ToUtf8();
        }
    }
}

// A client keeps the Printer object of a document after the document's Application went (the
// printer went with it): its members answer the object-gone error, nothing reaches the freed
// printer, and the client's last release frees what it holds.
using PrinterOfAnApplication = apptest::AppTest;

TEST_F(PrinterOfAnApplication, HeldAfterTheApplicationWentAnswersTheObjectGoneError)
{
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    IDispatch* document = apptest::Get(application, u"ActiveDocument").TakeDispatch();
    ASSERT_NE(document, nullptr);
    IDispatch* printer = apptest::Get(document, u"Printer").TakeDispatch();
    ASSERT_NE(printer, nullptr);
    EXPECT_FALSE(apptest::Get(printer, u"FullName").Text().isEmpty());
    IDispatch* fonts = apptest::Get(printer, u"WindowsFontNames").TakeDispatch();
    ASSERT_NE(fonts, nullptr);
    // A second request hands out the same object, with a reference of its own.
    IDispatch* again = apptest::Get(document, u"Printer").TakeDispatch();
    EXPECT_EQ(again, printer);
    again->Release();
    document->Release();
    application->Release();

    COLEErrorManager::Get().SetError(0);
    const apptest::Result name = apptest::Get(printer, u"Name");
    EXPECT_EQ(name.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(COLEErrorManager::Get().GetError(), COLEErrorManager::kErrorObjectGone);
    EXPECT_EQ(apptest::Call(printer, u"IsDevice").hr, DISP_E_EXCEPTION);
    EXPECT_EQ(apptest::Get(fonts, u"Count").hr, DISP_E_EXCEPTION);
    EXPECT_EQ(apptest::Get(fonts, u"Parent").hr, DISP_E_EXCEPTION);
    EXPECT_EQ(fonts->Release(), 0u);
    EXPECT_EQ(printer->Release(), 0u);
}

// A client prints a label into the open run, switches the document to another printer and
// prints again before the form feed: the label printed before the switch is printed (the run on
// the first printer ends before that printer goes), and the next one starts a run on the new
// printer.
TEST_F(PrinterOfAnApplication, ASwitchOfPrinterEndsTheOpenRunOnTheFirstPrinter)
{
    if (!apptest::HaveTool("pdftotext"))
        GTEST_SKIP() << "poppler-utils not installed";
    const QString label = MakeLabel("job.lab");
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    IDispatch* document = apptest::Call(application, u"OpenDocument", {apptest::Str(label), apptest::Bool(true)}).TakeDispatch();
    ASSERT_NE(document, nullptr);
    auto print = [&](const char* name, const QString& output) {
        // One (name, value) row, as a script passes it.
        SAFEARRAYBOUND bounds[2] = {{1, 0}, {2, 0}};
        VARIANT row;
        VariantInit(&row);
        row.vt = VT_ARRAY | VT_BSTR;
        row.parray = SafeArrayCreate(VT_BSTR, 2, bounds);
        const LONG at0[2] = {0, 0}, at1[2] = {0, 1};
        BSTR key = SysAllocString(u"NAME"), value = SysAllocString(CString(QString::fromUtf8(name)).GetString());
        SafeArrayPutElement(row.parray, at0, key);
        SafeArrayPutElement(row.parray, at1, value);
        SysFreeString(key);
        SysFreeString(value);
        EXPECT_EQ(apptest::Call(document, u"WriteVariables", {row}).Long(), 1);
        return apptest::Call(document, u"PrintLabel", {apptest::I4(1), apptest::Missing(), apptest::Missing(), apptest::Missing(),
                                                       apptest::Missing(), apptest::Str(output)}).Long();
    };
    const QString first = dir.filePath("first.pdf"), second = dir.filePath("second.pdf");
    EXPECT_EQ(print("Before the switch", first), 1);
    IDispatch* printer = apptest::Get(document, u"Printer").TakeDispatch();
    ASSERT_NE(printer, nullptr);
    // Another printer: the same file printer under a spec of its own is not one; the PNG one is.
    EXPECT_TRUE(apptest::Call(printer, u"SwitchTo", {apptest::Str(marlo::gfx::kPngPrinterName.qstr() + u",PNG:"_qs), apptest::Missing(), apptest::Missing()}).True());
    EXPECT_TRUE(apptest::Get(printer, u"FullName").Text().startsWith(marlo::gfx::kPngPrinterName.qstr()));
    EXPECT_TRUE(QFile::exists(first));
    EXPECT_TRUE(apptest::PdfText(first).contains("Before the switch")) << apptest::PdfText(first).toStdString();
    // Back on the PDF printer, the next run is its own.
    EXPECT_TRUE(apptest::Call(printer, u"SwitchTo", {apptest::Str(marlo::gfx::kPdfPrinterName.qstr() + u",PDF:"_qs), apptest::Missing(), apptest::Missing()}).True());
    EXPECT_EQ(print("After the switch", second), 1);
    EXPECT_EQ(apptest::Call(document, u"FormFeed").Long(), 1);
    const QString text = apptest::PdfText(second);
    EXPECT_TRUE(text.contains("After the switch")) << text.toStdString();
    EXPECT_FALSE(text.contains("Before the switch"));
    printer->Release();
    document->Release();
    application->Release();
}

} // namespace

