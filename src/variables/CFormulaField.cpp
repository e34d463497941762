/*
 * Gives a variable the value of an expression that may name other variables. Compiling builds the
 * library's form of the expression and links each variable found in its names list as a reference;
 * releasing undoes both. Computing evaluates the compiled form, stores a text or a number, and
 * hands over to the counter base for formatting and dependants. A new expression must be released
 * before it is compiled, because compiling returns at once while a compiled form exists. The
 * counter's carry-from variable shares the reference list, so the code that drops references
 * spares it.
 */
#include "variables/CFormulaField.h"

#include "components/formula/FormulaLibrary.h"
#include "core/CDbgReport.h"
#include "core/CMarloApp.h"
#include "core/CTPrivateFile.h"
#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Profile.h"
#include "variables/CCounter.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/ReplaceVariableName.h"
#include "variables/VariableBackup.h"
#include "variables/PrinterRecordText.h"

#include <cstring>

IMPLEMENT_SERIAL(CFormulaField, CCounterField, 1)

BEGIN_DISPATCH_MAP(CFormulaField, CCounterField)
    DISP_PROPERTY_EX_ID(CFormulaField, "CounterUse", 513, GetCounterUse, SetCounterUse, VT_BOOL)
    DISP_PROPERTY_EX_ID(CFormulaField, "Expression", 514, GetExpressionProp, SetExpressionProp, VT_BSTR)
    DISP_PROPERTY_EX_ID(CFormulaField, "Length", 515, GetLengthProp, SetLengthProp, VT_I4)
    DISP_PROPERTY_EX_ID(CFormulaField, "PadLength", 516, GetPadLength, SetPadLength, VT_I2)
    DISP_PROPERTY_EX_ID(CFormulaField, "Test", 517, GetTest, SetNotSupported, VT_BOOL)
END_DISPATCH_MAP()

namespace {

// The names UsesSystemVariable looks for in the expression, in order, each alone and with "@".
const char16_t* const kSystemNames[] = {
    u"PROGNAME", u"PROGVERSION", u"USERNAME", u"LABNAME", u"LABPATH", u"SERIALQTY", u"LABELCPY",
    u"PAGECPY", u"INTERCUT", u"LABELPERROW", u"LABELPERCOLUMN", u"PRINTERNAME", u"PORTNAME", u"AUTHOR",
    u"TITLE", u"SUBJECT", u"COMPANY", u"COMMENTS", u"COMPUTERNAME"};

// The user settings file, whose separators the library reads numbers with.
CString UserSettingsPath() {
    // The path is empty without an application or profiles, and Compute then passes a null path to
    // the library.
    CMarloApp* app = AfxGetMarloApp();
    IVokProfiles* profiles = app ? app->GetProfiles() : nullptr;
    return profiles ? profiles->QueryProfileName(1, TRUE) : CString();
}

} // namespace

CFormulaField::CFormulaField() : CFormulaField(nullptr) {}

CFormulaField::CFormulaField(CLabelDoc* document) : CCounterField(document, FALSE, CString()) {}

CVariableField* CFormulaField::CarrySlot() const {
    // The carry-from variable counts only while the counter is in use; otherwise no reference is
    // protected from removal.
    return m_pCounter && m_pCounter->IsInUse() ? m_pCounter->GetCarryFrom() : nullptr;
}

CFormulaField::~CFormulaField() {
    DiscardBackup();
    ReleaseFormula();
}

CFormulaField& CFormulaField::operator=(const CFormulaField& other) {
    if (this == &other) return *this;
    CCounterField::operator=(other);
    m_strExpression = other.m_strExpression;
    m_pManager = other.m_pManager;
    // The compiled form is not shared with the other object: each object compiles the copied
    // expression for itself and destroys its own form.
    ReleaseFormula();
    CompileFormula();
    return *this;
}

// ---- compiling

void CFormulaField::CompileFormula() {
    if (m_pCompiled) return;
    // ReleaseFormula does nothing without a compiled form, so references left in that state have
    // to be cleared here.
    DropReferences();
    LONG perLabel = 0;
    m_pCompiled = FLConstruct(m_strExpression, &m_pNames, m_pDocument, FormulaObjectInfoCallback, &perLabel);
    // A nonzero mark makes StepLabelIndex advance the label index during printing; zero keeps the
    // index at 1.
    m_nPerLabel = perLabel;
    CVariableFieldManager* manager = m_pManager ? m_pManager : (m_pDocument ? m_pDocument->GetVariableManager() : nullptr);
    // Without a manager the names cannot be looked up: the compiled form is kept, but no variable
    // is linked.
    if (!m_pCompiled || !m_pNames || !manager) return;
    // The list separates names by ";", which a name in braces may hold itself: the longest run
    // of pieces that names a variable is taken.
    CStringArray pieces;
    CString list(m_pNames);
    for (int start = 0;;) {
        int end = list.Find(u';', start);
        pieces.Add(end < 0 ? list.Mid(start) : list.Mid(start, end - start));
        if (end < 0) break;
        start = end + 1;
    }
    for (INT_PTR i = 0; i < pieces.GetSize();) {
        INT_PTR used = 1;
        CVariableField* found = nullptr;
        CString name;
        // The search goes on after a match, so a longer name wins. With the pieces X, A, B and
        // variables "X" and "A;B", the first round takes X alone, the second finds "A;B" and skips
        // two pieces.
        for (INT_PTR j = i; j < pieces.GetSize(); ++j) {
            name += (j > i ? CString(u";") : CString()) + pieces.GetAt(j);
            // A list that ends in ";" leaves an empty last piece, which is no name to look up.
            if (name.IsEmpty()) continue;
            if (CVariableField* slot = manager->FindVariableByString(name)) {
                found = slot;
                used = j - i + 1;
            }
        }
        // A formula that names itself is not linked to itself; the variable behind the slot is
        // compared, not the slot.
        if (found && found->GetVariable() != this) AddReference(found, FALSE);
        i += used;
    }
    // The carry-from variable need not occur in the expression, so it is linked on its own.
    if (CVariableField* carry = CarrySlot()) AddReference(carry, FALSE);
}

void CFormulaField::ReleaseFormula() {
    if (!m_pCompiled) return;
    DropReferences();
    FLDestroy(m_pCompiled, &m_pNames);
    if (CVariableField* carry = CarrySlot()) AddReference(carry, FALSE);
    // Cleared so that the next CompileFormula does its work and a second release does nothing.
    m_pCompiled = nullptr;
}

namespace {
// TRUE when the slot is the carry-from variable (same name, any case) the counter link keeps.
BOOL IsCarrySlot(CVariableField* slot, CVariableField* carry) {
    // Names are compared, not pointers, so another slot with the same variable name is spared too.
    // A missing slot or variable on either side means no match.
    if (!slot || !carry || !slot->GetVariable() || !carry->GetVariable()) return FALSE;
    return slot->GetVariable()->GetName().CompareNoCase(carry->GetVariable()->GetName()) == 0;
}
} // namespace

void CFormulaField::DropReferences() {
    CVariableField* carry = CarrySlot();
    // Runs from the back, since a removal moves the later entries down. Slots without a variable
    // stay in the list.
    for (INT_PTR i = GetReferenceCount() - 1; i >= 0; --i) {
        CVariableField* slot = GetReferenceAt(i);
        if (slot && slot->GetVariable() && !IsCarrySlot(slot, carry)) RemoveReferenceAt(i);
    }
}

void CFormulaField::RemoveReferenceAt(INT_PTR index) {
    CVariableField* slot = GetReferenceAt(index);
    // A request to remove the carry-from variable is ignored without notice, so a caller must not
    // loop until the list is empty.
    if (!slot || !slot->GetVariable() || IsCarrySlot(slot, CarrySlot())) return;
    CVariableObject::RemoveReferenceAt(index);
}

BOOL CFormulaField::SetExpression(const CString& text) {
    // A change of letter case alone is not taken: the expression, its compiled form and the
    // value stay as they are.
    if (text.CompareNoCase(m_strExpression) == 0) return FALSE;
    m_strExpression = text;
    // Only the links and the compiled form are renewed here; computing the new value is left to
    // the caller, as SetExpressionProp does when TRUE comes back.
    ReleaseFormula();
    CompileFormula();
    return TRUE;
}

BOOL CFormulaField::VerifyExpression() {
    // Checks the text without touching the compiled form, the names list or the references in use.
    return FLVerify(m_strExpression, nullptr, m_pDocument, FormulaObjectInfoCallback) != 0;
}

BOOL CFormulaField::GetTest() { return VerifyExpression(); }

void CFormulaField::SetExpressionProp(LPCTSTR text) {
    if (SetExpression(CString(text))) Compute(TRUE);
}

void CFormulaField::OnMerged(CVariableFieldManager* manager) {
    // A null manager keeps the one already known. It is stored before compiling, which looks the
    // names up in it.
    if (manager) m_pManager = manager;
    CompileFormula();
    SetPerLabelMark(FALSE);
}

void CFormulaField::SetPerLabelMark(BOOL mark) {
    // While the mark is set, Compute skips the evaluation and passes the present value on to the
    // counter part. OnMerged clears it.
    if (mark) m_dwFormulaFlags |= FORMULA_PER_LABEL_MARK;
    else m_dwFormulaFlags &= ~FORMULA_PER_LABEL_MARK;
}

// ---- computing

void CFormulaField::Compute(BOOL bNotify) {
    if (m_pDocument) {
        // Compiles on demand, for instance after Serialize has read only the text. An expression
        // that failed is tried again at each computation.
        if (!m_pCompiled) CompileFormula();
        if (!HasPerLabelMark()) {
            if (m_pCompiled) {
                tagHXVAL result;
                // The structure serves both ways: it carries the label index in and the result
                // out.
                result.number = double(m_nLabelIndex);
                const CString settings = UserSettingsPath();
                SHORT r = FLEvaluate(m_pCompiled, &result, settings.IsEmpty() ? nullptr : settings.GetString(),
                                     m_pDocument, FormulaObjectValueCallback);
                if (r >= 0 && result.type == FL_TYPE_TEXT) {
                    SetValueText(result.text);
                    // The output format must know whether the value is a number before the base
                    // call below formats it. On an error the setting stays as it was.
                    if (m_pOutputFormat) m_pOutputFormat->SetNumeric(FALSE);
                } else if (r >= 0) {
                    SetValueNumber(result.number);
                    if (m_pOutputFormat) m_pOutputFormat->SetNumeric(TRUE);
                } else {
                    SetValueText(u"#ERROR");
                }
            } else if (!m_strExpression.IsEmpty()) {
                // An expression that does not compile shows the same error text as a failed
                // evaluation; an empty one without a compiled form leaves the value alone.
                SetValueText(u"#ERROR");
            }
        }
    }
    // The counter part formats the display value and computes the dependants.
    CCounterField::Compute(bNotify);
}

void CFormulaField::StepLabelIndex(LONG copies) {
    if (m_nPerLabel == 0) {
        m_nLabelIndex = 1;
        return;
    }
    if (!m_pCounter) return;
    // The counter rules' repeats-left field counts the copies between two index steps.
    const LONG left = m_pCounter->GetRepeatsLeft();
    // With 3 copies and 3 repeats left, two calls count down to 1 and the third raises the index
    // and sets 3 again, so three copies share an index.
    if (left == 1) {
        ++m_nLabelIndex;
        m_pCounter->SetRepeatsLeft(copies);
    } else {
        m_pCounter->SetRepeatsLeft(left - 1);
    }
}

void CFormulaField::AfterPrint(LONG quantity) {
    // Reset before the base call, so anything computed there already starts from label 1.
    m_nLabelIndex = 1;
    CCounterField::AfterPrint(quantity);
}

void CFormulaField::RenameReference(const CString& oldName, const CString& newName) {
    CString text = m_strExpression;
    // Works on a copy that is stored only if a name was replaced. The member is set directly, not
    // through SetExpression, so nothing is compiled or computed here.
    if (ReplaceVariableName(text, oldName, newName, FormulaNameSeparators())) m_strExpression = text;
}

BOOL CFormulaField::UsesSystemVariable() {
    // The names are looked for as written, in capitals (a name found alone is also found
    // after "@"); the variable's own name and its references are then compared by the base.
    for (const char16_t* name : kSystemNames)
        if (m_strExpression.Find(name) >= 0) return TRUE;
    return CVariableObject::UsesSystemVariable();
}

// ---- backup

void CFormulaField::SaveBackup() {
    // One backup is held at a time; saving again gives up the earlier state.
    DiscardBackup();
    TakeBackupCopy(
        m_pFormulaBackup, *this, [&] { return new CFormulaField(m_pDocument); },
        [&](CFormulaField* copy) { copy->SetBackupSource(this); }, TRUE);
}

void CFormulaField::RestoreBackup() { RestoreBackupCopy(*this, m_pFormulaBackup); }

void CFormulaField::DiscardBackup() { DiscardBackupCopy(m_pFormulaBackup); }

// ---- stored forms

void CFormulaField::Serialize(CArchive& ar) {
    TRACE_ENTER(this);
    CCounterField::Serialize(ar);
    // Without a document the version counts as 704, so the lists below are left out.
    const WORD version = m_pDocument ? m_pDocument->GetFileVersion() : WORD(704);
    if (ar.IsStoring()) {
        ar.WriteCString(m_strExpression);
    } else {
        ar.ReadCString(m_strExpression);
    }
    // Versions 605 to 699 carry the lists after the expression. Base part, expression and lists
    // must keep this order for both reading and writing.
    if (version > 604 && version < 700) SerializeLists(ar, FALSE, TRUE);
    TRACE_EXIT(this);
}

BOOL CFormulaField::WriteProfile(LPCTSTR section, LPCTSTR file) {
    // An expression the INI form cannot hold (a line break) is refused by the writer: the
    // variable is then not written whole.
    const BOOL written = WritePrivateProfileString(section, u"Format", m_strExpression, file);
    // The base call stands first so that it runs, and writes its own keys, even when the
    // expression was refused.
    return CCounterField::WriteProfile(section, file) && written;
}

BOOL CFormulaField::ReadProfile(LPCTSTR section, LPCTSTR file, CVariableFieldManager* manager) {
    // Stored first, because SetExpression below compiles and needs the manager to find the
    // variables.
    if (manager) m_pManager = manager;
    // Read raw: quotes kept, not cut at commas. A text-form label file quotes the expression.
    CTPrivateFile ini;
    ini.Open(file);
    CString text = ini.SetSection(section).GetString(u"Format", u"", TRUE);
    // Quotes may belong to the expression itself, so the outer pair is removed only for the two
    // identifications tested below. The length check keeps a single quote from counting as both
    // ends.
    if (text.GetLength() > 1 && text[0] == u'"' && text[text.GetLength() - 1] == u'"') {
        LONG id = ini.SetSection(u"General").GetInt(u"Identification", 0);
        if (id == 32320 || id == 32321) text = text.Mid(1, text.GetLength() - 2);
    }
    SetExpression(text);
    return CCounterField::ReadProfile(section, file, manager);
}

void CFormulaField::FillPrinterRecord(BYTE* record) {
    // The base fills the record first; the texts written below go over whatever it put in the same
    // places.
    CCounterField::FillPrinterRecord(record);
    if (!record) return;
    if (m_pOutputFormat) {
        WriteAnsiField(record + kPrinterRecordPrefixOffset, m_pOutputFormat->GetPrefix());
        WriteAnsiField(record + kPrinterRecordSuffixOffset, m_pOutputFormat->GetSuffix());
    }
    // The expression starts at byte 4108 and the names at 5132, which leaves 1024 bytes between
    // the two.
    WriteAnsiField(record + 4108, m_strExpression);
    // Each name is followed by a comma, the last one too: two references give "A,B,". A linked
    // carry-from variable is listed as well.
    CString names;
    for (INT_PTR i = 0; i < GetReferenceCount(); ++i)
        if (CVariableField* slot = GetReferenceAt(i))
            if (slot->GetVariable()) names += slot->GetVariable()->GetName() + u",";
    WriteAnsiField(record + 5132, names);
    // The counting rules once more, after the texts.
    if (m_pCounter) m_pCounter->FillPrinterRecord(record);
}
