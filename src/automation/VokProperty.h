// The one way the engine's clients of outside servers are written: each wrapper is one line that
// reads a property (getProperty), sets one (the driver's SetProperty) or calls a method
// (callMethod) by dispatch identifier, with the result answered as the C++ type that stands for
// its variant type. A driver that holds no object leaves the empty value: an empty string, 0,
// FALSE, NULL or an empty VARIANT. A failure the server reports is the driver's dispatch
// exception, which the wrappers do not catch.
#pragma once
#include "platform/automation/COleDispatchDriver.h"

#include <utility>

namespace marlo::vok {

template <VARTYPE vt> struct PropertyType;
template <> struct PropertyType<VT_BSTR> {
    static CString empty() { return CString(); }
};
template <> struct PropertyType<VT_I4> {
    static LONG empty() { return 0; }
};
template <> struct PropertyType<VT_I2> {
    static SHORT empty() { return 0; }
};
template <> struct PropertyType<VT_BOOL> {
    static BOOL empty() { return FALSE; }
};
template <> struct PropertyType<VT_DISPATCH> {
    static LPDISPATCH empty() { return nullptr; }
};
template <> struct PropertyType<VT_VARIANT> {
    static VARIANT empty()
    {
        VARIANT v;
        VariantInit(&v);
        return v;
    }
};

// A DISPATCH result carries one reference for the caller; a VARIANT result is the caller's to clear.
template <VARTYPE vt> auto getProperty(const COleDispatchDriver& driver, DISPID id)
{
    auto r = PropertyType<vt>::empty();
    driver.GetProperty(id, vt, &r);
    return r;
}

// A method with a result; params is the VTS_ list of the arguments.
template <VARTYPE vt, class... A>
auto callMethod(COleDispatchDriver& driver, DISPID id, marlo::VtsParams params, A&&... args)
{
    auto r = PropertyType<vt>::empty();
    driver.InvokeHelper(id, DISPATCH_METHOD, vt, &r, params, std::forward<A>(args)...);
    return r;
}

}  // namespace marlo::vok
