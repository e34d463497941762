// The lookup variable (type code 2): its value is the result field of the first record that a
// prepared query on one table of an outside database returns, with one "?" parameter per key
// field filled from the key variables. The table, its keys and the SQL text are a CLookupTable;
// the database is reached only through the database layer's objects, by dispatch identifier.
#pragma once
#include "variables/CCounterField.h"

class CField;
class CLookupTable;
class IVokRecordset;

// Flag bit of the per-label mark (no query and no connection during the current job).
#define LOOKUP_PER_LABEL_MARK 0x1u

class CLookupField : public CCounterField {
    DECLARE_SERIAL(CLookupField)
    DECLARE_DISPATCH_MAP()
public:
    CLookupField();
    explicit CLookupField(CLabelDoc* document);
    ~CLookupField() override;
    CLookupField& operator=(const CLookupField& other);

    void Serialize(CArchive& ar) override;
    void SaveBackup() override;
    void RestoreBackup() override;
    void DiscardBackup() override;
    void Compute(BOOL bNotify) override;
    void Release() override { RemoveAllKeys(); }
    void RenameReference(const CString& oldName, const CString& newName) override;
    BOOL WriteProfile(LPCTSTR section, LPCTSTR file) override;
    BOOL ReadProfile(LPCTSTR section, LPCTSTR file, CVariableFieldManager* manager) override;
    void RemoveReferenceAt(INT_PTR index) override;
    void FillPrinterRecord(BYTE* record) override;
    void CheckReferences() override;
    void OnMerged(CVariableFieldManager* manager) override;

    // Connects and prepares the query (the argument has no effect); FALSE when the per-label
    // mark is set, no key has a variable, or the layer gives no connection, recordset or
    // parameters (or already as many parameters as keys: the query then stays attached).
    BOOL OpenLookupQuery(BOOL unused = FALSE);
    // Closes and lets go of the query and the connection; always TRUE.
    BOOL Disconnect();
    BOOL IsConnected() const;
    void SetPerLabelMark(BOOL mark);
    BOOL HasPerLabelMark() const { return (m_dwLookupFlags & LOOKUP_PER_LABEL_MARK) ? TRUE : FALSE; }
    // Drops the references the file held, then (files before 704) the repeated keys.
    void DetachReferences();

    // ---- keys
    // TRUE when no key has this field name (compared without regard to case).
    BOOL IsNewKeyField(const CString& field) const;
    BOOL AddKeyRecord(const CField& record, CVariableField* slot);
    BOOL DeleteKeyRecord(const CField& record, CVariableField* slot);
    BOOL RemoveKeyAt(INT_PTR index);
    int RemoveAllKeys();

    CLookupTable* GetTable() const { return m_pTable; }
    CLookupField* GetBackup() const { return m_pLookupBackup; }

    // ---- automation members
    CString GetDatabaseSource();
    void SetDatabaseSource(LPCTSTR text);
    CString GetTableNameProp();
    void SetTableNameProp(LPCTSTR text);
    CString GetResultField();
    void SetResultField(LPCTSTR text);
    CString GetKeys();
    long GetLengthProp() { return GetLength(); }
    void SetLengthProp(long length) { SetLength(length); }
    void AddKey(LPCTSTR field, LPCTSTR variable);
    void DeleteKey(LPCTSTR field);
    long GetDatabaseType();
    void SetDatabaseType(long type);
    BOOL Connect();
    BOOL DisconnectProp() { return Disconnect(); }

private:
    // The carry-from slot of the counter rules while this variable counts, else none.
    CVariableField* CarrySlot() const;
    // Runs the prepared query with the key variables' values and takes the result.
    void RunQuery();
    // After the keys or the table changed: a prepared query no longer matches them (its
    // parameters would take the values of other keys), so a connected lookup prepares again.
    void Reprepare();

    DWORD m_dwLookupFlags = 0;
    CLookupField* m_pLookupBackup = nullptr;
    CLookupTable* m_pTable = nullptr;
    IVokRecordset* m_pRecordset = nullptr;
    LPDISPATCH m_pConnection = nullptr;
};
