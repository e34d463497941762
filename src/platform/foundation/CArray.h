// CArray: a growable array of TYPE with the class library's semantics. Indexes
// outside the array throw CInvalidArgException instead of touching memory.
#pragma once
#include "platform/foundation/SerializeElements.h"

#include <algorithm>
#include <vector>

// Keeps its elements in a std::vector and adds checked signed indexes, growth on write and archive
// storage. Element access goes through Check, while the growing writers test for negative indexes
// themselves and widen the array through SetSize, which applies the growth step. Add is SetAtGrow
// at the current size. Serialize writes a count and the elements, and loads them back through
// ReadElements in bounded steps. Calls that grow the array can move the storage, so pointers and
// references taken earlier must not be kept across them.
template <class TYPE, class ARG_TYPE = const TYPE&> class CArray : public CObject {
public:
    CArray() = default;
    CArray(const CArray&) = delete;
    CArray& operator=(const CArray&) = delete;

    INT_PTR GetSize() const { return INT_PTR(m_data.size()); }
    INT_PTR GetCount() const { return INT_PTR(m_data.size()); }
    BOOL IsEmpty() const { return m_data.empty(); }
    // Gives -1 for an empty array, so a loop up to and including this bound runs zero times.
    INT_PTR GetUpperBound() const { return INT_PTR(m_data.size()) - 1; }

    // New elements are value-initialized (zero for numbers and pointers).
    void SetSize(INT_PTR nNewSize, INT_PTR nGrowBy = -1) {
        if (nNewSize < 0) AfxThrowInvalidArgException();
        // The default of -1 keeps the step set earlier; 0 hands growth back to the vector.
        if (nGrowBy >= 0) m_nGrowBy = nGrowBy;
        // With 10 elements, capacity 10 and a step of 16, SetSize(11) reserves max(11, 26) = 26,
        // so the next 15 single adds do not reallocate.
        if (size_t(nNewSize) > m_data.capacity() && m_nGrowBy > 0)
            m_data.reserve(std::max<size_t>(size_t(nNewSize), m_data.size() + size_t(m_nGrowBy)));
        m_data.resize(size_t(nNewSize));
    }
    void FreeExtra() { m_data.shrink_to_fit(); }
    // Keeps the capacity for refilling; FreeExtra asks for it to be given back.
    void RemoveAll() { m_data.clear(); }

    const TYPE& GetAt(INT_PTR nIndex) const { return m_data[Check(nIndex)]; }
    TYPE& GetAt(INT_PTR nIndex) { return m_data[Check(nIndex)]; }
    void SetAt(INT_PTR nIndex, ARG_TYPE newElement) { m_data[Check(nIndex)] = newElement; }
    const TYPE& ElementAt(INT_PTR nIndex) const { return m_data[Check(nIndex)]; }
    TYPE& ElementAt(INT_PTR nIndex) { return m_data[Check(nIndex)]; }
    const TYPE* GetData() const { return m_data.data(); }
    TYPE* GetData() { return m_data.data(); }
    const TYPE& operator[](INT_PTR nIndex) const { return GetAt(nIndex); }
    TYPE& operator[](INT_PTR nIndex) { return ElementAt(nIndex); }

    void SetAtGrow(INT_PTR nIndex, ARG_TYPE newElement) {
        if (nIndex < 0) AfxThrowInvalidArgException();
        if (size_t(nIndex) >= m_data.size()) {
            TYPE copy(newElement);   // the argument may live inside this array
            SetSize(nIndex + 1);
            m_data[size_t(nIndex)] = std::move(copy);
            return;
        }
        m_data[size_t(nIndex)] = newElement;
    }
    INT_PTR Add(ARG_TYPE newElement) {
        INT_PTR n = GetSize();
        SetAtGrow(n, newElement);
        return n;
    }
    INT_PTR Append(const CArray& src) {
        INT_PTR n = GetSize();
        if (&src == this) AfxThrowInvalidArgException();
        m_data.insert(m_data.end(), src.m_data.begin(), src.m_data.end());
        return n;
    }
    void Copy(const CArray& src) {
        if (&src != this) m_data = src.m_data;
    }

    // Inserting past the end grows the array up to the new elements.
    void InsertAt(INT_PTR nIndex, ARG_TYPE newElement, INT_PTR nCount = 1) {
        if (nIndex < 0 || nCount < 0) AfxThrowInvalidArgException();
        if (nCount == 0) return;
        // Copied first because both branches below can move or shift the element that newElement
        // refers to.
        TYPE copy(newElement);
        if (size_t(nIndex) >= m_data.size()) {
            // With 3 elements, inserting 2 at index 5 gives size 7: slots 3 and 4 stay
            // value-initialized, 5 and 6 receive the copy.
            SetSize(nIndex + nCount);
        } else {
            m_data.insert(m_data.begin() + nIndex, size_t(nCount), TYPE());
        }
        for (INT_PTR i = 0; i < nCount; ++i) m_data[size_t(nIndex + i)] = copy;
    }
    void InsertAt(INT_PTR nStartIndex, const CArray* pNewArray) {
        if (!pNewArray || nStartIndex < 0 || pNewArray == this) AfxThrowInvalidArgException();
        if (pNewArray->IsEmpty()) return;
        if (size_t(nStartIndex) > m_data.size()) SetSize(nStartIndex);
        m_data.insert(m_data.begin() + nStartIndex, pNewArray->m_data.begin(), pNewArray->m_data.end());
    }
    void RemoveAt(INT_PTR nIndex, INT_PTR nCount = 1) {
        // An nIndex equal to the size passes when nCount is 0, and nothing is removed.
        if (nIndex < 0 || nCount < 0 || nIndex + nCount > GetSize()) AfxThrowInvalidArgException();
        m_data.erase(m_data.begin() + nIndex, m_data.begin() + nIndex + nCount);
    }

    // Count, then the elements.
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) {
            ar.WriteCount(DWORD_PTR(m_data.size()));
            SerializeElements<TYPE>(ar, m_data.data(), GetSize());
        } else {
            DWORD_PTR n = ar.ReadCount();
            ReadElements(ar, n);
        }
    }

protected:
    size_t Check(INT_PTR nIndex) const {
        // The negative test comes first, since a negative index cast to size_t would become a huge
        // value. An empty array refuses every index.
        if (nIndex < 0 || size_t(nIndex) >= m_data.size()) AfxThrowInvalidArgException();
        return size_t(nIndex);
    }
    // Reads n elements, growing as they arrive so that a corrupt count cannot
    // claim memory the stream does not back.
    void ReadElements(CArchive& ar, DWORD_PTR n) {
        m_data.clear();
        constexpr DWORD_PTR kStep = 4096;
        for (DWORD_PTR done = 0; done < n;) {
            DWORD_PTR step = std::min(kStep, n - done);
            // For n = 10000 the steps are 4096, 4096 and 1808. The data pointer is fetched again
            // after each resize because the storage may have moved. If a read throws, the array
            // keeps the steps done so far plus the unfinished one.
            m_data.resize(size_t(done + step));
            SerializeElements<TYPE>(ar, m_data.data() + done, INT_PTR(step));
            done += step;
        }
    }

    std::vector<TYPE> m_data;
    INT_PTR m_nGrowBy = 0;
};
