/*
 * Reads a field's properties by identifier, with the template argument fixing the type of the
 * result, which must match the getter's return type.
 */
#include "automation/IVokField.h"
#include "automation/VokProperty.h"
#include "platform/automation/DispatchMap.h"

CString IVokField::Get1() { return marlo::vok::getProperty<VT_BSTR>(*this, 1); }

// Comes back as a VARIANT, so the caller has to look at its type before using the value.
VARIANT IVokField::Get100() { return marlo::vok::getProperty<VT_VARIANT>(*this, 100); }

LONG IVokField::Get101() { return marlo::vok::getProperty<VT_I4>(*this, 101); }

LONG IVokField::Get102() { return marlo::vok::getProperty<VT_I4>(*this, 102); }

LONG IVokField::Get105() { return marlo::vok::getProperty<VT_I4>(*this, 105); }

SHORT IVokField::Get108() { return marlo::vok::getProperty<VT_I2>(*this, 108); }

SHORT IVokField::Get109() { return marlo::vok::getProperty<VT_I2>(*this, 109); }
