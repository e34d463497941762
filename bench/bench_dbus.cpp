// Automation over D-Bus: round trips of a property get (the typed GetCount of the test server's
// object) on one peer connection, each call waiting for its answer. Aim: 20,000 calls a second.
#include "platform/automation/dbus/CMarloClient.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>

namespace {

void BM_DBusPropertyGet(benchmark::State& state) {
    int argc = 1;
    char name[] = "bench_dbus";
    char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    marlo::dbus::CMarloClient client;
    QString error;
    if (!client.Start({QStringLiteral(MARLO_TEST_DBUS_SERVER), QStringLiteral("--folder"), dir.path()}, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const QString path = QStringLiteral("/root");
    const QString member = QStringLiteral("org.marlo.Automation.CTestWidget.GetCount");
    QVariantList out;
    for (auto _ : state) {
        if (!client.Call(path, member, {}, &out, &error)) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DBusPropertyGet)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
