// A recordset of the database layer: the records of an ASCII file or of an ODBC query, with
// its fields (103), parameters (110), properties (3), moves (104 to 108) with the BOF (101)
// and EOF (100) rules of RecordSource, a position (117) counted from 1, a re-run with new
// parameter values (111) and the ChangeRecord event after every move onto a record.
#pragma once
#include "components/database/CVokItems.h"

#include <memory>

namespace marlo::db {

class OdbcConnection;
class OdbcRecordset;

class CVokRecordset : public CVokItem {
    DECLARE_DISPATCH_MAP()
public:
    // Takes over an open source. odbc is set for an ODBC query (parameters, re-run) and conn
    // keeps its connection alive for as long as the recordset lives.
    CVokRecordset(std::unique_ptr<RecordSource> source, OdbcRecordset* odbc, std::shared_ptr<OdbcConnection> conn,
                  const QString& name, const QString& sourceText, long options);
    ~CVokRecordset() override;
    CString GetItemName() const override { return m_name; }
    // Adds a property the layer sets itself (the ASCII files).
    void SetProperty(const CString& name, const CString& value);
    // The open source; null once closed.
    RecordSource* Source() const { return m_data->source.get(); }

    CString GetSourceText() const { return m_sourceText; }
    LPDISPATCH GetProperties() { return m_properties->GetIDispatch(TRUE); }
    BOOL GetEOF() const { return !Source() || Source()->IsEOF(); }
    BOOL GetBOF() const { return !Source() || Source()->IsBOF(); }
    LPDISPATCH GetFields() { return m_fields->GetIDispatch(TRUE); }
    LPDISPATCH GetParameters() { return m_parameters->GetIDispatch(TRUE); }
    void Close();
    void MoveFirst();
    void MovePrevious();
    void MoveNext();
    void MoveLast();
    BOOL Requery();
    long GetPosition() const { return Source() ? long(Source()->Position()) : 0; }
    void SetPosition(long n);
    long GetOptions() const { return m_options; }
    // A read that failed during the run (the data file changed size): kLayerRead and its text.
    long GetErrorCode() const;
    CString GetErrorText() const;

private:
    void BuildFields();
    void Moved(bool onRecord);

    std::shared_ptr<RecordData> m_data;
    OdbcRecordset* m_odbc;
    std::shared_ptr<OdbcConnection> m_conn;
    CString m_name;
    CString m_sourceText;
    long m_options;
    CVokCollection* m_fields;
    CVokCollection* m_parameters;
    CVokCollection* m_properties;
};

} // namespace marlo::db
