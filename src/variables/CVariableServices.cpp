/*
 * Adapts the variable manager to the interface of the print path. Most calls pass straight to
 * m_pManager, while slots are handed out as CSlotVariable wrappers, which VariableOf makes on
 * first use and keeps in m_variables. A wrapper stores just its slot and asks it for the variable
 * at each call, so it follows whatever the slot holds at that moment. The two request calls also
 * turn the job's update flags into the manager's keep and after-print arguments.
 */
#include "variables/CVariableServices.h"

#include "printing/CLabelJob.h"

#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"

// ---- one variable

int CVariableServices::CSlotVariable::GetTypeCode()
{
    // Taken from the slot itself, so this call needs no variable behind the slot.
    return m_pSlot->GetType();
}

BOOL CVariableServices::CSlotVariable::IsShownInForm()
{
    // The slot may have lost its variable since the wrapper was handed out; it then counts as not
    // shown.
    return m_pSlot->GetVariable() ? m_pSlot->GetVariable()->IsShownInForm() : FALSE;
}

CString CVariableServices::CSlotVariable::GetValueText()
{
    return m_pSlot->GetVariable() ? m_pSlot->GetVariable()->GetValueText() : CString();
}

BOOL CVariableServices::CSlotVariable::SetValueText(const CString& text)
{
    return m_pSlot->GetVariable() ? m_pSlot->GetVariable()->SetValueText(text) : FALSE;
}

void CVariableServices::CSlotVariable::Compute(BOOL bNotify)
{
    if (m_pSlot->GetVariable())
        m_pSlot->GetVariable()->Compute(bNotify);
}

// ---- the manager

IDocVariable* CVariableServices::VariableOf(CVariableField* slot)
{
    // Tested before the map is touched: a null slot never becomes a key, and a slot without a
    // variable gives null even if it already has a wrapper.
    if (!slot || !slot->GetVariable())
        return nullptr;
    // operator[] adds an empty pointer for a new slot, and the reference lets the next lines fill
    // it in place.
    auto& entry = m_variables[slot];
    if (!entry)
        entry = std::make_unique<CSlotVariable>(slot);
    return entry.get();
}

void CVariableServices::TakeQuantitiesFromVariables(CLabelJob* job)
{
    m_pManager->TakeQuantitiesFromVariables(job);
}

void CVariableServices::SetQuantitySystemVariables(CLabelJob* job)
{
    m_pManager->SetQuantitySystemVariables(job);
}

int CVariableServices::GetCountAlwaysCount() { return m_pManager->GetCountAlwaysCount(); }

void CVariableServices::ResetCounterRepeats(LONG copies) { m_pManager->ResetCounterRepeats(copies); }

int CVariableServices::CountPromptedVariables()
{
    return m_pManager->CountPromptedVariables();
}

BOOL CVariableServices::AreFormValuesValid()
{
    return m_pManager->AreFormValuesValid();
}

void CVariableServices::RefreshQuantitySystemVariables()
{
    m_pManager->RefreshQuantitySystemVariables();
}

int CVariableServices::RestoreSavedValues()
{
    // The end of a print run restores what its requests saved.
    return m_pManager->RestoreRunValues();
}

// A job with update flags keeps its values (only the form values are saved, and the after-print
// step runs); a job without them restores every value at the end of the run.
BOOL CVariableServices::BeginPrintRequest(CLabelJob* job, BOOL bKrvPrinter)
{
    // A null job counts as one without flags, so its values are restored.
    const BOOL keeps = job && job->GetUpdateFlags() != 0;
    return m_pManager->BeginRequest(job, keeps, bKrvPrinter, TRUE);
}

void CVariableServices::BeginPrintRun() { m_pManager->BeginRun(); }

BOOL CVariableServices::PrintRun(LONG labels, LONG copies) { return m_pManager->PrintRun(labels, copies); }

BOOL CVariableServices::EndPrintRequest(CLabelJob* job, BOOL bPrinted)
{
    // Flags alone are not enough: a job with flags 1 that failed to print passes FALSE here.
    return m_pManager->EndRequest(job, bPrinted && job && job->GetUpdateFlags() != 0);
}

int CVariableServices::GetCount()
{
    return int(m_pManager->GetCount());
}

void CVariableServices::ForEachVariable(const std::function<void(const CString& name, IDocVariable* variable)>& visit)
{
    // The visitor gets a null variable for a slot that holds none.
    for (const CVariableFieldManager::CPair* p : m_pManager->PairsInWalkOrder())
        visit(p->key, VariableOf(static_cast<CVariableField*>(p->value)));
}

IDocVariable* CVariableServices::FindVariable(const CString& name)
{
    // A name without a slot needs no test here, since VariableOf turns null into null.
    return VariableOf(m_pManager->FindVariableByString(name));
}

BOOL CVariableServices::IsDatabaseField(const CString& name)
{
    return m_pManager->IsDatabaseField(name);
}

void CVariableServices::GetFormVariableNames(CString& names)
{
    m_pManager->GetFormVariableNames(names);
}

WORD CVariableServices::GetDisplayMode()
{
    return WORD(m_pManager->GetDisplayMode());
}

void CVariableServices::SetDisplayMode(WORD mode)
{
    m_pManager->SetDisplayMode(mode);
}

void CVariableServices::ClearJobValues()
{
    m_pManager->ClearJobValues();
}
