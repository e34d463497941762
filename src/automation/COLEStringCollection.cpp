/*
 * Holds strings that the owner fills and clients read by position or through an enumerator.
 * m_bOwned decides the lifetime: while it is set, a reference count of zero leaves the object in
 * place, and after Release the last reference deletes it.
 */
#include "automation/COLEStringCollection.h"

#include "automation/CollectionIds.h"
#include "platform/automation/CEnumVariant.h"

#include <climits>

// clang-format off
BEGIN_DISPATCH_MAP(COLEStringCollection, CCmdTarget)
    DISP_PROPERTY_EX_ID(COLEStringCollection, "Count", 1, GetCount, SetNotSupported, VT_I2)
    DISP_PROPERTY_EX_ID(COLEStringCollection, "Application", 2, GetApplication, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(COLEStringCollection, "Parent", 3, GetParent, SetNotSupported, VT_DISPATCH)
    DISP_FUNCTION_ID(COLEStringCollection, "Item", 4, Item, VT_BSTR, VTS_I4, "position")
    DISP_PROPERTY_EX_ID(COLEStringCollection, "_NewEnum", -4, GetNewEnum, SetNotSupported, VT_UNKNOWN)
    DISP_DEFVALUE_ID(COLEStringCollection, 4)
END_DISPATCH_MAP()
// clang-format on

COLEStringCollection::COLEStringCollection(CCmdTarget* parent)
{
    EnableAutomation();
    m_parent.Reset(parent);
}

COLEStringCollection::~COLEStringCollection() = default;

LPUNKNOWN COLEStringCollection::GetInterfaceHook(REFIID iid)
{
    return iid == IID_IStringCollection ? GetIDispatch(FALSE) : nullptr;
}

void COLEStringCollection::FillDefault()
{
    m_strings.clear();
    for (char16_t c = u'0'; c <= u'9'; ++c)
        m_strings.emplace_back(CString(&c, 1));
}

void COLEStringCollection::Release()
{
    // The flag must fall before InternalRelease, which may run OnFinalRelease at once and would
    // otherwise keep the object. Nothing may touch the members afterwards.
    m_bOwned = FALSE;
    m_parent.Reset();
    InternalRelease();
}

void COLEStringCollection::OnFinalRelease()
{
    if (m_bOwned) {
        m_dwRef = 0;
        return;
    }
    CCmdTarget::OnFinalRelease();
}

// The cap keeps the count from turning negative: 40000 strings give 32767, not -25536.
short COLEStringCollection::GetCount() { return short(std::min<size_t>(m_strings.size(), SHRT_MAX)); }

LPDISPATCH COLEStringCollection::GetParent()
{
    CCmdTarget* parent = m_parent.Get();
    return parent ? parent->GetIDispatch(TRUE) : nullptr;
}

CString COLEStringCollection::Item(long position)
{
    // Position 1 is element 0; zero, negative and too large positions give an empty string.
    return position >= 1 && size_t(position) <= m_strings.size() ? m_strings[size_t(position - 1)] : CString();
}

LPUNKNOWN COLEStringCollection::GetNewEnum()
{
    std::vector<VARIANT> values;
    values.reserve(m_strings.size());
    for (const CString& s : m_strings) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(s.GetString(), UINT(s.GetLength()));
        values.push_back(v);
    }
    // The BSTRs go to the enumerator with the vector, so they are not freed here.
    auto* e = new CVariantListEnum(std::move(values));
    return e->GetIEnumVARIANT(FALSE);
}
