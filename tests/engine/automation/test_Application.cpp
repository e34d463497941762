// The Application and Document objects as a client drives them through IDispatch: a whole job
// (create by ProgID, open, set variables, print three labels to the PDF printer, save under a
// new name), the one-call print of a merge label, opening files that cannot be read, closing
// after a failed save, and the document list.
#include "engine/automation/AppFixture.h"

#include "automation/ILabelDoc.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

using namespace apptest;

namespace {

// The (name, value) rows ReadVariables answered.
std::map<QString, QString> Rows(const VARIANT& v)
{
    std::map<QString, QString> rows;
    if (v.vt != (VT_ARRAY | VT_VARIANT) || SafeArrayGetDim(v.parray) != 2)
        return rows;
    LONG hi = -1;
    SafeArrayGetUBound(v.parray, 1, &hi);
    for (LONG i = 0; i <= hi; ++i) {
        VARIANT n, x;
        const LONG at0[2] = {i, 0};
        const LONG at1[2] = {i, 1};
        SafeArrayGetElement(v.parray, at0, &n);
        SafeArrayGetElement(v.parray, at1, &x);
        rows[QString::fromUtf16(n.bstrVal, SysStringLen(n.bstrVal))] = QString::fromUtf16(x.bstrVal, SysStringLen(x.bstrVal));
        VariantClear(&n);
        VariantClear(&x);
    }
    return rows;
}

QStringList PdfsIn(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, {"*.pdf"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

} // namespace

// The whole job through Invoke, as a script does it.
TEST_F(AppTest, AClientScriptOpensSetsPrintsThreeLabelsToPdfAndSavesUnderANewName)
{
    if (!HaveTool("pdftotext"))
        GTEST_SKIP() << "poppler-utils not installed";
    const QString label = MakeLabel("job.lab");
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    // The class factory withdrew itself: the next client gets an engine of its own.
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(MARLO_APPLICATION_PROGID, &clsid), S_OK);
    IDispatch* second = nullptr;
    EXPECT_TRUE(FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&second))));

    Result opened = Call(application, u"OpenDocument", {Str(label), Bool(true)});
    ASSERT_EQ(opened.hr, S_OK);
    IDispatch* document = opened.TakeDispatch();
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(Get(document, u"Name").Text(), "job.lab");
    EXPECT_EQ(Call(document, u"WriteVariables", {Pairs({{"NAME", Str("Alice Example")}, {"CODE", I4(4711)}})}).Long(), 2);

    const QString pdf = dir.filePath("three.pdf");
    EXPECT_EQ(Call(document, u"PrintLabel", {I4(3), Missing(), Missing(), Missing(), Missing(), Str(pdf)}).Long(), 1);
    EXPECT_EQ(Call(document, u"FormFeed").Long(), 1);
    const QString text = PdfText(pdf);
    EXPECT_EQ(text.count("Alice Example"), 3) << text.toStdString();
    EXPECT_EQ(text.count("4711"), 3);

    const QString copy = dir.filePath("job-copy.lab");
    EXPECT_EQ(Call(document, u"SaveAs", {Str(copy)}).Long(), 1);
    EXPECT_TRUE(Get(document, u"FullName").Text().endsWith("job-copy.lab"));
    document->Release();

    // The new file holds the values set: opened again, they read back.
    IDispatch* reopened = Call(application, u"OpenDocument", {Str(copy), Bool(false)}).TakeDispatch();
    ASSERT_NE(reopened, nullptr);
    Result values = Call(reopened, u"ReadVariables", {I2(5)});
    const auto rows = Rows(values.value);
    EXPECT_EQ(rows.count("NAME") ? rows.at("NAME") : QString(), "Alice Example");
    EXPECT_EQ(rows.count("CODE") ? rows.at("CODE") : QString(), "4711");
    reopened->Release();
    EXPECT_EQ(application->Release(), 0u);
}

// The one-call print of a merge label: one label of its first record to the PDF printer's
// folder; the Application's document is empty afterwards and the Application goes on working.
TEST_F(AppTest, PrintDocumentPrintsAMergeLabelToPdfAndLeavesTheApplicationUsable)
{
    if (!HaveTool("pdftotext"))
        GTEST_SKIP() << "poppler-utils not installed";
    const QString csv = dir.filePath("records.csv");
    ASSERT_TRUE(mergelabel::WriteCsv(csv, 5));
    const QString label = MakeLabel("merge.lab", csv);
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    IDispatch* held = Get(application, u"ActiveDocument").TakeDispatch();
    ASSERT_NE(held, nullptr);

    EXPECT_EQ(Call(application, u"PrintDocument", {Str(label), Bool(true)}).hr, S_OK);
    const QStringList pdfs = PdfsIn(out.path());
    ASSERT_EQ(pdfs.size(), 1) << pdfs.join(' ').toStdString();
    const QString text = PdfText(pdfs.front());
    EXPECT_TRUE(text.contains(mergelabel::Name(1))) << text.toStdString();
    EXPECT_TRUE(text.contains(mergelabel::Code(1)));
    // The document the client holds was emptied.
    EXPECT_EQ(Get(held, u"FullName").Text(), "");
    EXPECT_EQ(Rows(Call(held, u"ReadVariables", {I2(5)}).value).size(), 0u);

    IDispatch* again = Call(application, u"OpenDocument", {Str(label), Bool(true)}).TakeDispatch();
    ASSERT_EQ(again, held) << "one Document object per document";
    EXPECT_EQ(Get(again, u"Name").Text(), "merge.lab");
    again->Release();
    held->Release();
    application->Release();
}

// A label file that exists but cannot be read gives no document: the open answers NULL with
// error 1203, the one-call print prints nothing, and no half-read document stays behind.
TEST_F(AppTest, AFileThatCannotBeReadOpensNothingAndPrintsNothing)
{
    const QString good = MakeLabel("good.lab");
    QFile source(good);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    const QString broken = dir.filePath("broken.lab");
    QFile cut(broken);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(bytes.left(bytes.size() / 2));
    cut.close();

    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    IDispatch* document = Call(application, u"OpenDocument", {Str(good), Bool(true)}).TakeDispatch();
    ASSERT_NE(document, nullptr);
    COLEErrorManager::Get().SetError(0);
    Result failed = Call(application, u"OpenDocument", {Str(broken), Bool(true)});
    EXPECT_EQ(failed.hr, S_OK);
    EXPECT_EQ(failed.Dispatch(), nullptr);
    EXPECT_EQ(COLEErrorManager::Get().GetError(), 1203);
    EXPECT_EQ(Get(document, u"FullName").Text(), "") << "nothing of either file is left to print";

    Call(application, u"PrintDocument", {Str(broken), Bool(true)});
    EXPECT_TRUE(PdfsIn(out.path()).isEmpty());
    // A missing file: NULL and no code.
    COLEErrorManager::Get().SetError(0);
    EXPECT_EQ(Call(application, u"OpenDocument", {Str(dir.filePath("none.lab")), Bool(true)}).Dispatch(), nullptr);
    EXPECT_EQ(COLEErrorManager::Get().GetError(), 0);
    document->Release();
    application->Release();
}

// Close with save on a document whose save fails answers FALSE and keeps the document.
TEST_F(AppTest, CloseAfterAFailedSaveAnswersFalseAndKeepsTheDocument)
{
    const QString label = MakeLabel("kept.lab");
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    IDispatch* options = Get(application, u"Options").TakeDispatch();
    ASSERT_EQ(Put(options, u"OpenReadOnly", Bool(true)).hr, S_OK);
    IDispatch* document = Call(application, u"OpenDocument", {Str(label), Bool(true)}).TakeDispatch();
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(Get(document, u"ReadOnly").True(), true);
    Call(document, u"Passwords", {Str("a"), Str("b")});
    ASSERT_EQ(Get(document, u"IsModified").True(), true);

    EXPECT_EQ(Call(document, u"Close", {Missing()}).Long(), 0) << "a read-only document is not written over its file";
    EXPECT_EQ(Get(document, u"IsModified").True(), true);
    EXPECT_EQ(Rows(Call(document, u"ReadVariables", {I2(5)}).value).size(), 2u) << "its contents are kept";
    // Without saving it closes.
    EXPECT_EQ(Call(document, u"Close", {Bool(false)}).Long(), 1);
    EXPECT_EQ(Rows(Call(document, u"ReadVariables", {I2(5)}).value).size(), 0u);
    Put(options, u"OpenReadOnly", Bool(false));
    options->Release();
    document->Release();
    application->Release();
}

// The document list holds paths only; UseDocument opens them by position.
TEST_F(AppTest, TheDocumentListOpensItsPathsByPosition)
{
    const QString label = MakeLabel("listed.lab");
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(Get(application, u"Count").Long(), 0);
    Call(application, u"AddDocument", {Str(""), Bool(false)});
    // No extension: ".lab" is added.
    Call(application, u"AddDocument", {Str(label.left(label.size() - 4)), Bool(true)});
    EXPECT_EQ(Get(application, u"Count").Long(), 2);
    for (LONG index : {-1, 2, INT_MIN})
        EXPECT_EQ(Call(application, u"UseDocument", {I4(index)}).Dispatch(), nullptr) << index;
    EXPECT_EQ(Call(application, u"UseDocument", {I4(0)}).Dispatch(), nullptr) << "an empty path names no file";
    Result used = Call(application, u"UseDocument", {I4(1)});
    ASSERT_NE(used.Dispatch(), nullptr);
    EXPECT_EQ(Get(used.Dispatch(), u"Name").Text(), "listed.lab");
    Call(application, u"RemoveAll");
    EXPECT_EQ(Get(application, u"Count").Long(), 0);
    application->Release();
}

// A Document object outlives its Application: every member then answers its empty result.
TEST_F(AppTest, ADocumentObjectWhoseApplicationWentAnswersEmptyResults)
{
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    IDispatch* document = Get(application, u"ActiveDocument").TakeDispatch();
    IDispatch* twice = Get(application, u"ActiveDocument").TakeDispatch();
    EXPECT_EQ(document, twice);
    twice->Release();
    application->Release();
    COLEErrorManager::Get().SetError(0);
    EXPECT_EQ(Get(document, u"Name").Text(), "");
    EXPECT_EQ(Get(document, u"Variables").Dispatch(), nullptr);
    EXPECT_EQ(COLEErrorManager::Get().GetError(), 1500);
    EXPECT_EQ(Call(document, u"PrintLabel", {I4(1)}).Long(), 0);
    EXPECT_EQ(Rows(Call(document, u"ReadVariables", {I2(1)}).value).size(), 0u);
    EXPECT_EQ(document->Release(), 0u);
}

// A client's own storage loads as the document: its title and path as given, the merge option
// as the flags say for the load only; an object that is no storage gives nothing.
TEST_F(AppTest, OpenStreamDocumentLoadsAClientsStorage)
{
    const QString label = MakeLabel("stream.lab");
    IStorage* storage = nullptr;
    ASSERT_EQ(StgOpenStorage(reinterpret_cast<LPCTSTR>(label.utf16()), nullptr,
                             STGM_TRANSACTED | STGM_READ | STGM_SHARE_DENY_NONE, nullptr, 0, &storage),
              S_OK);
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    const BOOL option = app->GetOpenMergeDatabase();
    VARIANT unknown;
    VariantInit(&unknown);
    unknown.vt = VT_UNKNOWN;
    unknown.punkVal = storage;
    storage->AddRef();
    Result loaded = Call(application, u"OpenStreamDocument", {unknown, Str("From a stream"), Str("C:\\labels\\s.lab"), I4(0), I4(0)});
    ASSERT_NE(loaded.Dispatch(), nullptr);
    EXPECT_EQ(Get(loaded.Dispatch(), u"Name").Text(), "From a stream");
    EXPECT_EQ(Rows(Call(loaded.Dispatch(), u"ReadVariables", {I2(5)}).value).size(), 2u);
    EXPECT_EQ(app->GetOpenMergeDatabase(), option) << "the option is the load's only";
    EXPECT_EQ(Call(application, u"OpenStreamDocument", {Obj(application), Str(""), Str(""), I4(0), I4(0)}).Dispatch(), nullptr);
    storage->Release();
    application->Release();
}

// The view members' puts take their ranges and record their codes outside them.
TEST_F(AppTest, TheViewPutsRecordTheirCodesOutsideTheirRanges)
{
    IDispatch* application = CreateApplication();
    IDispatch* document = Get(application, u"ActiveDocument").TakeDispatch();
    struct Case {
        const char16_t* member;
        SHORT value;
        WORD code; // 0: taken
    };
    const Case cases[] = {
        {u"ViewMode", 5, 1409},       {u"ViewMode", 0, 1409},        {u"ViewMode", 4, 0},
        {u"WindowState", 4, 1408},    {u"WindowState", 1, 0},        {u"TriggerForm", 0, 1416},
        {u"TriggerForm", 3, 0},       {u"ViewOrientation", -1, 1415}, {u"ViewOrientation", 3, 0},
        {u"ViewOrientation", SHRT_MIN, 1415},
    };
    for (const Case& c : cases) {
        COLEErrorManager::Get().SetError(0);
        EXPECT_EQ(Put(document, c.member, I2(c.value)).hr, S_OK);
        EXPECT_EQ(COLEErrorManager::Get().GetError(), c.code) << CString(c.member).ToUtf8() << " " << c.value;
    }
    EXPECT_EQ(Get(document, u"WindowState").Long(), 1);
    EXPECT_EQ(Get(document, u"ViewOrientation").Long(), 3);
    document->Release();
    application->Release();
}
