// The current user's rights: which operations are locked for him (rights mask from the
// user-access library, bit n counted from 1).
#pragma once
#include "platform/foundation/CString.h"

#include <vector>

class CVokUserRights {
public:
    CVokUserRights() = default;
    virtual ~CVokUserRights() = default;

    // The kernel's initialisation: asks whether rights are in force and, when they are,
    // loads the current user's mask.
    void Initialize(const CString& productFolder);
    void SetRightsInForce(BOOL inForce) { m_rightsInForce = inForce; }
    BOOL GetRightsInForce() const { return m_rightsInForce; }
    void LoadUserRights();
    // The mask as the bit test sees it (tests and the loading step).
    void SetMask(const std::vector<BYTE>& mask) { m_mask = mask; }

    // TRUE: operation n is locked for this user.
    BOOL IsDefinedByUserMask(LONG n) const;
    // TRUE when a mask is loaded.
    BOOL IsActivUserRights() const { return !m_mask.empty(); }

private:
    BOOL m_rightsInForce = FALSE;
    std::vector<BYTE> m_mask; // its size is the mask length the bit test examines
};
