// Private-profile files in odd forms, and what a writer may remove beside the file.
#include "platform/system/Profile.h"

#include "platform/system/TestUtil.h"

#include <gtest/gtest.h>

using namespace testutil;

namespace {

class Review14Profile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString Path(const QString& name) const { return dir.path() + u'/' + name; }
};

// UTF-16 with a BOM, CR-only breaks, a repeated section and keys before the first header: a
// write lands in the first block, keeps the encoding and the break style, and reads see it.
TEST_F(Review14Profile, OddFormsKeepTheirShapeOnWrite) {
    const QString file = Path("odd.ini");
    WriteBytes(file, Utf16Le(QString::fromUtf16(u"top=0\r[S]\ra=1\r; note\r[s]\ra=2\rb=3\r")));
    ASSERT_TRUE(WritePrivateProfileString(u"S", u"c", u"\u0142", W(file)));
    EXPECT_EQ(ReadBytes(file), Utf16Le(QString::fromUtf16(u"top=0\r[S]\ra=1\rc=\u0142\r; note\r[s]\ra=2\rb=3\r")));
    char16_t buf[64];
    EXPECT_EQ(GetPrivateProfileString(u"s", u"b", u"d", buf, 64, W(file)), 1u);
    EXPECT_EQ(QString::fromUtf16(buf), QString::fromUtf16(u"d")) << "the second block is not read";
    EXPECT_EQ(GetPrivateProfileString(u"", u"top", u"d", buf, 64, W(file)), 1u);
    EXPECT_EQ(QString::fromUtf16(buf), QString::fromUtf16(u"0"));
}

// A hidden file of the user's that only looks like a writer's temporary file (".<name>." and
// six characters) is not the writer's to delete.
TEST_F(Review14Profile, AUsersHiddenFileBesideTheIniFileSurvivesAWrite) {
    const QString file = Path("label.ini");
    WriteBytes(file, "[S]\r\nk=1\r\n");
    const QString backup = Path(".label.ini.backup");
    WriteBytes(backup, "the user's own copy");
    ASSERT_TRUE(WritePrivateProfileString(u"S", u"k", u"2", W(file)));
    EXPECT_TRUE(QFile::exists(backup));
}

} // namespace
