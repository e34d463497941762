// The Stg* entry points: compound files on disk, in temporary files and in memory.
#include "platform/storage/FileLockBytes.h"
#include "platform/storage/StorageObjects.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace marlo::stg;

// Creates, opens and recognises compound files held in named files, temporary files or ILockBytes
// objects. Calls that hand back a storage check the mode bits first, obtain bytes to work on, let
// CompoundFile create or open a tree over them, and wrap its root in a StorageImpl. The disk
// routes meet in openOnFd, which takes the share locks before CompoundFile touches the descriptor.
// The routes over ILockBytes have no descriptor or share locks, and may also be written in direct
// mode.
const IID IID_ILockBytes{0x0000000A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IStorage{0x0000000B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IStream{0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IEnumSTATSTG{0x0000000D, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ISequentialStream{0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};

namespace {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

class MemoryLockBytes final : public RefCounted<ILockBytes, MemoryLockBytes> {
    friend class RefCounted<ILockBytes, MemoryLockBytes>;

public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return answerQuery<ILockBytes>(this, riid, ppv, {&IID_ILockBytes});
    }
    HRESULT ReadAt(ULONGLONG off, void* pv, ULONG cb, ULONG* pcbRead) override
    {
        // A read past the end is cut to what is there and still succeeds. With 10 bytes held,
        // offset 8 and cb 5 give min(5, 10 - 8) = 2, and offset 10 or more gives 0. Testing the
        // offset first keeps the unsigned subtraction from wrapping.
        ULONG n = off >= m_bytes.size() ? 0 : ULONG(std::min<ULONGLONG>(cb, m_bytes.size() - off));
        if (n)
            std::memcpy(pv, m_bytes.data() + off, n);
        if (pcbRead)
            *pcbRead = n;
        return S_OK;
    }
    HRESULT WriteAt(ULONGLONG off, const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        try {
            // Writing past the end grows the array, and resize fills any gap with zeros. With 4
            // bytes held, 2 bytes at offset 6 make it 8 long, with bytes 4 and 5 zero.
            if (off + cb > m_bytes.size())
                m_bytes.resize(size_t(off + cb));
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        std::memcpy(m_bytes.data() + off, pv, cb);
        if (pcbWritten)
            *pcbWritten = cb;
        return S_OK;
    }
    HRESULT Flush() override { return S_OK; }
    HRESULT SetSize(ULONGLONG cb) override
    {
        try {
            m_bytes.resize(size_t(cb));
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }
    HRESULT LockRegion(ULONGLONG, ULONGLONG, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULONGLONG, ULONGLONG, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* st, DWORD) override
    {
        if (!st)
            return STG_E_INVALIDPOINTER;
        *st = STATSTG();
        st->type = STGTY_LOCKBYTES;
        st->cbSize = m_bytes.size();
        return S_OK;
    }
    // Public because CreateILockBytesOnMemory fills it directly after construction.
    std::vector<uint8_t> m_bytes;

private:
    ~MemoryLockBytes() override = default;
};

bool hasWrite(DWORD mode) { return (mode & (STGM_WRITE | STGM_READWRITE)) != 0; }

HRESULT checkRootMode(DWORD mode)
{
    if ((mode & 3) == 3)
        return STG_E_INVALIDFLAG;
    // The share bits hold one value, not independent flags, so they are compared whole: 0x50 would
    // be STGM_SHARE_DENY_NONE and STGM_SHARE_EXCLUSIVE at once and is refused. Leaving them all
    // clear is accepted.
    DWORD share = mode & 0x70;
    if (share != 0 && share != STGM_SHARE_DENY_NONE && share != STGM_SHARE_DENY_READ &&
        share != STGM_SHARE_DENY_WRITE && share != STGM_SHARE_EXCLUSIVE)
        return STG_E_INVALIDFLAG;
    return S_OK;
}

// A new compound file needs write access.
HRESULT checkNewRootMode(DWORD mode)
{
    HRESULT hr = checkRootMode(mode);
    if (FAILED(hr))
        return hr;
    return hasWrite(mode) ? S_OK : STG_E_INVALIDFLAG;
}

QString pathOf(LPCTSTR name) { return QString::fromUtf16(name); }

// A named file is written only in transacted mode: a direct root would write its changes when
// it is released, where a failure reaches nobody. Commit reports it instead.
HRESULT checkNamedFileMode(DWORD mode)
{
    return hasWrite(mode) && !(mode & STGM_TRANSACTED) ? STG_E_INVALIDFLAG : S_OK;
}

// Opens an existing file of a name for the storage layer without waiting: O_NONBLOCK keeps a FIFO
// without a writer (or a device) from holding the open forever, and anything but a regular file
// is refused before a byte is read (STG_E_ACCESSDENIED). The descriptor blocks as files do
// afterwards. -1 and *hr set on failure.
int openExistingRegular(const QByteArray& local, int flags, HRESULT* hr)
{
    int fd;
    do {
        // A signal can interrupt the open, hence the retry on EINTR. O_NOCTTY keeps a terminal
        // device from becoming the controlling terminal of the process.
        fd = ::open(local.constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *hr = hresultFromErrno(errno);
        return -1;
    }
    // The check asks the open descriptor, not the name, so it describes the very file that will be
    // used even if the name is given to another file meanwhile.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *hr = STG_E_ACCESSDENIED;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *hr = S_OK;
    return fd;
}

// *path becomes the real file's path, as commits rename over the real file, not over a link
// to it.
void useRealPath(QString* path)
{
    QString canonical = QFileInfo(*path).canonicalFilePath();
    if (!canonical.isEmpty())
        *path = canonical;
}

bool hasSignature(const uint8_t* head, size_t n) { return n == 8 && std::memcmp(head, kSignature, 8) == 0; }

// A file-backed compound file from an open descriptor: takes the share locks, then either reads it
// or starts an empty tree.
HRESULT openOnFd(int fd, const QString& path, DWORD mode, bool create, bool deleteOnRelease, IStorage** pp)
{
    HRESULT hr = applyShareLocks(fd, mode);
    if (FAILED(hr)) {
        ::close(fd);
        return hr;
    }
    // From here the descriptor belongs to lb, so a later failure releases lb instead of closing
    // fd. Release gives up only this function's reference; CompoundFile has to hold its own for
    // the fd passed to setFile to stay open.
    auto* lb = new FileLockBytes(fd);
    std::shared_ptr<CompoundFile> cf;
    hr = create ? CompoundFile::create(lb, mode, &cf) : CompoundFile::open(lb, mode, &cf);
    lb->Release();
    if (FAILED(hr))
        return hr;
    cf->setFile(path, fd, deleteOnRelease);
    *pp = new StorageImpl(cf, cf->root(), mode, true);
    return S_OK;
}

}  // namespace

// Gets a descriptor first, from a new or an existing file, then has openOnFd start an empty tree
// on it. *ppstgOpen is filled only at the very end, so it stays null when a later step fails.
HRESULT StgCreateDocfile(LPCTSTR pwcsName, DWORD grfMode, DWORD, IStorage** ppstgOpen)
{
    if (!ppstgOpen)
        return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    HRESULT hr = checkNewRootMode(grfMode);
    if (FAILED(hr))
        return hr;

    QString path;
    int fd = -1;
    // Tells a file this call made from one that was there before: only the former may be unlinked
    // when a later step fails.
    bool existed = false;
    if (!pwcsName) {
        // A temporary compound file.
        const QByteArray dir = QDir::tempPath().toLocal8Bit();
        // O_EXCL makes the open fail when the name is taken, and only then is another random name
        // tried, up to 16 times. Any other error ends the call at once.
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            QByteArray name = dir + "/~stg" + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
            fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0)
                path = QString::fromLocal8Bit(name);
            else if (errno != EEXIST)
                return hresultFromErrno(errno);
        }
        if (fd < 0)
            return STG_E_ACCESSDENIED;
    } else {
        if (FAILED(hr = checkNamedFileMode(grfMode)))
            return hr;
        path = pathOf(pwcsName);
        if (path.isEmpty())
            return STG_E_INVALIDNAME;
        const QByteArray local = path.toLocal8Bit();
        // Trying an exclusive create first settles in one step whether the file is new, with no
        // gap between a check and the creation.
        fd = ::open(local.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) {
            if (!(grfMode & STGM_CREATE))
                return STG_E_FILEALREADYEXISTS;
            existed = true;
            // Opened without O_TRUNC, so the old contents are still on disk if a later step fails.
            if ((fd = openExistingRegular(local, O_RDWR, &hr)) < 0)
                return hr;
        }
        if (fd < 0)
            return hresultFromErrno(errno);
        // Done after the open, when the file exists and canonicalFilePath can resolve it.
        useRealPath(&path);
    }
    IStorage* stg = nullptr;
    hr = openOnFd(fd, path, grfMode, true, (grfMode & STGM_DELETEONRELEASE) != 0, &stg);
    if (FAILED(hr)) {
        if (!existed && !path.isEmpty())
            ::unlink(path.toLocal8Bit().constData());
        return hr;
    }
    // A new file is a valid compound file from the start; an existing one given STGM_CREATE is
    // replaced now in direct mode and at the first commit in transacted mode.
    if (!existed || !(grfMode & STGM_TRANSACTED)) {
        hr = stg->Commit(STGC_DEFAULT);
        if (FAILED(hr)) {
            stg->Release();
            if (!existed)
                ::unlink(path.toLocal8Bit().constData());
            return hr;
        }
    }
    *ppstgOpen = stg;
    return S_OK;
}

HRESULT StgOpenStorage(LPCTSTR pwcsName, IStorage*, DWORD grfMode, SNB, DWORD, IStorage** ppstgOpen)
{
    if (!ppstgOpen)
        return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    if (!pwcsName)
        return STG_E_INVALIDNAME;
    HRESULT hr = checkRootMode(grfMode);
    if (FAILED(hr))
        return hr;
    if (grfMode & (STGM_CREATE | STGM_CONVERT | STGM_DELETEONRELEASE))
        return STG_E_INVALIDFLAG;
    if (FAILED(hr = checkNamedFileMode(grfMode)))
        return hr;
    QString path = pathOf(pwcsName);
    const QByteArray local = path.toLocal8Bit();
    // Write access is requested only when the mode needs it, so a file the user may not write can
    // still be opened for reading.
    const int fd = openExistingRegular(local, hasWrite(grfMode) ? O_RDWR : O_RDONLY, &hr);
    if (fd < 0)
        return hr;
    useRealPath(&path);
    return openOnFd(fd, path, grfMode, false, false, ppstgOpen);
}

HRESULT StgIsStorageFile(LPCTSTR pwcsName)
{
    if (!pwcsName)
        return STG_E_INVALIDNAME;
    HRESULT hr = S_OK;
    const int fd = openExistingRegular(QString::fromUtf16(pwcsName).toLocal8Bit(), O_RDONLY, &hr);
    if (fd < 0)
        return hr == STG_E_ACCESSDENIED ? hr : STG_E_FILENOTFOUND;
    uint8_t sig[8] = {};
    ssize_t n = ::pread(fd, sig, sizeof sig, 0);
    ::close(fd);
    // pread gives -1 on failure, which the cast to size_t would turn into a huge count, so n is
    // tested first. A failed or short read counts as not being a compound file.
    return n >= 0 && hasSignature(sig, size_t(n)) ? S_OK : S_FALSE;
}

HRESULT StgCreateDocfileOnILockBytes(ILockBytes* plkbyt, DWORD grfMode, DWORD, IStorage** ppstgOpen)
{
    if (!ppstgOpen || !plkbyt)
        return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    HRESULT hr = checkNewRootMode(grfMode);
    if (FAILED(hr))
        return hr;
    std::shared_ptr<CompoundFile> cf;
    if (FAILED(hr = CompoundFile::create(plkbyt, grfMode, &cf)))
        return hr;
    auto* stg = new StorageImpl(cf, cf->root(), grfMode, true);
    // In direct mode the empty tree is committed at once, so the byte array holds a compound file
    // when the call returns. In transacted mode the first commit is left to the caller.
    if (!(grfMode & STGM_TRANSACTED) && FAILED(hr = stg->Commit(STGC_DEFAULT))) {
        stg->Release();
        return hr;
    }
    *ppstgOpen = stg;
    return S_OK;
}

HRESULT StgOpenStorageOnILockBytes(ILockBytes* plkbyt, IStorage*, DWORD grfMode, SNB, DWORD, IStorage** ppstgOpen)
{
    if (!ppstgOpen || !plkbyt)
        return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    HRESULT hr = checkRootMode(grfMode);
    if (FAILED(hr))
        return hr;
    std::shared_ptr<CompoundFile> cf;
    if (FAILED(hr = CompoundFile::open(plkbyt, grfMode, &cf)))
        return hr;
    *ppstgOpen = new StorageImpl(cf, cf->root(), grfMode, true);
    return S_OK;
}

HRESULT StgIsStorageILockBytes(ILockBytes* plkbyt)
{
    if (!plkbyt)
        return STG_E_INVALIDPOINTER;
    uint8_t sig[8] = {};
    ULONG n = 0;
    // A failed read is handed to the caller here, while StgIsStorageFile answers S_FALSE for one.
    HRESULT hr = plkbyt->ReadAt(0, sig, sizeof sig, &n);
    if (FAILED(hr))
        return hr;
    return hasSignature(sig, n) ? S_OK : S_FALSE;
}

HRESULT CreateILockBytesOnMemory(const void* pv, size_t cb, ILockBytes** pplkbyt)
{
    if (!pplkbyt || (!pv && cb))
        return STG_E_INVALIDPOINTER;
    auto* lb = new MemoryLockBytes;
    try {
        lb->m_bytes.assign(static_cast<const uint8_t*>(pv), static_cast<const uint8_t*>(pv) + cb);
    } catch (const std::bad_alloc&) {
        lb->Release();
        return STG_E_INSUFFICIENTMEMORY;
    }
    *pplkbyt = lb;
    return S_OK;
}

HRESULT GetLockBytesContents(ILockBytes* plkbyt, QByteArray* pBytes)
{
    if (!plkbyt || !pBytes)
        return STG_E_INVALIDPOINTER;
    STATSTG st;
    HRESULT hr = plkbyt->Stat(&st, STATFLAG_NONAME);
    if (FAILED(hr))
        return hr;
    // Keeps the size within the 32-bit count ReadAt takes, so the cast to ULONG below loses
    // nothing.
    if (st.cbSize > ULONGLONG(INT32_MAX))
        return STG_E_INSUFFICIENTMEMORY;
    pBytes->resize(qsizetype(st.cbSize));
    ULONG n = 0;
    hr = plkbyt->ReadAt(0, pBytes->data(), ULONG(st.cbSize), &n);
    // Cut to what was really read, so a short read leaves no uninitialised tail in the result.
    pBytes->resize(n);
    return hr;
}
