// Small helpers of the settings store, the user settings and the start-up that the system
// layer does not offer: path separators of the engine's Windows form, the runtime's atof,
// the registry's product path and the locale's measurement system. Files, profiles, names
// and the module path come from the system layer itself.
#pragma once
#include "platform/foundation/CString.h"

namespace marlo::settingsio {

// Separator helpers: both "\" and "/" count as separators.
bool IsSeparator(TCHAR ch);
// Appends "\" unless the path ends in a separator.
CString WithSeparator(const CString& path);
// The C runtime's atof of a text: its leading decimal number, 0.0 when there is none
// (no hexadecimal, infinity or NaN forms).
double LeadingDouble(const CString& text);

// "Product Path" (Windows form) under "Software\Vok.Applications\Current Vare", HKEY_CURRENT_USER first,
// then HKEY_LOCAL_MACHINE; empty when neither holds it.
CString RegistryProductPath();
// 0 metric, 1 U.S. (LOCALE_IMEASURE of the user's default locale).
int LocaleMeasureSystem();

} // namespace marlo::settingsio
