// Coordinates read from a label file's "Objects" stream. They are hundredths of a millimetre;
// a coordinate beyond a kilometre belongs to no label and only comes from a damaged or
// forged file. Refusing it when it is read keeps every sum, difference and half-width the
// drawing objects compute from their corners within 32 bits.
//
// The setters and the layout keep every coordinate within the same range, so that a label they
// changed always opens again with all of its objects.
#pragma once
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CRect.h"

#include <algorithm>
#include <cstdint>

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

// Whether a coordinate, computed in 64 bits, is one a label file holds.
inline bool IsStorableCoordinate(int64_t v) { return v >= -kMaxStoredCoordinate && v <= kMaxStoredCoordinate; }

inline bool IsStorablePoint(const POINT& p) { return IsStorableCoordinate(p.x) && IsStorableCoordinate(p.y); }

inline bool IsStorableRect(int64_t left, int64_t top, int64_t right, int64_t bottom)
{
    return IsStorableCoordinate(left) && IsStorableCoordinate(top) && IsStorableCoordinate(right) &&
           IsStorableCoordinate(bottom);
}

inline bool IsStorableRect(const RECT& r) { return IsStorableRect(r.left, r.top, r.right, r.bottom); }

// The nearest coordinate a label file holds.
inline LONG StorableCoordinate(int64_t v)
{
    return LONG(std::clamp<int64_t>(v, -kMaxStoredCoordinate, kMaxStoredCoordinate));
}

} // namespace marlo::drawing
