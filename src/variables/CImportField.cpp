/*
 * Keeps a variable's text in step with the place its value lives: the variable alone, a value file
 * or a shared value. The rules for this sit in one owned CInputFormat, which most methods ask
 * before they act, while counting and general variable work are left to CCounterField. New text
 * enters through SetValue, which changes the text, writes it to its store and then computes;
 * Compute goes back to the store before the base class works on the text. Counted steps need an
 * order of calls: HoldStepStore locks and rereads the value file, StoreSteppedValue records the
 * step, and ReleaseStepStore unlocks. AfterPrint and RestoreSavedValue then decide which text
 * stays in the variable and in its store once a job is over.
 */
#include "variables/CImportField.h"

#include "core/CDbgReport.h"
#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CodePage.h"
#include "variables/CCounter.h"
#include "variables/CInputFormat.h"
#include "variables/CPickList.h"
#include "variables/COutputFormat.h"
#include "variables/CSharedCounter.h"
#include "variables/CValue.h"
#include "variables/CVariableFieldManager.h"
#include "variables/ValueFileIO.h"
#include "variables/VariableBackup.h"

#include <QtCore/QFile>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

IMPLEMENT_SERIAL(CImportField, CCounterField, 1)

namespace {

// Byte offsets into the printer record. Two 32-bit numbers at 4108 and 4112 are followed by three
// text slots of 1024 bytes each: 4116 + 1024 = 5140 and 5140 + 1024 = 6164. The last slot ends at
// 7188, so the caller's buffer must be at least that long.
constexpr int kRecordMinLength = 4108;
constexpr int kRecordShowInFiller = 4112;
constexpr int kRecordPrompt = 4116;
constexpr int kRecordInputMask = 5140;
constexpr int kRecordRestoreValue = 6164;

// The limit of 1023 bytes leaves room for the terminating zero in a 1024-byte slot, so a long text
// is cut and never runs into the next field. Bytes after the zero keep what the record held
// before.
void PutText(BYTE* record, int offset, const CString& text)
{
    const QByteArray bytes = marlo::EncodeCodePageTruncated(text.qstr(), 1023);
    std::memcpy(record + offset, bytes.constData(), size_t(bytes.size()));
    record[offset + bytes.size()] = 0;
}

// Writes the low byte first whatever the byte order of the machine: 4108 is 0x100C and becomes 0C
// 10 00 00. The unsigned copy keeps the shifts well defined for negative numbers, so -1 gives four
// FF bytes.
void PutLong(BYTE* record, int offset, LONG v)
{
    const uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; ++i)
        record[offset + i] = BYTE(u >> (8 * i));
}

} // namespace

CImportField::CImportField() : CImportField(nullptr, TRUE) {}

// bFree only sets the starting kind: TRUE leaves the variable out of the form, FALSE shows it
// there. SetShowInForm can change this later.
CImportField::CImportField(CLabelDoc* pDocument, BOOL bFree) : CCounterField(pDocument, FALSE, CString())
{
    m_pInputFormat = new CInputFormat(this);
    m_pInputFormat->SetShowInFiller(bFree ? FALSE : TRUE);
}

// The backup is a whole CImportField with its own input format, so dropping it does not touch the
// m_pInputFormat deleted here.
CImportField::~CImportField()
{
    DiscardBackup();
    delete m_pInputFormat;
    m_pInputFormat = nullptr;
}

// The parts are copied by content, never by pointer, because each variable deletes its own input
// format. A part that either side lacks is left as it is, and m_pImportBackup stays with its
// present owner.
CImportField& CImportField::operator=(const CImportField& other)
{
    if (this == &other)
        return *this;
    CVariableObject::operator=(other);
    if (m_pOutputFormat && other.m_pOutputFormat)
        *m_pOutputFormat = *other.m_pOutputFormat;
    if (m_pInputFormat && other.m_pInputFormat)
        *m_pInputFormat = *other.m_pInputFormat;
    if (m_pCounter && other.m_pCounter)
        *m_pCounter = *other.m_pCounter;
    return *this;
}

// ---- the kind

BOOL CImportField::IsDatabaseField()
{
    CVariableFieldManager* manager = GetManager();
    return manager && manager->IsDatabaseField(GetName()) ? TRUE : FALSE;
}

BOOL CImportField::IsFormVariable() { return m_pInputFormat && m_pInputFormat->GetShowInFiller(); }

// The database test comes first, so a variable that is shown in the form and is also a field of
// the merge database reports 7, not 6. The answer is worked out on each call and can change when
// the manager's database does.
short CImportField::GetDataSource()
{
    if (IsDatabaseField())
        return kSourceDatabase;
    return IsFormVariable() ? kSourceForm : kSourceFree;
}

void CImportField::SetShowInForm(BOOL bShown)
{
    if (m_pInputFormat)
        m_pInputFormat->SetShowInFiller(bShown);
}

BOOL CImportField::IsShownInForm() { return IsFormVariable(); }
BOOL CImportField::IsDisplayInForm() { return m_pInputFormat ? m_pInputFormat->GetDisplayInForm() : FALSE; }
void CImportField::SetDisplayInFormFlag(BOOL b) { SetDisplayInForm(b); }
void CImportField::SetDisplayInForm(BOOL b)
{
    if (m_pInputFormat)
        m_pInputFormat->SetDisplayInForm(b);
}
BOOL CImportField::IsFromAFile() { return m_pInputFormat ? m_pInputFormat->GetFromAFile() : FALSE; }
BOOL CImportField::IsSharedFree() { return m_pInputFormat ? m_pInputFormat->IsSharedFree() : FALSE; }
BOOL CImportField::IsSharedForm() { return m_pInputFormat ? m_pInputFormat->IsSharedForm() : FALSE; }

void CImportField::OnRenamed()
{
    // A shared value follows the variable's new name: its file under that name gets the value.
    if (m_pInputFormat && m_pInputFormat->GetShared())
        m_pInputFormat->WriteSharedValue();
    // Compute skips reading the store while the variable is marked as computing, so the mark is
    // cleared here to let the next Compute read under the new name.
    SetComputing(FALSE);
}

int CImportField::GetValueSourceCode() { return m_pInputFormat ? m_pInputFormat->GetValueSource() : -1; }

BOOL CImportField::GetKindProperty(int number, void* out, size_t size)
{
    // 7: the minimum input length, 32-bit.
    if (number == 7 && m_pInputFormat && out && size >= 4) {
        // Written byte by byte, so the caller's buffer needs no alignment. Request 7 with a buffer
        // under four bytes falls through to the base class.
        PutLong(static_cast<BYTE*>(out), 0, m_pInputFormat->GetMinLength());
        return TRUE;
    }
    return CCounterField::GetKindProperty(number, out, size);
}

BOOL CImportField::IsValueValid()
{
    // Only a variable shown in the form is held to the input rules; free ones always pass.
    if (!m_pInputFormat || !m_pInputFormat->GetShowInFiller())
        return TRUE;
    const CString text = GetValueText();
    // With a minimum of 3, "AB" fails because 2 < 3. Both sides are compared unsigned, so a
    // negative minimum turns into a huge number and no real text reaches it.
    if (uint32_t(text.GetLength()) < uint32_t(m_pInputFormat->GetMinLength()))
        return FALSE;
    // Matters when the minimum length is 0: an empty text passes the length test but still fails
    // if the field is mandatory.
    return m_pInputFormat->GetMandatoryField() && text.IsEmpty() ? FALSE : TRUE;
}

// ---- values

BOOL CImportField::SetValue(const CString& text, BOOL bStore)
{
    // An unchanged text ends here, with no write to the store and no Compute. Callers that need
    // either of them regardless must ask for it themselves, as AfterPrint and SetValueFromString
    // do.
    if (!SetValueText(text))
        return FALSE;
    // The store is written before Compute, because Compute consults the shared value or file first
    // and could otherwise bring the old text back. Shared wins over a value file when both are
    // set.
    if (bStore && m_pInputFormat) {
        if (m_pInputFormat->GetShared())
            m_pInputFormat->WriteSharedValue();
        else if (m_pInputFormat->GetFromAFile())
            m_pInputFormat->WriteValueFile(m_pInputFormat->GetFileName(TRUE), TRUE);
    }
    Compute(TRUE);
    return TRUE;
}

void CImportField::SetValueFromString(const CString& text)
{
    TRACE_ENTER(this);
    SetValue(text, TRUE);
    // SetValue computes only after a change; this call makes the variable compute even when the
    // same text is entered again.
    Compute(TRUE);
    TRACE_EXIT(this);
}

BOOL CImportField::SetMergeValue(const CString& text)
{
    // A merge record's field goes in with the variable's SkipSpaces rule.
    CString value = text;
    // The spaces rule edits the string in place, which is why it works on a copy of the caller's
    // text.
    if (m_pInputFormat)
        m_pInputFormat->ApplySkipSpaces(value);
    return CVariableObject::SetMergeValue(value);
}

BOOL CImportField::StoreSteppedValue(const CString& text)
{
    // A counted form or free value is kept where its value lives.
    if (!m_pInputFormat)
        return TRUE;
    // The stepped text is not passed on here; only the value file below is given it directly.
    if (m_pInputFormat->GetShared())
        return m_pInputFormat->WriteSharedValue(TRUE);
    // A value file is written whatever UpdateAfterPrinting says: the file is where the count
    // lives, and a step it does not record would be taken again by the next read.
    if (m_pInputFormat->HasValueFile())
        return m_pInputFormat->WriteLockedValue(text);
    return TRUE;
}

BOOL CImportField::HoldStepStore(BOOL* pHeldHere)
{
    *pHeldHere = FALSE;
    // Only a value file needs holding. In the other cases the call succeeds with *pHeldHere FALSE,
    // which tells the caller there is no lock of its own to release.
    if (!m_pInputFormat || m_pInputFormat->GetShared() || !m_pInputFormat->HasValueFile())
        return TRUE;
    // A lock already taken by an outer caller is used as it is and *pHeldHere stays FALSE, so that
    // the inner caller does not end the outer hold. FALSE is returned only when the lock cannot be
    // had, and then no step should be taken.
    if (!m_pInputFormat->IsValueFileLocked()) {
        if (!m_pInputFormat->LockValueFile())
            return FALSE;
        *pHeldHere = TRUE;
    }
    // The file is the truth: another station may have stepped it since this one read it.
    CString text;
    // If this station shows 41 and the file says 57, the variable takes 57 and the next step
    // counts on from there. A failed read or an empty file leaves the present text alone.
    if (m_pInputFormat->ReadLockedValue(&text) && !text.IsEmpty())
        SetValueText(text);
    return TRUE;
}

// Unlocks without asking who took the lock, so it is for the caller that got *pHeldHere TRUE.
void CImportField::ReleaseStepStore()
{
    if (m_pInputFormat)
        m_pInputFormat->UnlockValueFile();
}

void CImportField::Compute(BOOL bNotify)
{
    TRACE_ENTER(this);
    // The store is read before the base class computes, so that the base works on the current
    // text. The computing test keeps a nested call from reading the store again halfway through.
    if (!IsComputing() && m_pDocument && m_pInputFormat) {
        if (m_pInputFormat->IsSharedFree() || m_pInputFormat->IsSharedForm())
            m_pInputFormat->ReadSharedValue();
        else
            m_pInputFormat->SyncValueFile(CString());
    }
    CCounterField::Compute(bNotify);
    TRACE_EXIT(this);
}

// ---- printing

void CImportField::ClearValueFileAfterPrint()
{
    if (!m_pInputFormat || !m_pInputFormat->GetClearAfterPrint() || !m_pInputFormat->GetFromAFile())
        return;
    const CString path = CInputFormat::ResolveValueFilePath(m_pInputFormat->GetFileName(TRUE));
    if (path.IsEmpty())
        return;
    // O_CREAT makes a missing value file, so clearing also works before the first value was ever
    // written.
    const int fd = OpenRegularFile(path, O_RDWR | O_CREAT);
    if (fd < 0)
        return;
    // A counted variable goes back to its counter's reset value instead of to nothing, so the file
    // still holds a start for the next count.
    const CString text = UsesCounter() && m_pCounter ? m_pCounter->GetResetValue() : CString();
    BOOL u = FALSE, m = FALSE, s = FALSE;
    const QByteArray bytes = CShared::EncodeFileText(text, &u, &m, &s);
    const bool ok = WriteWholeFile(fd, bytes);
    ::close(fd);
    // The variable follows only when the file was written, which keeps the two from drifting
    // apart. FALSE prevents a second write of the text the file already has.
    if (ok)
        SetValue(text, FALSE);
}

void CImportField::AfterPrint(LONG quantity)
{
    if (m_pInputFormat) {
        if (m_pInputFormat->GetRestoreAfterPrinting()) {
            // Restoring takes precedence over the update rules below: the printed value is
            // replaced, not kept.
            SetValue(m_pInputFormat->GetRestoreValue(), TRUE);
            // SetValue writes nothing when the text already equals the restore value, so the
            // shared value is written here in any case.
            if (m_pInputFormat->GetShared())
                m_pInputFormat->WriteSharedValue();
        } else if (m_pInputFormat->GetShared()) {
            m_pInputFormat->WriteSharedValue();
        } else if (m_pInputFormat->GetFromAFile() && m_pInputFormat->GetUpdateAfterPrinting() && !UsesCounter()) {
            // A counted value file already holds every step; writing this station's value
            // again would set back a count that another station has taken further.
            m_pInputFormat->WriteValueFile(m_pInputFormat->GetFileName(TRUE), TRUE);
        }
        // Runs after the branches above, so with both options on, the cleared text replaces what
        // they have just put in the file.
        ClearValueFileAfterPrint();
    }
    CCounterField::AfterPrint(quantity);
}

BOOL CImportField::RestoreSavedValue()
{
    // Stays FALSE when the value lives outside the variable, no always-counting counter applies
    // and no value was saved.
    BOOL result = FALSE;
    if (!m_pInputFormat || m_pInputFormat->GetValueSource() == CInputFormat::kSourceLocal) {
        result = CCounterField::RestoreSavedValue();
    } else if (UsesCounter() && m_pCounter && m_pCounter->IsCountAlways()) {
        // A counter that counts always keeps its count, so leaving the text alone counts as
        // success.
        result = TRUE;
    } else if (m_pSavedValue) {
        // For a counted value only this variable's text goes back. With 100 saved and 105 in the
        // value file, the variable shows 100 while the file keeps 105, and HoldStepStore picks up
        // 105 before the next step.
        SetValueText(m_pSavedValue->GetText());
        if (UsesCounter()) {
            // A counted shared value or value file is never set back: other stations count on
            // from it, and a value set back would be printed twice.
            result = TRUE;
        } else if (m_pInputFormat->GetShared()) {
            result = m_pInputFormat->WriteSharedValue();
        } else {
            result = m_pInputFormat->WriteValueFile(CString(), FALSE);
        }
    }
    // Clearing applies whichever branch ran, and its outcome does not affect the result returned.
    ClearValueFileAfterPrint();
    return result;
}

void CImportField::SaveBackup()
{
    DiscardBackup();
    // The override called above drops only m_pImportBackup; the base class keeps a backup of its
    // own, which needs this qualified call.
    CCounterField::DiscardBackup();
    TakeBackupCopy(
        m_pImportBackup, *this, [&] { return new CImportField(m_pDocument, TRUE); },
        [&](CImportField* copy) { copy->SetBackupSource(this); }, FALSE);
}

void CImportField::RestoreBackup() { RestoreBackupCopy(*this, m_pImportBackup); }

void CImportField::DiscardBackup() { DiscardBackupCopy(m_pImportBackup); }

void CImportField::FillPrinterRecord(BYTE* pRecord)
{
    // The base class fills the record first, so the fields written below have the last word at
    // their offsets.
    CCounterField::FillPrinterRecord(pRecord);
    if (!pRecord || !m_pInputFormat)
        return;
    PutLong(pRecord, kRecordMinLength, m_pInputFormat->GetMinLength());
    PutLong(pRecord, kRecordShowInFiller, m_pInputFormat->GetShowInFiller() ? 1 : 0);
    PutText(pRecord, kRecordPrompt, m_pInputFormat->GetPrompt());
    PutText(pRecord, kRecordInputMask, m_pInputFormat->GetInputMask());
    // With restoring off, the slot carries the current text instead of staying empty.
    PutText(pRecord, kRecordRestoreValue,
            m_pInputFormat->GetRestoreAfterPrinting() ? m_pInputFormat->GetRestoreValue() : GetValueText());
}

// ---- stored forms

void CImportField::Serialize(CArchive& ar)
{
    TRACE_ENTER(this);
    // The base class data comes before the input rules in the archive. Loading and storing share
    // this order, so changing it would make stored labels unreadable.
    CCounterField::Serialize(ar);
    if (m_pInputFormat) {
        m_pInputFormat->SetOwner(this);
        m_pInputFormat->Serialize(ar);
        // A form variable loaded without a prompt gets its own name, so the form has something to
        // show beside the entry. Storing leaves an empty prompt as it is.
        if (ar.IsLoading() && m_pInputFormat->GetShowInFiller() && m_pInputFormat->GetPrompt().IsEmpty())
            m_pInputFormat->SetPrompt(GetName());
    }
    TRACE_EXIT(this);
}

BOOL CImportField::WriteProfile(LPCTSTR section, LPCTSTR file)
{
    if (m_pInputFormat)
        m_pInputFormat->WriteProfile(section, file);
    // Only the base class result is returned; the outcome of the input rules is not reported.
    // ReadProfile does the same.
    return CCounterField::WriteProfile(section, file);
}

BOOL CImportField::ReadProfile(LPCTSTR section, LPCTSTR file, CVariableFieldManager* pManager)
{
    if (m_pInputFormat)
        m_pInputFormat->ReadProfile(section, file);
    return CCounterField::ReadProfile(section, file, pManager);
}

// ---- automation members

CString CImportField::GetFormPrompt() { return m_pInputFormat ? m_pInputFormat->GetPrompt() : CString(); }
void CImportField::SetFormPrompt(LPCTSTR text)
{
    if (m_pInputFormat)
        m_pInputFormat->SetPrompt(text);
    Recompute();
}
short CImportField::GetFormOrder() { return short(CVariableObject::GetFormOrder()); }
void CImportField::SetFormOrder(short n) { CVariableObject::SetFormOrder(n); }
BOOL CImportField::GetDisplayInFormProp() { return IsDisplayInForm(); }
void CImportField::SetDisplayInFormProp(BOOL b)
{
    SetDisplayInForm(b);
    Recompute();
}
CString CImportField::GetInputMask() { return m_pInputFormat ? m_pInputFormat->GetInputMask() : CString(); }
void CImportField::SetInputMask(LPCTSTR text)
{
    if (m_pInputFormat)
        m_pInputFormat->SetInputMask(text);
}
BOOL CImportField::GetSharedProp() { return m_pInputFormat ? m_pInputFormat->GetShared() : FALSE; }
void CImportField::SetSharedProp(BOOL b)
{
    // Switching sharing off falls back to the value file if one is in use, else to the local
    // value. Switching it off when it is not on changes nothing.
    if (!m_pInputFormat)
        return;
    if (b)
        m_pInputFormat->SetShared(CInputFormat::kSourceShared);
    else if (m_pInputFormat->GetShared())
        m_pInputFormat->SetShared(m_pInputFormat->GetFromAFile() ? CInputFormat::kSourceFile : CInputFormat::kSourceLocal);
}
long CImportField::GetLengthProp() { return GetLength(); }
void CImportField::SetLengthProp(long n) { SetLength(n); }
BOOL CImportField::GetFromAFileProp() { return IsFromAFile(); }
void CImportField::SetFromAFileProp(BOOL b)
{
    if (m_pInputFormat)
        m_pInputFormat->SetFromAFile(b);
}
CString CImportField::GetFileNameProp() { return m_pInputFormat ? m_pInputFormat->GetFileName(TRUE) : CString(); }
void CImportField::SetFileNameProp(LPCTSTR text)
{
    if (!m_pInputFormat)
        return;
    // The name is set before the sync, so the input rules already know the new file when its value
    // is brought in line.
    m_pInputFormat->SetFileName(text);
    m_pInputFormat->SyncValueFile(CString(text));
}
BOOL CImportField::GetClearAfterPrint() { return m_pInputFormat ? m_pInputFormat->GetClearAfterPrint() : FALSE; }
void CImportField::SetClearAfterPrint(BOOL b)
{
    if (m_pInputFormat)
        m_pInputFormat->SetClearAfterPrint(b);
}
BOOL CImportField::GetRestoreAfterPrinting() { return m_pInputFormat ? m_pInputFormat->GetRestoreAfterPrinting() : FALSE; }
void CImportField::SetRestoreAfterPrinting(BOOL b)
{
    if (m_pInputFormat)
        m_pInputFormat->SetRestoreAfterPrinting(b);
}
BOOL CImportField::GetUpdateAfterPrinting() { return m_pInputFormat ? m_pInputFormat->GetUpdateAfterPrinting() : FALSE; }
void CImportField::SetUpdateAfterPrinting(BOOL b)
{
    if (m_pInputFormat)
        m_pInputFormat->SetUpdateAfterPrinting(b);
}
// The property is 16-bit while the rules hold a LONG, so a minimum above 32767 does not come
// through intact.
short CImportField::GetInputMiniLength() { return m_pInputFormat ? short(m_pInputFormat->GetMinLength()) : 0; }
void CImportField::SetInputMiniLength(short n)
{
    if (m_pInputFormat)
        m_pInputFormat->SetMinLength(LONG(n));
}
BOOL CImportField::GetRequired() { return m_pInputFormat && m_pInputFormat->GetMinLength() != 0; }
// Required has no flag of its own; it means a minimum length other than 0. Setting TRUE keeps a
// minimum of 5 but raises 0 to 1, while FALSE drops it to 0, so switching off and on again turns 5
// into 1. The mandatory flag tested in IsValueValid is separate.
void CImportField::SetRequired(BOOL b)
{
    if (!m_pInputFormat)
        return;
    if (!b)
        m_pInputFormat->SetMinLength(0);
    else if (m_pInputFormat->GetMinLength() == 0)
        m_pInputFormat->SetMinLength(1);
}
BOOL CImportField::GetPickListUse() { return m_pInputFormat ? m_pInputFormat->GetPickListUse() : FALSE; }

// The variable's own dispatch face is handed to the list without an added reference. The result is
// null when the input rules have no pick list.
LPDISPATCH CImportField::GetPickListFace()
{
    CPickList* list = m_pInputFormat ? m_pInputFormat->GetPickList() : nullptr;
    return list ? list->GetIDispatch(GetIDispatch(FALSE)) : nullptr;
}
void CImportField::SetPickListUse(BOOL b)
{
    if (m_pInputFormat)
        m_pInputFormat->SetPickListUse(b);
}
BOOL CImportField::GetValueFromPickList() { return m_pInputFormat ? m_pInputFormat->GetValueFromPickList() : FALSE; }
void CImportField::SetValueFromPickList(BOOL b)
{
    if (m_pInputFormat)
        m_pInputFormat->SetValueFromPickList(b);
}
BOOL CImportField::GetSkipSpaces() { return m_pInputFormat ? m_pInputFormat->GetSkipSpaces() : FALSE; }
void CImportField::SetSkipSpaces(BOOL b)
{
    if (m_pInputFormat)
        m_pInputFormat->SetSkipSpaces(b);
}

// Clients may bind to these numbers instead of the names, so an existing number must keep its
// member. Each VT type has to match its getter and setter. CounterUse and PadLength are served by
// inherited methods, and GetPickList is read-only through SetNotSupported.
BEGIN_DISPATCH_MAP(CImportField, CCounterField)
    DISP_PROPERTY_EX_ID(CImportField, "CounterUse", 513, GetCounterUse, SetCounterUse, VT_BOOL)
    DISP_PROPERTY_EX_ID(CImportField, "FormOrder", 514, GetFormOrder, SetFormOrder, VT_I2)
    DISP_PROPERTY_EX_ID(CImportField, "FormPrompt", 515, GetFormPrompt, SetFormPrompt, VT_BSTR)
    DISP_PROPERTY_EX_ID(CImportField, "DisplayInForm", 516, GetDisplayInFormProp, SetDisplayInFormProp, VT_BOOL)
    DISP_PROPERTY_EX_ID(CImportField, "InputMask", 517, GetInputMask, SetInputMask, VT_BSTR)
    DISP_PROPERTY_EX_ID(CImportField, "Shared", 518, GetSharedProp, SetSharedProp, VT_BOOL)
    DISP_PROPERTY_EX_ID(CImportField, "Length", 519, GetLengthProp, SetLengthProp, VT_I4)
    DISP_PROPERTY_EX_ID(CImportField, "PadLength", 520, GetPadLength, SetPadLength, VT_I2)
    DISP_PROPERTY_EX_ID(CImportField, "FromAFile", 521, GetFromAFileProp, SetFromAFileProp, VT_BOOL)
    DISP_PROPERTY_EX_ID(CImportField, "FileName", 522, GetFileNameProp, SetFileNameProp, VT_BSTR)
    DISP_PROPERTY_EX_ID(CImportField, "ClearAfterPrint", 523, GetClearAfterPrint, SetClearAfterPrint, VT_BOOL)
    DISP_PROPERTY_EX_ID(CImportField, "RestoreAfterPrinting", 524, GetRestoreAfterPrinting, SetRestoreAfterPrinting, VT_BOOL)
    DISP_PROPERTY_EX_ID(CImportField, "UpdateAfterPrinting", 525, GetUpdateAfterPrinting, SetUpdateAfterPrinting, VT_BOOL)
    DISP_PROPERTY_EX_ID(CImportField, "InputMiniLength", 526, GetInputMiniLength, SetInputMiniLength, VT_I2)
    DISP_PROPERTY_EX_ID(CImportField, "Required", 527, GetRequired, SetRequired, VT_BOOL)
    DISP_PROPERTY_EX_ID(CImportField, "PickListUse", 528, GetPickListUse, SetPickListUse, VT_BOOL)
    DISP_PROPERTY_EX_ID(CImportField, "ValueFromPickList", 529, GetValueFromPickList, SetValueFromPickList, VT_BOOL)
    DISP_PROPERTY_EX_ID(CImportField, "SkipSpaces", 530, GetSkipSpaces, SetSkipSpaces, VT_BOOL)
    DISP_PROPERTY_EX_ID(CImportField, "GetPickList", 560, GetPickListFace, SetNotSupported, VT_DISPATCH)
END_DISPATCH_MAP()
