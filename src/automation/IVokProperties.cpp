/*
 * Hands a property object to method 101 and expects no result.
 */
#include "automation/IVokProperties.h"
#include "platform/automation/DispatchMap.h"

void IVokProperties::Call101(LPDISPATCH property) { InvokeHelper(101, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_DISPATCH, property); }
