/*
 * Binds the names a client passes to GetIDsOfNames to the C++ members that Invoke then runs on the
 * test objects. The widget's map names CTestNamed as its base, so a widget also answers to that
 * class's entries, while the collection's map goes straight to CCmdTarget. Each entry's VT_ and
 * VTS_ types must match the member's signature: Add(long, const VARIANT&) needs VTS_I4 VTS_VARIANT
 * in that order.
 */
#include "TestObjects.h"

namespace testobj {

// Name is tied to the field itself, so a put changes m_name without running a method, and the next
// Describe returns "named:" plus the new text. Kind has SetNotSupported in the setter's place, so
// clients can read its 7 but not change it.
BEGIN_DISPATCH_MAP(CTestNamed, CCmdTarget)
    DISP_PROPERTY(CTestNamed, "Name", m_name, VT_BSTR)
    DISP_FUNCTION(CTestNamed, "Describe", Describe, VT_BSTR, VTS_NONE)
    DISP_PROPERTY_EX(CTestNamed, "Kind", GetKind, SetNotSupported, VT_I2)
END_DISPATCH_MAP()

BEGIN_DISPATCH_MAP(CTestItems, CCmdTarget)
    DISP_PROPERTY_EX(CTestItems, "Count", GetCount, SetNotSupported, VT_I4)
    DISP_FUNCTION(CTestItems, "Item", Item, VT_DISPATCH, VTS_VARIANT)
    DISP_DEFVALUE(CTestItems, "Item")
    DISP_PROPERTY_EX_ID(CTestItems, "_NewEnum", DISPID_NEWENUM, NewEnum, SetNotSupported, VT_UNKNOWN)
END_DISPATCH_MAP()

BEGIN_DISPATCH_MAP(CTestWidget, CTestNamed)
    DISP_PROPERTY_EX(CTestWidget, "Count", GetCount, SetCount, VT_I4)
    DISP_FUNCTION(CTestWidget, "Add", Add, VT_I4, VTS_I4 VTS_VARIANT)
    DISP_FUNCTION(CTestWidget, "Scale", Scale, VT_EMPTY, VTS_PI2 VTS_PBSTR VTS_PVARIANT)
    DISP_DEFVALUE(CTestWidget, "Count")
    DISP_PROPERTY_EX_ID(CTestWidget, "Items", 50, GetItems, SetNotSupported, VT_DISPATCH)
    DISP_FUNCTION(CTestWidget, "Fail", Fail, VT_EMPTY, VTS_NONE)
    DISP_PROPERTY_PARAM(CTestWidget, "Cell", GetCell, SetCell, VT_BSTR, VTS_I2)
    DISP_FUNCTION_L(CTestWidget, "Twice", ([](CTestWidget*, double x) { return x * 2; }), VT_R8, VTS_R8)
    DISP_PROPERTY_EX(CTestWidget, "Visible", GetVisible, SetVisible, VT_BOOL)
END_DISPATCH_MAP()

} // namespace testobj
