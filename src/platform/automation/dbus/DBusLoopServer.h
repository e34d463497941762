// The automation server's transport on the engine's own thread: a libdbus peer-to-peer server
// whose sockets the Qt event loop of that thread watches. Messages are read, handled and answered
// there, and values go between VARIANTs and the wire directly (DBusWire.h). What a client sees is
// what CDBusAutomationServer.h describes; this is its transport.
#pragma once
#include "platform/automation/dbus/CDBusAutomationServer.h"

#include <memory>

namespace marlo::dbus {

class CDBusLoopServer {
public:
    explicit CDBusLoopServer(const CDBusAutomationServer::Options& options);
    ~CDBusLoopServer();
    CDBusLoopServer(const CDBusLoopServer&) = delete;
    CDBusLoopServer& operator=(const CDBusLoopServer&) = delete;

    bool Listen(QString* error);
    QString Address() const;
    int ClientCount() const;
    void Shutdown();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace marlo::dbus
