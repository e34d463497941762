// Whole-file reads and writes of the small text files variables keep their values in (value
// files of imported variables, shared variable files). A file is opened without following a
// link and used only when it is a regular file with a single name, so that a name cannot lead
// the engine to a device, a FIFO or a file a symbolic or hard link points at.
#pragma once
#include "platform/foundation/CString.h"

#include <QtCore/QByteArray>

struct stat;

// A regular file with no other name: a hard link elsewhere would let a write through this
// name change a file outside the folder (its content and its mode).
bool IsOwnRegularFile(const struct stat& st);

// Opens `path` with `flags` (O_CREAT creates it with mode 0664); -1 with errno set when it cannot
// be opened or is not a regular file. The descriptor blocks and is closed on exec.
int OpenRegularFile(const CString& path, int flags);

// Reads the whole file; false when it cannot be read or holds more than maxBytes.
bool ReadWholeFile(int fd, qint64 maxBytes, QByteArray* out);

// Replaces the whole content of the file with `bytes`; nothing of a longer earlier content stays.
bool WriteWholeFile(int fd, const QByteArray& bytes);

// Waits between polls of a held lock: short at first, so that a file held for one step is
// taken over at once, longer when it stays held.
void PollPause(int round);

// Takes an open-file-description lock over the whole file (exclusive or shared), polling while
// another holder keeps it, for at most waitMs; false (errno EAGAIN) when it stays held.
bool LockWholeFile(int fd, bool exclusive, qint64 waitMs);
