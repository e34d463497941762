// The print engine program: starts the engine, serves automation calls from its event loop
// until SIGTERM or SIGINT, then shuts the engine down and exits 0.
#include "core/CMarloApp.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>
#include <QtCore/QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

// The engine's one application object, built before the framework starts.
CMarloApp theApp;

namespace {

int g_signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the event loop reads the byte and quits.
void onStopSignal(int) {
    const char byte = 1;
    ssize_t written = ::write(g_signalPipe[0], &byte, 1);
    (void)written;
}

bool installStopSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return false;
    struct sigaction sa = {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &sa, nullptr) == 0 && ::sigaction(SIGINT, &sa, nullptr) == 0;
}

} // namespace

int main(int argc, char** argv) {
    // Fonts and painting need the GUI application object; the engine never shows a window,
    // so it runs without a display unless one is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!installStopSignals())
        return 1;
    QSocketNotifier notifier(g_signalPipe[1], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&app]() {
        char byte;
        ssize_t got = ::read(g_signalPipe[1], &byte, 1);
        (void)got;
        app.quit();
    });

    if (!theApp.InitInstance())
        return 1;
    app.exec();
    return theApp.ExitInstance();
}
