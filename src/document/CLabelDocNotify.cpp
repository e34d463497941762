// The label document's notifications to its Document object (numbered events for the clients'
// sinks), the variable exchange of the automation members, and the view and window members,
// which the engine answers without a view.
#include "document/CLabelDoc.h"

#include "document/CFillerGrid.h"
#include "document/PrintServices.h"
#include "platform/automation/DispatchMap.h"

namespace {

// User operations whose lock forbids saving: such a user's document never becomes modified.
constexpr long kRightSave = 54;
constexpr long kRightSaveAs = 53;

// Hands one event to the document's Document object; nothing while it has none.
template <class... A> void FireEvent(CLabelDoc* doc, DISPID event, const char* params, A&&... args)
{
    CDocPrintServices* services = doc->GetPrintServices();
    ILabelDocEvents* target = services && services->documentObject ? services->documentObject : doc->GetDocumentEvents();
    if (!target)
        return;
    const marlo::DispArg values[] = {marlo::DispArg(args)..., marlo::DispArg()};
    target->FireDocumentEvent(event, params, values, sizeof...(A));
}

// The services' variables, else the document's own.
IVariableFieldServices* VariablesOf(const CLabelDoc* doc)
{
    CDocPrintServices* services = doc->GetPrintServices();
    return services && services->variables ? services->variables : doc->GetVariableServices();
}

IDocumentEnvironment* EnvironmentOf(CDocPrintServices* services)
{
    return services && services->environment ? services->environment : GetApplicationEnvironment();
}

// ReadVariables: whether a variable belongs to the kind asked for.
bool MatchesKind(short kind, const CString& name, IDocVariable* variable, IVariableFieldServices* variables)
{
    const int type = variable->GetTypeCode();
    switch (kind) {
    // The counter and every kind built on it: formula, form, free and database, lookup.
    case 1: return type == 1 || type == 4 || type == 0 || type == 2;
    case 2: return type == 2;
    case 3: return type == 3;
    case 4: return type == 4;
    case 5: return type == 0 && !variable->IsShownInForm();
    case 6: return type == 0 && variable->IsShownInForm();
    case 7: return type == 0 && variables->IsDatabaseField(name);
    default: return false;
    }
}

} // namespace

void CLabelDoc::UpdateModifiedFlag(BOOL bModified)
{
    if (bModified) {
        // Unless the variables are saved with the document: then the changes of such a user
        // are saved when the document closes.
        IDocumentEnvironment* env = EnvironmentOf(m_pPrintServices);
        if (!env->GetSaveVariables() && (env->IsDefinedByUserMask(kRightSave) || env->IsDefinedByUserMask(kRightSaveAs)))
            bModified = FALSE;
    }
    m_bModified = bModified;
    if (bModified)
        FireModified();
}

void CLabelDoc::FireModified()
{
    FireEvent(this, 1, VTS_NONE);
}

void CLabelDoc::FirePrintStart()
{
    const CString title = GetTitle();
    FireEvent(this, 2, VTS_BSTR, title);
}

void CLabelDoc::FireLabelPrinted(short percent, short* cancel)
{
    short unused = 0;
    FireEvent(this, 3, VTS_I2 VTS_PI2, percent, cancel ? cancel : &unused);
}

void CLabelDoc::FirePrintState()
{
    const short state = IsPrintAborted() ? 2 : 1;
    FireEvent(this, 4, VTS_I2, state);
}

short CLabelDoc::FireDriverEvent(short kind, long value)
{
    const short sentKind = kind >= 2 && kind <= 7 ? kind : 0;
    short answer = value == 2 ? -1 : 0;
    FireEvent(this, 5, VTS_I2 VTS_PI2, sentKind, &answer);
    return answer;
}

void CLabelDoc::FireClosed()
{
    FireEvent(this, 6, VTS_NONE);
}

void CLabelDoc::FirePrinterEvent(const DOCINFO* docInfo)
{
    if (!docInfo)
        return;
    FireEvent(this, 8, VTS_BSTR VTS_BSTR VTS_BSTR VTS_I4, docInfo->lpszDocName, docInfo->lpszOutput,
              docInfo->lpszDatatype, int32_t(docInfo->fwType));
}

BOOL CLabelDoc::IsPrintAborted()
{
    return m_pPrintRecordManager ? m_pPrintRecordManager->IsAborted() : FALSE;
}

std::map<CString, CString> CLabelDoc::ReadVariables(short kind)
{
    std::map<CString, CString> result;
    IVariableFieldServices* variables = VariablesOf(this);
    if (!variables || variables->GetCount() == 0)
        return result;
    variables->ForEachVariable([&](const CString& name, IDocVariable* variable) {
        if (variable && MatchesKind(kind, name, variable, variables))
            result.emplace(name, variable->GetValueText());
    });
    return result;
}

long CLabelDoc::WriteVariables(std::map<CString, CString> values)
{
    IVariableFieldServices* variables = VariablesOf(this);
    if (!variables)
        return 0;
    long count = 0;
    for (const auto& [name, value] : values) {
        IDocVariable* variable = variables->FindVariable(name);
        if (!variable)
            continue;
        variable->SetValueText(value);
        variable->Compute(TRUE);
        ++count;
    }
    return count;
}

CString CLabelDoc::VariablesForEAN()
{
    CString names;
    if (IVariableFieldServices* variables = VariablesOf(this))
        variables->GetFormVariableNames(names);
    return names;
}

BOOL CLabelDoc::SetRemember(BOOL bRemember)
{
    const BOOL previous = m_bRemember;
    m_bRemember = bRemember;
    return previous;
}

short CLabelDoc::GetViewMode()
{
    IVariableFieldServices* variables = VariablesOf(this);
    switch (variables ? variables->GetDisplayMode() : 0) {
    case 0x801B: return 2;
    case 0x801C: return 3;
    case 0x801D: return 4;
    default: return 1;
    }
}

void CLabelDoc::SetViewMode(short)
{
    // Without a view there is no display to switch.
}

short CLabelDoc::GetViewOrientation() const
{
    switch (m_nScreenRotation) {
    case 2700: return 1;
    case 1800: return 2;
    case 900: return 3;
    default: return 0; // 0, and any rotation a view could not show
    }
}

void CLabelDoc::SetViewOrientation(short orientation)
{
    static constexpr LONG kRotations[] = {0, 2700, 1800, 900};
    if (orientation >= 0 && orientation <= 3)
        m_nScreenRotation = kRotations[orientation];
}

short CLabelDoc::GetTriggerForm() const
{
    return m_pFillerGrid ? short(m_pFillerGrid->PromptMode) : 0;
}

void CLabelDoc::SetTriggerForm(short mode)
{
    if (m_pFillerGrid)
        m_pFillerGrid->PromptMode = mode;
}

CString CLabelDoc::CopyImageToFile(const CString&, const CString&, long, long, long)
{
    // The label is rendered through the view, and the engine has none.
    return CString();
}
