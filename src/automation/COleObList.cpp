/*
 * Presents a selection list that it does not own to automation clients, with positions counted
 * from 0. Item and Remove both resolve their argument through Find, and lookups, Count, Add and
 * the enumeration drop dead handles first, so a position counts live objects only. Without a list
 * each member answers empty or does nothing.
 */
#include "automation/COleObList.h"

#include "automation/CTypedCollection.h"
#include "document/CLabelDoc.h"
#include "drawing/CDrawObject.h"

#include <algorithm>

// clang-format off
BEGIN_DISPATCH_MAP(COleObList, CCmdTarget)
    DISP_PROPERTY_EX_ID(COleObList, "Count", 1, GetCount, SetNotSupported, VT_I4)
    DISP_PROPERTY_EX_ID(COleObList, "Parent", 2, GetParent, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(COleObList, "Application", 3, GetApplication, SetNotSupported, VT_DISPATCH)
    DISP_FUNCTION_ID(COleObList, "Item", 4, Item, VT_DISPATCH, VTS_VARIANT, "positionOrName")
    DISP_FUNCTION_ID(COleObList, "Add", 5, Add, VT_EMPTY, VTS_DISPATCH, "object")
    DISP_FUNCTION_ID(COleObList, "Remove", 6, Remove, VT_EMPTY, VTS_VARIANT, "positionOrName")
    DISP_PROPERTY_EX_ID(COleObList, "_NewEnum", -4, GetNewEnum, SetNotSupported, VT_UNKNOWN)
    DISP_DEFVALUE_ID(COleObList, 4)
END_DISPATCH_MAP()
// clang-format on

using marlo::automation::ArgKind;

COleObList::COleObList(Selection* list, CLabelDoc* parent) : m_pList(list), m_parent(parent) { EnableAutomation(); }

// The parent is cleared before the reference is released, because OnFinalRelease reads it: with a
// parent still set, a count of zero would keep the collection instead of deleting it.
void COleObList::Release()
{
    m_parent = nullptr;
    m_pList = nullptr;
    InternalRelease();
}

void COleObList::OnFinalRelease()
{
    if (m_parent) {
        m_dwRef = 0;
        return;
    }
    CCmdTarget::OnFinalRelease();
}

void COleObList::Prune()
{
    if (m_pList)
        std::erase_if(*m_pList, [](const CCmdTargetRef<CDrawObject>& h) { return !h.IsAlive(); });
}

long COleObList::GetCount()
{
    Prune();
    return m_pList ? long(m_pList->size()) : 0;
}

LPDISPATCH COleObList::GetParent() { return m_parent ? m_parent->GetDocumentDispatch() : nullptr; }

// Writes *at only on a hit; it indexes the pruned list and holds until the list changes. With
// three live objects, 0 to 2 are found, while 3 and -1 give null. A missing list is turned into
// ArgKind::None, so the other cases may use m_pList unchecked.
CDrawObject* COleObList::Find(const VARIANT& index, size_t* at)
{
    Prune();
    LONG n = 0;
    CString name;
    switch (m_pList ? marlo::automation::PositionOrName(index, &n, &name) : ArgKind::None) {
    case ArgKind::Position:
        if (n >= 0 && size_t(n) < m_pList->size()) {
            *at = size_t(n);
            return (*m_pList)[size_t(n)].Get();
        }
        break;
    case ArgKind::Name:
        for (size_t i = 0; i < m_pList->size(); ++i)
            if (CDrawObject* o = (*m_pList)[i].Get(); o && o->GetName().CompareNoCase(name) == 0) {
                *at = i;
                return o;
            }
        break;
    case ArgKind::None:
        break;
    }
    return nullptr;
}

LPDISPATCH COleObList::Item(const VARIANT& index)
{
    size_t at = 0;
    CDrawObject* o = Find(index, &at);
    return o ? o->GetIDispatch(TRUE) : nullptr;
}

void COleObList::Add(LPDISPATCH object)
{
    auto* o = dynamic_cast<CDrawObject*>(CCmdTarget::FromIDispatch(object));
    if (!m_pList || !o)
        return;
    Prune();
    // Compared by object, not by the dispatch pointer handed in, so adding an object twice leaves
    // one entry.
    if (std::none_of(m_pList->begin(), m_pList->end(), [&](const auto& h) { return h.Get() == o; }))
        m_pList->emplace_back(o);
}

void COleObList::Remove(const VARIANT& index)
{
    size_t at = 0;
    // A hit implies that the list exists and that the position lies inside it, so erase needs no
    // further check.
    if (Find(index, &at))
        m_pList->erase(m_pList->begin() + std::ptrdiff_t(at));
}

LPUNKNOWN COleObList::GetNewEnum()
{
    // The faces of the objects selected now.
    Prune();
    // Each face carries a reference that passes to the enumerator, so none is released here. The
    // enumerator works on this snapshot: later changes of the selection do not show in it.
    std::vector<LPDISPATCH> faces;
    for (size_t i = 0; m_pList && i < m_pList->size(); ++i)
        faces.push_back(marlo::automation::ItemDispatch((*m_pList)[i].Get()));
    return marlo::automation::NewFacesEnum(faces);
}
