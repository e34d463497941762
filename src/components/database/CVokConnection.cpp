/*
 * Turns connection texts into targets, opens them and makes recordsets and table lists from them.
 * ConnectionTarget::Parse sorts a text into query file, ASCII data or ODBC;
 * CVokOpenConnection::Open checks that target and connects where ODBC is needed, and MakeRecordset
 * then builds each recordset, leaving its outcome in m_error and m_errorCode. Attributes from a
 * document or a query file pass the document check before a connection is made. New automation
 * objects start with one reference, which is either handed to the caller or released after a
 * collection has taken its own.
 */
#include "components/database/CVokConnection.h"

#include "components/database/AsciiSource.h"
#include "components/database/CVokRecordset.h"
#include "components/database/OdbcConnection.h"
#include "components/database/SafeFile.h"
#include "components/database/VokDatabaseIds.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace marlo::db {

namespace {

// A name given without folder, put in a folder, both in the form they were given (a stored
// "C:\\Data" folder keeps its "\\").
bool IsAbsoluteStored(const QString& path)
{
    return path.startsWith(u'/') || path.startsWith(u'\\') || (path.size() >= 2 && path[1] == u':');
}

QString InFolder(const QString& file, const QString& folder)
{
    if (file.isEmpty() || folder.isEmpty() || IsAbsoluteStored(file)) return file;
    QString f = folder.trimmed();
    // The separator follows the folder's own style: C:\Data with a.csv gives C:\Data\a.csv, while
    // a folder with a forward slash or no slash at all gets a forward slash.
    if (!f.endsWith(u'/') && !f.endsWith(u'\\')) f += f.contains(u'\\') && !f.contains(u'/') ? u'\\' : u'/';
    return f + file;
}

bool Refuse(QString* error, long* code, long why, const QString& text)
{
    if (error) *error = text;
    if (code) *code = why;
    return false;
}

} // namespace

bool ConnectionTarget::Parse(const QString& text, const QString& queryFolder, bool fromDocument, ConnectionTarget& out,
                             QString* error, long* code)
{
    // The target is reset first, but a refusal further down can leave attributes in it: it is
    // usable only when the result is true.
    out = ConnectionTarget();
    out.fromDocument = fromDocument;
    if (code) *code = kLayerOk;
    QString t = text.trimmed();
    if (t.isEmpty()) return Refuse(error, code, kLayerSource, QStringLiteral("empty connection text"));
    // a path (an existing file may have "=" in its name; attribute lists always have one)
    const QString native = FileSystemPath(t);
    if (!t.contains(u'=') || (!native.isEmpty() && QFileInfo(native).isFile())) {
        QString path = native;
        // The path as given is tried before the folder of the query. A file found in neither place
        // is still accepted under its own path, and loading it is left to
        // CVokOpenConnection::Open.
        if ((path.isEmpty() || !QFileInfo::exists(path)) && !queryFolder.isEmpty() && !IsAbsoluteStored(t)) {
            const QString inFolder = FileSystemPath(InFolder(t, queryFolder));
            if (!inFolder.isEmpty() && QFileInfo::exists(inFolder)) path = inFolder;
        }
        if (path.isEmpty())
            return Refuse(error, code, kLayerQueryFile,
                          QStringLiteral("%1: a drive letter without mapping or a network path").arg(t));
        out.kind = kKindQueryFile;
        out.queryFile = path;
        out.name = QFileInfo(path).completeBaseName();
        out.text = t;
        return true;
    }
    std::vector<ConnAttr> attrs;
    if (!ConnectionText::Parse(t, attrs, error)) {
        if (code) *code = kLayerRefused;
        return false;
    }
    QString type = ConnectionText::Value(attrs, QStringLiteral("TYPE"));
    if (type.compare(u"ASCII", Qt::CaseInsensitive) == 0) {
        const QString data = ConnectionText::Value(attrs, QStringLiteral("DataFile")).trimmed();
        const QString dsc = ConnectionText::Value(attrs, QStringLiteral("DscFile")).trimmed();
        if (data.isEmpty()) return Refuse(error, code, kLayerDataFile, QStringLiteral("no DataFile"));
        out.kind = kKindAscii;
        out.dataFile = InFolder(data, ConnectionText::Value(attrs, QStringLiteral("DataDefaultPath")));
        out.dscFile = InFolder(dsc, ConnectionText::Value(attrs, QStringLiteral("DscDefaultPath")));
        QString name = out.dataFile;
        // QFileInfo takes only forward slashes as separators on Unix, so a copy is changed to get
        // items from C:\Data\items.csv; dataFile keeps its stored form.
        name.replace(u'\\', u'/');
        out.name = QFileInfo(name).completeBaseName();
        out.text = ConnectionText::Build(attrs);
        return true;
    }
    // A list without TYPE is treated as ODBC, and OLEDB takes the same path.
    if (!type.isEmpty() && type.compare(u"ODBC", Qt::CaseInsensitive) != 0 &&
        type.compare(u"OLEDB", Qt::CaseInsensitive) != 0)
        return Refuse(error, code, kLayerRefused, QStringLiteral("unknown connection type %1").arg(type.left(64)));
    // ODBC: TYPE is ours, NAME is the older spelling of DSN
    for (const ConnAttr& a : attrs) {
        if (a.key.compare(u"TYPE", Qt::CaseInsensitive) == 0) continue;
        if (a.key.compare(u"NAME", Qt::CaseInsensitive) == 0) {
            // TYPE ODBC with NAME Stock and UID x gives DSN Stock and UID x, the DSN in front.
            // When a DSN is given as well, NAME is dropped.
            if (!ConnectionText::Find(attrs, QStringLiteral("DSN"))) out.odbc.insert(out.odbc.begin(), {QStringLiteral("DSN"), a.value});
            continue;
        }
        out.odbc.push_back(a);
    }
    // The check comes after TYPE and NAME are dealt with, so it sees the list that Open will use.
    const bool ok = fromDocument ? OdbcConnection::CheckDocumentAttributes(out.odbc, error)
                                 : OdbcConnection::CheckAttributes(out.odbc, error);
    if (!ok) {
        if (code) *code = kLayerRefused;
        return false;
    }
    out.kind = kKindOdbc;
    out.name = ConnectionText::Value(out.odbc, QStringLiteral("DSN"));
    out.text = ConnectionText::WithoutPassword(out.odbc);
    return true;
}

// ---- stored definition

BEGIN_DISPATCH_MAP(CVokConnection, CCmdTarget)
    DISP_PROPERTY_EX_ID(CVokConnection, "Name", dispid::kConnName, GetName, SetNotSupported, VT_BSTR)
    DISP_PROPERTY_EX_ID(CVokConnection, "Connect", dispid::kConnText, GetText, SetNotSupported, VT_BSTR)
    DISP_PROPERTY_EX_ID(CVokConnection, "ConnectionString", dispid::kConnSetText, GetText, SetText, VT_BSTR)
    DISP_PROPERTY_EX_ID(CVokConnection, "Kind", dispid::kConnKind, GetKind, SetNotSupported, VT_I4)
END_DISPATCH_MAP()

CVokConnection::CVokConnection() { EnableAutomation(); }

void CVokConnection::SetText(const CString& text)
{
    m_raw = text.qstr();
    // A text that cannot be used leaves kind 0 and no name: it is never stored. Stored
    // connections come from label files (their text form's "Database connections"), so they
    // pass the document rules.
    if (!ConnectionTarget::Parse(m_raw, QString(), true, m_target, nullptr)) m_target = ConnectionTarget();
    // The name depends on the text, so collections that hold this item must rebuild their index
    // before the next lookup by name.
    NameChanged();
}

// ---- open connection

BEGIN_DISPATCH_MAP(CVokOpenConnection, CCmdTarget)
    DISP_PROPERTY_EX_ID(CVokOpenConnection, "Name", dispid::kConnName, GetName, SetNotSupported, VT_BSTR)
    DISP_PROPERTY_EX_ID(CVokOpenConnection, "Connect", dispid::kConnText, GetText, SetNotSupported, VT_BSTR)
    DISP_PROPERTY_EX_ID(CVokOpenConnection, "Tables", dispid::kConnTables, GetTables, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CVokOpenConnection, "Recordsets", dispid::kConnRecordsets, GetRecordsets, SetNotSupported, VT_DISPATCH)
    DISP_FUNCTION_ID(CVokOpenConnection, "OpenRecordset", dispid::kConnOpenRecordset, OpenRecordset, VT_DISPATCH, VTS_BSTR VTS_I4 VTS_I4, "source type options")
    DISP_PROPERTY_EX_ID(CVokOpenConnection, "Kind", dispid::kConnKind, GetKind, SetNotSupported, VT_I4)
    DISP_PROPERTY_EX_ID(CVokOpenConnection, "ErrorCode", dispid::kErrorCode, GetErrorCode, SetNotSupported, VT_I4)
    DISP_PROPERTY_EX_ID(CVokOpenConnection, "ErrorText", dispid::kErrorText, GetErrorText, SetNotSupported, VT_BSTR)
END_DISPATCH_MAP()

CVokOpenConnection::CVokOpenConnection(const ConnectionTarget& target, long options) : m_target(target), m_options(options)
{
    EnableAutomation();
}

CVokOpenConnection::~CVokOpenConnection()
{
    if (m_recordsets) m_recordsets->InternalRelease();
}

CVokOpenConnection* CVokOpenConnection::Open(const ConnectionTarget& target, long options, QString* error, long* code)
{
    // The deleter drops the first reference, so each failure below destroys the half-made
    // connection. On success release() passes that reference to the caller.
    std::unique_ptr<CVokOpenConnection, void (*)(CVokOpenConnection*)> c(
        new CVokOpenConnection(target, options), [](CVokOpenConnection* p) { p->InternalRelease(); });
    auto fail = [&](long why, const QString& text) -> CVokOpenConnection* {
        if (error) *error = text;
        if (code) *code = why;
        return nullptr;
    };
    // a regular file (never a device or a FIFO), in the file-system form of its stored name
    auto regular = [](const QString& stored, QString* why) {
        const QString native = FileSystemPath(stored, why);
        if (native.isEmpty()) return false;
        if (!QFileInfo(native).isFile()) {
            *why = QFileInfo::exists(native) ? QStringLiteral("%1 is not a regular file").arg(stored)
                                             : QStringLiteral("no file %1").arg(stored);
            return false;
        }
        return true;
    };
    QString why;
    switch (target.kind) {
    case kKindAscii:
        // For ASCII nothing is kept open: the files are only looked at here and read in
        // MakeRecordset.
        if (!regular(target.dataFile, &why)) return fail(kLayerDataFile, why);
        if (!target.dscFile.isEmpty() && !regular(target.dscFile, &why)) return fail(kLayerDscFile, why);
        break;
    case kKindQueryFile: {
        // Loading, both checks and then the connection must keep this order, so that no refused
        // attribute or query gets as far as a data source. One query that does not only read
        // refuses the whole file.
        if (!c->m_query.Load(target.queryFile, &why)) return fail(kLayerQueryFile, why);
        // a query file is a file like a label: its attributes pass the allow-list, its queries only read
        if (!OdbcConnection::CheckDocumentAttributes(c->m_query.Connection(), &why)) return fail(kLayerRefused, why);
        for (const QueryDefinition& q : c->m_query.Queries())
            if (!OdbcConnection::IsReadOnlyStatement(q.sql, &why)) return fail(kLayerRefused, q.name + QStringLiteral(": ") + why);
        c->m_odbc = std::make_shared<OdbcConnection>();
        // The second argument has the place of fromDocument in the ODBC case: a query file is
        // treated as a document wherever it came from.
        if (!c->m_odbc->Open(c->m_query.Connection(), true)) return fail(kLayerSource, c->m_odbc->LastError());
        break;
    }
    case kKindOdbc:
        c->m_odbc = std::make_shared<OdbcConnection>();
        if (!c->m_odbc->Open(target.odbc, target.fromDocument)) {
            // Open tells only that it failed, so the check runs again to separate refused
            // attributes from a source that could not be opened; the message still comes from
            // LastError.
            QString dummy;
            const bool refused = target.fromDocument ? !OdbcConnection::CheckDocumentAttributes(target.odbc, &dummy)
                                                     : !OdbcConnection::CheckAttributes(target.odbc, &dummy);
            return fail(refused ? kLayerRefused : kLayerSource, c->m_odbc->LastError());
        }
        break;
    default:
        return fail(kLayerSource, QStringLiteral("no connection"));
    }
    return c.release();
}

CVokRecordset* CVokOpenConnection::MakeRecordset(const QString& source, long kind, long flags)
{
    // Both members describe only the latest call, so the result of the one before is cleared
    // first. Calls made by GetTables and GetRecordsets overwrite them too.
    m_error.clear();
    m_errorCode = kLayerOk;
    auto fail = [&](long why, const QString& text) -> CVokRecordset* {
        m_error = text;
        m_errorCode = why;
        return nullptr;
    };
    if (m_target.kind == kKindAscii) {
        // an ASCII connection has one set of records: its data file
        if (!source.isEmpty()) return fail(kLayerRefused, QStringLiteral("an ASCII source takes no query"));
        AsciiDescriptor layout = AsciiDescriptor::PlainCsv();
        QString why;
        if (!m_target.dscFile.isEmpty() && !AsciiDescriptor::Load(m_target.dscFile, layout, &why))
            return fail(kLayerDscFile, why);
        auto src = std::make_unique<AsciiSource>();
        if (!src->Open(m_target.dataFile, layout)) return fail(kLayerDataFile, src->LastError());
        CVokRecordset* rs = new CVokRecordset(std::move(src), nullptr, nullptr, m_target.name, QString(), m_options);
        rs->SetProperty(CString(u"DscFile"), CString(m_target.dscFile));
        rs->SetProperty(CString(u"DataFile"), CString(m_target.dataFile));
        return rs;
    }
    if (!m_odbc) return fail(kLayerSource, QStringLiteral("not connected"));
    QString name, sql;
    if (m_target.kind == kKindQueryFile) {
        // the query of that name, or the only one
        const std::vector<QueryDefinition>& qs = m_query.Queries();
        // An empty source picks a query only when the file has exactly one. Names are compared
        // without case, and of several equal ones the last wins, as the loop runs on.
        for (const QueryDefinition& q : qs)
            if (source.isEmpty() ? qs.size() == 1 : q.name.compare(source, Qt::CaseInsensitive) == 0) {
                name = q.name;
                sql = q.sql;
            }
        if (sql.isEmpty()) return fail(kLayerSource, QStringLiteral("no query %1 in %2").arg(source, m_target.queryFile));
    } else if (kind == kRecordsetTable) {
        QString t = source;
        // A closing bracket in the name would end the quoted identifier, so it is doubled: a]b
        // gives SELECT * FROM [a]]b].
        t.replace(QStringLiteral("]"), QStringLiteral("]]"));
        name = source;
        sql = QStringLiteral("SELECT * FROM [") + t + u']';
    } else if (kind == kRecordsetSql) {
        name = source;
        sql = source;
    } else {
        return fail(kLayerSource, QStringLiteral("unknown recordset kind %1").arg(kind));
    }
    std::unique_ptr<OdbcRecordset> q = m_odbc->Query(sql, {}, (flags & kRecordsetDeferred) != 0);
    if (!q) return fail(m_odbc->LastQueryRefused() ? kLayerRefused : kLayerSource, m_odbc->LastError());
    OdbcRecordset* typed = q.get();
    return new CVokRecordset(std::move(q), typed, m_odbc, name, sql, m_options);
}

LPDISPATCH CVokOpenConnection::OpenRecordset(const CString& source, long kind, long flags)
{
    CVokRecordset* rs = MakeRecordset(source.qstr(), kind, flags);
    // FALSE adds no reference: the one from creation goes to the caller. Null means that
    // m_errorCode holds the reason.
    return rs ? rs->GetIDispatch(FALSE) : nullptr;
}

LPDISPATCH CVokOpenConnection::GetTables()
{
    CVokCollection* tables = new CVokCollection;
    auto add = [&](const QString& name, std::function<std::vector<FieldInfo>()> columns) {
        CVokTable* t = new CVokTable(name, std::move(columns));
        tables->Add(t);
        // Add has taken its own reference, so the one from creation is given back and the
        // collection alone keeps the table.
        t->InternalRelease();
    };
    if (m_odbc) {
        // The callable holds a share of the connection, so it can still ask for columns after this
        // object is gone.
        std::shared_ptr<OdbcConnection> odbc = m_odbc;
        for (const QString& name : m_odbc->Tables()) add(name, [odbc, name] { return odbc->Columns(name); });
    } else if (m_target.kind == kKindAscii) {
        if (CVokRecordset* rs = MakeRecordset(QString(), kRecordsetTable, 0)) {
            // The fields are copied because the recordset that supplied them is released at once.
            // If it cannot be made, the list stays empty and m_error says why.
            std::vector<FieldInfo> cols = rs->Source()->Fields();
            add(m_target.name, [cols] { return cols; });
            rs->InternalRelease();
        }
    }
    return tables->GetIDispatch(FALSE);
}

LPDISPATCH CVokOpenConnection::GetRecordsets()
{
    if (!m_recordsets) {
        m_recordsets = new CVokCollection;
        if (m_target.kind == kKindQueryFile) {
            for (const QueryDefinition& q : m_query.Queries()) {
                // The collection is built once and kept. A query whose recordset cannot be made is
                // left out, and a later one that works clears its error.
                if (CVokRecordset* rs = MakeRecordset(q.name, kRecordsetSql, 0)) {
                    m_recordsets->Add(rs);
                    rs->InternalRelease();
                }
            }
        }
    }
    // TRUE adds a reference for the caller, as m_recordsets keeps its own until the destructor.
    return m_recordsets->GetIDispatch(TRUE);
}

} // namespace marlo::db
