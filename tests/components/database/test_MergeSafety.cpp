// Hostile merge sources as a label file, its text form or a query file can name them: connection
// attributes that load a library or reach a file, statements that change data, devices and
// FIFOs in place of files, a data file that changes under a run, and texts large enough to
// show quadratic parsing. Each is refused with an error, quickly, and leaves no trace.
#include "DbFixture.h"
#include "DispCall.h"
#include "Growth.h"

#include "components/database/AsciiDescriptor.h"
#include "components/database/AsciiSource.h"
#include "components/database/ConnectionText.h"
#include "components/database/CVokWorkspace.h"
#include "components/database/OdbcConnection.h"
#include "components/database/QueryFile.h"
#include "components/database/VokDatabaseIds.h"
#include "platform/automation/COleObjectFactory.h"
#include "platform/system/Paths.h"

#include <QtCore/QElapsedTimer>

#include <map>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace marlo::db;
using namespace marlo::db::dispid;
using dbtest::Env;
using dbtest::Get;
using dbtest::Method;
using dbtest::NewWorkspace;
using dbtest::Put;
using dbtest::Var;

namespace {

// The marker library: a shared object whose loading leaves a file behind.
struct Marker {
    QString library, marker;
};

const Marker& MarkerLibrary()
{
    static Marker m = [] {
        Env* e = Env::Get();
        Marker r{e->dir + "/evil.so", e->dir + "/evil.loaded"};
        // the mechanism itself: a second copy, loaded on purpose, does leave its marker
        const QString control = e->dir + "/control.so", controlMarker = e->dir + "/control.loaded";
        EXPECT_TRUE(dbtest::BuildMarkerLibrary(e->dir, control, controlMarker));
        EXPECT_TRUE(dbtest::BuildMarkerLibrary(e->dir, r.library, r.marker));
        void* h = dlopen(control.toUtf8().constData(), RTLD_NOW);
        EXPECT_TRUE(h);
        EXPECT_TRUE(QFile::exists(controlMarker));
        return r;
    }();
    return m;
}

QString MakeFifo(const QString& path)
{
    ::unlink(path.toUtf8().constData());
    EXPECT_EQ(::mkfifo(path.toUtf8().constData(), 0600), 0);
    return path;
}

} // namespace

TEST(MergeSafety, HostileInputsAreRefused)
{
    Env* e = Env::Get();
    const Marker& m = MarkerLibrary();
    const QByteArray before = dbtest::Sha(e->db);
    const QString fifo = MakeFifo(e->dir + "/pipe.txt");
    const QString devLink = e->dir + "/zero.txt";
    QFile::remove(devLink);
    ASSERT_TRUE(QFile::link("/dev/zero", devLink));
    dbtest::WriteFile(e->dir + "/evil.qnq", "[Connection]\nDSN=merge\nLoadExt=" + m.library.toUtf8() + "\n[Query]\nSQL=SELECT 1 AS one\n");
    dbtest::WriteFile(e->dir + "/delete.qnq", "[Connection]\nDSN=merge\n[Query]\nSQL=DELETE FROM t\n");
    dbtest::WriteFile(e->dir + "/two.qnq", "[Connection]\nDSN=merge\n[Query A]\nSQL=SELECT 1 AS one\n[Query B]\nSQL=DROP TABLE t\n");

    Var ws = NewWorkspace();
    QElapsedTimer clock;
    clock.start();

    // connection texts from a label file
    struct TextCase {
        QString text;
        long code;
    } texts[] = {
        {"DSN=merge;LoadExt=" + m.library, kLayerRefused},
        {"TYPE=ODBC;NAME=merge;LoadExt={" + m.library + "}", kLayerRefused},
        {"DSN=merge;Database=" + e->dir + "/created.db", kLayerRefused},
        {"DSN=merge;Tracefile=" + e->dir + "/trace.log", kLayerRefused},
        {"DSN=merge;Unknown=1", kLayerRefused},
        {"DSN=merge;Timeout=1;JournalMode=WAL", kLayerRefused},
        {"DSN=merge;Timeout=1000;x", kLayerRefused},
        {"DSN=merge;Timeout={1;LoadExt=x}", kLayerRefused},
        {e->dir + "/evil.qnq", kLayerRefused},
        {e->dir + "/delete.qnq", kLayerRefused},
        {e->dir + "/two.qnq", kLayerRefused},
        {"/dev/zero", kLayerQueryFile},
        {fifo, kLayerQueryFile},
        {devLink, kLayerQueryFile},
        {"Type=ASCII;DataFile=/dev/zero", kLayerDataFile},
        {"Type=ASCII;DataFile=" + fifo, kLayerDataFile},
        {"Type=ASCII;DataFile=" + devLink, kLayerDataFile},
        {"Type=ASCII;DscFile=" + fifo + ";DataFile=" + e->csv, kLayerDscFile},
        {"Type=ASCII;DscFile=/dev/zero;DataFile=" + e->csv, kLayerDscFile},
    };
    for (const TextCase& c : texts) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_FALSE(Method(ws.Disp(), kWsOpenConnection, {c.text, kOpenFromDocument, 0x2F}).Disp());
        EXPECT_EQ(Get(ws.Disp(), kErrorCode).Long(), c.code);
        EXPECT_FALSE(Get(ws.Disp(), kErrorText).Text().isEmpty());
        // an open by name is a document's too
        EXPECT_FALSE(Method(ws.Disp(), kWsOpenConnection, {c.text, kOpenByName, 0}).Disp());
    }
    // a stored connection with such a text is never kept: its kind stays 0
    RegisterDatabaseClasses();
    for (const QString& text : {"DSN=merge;LoadExt=" + m.library, QString("DSN=merge;Tracefile=/tmp/x")}) {
        CLSID clsid;
        ASSERT_EQ(CLSIDFromProgID(kProgIdConnection, &clsid), S_OK);
        IDispatch* d = nullptr;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
        Var def;
        def.v.vt = VT_DISPATCH;
        def.v.pdispVal = d;
        Put(def.Disp(), kConnSetText, Var(text));
        EXPECT_EQ(Get(def.Disp(), kConnKind).Long(), kKindNone);
    }

    // statements on a document's connection: only reads pass
    Var conn = Method(ws.Disp(), kWsOpenConnection, {"DSN=merge;UID=reader;PWD=x;Timeout=2000", kOpenFromDocument, 0x2F});
    ASSERT_TRUE(conn.Disp()) << Get(ws.Disp(), kErrorText).Text().toStdString();
    for (const char* sql : {"DELETE FROM t", "UPDATE t SET label='x'", "DROP TABLE t", "ATTACH DATABASE 'x.db' AS x",
                            "PRAGMA writable_schema=1", "WITH x AS (SELECT 1) DELETE FROM t", "SELECT * INTO t2 FROM t",
                            "select load_extension('/tmp/evil.so')", "INSERT INTO t VALUES(1,'x')", "REPLACE INTO t VALUES(1,'x')",
                            "/* SELECT */ DELETE FROM t", "VACUUM", "CREATE TABLE u(a)"}) {
        SCOPED_TRACE(sql);
        EXPECT_FALSE(Method(conn.Disp(), kConnOpenRecordset, {sql, 4, 0x600}).Disp());
        EXPECT_EQ(Get(conn.Disp(), kErrorCode).Long(), kLayerRefused);
    }
    for (const char* sql : {"SELECT [label] FROM [t]", "  SELECT 'delete' AS d", "WITH x AS (SELECT 1 AS a) SELECT a FROM x",
                            "-- note\nSELECT [update] FROM (SELECT 1 AS [update])"}) {
        SCOPED_TRACE(sql);
        EXPECT_TRUE(Method(conn.Disp(), kConnOpenRecordset, {sql, 4, 0x600}).Disp()) << Get(conn.Disp(), kErrorText).Text().toStdString();
    }
    conn = Var();

    EXPECT_LT(clock.elapsed(), 30000); // a hang guard: nothing blocked on the FIFO or read a device
    EXPECT_FALSE(QFile::exists(m.marker)) << "a library was loaded";
    EXPECT_FALSE(QFile::exists(e->dir + "/created.db"));
    EXPECT_FALSE(QFile::exists(e->dir + "/trace.log"));
    EXPECT_EQ(dbtest::Sha(e->db), before);

    // A client's own text keeps its path: a DSN with the driver's further attributes opens.
    Var client = Method(ws.Disp(), kWsOpenConnection, {"DSN=merge;Timeout=1000;NoTXN=1", 0, 0});
    EXPECT_TRUE(client.Disp()) << Get(ws.Disp(), kErrorText).Text().toStdString();
    // and its queries are its own
    EXPECT_TRUE(Method(client.Disp(), kConnOpenRecordset, {"SELECT 1 AS one", 4, 0}).Disp());
}

TEST(MergeSafety, ReadOnlyStatementCheck)
{
    struct Case {
        const char* sql;
        bool ok;
    } cases[] = {
        {"SELECT 1", true},
        {"select [a] from [b] where [c]='DROP TABLE x;'", true},
        {"SELECT \"insert\" FROM t", true},
        {"SELECT replace(name, 'a', 'b') FROM t", true},
        {"WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<3) SELECT x FROM n", true},
        {"SELECT 1;", true},
        {"SELECT 1; SELECT 2", false},
        {"SELECT * FROM t FOR UPDATE", false},
        {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", false},
        {"", false},
        {"'SELECT'", false},
        {"EXPLAIN SELECT 1", false},
        {"SELECT 'unterminated", false},
        // a name in any quoting is a function when "(" follows, after space or comments
        {"SELECT \"load_extension\", [readfile], `edit`, edit, zipfile FROM t", true},
        {"SELECT 'load_extension' AS a, [edit]+(1) FROM t", true},
        {"SELECT [ZipFile]('x.zip')", false},
        {"SELECT edit(label) FROM t", false},
        {"SELECT \"blob_export\"\t(x'41', 'f')", false},
        {"SELECT `fts3_tokenizer`('simple')", false},
        {"SELECT [read\\file]('x')", true},  // SQLite knows no escape inside brackets
        {"SELECT `read\\file`('x')", false}, // a backslash reading does
        // ODBC escape clauses: the driver rewrites them, dropping text, before SQLite reads them
        {"SELECT load_{x}extension('x')", false},
        {"SELECT {d ` 'x' }, readfile('x') -- `", false},
        {"SELECT {fn UCASE(label)} FROM t", false},
        {"SELECT [a{x}] FROM t", false},
        {"SELECT 1 /* {x} */", false},
        {"SELECT label FROM t WHERE label <> '{x}'", true},
        {"SELECT [it's], '{x}' FROM t", false},
    };
    for (const Case& c : cases) {
        QString why;
        EXPECT_EQ(OdbcConnection::IsReadOnlyStatement(QString::fromUtf8(c.sql), &why), c.ok) << c.sql;
        EXPECT_EQ(why.isEmpty(), c.ok) << c.sql;
    }
}

// A function that loads a library or reaches a file never runs from a label's or a query file's
// statement, whatever the quoting of its name, nor through a view of the database: the
// statement check refuses the name, and a SQLite connection's own compiler refuses the call.
TEST(MergeSafety, FileAndCodeFunctionsNeverRun)
{
    Env* e = Env::Get();
    const Marker& m = MarkerLibrary();
    const QString exported = e->dir + "/exported.bin";
    const QString lib = "'" + m.library + "'";
    // views that call the functions: the statement names none of them
    ASSERT_EQ(QProcess::execute("sqlite3", {e->db, "CREATE VIEW IF NOT EXISTS loader AS SELECT load_extension(" + lib + ") AS x;"
                                                   "CREATE VIEW IF NOT EXISTS exporter AS SELECT blob_export(x'41', '" + exported + "') AS x;"
                                                   "CREATE VIEW IF NOT EXISTS tokenizer AS SELECT fts3_tokenizer('simple') AS x;"}), 0);
    const QByteArray before = dbtest::Sha(e->db);
    const QString statements[] = {
        "SELECT load_extension(" + lib + ")",
        "SELECT [load_extension](" + lib + ")",
        "SELECT \"load_extension\"(" + lib + ")",
        "SELECT `load_extension`(" + lib + ")",
        "SELECT [LOAD_Extension](" + lib + ", 'sqlite3_extension_init')",
        "SELECT \"load_extension\" /* call */ (" + lib + ")",
        "SELECT `load_extension` -- call\n(" + lib + ")",
        "SELECT 1 AS a WHERE [load_extension]\n\t(" + lib + ") IS NULL",
        "WITH x AS (SELECT \"Load_Extension\"(" + lib + ") AS a) SELECT a FROM x",
        "SELECT [blob_export](x'41', '" + exported + "')",
        "SELECT \"fts3_tokenizer\"('simple')",
        "SELECT `blob_import`('" + e->db + "')",
        // escape clauses the driver rewrites into a call
        "SELECT load_{x}extension(" + lib + ")",
        "SELECT {d ` 'x' }, load_extension(" + lib + ") -- `",
        "SELECT {d /* 'x' }, load_extension(" + lib + ") -- */",
    };
    Var ws = NewWorkspace();
    Var conn = Method(ws.Disp(), kWsOpenConnection, {"DSN=merge", kOpenFromDocument, 0x2F});
    ASSERT_TRUE(conn.Disp()) << Get(ws.Disp(), kErrorText).Text().toStdString();
    int n = 0;
    for (const QString& sql : statements) {
        SCOPED_TRACE(sql.toStdString());
        EXPECT_FALSE(Method(conn.Disp(), kConnOpenRecordset, {sql, 4, 0x600}).Disp());
        EXPECT_EQ(Get(conn.Disp(), kErrorCode).Long(), kLayerRefused);
        // the same statement in a query file
        const QString qnq = e->dir + QStringLiteral("/function%1.qnq").arg(n++);
        QString lines = sql;
        lines.replace(u'\n', QStringLiteral("\nSQL="));
        dbtest::WriteFile(qnq, "[Connection]\nDSN=merge\n[Query]\nSQL=" + lines.toUtf8() + "\n");
        EXPECT_FALSE(Method(ws.Disp(), kWsOpenConnection, {qnq, 0, 0}).Disp());
        EXPECT_EQ(Get(ws.Disp(), kErrorCode).Long(), kLayerRefused);
    }
    // through a view the statement check passes the statement; the connection refuses the call
    for (const char* view : {"loader", "exporter", "tokenizer"}) {
        SCOPED_TRACE(view);
        EXPECT_FALSE(Method(conn.Disp(), kConnOpenRecordset, {QStringLiteral("SELECT x FROM [%1]").arg(view), 4, 0x600}).Disp());
        EXPECT_NE(Get(conn.Disp(), kErrorCode).Long(), 0);
    }
    // and still reads
    EXPECT_TRUE(Method(conn.Disp(), kConnOpenRecordset, {"SELECT [label], upper(label) FROM [t]", 4, 0x600}).Disp())
        << Get(conn.Disp(), kErrorText).Text().toStdString();
    conn = Var();
    EXPECT_FALSE(QFile::exists(m.marker)) << "a library was loaded";
    EXPECT_FALSE(QFile::exists(exported));
    EXPECT_EQ(dbtest::Sha(e->db), before);

    // The connection's guard is the document's alone: a client's connection opened next reaches
    // the driver's functions.
    Var client = Method(ws.Disp(), kWsOpenConnection, {"DSN=merge", 0, 0});
    ASSERT_TRUE(client.Disp());
    EXPECT_TRUE(Method(client.Disp(), kConnOpenRecordset, {"SELECT length(blob_import('" + e->csv + "')) AS n", 4, 0}).Disp())
        << Get(client.Disp(), kErrorText).Text().toStdString();
    OdbcConnection direct;
    ASSERT_TRUE(direct.Open({{"DSN", "merge"}}, true)) << direct.LastError().toStdString();
    EXPECT_TRUE(direct.Guarded());
    ASSERT_TRUE(direct.Open({{"DSN", "merge"}}, false)) << direct.LastError().toStdString();
    EXPECT_FALSE(direct.Guarded());
}

// A database whose columns are computed by the driver's file functions: a plain read of such a
// column through a document's connection neither writes nor reads a file (the compiler never
// sees the call, so it is refused as an untrusted schema's use of the function).
TEST(MergeSafety, ComputedColumnsNeverReachFiles)
{
    Env* e = Env::Get();
    const QString db = e->dir + "/computed.db", exported = e->dir + "/computed.bin";
    QFile::remove(db);
    QFile::remove(exported);
    // the schema is written as text: no tool but the driver knows the functions
    ASSERT_EQ(QProcess::execute("sqlite3", {db, "CREATE TABLE g(a TEXT, b AS (upper(a)), c AS (lower(a)));"
                                                "INSERT INTO g(a) VALUES ('x');"
                                                "PRAGMA writable_schema=ON;"
                                                "UPDATE sqlite_master SET sql = replace(replace(sql, 'upper(a)', "
                                                "'blob_export(x''41'', ''" + exported + "'')'), 'lower(a)', "
                                                "'length(blob_import(''" + e->csv + "''))') WHERE name = 'g';"}), 0);
    QFile ini(e->dir + "/odbc.ini");
    ASSERT_TRUE(ini.open(QIODevice::ReadWrite | QIODevice::Append));
    if (!ini.readAll().contains("[computed]")) ini.write("\n[computed]\nDriver=SQLite3\nDatabase=" + db.toUtf8() + "\n");
    ini.close();
    const QByteArray before = dbtest::Sha(db);

    Var ws = NewWorkspace();
    Var conn = Method(ws.Disp(), kWsOpenConnection, {"DSN=computed", kOpenFromDocument, 0x2F});
    ASSERT_TRUE(conn.Disp()) << Get(ws.Disp(), kErrorText).Text().toStdString();
    for (const char* sql : {"SELECT b FROM g", "SELECT c FROM g", "SELECT * FROM g"}) {
        SCOPED_TRACE(sql);
        Var rs = Method(conn.Disp(), kConnOpenRecordset, {QString(sql), 4, 0x600});
        EXPECT_FALSE(rs.Disp());
    }
    EXPECT_TRUE(Method(conn.Disp(), kConnOpenRecordset, {"SELECT a FROM g", 4, 0x600}).Disp())
        << Get(conn.Disp(), kErrorText).Text().toStdString();
    conn = Var();
    EXPECT_FALSE(QFile::exists(exported));
    EXPECT_EQ(dbtest::Sha(db), before);
    // the client's own connection is not the document's: the same column runs there
    Var client = Method(ws.Disp(), kWsOpenConnection, {"DSN=computed", 0, 0});
    ASSERT_TRUE(client.Disp());
    EXPECT_TRUE(Method(client.Disp(), kConnOpenRecordset, {"SELECT c FROM g", 4, 0}).Disp())
        << Get(client.Disp(), kErrorText).Text().toStdString();
}

TEST(MergeSafety, AsciiReaderStaysInsideItsRecord)
{
    Env* e = Env::Get();
    struct Case {
        QByteArray bytes;
        std::vector<std::vector<const char*>> records;
    } cases[] = {
        // the last line ends with a separator and no line break
        {"A,B\n1,", {{"1", ""}}},
        {"A,B\n1,2\n3,", {{"1", "2"}, {"3", ""}}},
        {"A,B\n\"x\",", {{"x", ""}}},
        {"A;B\n1;", {{"1", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        const QString path = e->dir + "/edge.csv";
        dbtest::WriteFile(path, c.bytes);
        AsciiSource src;
        ASSERT_TRUE(src.Open(path, AsciiDescriptor::PlainCsv()));
        for (size_t r = 0; r < c.records.size(); ++r) {
            ASSERT_TRUE(src.HasCurrent()) << r;
            for (size_t f = 0; f < c.records[r].size(); ++f) EXPECT_EQ(src.Text(int(f)), c.records[r][f]) << r << "," << f;
            EXPECT_EQ(src.MoveNext(), r + 1 < c.records.size());
        }
    }
}

// A data file cut short or added to by another program while a run reads it ends the run with
// an error instead of reading on forever: it stops before it has stepped over as many records
// as the file held.
TEST(MergeSafety, DataFileThatChangesSizeEndsTheRun)
{
    Env* e = Env::Get();
    const QString path = e->dir + "/shrinking.csv";
    QByteArray bytes = "CODE,NAME\r\n";
    int64_t records = 0;
    for (; bytes.size() < 3 * (1 << 20); ++records)
        bytes += "C" + QByteArray::number(records) + ",name of record " + QByteArray::number(records) + "\r\n";
    for (bool shrink : {true, false}) {
        SCOPED_TRACE(shrink ? "shrinks" : "grows");
        dbtest::WriteFile(path, bytes);
        AsciiSource src;
        ASSERT_TRUE(src.Open(path, AsciiDescriptor::PlainCsv()));
        ASSERT_TRUE(src.MoveNext());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        if (shrink) {
            ASSERT_TRUE(f.resize(bytes.size() / 2 + 7)); // cut inside a record
        } else {
            f.seek(f.size()), f.write("X,more\r\n");
        }
        f.close();
        int64_t steps = 0;
        while (steps <= records && src.MoveNext()) ++steps;
        EXPECT_LT(steps, records);
        EXPECT_FALSE(src.LastError().isEmpty());
        EXPECT_FALSE(src.HasCurrent());
        // every further move fails at once
        EXPECT_FALSE(src.MoveLast());
        EXPECT_FALSE(src.MoveTo(steps + 100));
    }
}

// Large texts parse in linear time: a text eight times as long takes about eight times as long
// (parsing in quadratic time took tens of seconds for a megabyte).
TEST(MergeSafety, LargeTextsParseInLinearTime)
{
    using marlo::test::GrowthRatio;
    using marlo::test::kLinearAt8x;
    Env* e = Env::Get();
    const int unit = 1 << 17; // texts of 128 KiB against texts of 1 MiB
    auto attrsOf = [](int size) {
        QString attrs;
        for (int i = 0; attrs.size() < size; ++i) attrs += QStringLiteral("K%1=value %1;").arg(i);
        return attrs;
    };
    auto noValuesOf = [](int size) {
        QString noValues = QString(size, u';');
        for (qsizetype i = 0; i < noValues.size(); i += 2) noValues[i] = u'a';
        return noValues;
    };
    auto qnqOf = [](int size) {
        QByteArray qnq = "[Connection]\nDSN=merge\n";
        for (int i = 0; qnq.size() < size - 64; ++i) qnq += "K" + QByteArray::number(i) + "=v\n";
        return qnq + "[Query]\nSQL=SELECT 1\n";
    };
    auto dscOf = [](int size) {
        QByteArray dsc = "[Format]\nLayout=Delimited\n[Fields]\n";
        for (int i = 0; dsc.size() < size; ++i) dsc += "Other" + QByteArray::number(i) + "=X\n";
        return dsc + "Field1=CODE\n";
    };
    // Each case builds its text of the given size outside the measured part.
    std::vector<ConnAttr> out;
    std::map<int, QString> attrs, noValues, equals, qnq, dsc;
    for (int scale : {1, 8}) {
        attrs[scale] = attrsOf(scale * unit);
        noValues[scale] = noValuesOf(scale * unit);
        equals[scale] = QString(scale * unit, u'=');
        qnq[scale] = QString::fromUtf8(qnqOf(scale * unit));
        dsc[scale] = QString::fromUtf8(dscOf(scale * unit));
    }
    EXPECT_LT(GrowthRatio([&](int s) { EXPECT_TRUE(ConnectionText::Parse(attrs[s], out)); }, 1, 8), kLinearAt8x);
    EXPECT_GT(out.size(), 50000u);
    EXPECT_LT(GrowthRatio([&](int s) { EXPECT_FALSE(ConnectionText::Parse(noValues[s], out)); }, 1, 8), kLinearAt8x);
    EXPECT_LT(GrowthRatio([&](int s) { EXPECT_FALSE(ConnectionText::Parse(equals[s], out)); }, 1, 8), kLinearAt8x);
    QueryFile q;
    EXPECT_LT(GrowthRatio([&](int s) { EXPECT_TRUE(q.Parse(qnq[s], nullptr)); }, 1, 8), kLinearAt8x);
    AsciiDescriptor d;
    EXPECT_LT(GrowthRatio([&](int s) { EXPECT_TRUE(AsciiDescriptor::Parse(dsc[s], d, nullptr)); }, 1, 8), kLinearAt8x);
    EXPECT_EQ(d.fields.size(), 1u);
    // a document's text or a query file of that size is refused, also in linear time
    Var ws = NewWorkspace();
    EXPECT_LT(GrowthRatio([&](int s) {
        EXPECT_FALSE(Method(ws.Disp(), kWsOpenConnection, {"DSN=merge;" + attrs[s], kOpenFromDocument, 0}).Disp());
    }, 1, 8), kLinearAt8x);
    for (int scale : {1, 8})
        dbtest::WriteFile(e->dir + QStringLiteral("/large%1.qnq").arg(scale), qnqOf(scale * unit));
    EXPECT_LT(GrowthRatio([&](int s) {
        EXPECT_FALSE(Method(ws.Disp(), kWsOpenConnection, {e->dir + QStringLiteral("/large%1.qnq").arg(s), 0, 0}).Disp());
    }, 1, 8), kLinearAt8x);
    EXPECT_EQ(Get(ws.Disp(), kErrorCode).Long(), kLayerRefused);
}

// A stored Windows path opens through a drive mapping in every open of the layer.
TEST(MergeSafety, DriveMappedPathsOpen)
{
    Env* e = Env::Get();
    marlo::SetDriveMapping(u'C', e->dir);
    Var ws = NewWorkspace();
    struct Case {
        QString text;
        long kind;
    } cases[] = {
        {"Type=ASCII;DscFile=C:\\products.dsc;DataFile=C:\\products.txt;", kKindAscii},
        {"Type=ASCII;DataFile=C:\\PRODUCTS.CSV;", kKindAscii},
        {"Type=ASCII;DscFile=products.dsc;DataFile=products.txt;DscDefaultPath=C:\\;DataDefaultPath=C:\\", kKindAscii},
        {"C:\\products.qnq", kKindQueryFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        Var conn = Method(ws.Disp(), kWsOpenConnection, {c.text, kOpenFromDocument, 0x2F});
        ASSERT_TRUE(conn.Disp()) << Get(ws.Disp(), kErrorText).Text().toStdString();
        EXPECT_EQ(Get(conn.Disp(), kConnKind).Long(), c.kind);
        Var rs = c.kind == kKindAscii ? Method(conn.Disp(), kConnOpenRecordset, {"", 1, 0x2000})
                                      : Method(Get(conn.Disp(), kConnRecordsets).Disp(), kItem, {0});
        ASSERT_TRUE(rs.Disp()) << Get(conn.Disp(), kErrorText).Text().toStdString();
        Var code = Method(Get(rs.Disp(), kRsFields).Disp(), kItem, {0});
        EXPECT_EQ(Get(code.Disp(), kFieldValue).Text(), "A-1");
        if (c.kind == kKindAscii) {
            // the recordset tells its files in the form they were given
            Var props = Get(rs.Disp(), kRsProperties);
            EXPECT_TRUE(Get(Method(props.Disp(), kItem, {"DataFile"}).Disp(), kPropValue).Text().startsWith("C:\\"));
        }
    }
    // without mapping the open fails with the file's error
    marlo::SetDriveMapping(u'C', QString());
    qputenv("MARLO_DRIVE_C", "");
    EXPECT_FALSE(Method(ws.Disp(), kWsOpenConnection, {"Type=ASCII;DataFile=C:\\products.txt;", 0, 0}).Disp());
    EXPECT_EQ(Get(ws.Disp(), kErrorCode).Long(), kLayerDataFile);
    EXPECT_FALSE(Method(ws.Disp(), kWsOpenConnection, {"C:\\products.qnq", 0, 0}).Disp());
    EXPECT_EQ(Get(ws.Disp(), kErrorCode).Long(), kLayerQueryFile);
}
