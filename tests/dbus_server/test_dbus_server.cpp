// A server program for the transport tests: serves a test automation class of its own,
// registered by ProgID "MarloTest.Widget", over the D-Bus transport, and prints how many
// automation objects are left once it has released everything ("objects left: N").
//
// The widget: Name (text, read and write), Count (read-only), Echo (any value back), Swap (two
// by-reference parameters), Child (a new widget), Fail (raises error 1500), BadText (a text
// with a NUL), Matrix (a 2-D array), Print (fires events 2, 3 per label with a cancel flag by
// reference, and 4; a print run while it runs).
#include "platform/automation/Automation.h"
#include "platform/automation/dbus/CDBusAutomationServer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

#include <cstdio>
#include <cstdlib>

namespace {

// {6d1f0c52-8a0e-4c8e-9a57-3f1e4b2c9d01}
const IID IID_WidgetEvents = {0x6d1f0c52, 0x8a0e, 0x4c8e, {0x9a, 0x57, 0x3f, 0x1e, 0x4b, 0x2c, 0x9d, 0x01}};
// {6d1f0c52-8a0e-4c8e-9a57-3f1e4b2c9d02}
const CLSID CLSID_Widget = {0x6d1f0c52, 0x8a0e, 0x4c8e, {0x9a, 0x57, 0x3f, 0x1e, 0x4b, 0x2c, 0x9d, 0x02}};

bool g_printing = false;
bool g_cancel = false;

class CTestWidget : public CCmdTarget {
    DECLARE_DYNAMIC(CTestWidget)
    DECLARE_DISPATCH_MAP()
public:
    CTestWidget() {
        EnableAutomation();
        m_events = AddConnectionPoint(IID_WidgetEvents);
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
        CString old = *text ? CString(*text) : CString(u"(null)");
        SysFreeString(*text);
        CString s = CString(u"was ") + old;
        *text = SysAllocStringLen(s.GetString(), UINT(s.GetLength()));
        *number *= 2;
        return TRUE;
    }
    LPDISPATCH Child(LPCTSTR name) {
        auto* child = new CTestWidget;
        child->m_name = name;
        return child->GetIDispatch(FALSE);
    }
    void Fail() { AfxThrowOleDispatchException(1500, u"Object not found"); }
    BSTR BadText() {
        const OLECHAR text[] = {u'a', 0, u'b'};
        return SysAllocStringLen(text, 3);
    }
    VARIANT Matrix(long rows, long cols) {
        COleSafeArray sa;
        DWORD sizes[2] = {DWORD(rows), DWORD(cols)};
        sa.Create(VT_VARIANT, 2, sizes);
        for (LONG r = 0; r < rows; ++r)
            for (LONG c = 0; c < cols; ++c) {
                CString s;
                s.Format(u"%d,%d", int(r), int(c));
                COleVariant v(s);
                const LONG index[2] = {r, c};
                sa.PutElement(index, static_cast<VARIANT*>(&v));
            }
        return sa.Detach();
    }
    // Prints labels, waiting delayMs after each; answers how many were printed.
    long Print(long labels, long delayMs) {
        g_printing = true;
        g_cancel = false;
        CString title(u"widget");
        m_events->FireEvent(2, VTS_BSTR, title);
        long done = 0;
        short state = 1;
        for (long i = 1; i <= labels; ++i) {
            if (delayMs > 0) QThread::msleep(ulong(delayMs));
            ++done;
            short cancel = 0;
            m_events->FireEvent(3, VTS_I2 VTS_PI2, short(i * 100 / labels), &cancel);
            if (cancel || g_cancel) {
                state = 2;
                break;
            }
        }
        m_events->FireEvent(4, VTS_I2, state);
        g_printing = false;
        return done;
    }

    CString m_name;
    long m_count = 0;
    CConnectionPoint* m_events = nullptr;
};

IMPLEMENT_DYNAMIC(CTestWidget, CCmdTarget)

BEGIN_DISPATCH_MAP(CTestWidget, CCmdTarget)
    DISP_PROPERTY_EX_ID(CTestWidget, "Name", 1, GetName, SetName, VT_BSTR)
    DISP_PROPERTY_EX_ID(CTestWidget, "Count", 2, GetCount, SetNotSupported, VT_I4)
    DISP_FUNCTION_ID(CTestWidget, "Echo", 3, Echo, VT_VARIANT, VTS_VARIANT, "value")
    DISP_FUNCTION_ID(CTestWidget, "Swap", 4, Swap, VT_BOOL, VTS_PBSTR VTS_PI4, "text number")
    DISP_FUNCTION_ID(CTestWidget, "Child", 5, Child, VT_DISPATCH, VTS_BSTR, "name")
    DISP_FUNCTION_ID(CTestWidget, "Fail", 6, Fail, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(CTestWidget, "BadText", 7, BadText, VT_BSTR, VTS_NONE)
    DISP_FUNCTION_ID(CTestWidget, "Matrix", 8, Matrix, VT_VARIANT, VTS_I4 VTS_I4, "rows cols")
    DISP_FUNCTION_ID(CTestWidget, "Print", 9, Print, VT_I4, VTS_I4 VTS_I4, "labels delayMs")
    DISP_DEFVALUE(CTestWidget, "Name")
END_DISPATCH_MAP()

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    marlo::dbus::CDBusAutomationServer::Options options;
    options.progId = QStringLiteral("MarloTest.Widget");
    QStringList args = app.arguments();
    args.removeAll(QStringLiteral("--automation"));   // what a client starting an engine says
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--socket") options.socketPath = args[i + 1];
        else if (args[i] == u"--folder") options.folderBase = args[i + 1];
        else if (args[i] == u"--sink-timeout") options.sinkTimeoutMs = args[i + 1].toInt();
        else if (args[i] == u"--progid") options.progId = args[i + 1];
        else if (args[i] == u"--linger") options.lingerMs = args[i + 1].toInt();
    }
    options.printRunActive = [] { return g_printing; };
    options.cancel = [] { g_cancel = true; };
    static COleObjectFactory factory(CLSID_Widget, [] { return static_cast<CCmdTarget*>(new CTestWidget); },
                                     u"MarloTest.Widget");
    factory.Register();
    const long baseline = CCmdTarget::GetLiveObjectCount();
    const int status = marlo::dbus::CDBusAutomationServer::Serve(std::move(options));
    std::printf("objects left: %ld\n", CCmdTarget::GetLiveObjectCount() - baseline);
    // As the engine program does: the library clean-up of QtDBus at exit can deadlock with its
    // own thread, so the program ends here once everything is released and written.
    std::fflush(nullptr);
    std::_Exit(status);
}
