/*
 * Writes property 1 as a string, and reads and writes property 100 as a VARIANT of whatever type
 * it holds.
 */
#include "automation/IVokProperty.h"
#include "automation/VokProperty.h"
#include "platform/automation/DispatchMap.h"

void IVokProperty::Put1(const CString& name) { SetProperty(1, VT_BSTR, name); }

VARIANT IVokProperty::Get100() { return marlo::vok::getProperty<VT_VARIANT>(*this, 100); }

void IVokProperty::Put100(const VARIANT& value) { SetProperty(100, VT_VARIANT, value); }
