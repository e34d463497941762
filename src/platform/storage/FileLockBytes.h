// Lock bytes over an open file descriptor, and the share-mode locks between openers of a file.
#pragma once
#include "platform/storage/CompoundFile.h"

#include <QtCore/QString>

namespace marlo::stg {

class FileLockBytes final : public RefCounted<ILockBytes, FileLockBytes> {
    friend class RefCounted<ILockBytes, FileLockBytes>;

public:
    // Takes ownership of fd.
    explicit FileLockBytes(int fd) : m_fd(fd) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    HRESULT ReadAt(ULONGLONG ulOffset, void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT WriteAt(ULONGLONG ulOffset, const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT Flush() override;
    HRESULT SetSize(ULONGLONG cb) override;
    HRESULT LockRegion(ULONGLONG, ULONGLONG, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULONGLONG, ULONGLONG, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    int fd() const { return m_fd; }

private:
    ~FileLockBytes() override;
    int m_fd;
};

// Takes the share-mode locks of an opener with the given STGM access and share bits on fd, or answers
// STG_E_SHAREVIOLATION when another open file description holds a conflicting one.
HRESULT applyShareLocks(int fd, DWORD mode);

// A save in progress holds this lock on its temporary file, so that a temporary file left by a
// save that died can be told from one still being written.
bool lockTempFile(int fd);
// Removes temporary files of dead saves whose names start with `prefix` in `dir`.
void removeStaleTempFiles(const QString& dir, const QString& prefix);

// errno after a failed file call, as a storage result.
HRESULT hresultFromErrno(int err);

}  // namespace marlo::stg
