/*
 * Wraps one open RecordSource for automation clients: moves pass straight to it, and one that
 * lands on a record ends in the ChangeRecord event. The source sits in a RecordData shared with
 * the field objects, so closing the recordset empties them as well. A re-run copies the parameter
 * objects into the query, runs it, brings the fields in line and only then tells the listeners.
 * Once closed, moves do nothing and both BOF and EOF hold.
 */
#include "components/database/CVokRecordset.h"

#include "components/database/OdbcConnection.h"
#include "components/database/VokDatabaseIds.h"
#include "platform/automation/CConnectionPoint.h"

namespace marlo::db {

BEGIN_DISPATCH_MAP(CVokRecordset, CCmdTarget)
    DISP_PROPERTY_EX_ID(CVokRecordset, "Source", dispid::kRsSource, GetSourceText, SetNotSupported, VT_BSTR)
    DISP_PROPERTY_EX_ID(CVokRecordset, "Properties", dispid::kRsProperties, GetProperties, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CVokRecordset, "EOF", dispid::kRsEOF, GetEOF, SetNotSupported, VT_BOOL)
    DISP_PROPERTY_EX_ID(CVokRecordset, "BOF", dispid::kRsBOF, GetBOF, SetNotSupported, VT_BOOL)
    DISP_PROPERTY_EX_ID(CVokRecordset, "Fields", dispid::kRsFields, GetFields, SetNotSupported, VT_DISPATCH)
    DISP_FUNCTION_ID(CVokRecordset, "Close", dispid::kRsClose, Close, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(CVokRecordset, "MoveFirst", dispid::kRsMoveFirst, MoveFirst, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(CVokRecordset, "MovePrevious", dispid::kRsMovePrevious, MovePrevious, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(CVokRecordset, "MoveNext", dispid::kRsMoveNext, MoveNext, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(CVokRecordset, "MoveLast", dispid::kRsMoveLast, MoveLast, VT_EMPTY, VTS_NONE)
    DISP_PROPERTY_EX_ID(CVokRecordset, "Parameters", dispid::kRsParameters, GetParameters, SetNotSupported, VT_DISPATCH)
    DISP_FUNCTION_ID(CVokRecordset, "Requery", dispid::kRsRequery, Requery, VT_BOOL, VTS_NONE)
    DISP_PROPERTY_EX_ID(CVokRecordset, "AbsolutePosition", dispid::kRsPosition, GetPosition, SetPosition, VT_I4)
    DISP_PROPERTY_EX_ID(CVokRecordset, "Options", dispid::kRsOptions, GetOptions, SetNotSupported, VT_I4)
    DISP_PROPERTY_EX_ID(CVokRecordset, "ErrorCode", dispid::kErrorCode, GetErrorCode, SetNotSupported, VT_I4)
    DISP_PROPERTY_EX_ID(CVokRecordset, "ErrorText", dispid::kErrorText, GetErrorText, SetNotSupported, VT_BSTR)
END_DISPATCH_MAP()

CVokRecordset::CVokRecordset(std::unique_ptr<RecordSource> source, OdbcRecordset* odbc,
                             std::shared_ptr<OdbcConnection> conn, const QString& name, const QString& sourceText,
                             long options)
    : m_data(std::make_shared<RecordData>()), m_odbc(odbc), m_conn(std::move(conn)), m_name(name),
      m_sourceText(sourceText), m_options(options), m_fields(new CVokCollection),
      m_parameters(new CVokCollection), m_properties(new CVokCollection)
{
    EnableAutomation();
    AddConnectionPoint(DIID_VokRecordsetEvents);
    // BuildFields reads the catalog through Source(), so the source must be in place before it
    // runs.
    m_data->source = std::move(source);
    BuildFields();
}

CVokRecordset::~CVokRecordset()
{
    // Fields a client still holds share m_data and would keep the source open past this point, so
    // it is closed explicitly.
    Close();
    m_fields->InternalRelease();
    m_parameters->InternalRelease();
    m_properties->InternalRelease();
}

// The code is derived from the source's error text, so it goes back to kLayerOk once the recordset
// is closed.
long CVokRecordset::GetErrorCode() const
{
    return Source() && !Source()->LastError().isEmpty() ? kLayerRead : kLayerOk;
}

CString CVokRecordset::GetErrorText() const { return Source() ? CString(Source()->LastError()) : CString(); }

void CVokRecordset::SetProperty(const CString& name, const CString& value)
{
    CVokProperty* p = new CVokProperty(name, value);
    m_properties->Add(p);
    p->InternalRelease();
}

void CVokRecordset::BuildFields()
{
    if (!Source()) {
        m_fields->Clear();
        return;
    }
    const std::vector<FieldInfo>& infos = Source()->Fields();
    // a re-run with new parameters usually keeps the catalog: keep the field objects then
    bool same = m_fields->GetCount() == long(infos.size());
    // Columns must agree in order as well as in name and type: ID, Name after Name, ID counts as a
    // new catalog and rebuilds the list.
    for (size_t i = 0; same && i < infos.size(); ++i) {
        auto* f = static_cast<CVokField*>(m_fields->At(long(i)));
        same = f->Info().name == infos[i].name && f->Info().sqlType == infos[i].sqlType;
    }
    if (same) return;
    m_fields->Clear();
    for (size_t i = 0; i < infos.size(); ++i) {
        CVokField* f = new CVokField(infos[i], int(i), m_data);
        m_fields->Add(f);
        f->InternalRelease();
    }
}

void CVokRecordset::Close()
{
    // field objects a client still holds read empty from now on
    m_odbc = nullptr;
    // The source goes before the connection, which may have its last owner here. A second Close
    // finds nothing left to reset, and the destructor relies on that.
    m_data->source.reset();
    m_conn.reset();
}

void CVokRecordset::Moved(bool onRecord)
{
    if (!onRecord) return;
    // Neither this method nor its callers use the source after the event is fired, so a handler
    // can close the recordset.
    if (CConnectionPoint* cp = GetConnectionPoint(DIID_VokRecordsetEvents); cp && cp->GetConnectionCount() > 0)
        cp->FireEvent(dispid::kEvChangeRecord, VTS_I4, long(Source()->Position()));
}

void CVokRecordset::MoveFirst()
{
    if (Source()) Moved(Source()->MoveFirst());
}

void CVokRecordset::MovePrevious()
{
    if (Source()) Moved(Source()->MovePrevious());
}

void CVokRecordset::MoveNext()
{
    if (Source()) Moved(Source()->MoveNext());
}

void CVokRecordset::MoveLast()
{
    if (Source()) Moved(Source()->MoveLast());
}

void CVokRecordset::SetPosition(long n)
{
    if (Source()) Moved(Source()->MoveTo(n));
}

BOOL CVokRecordset::Requery()
{
    if (!Source()) return FALSE;
    // Without a query, a re-run is just a return to the first record. An empty source has none, so
    // MoveFirst fails but EOF makes the result TRUE.
    if (!m_odbc) return Source()->MoveFirst() || Source()->IsEOF();
    std::vector<OdbcParam>& params = m_odbc->Params();
    params.clear();
    for (long i = 0; i < m_parameters->GetCount(); ++i) {
        CVokParam* p = dynamic_cast<CVokParam*>(m_parameters->At(i));
        // Items that are not parameters are skipped and take no place: parameter, property,
        // parameter gives two bindings.
        if (!p) continue;
        CVokParam::Binding b = p->GetBinding();
        params.push_back({b.name, b.value, b.sqlType, b.size, b.decimals, b.nullable});
    }
    bool ok = m_odbc->Requery();
    // The fields are matched to the new result before the event, so that a handler sees the new
    // columns. A run that succeeds without a current record returns TRUE and fires nothing.
    BuildFields();
    if (ok) Moved(Source()->HasCurrent());
    return ok;
}

} // namespace marlo::db
