#include "automation/IVokProperties.h"
#include "platform/automation/DispatchMap.h"

LONG IVokProperties::GetPropertyLong1()
{
    LONG r = 0;
    GetProperty(1, VT_I4, &r);
    return r;
}

LPDISPATCH IVokProperties::Call2(const VARIANT& name)
{
    LPDISPATCH r = nullptr;
    InvokeHelper(2, DISPATCH_METHOD, VT_DISPATCH, &r, VTS_VARIANT, name);
    return r;
}

void IVokProperties::Call101(LPDISPATCH property)
{
    InvokeHelper(101, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_DISPATCH, property);
}
