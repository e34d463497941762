/*
 * Reads the user behind a Unix socket from the kernel, compares user ids for equality, and makes a
 * randomly named folder for the engine to listen in.
 */
#include "platform/automation/dbus/DBusPeer.h"

#include <QtCore/QDir>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marlo::dbus {

bool IsPeerAllowed(uid_t peer, uid_t self) { return peer == self; }

bool PeerUserOfSocket(int fd, uid_t* uid) {
    struct ucred cred{};
    socklen_t len = sizeof cred;
    // The length is checked as well, so *uid is written only from a complete answer.
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    *uid = cred.uid;
    return true;
}

QString MakePrivateFolder(const QString& base, QString* error) {
    QString root = base;
    if (root.isEmpty()) root = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (root.isEmpty()) root = QDir::tempPath();
    // mkdtemp replaces the six X in place, so this buffer must be writable; afterwards it holds
    // the real name.
    QByteArray templ = QFile::encodeName(QDir(root).filePath(QStringLiteral("marlo-XXXXXX")));
    // mkdtemp makes the folder with mode 0700 whatever the umask.
    if (!::mkdtemp(templ.data())) {
        if (error) *error = QStringLiteral("cannot make a folder in %1: %2").arg(root, QString::fromLocal8Bit(std::strerror(errno)));
        return QString();
    }
    ::chmod(templ.constData(), 0700);
    return QFile::decodeName(templ);
}

} // namespace marlo::dbus
