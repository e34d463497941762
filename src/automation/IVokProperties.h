// The properties of a recordset.
// Clients of the database layer call its objects by dispatch identifier only. A client that
// holds no object does nothing and answers empty, 0 or NULL; a DISPATCH result carries one
// reference for the caller.
#pragma once
#include "platform/automation/COleDispatchDriver.h"

class IVokProperties : public COleDispatchDriver {
public:
    IVokProperties() = default;
    explicit IVokProperties(LPDISPATCH lpDispatch, BOOL bAutoRelease = TRUE) : COleDispatchDriver(lpDispatch, bAutoRelease) {}

    LONG GetPropertyLong1();
    LPDISPATCH Call2(const VARIANT& name);
    void Call101(LPDISPATCH property);
};
