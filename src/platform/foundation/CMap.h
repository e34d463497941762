// CMap: a hash map with the class library's layout: a fixed table of buckets
// (17 unless InitHashTable says otherwise), new entries at the head of their
// bucket, iteration bucket by bucket. Keeping that layout keeps iteration order,
// and with it the order in which stored maps are written, the same as on Windows.
#pragma once
#include "platform/foundation/SerializeElements.h"

#include <bit>
#include <cstddef>
#include <cstdlib>
#include <type_traits>

// Hash of the template CMap: the "minimal standard" generator step on the key.
template <class ARG_KEY> inline UINT HashKey(ARG_KEY key) {
    if constexpr (std::is_integral_v<ARG_KEY> && sizeof(ARG_KEY) == 8) {
        // 64-bit keys: both halves count, as in the stored format's order of pairs
        const uint64_t v = uint64_t(key);
        return HashKey<DWORD>(DWORD(v & 0xFFFFFFFFu)) ^ HashKey<DWORD>(DWORD(v >> 32));
    } else {
        long v = long(int32_t(uint32_t(uintptr_t(key))));
        ldiv_t h = ldiv(v, 127773);
        h.rem = 16807 * h.rem - 2836 * h.quot;
        if (h.rem < 0) h.rem += 2147483647;
        return UINT(h.rem);
    }
}

namespace marlo {

// Hash of the string maps: h = h * 33 + unit, over the text's UTF-16 units.
struct StringKeyHash {
    UINT operator()(LPCTSTR key) const {
        if (!key) AfxThrowInvalidArgException();
        UINT h = 0;
        while (*key) h = (h << 5) + h + *key++;
        return h;
    }
    UINT operator()(const CString& key) const {
        UINT h = 0;
        for (QChar c : key.qstr()) {
            if (c.unicode() == 0) break;
            h = (h << 5) + h + c.unicode();
        }
        return h;
    }
};
// Hash of the pointer and WORD maps: the key shifted right by four bits.
struct ShiftKeyHash {
    template <class K> UINT operator()(K key) const {
        if constexpr (std::is_pointer_v<K>) return UINT(reinterpret_cast<uintptr_t>(key) >> 4);
        else return UINT(key) >> 4;
    }
};
struct TemplateKeyHash {
    template <class K> UINT operator()(const K& key) const {
        // Text keys hash by their characters, whether held as CString or as LPCTSTR.
        if constexpr (std::is_same_v<K, CString>) return StringKeyHash()(key);
        else if constexpr (std::is_convertible_v<K, LPCTSTR>) return StringKeyHash()(LPCTSTR(key));
        else return HashKey<K>(key);
    }
};

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE, class HASH>
class HashMap : public CObject {
public:
    // The public view of an entry.
    struct CPair {
        const KEY key;
        VALUE value;
    };
    struct CAssoc : CPair {
        CAssoc* pNext;
        UINT nHashValue;
    };

    explicit HashMap(INT_PTR nBlockSize = 10) { (void)nBlockSize; }
    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;
    ~HashMap() override {
        RemoveAll();
    }

    INT_PTR GetCount() const { return m_nCount; }
    INT_PTR GetSize() const { return m_nCount; }
    BOOL IsEmpty() const { return m_nCount == 0; }
    UINT GetHashTableSize() const { return m_nHashTableSize; }

    // Sets the number of buckets; only allowed while the map is empty.
    void InitHashTable(UINT hashSize, BOOL bAllocNow = TRUE) {
        if (m_nCount != 0 || hashSize == 0) AfxThrowInvalidArgException();
        delete[] m_pHashTable;
        m_pHashTable = nullptr;
        delete[] m_pUsed;
        m_pUsed = nullptr;
        m_nHashTableSize = hashSize;
        if (bAllocNow) {
            m_pHashTable = new CAssoc*[hashSize]();
            m_pUsed = new uint64_t[UsedWords()]();
        }
    }

    BOOL Lookup(ARG_KEY key, VALUE& rValue) const {
        UINT nBucket, nHash;
        CAssoc* p = GetAssocAt(key, nBucket, nHash);
        if (!p) return FALSE;
        rValue = p->value;
        return TRUE;
    }
    BOOL LookupKey(ARG_KEY key, KEY& rKey) const {
        UINT nBucket, nHash;
        CAssoc* p = GetAssocAt(key, nBucket, nHash);
        if (!p) return FALSE;
        rKey = p->key;
        return TRUE;
    }
    // The value of key, added (value-initialized) when absent.
    VALUE& operator[](ARG_KEY key) {
        UINT nBucket, nHash;
        CAssoc* p = GetAssocAt(key, nBucket, nHash);
        if (!p) {
            if (!m_pHashTable) InitHashTable(m_nHashTableSize);
            p = new CAssoc{{KEY(key), VALUE()}, m_pHashTable[nBucket], nHash};
            m_pHashTable[nBucket] = p;
            m_pUsed[nBucket / 64] |= uint64_t(1) << (nBucket % 64);
            ++m_nCount;
        }
        return p->value;
    }
    void SetAt(ARG_KEY key, ARG_VALUE newValue) { (*this)[key] = newValue; }
    BOOL RemoveKey(ARG_KEY key) {
        if (!m_pHashTable) return FALSE;
        UINT nHash = HASH()(key);
        const UINT nBucket = nHash % m_nHashTableSize;
        CAssoc** pp = &m_pHashTable[nBucket];
        for (CAssoc* p = *pp; p; pp = &p->pNext, p = p->pNext) {
            if (p->key == key) {
                *pp = p->pNext;
                delete p;
                if (!m_pHashTable[nBucket])
                    m_pUsed[nBucket / 64] &= ~(uint64_t(1) << (nBucket % 64));
                --m_nCount;
                return TRUE;
            }
        }
        return FALSE;
    }
    void RemoveAll() {
        if (m_pHashTable) {
            for (UINT b = 0; b < m_nHashTableSize; ++b) {
                for (CAssoc* p = m_pHashTable[b]; p;) {
                    CAssoc* next = p->pNext;
                    delete p;
                    p = next;
                }
            }
        }
        delete[] m_pHashTable;
        m_pHashTable = nullptr;
        delete[] m_pUsed;
        m_pUsed = nullptr;
        m_nCount = 0;
    }

    POSITION GetStartPosition() const { return m_nCount == 0 ? nullptr : BeforeStart(); }
    // The entry at rNextPosition; rNextPosition moves on (nullptr after the last).
    void GetNextAssoc(POSITION& rNextPosition, KEY& rKey, VALUE& rValue) const {
        CAssoc* p = Step(rNextPosition);
        rKey = p->key;
        rValue = p->value;
    }
    // MFC's CPair iteration: PGetFirstAssoc / PGetNextAssoc / PLookup.
    CPair* PLookup(ARG_KEY key) {
        UINT nBucket, nHash;
        return AsPair(GetAssocAt(key, nBucket, nHash));
    }
    const CPair* PLookup(ARG_KEY key) const {
        UINT nBucket, nHash;
        return AsPair(GetAssocAt(key, nBucket, nHash));
    }
    CPair* PGetFirstAssoc() { return AsPair(First()); }
    const CPair* PGetFirstAssoc() const { return AsPair(First()); }
    CPair* PGetNextAssoc(const CPair* pPair) { return AsPair(Next(FromPair(pPair))); }
    const CPair* PGetNextAssoc(const CPair* pPair) const { return AsPair(Next(FromPair(pPair))); }

    // Count, then key and value of each entry in iteration order.
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) {
            ar.WriteCount(DWORD_PTR(m_nCount));
            for (CAssoc* p = First(); p; p = Next(p)) {
                KEY k = p->key;
                SerializeElements<KEY>(ar, &k, 1);
                SerializeElements<VALUE>(ar, &p->value, 1);
            }
        } else {
            for (DWORD_PTR n = ar.ReadCount(); n; --n) {
                KEY k{};
                VALUE v{};
                SerializeElements<KEY>(ar, &k, 1);
                SerializeElements<VALUE>(ar, &v, 1);
                SetAt(k, v);
            }
        }
    }

protected:
    static POSITION BeforeStart() { return reinterpret_cast<POSITION>(intptr_t(-1)); }
    static CPair* AsPair(CAssoc* p) { return p; }
    static CAssoc* FromPair(const CPair* pPair) {
        if (!pPair) AfxThrowInvalidArgException();
        return static_cast<CAssoc*>(const_cast<CPair*>(pPair));
    }

    CAssoc* GetAssocAt(ARG_KEY key, UINT& nBucket, UINT& nHash) const {
        nHash = HASH()(key);
        nBucket = nHash % m_nHashTableSize;
        if (!m_pHashTable) return nullptr;
        for (CAssoc* p = m_pHashTable[nBucket]; p; p = p->pNext)
            if (p->nHashValue == nHash && p->key == key) return p;
        return nullptr;
    }
    UINT UsedWords() const { return (m_nHashTableSize + 63) / 64; }
    // The head of the first bucket from b on that holds an entry: found through the bits of the
    // buckets in use, so a large table with few entries is walked in a few steps.
    CAssoc* FirstFrom(UINT b) const {
        if (!m_pHashTable) return nullptr;
        const UINT words = UsedWords();
        for (UINT w = b / 64; w < words; ++w) {
            uint64_t bits = m_pUsed[w];
            if (w == b / 64) bits &= ~uint64_t(0) << (b % 64);
            if (bits) return m_pHashTable[w * 64 + UINT(std::countr_zero(bits))];
        }
        return nullptr;
    }
    CAssoc* First() const { return FirstFrom(0); }
    CAssoc* Next(const CAssoc* p) const {
        if (p->pNext) return p->pNext;
        return FirstFrom(p->nHashValue % m_nHashTableSize + 1);
    }
    CAssoc* Step(POSITION& rNextPosition) const {
        CAssoc* p = rNextPosition == BeforeStart() ? First() : reinterpret_cast<CAssoc*>(rNextPosition);
        if (!p) AfxThrowInvalidArgException();
        rNextPosition = reinterpret_cast<POSITION>(Next(p));
        return p;
    }

    CAssoc** m_pHashTable = nullptr;
    // One bit a bucket, set while the bucket holds an entry.
    uint64_t* m_pUsed = nullptr;
    UINT m_nHashTableSize = 17;
    INT_PTR m_nCount = 0;
};

} // namespace marlo

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CMap : public marlo::HashMap<KEY, ARG_KEY, VALUE, ARG_VALUE, marlo::TemplateKeyHash> {
public:
    using marlo::HashMap<KEY, ARG_KEY, VALUE, ARG_VALUE, marlo::TemplateKeyHash>::HashMap;
};
