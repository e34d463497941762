// The database layer's workspace: opens connections, lists the stored connections of a
// kind and takes the default query folder. One per Application object; documents use it.
// Clients of the database layer call its objects by dispatch identifier only. A client that
// holds no object does nothing and answers empty, 0 or NULL; a DISPATCH result carries one
// reference for the caller.
#pragma once
#include "automation/COleDispatchDriverEx.h"

class IVokWorkspace : public COleDispatchDriverEx {
public:
    IVokWorkspace() = default;
    explicit IVokWorkspace(LPDISPATCH lpDispatch, BOOL bAutoRelease = TRUE) : COleDispatchDriverEx(lpDispatch, bAutoRelease) {}

    LPDISPATCH Call106(const CString& connection, LONG flags, LONG options);
    LPDISPATCH Call111(LONG kind);
    void Put116(LONG index, const VARIANT& value);
    // The layer's code (LayerError) and message of the last failure.
    LONG Get120();
    CString Get121();
};
