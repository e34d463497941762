/*
 * Forwards name, value and number between a client and one shared value. The pointer is tested on
 * each call because Detach clears it when the value goes, after which reads give empty results and
 * writes do nothing.
 */
#include "automation/IShared.h"

#include "automation/CollectionIds.h"
#include "variables/CShared.h"

#include <climits>

// clang-format off
BEGIN_DISPATCH_MAP(IShared, IBaseInterface)
    DISP_PROPERTY_EX_ID(IShared, "Name", 257, GetName, SetName, VT_BSTR)
    DISP_PROPERTY_EX_ID(IShared, "Value", 258, GetValue, SetValue, VT_BSTR)
    DISP_PROPERTY_EX_ID(IShared, "Indice", 259, GetIndice, SetIndice, VT_I2)
END_DISPATCH_MAP()
// clang-format on

IShared::IShared(CShared* value, CCmdTarget* parent) : IBaseInterface(parent), m_pShared(value) {}

LPUNKNOWN IShared::GetInterfaceHook(REFIID iid) { return iid == IID_IShared ? GetIDispatch(FALSE) : nullptr; }

CString IShared::GetName() { return m_pShared ? m_pShared->GetName() : CString(); }

void IShared::SetName(LPCTSTR name)
{
    if (m_pShared)
        m_pShared->SetName(CString(name ? name : u""));
}

CString IShared::GetValue() { return m_pShared ? m_pShared->GetValue() : CString(); }

void IShared::SetValue(LPCTSTR text)
{
    if (m_pShared)
        m_pShared->SetValue(CString(text ? text : u""));
}

short IShared::GetIndice()
{
    // The stored number is a LONG but the property is a short: 12 comes back as 12, while 40000
    // does not fit and gives -1, the same answer as a detached face.
    const LONG n = m_pShared ? m_pShared->GetIndex() : -1;
    return n < SHRT_MIN || n > SHRT_MAX ? short(-1) : short(n);
}

void IShared::SetIndice(short n)
{
    // Counter, form and free values keep -1: only an entry of a pick list is numbered.
    if (m_pShared && m_pShared->GetIndex() != -1)
        m_pShared->SetIndex(n);
}
