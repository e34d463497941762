// Locks on byte ranges of an open file (fcntl's open-file-description locks): they belong to one
// open of the file, so two opens in the same process conflict too, and they go when that open is
// closed. Nothing here waits for a lock.
#pragma once
#include <fcntl.h>

namespace marlo {

// A lock request of the given type on len bytes from start.
inline struct flock byteLockRange(short type, off_t start, off_t len)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    return fl;
}

// Takes (or, with F_UNLCK, gives up) a lock; false, with errno set, when it cannot.
inline bool setByteLock(int fd, short type, off_t start, off_t len)
{
    struct flock fl = byteLockRange(type, start, len);
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another open of the file holds a lock that conflicts with a write lock on the range.
inline bool byteLockHeldByOther(int fd, off_t start, off_t len)
{
    struct flock fl = byteLockRange(F_WRLCK, start, len);
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0)
        return false;
    return fl.l_type != F_UNLCK;
}

} // namespace marlo
