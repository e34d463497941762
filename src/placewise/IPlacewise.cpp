#include "placewise/IPlacewise.h"

#include "placewise/CPlacewiseSheet.h"
#include "placewise/CThreadLocale.h"
#include "placewise/PlacewiseResources.h"

#include <QtWidgets/QDialog>

#include <map>
#include <utility>
#include <vector>
#include <mutex>

BEGIN_DISPATCH_MAP(marlo::placewise::CHostEventSink, CCmdTarget)
    DISP_FUNCTION_ID(marlo::placewise::CHostEventSink, "Quit", 1, Quit, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(marlo::placewise::CHostEventSink, "Close", 2, Close, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(marlo::placewise::CHostEventSink, "DocumentClosed", 3, DocumentClosed, VT_EMPTY, VTS_BSTR)
END_DISPATCH_MAP()

BEGIN_DISPATCH_MAP(marlo::placewise::IPlacewise, CCmdTarget)
    DISP_PROPERTY_EX_ID(marlo::placewise::IPlacewise, "Language", 1, GetLanguage, SetLanguage, VT_I4)
    DISP_FUNCTION_ID(marlo::placewise::IPlacewise, "Connect", 2, Connect, VT_I4, VTS_I4 VTS_DISPATCH VTS_BSTR)
    DISP_FUNCTION_ID(marlo::placewise::IPlacewise, "GetIcon", 3, GetIcon, VT_I4, VTS_BOOL)
    DISP_PROPERTY_EX_ID(marlo::placewise::IPlacewise, "DisplayName", 4, GetDisplayName, SetNotSupported, VT_BSTR)
END_DISPATCH_MAP()

namespace marlo::placewise {

IMPLEMENT_DYNAMIC(IPlacewise, CCmdTarget)

namespace {

struct IconTable {
    std::mutex lock;
    std::map<long, QImage> icons;
    long next = 0x1000;
};

IconTable& Icons() {
    static IconTable table;
    return table;
}

} // namespace

IPlacewise::IPlacewise() {
    EnableAutomation();
    // The server runs as long as a client holds one of these.
    LockAppWhileAlive();
}

void IPlacewise::SetLanguage(long language) {
    m_language = language;
    // Index 1 is the table's first row; 0, negative or past the end applies nothing.
    if (language >= 1) CThreadLocale::Instance().ApplyRow(int(language - 1));
}

long IPlacewise::Connect(long window, LPDISPATCH host, LPCTSTR word) {
    // The parent window of a Windows caller has no counterpart here: the wizard opens as a
    // window of its own. The word is not checked (see the header).
    if (host) m_hostSink.Attach(host);
    {
        CPlacewiseHostStore store(m_hostSink.Host());
        // Making the sheet reads the first page from the host, which the client may leave
        // while it is asked: then no wizard is shown, as nobody is left to close it.
        CPlacewiseSheet sheet(store);
        if (!m_clientGone) {
            m_running.push_back(&sheet);
            sheet.exec();
            m_running.pop_back();
        }
    }
    m_hostSink.Detach();
    return TRUE;
}

void IPlacewise::EndWizard() {
    m_clientGone = true;
    // Every wizard this object's Connects run (a second one may be open over the first), the
    // innermost first, and a folder picker or a warning open over one before it.
    for (auto it = m_running.rbegin(); it != m_running.rend(); ++it) {
        for (QDialog* box : (*it)->findChildren<QDialog*>())
            if (box->isVisible()) box->reject();
        (*it)->reject();
    }
}

long IPlacewise::GetIcon(BOOL large) {
    IconTable& table = Icons();
    std::lock_guard<std::mutex> hold(table.lock);
    const long handle = table.next++;
    table.icons.emplace(handle, PlacewiseIcon(large ? 32 : 16));
    return handle;
}

BSTR IPlacewise::GetDisplayName() {
    const CString title = PlacewiseString(IDS_TITLE);
    return SysAllocStringLen(title.GetString(), UINT(title.GetLength()));
}

QImage IPlacewise::IconImage(long handle) {
    IconTable& table = Icons();
    std::lock_guard<std::mutex> hold(table.lock);
    auto it = table.icons.find(handle);
    return it == table.icons.end() ? QImage() : it->second;
}

BOOL IPlacewise::DestroyIcon(long handle) {
    IconTable& table = Icons();
    std::lock_guard<std::mutex> hold(table.lock);
    return table.icons.erase(handle) ? TRUE : FALSE;
}

COleObjectFactory& PlacewiseFactory() {
    static COleObjectFactory factory(CLSID_Placewise, [] { return static_cast<CCmdTarget*>(new IPlacewise); },
                                     kProgIdPlacewise);
    return factory;
}

} // namespace marlo::placewise
