/*
 * Gives clients access to a collection of shared values and, through the derived class, to one
 * shared pick list. Item and Remove both resolve their argument through Find, and members go out
 * through FaceOf, which asks the value itself for its face. ISharedLists keeps no pointer of its
 * own: it casts the base's, so one Detach cuts off both levels. Refresh reads the collection and
 * Write writes it, as separate calls the client makes.
 */
#include "automation/ISharedCollection.h"

#include "automation/CTypedCollection.h"
#include "automation/CollectionIds.h"
#include "platform/automation/COleException.h"
#include "variables/CSharedCollection.h"

// clang-format off
BEGIN_DISPATCH_MAP(ISharedCollection, IBaseCollection)
    DISP_PROPERTY_EX_ID(ISharedCollection, "Count", 257, GetCount, SetNotSupported, VT_I4)
    DISP_FUNCTION_ID(ISharedCollection, "Item", 258, Item, VT_DISPATCH, VTS_VARIANT, "positionOrName")
    DISP_FUNCTION_ID(ISharedCollection, "Add", 259, Add, VT_DISPATCH, VTS_BSTR, "name")
    DISP_FUNCTION_ID(ISharedCollection, "Remove", 260, Remove, VT_BOOL, VTS_VARIANT, "positionOrName")
    DISP_PROPERTY_EX_ID(ISharedCollection, "Name", 261, GetName, SetName, VT_BSTR)
    DISP_FUNCTION_ID(ISharedCollection, "ShowDialog", 262, ShowDialog, VT_BOOL, VTS_NONE)
    DISP_FUNCTION_ID(ISharedCollection, "Refresh", 263, Refresh, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(ISharedCollection, "Write", 264, Write, VT_BOOL, VTS_NONE)
    DISP_PROPERTY_EX_ID(ISharedCollection, "_NewEnum", -4, GetNewEnum, SetNotSupported, VT_UNKNOWN)
    DISP_DEFVALUE_ID(ISharedCollection, 258)
END_DISPATCH_MAP()

BEGIN_DISPATCH_MAP(ISharedLists, ISharedCollection)
    DISP_PROPERTY_EX_ID(ISharedLists, "Count", 257, GetCount, SetNotSupported, VT_I4)
    DISP_FUNCTION_ID(ISharedLists, "AddValue", 513, AddValue, VT_DISPATCH, VTS_BSTR, "text")
    DISP_FUNCTION_ID(ISharedLists, "DeleteValue", 514, DeleteValue, VT_BOOL, VTS_BSTR, "text")
    DISP_FUNCTION_ID(ISharedLists, "GetAt", 515, GetAt, VT_DISPATCH, VTS_I4, "position")
END_DISPATCH_MAP()
// clang-format on

using marlo::automation::ArgKind;

ISharedCollection::ISharedCollection(CSharedCollection* collection) : m_pCollection(collection) {}

void ISharedCollection::Detach()
{
    // Cleared before the base class detaches, so nothing that runs from there can reach the
    // collection through this face.
    m_pCollection = nullptr;
    IBaseCollection::Detach();
}

LPUNKNOWN ISharedCollection::GetInterfaceHook(REFIID iid)
{
    return iid == IID_ISharedCollection ? GetIDispatch(FALSE) : nullptr;
}

long ISharedCollection::GetCount() { return m_pCollection ? m_pCollection->GetCount() : 0; }

// The member's face is given this collection's dispatch as its parent; FALSE means no reference is
// added for that argument.
LPDISPATCH ISharedCollection::FaceOf(CShared* member) { return member ? member->GetIDispatch(GetIDispatch(FALSE)) : nullptr; }

CShared* ISharedCollection::Find(const VARIANT& index)
{
    LONG n = 0;
    CString name;
    // A detached face is treated like an unusable argument, so a member is found only while
    // m_pCollection is set. Remove relies on this when it uses the pointer untested.
    switch (m_pCollection ? marlo::automation::PositionOrName(index, &n, &name) : ArgKind::None) {
    case ArgKind::Position:
        // Clients count from 1: 1 becomes index 0, while 0 and negative numbers find nothing.
        return n >= 1 ? m_pCollection->GetAtIndex(n - 1) : nullptr;
    case ArgKind::Name:
        return m_pCollection->Find(name);
    case ArgKind::None:
        break;
    }
    return nullptr;
}

LPDISPATCH ISharedCollection::Item(const VARIANT& index)
{
    CShared* member = Find(index);
    // Only an attached collection raises the error; a detached face answers null without one.
    if (!member && m_pCollection)
        AfxThrowOleException(DISP_E_BADINDEX);
    return FaceOf(member);
}

LPDISPATCH ISharedCollection::Add(LPCTSTR name)
{
    const CString n(name ? name : u"");
    // FindOrAdd hands back a member that already has this name, so adding a name twice gives the
    // same value. An empty name adds nothing and gives null.
    return m_pCollection && !n.IsEmpty() ? FaceOf(m_pCollection->FindOrAdd(n, CString())) : nullptr;
}

BOOL ISharedCollection::Remove(const VARIANT& index)
{
    CShared* member = Find(index);
    return member && m_pCollection->Remove(member);
}

CString ISharedCollection::GetName() { return m_pCollection ? m_pCollection->GetName() : CString(); }

void ISharedCollection::SetName(LPCTSTR name)
{
    if (m_pCollection)
        m_pCollection->SetName(CString(name ? name : u""));
}

void ISharedCollection::Refresh()
{
    if (m_pCollection)
        m_pCollection->Read();
}

BOOL ISharedCollection::Write() { return m_pCollection && m_pCollection->WriteAll(); }

LPUNKNOWN ISharedCollection::GetNewEnum()
{
    // The members' faces as they are now.
    std::vector<LPDISPATCH> faces;
    // The pointer is part of the loop condition, so a detached face yields an empty enumeration
    // instead of an error.
    for (LONG i = 0; m_pCollection && i < m_pCollection->GetCount(); ++i)
        faces.push_back(FaceOf(m_pCollection->GetAtIndex(i)));
    return marlo::automation::NewFacesEnum(faces);
}

// ---------------------------------------------------------------- one shared pick list

ISharedLists::ISharedLists(CSharedLists* list) : ISharedCollection(list) {}

// The cast holds because the constructor accepts only a CSharedLists; after Detach it gives null,
// which the callers test.
CSharedLists* ISharedLists::List() const { return static_cast<CSharedLists*>(m_pCollection); }

LPUNKNOWN ISharedLists::GetInterfaceHook(REFIID iid)
{
    // Falling back to the base class lets the same object answer for both interface ids.
    return iid == IID_ISharedLists ? GetIDispatch(FALSE) : ISharedCollection::GetInterfaceHook(iid);
}

long ISharedLists::GetCount() { return List() ? List()->GetValueCount() : 0; }

LPDISPATCH ISharedLists::AddValue(LPCTSTR text)
{
    const CString t(text ? text : u"");
    // An empty text is refused with null before it reaches the list.
    return List() && !t.IsEmpty() ? FaceOf(List()->AddValue(t)) : nullptr;
}

BOOL ISharedLists::DeleteValue(LPCTSTR text) { return List() && List()->DeleteValue(CString(text ? text : u"")); }

// Position 1 is passed on as index 0; FaceOf turns a missing entry into null.
LPDISPATCH ISharedLists::GetAt(long position) { return List() ? FaceOf(List()->GetValueAt(position - 1)) : nullptr; }
