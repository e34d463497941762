// The encoder library behind the printer core's barcode questions: our library over libzint,
// installed once as the process's IQnCodeLibrary. A call that names no context uses the
// binding's own context (the engine runs on one thread).
#pragma once
#include "components/barcode/QnCode.h"

// Installs the library (idempotent) and answers its default context.
HQNCODE InstallQnCodeLibrary();
