// COLEOptions: the Options object. It holds nothing: every member reads or writes an option of
// the application object, a field of the application data or a numbered setting, so every
// Options object of the process shows the same values.
#pragma once
#include "automation/IBaseInterface.h"

extern const IID IID_IOptions;

class COLEOptions : public CAutomationWrapper {
    DECLARE_DISPATCH_MAP()
public:
    COLEOptions() = default;

protected:
    // The Options object answers its own interface id with its IDispatch.
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;

public:

    BOOL GetLoadPrinterSetup();
    void SetLoadPrinterSetup(BOOL value);
    BOOL GetLoadPrinter();
    void SetLoadPrinter(BOOL value);
    BOOL GetOpenMergeDatabase();
    void SetOpenMergeDatabase(BOOL value);
    BOOL GetCreateBackup();
    void SetCreateBackup(BOOL value);
    BOOL GetOpenReadOnly();
    void SetOpenReadOnly(BOOL value);
    short GetMeasureSystem();
    void SetMeasureSystem(short value);
    CString GetDefaultImagePath();
    void SetDefaultImagePath(LPCTSTR folder);
    CString GetDefaultQueryPath();
    void SetDefaultQueryPath(LPCTSTR folder);
    CString GetDefaultDescriberPath();
    void SetDefaultDescriberPath(LPCTSTR folder);
    CString GetDefaultPrintOutPath();
    void SetDefaultPrintOutPath(LPCTSTR folder);
    CString GetDefaultSharedVarPath();
    void SetDefaultSharedVarPath(LPCTSTR folder);
    LPDISPATCH GetApplication() { return nullptr; }
    LPDISPATCH GetParent() { return nullptr; }
    BOOL GetTrayNotification();
    void SetTrayNotification(BOOL value);
    short GetLanguage();
    void SetLanguage(short value);
    float GetEuroConversionRate();
    void SetEuroConversionRate(float value);
    CString GetDefaultUserSettingsPath();
    void SetDefaultUserSettingsPath(LPCTSTR folder);
    long GetSharedFileAccessTimeout();
    void SetSharedFileAccessTimeout(long value);
    short GetSettingsMode();
    void SetSettingsMode(short value);
    CString GetDefaultDataPath();
    void SetDefaultDataPath(LPCTSTR folder);
    BOOL GetDoNotDisplayWarning();
    void SetDoNotDisplayWarning(BOOL value);
    long GetHFONT();
    void SetHFONT(long token);
    LPDISPATCH GetFont();
    void SetFont(LPDISPATCH font);
    long GetAutoSaveTimeout();
    void SetAutoSaveTimeout(long value);
    CString GetDefaultDocumentPath();
    void SetDefaultDocumentPath(LPCTSTR folder);
};
