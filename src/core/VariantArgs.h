// Optional automation arguments converted to the type a handler wants.
#pragma once
#include "platform/automation/OleAuto.h"

// FALSE, changing nothing, when the source is of the error type (an optional argument the
// client left out). Otherwise converts the source to type into dest, or in place when dest is
// NULL, and answers whether the conversion succeeded.
BOOL VariantToString(VARTYPE type, VARIANT* source, VARIANT* dest);
