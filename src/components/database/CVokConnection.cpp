#include "components/database/CVokConnection.h"

#include "components/database/AsciiSource.h"
#include "components/database/CVokRecordset.h"
#include "components/database/OdbcConnection.h"
#include "components/database/VokDatabaseIds.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace marlo::db {

namespace {

// Stored names may use "\" as separator; files are opened with "/".
QString LocalPath(const QString& path)
{
    QString p = path.trimmed();
    p.replace(u'\\', u'/');
    return p;
}

QString InFolder(const QString& file, const QString& folder)
{
    if (file.isEmpty() || folder.isEmpty() || QFileInfo(file).isAbsolute()) return file;
    return QDir(LocalPath(folder)).filePath(file);
}

} // namespace

bool ConnectionTarget::Parse(const QString& text, const QString& queryFolder, ConnectionTarget& out, QString* error)
{
    out = ConnectionTarget();
    QString t = text.trimmed();
    if (t.isEmpty()) {
        if (error) *error = QStringLiteral("empty connection text");
        return false;
    }
    // a path (an existing file may have "=" in its name; attribute lists always have one)
    if (!t.contains(u'=') || QFileInfo(LocalPath(t)).isFile()) {
        QString path = LocalPath(t);
        if (!QFileInfo::exists(path) && !queryFolder.isEmpty()) {
            QString inFolder = InFolder(path, queryFolder);
            if (QFileInfo::exists(inFolder)) path = inFolder;
        }
        out.kind = kKindQueryFile;
        out.queryFile = path;
        out.name = QFileInfo(path).completeBaseName();
        out.text = t;
        return true;
    }
    std::vector<ConnAttr> attrs;
    if (!ConnectionText::Parse(t, attrs, error)) return false;
    QString type = ConnectionText::Value(attrs, QStringLiteral("TYPE"));
    if (type.compare(u"ASCII", Qt::CaseInsensitive) == 0) {
        QString data = LocalPath(ConnectionText::Value(attrs, QStringLiteral("DataFile")));
        QString dsc = LocalPath(ConnectionText::Value(attrs, QStringLiteral("DscFile")));
        if (data.isEmpty()) {
            if (error) *error = QStringLiteral("no DataFile");
            return false;
        }
        out.kind = kKindAscii;
        out.dataFile = InFolder(data, ConnectionText::Value(attrs, QStringLiteral("DataDefaultPath")));
        out.dscFile = InFolder(dsc, ConnectionText::Value(attrs, QStringLiteral("DscDefaultPath")));
        out.name = QFileInfo(out.dataFile).completeBaseName();
        out.text = ConnectionText::Build(attrs);
        return true;
    }
    if (!type.isEmpty() && type.compare(u"ODBC", Qt::CaseInsensitive) != 0 &&
        type.compare(u"OLEDB", Qt::CaseInsensitive) != 0) {
        if (error) *error = QStringLiteral("unknown connection type %1").arg(type);
        return false;
    }
    // ODBC: TYPE is ours, NAME is the older spelling of DSN
    for (const ConnAttr& a : attrs) {
        if (a.key.compare(u"TYPE", Qt::CaseInsensitive) == 0) continue;
        if (a.key.compare(u"NAME", Qt::CaseInsensitive) == 0) {
            if (!ConnectionText::Find(attrs, QStringLiteral("DSN"))) out.odbc.insert(out.odbc.begin(), {QStringLiteral("DSN"), a.value});
            continue;
        }
        out.odbc.push_back(a);
    }
    if (!OdbcConnection::CheckAttributes(out.odbc, error)) return false;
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
    // a text that cannot be used leaves kind 0 and no name: it is never stored
    if (!ConnectionTarget::Parse(m_raw, QString(), m_target, nullptr)) m_target = ConnectionTarget();
}

// ---- open connection

BEGIN_DISPATCH_MAP(CVokOpenConnection, CCmdTarget)
    DISP_PROPERTY_EX_ID(CVokOpenConnection, "Name", dispid::kConnName, GetName, SetNotSupported, VT_BSTR)
    DISP_PROPERTY_EX_ID(CVokOpenConnection, "Connect", dispid::kConnText, GetText, SetNotSupported, VT_BSTR)
    DISP_PROPERTY_EX_ID(CVokOpenConnection, "Tables", dispid::kConnTables, GetTables, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CVokOpenConnection, "Recordsets", dispid::kConnRecordsets, GetRecordsets, SetNotSupported, VT_DISPATCH)
    DISP_FUNCTION_ID(CVokOpenConnection, "OpenRecordset", dispid::kConnOpenRecordset, OpenRecordset, VT_DISPATCH, VTS_BSTR VTS_I4 VTS_I4)
    DISP_PROPERTY_EX_ID(CVokOpenConnection, "Kind", dispid::kConnKind, GetKind, SetNotSupported, VT_I4)
END_DISPATCH_MAP()

CVokOpenConnection::CVokOpenConnection(const ConnectionTarget& target, long options) : m_target(target), m_options(options)
{
    EnableAutomation();
}

CVokOpenConnection::~CVokOpenConnection()
{
    if (m_recordsets) m_recordsets->InternalRelease();
}

CVokOpenConnection* CVokOpenConnection::Open(const ConnectionTarget& target, long options, QString* error)
{
    std::unique_ptr<CVokOpenConnection, void (*)(CVokOpenConnection*)> c(
        new CVokOpenConnection(target, options), [](CVokOpenConnection* p) { p->InternalRelease(); });
    auto fail = [&](const QString& why) -> CVokOpenConnection* {
        if (error) *error = why;
        return nullptr;
    };
    switch (target.kind) {
    case kKindAscii:
        if (!QFileInfo::exists(target.dataFile)) return fail(QStringLiteral("no data file %1").arg(target.dataFile));
        if (!target.dscFile.isEmpty() && !QFileInfo::exists(target.dscFile))
            return fail(QStringLiteral("no descriptor file %1").arg(target.dscFile));
        break;
    case kKindQueryFile: {
        QString why;
        if (!c->m_query.Load(target.queryFile, &why)) return fail(why);
        if (!OdbcConnection::CheckAttributes(c->m_query.Connection(), &why)) return fail(why);
        c->m_odbc = std::make_shared<OdbcConnection>();
        if (!c->m_odbc->Open(c->m_query.Connection())) return fail(c->m_odbc->LastError());
        break;
    }
    case kKindOdbc:
        c->m_odbc = std::make_shared<OdbcConnection>();
        if (!c->m_odbc->Open(target.odbc)) return fail(c->m_odbc->LastError());
        break;
    default:
        return fail(QStringLiteral("no connection"));
    }
    return c.release();
}

CVokRecordset* CVokOpenConnection::MakeRecordset(const QString& source, long kind, long flags)
{
    m_error.clear();
    if (m_target.kind == kKindAscii) {
        // an ASCII connection has one set of records: its data file
        if (!source.isEmpty()) {
            m_error = QStringLiteral("an ASCII source takes no query");
            return nullptr;
        }
        AsciiDescriptor layout = AsciiDescriptor::PlainCsv();
        if (!m_target.dscFile.isEmpty() && !AsciiDescriptor::Load(m_target.dscFile, layout, &m_error)) return nullptr;
        auto src = std::make_unique<AsciiSource>();
        if (!src->Open(m_target.dataFile, layout)) {
            m_error = src->LastError();
            return nullptr;
        }
        CVokRecordset* rs = new CVokRecordset(std::move(src), nullptr, nullptr, m_target.name, QString(), m_options);
        rs->SetProperty(CString(u"DscFile"), CString(m_target.dscFile));
        rs->SetProperty(CString(u"DataFile"), CString(m_target.dataFile));
        return rs;
    }
    if (!m_odbc) return nullptr;
    QString name, sql;
    if (m_target.kind == kKindQueryFile) {
        // the query of that name, or the only one
        const std::vector<QueryDefinition>& qs = m_query.Queries();
        for (const QueryDefinition& q : qs)
            if (source.isEmpty() ? qs.size() == 1 : q.name.compare(source, Qt::CaseInsensitive) == 0) {
                name = q.name;
                sql = q.sql;
            }
        if (sql.isEmpty()) {
            m_error = QStringLiteral("no query %1 in %2").arg(source, m_target.queryFile);
            return nullptr;
        }
    } else if (kind == kRecordsetTable) {
        QString t = source;
        t.replace(QStringLiteral("]"), QStringLiteral("]]"));
        name = source;
        sql = QStringLiteral("SELECT * FROM [") + t + u']';
    } else if (kind == kRecordsetSql) {
        name = source;
        sql = source;
    } else {
        m_error = QStringLiteral("unknown recordset kind %1").arg(kind);
        return nullptr;
    }
    std::unique_ptr<OdbcRecordset> q = m_odbc->Query(sql, {}, (flags & kRecordsetDeferred) != 0);
    if (!q) {
        m_error = m_odbc->LastError();
        return nullptr;
    }
    OdbcRecordset* typed = q.get();
    return new CVokRecordset(std::move(q), typed, m_odbc, name, sql, m_options);
}

LPDISPATCH CVokOpenConnection::OpenRecordset(const CString& source, long kind, long flags)
{
    CVokRecordset* rs = MakeRecordset(source.qstr(), kind, flags);
    return rs ? rs->GetIDispatch(FALSE) : nullptr;
}

LPDISPATCH CVokOpenConnection::GetTables()
{
    CVokCollection* tables = new CVokCollection;
    auto add = [&](const QString& name, std::function<std::vector<FieldInfo>()> columns) {
        CVokTable* t = new CVokTable(name, std::move(columns));
        tables->Add(t);
        t->InternalRelease();
    };
    if (m_odbc) {
        std::shared_ptr<OdbcConnection> odbc = m_odbc;
        for (const QString& name : m_odbc->Tables()) add(name, [odbc, name] { return odbc->Columns(name); });
    } else if (m_target.kind == kKindAscii) {
        if (CVokRecordset* rs = MakeRecordset(QString(), kRecordsetTable, 0)) {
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
                if (CVokRecordset* rs = MakeRecordset(q.name, kRecordsetSql, 0)) {
                    m_recordsets->Add(rs);
                    rs->InternalRelease();
                }
            }
        }
    }
    return m_recordsets->GetIDispatch(TRUE);
}

} // namespace marlo::db
