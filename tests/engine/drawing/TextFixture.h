// A label document on a 300-dpi PNG printer for paragraph texts: fonts by cell height and
// label texts made of runs in those fonts.
#pragma once
#include "DrawingFixture.h"
#include "engine/printing/PrintingFixture.h"

#include "drawing/CDrawString.h"
#include "drawing/CDrawText.h"
#include "drawing/QnFont.h"

#include <initializer_list>
#include <utility>

namespace drawing_test {

// A string argument (a NULL string for none), the caller's to clear.
inline VARIANT Str(const char16_t* text)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BSTR;
    r.bstrVal = text ? SysAllocString(text) : nullptr;
    return r;
}

// An object argument; the reference stays the caller's.
inline VARIANT Disp(LPDISPATCH d)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_DISPATCH;
    r.pdispVal = d;
    return r;
}

// A property put through Invoke; the value stays the caller's.
inline HRESULT Put(LPDISPATCH disp, DISPID id, VARIANT value)
{
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&value, &named, 1, 1};
    return disp->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr);
}

// A TrueType face of the document at a cell height (0.01 mm), regular weight.
inline QnFont TrueTypeFont(CLabelDoc* doc, LONG cell, const char16_t* face = u"DejaVu Sans")
{
    QnFont f(doc);
    LOGFONTW lf{};
    lf.lfWeight = 400;
    for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i)
        lf.lfFaceName[i] = WCHAR(face[i]);
    f.SetLogFont(&lf, cell, 0, TRUE);
    return f;
}

// A label document whose printer is a 300-dpi PNG printer with a square page of `page` tenths
// of a millimetre, so that fonts and texts are measured on it.
class PngPrinterDocTest : public PrintingTest {
protected:
    explicit PngPrinterDocTest(SHORT page = 1000) : m_page(page) {}
    void SetUp() override
    {
        PrintingTest::SetUp();
        printer = MakePrinter(marlo::gfx::kPngPrinterName, 300, m_page, m_page);
        services.printer = printer.get();
        doc.SetPrintServices(&services);
    }
    void TearDown() override { doc.SetPrintServices(nullptr); }

    std::unique_ptr<QnPrinter> printer;
    CDocPrintServices services;
    CLabelDoc doc;

private:
    SHORT m_page;
};

class TextDocTest : public PngPrinterDocTest {
protected:
    TextDocTest() : PngPrinterDocTest(2000) {}
    void SetUp() override
    {
        PngPrinterDocTest::SetUp();
        CDrawText::CreateTextStatics();
    }

    QnFont MakeFont(LONG cell = 350) { return TrueTypeFont(&doc, cell); }

    // A label text at (500, 500) holding one run per (text, cell height), laid out.
    CDrawText* NewText(std::initializer_list<std::pair<const char16_t*, LONG>> runs)
    {
        const POINT origin{500, 500};
        auto* t = new CDrawText(&doc, &origin);
        doc.AddObject(t);
        for (const auto& [text, cell] : runs) {
            QnFont font = MakeFont(cell);
            t->AppendRun(new CDrawString(&doc, t, &font, CString(text), nullptr));
        }
        t->Recalc();
        return t;
    }
};

} // namespace drawing_test
