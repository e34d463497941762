// The counter variable (type code 1): a variable whose value steps from label to label under
// its counting rules and prints through its output format. It is also the base of the formula,
// form/free/database and lookup variables, which switch the rules on with CounterUse.
#pragma once
#include "variables/CVariableObject.h"

class CCounter;
class COutputFormat;

class CCounterField : public CVariableObject {
    DECLARE_SERIAL(CCounterField)
    DECLARE_DISPATCH_MAP()
public:
    // The trigger modes: the counter steps with the labels, or when its carry-from counter wraps.
    enum { kTriggerLabels = 1, kTriggerCarry = 2 };
    // The widest bound PrepareCounter makes: a sign and the digits fit a driver record's field.
    static constexpr LONG kMaxPreparedWidth = 1022;

    CCounterField(CLabelDoc* pDocument, BOOL bInUse, const CString& value);
    // Archive loading: no document, counting rules in use, the value "0".
    CCounterField();
    ~CCounterField() override;
    CCounterField& operator=(const CCounterField& other);
    CCounterField(const CCounterField&) = delete;

    COutputFormat* GetOutputFormat() override { return m_pOutputFormat; }
    CCounter* GetCounter() override { return m_pCounter; }
    CCounterField* GetBackup() const { return m_pBackup; }

    void Serialize(CArchive& ar) override;
    void SaveBackup() override;
    void RestoreBackup() override;
    void DiscardBackup() override;
    void Compute(BOOL bNotify) override;
    BOOL UsesCounter() override;
    void AfterPrint(LONG quantity) override;
    BOOL WriteProfile(LPCTSTR section, LPCTSTR file) override;
    BOOL ReadProfile(LPCTSTR section, LPCTSTR file, CVariableFieldManager* pManager) override;
    BOOL RestoreSavedValue() override;
    void FillPrinterRecord(BYTE* pRecord) override;
    void SetValueFromString(const CString& text) override;
    BOOL HasSharedCounter() override;
    BOOL HasUnnamedCarrySource() override;
    CString GetCounterFirstDigit() override;
    // Completes the counter's missing bounds and the pad length before a job or a merge: the
    // lowest digit (the printer's start value where it gives one) and the top digit repeated
    // over the pad length, on the side the counter counts from.
    void PrepareCounter() override;
    BOOL GetIncludeInLogFile() override;
    void SetIncludeInLogFile(BOOL b) override;

    // Links every counter of the manager's variables to the carry-from variable its INI section
    // named, once all sections are read.
    static void ResolveCarryLinks(CVariableFieldManager* pManager);
    // TRUE when a counter of the manager's variables could not store a step since the last
    // call (its step was undone); the print of the record must then fail. Clears the marks.
    static BOOL TakeStoreErrors(CVariableFieldManager* pManager);

    // Keeps a stepped value where this kind keeps its values; FALSE when that failed (the step
    // is then undone). A counter variable keeps it in its value alone.
    virtual BOOL StoreSteppedValue(const CString& text);
    // A kind that keeps its value in a file of its own holds that file over one step: the
    // value the file holds then becomes the variable's, and no other station steps it until
    // ReleaseStepStore. FALSE when the file cannot be held (no step is taken). *pHeldHere
    // tells whether this call took the hold (a hold the print request took stays).
    virtual BOOL HoldStepStore(BOOL* pHeldHere);
    virtual void ReleaseStepStore() {}

    // Maximum length = the longer bound + prefix + suffix.
    void SetMaxLengthFromCounter();
    // The running total that AfterPrint adds to the accumulator for a job of n labels: the sum
    // of the values printed (the job's value texts when the variable kept them), in 64 bits.
    int64_t ComputeRunningTotal(LONG quantity);

    // ---- automation members
    VARIANT GetIncrement();
    void SetIncrement(const VARIANT& v);
    BOOL GetISO();
    void SetISO(BOOL b);
    short GetBaseType();
    void SetBaseType(short base);
    long GetTriggerMode();
    void SetTriggerMode(long mode);
    VARIANT GetTriggerParameter();
    void SetTriggerParameter(const VARIANT& v);
    CString GetCustomSet();
    void SetCustomSet(LPCTSTR text);
    VARIANT GetMaxValue();
    void SetMaxValue(const VARIANT& v);
    VARIANT GetResetToValue();
    void SetResetToValue(const VARIANT& v);
    CString GetPrefix();
    void SetPrefix(LPCTSTR text);
    CString GetSuffix();
    void SetSuffix(LPCTSTR text);
    CString GetPadCharacter();
    void SetPadCharacter(LPCTSTR text);
    BOOL GetDecimalUse();
    void SetDecimalUse(BOOL b);
    short GetNumberOfDecimals();
    void SetNumberOfDecimals(short n);
    CString GetDecimalSeparator();
    void SetDecimalSeparator(LPCTSTR text);
    CString GetThousandSeparator();
    void SetThousandSeparator(LPCTSTR text);
    long GetLabelCopies();
    void SetLabelCopies(long n);
    CString GetOutputMask();
    void SetOutputMask(LPCTSTR text);
    CString GetAccumulatorFile();
    void SetAccumulatorFile(LPCTSTR text);
    BOOL GetSharedCounter();
    void SetSharedCounter(BOOL b);
    // Published by the derived kinds only.
    BOOL GetCounterUse();
    void SetCounterUse(BOOL b);
    short GetPadLength();
    void SetPadLength(short n);

    // The text of an automation argument (missing: empty; else as text, else as a number).
    static CString TextFromVariant(const VARIANT& v);

protected:
    // Compute with notify after a put, the computed mark cleared first.
    void Recompute();

    COutputFormat* m_pOutputFormat = nullptr;
    CCounter* m_pCounter = nullptr;
    LONG m_nTriggerMode = kTriggerLabels;
    CCounterField* m_pBackup = nullptr;
};
