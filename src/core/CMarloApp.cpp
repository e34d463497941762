#include "core/CMarloApp.h"
#include "printing/QnKrvDC.h"

#include "automation/CDocuments.h"
#include "automation/IMarlo.h"
#include "core/CAppData.h"
#include "core/CDbgReport.h"
#include "printing/QnCodeBinding.h"
#include "printing/QnPrinter.h"
#include "core/CEngineView.h"
#include "core/CGlossaHook.h"
#include "core/CVokKernelInfo.h"
#include "core/CStringTableLibrary.h"
#include "core/ResString.h"
#include "core/SettingsIo.h"
#include "core/SettingsTable.h"
#include "printing/CPrintersManager.h"
#include "drawing/DrawingPrototypes.h"
#include "components/access/CNetworkService.h"
#include "components/database/CVokWorkspace.h"
#include "components/datastore/CDataStore.h"
#include "components/picture/CVokPicture.h"
#include "document/CArrayConverter.h"
#include "document/CXDatabase.h"
#include "document/IDocumentProperties.h"
#include "document/PrintServices.h"
#include "platform/system/Locale.h"
#include "platform/system/Paths.h"
#include "platform/system/Profile.h"
#include "platform/system/SECFileSystem.h"
#include "platform/automation/COleObjectFactory.h"
#include "platform/system/Registry.h"

#include <malloc.h>
#include <new>

using namespace marlo::settingsio;

namespace {
CMarloApp* g_app = nullptr;
}

CMarloApp* AfxGetMarloApp() { return g_app; }

CMarloApp::CMarloApp() {
    m_pConverterList = new CArrayConverter;
    m_pFilterList = new CArrayConverter;
    m_pKernel = new IVokKernelInfo;
    m_pProfiles = new IVokProfiles;
    m_pRights = new IVokUserRights;
    m_pPrintersManager = new CPrintersManager;
    m_pAppData = new CAppData;
    g_pAppData = m_pAppData;
    m_pDocTemplate = new CDocuments;
    // The printer walks (release, rename) go over the documents the Application objects hold open.
    m_pPrintersManager->SetDocumentLister([this] {
        std::vector<CLabelDoc*> docs;
        if (m_pDocTemplate)
            for (POSITION pos = m_pDocTemplate->GetFirstDocPosition(); pos;)
                docs.push_back(m_pDocTemplate->GetNextDoc(pos));
        return docs;
    });
    // The engine's one creatable class: each creation makes an Application object (IMarlo).
    m_pAppFactory = std::make_unique<COleObjectFactory>(ApplicationClassId(), [] { return CreateApplicationObject(); },
                                                        MARLO_APPLICATION_PROGID);
    g_app = this;
}

CMarloApp::~CMarloApp() {
    // ExitInstance deleted what it owns; a process that never started deletes it here.
    delete m_pView;
    delete m_pFilterList;
    delete m_pConverterList;
    delete m_pPrintersManager;
    delete m_pRights;
    delete m_pProfiles;
    delete m_pKernel;
    DeleteAppData();
    delete m_pDocTemplate;
    m_pDocTemplate = nullptr;
    if (m_pAppFactory)
        m_pAppFactory->Revoke();
    if (g_app == this)
        g_app = nullptr;
}

// The application data goes with the application that made it; the process-wide pointer is
// cleared only while it still names this application's data.
void CMarloApp::DeleteAppData() {
    if (g_pAppData == m_pAppData)
        g_pAppData = nullptr;
    delete m_pAppData;
    m_pAppData = nullptr;
}

void CMarloApp::Lock(int n) {
    if (n >= 1 && n <= 3)
        m_locks[n - 1].lock();
}

void CMarloApp::Unlock(int n) {
    if (n >= 1 && n <= 3)
        m_locks[n - 1].unlock();
}

// The callers hold lock 1.
void CMarloApp::AddDocument(CLabelDoc* doc) {
    if (m_pDocTemplate)
        m_pDocTemplate->AddDocument(doc);
}

void CMarloApp::RemoveDocument(CLabelDoc* doc) {
    if (m_pDocTemplate)
        m_pDocTemplate->RemoveDocument(doc);
}

// Registers the class factories with the class registry and rewrites their registration
// records (HKEY_CLASSES_ROOT of the registry stand-in), at every start.
void CMarloApp::RegisterApplicationClass() {
    COleObjectFactory::RegisterAll();
    COleObjectFactory::UpdateRegistryAll(TRUE);
}

BOOL CMarloApp::InitInstance() {
    // Printing a PDF page takes and gives back tens of megabytes of compression buffers; left to
    // its defaults the C library hands that memory back to the system after every page and takes
    // it again for the next. Keeping up to 128 MB of freed memory spares that work on every page.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    // The configured ANSI code page, before any file, archive or setting is read.
    marlo::ApplyAnsiCodePageSetting();
    // The barcode encoder library answers the printers' barcode questions; installed before
    // any printer lists its symbologies.
    InstallQnCodeLibrary();
    // Thermal printers: their device contexts, driver libraries and printer data.
    InstallKrvPrinting();
    // Counters ask their document's printer for its start value.
    QnPrinter::InstallCounterResolver();
    // 3. Registration at every start; the command line changes nothing. The database access
    // layer's classes and the picture server are registered with the engine's, so documents can
    // create them by ProgID.
    marlo::db::RegisterDatabaseClasses();
    marlo::pic::RegisterPictureClasses();
    // The network service (the user's name in the by-user settings mode, asked for during the
    // kernel binding below) and the storage object (the printers manager's device definitions).
    marlo::access::RegisterNetworkServiceClasses();
    marlo::store::RegisterDataStoreClasses();
    RegisterApplicationClass();
    // The merge database's and the built-in document properties' automation errors go to the
    // application's error holder.
    CXDatabase::SetErrorHandler([](WORD code) { GetApplicationEnvironment()->SetError(code); });
    IDocumentProperties::SetErrorHandler([](WORD code) { GetApplicationEnvironment()->SetError(code); });

    // 4. Kernel binding.
    m_pKernel->AttachDispatch(GetKernelInfoDispatch(TRUE));
    m_pKernel->Initialize();
    m_pProfiles->AttachDispatch(m_pKernel->GetProfiles());
    m_pRights->AttachDispatch(m_pKernel->GetUserRights());
    SetEngineSettings(m_pProfiles);
    SetPrototypeSettings(m_pProfiles);

    // 5, 6, 7. User settings file, list files, printer manager.
    SetUserSettingsPath(nullptr);
    m_strDevicesFile = m_pProfiles->GetDevicesPath() + u"DEVICES.DEF";
    m_strPrintersFile = m_pProfiles->GetStartupPath(FALSE) + u"PRINTERS.INF";
    m_strCustomStockFile = m_pProfiles->GetLfmPath() + u"CUSTOM.LFM";
    m_pPrintersManager->Init(m_strDevicesFile, m_strPrintersFile);

    // 8, 9, 10. Folders, options, default extension.
    ReadFolders();
    SetOpenReadOnly(m_pProfiles->GetLngValue(SETTING_READ_ONLY), FALSE);
    SetLoadPrinterSetup(m_pProfiles->GetLngValue(SETTING_LOAD_SETUP), FALSE);
    SetCreateBackup(m_pProfiles->GetLngValue(SETTING_BACKUP), FALSE);
    SetSaveVariables(m_pProfiles->GetLngValue(SETTING_SAVE_VAR), FALSE);
    SetLoadPrinter(m_pProfiles->GetLngValue(SETTING_LOAD_COM) != 0, FALSE);
    SetOpenMergeDatabase(m_pProfiles->GetLngValue(SETTING_DATABASE) != 0, FALSE);
    SetDoNotDisplayWarning(m_pProfiles->GetLngValue(SETTING_ERROR_ONLY), FALSE);
    m_nAutoSaveTimeout = int(m_pProfiles->GetLngValue(SETTING_AUTO_SAVE));
    g_pAppData->SetDefaultExt(m_pProfiles->GetStrValue(SETTING_LABEL_FILE_TYPE));

    // 11. Tracing.
    StartTraceFromSettings(theTrace, *m_pProfiles);

    // 12. Temporary folder.
    std::vector<TCHAR> buffer(MAX_PATH);
    DWORD length;
    while ((length = ::GetTempPath(DWORD(buffer.size()), buffer.data())) >= buffer.size())
        buffer.resize(buffer.size() + MAX_PATH);
    m_strTempPath = CString(buffer.data(), int(length));

    // 13, 14, 15. Converter lists, string table, custom stock files.
    LoadFilterList();
    LoadResourceLibrary(int(m_pProfiles->GetLngValue(SETTING_COUNTRY)));
    LoadCustomStockFiles();

    // 16, 17. Hidden view and drawing prototypes.
    m_pView = new (std::nothrow) CEngineView;
    CreateTextStatics();
    CreateImagePrototype();
    CreateLinePrototype();
    CreateRectanglePrototype();
    CreateEllipsePrototype();
    CreatePolygonPrototype();

    TRACE_EXIT(this);
    return TRUE;
}

// The folders of the settings. They become the folders the engine uses but are not written
// back: a user's relative ".\" folders stay relative in the settings files.
void CMarloApp::ReadFolders() {
    SetPairedFolder(m_pProfiles->GetStrValue(SETTING_PATH_DOCUMENT), m_strCurDocumentPath, m_strDocumentPath,
                    SETTING_PATH_DOCUMENT, TRUE, FALSE);
    SetPairedFolder(m_pProfiles->GetStrValue(SETTING_PATH_IMAGE), m_strCurImagePath, m_strImagePath, SETTING_PATH_IMAGE,
                    TRUE, FALSE);
    SetDefaultDataPath(m_pProfiles->GetStrValue(SETTING_PATH_DATA), FALSE);
    SetDefaultQueryPath(m_pProfiles->GetStrValue(SETTING_PATH_ODBC), FALSE);
    SetDefaultSharedVarPath(m_pProfiles->GetStrValue(SETTING_PATH_GLOBAL), FALSE);
    SetDefaultDescriberPath(m_pProfiles->GetStrValue(SETTING_PATH_DESCRIBER), FALSE);
    SetDefaultPrintOutPath(m_pProfiles->GetStrValue(SETTING_PATH_FILEPRINT), FALSE);
}

int CMarloApp::ExitInstance() {
    TRACE_ENTER(this);
    DeleteTextStatics();
    DeleteLinePrototype();
    DeleteRectanglePrototype();
    DeleteEllipsePrototype();
    DeletePolygonPrototype();
    DeleteImagePrototype();
    TRACE_TEXT(this, u"CMarloApp::ExitInstance 1");

    delete m_pView;
    m_pView = nullptr;
    delete m_pFilterList;
    m_pFilterList = nullptr;
    delete m_pConverterList;
    m_pConverterList = nullptr;
    delete m_pPrintersManager;
    m_pPrintersManager = nullptr;
    DeleteAppData();
    TRACE_TEXT(this, u"CMarloApp::ExitInstance 2");

    SetPrototypeSettings(nullptr);
    SetEngineSettings(nullptr);
    delete m_pRights; // each client releases its object
    m_pRights = nullptr;
    delete m_pProfiles;
    m_pProfiles = nullptr;
    delete m_pKernel; // the last reference: the settings store writes what was put
    m_pKernel = nullptr;
    delete m_pDocTemplate; // the Application objects took their documents off it
    m_pDocTemplate = nullptr;
    TRACE_TEXT(this, u"CMarloApp::ExitInstance 3");

    TRACE_EXIT(this);
    return 0;
}

BOOL CMarloApp::GetOpenMergeDatabase() const {
    return GetBit(APP_OPTION_OPEN_MERGE_DATABASE) && g_pAppData &&
           (g_pAppData->m_dwRunFlags & APPDATA_RUN_MERGE_ENABLED);
}

BOOL CMarloApp::SetBit(DWORD bit, long setting, BOOL value, BOOL persist) {
    const BOOL previous = GetBit(bit);
    if (value)
        m_dwOptions |= bit;
    else
        m_dwOptions &= ~bit;
    if (persist && m_pProfiles)
        m_pProfiles->SetLngValue(setting, GetBit(bit));
    return previous;
}

BOOL CMarloApp::ResolveFolder(LPCTSTR text, CString& out, BYTE parent) {
    if (!text || !*text)
        return FALSE;
    CString folder(text);
    if (folder[0] == u'.') {
        folder = folder.Mid(1);
        if (!folder.IsEmpty() && IsSeparator(folder[0]))
            folder = folder.Mid(1);
        folder = (m_pProfiles ? m_pProfiles->GetStartupPath(parent ? TRUE : FALSE) : CString()) + folder;
    }
    if (!folder.IsEmpty() && IsSeparator(folder[folder.GetLength() - 1]))
        folder = folder.Left(folder.GetLength() - 1);
    folder = WithSeparator(folder);
    if (!SECFileSystem::DirExists(folder))
        return FALSE;
    out = folder;
    return TRUE;
}

BOOL CMarloApp::SetPairedFolder(LPCTSTR text, CString& current, CString& stored, long setting, BOOL store,
                                BOOL write) {
    CString folder;
    if (!ResolveFolder(text, folder, TRUE))
        return FALSE;
    current = folder;
    if (store)
        stored = folder;
    if (write && m_pProfiles)
        m_pProfiles->SetStrValue(setting, folder);
    return TRUE;
}

BOOL CMarloApp::SetOneFolder(LPCTSTR text, CString& member, long setting, BYTE parent, BOOL write) {
    CString folder;
    if (!ResolveFolder(text, folder, parent))
        return FALSE;
    member = folder;
    if (write && m_pProfiles)
        m_pProfiles->SetStrValue(setting, folder);
    return TRUE;
}

BOOL CMarloApp::SetDefaultDataPath(LPCTSTR folder, BOOL persist) {
    return SetOneFolder(folder, m_strDataPath, SETTING_PATH_DATA, TRUE, persist);
}

BOOL CMarloApp::SetDefaultDescriberPath(LPCTSTR folder, BOOL persist) {
    if (!SetOneFolder(folder, m_strDescriberPath, SETTING_PATH_DESCRIBER, TRUE, persist))
        return FALSE;
    m_strDataPath = m_strDescriberPath;
    return TRUE;
}

BOOL CMarloApp::SetDefaultQueryPath(LPCTSTR folder, BOOL persist) {
    return SetOneFolder(folder, m_strQueryPath, SETTING_PATH_ODBC, TRUE, persist);
}

BOOL CMarloApp::SetDefaultSharedVarPath(LPCTSTR folder, BOOL persist) {
    return SetOneFolder(folder, m_strSharedVarPath, SETTING_PATH_GLOBAL, FALSE, persist);
}

BOOL CMarloApp::SetDefaultPrintOutPath(LPCTSTR folder, BOOL persist) {
    return SetOneFolder(folder, m_strPrintOutPath, SETTING_PATH_FILEPRINT, TRUE, persist);
}

namespace {
bool IsPathSeparator(TCHAR ch) { return ch == u'\\' || ch == u'/'; }
} // namespace

// Both separators are accepted. A rooted Linux path ("/srv/labels/x") is complete as it stands;
// a path rooted with "\" gets the folder's drive only when the folder has one.
void CMarloApp::MakeDocumentPath(CString& path, LPCTSTR folderText) {
    path.Trim();
    if (folderText) {
        const CString folder(folderText);
        const int length = path.GetLength();
        if (length >= 2 && path[0] == u'.' && IsPathSeparator(path[1])) {
            path = folder + path.Mid(1);
        } else if (path.FindOneOf(u"\\/") < 0) {
            path = folder + u"\\" + path;
        } else if (path.Find(u':') < 0 && path[0] != u'/' && !(length >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]))) {
            if (!IsPathSeparator(path[0]))
                path = u"\\" + path;
            if (folder.GetLength() >= 2 && folder[1] == u':')
                path = CString(folder[0]) + u":" + path;
        }
    }
    const int sep = std::max(path.ReverseFind(u'\\'), path.ReverseFind(u'/'));
    if (path.Mid(sep + 1).Find(u'.') < 0)
        path += u".lab";
}

void CMarloApp::SetUserSettingsPath(LPCTSTR folder) {
    if (!m_pProfiles)
        return;
    if (folder && *folder)
        m_pProfiles->SetStrValue(SETTING_USERS_FOLDER, CString(folder));
    const CString name = m_pProfiles->QueryProfileName(SETTINGS_FILE_USER, TRUE);
    if (!name.IsEmpty())
        m_strProfileName = name;
}

void CMarloApp::SetSettingsMode(int mode) {
    if (m_pProfiles)
        m_pProfiles->SetUserSettingsMode(mode);
    SetUserSettingsPath(nullptr);
}

BOOL CMarloApp::SetAutoSaveTimeout(int minutes, BOOL persist) {
    if (minutes < 0 || minutes >= 100)
        return FALSE;
    m_nAutoSaveTimeout = minutes;
    if (persist && m_pProfiles)
        m_pProfiles->SetLngValue(SETTING_AUTO_SAVE, minutes);
    return TRUE;
}

double CMarloApp::GetEuroConversionRate() { return m_pProfiles ? m_pProfiles->GetDblValue(SETTING_EURO) : 0.0; }

void CMarloApp::SetEuroConversionRate(float rate) {
    if (m_pProfiles)
        m_pProfiles->SetDblValue(SETTING_EURO, double(rate));
}

void CMarloApp::SetMeasureSystem(BYTE system, BOOL persist) {
    if (!g_pAppData)
        return;
    g_pAppData->m_nUnitSystem = system;
    if (system == 0) {
        g_pAppData->m_strNumberFormat = u"%.2f";
        g_pAppData->m_strUnitText = LoadResString(0x403);
        g_pAppData->m_strUnitText2 = LoadResString(0x402);
    } else if (system == 1) {
        g_pAppData->m_strNumberFormat = u"%.3f";
        g_pAppData->m_strUnitText = LoadResString(0x400);
        g_pAppData->m_strUnitText2 = LoadResString(0x400);
    }
    if (persist && m_pProfiles)
        m_pProfiles->SetLngValue(SETTING_LABEL_UNIT, system);
}

void CMarloApp::SetLanguage(int index) {
    if (g_pAppData && index != g_pAppData->GetLanguage())
        LoadResourceLibrary(index);
}

void CMarloApp::LoadResourceLibrary(int index) {
    if (!m_pProfiles)
        return;
    // Our string-table library is a text file of its own format beside the program.
    CStringTableLibrary* library = LoadStringTableLibrary(m_pProfiles->GetAppPath() + u"MarloRes.ini");
    if (!library || !g_pAppData)
        return;
    if (index != g_pAppData->GetLanguage()) {
        g_pAppData->m_hResource = library;
        g_pAppData->SetLanguage(index);
        theGlossaHook.SetLanguageIndex(index);
    }
}

void CMarloApp::LoadFilterList() {
    if (!m_pFilterList)
        return;
    const CString file = (m_pProfiles ? m_pProfiles->GetConvertersPath() : CString()) + u"Filters.inf";
    m_pFilterList->RemoveAll();
    for (int n = 1;; ++n) {
        const CString value = marlo::GetProfileStringCS(u"Filters", CString::Formatted(u"%d", n), u"", file);
        if (value.IsEmpty())
            break;
        // FilterName "(" x ExtName ")" y LibraryBase; a value not of that form is skipped.
        const int open = value.Find(u'(');
        const int close = open >= 0 ? value.Find(u')', open) : -1;
        if (open < 0 || close < 0 || close < open + 2)
            continue;
        CDataConverter* converter = m_pFilterList->AddConverter();
        converter->SetDllName(value.Mid(close + 2) + u".DLL");
        converter->SetExtName(value.Mid(open + 2, close - open - 2));
        converter->SetFilterName(value.Left(open));
    }
}

BOOL CMarloApp::LoadCustomStockFiles() {
    m_arrCustomStockFiles.clear();
    const CString folder = m_pProfiles ? m_pProfiles->GetLfmPath() : CString();
    if (folder.IsEmpty())
        return TRUE;
    for (const CString& path : SECFileSystem::GetFileList(folder + u"*.lfm"))
        if (SECFileSystem::GetFileName(path).CompareNoCase(u"CUSTOM.LFM") != 0)
            m_arrCustomStockFiles.push_back(path);
    return TRUE;
}

BOOL CMarloApp::IsDefinedByUserMask(long n) {
    if (!m_pRights)
        return FALSE;
    CString product = m_pProfiles ? m_pProfiles->GetStartupPath(FALSE) : CString();
    if (product.IsEmpty())
        product = RegistryProductPath();
    return m_pRights->IsDefinedByUserMask(n, product);
}
