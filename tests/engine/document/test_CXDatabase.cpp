// The merge database over real sources: an ASCII file with its descriptor, a plain CSV file,
// an ODBC data source on SQLite and a query file; record moves, the copy into variables,
// the "Database" stream and the automation members.
#include "fixtures_db/XdbFixture.h"

#include "DispHelpers.h"

#include "automation/IVokRecordsetEx.h"

#include <functional>

namespace xdbtest {

namespace {

void ExpectRecord(const TestDoc& d, int i)
{
    EXPECT_EQ(d.Value("CODE"), kRecords[i].code) << "record " << i;
    EXPECT_EQ(d.Value("NAME"), kRecords[i].name) << "record " << i;
    EXPECT_EQ(d.Value("PRICE"), kRecords[i].price) << "record " << i;
}

// A member without arguments, called through the dispatch interface.
VARIANT Invoke0(CCmdTarget* t, DISPID id, WORD flags)
{
    VARIANT r;
    VariantInit(&r);
    DISPPARAMS dp{nullptr, nullptr, 0, 0};
    EXPECT_EQ(t->DispInvoke(id, flags, &dp, &r, nullptr, nullptr), S_OK) << "dispid " << id;
    return r;
}

bool BoolMember(CCmdTarget* t, DISPID id, WORD flags = DISPATCH_PROPERTYGET)
{
    VARIANT r = Invoke0(t, id, flags);
    EXPECT_EQ(r.vt, VT_BOOL);
    return r.boolVal != 0;
}

class XdbMergeSources : public XdbTest, public ::testing::WithParamInterface<int> {};

} // namespace

TEST_P(XdbMergeSources, ThreeRecordsMoveAndRoundTripTheStream)
{
    const Source& src = kSources[GetParam()];
    AddFieldVariables(doc);
    ASSERT_TRUE(src.open(*db)) << src.name;
    EXPECT_TRUE(db->HasOpenRecordset());
    EXPECT_EQ(db->GetType(), src.type);
    ExpectRecord(doc, 0);

    // the print driver's moves: the last record stays current
    EXPECT_TRUE(db->MoveNext(FALSE));
    ExpectRecord(doc, 1);
    EXPECT_TRUE(db->MoveNext(FALSE));
    ExpectRecord(doc, 2);
    EXPECT_FALSE(db->MoveNext(FALSE));
    ExpectRecord(doc, 2);
    EXPECT_FALSE(db->IsEOF());
    EXPECT_TRUE(db->MoveFirst());
    ExpectRecord(doc, 0);
    EXPECT_TRUE(db->MovePrevious(FALSE));
    ExpectRecord(doc, 0);
    EXPECT_FALSE(db->IsBOF());
    EXPECT_TRUE(db->MoveLast());
    ExpectRecord(doc, 2);

    // a client's moves keep the layer's end state
    EXPECT_TRUE(BoolMember(db.get(), 7, DISPATCH_METHOD)); // MoveNext past the last record
    EXPECT_TRUE(BoolMember(db.get(), 3));                  // EOF
    EXPECT_TRUE(BoolMember(db.get(), 9, DISPATCH_METHOD)); // MoveFirst
    EXPECT_TRUE(BoolMember(db.get(), 8, DISPATCH_METHOD)); // MovePrevious before the first
    EXPECT_TRUE(BoolMember(db.get(), 4));                  // BOF
    EXPECT_TRUE(Errors().empty());

    // the stream reopens the same source, and a document read from it writes the same bytes
    // again (an ASCII source first opened by a client has no connection name yet)
    QByteArray stored = Store(*db, doc);
    for (int round = 0; round < 2; ++round) {
        TestDoc doc2;
        doc2.workspace = &m_ws;
        AddFieldVariables(doc2);
        CXDatabase db2(&doc2);
        EXPECT_EQ(Load(db2, doc2, stored), 0);
        ASSERT_TRUE(db2.HasOpenRecordset()) << src.name;
        EXPECT_EQ(db2.GetType(), src.type);
        ExpectRecord(doc2, 0);
        EXPECT_EQ(db2.GetQueryFileName(), db->GetQueryFileName());
        const QByteArray again = Store(db2, doc2);
        if (round == 1 || src.type != CXDatabase::kTypeAscii) {
            EXPECT_EQ(again, stored) << src.name;
        }
        stored = again;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, XdbMergeSources, ::testing::Range(0, 4),
                         [](const auto& info) { return std::string(kSources[info.param].name); });

TEST_F(XdbTest, StreamLayoutOfAnOpenAsciiSource)
{
    ASSERT_TRUE(db->OpenASCII(Path("products.txt"), Path("products.dsc")));
    Bytes expect;
    expect.Word(1).Str(QString()).Word(1).Word(1)
        .Str(QString("Type=ASCII;DscFile=%1;DataFile=%2;").arg(Path("products.dsc").qstr(), Path("products.txt").qstr()))
        .Str(QString()).Str(QString()).Str(QString());
    const QByteArray stored = Store(*db, doc);
    ASSERT_EQ(stored.size(), expect.b.size() + 4);
    EXPECT_EQ(stored.left(expect.b.size()), expect.b);
    // the options word is the recordset's, and is kept
    const uint32_t options = uint8_t(stored[stored.size() - 4]) | uint8_t(stored[stored.size() - 3]) << 8 |
                             uint8_t(stored[stored.size() - 2]) << 16 | uint32_t(uint8_t(stored[stored.size() - 1])) << 24;
    EXPECT_EQ(options, db->GetOptions());
}

TEST_F(XdbTest, ClosedDatabaseStreamAndMoves)
{
    // a closed database writes only the open flag, and reading it leaves the database closed
    EXPECT_EQ(Store(*db, doc), QByteArray(2, '\0'));
    EXPECT_EQ(Load(*db, doc, QByteArray(2, '\0')), 0);
    EXPECT_FALSE(db->HasOpenRecordset());

    // a move on a closed database resets the quantities and reports 1600
    EXPECT_FALSE(db->MoveFirst());
    EXPECT_EQ(doc.system[CString(u"LABELCPY")], CString(u"1"));
    EXPECT_EQ(doc.system[CString(u"INTERCUT")], CString(u"0"));
    EXPECT_EQ(Errors(), std::vector<WORD>{1600});

    // an open but empty source: every move answers FALSE, silently
    doc.system.clear();
    Errors().clear();
    ASSERT_TRUE(db->OpenODBC(CString(u"Type=ASCII;DataFile=") + Path("empty.csv") + u";", u""));
    EXPECT_TRUE(db->HasOpenRecordset());
    EXPECT_FALSE(db->HasRecords());
    EXPECT_FALSE(db->MoveFirst());
    EXPECT_FALSE(db->MoveNext(FALSE));
    EXPECT_FALSE(db->MoveLast());
    EXPECT_TRUE(doc.system.empty());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(XdbTest, OlderStreamVersionsReadOnlyTheirFields)
{
    const QString connect = QString("Type=ASCII;DscFile=%1;DataFile=%2;").arg(Path("products.dsc").qstr(), Path("products.txt").qstr());
    Bytes v701;
    v701.Word(1).Str("products").Word(1).Word(1).Str(connect).Str(QString()).Str(QString());
    doc.version = 701;
    AddFieldVariables(doc);
    EXPECT_EQ(Load(*db, doc, v701.b), 0);
    ASSERT_TRUE(db->HasOpenRecordset());
    EXPECT_EQ(db->GetType(), CXDatabase::kTypeAscii);
    EXPECT_EQ(db->GetConnectionName(), CString(u"products"));
    ExpectRecord(doc, 0);

    // 702 adds "ViewRows" (given to the recordset) and the options word
    Bytes v702 = v701;
    v702.Str("2").Dword(0x40);
    doc.version = 702;
    CXDatabase db2(&doc);
    EXPECT_EQ(Load(db2, doc, v702.b), 0);
    ASSERT_TRUE(db2.HasOpenRecordset());
    EXPECT_EQ(db2.GetOptions(), 0x40u);
    EXPECT_EQ(db2.GetRecordsetProperty(u"ViewRows"), CString(u"2"));
    EXPECT_EQ(db2.GetConnectionOptions(), 0x6Fu);
}

TEST_F(XdbTest, QuantityFieldsSetTheSystemVariables)
{
    ASSERT_TRUE(db->OpenODBC(CString(u"Type=ASCII;DataFile=") + Path("quantities.csv") + u";", u""));
    // "@SERIALQTY" (7) is applied after "SERIALQTY" (5)
    EXPECT_EQ(doc.system[CString(u"SERIALQTY")], CString(u"7"));
    EXPECT_EQ(doc.system[CString(u"LABELCPY")], CString(u"2"));
    EXPECT_EQ(doc.system.count(CString(u"PAGECPY")), 0u);
    EXPECT_TRUE(db->FindField(CString(u"@serialqty")));
    EXPECT_FALSE(db->FindField(CString(u"PAGECPY")));
}

TEST_F(XdbTest, OpenASCIICreatesVariablesForNewFieldNames)
{
    doc.values[CString(u"NAME")] = CString(u"kept");
    EXPECT_EQ(doctest::Put(db.get(), 5, doctest::Bool(false)), S_OK); // CreatingVariables
    EXPECT_FALSE(BoolMember(db.get(), 5));
    ASSERT_TRUE(db->OpenASCII(Path("products.txt"), Path("products.dsc")));
    // CODE and PRICE are new; CODE's width from the descriptor is its length; NAME existed
    EXPECT_EQ(doc.values.size(), 3u);
    ExpectRecord(doc, 0);
    EXPECT_EQ(doc.maxLength[CString(u"CODE")], 10);
    EXPECT_EQ(doc.maxLength.count(CString(u"PRICE")), 0u);
}

TEST_F(XdbTest, OpenErrors)
{
    struct Case {
        const char* what;
        std::function<BOOL(CXDatabase&)> open;
        std::vector<WORD> errors;
    };
    QFile::copy(Folder() + "/products.qnq", Folder() + "/other.abc.QNQ");
    const Case cases[] = {
        {"no data, no descriptor", [](CXDatabase& d) { return d.OpenASCII(Path("none.txt"), Path("none.dsc")); }, {1200}},
        {"data, no descriptor", [](CXDatabase& d) { return d.OpenASCII(Path("products.txt"), Path("none.dsc")); }, {1202}},
        {"no query file", [](CXDatabase& d) { return d.OpenQuery(u"nosuch"); }, {1201}},
        {"three-letter extension: no .QNQ tried", [](CXDatabase& d) { return d.OpenQuery(u"other.abc"); }, {1201}},
        {"empty query file name", [](CXDatabase& d) { return d.OpenQuery(u""); }, {}},
        {"unknown data source", [](CXDatabase& d) { return d.OpenODBC(u"DSN=nosuch", u"SELECT 1"); }, {}},
    };
    for (const Case& c : cases) {
        // A failed open leaves no source open, not even the one open before it: a merge must
        // not print that source's records for the one the client asked for.
        ASSERT_TRUE(db->OpenASCII(Path("products.txt"), Path("products.dsc"))) << c.what;
        Errors().clear();
        EXPECT_FALSE(c.open(*db)) << c.what;
        EXPECT_EQ(Errors(), c.errors) << c.what;
        EXPECT_FALSE(db->HasOpenRecordset()) << c.what;
        EXPECT_FALSE(db->MoveFirst()) << c.what;
    }
    EXPECT_TRUE(db->OpenQuery(u"other.abc.QNQ"));
}

TEST_F(XdbTest, AShortQueryNameWithoutAnyDotGetsTheQueryExtension)
{
    // "q/x" names a folder, so the query folder is not put in front; with no "." at all it is
    // looked for as "q/x.QNQ" too, however short the name
    QDir(Folder()).mkpath("q");
    QFile::copy(Folder() + "/products.qnq", Folder() + "/q/x.QNQ");
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Folder()));
    const BOOL opened = db->OpenQuery(u"q/x");
    QDir::setCurrent(before);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(db->GetQueryFileName().qstr().endsWith("q/x.QNQ"));
}

TEST_F(XdbTest, AnOpenWithoutRecordsetClosesTheOldOne)
{
    ASSERT_TRUE(db->OpenODBC(u"DSN=xdbmerge", kProductsSql));
    const CString oldQuery = db->GetQueryString();
    // the connection opens, the query does not
    EXPECT_FALSE(db->OpenODBC(u"DSN=xdbmerge", u"SELECT * FROM [nosuch]"));
    EXPECT_FALSE(db->HasOpenRecordset());
    EXPECT_TRUE(db->GetQueryString().IsEmpty());
    EXPECT_FALSE(BoolMember(db.get(), 6)); // IsOpen
    EXPECT_EQ(Store(*db, doc), QByteArray(2, '\0'));
    EXPECT_FALSE(oldQuery.IsEmpty());
}

TEST_F(XdbTest, AutomationTextsAndReadOnlyProperties)
{
    ASSERT_TRUE(db->OpenQuery(u"products.qnq"));
    VARIANT r = Invoke0(db.get(), 17, DISPATCH_PROPERTYGET);
    ASSERT_EQ(r.vt, VT_BSTR);
    EXPECT_TRUE(CString(r.bstrVal).qstr().endsWith("products.qnq"));
    VariantClear(&r);
    r = Invoke0(db.get(), 16, DISPATCH_PROPERTYGET);
    EXPECT_FALSE(CString(r.bstrVal).IsEmpty());
    VariantClear(&r);
    EXPECT_NE(doctest::Put(db.get(), 6, doctest::Bool(false)), S_OK); // IsOpen is read-only
    r = Invoke0(db.get(), 2, DISPATCH_PROPERTYGET);                    // Application
    EXPECT_TRUE(r.vt == VT_DISPATCH && r.pdispVal == nullptr);
    Invoke0(db.get(), 14, DISPATCH_METHOD); // Close
    EXPECT_FALSE(db->HasOpenRecordset());
    r = Invoke0(db.get(), 15, DISPATCH_PROPERTYGET);
    EXPECT_TRUE(CString(r.bstrVal).IsEmpty() || r.bstrVal == nullptr);
    VariantClear(&r);
}

TEST_F(XdbTest, WithTheMergeOptionOffTheStoredSourceIsKept)
{
    ASSERT_TRUE(db->OpenASCII(Path("products.txt"), Path("products.dsc")));
    const QByteArray stored = Store(*db, doc);

    s_app->SetOpenMergeDatabase(FALSE, FALSE);
    TestDoc doc2;
    doc2.workspace = &m_ws;
    CXDatabase db2(&doc2);
    EXPECT_EQ(Load(db2, doc2, stored), 0);
    s_app->SetOpenMergeDatabase(TRUE, FALSE);
    EXPECT_FALSE(db2.HasOpenRecordset());
    EXPECT_TRUE(doc2.values.empty());
    // saving again writes the description it was given, not an empty one
    EXPECT_EQ(Store(db2, doc2), stored);
    // a client's Close forgets it
    db2.Close();
    EXPECT_EQ(Store(db2, doc2), QByteArray(2, '\0'));
}

TEST_F(XdbTest, NoPasswordIsStored)
{
    AddFieldVariables(doc);
    ASSERT_TRUE(db->OpenODBC(u"DSN=xdbmerge;PWD={se;cret}", kProductsSql));
    ExpectRecord(doc, 0);
    const QByteArray stored = Store(*db, doc);
    EXPECT_FALSE(stored.contains("cret"));
    EXPECT_FALSE(stored.contains(QByteArray(reinterpret_cast<const char*>(u"cret"), 8)));
    EXPECT_TRUE(stored.contains(QByteArray(reinterpret_cast<const char*>(u"xdbmerge"), 16)));
    EXPECT_EQ(CXDatabase::WithoutPassword(u"DSN=a;PWD={x;y}}};UID=u;password=p"), CString(u"DSN=a;UID=u;"));
    // a text that cannot be taken apart is not stored at all when it may hold a password
    EXPECT_EQ(CXDatabase::WithoutPassword(u"DSN=a;PWD={x;UID=u"), CString());
}

TEST_F(XdbTest, ConnectionTextsAreQuoted)
{
    struct Case {
        const char16_t* value;
        const char16_t* quoted;
    };
    const Case cases[] = {
        {u"plain.txt", u"plain.txt"},
        {u"a;DRIVER=/x.so", u"{a;DRIVER=/x.so}"},
        {u"b}c", u"{b}}c}"},
        {u" lead", u"{ lead}"},
    };
    for (const Case& c : cases) EXPECT_EQ(CXDatabase::QuoteConnectValue(c.value), CString(c.quoted)) << CString(c.value).ToUtf8();
    EXPECT_EQ(CXDatabase::BuildAsciiConnectString(u"d;1", u"s", u"", u""), CString(u"Type=ASCII;DscFile=s;DataFile={d;1};"));
    EXPECT_EQ(CXDatabase::BuildAsciiConnectString(u"d", u"s", u"D", u"S"),
              CString(u"Type=ASCII;DscFile=s;DataFile=d;DscDefaultPath=S;DataDefaultPath=D"));
    EXPECT_TRUE(CXDatabase::HasRefusedKey(u"DSN=x; driver =/tmp/lib.so"));
    EXPECT_TRUE(CXDatabase::HasRefusedKey(u"FILEDSN=/tmp/a.dsn"));
    EXPECT_TRUE(CXDatabase::HasRefusedKey(u"DSN={x;y"));
    EXPECT_FALSE(CXDatabase::HasRefusedKey(u"DSN={x;DRIVER=/tmp/lib.so}"));
    EXPECT_FALSE(CXDatabase::HasRefusedKey(u"/tmp/q.qnq"));
}

TEST_F(XdbTest, HostileNamesLeaveTheDatabaseUnchanged)
{
    const QString dbFile = Folder() + "/merge.db";
    const QByteArray before = Sha(dbFile);
    AddFieldVariables(doc);

    // a driver library named by a client or a document is never loaded
    EXPECT_FALSE(db->OpenODBC(u"DSN=xdbmerge;DRIVER=/tmp/evil.so", kProductsSql));
    Bytes stream;
    stream.Word(1).Str("x").Word(1).Word(2).Str("DSN=xdbmerge;DRIVER=/tmp/evil.so;").Str(QString::fromUtf16(kProductsSql))
        .Str(QString()).Str(QString()).Dword(0);
    EXPECT_EQ(Load(*db, doc, stream.b), 0);
    EXPECT_FALSE(db->HasOpenRecordset());
    // a data source name with ";DRIVER=" in it is one (unknown) name
    const CString name = CXDatabase::QuoteConnectValue(u"xdbmerge;DRIVER=/tmp/evil.so");
    EXPECT_FALSE(db->OpenODBC(CString(u"DSN=") + name, kProductsSql));

    // a table name with "]" and a second statement: quoted, it names the odd table
    EXPECT_TRUE(db->OpenODBC(u"DSN=xdbmerge", u"SELECT code AS CODE FROM [x]]; DROP TABLE t; --]"));
    EXPECT_EQ(doc.Value("CODE"), "odd");
    // unquoted, the text holds two statements and is refused
    EXPECT_FALSE(db->OpenODBC(u"DSN=xdbmerge", u"SELECT * FROM [x]; DROP TABLE t; --]"));
    db->Close();

    EXPECT_EQ(Sqlite(dbFile, "SELECT n, label FROM t"), "42|keep");
    EXPECT_EQ(Sha(dbFile), before);
}

TEST_F(XdbTest, NoLayerObjectOutlivesTheDatabase)
{
    const long before = CCmdTarget::GetLiveObjectCount();
    {
        AddFieldVariables(doc);
        CXDatabase merge(&doc);
        ASSERT_TRUE(merge.OpenQuery(u"products"));
        merge.MoveNext(FALSE);
        Store(merge, doc);
        ASSERT_TRUE(merge.OpenASCII(Path("products.txt"), Path("products.dsc")));
        merge.MoveLast();
        // the last client reference does not delete it: its document owns it
        LPDISPATCH client = merge.GetIDispatch(TRUE);
        client->Release();
        EXPECT_TRUE(merge.HasOpenRecordset());
    }
    EXPECT_EQ(CCmdTarget::GetLiveObjectCount(), before);
}

// The database's recordset client answers the layer's four recordset events through the map of
// the recordset it derives from: each is accepted and changes nothing.
TEST(XdbRecordsetClient, AcceptsTheRecordsetEvents)
{
    CXDatabase owner;
    IVokRecordsetEx* client = new IVokRecordsetEx(&owner);
    EXPECT_EQ(client->GetOwner(), &owner);
    for (DISPID id : {0xE000, 0xE002, 0xE003}) {
        VARIANT r;
        EXPECT_EQ(doctest::Call(client, id, doctest::I4(7), &r), S_OK) << id;
    }
    // ChangeFieldValue (record, field, value): arguments in reverse order
    VARIANT args[3] = {doctest::Str(u"new"), doctest::I4(2), doctest::I4(1)};
    DISPPARAMS dp{args, nullptr, 3, 0};
    EXPECT_EQ(client->DispInvoke(0xE001, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr), S_OK);
    VariantClear(&args[0]);
    EXPECT_FALSE(client->m_lpDispatch);
    client->InternalRelease();
}

} // namespace xdbtest
