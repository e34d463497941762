// The font families a device context can use, enumerated as Windows enumerates them: one call
// per scalable family (and per face when a face is asked for), with a logical font, its text
// metrics at the context's default size, the font type and the script name.
#pragma once
#include "platform/foundation/CString.h"
#include "platform/graphics/GdiTypes.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CDC;

typedef std::function<int(const LOGFONTW& font, const TEXTMETRICW& metrics, DWORD fontType, const CString& script)>
    FontEnumProc;

// Calls back per family (face NULL or empty) or for that face only; stops when the callback
// answers 0. Answers the last callback result (0 when nothing was enumerated).
int EnumFontFamiliesEx(CDC& dc, LPCWSTR face, const FontEnumProc& proc);

// The faces the font layer puts in place of the face as its equals (fontconfig's metric-compatible
// aliases, such as Liberation Sans for Arial), best first, the face itself left out. Empty when
// the layer would only fall back to its default faces.
std::vector<CString> FontSubstitutes(LPCWSTR face);

// The characters of a text that no installed font holds, each once, in the order they come: they
// print as empty boxes. Spaces, controls and format characters are never counted.
std::u16string CharactersWithoutFont(std::u16string_view text);
