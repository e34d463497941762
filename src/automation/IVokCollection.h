// What every collection of the database layer answers: its count (property 1) and an item by
// index or name (method 2). The collection clients derive from it and add no data.
// Clients of the database layer call its objects by dispatch identifier only. A client that
// holds no object does nothing and answers empty, 0 or NULL; a DISPATCH result carries one
// reference for the caller.
#pragma once
#include "platform/automation/COleDispatchDriver.h"

class IVokCollection : public COleDispatchDriver {
public:
    IVokCollection() = default;
    explicit IVokCollection(LPDISPATCH lpDispatch, BOOL bAutoRelease = TRUE) : COleDispatchDriver(lpDispatch, bAutoRelease) {}

    LONG GetPropertyLong1();
    LPDISPATCH Call2(const VARIANT& item);
};
