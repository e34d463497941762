// The thermal printer's side of a record: a thermal printer replicates labels, runs counters and
// copies pages itself, so the record's quantities are reshaped into runs the printer repeats,
// only the labels that differ are drawn, and page copies beyond what the printer makes in one
// pass become further passes over the record.
#include "printing/CPrintRecordManager.h"

#include "core/CDbgReport.h"
#include "document/CFormat.h"
#include "document/CLabelDoc.h"
#include "drawing/CDrawImage.h"
#include "drawing/CDrawObList.h"
#include "drawing/CDrawText.h"
#include "printing/QnKrvDC.h"
#include "printing/QnPrinter.h"
#include "variables/CCounter.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "printing/PrintingCodes.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace {

// The driver command of the layout hint: asked with -1, then told 1 (the labels of the pass
// keep one layout) or 0.
constexpr int kEscapeLabelRun = 0x2001;
// An image's anchor at its top left corner, and the ratio mode that stretches it to its frame.
constexpr BYTE kAnchorTopLeft = 0x11;
constexpr LONG kRatioStretched = 1;

// The values of at most this many labels are computed for one run (the variables' job arrays).
constexpr ULONGLONG kMaxRunValues = 31999;
constexpr ULONGLONG kMaxDword = std::numeric_limits<DWORD>::max();

// The labels a request of a split run is a whole number of: the unit given, or, with a cut
// every few pages, the least whole number of both units (when a request can hold it), so that
// every request but the last ends on a cut and the cuts fall where one request would make them.
ULONGLONG RequestUnit(ULONGLONG unit, LONG cutPages, DWORD perPage)
{
    if (cutPages <= 0 || unit == 0)
        return unit;
    const ULONGLONG both = std::lcm(unit, ULONGLONG(cutPages) * perPage);
    return both <= kMaxRunValues ? both : unit;
}

// The labels over which every counter in use shows one value before it steps: the least common
// multiple of their repeats (1 when none repeats), at most one more than a request holds.
ULONGLONG CounterRepeatUnit(CVariableFieldManager* manager)
{
    ULONGLONG unit = 1;
    if (!manager)
        return unit;
    for (const CVariableFieldManager::CPair* p = manager->PGetFirstAssoc(); p; p = manager->PGetNextAssoc(p)) {
        auto* slot = static_cast<CVariableField*>(p->value);
        const CCounter* counter = slot ? slot->GetCounter() : nullptr;
        if (!counter || !counter->IsInUse() || counter->IsCountAlways() || counter->GetRepeat() <= 1)
            continue;
        unit = std::min<ULONGLONG>(std::lcm(unit, ULONGLONG(counter->GetRepeat())), kMaxRunValues + 1);
    }
    return unit;
}

template <class Test> BOOL AnySlot(CVariableFieldManager* manager, Test test)
{
    if (!manager)
        return FALSE;
    for (const CVariableFieldManager::CPair* p = manager->PGetFirstAssoc(); p; p = manager->PGetNextAssoc(p))
        if (auto* slot = static_cast<CVariableField*>(p->value); slot && test(slot))
            return TRUE;
    return FALSE;
}

} // namespace

DWORD CPrintRecordManager::ComputeKrvVariation(BOOL* differ)
{
    CVariableFieldManager* manager = m_pDoc->GetVariableManager();
    *differ = AnySlot(manager, [](CVariableField* s) { return s->UsesCounter(); });
    const BOOL severalPerPage = m_pFormat->GetRowCount() > 1 || m_pFormat->GetColumnCount() > 1;
    // The printer's answer: bit 0 set, it cannot repeat these labels itself.
    DWORD flags = m_pPrinter->SetJobCopies(m_pDoc, severalPerPage);
    if (AnySlot(manager, [](CVariableField* s) { return s->IsPerLabelFormula(); })) {
        *differ = TRUE;
        flags |= 1;
    }
    if (m_pVariables->GetCountAlwaysCount() != 0)
        flags |= 1;
    if (m_pDoc->GetTriggerForm() == 2)
        flags |= 1;
    if (m_pDoc->HasRFTag()) {
        *differ = TRUE;
        flags |= 1;
    }
    const ULONGLONG perPage = LabelsPerPage();
    if (*differ && !(flags & 1) && perPage > 1) {
        // The printer steps its counters by whole pages: each value on whole pages (its labels,
        // label copies times repeat, fill them) or each page showing the same number of values.
        // Other layouts, and a last page the labels do not fill (the printer would print it
        // full, with values the engine goes on to use), are drawn label by label.
        const ULONGLONG copies = std::max<DWORD>(m_pRequest->GetLabelCopies(), 1);
        const ULONGLONG group = copies * CounterRepeatUnit(manager);
        if ((group % perPage != 0 && perPage % group != 0) || copies * m_pRequest->GetQuantity() % perPage != 0)
            flags |= 1;
    }
    return flags;
}

BOOL CPrintRecordManager::SetKrvQuantities()
{
    const DWORD perPage = LabelsPerPage();
    BOOL differ = FALSE;
    m_dwVariation = ComputeKrvVariation(&differ);
    if (m_dwVariation & QnKrvDC::kJobRefusedBit) {
        TRACE_TEXT(nullptr, u"PrintRecordManager2: the printer cannot lay out the labels of this stock");
        m_pDoc->SetPrintError(kErrorPrinterFailed);
        return FALSE;
    }
    // Counters that count every printed copy see page copies as label copies. The request
    // itself keeps its numbers: a merge hands the same request to every record.
    const int countAlways = m_pVariables->GetCountAlwaysCount();
    ULONGLONG labelCopies = m_pRequest->GetLabelCopies();
    ULONGLONG pageCopies = m_pRequest->GetPageCopies();
    if (countAlways != 0) {
        labelCopies = std::min(labelCopies * pageCopies, kMaxDword);
        pageCopies = 1;
    }
    const ULONGLONG quantity = m_pRequest->GetQuantity();
    CLabelJob& per = *m_pPerPageJob;
    per.SetQuantity(DWORD(quantity));
    per.SetLabelCopies(DWORD(labelCopies));
    per.SetTotal(labelCopies * quantity);
    per.SetPageCopies(DWORD(pageCopies));
    m_pRunningJob->SetCutInterval(m_pRequest->GetCutInterval());
    m_pRunningJob->SetQuantity(DWORD(quantity));

    if (!differ && m_bDriverCopies && per.GetTotal() % perPage == 0) {
        // Identical pages: one page is drawn and the printer prints it pages x copies times.
        const ULONGLONG pages = std::max<ULONGLONG>(per.GetTotal() / perPage, 1);
        if (pageCopies * pages <= kMaxDword) {
            per.SetTotal(perPage);
            per.SetLabelCopies(1);
            per.SetPageCopies(DWORD(pageCopies * pages));
            per.SetQuantity(DWORD(quantity / pages));
        }
    } else if ((m_dwVariation & 1) && labelCopies % perPage == 0 && m_pPage->GetFirstPosition() == 1 &&
               countAlways == 0) {
        // The copies of each label fill whole pages: one page per label, copied by the printer.
        const ULONGLONG k = labelCopies / perPage;
        if (k > 0 && pageCopies * k <= kMaxDword) {
            per.SetTotal(per.GetTotal() / k);
            per.SetLabelCopies(perPage);
            per.SetPageCopies(DWORD(pageCopies * k));
        }
    }
    return TRUE;
}

BOOL CPrintRecordManager::StepKrvRunValues()
{
    const DWORD labelCopies = m_dwKrvLabelCopies ? m_dwKrvLabelCopies : m_pPerPageJob->GetLabelCopies();
    const LONG copies = LONG(std::min<DWORD>(labelCopies, 0x7FFFFFFF));
    if (m_dwVariation & 1)
        return PrintPositionValues();
    // The printer repeats the run: the values of every label it prints are stepped, so that
    // the counters go on after the record from where the printer left them.
    if (m_pPerPageJob->GetTotal() > kMaxRunValues) {
        TRACE_TEXT(nullptr, u"PrintRecordManager2: too many labels in one printer-repeated run");
        m_pDoc->SetPrintError(kErrorPrinterFailed);
        return FALSE;
    }
    return m_pVariables->PrintRun(LONG(m_pPerPageJob->GetTotal()), copies);
}

BOOL CPrintRecordManager::StartKrvPage(DWORD)
{
    if (!PageWanted())
        return FALSE;
    // The printer learns the stock and the run it repeats through its device mode.
    m_pPrinter->RealizeDevMode(m_pFormat);
    if (m_pPrinter->ApplyJobToDevMode(m_dwVariation, m_pRunningJob.get(), FALSE))
        m_pPrinter->ResetDC();
    if (!OpenPage() || !StepKrvRunValues())
        return FALSE;
    if (m_pDoc->GetAutoPageIncrement())
        m_pPage->NextPage();
    return TRUE;
}

BOOL CPrintRecordManager::RunKrvPages()
{
    CLabelJob& per = *m_pPerPageJob;
    const ULONGLONG total = per.GetTotal();
    if ((m_dwVariation & 1) || total <= kMaxRunValues || m_pPage->GetFirstPosition() != 1)
        return RunKrvPasses();
    // The printer starts each request with a fresh value of its counters, shown on as many
    // labels as a value is repeated over: a request ends where the engine's counters step.
    const ULONGLONG repeat = CounterRepeatUnit(m_pDoc->GetVariableManager());
    const ULONGLONG unit = ULONGLONG(std::max<DWORD>(per.GetLabelCopies(), 1)) * repeat * LabelsPerPage();
    if (unit > kMaxRunValues)
        return RunKrvLabelParts();
    // A run the printer repeats holds the values of at most kMaxRunValues labels: a longer one
    // goes to the printer as several requests of whole pages and label copies, one after the
    // other, the counters of each going on from where the one before left them.
    const ULONGLONG request = RequestUnit(unit, m_pRunningJob->GetCutInterval(), LabelsPerPage());
    const ULONGLONG batch = kMaxRunValues / request * request;
    const DWORD pageCopies = per.GetPageCopies();
    BOOL ok = TRUE;
    for (ULONGLONG done = 0; ok && done < total;) {
        const ULONGLONG n = std::min(batch, total - done);
        per.SetTotal(n);
        per.SetPageCopies(pageCopies);
        ok = RunKrvPasses();
        done += n;
        // Each request is a page of its own.
        if (ok && done < total && m_pPage->GetPageOpen())
            ok = EndFullPage(0);
    }
    per.SetTotal(total);
    return ok;
}

// More copies of one label than a run holds values for: each label's copies go to the printer
// as several requests, each a part of the copies, each page holding copies of that label only.
// The counters count the copies of the whole label, so they step only after its last part:
// every part shows the label's value.
BOOL CPrintRecordManager::RunKrvLabelParts()
{
    CLabelJob& per = *m_pPerPageJob;
    const ULONGLONG total = per.GetTotal();
    const DWORD copies = std::max<DWORD>(per.GetLabelCopies(), 1);
    const DWORD perPage = LabelsPerPage();
    if (perPage == 0) {
        TRACE_TEXT(nullptr, u"PrintRecordManager2: the copies of a label do not fill whole pages");
        m_pDoc->SetPrintError(kErrorPrinterFailed);
        return FALSE;
    }
    if (copies % perPage != 0 || total % copies != 0) {
        // A page would hold the copies of two labels (a value repeated over several labels),
        // which a request of this label's copies cannot show: the engine draws every label.
        m_dwVariation |= 1;
        return RunKrvPasses();
    }
    const ULONGLONG request = RequestUnit(perPage, m_pRunningJob->GetCutInterval(), perPage);
    const ULONGLONG part = kMaxRunValues / request * request;
    const ULONGLONG labels = total / copies;
    const DWORD pageCopies = per.GetPageCopies();
    m_dwKrvLabelCopies = copies;
    BOOL ok = TRUE;
    for (ULONGLONG label = 0; ok && label < labels; ++label) {
        for (ULONGLONG done = 0; ok && done < copies;) {
            const ULONGLONG n = std::min<ULONGLONG>(part, copies - done);
            per.SetTotal(n);
            per.SetLabelCopies(DWORD(n));
            per.SetPageCopies(pageCopies);
            ok = RunKrvPasses();
            done += n;
            // Each request is a page of its own.
            if (ok && (done < copies || label + 1 < labels) && m_pPage->GetPageOpen())
                ok = EndFullPage(0);
        }
    }
    m_dwKrvLabelCopies = 0;
    per.SetTotal(total);
    per.SetLabelCopies(copies);
    return ok;
}

BOOL CPrintRecordManager::HasVaryingLayout(const CLabelDoc* doc)
{
    CDrawObList* objects = doc ? doc->GetObjectList() : nullptr;
    if (!objects)
        return FALSE;
    BOOL varying = FALSE;
    objects->ForEach([&](CDrawObject* o) {
        if (auto* text = dynamic_cast<CDrawText*>(o))
            varying = text->GetRunCount() > 1 && text->HasVariable();
        else if (auto* image = dynamic_cast<CDrawImage*>(o))
            varying = image->HasVariable() && image->GetAnchorPoint() != kAnchorTopLeft &&
                      image->GetRatio() != kRatioStretched;
        return varying != FALSE;
    });
    return varying;
}

// The layout hint lets a driver keep a label's layout in the printer and send only the values
// of the labels after it. It is sent once at the start of every pass over a record, before the
// pass's first page: the answer holds for the whole pass (it depends only on the document), and
// a driver told it before the first label can act on every label of the pass. (Sending it only
// when a run's label count equals the labels already done would reach hardly any run, and
// never the first one.) A driver that answers the question with 0 wants no hint.
void CPrintRecordManager::SendKrvLayoutHint()
{
    if (m_pPrinter->Escape(kEscapeLabelRun, -1, nullptr, nullptr) != 0)
        m_pPrinter->Escape(kEscapeLabelRun, HasVaryingLayout(m_pDoc) ? 0 : 1, nullptr, nullptr);
}

BOOL CPrintRecordManager::RunKrvPasses()
{
    const DWORD perPage = LabelsPerPage();
    CLabelJob& per = *m_pPerPageJob;
    CLabelJob& running = *m_pRunningJob;
    const DWORD maxCopies = DWORD(std::max(m_nMaxCopies, 1));
    auto passCopies = [&](DWORD wanted) { return m_bDriverCopies ? std::min(wanted, maxCopies) : 1u; };
    m_nDone = 0;
    running.SetQuantity(DWORD(std::min(per.GetTotal(), kMaxDword)));
    running.SetLabelCopies(per.GetLabelCopies());
    running.SetPageCopies(passCopies(per.GetPageCopies()));
    running.SetTotal(ULONGLONG(per.GetLabelCopies()) * running.GetPageCopies() * running.GetQuantity());
    for (;;) {
        const ULONGLONG n = m_pPage->ComputeRun(per.GetTotal(), m_nDone, perPage);
        if (m_dwVariation & 1)
            running.SetQuantity(m_pPage->GetLastPosition());
        if (m_nDone == 0)
            SendKrvLayoutHint();
        // The thermal driver's EndPage answers 0 or more for a label it took.
        if (!StartKrvPage(perPage) || !RenderPage() || !CountRun(n, perPage, 0))
            return FALSE;
        // Labels that differ are all drawn; otherwise one run stands for the record.
        if ((m_dwVariation & 1) && m_nDone < per.GetTotal())
            continue;
        const DWORD made = running.GetPageCopies();
        if (per.GetPageCopies() <= made)
            return TRUE;
        // Page copies beyond what the printer made in this pass: another pass over the record.
        per.SetPageCopies(per.GetPageCopies() - made);
        running.SetPageCopies(passCopies(per.GetPageCopies()));
        m_nDone = 0;
        m_pPage->SetLastPosition(perPage);
    }
}

BOOL CPrintRecordManager::PrintKrvRecords()
{
    if (!SetKrvQuantities()) {
        m_pRequest = nullptr;
        return FALSE;
    }
    m_nProgressDenominator *= std::max<ULONGLONG>(m_pPerPageJob->GetTotal(), 1);
    if (m_bPrompted || m_dwVariation != 0)
        m_pVariables->ResetCounterRepeats(LONG(std::min<DWORD>(m_pPerPageJob->GetLabelCopies(), 0x7FFFFFFF)));
    const BOOL printed = RunKrvPages();
    m_pRequest = nullptr;
    return printed && !m_bAborted;
}
