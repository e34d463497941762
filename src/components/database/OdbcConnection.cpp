#include "components/database/OdbcConnection.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <QtCore/QSet>

#include <mutex>

#include <dlfcn.h>

static_assert(sizeof(SQLLEN) == sizeof(long), "parameter lengths are kept as long");

namespace marlo::db {

namespace {

// One ODBC environment for the process, made on first use.
SQLHENV Environment()
{
    static SQLHENV env = [] {
        SQLHENV h = SQL_NULL_HENV;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) return SQLHENV(SQL_NULL_HENV);
        SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        return h;
    }();
    return env;
}

QByteArray Utf8(const QString& s) { return s.toUtf8(); }

bool IsPlainIdentifier(const QString& s)
{
    if (s.isEmpty() || !(s[0].isLetter() || s[0] == u'_')) return false;
    for (QChar c : s)
        if (!(c.isLetterOrNumber() || c == u'_')) return false;
    return true;
}

// a longer text value is cut: outside data is bounded
constexpr qsizetype kMaxFieldBytes = 1 << 20;

bool IsCharType(SQLSMALLINT t)
{
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR;
}

} // namespace

OdbcConnection::OdbcConnection() = default;

OdbcConnection::~OdbcConnection() { Close(); }

QString OdbcConnection::Diagnostics(short handleType, void* handle) const
{
    QString out;
    SQLCHAR state[6];
    SQLCHAR text[1024];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    for (SQLSMALLINT i = 1; i <= 5; ++i) {
        if (!SQL_SUCCEEDED(SQLGetDiagRec(handleType, handle, i, state, &native, text, sizeof(text), &len))) break;
        if (!out.isEmpty()) out += u' ';
        out += QString::fromUtf8(reinterpret_cast<char*>(state), 5) + u' ' +
               QString::fromUtf8(reinterpret_cast<char*>(text), std::min<int>(len, int(sizeof(text)) - 1));
    }
    return out;
}

bool OdbcConnection::CheckAttributes(const std::vector<ConnAttr>& attrs, QString* error)
{
    for (const ConnAttr& a : attrs) {
        for (const char16_t* refused : {u"DRIVER", u"FILEDSN", u"SAVEFILE"}) {
            if (a.key.compare(QString::fromUtf16(refused), Qt::CaseInsensitive) == 0) {
                if (error) *error = QStringLiteral("the key %1 is not accepted: name a configured data source (DSN)").arg(a.key);
                return false;
            }
        }
    }
    QString dsn = ConnectionText::Value(attrs, QStringLiteral("DSN"));
    if (dsn.isEmpty()) {
        if (error) *error = QStringLiteral("no data source name (DSN)");
        return false;
    }
    // the characters a data-source name may not hold (SQLValidDSN)
    for (QChar c : dsn) {
        if (QStringView(u"[]{}(),;?*=!@\\").contains(c) || c.unicode() < 0x20) {
            if (error) *error = QStringLiteral("invalid data source name \"%1\"").arg(dsn);
            return false;
        }
    }
    if (dsn.size() > SQL_MAX_DSN_LENGTH) {
        if (error) *error = QStringLiteral("data source name too long");
        return false;
    }
    return true;
}

namespace {

// Attributes a document's connection text may hold for any driver. TYPE and NAME are the
// layer's own and never reach the driver.
const char16_t* const kAllowedEverywhere[] = {u"DSN", u"UID", u"PWD"};

// Harmless attributes of particular drivers, known by a part of the driver's name. Their
// values are small numbers (switches and time-outs); anything else is refused.
struct DriverAllowList {
    const char16_t* driver;
    std::initializer_list<const char16_t*> keys;
};
const DriverAllowList kDriverAllowLists[] = {
    {u"sqlite", {u"Timeout", u"StepAPI", u"ShortNames", u"LongNames", u"NoWCHAR", u"BigInt", u"JDConv", u"NoCreat"}},
};

bool IsSmallNumber(const QString& v)
{
    if (v.isEmpty() || v.size() > 9) return false;
    for (QChar c : v)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// Words that make a statement change something or reach outside the data source.
bool IsWriteWord(const QString& upper)
{
    static const QSet<QString> words = {
        "INSERT",   "UPDATE",     "DELETE",    "MERGE",    "UPSERT",      "DROP",           "CREATE",
        "ALTER",    "TRUNCATE",   "ATTACH",    "DETACH",   "PRAGMA",      "VACUUM",         "REINDEX",
        "GRANT",    "REVOKE",     "EXEC",      "EXECUTE",  "CALL",        "INTO",           "COPY",
        "LOCK",     "COMMIT",     "ROLLBACK",  "SAVEPOINT", "SET",        "LOAD_EXTENSION", "OUTFILE",
        "DUMPFILE", "OPENROWSET", "OPENDATASOURCE", "OPENQUERY", "XP_CMDSHELL", "WRITEFILE", "READFILE",
        "LO_EXPORT", "LO_IMPORT", "PG_READ_FILE", "PG_READ_BINARY_FILE"};
    return words.contains(upper);
}

// Functions that reach files or run code in the data sources used here: SQLite's
// load_extension and fts3_tokenizer (which takes a pointer to code), the shell's file
// functions, and the SQLite ODBC driver's blob_import and blob_export (read and write any file).
// Refused by name in a document's statement, and at a SQLite connection's compiler.
const char* const kFileAndCodeFunctions[] = {"LOAD_EXTENSION", "FTS3_TOKENIZER", "READFILE", "WRITEFILE", "EDIT",
                                             "ZIPFILE", "BLOB_IMPORT", "BLOB_EXPORT", "SQLAR_UNCOMPRESS"};

bool IsFileOrCodeFunction(QStringView name)
{
    for (const char* f : kFileAndCodeFunctions)
        if (name.compare(QLatin1StringView(f), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The guard of a document's SQLite connection. The SQLite ODBC driver turns extension loading on
// for every connection and registers functions that read and write files; no attribute of its
// connection text turns either off. SQLite runs each registered automatic extension as a
// connection opens, on the thread that opens it: while a document's connection is being opened,
// that extension gives the new connection an authorizer that refuses the file and code
// functions and every change to data or schema when a statement is compiled (views and the
// library's own statements included). The SQLite library is the one the driver loads; it is
// reached at run time so the engine does not depend on it.
thread_local bool t_openingDocument = false;
thread_local bool t_guarded = false;

int Authorize(void*, int action, const char*, const char* arg2, const char*, const char*)
{
    switch (action) {
    case SQLITE_FUNCTION:
        return arg2 && IsFileOrCodeFunction(QString::fromUtf8(arg2)) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_PRAGMA: // the driver sets its session up by pragmas; a document's statement names none
    case SQLITE_TRANSACTION:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    default:
        return SQLITE_DENY;
    }
}

using SetAuthorizer = int (*)(sqlite3*, int (*)(void*, int, const char*, const char*, const char*, const char*), void*);
using CreateFunction = int (*)(sqlite3*, const char*, int, int, void*, void (*)(sqlite3_context*, int, sqlite3_value**),
                               void (*)(sqlite3_context*, int, sqlite3_value**), void (*)(sqlite3_context*));
using ResultError = void (*)(sqlite3_context*, const char*, int);
SetAuthorizer g_setAuthorizer = nullptr;
CreateFunction g_createFunction = nullptr;
ResultError g_resultError = nullptr;
thread_local sqlite3* t_guardedDb = nullptr;

int GuardNewConnection(sqlite3* db, char**, const sqlite3_api_routines*)
{
    if (t_openingDocument && g_setAuthorizer(db, Authorize, nullptr) == SQLITE_OK) {
        t_guarded = true;
        t_guardedDb = db;
    }
    return SQLITE_OK;
}

void RefuseCall(sqlite3_context* context, int, sqlite3_value**)
{
    g_resultError(context, "this function is not available to a label's query", -1);
}

// The authorizer sees the calls a statement or a view makes, but not one in a column the
// database's own schema computes (a generated column): the library resolves that call when it
// reads the schema, and the driver registers its file functions only after the connection is
// open. So on a guarded connection those functions are replaced, once the driver has
// registered them, by ones that only fail, for every number of arguments and text encoding.
bool ReplaceDriverFileFunctions(sqlite3* db)
{
    for (const char* name : {"blob_import", "blob_export"})
        for (int args = -1; args <= 8; ++args)
            if (g_createFunction(db, name, args, SQLITE_ANY, nullptr, RefuseCall, nullptr, nullptr) != SQLITE_OK)
                return false;
    return true;
}

// Registers the guard once per process; false when the SQLite library is not there (then no
// SQLite driver can load either).
bool RegisterSqliteGuard()
{
    static const bool registered = [] {
        void* lib = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        using AutoExtension = int (*)(void (*)());
        const auto autoExtension = reinterpret_cast<AutoExtension>(dlsym(lib, "sqlite3_auto_extension"));
        g_setAuthorizer = reinterpret_cast<SetAuthorizer>(dlsym(lib, "sqlite3_set_authorizer"));
        g_createFunction = reinterpret_cast<CreateFunction>(dlsym(lib, "sqlite3_create_function"));
        g_resultError = reinterpret_cast<ResultError>(dlsym(lib, "sqlite3_result_error"));
        return autoExtension && g_setAuthorizer && g_createFunction && g_resultError &&
               autoExtension(reinterpret_cast<void (*)()>(&GuardNewConnection)) == SQLITE_OK;
    }();
    return registered;
}

} // namespace

QString OdbcConnection::DriverOfDataSource(const QString& dsn)
{
    SQLHENV env = Environment();
    if (env == SQL_NULL_HENV) return QString();
    SQLCHAR name[SQL_MAX_DSN_LENGTH + 1];
    SQLCHAR driver[512];
    SQLSMALLINT nameLen = 0, driverLen = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    QString found;
    while (SQL_SUCCEEDED(SQLDataSources(env, direction, name, sizeof(name), &nameLen, driver, sizeof(driver), &driverLen))) {
        direction = SQL_FETCH_NEXT;
        const QString n = QString::fromUtf8(reinterpret_cast<char*>(name), std::min<int>(nameLen, int(sizeof(name)) - 1));
        if (found.isEmpty() && n.compare(dsn, Qt::CaseInsensitive) == 0)
            found = QString::fromUtf8(reinterpret_cast<char*>(driver), std::min<int>(driverLen, int(sizeof(driver)) - 1));
    }
    return found;
}

bool OdbcConnection::CheckDocumentAttributes(const std::vector<ConnAttr>& attrs, QString* error)
{
    if (!CheckAttributes(attrs, error)) return false;
    // the driver is looked up only for a text that needs its list (the data-source files are read)
    QString driver;
    bool driverKnown = false;
    for (const ConnAttr& a : attrs) {
        // Drivers differ in how they read a braced value: the SQLite driver splits the text at
        // every ";" and knows no braces, so "PWD={x;LoadExt=...}" would reach it as two
        // attributes. A label file's values hold no ";" (and no NUL, where a driver stops).
        for (QChar c : a.value) {
            if (c == u';' || c == u'\0') {
                if (error) *error = QStringLiteral("the value of %1 holds \"%2\": not accepted from a label file")
                                        .arg(a.key.left(64), c == u'\0' ? QStringLiteral("\\0") : QString(c));
                return false;
            }
        }
        bool allowed = false;
        for (const char16_t* k : kAllowedEverywhere)
            if (a.key.compare(QString::fromUtf16(k), Qt::CaseInsensitive) == 0) allowed = true;
        if (!allowed && !driverKnown) {
            driver = DriverOfDataSource(ConnectionText::Value(attrs, QStringLiteral("DSN")));
            driverKnown = true;
        }
        for (const DriverAllowList& list : kDriverAllowLists) {
            if (allowed || driver.isEmpty() || !driver.contains(QString::fromUtf16(list.driver), Qt::CaseInsensitive)) continue;
            for (const char16_t* k : list.keys)
                if (a.key.compare(QString::fromUtf16(k), Qt::CaseInsensitive) == 0) {
                    if (!IsSmallNumber(a.value)) {
                        if (error) *error = QStringLiteral("the value of %1 must be a number").arg(a.key);
                        return false;
                    }
                    allowed = true;
                }
        }
        if (!allowed) {
            if (error)
                *error = QStringLiteral("the attribute %1 is not accepted from a label file: set it in the data "
                                        "source's configuration").arg(a.key.left(64));
            return false;
        }
    }
    return true;
}

namespace {

// One reading of a statement. Data sources differ in how they read quotes and comments: with
// backslashRules, a backslash inside a literal escapes the next character, "#" begins a
// comment, "--" begins one only before white space, and the text of "/*!" comments runs (the
// MySQL and PostgreSQL E'' rules). A statement is accepted only when both readings accept it,
// so no write word can hide in what one rule takes for a literal or a comment.
bool ScanReadOnly(const QString& sql, QString* error, bool backslashRules);

} // namespace

bool OdbcConnection::IsReadOnlyStatement(const QString& sql, QString* error)
{
    return ScanReadOnly(sql, error, false) && ScanReadOnly(sql, error, true);
}

namespace {

bool ScanReadOnly(const QString& sql, QString* error, bool backslashRules)
{
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    const qsizetype n = sql.size();
    qsizetype i = 0;
    bool first = true;
    // The last name read, quoted or bare, while only space and comments follow it: a "(" after
    // it makes it a function call. SQLite calls a function by a name in double quotes, square
    // brackets or backticks as it does by the bare word.
    QString name;
    bool nameBefore = false;
    // ODBC escape clauses ("{fn ...}", "{d '...'}") are rewritten by the driver before the data
    // source reads the statement, and the SQLite driver drops text doing so ("load_{x}extension"
    // becomes one name; "{d [ 'x' }" loses the bracket that hid the rest). The driver reads only
    // '...' and "..." as quoted, so a "{" is accepted only inside those, and only when no such
    // quote character stands where the driver would read it other than this reading does.
    bool braceInLiteral = false, quoteElsewhere = false;
    const auto opaque = [&](qsizetype from, qsizetype to) {
        const QStringView text = QStringView(sql).mid(from, to - from);
        if (text.contains(u'{')) return false;
        if (text.contains(u'\'') || text.contains(u'"')) quoteElsewhere = true;
        return true;
    };
    const auto braceFail = [&] { return fail(QStringLiteral("an ODBC escape clause ({...}) is not accepted in a query from a label or query file")); };
    while (i < n) {
        const QChar c = sql[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == u'(' || c == u')' || c == u',') {
            if (c == u'(' && nameBefore && (IsWriteWord(name.toUpper()) || IsFileOrCodeFunction(name)))
                return fail(QStringLiteral("the function %1 is not accepted in a query from a label or query file").arg(name.left(32)));
            nameBefore = false;
            ++i;
        } else if ((c == u'-' && i + 1 < n && sql[i + 1] == u'-' &&
                    (!backslashRules || i + 2 >= n || sql[i + 2].isSpace() || sql[i + 2].unicode() < 0x20)) ||
                   (backslashRules && c == u'#')) {
            const qsizetype from = i;
            while (i < n && sql[i] != u'\n') ++i;
            if (!opaque(from, i)) return braceFail();
        } else if (backslashRules && c == u'/' && i + 2 < n && sql[i + 1] == u'*' && sql[i + 2] == u'!') {
            i += 3; // a comment whose text runs: read as the statement's own
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
            if (end < 0) return fail(QStringLiteral("unterminated comment in the query"));
            if (!opaque(i, end + 2)) return braceFail();
            i = end + 2;
        } else if (c == u'\'' || c == u'"' || c == u'`' || c == u'[') {
            // a literal or a quoted name, a doubled closing character included; its text is kept
            // in case a "(" follows
            const QChar close = c == u'[' ? QChar(u']') : c;
            name.clear();
            qsizetype j = i + 1;
            for (;;) {
                if (j >= n) return fail(QStringLiteral("unterminated %1 in the query").arg(c));
                if (backslashRules && c != u'[' && sql[j] == u'\\') {
                    if (j + 1 < n) name += sql[j + 1];
                    j += 2;
                    continue;
                }
                if (sql[j] == close) {
                    if (j + 1 < n && sql[j + 1] == close) {
                        name += close;
                        j += 2;
                        continue;
                    }
                    break;
                }
                name += sql[j];
                ++j;
            }
            if (first) return fail(QStringLiteral("the query must begin with SELECT or WITH"));
            if (c == u'\'' || c == u'"') {
                if (name.contains(u'{')) braceInLiteral = true;
            } else if (!opaque(i + 1, j)) {
                return braceFail();
            }
            nameBefore = true;
            i = j + 1;
        } else if (c.isLetter() || c == u'_') {
            qsizetype j = i;
            while (j < n && (sql[j].isLetterOrNumber() || sql[j] == u'_' || sql[j] == u'$')) ++j;
            const QString word = sql.mid(i, j - i).toUpper();
            if (first && word != u"SELECT" && word != u"WITH")
                return fail(QStringLiteral("only a query that reads (SELECT or WITH ... SELECT) is accepted, not %1").arg(word.left(32)));
            if (IsWriteWord(word)) return fail(QStringLiteral("%1 is not accepted in a query from a label or query file").arg(word));
            first = false;
            name = word;
            nameBefore = true;
            i = j;
        } else if (c == u';') {
            if (!QStringView(sql).mid(i + 1).trimmed().isEmpty()) return fail(QStringLiteral("more than one statement in the query"));
            break;
        } else {
            if (first) return fail(QStringLiteral("the query must begin with SELECT or WITH"));
            if (c == u'{') return braceFail();
            nameBefore = false;
            ++i;
        }
    }
    if (first) return fail(QStringLiteral("empty query"));
    if (braceInLiteral && quoteElsewhere) return braceFail();
    return true;
}

} // namespace

bool OdbcConnection::Open(const std::vector<ConnAttr>& attrs, bool fromDocument)
{
    Close();
    m_readOnly = fromDocument;
    if (!(fromDocument ? CheckDocumentAttributes(attrs, &m_error) : CheckAttributes(attrs, &m_error))) return false;
    SQLHENV env = Environment();
    if (env == SQL_NULL_HENV) {
        m_error = QStringLiteral("no ODBC environment");
        return false;
    }
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        m_error = QStringLiteral("no ODBC connection handle");
        return false;
    }
    // DSN first: the driver manager reads the first DSN it meets
    std::vector<ConnAttr> ordered;
    ordered.push_back({QStringLiteral("DSN"), ConnectionText::Value(attrs, QStringLiteral("DSN"))});
    for (const ConnAttr& a : attrs)
        if (a.key.compare(u"DSN", Qt::CaseInsensitive) != 0) ordered.push_back(a);
    QByteArray text = Utf8(ConnectionText::Build(ordered));
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    if (fromDocument) RegisterSqliteGuard();
    t_openingDocument = fromDocument;
    t_guarded = false;
    t_guardedDb = nullptr;
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQLSMALLINT(text.size()),
                                    out, sizeof(out), &outLen, SQL_DRIVER_NOPROMPT);
    t_openingDocument = false;
    m_guarded = SQL_SUCCEEDED(rc) && t_guarded && ReplaceDriverFileFunctions(t_guardedDb);
    t_guardedDb = nullptr;
    if (!SQL_SUCCEEDED(rc)) {
        m_error = Diagnostics(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        return false;
    }
    m_dbc = dbc;
    // a document's connection only reads: the driver is asked for read-only access where it
    // supports it (the statement check below holds either way)
    if (m_readOnly) SQLSetConnectAttr(dbc, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
    m_dsn = ordered.front().value;
    m_text = ConnectionText::WithoutPassword(ordered);
    SQLCHAR q[8] = {};
    SQLSMALLINT qlen = 0;
    m_quote.clear();
    if (SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_IDENTIFIER_QUOTE_CHAR, q, sizeof(q), &qlen)))
        m_quote = QString::fromUtf8(reinterpret_cast<char*>(q)).trimmed();
    return true;
}

void OdbcConnection::Close()
{
    m_guarded = false;
    if (m_dbc) {
        SQLDisconnect(m_dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
        m_dbc = nullptr;
    }
}

bool OdbcConnection::IsOpen() const { return m_dbc != nullptr; }

QString OdbcConnection::QuoteIdentifier(const QString& name) const
{
    if (m_quote.isEmpty()) return IsPlainIdentifier(name) ? name : QString();
    if (m_quote == u"[") {
        QString v = name;
        v.replace(QStringLiteral("]"), QStringLiteral("]]"));
        return u'[' + v + u']';
    }
    QString v = name;
    v.replace(m_quote, m_quote + m_quote);
    return m_quote + v + m_quote;
}

QString OdbcConnection::PrepareSql(const QString& sql, QString* error) const
{
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return QString();
    };
    QString out;
    out.reserve(sql.size() + 16);
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        QChar c = sql[i];
        if (c == u'\'' || c == u'"' || c == u'`') {
            // literal or quoted name: copied as it is, doubled quotes included
            qsizetype j = i + 1;
            for (;;) {
                if (j >= n) return fail(QStringLiteral("unterminated %1 in the query").arg(c));
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) { j += 2; continue; }
                    break;
                }
                ++j;
            }
            out += QStringView(sql).mid(i, j + 1 - i);
            i = j + 1;
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            qsizetype j = sql.indexOf(u'\n', i);
            if (j < 0) j = n;
            out += QStringView(sql).mid(i, j - i);
            i = j;
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            qsizetype j = sql.indexOf(QStringLiteral("*/"), i + 2);
            if (j < 0) return fail(QStringLiteral("unterminated comment in the query"));
            out += QStringView(sql).mid(i, j + 2 - i);
            i = j + 2;
        } else if (c == u'[') {
            QString name;
            qsizetype j = i + 1;
            for (;;) {
                if (j >= n) return fail(QStringLiteral("unterminated [ in the query"));
                if (sql[j] == u']') {
                    if (j + 1 < n && sql[j + 1] == u']') { name += u']'; j += 2; continue; }
                    break;
                }
                name += sql[j++];
            }
            QString q = QuoteIdentifier(name);
            if (q.isEmpty()) return fail(QStringLiteral("the data source cannot quote the name \"%1\"").arg(name));
            out += q;
            i = j + 1;
        } else if (c == u';') {
            // one statement only: a ";" may end the text, followed by nothing but space
            if (!QStringView(sql).mid(i + 1).trimmed().isEmpty())
                return fail(QStringLiteral("more than one statement in the query"));
            break;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::unique_ptr<OdbcRecordset> OdbcConnection::Query(const QString& sql, const std::vector<OdbcParam>& params, bool deferred)
{
    m_refused = false;
    if (!m_dbc) {
        m_error = QStringLiteral("not connected");
        return nullptr;
    }
    if (m_readOnly && !IsReadOnlyStatement(sql, &m_error)) {
        m_refused = true;
        return nullptr;
    }
    QString text = PrepareSql(sql, &m_error);
    if (text.isEmpty()) {
        if (m_error.isEmpty()) m_error = QStringLiteral("empty query");
        return nullptr;
    }
    std::unique_ptr<OdbcRecordset> rs(new OdbcRecordset(this));
    rs->m_params = params;
    if (!rs->Prepare(text)) {
        m_error = rs->LastError();
        return nullptr;
    }
    rs->m_sql = sql;
    if (!deferred && !rs->Requery()) {
        m_error = rs->LastError();
        return nullptr;
    }
    return rs;
}

QStringList OdbcConnection::Tables()
{
    QStringList out;
    if (!m_dbc) return out;
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &st))) return out;
    SQLCHAR types[] = "TABLE,VIEW";
    if (SQL_SUCCEEDED(SQLTables(st, nullptr, 0, nullptr, 0, nullptr, 0, types, SQL_NTS))) {
        SQLCHAR name[1024];
        SQLLEN len = 0;
        while (SQL_SUCCEEDED(SQLFetch(st))) {
            if (SQL_SUCCEEDED(SQLGetData(st, 3, SQL_C_CHAR, name, sizeof(name), &len)) && len > 0)
                out << QString::fromUtf8(reinterpret_cast<char*>(name), std::min<SQLLEN>(len, sizeof(name) - 1));
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return out;
}

std::vector<FieldInfo> OdbcConnection::Columns(const QString& table)
{
    std::vector<FieldInfo> out;
    QString q = QuoteIdentifier(table);
    if (!m_dbc || q.isEmpty()) return out;
    QString name = table;
    name.replace(QStringLiteral("]"), QStringLiteral("]]"));
    std::unique_ptr<OdbcRecordset> rs = Query(QStringLiteral("SELECT * FROM [") + name + QStringLiteral("] WHERE 1=0"), {});
    if (rs) out = rs->Fields();
    return out;
}

// ---------------------------------------------------------------------------------------

OdbcRecordset::~OdbcRecordset() { Close(); }

void OdbcRecordset::Close()
{
    if (m_stmt) {
        SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
        m_stmt = nullptr;
    }
    m_haveRow = false;
}

bool OdbcRecordset::Prepare(const QString& sql)
{
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_conn->Handle(), &st))) {
        m_error = QStringLiteral("no ODBC statement handle");
        return false;
    }
    m_stmt = st;
    // a static cursor moves both ways; drivers that cannot give one stay forward-only
    SQLULEN want = m_conn->WantsScrollable() ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY;
    SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(want), 0);
    SQLULEN type = SQL_CURSOR_FORWARD_ONLY;
    SQLGetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr);
    m_scrollable = type == SQL_CURSOR_STATIC;
    QByteArray text = sql.toUtf8();
    if (!SQL_SUCCEEDED(SQLPrepare(st, reinterpret_cast<SQLCHAR*>(text.data()), SQLINTEGER(text.size())))) {
        m_error = m_conn->Diagnostics(SQL_HANDLE_STMT, st);
        return false;
    }
    return true;
}

bool OdbcRecordset::Execute()
{
    SQLHSTMT st = m_stmt;
    SQLFreeStmt(st, SQL_CLOSE);
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    SQLSMALLINT markers = 0;
    SQLNumParams(st, &markers);
    if (markers != SQLSMALLINT(m_params.size())) {
        m_error = QStringLiteral("the query has %1 parameters, %2 given").arg(markers).arg(m_params.size());
        return false;
    }
    m_paramData.assign(m_params.size(), QByteArray());
    m_paramLen.assign(m_params.size(), 0);
    for (size_t i = 0; i < m_params.size(); ++i) {
        const OdbcParam& p = m_params[i];
        // every value travels as text; the driver converts it to the column's type
        m_paramData[i] = p.value.isValid() ? p.value.toString().toUtf8() : QByteArray();
        m_paramLen[i] = p.value.isValid() ? SQLLEN(m_paramData[i].size()) : SQL_NULL_DATA;
        SQLSMALLINT type = p.sqlType != 0 ? p.sqlType : SQL_VARCHAR;
        SQLULEN size = p.size > 0 ? SQLULEN(p.size) : SQLULEN(std::max<qsizetype>(1, m_paramData[i].size()));
        if (IsCharType(type)) type = SQL_VARCHAR, size = std::max<SQLULEN>(size, SQLULEN(m_paramData[i].size()));
        SQLRETURN rc = SQLBindParameter(st, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, type, size,
                                        p.decimals, m_paramData[i].data(), SQLLEN(m_paramData[i].size()),
                                        reinterpret_cast<SQLLEN*>(&m_paramLen[i]));
        if (!SQL_SUCCEEDED(rc)) {
            m_error = m_conn->Diagnostics(SQL_HANDLE_STMT, st);
            return false;
        }
    }
    SQLRETURN rc = SQLExecute(st);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        m_error = m_conn->Diagnostics(SQL_HANDLE_STMT, st);
        return false;
    }
    m_executed = true;
    m_cursorRow = 0;
    m_count = -1;
    return true;
}

bool OdbcRecordset::Requery()
{
    if (!m_stmt || !Execute()) {
        m_haveRow = false;
        return false;
    }
    SQLSMALLINT cols = 0;
    SQLNumResultCols(m_stmt, &cols);
    m_fields.clear();
    for (SQLSMALLINT c = 1; c <= cols; ++c) {
        SQLCHAR name[512];
        SQLSMALLINT nameLen = 0, type = 0, decimals = 0, nullable = 0;
        SQLULEN size = 0;
        SQLDescribeCol(m_stmt, SQLUSMALLINT(c), name, sizeof(name), &nameLen, &type, &size, &decimals, &nullable);
        FieldInfo f;
        f.name = QString::fromUtf8(reinterpret_cast<char*>(name), std::min<int>(nameLen, int(sizeof(name)) - 1));
        f.sqlType = type;
        f.size = int32_t(std::min<SQLULEN>(size, 0x7FFFFFFF));
        f.decimals = decimals;
        f.nullable = nullable;
        f.sizeApplies = IsCharType(type) && size > 0 && size <= 32767;
        m_fields.push_back(f);
    }
    Start();
    return true;
}

bool OdbcRecordset::ReadRow()
{
    m_row.assign(m_fields.size(), QVariant());
    QByteArray buf;
    for (size_t c = 0; c < m_fields.size(); ++c) {
        SQLSMALLINT t = m_fields[c].sqlType;
        SQLUSMALLINT col = SQLUSMALLINT(c + 1);
        SQLLEN ind = 0;
        if (t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_TINYINT || t == SQL_BIGINT || t == SQL_BIT) {
            SQLBIGINT v = 0;
            if (!SQL_SUCCEEDED(SQLGetData(m_stmt, col, SQL_C_SBIGINT, &v, 0, &ind))) continue;
            if (ind != SQL_NULL_DATA)
                m_row[c] = (v >= INT32_MIN && v <= INT32_MAX) ? QVariant(int(v)) : QVariant(qlonglong(v));
        } else if (t == SQL_DOUBLE || t == SQL_FLOAT || t == SQL_REAL) {
            double v = 0;
            if (!SQL_SUCCEEDED(SQLGetData(m_stmt, col, SQL_C_DOUBLE, &v, 0, &ind))) continue;
            if (ind != SQL_NULL_DATA) m_row[c] = v;
        } else {
            // text (and everything else in its text form), read in pieces of any length
            buf.resize(4096);
            qsizetype have = 0;
            for (;;) {
                SQLRETURN rc = SQLGetData(m_stmt, col, SQL_C_CHAR, buf.data() + have, SQLLEN(buf.size() - have), &ind);
                if (rc == SQL_NO_DATA) break;
                if (!SQL_SUCCEEDED(rc) || ind == SQL_NULL_DATA) break;
                qsizetype room = buf.size() - have - 1;
                if (rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind > room)) {
                    have += room;
                    buf.resize(std::min<qsizetype>(buf.size() * 2, kMaxFieldBytes + 1));
                    if (have >= kMaxFieldBytes) break;
                    continue;
                }
                have += std::min<qsizetype>(ind, room);
                break;
            }
            if (ind != SQL_NULL_DATA) m_row[c] = QString::fromUtf8(buf.constData(), have);
        }
    }
    m_haveRow = true;
    return true;
}

bool OdbcRecordset::FetchForward(int64_t n)
{
    // a forward-only cursor reaches an earlier record by running the query again
    if (n <= m_cursorRow) {
        if (!Execute()) return false;
    }
    while (m_cursorRow < n) {
        SQLRETURN rc = SQLFetch(m_stmt);
        if (!SQL_SUCCEEDED(rc)) return false;
        ++m_cursorRow;
    }
    return ReadRow();
}

bool OdbcRecordset::FetchRecord(Fetch op, int64_t n)
{
    m_haveRow = false;
    if (!m_stmt || !m_executed) return false;
    bool ok = false;
    int64_t target = 0;
    if (m_scrollable) {
        SQLSMALLINT orient = SQL_FETCH_NEXT;
        SQLLEN offset = 0;
        switch (op) {
        case Fetch::First: orient = SQL_FETCH_FIRST; break;
        case Fetch::Next: orient = SQL_FETCH_NEXT; break;
        case Fetch::Prior: orient = SQL_FETCH_PRIOR; break;
        case Fetch::Last: orient = SQL_FETCH_LAST; break;
        case Fetch::Absolute: orient = SQL_FETCH_ABSOLUTE; offset = SQLLEN(n); break;
        }
        if (op == Fetch::Last && m_count < 0) {
            // the number of the last record: count once (drivers rarely know a row number)
            int64_t count = 0;
            SQLRETURN rc = SQLFetchScroll(m_stmt, SQL_FETCH_FIRST, 0);
            while (SQL_SUCCEEDED(rc)) {
                ++count;
                rc = SQLFetchScroll(m_stmt, SQL_FETCH_NEXT, 0);
            }
            m_count = count;
        }
        ok = SQL_SUCCEEDED(SQLFetchScroll(m_stmt, orient, offset)) && ReadRow();
        if (ok) {
            switch (op) {
            case Fetch::First: m_record = 1; break;
            case Fetch::Next: ++m_record; break;
            case Fetch::Prior: --m_record; break;
            case Fetch::Last: m_record = m_count; break;
            case Fetch::Absolute: m_record = n; break;
            }
        } else if (op == Fetch::Next) {
            m_count = m_record;
        }
        return ok;
    }
    switch (op) {
    case Fetch::First: target = 1; break;
    case Fetch::Next: target = m_record + 1; break;
    case Fetch::Prior: target = m_record - 1; break;
    case Fetch::Absolute: target = n; break;
    case Fetch::Last: {
        // count to the end, then step to the last record
        if (!Execute()) return false;
        int64_t count = 0;
        while (SQL_SUCCEEDED(SQLFetch(m_stmt))) ++count;
        m_cursorRow = count + 1;
        target = count;
        break;
    }
    }
    if (target < 1) return false;
    ok = FetchForward(target);
    if (ok) m_record = target;
    return ok;
}

QVariant OdbcRecordset::Value(int field) const
{
    if (!m_haveRow || field < 0 || size_t(field) >= m_row.size()) return QVariant();
    return m_row[size_t(field)];
}

} // namespace marlo::db
