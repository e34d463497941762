/*
 * Writes the definition's text to property 105, then lets the caller read property 112 as a number
 * and property 1 as a string.
 */
#include "automation/IVokConnection.h"
#include "automation/VokProperty.h"
#include "platform/automation/DispatchMap.h"

void IVokConnection::Put105(const CString& text) { SetProperty(105, VT_BSTR, text); }

LONG IVokConnection::Get112() { return marlo::vok::getProperty<VT_I4>(*this, 112); }

CString IVokConnection::Get1() { return marlo::vok::getProperty<VT_BSTR>(*this, 1); }
