#include "automation/IVokRecordsets.h"
#include "platform/automation/DispatchMap.h"

LONG IVokRecordsets::GetPropertyLong1()
{
    LONG r = 0;
    GetProperty(1, VT_I4, &r);
    return r;
}

LPDISPATCH IVokRecordsets::Call2(const VARIANT& index)
{
    LPDISPATCH r = nullptr;
    InvokeHelper(2, DISPATCH_METHOD, VT_DISPATCH, &r, VTS_VARIANT, index);
    return r;
}
