/*
 * Wraps the D-Bus loop server behind a pimpl, and Serve runs it as a whole program: listen,
 * announce the address, spin the Qt event loop, then shut down.
 */
#include "platform/automation/dbus/CDBusAutomationServer.h"

#include "platform/automation/dbus/DBusLoopServer.h"

#include <QtCore/QCoreApplication>

#include <cstdio>

namespace marlo::dbus {

struct CDBusAutomationServer::Impl {
    explicit Impl(const Options& options) : loop(options), listening(options.listening) {}
    CDBusLoopServer loop;
    std::function<void(const QString& address)> listening;
};

CDBusAutomationServer::CDBusAutomationServer(Options options) : d(std::make_unique<Impl>(options)) {}

// After Serve this is the second Shutdown on the same loop, so the loop's Shutdown must tolerate
// repeated calls.
CDBusAutomationServer::~CDBusAutomationServer() { Shutdown(); }

bool CDBusAutomationServer::Listen(QString* error) { return d->loop.Listen(error); }

int CDBusAutomationServer::Serve(Options options) {
    // Replaces any callback the caller set; quitting is what makes exec() below return.
    options.lastClientGone = [] { QCoreApplication::quit(); };
    CDBusAutomationServer server(std::move(options));
    QString error;
    if (!server.Listen(&error)) {
        std::fprintf(stderr, "automation: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s\n", qPrintable(server.Address()));
    // A piped stdout is block buffered, so without the flush a parent could wait for the address
    // while exec() blocks.
    std::fflush(stdout);
    if (server.d->listening) server.d->listening(server.Address());
    QCoreApplication::exec();
    server.Shutdown();
    return 0;
}

QString CDBusAutomationServer::Address() const { return d->loop.Address(); }

int CDBusAutomationServer::ClientCount() const { return d->loop.ClientCount(); }

void CDBusAutomationServer::Shutdown() { d->loop.Shutdown(); }

} // namespace marlo::dbus
