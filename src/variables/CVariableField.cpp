/*
 * Holds one variable together with its type code, its manager and the drawing links that show it,
 * and builds the variable through a table of factories indexed by type code. Most methods check
 * for a variable, forward the call to it and answer a neutral value when there is none. A slot
 * gets its variable from CreateVariable, SetVariable or the archive, and the variable is given a
 * pointer back to its slot each time. Changes of links or of the variable through the setters call
 * CVariableObject::ChangeGraph, whose generation number the manager compares before reusing its
 * kept walk order. The slot deletes its variable, so two slots must never hold the same one.
 */
#include "variables/CVariableField.h"

#include "core/CDbgReport.h"
#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Profile.h"
#include "platform/system/TextConversion.h"
#include "variables/CVariableFieldManager.h"
#include "variables/COutputFormat.h"
#include "variables/CVariableObject.h"
#include "variables/VariableKinds.h"

#include <QtCore/QChar>

#include <cstring>

IMPLEMENT_SERIAL(CVariableField, CObject, 1)

namespace {

// One row of the kinds' table. Both members stay null until a registration fills them, so readers
// test the factory before calling it.
struct KindEntry {
    CRuntimeClass* kindClass = nullptr;
    CVariableField::KindFactory factory = nullptr;
};

// Indexed by type code. The tests for 0 to 4 in the methods below guard this array: the codes -1
// (no type yet) and kVarTypeNone (6) lie outside it.
KindEntry g_kinds[5];

const char* const kKindClassNames[5] = {"CImportField", "CCounterField", "CLookupField", "CDateField",
                                        "CFormulaField"};

// Writes the low byte first whatever the byte order or alignment of the host: 0x100 becomes the
// bytes 00 01.
void PutWord(BYTE* p, WORD v)
{
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
}

void PutLong(BYTE* p, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = BYTE(v >> (8 * i));
}

} // namespace

// ---- the driver's property callback

namespace {

// Here size counts bytes, not characters. A buffer of 10 bytes takes 4 UTF-16 units and the
// terminating zero; an odd 11 gives the same 4.
void PutText(void* out, size_t size, const CString& text)
{
    // Without this test a size of 0 or 1 would make size / 2 - 1 wrap round to a huge room.
    if (size < 2)
        return;
    auto* p = static_cast<char16_t*>(out);
    size_t n = size_t(text.GetLength());
    const size_t room = size / 2 - 1;
    if (n > room) {
        n = room;
        // never end on the first half of a surrogate pair
        if (n > 0 && QChar::isHighSurrogate(text[int(n - 1)]))
            --n;
    }
    std::memcpy(p, text.GetString(), n * 2);
    p[n] = 0;
}

} // namespace

// A number that is unknown, does not apply or does not fit leaves the buffer as it was, so the
// caller cannot tell from here whether anything was written. A date has no output format through
// the slot, so 3 to 6 write nothing for it.
void VariablePropertyCallback(void* out, size_t size, int number, CVariableField* slot)
{
    if (!out || !slot || !slot->GetVariable())
        return;
    CVariableObject* variable = slot->GetVariable();
    COutputFormat* format = slot->GetOutputFormat();
    BYTE* bytes = static_cast<BYTE*>(out);
    switch (number) {
    case 1: PutText(out, size, variable->GetName()); break;
    case 3: if (format) PutText(out, size, format->GetSuffix()); break;
    case 4: if (format) PutText(out, size, format->GetPrefix()); break;
    case 5:
        if (format && size >= 2)
            PutWord(bytes, format->GetAuxOption());
        break;
    case 6:
        if (format && size >= 1)
            bytes[0] = BYTE(format->GetPadCharacter() & 0xFF);
        break;
    case 8:
        if (size >= 4)
            PutLong(bytes, DWORD(variable->GetMaxLength()));
        break;
    case 21: PutText(out, size, variable->GetDisplayValue()); break;
    case 7:
        if (slot->GetType() == kVarTypeImport)
            variable->GetKindProperty(number, out, size);
        break;
    case 9:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
        // Without a counter only 19 goes on to the kind. When the kind does not answer 19, a
        // 32-bit zero is written if it fits; the other numbers then leave the buffer alone.
        if (slot->GetCounter() || number == 19)
            if (!variable->GetKindProperty(number, out, size) && number == 19 && size >= 4)
                PutLong(bytes, 0);
        break;
    default: break;
    }
}

// ---- the kinds' factory

void CVariableField::RegisterKind(int type, CRuntimeClass* kindClass, KindFactory factory)
{
    if (type < 0 || type > 4)
        return;
    // Null arguments are stored as they come: a null factory empties that half of the row, and
    // CreateVariable then makes nothing for the type.
    g_kinds[type].kindClass = kindClass;
    g_kinds[type].factory = factory;
    if (kindClass)
        AfxRegisterClass(kindClass);
}

CRuntimeClass* CVariableField::GetKindClass(int type)
{
    // The table is filled by registration, so this call has to come before the row is read.
    RegisterVariableKinds();
    return type >= 0 && type <= 4 ? g_kinds[type].kindClass : nullptr;
}

CVariableField::KindFactory CVariableField::GetKindFactory(int type)
{
    RegisterVariableKinds();
    return type >= 0 && type <= 4 ? g_kinds[type].factory : nullptr;
}

const char* CVariableField::GetKindClassName(int type)
{
    return type >= 0 && type <= 4 ? kKindClassNames[type] : nullptr;
}

// ---- construction

CVariableField::CVariableField() : CVariableField(static_cast<CLabelDoc*>(nullptr)) {}

// Without a document the manager stays null as well, until SetManager or Serialize sets one.
CVariableField::CVariableField(CLabelDoc* document) : m_pDocument(document)
{
    TRACE_ENTER(this);
    if (document)
        m_pManager = document->GetVariableManager();
    TRACE_EXIT(this);
}

// The variable can still be null afterwards, when the type has no factory, so callers check
// GetVariable. SetManager comes after CreateVariable because it also hands the manager to the
// variable; a null manager leaves the one taken from the document.
CVariableField::CVariableField(CLabelDoc* document, int type, CVariableFieldManager* manager, BOOL bOption)
    : CVariableField(document)
{
    m_dwFlags = bOption ? 1u : 0u;
    CreateVariable(type, nullptr);
    SetManager(manager);
}

// Link pointers are only forgotten, as the slot does not own them. The manager calls Detach before
// deleting a slot, so that the variable releases what it holds first.
CVariableField::~CVariableField()
{
    TRACE_ENTER(this);
    delete m_pVariable;
    m_pVariable = nullptr;
    m_links.RemoveAll();
    TRACE_EXIT(this);
}

// Call it on a slot that has no variable yet: the pointer is overwritten without freeing what it
// named. The type is kept even when no variable is made, so a slot can have a type and no
// variable.
BOOL CVariableField::CreateVariable(int type, LPCTSTR name)
{
    m_nType = type;
    if (type >= 0 && type <= 4) {
        RegisterVariableKinds();
        if (g_kinds[type].factory)
            m_pVariable = g_kinds[type].factory(m_pDocument);
    }
    if (!m_pVariable)
        return FALSE;
    m_pVariable->SetVariableField(this);
    if (name)
        m_pVariable->SetName(CString(name));
    return TRUE;
}

// The type code is not touched, so the caller has to pass a variable of the kind the slot already
// has. Null empties the slot.
void CVariableField::SetVariable(CVariableObject* variable)
{
    CVariableObject::ChangeGraph();
    m_pVariable = variable;
    if (variable)
        variable->SetVariableField(this);
}

// The load frees the objects in the set itself. Clearing the pointer keeps the destructor from
// deleting the same variable a second time.
void CVariableField::LetGoOfLoaded(const std::unordered_set<const CObject*>& going)
{
    if (going.count(m_pVariable)) {
        m_pVariable = nullptr;
        CVariableObject::ChangeGraph();
    }
}

// The stored form is 32-bit flags, a 16-bit type, the variable as an object and four reserved
// 32-bit values. Both branches must keep this order and these widths, or everything after the slot
// in the stream is read out of place.
void CVariableField::Serialize(CArchive& ar)
{
    TRACE_ENTER(this);
    m_pDocument = dynamic_cast<CLabelDoc*>(ar.m_pDocument);
    m_pManager = m_pDocument ? m_pDocument->GetVariableManager() : nullptr;
    if (ar.IsStoring()) {
        ar << DWORD(m_dwFlags);
        ar << WORD(m_nType);
        ar << static_cast<const CObject*>(m_pVariable);
        for (int i = 0; i < 4; ++i)
            ar << DWORD(0);
    } else {
        // The kinds must be registered before ReadObject, which finds the variable's class by its
        // stored name.
        RegisterVariableKinds();
        DWORD flags = 0;
        ar >> flags;
        m_dwFlags = flags;
        // Read as signed, so that the type -1 of an empty slot, stored as 0xFFFF, comes back as -1
        // and not 65535.
        SHORT type = 0;
        ar >> type;
        m_nType = type;
        // Reading a new object raises this count, while a back reference does not; comparing the
        // two counts tells them apart.
        const DWORD loadedBefore = ar.GetLoadedCount();
        CObject* object = ar.ReadObject(RUNTIME_CLASS(CVariableObject));
        // A back reference names a variable read before, elsewhere in the stream.
        const bool readBefore = ar.GetLoadedCount() == loadedBefore;
        // A back reference can name an object of any class read before.
        if (object && !object->IsKindOf(RUNTIME_CLASS(CVariableObject)))
            AfxThrowArchiveException(CArchiveException::badClass);
        auto* variable = static_cast<CVariableObject*>(object);
        // A variable belongs to one slot: a damaged stream that names another slot's variable
        // again is refused (two owners would free it twice).
        if (variable && variable->GetVariableField() && variable->GetVariableField() != this)
            AfxThrowArchiveException(CArchiveException::badIndex);
        // Nor may it hold a variable whose own read is still under way around it: freeing
        // what holds this slot would free that variable while it is being read. Only the date
        // reading this very slot as the slot it keeps may be named (it lets go of itself).
        if (readBefore && ar.IsBeingRead(variable) && variable != ar.GetEnclosingRead())
            AfxThrowArchiveException(CArchiveException::badIndex);
        // Taken over only after all the checks: had one of them thrown with the pointer set,
        // freeing this slot would also delete a variable that belongs elsewhere.
        m_pVariable = variable;
        if (m_pVariable)
            m_pVariable->SetVariableField(this);
        try {
            DWORD reserved = 0;
            for (int i = 0; i < 4; ++i)
                ar >> reserved;
        } catch (...) {
            // The archive frees this half-read slot: a variable read before stays where the
            // stream put it (other lists still name it), only the one made for this slot goes.
            if (readBefore && m_pVariable) {
                // The variable outlives this slot, so its pointer back must go; clearing the
                // member then keeps the destructor from deleting it.
                m_pVariable->SetVariableField(nullptr);
                m_pVariable = nullptr;
            }
            throw;
        }
    }
    TRACE_EXIT(this);
}

// ---- queries and forwards

void CVariableField::SetManager(CVariableFieldManager* manager)
{
    if (!manager)
        return;
    m_pManager = manager;
    if (m_pVariable)
        m_pVariable->SetManager(manager);
}

LONG CVariableField::GetMaxLength() const
{
    return m_pVariable ? m_pVariable->GetMaxLength() : 0;
}

// A date answers null whatever its variable holds, and GetOutputFormat follows the same rule.
CCounter* CVariableField::GetCounter() const
{
    return m_pVariable && m_nType != kVarTypeDate ? m_pVariable->GetCounter() : nullptr;
}

COutputFormat* CVariableField::GetOutputFormat() const
{
    return m_pVariable && m_nType != kVarTypeDate ? m_pVariable->GetOutputFormat() : nullptr;
}

BOOL CVariableField::UsesCounter() const
{
    if (!m_pVariable || m_nType == kVarTypeDate || m_nType < 0 || m_nType > 4)
        return FALSE;
    return m_pVariable->UsesCounter();
}

// Unlike UsesCounter, this asks the variable for every type, dates included.
BOOL CVariableField::AnyReferenceUsesCounter() const
{
    return m_pVariable ? m_pVariable->AnyReferenceUsesCounter() : FALSE;
}

BOOL CVariableField::IsPerLabelFormula() const
{
    return m_pVariable && m_nType == kVarTypeFormula && m_pVariable->IsPerLabel();
}

void CVariableField::SetVariableComputed(BOOL bComputed)
{
    if (m_pVariable)
        m_pVariable->SetComputing(bComputed);
}

BOOL CVariableField::IsVariableComputed() const
{
    return m_pVariable ? m_pVariable->IsComputed() : FALSE;
}

void CVariableField::SetShowInForm(BOOL bShown)
{
    if (m_pVariable)
        m_pVariable->SetShowInForm(bShown);
}

// With bCompute FALSE the text is stored and computing is left to the caller.
void CVariableField::SetValue(const CString& text, BOOL bCompute)
{
    if (!m_pVariable)
        return;
    m_pVariable->SetValueText(text);
    if (bCompute)
        m_pVariable->Compute(TRUE);
}

BOOL CVariableField::SaveCurrentAsSaved()
{
    return m_pVariable ? m_pVariable->SaveCurrentAsSaved() : FALSE;
}

BOOL CVariableField::RestoreSavedValue()
{
    return m_pVariable ? m_pVariable->RestoreSavedValue() : FALSE;
}

void CVariableField::ClearJobValues()
{
    if (m_pVariable)
        m_pVariable->ClearJobValues();
}

void CVariableField::SizeJobValues(int n)
{
    if (m_pVariable)
        m_pVariable->SizeJobValues(n);
}

// ---- links

void CVariableField::AddLink(void* link)
{
    // Duplicates are not checked: a link added twice is listed twice, and RemoveLink takes out one
    // entry per call.
    m_links.AddTail(link);
    CVariableObject::ChangeGraph();
}

void CVariableField::RemoveLink(void* link)
{
    if (POSITION pos = m_links.Find(link)) {
        m_links.RemoveAt(pos);
        CVariableObject::ChangeGraph();
    }
}

POSITION CVariableField::FindLink(void* link) const
{
    return m_links.Find(link);
}

// The slot keeps its variable and type; deleting it remains a separate step for the caller.
void CVariableField::Detach()
{
    m_links.RemoveAll();
    CVariableObject::ChangeGraph();
    if (m_pVariable)
        m_pVariable->Release();
}

// ---- display, value source, driver record

void CVariableField::GetDisplayText(CString* out) const
{
    if (!out || !m_pVariable || !m_pManager)
        return;
    const UINT mode = m_pManager->GetDisplayMode();
    // Mode 0x801A shows the name, 0x801C and 0x801D the value, and 0x801B a row of X as long as
    // the maximum length: 5 gives "XXXXX".
    if (mode == 0x801A)
        *out = m_pVariable->GetNameCopy();
    else if (mode == 0x801C || mode == 0x801D)
        *out = m_pVariable->GetDisplayValue();
    else if (mode == 0x801B) {
        CString x;
        const LONG n = m_pVariable->GetMaxLength();
        // Reserves the room once, then sets the length back to zero so that the loop appends from
        // the start.
        x.GetBufferSetLength(int(n));
        x.ReleaseBuffer(0);
        for (LONG i = 0; i < n; ++i)
            x.AppendChar(u'X');
        *out = x;
    }
}

BOOL CVariableField::HasValueSource() const
{
    if (m_links.IsEmpty())
        return FALSE;
    if (m_nType != kVarTypeImport || !m_pVariable)
        return TRUE;
    // Only an object of the registered import class goes on to the finer tests below; anything
    // else counts as having a source.
    CRuntimeClass* importClass = GetKindClass(kVarTypeImport);
    if (!importClass || !m_pVariable->IsKindOf(importClass))
        return TRUE;
    if (m_pVariable->IsComputed() || m_pVariable->UsesCounter())
        return TRUE;
    if (m_pManager && m_pManager->IsDatabaseField(m_pVariable->GetName()))
        return TRUE;
    const int source = m_pVariable->GetValueSourceCode();
    // Negative codes, 1 and 2 count as a source; 0 and codes from 3 up do not.
    return source < 0 || source == 1 || source == 2 ? TRUE : FALSE;
}

// The head is a kind code in the first two bytes, the maximum length at byte 4, the counter flag
// at byte 8 and the two texts at their own offsets. An unknown type writes no code, so the zero of
// the cleared buffer stays. The kind fills its part last and so can overwrite the head.
void CVariableField::BuildPrinterRecord(BYTE* record, int n, BOOL bUseJobValues) const
{
    if (!record || !m_pVariable)
        return;
    switch (m_nType) {
    case kVarTypeImport: PutWord(record, 4); break;
    case kVarTypeCounter: PutWord(record, 1); break;
    case kVarTypeLookup: PutWord(record, 0x100); break;
    case kVarTypeDate: PutWord(record, m_pVariable->IsDeviceValue() ? 0x40 : 2); break;
    case kVarTypeFormula: PutWord(record, 0x20); break;
    default: break;
    }
    // Texts are cut to whole characters of the ANSI code page: 1023 bytes at most, then a zero.
    char* name = reinterpret_cast<char*>(record + kPrinterRecordNameOffset);
    marlo::WideToMultiByteTruncated(m_pVariable->GetName(), name, kPrinterRecordTextField);
    // This text is what the record carries when bUseJobValues is FALSE; n is used only for job
    // values.
    CString value(u"_ERROR");
    if (bUseJobValues)
        m_pVariable->GetJobRawValueAt(&value, n);
    char* valueField = reinterpret_cast<char*>(record + kPrinterRecordValueOffset);
    marlo::WideToMultiByteTruncated(value, valueField, kPrinterRecordTextField);
    PutLong(record + 4, DWORD(m_pVariable->GetMaxLength()));
    PutLong(record + 8, UsesCounter() ? 1u : 0u);
    m_pVariable->FillPrinterRecord(record);
}

// ---- INI form

int CVariableField::TypeFromProfileCode(int code)
{
    switch (code) {
    case 3: return kVarTypeImport;
    case 1: return kVarTypeCounter;
    case 5: return kVarTypeLookup;
    case 2: return kVarTypeDate;
    case 4: return kVarTypeFormula;
    default: return kVarTypeNone;
    }
}

BOOL CVariableField::ReadProfile(LPCTSTR section, LPCTSTR file, CVariableFieldManager* manager)
{
    // A missing "Type" key reads as 0, which maps to kVarTypeNone: CreateVariable stores that
    // type, makes no variable, and the reading answers FALSE.
    const int type = TypeFromProfileCode(int(GetPrivateProfileInt(section, u"Type", 0, file)));
    CreateVariable(type, nullptr);
    if (type < 0 || type > 4 || !m_pVariable)
        return FALSE;
    BOOL answer = m_pVariable->ReadProfile(section, file, manager);
    // A counter read without a value starts from its first digit, so that it does not begin empty.
    if (type == kVarTypeCounter && m_pVariable->GetValueText().IsEmpty())
        m_pVariable->SetValueText(m_pVariable->GetCounterFirstDigit());
    // A variable without a name gets the next free default name, which is also written back to the
    // file so that a later reading finds the same one. The answer is then the result of that
    // write. With no manager at hand the name stays empty.
    if (answer && m_pVariable->GetName().IsEmpty()) {
        CVariableFieldManager* names = manager ? manager : m_pManager;
        if (names) {
            CString name;
            names->MakeDefaultName(name, type, TRUE);
            m_pVariable->SetName(name);
            answer = WritePrivateProfileString(section, u"Name", name, file);
        }
    }
    return answer;
}

BOOL CVariableField::WriteProfile(LPCTSTR section, LPCTSTR file)
{
    WritePrivateProfileString(section, u"Type", CString::Formatted(u"%d", m_nType), file);
    if (m_nType < 0 || m_nType > 4 || !m_pVariable)
        return FALSE;
    return m_pVariable->WriteProfile(section, file);
}

// ---- rename

BOOL CVariableField::Rename(const CString& newName)
{
    if (!m_pVariable)
        return FALSE;
    CString name(newName);
    name.Trim(u" ");
    // A copy, because the old name is still needed for the key and the comparison below.
    const CString oldName = m_pVariable->GetNameCopy();
    // The name must be valid, and free unless it is this variable's own (in another case).
    BOOL accepted = !name.IsEmpty();
    for (int i = 0; accepted && i < name.GetLength(); ++i)
        if (name[i] < 0x20)
            accepted = FALSE;
    if (accepted && m_pManager) {
        // Keys are upper-cased, so changing "Total" to "TOTAL" finds this very slot and skips the
        // validity check, which would call the name taken. For a name nobody has, only the answer
        // 1 accepts it.
        CVariableField* owner = m_pManager->FindVariable(name);
        if (owner && owner != this)
            accepted = FALSE;
        else if (!owner && (m_pDocument ? m_pDocument->IsValidName(name, TRUE, oldName, FALSE)
                                         : m_pManager->CheckNewName(name, FALSE)) != 1)
            accepted = FALSE;
    }
    // Nothing has been changed up to here, so a refused rename leaves the map, the document and
    // the variable as they were.
    if (!accepted) {
        CVariableFieldManager::SetError(kErrorIncorrectName);
        return FALSE;
    }
    if (m_pManager)
        m_pManager->RenameKey(this, oldName, name);
    // A change of case alone moves no key and does not mark the document as modified.
    if (m_pDocument && oldName.CompareNoCase(name) != 0)
        m_pDocument->SetModifiedFlag(TRUE);
    // Runs while the variable still has its old name, so it must stay before SetName; OnRenamed
    // and Compute follow once the new name is in place.
    m_pVariable->RenameNotify(name);
    m_pVariable->SetName(name);
    // Shared values follow the name.
    m_pVariable->OnRenamed();
    m_pVariable->Compute(TRUE);
    return TRUE;
}
