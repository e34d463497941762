/*
 * Answers which magnifications a packed value allows and steps between them. Each query first asks
 * IsRange, then either clamps to the two bounds or scans the bits for 1 to 16.
 */
#include "printing/CMultiplierRange.h"

#include <cstdlib>

namespace {
DWORD Clamp(DWORD n) { return n < 1 ? 1 : (n > 16 ? 16 : n); }
}

DWORD CMultiplierRange::Limit(DWORD n) const
{
    const DWORD lo = Minimum(), hi = Maximum();
    if (n < lo)
        return lo;
    if (n >= hi)
        return hi;
    return n;
}

DWORD CMultiplierRange::Minimum() const
{
    // For 0xFFF80002 the halves are -8 and 2, so the range runs from 2 to 8.
    if (IsRange())
        return DWORD(std::abs(int(SHORT(LOWORD(m_value)))));
    // Value 0x0A has bits 1 and 3 set and so allows 2 and 4.
    for (DWORD k = 1; k <= 16; ++k)
        if (m_value & (1u << (k - 1)))
            return k;
    return 1;
}

DWORD CMultiplierRange::Maximum() const
{
    if (IsRange())
        return DWORD(std::abs(int(SHORT(HIWORD(m_value)))));
    for (DWORD k = 16; k >= 1; --k)
        if (m_value & (1u << (k - 1)))
            return k;
    return 16;
}

DWORD CMultiplierRange::Next(DWORD n) const
{
    if (IsRange())
        return Limit(n + 1);
    for (DWORD k = Clamp(n) + 1; k <= 16; ++k)
        if (m_value & (1u << (k - 1)))
            return k;
    // 17 says that no larger multiplier is set; a range stays at its maximum instead.
    return 17;
}

DWORD CMultiplierRange::Previous(DWORD n) const
{
    if (IsRange())
        return Limit(n - 1);
    for (DWORD k = Clamp(n) - 1; k >= 1; --k)
        if (m_value & (1u << (k - 1)))
            return k;
    return 0;
}

DWORD CMultiplierRange::Nearest(DWORD n) const
{
    if (IsRange())
        return Limit(n);
    const DWORD c = Clamp(n);
    DWORD up = 0, down = 0;
    for (DWORD k = c; k <= 16 && !up; ++k)
        if (m_value & (1u << (k - 1)))
            up = k;
    for (DWORD k = c; k >= 1 && !down; --k)
        if (m_value & (1u << (k - 1)))
            down = k;
    if (up && up == n)
        return up;
    if (down && down == n)
        return down;
    if (!up && !down)
        return c; // an empty set allows nothing: the asked multiplier, kept in 1..16
    if (!up)
        return down;
    if (!down)
        return up;
    // Signed, as n may lie beyond 16. A tie goes up: with 2 and 4 allowed, 3 gives 4.
    const long long du = (long long)up - n, dd = (long long)n - down;
    return std::llabs(dd) < std::llabs(du) ? down : up;
}
