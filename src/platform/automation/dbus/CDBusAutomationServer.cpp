#include "platform/automation/dbus/CDBusAutomationServer.h"

#include "platform/automation/CCmdTarget.h"
#include "platform/automation/CConnectionPoint.h"
#include "platform/automation/COleObjectFactory.h"
#include "platform/automation/COleVariant.h"
#include "platform/automation/dbus/DBusInterface.h"
#include "platform/automation/dbus/DBusLoopServer.h"
#include "platform/automation/dbus/DBusPeer.h"
#include "platform/automation/dbus/DBusValues.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusServer>
#include <QtDBus/QDBusVariant>
#include <QtDBus/QDBusVirtualObject>

#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// libdbus, under QtDBus: the socket of a connection, for its peer's credentials.
extern "C" unsigned int dbus_connection_get_socket(void* connection, int* fd);

namespace marlo::dbus {
namespace {

constexpr const char* kRootPath = "/root";
constexpr const char* kObjectPrefix = "/obj/";
// Objects the client serves itself, named in arguments.
constexpr const char* kClientPrefix = "/client/";
// How often hang-ups are looked for.
constexpr int kHangUpPollMs = 50;
// Arguments of one call.
constexpr int kMaxArgs = 64;

QString ErrorName(const char* shortName) { return QString::fromLatin1(kErrorPrefix) + QLatin1String(shortName); }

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

struct Session;

// The elements of a received array (as QtDBus hands it over: a list or an argument to walk).
QVariantList ElementsOf(const QVariant& v) {
    if (v.metaType().id() == QMetaType::QVariantList) return v.toList();
    QVariantList out;
    if (v.metaType().id() != qMetaTypeId<QDBusArgument>()) return out;
    const QDBusArgument arg = v.value<QDBusArgument>();
    if (arg.currentType() != QDBusArgument::ArrayType) return out;
    arg.beginArray();
    while (!arg.atEnd()) out.append(arg.asVariant());
    arg.endArray();
    return out;
}

// A client's sink, as the engine's connection points see it, or an object the client serves
// and hands over in an argument: an IDispatch whose calls go to the object the client exports.
// A sink that fails is dropped; a failed call of any other object answers an error.
class CSinkProxy final : public IDispatch {
public:
    CSinkProxy(CDBusAutomationServer::Impl* server, Session* session, QString path, IID iid, bool sink = true)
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
    Session* GetSession() const { return m_session; }
    const IID& GetIID() const { return m_iid; }
    IConnectionPoint* m_point = nullptr;   // where it is advised (held)
    DWORD m_cookie = 0;                    // counted by that point alone

private:
    std::atomic<LONG> m_ref{1};
    CDBusAutomationServer::Impl* m_server;
    Session* m_session;
    QString m_path;
    IID m_iid;
    bool m_sink;
};

class CSessionObject;

struct Exported {
    IDispatch* object = nullptr;   // one reference, the session's
    quint32 count = 0;             // the client's references
};

struct Session final : IObjectRefs {
    CDBusAutomationServer::Impl* server = nullptr;
    QDBusConnection connection{QString()};
    QString name;
    std::unique_ptr<CSessionObject> object;
    std::map<QString, Exported> byPath;
    std::map<IUnknown*, QString> byIdentity;
    std::vector<CSinkProxy*> sinks;   // each held once
    std::map<QString, CSinkProxy*> clientObjects;   // by the client's path, each held once
    IDispatch* root = nullptr;        // the client's /root (held through byPath)
    // An object made for this client alone is also held by the session itself, so that it
    // outlives a client that releases /root while one of its calls still runs.
    bool ownsRoot = false;
    quint64 nextId = 1;
    bool gone = false;

    QString Export(IDispatch* p) override;
    bool Resolve(const QString& path, IDispatch** out) override;
    bool ReleasePath(const QString& path, quint32* left);
    void DropSink(CSinkProxy* sink);
    void CutClientObjects();
    void ReleaseAll();
};

} // namespace

struct CDBusAutomationServer::Impl {
    Options options;
    // The transport on the engine's thread (libdbus watched by the event loop); the QtDBus one
    // below (whose own thread reads and writes the sockets) serves when the environment
    // variable MARLO_DBUS_TRANSPORT is "qtdbus".
    std::unique_ptr<CDBusLoopServer> loop;
    QThread* thread = QThread::currentThread();   // the engine's, where every call runs
    std::unique_ptr<QDBusServer> server;
    QString folder;       // made by us, removed at the end
    QString socketPath;
    IDispatch* root = nullptr;
    std::vector<std::unique_ptr<Session>> sessions;
    QTimer hangUpTimer;
    QTimer lingerTimer;   // runs while no client is connected after one was
    int depth = 0;        // calls running on the engine thread (nested ones included)
    std::vector<const Session*> callers;   // the sessions of the calls running, innermost last
    bool hadClient = false;
    quint64 connectionCounter = 0;

    bool PrintRunActive() const { return options.printRunActive && options.printRunActive(); }
    void Cancel() {
        if (options.cancel) options.cancel();
    }
    void NewConnection(const QDBusConnection& connection);
    void PollHangUps();
    void EndSession(Session* s);
    // Runs engine code. Hang-ups seen meanwhile wait for the hang-up timer, which ends sessions
    // only from the event loop itself, never under a call of the session it ends.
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

// Everything a client sends arrives here, on the engine thread.
class CSessionObject final : public QDBusVirtualObject {
public:
    explicit CSessionObject(Session* s) : m_s(s) {}
    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    void Reply(const QDBusMessage& call, const QVariantList& out) const {
        QDBusMessage r = call.createReply(out);
        m_s->connection.send(r);
    }
    void Error(const QDBusMessage& call, const char* name, const QString& text) const {
        m_s->connection.send(call.createErrorReply(ErrorName(name), text));
    }
    void ErrorOfStatus(const QDBusMessage& call, HRESULT hr, EXCEPINFO& info) const;
    void CallGeneric(const QDBusMessage& call, IDispatch* target, CCmdTarget* cmd);
    void CallTyped(const QDBusMessage& call, IDispatch* target, const TypedMember& m);
    void Advise(const QDBusMessage& call, IDispatch* target);
    void Unadvise(const QDBusMessage& call, IDispatch* target);
    // Builds DISPPARAMS from received values (natural order) with by-reference storage.
    struct Call {
        std::vector<COleVariant> store;   // natural order
        std::vector<VARIANT> rev;         // DISPPARAMS order
        std::vector<bool> byref;
        DISPID put = DISPID_PROPERTYPUT;
        DISPPARAMS dp{nullptr, nullptr, 0, 0};
    };
    bool Prepare(const QDBusMessage& call, const QVariantList& values, const QByteArray& params, WORD flags,
                 Call* c);
    Session* m_s;
};

bool CSessionObject::Prepare(const QDBusMessage& call, const QVariantList& values, const QByteArray& params,
                             WORD flags, Call* c) {
    if (values.size() > kMaxArgs) {
        Error(call, "BadParamCount", QStringLiteral("too many arguments"));
        return false;
    }
    c->store.resize(size_t(values.size()));
    c->byref.assign(size_t(values.size()), false);
    for (qsizetype i = 0; i < values.size(); ++i) {
        ValueError err;
        if (!FromDBus(values[i], *m_s, &c->store[size_t(i)], &err)) {
            Error(call, err.name.toLatin1().constData(), QStringLiteral("argument %1: %2").arg(i + 1).arg(err.text));
            return false;
        }
        if (i < params.size() && (static_cast<unsigned char>(params[i]) & VT_MFCBYREF)) {
            const VARTYPE base = static_cast<unsigned char>(params[i]) & ~VT_MFCBYREF;
            c->byref[size_t(i)] = true;
            // By-reference storage holds the declared type, so the member writes into it.
            if (base != VT_VARIANT && c->store[size_t(i)].vt != base) {
                COleVariant converted;
                if (FAILED(VariantChangeType(&converted, &c->store[size_t(i)], 0, base))) {
                    Error(call, "TypeMismatch", QStringLiteral("argument %1 does not convert to its type").arg(i + 1));
                    return false;
                }
                c->store[size_t(i)] = converted;
            }
        }
    }
    c->rev.resize(c->store.size());
    for (size_t i = 0; i < c->store.size(); ++i) {
        VARIANT& slot = c->rev[c->store.size() - 1 - i];
        if (c->byref[i]) {
            VariantInit(&slot);
            slot.vt = VT_BYREF | VT_VARIANT;
            slot.pvarVal = &c->store[i];
        } else {
            slot = c->store[i];   // borrowed: the store frees it
        }
    }
    c->dp = {c->rev.empty() ? nullptr : c->rev.data(), nullptr, UINT(c->rev.size()), 0};
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        c->dp.rgdispidNamedArgs = &c->put;
        c->dp.cNamedArgs = 1;
    }
    return true;
}

void CSessionObject::ErrorOfStatus(const QDBusMessage& call, HRESULT hr, EXCEPINFO& info) const {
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
    Error(call, NameOfStatus(hr), text);
}

void CSessionObject::CallGeneric(const QDBusMessage& call, IDispatch* target, CCmdTarget* cmd) {
    const QVariantList in = call.arguments();
    if (call.signature() != u"iqav") {
        Error(call, "BadSignature", QStringLiteral("Invoke takes (i dispid, q flags, av args)"));
        return;
    }
    const DISPID dispid = in[0].toInt();
    const WORD flags = WORD(in[1].value<ushort>());
    const QVariantList values = ElementsOf(in[2]);
    QByteArray params;
    if (cmd)
        if (const auto* e = cmd->GetDispatchMap()->Resolve().Find(dispid)) {
            params = QByteArray(e->params ? e->params : "");
            if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) params.append(char(e->vt));
        }
    Call c;
    if (!Prepare(call, values, params, flags, &c)) return;
    COleVariant result;
    EXCEPINFO info{};
    UINT argErr = 0;
    HRESULT hr = S_OK;
    m_s->server->Run(m_s, [&] { hr = target->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &c.dp, &result, &info, &argErr); });
    if (FAILED(hr)) {
        ErrorOfStatus(call, hr, info);
        return;
    }
    QVariant r;
    QVariantList outArgs;
    ValueError err;
    bool ok = ToDBus(result, *m_s, &r, &err);
    for (size_t i = 0; ok && i < c.store.size(); ++i) {
        QVariant v;
        ok = ToDBus(c.store[i], *m_s, &v, &err);
        outArgs.append(v);
    }
    if (!ok) {
        Error(call, err.name.toLatin1().constData(), err.text);
        return;
    }
    Reply(call, {QVariant::fromValue(QDBusVariant(r)), QVariant(outArgs)});
}

void CSessionObject::CallTyped(const QDBusMessage& call, IDispatch* target, const TypedMember& m) {
    const QByteArray params = ParamsOf(m);
    const QVariantList values = call.arguments();
    // Trailing optional (VARIANT) parameters may be left out.
    if (values.size() > params.size()) {
        Error(call, "BadParamCount", QStringLiteral("%1 takes %2 arguments").arg(m.name).arg(params.size()));
        return;
    }
    const WORD flags = m.kind == TypedMember::Set ? WORD(DISPATCH_PROPERTYPUT)
                     : m.kind == TypedMember::Get ? WORD(DISPATCH_PROPERTYGET)
                                                  : WORD(DISPATCH_METHOD);
    if (m.kind == TypedMember::Set && values.size() != params.size()) {
        Error(call, "BadParamCount", QStringLiteral("%1 takes %2 arguments").arg(m.name).arg(params.size()));
        return;
    }
    Call c;
    if (!Prepare(call, values, params, flags, &c)) return;
    COleVariant result;
    EXCEPINFO info{};
    UINT argErr = 0;
    HRESULT hr = S_OK;
    m_s->server->Run(m_s, [&] { hr = target->Invoke(m.dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &c.dp, &result, &info, &argErr); });
    if (FAILED(hr)) {
        ErrorOfStatus(call, hr, info);
        return;
    }
    QVariantList out;
    ValueError err;
    if (m.kind != TypedMember::Set && m.entry->vt != VT_EMPTY && m.entry->vt != VT_VOID) {
        QVariant r;
        if (!ToDBusTyped(result, m.entry->vt, *m_s, &r, &err)) {
            Error(call, err.name.toLatin1().constData(), err.text);
            return;
        }
        out.append(r);
    }
    for (qsizetype i = 0; i < params.size(); ++i) {
        const unsigned char decl = static_cast<unsigned char>(params[i]);
        if (!(decl & VT_MFCBYREF)) continue;
        QVariant v;
        COleVariant none;
        const VARIANT& value = size_t(i) < c.store.size() ? static_cast<const VARIANT&>(c.store[size_t(i)]) : none;
        if (!ToDBusTyped(value, VARTYPE(decl & ~VT_MFCBYREF), *m_s, &v, &err)) {
            Error(call, err.name.toLatin1().constData(), err.text);
            return;
        }
        out.append(v);
    }
    Reply(call, out);
}

void CSessionObject::Advise(const QDBusMessage& call, IDispatch* target) {
    if (call.signature() != u"so") {
        Error(call, "BadSignature", QStringLiteral("Advise takes (s iid, o sink)"));
        return;
    }
    const QString iidText = call.arguments()[0].toString();
    const QString sinkPath = call.arguments()[1].value<QDBusObjectPath>().path();
    CInterfacePtr<IConnectionPointContainer> container;
    if (FAILED(target->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) {
        Error(call, "NoEvents", QStringLiteral("the object sends no events"));
        return;
    }
    IID iid = IID_NULL;
    CInterfacePtr<IConnectionPoint> point;
    if (iidText.isEmpty()) {
        // No interface named: the object's first connection point.
        CCmdTarget* cmd = CCmdTarget::FromIDispatch(target);
        CConnectionPoint* first = cmd ? cmd->GetConnectionPointAt(0) : nullptr;
        if (!first) {
            Error(call, "NoEvents", QStringLiteral("the object sends no events"));
            return;
        }
        iid = first->GetIID();
        point = CInterfacePtr<IConnectionPoint>(first);
    } else {
        const std::u16string s = iidText.toStdU16String();
        if (FAILED(IIDFromString(reinterpret_cast<LPCOLESTR>(s.c_str()), &iid)) ||
            FAILED(container->FindConnectionPoint(iid, &point))) {
            Error(call, "NoEvents", QStringLiteral("the object has no events of interface %1").arg(iidText));
            return;
        }
    }
    auto* sink = new CSinkProxy(m_s->server, m_s, sinkPath, iid);
    DWORD cookie = 0;
    const HRESULT hr = point->Advise(sink, &cookie);
    if (FAILED(hr)) {
        sink->Release();
        Error(call, "Failed", QStringLiteral("%1: the sink cannot be connected").arg(HexCode(hr)));
        return;
    }
    sink->m_point = point.Detach();
    sink->m_cookie = cookie;
    m_s->sinks.push_back(sink);
    Reply(call, {QVariant::fromValue(uint(cookie))});
}

void CSessionObject::Unadvise(const QDBusMessage& call, IDispatch* target) {
    const uint cookie = call.arguments().value(0).toUInt();
    // Cookies are counted by each connection point: the sink must be one of this object's.
    CInterfacePtr<IConnectionPointContainer> container;
    target->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    auto ofTarget = [&](CSinkProxy* sink) {
        CInterfacePtr<IConnectionPoint> point;
        return container && SUCCEEDED(container->FindConnectionPoint(sink->GetIID(), &point)) &&
               point.Get() == sink->m_point;
    };
    for (CSinkProxy* sink : m_s->sinks)
        if (sink->m_cookie == cookie && ofTarget(sink)) {
            m_s->DropSink(sink);
            Reply(call, {});
            return;
        }
    Error(call, "NoConnection", QStringLiteral("no sink of this client has cookie %1").arg(cookie));
}

QString CSessionObject::introspect(const QString& path) const {
    if (path == QLatin1String("/"))
        return QStringLiteral("  <node name=\"root\"/>\n  <node name=\"obj\"/>\n");
    if (path == QLatin1String("/obj")) {
        QString nodes;
        for (const auto& [p, e] : m_s->byPath)
            if (p.startsWith(QLatin1String(kObjectPrefix)))
                nodes += QStringLiteral("  <node name=\"%1\"/>\n").arg(p.mid(int(strlen(kObjectPrefix))));
        return nodes;
    }
    auto it = m_s->byPath.find(path);
    if (it == m_s->byPath.end()) return QString();
    QString xml = ObjectInterfaceXml();
    if (path == QLatin1String(kRootPath)) xml += EngineInterfaceXml();
    if (CCmdTarget* cmd = CCmdTarget::FromIDispatch(it->second.object))
        xml += TypedInterfaceXml(QString::fromLatin1(kTypedPrefix) + QLatin1String(cmd->GetRuntimeClass()->m_lpszClassName),
                                 *cmd->GetDispatchMap());
    return xml;
}

bool CSessionObject::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    const QString iface = message.interface();
    const QString member = message.member();
    if (iface == QLatin1String("org.freedesktop.DBus.Introspectable") ||
        iface == QLatin1String("org.freedesktop.DBus.Properties"))
        return false;   // QtDBus answers these from introspect()
    // A bus client says hello to its bus first; a peer answers it so such clients work.
    if (message.path() == QLatin1String("/org/freedesktop/DBus") && member == QLatin1String("Hello")) {
        Reply(message, {QStringLiteral(":1.%1").arg(m_s->name)});
        return true;
    }
    if (iface == QLatin1String("org.freedesktop.DBus.Peer")) {
        if (member == QLatin1String("Ping")) Reply(message, {});
        else Error(message, "UnknownMethod", member);
        return true;
    }
    if (m_s->gone) {
        Error(message, "Disconnected", QStringLiteral("the client has hung up"));
        return true;
    }
    const bool isCancel = member == QLatin1String("Cancel") && (iface.isEmpty() || iface == QLatin1String(kEngineInterface));
    if (m_s->server->depth > 0 && m_s->server->PrintRunActive() && !isCancel) {
        Error(message, "Busy", QStringLiteral("the engine is printing; only Cancel is served until the print run ends"));
        return true;
    }
    auto it = m_s->byPath.find(message.path());
    if (it == m_s->byPath.end()) {
        Error(message, "UnknownObject", QStringLiteral("%1 names no object of this client").arg(message.path()));
        return true;
    }
    IDispatch* target = it->second.object;
    // The object lives until its call has ended, even when the client releases it meanwhile
    // (a call such as a wizard's serves the client's other calls while it runs).
    struct HeldForTheCall {
        CDBusAutomationServer::Impl* server;
        const Session* caller;
        IDispatch* object;
        ~HeldForTheCall() {
            server->Run(caller, [this] { object->Release(); });
        }
    } held{m_s->server, m_s, target};
    target->AddRef();
    if (isCancel) {
        if (message.path() != QLatin1String(kRootPath)) {
            Error(message, "UnknownMethod", QStringLiteral("Cancel is a member of %1").arg(QLatin1String(kRootPath)));
            return true;
        }
        m_s->server->Cancel();
        Reply(message, {});
        return true;
    }
    if (iface.isEmpty() || iface == QLatin1String(kObjectInterface)) {
        CCmdTarget* cmd = CCmdTarget::FromIDispatch(target);
        if (member == QLatin1String("Invoke")) {
            CallGeneric(message, target, cmd);
            return true;
        }
        if (member == QLatin1String("GetIDsOfNames")) {
            const std::u16string name = message.arguments().value(0).toString().toStdU16String();
            LPOLESTR names[1] = {const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(name.c_str()))};
            DISPID id = DISPID_UNKNOWN;
            const HRESULT hr = target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
            if (FAILED(hr)) Error(message, NameOfStatus(hr), QStringLiteral("%1: unknown name").arg(HexCode(hr)));
            else Reply(message, {QVariant::fromValue(int(id))});
            return true;
        }
        if (member == QLatin1String("AddRef")) {
            Reply(message, {QVariant::fromValue(uint(++it->second.count))});
            return true;
        }
        if (member == QLatin1String("Release")) {
            quint32 left = 0;
            m_s->ReleasePath(message.path(), &left);
            Reply(message, {QVariant::fromValue(uint(left))});
            return true;
        }
        if (member == QLatin1String("Advise")) {
            Advise(message, target);
            return true;
        }
        if (member == QLatin1String("Unadvise")) {
            Unadvise(message, target);
            return true;
        }
        if (!iface.isEmpty()) {
            Error(message, "UnknownMethod", member);
            return true;
        }
    }
    CCmdTarget* cmd = CCmdTarget::FromIDispatch(target);
    const TypedMember* m = cmd ? FindTypedMember(*cmd->GetDispatchMap(), member) : nullptr;
    if (!m) {
        Error(message, "UnknownMethod", QStringLiteral("no member %1").arg(member));
        return true;
    }
    CallTyped(message, target, *m);
    return true;
}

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
    byPath[path] = Exported{p, 1};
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

HRESULT CSinkProxy::Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result,
                           EXCEPINFO* excepInfo, UINT*) {
    Session* s = m_session;
    if (!s || s->gone) return RPC_E_DISCONNECTED;
    // The client tables belong to the engine's thread; an event raised on another thread is
    // not carried.
    if (QThread::currentThread() != m_server->thread) return RPC_E_WRONG_THREAD;
    if (result) VariantInit(result);
    const UINT n = dp ? dp->cArgs : 0;
    QVariantList args;
    for (UINT i = 0; i < n; ++i) {
        QVariant v;
        ValueError err;
        if (!ToDBus(dp->rgvarg[n - 1 - i], *s, &v, &err)) return DISP_E_TYPEMISMATCH;
        args.append(v);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString(), m_path, QString::fromLatin1(kSinkInterface),
                                                       QStringLiteral("Invoke"));
    call << QVariant::fromValue(int(dispid)) << QVariant::fromValue(ushort(flags)) << QVariant(args);
    const int timeout = m_server->options.sinkTimeoutMs;
    QDBusPendingCall pending = s->connection.asyncCall(call, timeout);
    CInterfacePtr<IDispatch> keep(this);   // the sink may be dropped while we wait
    {
        // Wait for the answer, serving calls meanwhile (they answer Busy during a print run).
        QDBusPendingCallWatcher watcher(pending);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(timeout + 1000);
        // A client that hangs up answers nothing: stop waiting as soon as that is seen.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &loop, [this, &loop] {
            m_server->PollHangUps();
            if (!m_session || m_session->gone) loop.quit();
        });
        watch.start(kHangUpPollMs);
        m_server->depth++;
        if (!pending.isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
        m_server->PollHangUps();
        m_server->depth--;
    }
    s = m_session;
    const QDBusMessage reply = pending.reply();
    if (!pending.isFinished() || reply.type() != QDBusMessage::ReplyMessage || reply.signature() != u"vav") {
        // No answer in time, an error or an answer of the wrong form: the sink is dropped.
        if (m_sink) {
            if (s) s->DropSink(this);
            return RPC_E_DISCONNECTED;
        }
        // Another object of the client: the call fails, with the client's error when it sent one.
        if (!s || !pending.isFinished()) return RPC_E_DISCONNECTED;
        if (excepInfo) {
            *excepInfo = EXCEPINFO{};
            const QString text = reply.type() == QDBusMessage::ErrorMessage
                                     ? QStringLiteral("%1: %2").arg(reply.errorName(), reply.errorMessage())
                                     : QStringLiteral("the client's object answered %1").arg(reply.signature());
            excepInfo->scode = E_FAIL;
            excepInfo->bstrDescription = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()), UINT(text.size()));
        }
        return DISP_E_EXCEPTION;
    }
    if (!s) return RPC_E_DISCONNECTED;
    // By-reference arguments take the values the sink sent back.
    const QVariantList back = ElementsOf(reply.arguments()[1]);
    for (UINT i = 0; i < n && i < UINT(back.size()); ++i) {
        VARIANT& target = dp->rgvarg[n - 1 - i];
        if (!(target.vt & VT_BYREF) || !target.byref) continue;
        COleVariant value;
        ValueError err;
        if (!FromDBus(back[int(i)], *s, &value, &err)) continue;
        const VARTYPE base = target.vt & ~VT_BYREF;
        if (base == VT_VARIANT) {
            VariantCopy(target.pvarVal, &value);
            continue;
        }
        COleVariant converted;
        if (FAILED(VariantChangeType(&converted, &value, 0, base))) continue;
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
    if (result) {
        COleVariant r;
        ValueError err;
        if (FromDBus(reply.arguments()[0].value<QDBusVariant>().variant(), *s, &r, &err)) *result = r.Detach();
    }
    return S_OK;
}

} // namespace

// ---- the server

void CDBusAutomationServer::Impl::NewConnection(const QDBusConnection& connection) {
    int fd = -1;
    uid_t peer = 0;
    const bool known = connection.internalPointer() &&
                       dbus_connection_get_socket(connection.internalPointer(), &fd) && PeerUserOfSocket(fd, &peer);
    if (!known || !IsPeerAllowed(peer, ::geteuid())) {
        qWarning("automation: a connection of user %u refused: only user %u is served", unsigned(peer),
                 unsigned(::geteuid()));
        // Closed at the socket: nothing the peer sent or sends is read.
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        QDBusConnection::disconnectFromPeer(connection.name());
        return;
    }
    auto s = std::make_unique<Session>();
    s->server = this;
    s->connection = connection;
    s->name = QString::number(++connectionCounter);
    s->object = std::make_unique<CSessionObject>(s.get());
    if (options.objectPerClient) {
        const HRESULT hr = CreateObject(&s->root);
        if (FAILED(hr) || !s->root) {
            qWarning("automation: cannot create an object for a connection (0x%08x)", unsigned(hr));
            QDBusConnection::disconnectFromPeer(connection.name());
            return;
        }
        s->Export(s->root);   // the client holds the root object from the start
        s->ownsRoot = true;   // the creation's reference stays with the session
    } else {
        s->root = root;
        s->Export(root);
    }
    if (!s->connection.registerVirtualObject(QStringLiteral("/"), s->object.get(), QDBusConnection::SubPath)) {
        qWarning("automation: cannot serve a connection");
        s->ReleaseAll();
        QDBusConnection::disconnectFromPeer(connection.name());
        return;
    }
    hadClient = true;
    lingerTimer.stop();
    sessions.push_back(std::move(s));
}

void CDBusAutomationServer::Impl::EndSession(Session* s) {
    s->connection.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    ++depth;   // releases run engine code; hang-ups found meanwhile wait
    s->ReleaseAll();
    --depth;
    QDBusConnection::disconnectFromPeer(s->connection.name());
}

void CDBusAutomationServer::Impl::PollHangUps() {
    for (auto& s : sessions)
        if (!s->gone && !s->connection.isConnected()) {
            s->gone = true;
            for (CSinkProxy* sink : s->sinks) sink->Cut();
            s->CutClientObjects();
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
    if (ended && sessions.empty() && hadClient && options.lastClientGone) {
        if (options.lingerMs <= 0) options.lastClientGone();
        else lingerTimer.start(options.lingerMs);
    }
}

CDBusAutomationServer::CDBusAutomationServer(Options options) : d(std::make_unique<Impl>()) {
    d->options = std::move(options);
    if (qEnvironmentVariable("MARLO_DBUS_TRANSPORT") != QLatin1String("qtdbus"))
        d->loop = std::make_unique<CDBusLoopServer>(d->options);
}

CDBusAutomationServer::~CDBusAutomationServer() { Shutdown(); }

HRESULT CDBusAutomationServer::Impl::CreateObject(IDispatch** out) const {
    *out = nullptr;
    const std::u16string progId = options.progId.toStdU16String();
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(reinterpret_cast<LPCOLESTR>(progId.c_str()), &clsid);
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(out));
    if (SUCCEEDED(hr) && !*out) hr = E_NOINTERFACE;
    return hr;
}

bool CDBusAutomationServer::Listen(QString* error) {
    if (d->loop) return d->loop->Listen(error);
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
    d->socketPath = d->options.socketPath;
    if (d->socketPath.isEmpty()) {
        d->folder = MakePrivateFolder(d->options.folderBase, error);
        if (d->folder.isEmpty()) return false;
        d->socketPath = QDir(d->folder).filePath(QStringLiteral("engine"));
    } else if (QFile::exists(d->socketPath)) {
        *error = QStringLiteral("%1 exists already").arg(d->socketPath);
        return false;
    }
    QString address = QStringLiteral("unix:path=") + d->socketPath;
    d->server = std::make_unique<QDBusServer>(address);
    if (!d->server->isConnected()) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(d->socketPath, d->server->lastError().message());
        return false;
    }
    ::chmod(QFile::encodeName(d->socketPath).constData(), 0600);
    QObject::connect(d->server.get(), &QDBusServer::newConnection,
                     [impl = d.get()](const QDBusConnection& c) { impl->NewConnection(c); });
    d->hangUpTimer.setInterval(kHangUpPollMs);
    QObject::connect(&d->hangUpTimer, &QTimer::timeout, [impl = d.get()] { impl->PollHangUps(); });
    d->hangUpTimer.start();
    d->lingerTimer.setSingleShot(true);
    QObject::connect(&d->lingerTimer, &QTimer::timeout, [impl = d.get()] {
        if (impl->sessions.empty() && impl->options.lastClientGone) impl->options.lastClientGone();
    });
    return true;
}

int CDBusAutomationServer::Serve(Options options) {
    options.lastClientGone = [] { QCoreApplication::quit(); };
    CDBusAutomationServer server(std::move(options));
    QString error;
    if (!server.Listen(&error)) {
        std::fprintf(stderr, "automation: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s\n", qPrintable(server.Address()));
    std::fflush(stdout);
    if (server.d->options.listening) server.d->options.listening(server.Address());
    QCoreApplication::exec();
    server.Shutdown();
    return 0;
}

QString CDBusAutomationServer::Address() const {
    if (d->loop) return d->loop->Address();
    return d->server ? d->server->address() : QString();
}

int CDBusAutomationServer::ClientCount() const { return d->loop ? d->loop->ClientCount() : int(d->sessions.size()); }

void CDBusAutomationServer::Shutdown() {
    if (d->loop) {
        d->loop->Shutdown();
        return;
    }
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
    d->server.reset();
    if (!d->socketPath.isEmpty()) QFile::remove(d->socketPath);
    if (!d->folder.isEmpty()) QDir().rmdir(d->folder);
    d->socketPath.clear();
    d->folder.clear();
}

} // namespace marlo::dbus
