// Automation over D-Bus: round trips of a property get (the typed GetCount of the test server's
// object) on one peer connection, each call waiting for its answer. Aim: 20,000 calls a second.
//
// Two clients of the same server: the client library (QtDBus: each call goes from the calling
// thread to QtDBus's connection thread and its answer comes back the same way), and a client
// made of libdbus alone that writes and reads the socket on the calling thread. The second shows
// what the server itself costs a round trip; the gap between the two is the client's.
#include "platform/automation/dbus/CMarloClient.h"

#include <benchmark/benchmark.h>

#include <dbus/dbus.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>

namespace {

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "bench_dbus";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// The member by its full name, or by its name alone (the client finds its interface).
void BM_DBusPropertyGet(benchmark::State& state, const char* memberName) {
    App();
    QTemporaryDir dir;
    marlo::dbus::CMarloClient client;
    QString error;
    if (!client.Start({QStringLiteral(MARLO_TEST_DBUS_SERVER), QStringLiteral("--folder"), dir.path()}, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const QString path = QStringLiteral("/root");
    const QString member = QString::fromLatin1(memberName);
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
BENCHMARK_CAPTURE(BM_DBusPropertyGet, full_name, "org.marlo.Automation.CTestWidget.GetCount")
    ->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_DBusPropertyGet, name_alone, "GetCount")->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void BM_DBusPropertyGetLibdbusClient(benchmark::State& state) {
    App();
    QTemporaryDir dir;
    QString why;
    const QString address = marlo::dbus::CMarloClient::StartEngine(
        {QStringLiteral(MARLO_TEST_DBUS_SERVER), QStringLiteral("--folder"), dir.path()}, &why);
    if (address.isEmpty()) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* c = dbus_connection_open_private(address.toUtf8().constData(), &error);
    if (!c) {
        state.SkipWithError(error.message);
        dbus_error_free(&error);
        return;
    }
    for (auto _ : state) {
        DBusMessage* call = dbus_message_new_method_call(nullptr, "/root", "org.marlo.Automation.CTestWidget", "GetCount");
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, call, 30000, &error);
        dbus_message_unref(call);
        dbus_int32_t count = -1;
        if (!reply || !dbus_message_get_args(reply, &error, DBUS_TYPE_INT32, &count, DBUS_TYPE_INVALID)) {
            state.SkipWithError(dbus_error_is_set(&error) ? error.message : "no answer");
            if (reply) dbus_message_unref(reply);
            break;
        }
        dbus_message_unref(reply);
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations());
    dbus_error_free(&error);
    dbus_connection_close(c);
    dbus_connection_unref(c);
}
BENCHMARK(BM_DBusPropertyGetLibdbusClient)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
