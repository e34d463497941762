// The private-profile functions in the cases where they must answer as Windows does: list
// buffers filled to the last character, the unnamed section, repeated sections, numbers,
// plain-list sections, line breaks, and writers rewriting a file in place under readers.
#include "platform/system/IniStore.h"
#include "platform/system/Profile.h"
#include "platform/system/SysErrors.h"

#include "platform/system/TestUtil.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testutil;

namespace {

class ProfileWindowsTest : public ::testing::Test {
protected:
    // Deleted with its contents by the fixture's destructor, which is why the forked writers and
    // readers below end in _exit.
    QTemporaryDir dir;
    QString Path(const QString& name) const { return dir.path() + u'/' + name; }
};

TEST_F(ProfileWindowsTest, ListsFilledToTheLastCharacterStayInTheBuffer) {
    // "abcd\0efg\0" fills a buffer of 10 to size - 1, and another name follows
    const QString file = Path("lists.ini");
    WriteBytes(file, "[abcd]\r\nabcd=1\r\nefg=2\r\nhij=3\r\n[efg]\r\n[hij]\r\n");
    const QString sectionFile = Path("section.ini");
    WriteBytes(sectionFile, "[S]\r\nab=d\r\nef=\r\nhij=3\r\n"); // "ab=d\0ef=\0hij=3"
    struct Case {
        const char* what;
        // Wrapping the calls lets the same buffer checks run over all four functions that answer a
        // list.
        std::function<DWORD(LPTSTR, DWORD)> call;
    } cases[] = {
        {"section names", [&](LPTSTR b, DWORD n) { return GetPrivateProfileSectionNames(b, n, W(file)); }},
        {"string, no section", [&](LPTSTR b, DWORD n) { return GetPrivateProfileString(nullptr, nullptr, u"", b, n, W(file)); }},
        {"key names", [&](LPTSTR b, DWORD n) { return GetPrivateProfileString(u"abcd", nullptr, u"", b, n, W(file)); }},
        {"section", [&](LPTSTR b, DWORD n) { return GetPrivateProfileSection(u"S", b, n, W(sectionFile)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The calls are told of 10 characters while the array has 16; the six "#" beyond are there
        // to reveal a write past the end.
        char16_t buf[16];
        std::fill(std::begin(buf), std::end(buf), u'#');
        // "abcd", NUL, "efg", NUL is nine characters, one too many beside the two closing NULs,
        // which leaves size - 2 = 8. The section list has the same shape: "ab=d", NUL, "ef=", NUL
        // is nine as well.
        EXPECT_EQ(c.call(buf, 10), 8u);
        EXPECT_EQ(buf[8], 0);
        EXPECT_EQ(buf[9], 0);
        for (int i = 10; i < 16; ++i) EXPECT_EQ(buf[i], u'#') << "written past the buffer at " << i;
    }
}

TEST_F(ProfileWindowsTest, ReadsAsWindowsDoes) {
    const QString file = Path("read.ini");
    // "[NoClose" opens no section, so the lines after it, from nbsp to mixed, still belong to
    // [a]b]. That is why the number cases below ask for that section.
    WriteBytes(file,
               "top=1\r\n"
               "[]\r\n"
               "empty=2\r\n"
               "[A]\r\n"
               "k=1\r\n"
               "[L]\r\n"
               "one\r\n"
               "two = 2\r\n"
               "; comment\r\n"
               "[a]\r\n"
               "k=2\r\n"
               "extra=3\r\n"
               "[a]b]\r\n"
               "x=1\r\n"
               "[NoClose\r\n"
               "nbsp=v\xA0\r\n"
               "hex=0x10\r\n"
               "neghex=-0x10\r\n"
               "upper=0X1f\r\n"
               "big=99999999999\r\n"
               "negbig=-4294967297\r\n"
               "mixed=12abc\r\n");
    struct Case {
        const char16_t* section;
        const char16_t* key;
        const char16_t* text; // default "dflt"
        // Numbers wrap to 32 bits instead of stopping at a limit: 99999999999 - 23 * 4294967296 =
        // 1215752191, and -4294967297 is one below -4294967296, which leaves -1. "0X1f" gives 0
        // because reading stops at the "X".
        INT number;           // default 42
    } cases[] = {
        {u"", u"top", u"1", 1},             // keys before the first header: the unnamed section
        {u"", u"empty", u"dflt", 42},       // "[]" comes after it: a second block, not read
        {u"A", u"k", u"1", 1},
        {u"a", u"extra", u"dflt", 42},      // only the first block of a section counts
        {u"a]b", u"x", u"1", 1},            // a header ends at its last "]"
        {u"NoClose", u"x", u"dflt", 42},    // no "]": no header
        {u"a]b", u"nbsp", u"v\u00a0", 0},   // U+00A0 is not white space to trim
        {u"a]b", u"hex", u"0x10", 16},
        {u"a]b", u"neghex", u"-0x10", -16},
        {u"a]b", u"upper", u"0X1f", 0},     // only a lower-case "0x" is a prefix
        {u"a]b", u"big", u"99999999999", 1215752191}, // the low 32 bits
        {u"a]b", u"negbig", u"-4294967297", -1},
        {u"a]b", u"mixed", u"12abc", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.section).toStdString() + "/" + QString::fromUtf16(c.key).toStdString());
        EXPECT_EQ(marlo::GetProfileStringCS(c.section, c.key, u"dflt", W(file)), CString(c.text));
        EXPECT_EQ(INT(GetPrivateProfileInt(c.section, c.key, 42, W(file))), c.number);
    }
    char16_t buf[256];
    DWORD n = GetPrivateProfileSectionNames(buf, 256, W(file));
    EXPECT_EQ(SplitList(buf, n), QStringList({"A", "L", "a]b"})) << "the unnamed section is not listed";
    // The raw section keeps "one", which has no "=", drops the comment line and closes up the
    // blanks in "two = 2".
    n = GetPrivateProfileSection(u"L", buf, 256, W(file));
    EXPECT_EQ(SplitList(buf, n), QStringList({"one", "two=2"})) << "a section used as a plain list";
    n = GetPrivateProfileString(u"L", nullptr, u"", buf, 256, W(file));
    // "one" is not a key, so the list of key names leaves it out although the section call above
    // returns it.
    EXPECT_EQ(SplitList(buf, n), QStringList({"two"}));
    // a missing section, and one that holds no keys, answer the default ended by two NULs
    const QString keyless = Path("keyless.ini");
    WriteBytes(keyless, "[Keys]\r\nk=1\r\n[Empty]\r\n[Comment]\r\n; only this\r\n");
    for (const char16_t* section : {u"Missing", u"Empty", u"Comment"}) {
        SCOPED_TRACE(QString::fromUtf16(section).toStdString());
        // Refilled for each section, so the two NULs found below must come from this call and not
        // from the one before.
        std::fill(std::begin(buf), std::end(buf), u'#');
        n = GetPrivateProfileString(section, nullptr, u"dflt", buf, 256, W(keyless));
        EXPECT_EQ(n, 4u);
        EXPECT_EQ(QString::fromUtf16(buf, 6), QString::fromUtf16(u"dflt\0\0", 6));
    }

    // a file with CR-only line breaks
    const QString mac = Path("mac.ini");
    WriteBytes(mac, "[S]\rk=1\rj=2\r");
    EXPECT_EQ(marlo::GetProfileStringCS(u"S", u"j", u"", W(mac)), CString(u"2"));
}

TEST_F(ProfileWindowsTest, WritesAsWindowsDoesKeepingTheFilesForm) {
    // A null value deletes the key and a null key the whole block; "after" is the complete file
    // expected once the step is done.
    struct Step {
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
        const char* after;
    };
    // Within a script each step works on the file the previous step left, so the steps cannot be
    // reordered.
    struct Script {
        const char* what;
        const char* before;
        std::vector<Step> steps;
    } scripts[] = {
        {"unnamed section and repeated blocks",
         "; top\r\n[A]\r\nx=1\r\n; trailing\r\n[A]\r\ny=2\r\n",
         {
             {u"", u"u", u"1", "; top\r\nu=1\r\n[A]\r\nx=1\r\n; trailing\r\n[A]\r\ny=2\r\n"},
             {u"A", u"z", u"3", "; top\r\nu=1\r\n[A]\r\nx=1\r\nz=3\r\n; trailing\r\n[A]\r\ny=2\r\n"},
             {u"C", u"n", u"v", "; top\r\nu=1\r\n[A]\r\nx=1\r\nz=3\r\n; trailing\r\n[A]\r\ny=2\r\n[C]\r\nn=v\r\n"},
             {u"A", nullptr, nullptr, "; top\r\nu=1\r\n[A]\r\ny=2\r\n[C]\r\nn=v\r\n"}, // the first block only
             {u"A", u"y", nullptr, "; top\r\nu=1\r\n[A]\r\n[C]\r\nn=v\r\n"},
             {u"", u"u", nullptr, "; top\r\n[A]\r\n[C]\r\nn=v\r\n"},
         }},
        {"first of two equal keys",
         "[S]\r\nk=1\r\nk=2\r\n",
         {
             {u"S", u"k", nullptr, "[S]\r\nk=2\r\n"},
         }},
        {"LF without a final break", "[S]\nk=1", {{u"S", u"j", u"2", "[S]\nk=1\nj=2\n"}, {u"T", u"a", u"b", "[S]\nk=1\nj=2\n[T]\na=b\n"}}},
        {"CR only", "[S]\rk=1\r", {{u"S", u"j", u"2", "[S]\rk=1\rj=2\r"}}},
        {"mixed breaks kept line by line", "[S]\r\nk=1\n[T]\r\n", {{u"S", u"k", u"3", "[S]\r\nk=3\n[T]\r\n"}}},
    };
    for (const Script& sc : scripts) {
        SCOPED_TRACE(sc.what);
        const QString file = Path("write.ini");
        // All scripts share one file name, so this puts the starting text back, and the next write
        // must work from it and not from what it remembers of the last script.
        WriteBytes(file, sc.before);
        for (const Step& s : sc.steps) {
            ASSERT_TRUE(WritePrivateProfileString(s.section, s.key, s.value, W(file)));
            // Comparing bytes covers the line breaks too. In "LF without a final break" the old
            // last line must gain its LF before "j=2" is added, or the two would run together as
            // "k=1j=2". In the mixed file the changed line keeps its own LF between two CR LF
            // lines.
            EXPECT_EQ(ReadBytes(file), QByteArray(s.after));
        }
    }
    // the second [A] block became the first once the first was deleted
    const QString file = Path("again.ini");
    WriteBytes(file, "[A]\r\nx=1\r\n[A]\r\ny=2\r\n");
    ASSERT_TRUE(WritePrivateProfileString(u"A", nullptr, nullptr, W(file)));
    // Key y was out of reach while the block with "x=1" stood above it.
    EXPECT_EQ(marlo::GetProfileStringCS(u"A", u"y", u"", W(file)), CString(u"2"));
    // the flush call answers FALSE, as documented for Windows; it and a write without section
    // set the error Windows sets, and change nothing
    const QByteArray before = ReadBytes(file);
    // The null round passes no section, key or value, which is the flush call; the other passes a
    // key and a value but no section.
    for (const char16_t* value : {static_cast<const char16_t*>(nullptr), u"v"}) {
        // Cleared in each round, so the code checked below cannot be left over from the round
        // before.
        SetLastError(0);
        EXPECT_FALSE(WritePrivateProfileString(nullptr, value ? u"k" : nullptr, value, W(file)));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    }
    EXPECT_EQ(ReadBytes(file), before);
}

TEST_F(ProfileWindowsTest, ReadersNeverSeeAFileRewrittenInPlace) {
    const QString file = Path("inplace.ini");
    WriteBytes(file, "[Fixed]\r\nkeep=yes\r\n");
    constexpr int kWriters = 4, kReaders = 2, kKeys = 150;
    std::vector<pid_t> writers, readers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        if (pid == 0) {
            // Set after the fork, so it applies to this writer's process only; the parent and the
            // readers keep the default.
            marlo::ForceIniInPlaceWrites(true);
            bool ok = true;
            // Names such as w2_17 never collide between writers, so a lost update shows in the
            // final count. The 40-character values let the file grow to nearly 29 KB, which gives
            // a reader more chance to meet a write halfway.
            for (int i = 0; i < kKeys; ++i)
                ok &= WritePrivateProfileString(u"Keys", W(QStringLiteral("w%1_%2").arg(w).arg(i)),
                                                W(QString(40, u'x')), W(file)) == TRUE;
            _exit(ok ? 0 : 1);
        }
        writers.push_back(pid);
    }
    for (int r = 0; r < kReaders; ++r) {
        const pid_t pid = fork();
        if (pid == 0) {
            int wrong = 0;
            // No writer changes [Fixed], so any answer but "yes" means the file was read while it
            // was cut short or half written.
            for (int i = 0; i < 400; ++i)
                if (marlo::GetProfileStringCS(u"Fixed", u"keep", u"default", W(file)) != CString(u"yes")) ++wrong;
            _exit(wrong == 0 ? 0 : 1);
        }
        readers.push_back(pid);
    }
    for (pid_t pid : writers) {
        // Starts at a value that does not read as a normal exit, so a waitpid that fails is not
        // counted as success.
        int status = -1;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
    }
    for (pid_t pid : readers) {
        int status = -1;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a reader saw a partial file";
    }
    // Read once every writer has ended: 4 * 150 = 600 keys, or an update was overwritten.
    EXPECT_EQ(marlo::GetProfileKeyNamesCS(u"Keys", W(file)).size(), size_t(kWriters * kKeys));
}

TEST_F(ProfileWindowsTest, TheNextWriterRemovesWhatAKilledWriterLeft) {
    const QString file = Path("temps.ini");
    WriteBytes(file, "[S]\r\nk=1\r\n");
    // Two kinds of leftovers are told apart by name: ".<name>.", six characters and ".mtmp", and
    // the same with "copy." in front. The first kind must go whatever its age, the second only
    // once it is old.
    const QString own = Path(".temps.ini.Ab12Cd.mtmp"), copy = Path(".copy.temps.ini.Zz9Yy8.mtmp");
    const QString fresh = Path(".copy.temps.ini.New123.mtmp"), other = Path(".other.ini.Ab12Cd.mtmp");
    for (const QString& p : {own, copy, fresh, other}) WriteBytes(p, "partial");
    // Only "copy" is dated back. "own" keeps its fresh time and must still be removed, while
    // "fresh" differs from "copy" in age alone and must stay.
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), old, 0);
    // No separate clean-up call exists here; an ordinary successful write has to do the removal on
    // the way.
    ASSERT_TRUE(WritePrivateProfileString(u"S", u"k", u"2", W(file)));
    EXPECT_FALSE(QFile::exists(own));
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_TRUE(QFile::exists(fresh)) << "a copy may still be running";
    EXPECT_TRUE(QFile::exists(other)) << "another file's temporary file";
}

} // namespace
