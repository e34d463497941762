// The print-time protocol of the variable manager: locking the shared files, the steps before
// and after a print request, the per-label steps of the print loop, and the values saved for
// the end of the print run.
#include "variables/CVariableFieldManager.h"

#include "core/CDbgReport.h"
#include "document/CLabelDoc.h"
#include "printing/CLabelJob.h"
#include "variables/CCounter.h"
#include "variables/CCounterField.h"
#include "variables/CDateField.h"
#include "variables/CFormulaField.h"
#include "variables/CImportField.h"
#include "variables/CInputFormat.h"
#include "variables/CLookupField.h"
#include "variables/CSharedCounter.h"
#include "variables/CVariableField.h"
#include "variables/CVariableObject.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace {

template <class F> void ForEachInList(CObList& list, F&& visit)
{
    for (POSITION pos = list.GetHeadPosition(); pos;)
        if (auto* v = static_cast<CVariableObject*>(list.GetNext(pos)))
            visit(v);
}

// The shared files of the manager, each full path once: first the shared values of the form
// and free variables (the form value when the variable is shown in the form, else the free
// value), then the shared counters. FALSE when a shared input format has no shared value.
bool SharedFiles(CObList& imports, CObList& counters, std::vector<CShared*>& files)
{
    bool complete = true;
    std::vector<CString> paths;
    auto add = [&](CShared* shared) {
        if (std::find(paths.begin(), paths.end(), shared->GetPath()) != paths.end())
            return;
        paths.push_back(shared->GetPath());
        files.push_back(shared);
    };
    ForEachInList(imports, [&](CVariableObject* v) {
        auto* import = dynamic_cast<CImportField*>(v);
        CInputFormat* format = import ? import->GetInputFormat() : nullptr;
        if (!format || !format->GetShared())
            return;
        CShared* shared = format->IsSharedForm() ? static_cast<CShared*>(format->GetSharedForm())
                                                 : static_cast<CShared*>(format->GetSharedFree());
        if (!shared) {
            complete = false;
            return;
        }
        add(shared);
    });
    ForEachInList(counters, [&](CVariableObject* v) {
        CCounter* c = v->GetCounter();
        CShared* shared = c && c->IsShared() ? c->GetSharedCounter() : nullptr;
        if (shared)
            add(shared);
    });
    return complete;
}

// The input rules of the counted form and free variables that keep their value in a value
// file: the print request holds those files as it holds the shared files.
std::vector<CInputFormat*> CountedValueFiles(CObList& imports)
{
    std::vector<CInputFormat*> formats;
    ForEachInList(imports, [&](CVariableObject* v) {
        auto* import = dynamic_cast<CImportField*>(v);
        CInputFormat* format = import ? import->GetInputFormat() : nullptr;
        CCounter* c = import ? import->GetCounter() : nullptr;
        if (format && !format->GetShared() && format->HasValueFile() && import->UsesCounter() && c && !c->IsShared())
            formats.push_back(format);
    });
    return formats;
}

} // namespace

// ---- shared files

BOOL CVariableFieldManager::LockShared(int mode)
{
    Step("LockShared");
    std::vector<CShared*> files;
    const bool complete = SharedFiles(m_importList, m_counterList, files);
    std::vector<CShared*> opened;
    for (CShared* file : files) {
        if (!file->Open(mode)) {
            // Nothing stays locked by a call that failed.
            for (CShared* done : opened)
                done->Close();
            return FALSE;
        }
        opened.push_back(file);
    }
    std::vector<CInputFormat*> held;
    bool valueFilesHeld = true;
    if (complete && mode == CShared::modeReadWrite) {
        for (CInputFormat* format : CountedValueFiles(m_importList)) {
            if (format->IsValueFileLocked())
                continue;
            if (!format->LockValueFile()) {
                valueFilesHeld = false;
                break;
            }
            held.push_back(format);
        }
    }
    if (!complete || !valueFilesHeld) {
        // A shared form value without its file cannot be kept consistent between stations,
        // nor a counted value file that another station holds.
        for (CShared* done : opened)
            done->Close();
        for (CInputFormat* format : held)
            format->UnlockValueFile();
        return FALSE;
    }
    return TRUE;
}

BOOL CVariableFieldManager::UnlockShared()
{
    Step("UnlockShared");
    std::vector<CShared*> files;
    SharedFiles(m_importList, m_counterList, files);
    BOOL answer = TRUE;
    for (CShared* file : files)
        if (!file->Close())
            answer = FALSE;
    // Every held value file is let go, also one whose variable stopped counting meanwhile.
    ForEachInList(m_importList, [](CVariableObject* v) {
        auto* import = dynamic_cast<CImportField*>(v);
        if (CInputFormat* format = import ? import->GetInputFormat() : nullptr)
            format->UnlockValueFile();
    });
    return answer;
}

void CVariableFieldManager::InitImportValues()
{
    ForEachInList(m_importList, [](CVariableObject* v) {
        auto* import = dynamic_cast<CImportField*>(v);
        CInputFormat* format = import ? import->GetInputFormat() : nullptr;
        if (!format)
            return;
        if (format->GetShared())
            format->ReadSharedValue();
        else if (format->GetFromAFile())
            // Read only: a load creates no value file.
            format->SyncValueFile(CString(), FALSE);
    });
}

// ---- before and after a print request

void CVariableFieldManager::SetDatesJobMode(BOOL flag)
{
    ForEachInList(m_dateList, [&](CVariableObject* v) {
        v->Compute(TRUE);
        if (auto* date = dynamic_cast<CDateField*>(v))
            date->SetFrozen(flag);
    });
}

void CVariableFieldManager::BeforeJob()
{
    Step("BeforeJob");
    InitImportValues();
    WalkSlots([](CVariableField* slot) {
        CVariableObject* v = slot ? slot->GetVariable() : nullptr;
        if (!v)
            return;
        if (auto* formula = dynamic_cast<CFormulaField*>(v); formula && v->HasUsesCounterFlag())
            formula->SetPerLabelMark(TRUE);
        if (auto* lookup = dynamic_cast<CLookupField*>(v); lookup && v->HasUsesCounterFlag())
            lookup->SetPerLabelMark(TRUE);
        if (slot->UsesCounter())
            v->PrepareCounter();
    });
    SetDatesJobMode(TRUE);
}

void CVariableFieldManager::AfterJob()
{
    Step("AfterJob");
    WalkSlots([](CVariableField* slot) {
        CVariableObject* v = slot ? slot->GetVariable() : nullptr;
        auto* formula = dynamic_cast<CFormulaField*>(v);
        if (formula && v->HasUsesCounterFlag()) {
            formula->SetPerLabelMark(FALSE);
            v->SetComputing(FALSE);
            v->Compute(TRUE);
        }
        if (auto* lookup = dynamic_cast<CLookupField*>(v); lookup && v->HasUsesCounterFlag()) {
            lookup->SetPerLabelMark(FALSE);
            v->SetComputing(FALSE);
            v->Compute(TRUE);
        }
    });
    SetDatesJobMode(FALSE);
}

int CVariableFieldManager::GetCountAlwaysCount()
{
    int n = 0;
    ForEachInList(m_counterList, [&](CVariableObject* v) {
        if (CCounter* c = v->GetCounter(); c && c->IsCountAlways())
            ++n;
    });
    return n;
}

void CVariableFieldManager::ResetCounterRepeats(LONG copies)
{
    Step("ResetCounterRepeats");
    ForEachInList(m_counterList, [&](CVariableObject* v) {
        CCounter* c = v->GetCounter();
        if (!c)
            return;
        if (c->IsCountAlways()) {
            c->SetRepeatsLeft(0);
            return;
        }
        // Repeat times copies in 64 bits, kept within the field.
        const int64_t n = int64_t(c->GetRepeat()) * int64_t(copies);
        c->SetRepeatsLeft(LONG(std::clamp<int64_t>(n, 0, std::numeric_limits<LONG>::max())));
    });
}

// ---- the print loop

BOOL CVariableFieldManager::AdvanceCounters(LONG copies, BOOL bNotify)
{
    BOOL answer = TRUE;
    auto advance = [&](CVariableObject* v) {
        CCounter* c = v->GetCounter();
        if (!c) {
            answer = FALSE;
            return;
        }
        c->SetAdvanced(FALSE);
        c->Advance(copies, FALSE);
        c->SetAdvanced(FALSE);
        v->SetComputing(FALSE);
        v->Compute(bNotify);
    };
    WalkSlots([&](CVariableField* slot) {
        CVariableObject* v = slot ? slot->GetVariable() : nullptr;
        if (!v || !v->UsesCounter() || dynamic_cast<CDateField*>(v) || dynamic_cast<CFormulaField*>(v))
            return;
        advance(v);
    });
    ForEachInList(m_formulaList, [&](CVariableObject* v) {
        if (v->UsesCounter())
            advance(v);
    });
    return answer;
}

BOOL CVariableFieldManager::AdvanceCopies(LONG copies, LONG first, LONG last)
{
    if (last < first)
        return TRUE;
    const int64_t count = int64_t(last) - int64_t(first) + 1;
    for (int64_t i = 1; i <= count; ++i) {
        StoreJobValues(int(std::min<int64_t>(i, std::numeric_limits<int>::max())));
        AdvanceCounters(copies, FALSE);
        ForEachInList(m_formulaList, [&](CVariableObject* v) {
            if (auto* f = dynamic_cast<CFormulaField*>(v))
                f->StepLabelIndex(copies);
        });
        // A counter that could not keep its step fails the record.
        if (CCounterField::TakeStoreErrors(this)) {
            SetError(kErrorSharedViolation);
            return FALSE;
        }
    }
    return TRUE;
}

// ---- one print request

BOOL CVariableFieldManager::BeginRequest(CLabelJob* job, BOOL bSaveFormOnly, BOOL bKrvPrinter, BOOL bResetRepeats)
{
    if (!LockShared(3)) {
        SetError(kErrorSharedViolation);
        return FALSE;
    }
    // The caller ends only a request that began: a step that throws ends this one here, so
    // that no shared file stays locked and no variable stays set up for a job.
    try {
        // The file held now is the truth for a shared counter: another station may have
        // stepped it since this one last read or wrote it, so every shared counter takes the
        // file's value (and shows it) before the request saves or prints anything.
        ForEachInList(m_counterList, [](CVariableObject* v) {
            CCounter* c = v->GetCounter();
            CSharedCounter* shared = c && c->IsShared() ? c->GetSharedCounter() : nullptr;
            if (!shared || !shared->IsOpen() || !shared->Read() || shared->GetValue().IsEmpty())
                return;
            v->SetValueText(shared->GetValue());
            v->SetComputing(FALSE);
            v->Compute(FALSE);
        });
        // The same for a counted value file held now.
        for (CInputFormat* format : CountedValueFiles(m_importList)) {
            CString text;
            if (!format->ReadLockedValue(&text) || text.IsEmpty())
                continue;
            CImportField* import = format->GetOwner();
            if (!import)
                continue;
            import->SetValueText(text);
            import->SetComputing(FALSE);
            import->Compute(FALSE);
        }
        m_requestSlots = SlotsInWalkOrder();
        m_bRequestOpen = TRUE;
        m_bRunSaved = TRUE;
        Step("ComputeAll");
        ComputeAll(1, FALSE);
        Step("SaveValues");
        // The values this request saves are the ones the end of the print run restores; a
        // slot an earlier request of the run saved keeps that value (looked up in a set: a
        // merge run makes a request for every record).
        std::unordered_set<CVariableField*> saved(m_savedByRun.begin(), m_savedByRun.end());
        WalkSlots([&](CVariableField* slot) {
            CVariableObject* v = slot ? slot->GetVariable() : nullptr;
            if (!v || (bSaveFormOnly && slot->GetType() != 0))
                return;
            if (saved.count(slot))
                return;
            slot->SaveCurrentAsSaved();
            m_savedByRun.push_back(slot);
        });
        BeforeJob();
        if (bKrvPrinter) {
            Step("AnalyseJob");
            AnalyseJob();
        }
        if (bResetRepeats) {
            const LONG copies = job ? LONG(std::min<DWORD>(job->GetLabelCopies(), 0x7FFFFFFFu)) : 1;
            ResetCounterRepeats(copies < 1 ? 1 : copies);
        }
    } catch (...) {
        if (m_bRequestOpen) {
            try {
                EndRequest(job, FALSE);
            } catch (...) {
                // the first failure is the one reported
            }
        } else {
            UnlockShared();
        }
        throw;
    }
    return TRUE;
}

BOOL CVariableFieldManager::PrintRun(LONG labels, LONG copies)
{
    if (labels < 0 || labels >= 32000)
        return FALSE;
    Step("ClearJobValues");
    ClearJobValues();
    Step("SizeJobValues");
    if (!SizeJobValues(int(labels)))
        return FALSE;
    Step("AdvanceCopies");
    return labels == 0 ? TRUE : AdvanceCopies(copies < 1 ? 1 : copies, 1, labels);
}

BOOL CVariableFieldManager::EndRequest(CLabelJob* job, BOOL bAfterPrintAll)
{
    if (!m_bRequestOpen)
        return FALSE;
    // AfterJob runs however the unlock ends: the formulas leave their per-label state and the
    // dates their job mode even when a shared file could not be closed.
    struct AfterJobGuard {
        CVariableFieldManager* manager;
        ~AfterJobGuard()
        {
            manager->AfterJob();
            manager->m_bRequestOpen = FALSE;
            manager->m_requestSlots.clear();
        }
    };
    BOOL unlocked;
    {
        AfterJobGuard guard{this};
        unlocked = UnlockShared();
    }
    if (!unlocked) {
        SetError(kErrorSharedViolation);
        return FALSE;
    }
    if (bAfterPrintAll && job) {
        Step("AfterPrintAll");
        AfterPrintAll(LONG(std::min<DWORD>(job->GetQuantity(), 0x7FFFFFFFu)));
    }
    return TRUE;
}

void CVariableFieldManager::BeginRun()
{
    // The values an earlier run saved belong to it: a run that ended without restoring (a
    // real print, or one that failed) must not hand them to this one, whose end would set the
    // variables back to them.
    m_savedByRun.clear();
    m_bRunSaved = TRUE;
}

int CVariableFieldManager::RestoreRunValues()
{
    Step("RestoreSavedValues");
    // Without a request since the last restore, every variable restores (the earlier rule).
    if (!m_bRunSaved)
        return RestoreSavedValues();
    m_bRunSaved = FALSE;
    // A slot deleted meanwhile is no longer in the map.
    const std::vector<CVariableField*>& order = SlotsInWalkOrder();
    std::unordered_set<CVariableField*> present(order.begin(), order.end());
    int n = 0;
    for (CVariableField* slot : m_savedByRun)
        if (present.count(slot) && slot->RestoreSavedValue())
            ++n;
    m_savedByRun.clear();
    return n;
}
