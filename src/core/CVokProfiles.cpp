/*
 * Publishes the settings store to automation clients, with paths as read-only properties and
 * single settings addressed by number. Nearly every member tests the store pointer and forwards
 * the call, so a value's conversion, caching and writing happen in the store. The object keeps no
 * values itself; several of them made from one kernel therefore see the same settings. The
 * constructor takes the kernel reference on which the borrowed store pointer depends, and the
 * destructor gives it back.
 */
#include "core/CVokProfiles.h"

#include "core/CVokSettings.h"

// Entries name their members through lambdas (the member-pointer form of the map macros is
// not usable with our dispatch layer yet).
#define PROFILES_TEXT(m) ([](CVokProfiles* p) { return p->m(); })
// For properties that take arguments: get receives the arguments, and set receives them with the
// new value last. In names stands one word for each entry of params, as "index element" goes with
// two VTS_I4. The comma at the end belongs to the entry, so uses in the map have none.
#define PROFILES_PARAM(name, id, get, set, vt, params, names) \
    marlo::disp::Property<get, set>(_T(name), id, vt, params, marlo::disp::ParamNames(params, names)),

// Clients may bind to the numbers instead of the names, so a number must keep its member.
// SetNotSupported makes a property read-only; UserSettingsMode is the reverse, with a put and no
// get.
BEGIN_DISPATCH_MAP(CVokProfiles, CCmdTarget)
    DISP_PROPERTY_L_ID(CVokProfiles, "RootPath", 1, PROFILES_TEXT(GetRootPath), &CCmdTarget::SetNotSupported, VT_BSTR)
    DISP_PROPERTY_L_ID(CVokProfiles, "AppPath", 2, PROFILES_TEXT(GetAppPath), &CCmdTarget::SetNotSupported, VT_BSTR)
    DISP_PROPERTY_L_ID(CVokProfiles, "DevicesPath", 3, PROFILES_TEXT(GetDevicesPath), &CCmdTarget::SetNotSupported, VT_BSTR)
    DISP_PROPERTY_L_ID(CVokProfiles, "ConvertersPath", 4, PROFILES_TEXT(GetConvertersPath), &CCmdTarget::SetNotSupported, VT_BSTR)
    DISP_PROPERTY_L_ID(CVokProfiles, "FontsPath", 5, PROFILES_TEXT(GetFontsPath), &CCmdTarget::SetNotSupported, VT_BSTR)
    DISP_PROPERTY_L_ID(CVokProfiles, "LfmPath", 6, PROFILES_TEXT(GetLfmPath), &CCmdTarget::SetNotSupported, VT_BSTR)
    DISP_PROPERTY_L_ID(CVokProfiles, "UserName", 7, PROFILES_TEXT(GetUserName), &CCmdTarget::SetNotSupported, VT_BSTR)
    DISP_PROPERTY_L_ID(CVokProfiles, "UserIni", 8, PROFILES_TEXT(GetUserIni), &CCmdTarget::SetNotSupported, VT_BSTR)
    DISP_PROPERTY_L_ID(CVokProfiles, "UserSettingsMode", 9, &CCmdTarget::GetNotSupported,
                       ([](CVokProfiles* p, long mode) { p->SetUserSettingsMode(mode); }), VT_I4)
    DISP_FUNCTION_L_ID(CVokProfiles, "QueryProfileName", 10,
                       ([](CVokProfiles* p, long file, BOOL withName) { return p->QueryProfileName(file, withName); }),
                       VT_BSTR, VTS_I4 VTS_BOOL, "file withFolder")
    DISP_FUNCTION_L_ID(CVokProfiles, "QueryPath", 11, ([](CVokProfiles* p, long n) { return p->QueryPath(n); }),
                       VT_BSTR, VTS_I4, "unused")
    PROFILES_PARAM("LngValue", 12, ([](CVokProfiles* p, long id) { return p->GetLngValue(id); }),
                   ([](CVokProfiles* p, long id, long v) { p->SetLngValue(id, v); }), VT_I4, VTS_I4, "index")
    PROFILES_PARAM("DblValue", 13, ([](CVokProfiles* p, long id) { return p->GetDblValue(id); }),
                   ([](CVokProfiles* p, long id, double v) { p->SetDblValue(id, v); }), VT_R8, VTS_I4, "index")
    PROFILES_PARAM("StrValue", 14, ([](CVokProfiles* p, long id) { return p->GetStrValue(id); }),
                   ([](CVokProfiles* p, long id, const CString& v) { p->SetStrValue(id, v); }), VT_BSTR, VTS_I4, "index")
    PROFILES_PARAM("StrArrayValue", 15, ([](CVokProfiles* p, long id, long i) { return p->GetStrArrayValue(id, i); }),
                   ([](CVokProfiles* p, long id, long i, const CString& v) { p->SetStrArrayValue(id, i, v); }), VT_BSTR,
                   VTS_I4 VTS_I4, "index element")
    PROFILES_PARAM("StartupPath", 16, ([](CVokProfiles* p, BOOL parent) { return p->GetStartupPath(parent); }),
                   &CCmdTarget::SetNotSupported, VT_BSTR, VTS_BOOL, "parent")
    DISP_FUNCTION_L_ID(CVokProfiles, "ResetList", 17, ([](CVokProfiles* p, long id) { p->ResetList(id); }), VT_EMPTY,
                       VTS_I4, "settingId")
END_DISPATCH_MAP()

CVokProfiles::CVokProfiles(CVokKernelInfo* kernel)
    : m_kernel(kernel), m_settings(kernel ? kernel->GetSettings() : nullptr) {
    EnableAutomation();
    // A client that releases the kernel and keeps only this object still keeps the store alive,
    // because the kernel drops its store only in its destructor.
    if (m_kernel)
        m_kernel->InternalAddRef();
}

// The store pointer is cleared first, because the release below can be the last one and destroy
// the kernel together with the store.
CVokProfiles::~CVokProfiles() {
    m_settings = nullptr;
    if (m_kernel)
        m_kernel->InternalRelease();
}

// The module folder needs no store; the test is there so that an object without one answers empty
// here as well.
CString CVokProfiles::GetRootPath() { return m_settings ? CVokSettings::GetModuleFolder() : CString(); }
CString CVokProfiles::GetAppPath() { return m_settings ? m_settings->GetAppPath() : CString(); }
CString CVokProfiles::GetDevicesPath() { return m_settings ? m_settings->GetDevicesPath() : CString(); }
CString CVokProfiles::GetConvertersPath() { return m_settings ? m_settings->GetConvertersPath() : CString(); }
CString CVokProfiles::GetFontsPath() { return m_settings ? m_settings->GetFontsPath() : CString(); }
CString CVokProfiles::GetLfmPath() { return m_settings ? m_settings->GetLfmPath() : CString(); }
CString CVokProfiles::GetUserName() { return m_settings ? m_settings->GetUserName() : CString(); }
CString CVokProfiles::GetUserIni() { return m_settings ? m_settings->GetUserIniName() : CString(); }

// More than a plain put: the store records the mode, works out the user again and moves on to the
// settings file that results.
void CVokProfiles::SetUserSettingsMode(long mode) {
    if (m_settings)
        m_settings->SetUserSettingsMode(mode);
}

// withName TRUE gives the full path, FALSE only the folder; a file number outside 0 to 2 gives an
// empty text.
CString CVokProfiles::QueryProfileName(long file, BOOL withName) {
    return m_settings ? m_settings->QueryProfileName(file, withName) : CString();
}

CString CVokProfiles::QueryPath(long) { return CString(); }

// These three gets read one setting in different forms: a long setting of 5 gives 5, 5.0 and "5".
// A number the store does not know gives 0 or an empty text, which a client cannot tell from a
// stored one.
long CVokProfiles::GetLngValue(long id) { return m_settings ? m_settings->GetLngValue(id) : 0; }
double CVokProfiles::GetDblValue(long id) { return m_settings ? m_settings->GetDblValue(id) : 0.0; }
CString CVokProfiles::GetStrValue(long id) { return m_settings ? m_settings->GetStrValue(id) : CString(); }

// A put reports nothing back: an unknown number, or a number put to the users folder setting, is
// dropped silently.
void CVokProfiles::SetLngValue(long id, long value) {
    if (m_settings)
        m_settings->SetLngValue(id, value);
}

void CVokProfiles::SetDblValue(long id, double value) {
    if (m_settings)
        m_settings->SetDblValue(id, value);
}

// For the users folder setting the store keeps the folder it resolved, so a later get can differ
// from the text put here.
void CVokProfiles::SetStrValue(long id, const CString& value) {
    if (m_settings)
        m_settings->SetStrValue(id, value);
}

CString CVokProfiles::GetStrArrayValue(long id, long index) {
    return m_settings ? m_settings->GetStrArrayValue(id, index) : CString();
}

// The store takes the value before the index, the reverse of the automation order.
void CVokProfiles::SetStrArrayValue(long id, long index, const CString& value) {
    if (m_settings)
        m_settings->SetStrArrayValue(id, value, index);
}

// TRUE asks for the folder above the startup folder.
CString CVokProfiles::GetStartupPath(BOOL parent) {
    return m_settings ? m_settings->GetStartupPath(parent) : CString();
}

// Empties elements from 1 up to the first one that is already empty.
void CVokProfiles::ResetList(long id) {
    if (m_settings)
        m_settings->ResetList(id);
}
