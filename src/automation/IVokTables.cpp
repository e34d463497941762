#include "automation/IVokTables.h"
#include "platform/automation/DispatchMap.h"

LONG IVokTables::GetPropertyLong1()
{
    LONG r = 0;
    GetProperty(1, VT_I4, &r);
    return r;
}

LPDISPATCH IVokTables::Call2(const VARIANT& name)
{
    LPDISPATCH r = nullptr;
    InvokeHelper(2, DISPATCH_METHOD, VT_DISPATCH, &r, VTS_VARIANT, name);
    return r;
}
