/*
 * Serves automation clients that walk a collection. COM calls arrive at the nested interface
 * object, which forwards them through m_pThis to the owning target: the reference counting to the
 * target's external count, the enumeration calls to its virtual operations. The list enumerator
 * implements these over a shared block of values and a position of its own, so clones read the
 * same values but advance independently.
 */
#include "platform/automation/CEnumVariant.h"

CEnumVariantTarget::CEnumVariantTarget() {
    m_xEnumVARIANT.m_pThis = this;
    LockAppWhileAlive();
}

IEnumVARIANT* CEnumVariantTarget::GetIEnumVARIANT(BOOL bAddRef) {
    if (bAddRef) InternalAddRef();
    return &m_xEnumVARIANT;
}

LPUNKNOWN CEnumVariantTarget::GetInterfaceHook(REFIID iid) {
    // IUnknown is answered with the same pointer as IEnumVARIANT, since COM compares IUnknown
    // pointers to tell whether two interfaces belong to one object.
    if (iid == IID_IEnumVARIANT || iid == IID_IUnknown) return &m_xEnumVARIANT;
    return nullptr;
}

HRESULT CEnumVariantTarget::XEnumVARIANT::QueryInterface(REFIID riid, void** ppv) {
    return m_pThis->ExternalQueryInterface(riid, ppv);
}
ULONG CEnumVariantTarget::XEnumVARIANT::AddRef() { return m_pThis->ExternalAddRef(); }
ULONG CEnumVariantTarget::XEnumVARIANT::Release() { return m_pThis->ExternalRelease(); }
HRESULT CEnumVariantTarget::XEnumVARIANT::Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) {
    return m_pThis->OnNext(celt, rgVar, pCeltFetched);
}
HRESULT CEnumVariantTarget::XEnumVARIANT::Skip(ULONG celt) { return m_pThis->OnSkip(celt); }
HRESULT CEnumVariantTarget::XEnumVARIANT::Reset() { return m_pThis->OnReset(); }
HRESULT CEnumVariantTarget::XEnumVARIANT::Clone(IEnumVARIANT** ppEnum) { return m_pThis->OnClone(ppEnum); }

// ---- CVariantListEnum

CVariantListEnum::Values::~Values() {
    // VARIANT is a plain struct, so destroying the vector alone would leak the strings, arrays and
    // interface references the items hold.
    for (auto& v : items) VariantClear(&v);
}

CVariantListEnum::CVariantListEnum(std::vector<VARIANT> values) : m_values(std::make_shared<Values>()) {
    m_values->items = std::move(values);
}

CVariantListEnum::CVariantListEnum(std::shared_ptr<Values> values, size_t pos)
    : m_values(std::move(values)), m_pos(pos) {}

CVariantListEnum::~CVariantListEnum() = default;

HRESULT CVariantListEnum::OnNext(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) {
    // For a single value S_OK or S_FALSE already tells whether it arrived; for more, a short read
    // could not be told without the count.
    if (!pCeltFetched && celt > 1) return E_INVALIDARG;
    if (celt && !rgVar) return E_POINTER;
    if (pCeltFetched) *pCeltFetched = 0;
    // VariantCopy clears its destination first, so the caller's raw memory must become VT_EMPTY
    // before it. Slots past the last value stay empty.
    for (ULONG i = 0; i < celt; ++i) VariantInit(&rgVar[i]);
    ULONG n = 0;
    const auto& items = m_values->items;
    while (n < celt && m_pos < items.size()) {
        HRESULT hr = VariantCopy(&rgVar[n], &items[m_pos]);
        if (FAILED(hr)) return hr;
        ++m_pos;
        ++n;
    }
    if (pCeltFetched) *pCeltFetched = n;
    return n == celt ? S_OK : S_FALSE;
}

HRESULT CVariantListEnum::OnSkip(ULONG celt) {
    // m_pos never passes the size, so this cannot wrap. With 5 values and m_pos 3, Skip(4) finds 2
    // left, stops at 5 and answers S_FALSE; Skip(2) also ends at 5 but answers S_OK.
    size_t left = m_values->items.size() - m_pos;
    if (celt > left) {
        m_pos = m_values->items.size();
        return S_FALSE;
    }
    m_pos += celt;
    return S_OK;
}

HRESULT CVariantListEnum::OnReset() {
    m_pos = 0;
    return S_OK;
}

HRESULT CVariantListEnum::OnClone(IEnumVARIANT** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    auto* clone = new (std::nothrow) CVariantListEnum(m_values, m_pos);
    if (!clone) return E_OUTOFMEMORY;
    *ppEnum = clone->GetIEnumVARIANT(FALSE);
    return S_OK;
}
