// The settings object: the automation face of the settings store. It holds a reference on
// the kernel object that owns the store, so it can never reach a destroyed store.
#pragma once
#include "core/CVokKernelInfo.h"

class CVokProfiles : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    // nullptr: an object without a store (empty answers, puts ignored).
    explicit CVokProfiles(CVokKernelInfo* kernel);
    ~CVokProfiles() override;

    // Automation members, DISPIDs 1 to 17 in this order.
    CString GetRootPath();
    CString GetAppPath();
    CString GetDevicesPath();
    CString GetConvertersPath();
    CString GetFontsPath();
    CString GetLfmPath();
    CString GetUserName();
    CString GetUserIni();
    void SetUserSettingsMode(long mode);
    CString QueryProfileName(long file, BOOL withName);
    CString QueryPath(long);
    long GetLngValue(long id);
    void SetLngValue(long id, long value);
    double GetDblValue(long id);
    void SetDblValue(long id, double value);
    CString GetStrValue(long id);
    void SetStrValue(long id, const CString& value);
    CString GetStrArrayValue(long id, long index);
    void SetStrArrayValue(long id, long index, const CString& value);
    CString GetStartupPath(BOOL parent);
    void ResetList(long id);

private:
    CVokKernelInfo* m_kernel;
    CVokSettings* m_settings;
};
