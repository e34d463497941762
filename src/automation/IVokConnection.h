// A stored connection definition ("VokDAO.VokConnection"): its text is set first, then its
// kind and name are read.
// Clients of the database layer call its objects by dispatch identifier only. A client that
// holds no object does nothing and answers empty, 0 or NULL; a DISPATCH result carries one
// reference for the caller.
#pragma once
#include "automation/COleDispatchDriverEx.h"

class IVokConnection : public COleDispatchDriverEx {
public:
    IVokConnection() = default;
    explicit IVokConnection(LPDISPATCH lpDispatch, BOOL bAutoRelease = TRUE) : COleDispatchDriverEx(lpDispatch, bAutoRelease) {}

    void Put105(const CString& text);
    LONG Get112();
    CString Get1();
};
