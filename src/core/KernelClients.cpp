/*
 * Turns calls by DISPID on the kernel objects into plain C++ calls that return values. A method
 * with a result presets it, makes the call inside guarded and returns what the variable then
 * holds, so the preset is also the answer to a failure. A caller therefore cannot tell a failed
 * read from a setting that really is 0 or empty.
 */
#include "core/KernelClients.h"

#include "components/access/UserAccess.h"
#include "platform/automation/DispatchMap.h"

namespace {
// Runs one call; a failing call leaves the result as it was.
template <class F> void guarded(F call) {
    try {
        call();
    } catch (...) {
    }
}
} // namespace

void IVokKernelInfo::Initialize() {
    guarded([&] { InvokeHelper(8, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE); });
}

// The nullptr preset is what a failed call returns, so the caller must test the pointer before
// attaching it.
LPDISPATCH IVokKernelInfo::GetProfiles() {
    LPDISPATCH d = nullptr;
    guarded([&] { GetProperty(3, VT_DISPATCH, &d); });
    return d;
}

LPDISPATCH IVokKernelInfo::GetUserRights() {
    LPDISPATCH d = nullptr;
    guarded([&] { GetProperty(7, VT_DISPATCH, &d); });
    return d;
}

CString IVokProfiles::GetText(DISPID id) {
    CString s;
    guarded([&] { GetProperty(id, VT_BSTR, &s); });
    return s;
}

void IVokProfiles::SetUserSettingsMode(long mode) {
    guarded([&] { SetProperty(9, VT_I4, mode); });
}

CString IVokProfiles::QueryProfileName(long file, BOOL withName) {
    CString s;
    // The VTS_ strings join into one parameter description. The arguments after it are variadic,
    // so their number, order and types must match it; the compiler does not check them.
    guarded([&] { InvokeHelper(10, DISPATCH_METHOD, VT_BSTR, &s, VTS_I4 VTS_BOOL, file, withName); });
    return s;
}

long IVokProfiles::GetLngValue(long id) {
    LONG v = 0; // a VT_I4 result fills 32 bits: read into a 32-bit value, so the sign survives
    guarded([&] { InvokeHelper(12, DISPATCH_PROPERTYGET, VT_I4, &v, VTS_I4, id); });
    return v;
}

double IVokProfiles::GetDblValue(long id) {
    double v = 0.0;
    guarded([&] { InvokeHelper(13, DISPATCH_PROPERTYGET, VT_R8, &v, VTS_I4, id); });
    return v;
}

CString IVokProfiles::GetStrValue(long id) {
    CString s;
    guarded([&] { InvokeHelper(14, DISPATCH_PROPERTYGET, VT_BSTR, &s, VTS_I4, id); });
    return s;
}

void IVokProfiles::SetLngValue(long id, long value) {
    // Property 12 is indexed by the setting id, so a put passes the id first and the new value
    // last.
    guarded([&] { InvokeHelper(12, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, VTS_I4 VTS_I4, id, value); });
}

void IVokProfiles::SetDblValue(long id, double value) {
    guarded([&] { InvokeHelper(13, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, VTS_I4 VTS_R8, id, value); });
}

void IVokProfiles::SetStrValue(long id, const CString& value) {
    // Passes the character pointer that VTS_BSTR expects, not the CString object.
    guarded([&] { InvokeHelper(14, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, VTS_I4 VTS_BSTR, id, value.GetString()); });
}

CString IVokProfiles::GetStartupPath(BOOL parent) {
    CString s;
    guarded([&] { InvokeHelper(16, DISPATCH_PROPERTYGET, VT_BSTR, &s, VTS_BOOL, parent); });
    return s;
}

BOOL IVokUserRights::IsDefinedByUserMask(long n, const CString& productFolder) {
    if (m_lpDispatch) {
        // Preset to TRUE, unlike the other results here, because FALSE would mean that the
        // operation is open.
        BOOL locked = TRUE; // a call that fails grants nothing
        guarded([&] { InvokeHelper(16, DISPATCH_METHOD, VT_BOOL, &locked, VTS_I4, n); });
        return locked;
    }
    // Operation numbers start at 1, so a lower one is never locked; CVokUserRights answers the
    // same.
    if (n < 1)
        return FALSE;
    // The folder has to be set before PRMInit, whose answer then holds for every operation number.
    PRMSetProductFolder(productFolder);
    return PRMInit();
}

// A failed call reads as no active rights.
BOOL IVokUserRights::IsActivUserRights() {
    BOOL active = FALSE;
    guarded([&] { InvokeHelper(22, DISPATCH_METHOD, VT_BOOL, &active, VTS_NONE); });
    return active;
}
