// One field: its name, its value in the current record and its key record values.
// Clients of the database layer call its objects by dispatch identifier only. A client that
// holds no object does nothing and answers empty, 0 or NULL; a DISPATCH result carries one
// reference for the caller.
#pragma once
#include "platform/automation/COleDispatchDriver.h"

class IVokField : public COleDispatchDriver {
public:
    IVokField() = default;
    explicit IVokField(LPDISPATCH lpDispatch, BOOL bAutoRelease = TRUE) : COleDispatchDriver(lpDispatch, bAutoRelease) {}

    CString Get1();
    VARIANT Get100();
    LONG Get101();
    LONG Get102();
    LONG Get105();
    SHORT Get108();
    SHORT Get109();
};
