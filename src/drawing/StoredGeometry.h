// Coordinates read from a label file's "Objects" stream. They are hundredths of a millimetre;
// a coordinate beyond a kilometre belongs to no label and only comes from a damaged or
// forged file. Refusing it when it is read keeps every sum, difference and half-width the
// drawing objects compute from their corners within 32 bits.
#pragma once
#include "platform/foundation/CArchive.h"

namespace marlo::drawing {

inline constexpr int kMaxStoredCoordinate = 100000000; // 1 km in hundredths of a millimetre

// Reads one 32-bit coordinate; one out of range makes the object unreadable (badIndex).
inline int ReadCoordinate(CArchive& ar)
{
    int v = 0;
    ar >> v;
    if (v < -kMaxStoredCoordinate || v > kMaxStoredCoordinate)
        AfxThrowArchiveException(CArchiveException::badIndex);
    return v;
}

} // namespace marlo::drawing
