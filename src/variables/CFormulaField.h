// The formula variable (type code 4): a value computed from an expression of the formula
// language (docs/formula-language.md). The expression is compiled once by the formula library;
// the variables it names become references, and it is evaluated again on every Compute.
#pragma once
#include "variables/CCounterField.h"
#include "variables/COutputFormat.h"

struct tagHMSTREAM;

// Flag bit of the per-label mark (evaluation suspended for the current job).
#define FORMULA_PER_LABEL_MARK 0x1u

class CFormulaField : public CCounterField {
    DECLARE_SERIAL(CFormulaField)
    DECLARE_DISPATCH_MAP()
public:
    CFormulaField();
    explicit CFormulaField(CLabelDoc* document);
    ~CFormulaField() override;
    CFormulaField& operator=(const CFormulaField& other);

    void Serialize(CArchive& ar) override;
    void SaveBackup() override;
    void RestoreBackup() override;
    void DiscardBackup() override;
    void Compute(BOOL bNotify) override;
    void Release() override { ReleaseFormula(); }
    BOOL IsPerLabel() override { return m_nPerLabel != 0; }
    void RenameReference(const CString& oldName, const CString& newName) override;
    void AfterPrint(LONG quantity) override;
    BOOL WriteProfile(LPCTSTR section, LPCTSTR file) override;
    BOOL ReadProfile(LPCTSTR section, LPCTSTR file, CVariableFieldManager* manager) override;
    void RemoveReferenceAt(INT_PTR index) override;
    BOOL UsesSystemVariable() override;
    void FillPrinterRecord(BYTE* record) override;
    BOOL VerifyExpression() override;
    void OnMerged(CVariableFieldManager* manager) override;

    // Compiles the expression when it is not compiled and registers the names it uses.
    void CompileFormula();
    void ReleaseFormula();
    void DropReferences();
    void DetachReferences() { CompileFormula(); }
    BOOL IsCompiled() const { return m_pCompiled != nullptr; }
    void SetPerLabelMark(BOOL mark);
    BOOL HasPerLabelMark() const { return (m_dwFormulaFlags & FORMULA_PER_LABEL_MARK) ? TRUE : FALSE; }
    void StepLabelIndex(LONG copies);
    void ResetLabelIndex() { m_nLabelIndex = 1; }
    LONG GetLabelIndex() const { return m_nLabelIndex; }
    CString GetExpression() const { return m_strExpression; }
    // FALSE when text is the expression already (compared exactly, letter case counted).
    BOOL SetExpression(const CString& text);
    CFormulaField* GetBackup() const { return m_pFormulaBackup; }

    // Automation members.
    CString GetExpressionProp() { return m_strExpression; }
    void SetExpressionProp(LPCTSTR text);
    long GetLengthProp() { return GetLength(); }
    void SetLengthProp(long length) { SetLength(length); }
    BOOL GetTest();

private:
    DWORD m_dwFormulaFlags = 0;
    CFormulaField* m_pFormulaBackup = nullptr;
    CString m_strExpression;
    tagHMSTREAM* m_pCompiled = nullptr;
    LPTSTR m_pNames = nullptr;
    LONG m_nPerLabel = 0;
    LONG m_nLabelIndex = 1;
    // The carry-from slot of the counter rules when CounterUse is on, else none.
    CVariableField* CarrySlot() const;
};
