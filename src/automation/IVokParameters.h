// The parameters of a recordset.
// Clients of the database layer call its objects by dispatch identifier only. A client that
// holds no object does nothing and answers empty, 0 or NULL; a DISPATCH result carries one
// reference for the caller.
#pragma once
#include "platform/automation/COleDispatchDriver.h"

class IVokParameters : public COleDispatchDriver {
public:
    IVokParameters() = default;
    explicit IVokParameters(LPDISPATCH lpDispatch, BOOL bAutoRelease = TRUE) : COleDispatchDriver(lpDispatch, bAutoRelease) {}

    LONG GetPropertyLong1();
    LPDISPATCH Call2(const VARIANT& index);
    void Call101(LPDISPATCH parameter);
};
