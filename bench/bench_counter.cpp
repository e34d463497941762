// Counter steps as the print loop takes them: one million labels, each stepping a counter and
// formatting its printed text (prefix, padding), in steps per second.
#include "variables/CCounter.h"
#include "variables/CCounterField.h"
#include "variables/COutputFormat.h"
#include "variables/CValue.h"
#include "variables/CDigitNumber.h"
#include "variables/VariableKinds.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kSteps = 1000000;

void CounterSteps(benchmark::State& state, WORD base, const char16_t* increment, const char16_t* max,
                  bool format = true)
{
    RegisterVariableKinds();
    CCounterField field(nullptr, TRUE, u"0");
    CCounter& c = *field.GetCounter();
    c.SetBase(base);
    c.SetIncrement(increment);
    c.SetResetValue(u"");
    c.SetMaxValue(max);
    COutputFormat& out = *field.GetOutputFormat();
    out.SetPrefix(u"SN-");
    out.SetPadding(u'0', 8);
    CValue shown;
    for (auto _ : state) {
        for (int i = 0; i < kSteps; ++i) {
            c.SetAdvanced(FALSE);
            c.Advance(1, FALSE);
            c.SetWrapped(FALSE);
            if (format)
                out.FormatWithLimit(shown, *field.GetCurrentValue(), 32);
        }
        benchmark::DoNotOptimize(shown.Text());
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}

void BM_CounterStepsDecimal(benchmark::State& state) { CounterSteps(state, 10, u"+1", u"99999999"); }
void BM_CounterStepsHex(benchmark::State& state) { CounterSteps(state, 16, u"+1", u"FFFFFFFF"); }
void BM_CounterStepsLetters(benchmark::State& state) { CounterSteps(state, 26, u"+B", u"ZZZZZZZZ"); }
// The step alone (the stepped value stored in the variable), to tell it from the formatting.
void BM_CounterStepsUnformatted(benchmark::State& state) { CounterSteps(state, 10, u"+1", u"99999999", false); }

// The digit arithmetic alone: add and compare on an eight-digit value.
void BM_DigitAddCompare(benchmark::State& state)
{
    CDigitNumber n(CDigitNumber::kDecimal);
    const CString max(u"99999999");
    const CString one(u"+1");
    n.SetText(u"00000000");
    for (auto _ : state) {
        n.Add(one);
        benchmark::DoNotOptimize(n.IsGreaterThan(max));
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_CounterStepsDecimal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CounterStepsHex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CounterStepsLetters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CounterStepsUnformatted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DigitAddCompare);
BENCHMARK_MAIN();
