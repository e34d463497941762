// The label document's print driver: print requests, the print run in the print-record
// manager, the merge run over the merge database and the print step of one record.
#include "document/CLabelDoc.h"

#include "automation/CIRfTagEvent.h"

#include "core/CAppData.h"
#include "core/CDbgReport.h"
#include "core/EngineMessageBox.h"
#include "core/ResString.h"
#include "document/CFillerGrid.h"
#include "document/PrintServices.h"
#include "printing/CPrintRecordManager.h"

namespace {

constexpr WORD kErrorNoPrinter = 1300;
constexpr WORD kErrorDatabaseNotConnected = 1600;
constexpr UINT kIdsFormValuesInvalid = 0x7C4;
constexpr int kEscapeBatchCopies = 0x202B;

// Clears the application's merge-enable flag for the life of a merge run and puts back what
// it was, however the run ends.
class CMergeEnableGuard {
public:
    CMergeEnableGuard()
    {
        if (g_pAppData) {
            m_bWasSet = (g_pAppData->m_dwRunFlags & APPDATA_RUN_MERGE_ENABLED) != 0;
            g_pAppData->m_dwRunFlags &= ~DWORD(APPDATA_RUN_MERGE_ENABLED);
        }
    }
    ~CMergeEnableGuard()
    {
        if (g_pAppData && m_bWasSet)
            g_pAppData->m_dwRunFlags |= APPDATA_RUN_MERGE_ENABLED;
    }
    CMergeEnableGuard(const CMergeEnableGuard&) = delete;
    CMergeEnableGuard& operator=(const CMergeEnableGuard&) = delete;

private:
    bool m_bWasSet = false;
};

// Sets the RFID sink's printing flag for the life of a document print.
class CRfTagPrintingGuard {
public:
    explicit CRfTagPrintingGuard(IRfTagPrinting* sink) : m_pSink(sink)
    {
        if (m_pSink)
            m_pSink->SetPrintingFlag(1);
    }
    ~CRfTagPrintingGuard()
    {
        if (m_pSink)
            m_pSink->SetPrintingFlag(0);
    }
    CRfTagPrintingGuard(const CRfTagPrintingGuard&) = delete;
    CRfTagPrintingGuard& operator=(const CRfTagPrintingGuard&) = delete;

private:
    IRfTagPrinting* m_pSink;
};

// The document's own RFID sink answers the print job's values while a document print runs.
class CRfTagJobValues {
public:
    explicit CRfTagJobValues(CObjectRfTagEvent* sink) : m_pSink(sink)
    {
        if (m_pSink)
            m_pSink->SetJobValueIndex(1);
    }
    ~CRfTagJobValues()
    {
        if (m_pSink)
            m_pSink->SetJobValueIndex(0);
    }
    CRfTagJobValues(const CRfTagJobValues&) = delete;
    CRfTagJobValues& operator=(const CRfTagJobValues&) = delete;

private:
    CObjectRfTagEvent* m_pSink;
};

// A print request under the protocol.
BOOL PrintUnderProtocol(IPrintRecordManager* manager, IVariableFieldServices* variables, QnPrinter* printer,
                        CLabelJob* job, BOOL bPrompted)
{
    CPrintRequestScope request(variables, job, printer && printer->IsKrvPrinter());
    if (!request.IsBegun())
        return FALSE;
    const BOOL printed = manager->PrintRecord(job, bPrompted);
    return request.End(printed) && printed;
}

LPTSTR DuplicateText(LPCTSTR text)
{
    if (!text)
        return nullptr;
    const size_t n = std::char_traits<char16_t>::length(text);
    auto* copy = new char16_t[n + 1];
    std::char_traits<char16_t>::copy(copy, text, n + 1);
    return copy;
}

// Marks the document as printing for the life of a print call.
class CPrintingGuard {
public:
    explicit CPrintingGuard(BOOL& flag) : m_flag(flag) { m_flag = TRUE; }
    ~CPrintingGuard() { m_flag = FALSE; }
    CPrintingGuard(const CPrintingGuard&) = delete;
    CPrintingGuard& operator=(const CPrintingGuard&) = delete;

private:
    BOOL& m_flag;
};

} // namespace

BOOL CLabelDoc::IsPrintBusy() const
{
    return m_bPrinting || (m_pPrintRecordManager && m_pPrintRecordManager->IsBusy());
}

BOOL CLabelDoc::RefuseNestedPrint() const
{
    // The print-record manager serves every document: a print call of any document made from
    // an event of a run under way would rebind or end that run in the middle of a record.
    if (!IsPrintBusy())
        return FALSE;
    // No error code has a text that says this; the failed result tells the client.
    TRACE_TEXT(this, u"LabelDoc: a print call made while a print of this document is under way is refused");
    return TRUE;
}

int CLabelDoc::PrintModeFromPromptMode(int promptMode)
{
    // A new form grid and the text form give 0; a "Form" stream and TriggerForm give 1 to 3
    // for the same three modes.
    if (promptMode >= 1 && promptMode <= 3)
        return promptMode - 1;
    return promptMode;
}

BOOL CLabelDoc::PrintLabel(CLabelJob* job, BOOL bMerge, BOOL bPageFlag, CString outputFile)
{
    if (RefuseNestedPrint())
        return FALSE;
    CPrintingGuard printing(m_bPrinting);
    return RunPrintLabel(job, bMerge, bPageFlag, outputFile);
}

BOOL CLabelDoc::RunPrintLabel(CLabelJob* job, BOOL bMerge, BOOL bPageFlag, CString outputFile)
{
    if (!job)
        return FALSE;
    CDocPrintServices* services = m_pPrintServices;
    IDocumentEnvironment* env = services && services->environment ? services->environment : GetApplicationEnvironment();
    QnPrinter* printer = services ? services->printer : nullptr;
    IPrintRecordManager* manager = m_pPrintRecordManager;
    if (!printer || printer->ReportPrinterError(FALSE)) {
        TRACE_TEXT(this, u"LabelDoc: no printer can print (none is chosen, or the one chosen could not be set up): nothing is printed");
        env->SetError(kErrorNoPrinter);
        return FALSE;
    }
    if (!manager)
        return FALSE;
    // A merge needs an open source; refusing before the start leaves no job half begun.
    // The document's own merge database unless the services name another source.
    IMergeDatabase* database = services->database ? services->database : GetMergeSource();
    if (bMerge && (!database || !database->HasOpenRecordset())) {
        TRACE_TEXT(this, u"LabelDoc: a merge needs an open data source and no data source is open: nothing is printed");
        env->SetError(kErrorDatabaseNotConnected);
        return FALSE;
    }
    // A prompt mode the print step does not know (a text form can hold one) prints nothing:
    // refused before a job is started that nothing would end.
    const int mode = m_pFillerGrid ? PrintModeFromPromptMode(m_pFillerGrid->PromptMode) : 0;
    if (mode < 0 || mode > 2)
        return FALSE;
    if (!outputFile.IsEmpty())
        manager->SetOutputFile(outputFile);
    if (manager->GetRunFlag() != 0) {
        if (!manager->StartJob(printer, bMerge, bPageFlag, job->GetUpdateFlags() & 0xFF00))
            return FALSE;
        IVariableFieldServices* variables = services->variables ? services->variables : GetVariableServices();
        if (variables)
            variables->BeginPrintRun();
    }

    BOOL result = FALSE;
    try {
        if (bMerge) {
            CMergeEnableGuard mergeDisabled;
            if (!database->MoveFirst()) {
                // An empty source prints nothing and ends the job, as a failed step does.
                TRACE_TEXT(this, u"LabelDoc: the data source has no record to merge: nothing is printed");
                EndFailedJob();
                return FALSE;
            }
            // Every record starts from the quantity the request asked for: a step changes the
            // job's quantity (one label at a time leaves 1), and that must not carry over.
            const DWORD requested = job->GetQuantity();
            for (;;) {
                job->SetQuantity(requested);
                if (!PrintStep(job)) {
                    result = FALSE;
                    break;
                }
                if (!database->MoveNext(FALSE)) {
                    result = TRUE;
                    break;
                }
            }
        } else {
            result = PrintStep(job);
        }
    } catch (...) {
        EndFailedJob();
        throw;
    }
    if (result)
        manager->SetRunFlag(0);
    return result;
}

void CLabelDoc::EndFailedJob()
{
    // The job is over: the next request starts a new one, and a form feed has nothing to end.
    // A run that holds only what this failing request printed (no earlier request of the run
    // succeeded: the run is not marked open yet) is abandoned, so that nothing of a print that
    // answers FALSE is printed (no file, no queued job); the labels of earlier requests that
    // succeeded are printed. What failed has left its own code where it failed.
    if (m_pPrintRecordManager->GetRunFlag() != 0)
        m_pPrintRecordManager->DiscardOutput();
    m_pPrintRecordManager->EndJob();
    m_pPrintRecordManager->SetRunFlag(1);
}

void CLabelDoc::SetPrintError(WORD code)
{
    CDocPrintServices* services = m_pPrintServices;
    IDocumentEnvironment* env = services && services->environment ? services->environment : GetApplicationEnvironment();
    env->SetError(code);
}

BOOL CLabelDoc::EndJobReportingFailure()
{
    IPrintRecordManager* manager = m_pPrintRecordManager;
    const BOOL ended = manager->EndJob();
    // A printer document that did not end normally was not printed: its output could not be
    // written or the queue refused the job. The client learns it from the error code, as it
    // does for a printer that cannot be used at all. A client's own cancel is no error. (A
    // failed request ends its run through EndFailedJob, which leaves the code to what failed.)
    if (!ended && !manager->IsAborted())
        SetPrintError(kErrorNoPrinter);
    return ended;
}

BOOL CLabelDoc::PrintStep(CLabelJob* job)
{
    CDocPrintServices* services = m_pPrintServices;
    IPrintRecordManager* manager = m_pPrintRecordManager;
    if (!job || !services || !services->printer || !m_pFillerGrid || !manager)
        return FALSE;
    // The document's own variables unless the services name others.
    IVariableFieldServices* variables = services->variables ? services->variables : GetVariableServices();
    // The quantities of the reserved variables go into the job, and the job's back into the
    // quantity system variables.
    auto takeQuantities = [variables, job] {
        if (variables) {
            variables->TakeQuantitiesFromVariables(job);
            variables->SetQuantitySystemVariables(job);
        }
    };

    BOOL printed = TRUE;
    const int mode = PrintModeFromPromptMode(m_pFillerGrid->PromptMode);
    switch (mode) {
    case 0:
    case 1:
        takeQuantities();
        if (job->GetQuantity() == 0)
            return TRUE;
        if (mode == 0 && variables && variables->CountPromptedVariables() > 0 && !variables->AreFormValuesValid()) {
            // No window: the message goes to the trace. No error code has a text that says
            // this, so none is recorded; the failed result tells the client.
            EngineMessageBox(kIdsFormValuesInvalid, LoadResString(kIdsFormValuesInvalid), MB_OK);
            printed = FALSE;
        } else {
            printed = PrintUnderProtocol(manager, variables, services->printer, job, mode == 1 ? TRUE : FALSE);
        }
        break;
    case 2: {
        // One label at a time, as many times as the record's own quantity: its reserved
        // quantity variable, else the quantity the step received. A record with quantity 0
        // is skipped, as in the other modes. The job keeps the quantity 1 afterwards.
        DWORD n = 0;
        for (DWORD i = 0; i == 0 || (i < n && printed); ++i) {
            if (variables)
                variables->TakeQuantitiesFromVariables(job);
            if (i == 0)
                n = job->GetQuantity();
            if (n > 0)
                job->SetQuantity(1);
            if (variables)
                variables->SetQuantitySystemVariables(job);
            if (n == 0)
                return TRUE;
            printed = PrintUnderProtocol(manager, variables, services->printer, job, TRUE);
        }
        break;
    }
    default:
        return FALSE;
    }

    if (manager->IsAborted() || !printed) {
        EndFailedJob();
        return FALSE;
    }
    if (variables)
        variables->RefreshQuantitySystemVariables();
    return TRUE;
}

BOOL CLabelDoc::PrintDocument(CLabelJob* job, BOOL bMerge, BOOL bPageFlag, CString outputFile)
{
    if (!job || RefuseNestedPrint())
        return FALSE;
    CPrintingGuard printing(m_bPrinting);
    CDocPrintServices* services = m_pPrintServices;
    QnPrinter* printer = services ? services->printer : nullptr;
    if (!printer || printer->ReportPrinterError(FALSE)) {
        IDocumentEnvironment* env = services && services->environment ? services->environment : GetApplicationEnvironment();
        env->SetError(kErrorNoPrinter);
        return FALSE;
    }
    CRfTagPrintingGuard rfPrinting(services->rfTag);
    // The tag object asks for the values of the labels being printed, not the shown ones.
    CRfTagJobValues rfValues(m_pRfTagSink);
    if (!RunPrintLabel(job, bMerge, bPageFlag, outputFile))
        return FALSE;

    BOOL result;
    const LONG batchCopies = job->GetBatchCopies();
    if (batchCopies > 0 && m_pPrintRecordManager) {
        // The document information outlives the job that FormFeed ends: keep copies of its texts.
        DOCINFO info;
        m_pPrintRecordManager->GetDocInfo(&info);
        std::unique_ptr<char16_t[]> docName(DuplicateText(info.lpszDocName));
        std::unique_ptr<char16_t[]> output(DuplicateText(info.lpszOutput));
        std::unique_ptr<char16_t[]> dataType(DuplicateText(info.lpszDatatype));
        DOCINFO copy;
        copy.cbSize = info.cbSize;
        copy.lpszDocName = docName.get();
        copy.lpszOutput = output.get();
        copy.lpszDatatype = dataType.get();
        copy.fwType = info.fwType;
        result = RunFormFeed();
        SendBatchCopies(batchCopies, copy, TRUE);
    } else {
        result = RunFormFeed();
    }
    IVariableFieldServices* variables = services->variables ? services->variables : GetVariableServices();
    if (job->GetUpdateFlags() == 0 && variables)
        variables->RestoreSavedValues();
    return result;
}

void CLabelDoc::SendBatchCopies(long n, const DOCINFO& docInfo, BOOL bReset)
{
    QnPrinter* printer = m_pPrintServices ? m_pPrintServices->printer : nullptr;
    if (!printer)
        return;
    if (bReset)
        printer->ResetDC();
    if (printer->Escape(kEscapeBatchCopies, -1, nullptr, nullptr) != 0)
        printer->Escape(kEscapeBatchCopies, n, nullptr, const_cast<DOCINFO*>(&docInfo));
}

BOOL CLabelDoc::FormFeed()
{
    if (RefuseNestedPrint())
        return FALSE;
    CPrintingGuard printing(m_bPrinting);
    return RunFormFeed();
}

BOOL CLabelDoc::RunFormFeed()
{
    IPrintRecordManager* manager = m_pPrintRecordManager;
    if (!manager)
        return FALSE;
    const BOOL result = manager->GetRunFlag() == 0 ? EndJobReportingFailure() : FALSE;
    manager->SetRunFlag(1);
    return result;
}

BOOL CLabelDoc::GeneratePOF(CString file, CString folder)
{
    CDocPrintServices* services = m_pPrintServices;
    QnPrinter* printer = services ? services->printer : nullptr;
    if (!printer || !printer->IsKrvPrinter())
        return FALSE;
    if (!folder.IsEmpty()) {
        IDocumentEnvironment* env = services->environment ? services->environment : GetApplicationEnvironment();
        // A bare name is a folder under the application folder; either separator makes a path.
        if (folder.Find(u'\\') < 0 && folder.Find(u'/') < 0)
            folder = env->GetAppPath() + folder;
    }
    if (!m_pPrintRecordManager)
        return FALSE;
    // A description file the client named serves this file only and may not run commands unless
    // the settings allow it. It is not stored as the station's description file: a later call
    // naming none would take it for the station's own and run its commands.
    m_pPrintRecordManager->SetClientPocFile(folder);
    return m_pPrintRecordManager->GeneratePOF(printer, file.IsEmpty() ? nullptr : static_cast<LPCTSTR>(file));
}
