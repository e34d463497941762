#include "automation/IVokTable.h"
#include "platform/automation/DispatchMap.h"

LPDISPATCH IVokTable::Get100()
{
    LPDISPATCH r = nullptr;
    GetProperty(100, VT_DISPATCH, &r);
    return r;
}
