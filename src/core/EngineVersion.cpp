#include "platform/foundation/CString.h"
