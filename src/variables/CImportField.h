// The form, free and database variable (type code 0): its value comes from outside the label
// (the data-entry form, a client, a merge record, a value file or a shared value file). The
// kind follows from the moment: a field of the open merge database (7), shown in the form (6),
// else free (5).
#pragma once
#include "variables/CCounterField.h"

class CInputFormat;

class CImportField : public CCounterField {
    DECLARE_SERIAL(CImportField)
    DECLARE_DISPATCH_MAP()
public:
    enum { kSourceFree = 5, kSourceForm = 6, kSourceDatabase = 7 };

    CImportField(CLabelDoc* pDocument, BOOL bFree);
    CImportField();
    ~CImportField() override;
    CImportField& operator=(const CImportField& other);
    CImportField(const CImportField&) = delete;

    void Serialize(CArchive& ar) override;
    BOOL IsValueValid() override;
    void SaveBackup() override;
    void RestoreBackup() override;
    void DiscardBackup() override;
    void Compute(BOOL bNotify) override;
    void AfterPrint(LONG quantity) override;
    void SetShowInForm(BOOL bShown) override;
    BOOL IsShownInForm() override;
    BOOL WriteProfile(LPCTSTR section, LPCTSTR file) override;
    BOOL ReadProfile(LPCTSTR section, LPCTSTR file, CVariableFieldManager* pManager) override;
    BOOL RestoreSavedValue() override;
    void FillPrinterRecord(BYTE* pRecord) override;
    void SetValueFromString(const CString& text) override;
    short GetDataSource() override;
    BOOL SetMergeValue(const CString& text) override;
    BOOL IsDisplayInForm() override;
    void SetDisplayInFormFlag(BOOL b) override;
    BOOL StoreSteppedValue(const CString& text) override;
    BOOL HoldStepStore(BOOL* pHeldHere) override;
    void ReleaseStepStore() override;
    int GetValueSourceCode() override;
    void OnRenamed() override;
    BOOL GetKindProperty(int number, void* out, size_t size) override;

    // Stores the text; when it changed: with bStore a shared value or value file is written,
    // then the variable computes. FALSE when the text did not change.
    BOOL SetValue(const CString& text, BOOL bStore);
    CInputFormat* GetInputFormat() const { return m_pInputFormat; }
    BOOL IsDatabaseField();
    BOOL IsFormVariable();
    void SetDisplayInForm(BOOL b);
    BOOL IsFromAFile();
    BOOL IsSharedFree();
    BOOL IsSharedForm();
    void ClearValueFileAfterPrint();
    CString GetFormPrompt();
    void SetFormPrompt(LPCTSTR text);

    // ---- automation members
    short GetFormOrder();
    void SetFormOrder(short n);
    BOOL GetDisplayInFormProp();
    void SetDisplayInFormProp(BOOL b);
    CString GetInputMask();
    void SetInputMask(LPCTSTR text);
    BOOL GetSharedProp();
    void SetSharedProp(BOOL b);
    long GetLengthProp();
    void SetLengthProp(long n);
    BOOL GetFromAFileProp();
    void SetFromAFileProp(BOOL b);
    CString GetFileNameProp();
    void SetFileNameProp(LPCTSTR text);
    BOOL GetClearAfterPrint();
    void SetClearAfterPrint(BOOL b);
    BOOL GetRestoreAfterPrinting();
    void SetRestoreAfterPrinting(BOOL b);
    BOOL GetUpdateAfterPrinting();
    void SetUpdateAfterPrinting(BOOL b);
    short GetInputMiniLength();
    void SetInputMiniLength(short n);
    BOOL GetRequired();
    void SetRequired(BOOL b);
    BOOL GetPickListUse();
    // The face of the pick list the input rules use (a reference for the caller), or none.
    LPDISPATCH GetPickListFace();
    void SetPickListUse(BOOL b);
    BOOL GetValueFromPickList();
    void SetValueFromPickList(BOOL b);
    BOOL GetSkipSpaces();
    void SetSkipSpaces(BOOL b);

private:
    CImportField* m_pImportBackup = nullptr;
    CInputFormat* m_pInputFormat = nullptr;
};
