// Lookup variables over a real database: SQLite reached through unixODBC as the data source
// "lookupdb", queried by the database layer. Two keys, keys without a record, NULL and number
// results, hostile table and field names (the database file must stay byte for byte the same),
// the connection text, key upkeep, the archive (a hand-built table and whole documents) and the
// INI form.
#include "engine/document/fixtures_db/XdbFixture.h"
#include "engine/variables/VariablesStream.h"

#include "automation/IVokWorkspace.h"
#include "components/database/CVokWorkspace.h"
#include "components/database/VokDatabaseIds.h"
#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "platform/system/Profile.h"
#include "variables/CImportField.h"
#include "variables/CLookupField.h"
#include "variables/CLookupTable.h"
#include "variables/COutputFormat.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <string>

namespace {

const char16_t* const kHostileTable = u"it]em\"s;DROP TABLE items;--";
const char16_t* const kHostileKey = u"k]ey\"1";
const char16_t* const kHostileResult = u"val;ue";

// The data source "lookupdb" beside the merge tests' own (unixODBC reads one configuration per
// process: the section is added to theirs).
const QString& LookupDb()
{
    static QString db = [] {
        const QString dir = xdbtest::Folder();
        const QString path = dir + "/lookup.db";
        QFile ini(dir + "/odbc.ini");
        if (ini.open(QIODevice::Append))
            ini.write(("\n[lookupdb]\nDriver=SQLite3\nDatabase=" + path + "\n").toUtf8());
        ini.close();
        xdbtest::Sqlite(path, "CREATE TABLE items(code TEXT, size TEXT, label TEXT, qty INTEGER);"
                              "INSERT INTO items VALUES('A1','S','Small A',5),('A1','L','Large A',7),"
                              "('B2','S',NULL,9);"
                              "CREATE TABLE \"it]em\"\"s;DROP TABLE items;--\"(\"k]ey\"\"1\" TEXT, \"val;ue\" TEXT);"
                              "INSERT INTO \"it]em\"\"s;DROP TABLE items;--\" VALUES('x','found it');"
                              "CREATE TABLE sized(code TEXT, size TEXT, label TEXT);"
                              "INSERT INTO sized VALUES('A1','S','Small A'),('A1','L','Large A'),"
                              "('S','L','Wrong'),('B2','S','Small B');"
                              "CREATE TABLE \"we?rd`t\"(\"k?1\" TEXT, \"`v`\" TEXT);"
                              "INSERT INTO \"we?rd`t\" VALUES('q','marked');");
        return path;
    }();
    return db;
}

class Doc : public CLabelDoc {
public:
    Doc(IVokWorkspace* ws, WORD v = 704) : CLabelDoc(nullptr, nullptr, nullptr, ws), version(v) {}
    WORD GetFileVersion() const override { return version; }
    WORD version;
};

std::string S(const CString& s) { return s.ToUtf8(); }

class LookupVariable : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RegisterVariableKinds();
        // Other tests of this program put a test kind in every slot type: the two kinds used
        // here are put back.
        CVariableField::RegisterKind(kVarTypeImport, RUNTIME_CLASS(CImportField),
                                     [](CLabelDoc* d) -> CVariableObject* { return new CImportField(d, TRUE); });
        CVariableField::RegisterKind(kVarTypeLookup, RUNTIME_CLASS(CLookupField),
                                     [](CLabelDoc* d) -> CVariableObject* { return new CLookupField(d); });
        marlo::db::RegisterDatabaseClasses();
        LookupDb();
    }
    void SetUp() override
    {
        ASSERT_TRUE(ws.CreateDispatch(u"VokDAO.VokWorkspace"));
        doc = std::make_unique<Doc>(&ws);
    }

    CVariableFieldManager* Vars(CLabelDoc* d = nullptr) { return (d ? d : doc.get())->GetVariableManager(); }
    CImportField* KeyVar(const char16_t* name, CLabelDoc* d = nullptr)
    {
        CVariableField* slot = Vars(d)->FindVariable(name);
        if (!slot)
            slot = Vars(d)->CreateVariable(kVarTypeImport, CString(name), 255, FALSE, -1, FALSE);
        return static_cast<CImportField*>(slot->GetVariable());
    }
    CLookupField* Lookup(const char16_t* name, const char16_t* table, const char16_t* result, CLabelDoc* d = nullptr)
    {
        CVariableField* slot = Vars(d)->CreateVariable(kVarTypeLookup, CString(name), 255, FALSE, -1, FALSE);
        auto* l = static_cast<CLookupField*>(slot->GetVariable());
        l->SetDatabaseSource(u"lookupdb");
        l->SetTableNameProp(table);
        l->SetResultField(result);
        return l;
    }
    // The lookup LABEL of a table's label field, keyed by VCODE (code) and VSIZE (size), connected.
    CLookupField* TwoKeyLookup(const char16_t* table)
    {
        KeyVar(u"VCODE");
        KeyVar(u"VSIZE");
        CLookupField* l = Lookup(u"LABEL", table, u"label");
        l->AddKey(u"code", u"VCODE");
        l->AddKey(u"size", u"VSIZE");
        EXPECT_TRUE(l->Connect());
        return l;
    }
    // Gives a key variable a value; the lookups that use it compute again as its dependants.
    static void Set(CImportField* v, const char16_t* text)
    {
        v->SetValueText(CString(text));
        v->SetComputing(FALSE);
        v->Compute(TRUE);
    }

    IVokWorkspace ws;
    std::unique_ptr<Doc> doc;
};

} // namespace

TEST_F(LookupVariable, TwoKeysGiveTheRecordsResultAndNoRecordGivesEmpty)
{
    CImportField* code = KeyVar(u"VCODE");
    CImportField* size = KeyVar(u"VSIZE");
    CLookupField* l = Lookup(u"LABEL", u"items", u"label");
    l->AddKey(u"  code ", u"vcode ");
    l->AddKey(u"CODE", u"VSIZE"); // the same field in another case adds nothing
    l->AddKey(u"size", u"vsize");
    EXPECT_EQ(S(l->GetKeys()), "{code}={VCODE},{size}={VSIZE}");
    EXPECT_EQ(S(l->GetTable()->GetSql()), "SELECT * FROM [items] WHERE  ([code]=?) AND ([size]=?)");
    ASSERT_TRUE(l->Connect());

    // Each step changes one key; the lookup follows as a dependant of its key variables. A
    // NULL result and a key without a record give the empty value, never the value before.
    struct Step {
        CImportField* key;
        const char16_t* value;
        const char* expected;
    };
    const Step steps[] = {{code, u"A1", ""},       {size, u"S", "Small A"}, {size, u"L", "Large A"},
                          {code, u"B2", ""},        {size, u"S", ""},        {code, u"A1", "Small A"},
                          {code, u"Z9", ""},        {code, u"A1", "Small A"}};
    for (const Step& s : steps) {
        Set(s.key, s.value);
        EXPECT_EQ(S(l->GetValueText()), s.expected) << S(code->GetValueText()) << "/" << S(size->GetValueText());
    }

    // A number column comes back as its text.
    l->SetResultField(u"qty");
    l->SetComputing(FALSE);
    l->Compute(TRUE);
    EXPECT_EQ(S(l->GetValueText()), "5");
    // A result field the record does not have keeps the value.
    l->SetResultField(u"nothing");
    EXPECT_EQ(S(l->GetValueText()), "5");

    // While the per-label mark is set nothing is queried and nothing connects.
    l->SetPerLabelMark(TRUE);
    l->SetResultField(u"label");
    Set(size, u"L");
    EXPECT_EQ(S(l->GetValueText()), "5");
    EXPECT_FALSE(l->Connect());
    l->SetPerLabelMark(FALSE);
    Set(size, u"L");
    EXPECT_EQ(S(l->GetValueText()), "Large A");
}

TEST_F(LookupVariable, HostileNamesAreQuotedAndTheDatabaseStaysUnchanged)
{
    const QByteArray before = xdbtest::Sha(LookupDb());
    CImportField* key = KeyVar(u"K");
    CLookupField* l = Lookup(u"HOSTILE", kHostileTable, kHostileResult);
    l->AddKey(kHostileKey, u"k");
    EXPECT_EQ(S(l->GetKeys()), "{" + S(kHostileKey) + "}={K}");
    EXPECT_EQ(S(l->GetTable()->GetSql()),
              "SELECT * FROM [it]]em\"s;DROP TABLE items;--] WHERE  ([k]]ey\"1]=?)");
    ASSERT_TRUE(l->Connect());
    Set(key, u"x");
    EXPECT_EQ(S(l->GetValueText()), "found it");
    // A value is a bound parameter, never SQL text.
    Set(key, u"x' OR '1'='1");
    EXPECT_EQ(S(l->GetValueText()), "");

    // A table name that tries to end its brackets names a table that does not exist.
    CLookupField* m = Lookup(u"ESCAPE", u"items", u"label");
    m->AddKey(u"code", u"k");
    m->SetTableNameProp(u"items]; DROP TABLE items; --");
    EXPECT_EQ(S(m->GetTable()->GetSql()), "SELECT * FROM [items]]; DROP TABLE items; --] WHERE  ([code]=?)");
    EXPECT_FALSE(m->Connect());
    m->SetTableNameProp(u"items] WHERE 1=1 UNION SELECT * FROM items --");
    EXPECT_FALSE(m->Connect());

    // A data source name cannot add attributes to the connection text.
    l->SetDatabaseSource(u"lookupdb;DRIVER=/tmp/evil.so");
    EXPECT_EQ(S(l->GetKeys()), ""); // another source: its keys went
    EXPECT_FALSE(l->Connect());

    EXPECT_EQ(xdbtest::Sha(LookupDb()), before);
    EXPECT_EQ(xdbtest::Sqlite(LookupDb(), "SELECT count(*) FROM items"), "3");
}

TEST_F(LookupVariable, ChangedKeysOfAConnectedLookupPrepareItsQueryAgain)
{
    // Each parameter of a prepared query belongs to the key of its place: after a key goes or
    // comes, the old query would give one key's value to another key's field.
    CImportField* code = KeyVar(u"VCODE");
    CImportField* size = KeyVar(u"VSIZE");
    CLookupField* l = Lookup(u"LABEL", u"items", u"qty");
    l->AddKey(u"code", u"VCODE");
    l->AddKey(u"size", u"VSIZE");
    ASSERT_TRUE(l->Connect());
    Set(code, u"A1");
    Set(size, u"L");
    EXPECT_EQ(S(l->GetValueText()), "7");
    l->DeleteKey(u"code");
    EXPECT_TRUE(l->IsConnected());
    Set(size, u"L");
    EXPECT_EQ(S(l->GetValueText()), "7");
    Set(code, u"B2");
    l->AddKey(u"code", u"VCODE");
    Set(size, u"S");
    EXPECT_EQ(S(l->GetValueText()), "9");
    // Another table: the old query no longer runs.
    l->SetTableNameProp(u"nosuchtable");
    EXPECT_FALSE(l->IsConnected());
}

TEST(LookupConnectionText, NamesStayOneValue)
{
    struct Case {
        const char16_t* name;
        LONG type;
        const char* text;
    };
    const Case cases[] = {{u"Sales", 0, "DSN=Sales;TYPE=ODBC"},
                          {u"Sales", 1, "DSN=Sales;TYPE=OLEDB"},
                          {u"Sales", 2, "DSN=Sales;TYPE=ODBC"},
                          {u"x;DRIVER=/tmp/evil.so", 0, "DSN={x;DRIVER=/tmp/evil.so};TYPE=ODBC"},
                          {u"a}b=c", 1, "DSN={a}}b=c};TYPE=OLEDB"}};
    for (const Case& c : cases)
        EXPECT_EQ(CDaoEnv::ConnectionText(c.name, c.type).ToUtf8(), c.text);
    // No workspace or no name: no connection.
    EXPECT_EQ(CDaoEnv(nullptr).OpenConnection(u"Sales", 0), nullptr);
}

TEST_F(LookupVariable, HostileSourceNamesNeverReachTheLayer)
{
    // A source name comes from a label file. One that would carry a driver, a data-source file or
    // a file to write as attributes of a connection text is refused before the layer is asked, by
    // the merge database's rule; the layer then has no failure to tell.
    const char16_t* const hostile[] = {u"lookupdb;DRIVER=/tmp/evil.so", u"FILEDSN=/tmp/evil.dsn",
                                       u"lookupdb;SaveFile=/tmp/out.dsn", u"x;driver={/tmp/evil.so}",
                                       u"{lookupdb;DRIVER=/tmp/evil.so"};
    for (const char16_t* name : hostile) {
        EXPECT_EQ(CDaoEnv(doc.get()).OpenConnection(name, 0), nullptr) << S(name);
        EXPECT_EQ(ws.Get120(), marlo::db::kLayerOk) << S(name) << ": " << S(ws.Get121());
    }
    // Names that only look odd stay one value: the layer looks them up and finds no such source.
    for (const char16_t* name : {u"a}b=c", u" spaced "}) {
        EXPECT_EQ(CDaoEnv(doc.get()).OpenConnection(name, 0), nullptr) << S(name);
        EXPECT_NE(ws.Get120(), marlo::db::kLayerOk) << S(name);
    }
    LPDISPATCH good = CDaoEnv(doc.get()).OpenConnection(u"lookupdb", 0);
    EXPECT_NE(good, nullptr);
    if (good) good->Release();
}

TEST_F(LookupVariable, KeyUpkeep)
{
    CImportField* code = KeyVar(u"VCODE");
    KeyVar(u"VSIZE");
    CLookupField* l = Lookup(u"L", u"items", u"label");
    l->AddKey(u"code", u"VCODE");
    l->AddKey(u"size", u"VCODE"); // one variable for two keys
    l->AddKey(u"qty", u"NOSUCH");  // no variable of that name
    l->AddKey(u"nofield", u"VSIZE"); // no field of that name
    EXPECT_EQ(S(l->GetKeys()), "{code}={VCODE},{size}={VCODE}");
    EXPECT_EQ(l->GetReferenceCount(), 1);

    // Removing one key of the shared variable keeps the reference; the second drops it.
    l->DeleteKey(u" CODE ");
    EXPECT_EQ(S(l->GetKeys()), "{size}={VCODE}");
    EXPECT_EQ(l->GetReferenceCount(), 1);
    EXPECT_TRUE(code->GetDependants().Contains(l));
    l->DeleteKey(u"nokey"); // recomputes, removes nothing
    EXPECT_EQ(S(l->GetKeys()), "{size}={VCODE}");

    // The table name keeps the keys; the same source keeps them; another source drops them.
    l->SetTableNameProp(u"other");
    l->SetDatabaseSource(u"lookupdb");
    EXPECT_EQ(S(l->GetKeys()), "{size}={VCODE}");
    l->SetTableNameProp(u"items");
    l->SetDatabaseSource(u"elsewhere");
    EXPECT_EQ(S(l->GetKeys()), "");
    EXPECT_EQ(l->GetReferenceCount(), 0);

    // A variable that goes away while two keys use it (as a merge lets go of a discarded one)
    // takes both keys along: none is left holding a slot that no longer exists.
    l->SetDatabaseSource(u"lookupdb");
    l->AddKey(u"code", u"VSIZE");
    l->AddKey(u"size", u"VSIZE");
    l->AddKey(u"label", u"VCODE");
    EXPECT_FALSE(Vars()->DeleteVariable(u"VSIZE", FALSE)); // still in use
    l->RemoveReference(Vars()->FindVariable(u"VSIZE"));
    EXPECT_EQ(S(l->GetKeys()), "{label}={VCODE}");
    ASSERT_TRUE(l->Connect());
    Set(code, u"Small A");
    l->SetResultField(u"code");
    EXPECT_EQ(S(l->GetValueText()), "A1");

    // A rename reaches the key-variable names.
    ASSERT_TRUE(Vars()->FindVariable(u"VCODE")->Rename(u"VC2"));
    EXPECT_EQ(S(l->GetKeys()), "{label}={VC2}");
}

TEST_F(LookupVariable, ResolvingKeepsEachKeyWithItsOwnVariable)
{
    // A table whose middle key names a variable that is gone: the keys after it keep theirs.
    KeyVar(u"A");
    KeyVar(u"B");
    CLookupTable table(nullptr, doc.get());
    CField f;
    for (const char16_t* name : {u"ka", u"kgone", u"kb"}) {
        f.Set(name, 12, 10, 0, 1);
        table.AppendKey(f, nullptr, name == CString(u"ka") ? u"A" : name == CString(u"kb") ? u"B" : u"GONE");
    }
    table.ResolveKeyVariables();
    EXPECT_EQ(table.GetKeyVariable(0), Vars()->FindVariable(u"A"));
    EXPECT_EQ(table.GetKeyVariable(1), nullptr);
    EXPECT_EQ(table.GetKeyVariable(2), Vars()->FindVariable(u"B"));
}

namespace {

// The table part as the archive holds it (newest layout): reserved word, source, table, result
// field, four reserved zeros, type, use-value flag, the key records (count, each with its class
// framing) and the key-variable names.
QByteArray TableFixture()
{
    xdbtest::Bytes b;
    b.Word(7).Str("lookupdb").Str("items").Str("label");
    for (int i = 0; i < 4; ++i)
        b.Dword(0);
    b.Dword(0).Dword(1);
    b.Word(2);
    b.NewClass("CField").Str("code").Dword(12).Dword(10).Dword(0).Dword(1);
    b.Word(0x8001).Str("size").Dword(12).Dword(20).Dword(0xFFFFFFFF).Dword(0);
    b.Word(2).Str("VCODE").Str("VSIZE");
    return b.b;
}

} // namespace

TEST_F(LookupVariable, TableArchiveRoundTripsByteForByte)
{
    KeyVar(u"VCODE");
    KeyVar(u"VSIZE");
    QByteArray bytes = TableFixture();
    CLookupTable table(nullptr, doc.get());
    {
        CMemFile file(reinterpret_cast<BYTE*>(bytes.data()), UINT(bytes.size()));
        CArchive ar(&file, CArchive::load);
        ar.m_pDocument = doc.get();
        table.Serialize(ar);
    }
    EXPECT_EQ(table.GetReservedWord(), 7);
    EXPECT_EQ(S(table.GetDataSource()), "lookupdb");
    EXPECT_EQ(table.GetUseValue(), TRUE);
    ASSERT_EQ(table.GetKeyCount(), 2);
    EXPECT_EQ(table.GetKey(1)->GetParam108(), -1);
    EXPECT_EQ(table.GetKeyVariable(1), Vars()->FindVariable(u"VSIZE"));

    CMemFile out;
    {
        CArchive ar(&out, CArchive::store);
        ar.m_pDocument = doc.get();
        table.Serialize(ar);
        ar.Close();
    }
    const auto n = out.GetLength();
    BYTE* p = out.Detach();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(p), qsizetype(n)).toHex().toStdString(),
              TableFixture().toHex().toStdString());
    free(p);
}

namespace {

// Reads a table part from hand-built bytes into the table.
void LoadTable(CLookupTable& table, CLabelDoc& d, QByteArray bytes)
{
    CMemFile file(reinterpret_cast<BYTE*>(bytes.data()), UINT(bytes.size()));
    CArchive ar(&file, CArchive::load);
    ar.m_pDocument = &d;
    table.Serialize(ar);
}

xdbtest::Bytes TableHead()
{
    xdbtest::Bytes b;
    b.Word(0).Str("lookupdb").Str("items").Str("label");
    for (int i = 0; i < 4; ++i)
        b.Dword(0);
    b.Dword(0).Dword(1);
    return b;
}

} // namespace

TEST_F(LookupVariable, HostileKeyListsOfTheArchive)
{
    KeyVar(u"VCODE");
    KeyVar(u"VSIZE");
    {
        // The second key is a back reference to the first key's record (object 2 of the
        // archive): each key owns a record of its own, none is deleted twice.
        xdbtest::Bytes b = TableHead();
        b.Word(2).NewClass("CField").Str("code").Dword(12).Dword(10).Dword(0).Dword(1).Word(2);
        b.Word(2).Str("VCODE").Str("VSIZE");
        CLookupTable table(nullptr, doc.get());
        LoadTable(table, *doc, b.b);
        ASSERT_EQ(table.GetKeyCount(), 2);
        ASSERT_NE(table.GetKey(0), nullptr);
        ASSERT_NE(table.GetKey(1), nullptr);
        EXPECT_NE(table.GetKey(0), table.GetKey(1));
        EXPECT_EQ(S(table.GetKey(1)->GetName()), "code");
    }
    {
        // More key-variable names than keys: the name beyond the keys belongs to none, and a
        // key added afterwards gets its own variable, in the list and in the stored names.
        xdbtest::Bytes b = TableHead();
        b.Word(1).NewClass("CField").Str("code").Dword(12).Dword(10).Dword(0).Dword(1);
        b.Word(2).Str("VCODE").Str("VSIZE");
        CLookupField* l = Lookup(u"L", u"items", u"label");
        LoadTable(*l->GetTable(), *doc, b.b);
        EXPECT_EQ(S(l->GetKeys()), "{code}={VCODE}");
        l->AddKey(u"qty", u"VCODE");
        l->AddKey(u"size", u"VSIZE");
        EXPECT_EQ(S(l->GetKeys()), "{code}={VCODE},{qty}={VCODE},{size}={VSIZE}");
        EXPECT_EQ(l->GetTable()->GetKeyVariable(2), Vars()->FindVariable(u"VSIZE"));
        l->RemoveAllKeys();
    }
}

TEST_F(LookupVariable, OlderTableReadsFieldNamesAndRebuildsItsKeys)
{
    KeyVar(u"VCODE");
    Doc old(&ws, 650);
    // Before 700: no type, no flag; the key field names, then the key variables as objects
    // (here none that the archive can name, so the names come empty).
    xdbtest::Bytes b;
    b.Word(0).Str("lookupdb").Str("items").Str("label");
    for (int i = 0; i < 4; ++i)
        b.Dword(0);
    b.Word(2).Str("code").Str("gone");
    b.Word(0);
    QByteArray bytes = b.b;
    CLookupTable table(nullptr, &old);
    CMemFile file(reinterpret_cast<BYTE*>(bytes.data()), UINT(bytes.size()));
    CArchive ar(&file, CArchive::load);
    ar.m_pDocument = &old;
    table.Serialize(ar);
    EXPECT_EQ(table.GetDatabaseType(), 2);
    EXPECT_EQ(table.GetUseValue(), FALSE);
    ASSERT_EQ(table.GetKeyCount(), 2);
    // The field the database has comes back with the layer's values; the other keeps its name.
    EXPECT_EQ(S(table.GetKey(0)->GetName()), "code");
    EXPECT_NE(table.GetKey(0)->GetParam103(), 0);
    EXPECT_EQ(S(table.GetKey(1)->GetName()), "gone");
    old.ReleasePendingObjects();
}

TEST_F(LookupVariable, DocumentRoundTripKeepsAndReconnectsTheLookup)
{
    CImportField* code = KeyVar(u"VCODE");
    CImportField* size = KeyVar(u"VSIZE");
    CLookupField* l = Lookup(u"LABEL", u"items", u"label");
    l->AddKey(u"code", u"VCODE");
    l->AddKey(u"size", u"VSIZE");
    l->GetOutputFormat()->SetPrefix(u"<");
    Set(code, u"A1");
    Set(size, u"L");
    const QByteArray stored = Store(*doc);

    Doc back(&ws);
    Load(back, stored);
    auto* again = dynamic_cast<CLookupField*>(Vars(&back)->FindVariableObject(u"label"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(S(again->GetKeys()), "{code}={VCODE},{size}={VSIZE}");
    EXPECT_EQ(S(again->GetOutputFormat()->GetPrefix()), "<");
    // The manager numbers the variables it merges in its own order; from the first reload on
    // the stream reads and writes back byte for byte.
    const QByteArray reloaded = Store(back);
    Doc third(&ws);
    Load(third, reloaded);
    EXPECT_EQ(Store(third).toHex().toStdString(), reloaded.toHex().toStdString());
    // Connected by the load: a new key value is looked up at once.
    EXPECT_TRUE(again->IsConnected());
    Set(static_cast<CImportField*>(Vars(&back)->FindVariableObject(u"VSIZE")), u"S");
    EXPECT_EQ(S(again->GetValueText()), "Small A");
}

TEST_F(LookupVariable, IniFormWritesAndReadsTheTable)
{
    QTemporaryDir dir;
    const CString ini(dir.filePath("vars.ini"));
    KeyVar(u"VCODE");
    CLookupField* l = Lookup(u"LABEL", u"items", u"label");
    l->SetDatabaseType(1);
    l->SetMaxLength(40);
    EXPECT_TRUE(l->WriteProfile(u"Variable1", ini));
    const std::pair<const char16_t*, const char*> keys[] = {
        {u"MaxLength", "40"}, {u"DatabaseType", "1"}, {u"DataSource", "lookupdb"},
        {u"Table", "items"},  {u"OutputField", "label"}, {u"Name", "LABEL"}};
    for (const auto& [key, value] : keys)
        EXPECT_EQ(S(marlo::GetProfileStringCS(u"Variable1", key, u"?", ini)), value) << S(CString(key));

    // Read back through the text-form code of a lookup (5).
    WritePrivateProfileString(u"Variable1", u"Type", u"5", ini);
    CVariableField slot(doc.get());
    ASSERT_TRUE(slot.ReadProfile(u"Variable1", ini, Vars()));
    auto* back = dynamic_cast<CLookupField*>(slot.GetVariable());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(S(back->GetName()), "LABEL");
    EXPECT_EQ(back->GetMaxLength(), 40);
    EXPECT_EQ(back->GetDatabaseType(), 1);
    EXPECT_EQ(S(back->GetDatabaseSource()), "lookupdb");
    EXPECT_EQ(S(back->GetTableNameProp()), "items");
    EXPECT_EQ(S(back->GetResultField()), "label");

    // A line break cannot forge a section: the writer refuses it and says so.
    l->SetTableNameProp(u"items\r\n[Variable9]\r\nType=1");
    EXPECT_FALSE(l->WriteProfile(u"Variable1", ini));
    EXPECT_EQ(S(marlo::GetProfileStringCS(u"Variable9", u"Type", u"", ini)), "");
}

TEST_F(LookupVariable, DriverRecordAndBackup)
{
    KeyVar(u"VCODE");
    CLookupField* l = Lookup(u"LABEL", u"items", u"label");
    l->AddKey(u"code", u"VCODE");
    l->GetOutputFormat()->SetPrefix(u"P");
    l->GetOutputFormat()->SetSuffix(u"S");
    std::vector<BYTE> record(kPrinterVariableRecordSize, 0xEE);
    l->FillPrinterRecord(record.data());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&record[2060])), "P");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&record[3084])), "S");
    EXPECT_EQ(record[4108], 0);

    // A backup keeps the table; restoring brings back the keys and reconnects.
    l->SaveBackup();
    l->SetDatabaseSource(u"elsewhere");
    EXPECT_EQ(S(l->GetKeys()), "");
    l->RestoreBackup();
    EXPECT_EQ(S(l->GetKeys()), "{code}={VCODE}");
    EXPECT_EQ(S(l->GetDatabaseSource()), "lookupdb");
    EXPECT_TRUE(l->IsConnected());
    l->DiscardBackup();
    EXPECT_EQ(l->GetBackup(), nullptr);
}

TEST_F(LookupVariable, OlderDocumentsLoseRepeatedKeysAndJobsSuspendCountingLookups)
{
    // A document read from a file before 704 may repeat a key: the repeat goes, and the keys
    // left register their variables as dependencies.
    Doc old(&ws, 703);
    CImportField* code = KeyVar(u"VCODE", &old);
    KeyVar(u"VSIZE", &old);
    CLookupField* l = Lookup(u"L", u"items", u"label", &old);
    CField f;
    f.Set(u"code", 12, 10, 0, 1);
    CVariableField* codeSlot = Vars(&old)->FindVariable(u"VCODE");
    CVariableField* sizeSlot = Vars(&old)->FindVariable(u"VSIZE");
    l->GetTable()->AppendKey(f, codeSlot, u"VCODE");
    l->GetTable()->AppendKey(f, codeSlot, u"VCODE");
    f.Set(u"size", 12, 10, 0, 1);
    l->GetTable()->AppendKey(f, sizeSlot, u"VSIZE");
    l->CheckReferences();
    EXPECT_EQ(l->GetTable()->GetKeyCount(), 2);
    EXPECT_EQ(l->GetReferenceCount(), 2);
    EXPECT_TRUE(code->GetDependants().Contains(l));

    // A lookup that depends on a counter is neither queried nor connected during a job.
    l->SetUsesCounterFlag(TRUE);
    Vars(&old)->BeforeJob();
    EXPECT_TRUE(l->HasPerLabelMark());
    EXPECT_FALSE(l->Connect());
    Vars(&old)->AfterJob();
    EXPECT_FALSE(l->HasPerLabelMark());
    EXPECT_TRUE(l->Connect());
}

// A "Variables" stream with every kind in it reads and writes back byte for byte (from the first
// reload on: a load numbers the variables in the order it adds them, and the merge marks the
// counting variables).
TEST_F(LookupVariable, EveryKindRoundTripsByteForByte)
{
    Set(KeyVar(u"VCODE"), u"A1");
    KeyVar(u"VSIZE");
    CLookupField* l = Lookup(u"LABEL", u"items", u"label");
    l->AddKey(u"code", u"VCODE");
    l->AddKey(u"size", u"VSIZE");
    Vars()->CreateVariable(kVarTypeCounter, u"SERIAL", 10, FALSE, -1, FALSE);
    Vars()->CreateVariable(kVarTypeDate, u"TODAY", 10, FALSE, -1, FALSE);
    Vars()->CreateVariable(kVarTypeFormula, u"TOTAL", 10, FALSE, -1, FALSE);
    Doc back(&ws);
    Load(back, Store(*doc));
    const QByteArray first = Store(back);
    Doc again(&ws);
    Load(again, first);
    EXPECT_EQ(Store(again).toHex().toStdString(), first.toHex().toStdString());
    auto* lookup = dynamic_cast<CLookupField*>(Vars(&again)->FindVariableObject(u"LABEL"));
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(S(lookup->GetKeys()), "{code}={VCODE},{size}={VSIZE}");
}

// A key whose variable goes away while the query is prepared (the path a merge takes for a
// discarded variable) must not leave the query's parameters shifted: parameter 0 (code) would
// take the size key's variable and parameter 1 (size) would keep the last value it was given,
// so the record of another key is printed.
TEST_F(LookupVariable, AKeyLostWhileConnectedLeavesNoParameterShifted)
{
    CLookupField* l = TwoKeyLookup(u"sized");
    CImportField* size = KeyVar(u"VSIZE");
    Set(KeyVar(u"VCODE"), u"A1");
    Set(size, u"L");
    ASSERT_EQ(S(l->GetValueText()), "Large A");

    l->RemoveReference(Vars()->FindVariable(u"VCODE"));
    ASSERT_EQ(S(l->GetKeys()), "{size}={VSIZE}");
    // The size key alone: the first record of size S.
    Set(size, u"S");
    EXPECT_EQ(S(l->GetValueText()), "Small A");
}

// A lookup whose key variable is another lookup follows it; one keyed on itself neither
// hangs nor crashes, and computes once.
TEST_F(LookupVariable, KeyVariablesThatAreLookups)
{
    CImportField* code = KeyVar(u"VCODE");
    CLookupField* first = Lookup(u"FIRSTSIZE", u"sized", u"size");
    first->AddKey(u"code", u"VCODE");
    ASSERT_TRUE(first->Connect());
    CLookupField* second = Lookup(u"LABEL", u"sized", u"label");
    second->AddKey(u"code", u"VCODE");
    second->AddKey(u"size", u"FIRSTSIZE");
    ASSERT_TRUE(second->Connect());
    Set(code, u"A1");
    EXPECT_EQ(S(first->GetValueText()), "S");
    EXPECT_EQ(S(second->GetValueText()), "Small A");
    Set(code, u"B2");
    EXPECT_EQ(S(second->GetValueText()), "Small B");

    CLookupField* self = Lookup(u"SELF", u"sized", u"label");
    self->AddKey(u"code", u"SELF");
    self->Connect();
    self->SetValueText(u"A1");
    self->SetComputing(FALSE);
    self->Compute(TRUE);
    EXPECT_TRUE(S(self->GetValueText()) == "" || S(self->GetValueText()) == "Small A");
}

// A table that vanishes between two records gives the empty value (not the last record's) and
// the lookup works again once the table is back; the query never writes.
TEST_F(LookupVariable, ATableThatVanishesBetweenRecordsGivesEmpty)
{
    CImportField* code = KeyVar(u"VCODE");
    CLookupField* l = Lookup(u"LABEL", u"sized", u"label");
    l->AddKey(u"code", u"VCODE");
    ASSERT_TRUE(l->Connect());
    Set(code, u"B2");
    ASSERT_EQ(S(l->GetValueText()), "Small B");
    xdbtest::Sqlite(LookupDb(), "ALTER TABLE sized RENAME TO gone;");
    Set(code, u"A1");
    EXPECT_EQ(S(l->GetValueText()), "");
    xdbtest::Sqlite(LookupDb(), "ALTER TABLE gone RENAME TO sized;");
    Set(code, u"B2");
    EXPECT_EQ(S(l->GetValueText()), "Small B");
}

// Line breaks in any value of the variable block never forge a section or a key; the writer
// says the block is not whole, and what it wrote reads back.
TEST_F(LookupVariable, LineBreaksInTheIniFormForgeNothing)
{
    QTemporaryDir dir;
    const CString ini(dir.filePath("out.ini"));
    CImportField* a = KeyVar(u"A");
    a->SetValueText(u"x\r\n[Variable7]\r\nType=1\r\nName=EVIL");
    KeyVar(u"B")->SetValueText(u"plain");
    CLookupField* l = Lookup(u"L", u"sized", u"label\n[Variable8]\nType=0");
    (void)l;
    EXPECT_FALSE(Vars()->WriteProfile(ini));
    QFile f(dir.filePath("out.ini"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_FALSE(text.contains("EVIL")) << text.constData();
    EXPECT_FALSE(text.contains("[Variable7]")) << text.constData();
    EXPECT_FALSE(text.contains("[Variable8]")) << text.constData();
    EXPECT_TRUE(text.contains("Value=plain")) << text.constData();
}

// A lookup whose keys went with another data source and came back from its backup follows its
// key variable again: the key's variable is a dependency once more.
TEST_F(LookupVariable, RestoredKeysAreDependenciesAgain)
{
    CImportField* code = KeyVar(u"VCODE");
    CLookupField* l = Lookup(u"LABEL", u"sized", u"label");
    l->AddKey(u"code", u"VCODE");
    ASSERT_TRUE(l->Connect());
    l->SaveBackup();
    l->SetDatabaseSource(u"elsewhere");
    ASSERT_EQ(S(l->GetKeys()), "");
    l->RestoreBackup();
    ASSERT_EQ(S(l->GetKeys()), "{code}={VCODE}");
    ASSERT_TRUE(l->IsConnected());
    EXPECT_TRUE(code->GetDependants().Contains(l));
    Set(code, u"B2");
    EXPECT_EQ(S(l->GetValueText()), "Small B");
    l->DiscardBackup();
}

// Names that hold a parameter mark or backticks are names only: the query keeps one parameter
// per key, and the database is not changed.
TEST_F(LookupVariable, ParameterMarksAndBackticksInNames)
{
    const QByteArray before = xdbtest::Sha(LookupDb());
    CImportField* key = KeyVar(u"K");
    CLookupField* l = Lookup(u"ODD", u"we?rd`t", u"`v`");
    l->AddKey(u"k?1", u"K");
    EXPECT_EQ(S(l->GetKeys()), "{k?1}={K}");
    ASSERT_TRUE(l->Connect());
    Set(key, u"q");
    EXPECT_EQ(S(l->GetValueText()), "marked");
    Set(key, u"q' OR 1=1 --");
    EXPECT_EQ(S(l->GetValueText()), "");
    EXPECT_EQ(xdbtest::Sha(LookupDb()), before);
}

// A backup taken before a key variable is deleted never brings back the deleted slot: the
// restored lookup computes without reaching freed memory (the sanitizer build checks).
TEST_F(LookupVariable, ABackupOutlivesADeletedKeyVariable)
{
    CLookupField* l = TwoKeyLookup(u"sized");
    CImportField* size = KeyVar(u"VSIZE");
    Set(KeyVar(u"VCODE"), u"A1");
    l->SaveBackup();
    l->DeleteKey(u"code");
    ASSERT_EQ(S(l->GetKeys()), "{size}={VSIZE}");
    const BOOL deleted = Vars()->DeleteVariable(u"VCODE", FALSE);
    l->RestoreBackup();
    if (deleted) {
        EXPECT_EQ(S(l->GetKeys()), "{size}={VSIZE}");
    }
    Set(size, u"S");
    EXPECT_EQ(S(l->GetValueText()), "Small A");
    l->DiscardBackup();
}
