// The label document with its own merge database: a merge print over a real source through
// the document's print driver, the "Database" stream saved and reopened, and the text form's
// "Database" section.
#include "PrintFakes.h"
#include "engine/document/LabelDocFixture.h"
#include "fixtures_db/XdbFixture.h"

#include "platform/system/Profile.h"

#include <functional>

namespace xdbtest {
using Calls = std::vector<std::string>;

namespace {

CString CsvConnection(const char* file)
{
    return CString(u"Type=ASCII;DataFile=") + CXDatabase::QuoteConnectValue(Path(file)) + u";";
}

// The variable manager as the merge database sees it, over the print fakes' variables: a
// record's fields go into the form variables of the same names, its quantity fields into the
// quantity system variables.
struct MergeVariables : CXDatabaseVariables {
    explicit MergeVariables(printfakes::FakeVariables& v) : vars(v) {}
    UINT GetDisplayMode() override { return vars.GetDisplayMode(); }
    int CheckNewName(const CString&) override { return 0; } // the tests make the variables
    void CreateImportVariable(const CString&, BOOL, LONG) override {}
    BOOL SetImportValue(const CString& name, const CString& text, BOOL) override
    {
        auto* v = static_cast<printfakes::FakeVariable*>(vars.FindVariable(name));
        if (!v || v->type != 0)
            return FALSE;
        v->value = text;
        return TRUE;
    }
    void SetSystemVariable(const CString& name, const CString& value) override
    {
        vars.SetSystemVariable(name.ToUtf8(), value);
    }
    printfakes::FakeVariables& vars;
};

// A label document with a workspace, a print-record manager and variables for its merge
// database.
class MergeDoc : public CLabelDoc {
public:
    MergeDoc(IVokWorkspace* workspace, IPrintRecordManager* prm, printfakes::FakeVariables& vars)
        : CLabelDoc(nullptr, prm, nullptr, workspace), m_vars(vars)
    {
    }
    CXDatabaseVariables* GetMergeVariables() override { return &m_vars; }
    // Opens as the application does: the path is kept only when the open succeeds.
    BOOL Open(const QString& path)
    {
        const BOOL ok = OnOpenDocument(CString(path));
        if (ok)
            SetPathName(CString(path));
        return ok;
    }
    MergeVariables m_vars;
};

class LabelDocMerge : public XdbTest {
protected:
    void SetUp() override
    {
        XdbTest::SetUp();
        services.printer = &printer;
        services.variables = &vars;
        services.environment = &env;
        // No source among the services: the document's own merge database is the one merged.
        document = NewDocument();
        for (const char* name : {"CODE", "NAME", "PRICE"})
            vars.Add(name, 0);
    }
    void TearDown() override
    {
        document.reset();
        XdbTest::TearDown();
    }
    std::unique_ptr<MergeDoc> NewDocument()
    {
        auto d = std::make_unique<MergeDoc>(&m_ws, &prm, vars);
        d->SetPrintServices(&services);
        d->GetFillerGrid()->PromptMode = 0;
        return d;
    }
    std::string Value(const char* name) { return printfakes::Utf8(vars.variables[CString(name)]->value); }
    void ClearValues()
    {
        for (auto& [name, variable] : vars.variables)
            variable->value = CString();
        vars.system.clear();
        vars.reserved.clear();
    }
    QString File(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }

    QTemporaryDir dir;
    printfakes::CallLog log;
    printfakes::FakePrinter printer{log};
    printfakes::FakeRecordManager prm{log};
    printfakes::FakeVariables vars{log};
    printfakes::FakeEnvironment env{log};
    CDocPrintServices services;
    std::unique_ptr<MergeDoc> document;
};

} // namespace

TEST_F(LabelDocMerge, MergePrintsOneStepPerRecordOfTheDocumentsDatabase)
{
    prm.describeRecord = [this] { return " " + Value("CODE") + "|" + Value("NAME") + "|" + Value("PRICE"); };
    struct Case {
        const char* file; // NULL: no source open
        BOOL result;
        std::vector<std::string> prints;
    };
    const Case cases[] = {
        {"products.csv", TRUE,
         {"q1 lc1 pc1 cut0 A-1|Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e|3.50", "q1 lc1 pc1 cut0 B;2|Say \"hi\", ok|10",
          "q1 lc1 pc1 cut0 C3||0.99"}},
        // "@SERIALQTY" wins over "SERIALQTY"; the quantities reach the print step
        {"quantities.csv", TRUE, {"q7 lc2 pc1 cut0 Q1||"}},
        {nullptr, FALSE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no source");
        ClearValues();
        if (c.file) {
            ASSERT_TRUE(document->GetDatabase()->OpenODBC(CsvConnection(c.file), u""));
        } else
            document->GetDatabase()->Close();
        log.clear();
        printfakes::TestJob job;
        EXPECT_EQ(document->PrintLabel(&job, TRUE, FALSE, CString()), c.result);

        Calls expected;
        if (c.file)
            expected.push_back("prm.StartJob(1,0,0)");
        else
            expected.push_back("error(1600)");
        for (const std::string& print : c.prints)
            for (const std::string& call : {std::string("vars.Take"), std::string("vars.SetQuantities"),
                                            "prm.PrintRecord(" + print + ")", std::string("vars.Refresh")})
                expected.push_back(call);
        EXPECT_EQ(log, expected);
        if (c.file) {
            EXPECT_FALSE(document->GetDatabase()->IsEOF()) << "the run ends on the last record";
            EXPECT_TRUE(document->FormFeed());
        }
    }
    // the refusal goes to the print services' error holder, before any move
    EXPECT_TRUE(Errors().empty());
}

class LabelDocMergeSources : public LabelDocMerge, public ::testing::WithParamInterface<int> {};

TEST_P(LabelDocMergeSources, SavedAndReopenedDocumentKeepsItsDatabase)
{
    const Source& src = kSources[GetParam()];
    ASSERT_TRUE(src.open(*document->GetDatabase())) << src.name;
    EXPECT_EQ(Value("CODE"), "A-1");
    const QString first = File("first.lab"), second = File("second.lab"), third = File("third.lab");
    ASSERT_TRUE(document->Save(CString(first)));

    // The same document reopens its file, as the application reuses its one document, and a
    // new document opens what that one saved.
    ClearValues();
    ASSERT_TRUE(document->Open(first));
    EXPECT_TRUE(document->GetDatabase()->HasOpenRecordset());
    EXPECT_EQ(document->GetDatabase()->GetType(), src.type);
    EXPECT_EQ(Value("CODE"), "A-1");
    ASSERT_TRUE(document->Save(CString(second)));

    ClearValues();
    auto other = NewDocument();
    ASSERT_TRUE(other->Open(second));
    ASSERT_TRUE(other->GetDatabase()->HasOpenRecordset());
    EXPECT_EQ(other->GetDatabase()->GetType(), src.type);
    EXPECT_EQ(Value("CODE"), "A-1");
    EXPECT_TRUE(other->GetDatabase()->MoveNext(FALSE));
    EXPECT_EQ(Value("CODE"), "B;2");
    ASSERT_TRUE(other->Save(CString(third)));

    const QByteArray a = labeldoc_test::oleStreams(first).at(u"Database"_qs);
    const QByteArray b = labeldoc_test::oleStreams(second).at(u"Database"_qs);
    const QByteArray c = labeldoc_test::oleStreams(third).at(u"Database"_qs);
    EXPECT_EQ(a.left(2), QByteArray("\x01\x00", 2)) << "an open source";
    EXPECT_EQ(b, c);
    // An ASCII source a client opened has no connection name until it is reopened.
    if (src.type != CXDatabase::kTypeAscii) {
        EXPECT_EQ(a, b);
    }
    EXPECT_TRUE(Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, LabelDocMergeSources, ::testing::Range(0, 4),
                         [](const auto& info) { return std::string(kSources[info.param].name); });

TEST_F(LabelDocMerge, OlderFilesOpenTheirMergeSourceByTheFilesVersion)
{
    // A file older than version 700 holds an older source object after the first fields; both
    // the merge database and the object choose their layout by the version of the file read.
    auto head = [](uint16_t type) {
        Bytes b;
        b.Word(1).Str("products").Word(1).Word(type);
        return b;
    };
    const struct {
        const char* what;
        Bytes stream;
        int type;
    } cases[] = {
        {"ASCII pair",
         head(1).NewClass("CImportASCII").Str(Path("products.dsc").qstr()).Str(Path("products.txt").qstr()).Dword(9),
         CXDatabase::kTypeAscii},
        {"data source and query",
         head(2).NewClass("CImportODBC").Str("gone.qnq").Str("xdbmerge").Str("ignored").Str(QString::fromUtf16(kProductsSql)),
         CXDatabase::kTypeConnection},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = File("older.lab");
        QFile::remove(file);
        ASSERT_TRUE(labeldoc_test::makeOle(
            file, {{u"Contents"_qs, labeldoc_test::contentsRecord(600)}, {u"Database"_qs, c.stream.b}}));
        ClearValues();
        ASSERT_TRUE(document->Open(file));
        ASSERT_TRUE(document->GetDatabase()->HasOpenRecordset());
        EXPECT_EQ(document->GetDatabase()->GetType(), c.type);
        EXPECT_TRUE(document->GetDatabase()->MoveFirst());
        EXPECT_EQ(Value("CODE"), "A-1");
        EXPECT_EQ(document->GetFileVersion(), 704);
    }
}

TEST_F(LabelDocMerge, ASourceNotReachableNowIsKeptBySaving)
{
    // Stored sources whose files or data source this station cannot reach: the document opens
    // with a closed database and a save writes the description back unchanged.
    const QByteArray streams[] = {
        labeldoc_test::databaseRecord(
            u"", CXDatabase::kTypeAscii,
            CXDatabase::BuildAsciiConnectString(Path("gone.txt"), Path("gone.dsc"), CString(), CString()), u""),
        labeldoc_test::databaseRecord(u"nosuch", CXDatabase::kTypeConnection, u"DSN=nosuchsource", u"SELECT 1"),
    };
    for (const QByteArray& stream : streams) {
        const QString file = File("stored.lab"), again = File("again.lab");
        QFile::remove(file);
        ASSERT_TRUE(labeldoc_test::makeOle(
            file, {{u"Contents"_qs, labeldoc_test::contentsRecord(704)}, {u"Database"_qs, stream}}));
        ASSERT_TRUE(document->Open(file));
        EXPECT_FALSE(document->GetDatabase()->HasOpenRecordset());
        ASSERT_TRUE(document->Save(CString(again)));
        EXPECT_EQ(labeldoc_test::oleStreams(again).at(u"Database"_qs), stream);
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(LabelDocMerge, TextFormOpensItsDatabaseOrIsNotOverwritten)
{
    const QByteArray text = "[General]\r\nIdentification=32320\r\n[Database]\r\nIsOpen=1\r\ndbFormat=1\r\nFileDesc=" +
                            Path("products.dsc").qstr().toUtf8() + "\r\nFileData=" +
                            Path("products.txt").qstr().toUtf8() + "\r\n";
    for (const BOOL option : {TRUE, FALSE}) {
        SCOPED_TRACE(option ? "merge option on" : "merge option off");
        const QString file = File(option ? "on.txt" : "off.txt");
        labeldoc_test::writeFile(file, text);
        ClearValues();
        s_app->SetOpenMergeDatabase(option, FALSE);
        auto doc = NewDocument();
        const BOOL opened = doc->Open(file);
        s_app->SetOpenMergeDatabase(TRUE, FALSE);
        ASSERT_TRUE(opened);
        EXPECT_EQ(doc->GetDatabase()->HasOpenRecordset(), option);
        EXPECT_EQ(Value("CODE"), option ? "A-1" : "");
        // Saving over the text form would lose a source the import did not open.
        EXPECT_EQ(doc->Save(), option);
        if (option) {
            const QByteArray stream = labeldoc_test::oleStreams(file).at(u"Database"_qs);
            EXPECT_EQ(stream.left(6), QByteArray("\x01\x00\xFF\xFE\xFF\x00", 6)) << "open, no connection name";
        } else {
            EXPECT_EQ(labeldoc_test::readFile(file), text);
        }
    }
}

TEST_F(LabelDocMerge, OpeningAnotherLabelKeepsTheMergeDatabase)
{
    const QByteArray stored = labeldoc_test::databaseRecord(
        u"", CXDatabase::kTypeAscii,
        CXDatabase::BuildAsciiConnectString(Path("products.txt"), Path("products.dsc"), CString(), CString()), u"");
    const QString withSource = File("with.lab"), without = File("without.lab");
    ASSERT_TRUE(labeldoc_test::makeOle(
        withSource, {{u"Contents"_qs, labeldoc_test::contentsRecord(704)}, {u"Database"_qs, stored}}));
    ASSERT_TRUE(labeldoc_test::makeOle(without, {{u"Contents"_qs, labeldoc_test::contentsRecord(704)}}));
    ASSERT_TRUE(document->Open(withSource));
    ASSERT_TRUE(document->GetDatabase()->HasOpenRecordset());
    for (const BOOL option : {FALSE, TRUE}) {
        SCOPED_TRACE(option ? "merge option on" : "merge option off");
        s_app->SetOpenMergeDatabase(option, FALSE);
        EXPECT_TRUE(document->Open(without));
        EXPECT_TRUE(document->GetDatabase()->HasOpenRecordset()) << "no stored source: the open one stays";
        EXPECT_TRUE(document->Open(withSource));
        EXPECT_TRUE(document->GetDatabase()->HasOpenRecordset());
    }
    s_app->SetOpenMergeDatabase(TRUE, FALSE);
    ClearValues();
    EXPECT_TRUE(document->GetDatabase()->MoveFirst());
    EXPECT_EQ(Value("CODE"), "A-1");
}

} // namespace xdbtest
