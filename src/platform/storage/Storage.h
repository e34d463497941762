// Structured storage: compound files with storages and streams, in the IStorage/IStream shape.
//
// Objects are reference counted (AddRef/Release); a stream or sub-storage that is still open keeps
// its compound file open. Every call answers an HRESULT (S_OK or an STG_E_* code of HResult.h).
// Not for use from several threads at once.
//
// Saving is always done by writing a complete, compact new file beside the old one and renaming it
// over the old one, so an interrupted save leaves the previous file intact and freed space never
// accumulates. A transacted root keeps its changes in memory until Commit; a direct root saves on
// Commit and when its last reference goes. A storage opened transacted inside the file hands its
// changes to its parent on Commit and drops them on Revert or when released uncommitted.
#pragma once
#include "platform/foundation/CString.h"
#include "platform/foundation/WinTypes.h"
#include "platform/automation/HResult.h"
#include "platform/automation/OleInterfaces.h"
#include "platform/system/Registry.h"

#include <QtCore/QByteArray>

// FILETIME (100-nanosecond intervals since 1601-01-01 UTC) is the registry's.

// Access, sharing and creation modes (grfMode).
enum : DWORD {
    STGM_DIRECT = 0x00000000,
    STGM_TRANSACTED = 0x00010000,
    STGM_SIMPLE = 0x08000000,
    STGM_READ = 0x00000000,
    STGM_WRITE = 0x00000001,
    STGM_READWRITE = 0x00000002,
    STGM_SHARE_DENY_NONE = 0x00000040,
    STGM_SHARE_DENY_READ = 0x00000030,
    STGM_SHARE_DENY_WRITE = 0x00000020,
    STGM_SHARE_EXCLUSIVE = 0x00000010,
    STGM_PRIORITY = 0x00040000,
    STGM_DELETEONRELEASE = 0x04000000,
    STGM_NOSCRATCH = 0x00100000,
    STGM_CREATE = 0x00001000,
    STGM_CONVERT = 0x00020000,
    STGM_FAILIFTHERE = 0x00000000,
    STGM_NOSNAPSHOT = 0x00200000,
    STGM_DIRECT_SWMR = 0x00400000,
};

// Commit conditions.
enum : DWORD {
    STGC_DEFAULT = 0,
    STGC_OVERWRITE = 1,
    STGC_ONLYIFCURRENT = 2,
    STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4,
    STGC_CONSOLIDATE = 8,
};

// Element types.
enum : DWORD {
    STGTY_STORAGE = 1,
    STGTY_STREAM = 2,
    STGTY_LOCKBYTES = 3,
    STGTY_PROPERTY = 4,
};

enum : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum : DWORD { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1 };

struct STATSTG {
    CString pwcsName;  // element name; the file path for a root storage; empty with STATFLAG_NONAME
    DWORD type = 0;    // STGTY_*
    ULONGLONG cbSize = 0;
    FILETIME mtime{};
    FILETIME ctime{};
    FILETIME atime{};
    DWORD grfMode = 0;
    DWORD grfLocksSupported = 0;
    CLSID clsid{};
    DWORD grfStateBits = 0;
    DWORD reserved = 0;
};

// Names excluded from a copy (SNB): a null-terminated array of names.
typedef const LPCTSTR* SNB;

struct IStream : public IUnknown {
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
    virtual HRESULT Seek(LONGLONG dlibMove, DWORD dwOrigin, ULONGLONG* plibNewPosition) = 0;
    virtual HRESULT SetSize(ULONGLONG libNewSize) = 0;
    virtual HRESULT CopyTo(IStream* pstm, ULONGLONG cb, ULONGLONG* pcbRead, ULONGLONG* pcbWritten) = 0;
    virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULONGLONG libOffset, ULONGLONG cb, DWORD dwLockType) = 0;
    virtual HRESULT UnlockRegion(ULONGLONG libOffset, ULONGLONG cb, DWORD dwLockType) = 0;
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
    virtual HRESULT Clone(IStream** ppstm) = 0;

protected:
    virtual ~IStream() = default;
};

struct IEnumSTATSTG : public IUnknown {
    // S_OK when celt elements were returned, S_FALSE when fewer.
    virtual HRESULT Next(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumSTATSTG** ppenum) = 0;

protected:
    virtual ~IEnumSTATSTG() = default;
};

struct IStorage : public IUnknown {
    virtual HRESULT CreateStream(LPCTSTR pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                                 IStream** ppstm) = 0;
    virtual HRESULT OpenStream(LPCTSTR pwcsName, void* reserved1, DWORD grfMode, DWORD reserved2,
                               IStream** ppstm) = 0;
    virtual HRESULT CreateStorage(LPCTSTR pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                                  IStorage** ppstg) = 0;
    virtual HRESULT OpenStorage(LPCTSTR pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                                DWORD reserved, IStorage** ppstg) = 0;
    // Copies every element (except those named in snbExclude) into pstgDest, replacing same names.
    virtual HRESULT CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* pstgDest) = 0;
    virtual HRESULT MoveElementTo(LPCTSTR pwcsName, IStorage* pstgDest, LPCTSTR pwcsNewName, DWORD grfFlags) = 0;
    virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** ppenum) = 0;
    virtual HRESULT DestroyElement(LPCTSTR pwcsName) = 0;
    virtual HRESULT RenameElement(LPCTSTR pwcsOldName, LPCTSTR pwcsNewName) = 0;
    virtual HRESULT SetElementTimes(LPCTSTR pwcsName, const FILETIME* pctime, const FILETIME* patime,
                                    const FILETIME* pmtime) = 0;
    virtual HRESULT SetClass(REFCLSID clsid) = 0;
    virtual HRESULT SetStateBits(DWORD grfStateBits, DWORD grfMask) = 0;
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;

protected:
    virtual ~IStorage() = default;
};

// Byte array under a compound file (memory or caller-provided).
struct ILockBytes : public IUnknown {
    virtual HRESULT ReadAt(ULONGLONG ulOffset, void* pv, ULONG cb, ULONG* pcbRead) = 0;
    virtual HRESULT WriteAt(ULONGLONG ulOffset, const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
    virtual HRESULT Flush() = 0;
    virtual HRESULT SetSize(ULONGLONG cb) = 0;
    virtual HRESULT LockRegion(ULONGLONG libOffset, ULONGLONG cb, DWORD dwLockType) = 0;
    virtual HRESULT UnlockRegion(ULONGLONG libOffset, ULONGLONG cb, DWORD dwLockType) = 0;
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;

protected:
    virtual ~ILockBytes() = default;
};

// Published interface identifiers, answered by QueryInterface.
extern const IID IID_IStorage;
extern const IID IID_IStream;
extern const IID IID_ISequentialStream;
extern const IID IID_IEnumSTATSTG;
extern const IID IID_ILockBytes;

// Compound files on disk. A null name makes a temporary file (deleted when released with
// STGM_DELETEONRELEASE). Without STGM_CREATE an existing file gives STG_E_FILEALREADYEXISTS.
HRESULT StgCreateDocfile(LPCTSTR pwcsName, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen);
HRESULT StgOpenStorage(LPCTSTR pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude, DWORD reserved,
                       IStorage** ppstgOpen);
// S_OK for a compound file, S_FALSE for another file, STG_E_FILENOTFOUND when it cannot be read,
// STG_E_ACCESSDENIED when it is not a regular file (a folder, a FIFO, a device). Names are opened
// by the storage layer without waiting, and only a regular file is read or written.
HRESULT StgIsStorageFile(LPCTSTR pwcsName);

// Compound files over a byte array.
HRESULT StgCreateDocfileOnILockBytes(ILockBytes* plkbyt, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen);
HRESULT StgOpenStorageOnILockBytes(ILockBytes* plkbyt, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                                   DWORD reserved, IStorage** ppstgOpen);
HRESULT StgIsStorageILockBytes(ILockBytes* plkbyt);

// A growable byte array in memory, optionally starting with a copy of the given bytes.
HRESULT CreateILockBytesOnMemory(const void* pv, size_t cb, ILockBytes** pplkbyt);
// All bytes of a lock-bytes object (for example the compound file written into memory).
HRESULT GetLockBytesContents(ILockBytes* plkbyt, QByteArray* pBytes);

// Owning pointer for the reference-counted objects above.
template <class T>
class StgPtr {
public:
    StgPtr() = default;
    explicit StgPtr(T* p, bool addRef = false) : m_p(p) { if (m_p && addRef) m_p->AddRef(); }
    StgPtr(const StgPtr& o) : m_p(o.m_p) { if (m_p) m_p->AddRef(); }
    StgPtr(StgPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    ~StgPtr() { reset(); }
    StgPtr& operator=(StgPtr o) noexcept { std::swap(m_p, o.m_p); return *this; }
    void reset() { if (m_p) { T* p = m_p; m_p = nullptr; p->Release(); } }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    T** operator&() { reset(); return &m_p; }  // for out parameters
    T* detach() { T* p = m_p; m_p = nullptr; return p; }

private:
    T* m_p = nullptr;
};
