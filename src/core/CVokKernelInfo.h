// The kernel information object: the one per process that owns the settings store and the
// user rights, and hands out the settings object and the rights object through IDispatch.
#pragma once
#include "core/CAppData.h"
#include "platform/automation/CCmdTarget.h"

#include <memory>

class CVokSettings;
class CVokUserRights;

class CVokKernelInfo : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    // The process-wide instance; nullptr while none exists.
    static CVokKernelInfo* GetInstance();
    // Dynamic creation: the one instance (one more reference), made with the application
    // lock on when none exists.
    static CVokKernelInfo* CreateObject();

    // Automation members, DISPIDs 1 to 9 in this order; Title is the default member.
    LONG GetLanguage();
    void SetLanguage(LONG value);
    LONG GetHFont();
    void SetHFont(LONG) {} // a put is accepted and ignored
    LPDISPATCH GetProfiles();   // a new settings object; the caller receives its one reference
    CString GetTitle();
    void SetTitle(LPCTSTR value);
    LONG AddRef() { return LONG(InternalAddRef()); }
    LONG Release() { return LONG(InternalRelease()); }
    LPDISPATCH GetUserRights(); // a new rights object; the caller receives its one reference
    void Initialize();
    LONG GetProgram();

    // The font attributes of a dialog-font setting: face name (31 characters at most),
    // height, width, escapement, orientation, weight, then italic, underline, strike-out,
    // character set, output and clip precision, quality, pitch and family (low 8 bits each).
    // Splitting stops at the first missing token; fields not given are 0.
    static void ParseFontSetting(const CString& text, CAppData::FontDescription& font);

    CVokSettings* GetSettings() const { return m_settings.get(); }
    CVokUserRights* GetRights() const { return m_rights.get(); }
    BOOL HasAppLock() const { return m_appLock; }

private:
    friend LPDISPATCH GetKernelInfoDispatch(BOOL);
    static CVokKernelInfo* Get(BOOL appLock);
    explicit CVokKernelInfo(BOOL appLock);
    ~CVokKernelInfo() override;

    std::unique_ptr<CVokSettings> m_settings;
    std::unique_ptr<CVokUserRights> m_rights;
    BOOL m_appLock;
};

// The kernel object's IDispatch (the object made when none exists, application lock off);
// the caller receives one reference.
LPDISPATCH GetKernelInfoDispatch(BOOL flag);

// The rights object handed out by the kernel's UserRights property. It holds a reference
// on the kernel, so the rights it reads cannot go away under it.
class CVokUserRightsObject : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    explicit CVokUserRightsObject(CVokKernelInfo* kernel);
    ~CVokUserRightsObject() override;
    BOOL IsDefinedByUserMask(long n); // DISPID 16
    BOOL IsActivUserRights();         // DISPID 22

private:
    CVokKernelInfo* m_kernel;
};
