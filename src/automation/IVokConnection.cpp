#include "automation/IVokConnection.h"
#include "platform/automation/DispatchMap.h"

void IVokConnection::Put105(const CString& text)
{
    SetProperty(105, VT_BSTR, text);
}

LONG IVokConnection::Get112()
{
    LONG r = 0;
    GetProperty(112, VT_I4, &r);
    return r;
}

CString IVokConnection::Get1()
{
    CString r;
    GetProperty(1, VT_BSTR, &r);
    return r;
}
