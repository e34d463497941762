/*
 * Runs a label engine for one automation client around a single document that is loaded, handed
 * out, printed and emptied in place. File paths are loaded through Open, which empties the
 * document, loads it and empties it again on failure; OpenStreamDocument follows the same pattern
 * for a client's storage. A later open therefore replaces the contents an earlier one handed out.
 * Both routes refuse while the document is printing, and a failed load is recorded in
 * COLEErrorManager.
 */
#include "automation/IMarlo.h"

#include "automation/COLEErrorManager.h"
#include "automation/COLEOptions.h"
#include "core/CAppData.h"
#include "core/CAppLock.h"
#include "core/CDbgReport.h"
#include "core/CFileUni.h"
#include "core/CMarloApp.h"
#include "printing/CPrintersManager.h"
#include "document/CLabelDoc.h"
#include "document/CXDatabase.h"
#include "platform/automation/COleObjectFactory.h"
#include "platform/automation/Guid.h"
#include "platform/storage/Storage.h"
#include "printing/CDriverModels.h"
#include "printing/CLabelJob.h"
#include "printing/CPrintRecordManager.h"
#include "printing/QnPrinter.h"

const IID IID_IMarlo = marlo::MakeGuid("{9D7985FA-6A5E-463F-B8BA-0FA9C7BC6BC3}");

const CLSID& ApplicationClassId()
{
    static const CLSID clsid = marlo::MakeGuid(MARLO_APPLICATION_CLSID_TEXT);
    return clsid;
}

namespace {

constexpr WORD kErrorCannotOpenLabel = 1203;

} // namespace

// Clients may bind to the numbers as well as the names, so a member keeps its number.
// SetNotSupported makes a property read-only.
BEGIN_DISPATCH_MAP(IMarlo, CCmdTarget)
    DISP_PROPERTY_EX_ID(IMarlo, "ActiveDocument", 1, GetActiveDocument, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(IMarlo, "Count", 2, GetCount, SetNotSupported, VT_I4)
    DISP_FUNCTION_ID(IMarlo, "AddDocument", 3, AddDocument, VT_EMPTY, VTS_BSTR VTS_BOOL, "path flag")
    DISP_FUNCTION_ID(IMarlo, "RemoveAll", 4, RemoveAll, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(IMarlo, "PrintDocument", 5, PrintDocument, VT_EMPTY, VTS_BSTR VTS_BOOL, "path flag")
    DISP_FUNCTION_ID(IMarlo, "UseDocument", 6, UseDocument, VT_DISPATCH, VTS_I4, "index")
    DISP_FUNCTION_ID(IMarlo, "OpenDocument", 7, OpenDocument, VT_DISPATCH, VTS_BSTR VTS_BOOL, "path flag")
    DISP_PROPERTY_EX_ID(IMarlo, "Options", 8, GetOptions, SetNotSupported, VT_DISPATCH)
    DISP_FUNCTION_ID(IMarlo, "OpenStreamDocument", 9, OpenStreamDocument, VT_DISPATCH,
                     VTS_UNKNOWN VTS_BSTR VTS_BSTR VTS_I4 VTS_I4, "storage title path flags record")
    DISP_PROPERTY_EX_ID(IMarlo, "EnableEvents", 10, GetEnableEvents, SetEnableEvents, VT_BOOL)
    DISP_FUNCTION_ID(IMarlo, "PrinterSystem", 11, PrinterSystem, VT_DISPATCH, VTS_NONE)
    DISP_PROPERTY_EX_ID(IMarlo, "DefaultExt", 12, GetDefaultExt, SetNotSupported, VT_BSTR)
    DISP_DEFVALUE(IMarlo, "ActiveDocument")
END_DISPATCH_MAP()

LPUNKNOWN IMarlo::GetInterfaceHook(REFIID iid) { return iid == IID_IMarlo ? GetIDispatch(FALSE) : nullptr; }

CCmdTarget* CreateApplicationObject() { return new IMarlo(TRUE); }

IMarlo::IMarlo(BOOL bAppLock) : m_bAppLock(bAppLock)
{
    TRACE_ENTER(this);
    EnableAutomation();
    // Each client that creates an Application gets an engine of its own.
    COleObjectFactory::RevokeAll();
    {
        CAppLock lock(3);
        // The destructor tests the same flag, so the lock and unlock calls stay paired; an
        // unmatched lock would keep the application running.
        if (m_bAppLock)
            AfxOleLockApp();
    }
    m_pDriverModels = new CDriverModels;
    m_pPrintRecordManager = new CPrintRecordManager;
    m_pWorkspace = new IVokWorkspace;
    // Without the database layer the document merges nothing; the rest works.
    m_pWorkspace->CreateDispatchEx(u"VokDAO.VokWorkspace", FALSE);
    // The document receives pointers to the three helpers above, so they are made before it and
    // deleted after it.
    m_pDoc = new CLabelDoc(nullptr, m_pPrintRecordManager, m_pDriverModels, m_pWorkspace);
    // This object deletes the document in its destructor, so the document must not delete itself.
    m_pDoc->m_bAutoDelete = FALSE;
    // The services are filled only now because the variables and the printer come from the
    // finished document.
    m_services.variables = m_pDoc->GetVariableServices();
    m_services.owner = this;
    // The document's own printer, chosen as the document was made.
    m_services.printer = m_pDoc->GetOwnPrinter();
    m_pDoc->SetPrintServices(&m_services);
    {
        CAppLock lock(1);
        if (CMarloApp* app = AfxGetMarloApp())
            app->AddDocument(m_pDoc);
    }
    TRACE_EXIT(this);
}

IMarlo::~IMarlo()
{
    TRACE_ENTER(this);
    // Events of the last form feed below must not keep what is being destroyed.
    m_services.owner = nullptr;
    if (m_bAppLock)
        AfxOleUnlockApp();
    {
        CAppLock lock(1);
        if (CMarloApp* app = AfxGetMarloApp())
            app->RemoveDocument(m_pDoc);
    }
    // Labels a client printed without a form feed are still printed, not lost.
    if (m_pPrintRecordManager && m_pPrintRecordManager->GetRunFlag() == 0)
        m_pDoc->FormFeed();
    // The form feed above comes first because it may still need the contents dropped here.
    EmptyDocument();
    m_pDoc->SetPrintServices(nullptr);
    {
        CAppLock lock(3);
        delete m_pDoc; // detaches its Document object
        m_pDoc = nullptr;
    }
    delete m_pPrintRecordManager;
    m_pPrintRecordManager = nullptr;
    delete m_pDriverModels;
    m_pDriverModels = nullptr;
    delete m_pWorkspace;
    m_pWorkspace = nullptr;
    TRACE_EXIT(this);
}

void IMarlo::EmptyDocument()
{
    m_pDoc->SetModifiedFlag(FALSE);
    m_pDoc->OnNewDocument();
}

BOOL IMarlo::Open(const CString& pathText)
{
    TRACE_ENTER(this);
    CString path(pathText);
    CMarloApp* app = AfxGetMarloApp();
    CMarloApp::MakeDocumentPath(path, app ? app->GetDocumentFolder() : CString());
    // Tested before anything is emptied, so a mistyped path leaves the label already open
    // untouched.
    if (!CFileEnum::IsFileExist(path)) {
        TRACE_EXIT(this);
        return FALSE;
    }
    // Called from an event of a print of this document: the print is drawing the contents.
    if (m_pDoc->IsPrintBusy()) {
        TRACE_EXIT(this);
        return FALSE;
    }
    EmptyDocument();
    TRACE_TEXT(this, path);
    BOOL loaded = FALSE;
    // An exception from the loader counts as an ordinary failure and does not travel on to the
    // automation client.
    try {
        loaded = m_pDoc->OnOpenDocument(path);
    } catch (...) {
        loaded = FALSE;
    }
    if (!loaded) {
        // A half-read document is never handed out or printed.
        EmptyDocument();
        COLEErrorManager::Get().SetError(kErrorCannotOpenLabel);
        TRACE_EXIT(this);
        return FALSE;
    }
    // The printer stays: the label's own printer record chose it (or kept the one in use).
    m_pDoc->SetPathName(path, FALSE);
    TRACE_EXIT(this);
    return TRUE;
}

LPDISPATCH IMarlo::GetActiveDocument() { return m_pDoc->GetDocumentDispatch(); }

// Nothing is checked here: duplicates are kept, and a path that does not exist shows up only when
// UseDocument opens it.
void IMarlo::AddDocument(LPCTSTR path, BOOL flag) { m_docs.emplace_back(CString(path), flag); }

LPDISPATCH IMarlo::UseDocument(long index)
{
    // Positions start at 0 in this list: with three paths added, 0 to 2 are accepted, while -1 and
    // 3 give null.
    if (index < 0 || index >= GetCount())
        return nullptr;
    // A copy: the list is the client's, and opening may call back into it.
    const CString path = m_docs[size_t(index)].m_strPath;
    return Open(path) ? GetActiveDocument() : nullptr;
}

LPDISPATCH IMarlo::OpenDocument(LPCTSTR path, BOOL) { return Open(CString(path)) ? GetActiveDocument() : nullptr; }

void IMarlo::PrintDocument(LPCTSTR path, BOOL)
{
    if (!Open(CString(path)))
        return;
    CLabelJob job(1, 1, 0, 1, 1, 0);
    m_pDoc->PrintLabel(&job, FALSE, FALSE, CString());
    // The form feed must come before the contents go. Afterwards the document is empty, so a label
    // the client had open before the call is gone too.
    m_pDoc->FormFeed();
    EmptyDocument();
}

LPDISPATCH IMarlo::GetOptions()
{
    // A new object for each call. GetIDispatch(FALSE) adds no reference, so the client takes over
    // the one the object starts with.
    auto* options = new COLEOptions;
    return options->GetIDispatch(FALSE);
}

LPDISPATCH IMarlo::OpenStreamDocument(LPUNKNOWN storage, LPCTSTR title, LPCTSTR path, long flags, long record)
{
    IStorage* stg = nullptr;
    // The query comes last, so a return for a null storage or a busy document has no reference to
    // release.
    if (!storage || m_pDoc->IsPrintBusy() ||
        FAILED(storage->QueryInterface(IID_IStorage, reinterpret_cast<void**>(&stg))) || !stg)
        return nullptr;
    CMarloApp* app = AfxGetMarloApp();
    // The application's merge-database setting is borrowed for this load: the bit of value 1 in
    // flags replaces it, and the remembered value goes back below whether or not the load
    // succeeded.
    const BOOL remembered = app ? app->GetOpenMergeDatabase() : FALSE;
    EmptyDocument();
    if (app)
        app->SetOpenMergeDatabase((flags & 1) != 0, FALSE);
    BOOL loaded = FALSE;
    try {
        loaded = m_pDoc->LoadFromStorage(stg);
    } catch (...) {
        loaded = FALSE;
    }
    if (loaded) {
        if (path && *path)
            m_pDoc->SetPathName(path, FALSE);
        // In MFC SetPathName also sets the title from the file name, so the client's title has to
        // follow it.
        if (title && *title)
            m_pDoc->SetTitle(title);
        // With flags 3 and record 10 the merge setting is on and the database moves to record 10;
        // with flags 1 the record argument is ignored.
        if (flags & 2)
            m_pDoc->GetDatabase()->MoveToRecord(record);
    } else {
        EmptyDocument();
        COLEErrorManager::Get().SetError(kErrorCannotOpenLabel);
    }
    if (app)
        app->SetOpenMergeDatabase(remembered, FALSE);
    stg->Release();
    return loaded ? GetActiveDocument() : nullptr;
}

BOOL IMarlo::GetEnableEvents() { return g_pAppData ? g_pAppData->m_bEventsEnabled : FALSE; }

void IMarlo::SetEnableEvents(BOOL enable)
{
    // A client's true can arrive as -1 (VARIANT_TRUE), so it is brought to TRUE before being
    // stored.
    if (g_pAppData)
        g_pAppData->m_bEventsEnabled = enable ? TRUE : FALSE;
}

LPDISPATCH IMarlo::PrinterSystem()
{
    CMarloApp* app = AfxGetMarloApp();
    CPrintersManager* manager = app ? app->GetPrintersManager() : nullptr;
    // The application keeps the manager, so TRUE adds a reference that the client can release
    // without affecting it.
    return manager ? manager->GetIDispatch(TRUE) : nullptr;
}

CString IMarlo::GetDefaultExt() { return g_pAppData ? g_pAppData->GetDefaultExt() : CString(); }
