/*
 * Checks the integer and floating arithmetic behind measures, angles, rectangles and colours, and
 * the text forms of these values. Fixed tables pin the edge cases, and a run over random numbers
 * compares the rounding functions with exact arithmetic done in the test. Two rounding rules are
 * in play: DivRound and the scaling functions take a half away from zero, while DivideRound takes
 * it towards zero. Lengths are in hundredths of a millimetre and angles in tenths of a degree.
 */
#include "core/CStringEx.h"
#include "core/Units.h"
#include "platform/foundation/CRect.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

namespace {
// Exact half-away-from-zero rounding of a / b on 128-bit integers.
int64_t ExactDivRound(__int128 a, __int128 b) {
    __int128 ua = a < 0 ? -a : a, ub = b < 0 ? -b : b;
    __int128 q = ua / ub, r = ua % ub;
    if (2 * r >= ub) ++q;
    return int64_t((a < 0) != (b < 0) ? -q : q);
}
int Sat(int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }
} // namespace

TEST(Units, DivRoundTable) {
    struct { int a, b, want; } cases[] = {
        {5, 2, 3}, {-5, 2, -3}, {5, -2, -3}, {-5, -2, 3}, {7, 0, INT_MAX}, {4, 3, 1}, {0, 7, 0},
        {INT_MIN, 1, INT_MIN}, {INT_MIN, -1, INT_MAX}, // the 64-bit quotient saturates
    };
    for (auto c : cases) EXPECT_EQ(DivRound(c.a, c.b), c.want) << c.a << "/" << c.b;
}

TEST(Units, ScaleTableAndLargeValuesSaturate) {
    // The last two columns are the value scaled from and to metric. For 2540 and inches, 2540 *
    // 100 / 254 = 1000 and 2540 * 254 / 100 = 6451.6, which rounds to 6452. An unknown unit such
    // as 7 leaves the value as it is.
    struct { int v; BYTE unit; int from, to; } cases[] = {
        {2540, UNIT_INCH, 1000, 6452}, {2540, UNIT_POINT, 72, 89606}, {72, UNIT_POINT, 2, 2540},
        {127, UNIT_INCH, 50, 323}, {-127, UNIT_INCH, -50, -323}, {35, UNIT_POINT, 1, 1235},
        {12345, UNIT_METRIC, 12345, 12345}, {12345, 7, 12345, 12345},
    };
    for (auto c : cases) {
        EXPECT_EQ(ScaleFromMetric(c.v, c.unit), c.from) << c.v << " unit " << int(c.unit);
        EXPECT_EQ(ScaleToMetric(c.v, c.unit), c.to) << c.v << " unit " << int(c.unit);
    }
    // 30 000 000 mm/100 in inch/1000 overflowed 32 bits when multiplied by 100.
    EXPECT_EQ(ScaleFromMetric(30000000, UNIT_INCH), 11811024);
    EXPECT_EQ(ScaleToMetric(INT_MAX, UNIT_POINT), INT_MAX);
    EXPECT_EQ(ScaleToMetric(INT_MIN, UNIT_INCH), INT_MIN);
}

TEST(Units, RoundingAgreesWithExactRationalsForRandomValues) {
    // The seed is fixed, so a failing pair turns up again on the next run.
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<int> any(INT_MIN, INT_MAX);
    std::uniform_int_distribution<int> small(-(1 << 20), 1 << 20);
    for (int i = 0; i < 20000; ++i) {
        int a = any(rng), b = any(rng);
        if (b == 0) continue;
        ASSERT_EQ(DivRound(a, b), Sat(ExactDivRound(a, b))) << a << "/" << b;
        ASSERT_EQ(ScaleFromMetric(a, UNIT_INCH), Sat(ExactDivRound(__int128(a) * 100, 254))) << a;
        ASSERT_EQ(ScaleToMetric(a, UNIT_POINT), Sat(ExactDivRound(__int128(a) * 2540, 72))) << a;

        // DivideRound: half rounds down (towards zero in magnitude), above half rounds up.
        int x = small(rng), y = small(rng);
        if (y == 0) continue;
        int64_t ux = std::abs(int64_t(x)), uy = std::abs(int64_t(y));
        // The strict comparison keeps an exact half down: for 5 / 2, 2 * 1 > 2 is false and q
        // stays 2, where DivRound gives 3.
        int64_t q = ux / uy + (2 * (ux % uy) > uy ? 1 : 0);
        double want = double((x < 0) != (y < 0) ? -q : q);
        ASSERT_EQ(DivideRound(x, y), want) << x << "/" << y;
    }
}

TEST(Units, FloatingRoundingTable) {
    struct { double a, b, want; } cases[] = {
        {5.0, 2.0, 2.0}, {5.2, 2.0, 3.0}, {-5.2, 2.0, -3.0}, {7.0, 0.0, 9.223372036854776e18},
        {1e30, 1.0, 9.223372036854776e18}, // saturates instead of overflowing
    };
    for (auto c : cases) EXPECT_EQ(DivideRound(c.a, c.b), c.want) << c.a << "/" << c.b;
    // Counts whole steps: 1.3 / 0.5 = 2.6 rounds to 3 steps, hence 1.5, while 1.2 gives 2.4, hence
    // 2 steps.
    EXPECT_DOUBLE_EQ(DivideRoundToStep(1.3, 1.0, 0.5), 1.5);
    EXPECT_DOUBLE_EQ(DivideRoundToStep(1.2, 1.0, 0.5), 1.0);
    EXPECT_DOUBLE_EQ(DivideRoundToStep(-1.3, 1.0, 0.5), -1.5);
    // A step of zero gives the same saturated value as a zero divisor.
    EXPECT_EQ(DivideRoundToStep(1.0, 1.0, 0.0), 9.223372036854776e18);
    EXPECT_DOUBLE_EQ(RoundToUnitStep(1.26, UNIT_METRIC, 1), 1.3);
    EXPECT_DOUBLE_EQ(RoundToUnitStep(1.03, UNIT_INCH, 2), 1.0);
    // A step number that inches do not have gives 0 and not the unrounded value.
    EXPECT_EQ(RoundToUnitStep(1.03, UNIT_INCH, 3), 0.0);
}

TEST(Units, MeasureTexts) {
    char16_t buf[16];
    struct { int v; BYTE unit; const char* want; } cases[] = {
        {1234, UNIT_METRIC, "12.34"}, {2540, UNIT_INCH, "1.000"}, {2540, UNIT_POINT, "72"},
    };
    for (auto c : cases) {
        FormatMeasure(buf, 16, c.v, c.unit);
        EXPECT_EQ(CString(buf), c.want);
    }
    // Puts a known text in the buffer to show that the call leaves it alone.
    buf[0] = u'x';
    buf[1] = 0;
    FormatMeasure(buf, 16, 100, 9);
    EXPECT_EQ(CString(buf), "x"); // unknown unit writes nothing
    FormatMeasure(buf, 4, 123456, UNIT_METRIC);
    // Four characters of space hold three digits and the closing zero.
    EXPECT_EQ(CString(buf), "123"); // bounded by the buffer size
    FormatMeasureRounded(buf, 16, 1236, UNIT_METRIC, 1);
    // 12.36 is rounded to 12.4 first and then printed with the usual two decimals.
    EXPECT_EQ(CString(buf), "12.40");
}

TEST(Units, ClampAnglesRotation) {
    LONG v = 5;
    EXPECT_TRUE(ClampLong(v, 0, 10));
    v = -1;
    EXPECT_FALSE(ClampLong(v, 0, 10));
    EXPECT_EQ(v, 0);
    v = 11;
    EXPECT_FALSE(ClampLong(v, 0, 10));
    EXPECT_EQ(v, 10);
    v = 5;
    // With the bounds reversed, 5 is below 8 and becomes 8; the high bound 2 is not applied
    // afterwards.
    EXPECT_FALSE(ClampLong(v, 8, 2)); // the low bound is tested first
    EXPECT_EQ(v, 8);
    EXPECT_DOUBLE_EQ(Power(3.0, 2), 9.0);
    EXPECT_DOUBLE_EQ(Power(3.0, 0), 1.0);

    EXPECT_EQ(AddAngle(2700, 1800), 900);
    // A negative sum is not brought into the range from 0, whereas SubtractAngle below turns -900
    // into 2700.
    EXPECT_EQ(AddAngle(-900, 0), -900);
    EXPECT_EQ(SubtractAngle(0, 900), 2700);

    using Pt = POINT;
    using Sz = SIZE;
    using Rc = RECT;
    // A turn of 900 maps (x, y) to (y, -x). An angle that is no multiple of 900, such as 450,
    // changes nothing.
    struct { int angle; Pt want; } turns[] = {{900, {2, -1}}, {1800, {-1, -2}}, {2700, {-2, 1}}, {450, {1, 2}}};
    for (auto t : turns) {
        Pt p{1, 2};
        RotateVector(p, t.angle);
        EXPECT_EQ(p.x, t.want.x) << t.angle;
        EXPECT_EQ(p.y, t.want.y) << t.angle;
    }
    Pt p{11, 12};
    // The offset from the centre is (1, 2), which turns to (2, -1) and gives (12, 9).
    RotatePoint(p, Pt{10, 10}, 900);
    EXPECT_EQ(p.x, 12);
    EXPECT_EQ(p.y, 9);
    Rc r{0, 0, 4, 2};
    RotateRect(r, Pt{0, 0}, 900);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 2);
    EXPECT_EQ(r.bottom, -4); // not normalised
    Sz s{3, 5};
    // Only the two extents change places; no sign appears, unlike with a vector.
    RotateSize(s, 2700);
    EXPECT_EQ(s.cx, 5);
    EXPECT_EQ(s.cy, 3);
}

TEST(Units, ColourTexts) {
    EXPECT_EQ(ColorToText(RGB(1, 2, 3)), "1,2,3");
    // The longest text, "255,255,255", has 11 characters, so 12 is the smallest buffer that fits
    // it with its closing zero.
    char16_t buf[12];
    ColorToText(buf, RGB(255, 255, 255));
    EXPECT_EQ(CString(buf), "255,255,255");
    // Missing or unreadable parts count as 0, and a part above 255 keeps its low byte: 256 becomes
    // 0 and 30456 becomes 248.
    struct { const char16_t* text; COLORREF want; } cases[] = {
        {u"10,20,30", RGB(10, 20, 30)}, {u"10,20", RGB(10, 20, 0)}, {u"77", RGB(77, 0, 0)},
        {u" 1, 2, 3", RGB(1, 2, 3)}, {u"256,1,1", RGB(0, 1, 1)}, {u"x,5,y", RGB(0, 5, 0)},
        {u"10,20,304567", RGB(10, 20, 30456 & 0xFF)}, // only 11 characters are read
    };
    for (auto c : cases) EXPECT_EQ(TextToColor(c.text), c.want) << CString(c.text);
    for (COLORREF c : {RGB(0, 0, 0), RGB(12, 200, 7), RGB(255, 255, 255)})
        EXPECT_EQ(TextToColor(ColorToText(c)), c);
}

TEST(StringEx, TrimByCharacterAndNumbers) {
    CStringEx s(u"xxabcxx");
    // The result is the number of characters removed, two at either end here.
    EXPECT_EQ(s.Trim(u'x'), 4);
    EXPECT_EQ(s, "abc");
    CStringEx only(u"....");
    EXPECT_EQ(only.TrimRight(u'.'), 4);
    EXPECT_TRUE(only.IsEmpty());
    CStringEx none(u"abc");
    EXPECT_EQ(none.TrimLeft(u'\0'), 0);
    EXPECT_EQ(CStringEx(-42), "-42");
    EXPECT_EQ(CStringEx(u"  17 apples").ToInt(), 17);
    EXPECT_EQ(CStringEx(u"apples").ToInt(), 0);
    EXPECT_EQ(CStringEx(u"99999999999").ToInt(), INT_MAX);
    CStringEx pad(u"7");
    EXPECT_EQ(pad.AppendChars(u'0', 3), "7000");
}
