// The label document's container: round trip with pass-through streams byte-exact, summary
// properties, damaged and missing streams, refused versions, and what a reused document forgets.
#include "document/IDocumentProperties.h"
#include "engine/document/LabelDocFixture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace labeldoc_test;

namespace {

// With the 4096-byte cut-off usual in compound files, 3000 bytes go to the mini stream, while 5000
// and 70000 bytes get ordinary sectors, so both ways of storing are read and written. 70000 is
// also more than a 16-bit length can count. The sizes and letters differ, so bytes that end up
// under another stream's name fail the comparison.
const QByteArray kPrinter = pattern(3000, 'P');
const QByteArray kVariables = pattern(70000, 'V'); // above the small-stream cut-off
const QByteArray kObjects = pattern(5000, 'O');
// A stored merge source. No application runs here, so the merge option is off: the merge
// database keeps the description as read and writes it back.
const QByteArray kDatabase = databaseRecord(u"labels", 2, u"DSN=labels;UID=clerk", u"SELECT code FROM t");

// Google Test builds a new fixture object for each test, so each has its own temporary directory
// and the same file names can be used again. The directory goes with its files when the fixture is
// destroyed.
struct LabelDocTest : ::testing::Test {
    QTemporaryDir dir;
    // Joins the name to the directory without creating a file, so a test can also name a file that
    // does not exist.
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
};

} // namespace

TEST_F(LabelDocTest, RoundTripKeepsEveryStreamByteExact)
{
    const QString src = path("src.lab"), first = path("first.lab"), second = path("second.lab");
    ASSERT_TRUE(makeLabelFile(src, kPrinter, kVariables, kObjects, kDatabase));

    TestLabelDoc doc;
    ASSERT_TRUE(doc.Open(src));
    EXPECT_EQ(doc.GetFormat()->m_nLabelWidth, 5000);
    EXPECT_EQ(doc.GetFillerGrid()->PromptMode, 2);
    ASSERT_TRUE(doc.Save(CString(first)));
    ASSERT_TRUE(doc.Open(first)); // the one reused document, as the application does
    ASSERT_TRUE(doc.Save(CString(second)));

    // Both files compared here were written by the document, so equal bytes show that a save is
    // stable once it has been read back. The kept streams are checked against the source constants
    // further down.
    const auto a = oleStreams(first);
    const auto b = oleStreams(second);
    std::vector<QString> names;
    for (const auto& [name, bytes] : a)
        names.push_back(name);
    // The first summary name is split into two literals because D is a hex digit: written in one
    // piece, the escape would read on into the name. S is not a hex digit, so the second name
    // needs no split.
    const std::vector<QString> expected = {u"Contents"_qs, u"Database"_qs, u"Form"_qs, u"Format"_qs,
                                           u"General"_qs, u"Objects"_qs, u"Printer"_qs, u"RfTagObject"_qs,
                                           u"Variables"_qs, u"\x05" "DocumentSummaryInformation"_qs,
                                           u"\x05SummaryInformation"_qs};
    // The names come in the order of the container's keys. Sorting moves the two summary names to
    // the front, since U+0005 is lower than any letter.
    auto sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names, sorted);
    for (const auto& [name, bytes] : a) {
        if (name.startsWith(u'\x05'))
            continue; // the summary sets change with every save
        // The name is looked for before at() is used, so a stream lost in the second save is
        // reported by its name and not as an exception.
        ASSERT_TRUE(b.count(name)) << name.toStdString();
        EXPECT_EQ(bytes, b.at(name)) << name.toStdString();
    }
    EXPECT_EQ(a.at(u"Printer"_qs), kPrinter);
    EXPECT_EQ(a.at(u"Variables"_qs), kVariables);
    EXPECT_EQ(a.at(u"Objects"_qs), kObjects);
    EXPECT_EQ(a.at(u"Database"_qs), kDatabase);
    EXPECT_TRUE(a.at(u"General"_qs).isEmpty());
    EXPECT_EQ(a.at(u"Contents"_qs).left(2), QByteArray("\xC0\x02", 2)); // 704
    // Each save counts one revision more and keeps an edit time.
    EXPECT_EQ(oleMeta(first, u"revision_number"_qs), u"1"_qs);
    // The count goes through the file: the first save writes 1, the reopened document reads it,
    // and the second save writes 2. If opening did not read the summary set, this would be 1
    // again.
    EXPECT_EQ(oleMeta(second, u"revision_number"_qs), u"2"_qs);
    EXPECT_NE(oleMeta(second, u"total_edit_time"_qs), u"None"_qs);
    EXPECT_NE(oleMeta(second, u"last_saved_time"_qs), u"None"_qs);
}

TEST_F(LabelDocTest, MissingAndDamagedStreamsLoadTheRest)
{
    const QString src = path("damaged.lab");
    // No "Variables"; "Format" cut short after the label width; "Form" intact.
    const QByteArray format = formatRecord(4200, 2100);
    // The cut takes the last 30 bytes of the record, which lie behind the label width, so 4200 can
    // still be read. Prompt mode 3 comes from "Form" and shows that a short stream does not stop
    // the others from loading.
    ASSERT_TRUE(makeOle(src, {{u"Contents"_qs, contentsRecord(704)},
                              {u"Printer"_qs, kPrinter},
                              {u"Format"_qs, format.left(format.size() - 30)},
                              {u"Form"_qs, formRecord(3)},
                              {u"Objects"_qs, kObjects}}));
    TestLabelDoc doc;
    ASSERT_TRUE(doc.Open(src));
    EXPECT_EQ(doc.GetFormat()->m_nLabelWidth, 4200);
    EXPECT_EQ(doc.GetFillerGrid()->PromptMode, 3);
    EXPECT_EQ(doc.GetKeptStream(u"Objects")->GetBytes(), kObjects);
    // A stream that the file lacks still has its object in the document, so callers must ask
    // IsPresent and not test the pointer.
    EXPECT_FALSE(doc.GetKeptStream(u"Variables")->IsPresent());
    // Damage alone does not make a document read-only; a file held by another writer does, as a
    // later test shows.
    EXPECT_FALSE(doc.IsReadOnly());
}

TEST_F(LabelDocTest, OldVersionIsRefusedAndKeepsNoPath)
{
    const QString good = path("good.lab"), old = path("old.lab"), noRoot = path("noroot.lab");
    ASSERT_TRUE(makeLabelFile(good, kPrinter, kVariables, kObjects, kDatabase));
    ASSERT_TRUE(makeLabelFile(old, kPrinter, kVariables, kObjects, kDatabase, 402));
    // One byte is too short for the two-byte version at the start of "Contents", so this file is
    // refused like the one with version 402.
    ASSERT_TRUE(makeOle(noRoot, {{u"Contents"_qs, QByteArray("\x01", 1)}, {u"Variables"_qs, kVariables}}));
    for (const QString& refused : {old, noRoot}) {
        TestLabelDoc doc;
        // A good label is opened first so that there is something to lose. A refused file drops
        // the path, the root storage and the kept streams of the label before it, whereas a file
        // that does not exist leaves the document as it was.
        ASSERT_TRUE(doc.Open(good));
        EXPECT_FALSE(doc.Open(refused)) << refused.toStdString();
        EXPECT_TRUE(doc.GetPathName().IsEmpty());
        EXPECT_EQ(doc.Root(), nullptr);
        EXPECT_FALSE(doc.GetKeptStream(u"Variables")->IsPresent());
        EXPECT_FALSE(doc.Save()); // nothing to write over
        // The version is back at 704, not at the 402 read from the refused file. Code that chooses
        // a layout by version would otherwise use the wrong one afterwards.
        EXPECT_EQ(doc.GetFileVersion(), 704);
    }
    EXPECT_EQ(oleStreams(old).at(u"Variables"_qs), kVariables);
}

TEST_F(LabelDocTest, ReusedDocumentForgetsDatabaseTagAndPasswords)
{
    const QString a = path("a.lab"), b = path("b.lab"), out = path("out.lab");
    // The first label has a database and both tag streams, and the second has none of these.
    // Whatever of them shows up after the second open is therefore left over from the first.
    ASSERT_TRUE(makeOle(a, {{u"Contents"_qs, contentsRecord(704)}, {u"Database"_qs, kDatabase},
                            {u"RfTagObject"_qs, "tag of a"}, {u"RFTagData"_qs, "old tag of a"}}));
    const QByteArray contentsOfB = contentsRecord(704);
    ASSERT_TRUE(makeOle(b, {{u"Contents"_qs, contentsOfB}, {u"Variables"_qs, kVariables}}));
    TestLabelDoc doc;
    ASSERT_TRUE(doc.Open(a));
    EXPECT_EQ(doc.GetKeptStream(u"RfTagObject")->GetBytes(), QByteArray("tag of a"));
    EXPECT_TRUE(doc.GetDatabase()->HasKeptDescription());
    doc.GetPassword()->SetFileName(u"secret");
    doc.GetPassword()->SetPassword(u"secret");
    ASSERT_TRUE(doc.Open(b));
    // What is dropped here is a description that was kept without being opened. A merge source
    // that is open stays open when the next label stores none.
    EXPECT_FALSE(doc.GetDatabase()->HasKeptDescription());
    EXPECT_TRUE(doc.GetPassword()->GetFirst().IsEmpty());
    EXPECT_TRUE(doc.GetPassword()->GetSecond().IsEmpty());
    // The record is b's own, key word included.
    EXPECT_EQ(doc.GetPassword()->GetKeyWord(), WORD(uchar(contentsOfB[4]) | uchar(contentsOfB[5]) << 8));
    ASSERT_TRUE(doc.Save(CString(out)));
    const auto s = oleStreams(out);
    EXPECT_EQ(s.at(u"Database"_qs), QByteArray("\0\0", 2)); // no source: the open flag 0 alone
    EXPECT_TRUE(s.at(u"RfTagObject"_qs).isEmpty());
    // The two tag streams differ when there is no data: "RfTagObject" is still written, with no
    // bytes, while "RFTagData" is left out of the file.
    EXPECT_EQ(s.count(u"RFTagData"_qs), 0u);
    EXPECT_EQ(s.at(u"Variables"_qs), kVariables);
}

TEST_F(LabelDocTest, PasswordRecordOfTheFileIsKept)
{
    // A file of another station with both password strings set: saving it again writes the
    // same record; an inserted file's record is not taken over.
    const QString src = path("protected.lab"), other = path("other.lab"), out = path("out.lab");
    const QByteArray contents = contentsRecord(704, u"first", u"second \x00e9");
    ASSERT_TRUE(makeOle(src, {{u"Contents"_qs, contents}, {u"Objects"_qs, kObjects}}));
    ASSERT_TRUE(makeOle(other, {{u"Contents"_qs, contentsRecord(704, u"x", u"y")}, {u"Form"_qs, formRecord(1)}}));
    TestLabelDoc doc;
    ASSERT_TRUE(doc.Open(src));
    EXPECT_EQ(doc.GetPassword()->GetFirst(), CString(u"first"));
    EXPECT_EQ(doc.GetPassword()->GetSecond(), CString(u"second \x00e9"));
    ASSERT_TRUE(doc.InsertFile(CString(other)));
    EXPECT_EQ(doc.GetPassword()->GetFirst(), CString(u"first"));
    ASSERT_TRUE(doc.Save(CString(out)));
    EXPECT_EQ(oleStreams(out).at(u"Contents"_qs).mid(4), contents.mid(4)); // after version and product code

    // Files before version 703 hold no record: the document has none either.
    const QString older = path("older.lab");
    ASSERT_TRUE(makeOle(older, {{u"Contents"_qs, contentsRecord(702, u"first", u"second")}}));
    // The strings are in the file's bytes, but version 702 is below 703, so they are not read. The
    // document still held the strings of the protected file, so the empty results also show that
    // opening clears them.
    ASSERT_TRUE(doc.Open(older));
    EXPECT_TRUE(doc.GetPassword()->GetFirst().IsEmpty());
    EXPECT_TRUE(doc.GetPassword()->GetSecond().IsEmpty());
}

TEST_F(LabelDocTest, FailedOpenAndInsertKeepTheDocumentsSummary)
{
    const QString src = path("src.lab"), own = path("own.lab"), other = path("other.lab");
    ASSERT_TRUE(makeLabelFile(src, kPrinter, kVariables, kObjects, kDatabase));
    // Both files come from the same source and are given different titles. std::pair decays the
    // literals to pointers; as arrays of different lengths they would give two pair types, which
    // one braced list cannot hold.
    for (const auto& [file, title] : {std::pair{other, u"Other"}, std::pair{own, u"Own"}}) {
        TestLabelDoc maker;
        ASSERT_TRUE(maker.Open(src));
        maker.GetProperties()->SetTitle(title);
        ASSERT_TRUE(maker.Save(CString(file)));
    }
    TestLabelDoc doc;
    ASSERT_TRUE(doc.Open(own));
    // The offset is set in memory and saved nowhere, so it would be lost if the failed open below
    // reset the document before finding that the file is missing.
    doc.SetPrintOffset(12, 34);
    // A file that is not there changes nothing.
    EXPECT_FALSE(doc.Open(path("missing.lab")));
    EXPECT_EQ(doc.GetProperties()->GetTitle(), CString(u"Own"));
    LONG x = 0, y = 0;
    doc.GetPrintOffset(&x, &y);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 34);
    // An inserted file brings its objects, not its summary.
    ASSERT_TRUE(doc.InsertFile(CString(other)));
    EXPECT_EQ(doc.GetProperties()->GetTitle(), CString(u"Own"));
    ASSERT_TRUE(doc.Save());
    // Reading the file again shows that the title is right on disk too, and not just in the
    // document that did the insert.
    ASSERT_TRUE(doc.Open(own));
    EXPECT_EQ(doc.GetProperties()->GetTitle(), CString(u"Own"));
}

TEST_F(LabelDocTest, SaveOverItselfReplacesKnownStreamsAndKeepsOthers)
{
    // An older file without "General": its stale "RFTagData" must not survive a save that no
    // longer holds it; elements the engine does not know stay.
    const QString file = path("older.lab");
    ASSERT_TRUE(makeOle(file, {{u"Contents"_qs, contentsRecord(600)}, {u"Printer"_qs, kPrinter},
                               {u"RFTagData"_qs, "stale"}, {u"Extra"_qs, "keep me"}}));
    TestLabelDoc doc;
    ASSERT_TRUE(doc.Open(file));
    EXPECT_EQ(doc.GetKeptStream(u"RFTagData")->GetBytes(), QByteArray("stale"));
    doc.GetKeptStream(u"RFTagData")->Clear(); // a tag took the data over
    doc.GetKeptStream(u"RfTagObject")->SetBytes("new tag");
    // Saving without a name updates the opened file in place, which is why "Extra" can stay. It
    // also means that a stream the document has given up must be removed from the file explicitly,
    // or the old "RFTagData" would still be there.
    ASSERT_TRUE(doc.Save());
    const auto s = oleStreams(file);
    EXPECT_EQ(s.count(u"RFTagData"_qs), 0u);
    EXPECT_EQ(s.at(u"RfTagObject"_qs), QByteArray("new tag"));
    EXPECT_EQ(s.at(u"Extra"_qs), QByteArray("keep me"));
    EXPECT_EQ(s.at(u"Printer"_qs), kPrinter);
    EXPECT_EQ(s.at(u"Contents"_qs).left(2), QByteArray("\xC0\x02", 2));
}

TEST_F(LabelDocTest, FileHeldByAnotherWriterOpensReadOnly)
{
    const QString file = path("shared.lab");
    ASSERT_TRUE(makeLabelFile(file, kPrinter, kVariables, kObjects, kDatabase));
    const QByteArray before = readFile(file);
    // The order of opening decides the roles: the first document holds the file for writing, and
    // the second finds it held. The writer has to stay alive for as long as the reader is tested.
    TestLabelDoc writer, reader;
    ASSERT_TRUE(writer.Open(file));
    EXPECT_FALSE(writer.IsReadOnly());
    ASSERT_TRUE(reader.Open(file));
    EXPECT_TRUE(reader.IsReadOnly());
    ASSERT_NE(reader.Root(), nullptr);
    STATSTG st;
    ASSERT_EQ(reader.Root()->Stat(&st, STATFLAG_DEFAULT), S_OK);
    // The reader works on a storage other than its file. Canonical paths are compared because a
    // temporary directory may be reached through a symbolic link, and then two different strings
    // could name the same file.
    EXPECT_NE(QFileInfo(st.pwcsName.qstr()).canonicalFilePath(), QFileInfo(file).canonicalFilePath());
    EXPECT_EQ(reader.GetKeptStream(u"Objects")->GetBytes(), kObjects);
    EXPECT_FALSE(reader.Save()); // never over its own file
    // The whole file is compared with its bytes from before either document opened it, so even a
    // changed summary or timestamp would show.
    EXPECT_EQ(readFile(file), before);
    ASSERT_TRUE(reader.Save(CString(path("copy.lab"))));
    EXPECT_EQ(oleStreams(path("copy.lab")).at(u"Objects"_qs), kObjects);
}

TEST_F(LabelDocTest, OleItemStoragesGoAlongToAnotherFile)
{
    // A label of another station with an embedded object: "Objects" refers to the item's own
    // storage, which a save into another file must take along.
    const QString src = path("embedded.lab");
    ASSERT_TRUE(makeOle(src, {{u"Contents"_qs, contentsRecord(704)},
                              {u"General"_qs, QByteArray()},
                              {u"Printer"_qs, kPrinter},
                              {u"Format"_qs, formatRecord(5000, 3000)},
                              {u"Variables"_qs, kVariables},
                              {u"Objects"_qs, kObjects},
                              {u"Embedding 1/CONTENTS"_qs, "item data"},
                              {u"Embedding 1/OlePres000"_qs, pattern(5000, 'I')}}));
    // The slash in a name stands for a stream inside a storage of its own. The count is asked
    // first, so a copy without the item's CONTENTS gives false and at() is not reached.
    auto keptItem = [](const QString& file) {
        const auto s = oleStreams(file);
        return s.count(u"Embedding 1/CONTENTS"_qs) && s.at(u"Embedding 1/CONTENTS"_qs) == "item data" &&
               s.at(u"Embedding 1/OlePres000"_qs) == pattern(5000, 'I') && s.at(u"Objects"_qs) == kObjects;
    };

    TestLabelDoc doc;
    ASSERT_TRUE(doc.Open(src));
    ASSERT_TRUE(doc.Save(CString(path("copy1.lab"))));
    EXPECT_TRUE(keptItem(path("copy1.lab")));
    // The second copy is made from the first, so the item must also survive being read from a file
    // that the document wrote itself.
    ASSERT_TRUE(doc.Open(path("copy1.lab")));
    ASSERT_TRUE(doc.Save(CString(path("copy2.lab"))));
    EXPECT_TRUE(keptItem(path("copy2.lab")));

    // A read-only document holds a temporary storage in place of its file.
    TestLabelDoc writer, reader;
    ASSERT_TRUE(writer.Open(src));
    ASSERT_TRUE(reader.Open(src));
    ASSERT_TRUE(reader.IsReadOnly());
    ASSERT_TRUE(reader.Save(CString(path("copy3.lab"))));
    EXPECT_TRUE(keptItem(path("copy3.lab")));
}

TEST_F(LabelDocTest, WorkAreaOfALabelTooLargeForItStopsAtTheLimits)
{
    // The label width is what a damaged "Format" stream gave (found by fuzzing whole files): the
    // work area around the label, two labels to the left and above and three to the right and
    // below, no longer fits and stops at the limits; the stored size itself is kept.
    const LONG huge = 1668236355, least = std::numeric_limits<LONG>::min(), most = std::numeric_limits<LONG>::max();
    // The rectangle is -2w, -2h, 3w, 3h. For w = 1668236355 that is -3336472710 and 5004709065,
    // both outside 32 bits, so the sides stop at the limits, while h = 3000 gives -6000 and 9000.
    // A negative size swaps the sides: left is then greater than right, and the rectangle is not
    // put in order.
    struct Case {
        LONG width, height;
        CRect work;
    } cases[] = {
        {huge, 3000, CRect(least, -6000, most, 9000)},
        {-huge, least, CRect(most, most, least, least)},
        {most, 1, CRect(least, -2, most, 3)},
    };
    for (const Case& c : cases) {
        const QString file = path("large.lab");
        // The cases share one file name, so the file of the previous case is removed first. The
        // first pass finds nothing to remove, and that result is ignored.
        QFile::remove(file);
        ASSERT_TRUE(makeOle(file, {{u"Contents"_qs, contentsRecord(704)}, {u"Format"_qs, formatRecord(c.width, c.height)}}));
        TestLabelDoc doc;
        ASSERT_TRUE(doc.Open(file)) << c.width;
        EXPECT_EQ(doc.GetFormat()->m_nLabelWidth, c.width);
        EXPECT_EQ(doc.GetFormat()->m_nLabelHeight, c.height);
        EXPECT_EQ(doc.GetWorkRect(), c.work) << c.width << " x " << c.height;
    }
}

TEST_F(LabelDocTest, GeneralStreamOfOlderFiles)
{
    const QByteArray general = archiveBytes([](CArchive& ar) { ar << short(900) << int(11) << int(-5) << WORD(0); });
    // The same "General" bytes give different prompt modes: without "Form", version 599 ends with
    // 1 and version 600 with 0. Where "Form" exists it decides, and its stored 2 becomes 3 because
    // the version is below 702.
    struct Case {
        WORD version;
        bool form;
        int promptMode;
    } cases[] = {{599, false, 1}, {599, true, 3}, {600, false, 0}};
    for (const Case& c : cases) {
        const QString file = path("general.lab");
        std::vector<std::pair<QString, QByteArray>> streams = {{u"Contents"_qs, contentsRecord(c.version)},
                                                               {u"General"_qs, general}};
        if (c.form)
            streams.push_back({u"Form"_qs, formRecord(2)}); // stored one lower before 702
        QFile::remove(file);
        ASSERT_TRUE(makeOle(file, streams));
        TestLabelDoc doc;
        ASSERT_TRUE(doc.Open(file)) << c.version;
        EXPECT_EQ(doc.GetFillerGrid()->PromptMode, c.promptMode) << c.version << c.form;
        EXPECT_EQ(doc.GetScreenRotation(), 900);
        LONG x = 0, y = 0;
        doc.GetPrintOffset(&x, &y);
        EXPECT_EQ(x, 11);
        EXPECT_EQ(y, -5);
        EXPECT_EQ(doc.GetFileVersion(), 704);
    }
}

TEST(LabelDocNames, NameRules)
{
    TestLabelDoc doc;
    // Surrounding spaces do not spoil a name, but one made of spaces alone is refused even when it
    // is not for a variable. Braces and tabs are refused in the variable cases, while "a}b" passes
    // for another object. SERIALQTY passes in capitals and serialqty does not, so changing how
    // case is compared changes the results.
    struct Case {
        const char16_t* name;
        BOOL variable;
        const char16_t* oldName;
        int expected;
    } cases[] = {
        {u"  Price  ", TRUE, u"", 1},  {u"", TRUE, u"", 0},          {u"a\tb", TRUE, u"", 0},
        {u"a{b", TRUE, u"", 0},        {u"a}b", FALSE, u"", 1},      {u"SERIALQTY", TRUE, u"", 1},
        {u"@PAGECPY", TRUE, u"", 1},   {u"serialqty", TRUE, u"", 0}, {u"PRINTERNAME", TRUE, u"", 0},
        {u"@labname", TRUE, u"", 0},   {u"Text 1", FALSE, u"", 1},   {u"   ", FALSE, u"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(doc.IsValidName(c.name, c.variable, c.oldName, TRUE), c.expected) << CString(c.name).ToUtf8();
}

TEST(LabelDocState, DeleteOnceWorkRectAndContext)
{
    // The count is kept outside the object because the object is gone when it is read. The
    // destructor overrides the one in CObject, so it also runs when the object is deleted through
    // a base pointer.
    struct Counted : CObject {
        int* deletions;
        explicit Counted(int* d) : deletions(d) {}
        ~Counted() override { ++*deletions; }
    };
    int deletions = 0;
    TestLabelDoc doc;
    auto* obj = new Counted(&deletions);
    doc.DeleteOnce(obj);
    // The second call gets a dangling pointer. It may compare the address with those remembered,
    // but must not touch the object.
    doc.DeleteOnce(obj);
    EXPECT_EQ(deletions, 1);
    EXPECT_TRUE(doc.IsDeleted(obj));
    // A null pointer deletes nothing and empties the list of remembered addresses. The heap may
    // give a later object the same address, and a stale entry would then keep that object from
    // being deleted.
    doc.DeleteOnce(nullptr);
    EXPECT_FALSE(doc.IsDeleted(obj));
    EXPECT_FALSE(doc.IsDeleted(nullptr));

    doc.SetWorkRect(100, 50);
    EXPECT_EQ(doc.GetWorkRect(), CRect(-200, -100, 300, 150));
    // The document writes through the pointer into the caller's array, so the array must outlive
    // it. The 7 and the 9 stand on either side of the two resolution values and would reveal a
    // write at the wrong index.
    LONG record[4] = {7, 0, 0, 9};
    CLabelDoc ctx(record, nullptr, nullptr, nullptr);
    const LONG resolution[2] = {203, 300};
    ctx.SetBarcodeContext(resolution);
    EXPECT_EQ(record[0], 7);
    EXPECT_EQ(record[1], 203);
    EXPECT_EQ(record[2], 300);
    EXPECT_EQ(record[3], 9);
    EXPECT_FALSE(ctx.UsePrinterMetrics(TRUE));
    EXPECT_EQ(ctx.GetFileVersion(), 704);
    EXPECT_TRUE(ctx.GetAutoPageIncrement());
}
