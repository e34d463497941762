#include "automation/COLEStringCollection.h"

#include "automation/COLEErrorManager.h"
#include "platform/automation/CEnumVariant.h"
#include "platform/automation/OleAuto.h"

COLEStringCollection::COLEStringCollection(CCmdTarget* parent) : m_pParent(parent)
{
    EnableAutomation();
    EnableClientFace();
}

long COLEStringCollection::GetCount() { return long(m_strings.size()); }

BSTR COLEStringCollection::Item(const VARIANT& index)
{
    VARIANT v;
    VariantInit(&v);
    if (SUCCEEDED(VariantChangeType(&v, &index, 0, VT_I4)) && v.lVal >= 1 && size_t(v.lVal) <= m_strings.size())
        return SysAllocString(m_strings[size_t(v.lVal - 1)].GetString());
    VariantClear(&v);
    COLEErrorManager::Get().SetError(COLEErrorManager::kErrorObjectNotFound);
    return SysAllocString(u"");
}

LPDISPATCH COLEStringCollection::GetParent() { return m_pParent ? m_pParent->GetIDispatch(TRUE) : nullptr; }

LPUNKNOWN COLEStringCollection::GetNewEnum()
{
    std::vector<VARIANT> values;
    for (const CString& s : m_strings) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(s.GetString());
        values.push_back(v);
    }
    auto* e = new CVariantListEnum(std::move(values));
    return e->GetIEnumVARIANT(FALSE);
}

BEGIN_DISPATCH_MAP(COLEStringCollection, CCmdTarget)
    DISP_PROPERTY_EX_ID(COLEStringCollection, "Count", 1, GetCount, SetNotSupported, VT_I4)
    DISP_FUNCTION_ID(COLEStringCollection, "Item", 0, Item, VT_BSTR, VTS_VARIANT)
    DISP_PROPERTY_EX_ID(COLEStringCollection, "Parent", 2, GetParent, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(COLEStringCollection, "Application", 3, GetApplication, SetNotSupported, VT_DISPATCH)
    DISP_FUNCTION_ID(COLEStringCollection, "_NewEnum", -4, GetNewEnum, VT_UNKNOWN, VTS_NONE)
END_DISPATCH_MAP()
