/*
 * Stores and loads points, sizes and rectangles field by field; each reading operator takes the
 * fields in the order its writing twin puts them, so both must change together.
 */
#include "platform/foundation/CRect.h"

#include "platform/foundation/CArchive.h"

CArchive& operator<<(CArchive& ar, const POINT& pt) { return ar << pt.x << pt.y; }
CArchive& operator>>(CArchive& ar, POINT& pt) { return ar >> pt.x >> pt.y; }
CArchive& operator<<(CArchive& ar, const SIZE& s) { return ar << s.cx << s.cy; }
CArchive& operator>>(CArchive& ar, SIZE& s) { return ar >> s.cx >> s.cy; }
CArchive& operator<<(CArchive& ar, const RECT& r) { return ar << r.left << r.top << r.right << r.bottom; }
CArchive& operator>>(CArchive& ar, RECT& r) { return ar >> r.left >> r.top >> r.right >> r.bottom; }
