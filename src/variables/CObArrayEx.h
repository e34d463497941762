// An object array with a one-byte flag kept for its owner. Destruction leaves the elements
// alone; the operations that delete elements do so only when asked.
#pragma once
#include "platform/foundation/Collections.h"

class CObArrayEx : public CObArray {
    DECLARE_SERIAL(CObArrayEx)
public:
    CObArrayEx() = default;
    ~CObArrayEx() override = default;

    using CObArray::Add;
    // Without repeats: the first index holding the object when there is one; otherwise the
    // object is appended and its new index answered.
    INT_PTR Add(CObject* object, BOOL bAllowRepeats);
    // The first index at or after start that holds the object, or -1.
    INT_PTR Find(const CObject* object, INT_PTR start = 0) const;
    // Deletes the element that was there (when not none), then stores the new one.
    void SetAt(INT_PTR index, CObject* object);
    using CObArray::RemoveAt;
    void RemoveAt(INT_PTR index, INT_PTR count, BOOL bDelete);
    using CObArray::RemoveAll;
    void RemoveAll(BOOL bDelete);
    BYTE GetFlag() const { return m_bFlag; }
    void SetFlag(BYTE flag) { m_bFlag = flag; }

    void Serialize(CArchive& ar) override;

private:
    BYTE m_bFlag = 0;
};
