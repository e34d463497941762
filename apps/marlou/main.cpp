// The print engine program: starts the engine, serves automation calls from its event loop
// until SIGTERM or SIGINT, then shuts the engine down and exits 0. Started with --automation it
// serves its Application to D-Bus clients and ends when the last of them hangs up.
#include "core/CMarloApp.h"
#include "platform/automation/dbus/CDBusAutomationServer.h"
#include "printing/CPrintRecordManager.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVirtualObject>
#include <QtGui/QGuiApplication>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The class a client drives: the engine's Application object.
constexpr const char16_t* kDefaultAutomationProgID = u"Marlo.Application";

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

// The start switches an automation server is launched with on Windows ("/Embedding",
// "/Automation", "/Register", ...). Start-up registers the class factory and waits for
// clients whatever they say, so they are accepted and change nothing. Returns the
// arguments with those switches taken out, spelt in any case and with "/" or "-", except
// --automation itself: the engine's own option (serve automation clients over D-Bus).
QStringList withoutServerSwitches(const QStringList& args) {
    static const char* const known[] = {"embedding", "automation", "register", "regserver",
                                        "unregister", "unregserver"};
    QStringList rest;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString a = args[i];
        bool server = false;
        if (i > 0 && (a.startsWith(u'/') || a.startsWith(u'-'))) {
            QString name = a.mid(a.startsWith(u"--") ? 2 : 1).toLower();
            for (const char* k : known) server = server || name == QLatin1String(k);
            if (a == u"--automation") server = false;
        }
        if (!server) rest << a;
    }
    return rest;
}

// With --session-bus the engine also owns this name on the user's session bus, where its
// object answers the peer address clients connect to: a service file of that name lets the bus
// start the engine when a client asks for it (docs/automation.md). Handing the address out
// hands out the engine's one Application: the engine then gives the name up, so the next client
// that asks for it starts an engine of its own.
constexpr const char* kBusName = "org.marlo.Engine";
constexpr const char* kBusPath = "/engine";
constexpr const char* kBusInterface = "org.marlo.Automation.Engine";

class CBusAddressObject final : public QDBusVirtualObject {
public:
    explicit CBusAddressObject(QString address) : m_address(std::move(address)) {}
    QString introspect(const QString&) const override {
        return QStringLiteral("  <interface name=\"%1\">\n"
                              "    <method name=\"Address\">\n"
                              "      <arg name=\"address\" type=\"s\" direction=\"out\"/>\n"
                              "    </method>\n"
                              "  </interface>\n")
            .arg(QLatin1String(kBusInterface));
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        const QString iface = message.interface();
        if (message.member() == QLatin1String("Introspect") &&
            (iface.isEmpty() || iface == QLatin1String("org.freedesktop.DBus.Introspectable"))) {
            connection.send(message.createReply(
                QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                               "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n") +
                introspect(QString()) +
                QStringLiteral("  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
                               "    <method name=\"Introspect\">\n"
                               "      <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
                               "    </method>\n"
                               "  </interface>\n</node>\n")));
        } else if (message.member() == QLatin1String("Address") &&
                   (iface.isEmpty() || iface == QLatin1String(kBusInterface))) {
            if (m_given.exchange(true)) {
                // Asked in the instant before the name went (two clients started together):
                // this engine's Application belongs to the first.
                connection.send(message.createErrorReply(
                    QStringLiteral("org.marlo.Automation.Error.Busy"),
                    QStringLiteral("this engine serves another client: ask %1 again for an engine of your own")
                        .arg(QLatin1String(kBusName))));
                return true;
            }
            connection.send(message.createReply(m_address));
            // The name goes from the engine's own thread (this may run on QtDBus's).
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] {
                QDBusConnection::sessionBus().unregisterService(QLatin1String(kBusName));
            }, Qt::QueuedConnection);
        } else {
            connection.send(message.createErrorReply(QStringLiteral("org.marlo.Automation.Error.UnknownMethod"),
                                                     message.member()));
        }
        return true;
    }

private:
    QString m_address;
    std::atomic<bool> m_given{false};
};

// Owns the bus name and answers the address; a bus that cannot be reached or a name another
// engine owns changes nothing of the peer-to-peer service.
void OfferOnSessionBus(const QString& address) {
    static CBusAddressObject object(address);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.registerVirtualObject(QLatin1String(kBusPath), &object) ||
        !bus.registerService(QLatin1String(kBusName)))
        std::fprintf(stderr, "marlou: the name %s is not offered on the session bus\n", kBusName);
}

struct AutomationOptions {
    bool serve = false;
    bool sessionBus = false;
    marlo::dbus::CDBusAutomationServer::Options server;
};

// Answers --help and --version, refuses what the engine does not know. Returns -1 when the
// engine is to start, else the exit code.
int parseCommandLine(const QCoreApplication& app, AutomationOptions* automation) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Marlo label print engine: starts the engine against its product folder as an automation\n"
        "server would, registers it and waits until it gets SIGTERM or SIGINT (without --automation\n"
        "no client program can reach it). The switches /Embedding, /Automation, /Register and\n"
        "/Unregister of a Windows automation server are accepted; start-up registers the engine\n"
        "whatever they say.\n\n"
        "Environment: MARLO_REGISTRY_USER and MARLO_REGISTRY_MACHINE name the files that stand in\n"
        "for the user's and the machine's registry; the \"Product Path\" value of the user's\n"
        "registry names the product folder (settings, printer list, users). The string table,\n"
        "device lists and stock files are read from the program's own folder."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption serve(QStringLiteral("automation"),
                                   QStringLiteral("Serve the Application object (or the class of --progid) to "
                                                  "D-Bus clients of the same user, peer to peer: the engine writes "
                                                  "its D-Bus address as the first line of its output and ends when "
                                                  "its last client hangs up (see docs/automation.md)."));
    const QCommandLineOption progId(QStringLiteral("progid"),
                                    QStringLiteral("With --automation: the class served (default %1).")
                                        .arg(QString::fromUtf16(kDefaultAutomationProgID)),
                                    QStringLiteral("progid"));
    const QCommandLineOption socket(QStringLiteral("socket"),
                                    QStringLiteral("With --automation: listen on this socket path in place of a "
                                                   "new private folder under $XDG_RUNTIME_DIR."),
                                    QStringLiteral("path"));
    const QCommandLineOption sinkTimeout(QStringLiteral("sink-timeout"),
                                         QStringLiteral("With --automation: how long an event waits for a "
                                                        "client's sink, in milliseconds (default 5000)."),
                                         QStringLiteral("ms"));
    const QCommandLineOption linger(QStringLiteral("linger"),
                                    QStringLiteral("With --automation: after the last client hung up, wait "
                                                   "this long for another one (milliseconds, default 0); an "
                                                   "engine no client reaches ends this long after its start "
                                                   "(a minute without --linger)."),
                                    QStringLiteral("ms"));
    const QCommandLineOption sessionBus(QStringLiteral("session-bus"),
                                        QStringLiteral("With --automation: also own the name org.marlo.Engine on "
                                                       "the session bus, whose object /engine answers the address."));
    parser.addOptions({serve, progId, socket, sinkTimeout, linger, sessionBus});
    const QStringList args = withoutServerSwitches(app.arguments());
    if (!parser.parse(args)) {
        std::fprintf(stderr, "marlou: %s\nTry 'marlou --help'.\n", qPrintable(parser.errorText()));
        return 2;
    }
    // The help option brings "--help-all" with it: the help with the options every Qt program
    // takes (-platform, ...), which the parser prints itself before it ends the program.
    if (parser.isSet(QStringLiteral("help-all")) && !parser.isSet(help))
        parser.process(args);
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("marlou %s\n", qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    automation->serve = parser.isSet(serve);
    auto& o = automation->server;
    o.progId = parser.isSet(progId) ? parser.value(progId) : QString::fromUtf16(kDefaultAutomationProgID);
    o.socketPath = parser.value(socket);
    if (parser.isSet(sinkTimeout)) o.sinkTimeoutMs = parser.value(sinkTimeout).toInt();
    if (parser.isSet(linger)) o.lingerMs = parser.value(linger).toInt();
    automation->sessionBus = parser.isSet(sessionBus);
    if (!automation->serve && (parser.isSet(progId) || parser.isSet(socket) || parser.isSet(sinkTimeout) ||
                               parser.isSet(linger) || parser.isSet(sessionBus))) {
        std::fprintf(stderr, "marlou: --progid, --socket, --sink-timeout, --linger and --session-bus go with "
                             "--automation\n");
        return 2;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr,
                     "marlou: unexpected argument '%s': the engine opens no file from its command "
                     "line; client programs open documents through automation.\nTry 'marlou --help'.\n",
                     qPrintable(parser.positionalArguments().first()));
        return 2;
    }
    return -1;
}

// The stop signals are caught before any start-up code runs, the libraries' static
// initialisers included (the loader runs the program's pre-initialisers first), so a SIGTERM
// that arrives during start-up still ends the engine through its shut-down steps.
bool g_stopSignalsInstalled = false;
void installStopSignalsFirst(int, char**, char**) { g_stopSignalsInstalled = installStopSignals(); }
[[gnu::section(".preinit_array"), gnu::used]] void (*const g_preinit)(int, char**, char**) = installStopSignalsFirst;

} // namespace

// The engine's one application object, built before the framework starts.
CMarloApp theApp;

int main(int argc, char** argv) {
    if (!g_stopSignalsInstalled) {
        std::fprintf(stderr, "marlou: cannot install the stop signal handlers: %s\n", std::strerror(errno));
        return 1;
    }
    // Fonts and painting need the GUI application object; the engine never shows a window,
    // so it runs without a display unless one is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setApplicationName(QStringLiteral("marlou"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MARLO_VERSION));
    QGuiApplication app(argc, argv);
    AutomationOptions automation;
    if (int code = parseCommandLine(app, &automation); code >= 0)
        return code;
    QSocketNotifier notifier(g_signalPipe[1], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&app]() {
        char byte;
        ssize_t got = ::read(g_signalPipe[1], &byte, 1);
        (void)got;
        // A stop signal that arrives in the middle of a print run (read while the run serves its
        // clients) ends the run as a cancel first. A printer that waits for its port while the
        // shut-down ends a run left open no longer waits either: the signal asked to stop now.
        CPrintRecordManager::StopRuns();
        app.quit();
    });

    if (!theApp.InitInstance())
        return 1;
    if (automation.serve) {
        // Calls of other clients answer Busy while a print request is under way.
        automation.server.printRunActive = [] {
            const CPrintRecordManager* m = CPrintRecordManager::GetCurrent();
            return m && m->IsBusy();
        };
        automation.server.cancel = [] {
            if (CPrintRecordManager* m = CPrintRecordManager::GetCurrent()) m->CancelRun();
        };
        // A print run without an event sink never returns to the event loop: it reads its
        // clients' messages now and then, so that a Cancel or a hang-up ends it at once.
        CPrintRecordManager::SetRunServiceHook([] { QCoreApplication::processEvents(); });
        if (automation.sessionBus) automation.server.listening = OfferOnSessionBus;
        const int status = marlo::dbus::CDBusAutomationServer::Serve(std::move(automation.server));
        const int exitStatus = theApp.ExitInstance();
        // Everything of the engine is shut down and written: the process ends here. QtDBus's
        // clean-up at exit waits for its own thread, which can be stuck on a lock of a peer
        // connection that has just gone, and the engine would then never end after its last
        // client hung up.
        std::fflush(nullptr);
        std::_Exit(status ? status : exitStatus);
    }
    app.exec();
    return theApp.ExitInstance();
}
