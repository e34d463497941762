#include "printing/CPrintRecordManager.h"

#include "core/CDbgReport.h"
#include "core/CMarloApp.h"
#include "core/KernelClients.h"
#include "document/CFormat.h"
#include "document/CLabelDoc.h"
#include "drawing/CDrawObList.h"
#include "drawing/CDrawObject.h"
#include "drawing/CDrawText.h"
#include "printing/QnPrinter.h"
#include "platform/system/Profile.h"
#include "variables/CVariableFieldManager.h"
#include "printing/PrintingCodes.h"
#include "core/EngineSettings.h"

#include <algorithm>
#include <limits>

namespace {

// Driver commands: the thermal driver's job query.
constexpr int kEscapeJobQuery = 0x2029;
// Each object before it is drawn, for a driver whose job query answered non-zero.
constexpr int kEscapeObjectAnnounce = 0x202A;
// The time-out of shared files, for the driver.
constexpr int kEscapeSharedTimeOut = 0x200E;

// The error code of a label value an object cannot draw (data its symbology refuses).
constexpr WORD kErrorValueRefused = 1413;
CPrintRecordManager* g_pCurrentManager = nullptr;
// Set once the engine stops: every wait of a printer ends.
bool g_bStopping = false;
// A stock as a print run lays its pages out: first the paper (what goes into the printer's
// device mode: orientation, paper code, page width and height), then where the labels lie on it.
constexpr size_t kPaperFields = 4;
std::array<LONG, CPrintRecordManager::kStockFields> StockOf(const CFormat& f)
{
    return {f.m_nOrientation, f.m_nPaperCode,  f.m_nPageWidth, f.m_nPageHeight, f.m_nLabelWidth,
            f.m_nLabelHeight, f.m_nColumns,    f.m_nRows,      f.m_nMarginLeft, f.m_nMarginTop,
            f.m_nHorzGap,     f.m_nVertGap,    f.m_nCorner};
}

std::function<void()>& RunServiceHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

CPrintRecordManager::CPrintRecordManager()
    : m_pPage(std::make_unique<CPageDesc>()), m_pRunningJob(std::make_unique<CLabelJob>(1, 1, 0, 1, 1, 0)),
      m_pPerPageJob(std::make_unique<CLabelJob>(1, 1, 0, 1, 1, 0))
{
    m_nRunFlag = 1;
    g_pCurrentManager = this;
}

CPrintRecordManager::~CPrintRecordManager()
{
    // The abort procedure must never reach a manager that is gone.
    if (g_pCurrentManager == this)
        g_pCurrentManager = nullptr;
}

CPrintRecordManager* CPrintRecordManager::GetCurrent() { return g_pCurrentManager; }

void CPrintRecordManager::SetRunServiceHook(std::function<void()> hook) { RunServiceHook() = std::move(hook); }

BOOL CPrintRecordManager::PrintAbortProc(void*, int)
{
    // A printer that waits for its port asks here: the clients' calls (a Cancel) and a stop
    // signal that arrived meanwhile are served first, so that they can end the wait.
    if (CPrintRecordManager* manager = g_pCurrentManager; manager && !manager->m_bAborted)
        manager->ServeClients();
    CPrintRecordManager* manager = g_pCurrentManager;
    if (g_bStopping) {
        // A run the shut-down ends is cancelled as the run under way was.
        if (manager)
            manager->CancelRun();
        return FALSE;
    }
    return manager && !manager->m_bAborted;
}

void CPrintRecordManager::StopRuns()
{
    g_bStopping = true;
    if (g_pCurrentManager)
        g_pCurrentManager->CancelRun();
}

void CPrintRecordManager::ServeClients()
{
    const auto& hook = RunServiceHook();
    if (!hook)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastService >= std::chrono::milliseconds(kRunServiceIntervalMs)) {
        m_lastService = now;
        hook();
    }
}

void CPrintRecordManager::SetOutputFile(const CString& name)
{
    m_strOutput = name;
    m_docInfo.lpszOutput = m_strOutput.IsEmpty() ? nullptr : m_strOutput.GetString();
}

void CPrintRecordManager::GetDocInfo(DOCINFO* info)
{
    if (!info)
        return;
    info->cbSize = m_docInfo.cbSize;
    info->lpszDocName = m_docInfo.lpszDocName;
    info->lpszOutput = m_docInfo.lpszOutput;
    info->lpszDatatype = m_docInfo.lpszDatatype;
    info->fwType = m_docInfo.fwType;
}

IVariableFieldServices* CPrintRecordManager::Variables() const { return m_pVariables; }

DWORD CPrintRecordManager::LabelsPerPage() const
{
    // A stock without rows or columns holds one label a page.
    const int n = m_pFormat ? m_pFormat->GetLabelsPerPage() : 1;
    return DWORD(std::max(n, 1));
}

void CPrintRecordManager::Unbind()
{
    m_pPrinter = nullptr;
    m_pDoc = nullptr;
    m_pVariables = nullptr;
    m_pFormat = nullptr;
    m_pRequest = nullptr;
}

// ---- the print run

namespace {

// Marks the manager busy for the life of one of its calls.
class CBusyGuard {
public:
    explicit CBusyGuard(BOOL& flag) : m_flag(flag) { m_flag = TRUE; }
    ~CBusyGuard() { m_flag = FALSE; }
    CBusyGuard(const CBusyGuard&) = delete;
    CBusyGuard& operator=(const CBusyGuard&) = delete;

private:
    BOOL& m_flag;
};

} // namespace

BOOL CPrintRecordManager::RefuseNestedCall() const
{
    if (!m_bBusy)
        return FALSE;
    TRACE_TEXT(nullptr, u"PrintRecordManager2: a call made while the manager is printing is refused");
    return TRUE;
}

BOOL CPrintRecordManager::StartJob(QnPrinter* printer, BOOL bMerge, BOOL bContinuous, DWORD ask)
{
    if (RefuseNestedCall())
        return FALSE;
    CBusyGuard busy(m_bBusy);
    return RunStartJob(printer, bMerge, bContinuous, ask);
}

BOOL CPrintRecordManager::PrintRecord(CLabelJob* request, BOOL bPrompted)
{
    if (RefuseNestedCall())
        return FALSE;
    CBusyGuard busy(m_bBusy);
    return RunPrintRecord(request, bPrompted);
}

BOOL CPrintRecordManager::EndJob()
{
    if (RefuseNestedCall())
        return FALSE;
    CBusyGuard busy(m_bBusy);
    return RunEndJob();
}

BOOL CPrintRecordManager::RunStartJob(QnPrinter* printer, BOOL bMerge, BOOL bContinuous, DWORD ask)
{
    TRACE_ENTER(nullptr);
    CLabelDoc* doc = printer ? printer->GetDocument() : nullptr;
    CDocPrintServices* services = doc ? doc->GetPrintServices() : nullptr;
    IVariableFieldServices* variables =
        services && services->variables ? services->variables : doc ? doc->GetVariableServices() : nullptr;
    CFormat* format = doc ? doc->GetFormat() : nullptr;
    if (!printer || !doc || !variables || !format) {
        TRACE_EXIT(nullptr);
        return FALSE;
    }
    m_pPrinter = printer;
    m_pDoc = doc;
    m_pVariables = variables;
    m_pFormat = format;
    m_bMerge = bMerge;
    m_bContinuous = bContinuous;
    m_nJobQuery = printer->IsKrvPrinter() ? LONG(printer->Escape(kEscapeJobQuery, 0, nullptr, nullptr)) : 0;
    m_pPage->Reset(LabelsPerPage());
    m_bAborted = FALSE;
    m_bDiscard = FALSE;
    m_nLastPercent = 0;

    printer->RealizeDevMode(format);
    printer->ResetDC();
    printer->RefreshForJob();
    m_stock = StockOf(*format);
    LONG x = 0, y = 0;
    doc->GetPrintOffset(&x, &y);
    printer->Escape(kEscapeHorzOffset, x, nullptr, nullptr);
    printer->Escape(kEscapeVertOffset, y, nullptr, nullptr);
    doc->FirePrintStart();
    if (!PrepareOutput(ask)) {
        doc->FirePrintState();
        ReleaseJob();
        Unbind();
        TRACE_EXIT(nullptr);
        return FALSE;
    }
    printer->SaveCopies();
    DEVMODEA* dm = printer->GetDevMode();
    m_nDevModeCopies = dm ? dm->dmCopies : 1;
    m_nMaxCopies = printer->GetMaxCopies();
    m_bDriverCopies = m_nMaxCopies >= 2 && !printer->IsDuplex();
    printer->SetParentWindow(nullptr);
    // Only a negative answer is a refusal: a thermal driver may answer 0 for a job it took.
    if (printer->StartDoc(&m_docInfo) < 0) {
        // The printer did not take the job (a thermal driver refuses one whose RFID tag data can
        // never fit its tag): the client learns why the print answers FALSE.
        doc->SetPrintError(kErrorPrinterFailed);
        printer->AbortDoc();
        ReleaseJob();
        Unbind();
        TRACE_EXIT(nullptr);
        return FALSE;
    }
    m_wSavedDisplayMode = variables->GetDisplayMode();
    m_bModeChanged = FALSE;
    if (m_wSavedDisplayMode != kDisplayValues) {
        // While printing, objects show the variables' values, never their names.
        variables->SetDisplayMode(kDisplayValues);
        m_bModeChanged = TRUE;
    }
    TRACE_EXIT(nullptr);
    return TRUE;
}

BOOL CPrintRecordManager::PrepareOutput(DWORD ask)
{
    m_nProgressCounter = 0;
    m_nProgressDenominator = m_pDoc->GetObjectList() ? ULONGLONG(m_pDoc->GetObjectList()->GetCount()) : 0;
    if (m_pDoc->HasRFTag())
        ++m_nProgressDenominator;
    if (m_pFormat->IsSizeEmpty() || m_nProgressDenominator == 0)
        return FALSE;
    // The document information of the run: the document's title and the output file the
    // request named (the printer may answer another one).
    m_strDocName = m_pDoc->GetTitle();
    m_docInfo.cbSize = sizeof(DOCINFO);
    m_docInfo.lpszDocName = m_strDocName.GetString();
    m_docInfo.lpszOutput = m_strOutput.IsEmpty() ? nullptr : m_strOutput.GetString();
    m_docInfo.lpszDatatype = nullptr;
    m_docInfo.fwType = 0;
    // A driver's settings file in the devices folder may turn the output-file question off.
    CString devices = m_pPrinter->DevicesPath();
    if (!devices.IsEmpty() && devices.Right(1) != u"/" && devices.Right(1) != u"\\")
        devices += u"/";
    const CString driverIni = devices + m_pPrinter->GetDriverName() + u".ini";
    // (a missing file answers the default)
    const BOOL noPrompt = !m_pPrinter->GetDriverName().IsEmpty() &&
                          GetPrivateProfileInt(u"general", u"NoPrompt", 0, driverIni) != 0;
    if (!m_pPrinter->PromptOutputFile(&m_docInfo, ask != 0 && !noPrompt ? TRUE : FALSE))
        return FALSE;
    // Owned copies of what the printer answered.
    m_strDocName = m_docInfo.lpszDocName ? CString(m_docInfo.lpszDocName) : CString();
    m_docInfo.lpszDocName = m_strDocName.GetString();
    if (m_docInfo.lpszOutput && m_docInfo.lpszOutput != m_strOutput.GetString())
        m_strOutput = CString(m_docInfo.lpszOutput);
    m_docInfo.lpszOutput = m_strOutput.IsEmpty() ? nullptr : m_strOutput.GetString();
    // The driver waits for shared files as long as the engine does.
    LONG timeOut = 5000;
    if (CMarloApp* app = AfxGetMarloApp())
        if (IVokProfiles* profiles = app->GetProfiles())
            timeOut = LONG(profiles->GetLngValue(kSettingSharedFileTimeOut));
    m_pPrinter->Escape(kEscapeSharedTimeOut, std::clamp<LONG>(timeOut, 0, 32767), nullptr, nullptr);
    return m_pPrinter->SetAbortProc(reinterpret_cast<void*>(&CPrintRecordManager::PrintAbortProc)) != 0;
}

void CPrintRecordManager::ReleaseJob()
{
    if (m_pVariables)
        m_pVariables->ClearJobValues();
    m_strDocName = CString();
    m_strOutput = CString();
    m_docInfo.lpszDocName = nullptr;
    m_docInfo.lpszOutput = nullptr;
}

BOOL CPrintRecordManager::RunEndJob()
{
    TRACE_ENTER(nullptr);
    BOOL result = FALSE;
    if (m_pDoc && m_pVariables && m_pPrinter) {
        if (!m_bAborted && m_pPrinter->IsKrvPrinter() && m_pPrinter->Escape(0x2028, 0, nullptr, nullptr) != 0)
            m_bAborted = TRUE;
        if (!m_bAborted && !m_bDiscard) {
            if (m_pPage->GetPageOpen() && m_pPrinter->EndPage() <= 0) {
                m_pPrinter->AbortDoc();
                m_pVariables->RestoreSavedValues();
            } else {
                m_pPage->SetPageOpen(FALSE);
                m_pPage->SetPageFull(FALSE);
                // Only a document the printer took whole is a success: a spooler or file
                // failure answers -1, which is no success.
                result = m_pPrinter->EndDoc() > 0 ? TRUE : FALSE;
            }
        } else {
            m_pPrinter->AbortDoc();
            m_pVariables->RestoreSavedValues();
        }
        ReleaseJob();
        m_pPrinter->RestoreCopies();
        if (m_bModeChanged) {
            m_pVariables->SetDisplayMode(m_wSavedDisplayMode);
            m_bModeChanged = FALSE;
        }
        m_pDoc->FirePrintState();
    }
    m_bMerge = FALSE;
    m_bDiscard = FALSE;
    m_pPage->ResetAfterRun();
    Unbind();
    TRACE_EXIT(nullptr);
    return result;
}

// ---- one record

BOOL CPrintRecordManager::RunPrintRecord(CLabelJob* request, BOOL bPrompted)
{
    m_pRequest = request;
    if (!request || !m_pDoc || !m_pPrinter)
        return FALSE;
    m_nProgressDenominator = m_pDoc->GetObjectList() ? ULONGLONG(m_pDoc->GetObjectList()->GetCount()) : 0;
    if (m_pDoc->HasRFTag())
        ++m_nProgressDenominator;
    if (m_nProgressDenominator == 0 || request->GetQuantity() == 0)
        return FALSE;
    m_nProgressCounter = 0;
    if (request->GetLabelCopies() == 0)
        request->SetLabelCopies(1);
    if (request->GetPageCopies() == 0)
        request->SetPageCopies(1);
    m_nDone = 0;
    m_pPerPageJob->SetQuantity(request->GetQuantity());
    m_pPerPageJob->SetLabelCopies(request->GetLabelCopies());
    m_pPerPageJob->SetPageCopies(request->GetPageCopies());
    m_pRunningJob->SetCutInterval(request->GetCutInterval());
    m_bPrompted = bPrompted;
    if (m_pPrinter->IsKrvPrinter())
        return PrintKrvRecords();
    if (!FollowStock())
        return FALSE;
    SetWinQuantities();
    m_nProgressDenominator *= std::max<ULONGLONG>(m_pPerPageJob->GetTotal(), 1);
    // The counters repeat their values over the copies of a label as the record is drawn:
    // page copies drawn by the engine are label copies now.
    m_pVariables->ResetCounterRepeats(LONG(std::min<DWORD>(m_pPerPageJob->GetLabelCopies(), 0x7FFFFFFF)));
    const BOOL printed = PrintWinRecords();
    m_pRequest = nullptr;
    return printed && !m_bAborted;
}

void CPrintRecordManager::SetWinQuantities()
{
    m_dwVariation = 1;
    const DWORD pageCopies = m_pRequest->GetPageCopies();
    ULONGLONG labelCopies = m_pRequest->GetLabelCopies();
    SHORT copies = 1;
    if (pageCopies > 1) {
        // Page copies the driver cannot make (a file printer makes none) are drawn as label
        // copies, so that none is lost, and so are those of a label whose counters count every
        // printed copy. The caller's request keeps its numbers: a merge hands the same request
        // to every record.
        if (m_bDriverCopies && pageCopies <= DWORD(std::min(m_nMaxCopies, 0x7FFF)) &&
            m_pVariables->GetCountAlwaysCount() == 0)
            copies = SHORT(pageCopies);
        else
            labelCopies *= pageCopies;
    }
    DEVMODEA* dm = m_pPrinter->GetDevMode();
    if (dm && dm->dmCopies != copies) {
        m_pPrinter->SetDevModeCopies(copies);
        m_pPrinter->ResetDC();
    }
    labelCopies = std::min<ULONGLONG>(labelCopies, std::numeric_limits<DWORD>::max());
    m_pPerPageJob->SetLabelCopies(DWORD(labelCopies));
    m_pPerPageJob->SetTotal(labelCopies * m_pRequest->GetQuantity());
    m_pPerPageJob->SetPageCopies(1);
}

BOOL CPrintRecordManager::FollowStock()
{
    if (!m_pFormat)
        return TRUE;
    const std::array<LONG, kStockFields> stock = StockOf(*m_pFormat);
    if (stock == m_stock)
        return TRUE;
    // The labels of the new stock cannot go on the page of the old one, even on the same paper
    // (they lie elsewhere on it): it ends here, and the next label starts a page of its own at
    // the first position.
    if (m_pPage->GetPageOpen()) {
        if (!EndFullPage(1))
            return FALSE;
        m_pPage->SetFirstPosition(1);
    }
    const bool paperChanged = !std::equal(stock.begin(), stock.begin() + kPaperFields, m_stock.begin());
    m_stock = stock;
    if (!paperChanged)
        return TRUE;
    m_pPrinter->RealizeDevMode(m_pFormat);
    m_pPrinter->ReadPrintingOffset();
    TRACE_TEXT(nullptr, CString::Formatted(u"PrintRecordManager2: the stock changed inside the run: the next page is "
                                           u"%ld x %ld (hundredths of a millimetre, orientation %ld)",
                                           long(stock[2]), long(stock[3]), long(stock[0])));
    return TRUE;
}

BOOL CPrintRecordManager::PageWanted() const
{
    return m_pPage->GetNewPagePending() || m_bMerge || m_bPrompted || m_bContinuous;
}

BOOL CPrintRecordManager::OpenPage()
{
    if (m_bAborted)
        return FALSE;
    // A page is started only when none is open: the printer refuses a second start on an
    // open page (a thermal printer would make a second label) and ends the document with it.
    if (!m_pPage->GetPageOpen() && m_pPrinter->StartPage() <= 0) {
        m_pDoc->SetPrintError(kErrorPrinterFailed);
        return FALSE;
    }
    m_pPage->SetNewPagePending(FALSE);
    m_pPage->SetPageOpen(TRUE);
    return TRUE;
}

BOOL CPrintRecordManager::PrintPositionValues()
{
    // The values of every label of the run, by label index from 1.
    const LONG labels = LONG(m_pPage->GetLastPosition()) - LONG(m_pPage->GetFirstPosition()) + 1;
    const LONG copies = LONG(std::min<DWORD>(m_pPerPageJob->GetLabelCopies(), 0x7FFFFFFF));
    return m_pVariables->PrintRun(std::max<LONG>(labels, 0), copies);
}

BOOL CPrintRecordManager::CountRun(ULONGLONG n, DWORD perPage, int endPageOk)
{
    const DWORD first = m_pPage->GetFirstPosition();
    if (m_pDoc->GetAutoPageIncrement() && first + n > perPage) {
        m_pPage->SetPageFull(TRUE);
        m_nDone += perPage - first + 1;
    } else {
        m_nDone += n;
    }
    if (m_pPage->GetPageFull() && !EndFullPage(endPageOk))
        return FALSE;
    m_pPage->NextPosition(perPage);
    return TRUE;
}

BOOL CPrintRecordManager::EndFullPage(int endPageOk)
{
    if (m_bAborted)
        return FALSE;
    if (m_pPrinter->EndPage() < endPageOk) {
        m_pDoc->SetPrintError(kErrorPrinterFailed);
        return FALSE;
    }
    m_pPage->SetNewPagePending(TRUE);
    m_pPage->SetPageOpen(FALSE);
    m_pPage->SetPageFull(FALSE);
    return TRUE;
}

BOOL CPrintRecordManager::StartWinPage(DWORD perPage)
{
    (void)perPage;
    if (!PageWanted() || !OpenPage() || !PrintPositionValues())
        return FALSE;
    if (m_pDoc->GetAutoPageIncrement())
        m_pPage->NextPage();
    return TRUE;
}

BOOL CPrintRecordManager::PrintWinRecords()
{
    const DWORD perPage = LabelsPerPage();
    const ULONGLONG total = m_pPerPageJob->GetTotal();
    m_nDone = 0;
    ULONGLONG n = m_pPage->ComputeRun(total, 0, perPage);
    if (!StartWinPage(perPage))
        return FALSE;
    for (;;) {
        // The spooler's EndPage answers a positive number for a page it took.
        if (!RenderPage() || !CountRun(n, perPage, 1))
            return FALSE;
        if (m_nDone >= total)
            return TRUE;
        n = m_pPage->ComputeRun(total, m_nDone, perPage);
        if (!StartWinPage(perPage))
            return FALSE;
    }
}

void CPrintRecordManager::ReportProgress()
{
    ++m_nProgressCounter;
    // Rounded to the nearest percent; with nothing to count (no drawing operations) the
    // progress is 0 %, never a division by zero.
    const ULONGLONG d = m_nProgressDenominator;
    const ULONGLONG percent = d ? (m_nProgressCounter * 100 + d / 2) / d : 0;
    m_nLastPercent = short(std::min<ULONGLONG>(percent, 0x7FFF));
    short cancel = 0;
    m_pDoc->FireLabelPrinted(m_nLastPercent, &cancel);
    if (cancel)
        m_bAborted = TRUE;
    ServeClients();
}

BOOL CPrintRecordManager::TakeLabelValue(CDrawObject* obj, LONG index, BOOL bSkipEmpty)
{
    obj->UpdateFromVariable(index, m_bModeChanged);
    // Where the object lies and whether it has an extent follow the value of the label it
    // draws: a rectangle an earlier value left (an empty barcode of a failed job, another
    // printer's measure, the previous record) neither hides nor places it.
    return obj->IntersectsLabel() && !(bSkipEmpty && obj->IsComputedRectEmpty());
}

BOOL CPrintRecordManager::RenderPage()
{
    TRACE_ENTER(nullptr);
    LONG x = 0, y = 0;
    m_pDoc->GetPrintOffset(&x, &y);
    const CPoint printing = m_pPrinter->GetPrintingOffset();
    CDrawObList* objects = m_pDoc->GetObjectList();
    BOOL result = TRUE;
    const DWORD first = m_pPage->GetFirstPosition();
    const DWORD last = m_pPage->GetLastPosition();
    for (POSITION pos = objects ? objects->GetHeadPosition() : nullptr; pos && result;) {
        auto* obj = static_cast<CDrawObject*>(objects->GetNext(pos));
        if (m_bAborted || !obj) {
            result = FALSE;
            break;
        }
        if (m_nJobQuery != 0) {
            // The driver asked to learn every object before it is drawn, printable or not: a
            // text's word-wrap flag (0 for other objects) and the object's name.
            const auto* text = dynamic_cast<const CDrawText*>(obj);
            const QByteArray name = obj->GetName().ToAnsi();
            m_pPrinter->Escape(kEscapeObjectAnnounce, text && text->IsWordWrap() ? 1 : 0, name.constData(), nullptr);
        }
        if (!obj->IsPrintable())
            continue;
        // An empty computed rectangle draws nothing on a spooled printer; a thermal printer may
        // still draw the object (its printer font or barcode measures itself).
        const BOOL skipEmpty = !m_pPrinter->IsKrvPrinter();
        BOOL again = TRUE;
        for (LONG pass = 1; again && pass <= kMaxPasses && !m_bAborted; ++pass) {
            // The last label drawn in the pass decides whether the object asks for another.
            again = FALSE;
            for (DWORD p = first; p <= last; ++p) {
                if (m_bAborted) {
                    result = FALSE;
                    break;
                }
                LONG cx = 0, cy = 0;
                m_pFormat->GetLabelOrigin(cx, cy, int(p));
                const LONG index = LONG(p - first + 1);
                if (!TakeLabelValue(obj, index, skipEmpty))
                    continue;
                const POINT offset{cx - printing.x + x, cy - printing.y + y};
                again = obj->Draw(m_pPrinter, index, &offset, pass, 0);
                ReportProgress();
                if (obj->IsValueRefused()) {
                    // A label without a value it was made to show is a wrong label: the record
                    // fails, and the client learns why from the error code.
                    TRACE_TEXT(nullptr, CString(u"PrintRecordManager2: object \"") + obj->GetName() +
                                            CString::Formatted(u"\" cannot draw the value of label %ld", long(index)));
                    m_pDoc->SetPrintError(kErrorValueRefused);
                    result = FALSE;
                    again = FALSE;
                    break;
                }
                if (m_bAborted)
                    break;
            }
        }
    }
    if (m_bAborted)
        result = FALSE;
    TRACE_EXIT(nullptr);
    return result;
}
