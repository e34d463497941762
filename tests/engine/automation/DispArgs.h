// Arguments as a late-bound client passes them to IDispatch::Invoke, and the call itself; shared
// by the automation tests' client helpers.
#pragma once
#include "platform/automation/OleInterfaces.h"

#include <algorithm>
#include <vector>

namespace dispargs {

// A VARIANT of type vt whose value set() fills in.
template <class Set> VARIANT Make(VARTYPE vt, Set set)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    set(v);
    return v;
}

inline VARIANT I2(SHORT n) { return Make(VT_I2, [n](VARIANT& v) { v.iVal = n; }); }
inline VARIANT I4(LONG n) { return Make(VT_I4, [n](VARIANT& v) { v.lVal = n; }); }
inline VARIANT R8(double d) { return Make(VT_R8, [d](VARIANT& v) { v.dblVal = d; }); }
inline VARIANT Bool(bool b) { return Make(VT_BOOL, [b](VARIANT& v) { v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; }); }
// An optional argument left out.
inline VARIANT Missing() { return Make(VT_ERROR, [](VARIANT& v) { v.scode = DISP_E_PARAMNOTFOUND; }); }
// An object argument with a reference of its own.
inline VARIANT Obj(IDispatch* d)
{
    if (d)
        d->AddRef();
    return Make(VT_DISPATCH, [d](VARIANT& v) { v.pdispVal = d; });
}

// The texts of an exception report freed.
inline void FreeExcepInfo(EXCEPINFO& info)
{
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
}

// A call with arguments as a client passes them: args in their written order (the call clears
// them), with put the one value named DISPID_PROPERTYPUT; call(params, info) makes the call. The
// exception's texts go to info, or are freed without it.
template <class Call> HRESULT InvokeWith(std::vector<VARIANT> args, bool put, EXCEPINFO* info, Call call)
{
    std::reverse(args.begin(), args.end());
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS dp{args.empty() ? nullptr : args.data(), put ? &named : nullptr, UINT(args.size()), put ? 1u : 0u};
    EXCEPINFO local{};
    const HRESULT hr = call(&dp, info ? info : &local);
    if (!info)
        FreeExcepInfo(local);
    for (VARIANT& a : args)
        VariantClear(&a);
    return hr;
}

// One IDispatch::Invoke of member id (see InvokeWith); result and argErr may be null.
inline HRESULT Invoke(IDispatch* d, DISPID id, WORD flags, bool put, std::vector<VARIANT> args, VARIANT* result,
                      EXCEPINFO* info = nullptr, UINT* argErr = nullptr)
{
    return InvokeWith(std::move(args), put, info, [&](DISPPARAMS* dp, EXCEPINFO* ei) {
        return d->Invoke(id, IID_NULL, 0, flags, dp, result, ei, argErr);
    });
}

} // namespace dispargs
