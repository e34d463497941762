// CArchive: loads and stores values and object graphs in the persistent-object
// byte format of the Windows class library (little-endian, length-prefixed
// strings, class tags, back references), so stored files move between stations.
#pragma once
#include "platform/foundation/CException.h"
#include "platform/foundation/CFile.h"
#include "platform/foundation/CObject.h"
#include "platform/foundation/CString.h"

#include <bit>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class CArchive {
public:
    enum Mode { store = 0, load = 1, bNoFlushOnDelete = 2, bNoByteSwap = 4 };

    // nBufSize is a minimum; lpBuf is accepted for familiarity and not used.
    CArchive(CFile* pFile, UINT nMode, int nBufSize = 4096, void* lpBuf = nullptr);
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;
    // Flushes a storing archive unless bNoFlushOnDelete; errors are dropped here,
    // so callers that care call Close.
    ~CArchive();

    BOOL IsLoading() const { return (m_nMode & load) != 0; }
    BOOL IsStoring() const { return (m_nMode & load) == 0; }
    BOOL IsByteSwapping() const { return FALSE; }
    // Loading: no bytes left in the buffer (the file may still hold more).
    BOOL IsBufferEmpty() const { return m_lpBufCur == m_lpBufMax; }
    CFile* GetFile() const { return m_pFile; }

    // The schema of the object being read; a second call answers (UINT)-1.
    UINT GetObjectSchema();
    void SetObjectSchema(UINT nSchema) { m_nObjectSchema = nSchema; }

    // Raw bytes. Read answers how many it got (fewer only at the end of the file).
    UINT Read(void* lpBuf, UINT nMax);
    void Write(const void* lpBuf, UINT nMax);
    // Reads exactly nCount bytes or throws endOfFile.
    void EnsureRead(void* lpBuf, UINT nCount);

    // Storing: writes the buffer to the file. Loading: gives unread buffered
    // bytes back to the file, so it is positioned after the last value read.
    void Flush();
    void Close();
    void Abort();

    // Element counts: WORD, or 0xFFFF + DWORD, or 0xFFFF + 0xFFFFFFFF + 64-bit.
    void WriteCount(DWORD_PTR dwCount);
    DWORD_PTR ReadCount();

    // Object graphs.
    void WriteObject(const CObject* pOb);
    // Reads an object (a new one, a back reference, or nullptr). With
    // pClassRefRequested the object must be of that class or derived (else badClass).
    // A new object whose Serialize throws is deleted before the exception goes on, unless a
    // load is open (OwnedLoad), which keeps it; objects nested deeper than kMaxObjectDepth throw
    // genericException rather than exhaust the stack.
    static constexpr UINT kMaxObjectDepth = 2000;
    CObject* ReadObject(const CRuntimeClass* pClassRefRequested);
    void WriteClass(const CRuntimeClass* pClassRef);
    CRuntimeClass* ReadClass(const CRuntimeClass* pClassRefRequested = nullptr, UINT* pSchema = nullptr,
                             DWORD* pObTag = nullptr);
    void SerializeClass(const CRuntimeClass* pClassRef);
    // Registers an object as already written or read, for references to objects
    // that are stored outside this archive. NULL takes no index.
    void MapObject(const CObject* pOb);
    void SetStoreParams(UINT nHashSize = 2053, UINT nBlockSize = 128);
    void SetLoadParams(UINT nGrowBy = 1024);

    // Primitives, little-endian. BOOL and int are 4 bytes, bool and char 1.
    CArchive& operator<<(bool b) { return Put<BYTE>(b ? 1 : 0); }
    CArchive& operator<<(char ch) { return Put<BYTE>(BYTE(ch)); }
    CArchive& operator<<(signed char ch) { return Put<BYTE>(BYTE(ch)); }
    CArchive& operator<<(unsigned char by) { return Put<BYTE>(by); }
    CArchive& operator<<(short w) { return Put<WORD>(WORD(w)); }
    CArchive& operator<<(unsigned short w) { return Put<WORD>(w); }
    CArchive& operator<<(char16_t ch) { return Put<WORD>(WORD(ch)); }
    CArchive& operator<<(wchar_t ch) { return Put<WORD>(WORD(ch)); }
    CArchive& operator<<(int i) { return Put<DWORD>(DWORD(i)); }
    CArchive& operator<<(unsigned int u) { return Put<DWORD>(u); }
    // long is 8 bytes here and 4 in the stored format: a field names its width instead
    // (LONG, DWORD, LONGLONG, ULONGLONG), so these do not compile.
    CArchive& operator<<(long) = delete;
    CArchive& operator<<(unsigned long) = delete;
    CArchive& operator<<(long long l) { return Put<uint64_t>(uint64_t(l)); }
    CArchive& operator<<(unsigned long long l) { return Put<uint64_t>(uint64_t(l)); }
    CArchive& operator<<(float f) { return Put<DWORD>(std::bit_cast<DWORD>(f)); }
    CArchive& operator<<(double d) { return Put<uint64_t>(std::bit_cast<uint64_t>(d)); }
    CArchive& operator<<(const CObject* pOb) { WriteObject(pOb); return *this; }
    // Text literals go as strings, never as a pointer's truth value.
    CArchive& operator<<(const char16_t* s);

    CArchive& operator>>(bool& b) { b = Get<BYTE>() != 0; return *this; }
    CArchive& operator>>(char& ch) { ch = char(Get<BYTE>()); return *this; }
    CArchive& operator>>(signed char& ch) { ch = static_cast<signed char>(Get<BYTE>()); return *this; }
    CArchive& operator>>(unsigned char& by) { by = Get<BYTE>(); return *this; }
    CArchive& operator>>(short& w) { w = short(Get<WORD>()); return *this; }
    CArchive& operator>>(unsigned short& w) { w = Get<WORD>(); return *this; }
    CArchive& operator>>(char16_t& ch) { ch = char16_t(Get<WORD>()); return *this; }
    CArchive& operator>>(wchar_t& ch) { ch = wchar_t(Get<WORD>()); return *this; }
    CArchive& operator>>(int& i) { i = int(Get<DWORD>()); return *this; }
    CArchive& operator>>(unsigned int& u) { u = Get<DWORD>(); return *this; }
    CArchive& operator>>(long&) = delete;
    CArchive& operator>>(unsigned long&) = delete;
    CArchive& operator>>(long long& l) { l = static_cast<long long>(Get<uint64_t>()); return *this; }
    CArchive& operator>>(unsigned long long& l) { l = Get<uint64_t>(); return *this; }
    CArchive& operator>>(float& f) { f = std::bit_cast<float>(Get<DWORD>()); return *this; }
    CArchive& operator>>(double& d) { d = std::bit_cast<double>(Get<uint64_t>()); return *this; }
    CArchive& operator>>(CObject*& pOb) { pOb = ReadObject(nullptr); return *this; }
    CArchive& operator>>(const CObject*& pOb) { pOb = ReadObject(nullptr); return *this; }

    // Strings in the class library's form (see AfxWriteStringLength).
    void WriteCString(const CString& s);
    void ReadCString(CString& s);

    // Slots of the load map so far (classes and objects): a read that adds none returned an
    // object read before.
    DWORD GetLoadedCount() const { return DWORD(m_loadArray.size()); }
    // Whether the object was first read after the map held `before` slots (it is not a back
    // reference to an object read earlier); never for the null object.
    BOOL ReadSince(DWORD before, const CObject* pOb) const;
    // A reader that frees an object it read clears its slot first, so that a later back
    // reference to it reads as the null object and not as freed memory.
    void ForgetLoadedObject(const CObject* pOb);
    // A reader that frees an object together with what was read inside it marks every object
    // slot from `first` on gone, as a failed read does: a later back reference to any of them
    // is refused as a broken archive rather than handing back freed memory.
    void ForgetLoadedFrom(DWORD first);
    // Marks gone, as above, the object slots from `first` on that name an object freed since.
    void ForgetFreedObjects(DWORD first, const CFreedObjects& freed);
    // Frees an object this archive read and nobody else holds, with what its destructor frees:
    // its own slot reads as the null object from now on, and the slots of the objects freed
    // with it (read from `readFrom` on) are marked gone. Objects read inside it that live on
    // elsewhere (in a pool, in a list) keep their slots.
    void DeleteLoadedObject(CObject* pOb, DWORD readFrom);
    // Objects read inside an object whose read failed that its freeing did not free: their
    // slots are gone like those of the freed ones, yet they are alive. Only compared by who
    // takes them; the caller that takes them frees them or knows who holds them.
    struct LoadedObject {
        CObject* p;
        const CRuntimeClass* cls; // the class it was read as
    };
    // Taking them makes them the taker's: those nobody takes are freed when the archive is closed
    // or destroyed (in the order they were read, each once).
    std::vector<LoadedObject> TakeFailedReadSurvivors() { return std::exchange(m_failedReadSurvivors, {}); }
    // An object just read that a longer-lived owner now holds (a document's pool of descriptions):
    // a failed read around it leaves it to that owner, it is no survivor and no object of the
    // open load.
    void HandOverLoaded(const CObject* pOb);
    // Everything the archive makes while an OwnedLoad is open belongs to that load until its
    // reader has taken what it keeps. A read that fails inside frees nothing: its object and
    // what was read inside it stay the load's (their slots are gone, so no later back reference
    // reaches them). The load frees what its reader did not keep in one place, each object once,
    // after every object it made has let go of its links to them (CObject::LetGoOfLoaded): all
    // of it when the load ends without Commit, as when its reader's read fails.
    class OwnedLoad {
    public:
        explicit OwnedLoad(CArchive& ar);
        ~OwnedLoad();
        OwnedLoad(const OwnedLoad&) = delete;
        OwnedLoad& operator=(const OwnedLoad&) = delete;

        // Frees the objects of reads that failed inside whose failure a reader caught and went
        // on (what was read inside them too, unless a longer-lived owner took it).
        void FreeFailedReads();
        // Frees these objects of the load; the load-map slots naming them read as none. While
        // every object is alive, each that goes lets go of every object the load made and each
        // that stays lets go of those that go: no destructor reaches an object of the load, and
        // each going object is freed once, by the load.
        void Free(const std::unordered_set<const CObject*>& going);
        // The live objects the load made that none of `roots` holds: an object is held when it
        // is a root, or when an object that is held read it and owns it (CObject::OwnsLoaded).
        // The objects of failed reads are never held.
        std::unordered_set<const CObject*> Unheld(const std::unordered_set<const CObject*>& roots) const;
        // The object with what it owns of the objects read inside it, and theirs in turn.
        std::unordered_set<const CObject*> WithOwned(const CObject* pOb) const;
        // The object of the load that read this one and owns it; none for an object read at the
        // load's top level, one no reader owns or one the load did not make.
        CObject* OwnerOf(const CObject* pOb) const;
        // Whether the load made this object and it is alive.
        BOOL Made(const CObject* pOb) const { return m_objects.Contains(pOb); }
        // The live objects the load made from its start (or since it had made `from`), in the
        // order they were made.
        std::vector<CObject*> GetObjects(size_t from = 0) const { return m_objects.GetAlive(from); }
        // How many objects the load has made so far (freed ones included).
        size_t GetMadeCount() const { return m_objects.GetAddedCount(); }
        // What is left belongs to those who hold it now; the load frees nothing any more.
        void Commit();

    private:
        friend class CArchive;
        // An object of the load freed by anyone but the load (an owner's destructor): a load-map
        // slot that still names it is marked gone, so a later back reference is refused.
        class Objects : public CLoadedObjects {
        public:
            explicit Objects(OwnedLoad& load) : m_load(load) {}

        protected:
            void OnFreed(const CObject* p, size_t place) override;

        private:
            OwnedLoad& m_load;
        };
        CArchive& m_ar;
        Objects m_objects{*this};
        std::vector<bool> m_failed;      // by the place an object was made
        std::vector<size_t> m_slotOf;    // by place: the load-map slot, npos once rolled back
        std::vector<size_t> m_parentOf;  // by place: the place of the object it was read inside
        OwnedLoad* m_pOuter;
        bool m_committed = false;
    };
    // The innermost open load; none when no load is open.
    OwnedLoad* GetLoad() const { return m_pLoad; }
    // Whether the object's own read is still under way (the read asking is inside it).
    BOOL IsBeingRead(const CObject* pOb) const;
    // The object whose read reads the object being read now; none at the outermost level.
    CObject* GetEnclosingRead() const { return m_reading.size() >= 2 ? m_reading[m_reading.size() - 2] : nullptr; }
    // The class an object slot's object was read (or mapped) as, without touching the object:
    // whether the object is still alive is the reader's to know. None for other slots.
    const CRuntimeClass* GetLoadedObjectClass(DWORD index) const
    {
        return index < m_loadArray.size() && !m_loadArray[index].isClass && m_loadArray[index].p
                   ? m_loadArray[index].cls
                   : nullptr;
    }
    // The object of a load-map slot; none for a class slot, a forgotten object or an index
    // past the map.
    CObject* GetLoadedObject(DWORD index) const
    {
        return index < m_loadArray.size() && !m_loadArray[index].isClass ? static_cast<CObject*>(m_loadArray[index].p)
                                                                          : nullptr;
    }

    // The class of a load-map slot; none for an object slot or an index past the map.
    const CRuntimeClass* GetLoadedClass(DWORD index) const
    {
        return index < m_loadArray.size() && m_loadArray[index].isClass
                   ? static_cast<const CRuntimeClass*>(m_loadArray[index].p)
                   : nullptr;
    }

    // Loading: the file position of the next byte to be read, and a move to another position
    // (inside the bytes still buffered without reading again).
    ULONGLONG GetLoadPosition() const;
    void SeekLoad(ULONGLONG position);
    // Loading: TRUE when no byte is left, neither buffered nor in the file.
    BOOL IsLoadAtEnd() const;

    // A reader that tries a reading and may take it back: the load map as it stands, and the
    // return to it (slots added since are dropped without freeing what they name; the one who
    // tried frees the objects it read).
    struct LoadMark {
        size_t nSlots = 0;
        DWORD mapCount = 0;
        std::unordered_map<const CRuntimeClass*, UINT> schemas;
    };
    LoadMark MarkLoad() const { return {m_loadArray.size(), m_nMapCount, m_schemaMap}; }
    void RollbackLoad(const LoadMark& mark);
    // Slots taken by a record written outside this archive's object encoding (empty object
    // slots when loading, numbers skipped when storing), so later numbers stay those of the file.
    void ReserveSlots(UINT n);

    // The document the archive belongs to, for objects that need their owner.
    CObject* m_pDocument = nullptr;
    CString m_strFileName;

private:
    template <class T> static T ToLE(T v) {
        if constexpr (std::endian::native == std::endian::big) {
            T r{};
            for (size_t i = 0; i < sizeof(T); ++i) r = T((r << 8) | ((v >> (8 * i)) & 0xFF));
            return r;
        }
        return v;
    }
    template <class T> CArchive& Put(T v) {
        if (!IsStoring()) ThrowNotStoring();
        if (size_t(m_lpBufMax - m_lpBufCur) < sizeof(T)) FlushBuffer();
        v = ToLE(v);
        std::memcpy(m_lpBufCur, &v, sizeof(T));
        m_lpBufCur += sizeof(T);
        return *this;
    }
    template <class T> T Get() {
        if (!IsLoading()) ThrowNotLoading();
        if (size_t(m_lpBufMax - m_lpBufCur) < sizeof(T)) FillBuffer(sizeof(T));
        T v;
        std::memcpy(&v, m_lpBufCur, sizeof(T));
        m_lpBufCur += sizeof(T);
        return ToLE(v);
    }

    [[noreturn]] void ThrowNotStoring() const;
    [[noreturn]] void ThrowNotLoading() const;
    [[noreturn]] void Throw(int cause) const;
    // Writes out the bytes stored so far (storing).
    void FlushBuffer();
    // Makes at least nBytesNeeded bytes available or throws endOfFile (loading).
    void FillBuffer(size_t nBytesNeeded);
    // Reads more into the buffer; answers whether any byte came.
    bool FillSome();
    void CheckCount();

    struct LoadSlot {
        void* p;
        bool isClass;
        const CRuntimeClass* cls = nullptr; // an object's class as read
        bool handedOver = false;            // held by a longer-lived owner (HandOverLoaded)
    };
    // Frees the failed-read survivors nobody took.
    void FreeUntakenSurvivors();

    // Index of every object and class stored so far: open addressing on the
    // pointer, as stores of large graphs spend most of their time here.
    class PtrIndexMap {
    public:
        // The index of p, or 0 (never a valid index) when p is not in the map.
        DWORD Find(const void* p) const {
            if (m_slots.empty()) return 0;
            for (size_t i = Hash(p);; i = (i + 1) & m_mask) {
                if (m_slots[i].key == p) return m_slots[i].index;
                if (!m_slots[i].key) return 0;
            }
        }
        void Set(const void* p, DWORD index) {
            if ((m_count + 1) * 2 > m_slots.size()) Grow();
            size_t i = Hash(p);
            while (m_slots[i].key && m_slots[i].key != p) i = (i + 1) & m_mask;
            if (!m_slots[i].key) ++m_count;
            m_slots[i] = {p, index};
        }
        void Reserve(size_t n) {
            while (m_slots.size() < n * 2) Grow();
        }

    private:
        struct Slot {
            const void* key;
            DWORD index;
        };
        size_t Hash(const void* p) const {
            return size_t((uint64_t(reinterpret_cast<uintptr_t>(p)) * 0x9E3779B97F4A7C15ull) >> 20) & m_mask;
        }
        void Grow() {
            std::vector<Slot> old;
            old.swap(m_slots);
            m_slots.assign(old.empty() ? 64 : old.size() * 2, Slot{nullptr, 0});
            m_mask = m_slots.size() - 1;
            m_count = 0;
            for (const Slot& s : old)
                if (s.key) Set(s.key, s.index);
        }
        std::vector<Slot> m_slots;
        size_t m_mask = 0;
        size_t m_count = 0;
    };

    CFile* m_pFile;
    UINT m_nMode;
    UINT m_nObjectSchema = UINT(-1);
    DWORD m_nMapCount = 1;   // index 0 stands for the null object
    UINT m_nDepth = 0;       // objects being read inside one another
    std::unique_ptr<BYTE[]> m_buffer;
    size_t m_nBufSize;
    BYTE* m_lpBufCur;
    BYTE* m_lpBufMax;
    BYTE* m_lpBufStart;
    PtrIndexMap m_storeMap;
    std::vector<LoadSlot> m_loadArray;
    std::vector<LoadedObject> m_failedReadSurvivors;
    std::vector<CObject*> m_reading; // objects whose Serialize is under way, outermost first
    OwnedLoad* m_pLoad = nullptr;    // the innermost open load
    std::unordered_map<const CRuntimeClass*, UINT> m_schemaMap;
};

// String lengths as the class library writes them: a BYTE below 0xFF, else 0xFF
// and a WORD below 0xFFFE, else 0xFF 0xFFFF and a DWORD below 0xFFFFFFFF, else
// also a 64-bit length. UTF-16 text is marked by 0xFF 0xFFFE in front.
void AfxWriteStringLength(CArchive& ar, ULONGLONG nLength, BOOL bUnicode);
// Answers the length and sets nCharSize to 1 (ANSI bytes) or 2 (UTF-16 units).
ULONGLONG AfxReadStringLength(CArchive& ar, int& nCharSize);

inline CArchive& operator<<(CArchive& ar, const CString& s) { ar.WriteCString(s); return ar; }
inline CArchive& operator>>(CArchive& ar, CString& s) { ar.ReadCString(s); return ar; }
