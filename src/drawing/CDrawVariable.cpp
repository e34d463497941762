#include "drawing/CDrawVariable.h"

#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Profile.h"
#include "variables/CCounter.h"
#include "variables/CCounterJobAnalysis.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"

namespace {

// The job analysis of a thermal printer counts, for every slot, the objects showing it: a text
// run or a barcode the printer draws itself (a printer font, a printer symbology) can be stepped
// by the printer; one the engine draws (a picture) or any other object cannot, so a counter shown
// in it makes the engine draw every label. So does a printer text or barcode hanging over the
// label's top or left edge, which the drawing turns into a picture. Neither can a barcode of the
// printer's whose field writes other characters than the data (its driver says so): it counts
// as one the engine draws.
CCounterJobAnalysis::LinkCounts CountLinks(const CVariableField* slot)
{
    CCounterJobAnalysis::LinkCounts n;
    if (!slot)
        return n;
    const CCounter* counter = slot->GetCounter();
    const bool counted = counter && counter->IsInUse();
    const CPtrList& links = slot->GetLinks();
    for (POSITION pos = links.GetHeadPosition(); pos;) {
        auto* link = static_cast<CDrawVariable*>(links.GetNext(pos));
        if (!link)
            continue;
        switch (link->GetOwnerType()) {
        case 0:
            ++(link->NeedsEngineRendering() ? n.plainText : n.deviceText);
            if (link->IsWordWrapped())
                ++n.wrappedText;
            break;
        case 1:
            ++(link->NeedsEngineRendering() || (counted && !link->CanPrinterCount()) ? n.plainBarcode
                                                                                       : n.deviceBarcode);
            break;
        default: ++n.plainOther; break;
        }
    }
    return n;
}

[[maybe_unused]] const bool kLinkCounterInstalled = [] {
    CCounterJobAnalysis::InstallLinkCounter(CountLinks);
    return true;
}();

} // namespace

CDrawVariable::~CDrawVariable()
{
    if (m_pSlot && m_pSlot->FindLink(this))
        m_pSlot->RemoveLink(this);
}

BOOL CDrawVariable::SetVariable(CVariableField* slot, BOOL bRegister)
{
    // A link set by hand replaces the one a load could not resolve.
    m_strUnresolvedName.Empty();
    const BOOL reg = bRegister && !m_bNotRegistered;
    if (m_pSlot) {
        if (reg)
            m_pSlot->RemoveLink(this);
        m_pSlot = nullptr;
    }
    if (!slot)
        return FALSE;
    if (reg)
        slot->AddLink(this);
    m_pSlot = slot;
    return TRUE;
}

void CDrawVariable::BindAndTakeValue(CVariableField* slot, BOOL bRegister)
{
    SetVariable(slot, bRegister);
    if (!slot)
        return;
    CString text;
    slot->GetDisplayText(&text);
    SetValue(text, (bRegister && !m_bNotRegistered) ? 1 : 0);
}

void CDrawVariable::CopyFrom(CDrawVariable* other)
{
    if (!other || other == this)
        return;
    SetVariable(other->m_pSlot, TRUE);
    m_nOwnerType = other->m_nOwnerType;
}

BSTR CDrawVariable::GetValueBSTR()
{
    CVariableObject* v = m_pSlot ? m_pSlot->GetVariable() : nullptr;
    const CString text = v ? v->GetValueText() : CString();
    return SysAllocStringLen(text.GetString(), UINT(text.GetLength()));
}

LONG CDrawVariable::UpdateFromVariable(LONG labelIndex, BOOL bForce)
{
    if (!m_pSlot || !m_pSlot->GetDocument() || !m_pSlot->GetVariable())
        return 0;
    if (!bForce && !m_pSlot->HasValueSource())
        return 0;
    CString text(u"_ERROR");
    m_pSlot->GetVariable()->GetJobValueAt(&text, int(labelIndex));
    return SetValue(text, 0);
}

CLabelDoc* CDrawVariable::GetLinkDocument(CArchive& ar)
{
    return dynamic_cast<CLabelDoc*>(ar.m_pDocument);
}

void CDrawVariable::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        CVariableObject* v = m_pSlot ? m_pSlot->GetVariable() : nullptr;
        // A link read without its variable keeps the name it was stored with.
        ar << (v ? v->GetNameCopy() : (!m_pSlot && m_bUnresolved) ? m_strUnresolvedName : CString());
        return;
    }
    CString name;
    ar >> name;
    if (name.IsEmpty())
        return;
    CLabelDoc* doc = GetLinkDocument(ar);
    CVariableFieldManager* manager = doc ? doc->GetVariableManager() : nullptr;
    CVariableField* slot = manager ? manager->FindVariableByString(name) : nullptr;
    SetVariable(slot, TRUE);
    m_bUnresolved = slot ? 0 : 1;
    m_strUnresolvedName = slot ? CString() : name;
}

void CDrawVariable::ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead)
{
    if (!bRead)
        return;
    const CString varSection = marlo::GetProfileStringCS(section, u"Variable", u"", file).Left(260);
    if (varSection.IsEmpty())
        return;
    const CString name = marlo::GetProfileStringCS(varSection, u"Name", u"", file);
    CVariableFieldManager* manager = pDoc ? pDoc->GetVariableManager() : nullptr;
    SetVariable(manager ? manager->FindVariable(name) : nullptr, TRUE);
}

void CDrawVariable::UnbindAll(CVariableField* slot)
{
    if (!slot)
        return;
    const CPtrList& links = slot->GetLinks();
    for (POSITION pos = links.GetHeadPosition(); pos;) {
        auto* link = static_cast<CDrawVariable*>(links.GetNext(pos));
        link->m_pSlot = nullptr;
    }
    slot->Detach();
}
