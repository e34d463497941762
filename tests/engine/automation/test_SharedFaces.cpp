// The faces of the shared-value store: the collection of shared pick lists (its Write touches
// only what this station did), one shared list (a write that would overwrite another station's
// edit is refused), and a shared value's face after its value went. Other stations are real
// processes working in the same shared folder.
#include "CollectionFixture.h"

#include "variables/CShared.h"
#include "variables/CSharedCollection.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace collection_test {

namespace {

class SharedFaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        CShared::SetDefaultFolder(CString(m_dir.path()));
        CShared::SetDefaultTimeOut(2000);
    }
    void TearDown() override
    {
        CShared::SetDefaultFolder(CString());
        CShared::SetDefaultTimeOut(5000);
    }
    bool Exists(const char* file) const { return QFile::exists(m_dir.filePath(QString::fromUtf8(file))); }
    // Runs the work in another process (another station) and waits for it; TRUE when it
    // answered TRUE.
    static bool OtherStation(const std::function<bool()>& work)
    {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(work() ? 0 : 1);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    static std::vector<std::string> ValuesOf(const char16_t* name)
    {
        CSharedLists list(CString(name), CString(u".lst"), nullptr);
        std::vector<std::string> out;
        for (LONG i = 0; i < list.GetValueCount(); ++i)
            out.push_back(list.GetValueAt(i)->GetValue().ToUtf8());
        return out;
    }
    QTemporaryDir m_dir;
};

bool AddThroughEdit(const char16_t* list, const char16_t* value)
{
    CSharedLists l(CString(list), CString(u".lst"), nullptr);
    return l.Edit([&](CSharedLists& x) { x.AddValue(CString(value)); });
}

} // namespace

TEST_F(SharedFaces, ListsCollectionWriteKeepsListsOfOtherStations)
{
    ASSERT_TRUE(AddThroughEdit(u"colors", u"red"));
    auto lists = std::make_unique<CSharedListsCollection>();
    Disp face(lists->GetIDispatch());
    ASSERT_TRUE(face);
    EXPECT_EQ(face.Long(u"Count"), 1);
    EXPECT_EQ(face.Object(u"Item", {I4(1)}).Text(u"Name"), "colors");
    EXPECT_EQ(face.Object(u"Item", {Str(u"COLORS")}).Long(u"Count"), 1);
    EXPECT_FALSE(face.Object(u"Item", {I4(2)}));
    EXPECT_FALSE(face.Object(u"Item", {Str(u"none")}));
    Disp sizes = face.Object(u"Add", {Str(u"sizes")});
    ASSERT_TRUE(sizes);
    EXPECT_TRUE(sizes.Object(u"AddValue", {Str(u"XL")}));
    // Another station adds a list after this one scanned the folder.
    ASSERT_TRUE(OtherStation([] { return AddThroughEdit(u"shapes", u"round"); }));
    EXPECT_EQ(face.Long(u"Write"), -1);
    EXPECT_TRUE(Exists("shapes.lst"));
    EXPECT_EQ(ValuesOf(u"sizes"), std::vector<std::string>{"xl"});
    // Remove by position and by name removes the list Item gives; Write deletes only those.
    EXPECT_EQ(face.Long(u"Remove", {I4(1)}), -1);
    EXPECT_EQ(face.Object(u"Item", {I4(1)}).Text(u"Name"), "sizes");
    EXPECT_EQ(face.Long(u"Write"), -1);
    EXPECT_FALSE(Exists("colors.lst"));
    EXPECT_TRUE(Exists("shapes.lst"));
    EXPECT_TRUE(Exists("sizes.lst"));
    face.Do(u"Refresh");
    EXPECT_EQ(face.Long(u"Count"), 2);
    // The collection goes while the client holds its face and a list's face: both answer empty.
    Disp shapes = face.Object(u"Item", {Str(u"shapes")});
    ASSERT_TRUE(shapes);
    lists.reset();
    EXPECT_EQ(face.Long(u"Count"), 0);
    EXPECT_FALSE(face.Object(u"Item", {I4(1)}));
    EXPECT_EQ(face.Long(u"Write"), 0);
    EXPECT_EQ(shapes.Long(u"Count"), 0);
    EXPECT_EQ(shapes.Text(u"Name"), "");
}

TEST_F(SharedFaces, TwoStationsEditingOneListKeepBothEditsOrReportTheConflict)
{
    ASSERT_TRUE(AddThroughEdit(u"colors", u"red"));
    CSharedLists mine(CString(u"colors"), CString(u".lst"), nullptr);
    Disp face(mine.GetIDispatch());
    ASSERT_TRUE(face.Object(u"AddValue", {Str(u"green")}));
    // The other station edits the list meanwhile: this station's write is refused and the
    // file keeps the other station's edit.
    ASSERT_TRUE(OtherStation([] { return AddThroughEdit(u"colors", u"blue"); }));
    EXPECT_EQ(face.Long(u"Write"), 0);
    EXPECT_EQ(ValuesOf(u"colors"), (std::vector<std::string>{"red", "blue"}));
    // Read again and edited again, the write keeps both.
    face.Do(u"Refresh");
    ASSERT_TRUE(face.Object(u"AddValue", {Str(u"green")}));
    EXPECT_EQ(face.Long(u"Write"), -1);
    EXPECT_EQ(ValuesOf(u"colors"), (std::vector<std::string>{"red", "blue", "green"}));
    // Entries by position from 1, and their faces.
    EXPECT_EQ(face.Long(u"Count"), 3);
    EXPECT_EQ(face.Object(u"GetAt", {I4(2)}).Text(u"Value"), "blue");
    Disp entry = face.Object(u"GetAt", {I4(3)});
    EXPECT_EQ(entry.Text(u"Value"), "green");
    // The entry goes: its face is detached and answers empty results.
    EXPECT_EQ(face.Long(u"DeleteValue", {Str(u"GREEN")}), -1);
    EXPECT_EQ(entry.Text(u"Value"), "");
    EXPECT_EQ(entry.Long(u"Indice"), -1);
    EXPECT_FALSE(face.Object(u"GetAt", {I4(3)}));
    // A face's Item that finds nothing fails with the bad-index error.
    HRESULT hr = S_OK;
    VARIANT r = face.Call(u"Item", DISPATCH_METHOD, {Str(u"nothing")}, &hr);
    EXPECT_NE(hr, S_OK);
    VariantClear(&r);
}

} // namespace collection_test
