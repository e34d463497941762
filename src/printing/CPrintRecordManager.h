// CPrintRecordManager: turns the document's print requests into printer output. A print run
// (StartJob .. EndJob) is one printer document; each record of the run is reshaped into runs of
// label positions on pages, the values of every label of a run are computed before the run is
// drawn, and the run is drawn object by object. One manager serves every document of the
// application; a process-wide pointer to it serves the abort procedure.
//
// Spooler printers (the PDF and PNG file printers and CUPS queues) are printed here; a thermal
// printer's quantity rules and page loop plug in at PrintKrvRecords.
#pragma once
#include "document/PrintServices.h"
#include "printing/CLabelJob.h"
#include "printing/CPageDesc.h"
#include "printing/CPocSettings.h"

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class CDrawObject;
class CFormat;
class CLabelDoc;

class CPrintRecordManager : public IPrintRecordManager {
public:
    CPrintRecordManager();
    ~CPrintRecordManager() override;
    CPrintRecordManager(const CPrintRecordManager&) = delete;
    CPrintRecordManager& operator=(const CPrintRecordManager&) = delete;
    // How many of a stock's values a run follows (its paper and where its labels lie on it).
    static constexpr size_t kStockFields = 13;

    // ask: non-zero asks the output-file question (the request's update flags, bits 8 to 15).
    BOOL StartJob(QnPrinter* printer, BOOL bMerge, BOOL bContinuous, DWORD ask) override;
    BOOL IsMergeRunning() const override { return m_bMerge; }
    BOOL PrintRecord(CLabelJob* request, BOOL bPrompted) override;
    BOOL EndJob() override;
    BOOL IsAborted() override { return m_bAborted; }
    // A client's cancel that arrives while a print request runs (an automation client's Cancel,
    // or its hang-up): the run ends as a cancel in the progress event does. Outside a request
    // it does nothing.
    void CancelRun() { if (m_bBusy) m_bAborted = TRUE; }
    BOOL IsBusy() const override { return m_bBusy; }
    void DiscardOutput() override { m_bDiscard = TRUE; }
    // Whether a label's layout, not only its field values, can change from label to label: a
    // text of several runs of which one shows a variable (the others move with its width), or
    // an image from a variable placed by another anchor than its top left corner and not
    // stretched to its frame.
    static BOOL HasVaryingLayout(const CLabelDoc* doc);
    void SetOutputFile(const CString& name) override;
    void GetDocInfo(DOCINFO* info) override;
    // Print output files are written for thermal printers only. FALSE when no file was
    // written or a post-process command failed (what each command did: GetPofCommandResults).
    BOOL GeneratePOF(QnPrinter* printer, LPCTSTR file) override;

    // The abort procedure handed to the printer, which asks it while it waits (for its port):
    // serves the clients first as the run does between labels (see SetRunServiceHook), then
    // answers FALSE once the run is cancelled. A client's call other than Cancel made then is
    // refused as Busy, never run in the middle of a record.
    static BOOL PrintAbortProc(void* dc, int error);
    // The manager the abort procedure asks; none once it is gone.
    static CPrintRecordManager* GetCurrent();
    // The engine stops (a stop signal): the run under way ends as a cancel, and from now on the
    // abort procedure answers FALSE, so that no printer waits for its port any more, also while
    // the shut-down ends the runs left open.
    static void StopRuns();
    // What the program does now and then while a request runs (at most every
    // kRunServiceIntervalMs, after a label position is drawn and while the printer waits for its
    // port, through the abort procedure): the automation server reads what
    // its clients sent meanwhile, so that a client's Cancel or hang-up ends a run that has no
    // event sink to wait for. Calls other than Cancel answer Busy then; nothing of the document
    // runs. None by default.
    static void SetRunServiceHook(std::function<void()> hook);
    static constexpr int kRunServiceIntervalMs = 20;

    const CPageDesc& GetPageDesc() const { return *m_pPage; }
    const CLabelJob& GetPerPageJob() const { return *m_pPerPageJob; }
    // The last progress reported (percent) and how many reports were made in the run.
    short GetLastPercent() const { return m_nLastPercent; }

    // ---- print output files
    // Where the description file comes from; the running engine's settings by default.
    void SetPocConfigSource(std::function<CPocConfig()> source) { m_pocConfigSource = std::move(source); }
    // The next print output file's description file was named by a client.
    void SetPocChosenByClient(BOOL chosen) { m_bPocChosenByClient = chosen; }
    // The next print output file uses this description file, named by a client, in place of the
    // settings' one (for that file only; empty: the settings' one).
    void SetClientPocFile(const CString& file) override
    {
        m_strClientPocFile = file;
        m_bPocChosenByClient = !file.IsEmpty();
    }
    const std::vector<CPocCommandResult>& GetPofCommandResults() const { return m_pofResults; }
    // The full path of the last print output file written (empty when none was).
    const CString& GetPofPath() const { return m_strPofPath; }

protected:
    // A thermal printer's quantity rules and page loop (CPrintRecordManagerKrv.cpp).
    virtual BOOL PrintKrvRecords();

private:
    BOOL OpenPofJob(QnPrinter* printer, LPCTSTR file, const CPocConfig& config);
    // The print output file's row of labels, of the document's current record.
    BOOL RenderPofRow();
    BOOL DrawPofRow();
    BOOL ClosePofJob(BOOL bDrawn, const CPocConfig& config);
    void DiscardPofFiles();
    BOOL RunStartJob(QnPrinter* printer, BOOL bMerge, BOOL bContinuous, DWORD ask);
    BOOL RunPrintRecord(CLabelJob* request, BOOL bPrompted);
    BOOL RunEndJob();
    BOOL RefuseNestedCall() const;
    BOOL PrepareOutput(DWORD ask);
    void SetWinQuantities();
    BOOL PrintWinRecords();
    // A stock changed inside the open run (between its print requests) is followed: a page left
    // open on the old paper is ended, and the printer takes the new paper before the next page
    // starts. FALSE when the open page cannot be ended.
    BOOL FollowStock();
    BOOL StartWinPage(DWORD perPage);
    // What starting a page takes on either printer: a page is wanted (one is pending, or the run
    // is a merge, a prompted or a continuous one), the run is not aborted and the printer has
    // an open page.
    BOOL PageWanted() const;
    BOOL OpenPage();
    // The values of every label from the page's first position to its last.
    BOOL PrintPositionValues();
    // Counts the run of n labels just drawn and ends the page once it is full. endPageOk: the
    // lowest answer of the printer's EndPage that is not a failure.
    BOOL CountRun(ULONGLONG n, DWORD perPage, int endPageOk);
    // Ends the open page (FALSE when the run was aborted or the printer failed); a page whose
    // EndPage answers below endPageOk failed.
    BOOL EndFullPage(int endPageOk);
    // The object takes the value of label index (from 1) of the run; TRUE when it is then drawn
    // there: it lies on the label and, with bSkipEmpty, has an extent.
    BOOL TakeLabelValue(CDrawObject* obj, LONG index, BOOL bSkipEmpty);
    BOOL RenderPage();
    void ReportProgress();
    // Runs the run-service hook, at most every kRunServiceIntervalMs.
    void ServeClients();
    void ReleaseJob();
    void Unbind();
    DWORD LabelsPerPage() const;
    // The thermal printer's side of a record (CPrintRecordManagerKrv.cpp).
    DWORD ComputeKrvVariation(BOOL* differ);
    BOOL SetKrvQuantities();
    BOOL StepKrvRunValues();
    BOOL StartKrvPage(DWORD perPage);
    BOOL RunKrvPages();
    BOOL RunKrvPasses();
    BOOL RunKrvLabelParts();
    void SendKrvLayoutHint();
    IVariableFieldServices* Variables() const;

    // Set while StartJob, PrintRecord or EndJob runs; a call of these made meanwhile (from an
    // event the run fires) is refused.
    BOOL m_bBusy = FALSE;
    LONG m_nJobQuery = 0;
    BOOL m_bAborted = FALSE;
    // The run's request failed: EndJob abandons the printer document.
    BOOL m_bDiscard = FALSE;
    BOOL m_bModeChanged = FALSE;
    BOOL m_bPrompted = FALSE;
    BOOL m_bMerge = FALSE;
    BOOL m_bContinuous = FALSE;
    DWORD m_dwVariation = 0;
    // While the copies of one label go to the printer in parts: the copies of the whole label,
    // after which the counters step (0: the run's own label copies).
    DWORD m_dwKrvLabelCopies = 0;
    WORD m_wSavedDisplayMode = 0;
    ULONGLONG m_nProgressDenominator = 0;
    ULONGLONG m_nProgressCounter = 0;
    ULONGLONG m_nDone = 0;
    short m_nLastPercent = 0;
    std::chrono::steady_clock::time_point m_lastService{};
    int m_nMaxCopies = 0;
    BOOL m_bDriverCopies = FALSE;
    SHORT m_nDevModeCopies = 0;
    QnPrinter* m_pPrinter = nullptr;
    CLabelDoc* m_pDoc = nullptr;
    IVariableFieldServices* m_pVariables = nullptr;
    CFormat* m_pFormat = nullptr;
    // The stock as the run last laid its pages out: its paper (orientation, paper code, page
    // width and height, hundredths of a millimetre) and where its labels lie on it.
    std::array<LONG, kStockFields> m_stock{};
    CLabelJob* m_pRequest = nullptr;
    std::unique_ptr<CPageDesc> m_pPage;
    std::unique_ptr<CLabelJob> m_pRunningJob;
    std::unique_ptr<CLabelJob> m_pPerPageJob;
    // The document information and the texts it points at, owned for the run.
    CString m_strDocName;
    CString m_strOutput;
    DOCINFO m_docInfo{};

    // The print output file being written: its final path, the driver's data and the variables'
    // description (both temporary, beside it).
    std::function<CPocConfig()> m_pocConfigSource;
    BOOL m_bPocChosenByClient = FALSE;
    CString m_strClientPocFile;
    CString m_strPofPath;
    CString m_strPofData;
    CString m_strPofVariables;
    std::vector<CPocCommandResult> m_pofResults;
};
