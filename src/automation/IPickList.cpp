/*
 * Passes automation calls on to a pick list, turning positions that clients count from 1 into the
 * list's indexes from 0 and null texts into empty ones. Each member tests the list pointer first,
 * because Detach can clear it while a client still holds the face. Renaming a shared list or
 * making a list shared also loads the shared contents.
 */
#include "automation/IPickList.h"

#include "automation/CollectionIds.h"
#include "core/VariantArgs.h"
#include "variables/CPickList.h"

#include <climits>

// clang-format off
BEGIN_DISPATCH_MAP(IPickList, IBaseInterface)
    DISP_PROPERTY_EX_ID(IPickList, "Name", 257, GetName, SetName, VT_BSTR)
    DISP_PROPERTY_EX_ID(IPickList, "Shared", 258, GetShared, SetShared, VT_BOOL)
    DISP_PROPERTY_EX_ID(IPickList, "DefaultId", 259, GetDefaultId, SetDefaultId, VT_I2)
    DISP_FUNCTION_ID(IPickList, "GetValue", 337, GetValue, VT_BSTR, VTS_I2, "position")
    DISP_FUNCTION_ID(IPickList, "SetValue", 338, SetValue, VT_EMPTY, VTS_I2 VTS_BSTR, "position text")
    DISP_FUNCTION_ID(IPickList, "AddValue", 339, AddValue, VT_BOOL, VTS_BSTR, "text")
    DISP_FUNCTION_ID(IPickList, "DeleteValue", 340, DeleteValue, VT_BOOL, VTS_VARIANT, "positionOrText")
    DISP_FUNCTION_ID(IPickList, "GetSize", 341, GetSize, VT_I2, VTS_NONE)
    DISP_FUNCTION_ID(IPickList, "ShowDialog", 342, ShowDialog, VT_BOOL, VTS_VARIANT, "unused")
END_DISPATCH_MAP()
// clang-format on

IPickList::IPickList(CPickList* list, CCmdTarget* parent) : IBaseInterface(parent), m_pList(list) {}

LPUNKNOWN IPickList::GetInterfaceHook(REFIID iid)
{
    return iid == IID_IPickList || iid == IID_IBaseInterface ? GetIDispatch(FALSE) : nullptr;
}

CString IPickList::GetName() { return m_pList ? m_pList->GetListName() : CString(); }

void IPickList::SetName(LPCTSTR name)
{
    if (!m_pList)
        return;
    m_pList->SetListName(CString(name ? name : u""));
    // A shared list is loaded again under its new name; the name must be set before the load.
    if (m_pList->IsShared())
        m_pList->LoadShared();
}

BOOL IPickList::GetShared() { return m_pList && m_pList->IsShared(); }

void IPickList::SetShared(BOOL shared)
{
    if (!m_pList)
        return;
    m_pList->SetShared(shared);
    if (shared)
        m_pList->LoadShared();
}

short IPickList::GetDefaultId()
{
    // Index 0 is reported as 1 and 32766 as 32767. No default, a detached face or an index too
    // large for a short gives -1.
    const LONG i = m_pList ? m_pList->GetDefaultIndex() : -1;
    return i < 0 || i >= SHRT_MAX ? short(-1) : short(i + 1);
}

void IPickList::SetDefaultId(short position)
{
    // A position outside 1 to the count is ignored and the default stays as it was, so this member
    // cannot clear it.
    if (m_pList && position >= 1 && position <= m_pList->GetCount())
        m_pList->SetDefaultIndex(position - 1);
}

CString IPickList::GetValue(short position) { return m_pList ? m_pList->GetValueAt(LONG(position) - 1) : CString(); }

void IPickList::SetValue(short position, LPCTSTR text)
{
    if (m_pList)
        m_pList->SetValueAt(LONG(position) - 1, CString(text ? text : u""));
}

BOOL IPickList::AddValue(LPCTSTR text) { return m_pList && m_pList->AddValue(CString(text ? text : u"")); }

BOOL IPickList::DeleteValue(const VARIANT& positionOrText)
{
    // An optional argument the client left out arrives as VT_ERROR, so it deletes nothing.
    if (!m_pList || positionOrText.vt == VT_ERROR || positionOrText.vt == VT_EMPTY)
        return FALSE;
    VARIANT src, out;
    VariantInit(&src);
    VariantInit(&out);
    VariantCopy(&src, &positionOrText);
    BOOL removed = FALSE;
    // The number reading is tried first; the value is taken as a text only when it does not
    // convert to VT_I2.
    if (VariantToString(VT_I2, &src, &out))
        removed = m_pList->DeleteValueAt(out.iVal);
    else if (VariantToString(VT_BSTR, &src, &out))
        removed = m_pList->DeleteValue(out.bstrVal ? CString(out.bstrVal, int(SysStringLen(out.bstrVal))) : CString());
    // Both variants may own a string by now, so both are cleared whichever branch ran.
    VariantClear(&out);
    VariantClear(&src);
    return removed;
}

short IPickList::GetSize() { return m_pList ? short(std::min<LONG>(m_pList->GetCount(), SHRT_MAX)) : 0; }
