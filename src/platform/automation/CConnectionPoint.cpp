/*
 * Keeps the sinks connected to one outgoing interface of an object and calls them when an event is
 * fired. Advise stores a sink's references under a cookie, and Unadvise or DisconnectAll gives
 * them back. FireEventV packs its arguments for FireEventParams, which calls the IDispatch sinks
 * in the order they connected. m_lock guards the list but is free while sinks are invoked or
 * released, so a sink may connect or disconnect from inside an event. The point has no count of
 * its own: references on it count on its container.
 */
#include "platform/automation/CConnectionPoint.h"

#include "platform/automation/CCmdTarget.h"
#include "platform/automation/EventDelivery.h"

#include <algorithm>
#include <atomic>

namespace {
// IEnumConnections over a snapshot of the connections.
class CConnectionEnum final : public IEnumConnections {
public:
    CConnectionEnum(std::vector<CONNECTDATA> items, size_t pos) : m_items(std::move(items)), m_pos(pos) {
        // The enumerator holds its own references, so its entries stay valid after their sinks
        // disconnect.
        for (auto& c : m_items) c.pUnk->AddRef();
    }
    virtual ~CConnectionEnum() {
        for (auto& c : m_items) c.pUnk->Release();
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IEnumConnections) return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<IEnumConnections*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++m_ref; }
    ULONG Release() override {
        ULONG r = --m_ref;
        if (r == 0) delete this;
        // The count is returned from the local copy because the enumerator may be deleted by now.
        return r;
    }
    HRESULT Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) override {
        // The fetched count may be left out only when at most one entry is asked for; otherwise
        // the caller could not tell how many were filled.
        if (!rgcd || (!pcFetched && cConnections > 1)) return E_INVALIDARG;
        ULONG n = 0;
        while (n < cConnections && m_pos < m_items.size()) {
            rgcd[n] = m_items[m_pos++];
            // Each entry handed out carries a reference that the caller must release.
            rgcd[n].pUnk->AddRef();
            ++n;
        }
        if (pcFetched) *pcFetched = n;
        // With three entries and position 2, Next(5) fills one entry and answers S_FALSE.
        return n == cConnections ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG cConnections) override {
        size_t left = m_items.size() - m_pos;
        // Stops at the end, so m_pos never passes the size and the subtraction above cannot wrap.
        m_pos += std::min<size_t>(cConnections, left);
        return cConnections <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        m_pos = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumConnections** ppEnum) override {
        // The clone continues from the current position with its own copy of the entries and its
        // own references.
        if (!ppEnum) return E_POINTER;
        *ppEnum = new CConnectionEnum(m_items, m_pos);
        return S_OK;
    }

private:
    std::atomic<ULONG> m_ref{1};
    std::vector<CONNECTDATA> m_items;
    size_t m_pos;
};
} // namespace

CConnectionPoint::CConnectionPoint(CCmdTarget* pContainer, REFIID iid) : m_pContainer(pContainer), m_iid(iid) {}

CConnectionPoint::~CConnectionPoint() { DisconnectAll(); }

HRESULT CConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IConnectionPoint) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IConnectionPoint*>(this);
    return S_OK;
}

// A client holding only the point thereby keeps the whole object alive. The point's own pointer to
// its container is uncounted, which avoids a cycle.
ULONG CConnectionPoint::AddRef() { return m_pContainer->ExternalAddRef(); }
ULONG CConnectionPoint::Release() { return m_pContainer->ExternalRelease(); }

HRESULT CConnectionPoint::GetConnectionInterface(IID* pIID) {
    if (!pIID) return E_POINTER;
    *pIID = m_iid;
    return S_OK;
}

HRESULT CConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
    if (!ppCPC) return E_POINTER;
    return m_pContainer->ExternalQueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(ppCPC));
}

HRESULT CConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
    // Cleared first, so a failed Advise leaves 0, which is never given out as a cookie.
    if (pdwCookie) *pdwCookie = 0;
    if (!pUnkSink || !pdwCookie) return E_POINTER;
    void* sink = nullptr;
    // QueryInterface adds a reference, which the connection keeps until it ends. It runs before
    // the lock is taken, since it is the sink's own code.
    if (FAILED(pUnkSink->QueryInterface(m_iid, &sink)) || !sink) return CONNECT_E_CANNOTCONNECT;
    void* disp = nullptr;
    // IDispatch is optional here: a sink without it stays connected and is counted, but
    // FireEventParams passes it over.
    if (FAILED(pUnkSink->QueryInterface(IID_IDispatch, &disp))) disp = nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    Connection c{m_nextCookie++, static_cast<IUnknown*>(sink), static_cast<IDispatch*>(disp)};
    // When the counter wraps it skips 0 and continues with 1.
    if (m_nextCookie == 0) m_nextCookie = 1;
    m_connections.push_back(c);
    *pdwCookie = c.cookie;
    return S_OK;
}

HRESULT CConnectionPoint::Unadvise(DWORD dwCookie) {
    std::unique_lock<std::mutex> lock(m_lock);
    auto it = std::find_if(m_connections.begin(), m_connections.end(),
                           [&](const Connection& c) { return c.cookie == dwCookie; });
    if (it == m_connections.end()) return CONNECT_E_NOCONNECTION;
    Connection c = *it;
    m_connections.erase(it);
    // The mutex is not recursive: a sink that called back into this point while it was held would
    // block its own thread.
    lock.unlock();
    // Released after the list is consistent: a sink's destructor may call back.
    if (c.disp) c.disp->Release();
    c.sink->Release();
    return S_OK;
}

HRESULT CConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
    if (!ppEnum) return E_POINTER;
    std::vector<CONNECTDATA> items;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& c : m_connections) items.push_back({c.sink, c.cookie});
    }
    *ppEnum = new CConnectionEnum(std::move(items), 0);
    return S_OK;
}

std::vector<CInterfacePtr<IUnknown>> CConnectionPoint::GetConnections() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<CInterfacePtr<IUnknown>> out;
    out.reserve(m_connections.size());
    for (const auto& c : m_connections) out.emplace_back(c.sink);
    return out;
}

void CConnectionPoint::DisconnectAll() {
    std::vector<Connection> gone;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The swap empties the list in one step. A sink that connects during the releases below
        // goes into the new list and stays connected.
        gone.swap(m_connections);
    }
    for (auto& c : gone) {
        if (c.disp) c.disp->Release();
        c.sink->Release();
    }
}

int CConnectionPoint::GetConnectionCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return int(m_connections.size());
}

bool CConnectionPoint::IsConnected(DWORD cookie) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::any_of(m_connections.begin(), m_connections.end(), [&](const Connection& c) { return c.cookie == cookie; });
}

int CConnectionPoint::FireEventV(DISPID dispid, const char* pbParams, const marlo::DispArg* args, size_t count) {
    marlo::DispArgList list;
    // Arguments that cannot be packed reach no sink, and the answer is 0, as when nobody is
    // connected.
    if (FAILED(list.Build(pbParams, args, count))) return 0;
    return FireEventParams(dispid, list.Params());
}

int CConnectionPoint::FireEventParams(DISPID dispid, DISPPARAMS* pParams) {
    // Work on a snapshot holding references: sinks may connect or disconnect while
    // they are being called.
    struct Target {
        DWORD cookie;
        IDispatch* disp;
    };
    std::vector<Target> targets;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        targets.reserve(m_connections.size());
        for (const auto& c : m_connections)
            if (c.disp) {
                // Taken under the lock, so that an Unadvise on another thread cannot release the
                // sink between the copy and this reference.
                c.disp->AddRef();
                targets.push_back({c.cookie, c.disp});
            }
    }
    if (targets.empty()) return 0;
    // The container stays alive while its events run, even if a sink drops the last reference.
    m_pContainer->ExternalAddRef();
    int called = 0;
    for (const Target& t : targets) {
        // A sink disconnected by an earlier one in this round is skipped. One that connects during
        // the round is not in the snapshot and waits for the next event.
        if (!IsConnected(t.cookie)) continue;
        EXCEPINFO info{};
        UINT argErr = 0;
        try {
            // Lasts for this one call, also when it throws, so the rules for calls during an event
            // are set up anew for each sink.
            CEventDeliveryScope out(t.disp);
            t.disp->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, pParams, nullptr, &info, &argErr);
        } catch (...) {
            // A sink's failure is its own; the others still get the event.
        }
        // A failing sink may have left strings here, which the caller must free. The structure
        // starts zeroed, and SysFreeString accepts null.
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
        // Failing sinks count too, skipped ones do not: if the first of three disconnects the
        // second, the answer is 2.
        ++called;
    }
    // Every target is released, including those skipped above, because all were referenced in the
    // snapshot.
    for (const Target& t : targets) t.disp->Release();
    // This may delete the container and this point with it, so only the local count is used
    // afterwards.
    m_pContainer->ExternalRelease();
    return called;
}
