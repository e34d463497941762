// A 10-term formula over ten variables, compiled once and evaluated 1,000,000 times, as a formula
// variable is on every label of a print run. The value callback hands out the variables' texts as
// the variable manager does (a shared string, no copy of its characters). Aim: over 1 M
// evaluations per second.
#include "components/formula/FormulaLibrary.h"

#include <benchmark/benchmark.h>

namespace {

const CString kValues[10] = {u"12", u"3.5", u"40", u"2", u"7", u"100", u"0.25", u"9", u"64", u"1"};

SHORT Info(void*, LPCTSTR name, LONG, tagOBJINFO* info) {
    if (info) info->object = const_cast<CString*>(&kValues[(name[0] - u'A') % 10]);
    return 0;
}

LONG Value(void*, tagOBJINFO* info, tagOBJVALUE* value, LONG) {
    if (!info || !info->object) return 0;
    value->text = *static_cast<const CString*>(info->object);
    return 1;
}

void BM_Formula10Terms(benchmark::State& state) {
    LPTSTR names = nullptr;
    LONG perLabel = 0;
    tagHMSTREAM* h = FLConstruct(u"A + B*2 - C/4 + D*E - F + G*1.5 + H - I/2 + ROUND(J*LABELINDEX(), 2)", &names,
                                 nullptr, Info, &perLabel);
    if (!h) {
        state.SkipWithError("formula refused");
        return;
    }
    double label = 1;
    for (auto _ : state) {
        tagHXVAL v;
        v.number = label;
        label += 1;
        if (FLEvaluate(h, &v, nullptr, nullptr, Value) != 0) state.SkipWithError("evaluation failed");
        benchmark::DoNotOptimize(v.number);
    }
    state.SetItemsProcessed(state.iterations());
    FLDestroy(h, &names);
}

void BM_FormulaTextResult(benchmark::State& state) {
    LPTSTR names = nullptr;
    tagHMSTREAM* h = FLConstruct(u"\"LOT-\" & TEXT(A, \"0000\") & \"/\" & LEFT(C, 1) & GS1MOD10(\"40063813339\" & D)",
                                 &names, nullptr, Info, nullptr);
    for (auto _ : state) {
        tagHXVAL v;
        if (FLEvaluate(h, &v, nullptr, nullptr, Value) != 0) state.SkipWithError("evaluation failed");
        benchmark::DoNotOptimize(v.text);
    }
    state.SetItemsProcessed(state.iterations());
    FLDestroy(h, &names);
}

} // namespace

BENCHMARK(BM_Formula10Terms)->Iterations(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormulaTextResult)->Iterations(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
