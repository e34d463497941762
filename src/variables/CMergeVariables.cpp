/*
 * Hands the merge database's calls on to the variable manager, whose pointer is merely stored, so
 * the manager has to outlive this object.
 */
#include "variables/CMergeVariables.h"

#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"

UINT CMergeVariables::GetDisplayMode()
{
    return m_pManager->GetDisplayMode();
}

int CMergeVariables::CheckNewName(const CString& name)
{
    return m_pManager->CheckNewName(name, FALSE);
}

void CMergeVariables::CreateImportVariable(const CString& name, BOOL bApplyLength, LONG nLength)
{
    CVariableField* slot = m_pManager->CreateImportVariable(name);
    // Without a slot, or with a slot that holds no variable, the form flag and the length are left
    // alone.
    if (!slot || !slot->GetVariable())
        return;
    slot->SetShowInForm(TRUE);
    if (bApplyLength)
        slot->GetVariable()->SetMaxLength(nLength);
}

BOOL CMergeVariables::SetImportValue(const CString& name, const CString& text, BOOL bRecompute)
{
    CVariableObject* variable = m_pManager->FindImportVariable(name);
    if (!variable || !variable->SetMergeValue(text))
        return FALSE;
    // Without bRecompute the value is stored and the computing is left to the caller.
    if (bRecompute)
        variable->Compute(TRUE);
    return TRUE;
}

void CMergeVariables::SetSystemVariable(const CString& name, const CString& value)
{
    m_pManager->SetSystemVariable(name, value);
}
