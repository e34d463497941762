/*
 * Hands a parameter object to method 101 and expects no result.
 */
#include "automation/IVokParameters.h"
#include "platform/automation/DispatchMap.h"

void IVokParameters::Call101(LPDISPATCH parameter) { InvokeHelper(101, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_DISPATCH, parameter); }
