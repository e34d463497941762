// A connection to an ODBC data source through unixODBC. Only data sources configured in the
// ODBC data-source files are reached: a connection names its DSN, never a driver library, and
// its password stays in that configuration (or in memory only, when a client gives one).
#pragma once
#include "components/database/ConnectionText.h"
#include "components/database/RecordSource.h"

#include <QtCore/QStringList>
#include <memory>

namespace marlo::db {

class OdbcRecordset;

// A value for a "?" marker of a query, with the ODBC type description of its column.
struct OdbcParam {
    QString name;
    QVariant value;             // text or number; invalid: NULL
    int16_t sqlType = kSqlVarChar;
    int32_t size = 0;
    int16_t decimals = 0;
    int16_t nullable = 1;
};

class OdbcConnection {
public:
    OdbcConnection();
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    // Checks attributes before they reach the driver manager: a DSN is required and must be a
    // plain data-source name; DRIVER, FILEDSN and SAVEFILE are refused (they load a library of
    // the text's choosing, or read or write a file).
    static bool CheckAttributes(const std::vector<ConnAttr>& attrs, QString* error);
    // The stricter check of a text that comes from a label file, its text form or a query file:
    // besides the rules above, only the attributes of the allow-list pass (DSN, UID, PWD and the
    // harmless ones of the data source's driver, see docs/merge-files.md).
    static bool CheckDocumentAttributes(const std::vector<ConnAttr>& attrs, QString* error);
    // The driver a configured data source names (its odbc.ini "Driver"); empty when unknown.
    static QString DriverOfDataSource(const QString& dsn);
    // TRUE for a statement that only reads: it begins with SELECT or WITH (after comments and
    // opening parentheses) and names no word that changes data, the schema or the session, or
    // reaches files (INSERT, UPDATE, DELETE, DROP, ATTACH, PRAGMA, INTO, ...). Quoted names and
    // literals are skipped.
    static bool IsReadOnlyStatement(const QString& sql, QString* error);
    // Connects with checked attributes; every value is re-quoted by the ODBC rules. A document's
    // connection (fromDocument) passes the allow-list, asks the driver for read-only access and
    // accepts only read-only statements.
    bool Open(const std::vector<ConnAttr>& attrs, bool fromDocument = false);
    bool ReadOnly() const { return m_readOnly; }
    // TRUE for a document's connection to SQLite whose compiler refuses the file and code
    // functions and all writes itself (see docs/merge-files.md); the statement check holds
    // either way.
    bool Guarded() const { return m_guarded; }
    // TRUE when the last Query was refused as not read-only (rather than failing in the source).
    bool LastQueryRefused() const { return m_refused; }
    void Close();
    bool IsOpen() const;

    QString Dsn() const { return m_dsn; }
    // The connection text without password.
    QString Text() const { return m_text; }
    const QString& LastError() const { return m_error; }

    // The data source's identifier quote character (SQLGetInfo); empty when it has none.
    QString QuoteChar() const { return m_quote; }
    // A name quoted for SQL with the quote character doubled inside it; empty (with an error)
    // when the source has no quote character and the name is not a plain identifier.
    QString QuoteIdentifier(const QString& name) const;
    // Readies a query text: names written in square brackets ("]]" stands for "]") become the
    // source's own quoting; a second statement after ";" is refused. Empty on refusal.
    QString PrepareSql(const QString& sql, QString* error) const;

    // Runs a query (after PrepareSql) with its parameters; null with LastError on failure.
    // With deferred, the query is only prepared and runs on the recordset's Requery.
    std::unique_ptr<OdbcRecordset> Query(const QString& sql, const std::vector<OdbcParam>& params, bool deferred = false);
    // Table and view names of the source.
    QStringList Tables();
    // The columns of a table, or empty when it has none or does not exist.
    std::vector<FieldInfo> Columns(const QString& table);

    // Recordsets ask for a scrollable (static) cursor unless this is turned off; without one a
    // backward move runs the query again and steps forward to the record.
    void SetScrollable(bool on) { m_scrollable = on; }
    bool WantsScrollable() const { return m_scrollable; }

    void* Handle() const { return m_dbc; }
    QString Diagnostics(short handleType, void* handle) const;

private:
    void* m_dbc = nullptr;
    QString m_dsn, m_text, m_quote, m_error;
    bool m_scrollable = true;
    bool m_readOnly = false;
    bool m_guarded = false;
    bool m_refused = false;
};

// The records of one query. It uses its connection's handle: the connection must outlive it
// (the automation objects keep the connection alive through a shared pointer).
class OdbcRecordset : public RecordSource {
public:
    ~OdbcRecordset() override;
    QVariant Value(int field) const override;
    QString Sql() const { return m_sql; }
    std::vector<OdbcParam>& Params() { return m_params; }
    // Runs the query again with the current parameter values and goes to the first record.
    bool Requery();
    void Close();
    bool Scrollable() const { return m_scrollable; }

protected:
    bool FetchRecord(Fetch op, int64_t n) override;

private:
    friend class OdbcConnection;
    explicit OdbcRecordset(OdbcConnection* conn) : m_conn(conn) {}
    bool Prepare(const QString& sql);
    bool Execute();
    bool ReadRow();
    bool FetchForward(int64_t n); // forward-only cursor: re-run and step to record n

    OdbcConnection* m_conn;
    void* m_stmt = nullptr;
    QString m_sql;
    std::vector<OdbcParam> m_params;
    std::vector<QByteArray> m_paramData;
    std::vector<long> m_paramLen;
    bool m_scrollable = false;
    bool m_executed = false;
    int64_t m_cursorRow = 0; // forward-only: rows fetched since the last execution
    int64_t m_count = -1;    // number of rows, once known
    std::vector<QVariant> m_row;
    bool m_haveRow = false;
};

} // namespace marlo::db
