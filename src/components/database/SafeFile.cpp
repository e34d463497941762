#include "components/database/SafeFile.h"

#include "platform/system/Paths.h"

#include <QtCore/QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marlo::db {

QString FileSystemPath(const QString& stored, QString* error)
{
    const QString t = stored.trimmed();
    if (t.isEmpty()) {
        if (error) *error = QStringLiteral("no file name");
        return QString();
    }
    QString native = marlo::NativePath(t);
    if (native.isEmpty() && error)
        *error = QStringLiteral("%1: a drive letter without mapping or a network path").arg(t);
    return native;
}

int OpenRegularFile(const QString& path, QString* error)
{
    if (path.isEmpty()) {
        if (error) *error = QStringLiteral("no file name");
        return -1;
    }
    const QByteArray name = QFile::encodeName(path);
    // A name that is no regular file is refused before it is opened: opening a device or a FIFO
    // has effects of its own (a waiting writer let go, a serial line's modem lines). The check
    // after the open still holds when the file is swapped in between.
    struct stat before{};
    if (::stat(name.constData(), &before) == 0 && !S_ISREG(before.st_mode)) {
        if (error) *error = QStringLiteral("%1 is not a regular file").arg(path);
        return -1;
    }
    // O_NONBLOCK: a FIFO without writer would otherwise hold the open forever
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (error) *error = QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error) *error = QStringLiteral("%1 is not a regular file").arg(path);
        return -1;
    }
    // reads of a regular file wait as usual
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

qint64 RegularFileSize(int fd)
{
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return qint64(st.st_size);
}

bool ReadRegularFile(const QString& path, QByteArray& bytes, qint64 maxBytes, QString* error)
{
    bytes.clear();
    const int fd = OpenRegularFile(path, error);
    if (fd < 0) return false;
    const qint64 size = RegularFileSize(fd);
    if (size < 0 || size > maxBytes) {
        ::close(fd);
        if (error) *error = QStringLiteral("%1 is too large").arg(path);
        return false;
    }
    // one byte more than allowed shows a file that grew after the size was taken
    bytes.resize(qsizetype(size) + 1);
    qint64 have = 0;
    for (;;) {
        const ssize_t got = ::read(fd, bytes.data() + have, size_t(bytes.size() - have));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            bytes.clear();
            if (error) *error = QStringLiteral("read error in %1").arg(path);
            return false;
        }
        if (got == 0) break;
        have += got;
        if (have > maxBytes) {
            ::close(fd);
            bytes.clear();
            if (error) *error = QStringLiteral("%1 is too large").arg(path);
            return false;
        }
        if (have == bytes.size()) bytes.resize(std::min<qint64>(bytes.size() * 2, maxBytes + 1));
    }
    ::close(fd);
    bytes.resize(qsizetype(have));
    return true;
}

} // namespace marlo::db
