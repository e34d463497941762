// Result codes of the structured-storage calls: the shared HRESULT definitions.
#pragma once
#include "platform/automation/HResult.h"
