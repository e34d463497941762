/*
 * Writes a parameter's properties by identifier, with the variant type named in each call matching
 * the C++ argument.
 */
#include "automation/IVokParam.h"
#include "platform/automation/DispatchMap.h"

void IVokParam::Put1(const CString& name) { SetProperty(1, VT_BSTR, name); }

void IVokParam::Put103(LONG value) { SetProperty(103, VT_I4, value); }

void IVokParam::Put101(LONG value) { SetProperty(101, VT_I4, value); }

void IVokParam::Put108(SHORT value) { SetProperty(108, VT_I2, value); }

void IVokParam::Put109(SHORT value) { SetProperty(109, VT_I2, value); }

// Goes out as a VARIANT, so the caller picks the value's type.
void IVokParam::Put100(const VARIANT& value) { SetProperty(100, VT_VARIANT, value); }
