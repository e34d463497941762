// A recordset property (an item of the properties, or "VokDAO.VokProperty").
// Clients of the database layer call its objects by dispatch identifier only. A client that
// holds no object does nothing and answers empty, 0 or NULL; a DISPATCH result carries one
// reference for the caller.
#pragma once
#include "automation/COleDispatchDriverEx.h"

class IVokProperty : public COleDispatchDriverEx {
public:
    IVokProperty() = default;
    explicit IVokProperty(LPDISPATCH lpDispatch, BOOL bAutoRelease = TRUE) : COleDispatchDriverEx(lpDispatch, bAutoRelease) {}

    void Put1(const CString& name);
    VARIANT Get100();
    void Put100(const VARIANT& value);
};
