/*
 * Reads the number of tables from property 1 and fetches one through method 2 by a VARIANT key.
 */
#include "automation/IVokTables.h"
#include "automation/VokProperty.h"
#include "platform/automation/DispatchMap.h"

LONG IVokTables::GetPropertyLong1() { return marlo::vok::getProperty<VT_I4>(*this, 1); }

LPDISPATCH IVokTables::Call2(const VARIANT& name)
{
    LPDISPATCH r = nullptr;
    InvokeHelper(2, DISPATCH_METHOD, VT_DISPATCH, &r, VTS_VARIANT, name);
    return r;
}
