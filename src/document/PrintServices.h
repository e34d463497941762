// What the document's print driver and notifications use of the subsystems around it: the
// print job, the print-record manager, the printer, the variable manager, the merge database,
// the Document automation object, the RFID event sink and the application (error holder,
// settings, user rights), each seen through the calls the document makes of it.
//
// CLabelJob, DOCINFO and QnPrinter are the real classes (printing/). IPrintRecordManager is what
// the document asks of its print-record manager (printing/CPrintRecordManager.h implements it).
// The variable manager, the merge database (through CMergeDatabaseAdapter), the Document object
// and the RFID event sink implement the other interfaces; the application environment records
// errors on the automation error holder (automation/COLEErrorManager.h) and asks settings and
// rights through the application's kernel clients. A document names its collaborators in a
// CDocPrintServices; its printer is its own unless the services name another.
#pragma once
#include "platform/automation/DispArgs.h"
#include "platform/foundation/CObject.h"
#include "platform/foundation/CString.h"
#include "platform/graphics/GdiTypes.h"
#include "printing/CLabelJob.h"
#include "printing/QnPrinter.h"

#include <functional>

// The print-run manager handed to each document.
class IPrintRecordManager {
public:
    virtual ~IPrintRecordManager() = default;
    virtual void SetOutputFile(const CString& name) = 0;
    virtual BOOL StartJob(QnPrinter* printer, BOOL bMerge, BOOL bPageFlag, DWORD flags) = 0;
    virtual BOOL PrintRecord(CLabelJob* job, BOOL bPrompted) = 0;
    virtual BOOL IsAborted() = 0;
    virtual BOOL EndJob() = 0;
    virtual void GetDocInfo(DOCINFO* docInfo) = 0;
    virtual BOOL GeneratePOF(QnPrinter* printer, LPCTSTR file) = 0;
    // The next GeneratePOF uses this description file, named by a client, for that file only
    // (empty: the settings' one).
    virtual void SetClientPocFile(const CString& file) {}
    // TRUE while one of the calls above is under way: a client called from one of its events
    // (any document's, the manager being shared) must not start, print or end another.
    virtual BOOL IsBusy() const { return FALSE; }
    // The run's request failed: the next EndJob abandons the printer document in place of
    // ending it, so that no output of a print that answered FALSE passes for a finished one.
    virtual void DiscardOutput() {}
    // The merge argument of the running job's StartJob (FALSE after EndJob).
    virtual BOOL IsMergeRunning() const { return FALSE; }

    // 1 while no print run is open (after construction and after a form feed), 0 while one is.
    LONG GetRunFlag() const { return m_nRunFlag; }
    void SetRunFlag(LONG flag) { m_nRunFlag = flag; }

protected:
    LONG m_nRunFlag = 1;
};

// One variable, as the variable exchange sees it.
class IDocVariable {
public:
    // The slot's type code: 0 form, free or database value, 1 counter, 2 lookup, 3 date, 4 formula.
    virtual int GetTypeCode() = 0;
    virtual BOOL IsShownInForm() = 0;
    virtual CString GetValueText() = 0;
    virtual BOOL SetValueText(const CString& text) = 0;
    virtual void Compute(BOOL bNotify) = 0;
    virtual ~IDocVariable() = default;
};

// The calls the print step and the variable exchange make of the document's CVariableFieldManager.
class IVariableFieldServices {
public:
    virtual ~IVariableFieldServices() = default;
    virtual void TakeQuantitiesFromVariables(CLabelJob* job) = 0;
    virtual void SetQuantitySystemVariables(CLabelJob* job) = 0;
    virtual int CountPromptedVariables() = 0;
    virtual BOOL AreFormValuesValid() = 0;
    virtual void RefreshQuantitySystemVariables() = 0;
    virtual int RestoreSavedValues() = 0;

    virtual int GetCount() = 0;
    // Every entry of the name map in its order; an empty slot comes with a null variable.
    virtual void ForEachVariable(const std::function<void(const CString& name, IDocVariable* variable)>& visit) = 0;
    // The variable of a slot (name trimmed and upper-cased); NULL without slot or variable.
    virtual IDocVariable* FindVariable(const CString& name) = 0;
    virtual BOOL IsDatabaseField(const CString& name) = 0;
    virtual void GetFormVariableNames(CString& names) = 0;
    // 0x801A names, 0x801B placeholders, 0x801C or 0x801D values.
    virtual WORD GetDisplayMode() = 0;
    virtual void SetDisplayMode(WORD /*mode*/) {}

    // The print-time protocol around one print request (one record's labels): lock the shared
    // files, compute, save the values, the steps before the job; FALSE ends the request with
    // nothing left locked. EndPrintRequest unlocks and runs the steps after the job; it is
    // called once for every BeginPrintRequest that answered TRUE, however the request ended.
    // The print loop calls PrintRun for every run of labels. The defaults do nothing.
    // A print run (a job, from its start to its form feed) begins: the values its requests save
    // are the ones RestoreSavedValues puts back at its end, never those of an earlier run.
    virtual void BeginPrintRun() {}
    virtual BOOL BeginPrintRequest(CLabelJob* /*job*/, BOOL /*bKrvPrinter*/) { return TRUE; }
    virtual BOOL PrintRun(LONG /*labels*/, LONG /*copies*/) { return TRUE; }
    // The end of a print job: the per-label values of its last run are let go.
    virtual void ClearJobValues() {}
    // How many counters count every printed copy (their page copies must be drawn, not made
    // by the driver).
    virtual int GetCountAlwaysCount() { return 0; }
    // The counters repeat each value for that many copies of a label (those that count every
    // copy, never).
    virtual void ResetCounterRepeats(LONG /*copies*/) {}
    // bPrinted FALSE: the request failed; the after-print step is left out.
    virtual BOOL EndPrintRequest(CLabelJob* /*job*/, BOOL /*bPrinted*/) { return TRUE; }
};

// One print request under the variables' print-time protocol: the end step runs once for a
// begin that succeeded, also when the print throws.
class CPrintRequestScope {
public:
    CPrintRequestScope(IVariableFieldServices* variables, CLabelJob* job, BOOL bKrvPrinter)
        : m_pVariables(variables), m_pJob(job)
    {
        m_bBegun = !m_pVariables || m_pVariables->BeginPrintRequest(job, bKrvPrinter);
    }
    ~CPrintRequestScope()
    {
        if (m_pVariables && m_bBegun)
            m_pVariables->EndPrintRequest(m_pJob, FALSE);
    }
    BOOL IsBegun() const { return m_bBegun; }
    // Ends the request now; FALSE when the end step failed.
    BOOL End(BOOL bPrinted)
    {
        if (!m_pVariables || !m_bBegun)
            return m_bBegun;
        m_bBegun = FALSE;
        return m_pVariables->EndPrintRequest(m_pJob, bPrinted);
    }
    CPrintRequestScope(const CPrintRequestScope&) = delete;
    CPrintRequestScope& operator=(const CPrintRequestScope&) = delete;

private:
    IVariableFieldServices* m_pVariables;
    CLabelJob* m_pJob;
    BOOL m_bBegun = FALSE;
};

// The calls the merge run makes of the document's CXDatabase. Each move copies the record it
// arrives at into the variables; MoveNext(FALSE) answers FALSE after the last record, which
// stays current.
class IMergeDatabase {
public:
    virtual ~IMergeDatabase() = default;
    virtual BOOL HasOpenRecordset() = 0;
    virtual BOOL MoveFirst() = 0;
    virtual BOOL MoveNext(BOOL bNoEndRule) = 0;
};

// Any database class with those three members (CXDatabase) seen as the merge run's source.
template <class Database> class CMergeDatabaseAdapter : public IMergeDatabase {
public:
    explicit CMergeDatabaseAdapter(Database* database) : m_pDatabase(database) {}
    BOOL HasOpenRecordset() override { return m_pDatabase && m_pDatabase->HasOpenRecordset(); }
    BOOL MoveFirst() override { return m_pDatabase ? m_pDatabase->MoveFirst() : FALSE; }
    BOOL MoveNext(BOOL bNoEndRule) override { return m_pDatabase ? m_pDatabase->MoveNext(bNoEndRule) : FALSE; }

private:
    Database* m_pDatabase;
};

// The Document automation object's event source (ILabelDoc::FireDocumentEvent): sends the event
// to the connected sinks while the application's events are enabled; sinks may change the
// by-reference arguments.
class ILabelDocEvents {
public:
    virtual ~ILabelDocEvents() = default;
    virtual void FireDocumentEvent(DISPID event, const char* params, const marlo::DispArg* args, size_t count) = 0;
};

// The document's RFID event sink: while its printing flag is set it answers the tag encoder
// with the print job's values.
class IRfTagPrinting {
public:
    virtual ~IRfTagPrinting() = default;
    virtual void SetPrintingFlag(LONG flag) = 0;
};

// What the document asks of the application while it prints and notifies.
class IDocumentEnvironment {
public:
    virtual ~IDocumentEnvironment() = default;
    // Records an automation error code on the engine's error holder.
    virtual void SetError(WORD code) = 0;
    virtual CString GetAppPath() = 0;
    virtual void SetStrValue(long id, const CString& value) = 0;
    // TRUE: the current user may not perform operation n.
    virtual BOOL IsDefinedByUserMask(long n) = 0;
    // The application's option to save the variables with the document.
    virtual BOOL GetSaveVariables() { return FALSE; }
};

// The application object's answers (the default environment of every document).
IDocumentEnvironment* GetApplicationEnvironment();

// The collaborators of one document's print path and notifications; none is owned. A null
// member means the document has none (no printer, no variables, no Document object...); a null
// environment means the application's.
struct CDocPrintServices {
    QnPrinter* printer = nullptr;
    IVariableFieldServices* variables = nullptr;
    IMergeDatabase* database = nullptr;
    ILabelDocEvents* documentObject = nullptr;
    IRfTagPrinting* rfTag = nullptr;
    IDocumentEnvironment* environment = nullptr;
    // The automation object that keeps the document alive (its Application), kept until the
    // client's call ends when an event sink could release it; null: none.
    CCmdTarget* owner = nullptr;
};

// The error code recorded when the form values are not valid in the first prompt mode
// (the engine shows no window for them).
constexpr WORD kErrorFormValuesInvalid = 1700;
