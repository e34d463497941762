// A query parameter ("VokDAO.VokParam", or an item of a recordset's parameters).
// Clients of the database layer call its objects by dispatch identifier only. A client that
// holds no object does nothing and answers empty, 0 or NULL; a DISPATCH result carries one
// reference for the caller.
#pragma once
#include "automation/COleDispatchDriverEx.h"

class IVokParam : public COleDispatchDriverEx {
public:
    IVokParam() = default;
    explicit IVokParam(LPDISPATCH lpDispatch, BOOL bAutoRelease = TRUE) : COleDispatchDriverEx(lpDispatch, bAutoRelease) {}

    void Put1(const CString& name);
    void Put103(LONG value);
    void Put101(LONG value);
    void Put108(SHORT value);
    void Put109(SHORT value);
    void Put100(const VARIANT& value);
};
