// The printer-specific block of a drawing object: bytes a thermal-printer driver keeps for the
// object, sized and filled by the document's printer and handed back to it before the object
// is drawn. The category (the kind of object for the driver) is not stored.
#pragma once
#include "platform/foundation/CObject.h"

#include <vector>

class CSpecificOption : public CObject {
    DECLARE_SERIAL(CSpecificOption)
public:
    CSpecificOption() = default;
    ~CSpecificOption() override { Free(); }

    // Makes a zero-filled block of the recorded size when none exists and the size is not 0;
    // TRUE when a block exists afterwards.
    BOOL Allocate();
    // Frees the block; the size stays.
    void Free() { m_data.clear(); m_bHasData = FALSE; }
    WORD GetSize() const { return m_wSize; }
    void SetSize(WORD size) { m_wSize = size; }
    WORD GetCategory() const { return m_wCategory; }
    void SetCategory(WORD category) { m_wCategory = category; }
    // The block, or NULL while none was made.
    BYTE* GetData() { return m_bHasData ? m_data.data() : nullptr; }
    const BYTE* GetData() const { return m_bHasData ? m_data.data() : nullptr; }
    // Takes a copy of n bytes as the block (n becomes the size); NULL or 0 frees it.
    void SetData(const BYTE* data, WORD n);

private:
    WORD m_wSize = 0;
    WORD m_wCategory = 0;
    std::vector<BYTE> m_data;
    BOOL m_bHasData = FALSE;
};
