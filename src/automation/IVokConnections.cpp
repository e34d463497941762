/*
 * Hands a definition to the collection's method 101 and expects no result.
 */
#include "automation/IVokConnections.h"
#include "platform/automation/DispatchMap.h"

void IVokConnections::Call101(LPDISPATCH definition) { InvokeHelper(101, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_DISPATCH, definition); }
