#include "variables/CLookupTable.h"

#include "automation/IVokField.h"
#include "automation/IVokFields.h"
#include "automation/IVokOpenConnection.h"
#include "automation/IVokTable.h"
#include "automation/IVokTables.h"
#include "automation/IVokWorkspace.h"
#include "components/database/ConnectionText.h"
#include "components/database/VokDatabaseIds.h"
#include "core/CDbgReport.h"
#include "document/CLabelDoc.h"
#include "document/CXDatabase.h"
#include "platform/automation/COleVariant.h"
#include "platform/foundation/CArchive.h"
#include "platform/storage/COleStreamFile.h"
#include "platform/system/Profile.h"
#include "variables/CLookupField.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"

IMPLEMENT_SERIAL(CField, CObject, 1)
IMPLEMENT_SERIAL(CLookupTable, CObject, 1)

// ---- key record

CField::CField(const CField* other)
{
    if (other)
        *this = *other;
}

CField& CField::operator=(const CField& other)
{
    if (this == &other)
        return *this;
    m_strName = other.m_strName;
    m_nParam103 = other.m_nParam103;
    m_nParam101 = other.m_nParam101;
    m_nParam108 = other.m_nParam108;
    m_nParam109 = other.m_nParam109;
    return *this;
}

bool CField::operator==(const CField& other) const
{
    return m_strName == other.m_strName && m_nParam103 == other.m_nParam103 && m_nParam101 == other.m_nParam101 &&
           m_nParam108 == other.m_nParam108 && m_nParam109 == other.m_nParam109;
}

void CField::Set(const CString& name, LONG param103, LONG param101, LONG param108, LONG param109)
{
    m_strName = name;
    m_nParam103 = param103;
    m_nParam101 = param101;
    m_nParam108 = param108;
    m_nParam109 = param109;
}

void CField::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar.WriteCString(m_strName);
        ar << m_nParam103 << m_nParam101 << m_nParam108 << m_nParam109;
    } else {
        ar.ReadCString(m_strName);
        ar >> m_nParam103 >> m_nParam101 >> m_nParam108 >> m_nParam109;
    }
}

// ---- connections by data-source name

CDaoEnv::CDaoEnv(CLabelDoc* document) : m_pWorkspace(document ? document->GetWorkspace() : nullptr) {}

CString CDaoEnv::ConnectionText(const CString& name, LONG type)
{
    return CString(u"DSN=") + CString(marlo::db::ConnectionText::QuoteValue(name.qstr())) + CString(u";TYPE=") +
           CString(type == 1 ? u"OLEDB" : u"ODBC");
}

LPDISPATCH CDaoEnv::OpenConnection(const CString& name, LONG type)
{
    if (!m_pWorkspace || !m_pWorkspace->m_lpDispatch || name.IsEmpty())
        return nullptr;
    // The name comes from a label file. Quoting keeps it one value, but a name that would read as
    // attributes naming a driver, a data-source file or a file to write is refused outright, as
    // the merge database refuses such connection texts: it never reaches the layer or a driver.
    if (CXDatabase::HasRefusedKey(name)) {
        TRACE_TEXT(this, CString(u"lookup source name refused: ") + name);
        return nullptr;
    }
    try {
        return m_pWorkspace->Call106(ConnectionText(name, type), marlo::db::kOpenByName, 0);
    } catch (CException&) {
        return nullptr;
    }
}

// ---- table

CLookupTable::CLookupTable(CLookupField* owner, CLabelDoc* document) : m_pOwner(owner), m_pDocument(document) {}

CLookupTable::~CLookupTable() { DeleteKeys(); }

CField* CLookupTable::GetKey(INT_PTR i) const
{
    return i >= 0 && i < m_keys.GetSize() ? static_cast<CField*>(m_keys.GetAt(i)) : nullptr;
}

CVariableField* CLookupTable::GetKeyVariable(INT_PTR i) const
{
    return i >= 0 && i < m_keyVariables.GetSize() ? static_cast<CVariableField*>(m_keyVariables.GetAt(i)) : nullptr;
}

CString CLookupTable::GetKeyVariableName(INT_PTR i) const
{
    return i >= 0 && i < m_keyNames.GetSize() ? m_keyNames.GetAt(i) : CString();
}

BOOL CLookupTable::HasKeyVariable() const
{
    for (INT_PTR i = 0; i < m_keyVariables.GetSize(); ++i)
        if (m_keyVariables.GetAt(i))
            return TRUE;
    return FALSE;
}

int CLookupTable::CountKeyVariable(const CVariableField* slot) const
{
    int n = 0;
    for (INT_PTR i = 0; slot && i < m_keyVariables.GetSize(); ++i)
        if (m_keyVariables.GetAt(i) == slot)
            ++n;
    return n;
}

void CLookupTable::AppendKey(const CField& record, CVariableField* slot, const CString& name)
{
    // The lists stay parallel: a key variable list that a resolve left short is padded first.
    while (m_keyVariables.GetSize() < m_keys.GetSize())
        m_keyVariables.CObArray::Add(nullptr);
    while (m_keyNames.GetSize() < m_keys.GetSize())
        m_keyNames.Add(CString());
    m_keys.Add(new CField(record));
    m_keyVariables.CObArray::Add(slot);
    m_keyNames.Add(name);
}

void CLookupTable::RemoveKeyEntry(INT_PTR i)
{
    if (i >= 0 && i < m_keys.GetSize()) {
        delete static_cast<CField*>(m_keys.GetAt(i));
        m_keys.RemoveAt(i);
    }
    if (i >= 0 && i < m_keyVariables.GetSize())
        m_keyVariables.CObArray::RemoveAt(i);
    if (i >= 0 && i < m_keyNames.GetSize())
        m_keyNames.RemoveAt(i);
}

void CLookupTable::DeleteKeys()
{
    for (INT_PTR i = 0; i < m_keys.GetSize(); ++i)
        delete static_cast<CField*>(m_keys.GetAt(i));
    m_keys.RemoveAll();
}

void CLookupTable::RenameKeyVariable(const CString& oldName, const CString& newName)
{
    for (INT_PTR i = 0; i < m_keyNames.GetSize(); ++i)
        if (m_keyNames.GetAt(i).CompareNoCase(oldName) == 0)
            m_keyNames.SetAt(i, newName);
}

void CLookupTable::BuildSql()
{
    auto bracket = [](const CString& name) {
        CString t(name);
        t.Replace(u"]", u"]]");
        return CString(u"[") + t + CString(u"]");
    };
    CString sql = CString(u"SELECT * FROM ") + bracket(m_strTableName) + CString(u" WHERE ");
    for (INT_PTR i = 0; i < m_keys.GetSize(); ++i) {
        if (i > 0)
            sql += u" AND";
        if (CField* key = GetKey(i))
            sql += CString(u" (") + bracket(key->GetName()) + CString(u"=?)");
    }
    m_strSql = sql;
}

CString CLookupTable::GetSql()
{
    BuildSql();
    return m_strSql;
}

// ---- stored forms

void CLookupTable::Serialize(CArchive& ar)
{
    TRACE_ENTER(this);
    if (CLabelDoc* doc = dynamic_cast<CLabelDoc*>(ar.m_pDocument))
        m_pDocument = doc;
    if (ar.IsStoring()) {
        ar << m_wReserved;
        ar.WriteCString(m_strDataSource);
        ar.WriteCString(m_strTableName);
        ar.WriteCString(m_strResultField);
        for (int i = 0; i < 4; ++i)
            ar << DWORD(0);
        ar << m_nDatabaseType << m_bUseValue;
        ar.WriteCount(DWORD_PTR(m_keys.GetSize()));
        for (INT_PTR i = 0; i < m_keys.GetSize(); ++i)
            ar.WriteObject(m_keys.GetAt(i));
        // The names go with the keys, one each.
        CStringArray names;
        for (INT_PTR i = 0; i < m_keys.GetSize(); ++i)
            names.Add(GetKeyVariableName(i));
        names.Serialize(ar);
        TRACE_EXIT(this);
        return;
    }
    const WORD version = m_pDocument ? m_pDocument->GetFileVersion() : WORD(704);
    ar >> m_wReserved;
    ar.ReadCString(m_strDataSource);
    ar.ReadCString(m_strTableName);
    ar.ReadCString(m_strResultField);
    DWORD reserved = 0;
    for (int i = 0; i < 4; ++i)
        ar >> reserved;
    DeleteKeys();
    m_keyVariables.RemoveAll();
    m_keyNames.RemoveAll();
    if (version >= 700) {
        ar >> m_nDatabaseType >> m_bUseValue;
        // Each record is taken as it is read, so that a stream that ends early leaves nothing
        // unowned. An entry of another class is a damaged stream and throws.
        // A back reference names a record that an earlier key (of this table or another) owns:
        // the key takes its own copy, so that no record is deleted twice.
        const DWORD_PTR n = ar.ReadCount();
        for (DWORD_PTR i = 0; i < n; ++i) {
            const DWORD before = ar.GetLoadedCount();
            CObject* record = ar.ReadObject(RUNTIME_CLASS(CField));
            if (record && ar.GetLoadedCount() == before)
                record = new CField(*static_cast<CField*>(record));
            m_keys.Add(record);
        }
        m_keyNames.Serialize(ar);
        // One name for each key: a name beyond the keys describes none (it is not written
        // back) and would otherwise give the next key added another variable's name.
        m_keyNames.SetSize(m_keys.GetSize());
    } else {
        m_nDatabaseType = 2;
        m_bUseValue = FALSE;
        CStringArray fields;
        fields.Serialize(ar);
        // The key variables of older files: their names are taken at once, while the objects
        // read are sure to be alive (a slot the merge of the loaded variables discards is
        // deleted before the keys are resolved again).
        CStringArray names;
        const DWORD_PTR n = ar.ReadCount();
        for (DWORD_PTR i = 0; i < n; ++i) {
            const DWORD before = ar.GetLoadedCount();
            CObject* object = ar.ReadObject(nullptr);
            CString name;
            if (auto* slot = dynamic_cast<CVariableField*>(object); slot && slot->GetVariable())
                name = slot->GetVariable()->GetName();
            else if (auto* variable = dynamic_cast<CVariableObject*>(object))
                name = variable->GetName();
            else if (object && ar.ReadSince(before, object))
                // An object of another class made by this read names no key and belongs to
                // nobody (a damaged stream): freed, and a later back reference reads as none.
                CLabelDoc::FreeReadObject(ar, dynamic_cast<CLabelDoc*>(ar.m_pDocument), object, before);
            names.Add(name);
        }
        // Key i is field i with variable i.
        for (INT_PTR i = 0; i < fields.GetSize(); ++i) {
            m_keys.Add(new CField);
            m_keyNames.Add(i < names.GetSize() ? names.GetAt(i) : CString());
        }
        KeysFromFieldNames(fields);
    }
    CFile* file = ar.GetFile();
    if (!file || !file->IsKindOf(RUNTIME_CLASS(COleStreamFile)))
        ResolveKeyVariables();
    TRACE_EXIT(this);
}

BOOL CLookupTable::WriteProfile(LPCTSTR section, LPCTSTR file)
{
    BOOL ok = WritePrivateProfileString(section, u"DatabaseType", CString::Formatted(u"%d", int(m_nDatabaseType)), file);
    // A value the INI form cannot hold (a line break) is refused by the writer: the answer
    // says the table was not written whole.
    ok = WritePrivateProfileString(section, u"DataSource", m_strDataSource, file) && ok;
    ok = WritePrivateProfileString(section, u"Table", m_strTableName, file) && ok;
    ok = WritePrivateProfileString(section, u"OutputField", m_strResultField, file) && ok;
    return ok;
}

void CLookupTable::ReadProfile(LPCTSTR section, LPCTSTR file)
{
    CString text;
    if (marlo::GetProfileStringCS(section, u"DatabaseType", u"", file, &text))
        m_nDatabaseType = LONG(GetPrivateProfileInt(section, u"DatabaseType", int(m_nDatabaseType), file));
    if (marlo::GetProfileStringCS(section, u"DataSource", u"", file, &text))
        m_strDataSource = text;
    if (marlo::GetProfileStringCS(section, u"Table", u"", file, &text))
        m_strTableName = text;
    if (marlo::GetProfileStringCS(section, u"OutputField", u"", file, &text))
        m_strResultField = text;
}

void CLookupTable::Assign(const CLookupTable& other)
{
    if (&other == this)
        return;
    m_nDatabaseType = other.m_nDatabaseType;
    m_strDataSource = other.m_strDataSource;
    m_strTableName = other.m_strTableName;
    m_strResultField = other.m_strResultField;
    DeleteKeys();
    for (INT_PTR i = 0; i < other.m_keys.GetSize(); ++i) {
        CField* key = other.GetKey(i);
        m_keys.Add(key ? new CField(*key) : nullptr);
    }
    m_keyVariables.RemoveAll();
    for (INT_PTR i = 0; i < other.m_keyVariables.GetSize(); ++i)
        m_keyVariables.CObArray::Add(other.m_keyVariables.GetAt(i));
    m_keyNames.RemoveAll();
    for (INT_PTR i = 0; i < other.m_keyNames.GetSize(); ++i)
        m_keyNames.Add(other.m_keyNames.GetAt(i));
}

void CLookupTable::ResolveKeyVariables(CVariableFieldManager* manager)
{
    if (!manager && m_pDocument)
        manager = m_pDocument->GetVariableManager();
    // Key i keeps its own place: a name whose variable is gone leaves the key without one
    // rather than handing key i the variable of key i + 1.
    m_keyVariables.RemoveAll();
    for (INT_PTR i = 0; i < m_keyNames.GetSize(); ++i) {
        const CString& name = m_keyNames.GetAt(i);
        CVariableField* slot = manager && !name.IsEmpty() ? manager->FindVariableByString(name) : nullptr;
        m_keyVariables.CObArray::Add(slot && slot->GetVariable() ? slot : nullptr);
    }
}

void CLookupTable::KeysFromFieldNames(const CStringArray& names)
{
    // Every name keeps its key (a field the database does not give keeps its name alone), so
    // that key i stays with variable i and a label opened while the database is away loses
    // none of its keys.
    while (m_keys.GetSize() < names.GetSize())
        m_keys.Add(new CField);
    for (INT_PTR i = 0; i < names.GetSize(); ++i)
        if (CField* key = GetKey(i))
            key->Set(names.GetAt(i), 0, 0, 0, 0);
    CDaoEnv env(m_pDocument);
    IVokOpenConnection connection(env.OpenConnection(m_strDataSource, m_nDatabaseType));
    if (!connection.m_lpDispatch)
        return;
    try {
        IVokTables tables(connection.Get101());
        IVokTable table(tables.Call2(COleVariant(m_strTableName)));
        IVokFields fields(table.Get100());
        if (fields.m_lpDispatch) {
            for (INT_PTR i = 0; i < names.GetSize(); ++i) {
                IVokField field(fields.Call2(COleVariant(names.GetAt(i))));
                CField* key = GetKey(i);
                if (field.m_lpDispatch && key)
                    key->Set(field.Get1(), field.Get102(), field.Get101(), LONG(field.Get108()), LONG(field.Get109()));
            }
        }
    } catch (CException&) {
        // the keys keep their names
    }
    // The document lets the connection go when its load is over.
    if (m_pDocument)
        m_pDocument->AddPendingObject(connection.DetachDispatch());
}

void CLookupTable::RemoveDuplicateKeys()
{
    if (!m_pOwner || !m_pDocument || m_pDocument->GetFileVersion() >= 704 ||
        m_keys.GetSize() != m_keyVariables.GetSize())
        return;
    for (INT_PTR i = m_keys.GetSize() - 2; i >= 0; --i) {
        for (INT_PTR j = m_keys.GetSize() - 1; j > i; --j) {
            CField* a = GetKey(i);
            CField* b = GetKey(j);
            if (a && b && *a == *b && GetKeyVariable(i) == GetKeyVariable(j))
                m_pOwner->RemoveKeyAt(j);
        }
    }
    for (INT_PTR i = m_keys.GetSize() - 1; i >= 0; --i) {
        CVariableField* slot = GetKeyVariable(i);
        CField* key = GetKey(i);
        if (!slot || !slot->GetVariable() || !key)
            continue;
        const CField copy(*key);
        m_pOwner->RemoveKeyAt(i);
        m_pOwner->AddKeyRecord(copy, slot);
    }
}
