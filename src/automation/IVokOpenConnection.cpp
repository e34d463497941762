/*
 * Reads an open connection's strings, objects and last failure through its properties, and asks it
 * for new objects through method 105.
 */
#include "automation/IVokOpenConnection.h"
#include "automation/VokProperty.h"
#include "platform/automation/DispatchMap.h"

CString IVokOpenConnection::Get1() { return marlo::vok::getProperty<VT_BSTR>(*this, 1); }

CString IVokOpenConnection::Get100() { return marlo::vok::getProperty<VT_BSTR>(*this, 100); }

LPDISPATCH IVokOpenConnection::Get101() { return marlo::vok::getProperty<VT_DISPATCH>(*this, 101); }

LPDISPATCH IVokOpenConnection::Get102() { return marlo::vok::getProperty<VT_DISPATCH>(*this, 102); }

LPDISPATCH IVokOpenConnection::Call105(const CString& source, LONG kind, LONG flags)
{
    // The three VTS_ literals join into one string that describes the arguments, so their order
    // must stay that of source, kind and flags.
    return marlo::vok::callMethod<VT_DISPATCH>(*this, 105, VTS_BSTR VTS_I4 VTS_I4, source, kind, flags);
}

LONG IVokOpenConnection::Get120() { return marlo::vok::getProperty<VT_I4>(*this, 120); }

CString IVokOpenConnection::Get121() { return marlo::vok::getProperty<VT_BSTR>(*this, 121); }
