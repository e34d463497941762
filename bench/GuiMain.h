// The main of a benchmark that draws: the benchmarks named on the command line run inside a Qt
// GUI application, offscreen unless QT_QPA_PLATFORM names a platform.
#pragma once
#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <functional>

// ready, when given, runs once the application exists and before the benchmarks.
inline int RunGuiBenchmarks(int argc, char** argv, const std::function<void()>& ready = {})
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (ready)
        ready();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
