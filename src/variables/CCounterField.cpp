/*
 * Implements a counting variable: its value steps under the rules held by an owned CCounter and is
 * shown through an owned COutputFormat. Compute is the centre. It takes over a shared counter's
 * value, passes a wrap on to the counters that carry from this one, and then turns the stored
 * value into display text. Nearly all automation setters change one of the two owned objects and
 * end in Recompute, which clears the computed mark so that Compute does its work again. Around a
 * job, PrepareCounter fills in missing bounds, SaveBackup and RestoreBackup keep and bring back
 * the variable's state, and AfterPrint adds the printed values to the accumulator.
 */
#include "variables/CCounterField.h"

#include "core/CDbgReport.h"
#include "document/CLabelDoc.h"
#include "platform/automation/COleVariant.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CodePage.h"
#include "variables/CCounter.h"
#include "variables/COutputFormat.h"
#include "variables/CSharedCounter.h"
#include "variables/CValue.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/ICounterPrinter.h"
#include "variables/VariableBackup.h"
#include "variables/PrinterRecordText.h"

#include <climits>
#include <cstring>
#include <vector>

// Serialize tells older stored forms apart by the document's file version, not by the schema
// number given here.
IMPLEMENT_SERIAL(CCounterField, CVariableObject, 1)

namespace {


// A zero character means "none set" and becomes an empty string. The setters reverse this: the
// first character of an empty text is zero again, so what a getter returned can be put back
// unchanged.
CString CharText(char16_t c) { return c ? CString(c) : CString(); }

VARIANT StringVariant(const CString& text)
{
    // Detach hands the string over to the caller, who must clear the returned VARIANT. Without it
    // the destructor of v would free the text before the caller sees it.
    COleVariant v(text);
    return v.Detach();
}

} // namespace

// ---- construction

CCounterField::CCounterField() : CCounterField(nullptr, TRUE, CString(u"0")) {}

// Every constructor ends up here, so both owned objects exist from the start, even for a variable
// that does not count. Not counting is expressed by bInUse in the counter, not by a missing
// counter.
CCounterField::CCounterField(CLabelDoc* pDocument, BOOL bInUse, const CString& value)
    : CVariableObject(pDocument, value)
{
    m_pOutputFormat = new COutputFormat(pDocument);
    m_pCounter = new CCounter(pDocument, this, bInUse);
}

CCounterField::~CCounterField()
{
    // A virtual call made in a destructor runs this class's own version, so derived kinds must
    // release what they added in their own destructors.
    DiscardBackup();
    delete m_pOutputFormat;
    m_pOutputFormat = nullptr;
    delete m_pCounter;
    m_pCounter = nullptr;
}

// Copies the contents of the owned objects, not the pointers: each variable keeps its own format
// and counter, and sharing them would delete them twice. The backup pointer is not copied either,
// so a backup never passes to another variable.
CCounterField& CCounterField::operator=(const CCounterField& other)
{
    if (this == &other)
        return *this;
    CVariableObject::operator=(other);
    if (m_pOutputFormat && other.m_pOutputFormat)
        *m_pOutputFormat = *other.m_pOutputFormat;
    if (m_pCounter && other.m_pCounter)
        *m_pCounter = *other.m_pCounter;
    return *this;
}

// ---- backup around printing

void CCounterField::SaveBackup()
{
    DiscardBackup();
    // The backup is a full CCounterField on the same document. Its starting value "0" is only a
    // placeholder for the copy.
    TakeBackupCopy(
        m_pBackup, *this, [&] { return new CCounterField(m_pDocument, TRUE, CString(u"0")); },
        [](CCounterField*) {}, FALSE);
}

void CCounterField::RestoreBackup() { RestoreBackupCopy(*this, m_pBackup); }

void CCounterField::DiscardBackup() { DiscardBackupCopy(m_pBackup); }

// ---- compute and print steps

BOOL CCounterField::UsesCounter() { return m_pCounter && m_pCounter->IsInUse(); }

// The block below runs only while the computed mark is clear and a document is present, so an
// archive-constructed variable without a document gets no display text here. The order matters:
// the shared value must be in place before formatting, or the label would show this station's old
// number.
void CCounterField::Compute(BOOL bNotify)
{
    TRACE_ENTER(this);
    if (!IsComputed() && m_pDocument) {
        if (UsesCounter()) {
            CSharedCounter* shared = m_pCounter->IsShared() ? m_pCounter->GetSharedCounter() : nullptr;
            // A file that holds a value is the truth for every station. An empty one is new:
            // no station has counted yet, and the counter counts on from its own value (which
            // its next step writes to the file), never from nothing.
            if (shared && shared->Read() && !shared->GetValue().IsEmpty())
                SetValueText(shared->GetValue());
            // The wrap mark is cleared before any dependant runs, so a nested Compute of this
            // variable cannot carry the same wrap twice.
            if (m_pCounter->IsWrapped()) {
                m_pCounter->SetWrapped(FALSE);
                // Counters that carry from this one take their step now. The list is copied:
                // a dependant's compute may change the dependants.
                std::vector<CVariableObject*> dependants;
                for (POSITION pos = m_dependants.GetHeadPosition(); pos;)
                    dependants.push_back(static_cast<CVariableObject*>(m_dependants.GetNext(pos)));
                for (CVariableObject* v : dependants) {
                    if (!v || !v->UsesCounter())
                        continue;
                    // The list holds dependants of all kinds, and one may use this variable for
                    // something other than carrying. Only a counter whose carry-from slot is this
                    // variable's own slot takes the step.
                    CCounterField* carried = DYNAMIC_DOWNCAST(CCounterField, v);
                    CCounter* c = carried ? carried->GetCounter() : nullptr;
                    if (!c || !GetVariableField() || c->GetCarryFrom() != GetVariableField())
                        continue;
                    c->Advance(1, TRUE);
                    c->SetAdvanced(FALSE);
                    // With the mark still set, Compute would skip its work and the carried counter
                    // would keep its old display text. If that counter has wrapped too, its
                    // Compute carries on to the next one. With a units counter going from 9 to 0
                    // and a tens counter at 2, the pair goes from 29 to 30.
                    carried->SetComputing(FALSE);
                    carried->Compute(bNotify);
                }
            }
        }
        // The formatted text goes into a separate value and only the display text is set from it.
        // Counting and the running total go on working from the plain stored value.
        if (m_pOutputFormat && m_pValue) {
            CValue shown;
            m_pOutputFormat->FormatWithLimit(shown, *m_pValue, m_nMaxLength);
            SetDisplayValue(shown.GetText());
        }
    }
    // The base class runs on every path, including when the block above was skipped, so its
    // notification does not depend on the computed mark.
    CVariableObject::Compute(bNotify);
    TRACE_EXIT(this);
}

BOOL CCounterField::StoreSteppedValue(const CString& /*text*/) { return TRUE; }

// There is no file to hold here, so the call succeeds and reports that it took no hold. pHeldHere
// must not be null.
BOOL CCounterField::HoldStepStore(BOOL* pHeldHere)
{
    *pHeldHere = FALSE;
    return TRUE;
}

// Called after the counter has stepped past the last label, so the current value is the next one
// to print and the printed ones lie behind it. The counting sum assumes an even step across the
// whole job.
int64_t CCounterField::ComputeRunningTotal(LONG quantity)
{
    // Widened before multiplying, because a 64-bit value times a 32-bit quantity can exceed 64
    // bits.
    const __int128 n = quantity;
    __int128 total;
    if (!UsesCounter()) {
        // Not counting: the value, n times.
        total = __int128(LeadingInteger(GetValueText())) * n;
    } else {
        // The n values printed before the value now: c - i, c - 2i, ..., c - n*i, summed exactly.
        const __int128 c = m_pCounter->GetValueAsInt64();
        // With the value now 13, an increment of 1 and 3 labels, the printed values were 12, 11
        // and 10. The formula gives 3 * 13 - 1 * (3 * 4 / 2) = 39 - 6 = 33, the same sum. A
        // negative increment works alike, since i keeps its sign.
        const __int128 i = m_pCounter->GetIncrementAsInt64();
        total = n * c - i * (n * (n + 1) / 2);
    }
    // A total outside the 64-bit range is held at the nearest limit instead of wrapping round to
    // the other sign.
    return total > INT64_MAX ? INT64_MAX : total < INT64_MIN ? INT64_MIN : int64_t(total);
}

void CCounterField::AfterPrint(LONG quantity)
{
    // The total is worked out from the current value before the base class does its own work after
    // printing.
    if (m_pOutputFormat)
        m_pOutputFormat->AddToAccumulator(ComputeRunningTotal(quantity));
    CVariableObject::AfterPrint(quantity);
}

BOOL CCounterField::RestoreSavedValue()
{
    // A counter set to count always keeps the value it reached. That is a success, not a failure
    // to restore.
    if (UsesCounter() && m_pCounter->IsCountAlways())
        return TRUE;
    // A shared counter's file is never set back: other stations may have counted on from the
    // values this run took, and a value set back would be printed twice. Only this variable's
    // own value returns to the one saved; its next step starts from the file.
    return CVariableObject::RestoreSavedValue();
}

void CCounterField::SetValueFromString(const CString& text)
{
    // This path does not clear the computed mark itself, unlike Recompute. Compute finds the mark
    // as SetValueText leaves it.
    SetValueText(text);
    Compute(TRUE);
}

// ---- stored forms

void CCounterField::Serialize(CArchive& ar)
{
    // The order of base, format and counter is the stored layout. It must stay the same for saving
    // and loading, or existing documents can no longer be read.
    TRACE_ENTER(this);
    CVariableObject::Serialize(ar);
    if (m_pOutputFormat)
        m_pOutputFormat->Serialize(ar);
    if (m_pCounter) {
        // The counter is tied to this variable before it reads or writes its own data.
        m_pCounter->SetVariable(this);
        m_pCounter->Serialize(ar);
    }
    if (ar.IsLoading()) {
        CLabelDoc* doc = DYNAMIC_DOWNCAST(CLabelDoc, ar.m_pDocument);
        // Documents with a file version below 703 get their maximum length from the bounds, prefix
        // and suffix. This has to wait until the format and the counter are loaded, because all
        // four texts come from them.
        if (doc && doc->GetFileVersion() < 703 && UsesCounter())
            SetMaxLengthFromCounter();
    }
    TRACE_EXIT(this);
}

BOOL CCounterField::WriteProfile(LPCTSTR section, LPCTSTR file)
{
    // Stops at the first part that fails, so a FALSE result can leave the parts before it already
    // written. ReadProfile goes through the parts in the same order.
    if (m_pCounter && !m_pCounter->WriteProfile(section, file))
        return FALSE;
    if (m_pOutputFormat && !m_pOutputFormat->WriteProfile(section, file))
        return FALSE;
    return CVariableObject::WriteProfile(section, file);
}

BOOL CCounterField::ReadProfile(LPCTSTR section, LPCTSTR file, CVariableFieldManager* pManager)
{
    // The counter gets the manager as well, but carry-from links are completed by
    // ResolveCarryLinks, since the named variable may belong to a section not yet read.
    if (m_pCounter && !m_pCounter->ReadProfile(section, file, pManager))
        return FALSE;
    if (m_pOutputFormat && !m_pOutputFormat->ReadProfile(section, file))
        return FALSE;
    return CVariableObject::ReadProfile(section, file, pManager);
}

void CCounterField::FillPrinterRecord(BYTE* pRecord)
{
    // The base class is called before the null check, so it receives a null record too. The fields
    // below are written after it and replace whatever it put in the same places.
    CVariableObject::FillPrinterRecord(pRecord);
    if (!pRecord)
        return;
    if (m_pOutputFormat) {
        PutAnsi(pRecord, kPrinterRecordPrefixOffset, 1024, m_pOutputFormat->GetPrefix());
        PutAnsi(pRecord, kPrinterRecordSuffixOffset, 1024, m_pOutputFormat->GetSuffix());
        // The record has one byte for the pad character, so only the low byte is kept: '0' is
        // stored as 0x30.
        pRecord[CCounter::kRecordPadCharacter] = BYTE(m_pOutputFormat->GetPadCharacter() & 0xFF);
    }
    if (m_pCounter)
        m_pCounter->FillPrinterRecord(pRecord);
}

void CCounterField::SetMaxLengthFromCounter()
{
    if (!m_pCounter)
        return;
    const CString& reset = m_pCounter->GetResetValue();
    const CString& max = m_pCounter->GetMaxValue();
    // With reset "0", maximum "9999", prefix "AB-" and no suffix, the length is 4 + 3 = 7. Empty
    // bounds count as zero characters.
    LONG l = std::max(reset.GetLength(), max.GetLength());
    if (m_pOutputFormat)
        l += m_pOutputFormat->GetPrefix().GetLength() + m_pOutputFormat->GetSuffix().GetLength();
    SetMaxLength(l);
}

// ---- what the slot and the manager ask of a counting kind

BOOL CCounterField::HasSharedCounter() { return m_pCounter && m_pCounter->IsShared(); }

BOOL CCounterField::HasUnnamedCarrySource()
{
    // A slot without a variable gives FALSE. Only a variable that exists and has no name counts as
    // unnamed.
    CVariableField* slot = m_pCounter ? m_pCounter->GetCarryFrom() : nullptr;
    return slot && slot->GetVariable() && slot->GetVariable()->GetName().IsEmpty();
}

CString CCounterField::GetCounterFirstDigit() { return m_pCounter ? m_pCounter->GetZeroDigit() : CString(); }

void CCounterField::ResolveCarryLinks(CVariableFieldManager* pManager)
{
    if (!pManager)
        return;
    // Empty slots and variables without a counter are passed over.
    pManager->ForEachSlot([pManager](CVariableField* slot) {
        if (CCounter* c = slot ? slot->GetCounter() : nullptr)
            c->ResolveCarryFrom(pManager);
    });
}

BOOL CCounterField::TakeStoreErrors(CVariableFieldManager* pManager)
{
    BOOL failed = FALSE;
    if (!pManager)
        return FALSE;
    CObList& list = pManager->GetCounterList();
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        auto* v = static_cast<CVariableObject*>(list.GetNext(pos));
        CCounter* c = v ? v->GetCounter() : nullptr;
        // The loop does not stop at the first error. A mark left behind would make a later record
        // fail for a step that belongs to this one.
        if (c && c->HasStoreError()) {
            c->ClearStoreError();
            failed = TRUE;
        }
    }
    return failed;
}

// ---- automation members

CString CCounterField::TextFromVariant(const VARIANT& v)
{
    // Automation passes an omitted optional argument as VT_ERROR, which is read here as empty
    // text.
    if (v.vt == VT_ERROR)
        return CString();
    VARIANT t;
    VariantInit(&t);
    if (SUCCEEDED(VariantChangeType(&t, &v, 0, VT_BSTR))) {
        // A null BSTR is a valid empty string. The text is copied before VariantClear frees the
        // BSTR.
        CString text(t.bstrVal ? t.bstrVal : u"");
        VariantClear(&t);
        return text;
    }
    // Reached only when the value has no text form. An argument that converts neither way gives an
    // empty string.
    if (SUCCEEDED(VariantChangeType(&t, &v, 0, VT_I4))) {
        CString text;
        text.Format(u"%d", int(t.lVal));
        return text;
    }
    return CString();
}

VARIANT CCounterField::GetIncrement() { return StringVariant(m_pCounter ? m_pCounter->GetIncrement() : CString()); }
void CCounterField::SetIncrement(const VARIANT& v)
{
    if (m_pCounter)
        m_pCounter->SetIncrement(TextFromVariant(v));
    Recompute();
}
BOOL CCounterField::GetISO() { return m_pCounter ? m_pCounter->IsCountAlways() : FALSE; }
void CCounterField::SetISO(BOOL b)
{
    // The automation property "ISO" is the counter's count-always flag, the one that makes
    // RestoreSavedValue keep the value reached.
    if (m_pCounter)
        m_pCounter->SetCountAlways(b);
    Recompute();
}
short CCounterField::GetBaseType() { return m_pCounter ? short(m_pCounter->GetBase()) : 10; }
void CCounterField::SetBaseType(short base)
{
    // A base code the counter does not know is ignored and the old base stays.
    if (m_pCounter && CCounter::IsValidBaseCode(base))
        m_pCounter->SetBase(WORD(base));
    Recompute();
}
long CCounterField::GetTriggerMode()
{
    // While the counter is in use, the link decides the mode and the member is only refreshed from
    // it. A variable that does not count reports the mode last stored.
    if (UsesCounter())
        m_nTriggerMode = m_pCounter->GetCarryFrom() ? kTriggerCarry : kTriggerLabels;
    return m_nTriggerMode;
}
void CCounterField::SetTriggerMode(long mode)
{
    // Unknown modes are ignored, and so is any mode while the variable does not count.
    if (!UsesCounter() || (mode != kTriggerLabels && mode != kTriggerCarry))
        return;
    m_nTriggerMode = mode;
    // Choosing labels drops the carry link at once. Choosing carry only records the mode, and the
    // link itself comes with the TriggerParameter put that follows.
    if (mode == kTriggerLabels)
        m_pCounter->SetCarryFrom(nullptr);
}
VARIANT CCounterField::GetTriggerParameter()
{
    // The type of the result depends on the state: the text "1" when not counting, the source
    // variable's name when carrying, and a VT_I4 repeat count otherwise. Reading it also refreshes
    // the stored mode.
    if (!UsesCounter())
        return StringVariant(CString(u"1"));
    if (CVariableField* slot = m_pCounter->GetCarryFrom()) {
        m_nTriggerMode = kTriggerCarry;
        return StringVariant(slot->GetVariable() ? slot->GetVariable()->GetNameCopy() : CString());
    }
    m_nTriggerMode = kTriggerLabels;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = m_pCounter->GetRepeat();
    return v;
}
void CCounterField::SetTriggerParameter(const VARIANT& v)
{
    if (!UsesCounter())
        return;
    LONG n = 0;
    CString name;
    VARIANT t;
    VariantInit(&t);
    // A number is tried first, so the text "3" arrives as the number 3. Only an argument that does
    // not convert is taken as a name.
    if (SUCCEEDED(VariantChangeType(&t, &v, 0, VT_I4))) {
        n = t.lVal;
    } else {
        name = TextFromVariant(v);
    }
    // The stored mode, not the type of the argument, decides what the parameter means. TriggerMode
    // therefore has to be put before TriggerParameter.
    if (m_nTriggerMode == kTriggerLabels)
        m_pCounter->SetRepeat(n);
    else
        m_pCounter->SetCarryFromByName(name, TRUE);
    Recompute();
}
CString CCounterField::GetCustomSet() { return m_pCounter ? m_pCounter->GetCustomSet() : CString(); }
void CCounterField::SetCustomSet(LPCTSTR text)
{
    if (m_pCounter)
        m_pCounter->SetCustomSet(CString(text));
    Recompute();
}
VARIANT CCounterField::GetMaxValue() { return StringVariant(m_pCounter ? m_pCounter->GetMaxValue() : CString()); }
void CCounterField::SetMaxValue(const VARIANT& v)
{
    if (m_pCounter)
        m_pCounter->SetMaxValue(TextFromVariant(v));
    Recompute();
}
VARIANT CCounterField::GetResetToValue() { return StringVariant(m_pCounter ? m_pCounter->GetResetValue() : CString()); }
void CCounterField::SetResetToValue(const VARIANT& v)
{
    if (m_pCounter)
        m_pCounter->SetResetValue(TextFromVariant(v));
    Recompute();
}
CString CCounterField::GetPrefix() { return m_pOutputFormat ? m_pOutputFormat->GetPrefix() : CString(); }
void CCounterField::SetPrefix(LPCTSTR text)
{
    if (m_pOutputFormat)
        m_pOutputFormat->SetPrefix(CString(text));
    // The length is renewed after the prefix is set, since it counts the prefix, and before
    // Recompute, since Compute formats within that limit. It replaces any maximum length set
    // earlier. SetSuffix follows the same order.
    SetMaxLengthFromCounter();
    Recompute();
}
CString CCounterField::GetSuffix() { return m_pOutputFormat ? m_pOutputFormat->GetSuffix() : CString(); }
void CCounterField::SetSuffix(LPCTSTR text)
{
    if (m_pOutputFormat)
        m_pOutputFormat->SetSuffix(CString(text));
    SetMaxLengthFromCounter();
    Recompute();
}
CString CCounterField::GetPadCharacter() { return m_pOutputFormat ? CharText(m_pOutputFormat->GetPadCharacter()) : CString(); }
void CCounterField::SetPadCharacter(LPCTSTR text)
{
    // Only the first character is used, and null or empty text clears the pad character.
    // SetPadding takes both settings, so the current pad length is passed back to keep it.
    if (m_pOutputFormat)
        m_pOutputFormat->SetPadding(text ? text[0] : u'\0', m_pOutputFormat->GetPadLength());
    Recompute();
}
BOOL CCounterField::GetDecimalUse() { return m_pOutputFormat ? m_pOutputFormat->GetDecimalUse() : FALSE; }
void CCounterField::SetDecimalUse(BOOL b)
{
    if (m_pOutputFormat)
        m_pOutputFormat->SetDecimalUse(b);
    Recompute();
}
short CCounterField::GetNumberOfDecimals() { return m_pOutputFormat ? short(m_pOutputFormat->GetDecimals()) : 0; }
void CCounterField::SetNumberOfDecimals(short n)
{
    if (m_pOutputFormat)
        m_pOutputFormat->SetDecimals(WORD(n));
    Recompute();
}
CString CCounterField::GetDecimalSeparator() { return m_pOutputFormat ? CharText(m_pOutputFormat->GetDecimalSeparator()) : CString(); }
void CCounterField::SetDecimalSeparator(LPCTSTR text)
{
    if (m_pOutputFormat)
        m_pOutputFormat->SetDecimalSeparator(text ? text[0] : u'\0');
    Recompute();
}
CString CCounterField::GetThousandSeparator() { return m_pOutputFormat ? CharText(m_pOutputFormat->GetThousandSeparator()) : CString(); }
void CCounterField::SetThousandSeparator(LPCTSTR text)
{
    if (m_pOutputFormat)
        m_pOutputFormat->SetThousandSeparator(text ? text[0] : u'\0');
    Recompute();
}
long CCounterField::GetLabelCopies() { return m_pCounter ? m_pCounter->GetRepeat() : 1; }
void CCounterField::SetLabelCopies(long n)
{
    // As SetRepeat does: a repeat below one would stop the counter, so it becomes one; the
    // carry-from link stays (this member sets the count only).
    if (m_pCounter)
        m_pCounter->SetRepeatValue(n < 1 ? 1 : LONG(n));
    Recompute();
}
CString CCounterField::GetOutputMask() { return m_pOutputFormat ? m_pOutputFormat->GetOutputMask() : CString(); }
void CCounterField::SetOutputMask(LPCTSTR text)
{
    if (m_pOutputFormat)
        m_pOutputFormat->SetOutputMask(CString(text));
    Recompute();
}
CString CCounterField::GetAccumulatorFile() { return m_pOutputFormat ? m_pOutputFormat->GetAccumulatorFile() : CString(); }
void CCounterField::SetAccumulatorFile(LPCTSTR text)
{
    if (m_pOutputFormat)
        m_pOutputFormat->SetAccumulatorFile(CString(text));
    Recompute();
}
BOOL CCounterField::GetSharedCounter() { return m_pCounter ? m_pCounter->IsShared() : FALSE; }
void CCounterField::SetSharedCounter(BOOL b)
{
    // No Recompute follows here. The shared value is picked up by the next Compute that finds the
    // mark clear.
    if (m_pCounter)
        m_pCounter->SetShared(b);
}
BOOL CCounterField::GetCounterUse() { return UsesCounter(); }
void CCounterField::SetCounterUse(BOOL b)
{
    // Any nonzero b is turned into TRUE before comparing, so -1 counts as equal to a counter
    // already in use. Without a change nothing is recomputed.
    if (!m_pCounter || (b ? TRUE : FALSE) == m_pCounter->IsInUse())
        return;
    m_pCounter->SetInUse(b);
    Recompute();
}
short CCounterField::GetPadLength() { return m_pOutputFormat ? short(m_pOutputFormat->GetPadLength()) : 0; }
void CCounterField::SetPadLength(short n)
{
    if (m_pOutputFormat)
        m_pOutputFormat->SetPadLength(n);
    Recompute();
}

void CCounterField::Recompute()
{
    // Compute leaves the display text alone while the computed mark is set, so a changed setting
    // would otherwise not show.
    SetComputing(FALSE);
    Compute(TRUE);
}

// Outside callers bind to these names and numbers, so an existing entry must keep both. A new
// property needs an unused number.
BEGIN_DISPATCH_MAP(CCounterField, CVariableObject)
    DISP_PROPERTY_EX_ID(CCounterField, "Increment", 257, GetIncrement, SetIncrement, VT_VARIANT)
    DISP_PROPERTY_EX_ID(CCounterField, "ISO", 258, GetISO, SetISO, VT_BOOL)
    DISP_PROPERTY_EX_ID(CCounterField, "BaseType", 259, GetBaseType, SetBaseType, VT_I2)
    DISP_PROPERTY_EX_ID(CCounterField, "TriggerMode", 260, GetTriggerMode, SetTriggerMode, VT_I4)
    DISP_PROPERTY_EX_ID(CCounterField, "TriggerParameter", 261, GetTriggerParameter, SetTriggerParameter, VT_VARIANT)
    DISP_PROPERTY_EX_ID(CCounterField, "CustomSet", 262, GetCustomSet, SetCustomSet, VT_BSTR)
    DISP_PROPERTY_EX_ID(CCounterField, "MaxValue", 263, GetMaxValue, SetMaxValue, VT_VARIANT)
    DISP_PROPERTY_EX_ID(CCounterField, "ResetToValue", 264, GetResetToValue, SetResetToValue, VT_VARIANT)
    DISP_PROPERTY_EX_ID(CCounterField, "Prefix", 265, GetPrefix, SetPrefix, VT_BSTR)
    DISP_PROPERTY_EX_ID(CCounterField, "Suffix", 266, GetSuffix, SetSuffix, VT_BSTR)
    DISP_PROPERTY_EX_ID(CCounterField, "PadCharacter", 267, GetPadCharacter, SetPadCharacter, VT_BSTR)
    DISP_PROPERTY_EX_ID(CCounterField, "DecimalUse", 268, GetDecimalUse, SetDecimalUse, VT_BOOL)
    DISP_PROPERTY_EX_ID(CCounterField, "NumberOfDecimals", 269, GetNumberOfDecimals, SetNumberOfDecimals, VT_I2)
    DISP_PROPERTY_EX_ID(CCounterField, "DecimalSeparator", 270, GetDecimalSeparator, SetDecimalSeparator, VT_BSTR)
    DISP_PROPERTY_EX_ID(CCounterField, "ThousandSeparator", 271, GetThousandSeparator, SetThousandSeparator, VT_BSTR)
    DISP_PROPERTY_EX_ID(CCounterField, "LabelCopies", 272, GetLabelCopies, SetLabelCopies, VT_I4)
    DISP_PROPERTY_EX_ID(CCounterField, "OutputMask", 273, GetOutputMask, SetOutputMask, VT_BSTR)
    DISP_PROPERTY_EX_ID(CCounterField, "AccumulatorFile", 274, GetAccumulatorFile, SetAccumulatorFile, VT_BSTR)
    DISP_PROPERTY_EX_ID(CCounterField, "IncludeInLogFile", 275, GetIncludeInLogFileProp, SetIncludeInLogFileProp, VT_BOOL)
    DISP_PROPERTY_EX_ID(CCounterField, "SharedCounter", 276, GetSharedCounter, SetSharedCounter, VT_BOOL)
END_DISPATCH_MAP()

// ---- preparation before a job

void CCounterField::PrepareCounter()
{
    CCounter* c = m_pCounter;
    if (!c)
        return;
    // The direction comes from the sign of the increment and the side of zero from the sign of the
    // value. Together they decide which bound is the low one: the maximum is the end the counter
    // runs towards, and the reset value is where it starts again.
    const bool up = c->GetIncrement().Find(u'-') < 0;
    const bool negative = GetValueText().Find(u'-') >= 0;
    CString max = c->GetMaxValue();
    CString reset = c->GetResetValue();
    // With both bounds given nothing is changed, not even the pad length.
    if (!max.IsEmpty() && !reset.IsEmpty())
        return;

    const WORD base = c->GetBase();
    // A custom set is never empty here: a counter without one counts in "0".
    const CString custom = c->GetCustomSet().IsEmpty() ? CString(u"0") : c->GetCustomSet();
    CString lowest;
    if (base == 255)
        lowest = custom.Left(1);
    else if (base == 26)
        lowest = u"A";
    else {
        // A printer that gives no start value leaves this empty, and counting then starts from
        // "0".
        lowest = ICounterPrinter::AskCounterStart(ICounterPrinter::ForDocument(m_pDocument), 0);
        if (lowest.IsEmpty())
            lowest = u"0";
    }
    const CString sign = negative ? CString(u"-") : CString();
    // When the counter moves away from zero (up from 5, or down from -5), the lowest digit is
    // where it restarts. When it moves towards zero, the lowest digit is where it ends, so it
    // becomes the maximum. A bound already given is kept.
    if (reset.IsEmpty() && up != negative)
        reset = sign + lowest;
    else if (max.IsEmpty() && up == negative)
        max = sign + lowest;

    // The top digit over the pad length (4 without one), kept to what a driver record's bound
    // field holds.
    LONG width = m_pOutputFormat ? m_pOutputFormat->GetPadLength() : 0;
    if (width <= 0)
        width = 4;
    if (width > kMaxPreparedWidth)
        width = kMaxPreparedWidth;
    char16_t top;
    switch (base) {
    case 2: top = u'1'; break;
    case 8: top = u'7'; break;
    case 16: top = u'F'; break;
    case 26: case 36: top = u'Z'; break;
    // The last character of the custom set is its highest digit. The index is valid because custom
    // holds at least "0".
    case 255: top = custom[custom.GetLength() - 1]; break;
    default: top = u'9'; break;
    }
    const CString topDigits(top, int(width));
    // The far bound goes to whichever side is still empty. In base 10 with width 4, value 5 and
    // increment 1 give reset "0" and maximum "9999". Value -5 with increment 1 gives reset "-9999"
    // and maximum "-0", which is tidied below.
    if (max.IsEmpty() && up != negative)
        max = sign + topDigits;
    else if (reset.IsEmpty() && up == negative)
        reset = sign + topDigits;
    // Putting the sign before a lowest digit of "0" makes "-0", which is stored as plain "0".
    // Other signed digits, such as "-A", stay as they are.
    if (reset == u"-0")
        reset = u"0";
    if (max == u"-0")
        max = u"0";
    c->SetMaxValue(max);
    c->SetResetValue(reset);
    if (m_pOutputFormat && m_pOutputFormat->GetPadCharacter()) {
        // With a pad character set, the pad length follows the longer bound, sign included:
        // "-9999" and "0" give 5. Without a pad character the pad length is left alone.
        const LONG l = std::max(reset.GetLength(), max.GetLength());
        if (m_pOutputFormat->GetPadLength() != l)
            m_pOutputFormat->SetPadLength(l);
    }
}

BOOL CCounterField::GetIncludeInLogFile() { return m_pOutputFormat ? m_pOutputFormat->GetIncludeInLogFile() : FALSE; }

void CCounterField::SetIncludeInLogFile(BOOL b)
{
    if (m_pOutputFormat)
        m_pOutputFormat->SetIncludeInLogFile(b);
}
