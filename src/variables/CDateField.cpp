/*
 * A document variable whose value is a rendered date. The format and offset live as text in a
 * CDate member, and Compute renders them into the variable's value. The automation properties for
 * value, unit and variable have no storage of their own: they parse the offset text and write it
 * back. When the offset names another variable, such as "+(N)d", the field also keeps a reference
 * to that variable's slot. The same settings travel through the archive, the INI form and the
 * printer record.
 */
#include "variables/CDateField.h"

#include "components/formula/FormulaLibrary.h"
#include "core/CAppData.h"
#include "core/CDbgReport.h"
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Profile.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/ReplaceVariableName.h"
#include "variables/VariableBackup.h"
#include "variables/PrinterRecordText.h"

#include <climits>
#include <cmath>
#include <cstring>

IMPLEMENT_SERIAL(CDateField, CVariableObject, 1)

BEGIN_DISPATCH_MAP(CDateField, CVariableObject)
    DISP_PROPERTY_EX_ID(CDateField, "Device", 257, GetDeviceProp, SetDeviceProp, VT_BOOL)
    DISP_PROPERTY_EX_ID(CDateField, "Format", 258, GetFormatProp, SetFormatProp, VT_BSTR)
    DISP_PROPERTY_EX_ID(CDateField, "IncludeInLogFile", 259, GetLogProp, SetLogProp, VT_BOOL)
    DISP_PROPERTY_EX_ID(CDateField, "OffsetValue", 260, GetOffsetValue, SetOffsetValue, VT_I4)
    DISP_PROPERTY_EX_ID(CDateField, "OffsetUnit", 261, GetOffsetUnit, SetOffsetUnit, VT_I2)
    DISP_PROPERTY_EX_ID(CDateField, "OffsetVariableName", 262, GetOffsetVariableName, SetOffsetVariableName, VT_BSTR)
    DISP_PROPERTY_EX_ID(CDateField, "OffsetVariableObject", 263, GetOffsetVariableObject, SetOffsetVariableObject,
                        VT_DISPATCH)
END_DISPATCH_MAP()

namespace {

// The position is the automation number of the unit: n 0, h 1, d 2, m 3. GetOffsetUnit repeats
// this order, and IsUnit searches exactly these four characters.
const char16_t kUnits[] = u"nhdm";

bool IsUnit(TCHAR c) { return c && std::char_traits<char16_t>::find(kUnits, 4, c) != nullptr; }

// Gives 0 for an empty text, which IsUnit rejects, so callers need no test for emptiness.
TCHAR LastChar(const CString& s) { return s.IsEmpty() ? TCHAR(0) : s[s.GetLength() - 1]; }

} // namespace

CDateField::CDateField() : CDateField(nullptr) {}

CDateField::CDateField(CLabelDoc* document) : CVariableObject(document, CString()) {
    if (document) m_date.SetManager(document->GetVariableManager());
    // A new date takes the application's first date format; the fixed one serves when no list is
    // available.
    m_date.SetFormat(g_pAppData && g_pAppData->m_arrDateFormats.GetSize() > 0 ? g_pAppData->m_arrDateFormats.GetAt(0)
                                                                             : CString(u"dd/mm/yy"));
}

CDateField::~CDateField() {
    if (m_pBackup) {
        delete m_pBackup;
        m_pBackup = nullptr;
    }
    // The slot kept from an older file belongs to this date; see Serialize for how ownership is
    // taken.
    delete m_pOldSlot;
}

CDateField& CDateField::operator=(const CDateField& other) {
    if (this == &other) return *this;
    CopyFrom(other);
    // Copies the date engine whole, including its pointer to the variable manager.
    m_date = other.m_date;
    return *this;
}

void CDateField::SaveBackup() {
    // Drops an earlier backup first, so at most one is held.
    DiscardBackup();
    TakeBackupCopy(m_pBackup, *this, [&] { return new CDateField(m_pDocument); }, [](CDateField*) {}, TRUE);
}

void CDateField::RestoreBackup() { RestoreBackupCopy(*this, m_pBackup); }

void CDateField::DiscardBackup() { DiscardBackupCopy(m_pBackup); }

void CDateField::Compute(BOOL bNotify) {
    // A formula in the offset that names this date asks for its value while the date is being
    // computed: it gets the value the date has, instead of a computation without end.
    if (m_bComputing) return;
    if (m_pDocument) {
        const CString offset = m_date.GetOffset();
        // A frozen date with a plain offset keeps the text it has. With a bracket in the offset it
        // is rendered again even when frozen, because the named variable may have a new value.
        if (!(m_bFrozen && offset.Find(u')') < 0)) {
            CVariableFieldManager* manager = m_pManager ? m_pManager : m_pDocument->GetVariableManager();
            // A temporary engine is used so that the manager chosen above resolves the name,
            // whatever manager m_date holds.
            CDate date(manager, m_date.GetFormat(), offset, FALSE, FALSE);
            CString text;
            // Set around the call because FormatDate may compute the variable named in the offset,
            // which can lead back to this date.
            m_bComputing = true;
            date.FormatDate(text, m_date.GetFormat(), offset, m_bFrozen);
            m_bComputing = false;
            // The length limit follows the rendered text and is set before that text is stored; 25
            // applies when nothing could be rendered.
            SetMaxLength(text.IsEmpty() ? 25 : text.GetLength());
            m_pValue->SetText(text);
            SetDisplayValue(m_pValue->GetText());
        }
    }
    // Runs also when the text was kept, so the base class does its part on each call except a
    // nested one.
    CVariableObject::Compute(bNotify);
}

CString CDateField::ExtractOffsetVariableName(const CString& offset) {
    // Only a bracket directly after the sign counts: "+(N)m" gives "N". A plain offset or a
    // missing closing bracket gives an empty name.
    if (offset.GetLength() < 2 || offset[1] != u'(') return CString();
    int close = offset.Find(u')', 2);
    return close < 0 ? CString() : offset.Mid(2, close - 2);
}

// Stores the offset and brings the references in line with it. Old references go first, so the
// date refers to the newly named variable alone. A name the manager does not know stays in the
// text but gets no reference.
void CDateField::SetOffsetText(const CString& offset) {
    m_date.SetOffset(offset);
    RemoveAllReferences();
    const CString name = ExtractOffsetVariableName(offset);
    CVariableFieldManager* manager = m_date.GetManager() ? m_date.GetManager() : m_pManager;
    if (!name.IsEmpty() && manager)
        if (CVariableField* slot = manager->FindVariableByString(name)) AddReference(slot, FALSE);
}

// Setting the same offset again drops all references and adds one back only if the named variable
// can still be found.
void CDateField::DetachReferences() { SetOffsetText(m_date.GetOffset()); }

void CDateField::RenameReference(const CString& oldName, const CString& newName) {
    CString offset = m_date.GetOffset();
    // Only the text changes here; the reference is to the slot, not to its name. The offset is
    // stored only when a replacement was made.
    if (ReplaceVariableName(offset, oldName, newName, FormulaNameSeparators())) m_date.SetOffset(offset);
}

// ---- archive

void CDateField::Serialize(CArchive& ar) {
    TRACE_ENTER(this);
    CVariableObject::Serialize(ar);
    // Without a document the layout of version 704 is assumed, the first one that has the log
    // flag.
    const WORD version = m_pDocument ? m_pDocument->GetFileVersion() : WORD(704);
    if (ar.IsStoring()) {
        // Order and widths must match the loading branch below: format, offset, a WORD for the
        // device flag, then a DWORD for the log flag.
        ar.WriteCString(m_date.GetFormat());
        ar.WriteCString(m_date.GetOffset());
        ar << WORD(m_date.GetDevice() ? 1 : 0);
        ar << DWORD(m_date.GetLogFlag() ? 1 : 0);
    } else {
        // The manager is set while loading, so that a variable named in the offset can be looked
        // up later.
        if (m_pDocument) m_date.SetManager(m_pDocument->GetVariableManager());
        CString text;
        ar.ReadCString(text);
        m_date.SetFormat(text);
        ar.ReadCString(text);
        // Goes straight to the engine and adds no reference, unlike SetOffsetText.
        m_date.SetOffset(text);
        if (version > 403) {
            WORD device = 0;
            ar >> device;
            m_date.SetDevice(device != 0);
        }
        if (version >= 604 && version <= 699) {
            // Older files keep a variable slot here; any other class is a damaged stream. Only
            // a slot that this read made is ours to release: a back reference names a slot
            // that another object owns (even the slot that holds this date).
            const DWORD before = ar.GetLoadedCount();
            // Must be read even if the slot is then not kept, as the fields after it follow in the
            // stream.
            CObject* slot = ar.ReadObject(RUNTIME_CLASS(CVariableField));
            if (slot && slot != m_pOldSlot && ar.ReadSince(before, slot)) {
                // A slot holding this very date would own it while the date owns the slot: the
                // slot lets go of it.
                if (auto* kept = static_cast<CVariableField*>(slot); kept->GetVariable() == this) {
                    // Both directions of the link are cut before the slot is taken over; otherwise
                    // deleting the date would delete the slot and the slot would reach back to the
                    // date.
                    kept->SetVariable(nullptr);
                    SetVariableField(nullptr);
                }
                // Releases a slot kept from an earlier load before its pointer is replaced.
                delete m_pOldSlot;
                m_pOldSlot = slot;
            }
        }
        if (version >= 704) {
            DWORD flag = 0;
            ar >> flag;
            m_date.SetLogFlag(flag != 0);
        }
        // Formats from before version 410 carry one extra leading character, which is dropped
        // here.
        if (version < 410 && !m_date.GetFormat().IsEmpty()) m_date.SetFormat(m_date.GetFormat().Mid(1));
        CDocPrintServices* services = m_pDocument ? m_pDocument->GetPrintServices() : nullptr;
        // Runs last so that it overrides the flag just read: the device setting survives loading
        // only when the document has a printer of the matching kind.
        if (!services || !services->printer || !services->printer->IsKrvPrinter()) m_date.SetDevice(FALSE);
    }
    TRACE_EXIT(this);
}

void CDateField::LetGoOfLoaded(const std::unordered_set<const CObject*>& going) {
    CVariableObject::LetGoOfLoaded(going);
    // A slot in this set is being removed by someone else. Forgetting it keeps the destructor from
    // deleting it a second time.
    if (going.count(m_pOldSlot)) m_pOldSlot = nullptr;
}

// ---- INI form

BOOL CDateField::WriteProfile(LPCTSTR section, LPCTSTR file) {
    WritePrivateProfileString(section, u"Format", m_date.GetFormat(), file);
    WritePrivateProfileString(section, u"Add", m_date.GetOffset(), file);
    WritePrivateProfileString(section, u"Device", CString::Formatted(u"%d", m_date.GetDevice() ? 1 : 0), file);
    return CVariableObject::WriteProfile(section, file);
}

BOOL CDateField::ReadProfile(LPCTSTR section, LPCTSTR file, CVariableFieldManager* manager) {
    // Must come before the offset is read, since SetOffsetText looks the named variable up through
    // this manager.
    if (manager) m_date.SetManager(manager);
    TCHAR buffer[256];
    GetPrivateProfileString(section, u"Format", u"", buffer, 256, file);
    // A missing or empty entry keeps the current format, and the same goes for the offset. A
    // missing Device entry, in contrast, switches the flag off.
    if (buffer[0]) m_date.SetFormat(CString(buffer));
    GetPrivateProfileString(section, u"Add", u"", buffer, 256, file);
    if (buffer[0]) SetOffsetText(CString(buffer));
    m_date.SetDevice(GetPrivateProfileInt(section, u"Device", 0, file) != 0);
    return CVariableObject::ReadProfile(section, file, manager);
}

void CDateField::FillPrinterRecord(BYTE* record) {
    CVariableObject::FillPrinterRecord(record);
    // The base class is called before this test, so it receives a null record too.
    if (!record) return;
    CString text = m_date.GetFormat();
    // The record shows both parts in one text, for example "dd/mm/yy +5d".
    if (!m_date.GetOffset().IsEmpty()) text += CString(u" ") + m_date.GetOffset();
    WriteAnsiField(record + 4108, text);
}

// ---- automation

void CDateField::SetDeviceProp(BOOL device) {
    m_date.SetDevice(device);
    Compute(TRUE);
}

void CDateField::SetFormatProp(LPCTSTR format) {
    // The value is computed afterwards, so a script that reads it next sees the new format.
    SetFormat(CString(format));
    Compute(TRUE);
}

// For an offset that names a variable this is the variable's number, cut towards zero, or 0 when
// it cannot be found. Otherwise it is the signed number in the text: "-12d" gives -12.
long CDateField::GetOffsetValue() {
    const CString offset = m_date.GetOffset();
    if (offset.IsEmpty()) return 0;
    int open = offset.Find(u'('), close = offset.Find(u')');
    if (open >= 0 && close >= 0) {
        CString name = GetOffsetVariableName();
        CVariableFieldManager* manager = m_date.GetManager() ? m_date.GetManager() : m_pManager;
        CVariableField* slot = manager ? manager->FindVariableByString(name) : nullptr;
        if (!slot || !slot->GetVariable()) return 0;
        double d = std::trunc(slot->GetVariable()->GetValueNumber());
        // Written as a negated comparison so that a NaN lands here as well: it gives 0, while a
        // number below the range gives the smallest 32-bit value.
        if (!(d >= double(INT32_MIN))) return d < 0 ? INT32_MIN : 0;
        return d > double(INT32_MAX) ? INT32_MAX : long(d);
    }
    int64_t v = 0;
    // Starts after the sign. The sum is held at 2147483648, so it cannot overflow and still
    // reaches either limit in the clamp below.
    for (int i = 1; i < offset.GetLength() && offset[i] >= u'0' && offset[i] <= u'9'; ++i)
        if ((v = v * 10 + (offset[i] - u'0')) > INT32_MAX) v = int64_t(INT32_MAX) + 1;
    if (offset[0] == u'-') v = -v;
    return long(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Replaces number or variable and keeps the unit: 5 turns "-3h" into "+5h" and "+(N)d" into "+5d".
// A negative value brings its own minus sign.
void CDateField::SetOffsetValue(long value) {
    const CString old = m_date.GetOffset();
    CString text = CString::Formatted(value >= 0 ? u"+%ld" : u"%ld", value);
    if (IsUnit(LastChar(old))) text += LastChar(old);
    m_date.SetOffset(text);
}

short CDateField::GetOffsetUnit() {
    switch (LastChar(m_date.GetOffset())) {
    case u'n': return 0;
    case u'h': return 1;
    case u'd': return 2;
    case u'm': return 3;
    // No unit letter at the end, as in an empty offset.
    default: return -1;
    }
}

void CDateField::SetOffsetUnit(short unit) {
    if (unit < 0 || unit > 3) return; // no unit of that number: nothing changes
    CString text = m_date.GetOffset();
    // An old unit is cut off before the new one is added, so "+5d" with unit 1 becomes "+5h". A
    // text without a unit just gets one.
    if (IsUnit(LastChar(text))) text.Truncate(text.GetLength() - 1);
    text += kUnits[unit];
    m_date.SetOffset(text);
}

CString CDateField::GetOffsetVariableName() {
    const CString offset = m_date.GetOffset();
    int open = offset.Find(u'('), close = offset.Find(u')');
    // Both brackets must be there and in this order, or the length below would be negative.
    if (open < 0 || close < 0 || close < open) return CString();
    return offset.Mid(open + 1, close - open - 1);
}

void CDateField::RemoveOffsetVariable() {
    const CString offset = m_date.GetOffset();
    int close = offset.Find(u')');
    // Only an offset that begins with "+(" and has a closing bracket is touched; anything else
    // stays with its references.
    if (offset.Left(2) != u"+(" || close < 0) return;
    CString rest = offset.Mid(close + 1);
    // A unit without a number means nothing, so "+(N)d" ends up empty. Upper-case letters are
    // recognised too.
    if (rest.GetLength() == 1 && IsUnit(QChar(rest[0]).toLower().unicode())) rest.Empty();
    m_date.SetOffset(rest);
    RemoveAllReferences();
}

void CDateField::SetOffsetVariableName(LPCTSTR name) {
    CVariableFieldManager* manager = m_date.GetManager() ? m_date.GetManager() : m_pManager;
    CVariableField* slot = manager && name ? manager->FindVariableByString(CString(name)) : nullptr;
    // A null or unknown name, or a slot without a variable, takes the present variable out of the
    // offset instead of storing a name that leads nowhere.
    if (!slot || !slot->GetVariable()) {
        RemoveOffsetVariable();
        return;
    }
    const CString old = m_date.GetOffset();
    CString text = CString(u"+(") + CString(name) + u")";
    // The unit survives the change: "+5d" with the name N becomes "+(N)d". The sign is a plus
    // whatever it was before.
    if (IsUnit(LastChar(old))) text += LastChar(old);
    m_date.SetOffset(text);
    AddReference(slot, TRUE);
}

LPDISPATCH CDateField::GetOffsetVariableObject() {
    CString name = GetOffsetVariableName();
    if (name.IsEmpty()) return nullptr;
    CVariableFieldManager* manager = m_date.GetManager() ? m_date.GetManager() : m_pManager;
    CVariableField* slot = manager ? manager->FindVariableByString(name) : nullptr;
    if (!slot || !slot->GetVariable()) return nullptr;
    // TRUE asks for a counted reference, as in MFC, so the caller has to release it.
    return slot->GetVariable()->GetIDispatch(TRUE);
}

void CDateField::SetOffsetVariableObject(LPDISPATCH object) {
    // Null, a foreign dispatch object and an object of another class all end as null here and
    // clear the offset variable.
    auto* variable = dynamic_cast<CVariableObject*>(object ? CCmdTarget::FromIDispatch(object) : nullptr);
    if (!variable) {
        RemoveOffsetVariable();
        return;
    }
    const CString old = m_date.GetOffset();
    CString text = CString(u"+(") + variable->GetName() + u")";
    if (IsUnit(LastChar(old))) text += LastChar(old);
    m_date.SetOffset(text);
    RemoveAllReferences();
    // A variable that sits in no slot is still named in the text but gets no reference.
    if (CVariableField* slot = variable->GetVariableField()) AddReference(slot, FALSE);
}
