// The variable manager's answers to the formula library (what a name of an expression stands
// for, and its value) and the list of the data-entry form.
#include "variables/CVariableFieldManager.h"

#include "document/CLabelDoc.h"
#include "variables/CSystemVariable.h"
#include "variables/CVariableField.h"
#include "variables/CVariableObject.h"

#include <QtCore/QSet>

#include <algorithm>
#include <vector>

namespace {

// The formula names found sound since the outermost name check of a manager began (on this
// thread): a formula named along several paths is verified once, not once per path.
struct VerifiedNames {
    const CVariableFieldManager* manager = nullptr;
    QSet<QString> names;
};

VerifiedNames& Verified()
{
    thread_local VerifiedNames verified;
    return verified;
}

} // namespace

short CVariableFieldManager::FormulaNameInfo(LPCTSTR name, int length, tagOBJINFO* info)
{
    if (!name)
        return kFormulaNameCircular;
    CString whole(name);
    const CString key = length >= 0 && length < whole.GetLength() ? whole.Left(length) : whole;
    if (key.IsEmpty())
        return kFormulaNameCircular;
    if (!info)
        return kFormulaNameKnown;
    if (CVariableField* slot = FindVariableByString(key)) {
        info->object = slot;
        info->reserved = 0;
        info->systemFlag = 0;
        CVariableObject* variable = slot->GetVariable();
        if (variable && variable->HasUnnamedCarrySource())
            return kFormulaNameCircular;
        if (variable && slot->GetType() == kVarTypeFormula) {
            // A formula met again while its own expression is being verified closes a loop.
            const CString upper = MakeKey(key);
            if (std::find(m_verifying.begin(), m_verifying.end(), upper) != m_verifying.end())
                return kFormulaNameCircular;
            // A formula found sound earlier in this check reaches no name being verified now
            // (it would have met it then): it is not verified again. Without this a ladder of
            // formulas that each name the next two takes an exponential number of checks.
            VerifiedNames& verified = Verified();
            if (m_verifying.empty() || verified.manager != this) {
                verified.names.clear();
                verified.manager = this;
            } else if (verified.names.contains(upper.qstr())) {
                return kFormulaNameKnown;
            }
            m_verifying.push_back(upper);
            const BOOL sound = variable->VerifyExpression();
            m_verifying.pop_back();
            if (!sound)
                return kFormulaNameCircular;
            Verified().names.insert(upper.qstr());
        }
        return kFormulaNameKnown;
    }
    if (CSystemVariable* system = FindSystemVariable(key)) {
        info->object = system;
        info->reserved = 0;
        info->systemFlag = 1;
        return kFormulaNameKnown;
    }
    return kFormulaNameUnknown;
}

int CVariableFieldManager::FormulaValue(tagOBJINFO* info, tagOBJVALUE* value, int mode)
{
    if (!info) {
        if (value)
            value->number = 1.0;
        return 1;
    }
    if (info->systemFlag) {
        if (value && info->object)
            static_cast<CSystemVariable*>(info->object)->GetText(value->text);
        return 1;
    }
    if (!info->object)
        return 0;
    auto* slot = static_cast<CVariableField*>(info->object);
    CVariableObject* variable = slot->GetVariable();
    if (!variable)
        return 0;
    if (!slot->IsVariableComputed()) {
        variable->Compute(TRUE);
        slot->SetVariableComputed(TRUE);
    }
    if (value)
        value->text = mode == 0 ? variable->GetValueText() : variable->GetDisplayValue();
    return 1;
}

int CVariableFieldManager::BuildFormList(CObList& out, BOOL)
{
    out.RemoveAll();
    const int places = int(GetCount());
    std::vector<CVariableObject*> place(size_t(places), nullptr);
    std::vector<CVariableObject*> overflow;
    for (POSITION pos = m_importList.GetHeadPosition(); pos;) {
        auto* v = static_cast<CVariableObject*>(m_importList.GetNext(pos));
        if (!v || !v->IsShownInForm() || !v->IsDisplayInForm())
            continue;
        const LONG p = v->GetFormOrder();
        if (p >= 0 && p < places && !place[size_t(p)])
            place[size_t(p)] = v;
        else
            overflow.push_back(v);
    }
    for (CVariableObject* v : place)
        if (v)
            out.AddTail(v);
    for (CVariableObject* v : overflow)
        out.AddTail(v);
    return int(out.GetCount());
}

void CVariableFieldManager::GetFormVariableNames(CString& out)
{
    CObList list;
    BuildFormList(list, TRUE);
    out.Empty();
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        auto* v = static_cast<CVariableObject*>(list.GetNext(pos));
        out += v->GetNameCopy();
        out += u";";
    }
    if (!out.IsEmpty())
        out.Truncate(out.GetLength() - 1);
}

short FormulaObjectInfoCallback(void* context, const char16_t* name, int length, tagOBJINFO* info)
{
    auto* document = static_cast<CLabelDoc*>(context);
    CVariableFieldManager* manager = document ? document->GetVariableManager() : nullptr;
    return manager ? manager->FormulaNameInfo(name, length, info) : kFormulaNameUnknown;
}

int FormulaObjectValueCallback(void* context, tagOBJINFO* info, tagOBJVALUE* value, int display)
{
    auto* document = static_cast<CLabelDoc*>(context);
    CVariableFieldManager* manager = document ? document->GetVariableManager() : nullptr;
    return manager ? manager->FormulaValue(info, value, display) : 0;
}
