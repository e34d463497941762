// Barcode objects on the print path: 10,000 labels, each with one Code 128 and one QR Code
// barcode object whose data changes per label, laid out and drawn through the printer object at
// 300 dpi into the PNG file printer (24 labels, 3 x 8, on an A4 page). What is timed per label:
// the data change and its layout (Recalc), the encoding, and the drawing of both symbols with
// their human-readable line. MARLO_BENCH_LABELS changes the number of labels (default 10,000).
// The same labels go into the PDF file printer too, with the file's size per label (the
// symbols are filled rectangles there: the aim is at most 1 KB a label).
// Afterwards the labels are printed once more and compared with the zint command line on the
// same data.
#include "ZintCli.h"
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "drawing/CDrawBarcode.h"
#include "drawing/QnBarcode.h"
#include "platform/graphics/Spooler.h"
#include "printing/CDriverModels.h"
#include "printing/QnCodeBinding.h"
#include "printing/QnPrinter.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

// The data of label i, as the library benchmark and the zint comparison use it.
QString LinearData(int i) { return QString::asprintf("LBL-%06d-ABC", i); }
QString MatrixData(int i) { return QString::asprintf("https://example.com/item/%06d?lot=42", i); }

int Labels()
{
    bool ok = false;
    const int n = qgetenv("MARLO_BENCH_LABELS").toInt(&ok);
    return ok && n > 0 ? n : 10000;
}

struct Sheet {
    CDriverModels models;
    QnPrinter printer;
    CDocPrintServices services;
    CLabelDoc doc;
    CDrawBarcode* linear = nullptr;
    CDrawBarcode* matrix = nullptr;
    bool pdf = false;
    POINT cell{7000, 3712}; // 70 x 37.12 mm, in 0.01 mm

    explicit Sheet(bool pdf = false) : pdf(pdf)
    {
        InstallQnCodeLibrary();
        printer.SetDriverModels(&models);
        printer.SelectPrinter(pdf ? CString(marlo::gfx::kPdfPrinterName) + u",PDF:"
                                  : CString(marlo::gfx::kPngPrinterName) + u",PNG:",
                              nullptr, nullptr, FALSE);
        if (DEVMODEA* dm = printer.GetDevMode()) {
            dm->dmPaperSize = DMPAPER_A4;
            dm->dmPrintQuality = dm->dmYResolution = 300;
            printer.RealizeDevMode(nullptr);
        }
        services.printer = &printer;
        doc.SetPrintServices(&services);
        linear = Make(60, POINT{300, 300}, 3);
        matrix = Make(123, POINT{4600, 300}, 6);
        // The human-readable line under the linear symbol.
        linear->ChangeDescription([](QnBarcode& d) { d.SetHumanReadable(1); }, TRUE);
    }
    ~Sheet() { doc.SetPrintServices(nullptr); }

    CDrawBarcode* Make(int code, POINT origin, LONG module)
    {
        auto* b = new CDrawBarcode(&doc, origin);
        doc.AddObject(b);
        QnCodeBlock block{};
        block.wSymbology = WORD(code);
        b->ChangeDescription([&](QnBarcode& d) {
            d.SetSymbology(block);
            d.SetModuleXDots(module);
            d.SetModuleYDots(module);
            d.SetHeight(1500);
        });
        b->SetData(CString(u"0"));
        b->Recalc();
        return b;
    }

    // One label: new data for both objects, laid out and drawn at the label's place on the page.
    void Label(int i)
    {
        linear->SetData(CString(LinearData(i)));
        linear->Recalc();
        matrix->SetData(CString(MatrixData(i)));
        matrix->Recalc();
        const int slot = i % 24;
        POINT offset{(slot % 3) * cell.x, (slot / 3) * cell.y};
        linear->Draw(&printer, i + 1, &offset, 1, 0);
        matrix->Draw(&printer, i + 1, &offset, 1, 0);
    }

    // Prints n labels into a job in the folder (labels.png or labels.pdf); the labels drawn.
    int Print(const QString& folder, int n)
    {
        const std::u16string out = (folder + (pdf ? "/labels.pdf" : "/labels.png")).toStdU16String();
        DOCINFO info;
        info.lpszDocName = u"bench";
        info.lpszOutput = out.c_str();
        if (printer.StartDoc(&info) != 1)
            return 0;
        for (int i = 0; i < n; ++i) {
            if (i % 24 == 0)
                printer.StartPage();
            Label(i);
            if (i % 24 == 23 || i == n - 1)
                printer.EndPage();
        }
        printer.EndDoc();
        return n;
    }
};

Sheet* g_sheet = nullptr;
Sheet* g_pdfSheet = nullptr;

// The labels printed by a sheet: labels a second, and for a PDF the file's bytes a label.
void PrintSheet(benchmark::State& state, Sheet* sheet)
{
    QTemporaryDir dir;
    const int n = Labels();
    long labels = 0;
    for (auto _ : state)
        labels += sheet->Print(dir.path(), n);
    state.counters["labels/s"] = benchmark::Counter(double(labels), benchmark::Counter::kIsRate);
    if (sheet->pdf)
        state.counters["bytes/label"] = double(QFileInfo(dir.path() + "/labels.pdf").size()) / std::max(1, n);
}

void BM_BarcodeObjectLabels(benchmark::State& state) { PrintSheet(state, g_sheet); }
BENCHMARK(BM_BarcodeObjectLabels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The labels into a PDF file.
void BM_BarcodeObjectLabelsPdf(benchmark::State& state) { PrintSheet(state, g_pdfSheet); }
BENCHMARK(BM_BarcodeObjectLabelsPdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The same labels drawn without the page files: what the barcode objects cost on their own.
void BM_BarcodeObjectLabelsNoPages(benchmark::State& state)
{
    QTemporaryDir dir;
    const int n = Labels();
    const std::u16string out = (dir.path() + "/labels.png").toStdU16String();
    DOCINFO info;
    info.lpszDocName = u"bench";
    info.lpszOutput = out.c_str();
    g_sheet->printer.StartDoc(&info);
    g_sheet->printer.StartPage();
    long labels = 0;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            g_sheet->Label(i);
        labels += n;
    }
    g_sheet->printer.EndPage();
    g_sheet->printer.EndDoc();
    state.counters["labels/s"] = benchmark::Counter(double(labels), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BarcodeObjectLabelsNoPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    Sheet sheet;
    g_sheet = &sheet;
    Sheet pdfSheet(true);
    g_pdfSheet = &pdfSheet;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The labels printed once more, and the zint command line on the same data.
    const int n = Labels();
    QTemporaryDir dir;
    const auto t0 = std::chrono::steady_clock::now();
    sheet.Print(dir.path(), n);
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("\nbarcode objects: %d labels (Code 128 + QR, 300 dpi, PNG pages) in %.3f s: %.0f labels/s\n", n, ours,
                n / ours);
    const double zint = ZintCliSeconds(n, LinearData, MatrixData);
    if (zint > 0)
        std::printf("zint command line: %d labels in %.3f s: %.0f labels/s; ratio ours / zint = %.1f\n", n, zint,
                    n / zint, zint / ours);
    else
        std::printf("zint command line not available (scripts/setup.sh installs package zint)\n");
    g_sheet = nullptr;
    g_pdfSheet = nullptr;
    return 0;
}
