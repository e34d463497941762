// Merge sources of older label files: "Database" streams older than version 700 that hold a
// serialized CImportASCII or CImportODBC object (built here byte by byte), and the keys of the
// older text form.
#include "fixtures_db/XdbFixture.h"

#include "document/CImportASCII.h"
#include "document/CImportODBC.h"
#include "platform/system/Profile.h"

namespace xdbtest {

namespace {

const QString kSql = "SELECT code AS CODE, name AS NAME, price AS PRICE FROM [products] ORDER BY rowid";

// The fields the merge database reads before the older source object.
Bytes Head(uint16_t type)
{
    Bytes b;
    b.Word(1).Str("products").Word(1).Word(type);
    return b;
}

} // namespace

class XdbOlderSources : public XdbTest {};

TEST_F(XdbOlderSources, StreamObjectsOpenTheirSource)
{
    struct Case {
        const char* what;
        WORD version;
        Bytes stream;
        bool open;
        int type;
        qsizetype unread;       // bytes of the stream never read
        const char* queryFile;  // the query file the source opened through ("" none)
    };
    Bytes tail; // what follows a query file that still exists: never read
    tail.Str("nosuch").Str("ignored").Str("SELECT 1");
    const Case cases[] = {
        {"ASCII pair", 600,
         Head(1).NewClass("CImportASCII").Str(Path("products.dsc").qstr()).Str(Path("products.txt").qstr()).Dword(9),
         true, 1, 0, ""},
        {"query file still there (bare name: query folder)", 600,
         Head(2).NewClass("CImportODBC").Str("products.qnq").Str("nosuch").Str("ignored").Str("SELECT 1"), true, 2,
         tail.b.size(), "products.qnq"},
        {"query file gone: data source and query", 600,
         Head(2).NewClass("CImportODBC").Str("gone.qnq").Str("xdbmerge").Str("ignored").Str(kSql), true, 2, 0, ""},
        {"version 450, query file gone: nothing used", 450,
         Head(2).NewClass("CImportODBC").Str("gone.qnq").Str("x").Word(7).Word(2).Str("a").Str("b"), false, 2, 0, ""},
        {"version 420: no skipped word", 420,
         Head(2).NewClass("CImportODBC").Str("gone.qnq").Str("x").Word(1).Str("a"), false, 2, 0, ""},
        {"a data source name holding \";DRIVER=\"", 600,
         Head(2).NewClass("CImportODBC").Str("gone.qnq").Str("xdbmerge;DRIVER=/tmp/evil.so").Str("").Str(kSql), false, 2,
         0, ""},
    };
    for (const Case& c : cases) {
        TestDoc d;
        d.workspace = &m_ws;
        d.version = c.version;
        d.values[CString(u"CODE")] = d.values[CString(u"NAME")] = CString();
        CXDatabase merge(&d);
        EXPECT_EQ(Load(merge, d, c.stream.b), c.unread) << c.what;
        EXPECT_EQ(bool(merge.HasOpenRecordset()), c.open) << c.what;
        EXPECT_EQ(merge.GetType(), c.type) << c.what;
        if (*c.queryFile) {
            EXPECT_TRUE(merge.GetQueryFileName().qstr().endsWith(QString::fromUtf8(c.queryFile))) << c.what;
        } else
            EXPECT_TRUE(merge.GetQueryFileName().IsEmpty()) << c.what;
        if (c.open) {
            merge.MoveFirst();
            EXPECT_EQ(d.Value("CODE"), "A-1") << c.what;
            EXPECT_EQ(d.Value("NAME"), kRecords[0].name) << c.what;
        }
    }
}

TEST_F(XdbOlderSources, ADamagedStreamFailsItsLoad)
{
    Bytes cut = Head(1).NewClass("CImportASCII").Str("a.dsc");
    EXPECT_THROW(Load(*db, doc, cut.b), CArchiveException);
    EXPECT_FALSE(db->HasOpenRecordset());
}

TEST_F(XdbOlderSources, OptionOffKeepsAnOlderSourceAndWritesItInTheCurrentForm)
{
    doc.version = 600;
    const Bytes older =
        Head(1).NewClass("CImportASCII").Str(Path("products.dsc").qstr()).Str(Path("products.txt").qstr()).Dword(0);
    s_app->SetOpenMergeDatabase(FALSE, FALSE);
    EXPECT_EQ(Load(*db, doc, older.b), 0);
    s_app->SetOpenMergeDatabase(TRUE, FALSE);
    EXPECT_FALSE(db->HasOpenRecordset());
    EXPECT_TRUE(db->HasKeptDescription());

    doc.version = CXDatabase::kStreamVersion;
    const QByteArray current = Store(*db, doc);
    TestDoc d2;
    d2.workspace = &m_ws;
    d2.values[CString(u"CODE")] = CString();
    CXDatabase db2(&d2);
    EXPECT_EQ(Load(db2, d2, current), 0);
    ASSERT_TRUE(db2.HasOpenRecordset());
    EXPECT_EQ(db2.GetType(), CXDatabase::kTypeAscii);
    EXPECT_EQ(d2.Value("CODE"), "A-1");
}

// The older source object is freed once its description is taken, whether the source opens or
// is only kept: a back reference to it later in the archive reads as none, never freed memory.
TEST_F(XdbOlderSources, FreedSourceObjectLeavesTheArchiveMap)
{
    doc.version = 600;
    Bytes older =
        Head(1).NewClass("CImportASCII").Str(Path("products.dsc").qstr()).Str(Path("products.txt").qstr()).Dword(0);
    older.Word(2); // tag 1 is the class, tag 2 the source object
    for (const BOOL open : {FALSE, TRUE}) {
        SCOPED_TRACE(open);
        s_app->SetOpenMergeDatabase(open, FALSE);
        QByteArray copy = older.b;
        CMemFile f(reinterpret_cast<BYTE*>(copy.data()), UINT(copy.size()));
        CArchive ar(&f, CArchive::load);
        ar.m_pDocument = &doc;
        CFreedObjects freed;
        db->Serialize(ar);
        EXPECT_FALSE(freed.IsEmpty());
        EXPECT_EQ(ar.ReadObject(nullptr), nullptr);
    }
    s_app->SetOpenMergeDatabase(TRUE, FALSE);
}

TEST_F(XdbOlderSources, AnOlderFileGetsNothingOfTheFileReadBefore)
{
    // the same database first reads a file with "ViewRows" and an options word, then an older
    // file that has neither: the older source gets none of them, and saving it writes none
    doc.version = 702;
    EXPECT_EQ(Load(*db, doc, ViewRowsStream()), 0);
    ASSERT_EQ(db->GetRecordsetProperty(u"ViewRows"), CString(u"2"));

    doc.version = 600;
    const Bytes older =
        Head(1).NewClass("CImportASCII").Str(Path("products.dsc").qstr()).Str(Path("products.txt").qstr()).Dword(0);
    EXPECT_EQ(Load(*db, doc, older.b), 0);
    ASSERT_TRUE(db->HasOpenRecordset());
    EXPECT_TRUE(db->GetRecordsetProperty(u"ViewRows").IsEmpty());
    EXPECT_EQ(db->GetConnectionOptions(), 0x2Fu);

    doc.version = CXDatabase::kStreamVersion;
    Bytes expect;
    expect.Word(1).Str("products").Word(1).Word(1)
        .Str(QString("Type=ASCII;DscFile=%1;DataFile=%2;").arg(Path("products.dsc").qstr(), Path("products.txt").qstr()))
        .Str(QString()).Str(QString()).Str(QString());
    EXPECT_EQ(Store(*db, doc).left(expect.b.size()), expect.b);
}

TEST_F(XdbOlderSources, TextFormKeys)
{
    const QString ini = Folder() + "/older.ini";
    const CString file(ini);
    QFile::remove(ini);
    const QString longName = QString(300, u'q');
    WritePrivateProfileString(u"Database", u"FileDesc", u"products.dsc", file);
    WritePrivateProfileString(u"Database", u"FileData", u"products.txt", file);
    WritePrivateProfileString(u"Database", u"FileOdbc", CString(longName), file);
    ASSERT_TRUE(s_app->SetDefaultDescriberPath(CString(Folder()), FALSE));

    // a bare descriptor name is in the descriptor folder; the data file is used as written
    CImportASCII ascii;
    ascii.ReadWrite(&doc, file, u"Database", TRUE);
    EXPECT_TRUE(ascii.GetDscFile().qstr().startsWith(Folder()));
    EXPECT_TRUE(ascii.GetDscFile().qstr().endsWith("products.dsc"));
    EXPECT_EQ(ascii.GetDataFile(), CString(u"products.txt"));

    // "FileOdbc" is read up to 255 characters, then put in the query folder
    CImportODBC odbc;
    odbc.ReadWrite(&doc, file, u"Database", TRUE);
    EXPECT_TRUE(odbc.GetQueryFile().qstr().startsWith(Folder()));
    EXPECT_TRUE(odbc.GetQueryFile().qstr().endsWith(QString(u'\\') + longName.left(255)) ||
                odbc.GetQueryFile().qstr().endsWith(QString(u'/') + longName.left(255)));
    EXPECT_TRUE(odbc.GetConnection().IsEmpty());
    EXPECT_TRUE(odbc.GetQuery().IsEmpty());
}

} // namespace xdbtest
