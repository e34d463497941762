#include "automation/IVokParameters.h"
#include "automation/VokProperty.h"
#include "platform/automation/DispatchMap.h"

LONG IVokParameters::GetPropertyLong1() { return marlo::vok::getProperty<VT_I4>(*this, 1); }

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
