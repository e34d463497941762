/*
 * Carries out automation calls to an engine over a private libdbus connection, blocking the
 * calling thread until the answer comes. An engine is started and its address read from its first
 * line, or an address is given; once connected, members are called with ready values or with
 * texts. Texts, and member names without an interface, need the object's introspection XML, which
 * is parsed once per member and kept until the next connect. Introspection is itself an ordinary
 * call, made with a full interface name. Failures come back as false, null or an empty text, with
 * the reason in the caller's error string where one is passed.
 */
#include "platform/automation/dbus/CMarloClient.h"

#include "platform/automation/dbus/QtValuesWire.h"

#include <QtCore/QFile>
#include <QtCore/QXmlStreamReader>
#include <QtCore/QDeadlineTimer>

#include <chrono>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusSignature>
#include <QtDBus/QDBusVariant>

#include <dbus/dbus.h>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <functional>
#include <vector>

namespace marlo::dbus {
namespace {

// This bounds the whole wait for one answer, however many other messages arrive in between.
constexpr int kCallTimeoutMs = 600000;   // a print may take long
constexpr int kSpinMicroseconds = 60;      // how long a call looks for its answer before sleeping

// Splits at the last dot: "org.marlo.Automation.Object.Invoke" gives the interface
// "org.marlo.Automation.Object" and the name "Invoke". Without a dot the interface is empty, which
// callers take as "look it up".
QString InterfaceOf(const QString& member, const QString& path, QString* name) {
    const int dot = member.lastIndexOf(u'.');
    *name = dot < 0 ? member : member.mid(dot + 1);
    return dot < 0 ? QString() : member.left(dot);
}

using MemberInfo = CMarloClient::Member;

// The in-argument types of a member, from introspection XML.
bool FindMember(const QString& xml, const QString& iface, const QString& name, MemberInfo* info) {
    // One forward pass: the current interface is remembered, and a matching method collects its
    // arguments until its end tag. Empty or broken XML ends the loop with false.
    QXmlStreamReader r(xml);
    QString current;
    bool inside = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == u"interface") current = r.attributes().value(QLatin1String("name")).toString();
        else if (r.isStartElement() && r.name() == u"method") {
            // With no interface asked for, only the engine's own interfaces match, so a bare "Get"
            // never lands on org.freedesktop.DBus.Properties. The first match in document order
            // wins, and the engine writes its generic interface before the typed one.
            inside = r.attributes().value(QLatin1String("name")) == name && (iface.isEmpty() || current == iface) &&
                     (!iface.isEmpty() || current.startsWith(u"org.marlo.Automation."));
            if (inside) {
                info->interfaceName = current;
                info->inTypes.clear();
            }
        } else if (r.isEndElement() && r.name() == u"method" && inside) {
            return true;
        } else if (r.isStartElement() && r.name() == u"arg" && inside &&
                   r.attributes().value(QLatin1String("direction")) != u"out") {
            // Every argument not marked "out" counts as an in-argument, one without a direction
            // included.
            info->inTypes << r.attributes().value(QLatin1String("type")).toString();
        }
    }
    return false;
}

// The QVariant must hold exactly the C++ type of the signature, since the wire type is chosen from
// it later. Container types such as "as" have no text form here and leave *ok false.
QVariant FromText(const QString& type, const QString& text, bool* ok) {
    *ok = true;
    if (type == u"s") return text;
    if (type == u"o") return QVariant::fromValue(QDBusObjectPath(text));
    // Only the exact words are taken: "True" or "1" is a type mismatch, not a false.
    if (type == u"b") {
        *ok = text == u"true" || text == u"false";
        return text == u"true";
    }
    if (type == u"d") return text.toDouble(ok);
    if (type == u"y") return QVariant::fromValue(uchar(text.toUShort(ok)));
    // fromValue keeps the 16-bit type; a plain QVariant made from a short would hold an int.
    if (type == u"n") return QVariant::fromValue(text.toShort(ok));
    if (type == u"q") return QVariant::fromValue(text.toUShort(ok));
    if (type == u"i") return text.toInt(ok);
    if (type == u"u") return text.toUInt(ok);
    if (type == u"x") return text.toLongLong(ok);
    if (type == u"t") return text.toULongLong(ok);
    if (type == u"v") {
        // A number when it reads as one, else a text.
        bool number = false;
        // "12" is sent as the int 12, while "12.5" and "3000000000" (too large for an int) are
        // sent as texts.
        const int i = text.toInt(&number);
        return QVariant::fromValue(QDBusVariant(number ? QVariant(i) : QVariant(text)));
    }
    *ok = false;
    return {};
}

} // namespace

CMarloClient::CMarloClient() = default;

// A private libdbus connection must be closed by its owner before the last reference goes; unref
// alone is not enough.
CMarloClient::~CMarloClient() {
    if (m_connection) {
        dbus_connection_close(m_connection);
        dbus_connection_unref(m_connection);
    }
}

QString CMarloClient::StartEngine(const QStringList& command, QString* error) {
    if (command.isEmpty()) {
        *error = QStringLiteral("no engine program given");
        return QString();
    }
    // The engine's first line comes through a pipe; the engine then lives on by itself (a new
    // session, so it outlives this process), with its output after that line going nowhere.
    std::vector<QByteArray> argv8;
    for (const QString& a : command) argv8.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    // These pointers lead into argv8, so argv8 is filled first and must stay untouched until the
    // exec. Both arrays are built before the fork, which leaves the child nothing to prepare.
    for (auto& a : argv8) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) {
        *error = QStringLiteral("cannot make a pipe");
        return QString();
    }
    // The child makes the pipe its standard output and becomes the engine. If the program cannot
    // be run it exits with 127, which the parent notices only as a pipe that closes without a
    // line.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::close(fds[0]);
        ::dup2(fds[1], 1);
        ::close(fds[1]);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        *error = QStringLiteral("cannot start %1").arg(command.first());
        return QString();
    }
    // Read one byte at a time up to the newline, the end of the pipe or 4096 bytes. The parent has
    // closed its own writing end by now; otherwise an engine that died early would never give an
    // end of file and this read would hang.
    QByteArray line;
    char c = 0;
    while (line.size() < 4096 && ::read(fds[0], &c, 1) == 1 && c != '\n') line.append(c);
    ::close(fds[0]);
    const QString address = QString::fromUtf8(line).trimmed();
    // An empty line, or an error message printed in place of an address, fails this test and is
    // quoted in the error.
    if (!address.startsWith(u"unix:")) {
        // Collects the child if it has already ended, without waiting for one that still runs.
        int status = 0;
        ::waitpid(pid, &status, WNOHANG);
        *error = QStringLiteral("the engine did not start (its first line: '%1')").arg(address);
        return QString();
    }
    return address;
}

// An empty address means StartEngine has failed and already set *error, so nothing is connected.
bool CMarloClient::Start(const QStringList& command, QString* error) {
    const QString address = StartEngine(command, error);
    return !address.isEmpty() && Connect(address, error);
}

bool CMarloClient::Connect(const QString& address, QString* error) {
    // The old connection goes before the new one is tried, so after a failed attempt the client is
    // unconnected and Call answers "not connected".
    if (m_connection) {
        dbus_connection_close(m_connection);
        dbus_connection_unref(m_connection);
        m_connection = nullptr;
    }
    DBusError err;
    dbus_error_init(&err);
    DBusConnection* c = dbus_connection_open_private(address.toUtf8().constData(), &err);
    if (!c) {
        *error = QStringLiteral("cannot connect to %1: %2").arg(address, QString::fromUtf8(err.message ? err.message : ""));
        dbus_error_free(&err);
        return false;
    }
    // An engine that hangs up must become an error of Call; with this flag set, libdbus would end
    // the whole process instead.
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    m_address = address;
    m_connection = c;
    // Object paths belong to one connection: the engine numbers "/obj/1", "/obj/2" afresh for each
    // client, so a remembered member could describe an object of another class.
    m_members.clear();
    return true;
}

const CMarloClient::Member* CMarloClient::LookUp(const QString& path, const QString& iface, const QString& name) {
    // For a bare name the interface part stays empty, so "GetCount" and its dotted form are kept
    // as separate entries.
    const QString key = path + u' ' + iface + u' ' + name;
    auto it = m_members.find(key);
    if (it != m_members.end()) return &it->second;
    // A member not found (or an object not there) is asked for again next time.
    QString why;
    Member info;
    if (!FindMember(Introspect(path, &why), iface, name, &info)) return nullptr;
    // Entries of a std::map do not move when others are added, so the pointer stays good until
    // Connect clears the table.
    return &m_members.emplace(key, std::move(info)).first->second;
}

QString CMarloClient::NotFound(const QString& path, const QString& member) {
    QString why;
    // An empty answer is no sign of a missing object: the engine describes the standard interfaces
    // for any path, known or not. Only a name attribute that begins with the engine's prefix
    // proves an object is there.
    if (!Introspect(path, &why).contains(u"\"org.marlo.Automation."))
        return QStringLiteral("UnknownObject: %1 names no object of this connection (an object handed to another "
                              "connection, such as an earlier marlo-client call, is not reachable from this one)")
            .arg(path);
    return QStringLiteral("UnknownMethod: %1 has no member %2").arg(path, member);
}

bool CMarloClient::Call(const QString& path, const QString& member, const QVariantList& args, QVariantList* out,
                        QString* error) {
    if (!m_connection) {
        *error = QStringLiteral("not connected");
        return false;
    }
    QString name;
    QString iface = InterfaceOf(member, path, &name);
    // A bare member name costs an introspection the first time; a dotted one goes straight to the
    // message.
    if (iface.isEmpty()) {
        const Member* info = LookUp(path, QString(), name);
        if (!info) {
            *error = NotFound(path, name);
            return false;
        }
        iface = info->interfaceName;
    }
    const QByteArray path8 = path.toUtf8(), iface8 = iface.toUtf8(), name8 = name.toUtf8();
    // libdbus treats malformed names as a programming error, so they are caught here. "Count.Get"
    // fails, for example: its interface part "Count" has no dot, which an interface name needs.
    if (!dbus_validate_path(path8.constData(), nullptr) || !dbus_validate_interface(iface8.constData(), nullptr) ||
        !dbus_validate_member(name8.constData(), nullptr)) {
        *error = QStringLiteral("InvalidArgs: %1 %2.%3 is no D-Bus object and member").arg(path, iface, name);
        return false;
    }
    DBusMessage* call = dbus_message_new_method_call(nullptr, path8.constData(), iface8.constData(), name8.constData());
    if (!call) {
        *error = QStringLiteral("NoMemory: out of memory");
        return false;
    }
    DBusMessageIter it;
    dbus_message_iter_init_append(call, &it);
    for (qsizetype i = 0; i < args.size(); ++i)
        if (!AppendQtValue(&it, args[i])) {
            // The half-filled message is dropped unsent, so the engine sees nothing of a call with
            // an unsendable argument.
            dbus_message_unref(call);
            *error = QStringLiteral("TypeMismatch: argument %1 (%2) cannot be sent")
                         .arg(i + 1)
                         .arg(QString::fromLatin1(args[i].metaType().name()));
            return false;
        }
    dbus_uint32_t serial = 0;
    // The send only queues the message, which keeps its own reference, and sets the serial that
    // the answer will carry. The bytes may go out only in the loop below.
    const bool sent = dbus_connection_send(m_connection, call, &serial);
    dbus_message_unref(call);
    if (!sent) {
        *error = QStringLiteral("NoMemory: the call cannot be sent");
        return false;
    }
    // Wait for the answer on this thread. Calls the engine makes meanwhile (an event for a
    // sink) find no object here and are answered so at once.
    const QDeadlineTimer deadline(kCallTimeoutMs);
    // A short answer comes within tens of microseconds: the thread looks for it without sleeping
    // that long first, since waking a sleeping thread costs about as much again.
    const QDeadlineTimer spin{std::chrono::microseconds(kSpinMicroseconds)};
    DBusMessage* reply = nullptr;
    while (!reply) {
        // Messages are taken off the queue by hand, without libdbus's dispatching. The queue is
        // emptied before the socket is touched again, since one read can bring several messages.
        DBusMessage* m = dbus_connection_pop_message(m_connection);
        if (!m) {
            const qint64 left = deadline.remainingTime();
            if (left == 0) break;
            // Wait 0 polls during the first 60 microseconds; after that each sleep lasts at most
            // 60 seconds, so the full 600000 ms are waited in about ten rounds. The call below
            // also writes what is queued, the request itself included.
            const int wait = spin.hasExpired() ? int(std::min<qint64>(left, 60000)) : 0;
            if (!dbus_connection_read_write(m_connection, wait)) break;   // hung up
            continue;
        }
        const int type = dbus_message_get_type(m);
        // The serial must match: an answer to an earlier call that had timed out may still arrive,
        // and it is dropped below.
        if ((type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) &&
            dbus_message_get_reply_serial(m) == serial) {
            reply = m;
            break;
        }
        // The engine waits for an answer to such a call until its sink time-out, so silence here
        // would hold it up. Signals and calls that want no reply are just dropped.
        if (type == DBUS_MESSAGE_TYPE_METHOD_CALL && !dbus_message_get_no_reply(m)) {
            const QByteArray text =
                QStringLiteral("No such object path '%1'").arg(QString::fromUtf8(dbus_message_get_path(m))).toUtf8();
            if (DBusMessage* e = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_OBJECT, text.constData())) {
                dbus_connection_send(m_connection, e, nullptr);
                dbus_message_unref(e);
            }
        }
        dbus_message_unref(m);
    }
    if (!reply) {
        *error = dbus_connection_get_is_connected(m_connection)
                     ? QStringLiteral("org.freedesktop.DBus.Error.NoReply: no answer in time")
                     : QStringLiteral("org.freedesktop.DBus.Error.Disconnected: the engine has hung up");
        return false;
    }
    if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
        const char* text = nullptr;
        DBusMessageIter e;
        // The text is taken only when the first argument is a string; any other error message
        // yields its name and an empty text.
        if (dbus_message_iter_init(reply, &e) && dbus_message_iter_get_arg_type(&e) == DBUS_TYPE_STRING)
            dbus_message_iter_get_basic(&e, &text);
        *error = QString::fromUtf8(dbus_message_get_error_name(reply)) + QStringLiteral(": ") +
                 QString::fromUtf8(text ? text : "");
        dbus_message_unref(reply);
        return false;
    }
    // The list is replaced only on success; after a failure it still holds what the caller had in
    // it.
    out->clear();
    DBusMessageIter r;
    for (bool more = dbus_message_iter_init(reply, &r); more; more = dbus_message_iter_next(&r)) out->append(QtValueOf(&r));
    dbus_message_unref(reply);
    return true;
}

bool CMarloClient::CallWithTexts(const QString& path, const QString& member, const QStringList& args,
                                 QVariantList* out, QString* error) {
    QString name;
    const QString iface = InterfaceOf(member, path, &name);
    const Member* found = LookUp(path, iface, name);
    if (!found) {
        *error = NotFound(path, member);
        return false;
    }
    const Member info = *found;
    // Fewer texts than declared are let through, because the engine lets trailing optional
    // parameters be left out.
    if (args.size() > info.inTypes.size()) {
        *error = QStringLiteral("BadParamCount: %1 takes %2 arguments").arg(member).arg(info.inTypes.size());
        return false;
    }
    QVariantList values;
    for (qsizetype i = 0; i < args.size(); ++i) {
        bool ok = false;
        values << FromText(info.inTypes[i], args[i], &ok);
        if (!ok) {
            *error = QStringLiteral("TypeMismatch: argument %1 is not of type %2").arg(i + 1).arg(info.inTypes[i]);
            return false;
        }
    }
    // The full name spares Call a second look-up and fixes the interface whose types were used.
    return Call(path, info.interfaceName + u'.' + name, values, out, error);
}

QString CMarloClient::Introspect(const QString& path, QString* error) {
    QVariantList out;
    // The name must stay dotted: a bare "Introspect" would send Call to LookUp, which calls
    // Introspect again, without end.
    if (!Call(path, QStringLiteral("org.freedesktop.DBus.Introspectable.Introspect"), {}, &out, error)) return QString();
    return out.value(0).toString();
}

QString CMarloClient::DescribeInterfaces(const QString& path, QString* error) {
    const QString xml = Introspect(path, error);
    if (xml.isEmpty()) return QString();
    QXmlStreamReader r(xml);
    QString md;
    bool typed = false;
    QString method;
    QStringList ins, outs;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == u"interface") {
            const QString name = r.attributes().value(QLatin1String("name")).toString();
            // The prefix also fits the generic Object and Engine interfaces, so they are listed
            // too.
            typed = name.startsWith(u"org.marlo.Automation.");
            if (typed) md += QStringLiteral("\n### %1\n\n").arg(name);
        } else if (typed && r.isStartElement() && r.name() == u"method") {
            method = r.attributes().value(QLatin1String("name")).toString();
            ins.clear();
            outs.clear();
        } else if (typed && r.isStartElement() && r.name() == u"arg") {
            const QString a = r.attributes().value(QLatin1String("type")).toString();
            (r.attributes().value(QLatin1String("direction")) == u"out" ? outs : ins) << a;
        } else if (typed && r.isEndElement() && r.name() == u"method") {
            // Written at the end tag, when all arguments are known: two in-arguments s and i and
            // one out-argument b give "- `Name(s, i)` → `b`".
            md += QStringLiteral("- `%1(%2)`%3\n").arg(method, ins.join(u", "),
                                                       outs.isEmpty() ? QString() : QStringLiteral(" → `%1`").arg(outs.join(u", ")));
        }
    }
    return md;
}

// Works recursively: a variant holding a list of 1 and 'a' gives <[1, 'a']>. Quotes inside a
// string are not escaped, so the text is for reading, not for parsing back.
QString CMarloClient::Text(const QVariant& value) {
    const int id = value.metaType().id();
    if (id == qMetaTypeId<QDBusVariant>()) return u'<' + Text(value.value<QDBusVariant>().variant()) + u'>';
    if (id == qMetaTypeId<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
    if (id == QMetaType::QString) return u'\'' + value.toString() + u'\'';
    if (id == QMetaType::Bool) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (id == qMetaTypeId<QDBusArgument>()) {
        // It has to be const: that selects the reading forms of beginStructure and the end calls,
        // where a non-const argument would select the writing ones.
        const QDBusArgument arg = value.value<QDBusArgument>();
        QStringList parts;
        if (arg.currentType() == QDBusArgument::ArrayType) {
            arg.beginArray();
            while (!arg.atEnd()) parts << Text(arg.asVariant());
            arg.endArray();
            return u'[' + parts.join(QStringLiteral(", ")) + u']';
        }
        if (arg.currentType() == QDBusArgument::StructureType) {
            arg.beginStructure();
            while (!arg.atEnd()) parts << Text(arg.asVariant());
            arg.endStructure();
            return u'(' + parts.join(QStringLiteral(", ")) + u')';
        }
    }
    if (id == qMetaTypeId<DBusStructure>()) {
        QStringList parts;
        for (const QVariant& v : value.value<DBusStructure>().fields) parts << Text(v);
        return u'(' + parts.join(QStringLiteral(", ")) + u')';
    }
    if (id == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant& v : value.toList()) parts << Text(v);
        return u'[' + parts.join(QStringLiteral(", ")) + u']';
    }
    return value.toString();
}

} // namespace marlo::dbus
