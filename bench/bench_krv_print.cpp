// A merge printed to a thermal printer: records of a label with a text of a CSV field, a serial
// counter in the printer's font and the printer's Code 128 of another field, through the
// document's own print call into the ZPL driver's file port. Reports labels per second, with
// the counter counted by the printer (^SF) and, for comparison, with the engine drawing every
// label (a counter bound the printer cannot keep); and a record quantity of 1 and of 1,000 of
// labels without a counter, which the printer repeats: the engine's time does not grow with
// the quantity. (With a counter the printer counts, the engine still steps the counter's
// values over the quantity, so that the next record goes on from the right value.)
// BM_KrvEngineDrawnMemory prints one record as many times as asked with the engine drawing
// every label and reports the process's peak memory: run each size in a process of its own
// (--benchmark_filter=BM_KrvEngineDrawnMemory/10000$), since the peak is the process's.
// With MARLO_BENCH_KEEP_ZPL set to a file name, each benchmark copies the ZPL its last run
// wrote there (a change that should not alter the output is checked by comparing the copies).
#include "../tests/engine/printing/KrvLabel.h"

#include "GuiMain.h"

#include <benchmark/benchmark.h>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>

namespace {

// Reports labels per second and the bytes of ZPL written a label (the last run's file).
void Run(benchmark::State& state, int records, DWORD quantity, bool engineDraws, bool withCounter = true)
{
    QTemporaryDir dir;
    krvlabel::KrvLabel label;
    if (!label.Build(dir.path(), records, withCounter)) {
        state.SkipWithError("cannot make the label");
        return;
    }
    if (engineDraws)
        label.counter->SetMaxValue(u"999990");
    int64_t labels = 0;
    for (auto _ : state) {
        if (!label.Merge(quantity)) {
            state.SkipWithError("the merge print failed");
            return;
        }
        labels += int64_t(records) * quantity;
    }
    state.counters["labels/s"] = benchmark::Counter(double(labels), benchmark::Counter::kIsRate);
    state.counters["bytes/label"] = double(QFileInfo(label.output).size()) / (double(records) * quantity);
    const QString keep = qEnvironmentVariable("MARLO_BENCH_KEEP_ZPL");
    if (!keep.isEmpty()) {
        QFile::remove(keep);
        if (!QFile::copy(label.output, keep))
            state.SkipWithError("cannot keep the ZPL written");
    }
}

// The process's peak resident memory so far, in MB.
double PeakMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_KrvMergeSerialByPrinter(benchmark::State& state) { Run(state, int(state.range(0)), 1, false); }
void BM_KrvMergeSerialByEngine(benchmark::State& state) { Run(state, 1000, 1, true); }
void BM_KrvMergeQuantity(benchmark::State& state) { Run(state, 100, DWORD(state.range(0)), false, false); }
void BM_KrvEngineDrawnMemory(benchmark::State& state)
{
    const double before = PeakMb();
    Run(state, 1, DWORD(state.range(0)), true);
    state.counters["peak MB"] = PeakMb();
    state.counters["peak MB before"] = before;
}

BENCHMARK(BM_KrvMergeSerialByPrinter)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KrvMergeSerialByEngine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KrvMergeQuantity)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KrvEngineDrawnMemory)->Arg(10000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return RunGuiBenchmarks(argc, argv); }
