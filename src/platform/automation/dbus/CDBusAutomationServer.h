// The out-of-process automation server: D-Bus peer to peer over a private Unix socket.
//
// Listen() creates the root object through the class registry (a ProgID served as a local
// server) and listens on "<folder>/engine" in a new 0700 folder (or on a given socket path,
// where nothing may be but a stale socket nobody listens on; only the socket made is removed).
// Each connection is checked for its peer's user (the engine's own only) before anything of it
// is served. A client sees the root object at /root and every object it is handed at
// /obj/<n>; it holds references on them (AddRef/Release, each object handed out adds one) and
// a path whose last reference went, or that was never handed out, answers UnknownObject.
// When a client hangs up, everything it held is released and its sinks are dropped; when the
// last client has gone, the root object is released and the last-client callback runs.
//
// Calls run on the thread that owns the server (the engine's thread), which also reads and writes
// the sockets (DBusLoopServer.h). Events go to a sink the client exports on its own
// connection (Advise with the sink's path): the engine calls the sink's Invoke and waits for its
// answer at most the sink time-out, serving calls meanwhile; a sink that does not answer in time
// is dropped. While the engine is in a print run (the print-run callback says so) such calls
// answer Busy, except the engine's Cancel.
//
// An object the client serves itself (a host handed to a method) is an argument path under
// /client/: the server calls it like a sink (Invoke of the sink interface, same wait), and
// such a path the server hands back is the client's own path again.
//
// One object for every client (the engine: creating its Application withdraws the class), or
// with objectPerClient a new object of the class for each connection, all in this one process
// (a server that serves every client itself, each with an object of its own).
#pragma once
#include "platform/automation/OleInterfaces.h"

#include <QtCore/QString>

#include <functional>
#include <memory>

namespace marlo::dbus {

class CDBusAutomationServer {
public:
    struct Options {
        QString progId;               // the root object's class
        QString socketPath;           // empty: "engine" in a new private folder
        QString folderBase;           // where that folder is made (empty: $XDG_RUNTIME_DIR)
        int sinkTimeoutMs = 5000;     // how long an event waits for a sink's answer
        // After the last client hung up, wait this long for a new one; a server that no client
        // reaches ends this long after it started listening (a minute when this is 0).
        int lingerMs = 0;
        std::function<bool()> printRunActive;   // the engine is printing (engine thread)
        std::function<void()> cancel;           // end the print run as a cancel (engine thread)
        std::function<void()> lastClientGone;   // every client has hung up
        bool objectPerClient = false;           // each connection gets a new object as /root
        // A client has hung up (seen at once, also in the middle of a call; its objects are
        // released later, from the event loop): its /root object, so work done for it can end.
        std::function<void(IDispatch* root)> clientGone;
        std::function<void(const QString& address)> listening;   // Serve: the server listens
    };

    explicit CDBusAutomationServer(Options options);
    ~CDBusAutomationServer();
    CDBusAutomationServer(const CDBusAutomationServer&) = delete;
    CDBusAutomationServer& operator=(const CDBusAutomationServer&) = delete;

    bool Listen(QString* error);
    // The D-Bus address clients connect to.
    QString Address() const;
    int ClientCount() const;
    // Releases every client's objects and the root object, and stops listening.
    void Shutdown();

    // A server program's life: listen, write the address as the first line of stdout, serve
    // until the last client hangs up (or the application quits), release everything. Answers
    // the exit status: 0, or 1 when the server cannot start (the reason on stderr).
    static int Serve(Options options);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace marlo::dbus
