/*
 * Fetches the object behind the table's property 100 for the caller.
 */
#include "automation/IVokTable.h"
#include "automation/VokProperty.h"
#include "platform/automation/DispatchMap.h"

LPDISPATCH IVokTable::Get100() { return marlo::vok::getProperty<VT_DISPATCH>(*this, 100); }
