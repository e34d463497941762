/*
 * Reads the number of recordsets from property 1 and fetches one through method 2 by a VARIANT
 * index.
 */
#include "automation/IVokRecordsets.h"
#include "automation/VokProperty.h"
#include "platform/automation/DispatchMap.h"

LONG IVokRecordsets::GetPropertyLong1() { return marlo::vok::getProperty<VT_I4>(*this, 1); }

LPDISPATCH IVokRecordsets::Call2(const VARIANT& index)
{
    // Stays null when the call stores no result.
    LPDISPATCH r = nullptr;
    InvokeHelper(2, DISPATCH_METHOD, VT_DISPATCH, &r, VTS_VARIANT, index);
    return r;
}
