// Paragraph texts: a label of 10 wrapped paragraphs of 3 lines each (one of them fitted to
// its frame) laid out again and drawn at 300 dpi into the PNG file printer, 24 labels to an
// A4 page, monochrome (argument 1) or colour (argument 0). Reports labels per second.
//
// LongValueInNarrowFrame: one Value put (through Invoke) of a text of n characters without a
// space into a wrapped frame 1 mm wide, so that every line holds one or two characters; the
// aim is 100,000 characters in well under a second.
//
// LongRunWrap: one layout of a text of one run of 8,000 or 64,000 characters of words in a 40 mm frame.
//
// MakeLongText: a new text of 64,000 characters made (word wrap on, its frame given, laid out).
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "drawing/CDrawString.h"
#include "drawing/CDrawText.h"
#include "drawing/QnFont.h"
#include "platform/graphics/Spooler.h"
#include "printing/CDriverModels.h"
#include "printing/QnPrinter.h"
#include "GuiMain.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// The benchmarks' face: Liberation Sans, regular, of the given height.
void SetLiberationSans(QnFont& font, LONG height)
{
    LOGFONTW lf{};
    lf.lfWeight = 400;
    const CString face(u"Liberation Sans");
    std::copy(face.GetString(), face.GetString() + face.GetLength(), lf.lfFaceName);
    font.SetLogFont(&lf, height, 0, TRUE);
}


void TextLabels(benchmark::State& state)
{
    QTemporaryDir dir;
    CDriverModels models;
    QnPrinter printer;
    printer.SetDriverModels(&models);
    printer.SelectPrinter(marlo::gfx::kPngPrinterName + u",PNG:", nullptr, nullptr, FALSE);
    if (DEVMODEA* dm = printer.GetDevMode()) {
        dm->dmPaperSize = DMPAPER_A4;
        dm->dmPrintQuality = dm->dmYResolution = 300;
        // A label printer's page: one bit a dot; or a colour page.
        dm->dmColor = state.range(0) ? DMCOLOR_MONOCHROME : DMCOLOR_COLOR;
        printer.RealizeDevMode(nullptr);
    }
    CLabelDoc doc;
    CDocPrintServices services;
    services.printer = &printer;
    doc.SetPrintServices(&services);
    CDrawText::CreateTextStatics();

    QnFont font(&doc);
    SetLiberationSans(font, 250);

    // A 70 x 37 mm label: paragraphs of 3 lines in 30 mm wide frames, two columns.
    std::vector<CDrawText*> texts;
    for (int i = 0; i < 10; ++i) {
        const POINT origin{LONG(200 + (i % 2) * 3400), LONG(100 + (i / 2) * 700)};
        auto* t = new CDrawText(&doc, &origin);
        doc.AddObject(t);
        t->AppendRun(new CDrawString(&doc, t, &font, CString(u"Net weight 500 g best before 12/2027 lot A-1234"), nullptr));
        t->SetAnchorCode(0x11);
        t->SetWordWrap(TRUE);
        RECT r{origin.x, origin.y, origin.x + 3000, origin.y + 650};
        t->SetRect(&r);
        if (i == 0)
            t->SetFitToFrame(TRUE);
        t->Recalc();
        texts.push_back(t);
    }
    long labels = 0;
    for (auto _ : state) {
        const std::u16string out = (dir.path() + "/text").toStdU16String();
        DOCINFO info;
        info.lpszDocName = u"bench";
        info.lpszOutput = out.c_str();
        printer.StartDoc(&info);
        printer.StartPage();
        for (int cell = 0; cell < 24; ++cell) {
            const POINT offset{LONG((cell % 3) * 7000), LONG((cell / 3) * 3712)};
            for (CDrawText* t : texts) {
                if (t->IsFitToFrame())
                    t->SetFitPending(TRUE);
                t->Recalc();
                for (LONG pass = 1; pass <= 64; ++pass)
                    if (!t->Draw(&printer, 1, &offset, pass, 0))
                        break;
            }
            ++labels;
        }
        printer.EndPage();
        printer.EndDoc();
    }
    state.counters["labels/s"] = benchmark::Counter(double(labels), benchmark::Counter::kIsRate);
    doc.SetPrintServices(nullptr);
}

// Words of 1 to 12 letters separated by spaces, the same for every run.
std::u16string Words(size_t length)
{
    std::u16string s;
    unsigned x = 7;
    auto next = [&x] {
        x = x * 1103515245u + 12345u;
        return (x >> 16) & 0x7FFF;
    };
    while (s.size() < length) {
        const unsigned n = 1 + next() % 12;
        for (unsigned i = 0; i < n; ++i)
            s.push_back(char16_t(u'a' + next() % 26));
        s.push_back(u' ');
    }
    s.resize(length);
    return s;
}

// A label document measured on the PNG printer, and the benchmarks' face 3 mm high.
struct LongTextDoc {
    CDriverModels models;
    QnPrinter printer;
    CLabelDoc doc;
    CDocPrintServices services;
    QnFont font{&doc};
    LongTextDoc()
    {
        printer.SetDriverModels(&models);
        printer.SelectPrinter(marlo::gfx::kPngPrinterName + u",PNG:", nullptr, nullptr, FALSE);
        services.printer = &printer;
        doc.SetPrintServices(&services);
        CDrawText::CreateTextStatics();
        SetLiberationSans(font, 300);
    }
    ~LongTextDoc() { doc.SetPrintServices(nullptr); }

    // A new text of the words in a 40 mm frame, made as the text tests make theirs: word wrap
    // turned on, the frame given and the layout asked for.
    CDrawText* Make(const CString& words)
    {
        const POINT origin{100, 100};
        auto* t = new CDrawText(&doc, &origin);
        doc.AddObject(t);
        t->AppendRun(new CDrawString(&doc, t, &font, words, nullptr));
        t->SetAnchorCode(0x11);
        t->SetWordWrap(TRUE);
        RECT r{origin.x, origin.y, origin.x + 4000, origin.y + 1000};
        t->SetRect(&r);
        t->Recalc();
        return t;
    }
};

void LongRunWrap(benchmark::State& state)
{
    LongTextDoc d;
    CDrawText* t = d.Make(CString(Words(size_t(state.range(0))).c_str()));
    for (auto _ : state)
        t->Recalc();
    state.counters["lines"] = double(t->GetRunAt(0)->GetLineCount());
}

void MakeLongText(benchmark::State& state)
{
    LongTextDoc d;
    const CString words(Words(size_t(state.range(0))).c_str());
    ULONG lines = 0;
    for (auto _ : state) {
        CDrawText* t = d.Make(words);
        lines = t->GetLineCount();
        state.PauseTiming();
        d.doc.RemoveObject(t);
        delete t;
        state.ResumeTiming();
    }
    state.counters["lines"] = double(lines);
}

void LongValueInNarrowFrame(benchmark::State& state)
{
    CDriverModels models;
    QnPrinter printer;
    printer.SetDriverModels(&models);
    printer.SelectPrinter(marlo::gfx::kPngPrinterName + u",PNG:", nullptr, nullptr, FALSE);
    if (DEVMODEA* dm = printer.GetDevMode()) {
        dm->dmPaperSize = DMPAPER_A4;
        dm->dmPrintQuality = dm->dmYResolution = 300;
        printer.RealizeDevMode(nullptr);
    }
    CLabelDoc doc;
    CDocPrintServices services;
    services.printer = &printer;
    doc.SetPrintServices(&services);
    CDrawText::CreateTextStatics();

    const POINT origin{500, 500};
    auto* t = new CDrawText(&doc, &origin);
    doc.AddObject(t);
    t->SetWordWrap(TRUE);
    t->SetWidth(100);
    const std::u16string solid(size_t(state.range(0)), u'W');
    BSTR value = SysAllocStringLen(solid.data(), UINT(solid.size()));
    LPDISPATCH disp = t->GetIDispatch(FALSE);
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = value;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&arg, &named, 1, 1};
    constexpr DISPID kValue = 258;
    LONG lines = 0;
    for (auto _ : state) {
        disp->Invoke(kValue, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr);
        lines = LONG(t->GetLineCount());
    }
    SysFreeString(value);
    state.counters["lines"] = double(lines);
    doc.SetPrintServices(nullptr);
}

} // namespace

BENCHMARK(LongRunWrap)->Arg(8000)->Arg(64000)->Unit(benchmark::kMillisecond);
BENCHMARK(MakeLongText)->Arg(64000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TextLabels)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LongValueInNarrowFrame)->Arg(12500)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) { return RunGuiBenchmarks(argc, argv); }
