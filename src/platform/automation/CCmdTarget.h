// CCmdTarget: the base of every automation object. It carries the object's
// reference count, its IDispatch (driven by the class's dispatch map), its
// connection points for outgoing events, and the process lock count that keeps
// a server running while its objects live.
//
// Life cycle: a new object starts with one reference, owned by its creator.
// Hand that reference to a client with GetIDispatch(FALSE), or keep it and hand
// out GetIDispatch(TRUE). When the count reaches 0, OnFinalRelease runs; by
// default it deletes the object.
#pragma once
#include "platform/automation/COleException.h"
#include "platform/automation/DispatchMap.h"
#include "platform/foundation/CObject.h"

#include <atomic>
#include <memory>
#include <vector>

class CConnectionPoint;

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    CCmdTarget();
    ~CCmdTarget() override;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    // ---- reference counting and interfaces
    ULONG InternalAddRef();
    ULONG InternalRelease();
    HRESULT InternalQueryInterface(REFIID iid, LPVOID* ppvObj);
    ULONG ExternalAddRef() { return InternalAddRef(); }
    ULONG ExternalRelease() { return InternalRelease(); }
    HRESULT ExternalQueryInterface(REFIID iid, LPVOID* ppvObj) { return InternalQueryInterface(iid, ppvObj); }
    // The object's identity: its IDispatch when automation is on, else the first
    // interface GetInterfaceHook gives for IID_IUnknown. No reference added.
    LPUNKNOWN GetControllingUnknown();
    // Runs when the last reference goes; deletes the object unless overridden.
    // An override that keeps the object must set m_dwRef back to 0.
    virtual void OnFinalRelease();

    // ---- automation
    void EnableAutomation() { m_bAutomation = true; }
    BOOL IsAutomationEnabled() const { return m_bAutomation; }
    // The object's IDispatch (null when automation is not enabled).
    LPDISPATCH GetIDispatch(BOOL bAddRef);
    // The object behind an IDispatch of ours; null for anyone else's.
    static CCmdTarget* FromIDispatch(LPDISPATCH lpDispatch);

    virtual const AFX_DISPMAP* GetDispatchMap() const;
    static const AFX_DISPMAP* GetThisDispatchMap();

    // The IDispatch work, callable directly by in-process code.
    HRESULT DispGetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, DISPID* rgDispId);
    HRESULT DispInvoke(DISPID dispid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                       EXCEPINFO* pExcepInfo, UINT* puArgErr);

    // Setter and getter markers of a dispatch map for read-only and write-only
    // properties; they throw the matching dispatch exception if ever called.
    void SetNotSupported();
    void GetNotSupported();

    // ---- connection points (outgoing events)
    // Adds a point for one outgoing interface; the object then answers
    // IConnectionPointContainer. The object owns the point.
    CConnectionPoint* AddConnectionPoint(REFIID iid);
    CConnectionPoint* GetConnectionPoint(REFIID iid) const;
    // Releases every connected sink of every point.
    void DisconnectAllPoints();

    // Keeps the server running (one count of the process lock) until the object
    // is destroyed. Class factories do this for every object they create.
    void LockAppWhileAlive();

    // Objects alive in the process; tests use it to prove none leaks.
    static long GetLiveObjectCount();

    std::atomic<LONG> m_dwRef;

protected:
    // Extra interfaces of a class: return the interface (no reference added) for
    // an IID the class answers, or null. Example: a collection that also answers
    // its own IID with its IDispatch returns GetIDispatch(FALSE) for that IID.
    virtual LPUNKNOWN GetInterfaceHook(REFIID iid);

private:
    struct XDispatch : public IDispatch {
        CCmdTarget* m_pThis;
        HRESULT QueryInterface(REFIID riid, void** ppv) override;
        ULONG AddRef() override;
        ULONG Release() override;
        HRESULT GetTypeInfoCount(UINT* pctinfo) override;
        HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
        HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
        HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                       VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
    };
    struct XConnPtContainer : public IConnectionPointContainer {
        CCmdTarget* m_pThis;
        HRESULT QueryInterface(REFIID riid, void** ppv) override;
        ULONG AddRef() override;
        ULONG Release() override;
        HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
        HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;
    };

    XDispatch m_xDispatch;
    XConnPtContainer m_xConnPtContainer;
    bool m_bAutomation = false;
    bool m_bHoldsAppLock = false;
    std::vector<std::unique_ptr<CConnectionPoint>> m_connectionPoints;
};

// ---- the process lock count of an automation server
// Objects that must keep the server running take a lock while they live
// (the enumerators do, and every object a class factory creates).
void AfxOleLockApp();
void AfxOleUnlockApp();
LONG AfxOleGetLockCount();
// TRUE when no object holds the server.
BOOL AfxOleCanExitApp();
// Called (once per time the count drops to 0) when the last lock is released:
// the server's main loop sets it to end itself. Null to clear.
void AfxOleSetOnReleaseAllObjects(void (*pfn)());
