// The compound-file core behind the storage objects: reading the sector structures of a file,
// the in-memory tree of elements, reading stream data, and writing a complete new file on commit.
#pragma once
#include "platform/storage/Storage.h"

#include <sys/stat.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace marlo::stg {

constexpr uint32_t kMaxRegSect = 0xFFFFFFFA;
constexpr uint32_t kDifSect = 0xFFFFFFFC;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSect = 0xFFFFFFFF;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr uint32_t kMiniCutoff = 4096;
constexpr size_t kMaxNameLen = 31;
constexpr int kMaxDepth = 256;  // nesting of storages
// Version 3 keeps stream sizes in 32 bits.
constexpr ULONGLONG kMaxStreamSize = 0xFFFFFFFFull;

// Reference counting of the objects handed out: created with one reference, deleted by the
// last Release. Derived names this base a friend when its destructor is private.
template <class I, class Derived>
class RefCounted : public I {
public:
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG n = --m_refs;
        if (n == 0)
            delete static_cast<Derived*>(this);
        return n;
    }

protected:
    ~RefCounted() = default;

private:
    ULONG m_refs = 1;
};

// QueryInterface for our objects: IUnknown and the given interface identifiers.
bool isUnknownIID(REFIID riid);
template <class I, class T>
HRESULT answerQuery(T* self, REFIID riid, void** ppv, std::initializer_list<const IID*> ids)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    bool known = isUnknownIID(riid);
    for (const IID* id : ids)
        known = known || *id == riid;
    if (!known)
        return E_NOINTERFACE;
    self->AddRef();
    *ppv = static_cast<I*>(self);
    return S_OK;
}

// Element names: found without regard to the case of ASCII letters (upperName is the key);
// ordered in the directory by length first, then by the upper case of each UTF-16 unit.
std::u16string upperName(std::u16string_view name);
int compareNames(std::u16string_view a, std::u16string_view b);
bool validName(std::u16string_view name);
FILETIME nowFileTime();

struct Node {
    std::u16string name;
    DWORD type = STGTY_STREAM;  // STGTY_STORAGE or STGTY_STREAM; the root is a storage
    CLSID clsid{};
    DWORD stateBits = 0;
    FILETIME ctime{};
    FILETIME mtime{};
    Node* parent = nullptr;
    std::map<std::u16string, std::shared_ptr<Node>> children;  // keyed by upperName
    // Elements read from the file that no name reaches (an empty name, or a name an earlier
    // sibling took): never listed or opened, but written back by every save.
    std::vector<std::shared_ptr<Node>> hidden;

    // Stream contents: either in memory (new or changed) or where the backing file holds them.
    ULONGLONG size = 0;
    bool resident = false;
    std::vector<uint8_t> data;
    bool mini = false;
    std::vector<uint32_t> chain;  // sectors (or mini sectors) holding the stream, in order
    // Read from a file and not looked at yet: the chain from `start` is followed on first use,
    // and `size` is then cut to what the chain holds.
    bool pending = false;
    uint32_t start = 0;

    bool reverted = false;  // destroyed, or dropped by a revert: every call answers STG_E_REVERTED
    int openCount = 0;      // open objects on this element (elements open exclusively)

    Node* findChild(std::u16string_view childName) const;
};

// A write target for a new compound file.
class Sink {
public:
    virtual ~Sink() = default;
    virtual HRESULT write(const void* pv, size_t cb) = 0;
};

// Test hook: called while a commit writes its new file, with the bytes written so far.
extern std::function<void(ULONGLONG)> g_commitProgressHook;

class CompoundFile {
public:
    ~CompoundFile();

    // Opens over a lock-bytes object (memory or file). The lock bytes are AddRef'ed.
    static HRESULT open(ILockBytes* lb, DWORD mode, std::shared_ptr<CompoundFile>* out);
    // A new empty compound file whose first commit writes into lb.
    static HRESULT create(ILockBytes* lb, DWORD mode, std::shared_ptr<CompoundFile>* out);

    // File-backed: commits go through a temporary file and a rename over `path`.
    void setFile(const QString& path, int fd, bool deleteOnRelease);
    const QString& path() const { return m_path; }

    DWORD mode() const { return m_mode; }
    bool transacted() const { return (m_mode & STGM_TRANSACTED) != 0; }
    bool writable() const { return (m_mode & (STGM_WRITE | STGM_READWRITE)) != 0; }
    const std::shared_ptr<Node>& root() const { return m_root; }

    // Follows a stream's chain if that was not done yet; every use of size or contents does this.
    void resolve(Node& node);
    HRESULT readStream(Node& node, ULONGLONG pos, void* pv, size_t cb, size_t* got);
    // Brings a stream's contents into memory before it is changed.
    HRESULT makeResident(Node& node);
    void markDirty()
    {
        m_dirty = true;
        ++m_changes;
    }
    // Counts every change, so that a transacted storage can tell whether anything changed.
    uint64_t changeCount() const { return m_changes; }
    bool dirty() const { return m_dirty; }

    HRESULT commit(DWORD flags);
    HRESULT revert();

    // Writes the current tree as a complete compound file.
    HRESULT writeImage(Sink& sink, ULONGLONG* totalSize);

    static void markReverted(Node& node);
    // A copy of an element and everything below it, with every stream's contents in memory, so
    // that it stays valid whatever later commits do to the file.
    std::shared_ptr<Node> copyTree(Node& node);

private:
    CompoundFile() = default;
    // A compound file over lb (AddRef'ed) with nothing read yet.
    static std::shared_ptr<CompoundFile> over(ILockBytes* lb, DWORD mode);
    HRESULT parse(std::shared_ptr<Node>* rootOut);
    HRESULT readAt(ULONGLONG off, void* pv, size_t cb, size_t* got);
    HRESULT readSectors(const std::vector<uint32_t>& chain, unsigned shift, ULONGLONG pos, uint8_t* out,
                        size_t cb, bool mini, size_t* got);
    std::vector<uint32_t> followChain(const std::vector<uint32_t>& table, uint32_t start, uint64_t maxCount,
                                      uint64_t limit) const;
    void repointAfterCommit(const std::vector<Node*>& order, const std::vector<uint32_t>& starts,
                            uint32_t miniStreamStart, ULONGLONG miniStreamSize);
    HRESULT commitToFile();
    HRESULT commitToLockBytes();
    void adoptImage(ULONGLONG size);

    ILockBytes* m_lb = nullptr;
    DWORD m_mode = 0;
    bool m_dirty = false;
    uint64_t m_changes = 0;
    std::shared_ptr<Node> m_root;

    // Layout of the backing file.
    unsigned m_shift = 9;
    ULONGLONG m_fileSize = 0;
    uint64_t m_sectorCount = 0;
    std::vector<uint32_t> m_fat;
    std::vector<uint32_t> m_miniFat;
    std::vector<uint32_t> m_miniStreamChain;
    ULONGLONG m_miniStreamSize = 0;
    bool m_baseEmpty = false;  // created and never committed: a revert empties the tree
    mutable std::vector<bool> m_seen;

    // Where writeImage put each element, adopted once the new image is in place.
    std::vector<Node*> m_pendingOrder;
    std::vector<uint32_t> m_pendingStarts;
    uint32_t m_pendingMiniStart = 0;
    uint64_t m_pendingMiniSectors = 0;
    uint64_t m_pendingMiniBytes = 0;

    // File backing.
    QString m_path;
    int m_fd = -1;
    bool m_deleteOnRelease = false;
    struct FileId {
        uint64_t dev = 0, ino = 0;
        int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0, size = 0;
    } m_fileId;
    void rememberFileId();
    // The file at m_path (or what fstat says of our descriptor) is still the one we read or
    // wrote last: same device, inode, size, modification time and change time. A program may
    // put the modification time back after writing in place; the change time it cannot.
    bool fileIsCurrent() const;
    bool sameFileId(const struct ::stat& st) const;

    friend class StorageRoot;
};

}  // namespace marlo::stg
