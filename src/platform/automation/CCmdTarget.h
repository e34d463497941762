// CCmdTarget: the base of every automation object. It carries the object's
// reference count, its IDispatch (driven by the class's dispatch map), its
// connection points for outgoing events, and the process lock count that keeps
// a server running while its objects live.
//
// Life cycle: a new object starts with one reference, owned by its creator.
// Hand that reference to a client with GetIDispatch(FALSE), or keep it and hand
// out GetIDispatch(TRUE). When the count reaches 0, OnFinalRelease runs; by
// default it deletes the object.
//
// Objects that their owner deletes whatever clients still hold (engine objects
// that are automation objects themselves) call EnableClientFace(): clients then
// hold a small separate face instead of the object. The face lives by the
// clients' references, forwards every call while the object lives, and answers
// the object-gone error once it is deleted. CCmdTargetRef is the same checked
// handle for the engine's own wrappers, and IsConnected lets a wrapper refuse
// every call once what it presents has gone.
#pragma once
#include "platform/automation/COleException.h"
#include "platform/automation/DispatchMap.h"
#include "platform/foundation/CObject.h"

#include <atomic>
#include <memory>
#include <vector>

class CConnectionPoint;

namespace marlo {
// What a checked handle shares with its object: the object, or null once it is gone.
struct TargetLifeline {
    CCmdTarget* target = nullptr;
};
} // namespace marlo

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
    // The object's connection points in the order they were added; null past the last.
    CConnectionPoint* GetConnectionPointAt(size_t index) const;
    // Releases every connected sink of every point.
    void DisconnectAllPoints();

    // Keeps the server running (one count of the process lock) until the object
    // is destroyed. Class factories do this for every object they create.
    void LockAppWhileAlive();

    // Objects alive in the process; tests use it to prove none leaks.
    static long GetLiveObjectCount();

    // ---- checked handles
    // Clients get a face that outlives the object (see above); call it in the
    // constructor, after EnableAutomation. The face holds the client references:
    // the object's own count no longer sees them.
    void EnableClientFace();
    BOOL HasClientFace() const { return m_pFace != nullptr; }
    // The shared record that checked handles read (made on first use).
    std::shared_ptr<marlo::TargetLifeline> GetLifeline();
    // From now on every handle and face of the object finds nothing. The destructor
    // does this; a class whose own destructor may still be reached by clients (through
    // events it fires) calls it first thing.
    void CutLifeline();
    // FALSE: the object no longer presents anything, and every call through its
    // IDispatch answers the object-gone error without reaching a member.
    virtual BOOL IsConnected() { return TRUE; }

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

    struct XFace;

    XDispatch m_xDispatch;
    XConnPtContainer m_xConnPtContainer;
    XFace* m_pFace = nullptr;   // made on the first hand-out when m_bClientFace
    std::shared_ptr<marlo::TargetLifeline> m_lifeline;
    bool m_bClientFace = false;
    bool m_bCut = false;
    XFace* Face();
    bool m_bAutomation = false;
    bool m_bHoldsAppLock = false;
    std::vector<std::unique_ptr<CConnectionPoint>> m_connectionPoints;
};

// A checked handle on a command target: Get() answers the object while it lives and
// null once it is gone, never a dangling pointer.
// The two-argument form watches an owner instead: the object (of any class) is
// answered while the command target that owns it lives.
template <class T> class CCmdTargetRef {
public:
    CCmdTargetRef() = default;
    explicit CCmdTargetRef(T* target) { Reset(target); }
    CCmdTargetRef(T* object, CCmdTarget* owner) { Reset(object, owner); }
    void Reset(T* target = nullptr) { Reset(target, target); }
    void Reset(T* object, CCmdTarget* owner) {
        m_p = object;
        m_life = object && owner ? owner->GetLifeline() : nullptr;
    }
    T* Get() const { return m_life && m_life->target ? m_p : nullptr; }
    BOOL IsAlive() const { return Get() != nullptr; }
    // Whether a target was ever given (alive or not).
    BOOL IsSet() const { return m_life != nullptr; }

private:
    T* m_p = nullptr;
    std::shared_ptr<marlo::TargetLifeline> m_life;
};

// The error a call on a gone object answers. The engine installs a handler that
// records its error code and throws the matching COleDispatchException; without
// one the call fails with RPC_E_DISCONNECTED. Null restores that default.
void AfxSetObjectGoneHandler(void (*pfn)());
// Throws the object-gone error (through the handler when one is installed).
[[noreturn]] void AfxThrowObjectGone();

// Keeps an object alive until the outermost automation call of this thread has returned: a
// reference is taken now and given back then (at once when no call is under way). For what a
// client may release from inside a call the engine is still working in (an event sink
// releasing the object whose document is printing).
void AfxReleaseAfterCall(CCmdTarget* target);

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
