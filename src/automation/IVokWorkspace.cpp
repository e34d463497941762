/*
 * Forwards workspace calls to the server by fixed dispatch identifier; the variant type in the
 * template argument decides the C++ type answered.
 */
#include "automation/IVokWorkspace.h"
#include "automation/VokProperty.h"
#include "platform/automation/DispatchMap.h"

LPDISPATCH IVokWorkspace::Call106(const CString& connection, LONG flags, LONG options)
{
    return marlo::vok::callMethod<VT_DISPATCH>(*this, 106, VTS_BSTR VTS_I4 VTS_I4, connection, flags, options);
}

LPDISPATCH IVokWorkspace::Call111(LONG kind) { return marlo::vok::callMethod<VT_DISPATCH>(*this, 111, VTS_I4, kind); }

// The index travels as an extra argument ahead of the value, and nothing is answered.
void IVokWorkspace::Put116(LONG index, const VARIANT& value)
{
    InvokeHelper(116, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, VTS_I4 VTS_VARIANT, index, value);
}

LONG IVokWorkspace::Get120() { return marlo::vok::getProperty<VT_I4>(*this, 120); }

CString IVokWorkspace::Get121() { return marlo::vok::getProperty<VT_BSTR>(*this, 121); }
