/*
 * Converts QVariants to libdbus message data and back. Sending goes from AppendQtValue into
 * AppendAt, which calls itself for the contents of lists, structures and variants, while
 * SignatureOfValue works out the type string that a variant has to announce before its contents
 * are written. Receiving is QtValueOf, which recurses through sub-iterators, led by the types
 * found in the message. No state is kept between calls except in the message and its iterator.
 */
#include "platform/automation/dbus/QtValuesWire.h"

#include <QtCore/QVariantMap>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusSignature>
#include <QtDBus/QDBusVariant>

#include <dbus/dbus.h>

#include <functional>

namespace marlo::dbus {
// The D-Bus signature of a value as it is sent (empty: a type that cannot be sent).
namespace {

// Must agree with AppendAt type by type: a variant opened with the signature given here accepts
// only a value of exactly that type. A QVariantMap has no entry, so a received dictionary cannot
// be sent back.
QByteArray SignatureOfValue(const QVariant& v) {
    switch (v.metaType().id()) {
    case QMetaType::Bool: return "b";
    case QMetaType::UChar: return "y";
    case QMetaType::Short: return "n";
    case QMetaType::UShort: return "q";
    case QMetaType::Int: return "i";
    case QMetaType::UInt: return "u";
    case QMetaType::LongLong: return "x";
    case QMetaType::ULongLong: return "t";
    case QMetaType::Double: return "d";
    case QMetaType::QString: return "s";
    case QMetaType::QByteArray: return "ay";
    case QMetaType::QStringList: return "as";
    case QMetaType::QVariantList: return "av";
    default: break;
    }
    // These types get their ids at run time, so they cannot be case labels above.
    const int id = v.metaType().id();
    if (id == qMetaTypeId<QDBusObjectPath>()) return "o";
    if (id == qMetaTypeId<QDBusSignature>()) return "g";
    // The content is not looked at here; AppendAt checks it when it opens the variant.
    if (id == qMetaTypeId<QDBusVariant>()) return "v";
    if (id == qMetaTypeId<DBusStructure>()) {
        // Binding to a member of the temporary keeps the whole structure alive as long as the
        // reference.
        const QVariantList& fields = v.value<DBusStructure>().fields;
        if (fields.isEmpty()) return QByteArray();   // D-Bus has no empty structure
        QByteArray sig = "(";
        for (const QVariant& f : fields) {
            // One field that cannot be sent makes the whole structure unsendable. An int followed
            // by a string list gives "i" and "as", so "(ias)".
            const QByteArray field = SignatureOfValue(f);
            if (field.isEmpty()) return QByteArray();
            sig += field;
        }
        return sig + ')';
    }
    return QByteArray();
}

// libdbus wants the address of the char pointer, not the pointer itself, and copies the text
// during the call, so utf8 need only live until the return.
bool AppendString(DBusMessageIter* it, int type, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const char* p = utf8.constData();
    return dbus_message_iter_append_basic(it, type, &p);
}

// libdbus reads as many bytes as the type code implies, so T must have exactly that width. Callers
// name T for this reason: a boolean is a four-byte dbus_bool_t, not a C++ bool.
template <class T> bool AppendBasic(DBusMessageIter* it, int type, T value) {
    return dbus_message_iter_append_basic(it, type, &value);
}

// The signature describes the contents: the element type for an array, the held type for a
// variant, null for a structure.
bool AppendContainer(DBusMessageIter* it, int type, const char* signature, const std::function<bool(DBusMessageIter*)>& fill) {
    DBusMessageIter sub;
    if (!dbus_message_iter_open_container(it, type, signature, &sub)) return false;
    if (!fill(&sub)) {
        // An opened container must be closed or abandoned. After abandoning, the message is
        // unusable, so a caller that gets false has to drop it and build a new one.
        dbus_message_iter_abandon_container(it, &sub);
        return false;
    }
    return dbus_message_iter_close_container(it, &sub);
}

// Containers a value sent may nest (D-Bus allows 32 arrays and 32 structures in one another).
constexpr int kMaxNesting = 32;

bool AppendAt(DBusMessageIter* it, const QVariant& v, int depth);

} // namespace

bool AppendQtValue(DBusMessageIter* it, const QVariant& v) { return AppendAt(it, v, 0); }

namespace {

bool AppendAt(DBusMessageIter* it, const QVariant& v, int depth) {
    // Depth grows by one for each variant or structure entered, and a list's elements count
    // through their variants. The outermost value is at 0, so depth 32 is still written and 33 is
    // refused.
    if (depth > kMaxNesting) return false;
    switch (v.metaType().id()) {
    case QMetaType::Bool: return AppendBasic<dbus_bool_t>(it, DBUS_TYPE_BOOLEAN, v.toBool());
    case QMetaType::UChar: return AppendBasic<unsigned char>(it, DBUS_TYPE_BYTE, v.value<uchar>());
    case QMetaType::Short: return AppendBasic<dbus_int16_t>(it, DBUS_TYPE_INT16, v.value<short>());
    case QMetaType::UShort: return AppendBasic<dbus_uint16_t>(it, DBUS_TYPE_UINT16, v.value<ushort>());
    case QMetaType::Int: return AppendBasic<dbus_int32_t>(it, DBUS_TYPE_INT32, v.toInt());
    case QMetaType::UInt: return AppendBasic<dbus_uint32_t>(it, DBUS_TYPE_UINT32, v.toUInt());
    case QMetaType::LongLong: return AppendBasic<dbus_int64_t>(it, DBUS_TYPE_INT64, v.toLongLong());
    case QMetaType::ULongLong: return AppendBasic<dbus_uint64_t>(it, DBUS_TYPE_UINT64, v.toULongLong());
    case QMetaType::Double: return AppendBasic<double>(it, DBUS_TYPE_DOUBLE, v.toDouble());
    case QMetaType::QString: return AppendString(it, DBUS_TYPE_STRING, v.toString());
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        return AppendContainer(it, DBUS_TYPE_ARRAY, "y", [&](DBusMessageIter* a) {
            // As with strings, libdbus takes the address of the pointer to the bytes.
            const char* p = b.constData();
            return dbus_message_iter_append_fixed_array(a, DBUS_TYPE_BYTE, &p, int(b.size())) != 0;
        });
    }
    case QMetaType::QStringList:
        return AppendContainer(it, DBUS_TYPE_ARRAY, "s", [&](DBusMessageIter* a) {
            for (const QString& e : v.toStringList())
                if (!AppendString(a, DBUS_TYPE_STRING, e)) return false;
            return true;
        });
    case QMetaType::QVariantList:
        return AppendContainer(it, DBUS_TYPE_ARRAY, "v", [&](DBusMessageIter* a) {
            for (const QVariant& e : v.toList()) {
                // A list's elements are variants; an element given as a variant already is not
                // wrapped twice.
                const QVariant inner = e.metaType().id() == qMetaTypeId<QDBusVariant>() ? e.value<QDBusVariant>().variant() : e;
                // Each element has its own signature, so a list of 5 and "a" goes out as variants
                // of "i" and "s". An invalid QVariant has none and fails the whole list.
                const QByteArray sig = SignatureOfValue(inner);
                if (sig.isEmpty() || !dbus_signature_validate_single(sig.constData(), nullptr) || !AppendContainer(a, DBUS_TYPE_VARIANT, sig.constData(),
                                                      [&](DBusMessageIter* x) { return AppendAt(x, inner, depth + 1); }))
                    return false;
            }
            return true;
        });
    default: break;
    }
    const int id = v.metaType().id();
    if (id == qMetaTypeId<QDBusObjectPath>()) {
        const QString path = v.value<QDBusObjectPath>().path();
        // Checked first because libdbus treats a malformed path as a programming error rather than
        // an ordinary failure. An empty path is refused too, since a path starts with a slash.
        return dbus_validate_path(path.toUtf8().constData(), nullptr) && AppendString(it, DBUS_TYPE_OBJECT_PATH, path);
    }
    if (id == qMetaTypeId<QDBusSignature>()) {
        const QString sig = v.value<QDBusSignature>().signature();
        // Unlike the single-type check used for containers, this one accepts any number of
        // complete types, including none.
        return dbus_signature_validate(sig.toUtf8().constData(), nullptr) && AppendString(it, DBUS_TYPE_SIGNATURE, sig);
    }
    if (id == qMetaTypeId<DBusStructure>()) {
        const QVariantList& fields = v.value<DBusStructure>().fields;
        const QByteArray sig = SignatureOfValue(v);
        // Validation also catches signatures beyond D-Bus's length or nesting limits before
        // anything is opened. Fields are written bare, without variants around them.
        return !sig.isEmpty() && dbus_signature_validate_single(sig.constData(), nullptr) && AppendContainer(it, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* x) {
                   for (const QVariant& f : fields)
                       if (!AppendAt(x, f, depth + 1)) return false;
                   return true;
               });
    }
    if (id == qMetaTypeId<QDBusVariant>()) {
        const QVariant inner = v.value<QDBusVariant>().variant();
        const QByteArray sig = SignatureOfValue(inner);
        return !sig.isEmpty() && dbus_signature_validate_single(sig.constData(), nullptr) &&
               AppendContainer(it, DBUS_TYPE_VARIANT, sig.constData(), [&](DBusMessageIter* x) { return AppendAt(x, inner, depth + 1); });
    }
    return false;
}

} // namespace

QVariant QtValueOf(DBusMessageIter* it) {
    switch (dbus_message_iter_get_arg_type(it)) {
    case DBUS_TYPE_BOOLEAN: {
        dbus_bool_t b = 0;
        dbus_message_iter_get_basic(it, &b);
        return QVariant(bool(b));
    }
    case DBUS_TYPE_BYTE: {
        unsigned char x = 0;
        dbus_message_iter_get_basic(it, &x);
        // fromValue keeps the narrow type. The plain QVariant constructor would promote it to int,
        // and sending it again would give "i" instead of "y".
        return QVariant::fromValue(uchar(x));
    }
    case DBUS_TYPE_INT16: {
        dbus_int16_t x = 0;
        dbus_message_iter_get_basic(it, &x);
        return QVariant::fromValue(short(x));
    }
    case DBUS_TYPE_UINT16: {
        dbus_uint16_t x = 0;
        dbus_message_iter_get_basic(it, &x);
        return QVariant::fromValue(ushort(x));
    }
    case DBUS_TYPE_INT32: {
        dbus_int32_t x = 0;
        dbus_message_iter_get_basic(it, &x);
        return QVariant(int(x));
    }
    case DBUS_TYPE_UINT32: {
        dbus_uint32_t x = 0;
        dbus_message_iter_get_basic(it, &x);
        return QVariant(uint(x));
    }
    case DBUS_TYPE_INT64: {
        dbus_int64_t x = 0;
        dbus_message_iter_get_basic(it, &x);
        return QVariant(qlonglong(x));
    }
    case DBUS_TYPE_UINT64: {
        dbus_uint64_t x = 0;
        dbus_message_iter_get_basic(it, &x);
        return QVariant(qulonglong(x));
    }
    case DBUS_TYPE_DOUBLE: {
        double x = 0;
        dbus_message_iter_get_basic(it, &x);
        return QVariant(x);
    }
    case DBUS_TYPE_STRING:
    case DBUS_TYPE_OBJECT_PATH:
    case DBUS_TYPE_SIGNATURE: {
        const char* p = nullptr;
        const int type = dbus_message_iter_get_arg_type(it);
        dbus_message_iter_get_basic(it, &p);
        // p points into the message's own memory; fromUtf8 makes the copy that outlives it.
        const QString text = QString::fromUtf8(p ? p : "");
        if (type == DBUS_TYPE_OBJECT_PATH) return QVariant::fromValue(QDBusObjectPath(text));
        if (type == DBUS_TYPE_SIGNATURE) return QVariant::fromValue(QDBusSignature(text));
        return text;
    }
    case DBUS_TYPE_VARIANT: {
        DBusMessageIter sub;
        dbus_message_iter_recurse(it, &sub);
        // The wrapper is kept, so a variant holding 5 stays distinct from a bare 5.
        return QVariant::fromValue(QDBusVariant(QtValueOf(&sub)));
    }
    case DBUS_TYPE_ARRAY: {
        // Comes from the array's signature, not its first element, so an empty "ay" still gives a
        // QByteArray and an empty "as" a QStringList.
        const int element = dbus_message_iter_get_element_type(it);
        DBusMessageIter sub;
        dbus_message_iter_recurse(it, &sub);
        if (element == DBUS_TYPE_BYTE) {
            const char* bytes = nullptr;
            int n = 0;
            // Hands back a pointer into the message; the QByteArray constructor copies the bytes.
            dbus_message_iter_get_fixed_array(&sub, &bytes, &n);
            return QByteArray(bytes, n);
        }
        if (element == DBUS_TYPE_STRING) {
            QStringList list;
            for (; dbus_message_iter_get_arg_type(&sub) != DBUS_TYPE_INVALID; dbus_message_iter_next(&sub))
                list << QtValueOf(&sub).toString();
            return list;
        }
        if (element == DBUS_TYPE_DICT_ENTRY) {
            QVariantMap map;
            for (; dbus_message_iter_get_arg_type(&sub) != DBUS_TYPE_INVALID; dbus_message_iter_next(&sub)) {
                DBusMessageIter entry;
                dbus_message_iter_recurse(&sub, &entry);
                // An entry holds exactly two values, the key and then the value, so one step
                // forward reaches the value.
                const QVariant key = QtValueOf(&entry);
                dbus_message_iter_next(&entry);
                const QVariant k = key.metaType().id() == qMetaTypeId<QDBusObjectPath>() ? QVariant(key.value<QDBusObjectPath>().path()) : key;
                // Keys become text, so an integer key 7 is found under "7". The map sorts by key,
                // losing the order of arrival, and a repeated key keeps its last value.
                map.insert(k.toString(), QtValueOf(&entry));
            }
            return map;
        }
        // The element type is not recorded: an "ai" of 1 and 2 becomes a list of two ints, which
        // would be sent again as "av". Elements of a received "av" are QDBusVariants, which
        // AppendAt does not wrap twice.
        QVariantList list;
        for (; dbus_message_iter_get_arg_type(&sub) != DBUS_TYPE_INVALID; dbus_message_iter_next(&sub))
            list << QtValueOf(&sub);
        return list;
    }
    case DBUS_TYPE_STRUCT: {
        DBusMessageIter sub;
        dbus_message_iter_recurse(it, &sub);
        DBusStructure structure;
        for (; dbus_message_iter_get_arg_type(&sub) != DBUS_TYPE_INVALID; dbus_message_iter_next(&sub))
            structure.fields << QtValueOf(&sub);
        return QVariant::fromValue(structure);
    }
    // An iterator at its end, or a type not handled above such as a file descriptor, gives an
    // invalid QVariant.
    default: return QVariant();
    }
}


} // namespace marlo::dbus
