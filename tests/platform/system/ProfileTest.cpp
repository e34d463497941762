/*
 * Drives the private-profile reads and writes on real files, checking both the answers and the
 * exact bytes left on disk. Each test builds its files in a temporary directory of its own and
 * passes full paths, so no file carries over to the next test. Process-wide state does carry over,
 * namely the ANSI code page and the last error, so a test that switches the code page has to
 * switch it back. Some tests fork to get a second writer, and one exchanges files with Python's
 * configparser.
 */
#include "platform/system/Profile.h"
#include "platform/system/SysErrors.h"
#include "platform/foundation/CodePage.h"

#include "platform/system/TestUtil.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testutil;

namespace {

class ProfileTest : public ::testing::Test {
protected:
    // The directory and its contents go when the fixture is destroyed. A forked child holds a copy
    // of this object, so it must end without running the destructor, or it would delete files the
    // parent still uses.
    QTemporaryDir dir;
    QString Path(const QString& name) const { return dir.path() + u'/' + name; }
};

// The first [General] block holds ten keys and one line without "=". [general] comes back after
// [Other], so a reader that merged blocks would find Extra, and one that listed blocks would name
// the section twice.
const char kSample[] =
    "; leading comment\r\n"
    "[General]\r\n"
    "Name = \"Quoted value\"  \r\n"
    "Single='x y'\r\n"
    "Spaced =   padded value   \r\n"
    "Neg=-1\r\n"
    "Mixed=12abc\r\n"
    "Plus=+7\r\n"
    "Alpha=abc\r\n"
    "Empty=\r\n"
    "Eq=a=b\r\n"
    "LoneQuote=\"\r\n"
    "lonely line\r\n"
    "[Other]\r\n"
    "Key=1\r\n"
    "[general]\r\n"
    "Extra=continued\r\n";

TEST_F(ProfileTest, ReadsValuesAsWindowsDoes) {
    const QString file = Path("sample.ini");
    WriteBytes(file, kSample);
    struct Case {
        const char16_t* section;
        const char16_t* key;
        const char16_t* expected; // with default "dflt  "
        INT expectedInt;          // with default 42
    } cases[] = {
        {u"General", u"Name", u"Quoted value", 0},
        {u"GENERAL", u"name", u"Quoted value", 0},  // names ignore case
        {u" General ", u" Name ", u"Quoted value", 0},
        {u"General", u"Single", u"x y", 0},          // single quotes stripped too
        {u"General", u"Spaced", u"padded value", 0}, // trimmed both sides
        {u"General", u"Neg", u"-1", -1},
        {u"General", u"Mixed", u"12abc", 12},
        {u"General", u"Plus", u"+7", 7},
        {u"General", u"Alpha", u"abc", 0},
        {u"General", u"Empty", u"", 42},             // empty value: empty text, default number
        {u"General", u"Eq", u"a=b", 0},
        {u"General", u"LoneQuote", u"\"", 0},
        {u"General", u"lonely line", u"dflt", 42},   // a line without "=" is no key
        {u"General", u"Extra", u"dflt", 42},         // a second block of a section is not read
        {u"General", u"Missing", u"dflt", 42},
        {u"Nowhere", u"Key", u"dflt", 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.section).toStdString() + "/" + QString::fromUtf16(c.key).toStdString());
        char16_t buf[64];
        // The default is passed with two trailing blanks and expected back as "dflt", so trailing
        // blanks of a default are dropped too.
        DWORD n = GetPrivateProfileString(c.section, c.key, u"dflt  ", buf, 64, W(file));
        EXPECT_EQ(QString::fromUtf16(buf), QString::fromUtf16(c.expected));
        // The count leaves out the closing NUL: "Quoted value" answers 12.
        EXPECT_EQ(n, std::char_traits<char16_t>::length(c.expected));
        // The function returns an unsigned number, so -1 arrives as 4294967295 and needs the cast.
        // Text that does not start with a number gives 0, as "abc" does; the default 42 stands
        // only for a missing key or an empty value.
        EXPECT_EQ(INT(GetPrivateProfileInt(c.section, c.key, 42, W(file))), c.expectedInt);
    }
    // missing file: the default
    char16_t buf[16];
    // A null default counts as an empty one: the length is 0 and the buffer still gets its NUL.
    EXPECT_EQ(GetPrivateProfileString(u"a", u"b", nullptr, buf, 16, W(Path("none.ini"))), 0u);
    EXPECT_EQ(buf[0], 0);
    // A negative default comes back with its bits unchanged, as the unsigned form of -5.
    EXPECT_EQ(GetPrivateProfileInt(u"a", u"b", -5, W(Path("none.ini"))), UINT(-5));
    EXPECT_EQ(marlo::GetProfileStringCS(u"general", u"name", u"", W(file)), CString(u"Quoted value"));
}

TEST_F(ProfileTest, ListsAndTruncation) {
    const QString file = Path("sample.ini");
    WriteBytes(file, kSample);
    char16_t buf[256];
    // A null section asks for the section names, and a null key, further down, for the key names
    // of one section. Both answer a list in which each name ends with a NUL.
    DWORD n = GetPrivateProfileString(nullptr, nullptr, nullptr, buf, 256, W(file));
    EXPECT_EQ(SplitList(buf, n), QStringList({"General", "Other"}));
    // The count includes the NUL after the last name, so buf[n] is the second NUL, the one that
    // ends the list.
    EXPECT_EQ(buf[n], 0);
    // "lonely line" has no "=" and Extra stands in the second block, so neither is listed.
    n = GetPrivateProfileString(u"general", nullptr, nullptr, buf, 256, W(file));
    EXPECT_EQ(SplitList(buf, n), QStringList({"Name", "Single", "Spaced", "Neg", "Mixed", "Plus", "Alpha", "Empty",
                                              "Eq", "LoneQuote"}));
    // Here the answer is whole "key=value" entries rather than names.
    n = GetPrivateProfileSection(u"Other", buf, 256, W(file));
    EXPECT_EQ(SplitList(buf, n), QStringList({"Key=1"}));
    n = GetPrivateProfileSectionNames(buf, 256, W(file));
    // 7 + 1 for General and 5 + 1 for Other make 14; the NUL that ends the list is not counted.
    EXPECT_EQ(n, 14u); // "General\0Other\0"

    // a value cut to fit: size - 1 characters
    EXPECT_EQ(GetPrivateProfileString(u"General", u"Name", u"", buf, 5, W(file)), 4u);
    // Four characters and the NUL fill the buffer of 5.
    EXPECT_EQ(QString::fromUtf16(buf), "Quot");
    // a list cut to fit: size - 2, ended by two NULs
    std::fill(std::begin(buf), std::end(buf), u'#');
    // Of the 14 characters only the first 8, "General" and its NUL, fit before the two closing
    // NULs, so nothing of "Other" gets in.
    EXPECT_EQ(GetPrivateProfileSectionNames(buf, 10, W(file)), 8u);
    EXPECT_EQ(QString::fromUtf16(buf, 10), QString::fromUtf16(u"General\0\0\0", 10));
    // a missing section answers the default
    EXPECT_EQ(GetPrivateProfileString(u"Nowhere", nullptr, u"dflt", buf, 256, W(file)), 4u);
    // A default given in place of a list also gets two NULs, so a caller that walks the buffer as
    // a list stops after one entry.
    EXPECT_EQ(QString::fromUtf16(buf, 6), QString::fromUtf16(u"dflt\0\0", 6));
    // With no default either, the answer is an empty list, which still needs both NULs.
    EXPECT_EQ(GetPrivateProfileString(u"Nowhere", nullptr, nullptr, buf, 256, W(file)), 0u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0);
}

TEST_F(ProfileTest, WritesKeepTheRestOfTheFile) {
    const QString file = Path("edit.ini");
    WriteBytes(file, "; top\r\n[A]\r\nx=1\r\n; inside\r\n\r\n[B]\r\ny=2\r\n");
    // The steps build on each other: "after" is the whole file once this step has been applied to
    // the result of the one before, so reordering them changes every later expectation. A null
    // value deletes the key, and a null key deletes the section with its comments and blank lines.
    struct Step {
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
        const char* after;
    } steps[] = {
        {u"A", u"z", u"3", "; top\r\n[A]\r\nx=1\r\nz=3\r\n; inside\r\n\r\n[B]\r\ny=2\r\n"},
        {u"a", u"X", u"9", "; top\r\n[A]\r\nx=9\r\nz=3\r\n; inside\r\n\r\n[B]\r\ny=2\r\n"},
        {u"C", u"new", u" spaced ", "; top\r\n[A]\r\nx=9\r\nz=3\r\n; inside\r\n\r\n[B]\r\ny=2\r\n[C]\r\nnew= spaced \r\n"},
        {u"B", u"y", nullptr, "; top\r\n[A]\r\nx=9\r\nz=3\r\n; inside\r\n\r\n[B]\r\n[C]\r\nnew= spaced \r\n"},
        {u"A", nullptr, nullptr, "; top\r\n[B]\r\n[C]\r\nnew= spaced \r\n"},
        {u"B", u"gone", nullptr, "; top\r\n[B]\r\n[C]\r\nnew= spaced \r\n"},
    };
    for (const Step& s : steps) {
        // A new key goes after the last key of its block, ahead of trailing comments: z=3 lands
        // between "x=1" and "; inside". A changed key keeps the spelling in the file, so writing
        // "X" leaves "x=9". Deleting a key that is not there succeeds and changes nothing.
        ASSERT_TRUE(WritePrivateProfileString(s.section, s.key, s.value, W(file)));
        EXPECT_EQ(ReadBytes(file), QByteArray(s.after));
    }
    // The blanks around the value were written to disk as given; it is the reader that trims them.
    EXPECT_EQ(marlo::GetProfileStringCS(u"C", u"new", u"", W(file)), CString(u"spaced"));

    // a new file is ANSI with CR LF
    const QString fresh = Path("fresh.ini");
    ASSERT_TRUE(WritePrivateProfileString(u"S", u"k", u"caf\u00e9", W(fresh)));
    // In code page 1252 the e with acute is the single byte E9, and the file gets no byte-order
    // mark.
    EXPECT_EQ(ReadBytes(fresh), QByteArray("[S]\r\nk=caf\xE9\r\n"));
    // deleting from a missing file creates nothing
    EXPECT_TRUE(WritePrivateProfileString(u"S", u"k", nullptr, W(Path("none.ini"))));
    // The call above still reports success, because a key that does not exist is already deleted.
    EXPECT_FALSE(QFile::exists(Path("none.ini")));

    // text that would read back as other keys or sections is refused
    const QByteArray before = ReadBytes(fresh);
    // Written as it is, this value would add a second line that reads back as the key "evil".
    EXPECT_FALSE(WritePrivateProfileString(u"S", u"k", u"a\r\nevil=1", W(fresh)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // A key holding "=" would be split at the first one on reading: "k=x=v" gives the key "k" and
    // the value "x=v".
    EXPECT_FALSE(WritePrivateProfileString(u"S", u"k=x", u"v", W(fresh)));
    EXPECT_FALSE(WritePrivateProfileString(u"S]x", u"k", u"v", W(fresh)));
    // A refused write must leave the file byte for byte as it was.
    EXPECT_EQ(ReadBytes(fresh), before);

    // sections replaced whole
    ASSERT_TRUE(WritePrivateProfileSection(u"S", u"a=1\0b=2\0", W(fresh)));
    // The literal's own closing NUL follows the "\0" after "b=2", which makes the double NUL that
    // ends the list. The old key k is gone, since the new entries replace the block instead of
    // being merged into it.
    EXPECT_EQ(ReadBytes(fresh), QByteArray("[S]\r\na=1\r\nb=2\r\n"));
    ASSERT_TRUE(WritePrivateProfileSection(u"S", nullptr, W(fresh)));
    // A null list removes the header as well. The file held only this section, so it stays behind
    // with no bytes.
    EXPECT_EQ(ReadBytes(fresh), QByteArray());
}

TEST_F(ProfileTest, EncodingsAreKept) {
    // UTF-16LE with a byte-order mark stays UTF-16LE
    const QString wide = Path("wide.ini");
    WriteBytes(wide, Utf16Le(QString::fromUtf16(u"[\u00dcbersicht]\r\nk=\u65e5\u672c\r\n")));
    // The file spells the section with a capital U umlaut and the call with a small one, so
    // ignoring case must work beyond ASCII.
    EXPECT_EQ(marlo::GetProfileStringCS(u"\u00fcbersicht", u"K", u"", W(wide)), CString(u"\u65e5\u672c"));
    ASSERT_TRUE(WritePrivateProfileString(u"\u00dcbersicht", u"k2", u"\u0141\u00f3d\u017a", W(wide)));
    EXPECT_EQ(ReadBytes(wide), Utf16Le(QString::fromUtf16(u"[\u00dcbersicht]\r\nk=\u65e5\u672c\r\nk2=\u0141\u00f3d\u017a\r\n")));

    // ANSI in the configured code page
    const QString ansi = Path("ansi.ini");
    WriteBytes(ansi, "[S]\nk=\xE9t\xE9\n");
    EXPECT_EQ(marlo::GetProfileStringCS(u"S", u"k", u"", W(ansi)), CString(u"\u00e9t\u00e9"));
    // This setting holds for the whole process. Only EXPECT checks stand between here and the
    // return to 1252, so a failed one cannot leave the test early with 1250 still set.
    marlo::SetAnsiCodePage(1250);
    // The "d" is written as \x64 because a plain d after \xF3 would be taken as one more
    // hexadecimal digit of that escape.
    WriteBytes(ansi, "[S]\nk=\xB3\xF3\x64\x9F\n");
    EXPECT_EQ(marlo::GetProfileStringCS(u"S", u"k", u"", W(ansi)), CString(u"\u0142\u00f3d\u017a"));
    marlo::SetAnsiCodePage(1252);

    // LF files stay LF; a character the code page lacks turns the file into UTF-16LE
    WriteBytes(ansi, "[S]\nk=1\n");
    ASSERT_TRUE(WritePrivateProfileString(u"S", u"j", u"2", W(ansi)));
    // The added line ends in LF like the one before it, not in the CR LF that a new file gets.
    EXPECT_EQ(ReadBytes(ansi), QByteArray("[S]\nk=1\nj=2\n"));
    ASSERT_TRUE(WritePrivateProfileString(u"S", u"k", u"\u65e5", W(ansi)));
    // Only k was written, yet the whole file is converted, since one file cannot hold two
    // encodings. The line breaks stay LF.
    EXPECT_EQ(ReadBytes(ansi), Utf16Le(QString::fromUtf16(u"[S]\nk=\u65e5\nj=2\n")));
    EXPECT_EQ(marlo::GetProfileStringCS(u"S", u"k", u"", W(ansi)), CString(u"\u65e5"));
}

TEST_F(ProfileTest, ReadOnlyFilesAndPaths) {
    const QString file = Path("ro.ini");
    WriteBytes(file, "[S]\r\nk=1\r\n");
    ::chmod(QFile::encodeName(file).constData(), 0444);
    // A rename over the file needs write permission on the directory only, so mode 0444 would not
    // stop a writer that replaces files that way. The write has to be refused on account of the
    // file's own mode.
    EXPECT_FALSE(WritePrivateProfileString(u"S", u"k", u"2", W(file)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadBytes(file), QByteArray("[S]\r\nk=1\r\n"));

    // backslashes and another case of an existing name find the same file
    WriteBytes(Path("Qn.ini"), "[GENERAL]\r\nName=Q\r\n");
    // Both translations are needed at once here: backslashes to slashes, and QN.INI to the
    // existing Qn.ini.
    QString winForm = Path("QN.INI");
    winForm.replace(u'/', u'\\');
    EXPECT_EQ(marlo::GetProfileStringCS(u"General", u"Name", u"", W(winForm)), CString(u"Q"));
    ASSERT_TRUE(WritePrivateProfileString(u"General", u"Other", u"1", W(winForm)));
    EXPECT_EQ(ReadBytes(Path("Qn.ini")), QByteArray("[GENERAL]\r\nName=Q\r\nOther=1\r\n"));
    // On a file system that tells case apart, a write that took the name literally would create
    // this second file and leave the two to drift apart.
    EXPECT_FALSE(QFile::exists(Path("QN.INI")));

    // a pipe in place of a file is refused rather than waited on
    const QString fifo = Path("pipe.ini");
    // Nothing ever opens the other end, so a plain blocking open would wait for good. A regression
    // here shows as a hanging test, not as a failed check.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    EXPECT_EQ(marlo::GetProfileStringCS(u"S", u"k", u"def", W(fifo)), CString(u"def"));
    EXPECT_FALSE(WritePrivateProfileString(u"S", u"k", u"v", W(fifo)));

    // a drive letter without a mapping is a clear error
    char16_t buf[8];
    // The read still hands out the default, "d" with length 1, so only the last error tells this
    // case from a missing key.
    EXPECT_EQ(GetPrivateProfileString(u"a", u"b", u"d", buf, 8, u"Q:\\prod\\Qn.ini"), 1u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DRIVE));
    EXPECT_FALSE(WritePrivateProfileString(u"a", u"b", u"c", u"Q:\\prod\\Qn.ini"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DRIVE));
}

TEST_F(ProfileTest, CacheParsesOnceAndNoticesChanges) {
    const QString file = Path("cache.ini");
    WriteBytes(file, "[S]\r\nk=aaaa\r\n");
    const QByteArray native = QFile::encodeName(file);
    // an old file is trusted from the cache
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, native.constData(), old, 0);
    EXPECT_EQ(marlo::GetProfileStringCS(u"S", u"k", u"", W(file)), CString(u"aaaa"));
    // Taken after the first read has filled the cache, so the hundred reads that follow must add
    // nothing to the count.
    const uint64_t parses = marlo::ProfileParseCount();
    for (int i = 0; i < 100; ++i) marlo::GetProfileStringCS(u"S", u"k", u"", W(file));
    EXPECT_EQ(marlo::ProfileParseCount(), parses);

    // rewritten in place, same size, same modification time: a fresh file is still
    // compared by content, so the change is seen
    WriteBytes(file, "[S]\r\nk=bbbb\r\n");
    // Keeps the times of the "bbbb" version, to be put on the "cccc" version below. With equal
    // length and equal modification time, only the content tells the two apart.
    struct stat st;
    ::stat(native.constData(), &st);
    // This read also puts "bbbb" into the cache; without it the next check would have no outdated
    // entry to catch.
    EXPECT_EQ(marlo::GetProfileStringCS(u"S", u"k", u"", W(file)), CString(u"bbbb"));
    WriteBytes(file, "[S]\r\nk=cccc\r\n");
    struct timespec same[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, native.constData(), same, 0);
    EXPECT_EQ(marlo::GetProfileStringCS(u"S", u"k", u"", W(file)), CString(u"cccc"));

    // replaced by another process through rename
    const pid_t pid = fork();
    if (pid == 0) {
        WritePrivateProfileString(u"S", u"k", u"dddd", W(file));
        // _exit skips destructors and exit handlers. A normal return would delete the parent's
        // directory and go on to run the remaining tests in the child.
        _exit(0);
    }
    // The status is not checked: if the child's write failed, the read below still finds "cccc"
    // and fails.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(marlo::GetProfileStringCS(u"S", u"k", u"", W(file)), CString(u"dddd"));
}

// Every write reads the whole file, changes it and stores it again, so two writers that overlapped
// would each drop the other's keys. The file does not exist at the start, so its creation is
// contested as well.
TEST_F(ProfileTest, TwoProcessesWritingAtOnceLoseNothing) {
    const QString file = Path("shared.ini");
    constexpr int kKeys = 1000;
    pid_t pids[2];
    for (int p = 0; p < 2; ++p) {
        pids[p] = fork();
        if (pids[p] == 0) {
            bool ok = true;
            for (int i = 0; i < kKeys; ++i) {
                // The process number in the name, as in p0_k7 and p1_k7, keeps the two sets apart,
                // so a lost write shows as a missing key.
                const QString key = QStringLiteral("p%1_k%2").arg(p).arg(i);
                ok &= WritePrivateProfileString(u"Keys", W(key), u"v", W(file)) == TRUE;
            }
            _exit(ok ? 0 : 1);
        }
    }
    for (pid_t pid : pids) {
        // Starting at -1 makes a failed waitpid count as a failure: the low seven bits of -1 are
        // all set, which WIFEXITED does not take for a normal exit.
        int status = -1;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto keys = marlo::GetProfileKeyNamesCS(u"Keys", W(file));
    EXPECT_EQ(keys.size(), size_t(2 * kKeys));
    // no temporary file is left behind
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// Runs Debian's python3 with a script; returns its standard output.
QByteArray Python(const QString& script, const QStringList& args) {
    QProcess p;
    // With -c, sys.argv[0] is "-c" itself, so the first of args reaches the script as sys.argv[1].
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{"-c", script} + args);
    p.waitForFinished(30000);
    // A failing script is reported with its error output but does not stop the caller, which goes
    // on with whatever was printed.
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

TEST_F(ProfileTest, ConfigparserReadsOursAndWeReadIts) {
    // python writes, we read
    const QString theirs = Path("theirs.ini");
    // optionxform is set before the sections are filled because configparser passes key names
    // through it and would otherwise turn them into lower case. It writes "Name = Krv 300" with
    // blanks around "=", which our reader has to trim. The encoding matches the ANSI code page
    // 1252.
    Python(QStringLiteral(
               "import configparser, sys\n"
               "c = configparser.ConfigParser(interpolation=None)\n"
               "c.optionxform = str\n"
               "c['Printer'] = {'Name': 'Krv 300', 'Port': 'FILE:', 'Caf\u00e9': 'cr\u00e8me'}\n"
               "c['Empty'] = {}\n"
               "c['Numbers'] = {'Count': '12', 'Neg': '-3'}\n"
               "with open(sys.argv[1], 'w', encoding='cp1252') as f: c.write(f)\n"),
           {theirs});
    EXPECT_EQ(marlo::GetProfileStringCS(u"printer", u"NAME", u"", W(theirs)), CString(u"Krv 300"));
    EXPECT_EQ(marlo::GetProfileStringCS(u"Printer", u"caf\u00e9", u"", W(theirs)), CString(u"cr\u00e8me"));
    EXPECT_EQ(INT(GetPrivateProfileInt(u"Numbers", u"Neg", 0, W(theirs))), -3);
    std::vector<CString> names = marlo::GetProfileSectionNamesCS(W(theirs));
    // [Empty] holds no keys but is still listed, and the names keep the order of the file.
    EXPECT_EQ(names, (std::vector<CString>{CString(u"Printer"), CString(u"Empty"), CString(u"Numbers")}));

    // we write (after editing their file), python reads
    ASSERT_TRUE(WritePrivateProfileString(u"Numbers", u"Count", u"13", W(theirs)));
    // The three writes take three different paths: a key changed in place, a first key in an empty
    // section, and a new section at the end.
    ASSERT_TRUE(WritePrivateProfileString(u"Empty", u"Now", u"full", W(theirs)));
    ASSERT_TRUE(WritePrivateProfileString(u"New", u"Text", u"\u00e0 la carte", W(theirs)));
    QByteArray json = Python(QStringLiteral(
                                 "import configparser, sys, json\n"
                                 "c = configparser.ConfigParser(interpolation=None)\n"
                                 "c.optionxform = str\n"
                                 "c.read(sys.argv[1], encoding='cp1252')\n"
                                 "print(json.dumps({s: dict(c[s]) for s in c.sections()}, ensure_ascii=True))\n"),
                             {theirs});
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(o["Numbers"].toObject()["Count"].toString(), "13");
    EXPECT_EQ(o["Empty"].toObject()["Now"].toString(), "full");
    EXPECT_EQ(o["New"].toObject()["Text"].toString(), QString::fromUtf16(u"\u00e0 la carte"));
    // No write touched [Printer], so this shows that it came through our three rewrites unharmed,
    // accents included.
    EXPECT_EQ(o["Printer"].toObject()[QString::fromUtf16(u"Caf\u00e9")].toString(), QString::fromUtf16(u"cr\u00e8me"));
}

} // namespace

// Private-profile files in odd forms, and what a writer may remove beside the file.
using namespace testutil;

namespace {

class ProfileOddForms : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString Path(const QString& name) const { return dir.path() + u'/' + name; }
};

// UTF-16 with a BOM, CR-only breaks, a repeated section and keys before the first header: a
// write lands in the first block, keeps the encoding and the break style, and reads see it.
TEST_F(ProfileOddForms, OddFormsKeepTheirShapeOnWrite) {
    const QString file = Path("odd.ini");
    WriteBytes(file, Utf16Le(QString::fromUtf16(u"top=0\r[S]\ra=1\r; note\r[s]\ra=2\rb=3\r")));
    ASSERT_TRUE(WritePrivateProfileString(u"S", u"c", u"\u0142", W(file)));
    // The new key follows "a=1", the last key of the first block, and so stands before the
    // comment.
    EXPECT_EQ(ReadBytes(file), Utf16Le(QString::fromUtf16(u"top=0\r[S]\ra=1\rc=\u0142\r; note\r[s]\ra=2\rb=3\r")));
    char16_t buf[64];
    // Key b exists only in the second block, so the answer is the default "d", of length 1.
    EXPECT_EQ(GetPrivateProfileString(u"s", u"b", u"d", buf, 64, W(file)), 1u);
    EXPECT_EQ(QString::fromUtf16(buf), QString::fromUtf16(u"d")) << "the second block is not read";
    // An empty section name, unlike a null one, means the keys above the first header.
    EXPECT_EQ(GetPrivateProfileString(u"", u"top", u"d", buf, 64, W(file)), 1u);
    EXPECT_EQ(QString::fromUtf16(buf), QString::fromUtf16(u"0"));
}

// A hidden file of the user's that only looks like a writer's temporary file (".<name>." and
// six characters) is not the writer's to delete.
TEST_F(ProfileOddForms, AUsersHiddenFileBesideTheIniFileSurvivesAWrite) {
    const QString file = Path("label.ini");
    WriteBytes(file, "[S]\r\nk=1\r\n");
    // "backup" happens to have six letters, like the variable part of .temps.ini.Ab12Cd.mtmp in
    // the killed-writer test. What sets it apart is the missing .mtmp ending, so a clean-up that
    // matched on the prefix and the length alone would delete it.
    const QString backup = Path(".label.ini.backup");
    WriteBytes(backup, "the user's own copy");
    ASSERT_TRUE(WritePrivateProfileString(u"S", u"k", u"2", W(file)));
    EXPECT_TRUE(QFile::exists(backup));
}

} // namespace
