// CConnectionPoint: one outgoing (event) interface of a CCmdTarget. Clients
// connect sinks with Advise and get a cookie back; the object fires events to
// every connected sink through IDispatch::Invoke.
//
// Firing an event:
//   short cancel = 0;
//   m_pEvents->FireEvent(3, VTS_I2 VTS_PI2, short(percent), &cancel);
// calls member 3 of every sink in the order they connected. A by-reference
// argument points at the caller's variable, so each sink sees what the previous
// one left there and the caller reads what the last one left. A sink that fails
// or throws does not stop the others; a sink may unadvise itself (or another)
// while the event runs: sinks disconnected before their turn are not called.
// Events may be fired from another thread than the one that connects sinks; the
// list of connections is locked, but never while a sink runs.
#pragma once
#include "platform/automation/DispArgs.h"
#include "platform/automation/OleInterfaces.h"

#include <mutex>
#include <vector>

class CCmdTarget;

class CConnectionPoint : public IConnectionPoint {
public:
    CConnectionPoint(CCmdTarget* pContainer, REFIID iid);
    virtual ~CConnectionPoint();
    CConnectionPoint(const CConnectionPoint&) = delete;
    CConnectionPoint& operator=(const CConnectionPoint&) = delete;

    // IUnknown: the point lives inside its container and shares its count.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // IConnectionPoint
    HRESULT GetConnectionInterface(IID* pIID) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    // The sink must answer the point's interface (CONNECT_E_CANNOTCONNECT if not);
    // the point keeps a reference on it until Unadvise.
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT Unadvise(DWORD dwCookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

    const IID& GetIID() const { return m_iid; }
    CCmdTarget* GetContainer() const { return m_pContainer; }
    int GetConnectionCount() const;
    // The connected sinks in connection order, each held with a reference
    // (the interface they were asked for at Advise).
    std::vector<CInterfacePtr<IUnknown>> GetConnections() const;
    // Releases every sink.
    void DisconnectAll();

    template <class... A> void FireEvent(DISPID dispid, const char* pbParams, A&&... args) {
        const marlo::DispArg a[] = {marlo::DispArg(args)..., marlo::DispArg()};
        FireEventV(dispid, pbParams, a, sizeof...(A));
    }
    // Answers the number of sinks called (0 when the arguments do not match pbParams).
    int FireEventV(DISPID dispid, const char* pbParams, const marlo::DispArg* args, size_t count);
    // The same with a ready DISPPARAMS.
    int FireEventParams(DISPID dispid, DISPPARAMS* pParams);

private:
    struct Connection {
        DWORD cookie;
        IUnknown* sink;    // the point's interface, as the sink gave it
        IDispatch* disp;   // its IDispatch, or null when it has none
    };
    bool IsConnected(DWORD cookie) const;

    CCmdTarget* m_pContainer;
    IID m_iid;
    mutable std::mutex m_lock;   // guards m_connections and m_nextCookie
    std::vector<Connection> m_connections;
    DWORD m_nextCookie = 1;
};
