// The storage, stream and enumerator objects over a CompoundFile.
#include "platform/storage/StorageObjects.h"

#include <algorithm>
#include <cstring>

namespace marlo::stg {

namespace {

// Serves the stream, enumerator and storage interfaces over a tree of Node objects belonging to a
// CompoundFile. Edits change nodes in memory and are reported with markDirty; saving is left to
// the CompoundFile's commit, reached from a root's Commit or from the last Release of a direct
// root. Stream and storage objects share ownership of their node and refuse work once its reverted
// flag is set, which is how an open object learns that its element was removed or rolled back. A
// storage opened transacted keeps a copy of its subtree to put back.
bool hasWrite(DWORD mode) { return (mode & (STGM_WRITE | STGM_READWRITE)) != 0; }
// STGM_READ is 0, so reading is allowed unless the mode is write-only: modes 0 and 2 can read,
// mode 1 cannot.
bool hasRead(DWORD mode) { return (mode & STGM_WRITE) == 0 || (mode & STGM_READWRITE) != 0; }

// Elements inside a storage are always opened exclusively.
HRESULT checkChildMode(DWORD mode)
{
    if ((mode & 3) == 3)
        return STG_E_INVALIDFLAG;
    if ((mode & 0x70) != STGM_SHARE_EXCLUSIVE)
        return STG_E_INVALIDFLAG;
    return S_OK;
}

HRESULT checkName(LPCTSTR name, std::u16string* out)
{
    if (!name)
        return STG_E_INVALIDPOINTER;
    std::u16string n(name);
    if (!validName(n))
        return STG_E_INVALIDNAME;
    *out = std::move(n);
    return S_OK;
}

void fillStat(CompoundFile& cf, Node& n, STATSTG* st, DWORD flag, DWORD mode)
{
    cf.resolve(n);
    *st = STATSTG();
    if (!(flag & STATFLAG_NONAME))
        st->pwcsName = CString(std::u16string_view(n.name));
    st->type = n.type;
    st->cbSize = n.type == STGTY_STREAM ? n.size : 0;
    st->mtime = n.mtime;
    st->ctime = n.ctime;
    st->grfMode = mode;
    st->clsid = n.clsid;
    st->grfStateBits = n.stateBits;
}

// The pointers are borrowed from n.children and are good only while those nodes live. Sorting by
// compareNames gives listing and copying an order that does not depend on the map's own.
std::vector<Node*> sortedChildren(const Node& n)
{
    std::vector<Node*> kids;
    for (auto& [k, c] : n.children)
        kids.push_back(c.get());
    std::sort(kids.begin(), kids.end(), [](Node* a, Node* b) { return compareNames(a->name, b->name) < 0; });
    return kids;
}

int depthOf(const Node* n)
{
    int d = 0;
    for (; n->parent; n = n->parent)
        ++d;
    return d;
}

// The start of a call that hands back an object: the out pointer is cleared first, and nothing is
// handed out of an element that has been reverted.
template <class T>
HRESULT startHandOut(T** pp, const Node& node)
{
    if (!pp)
        return STG_E_INVALIDPOINTER;
    *pp = nullptr;
    return node.reverted ? STG_E_REVERTED : S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Stream

StreamImpl::StreamImpl(std::shared_ptr<CompoundFile> cf, std::shared_ptr<Node> node, DWORD mode)
    : m_cf(std::move(cf)), m_node(std::move(node)), m_mode(mode)
{
    // Resolved up front, as Seek and SetSize read the node's size without resolving it again.
    m_cf->resolve(*m_node);
    ++m_node->openCount;
}

StreamImpl::~StreamImpl()
{
    --m_node->openCount;
}

HRESULT StreamImpl::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    if (pcbRead)
        *pcbRead = 0;
    if (m_node->reverted)
        return STG_E_REVERTED;
    if (!pv && cb)
        return STG_E_INVALIDPOINTER;
    if (!hasRead(m_mode))
        return STG_E_ACCESSDENIED;
    size_t got = 0;
    HRESULT hr = m_cf->readStream(*m_node, m_pos, pv, cb, &got);
    // The position moves by what was delivered even when the read fails part way, so it agrees
    // with the count reported.
    m_pos += got;
    if (pcbRead)
        *pcbRead = ULONG(got);
    return hr;
}

HRESULT StreamImpl::Write(const void* pv, ULONG cb, ULONG* pcbWritten)
{
    if (pcbWritten)
        *pcbWritten = 0;
    if (m_node->reverted)
        return STG_E_REVERTED;
    if (!pv && cb)
        return STG_E_INVALIDPOINTER;
    if (!hasWrite(m_mode))
        return STG_E_ACCESSDENIED;
    // An empty write stops here, so it neither stretches the stream to a position past the end nor
    // marks the file dirty.
    if (cb == 0)
        return S_OK;
    if (m_pos + cb > kMaxStreamSize)
        return STG_E_MEDIUMFULL;
    // Edits are made in the node's data buffer, so the stream's contents have to be brought there
    // first. SetSize does the same.
    HRESULT hr = m_cf->makeResident(*m_node);
    if (FAILED(hr))
        return hr;
    auto& data = m_node->data;
    try {
        // The buffer grows only when the write ends past its present end. With 10 bytes held and
        // the position at 15, writing 5 makes it 15 + 5 = 20 long; 5 bytes at position 2 leave the
        // length at 10.
        if (m_pos + cb > data.size())
            data.resize(size_t(m_pos + cb));
    } catch (const std::bad_alloc&) {
        return STG_E_MEDIUMFULL;
    }
    std::memcpy(data.data() + m_pos, pv, cb);
    m_pos += cb;
    m_node->size = data.size();
    m_cf->markDirty();
    if (pcbWritten)
        *pcbWritten = cb;
    return S_OK;
}

HRESULT StreamImpl::Seek(LONGLONG dlibMove, DWORD dwOrigin, ULONGLONG* plibNewPosition)
{
    if (m_node->reverted)
        return STG_E_REVERTED;
    LONGLONG base;
    switch (dwOrigin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = LONGLONG(m_pos); break;
    case STREAM_SEEK_END: base = LONGLONG(m_node->size); break;
    default: return STG_E_INVALIDFUNCTION;
    }
    // Neither test can overflow: a negative move is added to a base that is not negative, and a
    // positive one is compared with the room left below INT64_MAX. In a stream of 100 bytes, -30
    // from the end gives 70, and -101 gives -1, which is refused. A position past the end is
    // allowed.
    if ((dlibMove < 0 && base + dlibMove < 0) || (dlibMove > 0 && base > INT64_MAX - dlibMove))
        return STG_E_INVALIDFUNCTION;
    m_pos = ULONGLONG(base + dlibMove);
    if (plibNewPosition)
        *plibNewPosition = m_pos;
    return S_OK;
}

HRESULT StreamImpl::SetSize(ULONGLONG libNewSize)
{
    if (m_node->reverted)
        return STG_E_REVERTED;
    if (!hasWrite(m_mode))
        return STG_E_ACCESSDENIED;
    if (libNewSize > kMaxStreamSize)
        return STG_E_MEDIUMFULL;
    if (libNewSize == m_node->size)
        return S_OK;
    HRESULT hr = m_cf->makeResident(*m_node);
    if (FAILED(hr))
        return hr;
    try {
        m_node->data.resize(size_t(libNewSize));
    } catch (const std::bad_alloc&) {
        return STG_E_MEDIUMFULL;
    }
    // The position is not moved and can end up past the new end: after cutting 100 bytes to 50
    // with the position at 80, a write of 10 grows the stream to 90.
    m_node->size = libNewSize;
    m_cf->markDirty();
    return S_OK;
}

HRESULT StreamImpl::CopyTo(IStream* pstm, ULONGLONG cb, ULONGLONG* pcbRead, ULONGLONG* pcbWritten)
{
    if (pcbRead)
        *pcbRead = 0;
    if (pcbWritten)
        *pcbWritten = 0;
    if (m_node->reverted)
        return STG_E_REVERTED;
    if (!pstm)
        return STG_E_INVALIDPOINTER;
    // The buffer is at most 1 MiB however large cb is, so a caller can pass a huge cb to copy all
    // that remains.
    std::vector<uint8_t> buf(size_t(std::min<ULONGLONG>(cb, 1 << 20)));
    ULONGLONG readTotal = 0, writtenTotal = 0;
    HRESULT hr = S_OK;
    while (readTotal < cb) {
        ULONG want = ULONG(std::min<ULONGLONG>(buf.size(), cb - readTotal)), got = 0, put = 0;
        hr = Read(buf.data(), want, &got);
        readTotal += got;
        // Reading nothing ends the loop, so a cb larger than the rest of the stream does not spin.
        if (FAILED(hr) || got == 0)
            break;
        hr = pstm->Write(buf.data(), got, &put);
        writtenTotal += put;
        if (FAILED(hr))
            break;
    }
    if (pcbRead)
        *pcbRead = readTotal;
    if (pcbWritten)
        *pcbWritten = writtenTotal;
    return hr;
}

HRESULT StreamImpl::Commit(DWORD)
{
    // Writes go straight to the node, so a stream holds nothing of its own to commit or roll back;
    // that is decided by the storages above it.
    return m_node->reverted ? STG_E_REVERTED : S_OK;
}

HRESULT StreamImpl::Revert()
{
    return m_node->reverted ? STG_E_REVERTED : S_OK;
}

HRESULT StreamImpl::Stat(STATSTG* pstatstg, DWORD grfStatFlag)
{
    if (m_node->reverted)
        return STG_E_REVERTED;
    if (!pstatstg)
        return STG_E_INVALIDPOINTER;
    fillStat(*m_cf, *m_node, pstatstg, grfStatFlag, m_mode);
    return S_OK;
}

HRESULT StreamImpl::Clone(IStream** ppstm)
{
    if (HRESULT hr = startHandOut(ppstm, *m_node); FAILED(hr))
        return hr;
    // The clone shares the node, so each sees the other's writes, but it moves its own position
    // from here on. It also raises openCount, so the element cannot be opened again by name until
    // both are gone.
    auto* s = new StreamImpl(m_cf, m_node, m_mode);
    s->m_pos = m_pos;
    *ppstm = s;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Enumerator

class EnumImpl final : public RefCounted<IEnumSTATSTG, EnumImpl> {
    friend class RefCounted<IEnumSTATSTG, EnumImpl>;

public:
    // The list is filled before the enumerator is made and not changed afterwards, so clones share
    // it and need only a position of their own.
    explicit EnumImpl(std::shared_ptr<std::vector<STATSTG>> items) : m_items(std::move(items)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return answerQuery<IEnumSTATSTG>(this, riid, ppv, {&IID_IEnumSTATSTG});
    }
    HRESULT Next(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) override
    {
        if (!rgelt)
            return STG_E_INVALIDPOINTER;
        ULONG n = 0;
        // With 5 elements, a first Next(3) gives 3 and S_OK, and a second gives the last 2 and
        // S_FALSE.
        while (n < celt && m_pos < m_items->size())
            rgelt[n++] = (*m_items)[m_pos++];
        if (pceltFetched)
            *pceltFetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) override
    {
        // Moves are capped at what is left, so m_pos never passes the end and this subtraction
        // cannot wrap.
        size_t left = m_items->size() - m_pos;
        m_pos += std::min<size_t>(celt, left);
        return celt <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        m_pos = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumSTATSTG** ppenum) override
    {
        if (!ppenum)
            return STG_E_INVALIDPOINTER;
        auto* e = new EnumImpl(m_items);
        e->m_pos = m_pos;
        *ppenum = e;
        return S_OK;
    }

private:
    ~EnumImpl() override = default;
    std::shared_ptr<std::vector<STATSTG>> m_items;
    size_t m_pos = 0;
};

// ---------------------------------------------------------------------------------------------
// Storage

StorageImpl::StorageImpl(std::shared_ptr<CompoundFile> cf, std::shared_ptr<Node> node, DWORD mode, bool isRoot)
    : m_cf(std::move(cf)), m_node(std::move(node)), m_mode(mode), m_isRoot(isRoot)
{
    // A root is not in any children map, where the openCount checks look, so only storages below
    // it are counted.
    if (!m_isRoot)
        ++m_node->openCount;
}

StorageImpl::~StorageImpl()
{
    if (!m_isRoot)
        --m_node->openCount;
}

ULONG StorageImpl::Release()
{
    ULONG n = --m_refs;
    if (n == 0) {
        // A direct root saves its changes when it goes; a transacted storage below the root
        // drops what it did not commit.
        if (m_isRoot && !m_cf->transacted() && m_cf->writable() && m_cf->dirty())
            m_cf->commit(STGC_DEFAULT);
        // The count belongs to the whole CompoundFile, so a difference shows only that something
        // in the file changed since the snapshot. When the counts are equal the copying is spared.
        if (m_snapshot && m_cf->changeCount() != m_snapshotChanges)
            restoreSnapshot();
        delete this;
    }
    return n;
}

void StorageImpl::takeSnapshot()
{
    m_snapshot = m_cf->copyTree(*m_node);
    m_snapshotChanges = m_cf->changeCount();
}

// Puts the old contents back into the same Node, so this object and the parent's map entry stay
// valid. Without a snapshot it does nothing, which is why Revert on a child storage that is not
// transacted succeeds and changes nothing.
void StorageImpl::restoreSnapshot()
{
    if (m_node->reverted || !m_snapshot)
        return;
    // Has to come before the children are replaced: objects still open on the old ones must find
    // out, and afterwards those nodes can no longer be reached from here.
    CompoundFile::markReverted(*m_node);
    // A copy is moved in, so the snapshot itself survives for a later Revert.
    auto fresh = m_cf->copyTree(*m_snapshot);
    m_node->children = std::move(fresh->children);
    // fresh goes away on return, so the moved nodes must name m_node as parent; depthOf and
    // isWithin follow these pointers.
    for (auto& [k, c] : m_node->children)
        c->parent = m_node.get();
    m_node->hidden = std::move(fresh->hidden);
    for (auto& c : m_node->hidden)
        c->parent = m_node.get();
    m_node->clsid = fresh->clsid;
    m_node->stateBits = fresh->stateBits;
    m_node->ctime = fresh->ctime;
    m_node->mtime = fresh->mtime;
    m_cf->markDirty();
    // Recorded after markDirty, so that Release does not take the restoring itself for a new
    // change.
    m_snapshotChanges = m_cf->changeCount();
}

bool StorageImpl::writeAllowed() const
{
    return hasWrite(m_mode);
}

// Children may be opened for writing under a writable storage, and under any storage of a
// transacted file, whose changes stay in memory until a commit (refused without write access).
bool StorageImpl::childWriteAllowed() const
{
    return hasWrite(m_mode) || m_cf->transacted();
}

// Adds a new stream or storage named pwcsName, replacing an element of that name when grfMode
// asks for STGM_CREATE and nothing holds it open.
HRESULT StorageImpl::addChild(LPCTSTR pwcsName, DWORD grfMode, DWORD type, std::shared_ptr<Node>* out)
{
    std::u16string name;
    HRESULT hr = checkName(pwcsName, &name);
    if (FAILED(hr))
        return hr;
    if (FAILED(hr = checkChildMode(grfMode)))
        return hr;
    if (!writeAllowed())
        return STG_E_ACCESSDENIED;
    // The new storage sits one level below this one: directly under the root its depth is 0 + 1 =
    // 1. Streams are not limited here, as nothing nests inside them.
    if (type == STGTY_STORAGE && depthOf(m_node.get()) + 1 > kMaxDepth)
        return STG_E_INSUFFICIENTMEMORY;
    if (Node* existing = m_node->findChild(name)) {
        if (!(grfMode & STGM_CREATE))
            return STG_E_FILEALREADYEXISTS;
        if (existing->openCount > 0)
            return STG_E_ACCESSDENIED;
        detach(existing);
    }
    auto node = std::make_shared<Node>();
    node->name = name;
    node->type = type;
    if (type == STGTY_STREAM)
        node->resident = true;
    else
        node->ctime = node->mtime = nowFileTime();
    node->parent = m_node.get();
    // The key is the upperName form, while the node keeps the spelling given. Lookups in this map
    // have to form the key the same way.
    m_node->children.emplace(upperName(name), node);
    m_cf->markDirty();
    *out = std::move(node);
    return S_OK;
}

// Finds the stream or storage named pwcsName for opening with grfMode: a name that cannot exist is
// not found, and an element already open is refused.
HRESULT StorageImpl::childToOpen(LPCTSTR pwcsName, DWORD grfMode, DWORD type, std::shared_ptr<Node>* out)
{
    std::u16string name;
    HRESULT hr = checkName(pwcsName, &name);
    if (FAILED(hr))
        return hr == STG_E_INVALIDNAME ? STG_E_FILENOTFOUND : hr;
    if (FAILED(hr = checkChildMode(type == STGTY_STORAGE ? grfMode & ~DWORD(STGM_TRANSACTED) : grfMode)))
        return hr;
    auto it = m_node->children.find(upperName(name));
    // An element of the other type counts as not found, so a stream cannot be opened as a storage.
    if (it == m_node->children.end() || it->second->type != type)
        return STG_E_FILENOTFOUND;
    if (hasWrite(grfMode) && !childWriteAllowed())
        return STG_E_ACCESSDENIED;
    if (it->second->openCount > 0)
        return STG_E_ACCESSDENIED;
    *out = it->second;
    return S_OK;
}

// A storage object for a child storage; a transacted one keeps its state to go back to.
IStorage* StorageImpl::childStorage(std::shared_ptr<Node> node, DWORD grfMode)
{
    auto* stg = new StorageImpl(m_cf, std::move(node), grfMode, false);
    // Taken before the caller gets the object, so the state to go back to is the one at opening.
    // For a storage just created that is an empty one: releasing it uncommitted drops its contents
    // but leaves the storage itself in its parent.
    if (grfMode & STGM_TRANSACTED)
        stg->takeSnapshot();
    return stg;
}

HRESULT StorageImpl::CreateStream(LPCTSTR pwcsName, DWORD grfMode, DWORD, DWORD, IStream** ppstm)
{
    std::shared_ptr<Node> node;
    HRESULT hr = startHandOut(ppstm, *m_node);
    if (FAILED(hr) || FAILED(hr = addChild(pwcsName, grfMode, STGTY_STREAM, &node)))
        return hr;
    *ppstm = new StreamImpl(m_cf, node, grfMode);
    return S_OK;
}

HRESULT StorageImpl::OpenStream(LPCTSTR pwcsName, void*, DWORD grfMode, DWORD, IStream** ppstm)
{
    std::shared_ptr<Node> node;
    HRESULT hr = startHandOut(ppstm, *m_node);
    if (FAILED(hr) || FAILED(hr = childToOpen(pwcsName, grfMode, STGTY_STREAM, &node)))
        return hr;
    *ppstm = new StreamImpl(m_cf, node, grfMode);
    return S_OK;
}

HRESULT StorageImpl::CreateStorage(LPCTSTR pwcsName, DWORD grfMode, DWORD, DWORD, IStorage** ppstg)
{
    std::shared_ptr<Node> node;
    HRESULT hr = startHandOut(ppstg, *m_node);
    if (FAILED(hr) || FAILED(hr = addChild(pwcsName, grfMode, STGTY_STORAGE, &node)))
        return hr;
    *ppstg = childStorage(std::move(node), grfMode);
    return S_OK;
}

HRESULT StorageImpl::OpenStorage(LPCTSTR pwcsName, IStorage*, DWORD grfMode, SNB, DWORD, IStorage** ppstg)
{
    std::shared_ptr<Node> node;
    HRESULT hr = startHandOut(ppstg, *m_node);
    if (FAILED(hr) || FAILED(hr = childToOpen(pwcsName, grfMode, STGTY_STORAGE, &node)))
        return hr;
    *ppstg = childStorage(std::move(node), grfMode);
    return S_OK;
}

void StorageImpl::detach(Node* child)
{
    // The child's own flag is set separately from markReverted, because restoreSnapshot makes that
    // same call on a node that must stay usable.
    child->reverted = true;
    CompoundFile::markReverted(*child);
    // This may drop the last reference to the node, so child must not be used after this line.
    m_node->children.erase(upperName(child->name));
    m_cf->markDirty();
}

// Whether dest is the storage of node or a storage inside it.
bool StorageImpl::isWithin(IStorage* dest, const Node* node)
{
    if (auto* d = dynamic_cast<StorageImpl*>(dest))
        for (Node* n = d->m_node.get(); n; n = n->parent)
            if (n == node)
                return true;
    return false;
}

// Copies one element into dest under newName, merging into a storage of that name.
HRESULT StorageImpl::copyElement(Node* src, IStorage* dest, LPCTSTR newName)
{
    const DWORD mode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    if (src->type == STGTY_STREAM) {
        m_cf->resolve(*src);
        StgPtr<IStream> out;
        HRESULT hr = dest->CreateStream(newName, mode | STGM_CREATE, 0, 0, &out);
        if (FAILED(hr))
            return hr;
        // With full reads, 2,500,000 bytes go over in blocks of 1,048,576, 1,048,576 and 402,848.
        // An empty stream gives an empty buffer and skips the loop, leaving the newly created
        // stream as it is.
        std::vector<uint8_t> buf(size_t(std::min<ULONGLONG>(src->size, 1 << 20)));
        for (ULONGLONG pos = 0; pos < src->size;) {
            size_t got = 0;
            hr = m_cf->readStream(*src, pos, buf.data(), buf.size(), &got);
            if (FAILED(hr))
                return hr;
            if (got == 0)
                break;
            if (FAILED(hr = out->Write(buf.data(), ULONG(got), nullptr)))
                return hr;
            pos += got;
        }
        return S_OK;
    }
    StgPtr<IStorage> sub;
    // Opening before creating is what merges: elements already in the destination stay unless a
    // copied one takes their name. When dest is a StorageImpl, a stream of this name also answers
    // not found, and the STGM_CREATE below then replaces it.
    HRESULT hr = dest->OpenStorage(newName, nullptr, mode, nullptr, 0, &sub);
    if (hr == STG_E_FILENOTFOUND)
        hr = dest->CreateStorage(newName, mode | STGM_CREATE, 0, 0, &sub);
    if (FAILED(hr))
        return hr;
    sub->SetClass(src->clsid);
    sub->SetStateBits(src->stateBits, 0xFFFFFFFF);
    for (Node* c : sortedChildren(*src)) {
        std::u16string n = c->name;
        if (FAILED(hr = copyElement(c, sub.get(), n.c_str())))
            return hr;
    }
    return S_OK;
}

HRESULT StorageImpl::CopyTo(DWORD, const IID*, SNB snbExclude, IStorage* pstgDest)
{
    if (m_node->reverted)
        return STG_E_REVERTED;
    if (!pstgDest)
        return STG_E_INVALIDPOINTER;
    // Copying into itself or into one of its own storages would never end.
    if (isWithin(pstgDest, m_node.get()))
        return STG_E_ACCESSDENIED;
    // The list applies to the direct children only, since copyElement is not given it. A null list
    // excludes nothing.
    auto excluded = [&](const Node* c) {
        for (SNB p = snbExclude; p && *p; ++p)
            if (compareNames(std::u16string_view(*p), c->name) == 0)
                return true;
        return false;
    };
    pstgDest->SetClass(m_node->clsid);
    pstgDest->SetStateBits(m_node->stateBits, 0xFFFFFFFF);
    for (Node* c : sortedChildren(*m_node)) {
        if (excluded(c))
            continue;
        std::u16string n = c->name;
        HRESULT hr = copyElement(c, pstgDest, n.c_str());
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT StorageImpl::MoveElementTo(LPCTSTR pwcsName, IStorage* pstgDest, LPCTSTR pwcsNewName, DWORD grfFlags)
{
    if (m_node->reverted)
        return STG_E_REVERTED;
    if (!pstgDest || !pwcsName || !pwcsNewName)
        return STG_E_INVALIDPOINTER;
    Node* src = m_node->findChild(pwcsName);
    if (!src)
        return STG_E_FILENOTFOUND;
    if (isWithin(pstgDest, src))
        return STG_E_ACCESSDENIED;
    HRESULT hr = copyElement(src, pstgDest, pwcsNewName);
    if (FAILED(hr))
        return hr;
    constexpr DWORD kMoveCopy = 1;
    // The original is destroyed only after the whole copy has succeeded, so a failure part way
    // leaves it in place.
    return (grfFlags & kMoveCopy) ? S_OK : DestroyElement(pwcsName);
}

HRESULT StorageImpl::Commit(DWORD grfCommitFlags)
{
    if (m_node->reverted)
        return STG_E_REVERTED;
    // A storage below the root hands its changes to its parent: a transacted one takes its
    // present state as the state to go back to.
    if (!m_isRoot) {
        if (m_snapshot)
            takeSnapshot();
        return S_OK;
    }
    return m_cf->commit(grfCommitFlags);
}

HRESULT StorageImpl::Revert()
{
    if (m_node->reverted)
        return STG_E_REVERTED;
    if (!m_isRoot) {
        restoreSnapshot();
        return S_OK;
    }
    return m_cf->revert();
}

HRESULT StorageImpl::EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** ppenum)
{
    if (HRESULT hr = startHandOut(ppenum, *m_node); FAILED(hr))
        return hr;
    // The entries are filled in now, so later changes to the storage do not show in the
    // enumerator, which holds no nodes.
    auto items = std::make_shared<std::vector<STATSTG>>();
    for (Node* c : sortedChildren(*m_node)) {
        items->emplace_back();
        fillStat(*m_cf, *c, &items->back(), STATFLAG_DEFAULT, 0);
    }
    *ppenum = new EnumImpl(std::move(items));
    return S_OK;
}

HRESULT StorageImpl::DestroyElement(LPCTSTR pwcsName)
{
    if (m_node->reverted)
        return STG_E_REVERTED;
    if (!pwcsName)
        return STG_E_INVALIDPOINTER;
    Node* child = m_node->findChild(pwcsName);
    if (!child)
        return STG_E_FILENOTFOUND;
    if (!writeAllowed())
        return STG_E_ACCESSDENIED;
    // Unlike replacement in addChild and RenameElement, this does not require openCount to be 0:
    // objects still open on the child keep its node alive but answer STG_E_REVERTED.
    detach(child);
    return S_OK;
}

HRESULT StorageImpl::RenameElement(LPCTSTR pwcsOldName, LPCTSTR pwcsNewName)
{
    if (m_node->reverted)
        return STG_E_REVERTED;
    if (!pwcsOldName)
        return STG_E_INVALIDPOINTER;
    std::u16string newName;
    HRESULT hr = checkName(pwcsNewName, &newName);
    if (FAILED(hr))
        return hr;
    if (!writeAllowed())
        return STG_E_ACCESSDENIED;
    auto it = m_node->children.find(upperName(pwcsOldName));
    if (it == m_node->children.end())
        return STG_E_FILENOTFOUND;
    const std::u16string newKey = upperName(newName);
    // A new spelling that yields the same key finds the element itself, which is no clash, so such
    // a rename passes.
    if (newKey != it->first && m_node->children.count(newKey))
        return STG_E_FILEALREADYEXISTS;
    if (it->second->openCount > 0)
        return STG_E_ACCESSDENIED;
    // Keeps the node alive while it is in no map. A map key cannot be edited in place, so the
    // entry is erased and added anew.
    std::shared_ptr<Node> node = it->second;
    m_node->children.erase(it);
    node->name = newName;
    m_node->children.emplace(newKey, std::move(node));
    m_cf->markDirty();
    return S_OK;
}

HRESULT StorageImpl::SetElementTimes(LPCTSTR pwcsName, const FILETIME* pctime, const FILETIME*,
                                     const FILETIME* pmtime)
{
    if (m_node->reverted)
        return STG_E_REVERTED;
    // A null name means this storage itself.
    Node* n = pwcsName ? m_node->findChild(pwcsName) : m_node.get();
    if (!n)
        return STG_E_FILENOTFOUND;
    if (!writeAllowed())
        return STG_E_ACCESSDENIED;
    // Only storages keep times in the file.
    if (n->type == STGTY_STORAGE) {
        if (pctime)
            n->ctime = *pctime;
        if (pmtime)
            n->mtime = *pmtime;
        m_cf->markDirty();
    }
    return S_OK;
}

// Whether this storage's own class and state bits may be changed.
HRESULT StorageImpl::checkChangeable() const
{
    if (m_node->reverted)
        return STG_E_REVERTED;
    return writeAllowed() ? S_OK : STG_E_ACCESSDENIED;
}

HRESULT StorageImpl::SetClass(REFCLSID clsid)
{
    if (HRESULT hr = checkChangeable(); FAILED(hr))
        return hr;
    m_node->clsid = clsid;
    m_cf->markDirty();
    return S_OK;
}

HRESULT StorageImpl::SetStateBits(DWORD grfStateBits, DWORD grfMask)
{
    if (HRESULT hr = checkChangeable(); FAILED(hr))
        return hr;
    // Bits outside the mask keep their value. With bits 0xC, mask 0x6 and new bits 0x2, 0xC & ~0x6
    // = 0x8 and 0x2 & 0x6 = 0x2, giving 0xA.
    m_node->stateBits = (m_node->stateBits & ~grfMask) | (grfStateBits & grfMask);
    m_cf->markDirty();
    return S_OK;
}

HRESULT StorageImpl::Stat(STATSTG* pstatstg, DWORD grfStatFlag)
{
    if (m_node->reverted)
        return STG_E_REVERTED;
    if (!pstatstg)
        return STG_E_INVALIDPOINTER;
    fillStat(*m_cf, *m_node, pstatstg, grfStatFlag, m_mode);
    // For a root, the node name that fillStat put there gives way to the path of the file.
    if (m_isRoot)
        pstatstg->pwcsName = (grfStatFlag & STATFLAG_NONAME) ? CString() : CString(m_cf->path());
    return S_OK;
}

}  // namespace marlo::stg
