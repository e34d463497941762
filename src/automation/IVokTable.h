// One table of an open connection.
// Clients of the database layer call its objects by dispatch identifier only. A client that
// holds no object does nothing and answers empty, 0 or NULL; a DISPATCH result carries one
// reference for the caller.
#pragma once
#include "platform/automation/COleDispatchDriver.h"

class IVokTable : public COleDispatchDriver {
public:
    IVokTable() = default;
    explicit IVokTable(LPDISPATCH lpDispatch, BOOL bAutoRelease = TRUE) : COleDispatchDriver(lpDispatch, bAutoRelease) {}

    LPDISPATCH Get100();
};
