#include "TestKind.h"

IMPLEMENT_SERIAL(CTestKind, CVariableObject, 1)
