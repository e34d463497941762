/*
 * Lets a client find, add, remove and enumerate shared pick lists, each handed out as the face the
 * list itself supplies. Find is the common step behind Item and Remove, so both accept the same
 * numbers and names. Refresh and Write act on the whole set at once. After Detach the members
 * still answer, with null, zero or FALSE.
 */
#include "automation/ISharedListsCollection.h"

#include "automation/CTypedCollection.h"
#include "automation/CollectionIds.h"
#include "variables/CSharedCollection.h"

// clang-format off
BEGIN_DISPATCH_MAP(ISharedListsCollection, IBaseCollection)
    DISP_PROPERTY_EX_ID(ISharedListsCollection, "Count", 257, GetCount, SetNotSupported, VT_I4)
    DISP_FUNCTION_ID(ISharedListsCollection, "Item", 258, Item, VT_DISPATCH, VTS_VARIANT, "positionOrName")
    DISP_FUNCTION_ID(ISharedListsCollection, "Add", 259, Add, VT_DISPATCH, VTS_BSTR, "name")
    DISP_FUNCTION_ID(ISharedListsCollection, "Remove", 260, Remove, VT_BOOL, VTS_VARIANT, "positionOrName")
    DISP_FUNCTION_ID(ISharedListsCollection, "Refresh", 261, Refresh, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(ISharedListsCollection, "Write", 262, Write, VT_BOOL, VTS_NONE)
    DISP_PROPERTY_EX_ID(ISharedListsCollection, "_NewEnum", -4, GetNewEnum, SetNotSupported, VT_UNKNOWN)
    DISP_DEFVALUE_ID(ISharedListsCollection, 258)
END_DISPATCH_MAP()
// clang-format on

using marlo::automation::ArgKind;

ISharedListsCollection::ISharedListsCollection(CSharedListsCollection* lists) : m_pLists(lists) {}

void ISharedListsCollection::Detach()
{
    // The own pointer goes first, so the base class detaches a face that already answers empty.
    m_pLists = nullptr;
    IBaseCollection::Detach();
}

LPUNKNOWN ISharedListsCollection::GetInterfaceHook(REFIID iid)
{
    return iid == IID_ISharedListsCollection ? GetIDispatch(FALSE) : nullptr;
}

long ISharedListsCollection::GetCount() { return m_pLists ? m_pLists->GetCount() : 0; }

// Unlike a shared value's face, a list's face is asked for without a parent.
LPDISPATCH ISharedListsCollection::FaceOf(CSharedLists* list) { return list ? list->GetIDispatch() : nullptr; }

CSharedLists* ISharedListsCollection::Find(const VARIANT& index)
{
    LONG n = 0;
    CString name;
    // Without a collection the switch takes the None case, so the other two can use m_pLists
    // untested.
    switch (m_pLists ? marlo::automation::PositionOrName(index, &n, &name) : ArgKind::None) {
    case ArgKind::Position:
        // A client's 1 is index 0; 0 or less is stopped here and never reaches the collection as a
        // negative index.
        return n >= 1 ? m_pLists->GetAtIndex(n - 1) : nullptr;
    case ArgKind::Name:
        return m_pLists->Find(name);
    case ArgKind::None:
        break;
    }
    return nullptr;
}

// A failed lookup travels through FaceOf as null, so the client gets an empty object and no
// exception.
LPDISPATCH ISharedListsCollection::Item(const VARIANT& index) { return FaceOf(Find(index)); }

LPDISPATCH ISharedListsCollection::Add(LPCTSTR name)
{
    return m_pLists ? FaceOf(m_pLists->Add(CString(name ? name : u""))) : nullptr;
}

BOOL ISharedListsCollection::Remove(const VARIANT& index)
{
    CSharedLists* list = Find(index);
    // A list that was found proves m_pLists is set, since Find gives null on a detached face.
    return list && m_pLists->Remove(list);
}

void ISharedListsCollection::Refresh()
{
    if (m_pLists)
        m_pLists->Refresh();
}

BOOL ISharedListsCollection::Write() { return m_pLists && m_pLists->Write(); }

LPUNKNOWN ISharedListsCollection::GetNewEnum()
{
    std::vector<LPDISPATCH> faces;
    // The faces are gathered before the enumerator is made, so it works from the lists present at
    // this moment.
    for (LONG i = 0; m_pLists && i < m_pLists->GetCount(); ++i)
        faces.push_back(FaceOf(m_pLists->GetAtIndex(i)));
    return marlo::automation::NewFacesEnum(faces);
}
