// The engine program's application object: options, folders, converter lists, custom stock
// files, the clients of the kernel objects, the printer manager and the three application
// locks. InitInstance brings the engine up, ExitInstance takes it down.
#pragma once
#include "core/KernelClients.h"
#include "platform/foundation/CString.h"
#include "platform/foundation/CTime.h"

#include <memory>
#include <mutex>
#include <vector>

class CAppData;
class CArrayConverter;
class COleObjectFactory;
class CPrintersManager;
class CEngineView;
class CDocuments;
class CLabelDoc;

// Option bits.
#define APP_OPTION_READ_ONLY 0x02
#define APP_OPTION_LOAD_PRINTER 0x04
#define APP_OPTION_LOAD_PRINTER_SETUP 0x08
#define APP_OPTION_OPEN_MERGE_DATABASE 0x10
#define APP_OPTION_CREATE_BACKUP 0x20
#define APP_OPTION_SAVE_VARIABLES 0x40
#define APP_OPTION_NO_WARNINGS 0x80

// The Application class as the class registry and the registration records know it.
#define MARLO_APPLICATION_PROGID u"Marlo.Application"
#define MARLO_APPLICATION_CLSID_TEXT "{ED975C6A-DED4-4557-9108-E9191D5E0C08}"

class CMarloApp {
public:
    CMarloApp();
    virtual ~CMarloApp();
    CMarloApp(const CMarloApp&) = delete;
    CMarloApp& operator=(const CMarloApp&) = delete;

    virtual BOOL InitInstance();
    virtual int ExitInstance();

    // Locks 1 (documents), 2 (printers), 3 (Application object set-up); others do nothing.
    void Lock(int n);
    void Unlock(int n);

    void AddDocument(CLabelDoc* doc);
    void RemoveDocument(CLabelDoc* doc);

    // Options: setters answer the bit's previous value; persist writes the setting.
    BOOL GetOpenReadOnly() const { return GetBit(APP_OPTION_READ_ONLY); }
    BOOL SetOpenReadOnly(BOOL value, BOOL persist) { return SetBit(APP_OPTION_READ_ONLY, 72, value, persist); }
    BOOL GetLoadPrinter() const { return GetBit(APP_OPTION_LOAD_PRINTER); }
    BOOL SetLoadPrinter(BOOL value, BOOL persist) { return SetBit(APP_OPTION_LOAD_PRINTER, 66, value, persist); }
    BOOL GetLoadPrinterSetup() const { return GetBit(APP_OPTION_LOAD_PRINTER_SETUP); }
    BOOL SetLoadPrinterSetup(BOOL value, BOOL persist) { return SetBit(APP_OPTION_LOAD_PRINTER_SETUP, 67, value, persist); }
    BOOL GetOpenMergeDatabase() const;
    BOOL SetOpenMergeDatabase(BOOL value, BOOL persist) { return SetBit(APP_OPTION_OPEN_MERGE_DATABASE, 60, value, persist); }
    BOOL GetCreateBackup() const { return GetBit(APP_OPTION_CREATE_BACKUP); }
    BOOL SetCreateBackup(BOOL value, BOOL persist) { return SetBit(APP_OPTION_CREATE_BACKUP, 58, value, persist); }
    BOOL GetSaveVariables() const { return GetBit(APP_OPTION_SAVE_VARIABLES); }
    BOOL SetSaveVariables(BOOL value, BOOL persist) { return SetBit(APP_OPTION_SAVE_VARIABLES, 73, value, persist); }
    BOOL GetDoNotDisplayWarning() const { return GetBit(APP_OPTION_NO_WARNINGS); }
    BOOL SetDoNotDisplayWarning(BOOL value, BOOL persist) { return SetBit(APP_OPTION_NO_WARNINGS, 62, value, persist); }

    // Folders: full paths ending in "\" that existed when set; empty until set.
    const CString& GetDefaultDocumentPath() const { return m_strCurDocumentPath; }
    CString GetDocumentFolder() const { return m_strDocumentPath; }
    // The stored document folder (and setting 34) change only with persist.
    BOOL SetDefaultDocumentPath(LPCTSTR folder, BOOL persist) {
        return SetPairedFolder(folder, m_strCurDocumentPath, m_strDocumentPath, 34, persist, persist);
    }
    CString GetDefaultImagePath() const { return m_strImagePath; }
    BOOL SetDefaultImagePath(LPCTSTR folder, BOOL persist) {
        return SetPairedFolder(folder, m_strCurImagePath, m_strImagePath, 35, persist, persist);
    }
    const CString& GetDefaultDataPath() const { return m_strDataPath; }
    BOOL SetDefaultDataPath(LPCTSTR folder, BOOL persist);
    const CString& GetDefaultDescriberPath() const { return m_strDescriberPath; }
    BOOL SetDefaultDescriberPath(LPCTSTR folder, BOOL persist);
    const CString& GetDefaultQueryPath() const { return m_strQueryPath; }
    BOOL SetDefaultQueryPath(LPCTSTR folder, BOOL persist);
    const CString& GetDefaultSharedVarPath() const { return m_strSharedVarPath; }
    BOOL SetDefaultSharedVarPath(LPCTSTR folder, BOOL persist);
    const CString& GetDefaultPrintOutPath() const { return m_strPrintOutPath; }
    BOOL SetDefaultPrintOutPath(LPCTSTR folder, BOOL persist);
    CString GetTempPath() const { return m_strTempPath; }

    // A folder text made a full folder: "." relative to the startup folder (parent TRUE:
    // its parent), one trailing "\", and it must exist as a directory.
    BOOL ResolveFolder(LPCTSTR text, CString& out, BYTE parent);
    static void MakeDocumentPath(CString& path, LPCTSTR folder);

    void SetUserSettingsPath(LPCTSTR folder);
    void SetSettingsMode(int mode);
    const CString& GetProfileName() const { return m_strProfileName; }

    int GetAutoSaveTimeout() const { return m_nAutoSaveTimeout; }
    BOOL SetAutoSaveTimeout(int minutes, BOOL persist);
    double GetEuroConversionRate();
    void SetEuroConversionRate(float rate);
    void SetMeasureSystem(BYTE system, BOOL persist);
    void SetLanguage(int index);
    void LoadResourceLibrary(int index);
    void LoadFilterList();
    BOOL LoadCustomStockFiles();

    CPrintersManager* GetPrintersManager() const { return m_pPrintersManager; }
    const CString& GetCustomStockFile() const { return m_strCustomStockFile; }
    const std::vector<CString>& GetCustomStockFiles() const { return m_arrCustomStockFiles; }
    CArrayConverter* GetConverterList() const { return m_pConverterList; }
    CArrayConverter* GetFilterList() const { return m_pFilterList; }
    int GetConverterIndex() const { return m_nConverterIndex; }
    void SetConverterIndex(int index) { m_nConverterIndex = index; }
    CTime GetDateReference() const { return m_dateReference; }
    void SetDateReference(const CTime& t) { m_dateReference = t; }

    IVokProfiles* GetProfiles() { return m_pProfiles; }
    // TRUE: the current user may not perform operation n.
    BOOL IsDefinedByUserMask(long n);
    CEngineView* GetView() const { return m_pView; }

private:
    BOOL GetBit(DWORD bit) const { return (m_dwOptions & bit) ? TRUE : FALSE; }
    BOOL SetBit(DWORD bit, long setting, BOOL value, BOOL persist);
    // The document and image folders: a current folder, and a stored one that changes only
    // with store; write puts the folder into its setting.
    BOOL SetPairedFolder(LPCTSTR folder, CString& current, CString& stored, long setting, BOOL store, BOOL write);
    BOOL SetOneFolder(LPCTSTR folder, CString& member, long setting, BYTE parent, BOOL write);
    void ReadFolders();
    void RegisterApplicationClass();
    void DeleteAppData();

    std::recursive_mutex m_locks[3];
    void* m_pStartupModuleState = nullptr;
    void* m_pExitModuleState = nullptr;
    CArrayConverter* m_pConverterList = nullptr;
    CArrayConverter* m_pFilterList = nullptr;
    std::vector<CString> m_arrCustomStockFiles;
    CTime m_dateReference;
    int m_nAutoSaveTimeout = 0;
    int m_nConverterIndex = -1;
    CString m_strDevicesFile;
    CString m_strPrintersFile;
    CString m_strCustomStockFile;
    CString m_strPrintOutPath;
    CString m_strDescriberPath;
    CString m_strDataPath;
    CString m_strSharedVarPath;
    CString m_strTempPath;
    CString m_strCurDocumentPath;
    CString m_strDocumentPath;
    CString m_strQueryPath;
    CString m_strImagePath;
    CString m_strCurImagePath;
    IVokKernelInfo* m_pKernel = nullptr;
    IVokProfiles* m_pProfiles = nullptr;
    IVokUserRights* m_pRights = nullptr;
    CPrintersManager* m_pPrintersManager = nullptr;
    CAppData* m_pAppData = nullptr; // this application's data, published as g_pAppData
    CEngineView* m_pView = nullptr;
    CDocuments* m_pDocTemplate = nullptr; // the open documents of the Application objects
    std::unique_ptr<COleObjectFactory> m_pAppFactory; // the Application class's factory
    DWORD m_dwOptions = 0;
    CString m_strProfileName; // the framework's profile file name: the user settings file
};

// The application object of the process (nullptr before it is built and after it is gone).
CMarloApp* AfxGetMarloApp();
