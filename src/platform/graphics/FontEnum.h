// The font families a device context can use, enumerated as Windows enumerates them: one call
// per scalable family (and per face when a face is asked for), with a logical font, its text
// metrics at the context's default size, the font type and the script name.
#pragma once
#include "platform/foundation/CString.h"
#include "platform/graphics/GdiTypes.h"

#include <functional>

class CDC;

typedef std::function<int(const LOGFONTW& font, const TEXTMETRICW& metrics, DWORD fontType, const CString& script)>
    FontEnumProc;

// Calls back per family (face NULL or empty) or for that face only; stops when the callback
// answers 0. Answers the last callback result (0 when nothing was enumerated).
int EnumFontFamiliesEx(CDC& dc, LPCWSTR face, const FontEnumProc& proc);
