// Whole-file reads and writes of the small text files variables keep their values in (value
// files of imported variables, shared variable files). A file is opened without following a
// link and used only when it is a regular file, so that a name cannot lead the engine to a
// device, a FIFO or a file a link points at.
#pragma once
#include "platform/foundation/CString.h"

#include <QtCore/QByteArray>

// Opens `path` with `flags` (O_CREAT creates it with mode 0664); -1 with errno set when it cannot
// be opened or is not a regular file. The descriptor blocks and is closed on exec.
int OpenRegularFile(const CString& path, int flags);

// Reads the whole file; false when it cannot be read or holds more than maxBytes.
bool ReadWholeFile(int fd, qint64 maxBytes, QByteArray* out);

// Replaces the whole content of the file with `bytes`; nothing of a longer earlier content stays.
bool WriteWholeFile(int fd, const QByteArray& bytes);
