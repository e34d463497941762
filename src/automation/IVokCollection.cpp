/*
 * Reads the count as a 32-bit property and fetches an item by a method call that takes a VARIANT
 * key.
 */
#include "automation/IVokCollection.h"
#include "automation/VokProperty.h"
#include "platform/automation/DispatchMap.h"

LONG IVokCollection::GetPropertyLong1() { return marlo::vok::getProperty<VT_I4>(*this, 1); }
LPDISPATCH IVokCollection::Call2(const VARIANT& item) { return marlo::vok::callMethod<VT_DISPATCH>(*this, 2, VTS_VARIANT, item); }
