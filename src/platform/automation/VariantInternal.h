// Helpers shared by the VARIANT, conversion and SAFEARRAY sources; not for other users.
#pragma once
#include "platform/automation/OleAuto.h"

namespace marlo::detail {
bool IsValidVariantBase(VARTYPE base);
bool IsValidVariantType(VARTYPE vt);
HRESULT CopyInto(VARIANT* dst, const VARIANT* src);
HRESULT Deref(const VARIANT* src, VARIANT* out);
} // namespace marlo::detail
