// The character sets of text runs: which Windows code page a font's character set stands for,
// the re-reading of a run's text in that code page for measuring and drawing, and the ANSI
// form of a run's text that the thermal drivers take.
//
// A run keeps its text in UTF-16 as typed or loaded; these conversions make copies for the
// drawing layer only. None of them ever cuts a character in two: a surrogate pair, and any
// character that is not a single byte of the ANSI code page, is copied as it stands.
#pragma once
#include "platform/foundation/CString.h"

#include <QtCore/QByteArray>

// The code page of a font character set, 0 when the set has none (ANSI, OEM, default...).
// The symbol set answers 42, which means "leave the text as it is".
UINT TextCodePageOfCharset(BYTE charset);

// The text re-read in the code page of the character set: every stretch of characters that
// are single bytes of the ANSI code page is turned into those bytes and the bytes are read
// back in the set's code page; every other character is copied unchanged.
CString ConvertTextForCharset(const CString& text, BYTE charset);

// The text in the ANSI code page for a driver command, ended by a NUL: whole characters only,
// a character the code page cannot hold becomes '?'.
QByteArray TextForDriver(const CString& text);
