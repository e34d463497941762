// A merge print as a user runs it: a label of a text of a CSV field, a Code 128 of another
// field, a counter and a date (70 x 29.7 mm, 30 labels on an A4 sheet), merged from a CSV of
// 10,000 and then 100,000 records through the document's own print call into the PDF printer.
// Reports labels per second, the process's peak resident memory after each size (the PDF is
// written as it goes, so the peak stays flat from 10,000 to 100,000 labels) and the PDF's
// bytes per label.
#include "../tests/engine/printing/MergeLabel.h"

#include "GuiMain.h"

#include <benchmark/benchmark.h>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>

namespace {

double PeakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

void BM_MergePrintToPdf(benchmark::State& state)
{
    const int records = int(state.range(0));
    QTemporaryDir dir;
    const QString csv = dir.filePath("records.csv");
    const QString pdf = dir.filePath("merge.pdf");
    if (!mergelabel::WriteCsv(csv, records)) {
        state.SkipWithError("cannot write the CSV");
        return;
    }
    mergelabel::MergeLabel label;
    if (!label.Build(csv, marlo::gfx::kPdfPrinterName + u",PDF:")) {
        state.SkipWithError("cannot make the label");
        return;
    }
    int64_t labels = 0;
    for (auto _ : state) {
        if (!label.Merge(pdf)) {
            state.SkipWithError("the merge print failed");
            return;
        }
        labels += records;
    }
    state.counters["labels/s"] = benchmark::Counter(double(labels), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = PeakRssMb();
    state.counters["bytes/label"] = double(QFileInfo(pdf).size()) / records;
}
BENCHMARK(BM_MergePrintToPdf)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return RunGuiBenchmarks(argc, argv); }
