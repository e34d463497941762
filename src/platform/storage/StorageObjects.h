// The storage and stream objects handed out by the Stg* functions.
#pragma once
#include "platform/storage/CompoundFile.h"

namespace marlo::stg {

// Shares ownership of the container and of its node, so both outlive any other holder that lets go
// while this stream is still referenced. The read position belongs to the object and not to the
// node, so two streams open on one node move independently.
class StreamImpl final : public RefCounted<IStream, StreamImpl> {
    // The destructor is private, so the reference-counting base needs friendship to destroy the
    // object; other code can neither delete a stream nor place one on the stack.
    friend class RefCounted<IStream, StreamImpl>;

public:
    StreamImpl(std::shared_ptr<CompoundFile> cf, std::shared_ptr<Node> node, DWORD mode);
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // IStream derives from ISequentialStream, so one IStream pointer answers both interface
        // ids.
        return answerQuery<IStream>(this, riid, ppv, {&IID_IStream, &IID_ISequentialStream});
    }
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT Seek(LONGLONG dlibMove, DWORD dwOrigin, ULONGLONG* plibNewPosition) override;
    HRESULT SetSize(ULONGLONG libNewSize) override;
    HRESULT CopyTo(IStream* pstm, ULONGLONG cb, ULONGLONG* pcbRead, ULONGLONG* pcbWritten) override;
    HRESULT Commit(DWORD grfCommitFlags) override;
    HRESULT Revert() override;
    // Region locking is refused whatever the arguments, so callers cannot use it to coordinate
    // access to a stream.
    HRESULT LockRegion(ULONGLONG, ULONGLONG, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULONGLONG, ULONGLONG, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    HRESULT Clone(IStream** ppstm) override;

private:
    ~StreamImpl() override;
    std::shared_ptr<CompoundFile> m_cf;
    std::shared_ptr<Node> m_node;
    DWORD m_mode;
    // The constructor takes no position, so a stream built through it starts at byte 0 whatever
    // other streams on the node have reached.
    ULONGLONG m_pos = 0;
};

// Keeps its own reference count instead of using the RefCounted base that StreamImpl has, so
// AddRef, Release and m_refs have to stay consistent within this class.
class StorageImpl final : public IStorage {
public:
    StorageImpl(std::shared_ptr<CompoundFile> cf, std::shared_ptr<Node> node, DWORD mode, bool isRoot);
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return answerQuery<IStorage>(this, riid, ppv, {&IID_IStorage});
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override;
    HRESULT CreateStream(LPCTSTR pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                         IStream** ppstm) override;
    HRESULT OpenStream(LPCTSTR pwcsName, void* reserved1, DWORD grfMode, DWORD reserved2, IStream** ppstm) override;
    HRESULT CreateStorage(LPCTSTR pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                          IStorage** ppstg) override;
    HRESULT OpenStorage(LPCTSTR pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude, DWORD reserved,
                        IStorage** ppstg) override;
    HRESULT CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* pstgDest) override;
    HRESULT MoveElementTo(LPCTSTR pwcsName, IStorage* pstgDest, LPCTSTR pwcsNewName, DWORD grfFlags) override;
    HRESULT Commit(DWORD grfCommitFlags) override;
    HRESULT Revert() override;
    HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** ppenum) override;
    HRESULT DestroyElement(LPCTSTR pwcsName) override;
    HRESULT RenameElement(LPCTSTR pwcsOldName, LPCTSTR pwcsNewName) override;
    HRESULT SetElementTimes(LPCTSTR pwcsName, const FILETIME* pctime, const FILETIME* patime,
                            const FILETIME* pmtime) override;
    HRESULT SetClass(REFCLSID clsid) override;
    HRESULT SetStateBits(DWORD grfStateBits, DWORD grfMask) override;
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;

private:
    // Private, so outside code cannot delete a storage directly and has to give up its reference
    // through Release.
    ~StorageImpl() override;
    bool writeAllowed() const;
    bool childWriteAllowed() const;
    HRESULT checkChangeable() const;
    void detach(Node* child);
    // The HRESULT occupies the return value, so the node comes back through out as a shared_ptr,
    // giving the caller a share in its ownership.
    HRESULT addChild(LPCTSTR pwcsName, DWORD grfMode, DWORD type, std::shared_ptr<Node>* out);
    HRESULT childToOpen(LPCTSTR pwcsName, DWORD grfMode, DWORD type, std::shared_ptr<Node>* out);
    IStorage* childStorage(std::shared_ptr<Node> node, DWORD grfMode);
    static bool isWithin(IStorage* dest, const Node* node);
    HRESULT copyElement(Node* src, IStorage* dest, LPCTSTR newName);
    void takeSnapshot();
    void restoreSnapshot();

    std::shared_ptr<CompoundFile> m_cf;
    std::shared_ptr<Node> m_node;
    DWORD m_mode;
    bool m_isRoot;
    // Starts at 1: whoever constructs the object already holds a reference and must hand it on or
    // release it, without a further AddRef.
    ULONG m_refs = 1;
    // A storage below the root opened transacted: its state at open or at its last commit.
    std::shared_ptr<Node> m_snapshot;
    uint64_t m_snapshotChanges = 0;
};

}  // namespace marlo::stg
