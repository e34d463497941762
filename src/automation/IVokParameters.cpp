#include "automation/IVokParameters.h"
#include "platform/automation/DispatchMap.h"

LONG IVokParameters::GetPropertyLong1()
{
    LONG r = 0;
    GetProperty(1, VT_I4, &r);
    return r;
}

LPDISPATCH IVokParameters::Call2(const VARIANT& index)
{
    LPDISPATCH r = nullptr;
    InvokeHelper(2, DISPATCH_METHOD, VT_DISPATCH, &r, VTS_VARIANT, index);
    return r;
}

void IVokParameters::Call101(LPDISPATCH parameter)
{
    InvokeHelper(101, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_DISPATCH, parameter);
}
