/*
 * Checks calendar time and rectangle arithmetic, and the exact bytes both write to an archive.
 * Store runs a callback against a writing archive and returns the bytes; Load feeds bytes to a
 * reading one, which must take values in the order they were written. The time test first fixes
 * the time zone, since its expected seconds hold just for UTC.
 */
#include "ArchiveTestUtil.h"

#include <cstdlib>
#include <ctime>

namespace {
// Local time is UTC inside these tests.
void UseUtc() {
    setenv("TZ", "UTC", 1);
    // tzset makes the C library pick up the new TZ value; the change lasts beyond the calling
    // test.
    tzset();
}
} // namespace

TEST(CTime, PartsFormatAndSpans) {
    UseUtc();
    CTime t(2024, 2, 29, 13, 5, 9);
    EXPECT_EQ(t.GetTime(), 1709211909);
    EXPECT_EQ(t.GetYear(), 2024);
    EXPECT_EQ(t.GetMonth(), 2);
    EXPECT_EQ(t.GetDay(), 29);
    EXPECT_EQ(t.GetHour(), 13);
    EXPECT_EQ(t.GetMinute(), 5);
    EXPECT_EQ(t.GetSecond(), 9);
    EXPECT_EQ(t.GetDayOfWeek(), 5);   // Thursday; Sunday is 1
    EXPECT_EQ(t.Format(_T("%Y-%m-%d %H:%M:%S %A")), _T("2024-02-29 13:05:09 Thursday"));
    EXPECT_TRUE(t.Format(_T("")).IsEmpty());
    EXPECT_GT(CTime(2040, 1, 1, 0, 0, 0).GetTime(), int64_t(0x7FFFFFFF));   // past 2038
    EXPECT_THROW(CTime(2024, 13, 1, 0, 0, 0), CInvalidArgException);

    CTimeSpan s(1, 2, 3, 4);
    EXPECT_EQ(s.GetDays(), 1);
    EXPECT_EQ(s.GetHours(), 2);
    EXPECT_EQ(s.GetTotalMinutes(), 26 * 60 + 3);
    EXPECT_EQ(s.GetSeconds(), 4);
    EXPECT_EQ(s.Format(_T("%D:%H:%M:%S %%")), _T("1:02:03:04 %"));
    CTime u = t + s;
    EXPECT_EQ(u - t, s);
    EXPECT_EQ(u.GetDay(), 1);
    EXPECT_EQ(u.GetMonth(), 3);
    EXPECT_LT(t, u);

    // t goes out as a four-byte mark and 64-bit seconds, s as 32 bits: 93784 = 86400 + 7200 + 180
    // + 4, or 586E0100 in little-endian order. Serialize64 writes the 64-bit seconds without the
    // mark.
    Bytes b = Store([&](CArchive& ar) {
        ar << t << s;
        t.Serialize64(ar);
    });
    // a time span is its 32-bit count of seconds, without the mark a time has
    EXPECT_EQ(ToHex(b), ToHex(Hex("0A000080 0581E06500000000 586E0100 0581E06500000000")));
    Load(b + Hex("0581E065"), [&](CArchive& ar) {
        CTime t2, t3, t4;
        CTimeSpan s2;
        ar >> t2 >> s2;
        t3.Serialize64(ar);
        ar >> t4;   // an older 32-bit value, without the mark
        EXPECT_EQ(t2, t);
        EXPECT_EQ(s2, s);
        EXPECT_EQ(t3, t);
        EXPECT_EQ(t4, t);
    });
}

TEST(CRect, WindowsRectangleRules) {
    CRect r(10, 20, 0, 5);
    r.NormalizeRect();
    EXPECT_EQ(r, CRect(0, 5, 10, 20));
    EXPECT_EQ(r.Width(), 10);
    EXPECT_EQ(r.Height(), 15);
    EXPECT_EQ(r.CenterPoint(), CPoint(5, 12));

    struct { POINT pt; bool inside; } pts[] = {
        {{0, 5}, true}, {{9, 19}, true}, {{10, 5}, false}, {{0, 20}, false}, {{-1, 6}, false},
    };
    for (auto& p : pts) EXPECT_EQ(bool(r.PtInRect(p.pt)), p.inside) << p.pt.x << "," << p.pt.y;

    // An empty rectangle has no effect on a union: b in the third row has zero width, so the union
    // is a alone. Where nothing overlaps, the intersection is set to all zeros.
    struct { RECT a, b, inter, uni; bool overlaps; } rows[] = {
        {{0, 0, 10, 10}, {5, 5, 15, 15}, {5, 5, 10, 10}, {0, 0, 15, 15}, true},
        {{0, 0, 10, 10}, {10, 0, 20, 10}, {0, 0, 0, 0}, {0, 0, 20, 10}, false},   // touching only
        {{0, 0, 10, 10}, {3, 3, 3, 8}, {0, 0, 0, 0}, {0, 0, 10, 10}, false},      // empty b
        {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, false},
    };
    for (auto& row : rows) {
        CRect i, u;
        EXPECT_EQ(bool(i.IntersectRect(&row.a, &row.b)), row.overlaps);
        EXPECT_EQ(i, CRect(row.inter));
        u.UnionRect(&row.a, &row.b);
        EXPECT_EQ(u, CRect(row.uni));
    }

    CRect m(0, 0, 4, 4);
    m.InflateRect(1, 2);
    EXPECT_EQ(m, CRect(-1, -2, 5, 6));
    m.OffsetRect(CPoint(1, 2));
    EXPECT_EQ(m, CRect(0, 0, 6, 8));
    // TopLeft returns a reference into the rectangle, so the assignment moves that corner and
    // leaves right and bottom in place.
    m.TopLeft() = CPoint(2, 3);
    EXPECT_EQ(m, CRect(2, 3, 6, 8));
    EXPECT_TRUE(CRect(1, 1, 1, 5).IsRectEmpty());
    EXPECT_EQ(CPoint(5, 5) - CPoint(2, 1), CSize(3, 4));

    Bytes b = Store([&](CArchive& ar) { ar << m << CPoint(-1, 2) << CSize(3, 4); });
    EXPECT_EQ(ToHex(b), ToHex(Hex("02000000 03000000 06000000 08000000 FFFFFFFF 02000000 03000000 04000000")));
    CArray<CRect, const CRect&> rects;
    rects.Add(m);
    Load(b, [&](CArchive& ar) {
        CRect back;
        ar >> back;
        EXPECT_EQ(back, m);
    });
    Bytes ab = Store([&](CArchive& ar) { rects.Serialize(ar); });
    // A two-byte element count, then four 32-bit coordinates.
    EXPECT_EQ(ab.size(), 2u + 16u);
}
