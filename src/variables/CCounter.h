// The counting rules of one counter-derived variable: base and alphabet, increment, maximum and
// reset values, repeat per label copies, the carry-from link to another counter, count-always,
// and the shared counter file; the step taken for each printed label; and the three stored forms
// of the rules (archive record, INI keys, Krv driver record).
#pragma once
#include "platform/foundation/CObject.h"
#include "platform/foundation/CString.h"
#include "variables/CDigitNumber.h"

#include <memory>

class CArchive;
class CLabelDoc;
class CCounterField;
class CValue;
class CVariableField;
class CVariableFieldManager;
class CSharedCounter;

// The leading decimal integer of a text (optional blanks, sign, digits), saturated to 64 bits; 0
// without one.
int64_t LeadingInteger(const CString& text);

class CCounter : public CObject {
    DECLARE_SERIAL(CCounter)
public:
    // Flag bits.
    enum : DWORD { kInUse = 0x1, kAdvanced = 0x2, kWrapped = 0x4, kCountAlways = 0x8 };
    // Offsets of the rules in the Krv driver record of a variable.
    enum {
        kRecordIncrement = 7188,
        kRecordBaseLetter = 7444,
        kRecordCustomSet = 7445,
        kRecordPadCharacter = 7701,
        kRecordRepeat = 7702,
        kRecordResetValue = 7958,
        kRecordMaxValue = 8982,
        kRecordSize = 10008,
    };

    CCounter(CLabelDoc* pDocument, CCounterField* pVariable, BOOL bInUse);
    CCounter();
    ~CCounter() override;
    // Copies the rules (flags, spare, base, custom set, increment, bounds, repeat, repeats left,
    // carry from), not the numbers' alphabet state, the owner, the document nor the shared state.
    CCounter& operator=(const CCounter& other);
    CCounter(const CCounter&) = delete;

    const CString& GetIncrement() const { return m_strIncrement; }
    void SetIncrement(const CString& text) { m_strIncrement = text; }
    const CString& GetMaxValue() const { return m_strMaxValue; }
    void SetMaxValue(const CString& text);
    const CString& GetResetValue() const { return m_strResetValue; }
    void SetResetValue(const CString& text);
    void SetLimits(const CString& reset, const CString& max);
    const CString& GetCustomSet() const { return m_strCustomSet; }
    void SetCustomSet(const CString& text) { m_strCustomSet = text; }
    WORD GetBase() const { return m_wBase; }
    void SetBase(WORD base) { m_wBase = base; }
    BOOL IsValidBase();
    static BOOL IsValidBaseCode(int base);
    int GetAlphabetIndex() const { return AlphabetIndexOf(m_wBase); }
    static int AlphabetIndexOf(int base);
    CString GetZeroDigit() const;
    WORD GetSpare() const { return m_wSpare; }
    void SetSpare(WORD w) { m_wSpare = w; }

    LONG GetRepeat() const { return m_nRepeat; }
    void SetRepeatValue(LONG n) { m_nRepeat = n; }
    // repeat = count (0 becoming 1); the carry-from link goes. A repeat below one steps on
    // every request (see Advance).
    BOOL SetRepeat(LONG count);
    LONG GetRepeatsLeft() const { return m_nRepeatsLeft; }
    void SetRepeatsLeft(LONG n) { m_nRepeatsLeft = n; }

    DWORD GetFlags() const { return m_dwFlags; }
    BOOL IsInUse() const { return (m_dwFlags & kInUse) ? TRUE : FALSE; }
    void SetInUse(BOOL b) { SetFlag(kInUse, b); }
    BOOL IsAdvanced() const { return (m_dwFlags & kAdvanced) ? TRUE : FALSE; }
    void SetAdvanced(BOOL b) { SetFlag(kAdvanced, b); }
    BOOL IsWrapped() const { return (m_dwFlags & kWrapped) ? TRUE : FALSE; }
    void SetWrapped(BOOL b) { SetFlag(kWrapped, b); }
    BOOL IsCountAlways() const { return (m_dwFlags & kCountAlways) ? TRUE : FALSE; }
    void SetCountAlways(BOOL b) { SetFlag(kCountAlways, b); }
    BOOL IsDecimalIncrement() const { return m_bDecimalIncrement; }
    void SetDecimalIncrement(BOOL b) { m_bDecimalIncrement = b; }

    BOOL IsShared() const { return m_bShared; }
    void SetShared(BOOL b);
    CSharedCounter* GetSharedCounter() const { return m_pSharedCounter.get(); }

    CVariableField* GetCarryFrom() const { return m_pCarryFrom; }
    void SetCarryFrom(CVariableField* pSlot);
    // The slot carried from is freed by a load that could not keep it: the link goes without
    // reaching it (the references lose it by the same load).
    void LetGoOfCarryFrom() { m_pCarryFrom = nullptr; }
    BOOL SetCarryFromByName(const CString& name, LONG fallbackRepeat, CVariableFieldManager* pManager = nullptr);
    BOOL IsCarriedFrom(const CCounter* pTarget) const;

    // One step request for one label; answers the wrapped flag.
    BOOL Advance(LONG copies, BOOL bCarried);
    // One step of the value; answers whether it wrapped.
    BOOL Increment();
    // A step whose new value could not be stored (shared counter file or value file): the step
    // was undone, and the print of this label must fail instead of printing a repeated serial.
    BOOL HasStoreError() const { return m_bStoreError; }
    void ClearStoreError() { m_bStoreError = FALSE; }

    // The value and the increment as numbers, for running totals: 32-bit, saturated; and the
    // same in 64 bits.
    LONG GetValueAsLong() const;
    LONG GetIncrementAsLong() const;
    int64_t GetValueAsInt64() const;
    int64_t GetIncrementAsInt64() const;
    // A value text of this counter's alphabet as a decimal number (64-bit, saturated).
    int64_t TextToInt64(const CString& text) const;

    void Serialize(CArchive& ar) override;
    // Reads the rules in the layout of a file version (the version of the archive's document).
    void Serialize(CArchive& ar, WORD version);
    BOOL WriteProfile(LPCTSTR section, LPCTSTR file);
    // Reads the keys; the carry-from variable is remembered by name (GetPendingCarryFrom) and
    // linked by the reader once every section is read (ResolveCarryFrom).
    BOOL ReadProfile(LPCTSTR section, LPCTSTR file, CVariableFieldManager* pManager);
    const CString& GetPendingCarryFrom() const { return m_strPendingCarryFrom; }
    // Links the counter to the variable named by the INI key, now that it exists; TRUE when linked.
    BOOL ResolveCarryFrom(CVariableFieldManager* pManager = nullptr);
    void FillPrinterRecord(BYTE* pRecord) const;

    CLabelDoc* GetDocument() const { return m_pDocument; }
    void SetDocument(CLabelDoc* pDocument) { m_pDocument = pDocument; }
    CCounterField* GetVariable() const { return m_pVariable; }
    void SetVariable(CCounterField* pVariable);
    const CDigitNumber& GetMaxNumber() const { return m_maxNumber; }
    const CDigitNumber& GetResetNumber() const { return m_resetNumber; }
    // The default bounds of a base (empty for a code outside the seven).
    static CString DefaultMaxValue(int base);
    static CString DefaultResetValue(int base);

private:
    void SetFlag(DWORD bit, BOOL b) { m_dwFlags = b ? (m_dwFlags | bit) : (m_dwFlags & ~bit); }
    void SetResetDigits(const CString& text);
    void SetMaxDigits(const CString& text);
    void BuildNumber(CDigitNumber& number, const CString& text) const;
    // Prepares the two work numbers for the current alphabet.
    void PrepareWork();
    BOOL WrapToRange(const CString& oldValue, CDigitNumber& a, BOOL bUp) const;
    CString CurrentValueText() const;
    // Writes the stepped value where the rules keep it; FALSE when that failed.
    BOOL StoreValue(const CString& text);
    int64_t StepToInt64(const CString& text, BOOL bIncrement) const;
    // One step from the variable's current value, stored where the rules keep it.
    BOOL StepFromCurrent();

    DWORD m_dwFlags = 0;
    WORD m_wSpare = 0;
    WORD m_wBase = 10;
    LONG m_nRepeat = 1;
    LONG m_nRepeatsLeft = 1;
    CString m_strCustomSet;
    CString m_strIncrement{u"+1"};
    CString m_strMaxValue{u"9999"};
    CString m_strResetValue{u"0"};
    CLabelDoc* m_pDocument = nullptr;
    CDigitNumber m_maxNumber;
    CDigitNumber m_resetNumber;
    BOOL m_bDecimalIncrement = FALSE;
    BOOL m_bShared = FALSE;
    std::unique_ptr<CSharedCounter> m_pSharedCounter;
    CCounterField* m_pVariable = nullptr;
    CVariableField* m_pCarryFrom = nullptr;

    // Not stored: the name read from the INI key until it is resolved, the step's failure, and
    // the work numbers of the step kept between labels so that a step allocates no alphabet.
    CString m_strPendingCarryFrom;
    BOOL m_bStoreError = FALSE;
    CDigitNumber m_work;
    CDigitNumber m_step;
    WORD m_wWorkBase = 0xFFFF;
    CString m_strWorkCustom;
    CString m_strWorkIncrement;
    BOOL m_bWorkDecimal = FALSE;
};
