/*
 * Creates the kernel object on first demand and serves its automation members, mostly by
 * forwarding to the settings store by setting number. A file-level pointer finds the living
 * object; Get adds a reference to it or makes a new one, and the destructor clears it. The
 * settings and rights objects handed out each hold a reference on the kernel, so it stays until
 * the last of them is released. Its end also triggers the store's final write.
 */
#include "core/CVokKernelInfo.h"

#include "core/CStringEx.h"
#include "core/CVokProfiles.h"
#include "core/CVokSettings.h"
#include "core/CVokUserRights.h"

namespace {
// Not an owner: the reference count decides the object's life, and this pointer holds no reference
// of its own.
CVokKernelInfo* g_kernel = nullptr;
}

// Entries name their members through lambdas (the member-pointer form of the map macros is
// not usable with our dispatch layer yet).
#define KERNEL_GET(m) ([](CVokKernelInfo* k) { return k->m(); })
#define KERNEL_SET(m, T) ([](CVokKernelInfo* k, T v) { k->m(v); })

BEGIN_DISPATCH_MAP(CVokKernelInfo, CCmdTarget)
    DISP_PROPERTY_L_ID(CVokKernelInfo, "Language", 1, KERNEL_GET(GetLanguage), KERNEL_SET(SetLanguage, long), VT_I4)
    DISP_PROPERTY_L_ID(CVokKernelInfo, "HFont", 2, KERNEL_GET(GetHFont), KERNEL_SET(SetHFont, long), VT_I4)
    DISP_PROPERTY_L_ID(CVokKernelInfo, "Profiles", 3, KERNEL_GET(GetProfiles), &CCmdTarget::SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_L_ID(CVokKernelInfo, "Title", 4, KERNEL_GET(GetTitle), KERNEL_SET(SetTitle, LPCTSTR), VT_BSTR)
    DISP_FUNCTION_L_ID(CVokKernelInfo, "AddRef", 5, KERNEL_GET(AddRef), VT_I4, VTS_NONE)
    DISP_FUNCTION_L_ID(CVokKernelInfo, "Release", 6, KERNEL_GET(Release), VT_I4, VTS_NONE)
    DISP_PROPERTY_L_ID(CVokKernelInfo, "UserRights", 7, KERNEL_GET(GetUserRights), &CCmdTarget::SetNotSupported, VT_DISPATCH)
    DISP_FUNCTION_L_ID(CVokKernelInfo, "Initialize", 8, KERNEL_GET(Initialize), VT_EMPTY, VTS_NONE)
    DISP_PROPERTY_L_ID(CVokKernelInfo, "Program", 9, KERNEL_GET(GetProgram), &CCmdTarget::SetNotSupported, VT_I4)
    DISP_DEFVALUE_ID(CVokKernelInfo, 4)
END_DISPATCH_MAP()

BEGIN_DISPATCH_MAP(CVokUserRightsObject, CCmdTarget)
    DISP_FUNCTION_L_ID(CVokUserRightsObject, "IsDefinedByUserMask", 16,
                       ([](CVokUserRightsObject* r, long n) { return r->IsDefinedByUserMask(n); }), VT_BOOL, VTS_I4, "right")
    DISP_FUNCTION_L_ID(CVokUserRightsObject, "IsActivUserRights", 22,
                       ([](CVokUserRightsObject* r) { return r->IsActivUserRights(); }), VT_BOOL, VTS_NONE)
END_DISPATCH_MAP()

CVokKernelInfo* CVokKernelInfo::GetInstance() { return g_kernel; }

// Either way the caller gets one reference: an added one, or the one a new object starts with.
// appLock counts only when the object is made; asking with TRUE for an object made with FALSE does
// not take the lock.
CVokKernelInfo* CVokKernelInfo::Get(BOOL appLock) {
    if (g_kernel) {
        g_kernel->InternalAddRef();
        return g_kernel;
    }
    // Assigned only after the constructor has returned, so code that runs while the settings are
    // being built gets nullptr from GetInstance.
    g_kernel = new CVokKernelInfo(appLock);
    return g_kernel;
}

CVokKernelInfo* CVokKernelInfo::CreateObject() { return Get(TRUE); }

// FALSE adds no reference here, because Get has already taken the one that the caller receives.
LPDISPATCH GetKernelInfoDispatch(BOOL) { return CVokKernelInfo::Get(FALSE)->GetIDispatch(FALSE); }

CVokKernelInfo::CVokKernelInfo(BOOL appLock)
    : m_settings(std::make_unique<CVokSettings>()), m_rights(std::make_unique<CVokUserRights>()), m_appLock(appLock) {
    EnableAutomation();
    if (m_appLock)
        AfxOleLockApp();
}

CVokKernelInfo::~CVokKernelInfo() {
    m_settings.reset(); // its final write puts what was put into the files
    m_rights.reset();
    // Cleared so that the next Get makes a fresh object instead of handing out this one.
    if (g_kernel == this)
        g_kernel = nullptr;
    // The lock goes last, after the settings are written, since giving it up can let the
    // application end.
    if (m_appLock)
        AfxOleUnlockApp();
}

LONG CVokKernelInfo::GetLanguage() { return m_settings->GetLngValue(59); }
void CVokKernelInfo::SetLanguage(LONG value) { m_settings->SetLngValue(59, value); }
CString CVokKernelInfo::GetTitle() { return m_settings->GetStrValue(8); }
void CVokKernelInfo::SetTitle(LPCTSTR value) { m_settings->SetStrValue(8, CString(value)); }
LONG CVokKernelInfo::GetProgram() { return m_settings->GetLngValue(24); }

// Font handles belong to the graphics layer, which is not there yet: no handle.
LONG CVokKernelInfo::GetHFont() { return 0; }

// Position alone decides the field: "Sans,-12,0,0,0,700,1" gives height -12, weight 700 and italic
// 1. An empty token still holds its place, so in "Sans,,5" the 5 is the width. Tokens after the
// fourteenth are ignored.
void CVokKernelInfo::ParseFontSetting(const CString& text, CAppData::FontDescription& font) {
    font = CAppData::FontDescription();
    if (text.IsEmpty())
        return;
    const QStringList tokens = text.qstr().split(u',');
    font.faceName = CString(tokens[0].left(31));
    // Both arrays must keep the order of the text: tokens 1 to 5 go to longs[0] to longs[4],
    // tokens 6 to 13 to bytes[0] to bytes[7].
    LONG* longs[] = {&font.height, &font.width, &font.escapement, &font.orientation, &font.weight};
    BYTE* bytes[] = {&font.italic, &font.underline, &font.strikeOut, &font.charSet,
                     &font.outPrecision, &font.clipPrecision, &font.quality, &font.pitchAndFamily};
    for (qsizetype i = 1; i < tokens.size() && i <= 13; ++i) {
        const LONG v = LONG(CStringEx(CString(tokens[i])).ToInt()); // as the runtime's _wtol reads it
        if (i <= 5)
            *longs[i - 1] = v;
        else
            *bytes[i - 6] = BYTE(v & 0xFF);
    }
}

// Each get makes a new object over the same store; FALSE passes on its first reference, where TRUE
// would add one that nobody releases.
LPDISPATCH CVokKernelInfo::GetProfiles() { return (new CVokProfiles(this))->GetIDispatch(FALSE); }
LPDISPATCH CVokKernelInfo::GetUserRights() { return (new CVokUserRightsObject(this))->GetIDispatch(FALSE); }

// The constructor does not hand the rights their folder; this call does, with the startup folder
// that the settings worked out.
void CVokKernelInfo::Initialize() {
    if (m_settings && m_rights)
        m_rights->Initialize(m_settings->GetStartupPath(FALSE));
}

CVokUserRightsObject::CVokUserRightsObject(CVokKernelInfo* kernel) : m_kernel(kernel) {
    EnableAutomation();
    if (m_kernel)
        m_kernel->InternalAddRef();
}

// This may be the last reference, in which case the kernel and its settings end here.
CVokUserRightsObject::~CVokUserRightsObject() {
    if (m_kernel)
        m_kernel->InternalRelease();
}

// Without its kernel's rights nothing is granted.
BOOL CVokUserRightsObject::IsDefinedByUserMask(long n) {
    return m_kernel && m_kernel->GetRights() ? m_kernel->GetRights()->IsDefinedByUserMask(n) : TRUE;
}

BOOL CVokUserRightsObject::IsActivUserRights() {
    return m_kernel && m_kernel->GetRights() ? m_kernel->GetRights()->IsActivUserRights() : FALSE;
}
