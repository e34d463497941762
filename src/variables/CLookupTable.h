// What a lookup variable reads from: the table of an outside database, its result field and
// its keys (CField records, each with the variable that fills its "?" parameter), the SQL text
// built from them, and CDaoEnv, which opens a connection of the database layer by data-source
// name for the length of one operation.
#pragma once
#include "platform/automation/OleInterfaces.h"
#include "platform/foundation/Collections.h"
#include "variables/CObArrayEx.h"

class CArchive;
class CLabelDoc;
class CLookupField;
class CVariableField;
class CVariableFieldManager;

// One key of a lookup: the field's name in the table and four values the database layer gives
// for the field (its properties 102, 101, 108 and 109), which go to the query parameter
// unchanged (as its properties 103, 101, 108 and 109).
class CField : public CObject {
    DECLARE_SERIAL(CField)
public:
    CField() = default;
    explicit CField(const CField* other);
    CField(const CField& other) : CObject() { *this = other; }
    CField& operator=(const CField& other);
    bool operator==(const CField& other) const;

    void Set(const CString& name, LONG param103, LONG param101, LONG param108, LONG param109);
    const CString& GetName() const { return m_strName; }
    LONG GetParam103() const { return m_nParam103; }
    LONG GetParam101() const { return m_nParam101; }
    LONG GetParam108() const { return m_nParam108; }
    LONG GetParam109() const { return m_nParam109; }

    void Serialize(CArchive& ar) override;

private:
    CString m_strName;
    LONG m_nParam103 = 0;
    LONG m_nParam101 = 0;
    LONG m_nParam108 = 0;
    LONG m_nParam109 = 0;
};

// Opens a connection of the document's workspace by data-source name.
class CDaoEnv {
public:
    explicit CDaoEnv(CLabelDoc* document);
    virtual ~CDaoEnv() = default;
    // The connection text for a data source: "DSN=" name ";TYPE=" ("OLEDB" for type 1, else
    // "ODBC"). The name is written by the connection-text rules (in braces when it holds ";",
    // "=", braces or outer spaces), so a name from a label file stays one value and can add no
    // attribute of its own.
    static CString ConnectionText(const CString& name, LONG type);
    // The connection's IDispatch with one reference for the caller; NULL without a workspace,
    // with an empty name, or when the layer opens none.
    LPDISPATCH OpenConnection(const CString& name, LONG type);

private:
    class IVokWorkspace* m_pWorkspace = nullptr;
};

class CLookupTable : public CObject {
    DECLARE_SERIAL(CLookupTable)
public:
    CLookupTable() = default;
    CLookupTable(CLookupField* owner, CLabelDoc* document);
    ~CLookupTable() override;
    CLookupTable(const CLookupTable&) = delete;
    CLookupTable& operator=(const CLookupTable&) = delete;

    LONG GetDatabaseType() const { return m_nDatabaseType; }
    void SetDatabaseType(LONG type) { m_nDatabaseType = type; }
    const CString& GetDataSource() const { return m_strDataSource; }
    void SetDataSource(const CString& s) { m_strDataSource = s; }
    const CString& GetTableName() const { return m_strTableName; }
    void SetTableName(const CString& s) { m_strTableName = s; }
    const CString& GetResultField() const { return m_strResultField; }
    void SetResultField(const CString& s) { m_strResultField = s; }
    const CString& GetReservedText() const { return m_strReserved; }
    void SetReservedText(const CString& s) { m_strReserved = s; }
    BOOL GetUseValue() const { return m_bUseValue; }
    void SetUseValue(BOOL b) { m_bUseValue = b; }
    WORD GetReservedWord() const { return m_wReserved; }
    void SetDocument(CLabelDoc* document) { m_pDocument = document; }

    // "SELECT * FROM [table] WHERE " then " ([field]=?)" per key, joined by " AND". Names are
    // written in square brackets with "]" doubled; the database layer turns them into the
    // data source's own quoting, so no name can end its brackets and add SQL of its own.
    void BuildSql();
    CString GetSql();

    // ---- the keys: three parallel lists (record, variable slot, variable name)
    INT_PTR GetKeyCount() const { return m_keys.GetSize(); }
    CField* GetKey(INT_PTR i) const;
    // The slot filling key i; none when the key has no variable.
    CVariableField* GetKeyVariable(INT_PTR i) const;
    CString GetKeyVariableName(INT_PTR i) const;
    // TRUE when at least one key has a variable.
    BOOL HasKeyVariable() const;
    // How many keys the slot fills.
    int CountKeyVariable(const CVariableField* slot) const;
    void AppendKey(const CField& record, CVariableField* slot, const CString& name);
    // Takes key i out of the three lists and deletes its record.
    void RemoveKeyEntry(INT_PTR i);
    void DeleteKeys();
    // Every key-variable name equal to the old one (any case) becomes the new one.
    void RenameKeyVariable(const CString& oldName, const CString& newName);

    void Serialize(CArchive& ar) override;
    // "DatabaseType", "DataSource", "Table", "OutputField"; FALSE when a value was refused.
    BOOL WriteProfile(LPCTSTR section, LPCTSTR file);
    // The same keys read back; a key that is missing leaves its value.
    void ReadProfile(LPCTSTR section, LPCTSTR file);
    // Copies the source, its keys (records copied, the same slots, the same names).
    void Assign(const CLookupTable& other);
    // Finds each key's variable by its name in the manager (the document's when none given).
    // A key whose variable no longer exists keeps its place without a variable.
    void ResolveKeyVariables(CVariableFieldManager* manager = nullptr);
    // Older files: key records made from the field names, read from the database's table.
    void KeysFromFieldNames(const CStringArray& names);
    // Older files: a key that repeats an earlier one (same record, same slot) goes; every
    // remaining key is added again so that its dependency is registered.
    void RemoveDuplicateKeys();

private:
    CLookupField* m_pOwner = nullptr;
    CLabelDoc* m_pDocument = nullptr;
    WORD m_wReserved = 0;
    BOOL m_bUseValue = TRUE;
    LONG m_nDatabaseType = 0;
    CString m_strDataSource;
    CString m_strTableName;
    CString m_strResultField;
    CString m_strReserved;
    CString m_strSql;
    CObArray m_keys;             // CField, owned
    CObArrayEx m_keyVariables;   // CVariableField, not owned; may hold none for a key
    CStringArray m_keyNames;
};
