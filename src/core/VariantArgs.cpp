/*
 * Converts a variant to a requested type, treating an error-typed source as an absent argument.
 */
#include "core/VariantArgs.h"

BOOL VariantToString(VARTYPE type, VARIANT* source, VARIANT* dest) {
    if (!source || V_VT(source) == VT_ERROR) return FALSE;
    VARIANT* target = dest ? dest : source;
    return SUCCEEDED(VariantChangeType(target, source, 0, type)) ? TRUE : FALSE;
}
