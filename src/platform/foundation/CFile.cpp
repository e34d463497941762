/*
 * Implements binary file access over a POSIX descriptor, with Windows-style sharing built on byte
 * locks. Open translates the flags, opens without truncating, takes the share locks through
 * LockShare, and only then truncates and claims the descriptor. Read and Write run through
 * transferAll, which hides interruptions and partial transfers. A write-only open may hold a
 * second descriptor, m_lockFd, which has to be closed wherever m_fd is given up.
 */
#include "platform/foundation/CFile.h"

#include "platform/foundation/ByteLocks.h"

#include <QtCore/QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

IMPLEMENT_DYNAMIC(CFile, CObject)

const HANDLE CFile::hFileNull = reinterpret_cast<HANDLE>(intptr_t(-1));

namespace {

std::string localPath(LPCTSTR s) { return CString(s).qstr().toLocal8Bit().toStdString(); }

// Windows share modes are kept as open-file-description locks on bytes far
// beyond any real data: one byte says "someone reads", one "someone writes",
// one "someone denies reading", one "someone denies writing". An open takes
// shared locks on the bytes of what it does and denies, after checking that
// nobody holds the bytes that conflict with it.
constexpr off_t kShareBase = off_t(0x7FFFFFFF00000000LL);
// The values are offsets from kShareBase that cooperating processes must agree on: DeniesRead is
// the byte at kShareBase + 2.
enum ShareByte { HasRead, HasWrite, DeniesRead, DeniesWrite };

bool someoneHolds(int fd, ShareByte b) { return marlo::byteLockHeldByOther(fd, kShareBase + b, 1); }

// Read locks do not exclude each other, so several readers can mark HasRead at the same time.
bool takeShared(int fd, ShareByte b) { return marlo::setByteLock(fd, F_RDLCK, kShareBase + b, 1); }

// Reads or writes nCount bytes with op(offset), going on after interruptions and partial
// transfers until op moves nothing. Answers 0 or the errno of a failure; *done says how much moved.
template <class Op>
int transferAll(Op op, UINT nCount, UINT* done) {
    *done = 0;
    // If 10 bytes are wanted and the first call moves 4, the next call starts at offset 4 and asks
    // for 6.
    while (*done < nCount) {
        ssize_t n = op(*done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Zero ends the loop without an error: Read returns the short count, Write turns it into
        // diskFull.
        if (n == 0) break;
        *done += UINT(n);
    }
    return 0;
}

} // namespace

CFile::CFile() : m_hFile(hFileNull), m_bCloseOnDelete(FALSE), m_fd(-1) {}

CFile::CFile(LPCTSTR lpszFileName, UINT nOpenFlags) : CFile() {
    CFileException e;
    // Inside a constructor this runs CFile::Open even when a derived class overrides it.
    if (!Open(lpszFileName, nOpenFlags, &e)) throw e;
}

CFile::CFile(int fd) : m_hFile(reinterpret_cast<HANDLE>(intptr_t(fd))), m_bCloseOnDelete(FALSE), m_fd(fd) {}

CFile::~CFile() {
    // Abort rather than Close, because Close can throw and a destructor must not.
    if (m_fd >= 0 && m_bCloseOnDelete) Abort();
}

// For modeRead with shareDenyWrite this checks DeniesRead and HasWrite, then takes HasRead and
// DeniesWrite. A later open for writing finds DeniesWrite held and is refused.
BOOL CFile::LockShare(UINT nOpenFlags, const std::string& path) {
    UINT share = nOpenFlags & 0x70;
    UINT access = nOpenFlags & 3;
    bool reads = access == modeRead || access == modeReadWrite;
    bool writes = access == modeWrite || access == modeReadWrite;
    // The compatibility mode means exclusive, as on Windows.
    bool denyRead = share == shareCompat || share == shareExclusive || share == shareDenyRead;
    // shareDenyNone matches none of these tests and so denies nothing.
    bool denyWrite = share == shareCompat || share == shareExclusive || share == shareDenyWrite;
    // Shared locks need a readable descriptor; a write-only open gets one of its own.
    int fd = m_fd;
    if (!reads) {
        m_lockFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // Files that cannot be read here open unshared rather than not at all.
        if (m_lockFd < 0) return TRUE;
        fd = m_lockFd;
    }
    // All the checks come before the first lock, so a refused open leaves no marks behind.
    if ((reads && someoneHolds(fd, DeniesRead)) || (writes && someoneHolds(fd, DeniesWrite)) ||
        (denyRead && someoneHolds(fd, HasRead)) || (denyWrite && someoneHolds(fd, HasWrite)))
        return FALSE;
    // File systems without these locks open unshared rather than not at all.
    if (reads) takeShared(fd, HasRead);
    if (writes) takeShared(fd, HasWrite);
    if (denyRead) takeShared(fd, DeniesRead);
    if (denyWrite) takeShared(fd, DeniesWrite);
    return TRUE;
}

// Leaves m_fd to the caller, which knows whether the descriptor is owned.
void CFile::CloseDescriptors() {
    if (m_lockFd >= 0) ::close(m_lockFd);
    m_lockFd = -1;
}

BOOL CFile::Open(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
    // Reopening drops the earlier file first, without reporting close errors; a wrapped descriptor
    // is let go but not closed.
    if (m_fd >= 0) Abort();
    CString name(lpszFileName);
    if (pError) {
        pError->m_cause = CFileException::none;
        pError->m_lOsError = -1;
        pError->m_strFileName = name;
    }
    auto fail = [&](int cause, int err) {
        if (pError) {
            pError->m_cause = cause;
            pError->m_lOsError = err;
        }
        return FALSE;
    };
    if (name.IsEmpty()) return fail(CFileException::badPath, ENOENT);

    int flags = O_CLOEXEC;
    switch (nOpenFlags & 3) {
    case modeRead: flags |= O_RDONLY; break;
    case modeWrite: flags |= O_WRONLY; break;
    case modeReadWrite: flags |= O_RDWR; break;
    // Only the value 3 gets here.
    default: return fail(CFileException::genericException, EINVAL);
    }
    if (nOpenFlags & modeCreate) {
        flags |= O_CREAT;
        if (!(nOpenFlags & modeNoTruncate)) flags |= O_TRUNC;
    }
    const std::string path = localPath(name);
    // Truncation waits until the share check has passed, so a refused open
    // never destroys a file another holder protects.
    int fd;
    do {
        fd = ::open(path.c_str(), flags & ~O_TRUNC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int err = errno;
        return fail(CFileException::ErrnoToException(err), err);
    }
    struct stat st {};
    // A directory can be opened for reading, so it has to be turned away here.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail(CFileException::accessDenied, EISDIR);
    }
    // LockShare reads m_fd, so it is set early; each failure below must put it back to -1, or
    // GetDescriptor would hand out a closed number.
    m_fd = fd;
    if (!LockShare(nOpenFlags, path)) {
        ::close(fd);
        CloseDescriptors();
        m_fd = -1;
        return fail(CFileException::sharingViolation, EBUSY);
    }
    if ((flags & O_TRUNC) && ftruncate(fd, 0) != 0) {
        // Saved before the closes below can overwrite errno.
        int err = errno;
        ::close(fd);
        CloseDescriptors();
        m_fd = -1;
        return fail(CFileException::ErrnoToException(err), err);
    }
    m_hFile = reinterpret_cast<HANDLE>(intptr_t(fd));
    m_bCloseOnDelete = TRUE;
    // Made absolute so that GetFilePath stays right when the working directory changes.
    m_strFileName = CString(QFileInfo(name.qstr()).absoluteFilePath());
    return TRUE;
}

void CFile::ThrowErrno(int err) const { CFileException::ThrowErrno(err, m_strFileName); }

ULONGLONG CFile::GetPosition() const {
    // A move by 0 from the current place reads the position without changing it.
    off_t pos = lseek(m_fd, 0, SEEK_CUR);
    if (pos < 0) ThrowErrno(errno);
    return ULONGLONG(pos);
}

ULONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom) {
    // An unknown nFrom becomes -1, which is none of the SEEK constants.
    int whence = nFrom == begin ? SEEK_SET : nFrom == current ? SEEK_CUR : nFrom == end ? SEEK_END : -1;
    if (whence < 0) throw CFileException(CFileException::badSeek, EINVAL, m_strFileName);
    off_t pos = lseek(m_fd, off_t(lOff), whence);
    // Each lseek failure is reported as badSeek, even EBADF, which ThrowErrno would map to
    // invalidFile.
    if (pos < 0) {
        int err = errno;
        throw CFileException(CFileException::badSeek, err, m_strFileName);
    }
    return ULONGLONG(pos);
}

ULONGLONG CFile::GetLength() const {
    struct stat st {};
    if (fstat(m_fd, &st) != 0) ThrowErrno(errno);
    return ULONGLONG(st.st_size);
}

void CFile::SetLength(ULONGLONG dwNewLen) {
    // The position does not move: after shrinking it may lie past the end, and a write there
    // leaves a gap that reads as zeros.
    if (ftruncate(m_fd, off_t(dwNewLen)) != 0) ThrowErrno(errno);
}

UINT CFile::Read(void* lpBuf, UINT nCount) {
    char* p = static_cast<char*>(lpBuf);
    UINT done = 0;
    if (int err = transferAll([&](UINT at) { return ::read(m_fd, p + at, nCount - at); }, nCount, &done))
        ThrowErrno(err);
    return done;
}

void CFile::Write(const void* lpBuf, UINT nCount) {
    const char* p = static_cast<const char*>(lpBuf);
    UINT done = 0;
    if (int err = transferAll([&](UINT at) { return ::write(m_fd, p + at, nCount - at); }, nCount, &done))
        ThrowErrno(err);
    // No errno was reported in this case, so ENOSPC is supplied.
    if (done < nCount) throw CFileException(CFileException::diskFull, ENOSPC, m_strFileName);
}

void CFile::LockRange(ULONGLONG dwPos, ULONGLONG dwCount) {
    // An exclusive lock on real data; it stays clear of the share marks as long as the range ends
    // below kShareBase.
    if (!marlo::setByteLock(m_fd, F_WRLCK, off_t(dwPos), off_t(dwCount)))
        throw CFileException(CFileException::lockViolation, errno, m_strFileName);
}

void CFile::UnlockRange(ULONGLONG dwPos, ULONGLONG dwCount) {
    if (!marlo::setByteLock(m_fd, F_UNLCK, off_t(dwPos), off_t(dwCount)))
        throw CFileException(CFileException::lockViolation, errno, m_strFileName);
}

void CFile::Flush() {
    // EINVAL and EROFS are fsync's answers for descriptors that cannot be synced, such as pipes,
    // and do not count as failures.
    if (m_fd >= 0 && fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS) ThrowErrno(errno);
}

void CFile::Close() {
    int fd = m_fd;
    bool owned = m_bCloseOnDelete;
    // The state is reset before the close, so when that throws, the object already counts as
    // closed and the destructor does not close the number again.
    m_fd = -1;
    m_hFile = hFileNull;
    m_bCloseOnDelete = FALSE;
    CloseDescriptors();
    // EINTR is ignored rather than retried, because on Linux the descriptor is already released.
    // The name is emptied only afterwards, so the exception can still carry it.
    if (fd >= 0 && owned && ::close(fd) != 0 && errno != EINTR) ThrowErrno(errno);
    m_strFileName.Empty();
}

void CFile::Abort() {
    if (m_fd >= 0 && m_bCloseOnDelete) ::close(m_fd);
    CloseDescriptors();
    m_fd = -1;
    m_hFile = hFileNull;
    m_bCloseOnDelete = FALSE;
    m_strFileName.Empty();
}

CString CFile::GetFileName() const { return CString(QFileInfo(m_strFileName.qstr()).fileName()); }

// Cuts at the last dot only: "a.b.txt" gives "a.b".
CString CFile::GetFileTitle() const { return CString(QFileInfo(m_strFileName.qstr()).completeBaseName()); }

CString CFile::GetFilePath() const { return m_strFileName; }

// Changes only the name reported here and in exceptions; the open descriptor and the file on disk
// stay as they are.
void CFile::SetFilePath(LPCTSTR lpszNewName) { m_strFileName = lpszNewName; }

void CFile::Rename(LPCTSTR lpszOldName, LPCTSTR lpszNewName) {
    // An existing file under the new name is replaced, as POSIX rename does.
    if (::rename(localPath(lpszOldName).c_str(), localPath(lpszNewName).c_str()) != 0)
        CFileException::ThrowErrno(errno, lpszOldName);
}

void CFile::Remove(LPCTSTR lpszFileName) {
    // Only the name goes away; whoever has the file open keeps its data until closing it.
    if (::unlink(localPath(lpszFileName).c_str()) != 0) CFileException::ThrowErrno(errno, lpszFileName);
}
