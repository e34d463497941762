/*
 * Tests where the user name comes from and how the rights file becomes per-user masks. Each rights
 * case rewrites the same file in a temporary folder and calls PRMInit again before asking for
 * masks.
 */
#include "components/access/UserAccess.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

// The file closes when f goes out of scope, so the text is on hand for the next PRMInit.
void writeRights(const QTemporaryDir& dir, const QByteArray& text) {
    QFile f(dir.path() + "/UserRights.ini");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

} // namespace

TEST(UserAccess, UserNameComesFromTheSystemNotTheEnvironment) {
    ::setenv("USER", "someone-else", 1);
    ::setenv("LOGNAME", "someone-else", 1);
    // The effective user's account entry is the reference, independent of the two variables just
    // set.
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(IDNGetUserName().ToUtf8(), pw->pw_name);
    EXPECT_EQ(MprGetNetworkUserName().ToUtf8(), pw->pw_name);
}

TEST(UserAccess, RightsFileMasks) {
    QTemporaryDir dir;
    PRMSetProductFolder(CString(dir.path()));
    EXPECT_FALSE(PRMInit()) << "no rights file: rights not in force";

    writeRights(dir, "; rights\n[Rights]\nEnabled=1\n[Users]\nAlice = 0100 0000 1\nbob=\nCarol=012\n");
    EXPECT_TRUE(PRMInit());
    // A start value no case expects, so a length left unwritten would show.
    WORD length = 99;
    EXPECT_EQ(PRMGetUserMask(u"alice", nullptr, &length), 2);
    BYTE mask[2] = {0xFF, 0xFF};
    EXPECT_EQ(PRMGetUserMask(u"ALICE", mask, &length), 2);
    EXPECT_EQ(length, 2);
    // Blanks do not count: the second of the nine digits is 1, giving bit 6, or 0x40.
    EXPECT_EQ(mask[0], 0x40);
    EXPECT_EQ(mask[1], 0xFF) << "operations 10-16 lie past the 9-character mask: refused";
    EXPECT_EQ(PRMGetUserMask(u"bob", nullptr, &length), 0) << "empty mask: none";
    EXPECT_EQ(PRMGetUserMask(u"carol", nullptr, &length), 0) << "bad mask: none";
    EXPECT_EQ(PRMGetUserMask(u"dave", nullptr, &length), 0);
    EXPECT_EQ(length, 0);

    writeRights(dir, "[Rights]\nEnabled=0\n");
    EXPECT_FALSE(PRMInit());
    writeRights(dir, "not a rights file\n");
    EXPECT_TRUE(PRMInit()) << "configured but unreadable: in force";
    EXPECT_EQ(PRMGetUserMask(u"alice", nullptr, &length), 0);
}
