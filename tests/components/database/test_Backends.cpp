/*
 * Exercises text-file and ODBC record sources through the RecordSource interface they share, then
 * the text handling beneath them: descriptors, connection texts, SQL preparation and encodings.
 * OpenKind builds a source from a kind name and ExpectRecord compares its current record with the
 * shared kRecords table, so one sequence of moves can run over all the kinds. The fixture Env
 * supplies the directory, sample files and database; tests add their own files to that directory,
 * while the ODBC tests reach the database through the data source "merge". A connection has to
 * outlive the recordsets opened on it, which fixes some declaration and release orders here.
 */
#include "DbFixture.h"

#include "components/database/AsciiSource.h"
#include "components/database/OdbcConnection.h"
#include "components/database/QueryFile.h"

#include <functional>

using namespace marlo::db;
using dbtest::Env;

namespace {

// Members are destroyed in reverse order of declaration, so rs goes before the connection it reads
// from. Keep conn first. For text files conn stays null.
struct Opened {
    std::unique_ptr<OdbcConnection> conn; // keeps an ODBC recordset's connection alive
    std::unique_ptr<RecordSource> rs;
};

// Opens the fixture's products as the given kind. A name that matches none of the tests below ends
// up as a plain scrollable ODBC query on "merge". The checks are EXPECT because gtest's ASSERT
// needs a void function, so a failed open is only recorded here and the caller must test rs before
// using it.
Opened OpenKind(const std::string& kind)
{
    // "odbc-forward": the same query through a forward-only cursor
    Env* e = Env::Get();
    Opened o;
    if (kind == "csv" || kind == "described" || kind == "fixed") {
        // The plain CSV settings serve "csv" as they are; the other two text kinds pass d to Load
        // to be filled from their descriptor file.
        AsciiDescriptor d = AsciiDescriptor::PlainCsv();
        QString err;
        QString file = e->csv;
        if (kind == "described") {
            EXPECT_TRUE(AsciiDescriptor::Load(e->dsc, d, &err)) << err.toStdString();
            file = e->data;
        } else if (kind == "fixed") {
            EXPECT_TRUE(AsciiDescriptor::Load(e->fixedDsc, d, &err)) << err.toStdString();
            file = e->fixedData;
        }
        auto a = std::make_unique<AsciiSource>();
        EXPECT_TRUE(a->Open(file, d));
        o.rs = std::move(a);
        return o;
    }
    std::vector<ConnAttr> attrs;
    // Positions are compared with kRecords by number, so the row order must be fixed. For "qnq"
    // the query file's own SQL replaces this text.
    QString sql = "SELECT code, name, price FROM [products] ORDER BY rowid";
    if (kind == "qnq") {
        QueryFile q;
        QString err;
        EXPECT_TRUE(q.Load(e->qnq, &err)) << err.toStdString();
        EXPECT_EQ(q.Queries().size(), 1u);
        attrs = q.Connection();
        sql = q.Queries().at(0).sql;
    } else {
        EXPECT_TRUE(ConnectionText::Parse("DSN=merge", attrs));
    }
    o.conn = std::make_unique<OdbcConnection>();
    EXPECT_TRUE(o.conn->Open(attrs)) << o.conn->LastError().toStdString();
    // Must come before Query, because the recordset that Query returns is checked for this cursor
    // kind just below.
    o.conn->SetScrollable(kind != "odbc-forward");
    o.rs = o.conn->Query(sql, {});
    // A failed query returns null; this guard keeps the cast from dereferencing it, and the check
    // after it reports the connection's error.
    if (o.rs) {
        EXPECT_EQ(static_cast<OdbcRecordset&>(*o.rs).Scrollable(), kind != "odbc-forward");
    }
    EXPECT_TRUE(o.rs) << o.conn->LastError().toStdString();
    return o;
}

// n counts from 1 as Position does, while kRecords counts from 0: n = 3 reads kRecords[2]. The
// ASSERT leaves only this helper, so the calling test goes on after a failure.
void ExpectRecord(const RecordSource& rs, int n)
{
    ASSERT_TRUE(rs.HasCurrent());
    EXPECT_EQ(rs.Position(), n);
    const dbtest::Record& r = dbtest::kRecords[n - 1];
    EXPECT_EQ(rs.Value(0).toString(), QString::fromUtf8(r.code));
    EXPECT_EQ(rs.Value(1).toString(), QString::fromUtf8(r.name));
    EXPECT_EQ(rs.Value(2).toString(), QString::fromUtf8(r.price));
}

} // namespace

// Every kind of source gives the same three records and moves by the same BOF/EOF rules.
TEST(Backends, EveryKindGivesTheSameRecordsAndMoves)
{
    for (std::string kind : {"csv", "described", "fixed", "odbc", "odbc-forward", "qnq"}) {
        SCOPED_TRACE(kind);
        Opened o = OpenKind(kind);
        ASSERT_TRUE(o.rs);
        RecordSource& rs = *o.rs;
        ASSERT_EQ(rs.FieldCount(), 3);
        EXPECT_EQ(rs.FindField("code"), 0);
        // The query names this column "price", so finding "Price" shows that the lookup ignores
        // case. An unknown name gives -1.
        EXPECT_EQ(rs.FindField("Price"), 2);
        EXPECT_EQ(rs.FindField("missing"), -1);

        // No move has been made yet: a source that has just been opened already stands on its
        // first record.
        ExpectRecord(rs, 1);
        EXPECT_FALSE(rs.IsBOF());
        EXPECT_FALSE(rs.IsEOF());
        EXPECT_TRUE(rs.MoveNext());
        ExpectRecord(rs, 2);
        EXPECT_TRUE(rs.MoveNext());
        ExpectRecord(rs, 3);
        EXPECT_FALSE(rs.MoveNext()); // past the last: EOF, no current record
        EXPECT_TRUE(rs.IsEOF());
        EXPECT_FALSE(rs.IsBOF());
        EXPECT_FALSE(rs.Value(0).isValid());
        EXPECT_FALSE(rs.MoveNext()); // further out: nothing
        EXPECT_TRUE(rs.IsEOF());
        EXPECT_TRUE(rs.MovePrevious()); // back from EOF lands on the last
        ExpectRecord(rs, 3);

        EXPECT_TRUE(rs.MoveFirst());
        ExpectRecord(rs, 1);
        EXPECT_FALSE(rs.MovePrevious());
        EXPECT_TRUE(rs.IsBOF());
        EXPECT_FALSE(rs.IsEOF());
        // A second step out must not be counted. If it were, the single MoveNext below would not
        // be enough to reach record 1.
        EXPECT_FALSE(rs.MovePrevious());
        EXPECT_TRUE(rs.MoveNext()); // from BOF to the first
        ExpectRecord(rs, 1);

        // These backward moves and jumps run for "odbc-forward" too, so callers may use them
        // whatever cursor lies underneath.
        EXPECT_TRUE(rs.MoveLast());
        ExpectRecord(rs, 3);
        EXPECT_TRUE(rs.MovePrevious());
        ExpectRecord(rs, 2);
        EXPECT_TRUE(rs.MoveTo(1));
        ExpectRecord(rs, 1);
        // A number outside 1 to 3 fails and leaves the source at the end it overshot: 4 goes to
        // EOF, 0 to BOF.
        EXPECT_FALSE(rs.MoveTo(4));
        EXPECT_TRUE(rs.IsEOF());
        EXPECT_FALSE(rs.MoveTo(0));
        EXPECT_TRUE(rs.IsBOF());
    }
}

// With no records, BOF and EOF are true together, and a failed move in either direction must leave
// both set. The columns are still known.
TEST(Backends, EmptySourcesStandAtBofAndEof)
{
    Env* e = Env::Get();
    // The first line is the header and the blank line after it must not count as a record, which
    // leaves two fields and no data.
    dbtest::WriteFile(e->dir + "/empty.csv", "CODE,NAME\r\n\r\n");
    AsciiSource a;
    ASSERT_TRUE(a.Open(e->dir + "/empty.csv", AsciiDescriptor::PlainCsv()));
    OdbcConnection c;
    std::vector<ConnAttr> attrs{{"DSN", "merge"}};
    ASSERT_TRUE(c.Open(attrs));
    // A condition that is never true yields the three columns without rows. q is declared after c
    // and so is released before its connection.
    auto q = c.Query("SELECT * FROM [products] WHERE 1=0", {});
    ASSERT_TRUE(q);
    for (RecordSource* rs : {static_cast<RecordSource*>(&a), static_cast<RecordSource*>(q.get())}) {
        EXPECT_EQ(rs->FieldCount(), rs == &a ? 2 : 3);
        EXPECT_TRUE(rs->IsBOF());
        EXPECT_TRUE(rs->IsEOF());
        EXPECT_FALSE(rs->MoveFirst());
        EXPECT_FALSE(rs->MoveNext());
        EXPECT_FALSE(rs->MoveLast());
        EXPECT_FALSE(rs->MovePrevious());
        EXPECT_TRUE(rs->IsBOF() && rs->IsEOF());
    }
}

// A file much larger than the read window: records crossing window ends, quoted line breaks,
// moves back across the kept offsets, the count found by MoveLast.
TEST(Backends, LargeAsciiFileStreamsAndMovesBothWays)
{
    Env* e = Env::Get();
    const int n = 60000;
    QByteArray big = "ID,TEXT,PAD\n";
    // Used both to write the file and to check it. Multiples of 7 get a line break, a comma and
    // quotes, so they test quoting as well as position.
    auto textOf = [](int i) { return i % 7 == 0 ? QByteArray("two\nlines, \"q\" ") + QByteArray::number(i) : QByteArray("t") + QByteArray::number(i); };
    for (int i = 1; i <= n; ++i) {
        QByteArray t = textOf(i);
        bool quote = t.contains('\n');
        // Quotes inside a quoted field are doubled: for i = 7 the text ends in "q" 7 and is
        // written with ""q"" 7 before the closing quote.
        QByteArray field = quote ? "\"" + QByteArray(t).replace("\"", "\"\"") + "\"" : t;
        // The padding runs from 0 to 49 characters, so record lengths vary and record 50 ends in
        // an empty field.
        big += QByteArray::number(i) + "," + field + "," + QByteArray(i % 50, 'x') + "\n";
    }
    QString path = e->dir + "/big.csv";
    dbtest::WriteFile(path, big);
    // 2 << 20 is 2,097,152 bytes. Shorter records could make the file too small to test what it is
    // meant to, and this stops the test if that happens.
    ASSERT_GT(big.size(), 2 << 20);

    AsciiSource a;
    ASSERT_TRUE(a.Open(path, AsciiDescriptor::PlainCsv()));
    auto check = [&](int i) {
        ASSERT_EQ(a.Position(), i);
        ASSERT_EQ(a.Value(0).toString(), QString::number(i));
        ASSERT_EQ(a.Value(1).toString(), QString::fromUtf8(textOf(i)));
        ASSERT_EQ(a.Value(2).toString().size(), i % 50);
    };
    int seen = 0;
    // The source starts on record 1, so the check comes before the move. The loop ends when
    // MoveNext runs into EOF, with seen equal to the number of records.
    do { ++seen; check(seen); } while (a.MoveNext());
    EXPECT_EQ(seen, n);
    EXPECT_EQ(a.KnownCount(), n);
    // Takes 200 steps back from EOF: the first lands on 60000, the last on 59801. The result of
    // the first step is not insisted on.
    for (int i = n; i > n - 200; --i) { ASSERT_TRUE(a.MovePrevious() || i == n); }
    // Order matters, since each jump starts where the previous round ended: after n and one step
    // back the source is at 59999, and MoveTo(2) then crosses almost the whole file.
    for (int target : {1, 63, 64, 65, 129, 30000, n, 2, n - 1}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(a.MoveTo(target));
        check(target);
        if (target > 1) {
            ASSERT_TRUE(a.MovePrevious());
            check(target - 1);
        }
    }
    ASSERT_TRUE(a.MoveLast());
    check(n);
}

TEST(Backends, DescriptorsAreCheckedAndDescribeTheirFields)
{
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"[Format]\nLayout=Fixed\n[Fields]\nField1=A,3\nField2=B\n", false}, // a fixed field without width
        {"[Format]\nLayout=Columns\n", false},
        {"[Format]\nCodePage=KOI9\n", false},
        {"[Format]\nSeparator=;\nQuote=;\n", false},
        {"[Format]\nSeparator=ab\n", false},
        {"[Format]\nHeader=maybe\n", false},
        {"[Fields]\nField1=A,0\n", false},
        {"[Format]\nSeparator=Tab\nQuote=None\nHeader=Yes\nCodePage=windows-1250\n[Fields]\nField1=A, B,12\nField2=C\nField4=skipped\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        AsciiDescriptor d;
        QString err;
        EXPECT_EQ(AsciiDescriptor::Parse(QString::fromUtf8(c.text), d, &err), c.ok) << err.toStdString();
        // Only one case is valid, and the values below belong to it alone. A second valid case
        // would need expectations of its own.
        if (c.ok) {
            EXPECT_EQ(d.separator, u'\t');
            EXPECT_EQ(d.quote, 0);
            EXPECT_TRUE(d.header);
            EXPECT_EQ(d.codePage, 1250u);
            ASSERT_EQ(d.fields.size(), 2u); // numbering stops at the first gap
            // The name itself may hold a comma: in "A, B,12" only the part after the last comma is
            // the width. A field given without a number has width 0.
            EXPECT_EQ(d.fields[0].name, "A, B");
            EXPECT_EQ(d.fields[0].width, 12);
            EXPECT_EQ(d.fields[1].width, 0);
        }
    }
    // the catalog tells which widths are limits
    AsciiDescriptor d;
    ASSERT_TRUE(AsciiDescriptor::Load(Env::Get()->dsc, d, nullptr));
    AsciiSource a;
    ASSERT_TRUE(a.Open(Env::Get()->data, d));
    EXPECT_EQ(a.CodePage(), UINT(CP_UTF16LE)); // the BOM wins over the descriptor
    EXPECT_TRUE(a.Fields()[0].sizeApplies);
    EXPECT_EQ(a.Fields()[1].size, 30);
    EXPECT_FALSE(a.Fields()[2].sizeApplies);
}

TEST(Backends, PlainCsvGuessesSeparatorAndCodePage)
{
    Env* e = Env::Get();
    // The bytes E9 74 E9 are not valid UTF-8, so the reader has to fall back to the Windows code
    // page. The comma in the header is inside quotes and must neither win the separator guess nor
    // split the third name.
    dbtest::WriteFile(e->dir + "/semi.csv", "A;B;\"C,D\"\n1;\xE9t\xE9;3\n"); // Windows-1252 text
    AsciiSource a;
    ASSERT_TRUE(a.Open(e->dir + "/semi.csv", AsciiDescriptor::PlainCsv()));
    EXPECT_EQ(a.Separator(), u';');
    ASSERT_EQ(a.FieldCount(), 3);
    EXPECT_EQ(a.Fields()[2].name, "C,D");
    EXPECT_EQ(a.Value(1).toString(), QString::fromUtf8("\xC3\xA9t\xC3\xA9"));
}

TEST(Backends, ConnectionTextsFollowTheOdbcRules)
{
    // Braces let a value hold ";" and "=", and "}}" inside them stands for one "}", so {a;b=c}}d}
    // reads as a;b=c}d. An unclosed brace, or text between the closing brace and the next ";", is
    // refused.
    struct Case {
        const char* text;
        bool ok;
        const char* dsn;
    } cases[] = {
        {"DSN=merge;UID=me", true, "merge"},
        {" dsn = merge ; ", true, "merge"},
        {"DSN={a;b=c}}d};UID=x", true, "a;b=c}d"},
        {"DSN={open", false, ""},
        {"DSN={a}x;", false, ""},
        {"DSN=a;dsn=b", false, ""}, // a key twice is ambiguous
        {"justtext", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<ConnAttr> attrs;
        ASSERT_EQ(ConnectionText::Parse(c.text, attrs), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(ConnectionText::Value(attrs, "DSN"), c.dsn);
        std::vector<ConnAttr> again; // what Build writes reads back the same
        ASSERT_TRUE(ConnectionText::Parse(ConnectionText::Build(attrs), again));
        EXPECT_EQ(ConnectionText::Value(again, "DSN"), c.dsn);
    }
    std::vector<ConnAttr> attrs;
    ASSERT_TRUE(ConnectionText::Parse("DSN=merge;UID=me;PWD={se;cret}", attrs));
    // The password holds a ";" inside braces. The whole attribute must go, not just the part up to
    // that ";".
    EXPECT_EQ(ConnectionText::WithoutPassword(attrs), "DSN=merge;UID=me;");
}

// A data-source name holding ";DRIVER=..." and a table named "x]; DROP TABLE t; --" are
// refused or quoted; the database file is unchanged afterwards.
TEST(Backends, HostileNamesAreRefusedOrQuoted)
{
    Env* e = Env::Get();
    const QByteArray before = dbtest::Sha(e->db);
    dbtest::WriteFile(e->dir + "/evil.so", "not a library");
    const QString evil = "merge;DRIVER=" + e->dir + "/evil.so";

    // The first text parses as separate DSN and DRIVER attributes, while Build makes the second a
    // single DSN value containing the same characters. Either form must be refused.
    for (QString text : {"DSN=" + evil, ConnectionText::Build({{"DSN", evil}}), "DSN=merge;FILEDSN=" + e->dir + "/x.dsn",
                         QString("DSN=merge;SAVEFILE=") + e->dir + "/saved.dsn", QString("DRIVER=SQLite3;Database=") + e->db}) {
        SCOPED_TRACE(text.toStdString());
        std::vector<ConnAttr> attrs;
        if (!ConnectionText::Parse(text, attrs)) continue; // refused already
        QString why;
        // The check and Open are tested separately, so a caller that goes straight to Open is
        // refused as well.
        EXPECT_FALSE(OdbcConnection::CheckAttributes(attrs, &why));
        OdbcConnection c;
        EXPECT_FALSE(c.Open(attrs));
        EXPECT_FALSE(c.IsOpen());
    }

    OdbcConnection c;
    ASSERT_TRUE(c.Open({{"DSN", "merge"}}));
    const QString table = "x]; DROP TABLE t; --";
    EXPECT_TRUE(c.Columns(table).empty()); // quoted: simply no such table
    QString quoted = c.QuoteIdentifier(table);
    EXPECT_TRUE(quoted.startsWith(c.QuoteChar()) && quoted.endsWith(c.QuoteChar()));
    // written with "]]" the name stays one name; pasted raw, the second statement is refused
    EXPECT_FALSE(c.Query("SELECT * FROM [x]]; DROP TABLE t; --] WHERE ([n]=?)", {{"n", "1"}}));
    QString why;
    EXPECT_TRUE(c.PrepareSql("SELECT * FROM [x]; DROP TABLE t; --]", &why).isEmpty());
    EXPECT_FALSE(c.Query("SELECT * FROM [x]; DROP TABLE t; --]", {}));
    EXPECT_FALSE(c.Query("SELECT 1; DROP TABLE t", {}));
    // a value is a bound parameter, never SQL
    auto rs = c.Query("SELECT label FROM [t] WHERE n=?", {{"n", QString("42 OR 1=1; DROP TABLE t")}});
    ASSERT_TRUE(rs);
    // The whole string is compared with n and matches nothing. Read as SQL, its OR 1=1 would have
    // returned rows.
    EXPECT_TRUE(rs->IsEOF());
    // The recordset is released before its connection, and the connection is closed before the
    // file is hashed.
    rs.reset();
    c.Close();
    EXPECT_EQ(dbtest::Sha(e->db), before);
    EXPECT_FALSE(QFile::exists(e->dir + "/saved.dsn"));
}

TEST(Backends, SqlTextIsReadiedForTheDriver)
{
    OdbcConnection c;
    ASSERT_TRUE(c.Open({{"DSN", "merge"}}));
    const QString q = c.QuoteChar();
    ASSERT_FALSE(q.isEmpty());
    // An empty out means the text is refused. Otherwise bracketed names take the driver's quote
    // character, doubled where the name contains it, and "]]" becomes "]". Literals, double-quoted
    // names and comments are copied unchanged, and a final ";" with the blanks after it is
    // dropped.
    struct Case {
        QString in, out;
    } cases[] = {
        {"SELECT [a b] FROM [t]", "SELECT " + q + "a b" + q + " FROM " + q + "t" + q},
        {"SELECT '[x]', \"[y]\" -- [z]\n FROM t;  ", "SELECT '[x]', \"[y]\" -- [z]\n FROM t"},
        {"SELECT 'it''s [a]' /* [b] */ FROM [c]]d]", "SELECT 'it''s [a]' /* [b] */ FROM " + q + "c]d" + q},
        {"SELECT [q" + q + "] FROM t", "SELECT " + q + "q" + q + q + q + " FROM t"},
        {"SELECT 'open", ""},
        {"SELECT [open", ""},
        {"SELECT 1; SELECT 2", ""},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.in.toStdString());
        EXPECT_EQ(c.PrepareSql(cs.in, nullptr), cs.out);
    }
}

TEST(Backends, ParametersCatalogAndTables)
{
    OdbcConnection c;
    ASSERT_TRUE(c.Open({{"DSN", "merge"}, {"PWD", "secret"}}));
    EXPECT_FALSE(c.Text().contains("secret"));
    EXPECT_TRUE(c.Tables().contains("products"));
    std::vector<FieldInfo> cols = c.Columns("products");
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[1].name, "name");

    // a deferred query runs once its parameters have values, and again with new ones
    OdbcParam p;
    p.name = "n";
    p.sqlType = kSqlInteger;
    auto rs = c.Query("SELECT label, n FROM [t] WHERE [n]=?", {p}, true);
    ASSERT_TRUE(rs);
    // A new value takes effect only with the next Requery. It is given as text here, but the
    // declared integer type makes it match the number.
    rs->Params()[0].value = QString("42");
    ASSERT_TRUE(rs->Requery());
    ASSERT_TRUE(rs->HasCurrent());
    EXPECT_EQ(rs->Value(0).toString(), "keep");
    EXPECT_EQ(rs->Value(1), QVariant(42)); // integers stay numbers
    rs->Params()[0].value = QString("7");
    // Requery succeeds when the statement ran, even if it found no rows; EOF tells the two apart.
    ASSERT_TRUE(rs->Requery());
    EXPECT_TRUE(rs->IsEOF());
    rs->Params()[0].value = QVariant(); // NULL matches nothing
    ASSERT_TRUE(rs->Requery());
    EXPECT_TRUE(rs->IsEOF());

    // long texts are read in pieces; NULL stays NULL
    auto values = c.Query("SELECT replace(hex(zeroblob(5000)), '00', 'ab'), NULL, 2.5", {});
    ASSERT_TRUE(values);
    // hex() turns 5000 zero bytes into 10,000 zeros, and replacing each pair gives "ab" 5000
    // times.
    EXPECT_EQ(values->Value(0).toString(), QString("ab").repeated(5000));
    EXPECT_FALSE(values->Value(1).isValid());
    EXPECT_EQ(values->Value(2).toString(), "2.5");
}

// The same two records written in several encodings, line ends and layouts.
TEST(Backends, EncodingsLineEndsAndLayouts)
{
    Env* e = Env::Get();
    const QString text = QString::fromUtf8("K\xC3\xA9y|\"V;al\"\r\nx|y\r\n");
    auto utf16 = [](const QString& s, bool be) {
        QByteArray b = be ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
        for (QChar c : s) {
            // For U+00E9 hi is 00 and lo is E9, written as E9 00 in little-endian and 00 E9 in
            // big-endian order.
            char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
            b += be ? QByteArray() + hi + lo : QByteArray() + lo + hi;
        }
        return b;
    };
    struct Case {
        const char* name;
        QByteArray data;
        const char* dsc;
        const char* first; // field 0 and 1 of record 1, "|"-joined
    } cases[] = {
        {"utf8 bom", "\xEF\xBB\xBF" + text.toUtf8(), "[Format]\nSeparator=Pipe\n", "K\xC3\xA9y|V;al"},
        {"utf16le", utf16(text, false), "[Format]\nSeparator=|\n", "K\xC3\xA9y|V;al"},
        {"utf16be", utf16(text, true), "[Format]\nSeparator=|\n", "K\xC3\xA9y|V;al"},
        {"cp1252, CR only", "K\xE9y|\"V;al\"\rx|y\r", "[Format]\nSeparator=|\nCodePage=ANSI\n", "K\xC3\xA9y|V;al"},
        {"no quoting", text.toUtf8(), "[Format]\nSeparator=|\nQuote=None\n", "K\xC3\xA9y|\"V;al\""},
        {"tab, header", "A\tB\n1\t2\nx\ty", "[Format]\nSeparator=Tab\nHeader=1\n", "1|2"},
        {"fixed, LF", "ab  cd\nx   y \n", "[Format]\nLayout=Fixed\n[Fields]\nField1=A,4\nField2=B,2\n", "ab|cd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases reuse one file name; the source is local to the loop body, so it is gone
        // before the next case rewrites the file.
        dbtest::WriteFile(e->dir + "/enc.txt", c.data);
        AsciiDescriptor d;
        QString err;
        ASSERT_TRUE(AsciiDescriptor::Parse(QString::fromUtf8(c.dsc), d, &err)) << err.toStdString();
        AsciiSource a;
        ASSERT_TRUE(a.Open(e->dir + "/enc.txt", d));
        ASSERT_GE(a.FieldCount(), 2);
        // Without a Header setting the first line is already record 1. In the fixed layout the
        // padding is cut off: "ab  cd" with widths 4 and 2 gives "ab" and "cd".
        EXPECT_EQ(a.Text(0) + "|" + a.Text(1), QString::fromUtf8(c.first));
        ASSERT_TRUE(a.MoveNext());
        EXPECT_EQ(a.Text(0) + "|" + a.Text(1), "x|y");
        EXPECT_FALSE(a.MoveNext());
        EXPECT_TRUE(a.MovePrevious());
        // Stepping back from EOF to record 2 shows that the ending, with or without a final line
        // break, adds no third record.
        EXPECT_EQ(a.Position(), 2);
    }
}
