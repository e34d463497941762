/*
 * Keeps a variable's value in step with one field of a database record that is found through the
 * values of other variables. OpenLookupQuery connects, prepares the table's SQL and creates the
 * parameters; Compute then fills them through RunQuery, takes the result field and hands on to the
 * counter base class. The key list and the reference list must agree, so AddKeyRecord and
 * RemoveKeyAt change both together. A change of keys or table outdates the prepared query, and
 * Reprepare replaces it when one is attached. Key variables are resolved by name before the query
 * is opened; for a label file's stream OnMerged does both.
 */
#include "variables/CLookupField.h"

#include "automation/IVokField.h"
#include "automation/IVokFields.h"
#include "automation/IVokOpenConnection.h"
#include "automation/IVokParam.h"
#include "automation/IVokParameters.h"
#include "automation/IVokRecordset.h"
#include "automation/IVokTable.h"
#include "automation/IVokTables.h"
#include "components/database/VokDatabaseIds.h"
#include "core/CDbgReport.h"
#include "document/CLabelDoc.h"
#include "platform/automation/COleVariant.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CodePage.h"
#include "platform/storage/COleStreamFile.h"
#include "platform/system/Profile.h"
#include "variables/CCounter.h"
#include "variables/CLookupTable.h"
#include "variables/COutputFormat.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/PrinterRecordText.h"

#include <cstring>

IMPLEMENT_SERIAL(CLookupField, CCounterField, 1)

BEGIN_DISPATCH_MAP(CLookupField, CCounterField)
    DISP_PROPERTY_EX_ID(CLookupField, "CounterUse", 513, GetCounterUse, SetCounterUse, VT_BOOL)
    DISP_PROPERTY_EX_ID(CLookupField, "DatabaseSource", 514, GetDatabaseSource, SetDatabaseSource, VT_BSTR)
    DISP_PROPERTY_EX_ID(CLookupField, "TableName", 515, GetTableNameProp, SetTableNameProp, VT_BSTR)
    DISP_PROPERTY_EX_ID(CLookupField, "ResultField", 516, GetResultField, SetResultField, VT_BSTR)
    DISP_PROPERTY_EX_ID(CLookupField, "Keys", 517, GetKeys, SetNotSupported, VT_BSTR)
    DISP_PROPERTY_EX_ID(CLookupField, "Length", 518, GetLengthProp, SetLengthProp, VT_I4)
    DISP_PROPERTY_EX_ID(CLookupField, "PadLength", 519, GetPadLength, SetPadLength, VT_I2)
    DISP_FUNCTION_ID(CLookupField, "AddKey", 520, AddKey, VT_EMPTY, VTS_BSTR VTS_BSTR, "keyField variableName")
    DISP_FUNCTION_ID(CLookupField, "DeleteKey", 521, DeleteKey, VT_EMPTY, VTS_BSTR, "keyField")
    DISP_PROPERTY_EX_ID(CLookupField, "DatabaseType", 522, GetDatabaseType, SetDatabaseType, VT_I4)
    DISP_FUNCTION_ID(CLookupField, "Connect", 523, Connect, VT_BOOL, VTS_NONE)
    DISP_FUNCTION_ID(CLookupField, "Disconnect", 524, DisconnectProp, VT_BOOL, VTS_NONE)
END_DISPATCH_MAP()

namespace {

// Offset in the printer record at which FillPrinterRecord puts the table's reserved text.
constexpr int kRecordReserved = 4108;

// A key field or variable name as the keys hold it: trimmed of spaces, upper-cased.
CString KeyText(LPCTSTR text)
{
    CString s(text);
    // A text of spaces alone becomes empty here, which AddKey and DeleteKey then refuse; " city "
    // becomes "CITY".
    s.Trim(u" ");
    s.MakeUpper();
    return s;
}

// The text of a result value; a NULL, an empty value or one without a text form is the empty
// text.
CString ResultText(const VARIANT& value)
{
    if (value.vt == VT_NULL || value.vt == VT_EMPTY)
        return CString();
    // VariantChangeType clears its destination before it writes, so the destination must be
    // initialised first. A VT_I4 of 12 comes out as the text "12".
    VARIANT t;
    VariantInit(&t);
    CString text;
    if (SUCCEEDED(VariantChangeType(&t, &value, 0, VT_BSTR)) && t.vt == VT_BSTR && t.bstrVal)
        text = CString(t.bstrVal);
    // The CString holds its own copy of the characters, so the converted BSTR is freed here.
    VariantClear(&t);
    return text;
}

} // namespace

// ---- construction

CLookupField::CLookupField() : CLookupField(nullptr) {}

CLookupField::CLookupField(CLabelDoc* document) : CCounterField(document, FALSE, CString())
{
    m_pTable = new CLookupTable(this, document);
    // The wrapper lives as long as this object and is reused by later queries. Whether a query is
    // attached shows in its m_lpDispatch, which is what IsConnected tests.
    m_pRecordset = new IVokRecordset;
}

// Disconnect has to run while the recordset wrapper still exists, because it closes the query
// through it; the wrapper is let go last.
CLookupField::~CLookupField()
{
    DiscardBackup();
    delete m_pTable;
    m_pTable = nullptr;
    Disconnect();
    if (m_pRecordset)
        m_pRecordset->InternalRelease();
    m_pRecordset = nullptr;
}

// Copies the base settings and the table with its keys. The query, the connection and the
// per-label mark of this class are not copied, so the target has to open its own query for the new
// settings, as RestoreBackup does.
CLookupField& CLookupField::operator=(const CLookupField& other)
{
    if (this == &other)
        return *this;
    CCounterField::operator=(other);
    if (m_pTable && other.m_pTable)
        m_pTable->Assign(*other.m_pTable);
    return *this;
}

// RemoveKeyAt and RemoveReferenceAt spare this slot: the counter still depends on it even when no
// key uses it any more.
CVariableField* CLookupField::CarrySlot() const
{
    return m_pCounter && m_pCounter->IsInUse() ? m_pCounter->GetCarryFrom() : nullptr;
}

// While the mark is set, OpenLookupQuery refuses and Compute skips the query. Setting it does not
// close a query that is already open.
void CLookupField::SetPerLabelMark(BOOL mark)
{
    if (mark)
        m_dwLookupFlags |= LOOKUP_PER_LABEL_MARK;
    else
        m_dwLookupFlags &= ~LOOKUP_PER_LABEL_MARK;
}

// ---- connection

BOOL CLookupField::IsConnected() const { return m_pRecordset && m_pRecordset->m_lpDispatch != nullptr; }

// May be called repeatedly and without a connection. The recordset is closed before the connection
// it came from is released, and a failing Close does not keep either one alive.
BOOL CLookupField::Disconnect()
{
    if (m_pRecordset && m_pRecordset->m_lpDispatch) {
        try {
            m_pRecordset->Close();
        } catch (CException&) {
            // the recordset is let go all the same
        }
        // This empties the wrapper's dispatch pointer, so that IsConnected answers FALSE from here
        // on.
        m_pRecordset->ReleaseDispatch();
    }
    if (m_pConnection) {
        m_pConnection->Release();
        m_pConnection = nullptr;
    }
    return TRUE;
}

BOOL CLookupField::OpenLookupQuery(BOOL)
{
    // Without a key variable there is no value to search by, so no connection is tried.
    if (HasPerLabelMark() || !m_pTable || !m_pTable->HasKeyVariable())
        return FALSE;
    CDaoEnv env(m_pDocument);
    IVokOpenConnection connection(env.OpenConnection(m_pTable->GetDataSource(), m_pTable->GetDatabaseType()));
    if (!connection.m_lpDispatch)
        return FALSE;
    try {
        LPDISPATCH recordset =
            connection.Call105(m_pTable->GetSql(), marlo::db::kRecordsetSql, marlo::db::kRecordsetDeferred);
        if (!recordset) {
            TRACE_TEXT(this, (CString(u"CLookupField: ") + connection.Get121()).GetString());
            return FALSE;
        }
        // The earlier query is dropped only now that the new recordset exists; a connection or
        // recordset that could not be had leaves the earlier query in place.
        Disconnect();
        // Ownership passes from the local wrapper to m_pConnection, which Disconnect releases.
        // Without the detach the connection would end with this method while the recordset still
        // needs it.
        m_pConnection = connection.DetachDispatch();
        m_pRecordset->AttachDispatch(recordset, TRUE);
        IVokParameters parameters(m_pRecordset->Get110());
        if (!parameters.m_lpDispatch)
            return FALSE;
        const INT_PTR keys = m_pTable->GetKeyCount();
        // IsConnected is TRUE on this path although the answer is FALSE, so RunQuery tests
        // IsConnected after a Reprepare and not the returned value.
        if (parameters.GetPropertyLong1() == keys)
            return FALSE;
        // Parameter i belongs to key i: the order of the keys is the order of the "?".
        for (INT_PTR i = 0; i < keys; ++i) {
            CField* key = m_pTable->GetKey(i);
            IVokParam parameter;
            if (!key || !parameter.CreateDispatchEx(marlo::db::kProgIdParam, FALSE))
                continue;
            parameter.Put1(key->GetName());
            parameter.Put103(key->GetParam103());
            parameter.Put101(key->GetParam101());
            // The key record holds this value as a LONG, while the parameter takes a SHORT.
            parameter.Put108(SHORT(key->GetParam108()));
            parameter.Put109(SHORT(key->GetParam109()));
            parameters.Call101(parameter.m_lpDispatch);
        }
    } catch (CException&) {
        return FALSE;
    }
    // Compute skips the query while the computing mark is set, so the mark is cleared for the
    // query just prepared.
    SetComputing(FALSE);
    return TRUE;
}

// Does nothing for an unconnected lookup, so properties can be set one after another before
// Connect without opening the database for the query. If the new query cannot be opened, the
// lookup stays unconnected, because the old one is closed first.
void CLookupField::Reprepare()
{
    if (!IsConnected())
        return;
    Disconnect();
    OpenLookupQuery();
}

// ---- computing

void CLookupField::RunQuery()
{
    IVokParameters parameters(m_pRecordset->Get110());
    if (!m_pTable->HasKeyVariable())
        return;
    long count = parameters.m_lpDispatch ? parameters.GetPropertyLong1() : 0;
    // A key removed while the query was prepared (its variable went away) leaves the query
    // with a parameter too many: parameter i would take key i + 1's variable. The query is
    // prepared again for the keys there are now.
    INT_PTR keys = 0;
    // Entries without a key record are left out of the count, as BuildSql writes no "?" for them.
    for (INT_PTR i = 0; i < m_pTable->GetKeyCount(); ++i)
        if (m_pTable->GetKey(i))
            ++keys;
    // RemoveReferenceAt removes keys without preparing again, so the mismatch is caught here. With
    // two keys prepared and one since removed, count is 2 and keys is 1, and the query is
    // replaced.
    if (parameters.m_lpDispatch && count > keys) {
        Reprepare();
        if (!IsConnected() || !m_pTable->HasKeyVariable()) {
            SetValueText(CString());
            return;
        }
        // The parameter list fetched at the start belongs to the query that Reprepare closed, so
        // it is fetched again from the new recordset.
        parameters.AttachDispatch(m_pRecordset->Get110(), TRUE);
        count = parameters.m_lpDispatch ? parameters.GetPropertyLong1() : 0;
    }
    for (long i = 0; i < count; ++i) {
        IVokParam parameter(parameters.Call2(COleVariant(LONG(i))));
        CVariableField* slot = m_pTable->GetKeyVariable(i);
        CVariableObject* key = slot ? slot->GetVariable() : nullptr;
        if (!parameter.m_lpDispatch || !key)
            continue;
        // The table's use-value setting chooses between the variable's value text and the value as
        // it is displayed; the database is searched for exactly that text.
        parameter.Put100(COleVariant(m_pTable->GetUseValue() ? key->GetValueText() : key->GetDisplayValue()));
    }
    // A key without a record, or a query that did not run, gives the empty value: the value of
    // the key before must never print for this one.
    const BOOL ran = m_pRecordset->Call111();
    if (!ran || m_pRecordset->GetEOF()) {
        SetValueText(CString());
        return;
    }
    IVokFields fields(m_pRecordset->Get103());
    IVokField field(fields.Call2(COleVariant(m_pTable->GetResultField())));
    if (!field.m_lpDispatch)
        return; // no such result field: the value stays
    VARIANT value = field.Get100();
    SetValueText(ResultText(value));
    // ResultText converts into a VARIANT of its own, so the one received from the field still has
    // to be freed here.
    VariantClear(&value);
}

// The query sets the value first and the counter base class computes afterwards. The base step
// also runs when the query was skipped or failed with a CException, and an unconnected lookup goes
// into it with the value it has.
void CLookupField::Compute(BOOL bNotify)
{
    TRACE_ENTER(this);
    if (m_pDocument && !HasPerLabelMark() && !IsComputing() && IsConnected() && m_pTable) {
        try {
            RunQuery();
        } catch (CException&) {
            // The layer failed while the query ran: no value of an earlier key is kept.
            SetValueText(CString());
        }
    }
    CCounterField::Compute(bNotify);
    TRACE_EXIT(this);
}

// ---- keys

BOOL CLookupField::IsNewKeyField(const CString& field) const
{
    // Without a table the loop does not run and the name counts as new; the callers test the table
    // themselves.
    for (INT_PTR i = 0; m_pTable && i < m_pTable->GetKeyCount(); ++i)
        if (CField* key = m_pTable->GetKey(i); key && key->GetName().CompareNoCase(field) == 0)
            return FALSE;
    return TRUE;
}

// Refuses a missing variable, an empty name or a field that already has a key. It does not touch a
// prepared query: a caller that changes a connected lookup has to call Reprepare, as AddKey does.
BOOL CLookupField::AddKeyRecord(const CField& record, CVariableField* slot)
{
    if (!m_pTable || !slot || !slot->GetVariable() || record.GetName().IsEmpty() ||
        slot->GetVariable()->GetName().IsEmpty() || !IsNewKeyField(record.GetName()))
        return FALSE;
    // The name is kept beside the slot because the stored form holds names, from which
    // ResolveKeyVariables finds the slots again.
    m_pTable->AppendKey(record, slot, slot->GetVariable()->GetName());
    AddReference(slot, FALSE);
    return TRUE;
}

// Field and variable must both match, without regard to case. The record passed in may be the
// table's own entry, as it is from DeleteKey, so it must not be used after a successful return.
BOOL CLookupField::DeleteKeyRecord(const CField& record, CVariableField* slot)
{
    if (!m_pTable || !slot || !slot->GetVariable())
        return FALSE;
    for (INT_PTR i = 0; i < m_pTable->GetKeyCount(); ++i) {
        CField* key = m_pTable->GetKey(i);
        CVariableField* keySlot = m_pTable->GetKeyVariable(i);
        if (key && keySlot && keySlot->GetVariable() && key->GetName().CompareNoCase(record.GetName()) == 0 &&
            keySlot->GetVariable()->GetName().CompareNoCase(slot->GetVariable()->GetName()) == 0)
            return RemoveKeyAt(i);
    }
    return FALSE;
}

BOOL CLookupField::RemoveKeyAt(INT_PTR index)
{
    if (!m_pTable || index < 0 || index >= m_pTable->GetKeyCount())
        return FALSE;
    // A key without a variable (its variable was gone when the file was read) can be removed
    // too; it holds no reference.
    CVariableField* slot = m_pTable->GetKeyVariable(index);
    // The slot is counted before the entry goes. If two keys share a variable, removing the first
    // finds a count of 2 and keeps the reference; removing the second finds 1 and drops it.
    if (slot && m_pTable->CountKeyVariable(slot) == 1 && slot != CarrySlot()) {
        const INT_PTR at = GetReferences().Find(slot, 0);
        // The base version is called directly, since this class's override would come back to
        // remove the same key.
        if (at >= 0)
            CVariableObject::RemoveReferenceAt(at);
    }
    m_pTable->RemoveKeyEntry(index);
    return TRUE;
}

int CLookupField::RemoveAllKeys()
{
    int removed = 0;
    // Runs from the last key to the first, so that a removal does not shift the keys still to be
    // visited.
    for (INT_PTR i = m_pTable ? m_pTable->GetKeyCount() - 1 : -1; i >= 0; --i)
        if (RemoveKeyAt(i))
            ++removed;
    if (m_pTable)
        m_pTable->SetReservedText(CString());
    return removed;
}

// ---- references

void CLookupField::RemoveReferenceAt(INT_PTR index)
{
    CVariableField* slot = GetReferenceAt(index);
    // The carry-from slot is left alone while the counter is in use, even when a key is filled
    // from it too.
    if (!slot || !slot->GetVariable() || slot == CarrySlot())
        return;
    if (!m_pTable || m_pTable->CountKeyVariable(slot) == 0) {
        CVariableObject::RemoveReferenceAt(index);
        return;
    }
    // The variable goes away: every key it fills goes with it (the last removal drops the
    // reference), so no key is left holding a slot that no longer exists.
    for (INT_PTR k = m_pTable->GetKeyCount() - 1; k >= 0; --k)
        if (m_pTable->GetKeyVariable(k) == slot)
            RemoveKeyAt(k);
}

// Changes the stored names alone. The slots stay the same and the SQL holds field names, not
// variable names, so a prepared query remains valid.
void CLookupField::RenameReference(const CString& oldName, const CString& newName)
{
    if (m_pTable)
        m_pTable->RenameKeyVariable(oldName, newName);
}

void CLookupField::DetachReferences()
{
    while (GetReferenceCount() > 0) {
        const INT_PTR before = GetReferenceCount();
        // The base version leaves the keys as they are, whereas this class's override would remove
        // the keys that the variable fills.
        CVariableObject::RemoveReferenceAt(0);
        // If the base call left the entry in place, it is taken out of the array directly;
        // otherwise the loop would not end.
        if (GetReferenceCount() == before)
            GetReferences().CObArray::RemoveAt(0, 1);
    }
    if (m_pTable)
        m_pTable->RemoveDuplicateKeys();
}

void CLookupField::CheckReferences()
{
    if (m_pTable)
        m_pTable->RemoveDuplicateKeys();
    CVariableObject::CheckReferences();
}

void CLookupField::OnMerged(CVariableFieldManager* manager)
{
    if (manager)
        m_pManager = manager;
    if (!m_pTable)
        return;
    // Slots are looked up anew from the stored names. This has to come before the references are
    // added and the query is opened, as both work from the slots. Without a manager argument the
    // table asks the document for one.
    m_pTable->ResolveKeyVariables(manager);
    // Each key's variable is a dependency: the lookup is computed after it.
    for (INT_PTR i = 0; i < m_pTable->GetKeyCount(); ++i)
        if (CVariableField* slot = m_pTable->GetKeyVariable(i); slot && slot->GetVariable() != this)
            AddReference(slot, FALSE);
    OpenLookupQuery();
}

// ---- backup

void CLookupField::SaveBackup()
{
    // There is one backup at a time; a new one replaces the old.
    DiscardBackup();
    try {
        m_pLookupBackup = new CLookupField(m_pDocument);
        m_pLookupBackup->SetBackupSource(this);
    } catch (...) {
        // Without a backup object RestoreBackup simply does nothing.
        m_pLookupBackup = nullptr;
    }
    if (m_pLookupBackup) {
        *m_pLookupBackup = *this;
        m_pLookupBackup->SetBackupFlag(TRUE);
    }
}

// The backup is kept, so it can be restored again until DiscardBackup. The query is opened anew
// because the restored table and keys may give different SQL.
void CLookupField::RestoreBackup()
{
    if (!m_pLookupBackup)
        return;
    *this = *m_pLookupBackup;
    OpenLookupQuery();
}

void CLookupField::DiscardBackup()
{
    if (!m_pLookupBackup)
        return;
    m_pLookupBackup->SetBackupFlag(FALSE);
    delete m_pLookupBackup;
    m_pLookupBackup = nullptr;
}

// ---- stored forms

void CLookupField::Serialize(CArchive& ar)
{
    TRACE_ENTER(this);
    // Base data first, then the table: this order is the stored format, for reading as well as
    // writing, so changing it would make existing files unreadable.
    CCounterField::Serialize(ar);
    if (m_pTable)
        m_pTable->Serialize(ar);
    if (ar.IsLoading()) {
        // A label file's stream leaves connecting to the variable manager, which resolves the
        // keys of every lookup once all variables are read.
        CFile* file = ar.GetFile();
        if (!file || !file->IsKindOf(RUNTIME_CLASS(COleStreamFile)))
            OpenLookupQuery();
    }
    TRACE_EXIT(this);
}

BOOL CLookupField::WriteProfile(LPCTSTR section, LPCTSTR file)
{
    BOOL ok = WritePrivateProfileString(section, u"MaxLength", CString::Formatted(u"%d", int(m_nMaxLength)), file);
    // The calls stand to the left of "&& ok", here and in the return, so a failed write is
    // reported without keeping the later parts from being written.
    if (m_pTable)
        ok = m_pTable->WriteProfile(section, file) && ok;
    return CCounterField::WriteProfile(section, file) && ok;
}

BOOL CLookupField::ReadProfile(LPCTSTR section, LPCTSTR file, CVariableFieldManager* manager)
{
    // The table's keys are read back as they are written, so that a lookup written to the
    // INI form and read again keeps its source.
    if (m_pTable)
        m_pTable->ReadProfile(section, file);
    return CCounterField::ReadProfile(section, file, manager);
}

void CLookupField::FillPrinterRecord(BYTE* record)
{
    // The base class fills the record first; the texts below are then written over it. Prefix and
    // suffix stay as the base left them when there is no output format.
    CCounterField::FillPrinterRecord(record);
    if (!record)
        return;
    if (m_pOutputFormat) {
        PutAnsi(record, kPrinterRecordPrefixOffset, kPrinterRecordTextField, m_pOutputFormat->GetPrefix());
        PutAnsi(record, kPrinterRecordSuffixOffset, kPrinterRecordTextField, m_pOutputFormat->GetSuffix());
    }
    PutAnsi(record, kRecordReserved, kPrinterRecordTextField, m_pTable ? m_pTable->GetReservedText() : CString());
}

// ---- automation members

CString CLookupField::GetDatabaseSource() { return m_pTable ? m_pTable->GetDataSource() : CString(); }

// Setting the same text again changes nothing, which keeps the keys. A new source removes them
// all, so Reprepare closes an open query but cannot open another; the caller has to add keys and
// then call Connect.
void CLookupField::SetDatabaseSource(LPCTSTR text)
{
    if (!text || !m_pTable || CString(text) == m_pTable->GetDataSource())
        return;
    m_pTable->SetDataSource(CString(text));
    // The keys describe fields of the earlier source.
    RemoveAllKeys();
    Reprepare();
    Recompute();
}

CString CLookupField::GetTableNameProp() { return m_pTable ? m_pTable->GetTableName() : CString(); }

void CLookupField::SetTableNameProp(LPCTSTR text)
{
    if (!text || !m_pTable || CString(text) == m_pTable->GetTableName())
        return;
    m_pTable->SetTableName(CString(text));
    // The table name is part of the SQL, so the prepared query must be replaced. The keys are
    // kept, unlike after a change of source.
    Reprepare();
    Recompute();
}

CString CLookupField::GetResultField() { return m_pTable ? m_pTable->GetResultField() : CString(); }

void CLookupField::SetResultField(LPCTSTR text)
{
    if (!text || !m_pTable)
        return;
    m_pTable->SetResultField(CString(text));
    // No new query is needed: the SQL selects every field, and RunQuery picks the result field by
    // name from the record.
    Recompute();
}

// Keys are listed in parameter order. CITY filled by V1 and ZIP filled by V2 give
// "{CITY}={V1},{ZIP}={V2}".
CString CLookupField::GetKeys()
{
    CString out;
    for (INT_PTR i = 0; m_pTable && i < m_pTable->GetKeyCount(); ++i) {
        if (i > 0)
            out += u",";
        CField* key = m_pTable->GetKey(i);
        out += CString(u"{") + (key ? key->GetName() : CString());
        if (m_pTable->GetKeyVariable(i))
            out += CString(u"}={") + m_pTable->GetKeyVariableName(i) + CString(u"}");
    }
    return out;
}

// The key is added only if the variable exists and the database can be reached and knows the
// field, because the field's description is read from there. On these failures it returns silently
// with the keys unchanged.
void CLookupField::AddKey(LPCTSTR field, LPCTSTR variable)
{
    if (!field || !variable || !m_pTable)
        return;
    const CString fieldName = KeyText(field);
    const CString variableName = KeyText(variable);
    if (fieldName.IsEmpty() || variableName.IsEmpty() || !IsNewKeyField(fieldName))
        return;
    // The manager received in OnMerged comes first; before that the document's manager is used.
    CVariableFieldManager* manager = m_pManager ? m_pManager : (m_pDocument ? m_pDocument->GetVariableManager() : nullptr);
    CVariableField* slot = manager ? manager->FindVariableByString(variableName) : nullptr;
    if (!slot)
        return;
    CDaoEnv env(m_pDocument);
    IVokOpenConnection connection(env.OpenConnection(m_pTable->GetDataSource(), m_pTable->GetDatabaseType()));
    if (!connection.m_lpDispatch)
        return;
    CField record;
    try {
        IVokTables tables(connection.Get101());
        IVokTable table(tables.Call2(COleVariant(m_pTable->GetTableName())));
        IVokFields fields(table.Get100());
        IVokField found(fields.Call2(COleVariant(fieldName)));
        if (!found.m_lpDispatch)
            return;
        // The name is taken as the database gives it, not as the caller typed it. AddKeyRecord
        // therefore checks once more that it is new.
        record.Set(found.Get1(), found.Get102(), found.Get101(), LONG(found.Get108()), LONG(found.Get109()));
    } catch (CException&) {
        return;
    }
    if (AddKeyRecord(record, slot))
        Reprepare();
    Recompute();
}

void CLookupField::DeleteKey(LPCTSTR field)
{
    if (!field || !m_pTable)
        return;
    const CString fieldName = KeyText(field);
    if (fieldName.IsEmpty())
        return;
    for (INT_PTR i = 0; i < m_pTable->GetKeyCount(); ++i) {
        CField* key = m_pTable->GetKey(i);
        if (key && key->GetName().CompareNoCase(fieldName) == 0) {
            CVariableField* slot = m_pTable->GetKeyVariable(i);
            // DeleteKeyRecord needs a variable to compare, so a key whose variable is gone is
            // removed by its index instead.
            if (slot && slot->GetVariable() ? DeleteKeyRecord(*key, slot) : RemoveKeyAt(i))
                Reprepare();
            // The key record has been deleted and the later keys have moved down, so neither key
            // nor i may be used further.
            break;
        }
    }
    Recompute();
}

long CLookupField::GetDatabaseType() { return m_pTable ? m_pTable->GetDatabaseType() : 0; }

void CLookupField::SetDatabaseType(long type)
{
    // Only stores the type; it is used the next time a connection is opened, and a query already
    // open goes on unchanged.
    if (m_pTable)
        m_pTable->SetDatabaseType(LONG(type));
}

// Opens the query without computing, so the value changes at the next Compute.
BOOL CLookupField::Connect() { return OpenLookupQuery(); }
