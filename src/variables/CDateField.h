// The date variable (type code 3): the current date and time, moved by an optional offset of
// days, hours, minutes or months (a number, or the value of another variable), rendered through
// a letter-code format. Frozen during a print job.
#pragma once
#include "variables/CDate.h"
#include "variables/CVariableObject.h"

class CDateField : public CVariableObject {
    DECLARE_SERIAL(CDateField)
    DECLARE_DISPATCH_MAP()
public:
    // The archive's constructor: no document.
    CDateField();
    explicit CDateField(CLabelDoc* document);
    ~CDateField() override;
    CDateField& operator=(const CDateField& other);

    void Serialize(CArchive& ar) override;
    void LetGoOfLoaded(const std::unordered_set<const CObject*>& going) override;
    BOOL OwnsLoaded(const CObject* pOb) const override { return (pOb && pOb == m_pOldSlot) || CVariableObject::OwnsLoaded(pOb); }
    void SaveBackup() override;
    void RestoreBackup() override;
    void DiscardBackup() override;
    void Compute(BOOL bNotify) override;
    void RenameReference(const CString& oldName, const CString& newName) override;
    BOOL WriteProfile(LPCTSTR section, LPCTSTR file) override;
    BOOL ReadProfile(LPCTSTR section, LPCTSTR file, CVariableFieldManager* manager) override;
    void FillPrinterRecord(BYTE* record) override;
    BOOL IsDeviceValue() override { return m_date.GetDevice(); }
    BOOL GetIncludeInLogFile() override { return GetLogFlag(); }
    void SetIncludeInLogFile(BOOL bInclude) override { SetLogFlag(bInclude); }
    // Drops every reference and links the offset variable again.
    void DetachReferences();

    CString GetFormat() const { return m_date.GetFormat(); }
    void SetFormat(const CString& format) { m_date.SetFormat(format); }
    // The slot files 604 to 699 keep inside a date, when its read made it (owned); none otherwise.
    CObject* GetOldSlot() const { return m_pOldSlot; }
    // Another owner (the variable map of the same stream) has taken that slot.
    void LetGoOfOldSlot() { m_pOldSlot = nullptr; }
    CString GetOffsetText() const { return m_date.GetOffset(); }
    // Stores the offset and links the variable it names (when the document holds it).
    void SetOffsetText(const CString& offset);
    static CString ExtractOffsetVariableName(const CString& offset);
    void SetDevice(BOOL device) { m_date.SetDevice(device); }
    BOOL GetDevice() const { return m_date.GetDevice(); }
    void SetFrozen(BOOL frozen) { m_bFrozen = frozen ? TRUE : FALSE; }
    BOOL IsFrozen() const { return m_bFrozen; }
    BOOL GetLogFlag() const { return m_date.GetLogFlag(); }
    void SetLogFlag(BOOL flag) { m_date.SetLogFlag(flag); }
    CDateField* GetBackup() const { return m_pBackup; }

    // Automation members.
    BOOL GetDeviceProp() { return m_date.GetDevice(); }
    void SetDeviceProp(BOOL device);
    CString GetFormatProp() { return m_date.GetFormat(); }
    void SetFormatProp(LPCTSTR format);
    BOOL GetLogProp() { return GetLogFlag(); }
    void SetLogProp(BOOL flag) { SetLogFlag(flag); }
    long GetOffsetValue();
    void SetOffsetValue(long value);
    short GetOffsetUnit();
    void SetOffsetUnit(short unit);
    CString GetOffsetVariableName();
    void SetOffsetVariableName(LPCTSTR name);
    LPDISPATCH GetOffsetVariableObject();
    void SetOffsetVariableObject(LPDISPATCH object);

private:
    // The variable part of the offset taken out, every reference dropped.
    void RemoveOffsetVariable();

    CDateField* m_pBackup = nullptr;
    CDate m_date;
    BOOL m_bFrozen = FALSE;
    // Set while the date computes: a formula in its offset that names this date asks for its
    // value again, which must not compute it again.
    bool m_bComputing = false;
    // The object older files keep after the date's texts, read and kept only to be released.
    CObject* m_pOldSlot = nullptr;
};
