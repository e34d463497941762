#include "automation/IVokProperty.h"
#include "platform/automation/DispatchMap.h"

void IVokProperty::Put1(const CString& name)
{
    SetProperty(1, VT_BSTR, name);
}

VARIANT IVokProperty::Get100()
{
    VARIANT r;
    VariantInit(&r);
    GetProperty(100, VT_VARIANT, &r);
    return r;
}

void IVokProperty::Put100(const VARIANT& value)
{
    SetProperty(100, VT_VARIANT, value);
}
