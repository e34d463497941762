// A small client of the engine's D-Bus automation, for C++ programs and scripts: it starts an
// engine (or joins one by its address) and calls members of the objects it is handed. It needs
// libdbus and QtDBus's value types only, none of the engine's headers. Each call writes and reads
// the socket on the calling thread. Values are QtDBus's: arguments may be numbers, bool, QString,
// QByteArray (ay), QStringList (as), QVariantList (av), QDBusObjectPath, QDBusSignature,
// QDBusVariant and DBusStructure (QtValuesWire.h); answers come back as the same types, arrays of other elements as a QVariantList of
// their elements, structures as a DBusStructure and dictionaries as a QVariantMap.
//
//   CMarloClient client;
//   QString error;
//   if (!client.Start({"marlou", "--automation"}, &error)) ...
//   QVariantList out;
//   client.Call("/root", "GetCount", {}, &out, &error);
#pragma once
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantList>

#include "platform/automation/dbus/QtValuesWire.h"

#include <map>
#include <memory>

struct DBusConnection;

namespace marlo::dbus {

class CMarloClient {
public:
    CMarloClient();
    ~CMarloClient();
    CMarloClient(const CMarloClient&) = delete;
    CMarloClient& operator=(const CMarloClient&) = delete;

    // Starts an engine (program and its arguments, --automation among them) and reads its
    // address from its first line; detached: the engine lives on when this client goes.
    static QString StartEngine(const QStringList& command, QString* error);
    bool Start(const QStringList& command, QString* error);
    bool Connect(const QString& address, QString* error);
    const QString& Address() const { return m_address; }

    // Calls a member of the typed interface (or, with a dotted name, of any interface) of the
    // object at path; out gets the answer's arguments. On failure *error is "Name: text".
    bool Call(const QString& path, const QString& member, const QVariantList& args, QVariantList* out,
              QString* error);
    // Arguments given as texts, converted to the types the member's introspection declares.
    bool CallWithTexts(const QString& path, const QString& member, const QStringList& args, QVariantList* out,
                       QString* error);
    QString Introspect(const QString& path, QString* error);
    // The typed interfaces of the object at path, as a Markdown list (for the documentation).
    QString DescribeInterfaces(const QString& path, QString* error);

    // An answer's value as text (D-Bus variants and arrays in gdbus's manner).
    static QString Text(const QVariant& value);

    // A member of an object's interfaces: its interface and its in-argument types.
    struct Member {
        QString interfaceName;
        QStringList inTypes;
    };

private:
    // A member's interface and in-argument types, from the introspection of the object at path
    // (null when it has no such member). A path names the same object for as long as the
    // connection lasts, so each member is looked up once, not on every call.
    const Member* LookUp(const QString& path, const QString& iface, const QString& name);
    // The error of a member LookUp did not find: UnknownObject when no engine object is at path
    // (its introspection has no interface of the engine), else UnknownMethod.
    QString NotFound(const QString& path, const QString& member);

    QString m_address;
    DBusConnection* m_connection = nullptr;   // private to this client, held
    std::map<QString, Member> m_members;   // by path, interface and name
};

} // namespace marlo::dbus
