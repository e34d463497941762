/*
 * Translates between backslash paths, with optional drive letters, and the slash paths that POSIX
 * calls take. Incoming names pass through ConvertSeparators, which works on the text alone, and in
 * most uses then through ResolvePathNoCase, which searches the disk for the real spelling; results
 * meant for a caller's buffer leave through CopyPathOut. The drive map is shared state guarded by
 * a mutex. The confinement functions at the end build on the same two steps, then compare
 * link-free folder paths before they accept a name.
 */
#include "platform/system/Paths.h"

#include "platform/system/SysErrors.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace marlo {

namespace {

std::mutex g_driveMu;
std::map<char16_t, QString> g_drives;

// ASCII letters only, so the casts to char in the variable name and the warning lose nothing.
bool IsLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

QString DriveFolder(char16_t letter) {
    // SetDriveMapping upper-cases its key as well, so "c:" and "C:" find the same entry.
    letter = QChar(letter).toUpper().unicode();
    {
        std::lock_guard<std::mutex> lock(g_driveMu);
        // A folder set in the program wins over the environment; an unset variable yields an empty
        // string, which ConvertSeparators treats as no mapping.
        auto it = g_drives.find(letter);
        if (it != g_drives.end()) return it->second;
    }
    QByteArray name = "MARLO_DRIVE_";
    name += char(letter);
    return QString::fromLocal8Bit(qgetenv(name.constData()));
}

bool Exists(const QByteArray& p) {
    // lstat does not follow a final link, so a dangling link still counts as an existing name.
    struct stat st;
    return ::lstat(p.constData(), &st) == 0;
}

} // namespace

// Affects later conversions only; paths already converted keep the folder they were given.
void SetDriveMapping(char16_t letter, const QString& folder) {
    std::lock_guard<std::mutex> lock(g_driveMu);
    letter = QChar(letter).toUpper().unicode();
    if (folder.isEmpty())
        g_drives.erase(letter);
    else
        g_drives[letter] = folder;
}

bool ConvertSeparators(const QString& path, QString* out) {
    if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
        SetLastError(ERROR_BAD_NETPATH);
        qWarning("marlo: network path \"%s\" is not supported", qPrintable(path));
        return false;
    }
    QString p = path;
    if (p.size() >= 2 && p[1] == u':' && IsLetter(p[0])) {
        QString folder = DriveFolder(p[0].unicode());
        if (folder.isEmpty()) {
            SetLastError(ERROR_INVALID_DRIVE);
            qWarning("marlo: drive-letter path \"%s\" has no mapping (set MARLO_DRIVE_%c to a folder)",
                     qPrintable(path), char(p[0].toUpper().unicode()));
            return false;
        }
        // With C mapped to /srv/c, "C:\data\a.txt" becomes "/srv/c/data/a.txt". "C:a.txt" gets a
        // slash inserted and becomes "/srv/c/a.txt", as there is no current folder per drive, and
        // "C:" alone gives the folder itself.
        QString rest = p.mid(2);
        if (!rest.isEmpty() && rest[0] != u'\\' && rest[0] != u'/') rest.prepend(u'/');
        p = folder + rest;
    }
    // Runs after the mapping is joined on, so backslashes in the mapped folder are converted too.
    // The output is written only on success.
    p.replace(u'\\', u'/');
    *out = p;
    return true;
}

// Tries the whole path first, so a correctly spelled one costs a single lstat and comes back
// unchanged. Otherwise it rebuilds the path from the left, each part looked up in the folder
// spelled so far.
QString ResolvePathNoCase(const QString& path) {
    if (path.isEmpty()) return path;
    if (Exists(QFile::encodeName(path))) return path;
    // The split drops empty parts, and with them the leading slash, so it is remembered here and
    // put back as the start of the result.
    const bool absolute = path.startsWith(u'/');
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    QString done = absolute ? QStringLiteral("/") : QString();
    bool matching = true;
    for (const QString& part : parts) {
        if (!done.isEmpty() && !done.endsWith(u'/')) done += u'/';
        QString name = part;
        // "." and ".." are passed on untouched, and once a part has matched nothing the rest is
        // appended without further disk access.
        if (matching && part != u"." && part != u"..") {
            if (!Exists(QFile::encodeName(done + part))) {
                // scan the folder for a name equal without regard to case
                QByteArray dirBytes = QFile::encodeName(done.isEmpty() ? QStringLiteral(".") : done);
                QString best;
                if (DIR* d = ::opendir(dirBytes.constData())) {
                    while (struct dirent* e = ::readdir(d)) {
                        QString n = QFile::decodeName(e->d_name);
                        // readdir has no fixed order, so the smallest name is taken to keep the
                        // answer stable. For "USER.INI" with both "user.ini" and "User.ini"
                        // present, "User.ini" wins because "U" sorts before "u".
                        if (n.compare(part, Qt::CaseInsensitive) == 0 && (best.isEmpty() || n < best)) best = n;
                    }
                    ::closedir(d);
                }
                if (best.isEmpty())
                    matching = false; // nothing further down can exist
                else
                    name = best;
            }
        }
        done += name;
    }
    if (path.endsWith(u'/') && !done.endsWith(u'/')) done += u'/';
    return done;
}

// A path that matches nothing on disk is not a failure here: it is returned as spelled, so callers
// must test for existence themselves.
QString NativePath(const QString& path) {
    if (path.isEmpty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return QString();
    }
    QString p;
    if (!ConvertSeparators(path, &p)) return QString();
    return ResolvePathNoCase(p);
}

// A null pointer is treated as an empty path and so ends in ERROR_PATH_NOT_FOUND.
QString NativePath(LPCTSTR path) { return NativePath(path ? QString::fromUtf16(path) : QString()); }

QByteArray NativePathBytes(const QString& path) { return QFile::encodeName(NativePath(path)); }

// Changes separators only; a mapped folder is not turned back into its drive letter. "/srv/c/a"
// becomes "\srv\c\a", which ConvertSeparators turns back into the same path.
QString WindowsPath(const QString& path) {
    QString p = path;
    p.replace(u'/', u'\\');
    return p;
}

QString ConfigFolder() {
    QString base = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/marlo");
}

QString WindowsFolder() {
    QString w = QString::fromLocal8Bit(qgetenv("MARLO_WINDIR"));
    // Trailing slashes go, but the last character is kept, so "/" stays the root: "/opt/win//"
    // gives "/opt/win".
    if (!w.isEmpty()) {
        while (w.size() > 1 && w.endsWith(u'/')) w.chop(1);
        return w;
    }
    return ConfigFolder();
}

DWORD CopyPathOut(const QString& text, LPTSTR buffer, DWORD size) {
    const DWORD len = DWORD(text.size());
    // Lengths count UTF-16 units. For the 5 units of "\tmp\" a size of 6 copies and returns 5,
    // while a size of 5 returns 6; a result below size therefore means the text was copied. A null
    // buffer may be used to ask for the size.
    if (!buffer || size < len + 1) return len + 1;
    memcpy(buffer, text.utf16(), size_t(len) * sizeof(TCHAR));
    buffer[len] = 0;
    return len;
}

CString GetTempPathCS() {
    TCHAR buf[MAX_PATH];
    const DWORD n = ::GetTempPath(MAX_PATH, buf);
    // A result of MAX_PATH or more is the size needed, in which case buf was never filled.
    return n > 0 && n < MAX_PATH ? CString(buf, int(n)) : CString();
}

// The file exists on disk after success, and removing it is up to the caller.
CString GetTempFileNameCS(const CString& folder, const CString& prefix) {
    TCHAR buf[MAX_PATH];
    return ::GetTempFileName(folder, prefix, 0, buf) ? CString(buf) : CString();
}

} // namespace marlo

using namespace marlo;

UINT GetWindowsDirectory(LPTSTR buffer, UINT size) {
    return CopyPathOut(WindowsPath(WindowsFolder()), buffer, size);
}

DWORD GetTempPath(DWORD size, LPTSTR buffer) {
    QString t = QString::fromLocal8Bit(qgetenv("TMPDIR"));
    if (t.isEmpty()) t = QStringLiteral("/tmp");
    if (!t.endsWith(u'/')) t += u'/';
    return CopyPathOut(WindowsPath(t), buffer, size);
}

UINT GetTempFileName(LPCTSTR path, LPCTSTR prefix, UINT unique, LPTSTR buffer) {
    if (!path || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    QString folder;
    if (!ConvertSeparators(QString::fromUtf16(path), &folder)) return 0;
    // An empty folder means the current one here, which is why NativePath, where it is an error,
    // is not used.
    if (folder.isEmpty()) folder = QStringLiteral(".");
    folder = ResolvePathNoCase(folder);
    if (!folder.endsWith(u'/')) folder += u'/';
    QString pre = prefix ? QString::fromUtf16(prefix).left(3) : QString();
    QString name;
    UINT result = unique;
    if (unique != 0) {
        // Only the low 16 bits go into the name: 0x12345 with prefix "abc" gives "abc2345.tmp".
        // The file is not created or checked for, and the full number is returned.
        name = folder + pre + QString::number(unique & 0xFFFF, 16).toUpper() + QStringLiteral(".tmp");
    } else {
        QByteArray templ = QFile::encodeName(folder + pre + QStringLiteral("XXXXXX.tmp"));
        // mkstemps replaces the X's inside this buffer, so the name is read back from it
        // afterwards; 4 is the length of ".tmp".
        int fd = ::mkstemps(templ.data(), 4);
        if (fd < 0) {
            SetLastErrorFromErrno(errno);
            return 0;
        }
        ::close(fd);
        name = QFile::decodeName(templ);
        // a non-zero number derived from the name, as callers only test it against 0
        result = UINT(qHash(name)) | 1u;
    }
    name = WindowsPath(name);
    // The extra one is for the NUL. A file just created is removed again, so that a failed call
    // leaves nothing behind.
    if (name.size() + 1 > MAX_PATH) {
        if (unique == 0) ::unlink(QFile::encodeName(QString(name).replace(u'\\', u'/')).constData());
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    CopyPathOut(name, buffer, MAX_PATH);
    return result;
}

DWORD GetShortPathName(LPCTSTR longPath, LPTSTR shortPath, DWORD size) {
    if (!longPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The converted path serves only the existence test; the caller gets its own text back, drive
    // letter and case included.
    QString native = NativePath(longPath);
    if (native.isEmpty()) return 0;
    if (!Exists(QFile::encodeName(native))) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    return CopyPathOut(QString::fromUtf16(longPath), shortPath, size);
}

DWORD GetFullPathName(LPCTSTR path, DWORD size, LPTSTR buffer, LPTSTR* filePart) {
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    QString p;
    if (!ConvertSeparators(QString::fromUtf16(path), &p)) return 0;
    const bool trailing = p.endsWith(u'/');
    // A relative path is joined to the current folder, and "." and ".." are then resolved as text,
    // so the path need not exist. Cleaning strips a trailing slash, which is put back below.
    QString full = QDir::cleanPath(QDir::current().absoluteFilePath(p));
    if (trailing && !full.endsWith(u'/')) full += u'/';
    full = WindowsPath(full);
    DWORD r = CopyPathOut(full, buffer, size);
    // Equality means the text was copied; otherwise the buffer may be null and must not be pointed
    // into. For "\tmp\a.txt" the last backslash is at 4, so the part starts at 5; a path ending in
    // a backslash has no last part and gives null.
    if (filePart && r == DWORD(full.size())) {
        int slash = full.lastIndexOf(u'\\');
        *filePart = (slash + 1 < full.size()) ? buffer + slash + 1 : nullptr;
    }
    return r;
}

DWORD GetCurrentDirectory(DWORD size, LPTSTR buffer) {
    return CopyPathOut(WindowsPath(QDir::currentPath()), buffer, size);
}

BOOL SetCurrentDirectory(LPCTSTR path) {
    QString native = NativePath(path);
    if (native.isEmpty()) return FALSE;
    // The current folder belongs to the whole process, so this changes what relative paths mean in
    // all threads.
    if (::chdir(QFile::encodeName(native).constData()) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

namespace marlo {

namespace {
// The real path of an existing folder, empty when there is none.
QString RealFolderOf(const QString& folder)
{
    if (folder.isEmpty())
        return QString();
    const QFileInfo info(folder);
    // Links are resolved so that two spellings of one folder compare equal as strings.
    return info.isDir() ? info.canonicalFilePath() : QString();
}
} // namespace

namespace {

// The real forms of the folders that exist; *pFirst the first folder as named (native form).
QStringList RealFolders(const QStringList& folders, QString* pFirst)
{
    QStringList real;
    for (const QString& f : folders) {
        if (f.isEmpty())
            continue;
        QString native;
        if (!ConvertSeparators(f, &native))
            continue;
        native = ResolvePathNoCase(native);
        // Taken before the existence test, so a relative name still has a base when the first
        // usable folder is missing on disk.
        if (pFirst && pFirst->isEmpty())
            *pFirst = native;
        const QString r = RealFolderOf(native);
        if (!r.isEmpty())
            real.append(r);
    }
    return real;
}

// TRUE when a real folder is one of the folders or, with subfolders allowed, lies under one.
bool InsideFolders(const QString& folder, const QStringList& real, bool allowSubfolders)
{
    for (const QString& r : real) {
        if (folder == r)
            return true;
        // The slash keeps "/data" from matching "/database"; a root of "/" already ends in one. An
        // empty list matches nothing.
        if (allowSubfolders && folder.startsWith(r.endsWith(u'/') ? r : r + u'/'))
            return true;
    }
    return false;
}

} // namespace

QString ConfineToFolders(const QString& name, const QStringList& folders, bool* pRefused, bool resolveCase,
                         bool allowSubfolders)
{
    bool refusedHere = false;
    bool& refused = pRefused ? *pRefused : refusedHere;
    refused = false;
    if (name.isEmpty())
        return QString();
    // From here on an early return means refusal unless the flag is cleared first, so a new check
    // added below refuses by default.
    refused = true;
    // C library calls stop at a NUL, so the name opened would differ from the name checked.
    if (name.contains(QChar(0)))
        return QString();
    // This copy serves only the search for "..", which compares whole parts: "a\..\b" is refused,
    // "a..b" is not.
    QString n = name;
    n.replace(u'\\', u'/');
    // No part may climb out of its folder.
    for (const QString& part : n.split(u'/'))
        if (part == QLatin1String(".."))
            return QString();
    QString first;
    const QStringList real = RealFolders(folders, &first);
    QString full;
    if (!ConvertSeparators(name, &full))
        return QString();
    if (!QDir::isAbsolutePath(full)) {
        if (first.isEmpty())
            return QString();
        full = QDir(first).filePath(full);
    }
    if (resolveCase)
        full = ResolvePathNoCase(full);
    const QFileInfo info(full);
    // Only the parent is resolved through its links. The last part is appended as named, so the
    // lstat below sees a link itself and not its target.
    const QString parent = RealFolderOf(info.absolutePath());
    if (parent.isEmpty()) {
        // A folder that does not exist: no file to refuse.
        refused = false;
        return QString();
    }
    if (!InsideFolders(parent, real, allowSubfolders))
        return QString();
    const QString path = parent + u'/' + info.fileName();
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return QString(); // a link, a folder, a FIFO or a device
    refused = false;
    return path;
}

int OpenConfinedFile(const QString& name, const QStringList& folders, bool* pRefused, bool allowSubfolders)
{
    bool refusedHere = false;
    bool& refused = pRefused ? *pRefused : refusedHere;
    const QString path = ConfineToFolders(name, folders, &refused, true, allowSubfolders);
    if (path.isEmpty())
        return -1;
    // The name was checked; what is opened is checked again on the open file, so that a link
    // or a folder swapped in after the check is refused, not followed.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // With O_NOFOLLOW, ELOOP reports a link in the last place. Other errors, such as a missing
        // file, leave the name unrefused.
        refused = errno == ELOOP;
        return -1;
    }
    struct stat st {};
    char target[4096];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    // readlink adds no NUL, so n alone gives the length. The link holds the path the kernel has
    // for the open file, whatever the name points to by now.
    const ssize_t n = ::readlink(self.constData(), target, sizeof(target) - 1);
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && n > 0;
    if (ok) {
        const QString opened = QFile::decodeName(QByteArray(target, int(n)));
        // The allowed folders are resolved afresh, and the opened file's own folder is compared
        // with them.
        ok = InsideFolders(QFileInfo(opened).path(), RealFolders(folders, nullptr), allowSubfolders);
    }
    if (!ok) {
        ::close(fd);
        refused = true;
        return -1;
    }
    // Reads go from the start and block as files do.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace marlo
