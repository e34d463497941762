// The base of every variable of a label document: name, current and saved value, maximum
// length, display value, per-job values, and the two lists that link variables using each
// other (dependants: the variables that use this one; references: the slots this one uses).
//
// The kinds (form/free/database, counter, lookup, date, formula) derive from it, override the
// virtual operations below and register their factory with CVariableField (see
// VariableKinds.cpp). A variable always belongs to exactly one slot (CVariableField), which
// owns it.
#pragma once
#include "platform/automation/CCmdTarget.h"
#include "platform/automation/DispatchMap.h"
#include "platform/foundation/Collections.h"
#include "variables/CObArrayEx.h"
#include "variables/CTagList.h"
#include "variables/CValue.h"

class CArchive;
class CCounter;
class CLabelDoc;
class COutputFormat;
class CVariableField;
class CVariableFieldManager;

// Flag bits of the variable's stored flag word.
#define VARFLAG_COMPUTED 0x0001u
#define VARFLAG_USES_COUNTER 0x0002u
#define VARFLAG_BACKUP 0x0004u

// The size of the fixed record that describes a variable to a thermal-printer driver, and the
// places of its common fields.
constexpr int kPrinterVariableRecordSize = 10008;
constexpr int kPrinterRecordNameOffset = 12;
constexpr int kPrinterRecordValueOffset = 1036;
constexpr int kPrinterRecordKindOffset = 2060;
constexpr int kPrinterRecordTextField = 1024;

class CVariableObject : public CCmdTarget {
    DECLARE_SERIAL(CVariableObject)
    DECLARE_DISPATCH_MAP()
public:
    // The archive's constructor: no document, empty value.
    CVariableObject();
    CVariableObject(CLabelDoc* document, const CString& initialValue);
    ~CVariableObject() override;
    // Owned by its slot: a client's last release does not delete it.
    void OnFinalRelease() override { m_dwRef = 0; }
    // The slot of the variable object a client passed, when it is a variable of doc; null for
    // anything else (another document's variable, a gone one, someone else's object), so that
    // nothing of doc is ever bound to what another document deletes.
    static CVariableField* SlotIn(CLabelDoc* doc, LPDISPATCH object);

    void Serialize(CArchive& ar) override;
    void LetGoOfLoaded(const std::unordered_set<const CObject*>& going) override;
    // The variables and slots its lists and links name are never its own.
    BOOL OwnsLoaded(const CObject* pOb) const override;

    // ---- virtual operations (the kinds replace those their behaviour needs)
    // Makes both lists mutual and free of repeats (date, formula and lookup rebuild their
    // references first, then call this).
    virtual void CheckReferences();
    virtual BOOL IsValueValid() { return TRUE; }
    virtual void SaveBackup() {}
    virtual void RestoreBackup() {}
    virtual void DiscardBackup() {}
    // The compute protocol: a kind computes its own value, then calls this base part, which
    // marks the variable computed and recomputes its dependants.
    virtual void Compute(BOOL bNotify);
    virtual void Release() {}
    virtual BOOL UsesCounter() { return FALSE; }
    virtual BOOL IsPerLabel() { return FALSE; }
    virtual void RenameReference(const CString& oldName, const CString& newName) { (void)oldName, (void)newName; }
    virtual void AfterPrint(LONG quantity);
    virtual void SetShowInForm(BOOL bShown) { (void)bShown; }
    virtual BOOL IsShownInForm() { return FALSE; }
    virtual BOOL WriteProfile(LPCTSTR section, LPCTSTR file);
    virtual BOOL ReadProfile(LPCTSTR section, LPCTSTR file, CVariableFieldManager* manager);
    virtual BOOL RestoreSavedValue();
    virtual void RemoveReference(CVariableField* slot);
    virtual void RemoveReferenceAt(INT_PTR index);
    virtual void RemoveAllReferences();
    virtual BOOL UsesSystemVariable();
    virtual BOOL SetValueText(const CString& text);
    // Writes the kind's part of the driver record (from kPrinterRecordKindOffset on).
    virtual void FillPrinterRecord(BYTE* record) { (void)record; }
    virtual short IsComputedKind() { return TRUE; }
    virtual void SetValueFromString(const CString& text);
    // 0 form/free/database, 1 counter, 2 lookup, 3 date, 4 formula (the slot's type); form,
    // free and database variables answer 5 free, 6 form, 7 database.
    virtual short GetDataSource();

    // ---- what the slot, the manager and the automation members ask of a kind (the base has
    // none of these parts; the kinds that own them answer)
    // The output format of the counter-derived kinds.
    virtual COutputFormat* GetOutputFormat() { return nullptr; }
    // The counter rules of the counter-derived kinds.
    virtual CCounter* GetCounter() { return nullptr; }
    // Date: its Device property (driver record kind 0x40).
    virtual BOOL IsDeviceValue() { return FALSE; }
    // Form/free/database: the value source of the input format (0 operator, 1 shared value,
    // 2 value file); -1 without an input format.
    virtual int GetValueSourceCode() { return -1; }
    // A property of the driver's property callback that the kind owns (7 minimum input length;
    // counters 9 repeat count, 16 reset, 17 maximum, 18 increment, 19 in use, 20 base), written
    // as that callback writes it (see VariablePropertyCallback); FALSE when the kind has none.
    virtual BOOL GetKindProperty(int number, void* out, size_t size)
    {
        (void)number, (void)out, (void)size;
        return FALSE;
    }
    // Counter-derived kinds: the counter is shared with other stations (SharedCounter).
    virtual BOOL HasSharedCounter() { return FALSE; }
    // Form/free/database: the input format's DisplayInForm flag.
    virtual BOOL IsDisplayInForm() { return FALSE; }
    virtual void SetDisplayInFormFlag(BOOL bDisplay) { (void)bDisplay; }
    // Automation IncludeInLogFile: the output format's option; a date answers its own.
    virtual BOOL GetIncludeInLogFile();
    virtual void SetIncludeInLogFile(BOOL bInclude);
    // Formula: verifies its expression through the formula library with the document's
    // name callback; FALSE when it does not verify.
    virtual BOOL VerifyExpression() { return TRUE; }
    // Counter-derived kinds: TRUE when the counter carries from a counter whose variable has
    // an empty name.
    virtual BOOL HasUnnamedCarrySource() { return FALSE; }
    // Normalises the counter's increment, maximum and reset texts (before printing and when
    // a loaded variable is merged).
    virtual void PrepareCounter() {}
    // A merge record's field text for this variable: stored (form variables first apply
    // their SkipSpaces rule), the output format's formatted mark and the computed mark
    // cleared. TRUE when the variable took it.
    virtual BOOL SetMergeValue(const CString& text);
    // Counter-derived kinds: the first digit of the counter's base ("0", "A" for base 26, the
    // first character of a custom set), given to a counter read from an INI section without a
    // value; empty for the others.
    virtual CString GetCounterFirstDigit() { return CString(); }
    // After a load is merged into the manager: a formula takes the manager, compiles again and
    // clears its per-label mark; a lookup rebinds its keys and prepares its query again.
    virtual void OnMerged(CVariableFieldManager* manager) { (void)manager; }
    // After CVariableField::Rename gave the variable its new name: a kind whose value is
    // shared through a file renames and writes it, and clears its computed mark.
    virtual void OnRenamed() {}
    // Called by Compute when notify is TRUE; the engine has no view to tell.
    virtual void Notify() {}

    // ---- plain accessors
    CLabelDoc* GetDocument() const { return m_pDocument; }
    void SetDocument(CLabelDoc* document) { m_pDocument = document; }
    CString GetNameCopy() const { return m_strName; }
    const CString& GetName() const { return m_strName; }
    // Replaces the name only (a rename that keeps the manager's map right is the slot's).
    void SetName(const CString& name) { m_strName = name; }
    CString GetValueText() const { return m_pValue ? m_pValue->GetText() : CString(); }
    double GetValueNumber() const { return m_pValue ? m_pValue->GetNumber() : 0.0; }
    BOOL SetValueNumber(double number);
    CValue* GetCurrentValue() const { return m_pValue; }
    CValue* GetSavedValue() const { return m_pSavedValue; }
    CString GetDisplayValue() const { return m_strDisplayValue; }
    void SetDisplayValue(const CString& text) { m_strDisplayValue = text; }
    LONG GetMaxLength() const { return m_nMaxLength; }
    // Below 1 becomes 1, above 32767 becomes 32767; clears the computed mark.
    void SetMaxLength(LONG length);
    LONG GetFormOrder() const { return m_nFormOrder; }
    void SetFormOrder(LONG order) { m_nFormOrder = order; }
    LONG GetIndex() const { return m_nIndex; }
    void SetIndex(LONG index) { m_nIndex = index; }
    CVariableFieldManager* GetManager() const { return m_pManager; }
    void SetManager(CVariableFieldManager* manager) { m_pManager = manager; }
    CVariableField* GetVariableField() const { return m_pVariableField; }
    void SetVariableField(CVariableField* slot) { m_pVariableField = slot; }
    CTagList& GetDependants() { return m_dependants; }
    CObArrayEx& GetReferences() { return m_references; }
    INT_PTR GetReferenceCount() const { return m_references.GetSize(); }
    // The slot at an index of the references (none out of range).
    CVariableField* GetReferenceAt(INT_PTR index) const
    {
        return index >= 0 && index < m_references.GetSize()
                   ? reinterpret_cast<CVariableField*>(m_references.GetData()[index])
                   : nullptr;
    }
    DWORD GetFlags() const { return m_dwFlags; }

    BOOL IsComputed() const { return (m_dwFlags & VARFLAG_COMPUTED) ? TRUE : FALSE; }
    BOOL IsComputing() const { return IsComputed(); }
    // TRUE sets the computed mark; any other value clears it.
    void SetComputing(BOOL bComputed)
    {
        if (bComputed == TRUE)
            m_dwFlags |= VARFLAG_COMPUTED;
        else
            m_dwFlags &= ~VARFLAG_COMPUTED;
    }
    BOOL HasUsesCounterFlag() const { return (m_dwFlags & VARFLAG_USES_COUNTER) ? TRUE : FALSE; }
    void SetUsesCounterFlag(BOOL b);
    BOOL IsBackupCopy() const { return (m_dwFlags & VARFLAG_BACKUP) ? TRUE : FALSE; }
    void SetBackupCopy(BOOL b);
    void SetBackupFlag(BOOL b) { SetBackupCopy(b); }
    CVariableObject* GetBackupSource() const { return m_pBackupSource; }
    void SetBackupSource(CVariableObject* source) { m_pBackupSource = source; }

    void ComputeNow(BOOL bNotify) { Compute(bNotify); }
    BOOL HasValueSource();
    BOOL AnyReferenceUsesCounter();

    // ---- value copies around printing
    BOOL SetCurrentValueFrom(const CValue* value);
    BOOL SetCurrentValue(const CValue* value) { return SetCurrentValueFrom(value); }
    BOOL SetSavedValueFrom(const CValue* value);
    BOOL SaveCurrentAsSaved() { return SetSavedValueFrom(m_pValue); }
    // The common part of a kind's assignment.
    void CopyFrom(const CVariableObject& other);
    CVariableObject& operator=(const CVariableObject& other)
    {
        if (this != &other)
            CopyFrom(other);
        return *this;
    }

    // ---- per-job values (n counted from 1)
    void StoreJobValue(int n);
    void GetJobValueAt(CString* out, int n) const;
    void GetJobRawValueAt(CString* out, int n) const;
    void ClearJobValues();
    void SizeJobValues(int n);
    INT_PTR GetJobValueCount() const { return m_jobDisplayValues.GetSize(); }

    // ---- dependencies
    // Registers that this variable uses the variable of the slot (both lists, no repeats).
    void AddReference(CVariableField* slot, BOOL bClearFirst);
    // Tells the dependants (not backup copies) that this variable is renamed.
    void RenameNotify(const CString& newName);

    // How many dependency loops Compute met and cut in this process (each is also traced).
    static long GetCycleCount();
    // A number that changes whenever a dependant list, a drawing-object link or a manager's
    // set of variables changes anywhere: a compute order kept from before is valid while it
    // stays the same.
    static uint64_t GetGraphGeneration();
    static void ChangeGraph();

    // ---- automation members
    CString GetNameProp();
    void SetNameProp(LPCTSTR name);
    CString GetValueProp();
    void SetValueProp(LPCTSTR value);
    short GetDataSourceProp() { return GetDataSource(); }
    LPDISPATCH GetParent() { return nullptr; }
    LPDISPATCH GetApplication() { return nullptr; }
    BOOL ShowDialog(const VARIANT& argument);
    CString GetDisplayValueProp() { return GetDisplayValue(); }
    BOOL GetIncludeInLogFileProp() { return GetIncludeInLogFile(); }
    void SetIncludeInLogFileProp(BOOL b) { SetIncludeInLogFile(b); }
    long GetLength() { return m_nMaxLength; }
    void SetLength(long length);

    // The names UsesSystemVariable looks for (plain and with one leading "@").
    static BOOL IsSystemWord(const CString& name);

protected:
    // Writes or reads the dependants and the references, as the caller's layout holds them.
    // What a load leaves in either list is of that list's class.
    void SerializeLists(CArchive& ar, BOOL bDependants, BOOL bReferences);

    CLabelDoc* m_pDocument = nullptr;
    LONG m_nFormOrder = -1;
    CString m_strName;
    CValue* m_pValue = nullptr;
    CValue* m_pSavedValue = nullptr;
    LONG m_nMaxLength = 255;
    CStringArray m_jobDisplayValues;
    CStringArray m_jobValueTexts;
    CVariableFieldManager* m_pManager = nullptr;
    CVariableField* m_pVariableField = nullptr;
    CTagList m_dependants;
    CObArrayEx m_references;
    CString m_strDisplayValue;
    LONG m_nIndex = 0;
    DWORD m_dwFlags = 0;
    CVariableObject* m_pBackupSource = nullptr;

private:
    friend class CVariableFieldManager;
    // The variable's place in the manager's ordered pass running now; -1 outside one.
    int m_nPassIndex = -1;
    // Set while this variable's dependants are being recomputed (never stored): a dependant
    // met again while it is set closes a loop, which is cut instead of recursing.
    bool m_bInProgress = false;
};
