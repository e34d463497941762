// How the work of an operation grows with its input, measured without a time limit: a test runs
// the same operation on a small and on a larger input in one process and compares the processor
// time of the two. A loaded machine slows both alike, so the ratio holds where a bound in seconds
// would not; a wide factor between the ratio the right complexity gives and the ratio the wrong
// one gives keeps the check clear of noise. Speed itself is measured by the benchmarks.
#pragma once

#include <algorithm>
#include <ctime>
#include <limits>

namespace marlo::test {

// The processor time the process has used so far, in seconds.
inline double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The least processor time of `runs` runs of work(): the run the machine disturbed least.
template <class Work> double LeastCpuSeconds(Work&& work, int runs = 3)
{
    double least = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        const double start = ProcessCpuSeconds();
        work();
        least = std::min(least, ProcessCpuSeconds() - start);
    }
    return least;
}

// How many times longer work(big) takes than work(small), each the least of `runs` runs. The
// runs of the two sizes take turns, so that a busy spell of the machine falls on both alike. For
// sizes n and 8n, work linear in its input gives about 8 and quadratic work about 64.
template <class Work> double GrowthRatio(Work&& work, int small, int big, int runs = 5)
{
    double a = std::numeric_limits<double>::max(), b = a;
    for (int i = 0; i < runs; ++i) {
        a = std::min(a, LeastCpuSeconds([&] { work(small); }, 1));
        b = std::min(b, LeastCpuSeconds([&] { work(big); }, 1));
    }
    // a clock step of zero for the small input would make any ratio infinite
    return b / std::max(a, 1e-6);
}

// The ratio of n against 8n under which work counts as about linear (n log n and a cache that the
// larger input outgrows included): four times the 8 of linear work, half the 64 of quadratic work.
constexpr double kLinearAt8x = 32.0;

} // namespace marlo::test
