#include <gtest/gtest.h>

#include "PlacewiseTest.h"

// The setters log these same numbers in m_puts as literals, so change both together.
BEGIN_DISPATCH_MAP(pwtest::CTestOptions, CCmdTarget)
    DISP_PROPERTY_EX_ID(pwtest::CTestOptions, "DefaultSharedVarPath", 11, GetShared, SetShared, VT_BSTR)
    DISP_PROPERTY_EX_ID(pwtest::CTestOptions, "DefaultUserSettingsPath", 17, GetSettings, SetSettings, VT_BSTR)
    DISP_PROPERTY_EX_ID(pwtest::CTestOptions, "SettingsMode", 19, GetMode, SetMode, VT_I4)
END_DISPATCH_MAP()

BEGIN_DISPATCH_MAP(pwtest::CTestHost, CCmdTarget)
    DISP_PROPERTY_EX_ID(pwtest::CTestHost, "Options", 12, GetOptions, SetNotSupported, VT_DISPATCH)
END_DISPATCH_MAP()
