// Opening files whose names come from outside (label files, query files, descriptors, stored
// connection texts). Only regular files are opened: a device ("/dev/zero"), a FIFO, a socket or a
// folder is refused, also behind a symbolic link, and the open never blocks (a FIFO is opened
// without waiting for a writer and refused by its type). Stored paths may be in Windows form
// ("\" separators, a mapped drive letter); they are turned into the file-system form here.
#pragma once
#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace marlo::db {

// The file-system form of a stored path: "\" becomes "/", a drive letter is replaced by its
// mapped folder, and components are found without regard to case. Empty (with a message) for an
// unmapped drive letter or a network path.
QString FileSystemPath(const QString& stored, QString* error = nullptr);

// Opens a regular file for reading; the descriptor (close it) or -1 with a message.
int OpenRegularFile(const QString& path, QString* error);

// The size of the file behind an open descriptor; -1 when it is no longer a regular file.
qint64 RegularFileSize(int fd);

// Reads a whole regular file of at most maxBytes bytes. False with a message when the file
// cannot be opened, is no regular file, or is larger (also when it grows while being read).
bool ReadRegularFile(const QString& path, QByteArray& bytes, qint64 maxBytes, QString* error);

} // namespace marlo::db
