// The predefined recordsets of an open connection (the queries of a query file).
// Clients of the database layer call its objects by dispatch identifier only. A client that
// holds no object does nothing and answers empty, 0 or NULL; a DISPATCH result carries one
// reference for the caller.
#pragma once
#include "platform/automation/COleDispatchDriver.h"

class IVokRecordsets : public COleDispatchDriver {
public:
    IVokRecordsets() = default;
    explicit IVokRecordsets(LPDISPATCH lpDispatch, BOOL bAutoRelease = TRUE) : COleDispatchDriver(lpDispatch, bAutoRelease) {}

    LONG GetPropertyLong1();
    LPDISPATCH Call2(const VARIANT& index);
};
