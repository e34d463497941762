// QtDBus's value types written to and read from libdbus messages, for the client library: numbers,
// bool, QString, QByteArray (ay), QStringList (as), QVariantList (av), QDBusObjectPath,
// QDBusSignature, QDBusVariant and DBusStructure (a structure, such as the exact form of a value)
// both ways; received arrays of other elements come back as a QVariantList of their elements,
// dictionaries as a QVariantMap.
#pragma once
#include <QtCore/QVariant>
#include <QtCore/QVariantList>

struct DBusMessageIter;

namespace marlo::dbus {

// A received D-Bus structure: its fields in order.
struct DBusStructure {
    QVariantList fields;
    bool operator==(const DBusStructure&) const = default;
};

// Appends a value; false for a type that cannot be sent (or an invalid object path or signature).
bool AppendQtValue(DBusMessageIter* it, const QVariant& value);
// The value at the iterator (the iterator does not move).
QVariant QtValueOf(DBusMessageIter* it);

} // namespace marlo::dbus

Q_DECLARE_METATYPE(marlo::dbus::DBusStructure)
