// Whole-name replacement of a variable name inside a text (a formula's expression, a date's
// offset) when the variable gets a new name.
#pragma once
#include "platform/foundation/CString.h"

// Replaces oldName by newName in text where it stands as a name: never inside double quotes;
// inside braces only when the braces hold exactly that name; elsewhere, when separators are
// given, only when the nearest non-blank characters on both sides are separators (or the ends
// of the text), and "(" after it (a function) is no boundary. FALSE, changing nothing, when
// oldName does not occur in text (exact, case-sensitive search).
BOOL ReplaceVariableName(CString& text, const CString& oldName, const CString& newName, LPCTSTR separators);

// The characters that end a name in the formula language, and blank and parentheses: the
// separators a formula's expression and a date's offset are searched with.
CString FormulaNameSeparators();
