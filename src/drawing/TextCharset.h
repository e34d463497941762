// The ANSI form of a run's text that the thermal drivers take. A run keeps its text in UTF-16
// as typed or loaded; this makes a copy for the driver only and never cuts a character in
// two: a character the code page cannot hold (a surrogate pair included) becomes one '?'.
#pragma once
#include "platform/foundation/CString.h"

#include <QtCore/QByteArray>

QByteArray TextForDriver(const CString& text);
