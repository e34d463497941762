// Small helpers for driving automation members in the document tests.
#pragma once
#include "platform/automation/CCmdTarget.h"

namespace doctest {

// No EXCEPINFO is passed, so a failing member shows up as DISP_E_EXCEPTION and not as its own
// code. The result is initialised without being freed, so clear an old value first.
inline HRESULT Get(CCmdTarget* t, DISPID id, VARIANT* result)
{
    VariantInit(result);
    DISPPARAMS dp{nullptr, nullptr, 0, 0};
    return t->DispInvoke(id, DISPATCH_PROPERTYGET, &dp, result, nullptr, nullptr);
}

inline HRESULT Put(CCmdTarget* t, DISPID id, VARIANT value)
{
    // Automation requires the new value of a property to be passed as an argument with this name.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS dp{&value, &named, 1, 1};
    EXCEPINFO ei{};
    HRESULT hr = t->DispInvoke(id, DISPATCH_PROPERTYPUT, &dp, nullptr, &ei, nullptr);
    // Gives the caller the member's own error code.
    if (hr == DISP_E_EXCEPTION)
        hr = ei.scode;
    // The structure was zeroed and SysFreeString accepts null, so these calls suit the successful
    // case too.
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrHelpFile);
    VariantClear(&value);
    return hr;
}

inline HRESULT Call(CCmdTarget* t, DISPID id, VARIANT arg, VARIANT* result)
{
    VariantInit(result);
    DISPPARAMS dp{&arg, nullptr, 1, 0};
    HRESULT hr = t->DispInvoke(id, DISPATCH_METHOD, &dp, result, nullptr, nullptr);
    // Frees the caller's string as well, so a value must not be used again after the call.
    VariantClear(&arg);
    return hr;
}

inline VARIANT I2(short v) { VARIANT x; VariantInit(&x); x.vt = VT_I2; x.iVal = v; return x; }
inline VARIANT I4(long v) { VARIANT x; VariantInit(&x); x.vt = VT_I4; x.lVal = LONG(v); return x; }
// Automation's true is -1, with all bits set.
inline VARIANT Bool(bool v) { VARIANT x; VariantInit(&x); x.vt = VT_BOOL; x.boolVal = v ? -1 : 0; return x; }
// Put and Call free the value they are given.
inline VARIANT Str(const char16_t* s) { VARIANT x; VariantInit(&x); x.vt = VT_BSTR; x.bstrVal = SysAllocString(s); return x; }

} // namespace doctest
