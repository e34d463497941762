/*
 * Drives the database objects mostly through IDispatch calls by dispatch id, as an automation
 * client would, against the files and the data source that dbtest::Env provides. A workspace opens
 * a connection from a text, the connection gives a recordset, and the recordset gives the
 * collections of fields, properties and parameters that the tests read and change. OpenMerge and
 * ExpectRecordInVokObjects carry the common path: one opens a source of a given kind, the other
 * compares the current record with the shared dbtest::kRecords. Each test makes its own workspace,
 * so stored connections and settings do not pass from one test to the next through it.
 */
#include "DbFixture.h"
#include "DispCall.h"

#include "components/database/CVokConnection.h"
#include "components/database/CVokItems.h"
#include "components/database/CVokWorkspace.h"
#include "components/database/VokDatabaseIds.h"
#include "platform/automation/CCmdTarget.h"
#include "platform/automation/CConnectionPoint.h"
#include "platform/automation/COleObjectFactory.h"

using namespace marlo::db;
using namespace marlo::db::dispid;
using dbtest::Call;
using dbtest::Create;
using dbtest::Env;
using dbtest::Get;
using dbtest::Method;
using dbtest::NewWorkspace;
using dbtest::Put;
using dbtest::Var;

namespace {

// Opens a merge source as the engine's merge database does, for each kind of source.
Var OpenMerge(IDispatch* ws, const std::string& kind)
{
    Env* e = Env::Get();
    // The first test reads this value back from the recordset's kRsOptions. The options of the
    // connection must therefore reach the recordset, although kConnOpenRecordset is called with
    // other flags of its own.
    const long options = 0x2F;
    if (kind == "ascii" || kind == "csv") {
        QString text = kind == "ascii" ? "Type=ASCII;DscFile=" + e->dsc + ";DataFile=" + e->data + ";"
                                       : "Type=ASCII;DataFile=" + e->csv + ";";
        Var conn = Method(ws, kWsOpenConnection, {text, 0, options});
        // An empty Var goes back when the open failed, so the caller's ASSERT reports it instead
        // of a call being made on a null pointer here.
        if (!conn.Disp()) return {};
        // conn goes out of scope on return, so the caller works with a recordset whose connection
        // it no longer holds.
        return Method(conn.Disp(), kConnOpenRecordset, {"", 1, 0x2000});
    }
    if (kind == "odbc") {
        Var conn = Method(ws, kWsOpenConnection, {"DSN=merge;TYPE=ODBC", 0, options});
        if (!conn.Disp()) return {};
        EXPECT_EQ(Get(conn.Disp(), kConnName).Text(), "merge");
        // The column order must match the code, name, price order that ExpectRecordInVokObjects
        // expects, and ORDER BY fixes the row order, because records are checked by number.
        return Method(conn.Disp(), kConnOpenRecordset, {"SELECT code, name, price FROM [products] ORDER BY rowid", 4, 0x600});
    }
    // a query file: its connection holds the recordset
    Put(ws, kWsSetting, Var(e->dir), {1});
    // The text names the file without a folder. The folder is handed over only by the setting put
    // just above, so that put has to come first.
    Var conn = Method(ws, kWsOpenConnection, {"products.qnq", 0, options});
    if (!conn.Disp()) return {};
    Var sets = Get(conn.Disp(), kConnRecordsets);
    EXPECT_EQ(Get(sets.Disp(), kCount).Long(), 1);
    return Method(sets.Disp(), kItem, {0});
}

// The current record through the fields collection, as the merge database copies it.
void ExpectRecordInVokObjects(IDispatch* rs, int n)
{
    // n counts from 1, as kRsPosition does, while the table counts from 0: n = 3 reads kRecords[2]
    // and expects position 3.
    const dbtest::Record& r = dbtest::kRecords[n - 1];
    Var fields = Get(rs, kRsFields);
    // A failed ASSERT leaves only this helper; the calling test goes on with its next step.
    ASSERT_EQ(Get(fields.Disp(), kCount).Long(), 3);
    const char* want[3] = {r.code, r.name, r.price};
    for (int i = 0; i < 3; ++i) {
        Var f = Method(fields.Disp(), kItem, {i});
        ASSERT_TRUE(f.Disp());
        EXPECT_EQ(Get(f.Disp(), kFieldValue).Text(), QString::fromUtf8(want[i])) << "record " << n << " field " << i;
    }
    EXPECT_EQ(Get(rs, kRsPosition).Long(), n);
}

// The two flags are independent. Past the last record only EOF is set, before the first only BOF,
// and a recordset that is closed or not yet run has both.
bool Eof(IDispatch* rs) { return Get(rs, kRsEOF).Bool(); }
bool Bof(IDispatch* rs) { return Get(rs, kRsBOF).Bool(); }

} // namespace

TEST(VokObjects, EveryKindOfSourceMergesTheSameRecords)
{
    // Registration comes before the count is taken, so objects it might create and keep would not
    // be mistaken for leaked ones.
    RegisterDatabaseClasses();
    const long live = CCmdTarget::GetLiveObjectCount();
    {
    // The extra block ends the life of ws and of the Vars in the loop before the count is
    // compared. A comparison inside it would still count the workspace.
    Var ws = NewWorkspace();
    for (std::string kind : {"ascii", "csv", "odbc", "qnq"}) {
        SCOPED_TRACE(kind);
        Var rs = OpenMerge(ws.Disp(), kind);
        // The streamed part is evaluated only when the assertion fails. It reaches the C++ object
        // behind the dispatch pointer to show why the open was refused.
        ASSERT_TRUE(rs.Disp()) << static_cast<CVokWorkspace*>(CCmdTarget::FromIDispatch(ws.Disp()))->LastError().toStdString();
        IDispatch* r = rs.Disp();
        EXPECT_EQ(Get(r, kRsOptions).Long(), 0x2F);

        Var fields = Get(r, kRsFields);
        // This field object is held for the whole walk, because it is read again at EOF and after
        // the close.
        Var code = Method(fields.Disp(), kItem, {"CODE"}); // by name, without regard to case
        ASSERT_TRUE(code.Disp());
        EXPECT_FALSE(Method(fields.Disp(), kItem, {"NOSUCH"}).Disp());
        // The valid indexes are 0 to 2; one beyond them gives no object, just like an unknown
        // name.
        EXPECT_FALSE(Method(fields.Disp(), kItem, {7}).Disp());

        // the merge run: first, next until EOF; the end-rule steps back onto the last
        ExpectRecordInVokObjects(r, 1);
        EXPECT_FALSE(Bof(r) && Eof(r));
        Method(r, kRsMoveNext);
        ExpectRecordInVokObjects(r, 2);
        Method(r, kRsMoveNext);
        ExpectRecordInVokObjects(r, 3);
        Method(r, kRsMoveNext);
        EXPECT_TRUE(Eof(r));
        EXPECT_FALSE(Bof(r));
        EXPECT_EQ(Get(code.Disp(), kFieldValue).v.vt, VT_EMPTY); // no current record
        Method(r, kRsMovePrevious);
        ExpectRecordInVokObjects(r, 3);

        Method(r, kRsMoveFirst);
        Method(r, kRsMovePrevious);
        EXPECT_TRUE(Bof(r));
        EXPECT_FALSE(Eof(r));
        // BOF is a place of its own before record 1, so one step forward lands on 1 and not on 2.
        Method(r, kRsMoveNext);
        ExpectRecordInVokObjects(r, 1);
        Method(r, kRsMoveLast);
        ExpectRecordInVokObjects(r, 3);
        // The position can be written as well as read: this jumps straight from record 3 to record
        // 2.
        Put(r, kRsPosition, Var(2));
        ExpectRecordInVokObjects(r, 2);

        // closing: fields still held read empty, and the recordset stands at both ends
        Method(r, kRsClose);
        EXPECT_TRUE(Eof(r) && Bof(r));
        EXPECT_EQ(Get(code.Disp(), kFieldValue).v.vt, VT_EMPTY);
    }
    }
    EXPECT_EQ(CCmdTarget::GetLiveObjectCount(), live); // every object handed out went away
}

TEST(VokObjects, AsciiRecordsetTellsItsFilesAndKeepsViewRows)
{
    Env* e = Env::Get();
    Var ws = NewWorkspace();
    Var rs = OpenMerge(ws.Disp(), "ascii");
    ASSERT_TRUE(rs.Disp());
    Var props = Get(rs.Disp(), kRsProperties);
    // Both paths from the connection text come back unaltered as property values.
    EXPECT_EQ(Get(Method(props.Disp(), kItem, {"DscFile"}).Disp(), kPropValue).Text(), e->dsc);
    EXPECT_EQ(Get(Method(props.Disp(), kItem, {"DataFile"}).Disp(), kPropValue).Text(), e->data);
    EXPECT_FALSE(Method(props.Disp(), kItem, {"ViewRows"}).Disp());

    // "ViewRows" is appended on every open, also when it is there already: it stays one entry
    for (const char* value : {"1-2", "3"}) {
        // In the first round nothing is found, so a new property is created and becomes the third
        // entry beside DscFile and DataFile. In the second round the existing object is changed
        // and appended again, and the count must stay at 3.
        Var found = Method(props.Disp(), kItem, {"ViewRows"});
        Var p = found.Disp() ? found : Create(kProgIdProperty);
        Put(p.Disp(), kPropName, Var("ViewRows"));
        Put(p.Disp(), kPropValue, Var(value));
        Method(props.Disp(), kAppend, {Var(p.Disp())});
        EXPECT_EQ(Get(props.Disp(), kCount).Long(), 3);
        // The value is read through the collection and not through p, which shows that the stored
        // entry carries the new text.
        EXPECT_EQ(Get(Method(props.Disp(), kItem, {"ViewRows"}).Disp(), kPropValue).Text(), value);
    }
    // an ASCII connection gives its data file only
    Var conn = Method(ws.Disp(), kWsOpenConnection, {"Type=ASCII;DscFile=" + e->dsc + ";DataFile=" + e->data, 0, 0});
    EXPECT_EQ(Get(conn.Disp(), kConnKind).Long(), kKindAscii);
    EXPECT_EQ(Get(conn.Disp(), kConnName).Text(), "products");
    EXPECT_FALSE(Method(conn.Disp(), kConnOpenRecordset, {"SELECT 1", 4, 0}).Disp());
    // and missing files open nothing
    EXPECT_FALSE(Method(ws.Disp(), kWsOpenConnection, {"Type=ASCII;DscFile=" + e->dsc + ";DataFile=" + e->dir + "/none.txt", 0, 0}).Disp());
    // Each file is tried missing while the other one exists, so either alone is enough to refuse
    // the open.
    EXPECT_FALSE(Method(ws.Disp(), kWsOpenConnection, {"Type=ASCII;DscFile=" + e->dir + "/none.dsc;DataFile=" + e->data, 0, 0}).Disp());
}

// The lookup's sequence: table catalog, a deferred query, parameters by ProgID, re-runs.
TEST(VokObjects, LookupRunsParameterisedQueries)
{
    Var ws = NewWorkspace();
    Var conn = Method(ws.Disp(), kWsOpenConnection, {"DSN=merge;TYPE=ODBC", kOpenByName, 0});
    ASSERT_TRUE(conn.Disp());
    Var tables = Get(conn.Disp(), kConnTables);
    Var table = Method(tables.Disp(), kItem, {"t"});
    ASSERT_TRUE(table.Disp());
    Var tfields = Get(table.Disp(), kTableFields);
    Var key = Method(tfields.Disp(), kItem, {"n"});
    ASSERT_TRUE(key.Disp());
    // The column's type, size, decimals and nullability are copied from the catalog onto the
    // parameter below, so the parameter is described just like the column it is compared with.
    const long type = Get(key.Disp(), kFieldType).Long(), size = Get(key.Disp(), kFieldSize).Long();
    const short dec = short(Get(key.Disp(), kFieldDecimals).Long()), nul = short(Get(key.Disp(), kFieldNullable).Long());

    Var rs = Method(conn.Disp(), kConnOpenRecordset, {"SELECT * FROM [t] WHERE ([n]=?)", 4, 0x8000});
    ASSERT_TRUE(rs.Disp());
    EXPECT_TRUE(Eof(rs.Disp()) && Bof(rs.Disp())); // prepared, not run
    Var params = Get(rs.Disp(), kRsParameters);
    // The parameter is appended once, before the first run, and without a value. Each case then
    // sets only the value.
    Var p = Create(kProgIdParam);
    Put(p.Disp(), kParamName, Var("n"));
    Put(p.Disp(), kParamType, Var(type));
    Put(p.Disp(), kParamSize, Var(size));
    Put(p.Disp(), kParamDecimals, Var(dec));
    Put(p.Disp(), kParamNullable, Var(nul));
    Method(params.Disp(), kAppend, {Var(p.Disp())});

    // The third key shows that the value is compared as data: pasted into the text it would make
    // the condition true for every row, but here it matches nothing. The repeated first key shows
    // that a run without a match does not spoil later ones.
    struct Case {
        const char* key;
        const char* label;
    } cases[] = {{"42", "keep"}, {"7", ""}, {"42 OR 1=1", ""}, {"42", "keep"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Put(Method(params.Disp(), kItem, {0}).Disp(), kParamValue, Var(c.key));
        // A run that matches no row still counts as a success; only the label then reads empty.
        EXPECT_TRUE(Method(rs.Disp(), kRsRequery).Bool());
        Var fields = Get(rs.Disp(), kRsFields);
        Var label = Method(fields.Disp(), kItem, {"label"});
        ASSERT_TRUE(label.Disp());
        EXPECT_EQ(Get(label.Disp(), kFieldValue).Text(), c.label);
    }
}

TEST(VokObjects, StoredConnectionsAreKeptOncePerName)
{
    Var ws = NewWorkspace();
    for (int round = 0; round < 2; ++round) {
        Var def = Create(kProgIdConnection);
        Put(def.Disp(), kConnSetText, Var("DSN=merge;TYPE=ODBC;UID=reader;PWD=secret"));
        const long kind = Get(def.Disp(), kConnKind).Long();
        EXPECT_EQ(kind, kKindOdbc);
        EXPECT_EQ(Get(def.Disp(), kConnName).Text(), "merge");
        EXPECT_FALSE(Get(def.Disp(), kConnText).Text().contains("secret"));
        Var stored = Method(ws.Disp(), kWsConnections, {kind});
        ASSERT_TRUE(stored.Disp());
        // The client looks the name up before it appends. Round 0 finds nothing and stores def;
        // round 1 finds the entry and drops its own def, so the count stays at 1.
        if (!Method(stored.Disp(), kItem, {"merge"}).Disp()) Method(stored.Disp(), kAppend, {Var(def.Disp())});
        EXPECT_EQ(Get(stored.Disp(), kCount).Long(), 1);
    }
    // a text that cannot be used has no kind and no name
    Var bad = Create(kProgIdConnection);
    Put(bad.Disp(), kConnSetText, Var("DSN=merge;DRIVER=/tmp/x.so"));
    EXPECT_EQ(Get(bad.Disp(), kConnKind).Long(), kKindNone);
    EXPECT_EQ(Get(bad.Disp(), kConnName).Text(), "");
}

TEST(VokObjects, HostileNamesLeaveTheDatabaseUnchanged)
{
    Env* e = Env::Get();
    // The digest is compared at the end, so any change to the database file made by the calls in
    // between would show.
    const QByteArray before = dbtest::Sha(e->db);
    Var ws = NewWorkspace();
    const QString lib = e->dir + "/evil.so";
    // The texts bring in a driver or a source file of their own: inside the braces of the DSN
    // value, as a separate key after DSN or NAME, or through FILEDSN.
    for (QString text : {"DSN={merge;DRIVER=" + lib + "};TYPE=ODBC", "DSN=merge;DRIVER=" + lib + ";TYPE=ODBC",
                         "TYPE=ODBC;NAME=merge;DRIVER=" + lib, "DSN=merge;FILEDSN=" + e->dir + "/x.dsn"}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(Method(ws.Disp(), kWsOpenConnection, {text, 0, 0}).Disp());
        // Opening by name must refuse the same texts as opening directly.
        EXPECT_FALSE(Method(ws.Disp(), kWsOpenConnection, {text, kOpenByName, 0}).Disp());
    }
    Var conn = Method(ws.Disp(), kWsOpenConnection, {"DSN=merge;PWD=secret", 0, 0});
    ASSERT_TRUE(conn.Disp());
    EXPECT_EQ(Get(conn.Disp(), kConnText).Text(), "DSN=merge;"); // what a document stores
    const QString table = "x]; DROP TABLE t; --";
    Var tables = Get(conn.Disp(), kConnTables);
    EXPECT_FALSE(Method(tables.Disp(), kItem, {table}).Disp());
    QString escaped = table;
    // Doubling the bracket keeps it inside the quoted name, so "x]; DROP" becomes "x]]; DROP" and
    // the whole is one name that no table has. In the unescaped query after it, the name ends at x
    // and the rest would be statement text. Neither may give a recordset.
    escaped.replace("]", "]]");
    EXPECT_FALSE(Method(conn.Disp(), kConnOpenRecordset, {"SELECT * FROM [" + escaped + "] WHERE ([n]=?)", 4, 0x8000}).Disp());
    EXPECT_FALSE(Method(conn.Disp(), kConnOpenRecordset, {"SELECT * FROM [" + table + "] WHERE ([n]=?)", 4, 0x8000}).Disp());
    EXPECT_FALSE(Method(conn.Disp(), kConnOpenRecordset, {table, 1, 0}).Disp());
    conn = Var();
    EXPECT_EQ(dbtest::Sha(e->db), before);
}

namespace {
// A client's sink of the recordset events.
class EventSink : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    // As in MFC, a CCmdTarget has an IDispatch to hand out only after EnableAutomation, and both
    // GetInterfaceHook and the test ask for it.
    EventSink() { EnableAutomation(); }
    std::vector<long> records;
    void ChangeRecord(long n) { records.push_back(n); }

protected:
    LPUNKNOWN GetInterfaceHook(REFIID iid) override
    {
        // Answers the event interface id with the object's own IDispatch, so calls arrive through
        // the dispatch map below. FALSE adds no reference, and nullptr leaves other ids to the
        // base class.
        return iid == DIID_VokRecordsetEvents ? GetIDispatch(FALSE) : nullptr;
    }
};
// Ties the event id to ChangeRecord with one long argument; the name alone would not connect a
// call made by id.
BEGIN_DISPATCH_MAP(EventSink, CCmdTarget)
    DISP_FUNCTION_ID(EventSink, "ChangeRecord", kEvChangeRecord, ChangeRecord, VT_EMPTY, VTS_I4)
END_DISPATCH_MAP()
} // namespace

TEST(VokObjects, RecordsetReportsRecordChanges)
{
    Var ws = NewWorkspace();
    Var rs = OpenMerge(ws.Disp(), "csv");
    ASSERT_TRUE(rs.Disp());
    IConnectionPointContainer* cpc = nullptr;
    ASSERT_EQ(rs.Disp()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)), S_OK);
    IConnectionPoint* cp = nullptr;
    ASSERT_EQ(cpc->FindConnectionPoint(DIID_VokRecordsetEvents, &cp), S_OK);
    // The sink lives on the heap under its reference count and is given up with InternalRelease,
    // not delete.
    EventSink* sink = new EventSink;
    DWORD cookie = 0;
    ASSERT_EQ(cp->Advise(sink->GetIDispatch(FALSE), &cookie), S_OK);
    Method(rs.Disp(), kRsMoveNext);
    Method(rs.Disp(), kRsMoveNext);
    Method(rs.Disp(), kRsMoveNext); // onto EOF: no record, no event
    Method(rs.Disp(), kRsMoveFirst);
    // The recordset stood on record 1 before the sink was connected, so that is not reported.
    // Three steps forward give 2, 3 and nothing, and the move to the first gives 1.
    EXPECT_EQ(sink->records, (std::vector<long>{2, 3, 1}));
    // The connection point is told to drop the sink before the test gives up its own reference,
    // and the interfaces are released last.
    cp->Unadvise(cookie);
    sink->InternalRelease();
    cp->Release();
    cpc->Release();
}

// The connection texts the engine builds, and the stored connections a lookup names.
TEST(VokObjects, EveryFormOfConnectionText)
{
    Env* e = Env::Get();
    // Only the second query has a Name line, and it is opened by that name further down.
    dbtest::WriteFile(e->dir + "/two.qnq", "[Connection]\nDSN=merge\n[Query A]\nSQL=SELECT 1 AS one\n"
                                           "[Query B]\nName=B\nSQL=SELECT [label] FROM [t]\n");
    Var ws = NewWorkspace();
    // A TYPE of OLEDB still gives an ODBC connection, while DBASE is refused. Bare file names are
    // completed from the default path entries, and a name is a file's name without folder and
    // extension, so "/two.qnq" gives "two".
    struct Case {
        QString text;
        long flags;
        long kind; // 0: refused
        const char* name;
    } cases[] = {
        {"TYPE=ODBC;NAME=merge", 0, kKindOdbc, "merge"},
        {"DSN=merge;TYPE=OLEDB", kOpenByName, kKindOdbc, "merge"},
        {"DSN=merge;TYPE=DBASE", 0, 0, ""},
        {"DSN=nosuchsource", 0, 0, ""},
        {"Type=ASCII;DataFile=products.csv;DataDefaultPath=" + e->dir, 0, kKindAscii, "products"},
        {"Type=ASCII;DscFile=products.dsc;DataFile=products.txt;DscDefaultPath=" + e->dir + ";DataDefaultPath=" + e->dir, 0,
         kKindAscii, "products"},
        {e->dir + "/two.qnq", 0, kKindQueryFile, "two"},
        {e->dir + "/none.qnq", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        Var conn = Method(ws.Disp(), kWsOpenConnection, {c.text, c.flags, 0});
        ASSERT_EQ(conn.Disp() != nullptr, c.kind != 0);
        if (!conn.Disp()) continue;
        EXPECT_EQ(Get(conn.Disp(), kConnKind).Long(), c.kind);
        EXPECT_EQ(Get(conn.Disp(), kConnName).Text(), c.name);
        // the stored text opens the same source again
        EXPECT_TRUE(Method(ws.Disp(), kWsOpenConnection, {Get(conn.Disp(), kConnText).Text(), 0, 0}).Disp());
    }

    // a query file with two queries: the engine takes none, a client may name one
    Var conn = Method(ws.Disp(), kWsOpenConnection, {e->dir + "/two.qnq", 0, 0});
    Var sets = Get(conn.Disp(), kConnRecordsets);
    EXPECT_EQ(Get(sets.Disp(), kCount).Long(), 2);
    Var b = Method(conn.Disp(), kConnOpenRecordset, {"B", 4, 0});
    ASSERT_TRUE(b.Disp());
    EXPECT_EQ(Get(Method(Get(b.Disp(), kRsFields).Disp(), kItem, {0}).Disp(), kFieldValue).Text(), "keep");
    EXPECT_FALSE(Method(conn.Disp(), kConnOpenRecordset, {"", 4, 0}).Disp());

    // a stored connection is found by its name before any data source of that name
    Var def = Create(kProgIdConnection);
    Put(def.Disp(), kConnSetText, Var(e->qnq));
    EXPECT_EQ(Get(def.Disp(), kConnKind).Long(), kKindQueryFile);
    // The definition goes into the collection of its own kind, the one for query files.
    Method(Method(ws.Disp(), kWsConnections, {kKindQueryFile}).Disp(), kAppend, {Var(def.Disp())});
    Var byName = Method(ws.Disp(), kWsOpenConnection, {"DSN=products;TYPE=ODBC", kOpenByName, 0});
    ASSERT_TRUE(byName.Disp());
    EXPECT_EQ(Get(byName.Disp(), kConnKind).Long(), kKindQueryFile);
    // The same text without kOpenByName opens nothing, so it is the flag that brings the stored
    // connections into the search.
    EXPECT_FALSE(Method(ws.Disp(), kWsOpenConnection, {"DSN=products;TYPE=ODBC", 0, 0}).Disp());
}
