// A shared counter stepped by two processes at once through the shared folder: each step holds
// the counter's file exclusively from its read to its write. Reports steps per second of both
// processes together.
#include "variables/CCounter.h"
#include "variables/CCounterField.h"
#include "variables/CShared.h"
#include "variables/VariableKinds.h"

#include <QtCore/QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kStepsPerProcess = 20000;

int StepMany(int steps)
{
    CCounterField field(nullptr, TRUE, u"0");
    field.SetName(u"BenchSerial");
    CCounter& c = *field.GetCounter();
    c.SetMaxValue(u"99999999");
    c.SetShared(TRUE);
    for (int i = 0; i < steps; ++i) {
        c.Increment();
        if (c.HasStoreError())
            return 1;
    }
    return 0;
}

void SharedCounterTwoProcesses(benchmark::State& state)
{
    RegisterVariableKinds();
    QTemporaryDir dir;
    CShared::SetDefaultFolder(CString(dir.path()));
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(StepMany(kStepsPerProcess));
        const int mine = StepMany(kStepsPerProcess);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (mine != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("a step was not stored");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.counters["steps/s"] = double(2 * kStepsPerProcess) * double(state.iterations()) / total;
    CShared::SetDefaultFolder(CString());
}

// One process alone, for comparison: the cost of the file round trip without contention.
void SharedCounterOneProcess(benchmark::State& state)
{
    RegisterVariableKinds();
    QTemporaryDir dir;
    CShared::SetDefaultFolder(CString(dir.path()));
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        StepMany(1000);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["steps/s"] = 1000.0 * double(state.iterations()) / total;
    CShared::SetDefaultFolder(CString());
}

} // namespace

BENCHMARK(SharedCounterTwoProcesses)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(SharedCounterOneProcess)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
