// A serialisable array of signed 32-bit values.
#pragma once
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CObject.h"

#include <memory>

class CLongArray : public CObject {
    DECLARE_SERIAL(CLongArray)
public:
    CLongArray() = default;
    ~CLongArray() override = default;

    int GetSize() const { return m_nSize; }
    int GetCount() const { return m_nSize; }
    BOOL IsEmpty() const { return m_nSize == 0; }
    LONG GetAt(int i) const { return i >= 0 && i < m_nSize ? m_pData[i] : 0; }
    void SetAt(int i, LONG v) { if (i >= 0 && i < m_nSize) m_pData[i] = v; }
    LONG operator[](int i) const { return GetAt(i); }
    const LONG* GetData() const { return m_pData.get(); }

    // growBy -1 keeps the current growth step. New elements are zero.
    void SetSize(int n, int growBy = -1);
    void SetAtGrow(int i, LONG v);
    int Add(LONG v) { SetAtGrow(m_nSize, v); return m_nSize - 1; }
    void InsertAt(int i, LONG v, int count = 1);
    void RemoveAt(int i, int count = 1);
    void RemoveAll() { SetSize(0); }
    void Sort();
    void RemoveDuplicates();

    // A 16-bit count, then the values. More than 65535 values store the first 65535.
    void Serialize(CArchive& ar) override;

private:
    std::unique_ptr<LONG[]> m_pData;
    int m_nSize = 0;
    int m_nMaxSize = 0;
    int m_nGrowBy = 0;
};
