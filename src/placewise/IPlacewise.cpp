#include "placewise/IPlacewise.h"

#include "placewise/CPlacewiseSheet.h"
#include "placewise/CPlacewiseStore.h"
#include "placewise/CThreadLocale.h"
#include "placewise/PlacewiseResources.h"

#include "platform/system/Paths.h"
#include "platform/system/Profile.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QDialog>

#include <map>
#include <utility>
#include <vector>
#include <mutex>

BEGIN_DISPATCH_MAP(marlo::placewise::CHostEventSink, CCmdTarget)
    DISP_FUNCTION_ID(marlo::placewise::CHostEventSink, "Quit", 1, Quit, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(marlo::placewise::CHostEventSink, "Close", 2, Close, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(marlo::placewise::CHostEventSink, "DocumentClosed", 3, DocumentClosed, VT_EMPTY, VTS_BSTR, "path")
END_DISPATCH_MAP()

BEGIN_DISPATCH_MAP(marlo::placewise::IPlacewise, CCmdTarget)
    DISP_PROPERTY_EX_ID(marlo::placewise::IPlacewise, "Language", 1, GetLanguage, SetLanguage, VT_I4)
    DISP_FUNCTION_ID(marlo::placewise::IPlacewise, "Connect", 2, Connect, VT_I4, VTS_I4 VTS_DISPATCH VTS_BSTR, "parentWindow host accessWord")
    DISP_FUNCTION_ID(marlo::placewise::IPlacewise, "GetIcon", 3, GetIcon, VT_I4, VTS_BOOL, "large")
    DISP_PROPERTY_EX_ID(marlo::placewise::IPlacewise, "DisplayName", 4, GetDisplayName, SetNotSupported, VT_BSTR)
END_DISPATCH_MAP()

namespace marlo::placewise {

IMPLEMENT_DYNAMIC(IPlacewise, CCmdTarget)

namespace {

// The icons handed out, each with the object that made it: an object's icons go with it (its
// client released it or hung up), since a client of another process cannot destroy a handle.
// Icons of the same size share their pixels.
struct IconEntry {
    QImage image;
    const IPlacewise* owner = nullptr;
};

struct IconTable {
    std::mutex lock;
    std::map<long, IconEntry> icons;
    std::map<int, QImage> lastImage;   // the last image made of each size
    long next = 0x1000;
};

CString& SettingsFile() {
    static CString file;
    return file;
}

// The access word Connect takes: the setting, read at each call so that a change holds at once.
CString AccessWord() {
    CString file = SettingsFile();
    if (file.IsEmpty())
        file = PlacewiseIniPath(CString(), CString(marlo::WindowsPath(QCoreApplication::applicationDirPath())));
    return GetProfileStringCS(u"Automation", u"AccessWord", u"", file);
}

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

IPlacewise::~IPlacewise() {
    IconTable& table = Icons();
    std::lock_guard<std::mutex> hold(table.lock);
    std::erase_if(table.icons, [this](const auto& entry) { return entry.second.owner == this; });
}

void IPlacewise::SetSettingsFile(const CString& file) { SettingsFile() = file; }

void IPlacewise::SetLanguage(long language) {
    m_language = language;
    // Index 1 is the table's first row; 0, negative or past the end applies nothing.
    if (language >= 1) CThreadLocale::Instance().ApplyRow(int(language - 1));
}

long IPlacewise::Connect(long window, LPDISPATCH host, LPCTSTR word) {
    // The parent window of a Windows caller has no counterpart here: the wizard opens as a
    // window of its own. Only the access word of the settings opens the wizard, compared as
    // it is written (case counts); without one set, nothing does.
    const CString expected = AccessWord();
    if (expected.IsEmpty() || !word || CString(word).Compare(expected) != 0) return FALSE;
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
    const int size = large ? 32 : 16;
    QImage image = PlacewiseIcon(size);
    QImage& last = table.lastImage[size];
    if (last == image) image = last; // the same pixels, held once
    else last = image;
    table.icons.emplace(handle, IconEntry{image, this});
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
    return it == table.icons.end() ? QImage() : it->second.image;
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
