/*
 * Reads the field count and fetches single fields, with the index passed on as a VARIANT.
 */
#include "automation/IVokFields.h"
#include "automation/VokProperty.h"
#include "platform/automation/DispatchMap.h"

LONG IVokFields::GetPropertyLong1() { return marlo::vok::getProperty<VT_I4>(*this, 1); }

LPDISPATCH IVokFields::Call2(const VARIANT& index)
{
    // Starts as null, so a call that stores no result returns null.
    LPDISPATCH r = nullptr;
    InvokeHelper(2, DISPATCH_METHOD, VT_DISPATCH, &r, VTS_VARIANT, index);
    return r;
}
