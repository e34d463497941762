// Lengths, rounding, angles, quarter turns and colour texts shared by every subsystem.
// Lengths are hundredths of a millimetre inside the engine; unit codes: 0 mm/100, 1 inch/1000, 2 points.
#pragma once
#include "platform/foundation/CString.h"

#define UNIT_METRIC 0
#define UNIT_INCH 1
#define UNIT_POINT 2

// Integer division rounded half away from zero; 2147483647 for a zero divisor.
int DivRound(int a, int b);
// The same on 64-bit operands; the result saturates to the 32-bit range.
int DivRound64(int64_t a, int64_t b);

// Lengths between hundredths of a millimetre and the unit; other units leave the value unchanged.
// Computed in 64 bits, saturating at the 32-bit limits.
int ScaleFromMetric(int value, BYTE unit);
int ScaleToMetric(int value, BYTE unit);
// Hundredths of a millimetre as millimetres, inches or points; 0.0 for an unknown unit.
double MetricToUnitValue(int value, BYTE unit);

// Floating division rounded to a whole number; a fraction of exactly 0.5 rounds down.
// 2^63 for a zero divisor; the magnitude saturates at 2^63.
double DivideRound(double a, double b);
// The quotient with its fraction rounded to a whole number of steps (half a step rounds up).
double DivideRoundToStep(double a, double b, double step);
// The value rounded to the step of a unit (kind 1 fine, kind 2 coarse); 0.0 for unknown ones.
double RoundToUnitStep(double value, BYTE unit, short kind);

// Writes the value as a measure of the unit ("%.2f" mm, "%.3f" inch, "%.0f" points) into at most
// size characters including the terminating zero; nothing for an unknown unit.
void FormatMeasure(LPTSTR buffer, int size, int value, BYTE unit);
void FormatMeasureRounded(LPTSTR buffer, int size, int value, BYTE unit, short kind);
CString FormatMeasure(int value, BYTE unit);

// Clamps in place; TRUE when the value was already inside [low, high]. The low bound wins.
BOOL ClampLong(LONG& value, LONG low, LONG high);
BOOL ClampULong(ULONG& value, ULONG low, ULONG high);
double Power(double x, int n);

// Angles in tenths of a degree, modulo 3600 with the sign of the sum.
int AddAngle(int a, int b);
int SubtractAngle(int a, int b);

// Quarter-turn rotations (900, 1800, 2700) of anything shaped like POINT, SIZE or RECT.
template <class V> void RotateVector(V& v, int angle) {
    auto x = v.x, y = v.y;
    switch (angle) {
    case 900: v.x = y; v.y = -x; break;
    case 1800: v.x = -x; v.y = -y; break;
    case 2700: v.x = -y; v.y = x; break;
    default: break;
    }
}
template <class P> void RotatePoint(P& p, const P& origin, int angle) {
    P d = p;
    d.x -= origin.x;
    d.y -= origin.y;
    RotateVector(d, angle);
    p.x = origin.x + d.x;
    p.y = origin.y + d.y;
}
template <class R, class P> void RotateRect(R& r, const P& origin, int angle) {
    P tl = origin, br = origin;
    tl.x = r.left; tl.y = r.top;
    br.x = r.right; br.y = r.bottom;
    RotatePoint(tl, origin, angle);
    RotatePoint(br, origin, angle);
    r.left = tl.x; r.top = tl.y;
    r.right = br.x; r.bottom = br.y;
}
template <class S> void RotateSize(S& s, int angle) {
    if (angle == 900 || angle == 2700) {
        auto w = s.cx;
        s.cx = s.cy;
        s.cy = w;
    }
}

// Colour texts "%d,%d,%d" (red, green, blue). The buffer needs 12 characters.
void ColorToText(LPTSTR buffer, COLORREF colour);
CString ColorToText(COLORREF colour);
COLORREF TextToColor(LPCTSTR text);
