/*
 * Walks the built-in properties by a 1-based index and hands each out as a dispatch VARIANT. Every
 * enumerator, clones included, attaches itself to its owner on construction and detaches on
 * destruction. Without an owner, fetching fails but skipping and resetting still work.
 */
#include "document/COLEPropertiesEnum.h"

#include "document/IDocumentProperties.h"

namespace {
constexpr int kPastEnd = 9;
}

COLEPropertiesEnum::COLEPropertiesEnum(IDocumentProperties* pOwner, int index) : m_pOwner(pOwner), m_nIndex(index)
{
    if (m_pOwner)
        m_pOwner->AttachEnum(this);
}

COLEPropertiesEnum::~COLEPropertiesEnum()
{
    if (m_pOwner)
        m_pOwner->DetachEnum(this);
}

HRESULT COLEPropertiesEnum::OnNext(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched)
{
    // The fetched count may be left out only for a single element, where the return code alone
    // tells whether it came.
    if (!pCeltFetched && celt != 1)
        return E_INVALIDARG;
    if (celt && !rgVar)
        return E_POINTER;
    if (pCeltFetched)
        *pCeltFetched = 0;
    // Slots that are not filled later stay VT_EMPTY, so the caller can clear the whole array.
    for (ULONG i = 0; i < celt; ++i)
        VariantInit(&rgVar[i]);
    ULONG n = 0;
    while (m_nIndex < kPastEnd && n < celt) {
        CProperty* p = m_pOwner ? m_pOwner->GetBuiltIn(m_nIndex) : nullptr;
        if (!p)
            return E_UNEXPECTED;
        rgVar[n].vt = VT_DISPATCH;
        rgVar[n].pdispVal = p->GetIDispatch(TRUE);
        ++n;
        ++m_nIndex;
        if (pCeltFetched)
            *pCeltFetched = n;
    }
    return n == celt ? S_OK : S_FALSE;
}

HRESULT COLEPropertiesEnum::OnSkip(ULONG celt)
{
    const int64_t next = int64_t(m_nIndex) + celt;
    // From index 3, skipping 6 lands on 9 and succeeds; skipping 7 gives S_FALSE.
    m_nIndex = int(std::min<int64_t>(next, kPastEnd + 1)); // no overflow for huge counts
    return next <= kPastEnd ? S_OK : S_FALSE;
}

HRESULT COLEPropertiesEnum::OnReset()
{
    m_nIndex = 1;
    return S_OK;
}

HRESULT COLEPropertiesEnum::OnClone(IEnumVARIANT** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    auto* e = new (std::nothrow) COLEPropertiesEnum(m_pOwner, m_nIndex);
    if (!e) {
        *ppEnum = nullptr;
        return E_OUTOFMEMORY;
    }
    *ppEnum = e->GetIEnumVARIANT(FALSE);
    return S_OK;
}
