#include "automation/IVokField.h"
#include "platform/automation/DispatchMap.h"

CString IVokField::Get1()
{
    CString r;
    GetProperty(1, VT_BSTR, &r);
    return r;
}

VARIANT IVokField::Get100()
{
    VARIANT r;
    VariantInit(&r);
    GetProperty(100, VT_VARIANT, &r);
    return r;
}

LONG IVokField::Get101()
{
    LONG r = 0;
    GetProperty(101, VT_I4, &r);
    return r;
}

LONG IVokField::Get102()
{
    LONG r = 0;
    GetProperty(102, VT_I4, &r);
    return r;
}

LONG IVokField::Get105()
{
    LONG r = 0;
    GetProperty(105, VT_I4, &r);
    return r;
}

SHORT IVokField::Get108()
{
    SHORT r = 0;
    GetProperty(108, VT_I2, &r);
    return r;
}

SHORT IVokField::Get109()
{
    SHORT r = 0;
    GetProperty(109, VT_I2, &r);
    return r;
}
