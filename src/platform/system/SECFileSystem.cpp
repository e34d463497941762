/*
 * Answers questions about files and folders, lists them, and creates or deletes them through POSIX
 * calls. Paths pass through marlo::NativePath before they reach the disk, while listed names are
 * built on the caller's own spelling. Both list functions hand over to Walk, which takes the
 * sorted entries of each folder from List. DeleteFiles works from the full paths of GetFileList,
 * and removing a folder with its contents goes through RemoveTree.
 */
#include "platform/system/SECFileSystem.h"

#include "platform/system/Files.h"
#include "platform/system/Paths.h"
#include "platform/system/SysErrors.h"

#include <QtCore/QFile>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsSep(QChar c) { return c == u'\\' || c == u'/'; }

// The -1 for "no separator" is relied on: callers add 1, so left(0) gives an empty folder and
// mid(0) the whole name.
qsizetype LastSep(const QString& p) {
    for (qsizetype i = p.size(); i-- > 0;)
        if (IsSep(p[i])) return i;
    return -1;
}

// Only a path with "/" and no "\" yields "/"; "a/b\c" and a bare "abc" both yield "\".
QChar SepOf(const QString& p) { return p.contains(u'/') && !p.contains(u'\\') ? u'/' : u'\\'; }

// Follows links, so a link to a folder counts as a folder here, unlike in List.
bool Stat(const CString& path, struct stat* st) {
    const QString n = marlo::NativePath(path);
    return !n.isEmpty() && ::stat(QFile::encodeName(n).constData(), st) == 0;
}

struct Entry {
    QString name;
    bool dir;
};

// The entries of a folder (file-system form), without "." and "..", sorted.
std::vector<Entry> List(const QString& folder) {
    std::vector<Entry> out;
    const QByteArray f = QFile::encodeName(folder);
    DIR* d = ::opendir(f.constData());
    // A folder that cannot be opened looks the same to the caller as an empty one.
    if (!d) return out;
    while (struct dirent* e = ::readdir(d)) {
        const QString n = QFile::decodeName(e->d_name);
        if (n == u"." || n == u"..") continue;
        struct stat st;
        // lstat reports a link to a folder as a non-folder, so Walk lists it among the files and
        // never descends into it, which also rules out endless loops through links.
        if (::lstat((f + '/' + e->d_name).constData(), &st) != 0) continue;
        out.push_back(Entry{n, S_ISDIR(st.st_mode)});
    }
    ::closedir(d);
    // Names differing only in case compare equal at first; the exact comparison then fixes their
    // order, which would otherwise depend on readdir.
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        const int c = a.name.compare(b.name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    return out;
}

// native is the folder really read, shown the caller's prefix, which stays the same at every
// depth, and rel the path grown so far. With shown "d\", rel "sub" and an entry "x.lab", relName
// is "sub\x.lab" and the full form "d\sub\x.lab". A folder is emitted before its contents.
void Walk(const QString& native, const QString& shown, const QString& rel, QChar sep, const QString& pattern,
          bool wantDirs, bool recursive, bool full, std::vector<CString>* out) {
    for (const Entry& e : List(native)) {
        const QString relName = rel.isEmpty() ? e.name : rel + sep + e.name;
        // The pattern filters files only; sub-folders are entered whether or not their names match
        // it.
        if (e.dir == wantDirs && (wantDirs || marlo::MatchFilePattern(pattern, e.name)))
            out->emplace_back(full ? shown + relName : relName);
        if (e.dir && recursive) Walk(native + u'/' + e.name, shown, relName, sep, pattern, wantDirs, recursive, full, out);
    }
}

// Splits "folder\pattern" into the folder (as given, ending in a separator or empty) and the
// pattern; a path naming a folder means all of it.
void SplitPattern(const CString& pattern, QString* folder, QString* mask) {
    const QString p = pattern.qstr();
    // The disk decides: "logs" becomes "logs\" and "*" if that folder exists, otherwise an empty
    // folder and the mask "logs".
    if (SECFileSystem::DirExists(pattern)) {
        *folder = p;
        if (!folder->isEmpty() && !IsSep(folder->back())) *folder += SepOf(p);
        *mask = QStringLiteral("*");
        return;
    }
    const qsizetype s = LastSep(p);
    *folder = p.left(s + 1);
    *mask = p.mid(s + 1);
    if (mask->isEmpty()) *mask = QStringLiteral("*");
}

// Works depth first, because rmdir accepts only an empty folder. A child that cannot be removed
// does not stop the rest from being tried, but the result is then false.
bool RemoveTree(const QByteArray& path) {
    bool ok = true;
    if (DIR* d = ::opendir(path.constData())) {
        while (struct dirent* e = ::readdir(d)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            const QByteArray child = path + '/' + e->d_name;
            struct stat st;
            if (::lstat(child.constData(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode))
                ok &= RemoveTree(child);
            else
                ok &= ::unlink(child.constData()) == 0;
        }
        ::closedir(d);
    }
    if (::rmdir(path.constData()) != 0) {
        marlo::SetLastErrorFromErrno(errno);
        return false;
    }
    return ok;
}

} // namespace

BOOL SECFileSystem::FileExists(const CString& path) {
    struct stat st;
    return Stat(path, &st) && !S_ISDIR(st.st_mode);
}

BOOL SECFileSystem::DirExists(const CString& path) {
    struct stat st;
    return !path.IsEmpty() && Stat(path, &st) && S_ISDIR(st.st_mode);
}

BOOL SECFileSystem::Exists(const CString& pattern) {
    if (pattern.IsEmpty()) return FALSE;
    WIN32_FIND_DATA data;
    HANDLE h = FindFirstFile(pattern, &data);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    FindClose(h);
    return TRUE;
}

CString SECFileSystem::GetPath(const CString& path) { return CString(path.qstr().left(LastSep(path.qstr()) + 1)); }

CString SECFileSystem::GetFileName(const CString& path) { return CString(path.qstr().mid(LastSep(path.qstr()) + 1)); }

// A dot in first position does not start an extension: ".profile" is all base name, while
// "a.tar.gz" splits into "a.tar" and "gz".
CString SECFileSystem::GetBaseFileName(const CString& path) {
    const QString name = GetFileName(path).qstr();
    const qsizetype dot = name.lastIndexOf(u'.');
    return CString(dot > 0 ? name.left(dot) : name);
}

CString SECFileSystem::GetExtension(const CString& path) {
    const QString name = GetFileName(path).qstr();
    const qsizetype dot = name.lastIndexOf(u'.');
    return CString(dot > 0 ? name.mid(dot + 1) : QString());
}

// Leading separators of the name are dropped, so "a/b" and "\c" give "a/b/c"; with an empty folder
// the name stays relative.
CString SECFileSystem::AppendPaths(const CString& folder, const CString& name) {
    QString f = folder.qstr(), n = name.qstr();
    while (!n.isEmpty() && IsSep(n.front())) n.remove(0, 1);
    if (f.isEmpty()) return CString(n);
    if (!IsSep(f.back())) f += SepOf(f);
    return CString(f + n);
}

BOOL SECFileSystem::DeleteFile(const CString& path) { return ::DeleteFile(path); }

BOOL SECFileSystem::DeleteFiles(const CString& pattern, BOOL recursive) {
    BOOL ok = TRUE;
    // The list is complete before the first deletion, so deleting cannot disturb the directory
    // reading. No match at all gives TRUE.
    for (const CString& f : GetFileList(pattern, recursive, TRUE)) ok &= ::DeleteFile(f);
    return ok;
}

BOOL SECFileSystem::DeleteDirectory(const CString& folder, BOOL deleteContents) {
    if (!deleteContents) return ::RemoveDirectory(folder);
    const QString n = marlo::NativePath(folder);
    if (n.isEmpty()) return FALSE;
    struct stat st;
    const QByteArray b = QFile::encodeName(n);
    if (::lstat(b.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return RemoveTree(b) ? TRUE : FALSE;
}

BOOL SECFileSystem::MakeDirectory(const CString& folder, BOOL withParents) {
    if (!withParents) return ::CreateDirectory(folder, nullptr);
    const QString n = marlo::NativePath(folder);
    if (n.isEmpty()) return FALSE;
    // Splitting drops the leading "/", so it is put back first; "/a/b" then creates "/a" and
    // "/a/b" in turn.
    QString done = n.startsWith(u'/') ? QStringLiteral("/") : QString();
    for (const QString& part : n.split(u'/', Qt::SkipEmptyParts)) {
        done += part;
        // EEXIST is expected for parents already present, or just made by another process.
        if (::mkdir(QFile::encodeName(done).constData(), 0777) != 0 && errno != EEXIST) {
            marlo::SetLastErrorFromErrno(errno);
            return FALSE;
        }
        done += u'/';
    }
    // mkdir also reports EEXIST for a plain file of that name, so success needs this last check.
    return DirExists(folder);
}

std::vector<CString> SECFileSystem::GetFileList(const CString& pattern, BOOL recursive, BOOL fullPaths) {
    std::vector<CString> out;
    QString folder, mask;
    SplitPattern(pattern, &folder, &mask);
    // "." is used only for reading; folder stays empty, so results carry no "./" prefix.
    const QString native = marlo::NativePath(folder.isEmpty() ? QStringLiteral(".") : folder);
    if (native.isEmpty()) return out;
    Walk(native, folder, QString(), SepOf(pattern.qstr()), mask, false, recursive, fullPaths, &out);
    return out;
}

std::vector<CString> SECFileSystem::GetDirectoryList(const CString& folder, BOOL recursive, BOOL fullPaths) {
    std::vector<CString> out;
    QString f = folder.qstr();
    if (!f.isEmpty() && !IsSep(f.back())) f += SepOf(f);
    const QString native = marlo::NativePath(f.isEmpty() ? QStringLiteral(".") : f);
    if (native.isEmpty()) return out;
    Walk(native, f, QString(), SepOf(folder.qstr()), QString(), true, recursive, fullPaths, &out);
    return out;
}

LONGLONG SECFileSystem::GetFileSize(const CString& path) {
    struct stat st;
    return Stat(path, &st) && !S_ISDIR(st.st_mode) ? LONGLONG(st.st_size) : -1;
}
