// Pick lists, private and shared: values, default, the list file's form (escaped texts, no
// length limit), nested opens, renames, and several processes adding to one list.
#include "engine/variables/SharedFolderFixture.h"

#include "variables/CPickList.h"
#include "variables/CSharedCollection.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using sharedtest::FileBytes;
using sharedtest::PutFileBytes;

// The list files straight in the test's temporary folder.
class PickLists : public sharedtest::SharedFolderTest {
protected:
    PickLists() : SharedFolderTest(QString()) {}
};

// Sets the list up in memory only: nothing reaches the folder until SaveShared, which is why a
// test can still find the list missing right after this call.
void FillShared(CPickList& p, const char16_t* name, const char16_t* def, std::initializer_list<const char16_t*> values)
{
    p.SetShared(TRUE);
    p.SetListName(name);
    p.SetDefaultValue(def);
    for (const char16_t* v : values)
        p.AddValue(v);
}

} // namespace

TEST(PickList, ValuesDefaultAndIndexesOutOfRange)
{
    CPickList p;
    EXPECT_TRUE(p.AddValue(u"Red"));
    EXPECT_TRUE(p.AddValue(u"Green"));
    // A private list compares values by exact case, so Red and red are two values and only the
    // second Green is refused.
    EXPECT_TRUE(p.AddValue(u"red"));
    EXPECT_FALSE(p.AddValue(u"Green"));
    EXPECT_TRUE(p.AddValue(u"GREEN"));
    // Deletion is exact too: Red stays, and GREEN moves from index 3 to index 2.
    EXPECT_TRUE(p.DeleteValue(u"red"));
    EXPECT_EQ(p.GetCount(), 3);
    EXPECT_EQ(p.GetValueAt(2), CString(u"GREEN"));
    p.SetDefaultValue(u"Green");
    EXPECT_EQ(p.GetDefaultIndex(), 1);
    // The default is kept as text and need not be one of the values; its index is then -1.
    p.SetDefaultValue(u"Blue");
    EXPECT_EQ(p.GetDefaultIndex(), -1);
    // Three values are left, so 0 to 2 are valid, and -1 and 3 lie just outside. A bad index must
    // leave the default and the values as they were.
    for (LONG bad : {-1L, 3L, 1000L}) {
        p.SetDefaultIndex(bad);
        EXPECT_EQ(p.GetDefaultValue(), CString(u"Blue"));
        EXPECT_EQ(p.GetValueAt(bad), CString());
        EXPECT_FALSE(p.SetValueAt(bad, u"x"));
        EXPECT_FALSE(p.DeleteValueAt(bad));
    }
    EXPECT_EQ(p.GetCount(), 3);
    EXPECT_FALSE(p.IsSharedListMissing());

    // archive form: default, list name, shared flag, values
    CMemFile mem;
    {
        // The inner scope ends the archive, which flushes its buffer into the memory file before
        // that is rewound and read.
        CArchive ar(&mem, CArchive::store);
        p.Serialize(ar);
    }
    mem.SeekToBegin();
    CPickList q(TRUE);
    {
        CArchive ar(&mem, CArchive::load);
        q.Serialize(ar);
    }
    EXPECT_EQ(q.GetDefaultValue(), CString(u"Blue"));
    EXPECT_FALSE(q.IsShared());
    EXPECT_EQ(q.GetCount(), 3);
}

TEST_F(PickLists, SaveWritesTheListFileAndLoadReadsIt)
{
    CPickList p(TRUE);
    FillShared(p, u"Colors", u"b", {u"a", u"b"});
    EXPECT_TRUE(p.IsSharedListMissing());
    EXPECT_TRUE(p.SaveShared());
    // File name and section are in lower case, the default comes before the values, and the values
    // are numbered from 1.
    EXPECT_EQ(FileBytes(InFolder(u"colors.lst"_qs)), QByteArray("[colors]\ndefaultvalue=\"b\"\n1=\"a\"\n2=\"b\"\n"));
    CPickList q(TRUE);
    q.SetListName(u"COLORS");
    EXPECT_TRUE(q.LoadShared());
    EXPECT_EQ(q.GetCount(), 2);
    EXPECT_EQ(q.GetDefaultIndex(), 1);

    // a file whose first key is not the default one
    PutFileBytes(InFolder(u"odd.lst"_qs), "[Odd]\r\n1=\"x\"\r\nDefaultValue = \"d\" \r\n2=y\r\n");
    // Values are taken by position after the first entry. Here x stands where the default normally
    // does, so d and y come out as values 0 and 1, while the default is still found by its key,
    // whatever its letter case or the spaces around it.
    CSharedLists odd(u"odd", u".lst", nullptr);
    EXPECT_EQ(odd.GetDefaultValue(), CString(u"d"));
    ASSERT_EQ(odd.GetValueCount(), 2);
    EXPECT_EQ(odd.GetValueAt(0)->GetValue(), CString(u"d"));
    EXPECT_EQ(odd.GetValueAt(1)->GetValue(), CString(u"y"));
    EXPECT_EQ(odd.GetValueAt(2), nullptr);
    EXPECT_EQ(odd.GetValueAt(-1), nullptr);

    // a missing list file is not made by loading
    CPickList none(TRUE);
    none.SetListName(u"none");
    // Loading succeeds even with no file, so the result alone does not tell a caller that the list
    // exists.
    EXPECT_TRUE(none.LoadShared());
    EXPECT_FALSE(QFile::exists(InFolder(u"none.lst"_qs)));
}

TEST_F(PickLists, TextsAreEscapedAndLongListsKeptWhole)
{
    // a value with a line break and quotes forges no entry for other stations
    CPickList p(TRUE);
    // The second value holds escape sequences as plain text; it must come back as typed, not
    // decoded into a line end and a colon.
    FillShared(p, u"a:b", u"", {u"x\"\n2=\"forged", u"{lf} {cn}", u"\u03a9"});
    // 300 values of about 110 characters and one of 20,000 make over 52,000 characters, so a fixed
    // read buffer or a cut line would show up below.
    QString longValue(20000, u'v');
    for (int i = 0; i < 300; ++i)
        p.AddValue(CString(QString(u"value %1 "_qs).arg(i) + longValue.left(100)));
    p.AddValue(CString(longValue));
    ASSERT_TRUE(p.SaveShared());
    const QString path = InFolder(u"a{cn}b.lst"_qs);
    ASSERT_TRUE(QFile::exists(path));
    CPickList q(TRUE);
    q.SetListName(u"a{cn}b");
    ASSERT_TRUE(q.LoadShared());
    ASSERT_EQ(q.GetCount(), p.GetCount());
    for (LONG i = 0; i < p.GetCount(); ++i)
        ASSERT_EQ(q.GetValueAt(i), p.GetValueAt(i)) << i;
    // The escaped name finds the file saved under a:b, yet the list keeps the name in the form it
    // was given.
    EXPECT_EQ(q.GetListName(), CString(u"a{cn}b"));
}

TEST_F(PickLists, EntriesAddDeleteRenumberAndRename)
{
    CSharedLists list(u"Old", u".lst", nullptr);
    EXPECT_EQ(list.GetCount(), 1); // the empty default entry
    // Unlike the private list, this one ignores case: blue repeats Blue, and Red is stored as red.
    EXPECT_NE(list.AddValue(u"Blue"), nullptr);
    EXPECT_EQ(list.AddValue(u"blue"), nullptr);
    EXPECT_NE(list.AddValue(u"Green"), nullptr);
    EXPECT_NE(list.AddValue(u"Red"), nullptr);
    EXPECT_EQ(list.Find(u"3")->GetValue(), CString(u"red"));
    // Keys stay without gaps: with entry 2 gone, red moves from 3 to 2 and the next value added
    // gets 3.
    EXPECT_TRUE(list.DeleteValue(u"GREEN"));
    EXPECT_EQ(list.Find(u"3"), nullptr);
    ASSERT_NE(list.Find(u"2"), nullptr);
    EXPECT_EQ(list.Find(u"2")->GetValue(), CString(u"red"));
    EXPECT_EQ(list.AddValue(u"Pink")->GetName(), CString(u"3"));
    EXPECT_FALSE(list.Find(u"1")->Write()); // an entry is never written by itself
    ASSERT_TRUE(list.Write());
    EXPECT_TRUE(QFile::exists(InFolder(u"old.lst"_qs)));
    // The write after a rename also removes the file of the old name, so the collection below
    // finds one list, not two.
    list.SetName(u"New");
    ASSERT_TRUE(list.Write());
    EXPECT_TRUE(QFile::exists(InFolder(u"new.lst"_qs)));
    EXPECT_FALSE(QFile::exists(InFolder(u"old.lst"_qs)));

    // opens are counted: the file stays held until the last close
    ASSERT_TRUE(list.Open(3));
    // Three opens need three closes. After two the file is still held, even against another object
    // in this process, and a fourth close fails.
    ASSERT_TRUE(list.Open(2));
    ASSERT_TRUE(list.Open(3));
    EXPECT_TRUE(list.Close());
    EXPECT_TRUE(list.Close());
    CSharedLists other(u"new", u".lst", nullptr);
    EXPECT_FALSE(other.Open(2)); // still held
    EXPECT_TRUE(list.Close());
    EXPECT_FALSE(list.Close());
    EXPECT_TRUE(other.Open(2));
    EXPECT_TRUE(other.Close());

    CSharedListsCollection all;
    EXPECT_EQ(all.GetCount(), 1);
    ASSERT_NE(all.Find(u"NEW"), nullptr);
    // Blue, red and pink; the default entry is not counted here, though GetCount includes it.
    EXPECT_EQ(all.Find(u"new")->GetValueCount(), 3);
}

// Four processes add distinct values to one shared list: none is lost.
TEST_F(PickLists, ProcessesAddingToOneListLoseNothing)
{
    constexpr int kProcesses = 4;
    constexpr int kValues = 150;
    // Set before the fork so that each child inherits it.
    CShared::SetDefaultTimeOut(5000);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must leave through _exit: returning would run the rest of the test and the
        // fixture's cleanup a second time, in a folder the others still use.
        if (pid == 0) {
            CPickList list(TRUE);
            list.SetListName(u"shared");
            for (int i = 0; i < kValues; ++i)
                if (!list.AddSharedValue(CString(QString(u"p%1v%2"_qs).arg(p).arg(i))))
                    ::_exit(3);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    CPickList all(TRUE);
    all.SetListName(u"shared");
    ASSERT_TRUE(all.LoadShared());
    std::set<QString> values;
    for (LONG i = 0; i < all.GetCount(); ++i)
        values.insert(all.GetValueAt(i).qstr());
    // The count shows a lost value, the set a value stored twice: 4 times 150 must give 600 in
    // both.
    EXPECT_EQ(all.GetCount(), kProcesses * kValues);
    EXPECT_EQ(values.size(), size_t(kProcesses * kValues));
}

// A list whose name its file could not give back is not saved (and says so); brackets inside a
// name are read back.
TEST_F(PickLists, ANameTheFileCannotGiveBackIsNotSaved)
{
    // A line break would split the section line, and blanks at either end could be trimmed on
    // reading, so the list would not find its own section again.
    for (const char16_t* name : {u"two\nlines", u"two\rlines", u" padded", u"padded\t"}) {
        SCOPED_TRACE(QString::fromUtf16(name).toStdString());
        CPickList p(TRUE);
        FillShared(p, name, u"a", {u"a", u"b"});
        EXPECT_FALSE(p.SaveShared());
        EXPECT_FALSE(p.AddSharedValue(u"c"));
    }
    // A refused save must not leave even an empty file behind.
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files).isEmpty());

    CPickList p(TRUE);
    // A reader that stopped at the first closing bracket would take the section for a and find no
    // values.
    FillShared(p, u"a]b[c", u"", {u"x"});
    ASSERT_TRUE(p.SaveShared());
    CPickList q(TRUE);
    q.SetListName(u"a]b[c");
    ASSERT_TRUE(q.LoadShared());
    ASSERT_EQ(q.GetCount(), 1);
    EXPECT_EQ(q.GetValueAt(0), CString(u"x"));
}
