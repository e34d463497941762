// The allowed integer magnifications (1 to 16) of device fonts and barcode elements, in one
// 32-bit value: a bit set (bit k - 1 for multiplier k) while the high 16 bits are not
// negative, else the range |low half| to |high half|.
#pragma once
#include "platform/foundation/WinTypes.h"

class CMultiplierRange {
public:
    CMultiplierRange(DWORD value = 0) : m_value(value) {}
    CMultiplierRange& operator=(const CMultiplierRange& other)
    {
        if (this != &other)
            m_value = other.m_value;
        return *this;
    }
    CMultiplierRange& operator=(DWORD value) { m_value = value; return *this; }
    operator DWORD() const { return m_value; }
    DWORD GetValue() const { return m_value; }

    BOOL IsRange() const { return SHORT(HIWORD(m_value)) < 0; }
    DWORD Minimum() const;
    DWORD Maximum() const;
    DWORD Next(DWORD n) const;
    DWORD Previous(DWORD n) const;
    DWORD Nearest(DWORD n) const;

private:
    DWORD Limit(DWORD n) const;
    DWORD m_value;
};
