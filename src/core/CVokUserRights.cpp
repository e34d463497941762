/*
 * Decides whether a numbered operation is locked by testing one bit of a mask fetched for the
 * current user. Initialize sets the product folder before it asks whether rights are in force;
 * with an empty mask that answer alone decides for every number from 1.
 */
#include "core/CVokUserRights.h"

#include "components/access/UserAccess.h"

void CVokUserRights::Initialize(const CString& productFolder) {
    PRMSetProductFolder(productFolder);
    m_rightsInForce = PRMInit();
    if (m_rightsInForce)
        LoadUserRights();
}

void CVokUserRights::LoadUserRights() {
    m_mask.clear();
    const CString name = IDNGetUserName();
    WORD length = 0;
    // Called without a buffer only to learn the size; the filling call must report the same size,
    // or the mask stays empty.
    const WORD size = PRMGetUserMask(name, nullptr, &length);
    if (size == 0)
        return;
    std::vector<BYTE> mask(size, 0);
    length = 0;
    if (PRMGetUserMask(name, mask.data(), &length) == size && length <= size) {
        mask.resize(length);
        m_mask = std::move(mask);
    }
}

BOOL CVokUserRights::IsDefinedByUserMask(LONG n) const {
    if (n < 1)
        return FALSE;
    if (m_mask.empty())
        return m_rightsInForce;
    const size_t byte = size_t(n - 1) / 8;
    if (byte >= m_mask.size())
        return TRUE; // beyond the mask: locked
    // The highest bit comes first: n = 10 tests byte 1 with 0x80 >> 1 = 0x40.
    return (m_mask[byte] & (0x80 >> ((n - 1) % 8))) ? TRUE : FALSE;
}
