/*
 * Opens, locks, reads and rewrites small files through descriptors. Reads and writes give explicit
 * offsets, so they neither use nor move the file position, and they resume after short transfers
 * and interrupted calls.
 */
#include "variables/ValueFileIO.h"

#include <QtCore/QFile>

#include <cerrno>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool IsOwnRegularFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

int OpenRegularFile(const CString& path, int flags)
{
    // Non-blocking while opening, so that a FIFO under the name does not hang the call.
    const int fd = ::open(QFile::encodeName(path.qstr()).constData(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0664);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !IsOwnRegularFile(st)) {
        ::close(fd);
        // Set after close, which may itself change errno.
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool ReadWholeFile(int fd, qint64 maxBytes, QByteArray* out)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size > maxBytes)
        return false;
    QByteArray bytes(qsizetype(st.st_size), '\0');
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, size_t(bytes.size() - got), off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        // End of file before the measured size, or an error, ends the loop; the bytes read so far
        // are kept and the call still succeeds.
        if (n <= 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    *out = bytes;
    return true;
}

bool WriteWholeFile(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    // Cut last: writing 10 bytes over 50 leaves 40 old ones until this call.
    return ::ftruncate(fd, off_t(bytes.size())) == 0;
}

void PollPause(int round)
{
    // Doubles from 20 microseconds in round 0 to 2560 in round 7, then stays at 2000; the test
    // also keeps the shift small.
    std::this_thread::sleep_for(std::chrono::microseconds(round < 8 ? 20 << round : 2000));
}

bool LockWholeFile(int fd, bool exclusive, qint64 waitMs)
{
    // Start and length stay zero, which covers the file to its end, however far it grows.
    struct flock fl {};
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (int round = 0;; ++round) {
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0)
            return true;
        // The deadline is tested after an attempt, so a wait of 0 still tries once.
        if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            errno = EAGAIN;
            return false;
        }
        PollPause(round);
    }
}
