// Reading a property of a database layer object by dispatch identifier, answered as the C++ type
// that stands for its variant type. A driver that holds no object leaves the empty value: an empty
// string, 0, FALSE, NULL or an empty VARIANT.
#pragma once
#include "platform/automation/COleDispatchDriver.h"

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

// A DISPATCH result carries one reference for the caller.
template <VARTYPE vt> auto getProperty(const COleDispatchDriver& driver, DISPID id)
{
    auto r = PropertyType<vt>::empty();
    driver.GetProperty(id, vt, &r);
    return r;
}

}  // namespace marlo::vok
