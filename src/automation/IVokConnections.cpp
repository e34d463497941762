#include "automation/IVokConnections.h"
#include "automation/VokProperty.h"
#include "platform/automation/DispatchMap.h"

LONG IVokConnections::GetPropertyLong1() { return marlo::vok::getProperty<VT_I4>(*this, 1); }

LPDISPATCH IVokConnections::Call2(const VARIANT& name)
{
    LPDISPATCH r = nullptr;
    InvokeHelper(2, DISPATCH_METHOD, VT_DISPATCH, &r, VTS_VARIANT, name);
    return r;
}

void IVokConnections::Call101(LPDISPATCH definition)
{
    InvokeHelper(101, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_DISPATCH, definition);
}
