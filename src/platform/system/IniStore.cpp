#include "platform/system/IniStore.h"

#include "platform/system/Files.h"
#include "platform/system/SysErrors.h"

#include <QtCore/QFile>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace marlo {

namespace {

std::atomic<uint64_t> g_iniParseCount{0};

// A cached file is trusted without reading it again only when it was last read well after
// its modification time: file systems stamp times coarsely (a jiffy locally, a second or two
// on network and FAT shares), so a rewrite of the same size within that window can keep
// the same time. Until then every access compares the file's bytes with the cached ones.
constexpr int64_t kRacyWindowNs = 2'000'000'000;

int64_t ToNs(const struct timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

int64_t NowNs() {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return ToNs(t);
}

struct Entry {
    std::shared_ptr<const IniDocument> doc;
    QByteArray raw;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime = 0;
    int64_t readAt = 0;
    UINT codePage = 0;
};

struct Cache {
    std::mutex mu;
    std::unordered_map<std::string, Entry> map;
};

Cache& cache() {
    static Cache c;
    return c;
}

constexpr size_t kMaxEntries = 512;

bool SameFile(const Entry& e, const struct stat& st) {
    return e.dev == st.st_dev && e.ino == st.st_ino && e.size == st.st_size && e.mtime == ToNs(st.st_mtim);
}

// INI files come from shared folders too: one larger than this is refused, not read.
constexpr qsizetype kMaxFileBytes = 64 * 1024 * 1024;

bool ReadAll(int fd, QByteArray* out) {
    out->clear();
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) return true;
        if (out->size() + r > kMaxFileBytes) {
            errno = EFBIG;
            return false;
        }
        out->append(buf, qsizetype(r));
    }
}

bool WriteAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    size_t left = size_t(data.size());
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        left -= size_t(w);
    }
    return true;
}

void Store(const std::string& key, const struct stat& st, std::shared_ptr<const IniDocument> doc, QByteArray raw,
           int64_t readAt) {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.map.size() >= kMaxEntries && c.map.find(key) == c.map.end()) c.map.clear();
    Entry& e = c.map[key];
    e.doc = std::move(doc);
    e.raw = std::move(raw);
    e.dev = st.st_dev;
    e.ino = st.st_ino;
    e.size = st.st_size;
    e.mtime = ToNs(st.st_mtim);
    e.readAt = readAt;
    e.codePage = e.doc->CodePage();
}

std::atomic<bool> g_forceInPlace{false};

// Waits (bounded) for a shared lock on a file being read, so that a writer rewriting it in
// place is never seen half way. A file system without fcntl locks, or a writer holding the
// lock for longer than the bound, is read without it.
void LockForReading(int fd) {
    struct flock fl = {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    for (int waited = 0; waited < 10000; ++waited) {
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return;
        struct timespec ms = {0, 1'000'000};
        ::nanosleep(&ms, nullptr);
    }
}

// True when name is base's temporary file: prefix + base + "." + six characters of mkstemp +
// the writers' own ending (so a user's ".label.ini.backup" is never taken for one).
bool IsTempOf(const char* name, const QByteArray& prefix, const QByteArray& base) {
    const size_t n = strlen(name);
    const size_t tail = sizeof(marlo::kWriterTempSuffix) - 1;
    const size_t want = size_t(prefix.size() + base.size()) + 7 + tail;
    return n == want && memcmp(name, prefix.constData(), size_t(prefix.size())) == 0 &&
           memcmp(name + prefix.size(), base.constData(), size_t(base.size())) == 0 &&
           name[n - 7 - tail] == '.' && memcmp(name + n - tail, marlo::kWriterTempSuffix, tail) == 0;
}

// Removes what a killed writer left beside the file: its own temporary files (made and
// renamed only under the file's lock, which we hold, so any that exists is stale) and the
// temporary files of a copy to this name that has not been touched for a minute.
void RemoveStaleTemps(const QByteArray& dir, const QByteArray& base) {
    DIR* d = ::opendir(dir.isEmpty() ? "." : dir.constData());
    if (!d) return;
    const QByteArray own = ".", copy = ".copy.";
    const time_t now = ::time(nullptr);
    while (struct dirent* e = ::readdir(d)) {
        const bool mine = IsTempOf(e->d_name, own, base);
        const bool copied = !mine && IsTempOf(e->d_name, copy, base);
        if (!mine && !copied) continue;
        const QByteArray full = dir + e->d_name;
        struct stat st;
        if (::lstat(full.constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (copied && now - st.st_mtim.tv_sec < 60) continue;
        ::unlink(full.constData());
    }
    ::closedir(d);
}

} // namespace

void ForceIniInPlaceWrites(bool on) { g_forceInPlace = on; }

uint64_t IniParseCount() { return g_iniParseCount.load(); }

void FlushIniCache() {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mu);
    c.map.clear();
}

std::shared_ptr<const IniDocument> LoadIniFile(const QString& nativePath, DWORD* err) {
    if (err) *err = ERROR_SUCCESS;
    const QByteArray path = QFile::encodeName(nativePath);
    const std::string key(path.constData(), size_t(path.size()));
    struct stat st;
    if (::stat(path.constData(), &st) != 0) {
        DWORD e = ErrnoToWinError(errno);
        if (err) *err = e;
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) { // a folder, or a pipe or device that could block us
        if (err) *err = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    const UINT cp = GetAnsiCodePage();
    QByteArray oldRaw;
    std::shared_ptr<const IniDocument> oldDoc;
    {
        Cache& c = cache();
        std::lock_guard<std::mutex> lock(c.mu);
        auto it = c.map.find(key);
        if (it != c.map.end() && SameFile(it->second, st) && it->second.codePage == cp) {
            if (it->second.readAt - it->second.mtime > kRacyWindowNs) return it->second.doc;
            oldRaw = it->second.raw;
            oldDoc = it->second.doc;
        }
    }
    const int64_t readAt = NowNs();
    int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        DWORD e = ErrnoToWinError(errno);
        if (err) *err = e;
        return nullptr;
    }
    QByteArray raw;
    struct stat fst;
    bool ok = ::fstat(fd, &fst) == 0 && S_ISREG(fst.st_mode);
    if (ok) {
        LockForReading(fd);
        ok = ::fstat(fd, &fst) == 0 && ReadAll(fd, &raw); // the identity of what is read
    }
    ::close(fd);
    if (!ok) {
        if (err) *err = errno == EFBIG ? DWORD(ERROR_FILE_TOO_LARGE) : DWORD(ERROR_CANTREAD);
        return nullptr;
    }
    std::shared_ptr<const IniDocument> doc;
    if (oldDoc && raw == oldRaw) {
        doc = oldDoc;
    } else {
        doc = std::make_shared<const IniDocument>(IniDocument::Parse(raw, cp));
        ++g_iniParseCount;
    }
    // cache under the identity of what was read; a change between stat and read shows as
    // a new identity at the next call
    if (fst.st_size == raw.size()) Store(key, fst, doc, std::move(raw), readAt);
    return doc;
}

BOOL UpdateIniFile(const QString& nativePath, bool create, IniDocument::Encoding newEncoding,
                   const std::function<IniChange(IniDocument&)>& change) {
    QByteArray path = QFile::encodeName(nativePath);
    // a link is followed: its target is rewritten, the link stays
    {
        struct stat lst;
        if (::lstat(path.constData(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
            char resolved[PATH_MAX];
            if (::realpath(path.constData(), resolved)) path = QByteArray(resolved);
        }
    }
    // A writer that finds the file replaced while it waited for the lock tries the new one. Another
    // process writing again and again takes each new file's lock first (it is running, the waiter
    // is only woken), so the tries are bounded by time, not by their count: a count was used up
    // by a busy neighbour within a second on a loaded machine, and the write failed.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int attempt = 0; attempt == 0 || std::chrono::steady_clock::now() < giveUp; ++attempt) {
        if (attempt > 0) ::sched_yield();
        int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0), 0666);
        if (fd < 0) {
            if (errno == ENOENT && !create) return TRUE; // nothing to delete
            if (errno == ENOENT) {
                SetLastError(ERROR_PATH_NOT_FOUND);
                return FALSE;
            }
            SetLastErrorFromErrno(errno);
            return FALSE;
        }
        struct stat rst;
        if (::fstat(fd, &rst) != 0 || !S_ISREG(rst.st_mode)) {
            ::close(fd);
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        int r;
        while ((r = ::fcntl(fd, F_OFD_SETLKW, &fl)) != 0 && errno == EINTR) {}
        if (r != 0) {
            SetLastErrorFromErrno(errno);
            ::close(fd);
            return FALSE;
        }
        // the file may have been replaced while we waited for the lock: then lock the new one
        struct stat fst, pst;
        if (::fstat(fd, &fst) != 0 || ::stat(path.constData(), &pst) != 0 || fst.st_ino != pst.st_ino ||
            fst.st_dev != pst.st_dev) {
            ::close(fd);
            continue;
        }
        if ((fst.st_mode & 0222) == 0) {
            ::close(fd);
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        QByteArray raw;
        if (!ReadAll(fd, &raw)) {
            SetLastError(errno == EFBIG ? DWORD(ERROR_FILE_TOO_LARGE) : DWORD(ERROR_CANTREAD));
            ::close(fd);
            return FALSE;
        }
        IniDocument doc = raw.isEmpty() && fst.st_size == 0 ? IniDocument(newEncoding) : IniDocument::Parse(raw);
        if (raw.isEmpty()) doc.SetEncoding(newEncoding);
        IniChange what = change(doc);
        if (what == IniChange::Failed) {
            ::close(fd);
            return FALSE;
        }
        QByteArray out = doc.Serialize();
        if (what == IniChange::Unchanged || out == raw) {
            ::close(fd);
            return TRUE;
        }
        // write the new content beside the file, then swap it in
        const int slash = path.lastIndexOf('/');
        const QByteArray dir = slash >= 0 ? path.left(slash + 1) : QByteArray();
        const QByteArray base = slash >= 0 ? path.mid(slash + 1) : path;
        RemoveStaleTemps(dir, base);
        QByteArray tmp = dir + "." + base + ".XXXXXX" + marlo::kWriterTempSuffix;
        int tfd = g_forceInPlace ? -1 : ::mkstemps(tmp.data(), int(sizeof(marlo::kWriterTempSuffix) - 1));
        if (g_forceInPlace) errno = EACCES;
        if (tfd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            // a writable file in a folder we may not create files in: rewrite it in place,
            // still under the lock, which readers wait for (a crash in the middle can still
            // cut the file short)
            bool ok = ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, out) && ::fdatasync(fd) == 0;
            if (!ok) SetLastErrorFromErrno(errno);
            ::close(fd);
            return ok ? TRUE : FALSE;
        }
        if (tfd < 0) {
            SetLastErrorFromErrno(errno);
            ::close(fd);
            return FALSE;
        }
        ::fchmod(tfd, fst.st_mode & 07777);
        if (fst.st_uid != ::geteuid() || fst.st_gid != ::getegid()) {
            [[maybe_unused]] int ignored = ::fchown(tfd, fst.st_uid, fst.st_gid); // best effort on shared folders
        }
        bool ok = WriteAll(tfd, out) && ::fdatasync(tfd) == 0;
        int werr = errno;
        ::close(tfd);
        if (!ok || ::rename(tmp.constData(), path.constData()) != 0) {
            if (ok) werr = errno;
            ::unlink(tmp.constData());
            SetLastErrorFromErrno(werr);
            ::close(fd);
            return FALSE;
        }
        struct stat nst;
        const int64_t now = NowNs();
        if (::stat(path.constData(), &nst) == 0 && nst.st_size == out.size())
            Store(std::string(path.constData(), size_t(path.size())), nst,
                  std::make_shared<const IniDocument>(std::move(doc)), std::move(out), now);
        ::close(fd); // releases the lock
        return TRUE;
    }
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
}

} // namespace marlo
