/*
 * Runs the Windows-style file calls against a real scratch folder and checks results, on-disk
 * effects and last-error codes. Files are mostly planted and read back through native paths, while
 * the calls under test get the Windows form, so path translation is exercised throughout. The
 * tests go from path lookup to attributes, copying, moving and deleting, then to searching and the
 * static helpers of SECFileSystem. Within a test the steps build on each other: files, read-only
 * marks and folders left by one step are the starting state of the next. An error code has to be
 * read before another call can replace it.
 */
#include "platform/system/Files.h"
#include "platform/system/Module.h"
#include "platform/system/Paths.h"
#include "platform/system/SECFileSystem.h"
#include "platform/system/SysErrors.h"

#include "platform/system/TestUtil.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>

#include <sys/stat.h>

using namespace testutil;

namespace {

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder that
// QTemporaryDir removes afterwards.
class FilesTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The Windows form of a path in the scratch folder.
    CString Win(const QString& rel) const { return CString(marlo::WindowsPath(dir.path() + u'/' + rel)); }
    // The same place in file-system form. It does no lookup, so the spelling must match the case
    // on disk exactly.
    QString Native(const QString& rel) const { return dir.path() + u'/' + rel; }
};

TEST_F(FilesTest, PathsFindNamesWithoutRegardToCase) {
    QDir(dir.path()).mkpath("System/Users");
    WriteBytes(Native("System/Users/USER.INI"), "x");
    struct Case {
        const char* given; // relative to the scratch folder, Windows form
        const char* found; // file-system form
    } cases[] = {
        {"system\\users\\user.ini", "System/Users/USER.INI"},
        {"SYSTEM\\Users\\User.Ini", "System/Users/USER.INI"},
        {"System/Users/USER.INI", "System/Users/USER.INI"},
        {"system\\users\\new.ini", "System/Users/new.ini"},   // existing folders found, new name kept
        {"system\\missing\\a.ini", "System/missing/a.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(marlo::NativePath(Win(QString::fromLatin1(c.given))), Native(QString::fromLatin1(c.found)));
    }
    // drive letters: an error unless mapped
    EXPECT_TRUE(marlo::NativePath(QStringLiteral("C:\\Prod\\Qn.ini")).isEmpty());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DRIVE));
    // The mapping is set through a free function, not the fixture, so it is cleared again below
    // with an empty path. Setting it as 'c' and using it as "C:" shows that the letter's case
    // doesn't matter.
    marlo::SetDriveMapping(u'c', dir.path());
    EXPECT_EQ(marlo::NativePath(QStringLiteral("C:\\system\\USERS\\user.ini")), Native("System/Users/USER.INI"));
    marlo::SetDriveMapping(u'C', QString());
    EXPECT_TRUE(marlo::NativePath(QStringLiteral("\\\\server\\share\\x")).isEmpty());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_NETPATH));

    // paths handed out are in Windows form
    char16_t buf[MAX_PATH];
    ASSERT_GT(GetTempPath(MAX_PATH, buf), 0u);
    EXPECT_TRUE(QString::fromUtf16(buf).endsWith(u'\\'));
    // With 0 as the number the call picks a unique one and creates the file, so only the prefix
    // and the ending can be checked.
    ASSERT_NE(GetTempFileName(Win(""), u"ovo", 0, buf), 0u);
    const QString temp = QString::fromUtf16(buf);
    EXPECT_TRUE(temp.startsWith(Win("ovo").qstr())) << temp.toStdString();
    EXPECT_TRUE(temp.endsWith(".tmp"));
    EXPECT_TRUE(marlo::GetTempFileNameCS(Win(""), u"Img").qstr().startsWith(Win("Img").qstr()));
    EXPECT_EQ(GetFileAttributes(buf), DWORD(FILE_ATTRIBUTE_NORMAL)); // made, empty
    // A nonzero number is used as given, in hexadecimal: 0x1A2B with the prefix Img gives
    // Img1A2B.tmp.
    ASSERT_NE(GetTempFileName(Win(""), u"Img", 0x1A2B, buf), 0u);
    EXPECT_EQ(QString::fromUtf16(buf), Win("Img1A2B.tmp").qstr());
    EXPECT_EQ(GetFileAttributes(buf), INVALID_FILE_ATTRIBUTES); // only named
    EXPECT_GT(GetModuleFileName(nullptr, buf, MAX_PATH), 0u);
    // Relies on the test executable being named test_system.
    EXPECT_TRUE(QString::fromUtf16(buf).endsWith(u"\\test_system"));
    char16_t tiny[4];
    // A return value equal to the buffer size signals truncation: three characters fit, and the
    // fourth place holds the terminator.
    EXPECT_EQ(GetModuleFileName(nullptr, tiny, 4), 4u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(tiny[3], 0);
    // short names are the long ones, for paths that exist
    const CString user = Win("System\\Users\\USER.INI");
    // The returned length leaves out the terminator, so it equals GetLength().
    EXPECT_EQ(GetShortPathName(user, buf, MAX_PATH), DWORD(user.GetLength()));
    EXPECT_EQ(GetShortPathName(Win("nothing"), buf, MAX_PATH), 0u);
}

TEST_F(FilesTest, AttributesCopyMoveDelete) {
    const CString a = Win("a.txt"), b = Win("b.txt"), c = Win("c.txt");
    WriteBytes(Native("a.txt"), "alpha");
    EXPECT_EQ(GetFileAttributes(a), DWORD(FILE_ATTRIBUTE_NORMAL));
    // An empty relative path names the scratch folder itself, with a trailing separator.
    EXPECT_EQ(GetFileAttributes(Win("")), DWORD(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(GetFileAttributes(Win("none")), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

    // read-only is the absence of write bits, and it protects the file as on Windows
    ASSERT_TRUE(SetFileAttributes(a, FILE_ATTRIBUTE_READONLY));
    struct stat st;
    ::stat(QFile::encodeName(Native("a.txt")).constData(), &st);
    // 0222 covers the write bits of owner, group and others; all three must be off.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(GetFileAttributes(a), DWORD(FILE_ATTRIBUTE_READONLY));
    // POSIX lets a file without write bits be unlinked when its folder is writable, so this
    // refusal has to come from DeleteFile itself.
    EXPECT_FALSE(DeleteFile(a));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));

    // copies keep the content and the read-only mark; overwrite rules
    ASSERT_TRUE(CopyFile(a, b, TRUE));
    EXPECT_EQ(ReadBytes(Native("b.txt")), QByteArray("alpha"));
    EXPECT_EQ(GetFileAttributes(b), DWORD(FILE_ATTRIBUTE_READONLY));
    // TRUE forbids overwriting. The target is also read-only here, yet its existence is what gets
    // reported.
    EXPECT_FALSE(CopyFile(a, b, TRUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
    EXPECT_FALSE(CopyFile(a, b, FALSE)); // a read-only target is not overwritten
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(SetFileAttributes(b, FILE_ATTRIBUTE_NORMAL));
    WriteBytes(Native("c.txt"), "charlie");
    ASSERT_TRUE(CopyFile(c, b, FALSE));
    EXPECT_EQ(ReadBytes(Native("b.txt")), QByteArray("charlie"));
    EXPECT_FALSE(CopyFile(Win("none"), b, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

    // moves
    EXPECT_FALSE(MoveFile(c, b));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    ASSERT_TRUE(MoveFileEx(c, b, MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetFileAttributes(c), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(MoveFile(b, Win("d.txt")));
    EXPECT_EQ(ReadBytes(Native("d.txt")), QByteArray("charlie"));

    // The file has been read-only since the start of the test, so the mark must go before it can
    // be deleted.
    ASSERT_TRUE(SetFileAttributes(a, FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFile(a));
    EXPECT_FALSE(DeleteFile(a));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

    // folders
    EXPECT_TRUE(CreateDirectory(Win("sub"), nullptr));
    EXPECT_FALSE(CreateDirectory(Win("sub"), nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    // Only the last level is created; the missing parent x makes the call fail.
    EXPECT_FALSE(CreateDirectory(Win("x\\y"), nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    WriteBytes(Native("sub/f"), "");
    EXPECT_FALSE(RemoveDirectory(Win("sub")));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIR_NOT_EMPTY));
    EXPECT_FALSE(DeleteFile(Win("sub")));
}

TEST_F(FilesTest, FindFilesAndTheFileSystemHelper) {
    QDir(dir.path()).mkpath("Devices/fonts");
    QDir(dir.path()).mkpath("Empty");
    for (const char* f : {"Devices/Krv300.PRN", "Devices/krv300.ini", "Devices/fonts/A.ttf", "Devices/fonts/b.TTF", "x.lab"})
        WriteBytes(Native(QString::fromLatin1(f)), "12345");

    // Returns the names in the order found. On a failed search it makes no further file call, so
    // the caller can still read that search's error code.
    auto find = [](const CString& pattern) {
        QStringList names;
        WIN32_FIND_DATA d;
        HANDLE h = FindFirstFile(pattern, &d);
        if (h == INVALID_HANDLE_VALUE) return names;
        // FindFirstFile has already filled in the first match, so it is stored before FindNextFile
        // overwrites it.
        do names << QString::fromUtf16(d.cFileName);
        while (FindNextFile(h, &d));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
        FindClose(h);
        return names;
    };
    EXPECT_EQ(find(Win("devices\\*.prn")), QStringList({"Krv300.PRN"}));
    // The order ignores case: .ini comes before .PRN, whereas a plain byte comparison would put
    // the capital K first.
    EXPECT_EQ(find(Win("Devices\\krv???.*")), QStringList({"krv300.ini", "Krv300.PRN"}));
    EXPECT_EQ(find(Win("Devices\\*")), QStringList({".", "..", "fonts", "krv300.ini", "Krv300.PRN"}));
    EXPECT_EQ(find(Win("Empty\\*")), QStringList({".", ".."}));
    EXPECT_EQ(find(Win("DEVICES\\KRV300.PRN")), QStringList({"Krv300.PRN"}));
    EXPECT_TRUE(find(Win("Devices\\*.none")).isEmpty());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // A missing folder is told apart from an existing folder without a match, which gave
    // ERROR_FILE_NOT_FOUND above.
    EXPECT_TRUE(find(Win("Nowhere\\*")).isEmpty());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    WIN32_FIND_DATA d;
    HANDLE h = FindFirstFile(Win("x.lab"), &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(d.nFileSizeLow, 5u);
    FindClose(h);

    using FS = SECFileSystem;
    EXPECT_TRUE(FS::FileExists(Win("devices\\krv300.prn")));
    EXPECT_FALSE(FS::FileExists(Win("Devices")));
    EXPECT_TRUE(FS::DirExists(Win("Devices\\")));
    // Empty holds no files, but the pattern still matches "." and "..", so it counts as existing.
    EXPECT_TRUE(FS::Exists(Win("Empty\\*")));
    EXPECT_FALSE(FS::Exists(Win("Nowhere\\*")));
    EXPECT_FALSE(FS::Exists(CString()));
    EXPECT_EQ(FS::GetFileSize(Win("x.lab")), 5);

    struct Split {
        const char16_t* path;
        const char16_t *folder, *name, *base, *ext;
    } splits[] = {
        {u"C:\\a\\b.c\\name.tar.gz", u"C:\\a\\b.c\\", u"name.tar.gz", u"name.tar", u"gz"},
        {u"/srv/x/file", u"/srv/x/", u"file", u"file", u""},
        {u"mixed/a\\b.lab", u"mixed/a\\", u"b.lab", u"b", u"lab"},
        {u"plain", u"", u"plain", u"plain", u""},
        {u"dir\\", u"dir\\", u"", u"", u""},
    };
    // The split is at the last separator of either kind, which stays with the folder. The
    // extension starts after the last dot of the name and excludes it: name.tar.gz gives name.tar
    // and gz.
    for (const Split& s : splits) {
        EXPECT_EQ(FS::GetPath(s.path), CString(s.folder));
        EXPECT_EQ(FS::GetFileName(s.path), CString(s.name));
        EXPECT_EQ(FS::GetBaseFileName(s.path), CString(s.base));
        EXPECT_EQ(FS::GetExtension(s.path), CString(s.ext));
    }
    // Exactly one separator ends up at the joint, whether the second part brings it or the first
    // already ends in one.
    EXPECT_EQ(FS::AppendPaths(u"a\\b", u"\\c.txt"), CString(u"a\\b\\c.txt"));
    EXPECT_EQ(FS::AppendPaths(u"/a/", u"c"), CString(u"/a/c"));

    const CString devices = Win("Devices");
    // The first flag includes subfolders. The second asks for full paths; without it, names are
    // relative to the searched folder.
    EXPECT_EQ(FS::GetFileList(devices + u"\\*.ttf", TRUE, FALSE),
              (std::vector<CString>{CString(u"fonts\\A.ttf"), CString(u"fonts\\b.TTF")}));
    EXPECT_EQ(FS::GetFileList(devices, FALSE, FALSE), (std::vector<CString>{CString(u"krv300.ini"), CString(u"Krv300.PRN")}));
    EXPECT_EQ(FS::GetFileList(devices + u"\\*.ini", FALSE, TRUE), (std::vector<CString>{devices + u"\\krv300.ini"}));
    EXPECT_EQ(FS::GetDirectoryList(Win(""), TRUE, FALSE),
              (std::vector<CString>{CString(u"Devices"), CString(u"Devices\\fonts"), CString(u"Empty")}));

    // deletion: by pattern, and a whole tree without following links out of it
    QFile::link(Native("x.lab"), Native("Devices/fonts/link.lab"));
    // The pattern also takes b.TTF but leaves link.lab and the krv300 files, so the folder is
    // still not empty for the next step.
    EXPECT_TRUE(FS::DeleteFiles(devices + u"\\*.ttf", TRUE));
    EXPECT_FALSE(FS::FileExists(Win("Devices\\fonts\\A.ttf")));
    EXPECT_FALSE(FS::DeleteDirectory(devices, FALSE));
    EXPECT_TRUE(FS::DeleteDirectory(devices, TRUE));
    EXPECT_FALSE(FS::DirExists(devices));
    // The link in the deleted tree pointed to this file, so its survival shows that only the link
    // was removed.
    EXPECT_TRUE(FS::FileExists(Win("x.lab")));
    // Unlike CreateDirectory, this creates the missing parents too.
    EXPECT_TRUE(FS::MakeDirectory(Win("p\\q\\r")));
    EXPECT_TRUE(FS::DirExists(Win("P\\Q\\R")));
}

} // namespace
