/*
 * Keeps a compound file as a tree of Node objects over an ILockBytes. parse() loads the allocation
 * tables and the directory, while stream bytes stay in the file until readStream follows their
 * sector chains or makeResident copies them to memory. A commit writes a whole new image from the
 * tree with writeImage, into a temporary file that is renamed over the target or into memory and
 * then the lock bytes; after that adoptImage points the nodes at the new sectors. revert() parses
 * the stored image again and replaces the tree below the root. m_fileId, a snapshot of the file's
 * identity, lets reads and commits detect outside changes.
 */
#include "platform/storage/CompoundFile.h"

#include "platform/storage/FileLockBytes.h"

#include <QtCore/QChar>
#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace marlo::stg {

// Receives the running total of bytes after each successful write call of a FileSink; when empty,
// nothing is reported. MemorySink does not call it.
std::function<void(ULONGLONG)> g_commitProgressHook;

namespace {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr size_t kHeaderSize = 512;
constexpr size_t kDirEntrySize = 128;
// Mini sectors are 1 << 6 = 64 bytes long.
constexpr unsigned kMiniShift = 6;
// Upper bound for the FAT, the directory and the mini FAT, since each is held in memory whole.
// With 512-byte sectors it allows chains of 524288 sectors.
constexpr uint64_t kMaxTableBytes = 256ull << 20;

// The readers and writers below go byte by byte, so they depend neither on the host's byte order
// nor on the alignment of p. The bytes FE FF read as 0xFFFE.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }
void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void put64(uint8_t* p, uint64_t v) { put32(p, uint32_t(v)); put32(p + 4, uint32_t(v >> 32)); }

GUID readGuid(const uint8_t* p)
{
    GUID g;
    g.Data1 = le32(p);
    g.Data2 = le16(p + 4);
    g.Data3 = le16(p + 6);
    std::memcpy(g.Data4, p + 8, 8);
    return g;
}

void writeGuid(uint8_t* p, const GUID& g)
{
    put32(p, g.Data1);
    put16(p + 4, g.Data2);
    put16(p + 6, g.Data3);
    std::memcpy(p + 8, g.Data4, 8);
}

FILETIME readTime(const uint8_t* p) { return FILETIME{le32(p), le32(p + 4)}; }
void writeTime(uint8_t* p, const FILETIME& t) { put32(p, t.dwLowDateTime); put32(p + 4, t.dwHighDateTime); }

// Rounds up: 513 bytes in sectors of 512 give 2, and 0 bytes give 0.
uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

bool isUnknownIID(REFIID riid)
{
    static const IID unknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    return riid == unknown;
}

namespace {
// Upper case of every UTF-16 unit, as the directory tree orders names.
std::u16string fullUpper(std::u16string_view name)
{
    std::u16string out(name);
    for (char16_t& c : out) {
        // Half of a surrogate pair has no upper case of its own, so it stays as it is.
        if (QChar::isSurrogate(c))
            continue;
        char32_t u = QChar::toUpper(char32_t(c));
        // A result that does not fit one UTF-16 unit is dropped, which keeps the length of the
        // name unchanged.
        if (u <= 0xFFFF)
            c = char16_t(u);
    }
    return out;
}
}  // namespace

// Makes the key of Node::children, so that lookup, the duplicate test in parse() and the tie-break
// in compareNames agree on which names are equal. "Doc" and "DOC" share a key, "é" and "É" do not.
std::u16string upperName(std::u16string_view name)
{
    // Only ASCII letters match without regard to case: names that differ in the case of other
    // letters are different elements, and both are kept.
    std::u16string out(name);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
    return out;
}

int compareNames(std::u16string_view a, std::u16string_view b)
{
    // Length decides before any letter does, as the format orders its directory trees: "Z" comes
    // before "AA".
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    std::u16string ua = fullUpper(a), ub = fullUpper(b);
    for (size_t i = 0; i < ua.size(); ++i)
        if (ua[i] != ub[i])
            return ua[i] < ub[i] ? -1 : 1;
    // equal but for the case of non-ASCII letters: a fixed order between two distinct names
    return upperName(a).compare(upperName(b)) < 0 ? -1 : upperName(a) == upperName(b) ? 0 : 1;
}

// Refuses separators, '!' and embedded nulls. Control characters pass, because property set
// streams have names that begin with one. parse() does not apply this test to names it reads from
// a file.
bool validName(std::u16string_view name)
{
    if (name.empty() || name.size() > kMaxNameLen)
        return false;
    for (char16_t c : name)
        if (c == u'/' || c == u'\\' || c == u':' || c == u'!' || c == 0)
            return false;
    return true;
}

FILETIME nowFileTime()
{
    // FILETIME counts units of 100 ns from 1601, so a millisecond is 10000 units and the added
    // constant is the distance to 1970. Zero milliseconds since 1970 give exactly that constant.
    uint64_t t = uint64_t(QDateTime::currentMSecsSinceEpoch()) * 10000ull + 116444736000000000ull;
    return FILETIME{DWORD(t), DWORD(t >> 32)};
}

Node* Node::findChild(std::u16string_view childName) const
{
    // The tree keeps ownership of the returned node. Elements in the hidden list are not searched,
    // so they cannot be reached by name.
    auto it = children.find(upperName(childName));
    return it == children.end() ? nullptr : it->second.get();
}

// ---------------------------------------------------------------------------------------------
// Opening

CompoundFile::~CompoundFile()
{
    // Outside transacted mode, changes not yet written are saved here. This has to precede the
    // release of m_lb, through which unchanged streams are still read. The result is dropped, as a
    // destructor has nobody to return it to.
    if (!transacted() && writable() && m_dirty)
        commit(STGC_DEFAULT);
    // Nodes are shared and can outlive this object; the flag tells their holders that the file
    // behind them is gone.
    if (m_root)
        markReverted(*m_root);
    if (m_lb)
        m_lb->Release();
    if (m_deleteOnRelease && !m_path.isEmpty())
        ::unlink(m_path.toLocal8Bit().constData());
}

std::shared_ptr<CompoundFile> CompoundFile::over(ILockBytes* lb, DWORD mode)
{
    std::shared_ptr<CompoundFile> cf(new CompoundFile);
    cf->m_lb = lb;
    // This object holds its own reference, which the destructor or commitToFile gives back.
    lb->AddRef();
    cf->m_mode = mode;
    return cf;
}

HRESULT CompoundFile::open(ILockBytes* lb, DWORD mode, std::shared_ptr<CompoundFile>* out)
{
    std::shared_ptr<CompoundFile> cf = over(lb, mode);
    std::shared_ptr<Node> root;
    // The caller's pointer is assigned after a successful parse, so a failed open leaves it as it
    // was.
    HRESULT hr = cf->parse(&root);
    if (FAILED(hr))
        return hr;
    cf->m_root = root;
    *out = cf;
    return S_OK;
}

HRESULT CompoundFile::create(ILockBytes* lb, DWORD mode, std::shared_ptr<CompoundFile>* out)
{
    std::shared_ptr<CompoundFile> cf = over(lb, mode);
    cf->m_root = std::make_shared<Node>();
    cf->m_root->name = u"Root Entry";
    cf->m_root->type = STGTY_STORAGE;
    // A new file counts as changed from the start, so even one that stays empty is written by the
    // destructor in direct mode.
    cf->m_dirty = true;
    // Tells revert() that there is no stored image yet which could be parsed.
    cf->m_baseEmpty = true;
    *out = cf;
    return S_OK;
}

void CompoundFile::setFile(const QString& path, int fd, bool deleteOnRelease)
{
    m_path = path;
    m_fd = fd;
    m_deleteOnRelease = deleteOnRelease;
    // Must follow the assignment of m_fd, from which the snapshot is taken.
    rememberFileId();
}

void CompoundFile::rememberFileId()
{
    struct stat st;
    // When fstat fails, the earlier snapshot stays in force.
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0)
        m_fileId = {uint64_t(st.st_dev),         uint64_t(st.st_ino),          int64_t(st.st_mtim.tv_sec),
                    int64_t(st.st_mtim.tv_nsec), int64_t(st.st_ctim.tv_sec), int64_t(st.st_ctim.tv_nsec),
                    int64_t(st.st_size)};
}

bool CompoundFile::fileIsCurrent() const
{
    struct stat st;
    // The path is examined rather than the open descriptor, so a different file renamed over it is
    // noticed. A missing file counts as not current here, whereas commitToFile accepts it and
    // writes the file again.
    if (::stat(m_path.toLocal8Bit().constData(), &st) != 0)
        return false;
    return sameFileId(st);
}

bool CompoundFile::sameFileId(const struct stat& st) const
{
    // A file whose last name went (another program renamed its new file over it) has a new
    // change time for that alone; its bytes are still the ones we read.
    const bool changeTimeCounts = st.st_nlink > 0;
    return uint64_t(st.st_dev) == m_fileId.dev && uint64_t(st.st_ino) == m_fileId.ino &&
           int64_t(st.st_mtim.tv_sec) == m_fileId.mtimeSec && int64_t(st.st_mtim.tv_nsec) == m_fileId.mtimeNsec &&
           (!changeTimeCounts ||
            (int64_t(st.st_ctim.tv_sec) == m_fileId.ctimeSec && int64_t(st.st_ctim.tv_nsec) == m_fileId.ctimeNsec)) &&
           int64_t(st.st_size) == m_fileId.size;
}

// A read that reaches the end of the data returns S_OK with *got below cb, so a caller that needs
// the full amount has to compare the counts.
HRESULT CompoundFile::readAt(ULONGLONG off, void* pv, size_t cb, size_t* got)
{
    // A file changed in place under us (by a program that ignores our share locks) would mix
    // its new bytes with our old directory: the read fails instead.
    if (m_fd >= 0) {
        struct stat st;
        if (::fstat(m_fd, &st) == 0 && !sameFileId(st)) {
            *got = 0;
            return STG_E_NOTCURRENT;
        }
    }
    size_t done = 0;
    while (done < cb) {
        // ReadAt takes a 32-bit count, so a large request goes out in pieces of at most 1 GB.
        ULONG chunk = ULONG(std::min<size_t>(cb - done, 1u << 30));
        ULONG n = 0;
        HRESULT hr = m_lb->ReadAt(off + done, static_cast<uint8_t*>(pv) + done, chunk, &n);
        if (FAILED(hr)) {
            *got = done;
            return hr;
        }
        done += n;
        if (n < chunk)
            break;
    }
    *got = done;
    return S_OK;
}

// Follows a sector chain through `table`, taking at most maxCount sectors below `limit`. A chain that
// leaves the range, or comes back to a sector it already holds, ends there.
std::vector<uint32_t> CompoundFile::followChain(const std::vector<uint32_t>& table, uint32_t start,
                                                uint64_t maxCount, uint64_t limit) const
{
    std::vector<uint32_t> out;
    limit = std::min<uint64_t>(limit, table.size());  // a sector the table does not describe is no sector
    // m_seen is scratch space kept between calls to save an allocation per chain. It has to be all
    // false on entry, and since it is shared, two calls must not overlap.
    if (m_seen.size() < limit)
        m_seen.resize(size_t(limit), false);
    uint32_t s = start;
    while (out.size() < maxCount) {
        // End-of-chain and free markers lie above kMaxRegSect, so they stop the walk as well. If
        // sector 5 links to 6 and 6 back to 5, the result is {5, 6}.
        if (s > kMaxRegSect || s >= limit || m_seen[s])
            break;
        m_seen[s] = true;
        out.push_back(s);
        if (s >= table.size())
            break;
        s = table[s];
    }
    // Clearing just the marks set by this call costs time in proportion to the chain, not to the
    // size of the file.
    for (uint32_t k : out)
        m_seen[k] = false;
    return out;
}

// Wrong header values give STG_E_INVALIDHEADER and an inconsistent structure gives
// STG_E_DOCFILECORRUPT, but a chain that ends early is tolerated and merely shortens what it
// holds. Stream chains are not followed here: a node records its first sector and is marked
// pending for resolve().
HRESULT CompoundFile::parse(std::shared_ptr<Node>* rootOut)
{
    STATSTG st;
    HRESULT hr = m_lb->Stat(&st, STATFLAG_NONAME);
    if (FAILED(hr))
        return hr;
    m_fileSize = st.cbSize;

    uint8_t h[kHeaderSize];
    size_t got = 0;
    hr = readAt(0, h, kHeaderSize, &got);
    if (FAILED(hr))
        return hr;
    if (got < kHeaderSize || std::memcmp(h, kSignature, 8) != 0)
        return STG_E_INVALIDHEADER;
    const uint16_t major = le16(h + 0x1A), byteOrder = le16(h + 0x1C), shift = le16(h + 0x1E),
                   miniShift = le16(h + 0x20);
    if (byteOrder != 0xFFFE || miniShift != kMiniShift || le32(h + 0x38) != kMiniCutoff)
        return STG_E_INVALIDHEADER;
    // Version 3 goes with sectors of 512 bytes and version 4 with 4096; other pairings are
    // refused.
    if (!((major == 3 && shift == 9) || (major == 4 && shift == 12)))
        return STG_E_INVALIDHEADER;
    m_shift = shift;
    const uint64_t ss = uint64_t(1) << shift;
    // The header occupies the first sector-sized block and is not counted, which is why sector n
    // starts at (n + 1) << shift. A partial last sector counts: 1300 bytes with 512-byte sectors
    // give 2.
    m_sectorCount = m_fileSize > ss ? ceilDiv(m_fileSize - ss, ss) : 0;
    m_sectorCount = std::min<uint64_t>(m_sectorCount, uint64_t(kMaxRegSect) + 1);
    std::vector<uint8_t> buf(ss);

    // FAT sectors: 109 in the header, the rest in the DIFAT chain.
    const uint32_t numFat = le32(h + 0x2C);
    // A file cannot hold more FAT sectors than sectors; testing this first also bounds the
    // reservation below.
    if (numFat == 0 || numFat > m_sectorCount)
        return STG_E_DOCFILECORRUPT;
    // Tables are held in memory: a FAT over 256 MB (files of some 32 GB) is refused, whatever a
    // sparse file claims.
    if (uint64_t(numFat) << shift > kMaxTableBytes)
        return STG_E_INSUFFICIENTMEMORY;
    std::vector<uint32_t> fatSectors;
    fatSectors.reserve(numFat);
    for (int i = 0; i < 109 && fatSectors.size() < numFat; ++i)
        fatSectors.push_back(le32(h + 0x4C + 4 * i));
    uint32_t next = le32(h + 0x44);
    // The last slot of a DIFAT sector links to the next one, leaving 127 FAT entries in 512 bytes
    // or 1023 in 4096.
    const uint32_t perDifat = uint32_t(ss / 4 - 1);
    uint64_t steps = 0;
    while (fatSectors.size() < numFat) {
        // The step count ends a DIFAT chain that runs in a circle, for a proper one cannot be
        // longer than the file.
        if (next >= m_sectorCount || ++steps > m_sectorCount)
            return STG_E_DOCFILECORRUPT;
        hr = readAt((uint64_t(next) + 1) << shift, buf.data(), ss, &got);
        if (FAILED(hr))
            return hr;
        if (got < ss)
            return STG_E_DOCFILECORRUPT;
        for (uint32_t i = 0; i < perDifat && fatSectors.size() < numFat; ++i)
            fatSectors.push_back(le32(buf.data() + 4 * i));
        next = le32(buf.data() + 4 * perDifat);
    }
    // Checked before any is read, so that the offsets computed below lie within the file's sector
    // range.
    for (uint32_t s : fatSectors)
        if (s >= m_sectorCount)
            return STG_E_DOCFILECORRUPT;

    // The FAT itself, read in runs of consecutive sectors.
    const size_t perSector = size_t(ss / 4);
    m_fat.assign(size_t(numFat) * perSector, kFreeSect);
    std::vector<uint8_t> run;
    for (size_t i = 0; i < fatSectors.size();) {
        size_t j = i + 1;
        // Adjacent sectors are fetched with one read, at most 256 at a time. FAT sectors 10, 11,
        // 12 and 40 take two reads, of three sectors and of one.
        while (j < fatSectors.size() && fatSectors[j] == fatSectors[j - 1] + 1 && j - i < 256)
            ++j;
        run.resize((j - i) * ss);
        hr = readAt((uint64_t(fatSectors[i]) + 1) << shift, run.data(), run.size(), &got);
        if (FAILED(hr))
            return hr;
        // Where the file ends early, the entries become 0xFFFFFFFF, the free marker, and a chain
        // reaching one stops there.
        std::fill(run.begin() + std::min(got, run.size()), run.end(), 0xFF);
        for (size_t k = 0; k < (j - i) * perSector; ++k)
            m_fat[i * perSector + k] = le32(run.data() + 4 * k);
        i = j;
    }

    // Directory.
    std::vector<uint32_t> dirChain = followChain(m_fat, le32(h + 0x30), kMaxTableBytes >> shift, m_sectorCount);
    if (dirChain.empty())
        return STG_E_DOCFILECORRUPT;
    std::vector<uint8_t> dir(dirChain.size() * ss);
    // Bytes past the end of the file come back as zeros. Such an entry has type 0, which the tree
    // walk refuses if anything links to it.
    hr = readSectors(dirChain, shift, 0, dir.data(), dir.size(), false, &got);
    if (FAILED(hr))
        return hr;
    const size_t nEntries = dir.size() / kDirEntrySize;
    auto entry = [&](uint32_t id) { return dir.data() + size_t(id) * kDirEntrySize; };
    const uint8_t* re = entry(0);
    // Entry 0 has to be the root entry, whose type is 5.
    if (re[0x42] != 5)
        return STG_E_DOCFILECORRUPT;
    // In version 3 only the low half of the size field counts; some writers leave junk in the
    // upper half.
    auto entrySize = [&](const uint8_t* e) { return major == 3 ? uint64_t(le32(e + 0x78)) : le64(e + 0x78); };

    // Mini FAT and the mini stream (the root entry's data).
    std::vector<uint32_t> miniFatChain = followChain(m_fat, le32(h + 0x3C), kMaxTableBytes >> shift, m_sectorCount);
    m_miniFat.assign(miniFatChain.size() * perSector, kFreeSect);
    if (!miniFatChain.empty()) {
        std::vector<uint8_t> mf(miniFatChain.size() * ss);
        hr = readSectors(miniFatChain, shift, 0, mf.data(), mf.size(), false, &got);
        if (FAILED(hr))
            return hr;
        for (size_t k = 0; k < m_miniFat.size(); ++k)
            m_miniFat[k] = le32(mf.data() + 4 * k);
    }
    const uint64_t rootSize = entrySize(re);
    m_miniStreamChain = followChain(m_fat, le32(re + 0x74), ceilDiv(rootSize, ss), m_sectorCount);
    // The size is cut to the sectors really found, because resolve() derives from it how many mini
    // sectors exist.
    m_miniStreamSize = std::min<uint64_t>(rootSize, uint64_t(m_miniStreamChain.size()) << shift);

    auto root = std::make_shared<Node>();
    root->type = STGTY_STORAGE;
    root->name = u"Root Entry";
    root->clsid = readGuid(re + 0x50);
    root->stateBits = le32(re + 0x60);
    root->ctime = readTime(re + 0x64);
    root->mtime = readTime(re + 0x6C);

    // Walk the tree without recursion; an entry reached twice is a loop.
    std::vector<bool> claimed(nEntries, false);
    // The root is claimed in advance, so a link back to it counts as a loop.
    claimed[0] = true;
    struct Pending { Node* storage; uint32_t child; int depth; };
    std::vector<Pending> storages{{root.get(), le32(re + 0x4C), 0}};
    std::vector<uint32_t> siblings;
    while (!storages.empty()) {
        Pending p = storages.back();
        storages.pop_back();
        siblings.assign(1, p.child);
        while (!siblings.empty()) {
            uint32_t id = siblings.back();
            siblings.pop_back();
            if (id == kNoStream)
                continue;
            // An entry can be claimed once, which ends the walk after at most nEntries steps
            // whatever the links say.
            if (id >= nEntries || claimed[id])
                return STG_E_DOCFILECORRUPT;
            claimed[id] = true;
            const uint8_t* e = entry(id);
            const uint8_t type = e[0x42];
            if (type != STGTY_STORAGE && type != STGTY_STREAM)
                return STG_E_DOCFILECORRUPT;
            // Both siblings belong to the same storage. The order and colours of the stored tree
            // are not relied on, since the nodes go into a map sorted by key.
            siblings.push_back(le32(e + 0x44));
            siblings.push_back(le32(e + 0x48));

            // The length field counts bytes including the terminator: "abc" is stored as 8, giving
            // 4 units, and the loop stops at the null. The name field has room for 32 units, hence
            // the cap.
            size_t units = std::min<size_t>(le16(e + 0x40) / 2, 32);
            std::u16string name;
            for (size_t i = 0; i < units; ++i) {
                char16_t c = le16(e + 2 * i);
                if (c == 0)
                    break;
                name.push_back(c);
            }
            if (name.size() > kMaxNameLen)
                return STG_E_DOCFILECORRUPT;
            auto node = std::make_shared<Node>();
            node->name = name;
            node->type = type;
            node->clsid = readGuid(e + 0x50);
            node->stateBits = le32(e + 0x60);
            node->ctime = readTime(e + 0x64);
            node->mtime = readTime(e + 0x6C);
            node->parent = p.storage;
            if (type == STGTY_STORAGE) {
                // The depth limit also bounds the recursion of copyTree.
                if (p.depth + 1 > kMaxDepth)
                    return STG_E_DOCFILECORRUPT;
                storages.push_back({node.get(), le32(e + 0x4C), p.depth + 1});
            } else {
                node->size = entrySize(e);
                node->start = le32(e + 0x74);
                // The format has no flag for this: the size alone tells whether start is a mini
                // sector or a regular one.
                node->mini = node->size < kMiniCutoff;
                node->pending = true;
            }
            // An element without a name cannot be opened (nor anything below it), and a second
            // element of the same name is unreachable by name: the first one wins. Either is kept
            // aside so that its bytes are written back, and the rest of the file is read.
            if (name.empty() || p.storage->children.count(upperName(name)))
                p.storage->hidden.push_back(std::move(node));
            else
                p.storage->children.emplace(upperName(name), std::move(node));
        }
    }
    *rootOut = root;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Reading stream data

HRESULT CompoundFile::readSectors(const std::vector<uint32_t>& chain, unsigned shift, ULONGLONG pos, uint8_t* out,
                                  size_t cb, bool mini, size_t* got)
{
    // Reads from any position in a chain. When the chain ends before cb bytes, the result is S_OK
    // with a smaller *got.
    const uint64_t ss = uint64_t(1) << shift;
    size_t done = 0;
    while (done < cb) {
        // With 512-byte sectors, position 1300 falls into chain element 2 at inner offset 276.
        uint64_t idx = (pos + done) >> shift;
        if (idx >= chain.size())
            break;
        uint64_t inner = (pos + done) & (ss - 1);
        uint64_t end = idx + 1;
        // The run grows while the next sector follows directly and more bytes are wanted. For the
        // chain {7, 8, 9, 20}, reading 2048 bytes from 0 takes one read of 1536 and one of 512.
        while (end < chain.size() && chain[end] == chain[end - 1] + 1 && (end - idx) * ss < cb - done + inner)
            ++end;
        size_t n = size_t(std::min<uint64_t>(cb - done, (end - idx) * ss - inner));
        size_t g = 0;
        HRESULT hr;
        // Mini sector n lies n * 64 bytes into the mini stream, with no header to skip and so no +
        // 1. The mini stream itself consists of regular sectors, so the nested call passes false
        // and the recursion is one level deep.
        if (mini)
            hr = readSectors(m_miniStreamChain, m_shift, (uint64_t(chain[idx]) << shift) + inner, out + done, n,
                             false, &g);
        else
            hr = readAt(((uint64_t(chain[idx]) + 1) << shift) + inner, out + done, n, &g);
        if (FAILED(hr)) {
            *got = done;
            return hr;
        }
        if (g < n)
            std::memset(out + done + g, 0, n - g);  // a file cut short inside its last sector
        done += n;
    }
    *got = done;
    return S_OK;
}

// A chain shorter than the size keeps the readable part.
void CompoundFile::resolve(Node& node)
{
    // Follows the chain on first use; later calls return at once.
    if (!node.pending)
        return;
    node.pending = false;
    if (node.mini)
        node.chain = followChain(m_miniFat, node.start, ceilDiv(node.size, 64), m_miniStreamSize >> kMiniShift);
    else
        node.chain = followChain(m_fat, node.start, ceilDiv(node.size, uint64_t(1) << m_shift), m_sectorCount);
    uint64_t covered = uint64_t(node.chain.size()) << (node.mini ? kMiniShift : m_shift);
    // A stream of 10000 bytes needs 20 sectors of 512; if its chain has just 10, the size becomes
    // 5120. node.mini keeps its value even when the new size drops below the cutoff, because it
    // tells where the bytes lie now.
    node.size = std::min<uint64_t>(node.size, covered);
}

HRESULT CompoundFile::readStream(Node& node, ULONGLONG pos, void* pv, size_t cb, size_t* got)
{
    // Must come before the size is used, since it may shorten it.
    resolve(node);
    *got = 0;
    // Reading at or past the end is no error; it delivers 0 bytes.
    if (pos >= node.size)
        return S_OK;
    cb = size_t(std::min<ULONGLONG>(cb, node.size - pos));
    if (node.resident) {
        std::memcpy(pv, node.data.data() + pos, cb);
        *got = cb;
        return S_OK;
    }
    return readSectors(node.chain, node.mini ? kMiniShift : m_shift, pos, static_cast<uint8_t*>(pv), cb, node.mini,
                       got);
}

HRESULT CompoundFile::makeResident(Node& node)
{
    if (node.resident)
        return S_OK;
    resolve(node);
    // The bytes are gathered in a local buffer, so after a failed allocation or read the node
    // still refers to its sectors.
    std::vector<uint8_t> data;
    try {
        data.resize(size_t(node.size));
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    size_t got = 0;
    HRESULT hr = readStream(node, 0, data.data(), data.size(), &got);
    if (FAILED(hr))
        return hr;
    node.data = std::move(data);
    // From here on node.data holds the contents and the old sectors are no longer consulted.
    node.chain.clear();
    node.chain.shrink_to_fit();
    node.resident = true;
    return S_OK;
}

void CompoundFile::markReverted(Node& node)
{
    std::vector<Node*> todo;
    // Starts with the children: the node passed in keeps its own flag, so revert() can go on using
    // the same root object.
    for (auto& [k, c] : node.children)
        todo.push_back(c.get());
    while (!todo.empty()) {
        Node* n = todo.back();
        todo.pop_back();
        n->reverted = true;
        for (auto& [k, c] : n->children)
            todo.push_back(c.get());
    }
}

std::shared_ptr<Node> CompoundFile::copyTree(Node& node)
{
    resolve(node);
    auto copy = std::make_shared<Node>();
    copy->name = node.name;
    copy->type = node.type;
    copy->clsid = node.clsid;
    copy->stateBits = node.stateBits;
    copy->ctime = node.ctime;
    copy->mtime = node.mtime;
    copy->size = node.size;
    // The copy carries its bytes itself and needs none of this file's sectors, so it can be placed
    // under another file's tree. The parent of the topmost copy is left for the caller to set.
    copy->resident = true;
    if (node.resident) {
        copy->data = node.data;
    } else if (node.type == STGTY_STREAM) {
        size_t got = 0;
        copy->data.resize(size_t(node.size));
        readStream(node, 0, copy->data.data(), copy->data.size(), &got);
    }
    for (const auto& [key, child] : node.children) {
        auto c = copyTree(*child);  // nesting is bounded by kMaxDepth
        c->parent = copy.get();
        copy->children.emplace(key, std::move(c));
    }
    for (const auto& child : node.hidden) {
        auto c = copyTree(*child);
        c->parent = copy.get();
        copy->hidden.push_back(std::move(c));
    }
    return copy;
}

// ---------------------------------------------------------------------------------------------
// Writing: a complete, compact version-3 file.
//
// Layout: header, regular streams, mini stream, directory, mini FAT, FAT, DIFAT. Every chain is a
// run of consecutive sectors.

namespace {

// Collects an image in memory and reports exhausted memory as a result code instead of letting the
// exception through.
class MemorySink : public Sink {
public:
    HRESULT write(const void* pv, size_t cb) override
    {
        try {
            bytes.insert(bytes.end(), static_cast<const uint8_t*>(pv), static_cast<const uint8_t*>(pv) + cb);
        } catch (const std::bad_alloc&) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        return S_OK;
    }
    std::vector<uint8_t> bytes;
};

// Gathers small writes into blocks of up to 1 MB. There is no flush on destruction, so whoever
// fills the sink must call flush() and check its result, or the tail of the image is lost.
class FileSink : public Sink {
public:
    explicit FileSink(int fd) : m_fd(fd) { m_buf.reserve(kBuf); }
    HRESULT write(const void* pv, size_t cb) override
    {
        const uint8_t* p = static_cast<const uint8_t*>(pv);
        // Buffered bytes go out first to keep the order. A block of 1 MB or more then bypasses the
        // buffer.
        if (m_buf.size() + cb > kBuf) {
            HRESULT hr = flush();
            if (FAILED(hr))
                return hr;
            if (cb >= kBuf)
                return writeAll(p, cb);
        }
        m_buf.insert(m_buf.end(), p, p + cb);
        return S_OK;
    }
    HRESULT flush()
    {
        HRESULT hr = writeAll(m_buf.data(), m_buf.size());
        m_buf.clear();
        return hr;
    }

private:
    HRESULT writeAll(const uint8_t* p, size_t cb)
    {
        while (cb > 0) {
            // write may take fewer bytes than asked or be interrupted by a signal; the loop
            // continues with the remainder.
            ssize_t n = ::write(m_fd, p, cb);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return hresultFromErrno(errno);
            }
            p += n;
            cb -= size_t(n);
            m_written += uint64_t(n);
            if (g_commitProgressHook)
                g_commitProgressHook(m_written);
        }
        return S_OK;
    }
    static constexpr size_t kBuf = 1 << 20;
    int m_fd;
    std::vector<uint8_t> m_buf;
    uint64_t m_written = 0;
};

// Colours a balanced tree over ids [lo, hi): nodes on its deepest level red, the rest black, which
// keeps the red-black rules for a tree built by halving.
uint32_t buildTree(uint32_t lo, uint32_t hi, int depth, int maxDepth, std::vector<uint32_t>& left,
                   std::vector<uint32_t>& right, std::vector<uint8_t>& color)
{
    if (lo >= hi)
        return kNoStream;
    // Ids are handed out in name order, so taking the middle gives a valid search tree. For ids 5
    // to 8 the root is 6, with 5 on its left and 7 on its right, and 8 to the right of 7.
    uint32_t mid = lo + (hi - lo - 1) / 2;
    left[mid] = buildTree(lo, mid, depth + 1, maxDepth, left, right, color);
    right[mid] = buildTree(mid + 1, hi, depth + 1, maxDepth, left, right, color);
    // 0 is red and 1 is black. In the example of ids 5 to 8, maxDepth is 2, so only 8 is red; a
    // single node at depth 0 stays black.
    color[mid] = (depth == maxDepth && depth > 0) ? 0 : 1;
    return mid;
}

// Gives the deepest level of a tree of n nodes built by halving: 4 and 7 give 2, 8 gives 3. For 0
// and 1 the result is 0.
int floorLog2(uint64_t n)
{
    int r = 0;
    while (n > 1) {
        n >>= 1;
        ++r;
    }
    return r;
}

}  // namespace

// Plans the positions of all parts first, since the header and directory need them, then writes
// front to back without seeking. The new locations are merely noted in the m_pending members; the
// nodes keep reading from the old image until adoptImage runs, so a failed write leaves their
// chains intact.
HRESULT CompoundFile::writeImage(Sink& sink, ULONGLONG* totalSize)
{
    constexpr uint64_t ss = 512;
    // Directory order: the root, then each storage's children in name order, breadth first; the
    // children of one storage get consecutive ids.
    std::vector<Node*> order{m_root.get()};
    std::vector<uint32_t> firstChild{kNoStream}, childCount{0};
    // The vector grows during the loop, hence the index instead of an iterator, which push_back
    // could invalidate.
    for (size_t i = 0; i < order.size(); ++i) {
        Node* n = order[i];
        std::vector<Node*> kids;
        for (auto& [k, c] : n->children)
            kids.push_back(c.get());
        for (auto& c : n->hidden)
            kids.push_back(c.get());
        std::stable_sort(kids.begin(), kids.end(),
                         [](Node* a, Node* b) { return compareNames(a->name, b->name) < 0; });
        // If the root has three children, they get ids 1 to 3 and firstChild[0] is 1; the children
        // of the next storage start at 4.
        firstChild[i] = kids.empty() ? kNoStream : uint32_t(order.size());
        childCount[i] = uint32_t(kids.size());
        for (Node* k : kids) {
            order.push_back(k);
            firstChild.push_back(kNoStream);
            childCount.push_back(0);
        }
    }
    const size_t nEntries = order.size();
    // Chains must be followed before sectors are planned, because a broken chain reduces the
    // stream's size.
    for (Node* n : order)
        resolve(*n);
    std::vector<uint32_t> left(nEntries, kNoStream), right(nEntries, kNoStream), child(nEntries, kNoStream);
    std::vector<uint8_t> color(nEntries, 1);
    for (size_t i = 0; i < nEntries; ++i)
        if (childCount[i])
            child[i] = buildTree(firstChild[i], firstChild[i] + childCount[i], 0, floorLog2(childCount[i]), left,
                                 right, color);

    // Sector plan.
    std::vector<uint32_t> start(nEntries, kEndOfChain);
    // Regular and mini sectors are counted separately, both from 0. Two regular streams of 10000
    // and 5000 bytes start at 0 and 20 and leave the count at 30.
    uint64_t regular = 0, miniSectors = 0;
    for (size_t i = 1; i < nEntries; ++i) {
        const Node* n = order[i];
        if (n->type != STGTY_STREAM)
            continue;
        if (n->size > kMaxStreamSize)  // read from a version-4 file; version 3 cannot hold it
            return STG_E_MEDIUMFULL;
        if (n->size >= kMiniCutoff) {
            start[i] = uint32_t(regular);
            regular += ceilDiv(n->size, ss);
        } else if (n->size > 0) {
            start[i] = uint32_t(miniSectors);
            miniSectors += ceilDiv(n->size, 64);
        }
        // Tested after each stream, so the start of the next one still fits 32 bits.
        if (regular > kMaxRegSect || miniSectors > kMaxRegSect)
            return STG_E_MEDIUMFULL;
    }
    const uint64_t miniStreamBytes = miniSectors * 64;
    const uint64_t miniStreamSectors = ceilDiv(miniStreamBytes, ss);
    const uint64_t dirSectors = ceilDiv(nEntries, ss / kDirEntrySize);
    const uint64_t miniFatSectors = ceilDiv(miniSectors, ss / 4);
    const uint64_t dataSectors = regular + miniStreamSectors + dirSectors + miniFatSectors;
    uint64_t nFat = 0, nDifat = 0;
    // The FAT must also describe its own sectors and those of the DIFAT, so the counts are
    // repeated until they settle. With 128 data sectors the passes give 1, then 2 for a total of
    // 129, then 2 again for 130. Counts do not shrink between passes, so the loop ends.
    for (;;) {
        uint64_t total = dataSectors + nFat + nDifat;
        uint64_t f = ceilDiv(total, ss / 4);
        // The header lists 109 FAT sectors and a DIFAT sector 127 more: 236 need one DIFAT sector,
        // 237 need two.
        uint64_t d = f > 109 ? ceilDiv(f - 109, ss / 4 - 1) : 0;
        if (f == nFat && d == nDifat)
            break;
        nFat = f;
        nDifat = d;
    }
    const uint64_t totalSectors = dataSectors + nFat + nDifat;
    if (totalSectors > kMaxRegSect)
        return STG_E_MEDIUMFULL;
    // These starts are running sums and must match the order of the sink.write calls below; moving
    // a section means changing both.
    const uint32_t miniStreamStart = uint32_t(regular);
    const uint32_t dirStart = uint32_t(regular + miniStreamSectors);
    const uint32_t miniFatStart = uint32_t(dirStart + dirSectors);
    const uint32_t fatStart = uint32_t(miniFatStart + miniFatSectors);
    const uint32_t difatStart = uint32_t(fatStart + nFat);

    // Header.
    uint8_t h[kHeaderSize] = {};
    std::memcpy(h, kSignature, 8);
    put16(h + 0x18, 0x003E);
    put16(h + 0x1A, 3);
    put16(h + 0x1C, 0xFFFE);
    put16(h + 0x1E, 9);
    put16(h + 0x20, kMiniShift);
    put32(h + 0x2C, uint32_t(nFat));
    put32(h + 0x30, dirStart);
    put32(h + 0x38, kMiniCutoff);
    put32(h + 0x3C, miniFatSectors ? miniFatStart : kEndOfChain);
    put32(h + 0x40, uint32_t(miniFatSectors));
    put32(h + 0x44, nDifat ? difatStart : kEndOfChain);
    put32(h + 0x48, uint32_t(nDifat));
    for (uint64_t i = 0; i < 109; ++i)
        put32(h + 0x4C + 4 * i, i < nFat ? uint32_t(fatStart + i) : kFreeSect);
    HRESULT hr = sink.write(h, sizeof h);
    if (FAILED(hr))
        return hr;

    // Stream data.
    std::vector<uint8_t> buf(1 << 20);
    const uint8_t zeros[512] = {};
    // Writes one stream and fills it up with zeros to a multiple of pad, so that the next one
    // begins on a sector boundary. Bytes that are not resident are read from the old image, which
    // therefore has to stay readable until the last stream is copied.
    auto copyStream = [&](Node* n, uint64_t pad) -> HRESULT {
        if (n->resident) {
            HRESULT r = sink.write(n->data.data(), n->data.size());
            if (FAILED(r))
                return r;
        } else {
            for (uint64_t pos = 0; pos < n->size;) {
                size_t want = size_t(std::min<uint64_t>(buf.size(), n->size - pos)), got = 0;
                HRESULT r = readStream(*n, pos, buf.data(), want, &got);
                if (FAILED(r))
                    return r;
                // The plan reserved room for the full size, so a short read is filled with zeros;
                // otherwise everything after it would shift.
                if (got < want)
                    std::memset(buf.data() + got, 0, want - got);
                r = sink.write(buf.data(), want);
                if (FAILED(r))
                    return r;
                pos += want;
            }
        }
        // A stream of 1000 bytes with pad 64 leaves a remainder of 40 and gets 24 zeros.
        uint64_t rem = n->size % pad;
        return rem ? sink.write(zeros, size_t(pad - rem)) : S_OK;
    };
    // This loop and the next visit the streams in the order and with the size tests of the sector
    // plan; a difference would make the recorded starts wrong.
    for (size_t i = 1; i < nEntries; ++i)
        if (order[i]->type == STGTY_STREAM && order[i]->size >= kMiniCutoff)
            if (FAILED(hr = copyStream(order[i], ss)))
                return hr;
    for (size_t i = 1; i < nEntries; ++i)
        if (order[i]->type == STGTY_STREAM && order[i]->size > 0 && order[i]->size < kMiniCutoff)
            if (FAILED(hr = copyStream(order[i], 64)))
                return hr;
    // The mini stream has to fill whole regular sectors: 3 mini sectors are 192 bytes and get 320
    // zeros.
    if (miniStreamBytes % ss)
        if (FAILED(hr = sink.write(zeros, size_t(ss - miniStreamBytes % ss))))
            return hr;

    // Directory.
    std::vector<uint8_t> dir(dirSectors * ss, 0);
    // Covers the unused slots of the last sector too, which stay zero apart from their links. With
    // 5 entries there are 2 sectors, so 3 of 8 slots are unused.
    for (size_t i = 0; i < dirSectors * (ss / kDirEntrySize); ++i) {
        uint8_t* e = dir.data() + i * kDirEntrySize;
        put32(e + 0x44, kNoStream);
        put32(e + 0x48, kNoStream);
        put32(e + 0x4C, kNoStream);
        if (i >= nEntries)
            continue;
        const Node* n = order[i];
        for (size_t c = 0; c < n->name.size(); ++c)
            put16(e + 2 * c, n->name[c]);
        // The length is in bytes and includes the terminator, which the zeroed buffer already
        // supplies: "Data" is stored as 10.
        put16(e + 0x40, uint16_t((n->name.size() + 1) * 2));
        e[0x42] = i == 0 ? 5 : uint8_t(n->type);
        e[0x43] = i == 0 ? 1 : color[i];
        put32(e + 0x44, i == 0 ? kNoStream : left[i]);
        put32(e + 0x48, i == 0 ? kNoStream : right[i]);
        put32(e + 0x4C, n->type == STGTY_STREAM ? kNoStream : child[i]);
        writeGuid(e + 0x50, n->clsid);
        put32(e + 0x60, n->stateBits);
        if (n->type == STGTY_STORAGE) {
            if (i != 0)
                writeTime(e + 0x64, n->ctime);
            writeTime(e + 0x6C, n->mtime);
        }
        // The root entry's start and size fields describe the mini stream.
        if (i == 0) {
            put32(e + 0x74, miniSectors ? miniStreamStart : kEndOfChain);
            put64(e + 0x78, miniStreamBytes);
        } else if (n->type == STGTY_STREAM) {
            // A mini sector number below the cutoff, a regular one from the cutoff on, and the
            // end-of-chain marker for an empty stream.
            put32(e + 0x74, start[i]);
            put64(e + 0x78, n->size);
        }
    }
    if (FAILED(hr = sink.write(dir.data(), dir.size())))
        return hr;

    // Mini FAT.
    std::vector<uint8_t> table(miniFatSectors * ss);
    for (size_t k = 0; k < table.size() / 4; ++k)
        put32(table.data() + 4 * k, kFreeSect);
    // Links count consecutive sectors: first 20 and count 3 put 21 and 22 into entries 20 and 21
    // and the end marker into entry 22. A count of 0 writes nothing.
    auto chainRun = [](uint8_t* t, uint64_t first, uint64_t count) {
        for (uint64_t k = 0; k < count; ++k)
            put32(t + 4 * (first + k), k + 1 < count ? uint32_t(first + k + 1) : kEndOfChain);
    };
    for (size_t i = 1; i < nEntries; ++i)
        if (order[i]->type == STGTY_STREAM && order[i]->size > 0 && order[i]->size < kMiniCutoff)
            chainRun(table.data(), start[i], ceilDiv(order[i]->size, 64));
    if (FAILED(hr = sink.write(table.data(), table.size())))
        return hr;

    // FAT.
    table.assign(nFat * ss, 0);
    for (size_t k = 0; k < table.size() / 4; ++k)
        put32(table.data() + 4 * k, kFreeSect);
    for (size_t i = 1; i < nEntries; ++i)
        if (order[i]->type == STGTY_STREAM && order[i]->size >= kMiniCutoff)
            chainRun(table.data(), start[i], ceilDiv(order[i]->size, ss));
    chainRun(table.data(), miniStreamStart, miniStreamSectors);
    chainRun(table.data(), dirStart, dirSectors);
    chainRun(table.data(), miniFatStart, miniFatSectors);
    // The sectors of the FAT and the DIFAT belong to no chain; their own markers keep them from
    // looking free.
    for (uint64_t k = 0; k < nFat; ++k)
        put32(table.data() + 4 * (fatStart + k), kFatSect);
    for (uint64_t k = 0; k < nDifat; ++k)
        put32(table.data() + 4 * (difatStart + k), kDifSect);
    if (FAILED(hr = sink.write(table.data(), table.size())))
        return hr;

    // DIFAT: the FAT sectors past the first 109, 127 to a sector, then the next DIFAT sector.
    if (nDifat) {
        table.assign(nDifat * ss, 0);
        const uint64_t per = ss / 4 - 1;
        for (uint64_t d = 0; d < nDifat; ++d) {
            uint8_t* s = table.data() + d * ss;
            for (uint64_t k = 0; k < per; ++k) {
                // The second DIFAT sector (d = 1) begins with FAT sector 109 + 127 = 236.
                uint64_t f = 109 + d * per + k;
                put32(s + 4 * k, f < nFat ? uint32_t(fatStart + f) : kFreeSect);
            }
            put32(s + 4 * per, d + 1 < nDifat ? uint32_t(difatStart + d + 1) : kEndOfChain);
        }
        if (FAILED(hr = sink.write(table.data(), table.size())))
            return hr;
    }
    *totalSize = (totalSectors + 1) * ss;

    // The tree now describes the new image: remember where each stream went.
    m_pendingOrder = std::move(order);
    m_pendingStarts = std::move(start);
    m_pendingMiniStart = miniStreamStart;
    m_pendingMiniSectors = miniStreamSectors;
    m_pendingMiniBytes = miniStreamBytes;
    return S_OK;
}

// Switches the nodes to the image just written, so it may run only after that image is in place.
// m_fat and m_miniFat are not rebuilt: writeImage resolved the nodes, whose chains no longer come
// from those tables.
void CompoundFile::adoptImage(ULONGLONG size)
{
    for (size_t i = 1; i < m_pendingOrder.size(); ++i) {
        Node* n = m_pendingOrder[i];
        if (n->type != STGTY_STREAM)
            continue;
        n->resident = false;
        // Swapping with an empty vector gives the memory back, which clear() alone would not do.
        std::vector<uint8_t>().swap(n->data);
        n->chain.clear();
        // Decided anew, since a stream may have crossed the cutoff since it was loaded.
        n->mini = n->size < kMiniCutoff;
        uint64_t count = n->size == 0 ? 0 : ceilDiv(n->size, n->mini ? 64 : 512);
        n->chain.reserve(count);
        for (uint64_t k = 0; k < count; ++k)
            n->chain.push_back(uint32_t(m_pendingStarts[i] + k));
    }
    m_miniStreamChain.clear();
    for (uint64_t k = 0; k < m_pendingMiniSectors; ++k)
        m_miniStreamChain.push_back(uint32_t(m_pendingMiniStart + k));
    m_miniStreamSize = m_pendingMiniBytes;
    // The written image has 512-byte sectors, even when the file was read as version 4 with 4096.
    m_shift = 9;
    m_fileSize = size;
    m_sectorCount = ceilDiv(size - 512, 512);
    m_pendingOrder.clear();
    m_pendingStarts.clear();
    m_baseEmpty = false;
    m_dirty = false;
}

// ---------------------------------------------------------------------------------------------
// Commit and revert

HRESULT CompoundFile::commit(DWORD flags)
{
    if (!writable())
        return STG_E_ACCESSDENIED;
    if ((flags & STGC_ONLYIFCURRENT) && !m_path.isEmpty() && !fileIsCurrent())
        return STG_E_NOTCURRENT;
    HRESULT hr = m_path.isEmpty() ? commitToLockBytes() : commitToFile();
    // The list holds bare node pointers. It is emptied after a failure as well, before a change of
    // the tree could leave them dangling.
    m_pendingOrder.clear();
    m_pendingStarts.clear();
    return hr;
}

HRESULT CompoundFile::commitToLockBytes()
{
    // The image is completed in memory first, because writeImage still reads unchanged streams
    // from the very lock bytes that are overwritten afterwards.
    MemorySink sink;
    ULONGLONG size = 0;
    HRESULT hr = writeImage(sink, &size);
    if (FAILED(hr))
        return hr;
    // Also cuts off the tail of a longer previous image.
    if (FAILED(hr = m_lb->SetSize(sink.bytes.size())))
        return hr;
    for (size_t off = 0; off < sink.bytes.size();) {
        ULONG chunk = ULONG(std::min<size_t>(sink.bytes.size() - off, 1u << 30)), n = 0;
        if (FAILED(hr = m_lb->WriteAt(off, sink.bytes.data() + off, chunk, &n)))
            return hr;
        off += chunk;
    }
    m_lb->Flush();
    adoptImage(size);
    return S_OK;
}

namespace {
// Copies the extended attributes of one file to another (ACLs of shared folders live there);
// attributes we may not set (another owner's, security labels) are skipped.
void copyExtendedAttributes(int from, int to)
{
    ssize_t len = ::flistxattr(from, nullptr, 0);
    if (len <= 0)
        return;
    std::vector<char> names(size_t(len) + 1);
    // The list may have changed since its length was asked, so the length is taken again from this
    // call.
    len = ::flistxattr(from, names.data(), names.size());
    if (len <= 0)
        return;
    std::vector<char> value;
    for (ssize_t i = 0; i < len;) {
        const char* name = names.data() + i;
        // The names lie one after another, each ended by a null, so the next one begins after this
        // terminator.
        i += ssize_t(std::strlen(name)) + 1;
        ssize_t n = ::fgetxattr(from, name, nullptr, 0);
        if (n < 0)
            continue;
        value.resize(size_t(n) + 1);
        n = ::fgetxattr(from, name, value.data(), value.size());
        if (n < 0)
            continue;
        ::fsetxattr(to, name, value.data(), size_t(n), 0);
    }
}
}  // namespace

// Builds the new image beside the target and renames it into place, so the path leads either to
// the complete old file or to the complete new one. Failures up to the rename go through fail,
// which removes the temporary file and leaves the target alone.
HRESULT CompoundFile::commitToFile()
{
    QFileInfo fi(m_path);
    // The temporary file needs the target's directory, as rename cannot move a file to another
    // file system.
    const QByteArray dir = fi.absolutePath().toLocal8Bit();
    const QByteArray target = m_path.toLocal8Bit();
    const QString tempPrefix = "." + fi.fileName() + ".";
    removeStaleTempFiles(fi.absolutePath(), tempPrefix);
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = dir + "/" + tempPrefix.toLocal8Bit() + QByteArray::number(QRandomGenerator::global()->generate(), 36) +
               ".tmp";
        // O_EXCL makes sure an existing file is not taken over; if the name is in use, another
        // random one is tried, up to 16 in all.
        fd = ::open(temp.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return hresultFromErrno(errno);
    }
    if (fd < 0)
        return STG_E_ACCESSDENIED;
    // Marks the file as in use, so that another process clearing stale temporary files leaves it
    // alone.
    lockTempFile(fd);
    // The argument is evaluated before the call, so close and unlink cannot disturb the errno
    // being reported.
    auto fail = [&](HRESULT why) {
        ::close(fd);
        ::unlink(temp.constData());
        m_pendingOrder.clear();
        return why;
    };
    FileSink sink(fd);
    ULONGLONG size = 0;
    HRESULT hr = writeImage(sink, &size);
    if (SUCCEEDED(hr))
        hr = sink.flush();
    if (FAILED(hr))
        return fail(hr);
    // The contents must reach the disk before the rename, or a crash could leave the name on an
    // incomplete file. A file that is deleted on release need not survive one.
    if (!m_deleteOnRelease && ::fsync(fd) != 0)
        return fail(hresultFromErrno(errno));
    struct stat old;
    if (m_fd >= 0 && ::fstat(m_fd, &old) == 0) {
        // The owner is changed before the mode, because chown may clear the set-id bits that
        // fchmod restores.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // another owner's file: it becomes ours, with its permissions
        }
        ::fchmod(fd, old.st_mode & 07777);
        copyExtendedAttributes(m_fd, fd);
    }
    // The new file carries our share locks before it gets the name.
    if (FAILED(hr = applyShareLocks(fd, m_mode)))
        return fail(hr);
    // Another program (a Windows station, or anything not taking our locks) may have saved the
    // file since we opened or last saved it: replacing it now would silently erase its changes.
    // A file that is gone is simply written again.
    {
        struct stat now;
        if (::stat(target.constData(), &now) == 0) {
            if (!sameFileId(now))
                return fail(STG_E_NOTCURRENT);
        } else if (errno != ENOENT) {
            return fail(hresultFromErrno(errno));
        }
    }
    // The temporary-file lock stays until the file is closed: a concurrent cleanup must not take
    // the file between here and the rename.
    if (::rename(temp.constData(), target.constData()) != 0)
        return fail(hresultFromErrno(errno));
    if (!m_deleteOnRelease) {
        // Syncing the directory makes the rename itself durable. A failure here is ignored, since
        // the new file already has its name.
        int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
    // The old file served as the source of unchanged streams until now, so its lock bytes are let
    // go only after the rename.
    m_lb->Release();
    m_lb = new FileLockBytes(fd);
    m_fd = fd;
    // Taken after the rename, which can alter the change time; an earlier snapshot would make the
    // next read fail with STG_E_NOTCURRENT.
    rememberFileId();
    adoptImage(size);
    return S_OK;
}

HRESULT CompoundFile::revert()
{
    // In direct mode there is no separate committed state to return to, so the call succeeds
    // without doing anything.
    if (!transacted())
        return S_OK;
    std::shared_ptr<Node> fresh;
    if (m_baseEmpty) {
        fresh = std::make_shared<Node>();
        fresh->type = STGTY_STORAGE;
    } else {
        // The stored image is parsed into a separate tree first; if that fails, the current tree
        // stays in place.
        HRESULT hr = parse(&fresh);
        if (FAILED(hr))
            return hr;
    }
    // Has to happen before the children are replaced, while the old nodes can still be reached
    // from the root.
    markReverted(*m_root);
    // The contents move into the existing root object instead of replacing it, so pointers to the
    // root remain valid.
    m_root->children = std::move(fresh->children);
    // The moved nodes still name the temporary root as parent, which is destroyed when this method
    // returns.
    for (auto& [k, c] : m_root->children)
        c->parent = m_root.get();
    m_root->hidden = std::move(fresh->hidden);
    for (auto& c : m_root->hidden)
        c->parent = m_root.get();
    m_root->clsid = fresh->clsid;
    m_root->stateBits = fresh->stateBits;
    m_root->ctime = fresh->ctime;
    m_root->mtime = fresh->mtime;
    m_dirty = false;
    return S_OK;
}

}  // namespace marlo::stg
