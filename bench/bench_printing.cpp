// Printing speed: pages of 24 labels (3 x 8 on A4, each with three texts and two rectangles)
// drawn through the printer object into the PDF and the PNG file printers at 300 dpi.
// MARLO_BENCH_PAGES changes the number of pages (default 1,000).
#include "platform/graphics/Spooler.h"
#include "printing/CDriverModels.h"
#include "printing/QnPrinter.h"
#include "GuiMain.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <string>

namespace {

// An unset, empty or non-numeric variable makes toInt fail, and zero or a negative count is
// refused too; each of these gives 1,000 pages.
int Pages()
{
    const QByteArray env = qgetenv("MARLO_BENCH_PAGES");
    bool ok = false;
    const int n = env.toInt(&ok);
    return ok && n > 0 ? n : 1000;
}

// Setup stays outside the timed loop, so the measured time runs from StartDoc to EndDoc for the
// whole job of pages x 24 labels. The printer name picks the port, and the suffix is appended to
// the output path.
void PrintLabels(benchmark::State& state, const CString& printerName, const char* suffix)
{
    QTemporaryDir dir;
    CDriverModels models;
    QnPrinter printer;
    printer.SetDriverModels(&models);
    printer.SelectPrinter(printerName + (printerName == marlo::gfx::kPngPrinterName ? u",PNG:" : u",PDF:"), nullptr,
                          nullptr, FALSE);
    // The mode has to be changed and realized before the cell is scaled below, because the layout
    // is in dots of the 300 dpi page.
    if (DEVMODEA* dm = printer.GetDevMode()) {
        dm->dmPaperSize = DMPAPER_A4;
        dm->dmPrintQuality = dm->dmYResolution = 300;
        printer.RealizeDevMode(nullptr);
    }
    const int pages = Pages();
    // Label geometry in dots: 70 x 37.125 mm cells.
    POINT cell{7000, 3712};
    // The cell goes in as hundredths of a millimetre and comes back in dots: at 300 dpi, 70 mm is
    // about 827 dots and 37.12 mm about 438.
    printer.GetScaler().ToDevice(cell);
    LOGFONTW fonts[3] = {};
    // Negative heights ask for the character height rather than the cell height: 50 dots at 300
    // dpi is 12 points.
    const LONG heights[3] = {-50, -35, -28};
    for (int i = 0; i < 3; ++i) {
        fonts[i].lfHeight = heights[i];
        fonts[i].lfWeight = i == 0 ? FW_BOLD : FW_NORMAL;
        const CString face(i == 2 ? u"Liberation Mono" : u"Liberation Sans");
        // Copies no terminator; the zeroed LOGFONTW supplies it, so a face name must stay shorter
        // than lfFaceName.
        std::copy(face.GetString(), face.GetString() + face.GetLength(), fonts[i].lfFaceName);
    }
    LOGPEN pen{PS_SOLID, POINT{3, 0}, 0};
    LOGBRUSH hollow{BS_NULL, 0, 0};
    LOGBRUSH grey{BS_SOLID, RGB(200, 200, 200), 0};
    long labels = 0;
    for (auto _ : state) {
        // DOCINFO keeps only a pointer to this string, so it is declared outside the page loop and
        // lives until after EndDoc.
        const std::u16string out = (dir.path() + "/labels" + suffix).toStdU16String();
        DOCINFO info;
        info.lpszDocName = u"bench";
        info.lpszOutput = out.c_str();
        printer.StartDoc(&info);
        for (int page = 0; page < pages; ++page) {
            printer.StartPage();
            for (int row = 0; row < 8; ++row)
                for (int col = 0; col < 3; ++col) {
                    const int x = col * cell.x, y = row * cell.y;
                    printer.SelectPen(&pen);
                    printer.SelectBrush(&hollow);
                    printer.Rectangle(RECT{x + 10, y + 10, x + cell.x - 10, y + cell.y - 10});
                    printer.SelectBrush(&grey);
                    printer.Rectangle(RECT{x + 30, y + cell.y - 90, x + cell.x - 30, y + cell.y - 40});
                    // The lot number is unique in a job: page 1, row 2, column 1 gives 24 + 6 + 1
                    // = 31.
                    const std::u16string texts[3] = {u"Article " + std::u16string(1, char16_t(u'A' + col)),
                                                     u"Lot " + QString::number(page * 24 + row * 3 + col).toStdU16String(),
                                                     u"Best before 2027-06-30"};
                    for (int t = 0; t < 3; ++t) {
                        printer.SelectFont(&fonts[t]);
                        printer.TextOut(x + 40, y + 30 + t * 80, texts[t].c_str(), int(texts[t].size()));
                    }
                    ++labels;
                }
            printer.EndPage();
        }
        printer.EndDoc();
    }
    state.counters["pages/s"] = benchmark::Counter(double(pages) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["labels/s"] = benchmark::Counter(double(labels), benchmark::Counter::kIsRate);
}

void BM_PrintPdf(benchmark::State& state) { PrintLabels(state, marlo::gfx::kPdfPrinterName, ".pdf"); }
void BM_PrintPng(benchmark::State& state) { PrintLabels(state, marlo::gfx::kPngPrinterName, ""); }

// One iteration is already a full job, and real time makes the rates count waiting as well as CPU
// work.
BENCHMARK(BM_PrintPdf)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PrintPng)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return RunGuiBenchmarks(argc, argv); }
