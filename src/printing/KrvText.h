// Texts between the engine and a Krv driver: the driver speaks the ANSI code page, in fields of
// fixed size that it may fill to the last byte without a terminator.
#pragma once
#include "platform/foundation/CString.h"
#include "platform/graphics/GdiTypes.h"

#include <marlo/krv_driver.h>

#include <QtCore/QByteArray>

namespace marlo::krv {

// The text of a driver's field of at most max bytes (up to its first NUL).
CString FromAnsi(const char* field, size_t max);
// The ANSI form of a text; *lossy is set when the code page cannot hold one of its characters.
QByteArray ToAnsi(const CString& text, bool* lossy = nullptr);
// Into a fixed wide field of size characters: cut to size - 1, terminated, the rest zero.
void CopyToWide(const CString& text, WCHAR* field, size_t size);
// Into a fixed ANSI field of size bytes: cut before a character that would not fit.
void CopyToAnsi(const CString& text, char* field, size_t size);
// The driver's text metrics in the engine's form and back: the values as they are, the four
// characters widened (and cut to their low bytes on the way back).
void ToTextMetricW(const KRV_TEXTMETRICA& a, TEXTMETRICW& w);
void ToTextMetricA(const TEXTMETRICW& w, KRV_TEXTMETRICA& a);
// The little-endian UTF-16 text of a record field of at most max characters, up to its NUL.
CString WideField(const BYTE* field, int max);
// a * b / c rounded to the nearest, halves away from zero; -1 for c = 0.
int MulDiv(int a, int b, int c);

} // namespace marlo::krv
