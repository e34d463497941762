#include "platform/storage/FileLockBytes.h"

#include "platform/storage/CompoundFile.h"
#include "platform/foundation/ByteLocks.h"

#include <QtCore/QDir>
#include <QtCore/QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marlo::stg {

HRESULT FileLockBytes::QueryInterface(REFIID riid, void** ppv)
{
    return answerQuery<ILockBytes>(this, riid, ppv, {&IID_ILockBytes});
}

FileLockBytes::~FileLockBytes()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

HRESULT FileLockBytes::ReadAt(ULONGLONG ulOffset, void* pv, ULONG cb, ULONG* pcbRead)
{
    ULONG done = 0;
    while (done < cb) {
        ssize_t n = ::pread(m_fd, static_cast<char*>(pv) + done, cb - done, off_t(ulOffset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (pcbRead)
                *pcbRead = done;
            return STG_E_READFAULT;
        }
        if (n == 0)
            break;
        done += ULONG(n);
    }
    if (pcbRead)
        *pcbRead = done;
    return S_OK;
}

HRESULT FileLockBytes::WriteAt(ULONGLONG ulOffset, const void* pv, ULONG cb, ULONG* pcbWritten)
{
    ULONG done = 0;
    while (done < cb) {
        ssize_t n = ::pwrite(m_fd, static_cast<const char*>(pv) + done, cb - done, off_t(ulOffset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (pcbWritten)
                *pcbWritten = done;
            return hresultFromErrno(errno);
        }
        done += ULONG(n);
    }
    if (pcbWritten)
        *pcbWritten = done;
    return S_OK;
}

HRESULT FileLockBytes::Flush()
{
    return ::fsync(m_fd) == 0 ? S_OK : STG_E_WRITEFAULT;
}

HRESULT FileLockBytes::SetSize(ULONGLONG cb)
{
    return ::ftruncate(m_fd, off_t(cb)) == 0 ? S_OK : hresultFromErrno(errno);
}

HRESULT FileLockBytes::Stat(STATSTG* pstatstg, DWORD)
{
    if (!pstatstg)
        return STG_E_INVALIDPOINTER;
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        return STG_E_ACCESSDENIED;
    *pstatstg = STATSTG();
    pstatstg->type = STGTY_LOCKBYTES;
    pstatstg->cbSize = ULONGLONG(st.st_size);
    return S_OK;
}

HRESULT hresultFromErrno(int err)
{
    switch (err) {
    case ENOENT: return STG_E_FILENOTFOUND;
    case ENOTDIR: return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return STG_E_ACCESSDENIED;
    case EROFS: return STG_E_DISKISWRITEPROTECTED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return STG_E_MEDIUMFULL;
    case EMFILE:
    case ENFILE: return STG_E_TOOMANYOPENFILES;
    case ENOMEM: return STG_E_INSUFFICIENTMEMORY;
    case EAGAIN: return STG_E_LOCKVIOLATION;
    default: return STG_E_WRITEFAULT;
    }
}

// Share modes are shared locks on one byte each, far beyond any data, held by every opener:
// one byte per access it uses and one per access it denies. An opener conflicts with another
// open file description that denies an access it uses, or uses an access it denies.
namespace {
constexpr off_t kLockBase = off_t(1) << 40;
enum Region { AccessRead = 0, AccessWrite = 1, DenyRead = 2, DenyWrite = 3 };

bool takeShared(int fd, Region r)
{
    return marlo::setByteLock(fd, F_RDLCK, kLockBase + r, 1);
}

// True when another open file description holds a lock on the region.
bool heldByOther(int fd, Region r)
{
    return marlo::byteLockHeldByOther(fd, kLockBase + r, 1);
}

void dropAll(int fd)
{
    marlo::setByteLock(fd, F_UNLCK, kLockBase, 4);
}
}  // namespace

namespace {
constexpr off_t kTempLock = kLockBase + 8;

bool setTempLock(int fd, short type)
{
    return marlo::setByteLock(fd, type, kTempLock, 1);
}
}  // namespace

bool lockTempFile(int fd)
{
    return setTempLock(fd, F_WRLCK);
}

void removeStaleTempFiles(const QString& dir, const QString& prefix)
{
    const QStringList names =
        QDir(dir).entryList({prefix + "*.tmp"}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QByteArray path = QDir(dir).filePath(name).toLocal8Bit();
        int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            continue;
        // Only a file of ours is ever a temporary file: a FIFO or a device of that name stays.
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            continue;
        }
        if (setTempLock(fd, F_WRLCK))
            ::unlink(path.constData());
        ::close(fd);
    }
}

HRESULT applyShareLocks(int fd, DWORD mode)
{
    const bool write = (mode & (STGM_WRITE | STGM_READWRITE)) != 0;
    const bool read = (mode & STGM_WRITE) == 0 || (mode & STGM_READWRITE) != 0;
    DWORD share = mode & 0x70;
    const bool denyRead = share == STGM_SHARE_DENY_READ || share == STGM_SHARE_EXCLUSIVE;
    const bool denyWrite = share == STGM_SHARE_DENY_WRITE || share == STGM_SHARE_EXCLUSIVE;

    // Set first, then check: two openers racing both see each other and both fail safely.
    bool ok = true;
    if (read)
        ok = ok && takeShared(fd, AccessRead);
    if (write)
        ok = ok && takeShared(fd, AccessWrite);
    if (denyRead)
        ok = ok && takeShared(fd, DenyRead);
    if (denyWrite)
        ok = ok && takeShared(fd, DenyWrite);
    if (!ok) {
        const int err = errno;
        dropAll(fd);
        // A file system without locks: opened without share checks rather than not at all.
        if (err == ENOLCK || err == EINVAL || err == EOPNOTSUPP)
            return S_OK;
        return STG_E_LOCKVIOLATION;
    }
    bool conflict = (read && heldByOther(fd, DenyRead)) || (write && heldByOther(fd, DenyWrite)) ||
                    (denyRead && heldByOther(fd, AccessRead)) || (denyWrite && heldByOther(fd, AccessWrite));
    if (conflict) {
        dropAll(fd);
        return STG_E_SHAREVIOLATION;
    }
    return S_OK;
}

}  // namespace marlo::stg
