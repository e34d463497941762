// The merge database with hostile "Database" streams, stored descriptions that must come back
// as they were read, a data file that changes under a print run and drive-mapped paths.
#include "fixtures_db/XdbFixture.h"
#include "Growth.h"

#include "components/database/DbSources.h"
#include "platform/system/Paths.h"
#include "platform/system/Profile.h"

#include <QtCore/QElapsedTimer>

#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace xdbtest {

namespace {

const QString kProducts = "SELECT code AS CODE, name AS NAME, price AS PRICE FROM [products] ORDER BY rowid";

// A "Database" stream of the current version describing an open source.
QByteArray StreamInCXDatabaseSafety(const QString& connection, const QString& query, const QString& queryFile = QString(),
                  uint32_t options = 0)
{
    Bytes b;
    b.Word(1).Str("src").Word(1).Word(2).Str(connection).Str(query).Str(queryFile).Str(QString()).Dword(options);
    return b.b;
}

} // namespace

TEST_F(XdbTest, HostileStreamsAreRefused)
{
    const QString dir = Folder();
    const QString lib = dir + "/evil.so", marker = dir + "/evil.loaded";
    ASSERT_TRUE(dbtest::BuildMarkerLibrary(dir, lib, marker));
    const QString fifo = dir + "/pipe.qnq";
    ::unlink(fifo.toUtf8().constData());
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    QFile::remove(dir + "/dev.csv");
    ASSERT_TRUE(QFile::link("/dev/zero", dir + "/dev.csv"));
    const QString dbFile = dir + "/merge.db";
    const QByteArray before = Sha(dbFile);

    struct Case {
        const char* what;
        QByteArray stream;
        std::vector<WORD> errors;
    } cases[] = {
        {"LoadExt", StreamInCXDatabaseSafety("DSN=xdbmerge;LoadExt=" + lib + ";", kProducts), {1601}},
        {"older form with LoadExt", StreamInCXDatabaseSafety("TYPE=ODBC;NAME=xdbmerge;LoadExt={" + lib + "}", kProducts), {1601}},
        {"Database=", StreamInCXDatabaseSafety("DSN=xdbmerge;Database=" + dir + "/other.db", kProducts), {1601}},
        {"Tracefile=", StreamInCXDatabaseSafety("DSN=xdbmerge;Tracefile=" + dir + "/trace.log", kProducts), {1601}},
        {"unknown attribute", StreamInCXDatabaseSafety("DSN=xdbmerge;Whatever=1", kProducts), {1601}},
        {"DELETE", StreamInCXDatabaseSafety("DSN=xdbmerge;", "DELETE FROM t"), {1601}},
        {"UPDATE", StreamInCXDatabaseSafety("DSN=xdbmerge;", "UPDATE t SET label='gone'"), {1601}},
        {"DROP", StreamInCXDatabaseSafety("DSN=xdbmerge;", "DROP TABLE t"), {1601}},
        {"ATTACH", StreamInCXDatabaseSafety("DSN=xdbmerge;", "ATTACH DATABASE '" + dir + "/att.db' AS a"), {1601}},
        {"PRAGMA", StreamInCXDatabaseSafety("DSN=xdbmerge;", "PRAGMA user_version=7"), {1601}},
        {"load_extension in brackets", StreamInCXDatabaseSafety("DSN=xdbmerge;", "SELECT [load_extension]('" + lib + "') AS CODE"), {1601}},
        {"load_extension in double quotes", StreamInCXDatabaseSafety("DSN=xdbmerge;", "SELECT \"load_extension\"('" + lib + "') AS CODE"), {1601}},
        {"load_extension in backticks", StreamInCXDatabaseSafety("DSN=xdbmerge;", "SELECT `Load_Extension` /**/ ('" + lib + "') AS CODE"), {1601}},
        {"device as query file", StreamInCXDatabaseSafety("/dev/zero", QString(), "/dev/zero"), {}},
        {"FIFO as query file", StreamInCXDatabaseSafety(fifo, QString(), fifo), {}},
        {"symlink to a device as data file", StreamInCXDatabaseSafety("Type=ASCII;DataFile=" + dir + "/dev.csv;", QString()), {}},
        {"device as descriptor", StreamInCXDatabaseSafety("Type=ASCII;DscFile=/dev/zero;DataFile=" + dir + "/products.csv;", QString()), {}},
    };
    QElapsedTimer clock;
    clock.start();
    for (const Case& c : cases) {
        Errors().clear();
        CXDatabase merge(&doc);
        EXPECT_EQ(Load(merge, doc, c.stream), 0) << c.what;
        EXPECT_FALSE(merge.HasOpenRecordset()) << c.what;
        EXPECT_EQ(Errors(), c.errors) << c.what;
        // the description is kept as it was read, not run
        EXPECT_EQ(Store(merge, doc), c.stream) << c.what;
    }
    // the text form: a query file that holds a DELETE
    {
        QFile q(dir + "/wipe.qnq");
        ASSERT_TRUE(q.open(QIODevice::WriteOnly | QIODevice::Truncate));
        q.write("[Connection]\nDSN=xdbmerge\n[Query]\nSQL=DELETE FROM t\n");
    }
    const QString ini = dir + "/wipe.ini";
    WritePrivateProfileString(u"Database", u"IsOpen", u"1", CString(ini));
    WritePrivateProfileString(u"Database", u"dbFormat", u"2", CString(ini));
    WritePrivateProfileString(u"Database", u"FileOdbc", CString(dir + "/wipe.qnq"), CString(ini));
    Errors().clear();
    db->ReadWrite(&doc, CString(ini), u"Database", TRUE);
    EXPECT_FALSE(db->HasOpenRecordset());
    EXPECT_EQ(Errors(), (std::vector<WORD>{1601, 1601}));

    EXPECT_LT(clock.elapsed(), 30000); // a hang guard: nothing blocked on a FIFO or read a device
    EXPECT_FALSE(QFile::exists(marker)) << "a library was loaded";
    EXPECT_FALSE(QFile::exists(dir + "/other.db"));
    EXPECT_FALSE(QFile::exists(dir + "/trace.log"));
    EXPECT_FALSE(QFile::exists(dir + "/att.db"));
    EXPECT_EQ(Sqlite(dbFile, "SELECT n, label FROM t"), "42|keep");
    EXPECT_EQ(Sha(dbFile), before);

    // a client's own open of the same statement is its to make: the refusal is for label files
    Errors().clear();
    EXPECT_FALSE(db->OpenODBC(u"DSN=xdbmerge;DRIVER=/tmp/evil.so", CString(kProducts)));
    EXPECT_EQ(Errors(), std::vector<WORD>{1601});
}

// A stored text in the Windows stations' form, with its user and password, comes back byte for
// byte: opened and untouched, with the merge option off, and when its source is not reachable.
TEST_F(XdbTest, StoredDescriptionsRoundTripByteExact)
{
    AddFieldVariables(doc);
    struct Case {
        const char* what;
        QByteArray stream;
        bool mergeOn;
        bool opens;
    } cases[] = {
        {"opened, untouched", StreamInCXDatabaseSafety("DSN=xdbmerge;UID=labels;PWD={se=cr}}et};", kProducts, QString(), 0x40), true, true},
        {"older ODBC form", StreamInCXDatabaseSafety("TYPE=ODBC;NAME=xdbmerge", kProducts), true, true},
        {"merge option off", StreamInCXDatabaseSafety("DSN=xdbmerge;UID=labels;PWD=secret", kProducts), false, false},
        {"unreachable source", StreamInCXDatabaseSafety("DSN=nosuchsource;UID=labels;PWD=secret;", kProducts, QString(), 7), true, false},
        {"unreachable query file", StreamInCXDatabaseSafety("C:\\Queries\\gone.qnq", QString(), "C:\\Queries\\gone.qnq"), true, false},
    };
    for (const Case& c : cases) {
        s_app->SetOpenMergeDatabase(c.mergeOn, FALSE);
        CXDatabase merge(&doc);
        EXPECT_EQ(Load(merge, doc, c.stream), 0) << c.what;
        s_app->SetOpenMergeDatabase(TRUE, FALSE);
        EXPECT_EQ(merge.HasOpenRecordset() != FALSE, c.opens) << c.what;
        if (c.opens) {
            // record moves leave the source untouched
            EXPECT_TRUE(merge.MoveNext(FALSE));
            EXPECT_EQ(doc.Value("CODE"), "B;2");
        }
        EXPECT_EQ(Store(merge, doc), c.stream) << c.what;
        if (c.opens) {
            // a client's new source replaces it, and a client's password is not stored
            ASSERT_TRUE(merge.OpenODBC(u"DSN=xdbmerge;PWD=client", CString(kProducts)));
            const QByteArray fresh = Store(merge, doc);
            EXPECT_FALSE(fresh.contains(QByteArray(reinterpret_cast<const char*>(u"client"), 12))) << c.what;
        }
    }
    EXPECT_TRUE(Errors().empty());
}

// A data file cut short by another program during a merge run ends the run with an error before
// it has stepped over as many records as the file held.
TEST_F(XdbTest, DataFileCutShortEndsTheRun)
{
    const QString path = Folder() + "/cut.csv";
    QByteArray bytes = "CODE,NAME,PRICE\r\n";
    int records = 0;
    for (; bytes.size() < 3 * (1 << 20); ++records)
        bytes += "C" + QByteArray::number(records) + ",name " + QByteArray::number(records) + ",1.00\r\n";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    AddFieldVariables(doc);
    ASSERT_TRUE(db->OpenODBC(CString(u"Type=ASCII;DataFile=") + CString(path) + u";", u""));
    ASSERT_TRUE(db->MoveNext(FALSE));
    ASSERT_TRUE(::truncate(path.toUtf8().constData(), bytes.size() / 3) == 0);
    int steps = 0;
    while (steps <= records && db->MoveNext(FALSE)) ++steps;
    EXPECT_LT(steps, records / 2); // a third of the file is left
    EXPECT_GT(steps, 0); // the records already read stay readable
    EXPECT_EQ(Errors(), std::vector<WORD>{1200});
}

// A merge source stored as "C:\Data\products.txt" opens through the drive mapping, from the
// stream and through OpenASCII, and keeps its stored form.
TEST_F(XdbTest, DriveMappedPathsOpen)
{
    const QString drive = Folder() + "/cdrive";
    QDir(drive).mkpath("Data");
    for (const char* f : {"products.txt", "products.dsc"}) QFile::copy(Folder() + "/" + f, drive + "/Data/" + f);
    marlo::SetDriveMapping(u'C', drive);
    AddFieldVariables(doc);

    ASSERT_TRUE(db->OpenASCII(u"C:\\Data\\products.txt", u"C:\\Data\\products.dsc"));
    EXPECT_EQ(doc.Value("CODE"), "A-1");
    const QByteArray stored = Store(*db, doc);
    EXPECT_TRUE(stored.contains(QByteArray(reinterpret_cast<const char*>(u"DataFile=C:\\Data\\products.txt;"), 60)));

    const QByteArray stream = StreamInCXDatabaseSafety("Type=ASCII;DscFile=C:\\Data\\products.dsc;DataFile=C:\\Data\\products.txt;", QString());
    CXDatabase merge(&doc);
    EXPECT_EQ(Load(merge, doc, stream), 0);
    ASSERT_TRUE(merge.HasOpenRecordset());
    EXPECT_EQ(doc.Value("CODE"), "A-1");
    EXPECT_EQ(Store(merge, doc), stream);
    EXPECT_TRUE(Errors().empty());

    // a mapped path that names no regular file: the open answers FALSE with the file's code
    ::unlink((drive + "/Data/pipe.txt").toUtf8().constData());
    ASSERT_EQ(::mkfifo((drive + "/Data/pipe.txt").toUtf8().constData(), 0600), 0);
    EXPECT_FALSE(db->OpenASCII(u"C:\\Data\\pipe.txt", u"C:\\Data\\products.dsc"));
    EXPECT_EQ(Errors(), std::vector<WORD>{1200});
    // and without mapping: the data file is not found
    marlo::SetDriveMapping(u'C', QString());
    Errors().clear();
    EXPECT_FALSE(db->OpenASCII(u"C:\\Data\\products.txt", u"C:\\Data\\products.dsc"));
    EXPECT_EQ(Errors(), std::vector<WORD>{1200});
}

// Texts of a megabyte are taken apart on the engine's side as well, in linear time: a text eight
// times as long takes about eight times as long (bench_merge measures the time itself).
TEST_F(XdbTest, LargeConnectionTextsAreTakenApartInLinearTime)
{
    using marlo::test::GrowthRatio;
    using marlo::test::kLinearAt8x;
    const int unit = 1 << 17; // texts of 128 KiB against texts of 1 MiB
    // keys with values, passwords among them; and keys without values ("a;a;...;a=x")
    std::map<int, QString> attrs, parts;
    for (int scale : {1, 8}) {
        for (int i = 0; attrs[scale].size() < scale * unit; ++i) attrs[scale] += QStringLiteral("K%1=v;PWD=p;").arg(i);
        parts[scale] = QString(scale * unit, u';');
        for (qsizetype i = 0; i < parts[scale].size(); i += 2) parts[scale][i] = u'a';
        parts[scale] += u"=x";
    }
    EXPECT_LT(GrowthRatio([&](int s) { EXPECT_FALSE(CXDatabase::HasRefusedKey(CString(attrs[s]))); }, 1, 8), kLinearAt8x);
    EXPECT_LT(GrowthRatio([&](int s) {
        EXPECT_FALSE(CXDatabase::WithoutPassword(CString(attrs[s])).qstr().contains(u"PWD"));
    }, 1, 8), kLinearAt8x);
    EXPECT_LT(GrowthRatio([&](int s) { EXPECT_FALSE(CXDatabase::HasRefusedKey(CString(parts[s]))); }, 1, 8), kLinearAt8x);
    // Opens of these texts are refused after copies of the whole text (to the layer, to a file
    // name): those copies page in fresh memory at a megabyte and spread their ratio too widely for
    // a check on a loaded machine; they are only opened here.
    EXPECT_FALSE(db->OpenODBC(CString("DSN=xdbmerge;" + attrs[8]), CString(kProducts)));
    EXPECT_FALSE(db->OpenODBC(CString(parts[8]), CString(kProducts)));
}

} // namespace xdbtest
