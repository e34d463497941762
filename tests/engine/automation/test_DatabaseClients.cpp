// The engine's clients of the database layer driven against the layer itself, over the sources a
// label can merge: a described ASCII pair, a plain CSV file, SQLite through unixODBC and a query
// file. Per source: open, the recordset's fields and records, its properties, its events reaching
// a connected sink; over ODBC also the lookup's table fields and a parameterised query; stored
// connection definitions; and every wrapper of an empty client answering empty.
#include "engine/document/fixtures_db/XdbFixture.h"

#include "automation/IVokConnection.h"
#include "automation/IVokConnections.h"
#include "automation/IVokField.h"
#include "automation/IVokFields.h"
#include "automation/IVokOpenConnection.h"
#include "automation/IVokParam.h"
#include "automation/IVokParameters.h"
#include "automation/IVokProperties.h"
#include "automation/IVokProperty.h"
#include "automation/IVokRecordset.h"
#include "automation/IVokRecordsets.h"
#include "automation/IVokTable.h"
#include "automation/IVokTables.h"
#include "automation/IVokWorkspace.h"
#include "components/database/VokDatabaseIds.h"
#include "platform/automation/COleVariant.h"
#include "platform/automation/DispatchMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string S(const CString& s) { return s.ToUtf8(); }

// A field value as the merge database reads it: converted to text, NULL as empty.
std::string Text(VARIANT v)
{
    std::string out;
    if (SUCCEEDED(VariantChangeType(&v, &v, 0, VT_BSTR)) && v.bstrVal)
        out = S(CString(v.bstrVal, int(SysStringLen(v.bstrVal))));
    VariantClear(&v);
    return out;
}

COleVariant Index(LONG i) { return COleVariant(i, VT_I4); }
COleVariant Name(const char16_t* name) { return COleVariant(name); }

// A recordset client whose handlers note what reaches them.
class NotingRecordset : public IVokRecordset {
public:
    std::vector<std::string> calls;
    void ChangeRecord(LONG record) override { calls.push_back("ChangeRecord " + std::to_string(record)); }
    void ChangeFieldValue(LONG record, LONG field, LPCTSTR value) override
    {
        calls.push_back("ChangeFieldValue " + std::to_string(record) + " " + std::to_string(field) + " " +
                        S(CString(value)));
    }
    void PrintRecords(LONG count) override { calls.push_back("PrintRecords " + std::to_string(count)); }
    void PrinterSetup(LONG flags) override { calls.push_back("PrinterSetup " + std::to_string(flags)); }
};

// The records of the current recordset from the first on, field by field, as "a|b|c".
std::vector<std::string> Records(IVokRecordset& rs)
{
    std::vector<std::string> rows;
    IVokFields fields(rs.Get103());
    const LONG n = fields.GetPropertyLong1();
    for (rs.MoveFirst(); !rs.GetEOF() && rows.size() < 10; rs.MoveNext()) {
        std::string row;
        for (LONG i = 0; i < n; ++i) {
            IVokField field(fields.Call2(Index(i)));
            row += (i ? "|" : "") + Text(field.Get100());
        }
        rows.push_back(row);
    }
    return rows;
}

class DatabaseClients : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        xdbtest::Folder();
        marlo::db::RegisterDatabaseClasses();
    }
    void SetUp() override { ASSERT_TRUE(ws.CreateDispatchEx(marlo::db::kProgIdWorkspace, FALSE)); }

    IVokWorkspace ws;
};

struct Source {
    const char* what;
    QString connection; // relative names are the fixture folder's files
    const char16_t* recordset; // null: the query file's one predefined recordset
    LONG kind, flags;
    const char* name; // the open connection's
};

} // namespace

TEST_F(DatabaseClients, EverySourceOpensWithItsFieldsRecordsPropertiesAndEvents)
{
    const QString dir = xdbtest::Folder() + "/";
    const Source sources[] = {
        {"described ASCII", "Type=ASCII;DscFile=" + dir + "products.dsc;DataFile=" + dir + "products.txt", u"", 1, 8192,
         "products"},
        {"CSV", "Type=ASCII;DataFile=" + dir + "products.csv", u"", 1, 8192, "products"},
        {"ODBC", "DSN=xdbmerge;TYPE=ODBC", u"SELECT code AS CODE, name AS NAME, price AS PRICE FROM [products] ORDER BY rowid",
         4, 1536, "xdbmerge"},
        {"query file", dir + "products.qnq", nullptr, 0, 0, "products"},
    };
    const std::vector<std::string> records = {std::string("A-1|") + xdbtest::kRecords[0].name + "|3.50",
                                              "B;2|Say \"hi\", ok|10", "C3||0.99"};
    for (const Source& src : sources) {
        SCOPED_TRACE(src.what);
        IVokOpenConnection conn(ws.Call106(CString(src.connection), 0, 0));
        ASSERT_NE(conn.m_lpDispatch, nullptr) << S(ws.Get121());
        EXPECT_EQ(S(conn.Get1()), src.name);
        EXPECT_FALSE(conn.Get100().IsEmpty());

        NotingRecordset rs;
        if (src.recordset) {
            rs.AttachDispatch(conn.Call105(src.recordset, src.kind, src.flags));
        } else {
            IVokRecordsets predefined(conn.Get102());
            ASSERT_EQ(predefined.GetPropertyLong1(), 1);
            rs.AttachDispatch(predefined.Call2(Index(0)));
        }
        ASSERT_NE(rs.m_lpDispatch, nullptr) << S(conn.Get121());

        IVokFields fields(rs.Get103());
        ASSERT_EQ(fields.GetPropertyLong1(), 3);
        std::string names;
        for (LONG i = 0; i < 3; ++i)
            names += S(IVokField(fields.Call2(Index(i))).Get1()) + " ";
        EXPECT_EQ(names, "CODE NAME PRICE ");
        EXPECT_EQ(IVokField(fields.Call2(Name(u"NOSUCHFIELD"))).m_lpDispatch, nullptr);
        EXPECT_EQ(Records(rs), records);
        EXPECT_TRUE(rs.GetEOF());

        // The layer tells a connected sink of every move onto a record, with its number.
        EXPECT_TRUE(rs.calls.empty()) << "not connected: no event";
        ASSERT_TRUE(rs.ConnectEvents());
        EXPECT_TRUE(rs.ConnectEvents()) << "a second connect keeps the one connection";
        rs.MoveFirst();
        rs.MoveNext();
        rs.Put117(3);
        rs.MoveNext(); // past the last record: no record, no event
        EXPECT_EQ(rs.calls, (std::vector<std::string>{"ChangeRecord 1", "ChangeRecord 2", "ChangeRecord 3"}));
        rs.DisconnectEvents();
        EXPECT_FALSE(rs.IsEventsConnected());
        rs.MoveFirst();
        EXPECT_EQ(rs.calls.size(), 3u);

        // A property the recordset does not have is made by ProgID and appended.
        IVokProperties props(rs.Get3());
        EXPECT_EQ(IVokProperty(props.Call2(Name(u"ViewRows"))).m_lpDispatch, nullptr);
        IVokProperty view;
        ASSERT_TRUE(view.CreateDispatchEx(marlo::db::kProgIdProperty, FALSE));
        view.Put1(u"ViewRows");
        view.Put100(COleVariant(u"12"));
        props.Call101(view);
        EXPECT_EQ(Text(IVokProperty(props.Call2(Name(u"ViewRows"))).Get100()), "12");

        rs.Close();
        EXPECT_TRUE(rs.GetEOF() && rs.GetBOF());
    }
}

TEST_F(DatabaseClients, LookupKeysAndParameterisedQueryOverOdbc)
{
    IVokOpenConnection conn(ws.Call106(u"DSN=xdbmerge;TYPE=ODBC", marlo::db::kOpenByName, 0));
    ASSERT_NE(conn.m_lpDispatch, nullptr) << S(ws.Get121());
    // The key's record: name, type, size and the two small values, read from the table's field.
    IVokTables tables(conn.Get101());
    EXPECT_EQ(IVokTable(tables.Call2(Name(u"nosuchtable"))).m_lpDispatch, nullptr);
    IVokTable table(tables.Call2(Name(u"products")));
    ASSERT_NE(table.m_lpDispatch, nullptr);
    IVokField key(IVokFields(table.Get100()).Call2(Name(u"code")));
    ASSERT_NE(key.m_lpDispatch, nullptr);
    EXPECT_EQ(S(key.Get1()), "code");
    const LONG type = key.Get102(), size = key.Get101();
    const SHORT decimals = key.Get108(), nullable = key.Get109();
    EXPECT_NE(type, 0);

    IVokRecordset rs;
    rs.AttachDispatch(conn.Call105(u"SELECT name FROM [products] WHERE ([code]=?)", 4, 32768));
    ASSERT_NE(rs.m_lpDispatch, nullptr) << S(conn.Get121());
    IVokParameters params(rs.Get110());
    EXPECT_EQ(params.GetPropertyLong1(), 0);
    IVokParam param;
    ASSERT_TRUE(param.CreateDispatchEx(marlo::db::kProgIdParam, FALSE));
    param.Put1(u"code");
    param.Put103(type);
    param.Put101(size);
    param.Put108(decimals);
    param.Put109(nullable);
    params.Call101(param);
    ASSERT_EQ(params.GetPropertyLong1(), 1);

    // Each evaluation sets the value and runs the query again; the value is bound, never SQL.
    const struct {
        const char16_t* value;
        const char* name;
    } cases[] = {{u"B;2", "Say \"hi\", ok"}, {u"A-1", xdbtest::kRecords[0].name}, {u"x' OR '1'='1", ""}};
    for (const auto& c : cases) {
        IVokParam(IVokParameters(rs.Get110()).Call2(Index(0))).Put100(COleVariant(c.value));
        rs.Call111();
        VARIANT v = rs.GetEOF() ? VARIANT{} : IVokField(IVokFields(rs.Get103()).Call2(Name(u"name"))).Get100();
        EXPECT_EQ(Text(v), c.name) << S(CString(c.value));
    }
}

TEST_F(DatabaseClients, StoredConnectionDefinitions)
{
    // A definition tells its kind and name once its text is set; the workspace's list of that
    // kind takes it once, by name.
    IVokConnection def;
    ASSERT_TRUE(def.CreateDispatchEx(marlo::db::kProgIdConnection, FALSE));
    def.Put105(u"DSN=xdbmerge;TYPE=ODBC");
    EXPECT_EQ(def.Get112(), marlo::db::kKindOdbc);
    EXPECT_EQ(S(def.Get1()), "xdbmerge");
    IVokConnections stored(ws.Call111(def.Get112()));
    ASSERT_NE(stored.m_lpDispatch, nullptr);
    const LONG before = stored.GetPropertyLong1();
    EXPECT_EQ(IVokConnection(stored.Call2(Name(u"xdbmerge"))).m_lpDispatch, nullptr);
    stored.Call101(def);
    EXPECT_NE(IVokConnection(stored.Call2(Name(u"xdbmerge"))).m_lpDispatch, nullptr);
    EXPECT_EQ(stored.GetPropertyLong1(), before + 1);
    // The default query folder (index 1) finds a query file given by its name alone.
    ws.Put116(1, COleVariant(CString(xdbtest::Folder())));
    EXPECT_NE(IVokOpenConnection(ws.Call106(u"products.qnq", 0, 0)).m_lpDispatch, nullptr) << S(ws.Get121());
}

TEST(DatabaseClientsEmpty, ClientsWithoutAnObjectAnswerEmpty)
{
    IVokWorkspace ws;
    IVokOpenConnection conn;
    IVokRecordset rs;
    IVokFields fields;
    IVokField field;
    IVokParam param;
    IVokProperty prop;
    EXPECT_EQ(ws.Call106(u"DSN=x", 0, 0), nullptr);
    EXPECT_EQ(ws.Call111(2), nullptr);
    ws.Put116(1, COleVariant(u"/tmp"));
    EXPECT_TRUE(conn.Get1().IsEmpty());
    EXPECT_EQ(conn.Call105(u"SELECT 1", 4, 0), nullptr);
    EXPECT_FALSE(rs.GetEOF() || rs.GetBOF() || rs.Call111());
    EXPECT_EQ(rs.Get103(), nullptr);
    EXPECT_EQ(rs.Get119(), 0);
    EXPECT_FALSE(rs.ConnectEvents());
    rs.MoveNext();
    rs.Close();
    EXPECT_EQ(fields.GetPropertyLong1(), 0);
    EXPECT_EQ(fields.Call2(Index(0)), nullptr);
    EXPECT_TRUE(field.Get1().IsEmpty());
    EXPECT_EQ(Text(field.Get100()), "");
    EXPECT_EQ(field.Get108(), 0);
    param.Put100(COleVariant(u"x"));
    EXPECT_EQ(Text(prop.Get100()), "");
}

TEST(DatabaseClientsSink, EventsAreCheckedAndTheBaseHandlersAcceptThem)
{
    // The three events the layer never sends still reach the handlers with their arguments, and
    // a call with the wrong arguments is refused before any handler runs.
    NotingRecordset noting;
    COleDispatchDriver sink(noting.GetIDispatch(FALSE), FALSE);
    sink.InvokeHelper(marlo::db::dispid::kEvChangeFieldValue, DISPATCH_METHOD, VT_EMPTY, nullptr,
                      VTS_I4 VTS_I4 VTS_BSTR, LONG(4), LONG(2), u"new text");
    sink.InvokeHelper(marlo::db::dispid::kEvPrintRecords, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_I4, LONG(7));
    sink.InvokeHelper(marlo::db::dispid::kEvPrinterSetup, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_I4, LONG(1));
    EXPECT_EQ(noting.calls,
              (std::vector<std::string>{"ChangeFieldValue 4 2 new text", "PrintRecords 7", "PrinterSetup 1"}));
    EXPECT_THROW(sink.InvokeHelper(marlo::db::dispid::kEvChangeRecord, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE),
                 COleException);
    EXPECT_THROW(sink.InvokeHelper(marlo::db::dispid::kEvChangeFieldValue, DISPATCH_METHOD, VT_EMPTY, nullptr,
                                   VTS_I4 VTS_I4, LONG(1), LONG(2)),
                 COleException);
    EXPECT_EQ(noting.calls.size(), 3u);
    // The sink answers the event interface with its IDispatch.
    LPUNKNOWN events = nullptr;
    ASSERT_EQ(noting.GetIDispatch(FALSE)->QueryInterface(marlo::db::DIID_VokRecordsetEvents,
                                                           reinterpret_cast<void**>(&events)),
              S_OK);
    events->Release();

    IVokRecordset plain;
    COleDispatchDriver base(plain.GetIDispatch(FALSE), FALSE);
    for (DISPID id : {marlo::db::dispid::kEvChangeRecord, marlo::db::dispid::kEvPrintRecords,
                      marlo::db::dispid::kEvPrinterSetup})
        EXPECT_NO_THROW(base.InvokeHelper(id, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_I4, LONG(1)));
}
