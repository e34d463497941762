// The link from a drawing object to the variable whose value it shows. It points at the
// variable's slot; the slot keeps the reverse list of links. The link is stored by the
// variable's name and bound again by name when a document loads.
//
// An owner (barcode, image, text run) derives from it as a second base, sets its owner and
// owner type code at construction and implements SetValue (taking the value as its data).
#pragma once
#include "platform/automation/OleAuto.h"
#include "platform/foundation/CRect.h"
#include "platform/foundation/CString.h"

class CArchive;
class CLabelDoc;
class CVariableField;

// Whether a printer text or barcode, its box in a thermal printer's dots, hangs over the label's
// top or left edge. The printer would move such an object onto the label, so the engine draws it
// as a picture cut at the edge; the job analysis takes the same decision, since a picture cannot
// be stepped by the printer's counting.
inline BOOL HangsOverLabelEdge(const RECT& dots) { return dots.left < 0 || dots.top < 0; }

class CDrawVariable {
public:
    CDrawVariable() = default;
    CDrawVariable(const CDrawVariable&) = delete;
    CDrawVariable& operator=(const CDrawVariable&) = delete;

    virtual BOOL IsLinked() { return m_pSlot != nullptr; }
    virtual ~CDrawVariable();
    // Text form: the "Variable" key names the section whose "Name" is the variable's name.
    virtual void ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead);
    // Archive form: the bound variable's name (empty when unbound).
    virtual void Serialize(CArchive& ar);
    // The bound variable's current value; the caller frees it.
    virtual BSTR GetValueBSTR();
    // The owner takes a value (a barcode its data, an image its file, a run its text).
    virtual LONG SetValue(const CString& value, LONG mode) { (void)value, (void)mode; return 0; }
    virtual BOOL NeedsEngineRendering() { return TRUE; }
    // Whether the printer that draws the owner itself could step a counter shown in it.
    virtual BOOL CanPrinterCount() { return TRUE; }
    virtual BOOL IsWordWrapped() { return TRUE; }
    // Takes value n of the print job (counted from 1) into the owner.
    virtual LONG UpdateFromVariable(LONG labelIndex, BOOL bForce);
    virtual void ReleaseSpecific() {}

    BOOL SetVariable(CVariableField* slot, BOOL bRegister);
    void BindAndTakeValue(CVariableField* slot, BOOL bRegister);
    void CopyFrom(CDrawVariable* other);
    void Revalidate() { m_bUnresolved = 0; }
    BOOL IsUnresolved() const { return m_bUnresolved != 0; }

    CVariableField* GetSlot() const { return m_pSlot; }
    void* GetOwner() const { return m_pOwner; }
    void SetOwner(void* owner) { m_pOwner = owner; }
    LONG GetOwnerType() const { return m_nOwnerType; }
    void SetOwnerType(LONG type) { m_nOwnerType = type; }
    void SetLinksNotRegistered(BOOL b) { m_bNotRegistered = BYTE(b ? 1 : 0); }
    BOOL AreLinksNotRegistered() const { return m_bNotRegistered != 0; }
    // The document whose variables a loading archive binds to (the owner's).
    virtual CLabelDoc* GetLinkDocument(CArchive& ar);

    // Drops every link to a slot before the slot goes (a variable deleted from its document):
    // each link is left unbound, the slot's list empty.
    static void UnbindAll(CVariableField* slot);

private:
    void* m_pOwner = nullptr;
    CVariableField* m_pSlot = nullptr;
    LONG m_nOwnerType = 0;
    BYTE m_bNotRegistered = 0;
    BYTE m_bUnresolved = 0;
    // The name read for a link no variable of the document answered to, written back while
    // the link stays unresolved.
    CString m_strUnresolvedName;
};
