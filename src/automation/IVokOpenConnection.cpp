#include "automation/IVokOpenConnection.h"
#include "platform/automation/DispatchMap.h"

CString IVokOpenConnection::Get1()
{
    CString r;
    GetProperty(1, VT_BSTR, &r);
    return r;
}

CString IVokOpenConnection::Get100()
{
    CString r;
    GetProperty(100, VT_BSTR, &r);
    return r;
}

LPDISPATCH IVokOpenConnection::Get101()
{
    LPDISPATCH r = nullptr;
    GetProperty(101, VT_DISPATCH, &r);
    return r;
}

LPDISPATCH IVokOpenConnection::Get102()
{
    LPDISPATCH r = nullptr;
    GetProperty(102, VT_DISPATCH, &r);
    return r;
}

LPDISPATCH IVokOpenConnection::Call105(const CString& source, LONG kind, LONG flags)
{
    LPDISPATCH r = nullptr;
    InvokeHelper(105, DISPATCH_METHOD, VT_DISPATCH, &r, VTS_BSTR VTS_I4 VTS_I4, source, kind, flags);
    return r;
}
