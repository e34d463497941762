/*
 * Serves the members that the engine's faces share and turns optional VARIANT arguments into plain
 * values. The Optional functions all go through Convert and differ only in the type they ask for
 * and in how they read the result.
 */
#include "automation/IBaseInterface.h"

#include "core/VariantArgs.h"

BEGIN_DISPATCH_MAP(IBaseInterface, CCmdTarget)
    DISP_PROPERTY_L_ID(IBaseInterface, "Application", 1, ([](IBaseInterface* p) { return p->GetApplication(); }),
                       &CCmdTarget::SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_L_ID(IBaseInterface, "Parent", 2, ([](IBaseInterface* p) { return p->GetParent(); }),
                       &CCmdTarget::SetNotSupported, VT_DISPATCH)
    DISP_DEFVALUE_ID(IBaseInterface, 1)
END_DISPATCH_MAP()

IBaseInterface::IBaseInterface(CCmdTarget* parent) : m_parent(parent) { EnableAutomation(); }

// Detach comes first because clients may keep the face after this release, and because the release
// may delete it.
void IBaseInterface::Release(BOOL bDetach)
{
    if (bDetach)
        Detach();
    InternalRelease();
}

LPDISPATCH IBaseInterface::GetParent()
{
    // Asked through the virtual method, so a collection answers with its own owner instead of
    // m_parent.
    CCmdTarget* parent = GetParentTarget();
    return parent ? parent->GetIDispatch(TRUE) : nullptr;
}

namespace marlo::automation {
namespace {
// The argument converted to type into out; FALSE leaves the default in force.
bool Convert(const VARIANT& arg, VARTYPE type, VARIANT& out)
{
    VariantInit(&out);
    if (arg.vt == VT_ERROR && arg.scode == DISP_E_PARAMNOTFOUND)
        return false;
    return VariantToString(type, const_cast<VARIANT*>(&arg), &out) != FALSE;
}
} // namespace

long OptionalLong(const VARIANT& arg, long defaultValue)
{
    VARIANT v;
    return Convert(arg, VT_I4, v) ? long(v.lVal) : defaultValue;
}

short OptionalShort(const VARIANT& arg, short defaultValue)
{
    VARIANT v;
    return Convert(arg, VT_I2, v) ? v.iVal : defaultValue;
}

BOOL OptionalBool(const VARIANT& arg, BOOL defaultValue)
{
    VARIANT v;
    // VARIANT_TRUE is -1, so the value is mapped to TRUE (1) for callers that compare.
    return Convert(arg, VT_BOOL, v) ? (v.boolVal ? TRUE : FALSE) : defaultValue;
}

double OptionalDouble(const VARIANT& arg, double defaultValue)
{
    VARIANT v;
    return Convert(arg, VT_R8, v) ? v.dblVal : defaultValue;
}

CString OptionalString(const VARIANT& arg, const CString& defaultValue)
{
    VARIANT v;
    if (!Convert(arg, VT_BSTR, v))
        return defaultValue;
    CString text(v.bstrVal ? v.bstrVal : u"");
    // The converted string is owned here and is freed once text has its copy; the numeric types
    // above own nothing to clear.
    VariantClear(&v);
    return text;
}
} // namespace marlo::automation
