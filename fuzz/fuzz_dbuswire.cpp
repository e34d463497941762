// D-Bus messages as the bytes on the socket, read the way each side reads them: each input is
// parsed as one D-Bus message (libdbus checks its framing and types), then every argument is
// read into a VARIANT the way the server reads a client's call arguments (or refused), and into
// QtDBus's types the way the client library reads the engine's answers. What was read goes back
// out in the natural form, in every typed form and as the client sends it, and nothing leaks.
// Then the message goes to the automation server itself, as a client of its own sends it: the
// server (in this process, on a private socket, serving a small class of its own with an object
// for each connection) reads and dispatches it as any call (its interface, member, path and
// arguments are the input's), and a Ping after it shows that it was handled.
#include "PrivateFolder.h"

#include "platform/automation/Automation.h"
#include "platform/automation/COleVariant.h"
#include "platform/automation/dbus/CDBusAutomationServer.h"
#include "platform/automation/dbus/DBusWire.h"
#include "platform/automation/dbus/QtValuesWire.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

#include <dbus/dbus.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// {3b7e5a10-4c2d-4f6e-8a91-0d2c6b5e7f01}
const IID IID_FuzzWidgetEvents = {0x3b7e5a10, 0x4c2d, 0x4f6e, {0x8a, 0x91, 0x0d, 0x2c, 0x6b, 0x5e, 0x7f, 0x01}};
// {3b7e5a10-4c2d-4f6e-8a91-0d2c6b5e7f02}
const CLSID CLSID_FuzzWidget = {0x3b7e5a10, 0x4c2d, 0x4f6e, {0x8a, 0x91, 0x0d, 0x2c, 0x6b, 0x5e, 0x7f, 0x02}};

// The served class: members of the parameter and result types the engine's classes use, an
// object handed out, by-reference parameters, an error raised and an event fired.
class CFuzzWidget : public CCmdTarget {
    DECLARE_DYNAMIC(CFuzzWidget)
    DECLARE_DISPATCH_MAP()
public:
    CFuzzWidget() {
        EnableAutomation();
        m_events = AddConnectionPoint(IID_FuzzWidgetEvents);
    }
    CString GetName() { return m_name; }
    void SetName(LPCTSTR name) { m_name = name; }
    long GetCount() { return m_count; }
    VARIANT Echo(const VARIANT& v) {
        VARIANT out;
        VariantInit(&out);
        VariantCopy(&out, &v);
        ++m_count;
        return out;
    }
    BOOL Swap(BSTR* text, LONG* number) {
        const CString old = *text ? CString(*text) : CString();
        SysFreeString(*text);
        const CString s = CString(u"was ") + old;
        *text = SysAllocStringLen(s.GetString(), UINT(s.GetLength()));
        *number = *number / 2;
        return TRUE;
    }
    LPDISPATCH Child(LPCTSTR name) {
        auto* child = new CFuzzWidget;
        child->m_name = name;
        return child->GetIDispatch(FALSE);
    }
    void Fail() { AfxThrowOleDispatchException(1500, u"Object not found"); }
    double Sum(short a, long b, double c, DATE d, BOOL e, BYTE f, const VARIANT& g) {
        COleVariant n;
        const double rest = SUCCEEDED(VariantChangeType(&n, &g, 0, VT_R8)) ? n.dblVal : 0;
        return a + b + c + d + (e ? 1 : 0) + f + rest;
    }
    // A small 2-D array (at most 4 x 4).
    VARIANT Matrix(long rows, long cols) {
        rows = rows < 1 ? 1 : rows > 4 ? 4 : rows;
        cols = cols < 1 ? 1 : cols > 4 ? 4 : cols;
        COleSafeArray sa;
        DWORD sizes[2] = {DWORD(rows), DWORD(cols)};
        sa.Create(VT_VARIANT, 2, sizes);
        for (LONG r = 0; r < rows; ++r)
            for (LONG c = 0; c < cols; ++c) {
                COleVariant v(long(r * cols + c));
                const LONG index[2] = {r, c};
                sa.PutElement(index, static_cast<VARIANT*>(&v));
            }
        return sa.Detach();
    }
    // Fires an event with a text and one with a flag by reference to the client's sinks.
    void Notify(LPCTSTR text) {
        m_events->FireEvent(1, VTS_BSTR, CString(text));
        short flag = 0;
        m_events->FireEvent(2, VTS_PI2, &flag);
    }

    CString m_name;
    long m_count = 0;
    CConnectionPoint* m_events = nullptr;
};

IMPLEMENT_DYNAMIC(CFuzzWidget, CCmdTarget)

BEGIN_DISPATCH_MAP(CFuzzWidget, CCmdTarget)
    DISP_PROPERTY_EX_ID(CFuzzWidget, "Name", 1, GetName, SetName, VT_BSTR)
    DISP_PROPERTY_EX_ID(CFuzzWidget, "Count", 2, GetCount, SetNotSupported, VT_I4)
    DISP_FUNCTION_ID(CFuzzWidget, "Echo", 3, Echo, VT_VARIANT, VTS_VARIANT)
    DISP_FUNCTION_ID(CFuzzWidget, "Swap", 4, Swap, VT_BOOL, VTS_PBSTR VTS_PI4)
    DISP_FUNCTION_ID(CFuzzWidget, "Child", 5, Child, VT_DISPATCH, VTS_BSTR)
    DISP_FUNCTION_ID(CFuzzWidget, "Fail", 6, Fail, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(CFuzzWidget, "Sum", 7, Sum, VT_R8, VTS_I2 VTS_I4 VTS_R8 VTS_DATE VTS_BOOL VTS_UI1 VTS_VARIANT)
    DISP_FUNCTION_ID(CFuzzWidget, "Matrix", 8, Matrix, VT_VARIANT, VTS_I4 VTS_I4)
    DISP_FUNCTION_ID(CFuzzWidget, "Notify", 9, Notify, VT_EMPTY, VTS_BSTR)
    DISP_DEFVALUE(CFuzzWidget, "Name")
END_DISPATCH_MAP()

// The server, listening from the first input on (with the application its event loop needs).
marlo::dbus::CDBusAutomationServer& Server() {
    static marlo::dbus::CDBusAutomationServer* server = [] {
        static int argc = 1;
        static char name[] = "fuzz_dbuswire";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
        static COleObjectFactory factory(CLSID_FuzzWidget, [] { return static_cast<CCmdTarget*>(new CFuzzWidget); },
                                         u"MarloFuzz.Widget");
        factory.Register();
        marlo::dbus::CDBusAutomationServer::Options options;
        options.progId = QStringLiteral("MarloFuzz.Widget");
        options.folderBase = fuzz_files::Folder();
        options.sinkTimeoutMs = 20;   // the fuzzing client answers no event
        options.objectPerClient = true;
        auto* s = new marlo::dbus::CDBusAutomationServer(options);
        QString error;
        if (!s->Listen(&error)) {
            std::fprintf(stderr, "fuzz_dbuswire: the server does not listen: %s\n", qPrintable(error));
            std::abort();
        }
        return s;
    }();
    return *server;
}

// Sends the messages over a new connection, then a Ping, and serves until the Ping's answer is
// back (the server handles a connection's messages in order) or the connection ends.
void SendToServer(const std::vector<DBusMessage*>& messages) {
    if (messages.empty()) return;
    marlo::dbus::CDBusAutomationServer& server = Server();
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* c = dbus_connection_open_private(server.Address().toUtf8().constData(), &error);
    if (!c) {
        dbus_error_free(&error);
        return;
    }
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    dbus_uint32_t pingSerial = 0;
    DBusMessage* ping = dbus_message_new_method_call(nullptr, "/root", DBUS_INTERFACE_PEER, "Ping");
    bool sent = true;
    for (DBusMessage* message : messages) sent = sent && dbus_connection_send(c, message, nullptr);
    sent = sent && dbus_connection_send(c, ping, &pingSerial);
    dbus_message_unref(ping);
    QElapsedTimer waited;
    waited.start();
    for (bool answered = !sent; !answered && dbus_connection_get_is_connected(c) && waited.elapsed() < 2000;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        dbus_connection_read_write(c, 1);
        while (DBusMessage* m = dbus_connection_pop_message(c)) {
            answered = answered || (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL &&
                                    dbus_message_get_reply_serial(m) == pingSerial);
            dbus_message_unref(m);
        }
    }
    dbus_connection_close(c);
    dbus_connection_unref(c);
    QCoreApplication::processEvents();
}

struct Refs final : marlo::dbus::IObjectRefs {
    QString Export(IDispatch*) override { return QStringLiteral("/obj/1"); }
    bool Resolve(const QString& path, IDispatch** out) override {
        *out = nullptr;
        return path == QLatin1String("/");
    }
};

const VARTYPE kDeclared[] = {VT_I2, VT_I4, VT_BOOL, VT_BSTR, VT_R8, VT_UI1, VT_I8, VT_CY, VT_DATE, VT_DISPATCH, VT_VARIANT};

// Every argument read the way either side reads it, and written back out.
void ReadValues(DBusMessage* message) {
    Refs refs;
    std::vector<COleVariant> values;
    DBusMessageIter it;
    for (bool more = dbus_message_iter_init(message, &it); more; more = dbus_message_iter_next(&it)) {
        values.emplace_back();
        marlo::dbus::ValueError e;
        if (!marlo::dbus::WireRead(&it, refs, &values.back(), &e)) values.pop_back();
        if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
            std::vector<COleVariant> elements;
            marlo::dbus::WireReadElements(&it, refs, &elements, &e);
        }
    }
    QVariantList qtValues;
    for (bool more = dbus_message_iter_init(message, &it); more; more = dbus_message_iter_next(&it))
        qtValues.append(marlo::dbus::QtValueOf(&it));
    {
        DBusMessage* out = dbus_message_new_method_call(nullptr, "/root", "org.example.Out", "Out");
        DBusMessageIter w;
        dbus_message_iter_init_append(out, &w);
        for (const QVariant& v : qtValues) marlo::dbus::AppendQtValue(&w, v);
        dbus_message_unref(out);
    }
    for (const COleVariant& v : values) {
        DBusMessage* out = dbus_message_new_method_call(nullptr, "/root", "org.example.Out", "Out");
        DBusMessageIter w;
        dbus_message_iter_init_append(out, &w);
        marlo::dbus::ValueError e;
        marlo::dbus::WireAppendVariant(&w, v, refs, &e);
        marlo::dbus::WireAppendBare(&w, v, refs, &e);
        for (VARTYPE vt : kDeclared) marlo::dbus::WireAppendTyped(&w, v, vt, refs, &e);
        dbus_message_unref(out);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    // The input is one message or a few, one after the other as on the socket (a call that hands
    // out an object, then a call of that object, say).
    constexpr size_t kMaxMessages = 8;
    std::vector<DBusMessage*> messages;
    for (size_t at = 0; at < size && messages.size() < kMaxMessages;) {
        const char* bytes = reinterpret_cast<const char*>(data + at);
        const int length = dbus_message_demarshal_bytes_needed(bytes, int(size - at));
        if (length <= 0 || size_t(length) > size - at) break;
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* message = dbus_message_demarshal(bytes, length, &error);
        if (!message) {
            dbus_error_free(&error);
            break;
        }
        messages.push_back(message);
        at += size_t(length);
    }
    for (DBusMessage* message : messages) ReadValues(message);
    SendToServer(messages);
    for (DBusMessage* message : messages) dbus_message_unref(message);
    return 0;
}
