#include "variables/CCounter.h"

#include "core/CDbgReport.h"
#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CodePage.h"
#include "platform/system/Profile.h"
#include "variables/CCounterField.h"
#include "variables/COutputFormat.h"
#include "variables/CSharedCounter.h"
#include "variables/CValue.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/ICounterPrinter.h"
#include "variables/PrinterRecordText.h"

#include <climits>
#include <cstring>
#include <vector>

IMPLEMENT_SERIAL(CCounter, CObject, 1)

namespace {

constexpr WORD kNewestVersion = 704;

int64_t Saturate(__int128 v)
{
    if (v > INT64_MAX)
        return INT64_MAX;
    if (v < INT64_MIN)
        return INT64_MIN;
    return int64_t(v);
}

LONG SaturateLong(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : LONG(v);
}

CString ReadProfileText(LPCTSTR section, LPCTSTR key, LPCTSTR def, LPCTSTR file)
{
    // Values are read through 256-character buffers.
    TCHAR buffer[256];
    GetPrivateProfileString(section, key, def, buffer, 256, file);
    return CString(buffer);
}

} // namespace

// The leading decimal integer of a text (optional blanks, sign, digits), saturated; 0 without one.
int64_t LeadingInteger(const CString& text)
{
    const char16_t* s = text.GetString();
    while (*s == u' ' || *s == u'\t')
        ++s;
    bool neg = false;
    if (*s == u'+' || *s == u'-')
        neg = *s++ == u'-';
    __int128 v = 0;
    for (; *s >= u'0' && *s <= u'9'; ++s) {
        v = v * 10 + (*s - u'0');
        if (v > (__int128(1) << 64))
            v = __int128(1) << 64;
    }
    return Saturate(neg ? -v : v);
}

// ---- construction

CCounter::CCounter() : CCounter(nullptr, nullptr, TRUE) {}

CCounter::CCounter(CLabelDoc* pDocument, CCounterField* pVariable, BOOL bInUse)
    : m_dwFlags(bInUse ? DWORD(kInUse) : DWORD(0)), m_pDocument(pDocument), m_pVariable(pVariable)
{
    // The printer may give counters a start value of its own.
    const CString start = ICounterPrinter::AskCounterStart(ICounterPrinter::ForDocument(pDocument), 0);
    m_strResetValue = start.IsEmpty() ? CString(u"0") : start;
    if (pVariable && bInUse)
        pVariable->SetMaxLength(4);
    m_maxNumber.Set(CDigitNumber::kDecimal, m_strMaxValue);
    m_resetNumber.Set(CDigitNumber::kDecimal, m_strResetValue);
}

CCounter::~CCounter() = default;

CCounter& CCounter::operator=(const CCounter& other)
{
    if (this == &other)
        return *this;
    m_dwFlags = other.m_dwFlags;
    m_wSpare = other.m_wSpare;
    m_wBase = other.m_wBase;
    m_strCustomSet = other.m_strCustomSet;
    m_strIncrement = other.m_strIncrement;
    m_strMaxValue = other.m_strMaxValue;
    m_strResetValue = other.m_strResetValue;
    m_nRepeat = other.m_nRepeat;
    m_nRepeatsLeft = other.m_nRepeatsLeft;
    m_pCarryFrom = other.m_pCarryFrom;
    return *this;
}

void CCounter::SetVariable(CCounterField* pVariable) { m_pVariable = pVariable; }

// ---- base and bounds

int CCounter::AlphabetIndexOf(int base)
{
    switch (base) {
    case 2: return CDigitNumber::kBinary;
    case 8: return CDigitNumber::kOctal;
    case 16: return CDigitNumber::kHex;
    case 26: return CDigitNumber::kLetters;
    case 36: return CDigitNumber::kAlnum;
    case 255: return CDigitNumber::kCustom;
    default: return CDigitNumber::kDecimal;
    }
}

BOOL CCounter::IsValidBaseCode(int base)
{
    switch (base) {
    case 2: case 8: case 10: case 16: case 26: case 36: case 255: return TRUE;
    default: return FALSE;
    }
}

BOOL CCounter::IsValidBase()
{
    if (IsValidBaseCode(m_wBase))
        return TRUE;
    m_wBase = 10;
    return FALSE;
}

CString CCounter::GetZeroDigit() const
{
    if (m_wBase == 26)
        return CString(u"A");
    if (m_wBase == 255)
        return m_strCustomSet.IsEmpty() ? CString(u"0") : m_strCustomSet.Left(1);
    return CString(u"0");
}

CString CCounter::DefaultMaxValue(int base)
{
    switch (base) {
    case 2: return CString(u"111111111111");
    case 8: return CString(u"7777");
    case 10: return CString(u"9999");
    case 16: return CString(u"FFFF");
    case 26: case 36: return CString(u"ZZZZ");
    case 255: return CString(u"0");
    default: return CString();
    }
}

CString CCounter::DefaultResetValue(int base)
{
    if (base == 26)
        return CString(u"A");
    return IsValidBaseCode(base) ? CString(u"0") : CString();
}

void CCounter::BuildNumber(CDigitNumber& number, const CString& text) const
{
    if (m_wBase == 255)
        number.SetCustomAlphabet(m_strCustomSet);
    else
        number.SetAlphabet(GetAlphabetIndex());
    number.SetText(text);
}

void CCounter::SetResetDigits(const CString& text)
{
    if (text.IsEmpty()) {
        m_strResetValue = DefaultResetValue(m_wBase);
        BuildNumber(m_resetNumber, m_strResetValue);
    } else {
        BuildNumber(m_resetNumber, text);
    }
}

void CCounter::SetMaxDigits(const CString& text)
{
    if (!text.IsEmpty()) {
        BuildNumber(m_maxNumber, text);
        return;
    }
    m_strMaxValue = DefaultMaxValue(m_wBase);
    BuildNumber(m_maxNumber, m_strMaxValue);
    if (IsInUse() && m_pVariable && m_pVariable->GetOutputFormat()) {
        const COutputFormat* f = m_pVariable->GetOutputFormat();
        const int l = std::max(m_strResetValue.GetLength(), m_strMaxValue.GetLength());
        m_pVariable->SetMaxLength(l + f->GetPrefix().GetLength() + f->GetSuffix().GetLength());
    }
}

void CCounter::SetMaxValue(const CString& text)
{
    m_strMaxValue = text;
    SetMaxDigits(text);
}

void CCounter::SetResetValue(const CString& text)
{
    m_strResetValue = text;
    SetResetDigits(text);
}

void CCounter::SetLimits(const CString& reset, const CString& max)
{
    SetResetDigits(reset);
    SetMaxDigits(max);
}

BOOL CCounter::SetRepeat(LONG count)
{
    m_nRepeat = count == 0 ? 1 : count;
    SetCarryFrom(nullptr);
    return TRUE;
}

// ---- shared counter

void CCounter::SetShared(BOOL b)
{
    b = b ? TRUE : FALSE;
    if (b == m_bShared)
        return;
    m_bShared = b;
    if (b)
        m_pSharedCounter = std::make_unique<CSharedCounter>(m_pVariable ? m_pVariable->GetNameCopy() : CString(),
                                                            TRUE, CString(u".cpt"));
    else
        m_pSharedCounter.reset();
}

// ---- carry-from link

void CCounter::SetCarryFrom(CVariableField* pSlot)
{
    if (pSlot) {
        if (!pSlot->GetVariable())
            return;
        if (m_pCarryFrom == pSlot)
            return;
        if (m_pCarryFrom && m_pVariable)
            m_pVariable->RemoveReference(m_pCarryFrom);
        m_pCarryFrom = pSlot;
        if (m_pVariable)
            m_pVariable->AddReference(pSlot, FALSE);
        return;
    }
    if (m_pCarryFrom && m_pVariable)
        m_pVariable->RemoveReference(m_pCarryFrom);
    m_pCarryFrom = nullptr;
}

BOOL CCounter::SetCarryFromByName(const CString& name, LONG fallbackRepeat, CVariableFieldManager* pManager)
{
    if (!pManager && m_pVariable)
        pManager = m_pVariable->GetManager();
    CVariableField* pSlot = pManager ? pManager->FindVariableByString(name)
                            : m_pDocument ? m_pDocument->FindVariable(name) : nullptr;
    if (!pSlot || !pSlot->GetVariable()) {
        SetCarryFrom(nullptr);
        m_nRepeat = fallbackRepeat;
        return FALSE;
    }
    SetCarryFrom(pSlot);
    const CCounter* source = pSlot->GetCounter();
    if (m_pCarryFrom != pSlot || source == this || (source && source->IsCarriedFrom(this))) {
        SetCarryFrom(nullptr);
        return FALSE;
    }
    return TRUE;
}

BOOL CCounter::IsCarriedFrom(const CCounter* pTarget) const
{
    std::vector<const CCounter*> passed;
    const CCounter* c = this;
    while (c) {
        if (c == pTarget)
            return TRUE;
        if (std::find(passed.begin(), passed.end(), c) != passed.end())
            return FALSE;
        passed.push_back(c);
        if (!c->m_pCarryFrom)
            return FALSE;
        c = c->m_pCarryFrom->GetCounter();
    }
    return FALSE;
}

BOOL CCounter::ResolveCarryFrom(CVariableFieldManager* pManager)
{
    if (m_strPendingCarryFrom.IsEmpty())
        return FALSE;
    const CString name = m_strPendingCarryFrom;
    m_strPendingCarryFrom.Empty();
    const LONG repeat = m_nRepeat;
    if (!SetCarryFromByName(name, repeat, pManager))
        return FALSE;
    SetCountAlways(TRUE);
    return TRUE;
}

// ---- stepping

BOOL CCounter::Advance(LONG copies, BOOL bCarried)
{
    if (!IsInUse())
        return FALSE;
    if (IsAdvanced())
        return IsWrapped();
    SetAdvanced(TRUE);
    if (m_pCarryFrom && !bCarried)
        return IsWrapped();
    if (!IsCountAlways())
        --m_nRepeatsLeft;
    // A countdown below zero (a repeat or copy count below one) would keep the counter from
    // ever stepping: it steps now.
    if (m_nRepeatsLeft > 0)
        return IsWrapped();
    if (!IsCountAlways()) {
        // Repeat x copies, kept in range: a repeat below one steps on every request.
        const int64_t n = int64_t(m_nRepeat) * int64_t(copies);
        m_nRepeatsLeft = n < 1 ? 1 : n > INT32_MAX ? INT32_MAX : LONG(n);
    }
    return Increment();
}

CString CCounter::CurrentValueText() const
{
    return m_pVariable ? m_pVariable->GetValueText() : CString();
}

void CCounter::PrepareWork()
{
    // The texts kept from the last preparation still share their data with the rules' texts
    // while those are unchanged, which is the common case of every label after the first.
    const auto same = [](const CString& a, const CString& b) { return a.qstr().isSharedWith(b.qstr()) || a == b; };
    if (m_wWorkBase == m_wBase && m_bWorkDecimal == m_bDecimalIncrement && same(m_strWorkIncrement, m_strIncrement) &&
        (m_wBase != 255 || same(m_strWorkCustom, m_strCustomSet)))
        return;
    const BOOL bDecimal = m_bDecimalIncrement && m_strIncrement.Find(u'*') < 0;
    BuildNumber(m_work, CString());
    // The increment as a number of the counter's alphabet, made once for as long as the rules
    // stay the same.
    if (bDecimal) {
        m_step.Set(CDigitNumber::kDecimal, m_strIncrement);
        if (m_wBase == 255)
            m_step.FromDecimalTo(m_strCustomSet);
        else
            m_step.FromDecimal(GetAlphabetIndex());
    } else {
        const int star = m_strIncrement.Find(u'*');
        BuildNumber(m_step, star < 0 ? m_strIncrement : m_strIncrement.Left(star));
    }
    m_wWorkBase = m_wBase;
    m_strWorkCustom = m_strCustomSet;
    m_strWorkIncrement = m_strIncrement;
    m_bWorkDecimal = m_bDecimalIncrement;
}

BOOL CCounter::WrapToRange(const CString& oldValue, CDigitNumber& a, BOOL bUp) const
{
    if (m_maxNumber.IsEmpty())
        return FALSE;
    if (!m_resetNumber.IsEmpty()) {
        if (bUp && a.GreaterThanNumber(m_maxNumber)) {
            a.SetText(m_resetNumber.GetText());
            return TRUE;
        }
        if (!bUp && a.LessThanNumber(m_resetNumber)) {
            a.SetText(m_maxNumber.GetText());
            return TRUE;
        }
        return FALSE;
    }
    // Only a base code outside the seven has no reset value: a value that ran past the maximum
    // (or fell below it and below where it was) restarts at the maximum.
    const bool aboveMax = a.GreaterThanNumber(m_maxNumber);
    const bool belowMax = a.LessThanNumber(m_maxNumber);
    if ((bUp && aboveMax && a.IsGreaterThan(oldValue)) || (belowMax && a.IsLessThan(oldValue))) {
        a.SetText(m_maxNumber.GetText());
        return TRUE;
    }
    return FALSE;
}

BOOL CCounter::Increment()
{
    PrepareWork();
    // A shared counter steps from the value in its file, held exclusively from that read to the
    // write of the stepped value, so that two stations never take the same value. A file that
    // the variable manager holds open already is used as it stands. A form or free variable
    // that keeps its value in a value file steps from that file in the same way.
    BOOL bOpenedHere = FALSE;
    if (m_bShared && m_pSharedCounter) {
        if (!m_pSharedCounter->IsOpen()) {
            if (!m_pSharedCounter->Open(CShared::modeReadWrite)) {
                SetWrapped(FALSE);
                m_bStoreError = TRUE;
                TRACE_TEXT(this, u"shared counter file not opened; no step");
                return FALSE;
            }
            bOpenedHere = TRUE;
        }
        if (m_pSharedCounter->Read() && !m_pSharedCounter->GetValue().IsEmpty() && m_pVariable)
            m_pVariable->SetValueText(m_pSharedCounter->GetValue());
    } else if (m_pVariable && !m_pVariable->HoldStepStore(&bOpenedHere)) {
        // A value file of the variable's own is held the same way.
        SetWrapped(FALSE);
        m_bStoreError = TRUE;
        TRACE_TEXT(this, u"value file not held; no step");
        return FALSE;
    }
    const BOOL bWrapped = StepFromCurrent();
    if (bOpenedHere && m_bShared && m_pSharedCounter) {
        if (!m_pSharedCounter->Close())
            TRACE_TEXT(this, u"shared counter file not marked read-only after the step");
    } else if (bOpenedHere && m_pVariable) {
        m_pVariable->ReleaseStepStore();
    }
    return bWrapped;
}

BOOL CCounter::StepFromCurrent()
{
    const CString old = CurrentValueText();
    m_work.SetText(old.IsEmpty() ? GetZeroDigit() : old);
    m_work.AddNumber(m_step);
    const BOOL bUp = m_strIncrement.GetLength() == 0 || m_strIncrement[0] != u'-';
    SetWrapped(WrapToRange(old, m_work, bUp));
    if (m_pVariable)
        m_pVariable->SetValueText(m_work.GetText());
    if (!StoreValue(m_work.GetText())) {
        // The value could not be kept where the rules keep it: the step is undone, so that no
        // station prints a serial that the file does not record.
        if (m_pVariable)
            m_pVariable->SetValueText(old);
        SetWrapped(FALSE);
        m_bStoreError = TRUE;
        TRACE_TEXT(this, u"counter value not stored; step undone");
    }
    return IsWrapped();
}

BOOL CCounter::StoreValue(const CString& text)
{
    if (m_bShared && m_pSharedCounter) {
        // Exactly the stepped digits: in a custom alphabet "a" and "A" are two values.
        m_pSharedCounter->ReplaceValue(text);
        return m_pSharedCounter->Write();
    }
    // Form, free and database variables keep a stepped value in their own store.
    return m_pVariable ? m_pVariable->StoreSteppedValue(text) : TRUE;
}

// ---- numbers for totals

int64_t CCounter::TextToInt64(const CString& text) const
{
    if (m_wBase == 10 || m_wBase == 255 || !IsValidBaseCode(m_wBase))
        return LeadingInteger(text);
    CDigitNumber n(GetAlphabetIndex());
    n.SetText(text);
    n.ToDecimal();
    return LeadingInteger(n.GetText());
}

int64_t CCounter::StepToInt64(const CString& text, BOOL bIncrement) const
{
    if (!bIncrement)
        return TextToInt64(text);
    if (m_wBase == 10)
        return LeadingInteger(text);
    const int star = text.Find(u'*');
    if (m_bDecimalIncrement && star < 0)
        return LeadingInteger(text);
    return TextToInt64(star < 0 ? text : text.Left(star));
}

int64_t CCounter::GetValueAsInt64() const
{
    if (m_wBase == 10 && m_pVariable) {
        // The value's number, truncated toward zero and kept in range. It is read from the
        // text, which a freshly made value has not parsed yet.
        const double d = CValue::ParseNumber(CurrentValueText(), CValue::GetUserDecimalSeparator());
        if (!(d == d))
            return 0;
        if (d >= 9.2233720368547758e18)
            return INT64_MAX;
        if (d <= -9.2233720368547758e18)
            return INT64_MIN;
        return int64_t(d);
    }
    return StepToInt64(CurrentValueText(), FALSE);
}

int64_t CCounter::GetIncrementAsInt64() const { return StepToInt64(m_strIncrement, TRUE); }

LONG CCounter::GetValueAsLong() const { return SaturateLong(GetValueAsInt64()); }

LONG CCounter::GetIncrementAsLong() const { return SaturateLong(GetIncrementAsInt64()); }

// ---- archive form

void CCounter::Serialize(CArchive& ar)
{
    CLabelDoc* doc = DYNAMIC_DOWNCAST(CLabelDoc, ar.m_pDocument);
    Serialize(ar, (ar.IsLoading() && doc) ? doc->GetFileVersion() : kNewestVersion);
}

void CCounter::Serialize(CArchive& ar, WORD version)
{
    TRACE_ENTER(this);
    if (CLabelDoc* doc = DYNAMIC_DOWNCAST(CLabelDoc, ar.m_pDocument))
        m_pDocument = doc;
    if (ar.IsStoring()) {
        ar << m_dwFlags << m_wSpare << m_wBase;
        ar.WriteCString(m_strCustomSet);
        ar.WriteCString(m_strIncrement);
        ar.WriteCString(m_strMaxValue);
        ar.WriteCString(m_strResetValue);
        ar << m_nRepeat;
        ar.WriteObject(m_pCarryFrom);
        ar << m_nRepeatsLeft;
        for (int i = 0; i < 4; ++i)
            ar << DWORD(0);
        ar << m_bShared << m_bDecimalIncrement;
        if (m_bShared && m_pSharedCounter) {
            m_pSharedCounter->Serialize(ar);
        } else {
            CSharedCounter placeholder(CString(u"Nothing"), FALSE, CString(u".cpt"));
            placeholder.Serialize(ar);
        }
        TRACE_EXIT(this);
        return;
    }

    ar >> m_dwFlags >> m_wSpare >> m_wBase;
    if (version < 702)
        m_dwFlags ^= kCountAlways;
    ar.ReadCString(m_strCustomSet);
    ar.ReadCString(m_strIncrement);
    if (version < 703) {
        int n = m_strIncrement.GetLength();
        while (n > 0 && m_strIncrement[n - 1] == u'*')
            --n;
        m_strIncrement.Truncate(n);
    }
    ar.ReadCString(m_strMaxValue);
    ar.ReadCString(m_strResetValue);
    if (version < 703 && (!m_strMaxValue.IsEmpty() || !m_strResetValue.IsEmpty())) {
        // Older files could hold the bounds the wrong way round.
        CDigitNumber max;
        CDigitNumber reset;
        BuildNumber(max, m_strMaxValue);
        BuildNumber(reset, m_strResetValue);
        if (reset.GreaterThanNumber(max))
            std::swap(m_strMaxValue, m_strResetValue);
    }
    ar >> m_nRepeat;
    // Carry-from links are in files before 700 and from 702.
    if (version < 700 || version >= 702) {
        // Files before 703 also make the variable carried from a dependency of this one: the
        // variable manager adds that reference once the stream is read whole, so that a read
        // failing part-way leaves no variable read before listing one it frees.
        CObject* link = ar.ReadObject(RUNTIME_CLASS(CVariableField));
        m_pCarryFrom = static_cast<CVariableField*>(link);
    }
    ar >> m_nRepeatsLeft;
    DWORD reserved[4];
    for (DWORD& r : reserved)
        ar >> r;
    m_bShared = FALSE;
    m_bDecimalIncrement = FALSE;
    if (version >= 700) {
        ar >> m_bShared;
        m_bShared = m_bShared ? TRUE : FALSE;
    }
    if (version >= 703) {
        ar >> m_bDecimalIncrement;
        m_bDecimalIncrement = m_bDecimalIncrement ? TRUE : FALSE;
    }
    if (m_wBase == 255 && m_strCustomSet.IsEmpty())
        m_strCustomSet = u"0";
    SetLimits(m_strResetValue, m_strMaxValue);
    if (version >= 700) {
        if (m_bShared) {
            if (!m_pSharedCounter)
                m_pSharedCounter = std::make_unique<CSharedCounter>(
                    m_pVariable ? m_pVariable->GetNameCopy() : CString(), TRUE, CString(u".cpt"));
            m_pSharedCounter->Serialize(ar);
        } else {
            m_pSharedCounter.reset();
            CSharedCounter placeholder(CString(u"Nothing"), FALSE, CString(u".cpt"));
            placeholder.Serialize(ar);
        }
    }
    TRACE_EXIT(this);
}

// ---- INI form

BOOL CCounter::WriteProfile(LPCTSTR section, LPCTSTR file)
{
    if (!IsInUse())
        return TRUE;
    CString text;
    text.Format(u"%d", int(m_wBase));
    WritePrivateProfileString(section, u"CounterBase", text, file);
    WritePrivateProfileString(section, u"Custom", m_strCustomSet, file);
    WritePrivateProfileString(section, u"Increment", m_strIncrement, file);
    WritePrivateProfileString(section, u"MaxValue", m_strMaxValue, file);
    WritePrivateProfileString(section, u"ResetValue", m_strResetValue, file);
    text.Format(u"%d", int(m_nRepeat));
    WritePrivateProfileString(section, u"Repeat", text, file);
    CString carry;
    if (m_pCarryFrom && m_pCarryFrom->GetVariable())
        carry = m_pCarryFrom->GetVariable()->GetNameCopy();
    else if (!m_strPendingCarryFrom.IsEmpty())
        carry = m_strPendingCarryFrom;
    WritePrivateProfileString(section, u"CarryFromCounter", carry, file);
    WritePrivateProfileString(section, u"CountAlways", IsCountAlways() ? u"1" : u"0", file);
    return TRUE;
}

BOOL CCounter::ReadProfile(LPCTSTR section, LPCTSTR file, CVariableFieldManager* /*pManager*/)
{
    SetInUse(FALSE);
    CString increment = ReadProfileText(section, u"Increment", u"", file);
    if (increment.IsEmpty() || LeadingInteger(increment) == 0)
        return TRUE;
    if (increment[0] != u'+' && increment[0] != u'-')
        increment = CString(u"+") + increment;
    m_strIncrement = increment;
    SetInUse(TRUE);

    const int base = int(GetPrivateProfileInt(section, u"CounterBase", 10, file));
    m_wBase = IsValidBaseCode(base) ? WORD(base) : WORD(10);
    m_strCustomSet = ReadProfileText(section, u"Custom", u"", file);
    if (m_wBase == 255 && m_strCustomSet.IsEmpty())
        m_strCustomSet = u"0";
    m_strMaxValue = ReadProfileText(section, u"MaxValue", u"", file);
    m_strResetValue = ReadProfileText(section, u"ResetValue", u"", file);
    SetLimits(m_strResetValue, m_strMaxValue);

    const LONG repeat = LONG(GetPrivateProfileInt(section, u"Repeat", 1, file));
    m_nRepeat = repeat == 0 ? 1 : repeat;
    SetCountAlways(GetPrivateProfileInt(section, u"CountAlways", 0, file) != 0);

    // The carry-from variable may be read after this one (or may name this one back): keep its
    // name and link it once every section is read.
    m_strPendingCarryFrom = ReadProfileText(section, u"CarryFromCounter", u"", file);
    m_strPendingCarryFrom.Trim();
    return TRUE;
}

// ---- driver record

void CCounter::FillPrinterRecord(BYTE* pRecord) const
{
    if (!pRecord)
        return;
    char letter = 0;
    switch (m_wBase) {
    case 2: letter = 'B'; break;
    case 8: letter = 'O'; break;
    case 10: letter = 'D'; break;
    case 16: letter = 'H'; break;
    case 26: letter = 'A'; break;
    case 36: letter = 'N'; break;
    case 255: letter = 'C'; break;
    default: break;
    }
    if (letter)
        pRecord[kRecordBaseLetter] = BYTE(letter);
    if (m_wBase == 255)
        PutAnsi(pRecord, kRecordCustomSet, 256, m_strCustomSet);
    CString repeat;
    repeat.Format(u"%d", int(m_nRepeat));
    PutAnsi(pRecord, kRecordRepeat, 256, repeat);
    PutAnsi(pRecord, kRecordIncrement, 256, m_strIncrement);
    PutAnsi(pRecord, kRecordResetValue, 1024, m_strResetValue);
    PutAnsi(pRecord, kRecordMaxValue, 1024, m_strMaxValue);
}
