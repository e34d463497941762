// Strings by id from the string-table resource library, and the status-text sink.
#pragma once
#include "platform/foundation/CString.h"

// The string of an id from the library whose handle the application data holds; empty when
// the id is missing or no library is loaded.
CString LoadResString(UINT id);
// Makes CString::LoadString read the same library.
void InstallResStringLoader();
// The application's sink for status texts, which the engine does not show.
void IgnoreString(CString text);
