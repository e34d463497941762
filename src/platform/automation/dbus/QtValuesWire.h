// QtDBus's value types written to and read from libdbus messages, for the client library: numbers,
// bool, QString, QByteArray (ay), QStringList (as), QVariantList (av), QDBusObjectPath,
// QDBusSignature and QDBusVariant both ways; received arrays of other elements and structures
// come back as a QVariantList of their elements, dictionaries as a QVariantMap.
#pragma once
#include <QtCore/QVariant>

#include <dbus/dbus.h>

namespace marlo::dbus {

// Appends a value; false for a type that cannot be sent (or an invalid object path or signature).
bool AppendQtValue(DBusMessageIter* it, const QVariant& value);
// The value at the iterator (the iterator does not move).
QVariant QtValueOf(DBusMessageIter* it);

} // namespace marlo::dbus
