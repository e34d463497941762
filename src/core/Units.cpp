/*
 * Converts lengths between hundredths of a millimetre and inch or point units, rounds and clamps
 * numbers, and turns measures and colours into text. Integer scaling goes through one 64-bit
 * division that rounds and then saturates to 32 bits. The floating path converts the length first,
 * rounds it to the unit's step if asked, and formats it last. Texts for a caller's buffer are
 * built as strings and then cut to the buffer's size.
 */
#include "core/Units.h"

#include <climits>
#include <cmath>

namespace {
constexpr double kTwoPow63 = 9.223372036854776e18;

int Saturate32(int64_t v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

// Subtracting in unsigned arithmetic gives the right magnitude even for the most negative value,
// where -v would overflow.
uint64_t Magnitude(int64_t v) { return v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v); }

// Copies a text into a caller's buffer of size characters, always terminated.
void CopyBounded(LPTSTR buffer, int size, const CString& text) {
    if (!buffer || size <= 0) return;
    // One place is kept for the terminator: a size of 10 copies at most 9 characters.
    int n = std::min(text.GetLength(), size - 1);
    const char16_t* s = text.GetString();
    for (int i = 0; i < n; ++i) buffer[i] = s[i];
    buffer[n] = 0;
}
} // namespace

int DivRound64(int64_t a, int64_t b) {
    if (b == 0) return INT_MAX;
    uint64_t ua = Magnitude(a), ub = Magnitude(b);
    uint64_t q = ua / ub, r = ua % ub;
    // Comparing with ub - r avoids doubling r, which could overflow. For 5 / 2, q is 2 and r is 1,
    // so q becomes 3; -5 / 2 gives -3.
    if (r >= ub - r) ++q; // twice the remainder at least the divisor: half away from zero
    bool negative = (a < 0) != (b < 0);
    // A magnitude of 2^31 or more is answered directly, because it does not fit an int that could
    // then be negated.
    if (negative) return q >= uint64_t(1) << 31 ? INT_MIN : -int(q);
    return q > uint64_t(INT_MAX) ? INT_MAX : int(q);
}

int DivRound(int a, int b) { return DivRound64(a, b); }

int ScaleFromMetric(int value, BYTE unit) {
    switch (unit) {
    // An inch is 2540 hundredths of a millimetre: 2540 * 100 / 254 = 1000.
    case UNIT_INCH: return DivRound64(int64_t(value) * 100, 254);
    case UNIT_POINT: return DivRound64(int64_t(value) * 72, 2540);
    default: return value;
    }
}

int ScaleToMetric(int value, BYTE unit) {
    switch (unit) {
    case UNIT_INCH: return DivRound64(int64_t(value) * 254, 100);
    case UNIT_POINT: return DivRound64(int64_t(value) * 2540, 72);
    default: return value;
    }
}

double MetricToUnitValue(int value, BYTE unit) {
    switch (unit) {
    case UNIT_METRIC: return value * 0.01;
    case UNIT_INCH: return value * (1.0 / 2540.0);
    case UNIT_POINT: return value * (72.0 / 2540.0);
    default: return 0.0;
    }
}

double DivideRound(double a, double b) {
    if (b == 0.0) return kTwoPow63;
    double q = std::fabs(a) / std::fabs(b);
    double i = std::trunc(q);
    if (q - i > 0.5) i += 1.0;
    if (i > kTwoPow63) i = kTwoPow63;
    return ((a < 0) != (b < 0)) ? -i : i;
}

double DivideRoundToStep(double a, double b, double step) {
    if (b == 0.0 || step == 0.0) return kTwoPow63;
    double q = std::fabs(a) / std::fabs(b);
    double i = std::trunc(q);
    // Counts half steps in the fraction and moves an odd count up to the next even one, which
    // lands on a whole step. For 1.4 and a step of 0.25, 0.4 / 0.125 gives 3, then 4, so two steps
    // and 1.5.
    double k = std::trunc((q - i) / (step / 2));
    if (std::fmod(k, 2.0) != 0.0) k += 1.0;
    double r = i + std::trunc(k / 2) * step;
    if (r > kTwoPow63) r = kTwoPow63;
    return ((a < 0) != (b < 0)) ? -r : r;
}

double RoundToUnitStep(double value, BYTE unit, short kind) {
    double step = 0.0;
    if (kind == 1) {
        if (unit == UNIT_METRIC) step = 0.1;
        else if (unit == UNIT_INCH) step = 0.005;
        else if (unit == UNIT_POINT) step = 1.0;
    } else if (kind == 2) {
        if (unit == UNIT_METRIC) step = 1.0;
        else if (unit == UNIT_INCH) step = 0.0625;
        else if (unit == UNIT_POINT) step = 1.0;
    }
    // An unknown unit or kind leaves the step at 0 and must return before the division. A metric
    // 3.14 of kind 1 is 31 steps of 0.1, so 3.1.
    if (step == 0.0) return 0.0;
    return DivideRound(value, step) * step;
}

namespace {
// The null answer doubles as the test for an unknown unit, on which the buffer writers leave the
// buffer untouched.
const char16_t* MeasureFormat(BYTE unit) {
    switch (unit) {
    case UNIT_METRIC: return u"%.2f";
    case UNIT_INCH: return u"%.3f";
    case UNIT_POINT: return u"%.0f";
    default: return nullptr;
    }
}
} // namespace

CString FormatMeasure(int value, BYTE unit) {
    const char16_t* fmt = MeasureFormat(unit);
    return fmt ? CString::Formatted(fmt, MetricToUnitValue(value, unit)) : CString();
}

void FormatMeasure(LPTSTR buffer, int size, int value, BYTE unit) {
    if (!MeasureFormat(unit)) return;
    CopyBounded(buffer, size, FormatMeasure(value, unit));
}

void FormatMeasureRounded(LPTSTR buffer, int size, int value, BYTE unit, short kind) {
    const char16_t* fmt = MeasureFormat(unit);
    if (!fmt) return;
    CopyBounded(buffer, size, CString::Formatted(fmt, RoundToUnitStep(MetricToUnitValue(value, unit), unit, kind)));
}

BOOL ClampLong(LONG& value, LONG low, LONG high) {
    if (value < low) { value = low; return FALSE; }
    if (value > high) { value = high; return FALSE; }
    return TRUE;
}

BOOL ClampULong(ULONG& value, ULONG low, ULONG high) {
    if (value < low) { value = low; return FALSE; }
    if (value > high) { value = high; return FALSE; }
    return TRUE;
}

double Power(double x, int n) {
    if (n == 0) return 1.0;
    double r = x;
    for (int i = 1; i < n; ++i) r *= r;
    return r;
}

int AddAngle(int a, int b) { return Saturate32((int64_t(a) + b) % 3600); }

// Adding 3600 first turns a small negative difference into a positive angle: 100 - 900 gives 2800.
int SubtractAngle(int a, int b) { return Saturate32((int64_t(a) - b + 3600) % 3600); }

CString ColorToText(COLORREF colour) {
    return CString::Formatted(u"%d,%d,%d", int(GetRValue(colour)), int(GetGValue(colour)), int(GetBValue(colour)));
}

void ColorToText(LPTSTR buffer, COLORREF colour) { CopyBounded(buffer, 12, ColorToText(colour)); }

COLORREF TextToColor(LPCTSTR text) {
    if (!text) return 0;
    // Only the first 11 characters count ("255,255,255").
    int len = 0;
    while (len < 11 && text[len]) ++len;
    int parts[3] = {0, 0, 0};
    int part = 0, i = 0;
    // Parts that the text lacks stay 0: "10,20" gives red 10, green 20 and blue 0.
    while (part < 3 && i <= len) {
        while (i < len && (text[i] == u' ' || text[i] == u'\t')) ++i;
        bool neg = false;
        if (i < len && (text[i] == u'-' || text[i] == u'+')) neg = text[i++] == u'-';
        int64_t v = 0;
        while (i < len && text[i] >= u'0' && text[i] <= u'9') {
            if (v < INT_MAX) v = v * 10 + (text[i] - u'0');
            ++i;
        }
        parts[part++] = int(neg ? -v : v);
        while (i < len && text[i] != u',') ++i;
        if (i >= len) break;
        ++i; // past the ","
    }
    // Only the low 8 bits of each part count, so 256 becomes 0 and -1 becomes 255.
    return RGB(parts[0] & 0xFF, parts[1] & 0xFF, parts[2] & 0xFF);
}
