#include "platform/automation/dbus/DBusLoopServer.h"

#include "platform/automation/CCmdTarget.h"
#include "platform/automation/CConnectionPoint.h"
#include "platform/automation/COleObjectFactory.h"
#include "platform/automation/COleVariant.h"
#include "platform/automation/dbus/DBusInterface.h"
#include "platform/automation/dbus/DBusPeer.h"
#include "platform/automation/dbus/DBusValues.h"
#include "platform/automation/dbus/DBusWire.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <dbus/dbus.h>

#include <chrono>
#include <cstring>
#include <map>
#include <cerrno>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace marlo::dbus {
namespace {

constexpr const char* kRootPath = "/root";
constexpr const char* kObjectPrefix = "/obj/";
// Objects the client serves itself, named in arguments.
constexpr const char* kClientPrefix = "/client/";
// How often hang-ups are looked for (they are also seen as soon as a socket says so).
constexpr int kHangUpPollMs = 50;
// Arguments of one call.
constexpr size_t kMaxArgs = 64;
// How long the engine looks for a client's next call after answering one before it sleeps.
constexpr int kLoopSpinMicroseconds = 50;
// Calls of one client served one after another that way before the event loop runs again.
constexpr int kSpinRounds = 16;
// Answers waiting to be written to one client. Beyond this its next calls wait unread until
// it has taken some, so a client that stops reading cannot make the engine hold without bound.
constexpr long kMaxOutgoingBytes = 8L << 20;
// Calls received from one client and not yet taken: beyond this libdbus stops reading its socket
// (one longer message is still read whole).
constexpr long kMaxIncomingBytes = 4L << 20;
// The longest message a client may send; libdbus hangs up on a longer one, which it never reads.
constexpr long kMaxMessageBytes = 32L << 20;
// Values (array elements, at every depth) of one call's arguments: more answers BadValue before
// any is converted, so that one message cannot cost the engine more than a few tens of MiB.
constexpr qint64 kMaxValuesPerCall = qint64(1) << 20;
// How long an engine that no client has reached yet waits for one when it lingers for none.
constexpr int kFirstClientMs = 60000;

QByteArray ErrorName(const char* shortName) { return QByteArray(kErrorPrefix) + shortName; }

QString HexCode(HRESULT hr) { return QStringLiteral("0x%1").arg(quint32(hr), 8, 16, QLatin1Char('0')); }

const char* NameOfStatus(HRESULT hr) {
    switch (hr) {
    case DISP_E_MEMBERNOTFOUND: return "MemberNotFound";
    case DISP_E_UNKNOWNNAME: return "UnknownName";
    case DISP_E_TYPEMISMATCH: return "TypeMismatch";
    case DISP_E_BADPARAMCOUNT: return "BadParamCount";
    case DISP_E_PARAMNOTOPTIONAL: return "ParamNotOptional";
    case DISP_E_OVERFLOW: return "Overflow";
    case DISP_E_NONAMEDARGS: return "NoNamedArgs";
    case DISP_E_EXCEPTION: return "Exception";
    case DISP_E_BADINDEX: return "BadIndex";
    case E_INVALIDARG: return "InvalidArg";
    default: return "Failed";
    }
}

bool Is(const char* a, const char* b) { return a && std::strcmp(a, b) == 0; }

// Adds the wire size of the values from it onwards to *total; false when an array among them is
// longer than D-Bus allows. An array's size is read from its length, not its elements.
bool AddWireSize(DBusMessageIter* it, qint64* total) {
    for (int type; (type = dbus_message_iter_get_arg_type(it)) != DBUS_TYPE_INVALID; dbus_message_iter_next(it)) {
        if (type == DBUS_TYPE_ARRAY) {
            DBusMessageIter elements;   // the length is read from inside the array
            dbus_message_iter_recurse(it, &elements);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            const qint64 n = dbus_message_iter_get_array_len(&elements);
#pragma GCC diagnostic pop
            if (n > DBUS_MAXIMUM_ARRAY_LENGTH) return false;
            *total += n + 16;
        } else if (type == DBUS_TYPE_VARIANT || type == DBUS_TYPE_STRUCT || type == DBUS_TYPE_DICT_ENTRY) {
            DBusMessageIter sub;
            dbus_message_iter_recurse(it, &sub);
            *total += 16;
            if (!AddWireSize(&sub, total)) return false;
        } else if (type == DBUS_TYPE_STRING || type == DBUS_TYPE_OBJECT_PATH || type == DBUS_TYPE_SIGNATURE) {
            const char* text = nullptr;
            dbus_message_iter_get_basic(it, &text);
            *total += qint64(text ? std::strlen(text) : 0) + 8;
        } else {
            *total += 8;
        }
    }
    return true;
}

// Whether a message can be sent: a peer refuses one longer than D-Bus allows, or holding a
// longer array, as damaged and hangs up.
bool FitsTheWire(DBusMessage* m) {
    DBusMessageIter it;
    qint64 total = 4096;   // the header, with room to spare
    return !dbus_message_iter_init(m, &it) || (AddWireSize(&it, &total) && total <= DBUS_MAXIMUM_MESSAGE_LENGTH);
}

// Whether a socket can be made at a path a user named: nothing may be there, except a socket
// nobody listens on any more (left by an engine that died), which is removed. Anything else
// there (a file, a folder, a FIFO, a link, a socket an engine answers on) is left alone and
// refused; nothing at the path is opened, so a FIFO cannot block the engine.
bool MayListenAt(const QString& path, QString* error) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        if (errno == ENOENT) return true;
        *error = QStringLiteral("cannot use %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        *error = QStringLiteral("%1 exists already and is not a socket: it is left as it is").arg(path);
        return false;
    }
    // Whether a server listens on it is read from the kernel's table of local sockets, not by
    // connecting: a connection, even one closed at once, is a client to the server there (an
    // engine without clients would end when it goes).
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot tell whether a server listens on %1").arg(path);
        return false;
    }
    const QByteArray absolute = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    for (const QByteArray& line : table.readAll().split('\n')) {
        // Num RefCount Protocol Flags Type St Inode Path; listening sockets have flag 0x10000
        qsizetype at = 0;
        QByteArray flagsField;
        for (int field = 0; field < 7 && at < line.size(); ++field) {
            while (at < line.size() && line[at] == ' ') ++at;
            const qsizetype start = at;
            while (at < line.size() && line[at] != ' ') ++at;
            if (field == 3) flagsField = line.mid(start, at - start);
        }
        while (at < line.size() && line[at] == ' ') ++at;
        const QByteArray bound = line.mid(at).trimmed();
        bool ok = false;
        const qulonglong flags = flagsField.toULongLong(&ok, 16);
        if (ok && (flags & 0x10000) != 0 && !bound.isEmpty() && (bound == absolute || bound == name)) {
            *error = QStringLiteral("%1 exists already: a server listens on it").arg(path);
            return false;
        }
    }
    if (::unlink(name.constData()) != 0 && errno != ENOENT) {
        *error = QStringLiteral("cannot remove the stale socket %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    qWarning("automation: removed the stale socket %s (nobody listened on it)", name.constData());
    return true;
}

// ---- libdbus's watches and time-outs on the Qt event loop of the thread

struct Watch {
    std::unique_ptr<QSocketNotifier> read, write;
};

struct LoopHooks {
    std::function<void()> activity;   // after a watch was handled
    int handling = 0;                 // watches being handled (nested ones included)
};

void DropNotifier(std::unique_ptr<QSocketNotifier>& n) {
    if (!n) return;
    n->setEnabled(false);
    n.release()->deleteLater();   // it may be the one whose signal runs now
}

void UpdateWatch(DBusWatch* w) {
    auto* watch = static_cast<Watch*>(dbus_watch_get_data(w));
    if (!watch) return;
    const bool on = dbus_watch_get_enabled(w);
    const unsigned flags = dbus_watch_get_flags(w);
    if (watch->read) watch->read->setEnabled(on && (flags & DBUS_WATCH_READABLE));
    if (watch->write) watch->write->setEnabled(on && (flags & DBUS_WATCH_WRITABLE));
}

dbus_bool_t AddWatch(DBusWatch* w, void* data) {
    auto* hooks = static_cast<LoopHooks*>(data);
    const int fd = dbus_watch_get_unix_fd(w);
    auto* watch = new Watch;
    const unsigned flags = dbus_watch_get_flags(w);
    std::function<void()> activity = hooks->activity;
    if (flags & DBUS_WATCH_READABLE) {
        watch->read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(watch->read.get(), &QSocketNotifier::activated, [w, hooks, activity] {
            ++hooks->handling;
            dbus_watch_handle(w, DBUS_WATCH_READABLE);
            if (activity) activity();
            --hooks->handling;
        });
    }
    if (flags & DBUS_WATCH_WRITABLE) {
        watch->write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        QObject::connect(watch->write.get(), &QSocketNotifier::activated, [w, hooks, activity] {
            ++hooks->handling;
            dbus_watch_handle(w, DBUS_WATCH_WRITABLE);
            if (activity) activity();
            --hooks->handling;
        });
    }
    dbus_watch_set_data(w, watch, [](void* p) {
        auto* watch = static_cast<Watch*>(p);
        DropNotifier(watch->read);
        DropNotifier(watch->write);
        delete watch;
    });
    UpdateWatch(w);
    return TRUE;
}

void RemoveWatch(DBusWatch* w, void*) {
    if (auto* watch = static_cast<Watch*>(dbus_watch_get_data(w))) {
        DropNotifier(watch->read);
        DropNotifier(watch->write);
    }
}

void ToggleWatch(DBusWatch* w, void*) { UpdateWatch(w); }

dbus_bool_t AddTimeout(DBusTimeout* t, void*) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [t] { dbus_timeout_handle(t); });
    dbus_timeout_set_data(t, timer, [](void* p) {
        auto* timer = static_cast<QTimer*>(p);
        timer->stop();
        timer->deleteLater();
    });
    if (dbus_timeout_get_enabled(t)) timer->start(dbus_timeout_get_interval(t));
    return TRUE;
}

void RemoveTimeout(DBusTimeout* t, void*) {
    if (auto* timer = static_cast<QTimer*>(dbus_timeout_get_data(t))) timer->stop();
}

void ToggleTimeout(DBusTimeout* t, void*) {
    auto* timer = static_cast<QTimer*>(dbus_timeout_get_data(t));
    if (!timer) return;
    if (dbus_timeout_get_enabled(t)) timer->start(dbus_timeout_get_interval(t));
    else timer->stop();
}

struct Session;

// A client's sink, as the engine's connection points see it, or an object the client serves
// and hands over in an argument: an IDispatch whose calls go to the object the client exports.
// A sink that fails is dropped; a failed call of any other object answers an error.
class CSinkProxy final : public IDispatch {
public:
    CSinkProxy(CDBusLoopServer::Impl* server, Session* session, QString path, IID iid, bool sink = true)
        : m_server(server), m_session(session), m_path(std::move(path)), m_iid(iid), m_sink(sink) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == m_iid) {
            AddRef();
            *ppv = static_cast<IDispatch*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++m_ref); }
    ULONG Release() override {
        const LONG n = --m_ref;
        if (n == 0) delete this;
        return ULONG(n < 0 ? 0 : n);
    }
    HRESULT GetTypeInfoCount(UINT* n) override {
        if (n) *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** p) override {
        if (p) *p = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result, EXCEPINFO*,
                   UINT*) override;

    // The client has gone or the sink failed: no further calls.
    void Cut() { m_session = nullptr; }
    const IID& GetIID() const { return m_iid; }
    IConnectionPoint* m_point = nullptr;   // where it is advised (held)
    DWORD m_cookie = 0;                    // counted by that point alone

private:
    std::atomic<LONG> m_ref{1};
    CDBusLoopServer::Impl* m_server;
    Session* m_session;
    QString m_path;
    IID m_iid;
    bool m_sink;
};

struct Exported {
    IDispatch* object = nullptr;   // one reference, the session's
    quint32 count = 0;             // the client's references
    // The object's dispatch map and typed interface, taken when it was handed out: an object
    // the engine has deleted since still answers its members (with the object-gone error).
    const AFX_DISPMAP* map = nullptr;
    QString iface;
};

// A call the engine made on the client's connection and waits for.
struct AwaitedReply {
    dbus_uint32_t serial = 0;
    DBusMessage* reply = nullptr;   // held once it came
    QEventLoop* loop = nullptr;
};

struct Session final : IObjectRefs {
    CDBusLoopServer::Impl* server = nullptr;
    DBusConnection* connection = nullptr;   // held
    LoopHooks hooks;
    QString name;
    std::map<QString, Exported> byPath;
    std::map<IUnknown*, QString> byIdentity;
    std::vector<CSinkProxy*> sinks;                 // each held once
    std::map<QString, CSinkProxy*> clientObjects;   // by the client's path, each held once
    std::vector<AwaitedReply*> awaited;             // the engine's calls waiting for the client
    IDispatch* root = nullptr;                      // the client's /root (held through byPath)
    // An object made for this client alone is also held by the session itself, so that it
    // outlives a client that releases /root while one of its calls still runs.
    bool ownsRoot = false;
    quint64 nextId = 1;
    bool gone = false;
    // Calls wait unread while the client leaves its answers unread (Drain): its socket is then
    // watched for a hang-up by the poll.
    bool inputPaused = false;

    QString Export(IDispatch* p) override;
    bool Resolve(const QString& path, IDispatch** out) override;
    bool ReleasePath(const QString& path, quint32* left);
    void DropSink(CSinkProxy* sink);
    void CutClientObjects();
    void ReleaseAll();

    // Sending: a reply (with the values fill appends) or an error to a call.
    void Send(DBusMessage* m) {
        dbus_connection_send(connection, m, nullptr);
        dbus_message_unref(m);
    }
    void Error(DBusMessage* call, const char* shortName, const QString& text) {
        if (dbus_message_get_no_reply(call)) return;
        const QByteArray utf8 = text.toUtf8();
        DBusMessage* e = dbus_message_new_error(call, ErrorName(shortName).constData(), utf8.constData());
        if (e) Send(e);
    }
    void ErrorOf(DBusMessage* call, const ValueError& err) { Error(call, err.name.toLatin1().constData(), err.text); }
    // fill appends the reply's values; on failure it sets err and the call answers that error.
    template <class F> void Reply(DBusMessage* call, F&& fill) {
        DBusMessage* r = dbus_message_new_method_return(call);
        if (!r) return;
        DBusMessageIter it;
        dbus_message_iter_init_append(r, &it);
        ValueError err;
        if (!fill(&it, &err)) {
            dbus_message_unref(r);
            ErrorOf(call, err);
            return;
        }
        if (!FitsTheWire(r)) {
            dbus_message_unref(r);
            Error(call, "BadValue", QStringLiteral("the answer is larger than a D-Bus message can be"));
            return;
        }
        if (dbus_message_get_no_reply(call)) {
            dbus_message_unref(r);
            return;
        }
        Send(r);
    }
    void ReplyEmpty(DBusMessage* call) {
        Reply(call, [](DBusMessageIter*, ValueError*) { return true; });
    }
    void ReplyUint(DBusMessage* call, dbus_uint32_t value) {
        Reply(call, [&](DBusMessageIter* it, ValueError*) { return dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &value) != 0; });
    }
};

} // namespace

struct CDBusLoopServer::Impl {
    CDBusAutomationServer::Options options;
    QThread* thread = QThread::currentThread();   // the engine's, where every call runs
    DBusServer* server = nullptr;
    LoopHooks serverHooks;
    QString folder;   // made by us, removed at the end
    QString socketPath;   // the socket this process made (empty: none)
    dev_t socketDevice = 0;
    ino_t socketInode = 0;
    QString address;
    IDispatch* root = nullptr;
    std::vector<std::unique_ptr<Session>> sessions;
    QTimer hangUpTimer;
    QTimer lingerTimer;   // runs while no client is connected after one was
    int depth = 0;        // calls running on the engine thread (nested ones included)
    std::vector<const Session*> callers;   // the sessions of the calls running, innermost last
    bool hadClient = false;
    quint64 connectionCounter = 0;
    bool hangUpPollQueued = false;

    bool PrintRunActive() const { return options.printRunActive && options.printRunActive(); }
    void Cancel() {
        if (options.cancel) options.cancel();
    }
    void NewConnection(DBusConnection* connection);
    void PollHangUps();
    // Looks for hang-ups soon, from the event loop.
    void QueueHangUpPoll() {
        if (hangUpPollQueued) return;
        hangUpPollQueued = true;
        QTimer::singleShot(0, &hangUpTimer, [this] {
            hangUpPollQueued = false;
            PollHangUps();
        });
    }
    void EndSession(Session* s);
    Session* SessionOf(DBusConnection* c) {
        for (auto& s : sessions)
            if (s->connection == c) return s.get();
        return nullptr;
    }
    // Reads and handles what a connection has received.
    void Drain(DBusConnection* c);
    void Handle(Session* s, DBusMessage* m);
    // Runs engine code. Hang-ups seen meanwhile wait for the event loop, which ends sessions
    // only from itself, never under a call of the session it ends.
    // The caller is the session whose call runs it: its hang-up ends a print run begun there.
    template <class F> void Run(const Session* caller, F&& f) {
        ++depth;
        callers.push_back(caller);
        f();
        callers.pop_back();
        --depth;
    }
    // A new object of the served class (the caller holds it).
    HRESULT CreateObject(IDispatch** out) const;
};

namespace {

using Impl = CDBusLoopServer::Impl;

// Builds DISPPARAMS from received values (natural order) with by-reference storage.
struct Call {
    std::vector<COleVariant> store;   // natural order
    std::vector<VARIANT> rev;         // DISPPARAMS order
    std::vector<bool> byref;
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS dp{nullptr, nullptr, 0, 0};
};

// Converts the received values in place (they are the store) and lays out DISPPARAMS.
bool Prepare(Session* s, DBusMessage* call, const QByteArray& params, WORD flags, Call* c) {
    const size_t n = c->store.size();
    c->byref.assign(n, false);
    for (size_t i = 0; i < n; ++i) {
        if (i < size_t(params.size()) && (static_cast<unsigned char>(params[qsizetype(i)]) & VT_MFCBYREF)) {
            const VARTYPE base = static_cast<unsigned char>(params[qsizetype(i)]) & ~VT_MFCBYREF;
            c->byref[i] = true;
            // By-reference storage holds the declared type, so the member writes into it.
            if (base != VT_VARIANT && c->store[i].vt != base) {
                COleVariant converted;
                if (FAILED(VariantChangeType(&converted, &c->store[i], 0, base))) {
                    s->Error(call, "TypeMismatch", QStringLiteral("argument %1 does not convert to its type").arg(i + 1));
                    return false;
                }
                c->store[i] = converted;
            }
        }
    }
    c->rev.resize(n);
    for (size_t i = 0; i < n; ++i) {
        VARIANT& slot = c->rev[n - 1 - i];
        if (c->byref[i]) {
            VariantInit(&slot);
            slot.vt = VT_BYREF | VT_VARIANT;
            slot.pvarVal = &c->store[i];
        } else {
            slot = c->store[i];   // borrowed: the store owns the value
        }
    }
    c->dp.cArgs = UINT(n);
    c->dp.rgvarg = n ? c->rev.data() : nullptr;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        c->dp.cNamedArgs = 1;
        c->dp.rgdispidNamedArgs = &c->put;
    }
    return true;
}

// Adds the values of the arguments from it onwards (each element of an array, at every depth,
// counts) to *count; stops, false, as soon as the count passes kMaxValuesPerCall. Arrays of
// fixed-size elements are counted from their length, without a walk.
bool CountValues(DBusMessageIter* it, qint64* count) {
    for (int type; (type = dbus_message_iter_get_arg_type(it)) != DBUS_TYPE_INVALID; dbus_message_iter_next(it)) {
        ++*count;
        if (type == DBUS_TYPE_ARRAY) {
            const int element = dbus_message_iter_get_element_type(it);
            if (element == DBUS_TYPE_BYTE) {
                // Bytes are copied as they are: the message's own size bounds them.
                continue;
            }
            if (dbus_type_is_fixed(element)) {
                *count += dbus_message_iter_get_element_count(it);
            } else {
                DBusMessageIter sub;
                dbus_message_iter_recurse(it, &sub);
                if (!CountValues(&sub, count)) return false;
            }
        } else if (type == DBUS_TYPE_VARIANT || type == DBUS_TYPE_STRUCT || type == DBUS_TYPE_DICT_ENTRY) {
            DBusMessageIter sub;
            dbus_message_iter_recurse(it, &sub);
            if (!CountValues(&sub, count)) return false;
        }
        if (*count > kMaxValuesPerCall) return false;
    }
    return *count <= kMaxValuesPerCall;
}

// Reads the values of an argument list (from it onwards), each one converted.
bool ReadArgs(Session* s, DBusMessage* call, DBusMessageIter* it, std::vector<COleVariant>* out) {
    out->clear();
    {
        DBusMessageIter counted = *it;
        qint64 count = 0;
        if (!CountValues(&counted, &count)) {
            s->Error(call, "BadValue", QStringLiteral("the arguments hold more than %1 values").arg(kMaxValuesPerCall));
            return false;
        }
    }
    for (; dbus_message_iter_get_arg_type(it) != DBUS_TYPE_INVALID; dbus_message_iter_next(it)) {
        if (out->size() >= kMaxArgs) {
            s->Error(call, "BadParamCount", QStringLiteral("too many arguments"));
            return false;
        }
        out->emplace_back();
        ValueError err;
        if (!WireRead(it, *s, &out->back(), &err)) {
            s->Error(call, err.name.toLatin1().constData(), QStringLiteral("argument %1: %2").arg(out->size()).arg(err.text));
            return false;
        }
    }
    return true;
}

void ErrorOfStatus(Session* s, DBusMessage* call, HRESULT hr, EXCEPINFO& info) {
    QString text;
    if (hr == DISP_E_EXCEPTION) {
        const HRESULT code = info.scode ? info.scode : HRESULT(info.wCode);
        const QString description = info.bstrDescription ? QString::fromUtf16(info.bstrDescription) : QString();
        text = info.wCode ? QStringLiteral("%1: %2").arg(info.wCode).arg(description)
                          : QStringLiteral("%1: %2").arg(HexCode(code), description);
    } else {
        text = QStringLiteral("%1: the call failed").arg(HexCode(hr));
    }
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    info = EXCEPINFO{};
    s->Error(call, NameOfStatus(hr), text);
}

void CallGeneric(Session* s, DBusMessage* call, IDispatch* target, const AFX_DISPMAP* map) {
    if (!Is(dbus_message_get_signature(call), "iqav")) {
        s->Error(call, "BadSignature", QStringLiteral("Invoke takes (i dispid, q flags, av args)"));
        return;
    }
    DBusMessageIter it;
    dbus_message_iter_init(call, &it);
    dbus_int32_t dispid = 0;
    dbus_uint16_t flags = 0;
    dbus_message_iter_get_basic(&it, &dispid);
    dbus_message_iter_next(&it);
    dbus_message_iter_get_basic(&it, &flags);
    dbus_message_iter_next(&it);
    Call c;
    {
        DBusMessageIter elements;
        dbus_message_iter_recurse(&it, &elements);
        if (!ReadArgs(s, call, &elements, &c.store)) return;
    }
    QByteArray params;
    if (map)
        if (const auto* e = map->Resolve().Find(dispid)) {
            params = QByteArray(e->params ? e->params : "");
            if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) params.append(char(e->vt));
        }
    if (!Prepare(s, call, params, flags, &c)) return;
    COleVariant result;
    EXCEPINFO info{};
    UINT argErr = 0;
    HRESULT hr = S_OK;
    s->server->Run(s, [&] { hr = target->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, WORD(flags), &c.dp, &result, &info, &argErr); });
    if (FAILED(hr)) {
        ErrorOfStatus(s, call, hr, info);
        return;
    }
    s->Reply(call, [&](DBusMessageIter* out, ValueError* err) {
        if (!WireAppendVariant(out, result, *s, err)) return false;
        DBusMessageIter array;
        if (!dbus_message_iter_open_container(out, DBUS_TYPE_ARRAY, "v", &array)) return false;
        for (auto& v : c.store)
            if (!WireAppendVariant(&array, v, *s, err)) {
                dbus_message_iter_abandon_container(out, &array);
                return false;
            }
        return dbus_message_iter_close_container(out, &array) != 0;
    });
}

void CallTyped(Session* s, DBusMessage* call, IDispatch* target, const TypedMember& m) {
    const QByteArray params = ParamsOf(m);
    size_t count = 0;
    DBusMessageIter it;
    for (bool more = dbus_message_iter_init(call, &it); more; more = dbus_message_iter_next(&it)) ++count;
    // Trailing optional (VARIANT) parameters may be left out.
    if (count > size_t(params.size()) || (m.kind == TypedMember::Set && count != size_t(params.size()))) {
        s->Error(call, "BadParamCount", QStringLiteral("%1 takes %2 arguments").arg(m.name).arg(params.size()));
        return;
    }
    Call c;
    dbus_message_iter_init(call, &it);
    if (!ReadArgs(s, call, &it, &c.store)) return;
    const WORD flags = m.kind == TypedMember::Set ? WORD(DISPATCH_PROPERTYPUT)
                     : m.kind == TypedMember::Get ? WORD(DISPATCH_PROPERTYGET)
                                                  : WORD(DISPATCH_METHOD);
    if (!Prepare(s, call, params, flags, &c)) return;
    COleVariant result;
    EXCEPINFO info{};
    UINT argErr = 0;
    HRESULT hr = S_OK;
    s->server->Run(s, [&] { hr = target->Invoke(m.dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &c.dp, &result, &info, &argErr); });
    if (FAILED(hr)) {
        ErrorOfStatus(s, call, hr, info);
        return;
    }
    s->Reply(call, [&](DBusMessageIter* out, ValueError* err) {
        if (m.kind != TypedMember::Set && m.entry->vt != VT_EMPTY && m.entry->vt != VT_VOID)
            if (!WireAppendTyped(out, result, m.entry->vt, *s, err)) return false;
        for (qsizetype i = 0; i < params.size(); ++i) {
            const unsigned char decl = static_cast<unsigned char>(params[i]);
            if (!(decl & VT_MFCBYREF)) continue;
            COleVariant none;
            const VARIANT& value = size_t(i) < c.store.size() ? static_cast<const VARIANT&>(c.store[size_t(i)]) : none;
            if (!WireAppendTyped(out, value, VARTYPE(decl & ~VT_MFCBYREF), *s, err)) return false;
        }
        return true;
    });
}

void Advise(Session* s, DBusMessage* call, IDispatch* target) {
    const char* iidUtf8 = nullptr;
    const char* sinkUtf8 = nullptr;
    if (!Is(dbus_message_get_signature(call), "so") ||
        !dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &iidUtf8, DBUS_TYPE_OBJECT_PATH, &sinkUtf8,
                               DBUS_TYPE_INVALID)) {
        s->Error(call, "BadSignature", QStringLiteral("Advise takes (s iid, o sink)"));
        return;
    }
    const QString iidText = QString::fromUtf8(iidUtf8);
    const QString sinkPath = QString::fromUtf8(sinkUtf8);
    CInterfacePtr<IConnectionPointContainer> container;
    if (FAILED(target->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) {
        s->Error(call, "NoEvents", QStringLiteral("the object sends no events"));
        return;
    }
    IID iid = IID_NULL;
    CInterfacePtr<IConnectionPoint> point;
    if (iidText.isEmpty()) {
        // No interface named: the object's first connection point.
        CCmdTarget* cmd = CCmdTarget::FromIDispatch(target);
        CConnectionPoint* first = cmd ? cmd->GetConnectionPointAt(0) : nullptr;
        if (!first) {
            s->Error(call, "NoEvents", QStringLiteral("the object sends no events"));
            return;
        }
        iid = first->GetIID();
        point = CInterfacePtr<IConnectionPoint>(first);
    } else {
        const std::u16string text = iidText.toStdU16String();
        if (FAILED(IIDFromString(reinterpret_cast<LPCOLESTR>(text.c_str()), &iid)) ||
            FAILED(container->FindConnectionPoint(iid, &point))) {
            s->Error(call, "NoEvents", QStringLiteral("the object has no events of interface %1").arg(iidText));
            return;
        }
    }
    auto* sink = new CSinkProxy(s->server, s, sinkPath, iid);
    DWORD cookie = 0;
    const HRESULT hr = point->Advise(sink, &cookie);
    if (FAILED(hr)) {
        sink->Release();
        s->Error(call, "Failed", QStringLiteral("%1: the sink cannot be connected").arg(HexCode(hr)));
        return;
    }
    sink->m_point = point.Detach();
    sink->m_cookie = cookie;
    s->sinks.push_back(sink);
    s->ReplyUint(call, cookie);
}

void Unadvise(Session* s, DBusMessage* call, IDispatch* target) {
    // The first argument as a number (anything else is no cookie of a sink).
    dbus_uint32_t cookie = 0;
    DBusMessageIter it;
    if (dbus_message_iter_init(call, &it)) {
        COleVariant v, n;
        if (WireRead(&it, *s, &v, nullptr) && SUCCEEDED(VariantChangeType(&n, &v, 0, VT_UI4))) cookie = n.ulVal;
    }
    // Cookies are counted by each connection point: the sink must be one of this object's.
    CInterfacePtr<IConnectionPointContainer> container;
    target->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    auto ofTarget = [&](CSinkProxy* sink) {
        CInterfacePtr<IConnectionPoint> point;
        return container && SUCCEEDED(container->FindConnectionPoint(sink->GetIID(), &point)) &&
               point.Get() == sink->m_point;
    };
    for (CSinkProxy* sink : s->sinks)
        if (sink->m_cookie == cookie && ofTarget(sink)) {
            s->DropSink(sink);
            s->ReplyEmpty(call);
            return;
        }
    s->Error(call, "NoConnection", QStringLiteral("no sink of this client has cookie %1").arg(cookie));
}

// The introspection of a path: the object's interfaces (or the nodes under the path), then the
// standard interfaces every path answers, in the standard document.
QString Introspection(Session* s, const QString& path) {
    QString inner;
    if (path == QLatin1String("/")) {
        inner = QStringLiteral("  <node name=\"root\"/>\n  <node name=\"obj\"/>\n");
    } else if (path == QLatin1String("/obj")) {
        for (const auto& [p, e] : s->byPath)
            if (p.startsWith(QLatin1String(kObjectPrefix)))
                inner += QStringLiteral("  <node name=\"%1\"/>\n").arg(p.mid(int(strlen(kObjectPrefix))));
    } else if (auto it = s->byPath.find(path); it != s->byPath.end()) {
        inner = ObjectInterfaceXml();
        if (path == QLatin1String(kRootPath)) inner += EngineInterfaceXml();
        if (it->second.map) inner += TypedInterfaceXml(it->second.iface, *it->second.map);
    }
    return QStringLiteral(
               "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
               "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n") +
           inner +
           QStringLiteral(
               "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
               "    <method name=\"Get\">\n"
               "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
               "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
               "      <arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
               "    </method>\n"
               "    <method name=\"Set\">\n"
               "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
               "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
               "      <arg name=\"value\" type=\"v\" direction=\"in\"/>\n"
               "    </method>\n"
               "    <method name=\"GetAll\">\n"
               "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
               "      <arg name=\"values\" type=\"a{sv}\" direction=\"out\"/>\n"
               "      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out0\" value=\"QVariantMap\"/>\n"
               "    </method>\n"
               "    <signal name=\"PropertiesChanged\">\n"
               "      <arg name=\"interface_name\" type=\"s\" direction=\"out\"/>\n"
               "      <arg name=\"changed_properties\" type=\"a{sv}\" direction=\"out\"/>\n"
               "      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out1\" value=\"QVariantMap\"/>\n"
               "      <arg name=\"invalidated_properties\" type=\"as\" direction=\"out\"/>\n"
               "    </signal>\n"
               "  </interface>\n"
               "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
               "    <method name=\"Introspect\">\n"
               "      <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
               "    </method>\n"
               "  </interface>\n"
               "  <interface name=\"org.freedesktop.DBus.Peer\">\n"
               "    <method name=\"Ping\"/>\n"
               "    <method name=\"GetMachineId\">\n"
               "      <arg name=\"machine_uuid\" type=\"s\" direction=\"out\"/>\n"
               "    </method>\n"
               "  </interface>\n"
               "</node>\n");
}

} // namespace

// Everything a client sends arrives here, on the engine thread.
void Impl::Handle(Session* s, DBusMessage* message) {
    const int type = dbus_message_get_type(message);
    if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
        // The answer to one of the engine's calls (a late one, after its wait, is dropped).
        const dbus_uint32_t serial = dbus_message_get_reply_serial(message);
        for (AwaitedReply* a : s->awaited)
            if (a->serial == serial && !a->reply) {
                a->reply = dbus_message_ref(message);
                if (a->loop) a->loop->quit();
            }
        return;
    }
    if (type != DBUS_MESSAGE_TYPE_METHOD_CALL) {
        if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected")) QueueHangUpPoll();
        return;
    }
    const char* ifaceUtf8 = dbus_message_get_interface(message);
    const char* memberUtf8 = dbus_message_get_member(message);
    const char* pathUtf8 = dbus_message_get_path(message);
    const QLatin1String iface(ifaceUtf8 ? ifaceUtf8 : "");
    const QString member = QString::fromUtf8(memberUtf8 ? memberUtf8 : "");
    const QString path = QString::fromUtf8(pathUtf8 ? pathUtf8 : "/");
    const char* signature = dbus_message_get_signature(message);
    auto noSuchMethod = [&] {
        if (dbus_message_get_no_reply(message)) return;
        const QByteArray text = QStringLiteral("No such method '%1' in interface '%2' at object path '%3' (signature '%4')")
                                    .arg(member, QString::fromLatin1(iface), path, QString::fromUtf8(signature))
                                    .toUtf8();
        if (DBusMessage* e = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_METHOD, text.constData())) s->Send(e);
    };
    auto firstText = [&] {
        const char* text = nullptr;
        DBusMessageIter args;
        if (dbus_message_iter_init(message, &args) && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_STRING)
            dbus_message_iter_get_basic(&args, &text);
        return QString::fromUtf8(text ? text : "");
    };
    if (iface == QLatin1String(DBUS_INTERFACE_INTROSPECTABLE)) {
        if (member != QLatin1String("Introspect") || !Is(signature, "")) return noSuchMethod();
        const QByteArray xml = Introspection(s, path).toUtf8();
        s->Reply(message, [&](DBusMessageIter* it, ValueError*) {
            const char* p = xml.constData();
            return dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p) != 0;
        });
        return;
    }
    if (iface == QLatin1String(DBUS_INTERFACE_PROPERTIES)) {
        // The objects have no D-Bus properties (their properties are Get and Set methods).
        const bool get = member == QLatin1String("Get") && Is(signature, "ss");
        const bool set = member == QLatin1String("Set") && Is(signature, "ssv");
        const bool getAll = member == QLatin1String("GetAll") && Is(signature, "s");
        if (!get && !set && !getAll) return noSuchMethod();
        const QString name = firstText();
        if (getAll && name.isEmpty()) {
            s->Reply(message, [](DBusMessageIter* it, ValueError*) {
                DBusMessageIter dict;
                return dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{sv}", &dict) &&
                       dbus_message_iter_close_container(it, &dict);
            });
            return;
        }
        if (dbus_message_get_no_reply(message)) return;
        const QByteArray text = QStringLiteral("Interface %1 was not found in object %2").arg(name, path).toUtf8();
        if (DBusMessage* e = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_INTERFACE, text.constData())) s->Send(e);
        return;
    }
    if (iface == QLatin1String(DBUS_INTERFACE_PEER)) {
        if (member == QLatin1String("Ping") && Is(signature, "")) {
            s->ReplyEmpty(message);
        } else if (member == QLatin1String("GetMachineId") && Is(signature, "")) {
            char* id = dbus_try_get_local_machine_id(nullptr);
            if (id) {
                s->Reply(message, [&](DBusMessageIter* it, ValueError*) {
                    return dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &id) != 0;
                });
                dbus_free(id);
            } else if (DBusMessage* e = dbus_message_new_error(message, DBUS_ERROR_FAILED, "no machine id")) {
                s->Send(e);
            }
        } else if (!dbus_message_get_no_reply(message)) {
            if (DBusMessage* e = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_METHOD,
                                                        "Unknown method invoked on org.freedesktop.DBus.Peer interface"))
                s->Send(e);
        }
        return;
    }
    // A bus client says hello to its bus first; a peer answers it so such clients work.
    if (path == QLatin1String("/org/freedesktop/DBus") && member == QLatin1String("Hello")) {
        const QByteArray name = QStringLiteral(":1.%1").arg(s->name).toUtf8();
        s->Reply(message, [&](DBusMessageIter* it, ValueError*) {
            const char* p = name.constData();
            return dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p) != 0;
        });
        return;
    }
    if (s->gone) {
        s->Error(message, "Disconnected", QStringLiteral("the client has hung up"));
        return;
    }
    const bool isCancel = member == QLatin1String("Cancel") && (iface.isEmpty() || iface == QLatin1String(kEngineInterface));
    if (depth > 0 && PrintRunActive() && !isCancel) {
        s->Error(message, "Busy", QStringLiteral("the engine is printing; only Cancel is served until the print run ends"));
        return;
    }
    auto it = s->byPath.find(path);
    if (it == s->byPath.end()) {
        s->Error(message, "UnknownObject", QStringLiteral("%1 names no object of this client").arg(path));
        return;
    }
    IDispatch* target = it->second.object;
    const AFX_DISPMAP* const map = it->second.map;
    const QString typedInterface = it->second.iface;
    // The object lives until its call has ended, even when the client releases it meanwhile
    // (a call such as a wizard's serves the client's other calls while it runs).
    struct HeldForTheCall {
        Impl* server;
        const Session* caller;
        IDispatch* object;
        ~HeldForTheCall() {
            server->Run(caller, [this] { object->Release(); });
        }
    } held{this, s, target};
    target->AddRef();
    if (isCancel) {
        if (path != QLatin1String(kRootPath)) {
            s->Error(message, "UnknownMethod", QStringLiteral("Cancel is a member of %1").arg(QLatin1String(kRootPath)));
            return;
        }
        Cancel();
        s->ReplyEmpty(message);
        return;
    }
    if (iface.isEmpty() || iface == QLatin1String(kObjectInterface)) {
        if (member == QLatin1String("Invoke")) {
            CallGeneric(s, message, target, map);
            return;
        }
        if (member == QLatin1String("GetIDsOfNames")) {
            // The first argument as a text (anything else names nothing).
            QString nameText;
            DBusMessageIter args;
            if (dbus_message_iter_init(message, &args)) {
                COleVariant v, t;
                if (WireRead(&args, *s, &v, nullptr) && SUCCEEDED(VariantChangeType(&t, &v, 0, VT_BSTR)) && t.bstrVal)
                    nameText = QString::fromUtf16(t.bstrVal, SysStringLen(t.bstrVal));
            }
            const std::u16string name = nameText.toStdU16String();
            LPOLESTR names[1] = {const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(name.c_str()))};
            DISPID id = DISPID_UNKNOWN;
            const HRESULT hr = target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
            if (FAILED(hr)) {
                s->Error(message, NameOfStatus(hr), QStringLiteral("%1: unknown name").arg(HexCode(hr)));
            } else {
                s->Reply(message, [&](DBusMessageIter* out, ValueError*) {
                    dbus_int32_t value = id;
                    return dbus_message_iter_append_basic(out, DBUS_TYPE_INT32, &value) != 0;
                });
            }
            return;
        }
        if (member == QLatin1String("AddRef")) {
            s->ReplyUint(message, ++it->second.count);
            return;
        }
        if (member == QLatin1String("Release")) {
            quint32 left = 0;
            s->ReleasePath(path, &left);
            s->ReplyUint(message, left);
            return;
        }
        if (member == QLatin1String("Advise")) {
            Advise(s, message, target);
            return;
        }
        if (member == QLatin1String("Unadvise")) {
            Unadvise(s, message, target);
            return;
        }
        if (!iface.isEmpty()) {
            s->Error(message, "UnknownMethod", member);
            return;
        }
    }
    // A typed call names the object's own typed interface (or none); the engine's interface
    // has Cancel alone.
    if (!iface.isEmpty() && iface != typedInterface) {
        if (iface == QLatin1String(kEngineInterface) && path == QLatin1String(kRootPath)) {
            s->Error(message, "UnknownMethod", QStringLiteral("no member %1").arg(member));
            return;
        }
        if (dbus_message_get_no_reply(message)) return;
        const QByteArray text = QStringLiteral("Object %1 has no interface %2").arg(path, QString::fromLatin1(iface)).toUtf8();
        if (DBusMessage* e = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_INTERFACE, text.constData())) s->Send(e);
        return;
    }
    const TypedMember* m = map ? FindTypedMember(*map, member) : nullptr;
    if (!m) {
        s->Error(message, "UnknownMethod", QStringLiteral("no member %1").arg(member));
        return;
    }
    CallTyped(s, message, target, *m);
}

void Impl::Drain(DBusConnection* c) {
    Session* s = SessionOf(c);
    if (!s) return;
    s->inputPaused = false;
    bool answered = false;
    // Other connections and the event loop's timers get their turn after a few rounds.
    for (int round = 0;; ++round) {
        while (dbus_connection_get_dispatch_status(c) == DBUS_DISPATCH_DATA_REMAINS) {
            DBusMessage* m = dbus_connection_borrow_message(c);
            if (!m) break;
            // A call waits while the client leaves too many answers unread; it is taken once
            // the socket has drained (the write watch and the poll drain again). Answers to
            // the engine's own calls are still taken.
            if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL &&
                dbus_connection_get_outgoing_size(c) > kMaxOutgoingBytes) {
                dbus_connection_return_message(c, m);
                s->inputPaused = true;
                return;
            }
            dbus_connection_steal_borrowed_message(c, m);
            answered = answered || dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL;
            Handle(s, m);
            dbus_message_unref(m);
        }
        // A client calling one call after another sends the next within microseconds of its
        // answer: outside any call, look for it a short while before the thread sleeps, since
        // waking a sleeping thread costs more than that.
        if (!answered || round >= kSpinRounds || depth > 0 || s->gone || !dbus_connection_get_is_connected(c)) break;
        answered = false;
        const QDeadlineTimer spin{std::chrono::microseconds(kLoopSpinMicroseconds)};
        while (!spin.hasExpired() && dbus_connection_get_dispatch_status(c) != DBUS_DISPATCH_DATA_REMAINS &&
               dbus_connection_read_write(c, 0) && dbus_connection_get_dispatch_status(c) != DBUS_DISPATCH_DATA_REMAINS) {
        }
        if (dbus_connection_get_dispatch_status(c) != DBUS_DISPATCH_DATA_REMAINS) break;
    }
    if (!dbus_connection_get_is_connected(c)) QueueHangUpPoll();
}

namespace {

// ---- Session

QString Session::Export(IDispatch* p) {
    if (!p) return QStringLiteral("/");
    CInterfacePtr<IUnknown> identity;
    if (FAILED(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) return QStringLiteral("/");
    auto known = byIdentity.find(identity.Get());
    if (known != byIdentity.end()) {
        ++byPath[known->second].count;
        return known->second;
    }
    // An object the client serves goes back as its own path.
    for (const auto& [clientPath, proxy] : clientObjects)
        if (static_cast<IUnknown*>(proxy) == identity.Get()) return clientPath;
    const QString path = (p == root && !byPath.count(QLatin1String(kRootPath)))
                             ? QString::fromLatin1(kRootPath)
                             : QString::fromLatin1(kObjectPrefix) + QString::number(nextId++);
    p->AddRef();
    Exported e{p, 1};
    if (CCmdTarget* cmd = CCmdTarget::FromIDispatch(p)) {
        e.map = cmd->GetDispatchMap();
        e.iface = TypedInterfaceName(*cmd);
    }
    byPath[path] = std::move(e);
    byIdentity[identity.Get()] = path;
    return path;
}

bool Session::Resolve(const QString& path, IDispatch** out) {
    *out = nullptr;
    if (path == QLatin1String("/")) return true;
    if (path.startsWith(QLatin1String(kClientPrefix))) {
        if (gone) return false;
        CSinkProxy*& proxy = clientObjects[path];
        if (!proxy) proxy = new CSinkProxy(server, this, path, IID_IDispatch, false);
        *out = proxy;
        return true;
    }
    auto it = byPath.find(path);
    if (it == byPath.end()) return false;
    *out = it->second.object;
    return true;
}

bool Session::ReleasePath(const QString& path, quint32* left) {
    auto it = byPath.find(path);
    if (it == byPath.end()) return false;
    *left = --it->second.count;
    if (*left) return true;
    IDispatch* object = it->second.object;
    for (auto id = byIdentity.begin(); id != byIdentity.end(); ++id)
        if (id->second == path) {
            byIdentity.erase(id);
            break;
        }
    byPath.erase(it);
    server->Run(this, [&] { object->Release(); });
    return true;
}

void Session::DropSink(CSinkProxy* sink) {
    auto it = std::find(sinks.begin(), sinks.end(), sink);
    if (it == sinks.end()) return;
    sinks.erase(it);
    sink->Cut();
    if (IConnectionPoint* point = sink->m_point) {
        sink->m_point = nullptr;
        point->Unadvise(sink->m_cookie);
        point->Release();
    }
    sink->Release();
}

void Session::CutClientObjects() {
    for (auto& [path, proxy] : clientObjects) proxy->Cut();
}

void Session::ReleaseAll() {
    while (!sinks.empty()) DropSink(sinks.back());
    // Whoever still holds an object of the client finds it cut off.
    std::map<QString, CSinkProxy*> served;
    served.swap(clientObjects);
    for (auto& [path, proxy] : served) {
        proxy->Cut();
        proxy->Release();
    }
    IDispatch* const owned = ownsRoot ? root : nullptr;
    root = nullptr;
    ownsRoot = false;
    // Objects go in the reverse order they were handed out: children before their parents.
    std::vector<IDispatch*> objects;
    for (auto& [path, e] : byPath) objects.push_back(e.object);
    byPath.clear();
    byIdentity.clear();
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) (*it)->Release();
    if (owned) owned->Release();
}

// ---- events to a client's sink

// Writes a value the sink sent back into a by-reference argument of the engine's call.
void StoreBack(VARIANT& target, COleVariant& value) {
    const VARTYPE base = target.vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        VariantCopy(target.pvarVal, &value);
        return;
    }
    COleVariant converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, base))) return;
    switch (base) {
    case VT_BSTR:
        SysFreeString(*target.pbstrVal);
        *target.pbstrVal = converted.bstrVal;
        converted.vt = VT_EMPTY;
        break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        if (*target.ppunkVal) (*target.ppunkVal)->Release();
        *target.ppunkVal = converted.punkVal;
        converted.vt = VT_EMPTY;
        break;
    case VT_I1: case VT_UI1: std::memcpy(target.byref, &converted.bVal, 1); break;
    case VT_I2: case VT_UI2: case VT_BOOL: std::memcpy(target.byref, &converted.iVal, 2); break;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY: std::memcpy(target.byref, &converted.llVal, 8); break;
    default: std::memcpy(target.byref, &converted.lVal, 4); break;
    }
}

HRESULT CSinkProxy::Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result,
                           EXCEPINFO* excepInfo, UINT*) {
    Session* s = m_session;
    if (!s || s->gone) return RPC_E_DISCONNECTED;
    // The client tables belong to the engine's thread; an event raised on another thread is
    // not carried.
    if (QThread::currentThread() != m_server->thread) return RPC_E_WRONG_THREAD;
    if (result) VariantInit(result);
    const UINT n = dp ? dp->cArgs : 0;
    const QByteArray path = m_path.toUtf8();
    DBusMessage* call = dbus_message_new_method_call(nullptr, path.constData(), kSinkInterface, "Invoke");
    if (!call) return E_OUTOFMEMORY;
    {
        DBusMessageIter it, array;
        dbus_message_iter_init_append(call, &it);
        dbus_int32_t id = dispid;
        dbus_uint16_t f = flags;
        bool ok = dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &id) &&
                  dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT16, &f) &&
                  dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "v", &array);
        for (UINT i = 0; ok && i < n; ++i) {
            ValueError err;
            ok = WireAppendVariant(&array, dp->rgvarg[n - 1 - i], *s, &err);
        }
        if (ok) ok = dbus_message_iter_close_container(&it, &array);
        else dbus_message_iter_abandon_container_if_open(&it, &array);
        if (!ok) {
            dbus_message_unref(call);
            return DISP_E_TYPEMISMATCH;
        }
    }
    const int timeout = m_server->options.sinkTimeoutMs;
    AwaitedReply awaited;
    if (!dbus_connection_send(s->connection, call, &awaited.serial)) {
        dbus_message_unref(call);
        return RPC_E_DISCONNECTED;
    }
    dbus_message_unref(call);
    s->awaited.push_back(&awaited);
    CInterfacePtr<IDispatch> keep(this);   // the sink may be dropped while we wait
    {
        // Wait for the answer, serving calls meanwhile (they answer Busy during a print run).
        QEventLoop loop;
        awaited.loop = &loop;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(timeout);
        // A client that hangs up answers nothing: stop waiting as soon as that is seen.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &loop, [this, &loop] {
            m_server->PollHangUps();
            if (!m_session || m_session->gone) loop.quit();
        });
        watch.start(kHangUpPollMs);
        m_server->depth++;
        // The answer may be in already (read while the call was written).
        m_server->Drain(s->connection);
        if (!awaited.reply && !s->gone) loop.exec(QEventLoop::ExcludeUserInputEvents);
        awaited.loop = nullptr;
        m_server->PollHangUps();
        m_server->depth--;
    }
    // The session lives on (ended only outside calls); take the wait off its list.
    s->awaited.erase(std::remove(s->awaited.begin(), s->awaited.end(), &awaited), s->awaited.end());
    DBusMessage* reply = awaited.reply;
    struct Unref {
        DBusMessage* m;
        ~Unref() {
            if (m) dbus_message_unref(m);
        }
    } unref{reply};
    s = m_session;
    const bool answered = reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
                          Is(dbus_message_get_signature(reply), "vav");
    if (!answered) {
        // No answer in time, an error or an answer of the wrong form: the sink is dropped.
        if (m_sink) {
            if (s) s->DropSink(this);
            return RPC_E_DISCONNECTED;
        }
        // Another object of the client: the call fails, with the client's error when it sent one.
        if (!s || !reply) return RPC_E_DISCONNECTED;
        if (excepInfo) {
            *excepInfo = EXCEPINFO{};
            QString text;
            if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
                const char* message = nullptr;
                dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &message, DBUS_TYPE_INVALID);
                text = QStringLiteral("%1: %2").arg(QString::fromUtf8(dbus_message_get_error_name(reply)),
                                                    QString::fromUtf8(message ? message : ""));
            } else {
                text = QStringLiteral("the client's object answered %1").arg(QString::fromUtf8(dbus_message_get_signature(reply)));
            }
            excepInfo->scode = E_FAIL;
            excepInfo->bstrDescription = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()), UINT(text.size()));
        }
        return DISP_E_EXCEPTION;
    }
    if (!s) return RPC_E_DISCONNECTED;
    DBusMessageIter it;
    dbus_message_iter_init(reply, &it);
    COleVariant r;
    ValueError err;
    const bool haveResult = WireRead(&it, *s, &r, &err);
    dbus_message_iter_next(&it);
    // By-reference arguments take the values the sink sent back.
    DBusMessageIter back;
    dbus_message_iter_recurse(&it, &back);
    for (UINT i = 0; i < n && dbus_message_iter_get_arg_type(&back) != DBUS_TYPE_INVALID; ++i, dbus_message_iter_next(&back)) {
        VARIANT& target = dp->rgvarg[n - 1 - i];
        if (!(target.vt & VT_BYREF) || !target.byref) continue;
        COleVariant value;
        if (!WireRead(&back, *s, &value, &err)) continue;
        StoreBack(target, value);
    }
    if (result && haveResult) *result = r.Detach();
    return S_OK;
}

} // namespace

// ---- the server

void Impl::NewConnection(DBusConnection* connection) {
    int fd = -1;
    uid_t peer = 0;
    const bool known = dbus_connection_get_socket(connection, &fd) && PeerUserOfSocket(fd, &peer);
    if (!known || !IsPeerAllowed(peer, ::geteuid())) {
        qWarning("automation: a connection of user %u refused: only user %u is served", unsigned(peer),
                 unsigned(::geteuid()));
        // Closed at the socket: nothing the peer sent or sends is read. Not holding the
        // connection lets libdbus close and free it.
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        return;
    }
    auto s = std::make_unique<Session>();
    s->server = this;
    s->connection = dbus_connection_ref(connection);
    s->name = QString::number(++connectionCounter);
    s->hooks.activity = [this, connection] { Drain(connection); };
    if (options.objectPerClient) {
        const HRESULT hr = CreateObject(&s->root);
        if (FAILED(hr) || !s->root) {
            qWarning("automation: cannot create an object for a connection (0x%08x)", unsigned(hr));
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
            return;
        }
        s->Export(s->root);   // the client holds the root object from the start
        s->ownsRoot = true;   // the creation's reference stays with the session
    } else {
        s->root = root;
        s->Export(root);
    }
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    dbus_connection_set_max_message_size(connection, kMaxMessageBytes);
    dbus_connection_set_max_received_size(connection, kMaxIncomingBytes);
    // Messages that arrive outside a watch's handling (read while a call was written, say) are
    // drained soon; a watch's handling drains what it read itself.
    dbus_connection_set_dispatch_status_function(
        connection,
        [](DBusConnection* c, DBusDispatchStatus status, void* data) {
            auto* session = static_cast<Session*>(data);
            if (status != DBUS_DISPATCH_DATA_REMAINS || session->hooks.handling > 0) return;
            Impl* impl = session->server;
            QTimer::singleShot(0, &impl->hangUpTimer, [impl, c] { impl->Drain(c); });
        },
        s.get(), nullptr);
    if (!dbus_connection_set_watch_functions(connection, AddWatch, RemoveWatch, ToggleWatch, &s->hooks, nullptr) ||
        !dbus_connection_set_timeout_functions(connection, AddTimeout, RemoveTimeout, ToggleTimeout, &s->hooks, nullptr)) {
        qWarning("automation: cannot serve a connection");
        s->ReleaseAll();
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        return;
    }
    hadClient = true;
    lingerTimer.stop();
    sessions.push_back(std::move(s));
}

void Impl::EndSession(Session* s) {
    ++depth;   // releases run engine code; hang-ups found meanwhile wait
    s->ReleaseAll();
    --depth;
    DBusConnection* c = s->connection;
    s->connection = nullptr;
    dbus_connection_set_dispatch_status_function(c, nullptr, nullptr, nullptr);
    dbus_connection_close(c);
    dbus_connection_set_watch_functions(c, nullptr, nullptr, nullptr, nullptr, nullptr);
    dbus_connection_set_timeout_functions(c, nullptr, nullptr, nullptr, nullptr, nullptr);
    dbus_connection_unref(c);
}

// Whether the peer of a connection whose input is paused has closed its socket. libdbus learns
// of a hang-up only when it reads, and it does not read a client that is held back, so such a
// client's socket is asked directly. Only a full close counts (a client that shut down its
// sending side alone may still read its answers).
bool PeerClosed(DBusConnection* c) {
    int fd = -1;
    if (!dbus_connection_get_socket(c, &fd) || fd < 0) return false;
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void Impl::PollHangUps() {
    for (auto& s : sessions)
        if (!s->gone && (!dbus_connection_get_is_connected(s->connection) || (s->inputPaused && PeerClosed(s->connection)))) {
            s->gone = true;
            for (CSinkProxy* sink : s->sinks) sink->Cut();
            s->CutClientObjects();
            for (AwaitedReply* a : s->awaited)
                if (a->loop) a->loop->quit();
            if (options.clientGone && s->root) options.clientGone(s->root);
            // A client that hangs up in the middle of its own call ends the print run it
            // started; another client going meanwhile leaves that run alone.
            if (std::find(callers.begin(), callers.end(), s.get()) != callers.end()) Cancel();
        }
    if (depth > 0) return;
    bool ended = false;
    for (size_t i = 0; i < sessions.size();) {
        if (sessions[i]->gone) {
            std::unique_ptr<Session> s = std::move(sessions[i]);
            sessions.erase(sessions.begin() + qsizetype(i));
            EndSession(s.get());
            ended = true;
        } else {
            ++i;
        }
    }
    // What the clients' queues and objects took goes back to the system, so an engine that
    // served a big or hostile client does not keep that memory for the rest of its life.
    if (ended) ::malloc_trim(0);
    if (ended && sessions.empty() && hadClient && options.lastClientGone) {
        if (options.lingerMs <= 0) options.lastClientGone();
        else lingerTimer.start(options.lingerMs);
    }
}

HRESULT Impl::CreateObject(IDispatch** out) const {
    *out = nullptr;
    const std::u16string progId = options.progId.toStdU16String();
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(reinterpret_cast<LPCOLESTR>(progId.c_str()), &clsid);
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(out));
    if (SUCCEEDED(hr) && !*out) hr = E_NOINTERFACE;
    return hr;
}

CDBusLoopServer::CDBusLoopServer(const CDBusAutomationServer::Options& options) : d(std::make_unique<Impl>()) {
    d->options = options;
}

CDBusLoopServer::~CDBusLoopServer() { Shutdown(); }

bool CDBusLoopServer::Listen(QString* error) {
    // The object is made before anything listens, so a class that cannot be served fails the
    // start; with an object for each client it is a trial and let go at once.
    HRESULT hr = d->CreateObject(&d->root);
    if (FAILED(hr)) {
        *error = QStringLiteral("cannot create the object of %1 (%2)").arg(d->options.progId, HexCode(hr));
        return false;
    }
    if (d->options.objectPerClient) {
        d->root->Release();
        d->root = nullptr;
    }
    QString socketPath = d->options.socketPath;
    if (socketPath.isEmpty()) {
        d->folder = MakePrivateFolder(d->options.folderBase, error);
        if (d->folder.isEmpty()) return false;
        socketPath = QDir(d->folder).filePath(QStringLiteral("engine"));
    } else if (!MayListenAt(socketPath, error)) {
        return false;
    }
    // The address escapes what D-Bus addresses do not take as they are.
    char* escaped = dbus_address_escape_value(QFile::encodeName(socketPath).constData());
    const QByteArray listenAddress = QByteArray("unix:path=") + (escaped ? escaped : "");
    dbus_free(escaped);
    DBusError err;
    dbus_error_init(&err);
    d->server = dbus_server_listen(listenAddress.constData(), &err);
    if (!d->server) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(socketPath, QString::fromUtf8(err.message ? err.message : ""));
        dbus_error_free(&err);
        return false;
    }
    // From here on the socket is this process's own, removed when it stops listening.
    d->socketPath = socketPath;
    const QByteArray socketName = QFile::encodeName(socketPath);
    struct stat made {};
    if (::lstat(socketName.constData(), &made) == 0 && S_ISSOCK(made.st_mode)) {
        d->socketDevice = made.st_dev;
        d->socketInode = made.st_ino;
    }
    ::chmod(socketName.constData(), 0600);
    char* address = dbus_server_get_address(d->server);
    d->address = QString::fromUtf8(address);
    dbus_free(address);
    dbus_server_set_new_connection_function(
        d->server, [](DBusServer*, DBusConnection* c, void* data) { static_cast<Impl*>(data)->NewConnection(c); },
        d.get(), nullptr);
    if (!dbus_server_set_watch_functions(d->server, AddWatch, RemoveWatch, ToggleWatch, &d->serverHooks, nullptr) ||
        !dbus_server_set_timeout_functions(d->server, AddTimeout, RemoveTimeout, ToggleTimeout, &d->serverHooks, nullptr)) {
        *error = QStringLiteral("cannot listen on %1: out of memory").arg(d->socketPath);
        return false;
    }
    d->hangUpTimer.setInterval(kHangUpPollMs);
    QObject::connect(&d->hangUpTimer, &QTimer::timeout, [impl = d.get()] {
        // Nothing received stays unhandled for longer than a poll.
        for (size_t i = 0; i < impl->sessions.size(); ++i)
            if (dbus_connection_get_dispatch_status(impl->sessions[i]->connection) == DBUS_DISPATCH_DATA_REMAINS)
                impl->Drain(impl->sessions[i]->connection);
        impl->PollHangUps();
    });
    d->hangUpTimer.start();
    d->lingerTimer.setSingleShot(true);
    QObject::connect(&d->lingerTimer, &QTimer::timeout, [impl = d.get()] {
        if (impl->sessions.empty() && impl->options.lastClientGone) impl->options.lastClientGone();
    });
    // An engine that no client ever reaches ends too: the linger time counts from the start
    // (a minute when it lingers for none).
    if (d->options.lastClientGone) d->lingerTimer.start(d->options.lingerMs > 0 ? d->options.lingerMs : kFirstClientMs);
    return true;
}

QString CDBusLoopServer::Address() const { return d->address; }

int CDBusLoopServer::ClientCount() const { return int(d->sessions.size()); }

void CDBusLoopServer::Shutdown() {
    d->hangUpTimer.stop();
    d->lingerTimer.stop();
    while (!d->sessions.empty()) {
        std::unique_ptr<Session> s = std::move(d->sessions.back());
        d->sessions.pop_back();
        d->EndSession(s.get());
    }
    if (d->root) {
        IDispatch* root = d->root;
        d->root = nullptr;
        root->Release();
    }
    if (d->server) {
        // libdbus removes the socket path by name when it stops listening. What is at the path
        // now that is not this engine's socket (another engine's, a file put there since) is
        // moved aside for that moment and put back, so it is left as it is.
        QByteArray aside;
        if (!d->socketPath.isEmpty()) {
            const QByteArray name = QFile::encodeName(d->socketPath);
            struct stat now {};
            if (::lstat(name.constData(), &now) == 0 &&
                !(S_ISSOCK(now.st_mode) && now.st_dev == d->socketDevice && now.st_ino == d->socketInode)) {
                aside = name + ".keep-" + QByteArray::number(qint64(::getpid()));
                if (::renameat2(AT_FDCWD, name.constData(), AT_FDCWD, aside.constData(), RENAME_NOREPLACE) != 0)
                    aside.clear();
            }
        }
        dbus_server_disconnect(d->server);
        if (!aside.isEmpty())
            ::renameat2(AT_FDCWD, aside.constData(), AT_FDCWD, QFile::encodeName(d->socketPath).constData(),
                        RENAME_NOREPLACE);
        dbus_server_set_watch_functions(d->server, nullptr, nullptr, nullptr, nullptr, nullptr);
        dbus_server_set_timeout_functions(d->server, nullptr, nullptr, nullptr, nullptr, nullptr);
        dbus_server_unref(d->server);
        d->server = nullptr;
    }
    // libdbus removes its socket when it stops listening; whatever is at the path now (the
    // socket still, or a file put there since) is removed only when it is that socket.
    if (!d->socketPath.isEmpty()) {
        struct stat now {};
        const QByteArray name = QFile::encodeName(d->socketPath);
        if (::lstat(name.constData(), &now) == 0 && S_ISSOCK(now.st_mode) && now.st_dev == d->socketDevice &&
            now.st_ino == d->socketInode)
            ::unlink(name.constData());
    }
    if (!d->folder.isEmpty()) QDir().rmdir(d->folder);
    d->socketPath.clear();
    d->folder.clear();
    d->address.clear();
}

} // namespace marlo::dbus
