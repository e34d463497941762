// A merge printed to a thermal printer: 1,000 records of a label with a text of a CSV field, a
// serial counter in the printer's font and the printer's Code 128 of another field, through the
// document's own print call into the ZPL driver's file port. Reports labels per second, with
// the counter counted by the printer (^SF) and, for comparison, with the engine drawing every
// label (a counter bound the printer cannot keep); and a record quantity of 1 and of 1,000 of
// labels without a counter, which the printer repeats: the engine's time does not grow with
// the quantity. (With a counter the printer counts, the engine still steps the counter's
// values over the quantity, so that the next record goes on from the right value.)
#include "../tests/engine/printing/KrvLabel.h"

#include "GuiMain.h"

#include <benchmark/benchmark.h>
#include <QTemporaryDir>

namespace {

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
}

void BM_KrvMergeSerialByPrinter(benchmark::State& state) { Run(state, 1000, 1, false); }
void BM_KrvMergeSerialByEngine(benchmark::State& state) { Run(state, 1000, 1, true); }
void BM_KrvMergeQuantity(benchmark::State& state) { Run(state, 100, DWORD(state.range(0)), false, false); }

BENCHMARK(BM_KrvMergeSerialByPrinter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KrvMergeSerialByEngine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KrvMergeQuantity)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return RunGuiBenchmarks(argc, argv); }
