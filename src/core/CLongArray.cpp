/*
 * Holds the values in one owned block, with the size in use kept apart from the capacity. SetSize
 * alone allocates or frees it, and growing, inserting and loading go through it. Removal only
 * moves values down and lowers the size, so old values can remain behind the end.
 */
#include "core/CLongArray.h"

#include <algorithm>

IMPLEMENT_SERIAL(CLongArray, CObject, 0)

void CLongArray::SetSize(int n, int growBy) {
    if (growBy != -1) m_nGrowBy = growBy;
    if (n < 0) n = 0;
    if (n == 0) {
        m_pData.reset();
        m_nSize = m_nMaxSize = 0;
        return;
    }
    if (!m_pData) {
        m_pData.reset(new LONG[size_t(n)]());
        m_nSize = m_nMaxSize = n;
        return;
    }
    if (n <= m_nMaxSize) {
        // Slots between the old and new size may still hold removed values, so they are cleared
        // here.
        if (n > m_nSize) std::fill(m_pData.get() + m_nSize, m_pData.get() + n, 0);
        m_nSize = n;
        return;
    }
    // Added in 64 bits so the sum cannot overflow. With capacity 10 and step 4, a request for 12
    // allocates 14, and one for 20 allocates exactly 20.
    int64_t grown = int64_t(m_nMaxSize) + std::max(m_nGrowBy, 0);
    int capacity = grown > n ? int(std::min<int64_t>(grown, INT32_MAX)) : n;
    std::unique_ptr<LONG[]> data(new LONG[size_t(capacity)]());
    std::copy(m_pData.get(), m_pData.get() + m_nSize, data.get());
    m_pData = std::move(data);
    m_nSize = n;
    m_nMaxSize = capacity;
}

void CLongArray::SetAtGrow(int i, LONG v) {
    if (i < 0) return;
    if (i >= m_nSize) SetSize(i + 1);
    m_pData[i] = v;
}

void CLongArray::InsertAt(int i, LONG v, int count) {
    if (i < 0 || count <= 0) return;
    // Inserting past the end leaves zeros in the gap: size 3, index 5 and count 2 give size 7,
    // with elements 3 and 4 zero.
    if (i >= m_nSize) {
        SetSize(i + count);
    } else {
        int old = m_nSize;
        SetSize(m_nSize + count);
        // The ranges can overlap, so the tail is moved from its last element back.
        std::move_backward(m_pData.get() + i, m_pData.get() + old, m_pData.get() + old + count);
    }
    std::fill(m_pData.get() + i, m_pData.get() + i + count, v);
}

void CLongArray::RemoveAt(int i, int count) {
    if (i < 0 || count <= 0 || i >= m_nSize) return;
    count = std::min(count, m_nSize - i);
    std::move(m_pData.get() + i + count, m_pData.get() + m_nSize, m_pData.get() + i);
    m_nSize -= count;
}

void CLongArray::Sort() {
    if (m_nSize > 1) std::stable_sort(m_pData.get(), m_pData.get() + m_nSize);
}

void CLongArray::RemoveDuplicates() {
    int kept = 0;
    for (int i = 0; i < m_nSize; ++i) {
        // Searches only the values already kept, so first occurrences stay in order: 5, 3, 5, 1
        // becomes 5, 3, 1.
        if (std::find(m_pData.get(), m_pData.get() + kept, m_pData[i]) == m_pData.get() + kept)
            m_pData[kept++] = m_pData[i];
    }
    m_nSize = kept;
}

void CLongArray::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        WORD count = WORD(std::min(m_nSize, 0xFFFF)); // the count and the values written always agree
        ar << count;
        for (int i = 0; i < count; ++i) ar << int(m_pData[i]);
    } else {
        WORD count = 0;
        ar >> count;
        SetSize(count);
        for (int i = 0; i < count; ++i) {
            int v = 0;
            ar >> v;
            m_pData[i] = v;
        }
    }
}
