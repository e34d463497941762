// Connections of the database layer. CVokConnection ("VokDAO.VokConnection") is a stored
// definition: its text is set (105) and it tells its kind (112) and name (1).
// CVokOpenConnection is what the workspace's method 106 opens: it hands out tables (101), a
// query file's recordsets (102) and new recordsets (method 105).
#pragma once
#include "components/database/CVokItems.h"
#include "components/database/QueryFile.h"
#include "components/database/VokDatabaseIds.h"

#include <memory>

namespace marlo::db {

class OdbcConnection;

// A connection text taken apart: which kind of source it names and how to reach it.
struct ConnectionTarget {
    long kind = 0;                // ConnectionKind
    QString name;                 // property 1
    QString text;                 // property 100: the text to store, never with a password
    std::vector<ConnAttr> odbc;   // ODBC: attributes for the driver manager
    QString dataFile, dscFile;    // ASCII, in the form they were given (opened through SafeFile)
    QString queryFile;            // query file, in file-system form
    bool fromDocument = false;    // a label file's text: allow-list and read-only queries

    // Reads "Type=ASCII;DscFile=...;DataFile=...", an ODBC attribute list ("DSN=...",
    // "TYPE=ODBC;NAME=...") or the path of a query file (an existing file, or a text without
    // "="; a relative path is looked for in queryFolder when it is not found as given).
    // False with a message and a LayerError code when the text is malformed or refused.
    static bool Parse(const QString& text, const QString& queryFolder, bool fromDocument, ConnectionTarget& out,
                      QString* error, long* code = nullptr);
};

class CVokConnection : public CVokItem {
    DECLARE_DISPATCH_MAP()
public:
    CVokConnection();
    CString GetItemName() const override { return CString(m_target.name); }
    // the text as it was set (a stored connection is opened with it)
    const QString& RawText() const { return m_raw; }

    CString GetName() const { return CString(m_target.name); }
    CString GetText() const { return CString(m_target.text); }
    void SetText(const CString& text);
    long GetKind() const { return m_target.kind; }

private:
    QString m_raw;
    ConnectionTarget m_target;
};

class CVokOpenConnection : public CVokItem {
    DECLARE_DISPATCH_MAP()
public:
    // Opens the source; null with the reason in error (and a LayerError code) when it cannot
    // be reached or is refused.
    static CVokOpenConnection* Open(const ConnectionTarget& target, long options, QString* error, long* code = nullptr);
    ~CVokOpenConnection() override;
    CString GetItemName() const override { return CString(m_target.name); }
    const QString& LastError() const { return m_error; }
    long GetErrorCode() const { return m_errorCode; }
    CString GetErrorText() const { return CString(m_error); }

    CString GetName() const { return CString(m_target.name); }
    CString GetText() const { return CString(m_target.text); }
    long GetKind() const { return m_target.kind; }
    LPDISPATCH GetTables();
    LPDISPATCH GetRecordsets();
    LPDISPATCH OpenRecordset(const CString& source, long kind, long flags);

private:
    CVokOpenConnection(const ConnectionTarget& target, long options);
    // A recordset over the source; null with m_error set.
    class CVokRecordset* MakeRecordset(const QString& source, long kind, long flags);

    ConnectionTarget m_target;
    long m_options;
    std::shared_ptr<OdbcConnection> m_odbc;
    QueryFile m_query;
    CVokCollection* m_recordsets = nullptr; // a query file's, made on first request
    QString m_error;
    long m_errorCode = kLayerOk;
};

} // namespace marlo::db
