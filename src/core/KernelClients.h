// The engine's clients of the kernel objects: the kernel client, the settings client and
// the rights client. Each is a dispatch driver holding one reference on its object and
// calling it by DISPID; a call on a client that holds nothing does nothing and answers
// empty, 0 or FALSE, and a failing call answers the same (no exception leaves a client).
#pragma once
#include "core/EngineSettings.h"
#include "automation/COleDispatchDriverEx.h"
#include "platform/automation/COleDispatchDriver.h"

class IVokKernelInfo : public COleDispatchDriverEx {
public:
    void Initialize();                // method 8
    LPDISPATCH GetProfiles();         // property 3; the caller receives the reference
    LPDISPATCH GetUserRights();       // property 7; the caller receives the reference
};

class IVokProfiles : public COleDispatchDriver, public IEngineSettings {
public:
    BOOL IsBound() const { return m_lpDispatch != nullptr; }
    CString GetAppPath() { return GetText(2); }
    CString GetDevicesPath() { return GetText(3); }
    CString GetConvertersPath() { return GetText(4); }
    CString GetLfmPath() { return GetText(6); }
    void SetUserSettingsMode(long mode);
    CString QueryProfileName(long file, BOOL withName);
    long GetLngValue(long id) override;
    double GetDblValue(long id);
    CString GetStrValue(long id) override;
    void SetLngValue(long id, long value);
    void SetDblValue(long id, double value);
    void SetStrValue(long id, const CString& value) override;
    CString GetStartupPath(BOOL parent);

private:
    CString GetText(DISPID id);
};

class IVokUserRights : public COleDispatchDriver {
public:
    BOOL IsBound() const { return m_lpDispatch != nullptr; }
    // TRUE: operation n is locked (method 16). A client without its rights object answers
    // TRUE when rights are configured for the product folder (they could not be read, so
    // nothing is granted), FALSE when they are not.
    BOOL IsDefinedByUserMask(long n, const CString& productFolder);
    BOOL IsActivUserRights(); // method 22
};
