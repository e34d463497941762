// An open connection of the database layer: its name and text, its tables, a query file's
// recordsets, and new recordsets.
// Clients of the database layer call its objects by dispatch identifier only. A client that
// holds no object does nothing and answers empty, 0 or NULL; a DISPATCH result carries one
// reference for the caller.
#pragma once
#include "platform/automation/COleDispatchDriver.h"

class IVokOpenConnection : public COleDispatchDriver {
public:
    IVokOpenConnection() = default;
    explicit IVokOpenConnection(LPDISPATCH lpDispatch, BOOL bAutoRelease = TRUE) : COleDispatchDriver(lpDispatch, bAutoRelease) {}

    CString Get1();
    CString Get100();
    LPDISPATCH Get101();
    LPDISPATCH Get102();
    LPDISPATCH Call105(const CString& source, LONG kind, LONG flags);
    // The layer's code (LayerError) and message of the last failure.
    LONG Get120();
    CString Get121();
};
