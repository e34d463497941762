/*
 * Gives clients filtered views of a parent's items. The collection stores none: each call gets the
 * parent through its CParentHold, asks it for the items or the name, and applies Passes. The
 * enumerator applies the same filter but keeps handles and a cursor of its own, going back to the
 * parent when the handles run out. The helpers in the namespace read arguments and hand out faces
 * for other collections as well.
 */
#include "automation/CTypedCollection.h"

#include "core/VariantArgs.h"

#include <new>
#include <unordered_set>

// clang-format off
BEGIN_DISPATCH_MAP(CTypedCollection, CCmdTarget)
    DISP_PROPERTY_EX_ID(CTypedCollection, "Count", 1, GetCount, SetNotSupported, VT_I2)
    DISP_PROPERTY_EX_ID(CTypedCollection, "Parent", 2, GetParent, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CTypedCollection, "Application", 3, GetApplication, SetNotSupported, VT_DISPATCH)
    DISP_FUNCTION_ID(CTypedCollection, "Item", 4, Item, VT_DISPATCH, VTS_VARIANT, "positionOrName")
    DISP_FUNCTION_ID(CTypedCollection, "Add", 5, Add, VT_DISPATCH, VTS_VARIANT, "name")
    DISP_FUNCTION_ID(CTypedCollection, "Remove", 6, Remove, VT_EMPTY, VTS_VARIANT, "positionOrName")
    DISP_PROPERTY_EX_ID(CTypedCollection, "_NewEnum", -4, GetNewEnum, SetNotSupported, VT_UNKNOWN)
    DISP_DEFVALUE_ID(CTypedCollection, 4)
END_DISPATCH_MAP()
// clang-format on

namespace marlo::automation {

// The integer reading is tried first, so the text "12" is position 12, while "Text1" fails it and
// becomes a name. An item whose name is all digits is therefore not reached by that name. Only the
// output that matches the returned kind is written.
ArgKind PositionOrName(const VARIANT& arg, LONG* position, CString* name)
{
    if (arg.vt == VT_ERROR || arg.vt == VT_EMPTY)
        return ArgKind::None;
    VARIANT src, out;
    VariantInit(&src);
    VariantInit(&out);
    // The conversion takes a non-const pointer, so it gets a copy that is cleared below, and the
    // caller's argument stays as it was.
    VariantCopy(&src, &arg);
    ArgKind kind = ArgKind::None;
    if (VariantToString(VT_I4, &src, &out)) {
        *position = out.lVal;
        kind = ArgKind::Position;
    } else if (VariantToString(VT_BSTR, &src, &out)) {
        *name = out.bstrVal ? CString(out.bstrVal, int(SysStringLen(out.bstrVal))) : CString();
        kind = ArgKind::Name;
    }
    VariantClear(&out);
    VariantClear(&src);
    return kind;
}

LPDISPATCH ItemDispatch(CCmdTarget* item) { return item ? item->GetIDispatch(TRUE) : nullptr; }

LPUNKNOWN NewFacesEnum(const std::vector<LPDISPATCH>& faces)
{
    std::vector<VARIANT> values;
    values.reserve(faces.size());
    for (LPDISPATCH d : faces)
        if (d) {
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_DISPATCH;
            // The pointer is stored without AddRef because the caller's reference moves into the
            // list; one more would never be released.
            v.pdispVal = d;
            values.push_back(v);
        }
    auto* e = new CVariantListEnum(std::move(values));
    // FALSE adds no reference: the one the new enumerator starts with goes to the caller.
    return e->GetIEnumVARIANT(FALSE);
}

// The checked handle is set for both sorts of parent, but a reference is taken only when the
// parent asks for it. An engine object is merely watched, so a view that a client still holds does
// not prolong its life.
CParentHold::CParentHold(ITypedParent* parent) : m_pParent(parent)
{
    CCmdTarget* target = parent ? parent->GetParentTarget() : nullptr;
    m_target.Reset(target);
    if (target && parent->IsCountedParent()) {
        m_pCounted = target;
        m_pCounted->InternalAddRef();
    }
}

CParentHold::~CParentHold()
{
    if (m_pCounted)
        m_pCounted->InternalRelease();
}

// m_pParent is a raw pointer whose validity is judged by the target's handle, so a parent must
// live as long as its target. A counted target can be alive yet disconnected, which also gives
// null.
ITypedParent* CParentHold::Get() const
{
    CCmdTarget* target = m_target.Get();
    return target && target->IsConnected() ? m_pParent : nullptr;
}

} // namespace marlo::automation

using marlo::automation::ArgKind;

// ---------------------------------------------------------------- the collection

CTypedCollection::CTypedCollection(ITypedParent* parent, CRuntimeClass* itemClass, short kind, REFIID iid)
    : m_parent(parent), m_pItemClass(itemClass), m_nKind(kind), m_iid(iid)
{
}

LPUNKNOWN CTypedCollection::GetInterfaceHook(REFIID iid)
{
    return iid == m_iid ? GetIDispatch(FALSE) : nullptr;
}

// The kind is asked for only after the class matched, so a filtered view never passes GetItemKind
// an item of another class.
BOOL CTypedCollection::Passes(CCmdTarget* item)
{
    ITypedParent* parent = Parent();
    return parent && item && (!m_pItemClass || item->IsKindOf(m_pItemClass)) &&
           (m_nKind == -1 || parent->GetItemKind(item) == m_nKind);
}

// Only passing items lower n, since Passes is tested first. For a barcode and two texts, position
// 2 of the texts leaves n at 2 on the barcode, takes it to 1 on the first text and returns the
// second.
CCmdTarget* CTypedCollection::GetNth(LONG n)
{
    ITypedParent* parent = Parent();
    if (!parent || n < 1)
        return nullptr;
    std::vector<CCmdTarget*> items;
    parent->GetItems(items);
    for (CCmdTarget* item : items)
        if (Passes(item) && --n == 0)
            return item;
    return nullptr;
}

short CTypedCollection::GetCount()
{
    ITypedParent* parent = Parent();
    if (!parent)
        return 0;
    std::vector<CCmdTarget*> items;
    parent->GetItems(items);
    LONG n = 0;
    for (CCmdTarget* item : items)
        n += Passes(item) ? 1 : 0;
    // Count is a 16-bit property, so it stops at 32767; a plain cast would turn 40000 items into
    // -25536.
    return short(std::min<LONG>(n, SHRT_MAX));
}

LPDISPATCH CTypedCollection::GetParent()
{
    ITypedParent* parent = Parent();
    return parent ? parent->GetParentDispatch() : nullptr;
}

LPDISPATCH CTypedCollection::Item(const VARIANT& index)
{
    ITypedParent* parent = Parent();
    LONG n = 0;
    CString name;
    switch (parent ? marlo::automation::PositionOrName(index, &n, &name) : ArgKind::None) {
    case ArgKind::Position:
        return marlo::automation::ItemDispatch(GetNth(n));
    case ArgKind::Name: {
        // FindItem gets only the name and searches without the filter, so its answer is tested
        // afterwards.
        CCmdTarget* item = parent->FindItem(name);
        return Passes(item) ? marlo::automation::ItemDispatch(item) : nullptr;
    }
    case ArgKind::None:
        break;
    }
    return nullptr;
}

LPDISPATCH CTypedCollection::Add(const VARIANT& name)
{
    ITypedParent* parent = Parent();
    // The view's kind goes along unchanged, so a view of any kind passes -1 and the parent has to
    // deal with it.
    return parent ? parent->AddItem(m_nKind, name) : nullptr;
}

void CTypedCollection::Remove(const VARIANT& index)
{
    ITypedParent* parent = Parent();
    LONG n = 0;
    CString name;
    CCmdTarget* item = nullptr;
    switch (parent ? marlo::automation::PositionOrName(index, &n, &name) : ArgKind::None) {
    case ArgKind::Position:
        item = GetNth(n);
        break;
    case ArgKind::Name:
        // The filter holds for a name too: Remove on the Texts never removes a barcode.
        item = parent->FindItem(name);
        if (!Passes(item))
            item = nullptr;
        break;
    case ArgKind::None:
        break;
    }
    // Positions close up after a removal because nothing is cached: removing position 1 twice
    // takes the first two passing items.
    if (item)
        parent->RemoveItem(item);
}

LPUNKNOWN CTypedCollection::GetNewEnum()
{
    ITypedParent* parent = Parent();
    if (!parent)
        return nullptr;
    // The enumerator makes its own hold on the parent and so does not depend on this collection
    // staying alive.
    auto* e = new CTypedEnum(parent, m_pItemClass, m_nKind);
    return e->GetIEnumVARIANT(FALSE);
}

// ---------------------------------------------------------------- the enumerator

CTypedEnum::CTypedEnum(ITypedParent* parent, CRuntimeClass* itemClass, short kind)
    : m_parent(parent), m_pItemClass(itemClass), m_nKind(kind)
{
    OnReset();
}

BOOL CTypedEnum::Passes(ITypedParent* parent, CCmdTarget* item) const
{
    return item && (!m_pItemClass || item->IsKindOf(m_pItemClass)) &&
           (m_nKind == -1 || parent->GetItemKind(item) == m_nKind);
}

// Items are stored unfiltered; Step applies the filter when it reaches them. Dead handles are left
// out of the set, so a new item at a deleted item's address still counts as new.
BOOL CTypedEnum::TakeNewItems(ITypedParent* parent)
{
    std::unordered_set<CCmdTarget*> met;
    for (const auto& h : m_order)
        if (CCmdTarget* item = h.Get())
            met.insert(item);
    std::vector<CCmdTarget*> items;
    parent->GetItems(items);
    BOOL added = FALSE;
    for (CCmdTarget* item : items)
        if (item && !met.count(item)) {
            m_order.emplace_back(item);
            added = TRUE;
        }
    return added;
}

// Each further round needs at least one new item, so the loop ends once the parent has none. With
// A and B visited and C added since, the refill appends C and the next round returns it.
CCmdTarget* CTypedEnum::Step(ITypedParent* parent)
{
    for (;;) {
        while (m_next < m_order.size()) {
            // A handle whose item went reads null: the item is passed over.
            CCmdTarget* item = m_order[m_next++].Get();
            if (Passes(parent, item))
                return item;
        }
        if (!TakeNewItems(parent))
            return nullptr;
    }
}

HRESULT CTypedEnum::OnNext(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched)
{
    // Without a count the caller could not tell how many elements were filled, so only a request
    // for at most one may omit it.
    if (!pCeltFetched && celt > 1)
        return E_INVALIDARG;
    if (celt && !rgVar)
        return E_POINTER;
    if (pCeltFetched)
        *pCeltFetched = 0;
    // Slots that are not filled stay VT_EMPTY. Asking for 5 with 3 left fills 0 to 2, reports 3
    // and answers S_FALSE.
    for (ULONG i = 0; i < celt; ++i)
        VariantInit(&rgVar[i]);
    ITypedParent* parent = m_parent.Get();
    ULONG n = 0;
    while (parent && n < celt) {
        CCmdTarget* item = Step(parent);
        if (!item)
            break;
        rgVar[n].vt = VT_DISPATCH;
        rgVar[n].pdispVal = marlo::automation::ItemDispatch(item);
        ++n;
    }
    if (pCeltFetched)
        *pCeltFetched = n;
    return n == celt ? S_OK : S_FALSE;
}

HRESULT CTypedEnum::OnSkip(ULONG celt)
{
    ITypedParent* parent = m_parent.Get();
    if (!parent)
        return E_UNEXPECTED;
    // Goes through Step, so only passing items count towards celt.
    for (ULONG i = 0; i < celt; ++i)
        if (!Step(parent))
            return S_FALSE;
    return S_OK;
}

// A new walk replaces the old order, so items reappear in the parent's present order. With the
// parent gone the list stays empty and the answer is still S_OK.
HRESULT CTypedEnum::OnReset()
{
    m_order.clear();
    m_next = 0;
    if (ITypedParent* parent = m_parent.Get())
        TakeNewItems(parent);
    return S_OK;
}

HRESULT CTypedEnum::OnClone(IEnumVARIANT** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    ITypedParent* parent = m_parent.Get();
    if (!parent)
        return E_UNEXPECTED;
    auto* clone = new (std::nothrow) CTypedEnum(parent, m_pItemClass, m_nKind);
    if (!clone)
        return E_OUTOFMEMORY;
    // The constructor filled the clone from a fresh walk; this overwrites it so that the clone
    // continues at the same place in the same order, independently from then on.
    clone->m_order = m_order;
    clone->m_next = m_next;
    *ppEnum = clone->GetIEnumVARIANT(FALSE);
    return S_OK;
}
