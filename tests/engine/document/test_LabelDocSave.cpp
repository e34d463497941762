// Saving label documents: the backup copy, saves that fail half-way, read-only refusals.
#include "core/CAppData.h"
#include "core/CMarloApp.h"
#include "engine/document/LabelDocFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace labeldoc_test;

TEST(LabelDocSave, BackupNameReplacesOnlyTheLastExtension)
{
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"/d/v1.2/label", u"/d/v1.2/label.bak"},
        {u"/d/a.b.lab", u"/d/a.b.bak"},
        {u"C:\\x.y\\z", u"C:\\x.y\\z.bak"},
        {u"dir\\a.lab", u"dir\\a.bak"},
        {u"name", u"name.bak"},
    };
    for (const auto& [path, backup] : cases)
        EXPECT_EQ(CLabelDoc::MakeBackupName(path), CString(backup)) << CString(path).ToUtf8();
}

struct SaveTest : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<CMarloApp> app;
    QString folder;
    void SetUp() override
    {
        app = std::make_unique<CMarloApp>(); // never started: options only
        app->SetCreateBackup(TRUE, FALSE);
        folder = dir.filePath(u"v1.2"_qs);
        QDir().mkpath(folder);
    }
    void TearDown() override { app.reset(); }
};

TEST_F(SaveTest, BackupKeepsThePreviousFile)
{
    const QString file = folder + u"/a.b.lab"_qs;
    ASSERT_TRUE(makeLabelFile(file, "first printer", "v", "o", "d"));
    const QByteArray original = readFile(file);
    TestLabelDoc doc;
    ASSERT_TRUE(doc.Open(file));
    doc.GetKeptStream(u"Printer")->SetBytes("second printer");
    ASSERT_TRUE(doc.Save());
    EXPECT_EQ(readFile(folder + u"/a.b.bak"_qs), original);
    EXPECT_EQ(oleStreams(file).at(u"Printer"_qs), QByteArray("second printer"));
    EXPECT_FALSE(doc.IsModified());

    // The same file under another spelling is still the same file.
    QFile::remove(folder + u"/a.b.bak"_qs);
    ASSERT_TRUE(doc.Save(CString(folder + u"/./a.b.lab"_qs)));
    EXPECT_TRUE(QFile::exists(folder + u"/a.b.bak"_qs));

    // A save to another name makes no backup.
    ASSERT_TRUE(doc.Save(CString(folder + u"/other.lab"_qs)));
    EXPECT_FALSE(QFile::exists(folder + u"/other.bak"_qs));
    EXPECT_EQ(doc.GetPathName(), CString(folder + u"/other.lab"_qs));

    // Without the option, no backup either.
    app->SetCreateBackup(FALSE, FALSE);
    ASSERT_TRUE(doc.Save());
    EXPECT_FALSE(QFile::exists(folder + u"/other.bak"_qs));
}

TEST_F(SaveTest, FailedSavesLeaveThePreviousFileIntact)
{
    const QString file = folder + u"/label.lab"_qs;
    ASSERT_TRUE(makeLabelFile(file, "printer", "variables", "objects", "db"));
    const QByteArray before = readFile(file);
    TestLabelDoc doc;
    ASSERT_TRUE(doc.Open(file));
    doc.SetModifiedFlag(TRUE);

    // A writer that throws half-way.
    doc.failStore = 1;
    EXPECT_FALSE(doc.Save());
    EXPECT_EQ(readFile(file), before);
    EXPECT_TRUE(doc.IsModified());
    // ... also to a new name: no empty file is left there.
    EXPECT_FALSE(doc.Save(CString(folder + u"/new name.lab"_qs)));
    EXPECT_FALSE(QFile::exists(folder + u"/new name.lab"_qs));
    doc.failStore = 0;

    // The disk fills while the new file is written.
    doc.GetKeptStream(u"Objects")->SetBytes(pattern(2 << 20, 'x'));
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 256 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    const BOOL saved = doc.Save();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), (QStringList{u"label.bak"_qs, u"label.lab"_qs}));

    // The document still saves once the disk has room.
    ASSERT_TRUE(doc.Save());
    EXPECT_EQ(oleStreams(file).at(u"Objects"_qs).size(), 2 << 20);
}

TEST_F(SaveTest, OlderTagDefinitionAfterTheStockIsKept)
{
    // An older file: the stock in "Format" goes on with the tag definition, beside "RFTagData".
    const QString file = folder + u"/older.lab"_qs, out = folder + u"/out.lab"_qs;
    const QByteArray format = formatRecord(5000, 3000) + QByteArray::fromHex("0700" "01000000" "02000000" "03000000");
    ASSERT_TRUE(makeOle(file, {{u"Contents"_qs, contentsRecord(600)}, {u"Format"_qs, format},
                               {u"RFTagData"_qs, "tag data"}}));
    TestLabelDoc doc;
    ASSERT_TRUE(doc.Open(file));
    EXPECT_EQ(doc.GetFormat()->m_nLabelWidth, 5000);
    ASSERT_TRUE(doc.Save(CString(out)));
    const auto streams = oleStreams(out);
    EXPECT_EQ(streams.at(u"Format"_qs), format);
    EXPECT_EQ(streams.at(u"RFTagData"_qs), QByteArray("tag data"));

    // A file without that tail gives none to the next file the document opens.
    ASSERT_TRUE(makeOle(file, {{u"Contents"_qs, contentsRecord(704)}}));
    ASSERT_TRUE(doc.Open(file));
    ASSERT_TRUE(doc.Save(CString(out)));
    EXPECT_EQ(oleStreams(out).at(u"Format"_qs).size(), formatRecord(5000, 3000).size());
}

TEST_F(SaveTest, ReadOnlyDocumentNeverSavesOverItsFile)
{
    const QString file = folder + u"/ro.lab"_qs;
    ASSERT_TRUE(makeLabelFile(file, "printer", "variables", "objects", "db"));
    const QByteArray before = readFile(file);
    app->SetOpenReadOnly(TRUE, FALSE);
    TestLabelDoc doc;
    ASSERT_TRUE(doc.Open(file));
    EXPECT_TRUE(doc.IsReadOnly());
    doc.SetModifiedFlag(TRUE);
    EXPECT_TRUE(doc.SaveModified()); // changes are dropped
    EXPECT_FALSE(doc.Save());
    EXPECT_FALSE(doc.DoSave(CString(file), TRUE));
    // A save elsewhere that fails leaves the document read-only.
    EXPECT_FALSE(doc.Save(CString(folder + u"/missing/x.lab"_qs)));
    EXPECT_TRUE(doc.IsReadOnly());
    EXPECT_FALSE(doc.Save());
    // Closing with a save that cannot be made keeps the document and its changes; closing
    // without saving drops them.
    EXPECT_FALSE(doc.Close(TRUE));
    EXPECT_TRUE(doc.IsModified());
    EXPECT_TRUE(doc.Close(FALSE));
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(readFile(file), before);
}

TEST_F(SaveTest, ApplicationFilterListChoosesTheConverter)
{
    // The plain document takes its converters from the application's filter list.
    CDataConverter* c = app->GetFilterList()->AddConverter();
    c->SetExtName(u".xyz");
    c->SetDllName(CString(QString::fromUtf8(MARLO_TEST_CONVERTER)));
    const QString file = folder + u"/old.xyz"_qs;
    writeFile(file, "anything");
    CLabelDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(CString(file)));
    EXPECT_EQ(doc.GetUnit(), 2);
    EXPECT_EQ(app->GetConverterIndex(), -1);
    app->GetFilterList()->RemoveAll();
}
