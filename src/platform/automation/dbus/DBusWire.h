// Automation values written to and read from libdbus messages directly (no QtDBus step): the
// same natural and exact forms as DBusValues.h describes, so a client sees the same types.
#pragma once
#include "platform/automation/COleVariant.h"
#include "platform/automation/dbus/DBusValues.h"

#include <dbus/dbus.h>

#include <vector>

namespace marlo::dbus {

// A VARIANT as a D-Bus variant (`v`) at the iterator, holding its natural or exact form.
bool WireAppendVariant(DBusMessageIter* it, const VARIANT& value, IObjectRefs& refs, ValueError* error);
// The natural or exact form itself, not wrapped in a variant (an object path for an object).
bool WireAppendBare(DBusMessageIter* it, const VARIANT& value, IObjectRefs& refs, ValueError* error);
// A VARIANT converted to a declared type, as that type's D-Bus value (SignatureOf).
bool WireAppendTyped(DBusMessageIter* it, const VARIANT& value, VARTYPE declared, IObjectRefs& refs,
                     ValueError* error);
// The value at the iterator (any D-Bus type; the iterator does not move) as a VARIANT. out is
// cleared first; the caller clears it after use.
bool WireRead(DBusMessageIter* it, IObjectRefs& refs, VARIANT* out, ValueError* error);
// The elements of the array at the iterator, each as a VARIANT (elements of `av` unwrapped).
bool WireReadElements(DBusMessageIter* it, IObjectRefs& refs, std::vector<COleVariant>* out, ValueError* error);

// Received values as one SAFEARRAY of VARIANTs: rows of equal non-zero length make two
// dimensions (dimension 1 outside), anything else one.
bool MakeArrayOfValues(std::vector<COleVariant>& values, VARIANT* out, ValueError* error);

} // namespace marlo::dbus
