// Calls on IDispatch by identifier, the way the engine's client wrappers make them.
#pragma once
#include "platform/automation/COleObjectFactory.h"
#include "platform/automation/OleInterfaces.h"

#include <QtCore/QString>
#include <gtest/gtest.h>

#include <vector>

namespace dbtest {

// An argument or a result that frees what it holds.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    Var(long n) : Var() { v.vt = VT_I4; v.lVal = n; }
    Var(int n) : Var(long(n)) {}
    Var(short n) : Var() { v.vt = VT_I2; v.iVal = n; }
    Var(const QString& s) : Var()
    {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.utf16()), UINT(s.size()));
    }
    Var(const char* s) : Var(QString::fromUtf8(s)) {}
    Var(IDispatch* d) : Var() { v.vt = VT_DISPATCH; v.pdispVal = d; if (d) d->AddRef(); }
    Var(const Var& o) : Var() { VariantCopy(&v, &o.v); }
    Var(Var&& o) noexcept : v(o.v) { VariantInit(&o.v); }
    Var& operator=(Var o) { std::swap(v, o.v); return *this; }
    ~Var() { VariantClear(&v); }

    // the result as the engine reads it
    QString Text() const
    {
        VARIANT t;
        VariantInit(&t);
        QString s;
        if (v.vt != VT_EMPTY && SUCCEEDED(VariantChangeType(&t, &v, 0, VT_BSTR)))
            s = QString::fromUtf16(t.bstrVal ? t.bstrVal : u"", SysStringLen(t.bstrVal));
        VariantClear(&t);
        return s;
    }
    long Long() const
    {
        VARIANT t;
        VariantInit(&t);
        long n = SUCCEEDED(VariantChangeType(&t, &v, 0, VT_I4)) ? t.lVal : -999999;
        VariantClear(&t);
        return n;
    }
    bool Bool() const { return v.vt == VT_BOOL ? v.boolVal != 0 : Long() != 0; }
    // a dispatch result; the Var keeps its reference
    IDispatch* Disp() const { return v.vt == VT_DISPATCH ? v.pdispVal : nullptr; }
};

// Invokes with the arguments in natural order; a failed call fails the test and answers empty.
inline Var Call(IDispatch* d, DISPID id, WORD flags, std::vector<Var> args = {}, HRESULT* hrOut = nullptr)
{
    Var result;
    if (!d) {
        ADD_FAILURE() << "call " << id << " on a missing object";
        return result;
    }
    std::vector<VARIANT> rev;
    for (auto it = args.rbegin(); it != args.rend(); ++it) rev.push_back(it->v);
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS dp{rev.data(), flags == DISPATCH_PROPERTYPUT ? &named : nullptr, UINT(rev.size()),
                  flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    EXCEPINFO ei{};
    UINT argErr = 0;
    HRESULT hr = d->Invoke(id, IID_NULL, 0, flags, &dp, flags == DISPATCH_PROPERTYPUT ? nullptr : &result.v, &ei, &argErr);
    if (hrOut) *hrOut = hr;
    else EXPECT_TRUE(SUCCEEDED(hr)) << "call " << id << " answered " << std::hex << hr;
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrHelpFile);
    return result;
}

inline Var Get(IDispatch* d, DISPID id, std::vector<Var> args = {}) { return Call(d, id, DISPATCH_PROPERTYGET, std::move(args)); }
inline void Put(IDispatch* d, DISPID id, Var value, std::vector<Var> index = {})
{
    index.push_back(std::move(value));
    Call(d, id, DISPATCH_PROPERTYPUT, std::move(index));
}
inline Var Method(IDispatch* d, DISPID id, std::vector<Var> args = {}) { return Call(d, id, DISPATCH_METHOD, std::move(args)); }

// An object made by its ProgID through the class registry, as the engine makes it (its classes
// registered first).
inline Var CreateObject(const char16_t* progId)
{
    CLSID clsid;
    Var v;
    if (FAILED(CLSIDFromProgID(progId, &clsid))) {
        ADD_FAILURE() << QString::fromUtf16(progId).toStdString() << " is not registered";
        return v;
    }
    IDispatch* d = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
    v.v.vt = VT_DISPATCH;
    v.v.pdispVal = d;
    return v;
}

} // namespace dbtest
