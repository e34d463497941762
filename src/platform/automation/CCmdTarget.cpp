/*
 * Gives an automation object its reference count, its IDispatch and its connection points. A
 * client call enters through XDispatch or, for an object with a client face, through XFace; both
 * open a CCallScope and pass on to DispInvoke, which finds the map entry and runs its getter or
 * setter. Thread-local counters decide when postponed releases happen and which calls are refused
 * while an event is out. Faces and CCmdTargetRef handles share one TargetLifeline, whose target
 * CutLifeline sets to null. A separate process-wide lock count runs a handler when it drops to 0.
 */
#include "platform/automation/CCmdTarget.h"

#include "platform/automation/CConnectionPoint.h"
#include "platform/automation/EventDelivery.h"

#include <new>
#include <string_view>
#include <vector>

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

namespace {
// Relaxed order is enough for this counter: it is only a number, and no other data is published
// through it.
std::atomic<long> g_liveTargets{0};
std::atomic<LONG> g_lockCount{0};
std::atomic<void (*)()> g_onReleaseAll{nullptr};

// While OnFinalRelease runs the count holds this value, so that references taken
// and dropped by the destructor never start a second final release.
constexpr LONG kFinalReleaseGuard = 0x40000000;

std::atomic<void (*)()> g_onObjectGone{nullptr};

// The answer of a call that reaches no object: the object-gone error in the EXCEPINFO.
HRESULT ObjectGoneResult(VARIANT* pVarResult, EXCEPINFO* pExcepInfo) {
    // VariantInit frees nothing, so a result that still owned something must have been cleared by
    // the caller.
    if (pVarResult) VariantInit(pVarResult);
    try {
        // Thrown and caught on the spot, so that the exception of an installed handler fills the
        // EXCEPINFO in the same way as the default one.
        AfxThrowObjectGone();
    } catch (const CException& ex) {
        COleDispatchException::Process(pExcepInfo, &ex);
    } catch (...) {
        COleException unexpected(E_UNEXPECTED);
        COleDispatchException::Process(pExcepInfo, &unexpected);
    }
    return DISP_E_EXCEPTION;
}
} // namespace

// ---- automation calls under way on this thread

namespace {
thread_local int t_callDepth = 0;
// Each entry owns one reference; a target listed twice is released twice.
thread_local std::vector<CCmdTarget*> t_releaseAfterCall;

// One automation call: when the outermost one ends, the references kept for it go.
class CCallScope {
public:
    CCallScope() { ++t_callDepth; }
    ~CCallScope()
    {
        // A call made from inside another brings the depth from 2 to 1 and leaves the list to the
        // outer call.
        if (--t_callDepth != 0)
            return;
        // A release may run engine code that calls again: each is taken off first.
        while (!t_releaseAfterCall.empty()) {
            CCmdTarget* target = t_releaseAfterCall.back();
            t_releaseAfterCall.pop_back();
            // With the depth back at 1, a call made by this release ends at 1 and not at 0, so it
            // does not start a second emptying loop. Targets it adds are picked up by this loop.
            ++t_callDepth;
            target->InternalRelease();
            --t_callDepth;
        }
    }
    CCallScope(const CCallScope&) = delete;
    CCallScope& operator=(const CCallScope&) = delete;
};
} // namespace

// The face clients hold of an object that its owner deletes. One reference is the
// object's own while it lives; the others are the clients'. While the object lives a
// release never takes the face below the object's reference, so a client that gives
// back more than it took cannot free the face under its object.
struct CCmdTarget::XFace final : public IDispatch {
    std::atomic<LONG> ref{1};
    // Shared with the object and its checked handles, so a cut is seen here at once.
    std::shared_ptr<marlo::TargetLifeline> life;
    const AFX_DISPMAP* map = nullptr;   // the object's map, so names still resolve once it is gone

    CCmdTarget* Target() const { return life ? life->target : nullptr; }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // The face answers its own identity, so a client gets the same pointer before and after
        // the object goes. Other interfaces come from the object and count on the object.
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            AddRef();
            *ppv = static_cast<IDispatch*>(this);
            return S_OK;
        }
        CCmdTarget* t = Target();
        return t ? t->InternalQueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++ref); }
    ULONG Release() override {
        LONG expected = ref.load();
        // A failed exchange reloads expected, so both tests run again on the fresh value before
        // anything is subtracted.
        do {
            if (expected <= 0) return 0;
            // The last reference belongs to the living object and only ReleaseHold gives it back.
            // With one client, ref goes from 2 to 1; a further release answers 1 and changes
            // nothing.
            if (expected == 1 && Target()) return 1;
        } while (!ref.compare_exchange_weak(expected, expected - 1));
        if (expected - 1 == 0) delete this;
        // Uses the local copy only, since the face may just have been deleted.
        return ULONG(expected > 0 ? expected - 1 : 0);
    }
    // The object goes: its own reference goes with it.
    void ReleaseHold() {
        // Clients may still hold the face: with two of them ref goes from 3 to 2, and the Release
        // of the last one deletes it.
        if (--ref == 0) delete this;
    }
    HRESULT GetTypeInfoCount(UINT* pctinfo) override {
        if (!pctinfo) return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
        if (ppTInfo) *ppTInfo = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override {
        if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        if (CCmdTarget* t = Target()) return t->DispGetIDsOfNames(rgszNames, cNames, rgDispId);
        // A late-bound client asks for the name first. Resolving it from the recorded map lets the
        // client go on to Invoke, where it gets the object-gone error instead of an unknown name.
        return map ? marlo::disp::GetIDsOfNames(*map, rgszNames, cNames, rgDispId) : DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
        if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        // Opened before the target is used, so a reference taken by AfxReleaseAfterCall is given
        // back only after DispInvoke has returned.
        CCallScope call;
        if (CCmdTarget* t = Target())
            return t->DispInvoke(dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
        return ObjectGoneResult(pVarResult, pExcepInfo);
    }
};

// ---- events out on this thread

namespace {
thread_local int t_eventsOut = 0;          // events delivered and not yet answered
thread_local int t_admittedCalls = 0;      // engine calls running inside the innermost event
// Our own object behind the sink of the innermost event, or null for a foreign sink. Only its
// address is compared.
thread_local CCmdTarget* t_eventSink = nullptr;

// The methods that only read: everything else may change a document, its objects or the
// set of documents.
bool IsReadingMethod(LPCTSTR name)
{
    // The comparison is exact, case included, and uses the name in the dispatch map, not the
    // client's spelling. A method not listed counts as changing and is refused while an event is
    // out, so a new reading method must be added here.
    static const char16_t* const kReading[] = {
        u"Item",     u"GetValue",  u"GetAt",    u"GetSize",     u"GetPoints", u"GetDib",
        u"GetDevMode", u"GetDataSourceValue", u"GetDataSourceDesc", u"GetSystemInfo",
        u"ReadVariables", u"VariablesForEAN", u"Printers", u"Ports", u"Models", u"Families",
        u"FileTypes", u"IsDevice", u"Connections",
    };
    if (!name)
        return false;
    // A view makes == compare the characters; comparing the raw pointers would compare addresses.
    const std::u16string_view n(reinterpret_cast<const char16_t*>(name));
    for (const char16_t* r : kReading)
        if (n == r)
            return true;
    return false;
}
} // namespace

CEventDeliveryScope::CEventDeliveryScope(IDispatch* sink)
    : m_savedAdmitted(t_admittedCalls), m_savedSink(t_eventSink)
{
    // Events nest, because a call served during one event may fire another. The admitted count
    // restarts at 0 so that calls from the new sink are checked, even though an admitted call is
    // still running further out.
    ++t_eventsOut;
    t_admittedCalls = 0;
    t_eventSink = sink ? CCmdTarget::FromIDispatch(sink) : nullptr;
}

CEventDeliveryScope::~CEventDeliveryScope()
{
    // The saved values belong to the next outer event, so scopes must end in the reverse order of
    // their creation, as local variables do.
    --t_eventsOut;
    t_admittedCalls = m_savedAdmitted;
    t_eventSink = m_savedSink;
}

// Inside an admitted call this is FALSE again: with one event out and one admitted call running,
// the second test fails.
BOOL AfxIsEventOut() { return t_eventsOut > 0 && t_admittedCalls == 0; }

void AfxReleaseAfterCall(CCmdTarget* target)
{
    // Without a call under way on this thread no scope would empty the list, so no reference is
    // taken.
    if (!target || t_callDepth == 0)
        return;
    target->InternalAddRef();
    t_releaseAfterCall.push_back(target);
}

// ---- CCmdTarget

CCmdTarget::CCmdTarget() : m_dwRef(1) {
    // The two interface parts are members of the object and need a way back to it for its count
    // and its map.
    m_xDispatch.m_pThis = this;
    m_xConnPtContainer.m_pThis = this;
    g_liveTargets.fetch_add(1, std::memory_order_relaxed);
}

CCmdTarget::~CCmdTarget() {
    // Cut first: releasing the sinks below can run client code, which must then find no object
    // through a face or handle.
    CutLifeline();
    DisconnectAllPoints();
    m_connectionPoints.clear();
    // Comes after the sinks are released, because giving up the last lock may run the handler that
    // ends the server.
    if (m_bHoldsAppLock) AfxOleUnlockApp();
    g_liveTargets.fetch_sub(1, std::memory_order_relaxed);
}

void CCmdTarget::LockAppWhileAlive() {
    // However often it is called, one object holds one lock, matching the single unlock in the
    // destructor.
    if (m_bHoldsAppLock) return;
    m_bHoldsAppLock = true;
    AfxOleLockApp();
}

long CCmdTarget::GetLiveObjectCount() { return g_liveTargets.load(std::memory_order_relaxed); }

// ---- checked handles

void CCmdTarget::EnableClientFace() { m_bClientFace = true; }

CCmdTarget::XFace* CCmdTarget::Face() {
    // After the cut no new face is made, so an object being destroyed cannot hand itself out
    // again.
    if (!m_bClientFace || m_bCut || !m_bAutomation) return nullptr;
    if (!m_pFace) {
        // A new face starts with ref 1, which is the object's own hold. The pointer returned below
        // adds nothing to it; callers that hand it to a client add the client's reference.
        m_pFace = new XFace;
        m_pFace->life = GetLifeline();
    }
    // Recorded at each hand-out, when the object is whole (not from its constructor).
    m_pFace->map = GetDispatchMap();
    return m_pFace;
}

std::shared_ptr<marlo::TargetLifeline> CCmdTarget::GetLifeline() {
    if (!m_lifeline) {
        m_lifeline = std::make_shared<marlo::TargetLifeline>();
        // A record first requested after the cut starts with null, so a late handle is dead from
        // the beginning.
        m_lifeline->target = m_bCut ? nullptr : this;
    }
    return m_lifeline;
}

void CCmdTarget::CutLifeline() {
    // A derived destructor may have cut already; the second call, from the base destructor, does
    // nothing.
    if (m_bCut) return;
    m_bCut = true;
    // The target must be null before ReleaseHold: from then on the face lets its last client
    // reference drop to 0 and deletes itself.
    if (m_lifeline) m_lifeline->target = nullptr;
    if (XFace* face = m_pFace) {
        m_pFace = nullptr;
        face->ReleaseHold();
    }
}

void AfxSetObjectGoneHandler(void (*pfn)()) { g_onObjectGone.store(pfn); }

void AfxThrowObjectGone() {
    // The handler normally throws. If it returns, the default error below is thrown, so this
    // function still never returns.
    if (auto pfn = g_onObjectGone.load()) pfn();
    AfxThrowOleDispatchExceptionSC(RPC_E_DISCONNECTED, u"The object no longer exists");
}

ULONG CCmdTarget::InternalAddRef() { return ULONG(++m_dwRef); }

ULONG CCmdTarget::InternalRelease() {
    LONG expected = m_dwRef.load();
    // A release without a reference is a caller's fault; never go below zero.
    do {
        if (expected <= 0) return 0;
    } while (!m_dwRef.compare_exchange_weak(expected, expected - 1));
    if (expected - 1 != 0) return ULONG(expected - 1);
    // From this value, an AddRef and Release pair during destruction goes one up and one down and
    // stays far from 0. Starting at 0, the pair would reach 0 again and delete the object twice.
    m_dwRef = kFinalReleaseGuard;
    OnFinalRelease();   // usually deletes this
    // No member may be touched after OnFinalRelease.
    return 0;
}

void CCmdTarget::OnFinalRelease() { delete this; }

LPUNKNOWN CCmdTarget::GetInterfaceHook(REFIID) { return nullptr; }

HRESULT CCmdTarget::InternalQueryInterface(REFIID iid, LPVOID* ppvObj) {
    if (!ppvObj) return E_POINTER;
    *ppvObj = nullptr;
    // The embedded IDispatch would dangle once the owner deletes the object, so clients get the
    // face, and the reference is counted there and not in m_dwRef.
    if (m_bClientFace && (iid == IID_IUnknown || iid == IID_IDispatch)) {
        XFace* face = Face();
        if (!face) return E_NOINTERFACE;
        face->AddRef();
        *ppvObj = static_cast<IDispatch*>(face);
        return S_OK;
    }
    // The class is asked before the built-in interfaces, so its hook can replace them.
    IUnknown* p = GetInterfaceHook(iid);
    if (!p) {
        if (iid == IID_IUnknown)
            p = GetControllingUnknown();
        else if (iid == IID_IDispatch && m_bAutomation)
            p = &m_xDispatch;
        else if (iid == IID_IConnectionPointContainer && !m_connectionPoints.empty())
            p = &m_xConnPtContainer;
    }
    if (!p) return E_NOINTERFACE;
    // The reference is taken on the object and not on p, so an interface given by the hook must
    // share the object's count.
    InternalAddRef();
    *ppvObj = p;
    return S_OK;
}

LPUNKNOWN CCmdTarget::GetControllingUnknown() {
    if (m_bClientFace) return Face();
    if (m_bAutomation) return &m_xDispatch;
    if (IUnknown* p = GetInterfaceHook(IID_IUnknown)) return p;
    if (!m_connectionPoints.empty()) return &m_xConnPtContainer;
    return nullptr;
}

LPDISPATCH CCmdTarget::GetIDispatch(BOOL bAddRef) {
    if (!m_bAutomation) return nullptr;
    // With FALSE the face is only borrowed: the pointer carries no client reference, and the
    // creator's reference on the object is not passed on with it.
    if (m_bClientFace) {
        XFace* face = Face();
        if (face && bAddRef) face->AddRef();
        return face;
    }
    if (bAddRef) InternalAddRef();
    return &m_xDispatch;
}

CCmdTarget* CCmdTarget::FromIDispatch(LPDISPATCH lpDispatch) {
    // Only our own IDispatch parts have XDispatch as their dynamic type.
    if (auto* x = dynamic_cast<XDispatch*>(lpDispatch)) return x->m_pThis;
    // A face answers its object while that lives, and nothing once it is gone.
    if (auto* f = dynamic_cast<XFace*>(lpDispatch)) return f->Target();
    // A null pointer fails both casts and ends here too.
    return nullptr;
}

const AFX_DISPMAP* CCmdTarget::GetThisDispatchMap() {
    static const AFX_DISPMAP map{nullptr, nullptr, 0};
    return &map;
}

const AFX_DISPMAP* CCmdTarget::GetDispatchMap() const { return GetThisDispatchMap(); }

void CCmdTarget::SetNotSupported() { marlo::disp::ThrowSetNotSupported(); }
void CCmdTarget::GetNotSupported() { marlo::disp::ThrowGetNotSupported(); }

HRESULT CCmdTarget::DispGetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, DISPID* rgDispId) {
    return marlo::disp::GetIDsOfNames(*GetDispatchMap(), rgszNames, cNames, rgDispId);
}

HRESULT marlo::disp::GetIDsOfNames(const AFX_DISPMAP& map, LPOLESTR* rgszNames, UINT cNames, DISPID* rgDispId) {
    // At least one name is required, because slot 0 is written without a further check.
    if (!rgszNames || !rgDispId || cNames == 0) return E_INVALIDARG;
    const auto& r = map.Resolve();
    HRESULT hr = S_OK;
    rgDispId[0] = DISPID_UNKNOWN;
    if (rgszNames[0]) {
        // Names match whatever their case: "getvalue" and "GetValue" fold to the same key.
        auto it = r.byName.find(QString::fromUtf16(rgszNames[0]).toCaseFolded());
        if (it != r.byName.end()) rgDispId[0] = it->second;
    }
    if (rgDispId[0] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    // Parameter names are not known: named arguments are not supported.
    for (UINT i = 1; i < cNames; ++i) {
        // For a known member with two argument names, slot 0 gets the member's DISPID, slots 1 and
        // 2 get DISPID_UNKNOWN, and the whole call answers DISP_E_UNKNOWNNAME.
        rgDispId[i] = DISPID_UNKNOWN;
        hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT CCmdTarget::DispInvoke(DISPID dispid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                               EXCEPINFO* pExcepInfo, UINT* puArgErr) {
    const marlo::disp::Entry* e = GetDispatchMap()->Resolve().Find(dispid);
    if (!e) return DISP_E_MEMBERNOTFOUND;
    // A wrapper whose subject has gone is stopped here, before any member runs.
    if (!IsConnected()) return ObjectGoneResult(pVarResult, pExcepInfo);
    if (pVarResult) VariantInit(pVarResult);
    // A call made while an event is out (from the sink, or from any client the engine serves
    // while it waits for the sink): only what reads is served.
    const bool checked = t_eventsOut > 0 && this != t_eventSink;
    // While one admitted call runs, the calls it makes in turn are not refused. The destructor
    // takes the count back on a throw as well.
    struct Admitted {
        bool on;
        explicit Admitted(bool o) : on(o) { if (on) ++t_admittedCalls; }
        ~Admitted() { if (on) --t_admittedCalls; }
    };
    try {
        // During an event a property put is refused, a property get passes, and a method passes
        // only if IsReadingMethod knows its name. The throw is inside the try, so the refusal
        // reaches the client through the EXCEPINFO like any member's error.
        if (checked && t_admittedCalls == 0 &&
            ((wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) ||
             (e->kind == marlo::disp::Kind::Method && !IsReadingMethod(e->name))))
            AfxThrowOleDispatchExceptionSC(RPC_E_CALL_REJECTED,
                                           u"A sink is handling an event of the engine: calls that change the engine's "
                                           u"documents are refused until the event has been answered");
        Admitted admitted(checked);
        if (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            if (e->kind != marlo::disp::Kind::Property) return DISP_E_MEMBERNOTFOUND;
            if (!e->set) marlo::disp::ThrowSetNotSupported();
            // A put has no result, so the setter gets null in its place.
            return e->set(this, *e, pDispParams, nullptr, puArgErr);
        }
        if (!(wFlags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
        if (!e->get) marlo::disp::ThrowGetNotSupported();
        // Methods and property reads share this slot; for a method, get is the function that runs
        // it.
        return e->get(this, *e, pDispParams, pVarResult, puArgErr);
    } catch (const CException& ex) {
        COleDispatchException::Process(pExcepInfo, &ex);
    } catch (const std::bad_alloc&) {
        CMemoryException mem;
        COleDispatchException::Process(pExcepInfo, &mem);
    } catch (...) {
        // A member must not take the server down with it.
        COleException unexpected(E_UNEXPECTED);
        COleDispatchException::Process(pExcepInfo, &unexpected);
    }
    // A member may have filled the result before it threw. It was initialised above, so clearing
    // it is valid even when nothing was written.
    if (pVarResult) VariantClear(pVarResult);
    return DISP_E_EXCEPTION;
}

// ---- connection points

CConnectionPoint* CCmdTarget::AddConnectionPoint(REFIID iid) {
    // One point per interface: adding the same IID again answers the existing point with its
    // connections.
    if (CConnectionPoint* existing = GetConnectionPoint(iid)) return existing;
    // Each point is allocated on its own, so pointers handed out stay valid when the vector grows.
    m_connectionPoints.push_back(std::make_unique<CConnectionPoint>(this, iid));
    return m_connectionPoints.back().get();
}

CConnectionPoint* CCmdTarget::GetConnectionPoint(REFIID iid) const {
    for (const auto& p : m_connectionPoints)
        if (p->GetIID() == iid) return p.get();
    return nullptr;
}

CConnectionPoint* CCmdTarget::GetConnectionPointAt(size_t index) const {
    return index < m_connectionPoints.size() ? m_connectionPoints[index].get() : nullptr;
}

void CCmdTarget::DisconnectAllPoints() {
    // Only the connections go; the points stay and can take new ones.
    for (const auto& p : m_connectionPoints) p->DisconnectAll();
}

// ---- IDispatch part

HRESULT CCmdTarget::XDispatch::QueryInterface(REFIID riid, void** ppv) {
    // Identity and count are the object's, so its IDispatch and its connection point container
    // live and die together.
    return m_pThis->ExternalQueryInterface(riid, ppv);
}
ULONG CCmdTarget::XDispatch::AddRef() { return m_pThis->ExternalAddRef(); }
ULONG CCmdTarget::XDispatch::Release() { return m_pThis->ExternalRelease(); }

HRESULT CCmdTarget::XDispatch::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

HRESULT CCmdTarget::XDispatch::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo) *ppTInfo = nullptr;
    return DISP_E_BADINDEX;
}

HRESULT CCmdTarget::XDispatch::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                             DISPID* rgDispId) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return m_pThis->DispGetIDsOfNames(rgszNames, cNames, rgDispId);
}

HRESULT CCmdTarget::XDispatch::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                                      VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    CCallScope call;
    // No check for a gone object as in XFace: a client of this part holds a reference on the
    // object itself.
    return m_pThis->DispInvoke(dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
}

// ---- IConnectionPointContainer part

HRESULT CCmdTarget::XConnPtContainer::QueryInterface(REFIID riid, void** ppv) {
    return m_pThis->ExternalQueryInterface(riid, ppv);
}
ULONG CCmdTarget::XConnPtContainer::AddRef() { return m_pThis->ExternalAddRef(); }
ULONG CCmdTarget::XConnPtContainer::Release() { return m_pThis->ExternalRelease(); }

HRESULT CCmdTarget::XConnPtContainer::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    // The output is cleared even though listing is not offered; clients reach a point by its IID
    // through FindConnectionPoint.
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
}

HRESULT CCmdTarget::XConnPtContainer::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    if (!ppCP) return E_POINTER;
    *ppCP = m_pThis->GetConnectionPoint(riid);
    if (!*ppCP) return CONNECT_E_NOCONNECTION;
    (*ppCP)->AddRef();
    return S_OK;
}

// ---- process lock count

void AfxOleLockApp() { g_lockCount.fetch_add(1); }

void AfxOleUnlockApp() {
    LONG expected = g_lockCount.load();
    do {
        // An unlock without a lock is ignored, so the count never goes below 0.
        if (expected <= 0) return;
    } while (!g_lockCount.compare_exchange_weak(expected, expected - 1));
    // expected still holds the value before the subtraction, so 1 means that this call released
    // the last lock. When several threads unlock together, only one of them sees it.
    if (expected == 1)
        if (auto pfn = g_onReleaseAll.load()) pfn();
}

LONG AfxOleGetLockCount() { return g_lockCount.load(); }
BOOL AfxOleCanExitApp() { return g_lockCount.load() == 0; }
void AfxOleSetOnReleaseAllObjects(void (*pfn)()) { g_onReleaseAll.store(pfn); }
