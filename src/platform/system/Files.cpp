/*
 * Implements the Win32 file calls on top of POSIX, reporting failures through the last-error value
 * as Windows callers expect. Most entry points turn their path into a native byte string with
 * Native, examine the file with stat or lstat to apply Windows rules that POSIX does not enforce,
 * and only then act. CopyFile and moves between file systems share CopyContent, which builds a
 * temporary file and renames it into place. A search gathers its names in FindFirstFile, reads
 * each file's details as the name is handed out, and lives until FindClose deletes it.
 */
#include "platform/system/Files.h"

#include "platform/system/Handles.h"
#include "platform/system/Paths.h"
#include "platform/system/SysErrors.h"

#include <QtCore/QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace marlo {

// Only the latest star is ever retried. For "*ab" against "aab", the star first takes nothing, "a"
// matches and "b" fails on the second "a"; the star then takes one character and "ab" matches the
// rest.
bool MatchFilePattern(const QString& pattern, const QString& name) {
    // As on Windows, "*.*" accepts names without a dot too, such as "README".
    if (pattern == u"*" || pattern == u"*.*") return true;
    // iterative wildcard match with one back-tracking point per "*"
    qsizetype p = 0, n = 0, star = -1, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p].toCaseFolded() == name[n].toCaseFolded())) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            mark = n;
        } else if (star >= 0) {
            // Mismatch after a star: let that star swallow one more character and retry the
            // pattern just behind it.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    // Leftover stars match an empty tail, so "ab*" accepts "ab", while "ab?" rejects it because
    // the "?" still needs a character.
    return p == pattern.size();
}

namespace {

// For a null or empty path the error is already set, so callers test for an empty result and
// return at once.
QByteArray Native(LPCTSTR path) {
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return QByteArray();
    }
    return QFile::encodeName(NativePath(path));
}

// The umask call can only read the mask by replacing it, which would briefly affect other threads,
// so it is read from /proc. The value is cached at first use; 022 applies if it cannot be found.
mode_t Umask() {
    static const mode_t mask = [] {
        mode_t m = 022;
        if (FILE* f = std::fopen("/proc/self/status", "r")) {
            char line[128];
            while (std::fgets(line, sizeof line, f)) {
                unsigned v;
                if (std::sscanf(line, "Umask: %o", &v) == 1) {
                    m = mode_t(v);
                    break;
                }
            }
            std::fclose(f);
        }
        return m;
    }();
    return mask;
}

// True only when nobody has a write bit: 0444 is read-only, 0644 is not. It does not tell whether
// this process may write.
bool ReadOnly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

FILETIME ToFileTime(const struct timespec& t) {
    // FILETIME counts 100 ns ticks from 1601, Unix time seconds from 1970. Unix time 0 becomes
    // 116444736000000000, and 250 ns adds 2 ticks.
    const uint64_t v = (uint64_t(t.tv_sec) + 11644473600ull) * 10000000ull + uint64_t(t.tv_nsec) / 100;
    return FILETIME{DWORD(v & 0xFFFFFFFF), DWORD(v >> 32)};
}

DWORD Attributes(const struct stat& st) {
    DWORD a = 0;
    if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
    if (ReadOnly(st) && !S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_READONLY;
    // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it is used just when no other bit is set.
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

BOOL Fail(int err) {
    SetLastErrorFromErrno(err);
    return FALSE;
}

// The unused bool selects this overload, keeping Win32 codes apart from the errno values the other
// one translates.
BOOL Fail(DWORD code, bool) {
    SetLastError(code);
    return FALSE;
}

// Renames without replacing an existing target; false with errno EEXIST when it exists.
bool RenameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
    // Other errors, EEXIST included, go back to the caller with errno untouched.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // a file system without the flag: check, then rename
    struct stat st;
    // With lstat, a dangling symbolic link also counts as an existing target.
    if (::lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}

// Copies a regular file to a temporary file beside the target, then renames it into place.
bool CopyContent(const QByteArray& from, const QByteArray& to, bool noReplace) {
    int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    if (::fstat(in, &st) != 0) {
        int e = errno;
        ::close(in);
        errno = e;
        return false;
    }
    const int slash = to.lastIndexOf('/');
    // For "/d/a.txt" the template is "/d/.copy.a.txt.XXXXXX" plus the suffix. Staying in the
    // target's folder keeps the final rename within one file system.
    QByteArray tmp = (slash >= 0 ? to.left(slash + 1) : QByteArray()) + ".copy." +
                     (slash >= 0 ? to.mid(slash + 1) : to) + ".XXXXXX" + marlo::kWriterTempSuffix;
    int out = ::mkstemps(tmp.data(), int(sizeof(marlo::kWriterTempSuffix) - 1));
    if (out < 0) {
        int e = errno;
        ::close(in);
        errno = e;
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            ok = r == 0;
            break;
        }
        // A write may accept fewer bytes than asked, so the loop continues from what was done.
        for (ssize_t done = 0; done < r;) {
            ssize_t w = ::write(out, buf + done, size_t(r - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    // Saved because the closing and cleanup calls below may overwrite errno, which callers inspect
    // for EEXIST.
    int e = errno;
    ::close(in);
    // Mode and times are set after the last write, which would otherwise change the modification
    // time again. The sync comes before the rename so that the target name does not appear ahead
    // of its data.
    if (ok) {
        ::fchmod(out, st.st_mode & 07777);
        const struct timespec times[2] = {st.st_atim, st.st_mtim}; // Windows keeps the write time
        ::futimens(out, times);
        ok = ::fdatasync(out) == 0;
        e = errno;
    }
    ::close(out);
    if (ok) {
        ok = noReplace ? RenameNoReplace(tmp, to) : ::rename(tmp.constData(), to.constData()) == 0;
        e = errno;
    }
    if (!ok) ::unlink(tmp.constData());
    errno = e;
    return ok;
}

// A search handle is a kernel object too, so that FindClose can tell it from any other.
struct FindState : KernelObject {
    QString folder; // file-system form, ends in "/"
    std::vector<QString> names;
    size_t next = 0;
    DWORD Wait(DWORD) override { return WAIT_FAILED; }
};

// Gives null for a handle to another kind of kernel object, which lets the callers reject it.
FindState* AsFind(HANDLE h) { return dynamic_cast<FindState*>(KernelObject::FromHandle(h)); }

bool Fill(const FindState& s, const QString& name, LPWIN32_FIND_DATA data) {
    struct stat st;
    // Falls back to lstat so that dangling links are still listed. Failure of both usually means
    // the file has gone since the listing; callers move on to the next name.
    if (::stat(QFile::encodeName(s.folder + name).constData(), &st) != 0 &&
        ::lstat(QFile::encodeName(s.folder + name).constData(), &st) != 0)
        return false;
    *data = WIN32_FIND_DATA{};
    data->dwFileAttributes = Attributes(st);
    // st_ctim is the last status change, so a chmod also moves the reported creation time.
    data->ftCreationTime = ToFileTime(st.st_ctim);
    data->ftLastAccessTime = ToFileTime(st.st_atim);
    data->ftLastWriteTime = ToFileTime(st.st_mtim);
    const uint64_t size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
    // A 5 GiB file gives high 1 and low 1073741824.
    data->nFileSizeHigh = DWORD(size >> 32);
    data->nFileSizeLow = DWORD(size & 0xFFFFFFFF);
    const qsizetype n = std::min<qsizetype>(name.size(), MAX_PATH - 1);
    memcpy(data->cFileName, name.utf16(), size_t(n) * sizeof(TCHAR));
    data->cFileName[n] = 0;
    return true;
}

} // namespace
} // namespace marlo

using namespace marlo;

DWORD GetFileAttributes(LPCTSTR path) {
    const QByteArray p = Native(path);
    struct stat st;
    if (p.isEmpty()) return INVALID_FILE_ATTRIBUTES;
    if (::stat(p.constData(), &st) != 0) {
        SetLastErrorFromErrno(errno);
        return INVALID_FILE_ATTRIBUTES;
    }
    return Attributes(st);
}

BOOL SetFileAttributes(LPCTSTR path, DWORD attributes) {
    const QByteArray p = Native(path);
    struct stat st;
    if (p.isEmpty()) return FALSE;
    if (::stat(p.constData(), &st) != 0) return Fail(errno);
    if (S_ISDIR(st.st_mode)) return TRUE; // the read-only mark means nothing for folders
    mode_t mode = st.st_mode & 07777;
    // Clearing the mark gives write back to the owner, and to group and others where they can read
    // and the umask allows: 0444 becomes 0644 under umask 022, 0664 under 002.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        mode &= ~mode_t(0222);
    else
        mode |= S_IWUSR | (((mode & 0044) >> 1) & ~Umask());
    if (mode != (st.st_mode & 07777) && ::chmod(p.constData(), mode) != 0) return Fail(errno);
    return TRUE;
}

BOOL CopyFile(LPCTSTR existing, LPCTSTR target, BOOL bFailIfExists) {
    const QByteArray from = Native(existing), to = Native(target);
    if (from.isEmpty() || to.isEmpty()) return FALSE;
    struct stat st;
    if (::stat(from.constData(), &st) != 0) return Fail(errno);
    if (S_ISDIR(st.st_mode)) return Fail(DWORD(ERROR_ACCESS_DENIED), true);
    struct stat tt;
    if (::stat(to.constData(), &tt) == 0) {
        if (bFailIfExists) return Fail(DWORD(ERROR_FILE_EXISTS), true);
        if (S_ISDIR(tt.st_mode) || ReadOnly(tt)) return Fail(DWORD(ERROR_ACCESS_DENIED), true);
        // Comparing device and inode also catches one file reached through a link or a second
        // name.
        if (tt.st_dev == st.st_dev && tt.st_ino == st.st_ino) return Fail(DWORD(ERROR_SHARING_VIOLATION), true);
    }
    if (!CopyContent(from, to, bFailIfExists)) {
        // The target may have appeared after the check above; the no-replace rename reports it
        // here.
        if (errno == EEXIST) return Fail(DWORD(ERROR_FILE_EXISTS), true);
        return Fail(errno);
    }
    return TRUE;
}

BOOL MoveFileEx(LPCTSTR existing, LPCTSTR target, DWORD flags) {
    const QByteArray from = Native(existing);
    if (from.isEmpty()) return FALSE;
    if (!target) return Fail(DWORD(ERROR_INVALID_PARAMETER), true); // no delayed deletes here
    const QByteArray to = Native(target);
    if (to.isEmpty()) return FALSE;
    struct stat st;
    if (::lstat(from.constData(), &st) != 0) return Fail(errno);
    const bool replace = flags & MOVEFILE_REPLACE_EXISTING;
    struct stat tt;
    const bool targetExists = ::lstat(to.constData(), &tt) == 0;
    // Both names reaching the same file is no conflict, as in a case-only rename on a
    // case-insensitive file system.
    if (targetExists && !(tt.st_dev == st.st_dev && tt.st_ino == st.st_ino)) {
        if (!replace) return Fail(DWORD(ERROR_ALREADY_EXISTS), true);
        if (S_ISDIR(tt.st_mode) || ReadOnly(tt)) return Fail(DWORD(ERROR_ACCESS_DENIED), true);
    }
    bool ok = replace || (targetExists && tt.st_ino == st.st_ino) ? ::rename(from.constData(), to.constData()) == 0
                                                                  : RenameNoReplace(from, to);
    if (ok) return TRUE;
    if (errno == EEXIST) return Fail(DWORD(ERROR_ALREADY_EXISTS), true);
    if (errno != EXDEV) return Fail(errno);
    if (!(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(st.st_mode)) return Fail(DWORD(ERROR_NOT_SAME_DEVICE), true);
    if (!CopyContent(from, to, !replace)) {
        if (errno == EEXIST) return Fail(DWORD(ERROR_ALREADY_EXISTS), true);
        return Fail(errno);
    }
    // The source goes only once the copy is in place, so a failed copy leaves it whole.
    if (::unlink(from.constData()) != 0) return Fail(errno);
    return TRUE;
}

BOOL MoveFile(LPCTSTR existing, LPCTSTR target) { return MoveFileEx(existing, target, MOVEFILE_COPY_ALLOWED); }

BOOL DeleteFile(LPCTSTR path) {
    const QByteArray p = Native(path);
    if (p.isEmpty()) return FALSE;
    struct stat st;
    if (::lstat(p.constData(), &st) != 0) return Fail(errno);
    // unlink looks at the folder's permissions, not the file's mode, so the Windows refusal to
    // delete read-only files has to be made here.
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && ReadOnly(st))) return Fail(DWORD(ERROR_ACCESS_DENIED), true);
    if (::unlink(p.constData()) != 0) return Fail(errno);
    return TRUE;
}

BOOL CreateDirectory(LPCTSTR path, const void*) {
    const QByteArray p = Native(path);
    if (p.isEmpty()) return FALSE;
    if (::mkdir(p.constData(), 0777) != 0) {
        // ENOENT from mkdir means a parent folder is missing.
        if (errno == ENOENT) return Fail(DWORD(ERROR_PATH_NOT_FOUND), true);
        return Fail(errno);
    }
    return TRUE;
}

BOOL RemoveDirectory(LPCTSTR path) {
    const QByteArray p = Native(path);
    if (p.isEmpty()) return FALSE;
    if (::rmdir(p.constData()) != 0) {
        if (errno == ENOTDIR) return Fail(DWORD(ERROR_DIRECTORY), true);
        return Fail(errno);
    }
    return TRUE;
}

HANDLE FindFirstFile(LPCTSTR pattern, LPWIN32_FIND_DATA data) {
    if (!pattern || !*pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    QString p;
    if (!ConvertSeparators(QString::fromUtf16(pattern), &p)) return INVALID_HANDLE_VALUE;
    const int slash = int(p.lastIndexOf(u'/'));
    QString folder = slash >= 0 ? p.left(slash + 1) : QStringLiteral("./");
    const QString last = slash >= 0 ? p.mid(slash + 1) : p;
    if (last.isEmpty()) { // "folder\" finds nothing on Windows
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    folder = ResolvePathNoCase(folder);
    if (!folder.endsWith(u'/')) folder += u'/';
    auto* state = new FindState;
    state->folder = folder;
    const bool wild = last.contains(u'*') || last.contains(u'?');
    if (!wild) {
        // Without wildcards no listing is needed, and the name reported is the resolved spelling
        // rather than the caller's.
        const QString resolved = ResolvePathNoCase(folder + last);
        struct stat st;
        if (::lstat(QFile::encodeName(resolved).constData(), &st) == 0)
            state->names.push_back(resolved.mid(resolved.lastIndexOf(u'/') + 1));
    } else {
        DIR* d = ::opendir(QFile::encodeName(folder).constData());
        if (!d) {
            delete state;
            SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWinError(errno));
            return INVALID_HANDLE_VALUE;
        }
        while (struct dirent* e = ::readdir(d)) {
            const QString n = QFile::decodeName(e->d_name);
            if (MatchFilePattern(last, n)) state->names.push_back(n);
        }
        ::closedir(d);
        // readdir order is arbitrary. The case-sensitive tie-break gives names such as "a" and
        // "A", which can coexist here, a fixed order.
        std::sort(state->names.begin(), state->names.end(), [](const QString& a, const QString& b) {
            const bool da = a == u"." || a == u"..", db = b == u"." || b == u"..";
            if (da != db) return da;
            const int c = a.compare(b, Qt::CaseInsensitive);
            return c != 0 ? c < 0 : a < b;
        });
    }
    // next advances even when Fill fails, so a vanished file is passed over.
    while (state->next < state->names.size()) {
        if (Fill(*state, state->names[state->next++], data)) return state->Handle();
    }
    delete state;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

BOOL FindNextFile(HANDLE find, LPWIN32_FIND_DATA data) {
    FindState* state = AsFind(find);
    if (!state || !data) return Fail(DWORD(ERROR_INVALID_HANDLE), true);
    while (state->next < state->names.size()) {
        if (Fill(*state, state->names[state->next++], data)) return TRUE;
    }
    // The normal end of a search; the handle stays open until FindClose.
    return Fail(DWORD(ERROR_NO_MORE_FILES), true);
}

BOOL FindClose(HANDLE find) {
    FindState* state = AsFind(find);
    if (!state) return Fail(DWORD(ERROR_INVALID_HANDLE), true);
    delete state;
    return TRUE;
}
