// VariantChangeType: conversions between the automation value types, following the
// published rules with the locale-independent text forms described in OleAuto.h.
#include "platform/automation/OleInterfaces.h"
#include "platform/automation/VariantInternal.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace {

// A source value reduced to one of four numeric forms.
struct Num {
    // kind tells which member is valid: i for Int and for Cy, where it counts 1/10000 units, u for
    // UInt, and d for Real.
    enum Kind { Int, UInt, Real, Cy } kind = Int;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    // Set for VT_BOOL, so that NumToInteger can treat TRUE differently from a plain -1.
    bool fromBool = false;
};

constexpr double kMinDate = -657434.0;   // 0100-01-01
constexpr double kMaxDate = 2958466.0;   // 10000-01-01, exclusive

// Rounds to the nearest whole number, ties to even: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
// Working from floor makes the difference non-negative for negative values too.
double RoundHalfEven(double x) {
    double f = std::floor(x);
    double diff = x - f;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0)) f += 1.0;
    return f;
}

// Currency units (1/10000) to whole numbers, ties to even.
int64_t CyToInteger(int64_t v) {
    // Division truncates toward zero and the remainder takes the sign of v, so rounding steps away
    // from zero: 25000 gives 2, 35000 gives 4 and -35000 gives -4.
    int64_t q = v / 10000, r = v % 10000;
    int64_t ar = r < 0 ? -r : r;
    if (ar > 5000 || (ar == 5000 && (q & 1))) q += (v < 0 ? -1 : 1);
    return q;
}

// First half of a numeric conversion; NumToTarget is the second. VT_EMPTY counts as 0 and a date
// as its day number. Text, objects, VT_NULL and VT_ERROR return false.
bool ToNum(const VARIANT& s, Num& n) {
    switch (s.vt) {
    case VT_EMPTY: n.kind = Num::Int; n.i = 0; return true;
    case VT_I1: n.kind = Num::Int; n.i = s.cVal; return true;
    case VT_UI1: n.kind = Num::Int; n.i = s.bVal; return true;
    case VT_I2: n.kind = Num::Int; n.i = s.iVal; return true;
    case VT_UI2: n.kind = Num::Int; n.i = s.uiVal; return true;
    case VT_I4: case VT_INT: n.kind = Num::Int; n.i = s.lVal; return true;
    // Unsigned 32-bit values fit a signed 64-bit one, so UInt is needed just for VT_UI8.
    case VT_UI4: case VT_UINT: n.kind = Num::Int; n.i = s.ulVal; return true;
    case VT_I8: n.kind = Num::Int; n.i = s.llVal; return true;
    case VT_UI8: n.kind = Num::UInt; n.u = s.ullVal; return true;
    case VT_R4: n.kind = Num::Real; n.d = s.fltVal; return true;
    case VT_R8: case VT_DATE: n.kind = Num::Real; n.d = s.dblVal; return true;
    case VT_CY: n.kind = Num::Cy; n.i = s.cyVal.int64; return true;
    case VT_BOOL: n.kind = Num::Int; n.i = s.boolVal; n.fromBool = true; return true;
    default: return false;
    }
}

// Tells whether vt is an integer type and gives its range and width. On false the outputs are not
// written, so callers set them beforehand. A lower limit of 0 is how callers recognise an unsigned
// type.
bool IsIntegerType(VARTYPE vt, int64_t& lo, uint64_t& hi, int& bits) {
    switch (vt) {
    case VT_I1: lo = INT8_MIN; hi = INT8_MAX; bits = 8; return true;
    case VT_UI1: lo = 0; hi = UINT8_MAX; bits = 8; return true;
    case VT_I2: lo = INT16_MIN; hi = INT16_MAX; bits = 16; return true;
    case VT_UI2: lo = 0; hi = UINT16_MAX; bits = 16; return true;
    case VT_I4: case VT_INT: lo = INT32_MIN; hi = INT32_MAX; bits = 32; return true;
    case VT_UI4: case VT_UINT: lo = 0; hi = UINT32_MAX; bits = 32; return true;
    case VT_I8: lo = INT64_MIN; hi = INT64_MAX; bits = 64; return true;
    case VT_UI8: lo = 0; hi = UINT64_MAX; bits = 64; return true;
    default: return false;
    }
}

// Keeps the low bits that fit the type and checks nothing; the range test is up to the caller. The
// default branch serves the two 64-bit types.
void StoreInteger(VARIANT& out, VARTYPE vt, uint64_t raw) {
    out.vt = vt;
    switch (vt) {
    case VT_I1: out.cVal = int8_t(raw); break;
    case VT_UI1: out.bVal = uint8_t(raw); break;
    case VT_I2: out.iVal = int16_t(raw); break;
    case VT_UI2: out.uiVal = uint16_t(raw); break;
    case VT_I4: case VT_INT: out.lVal = int32_t(raw); break;
    case VT_UI4: case VT_UINT: out.ulVal = uint32_t(raw); break;
    default: out.ullVal = raw; break;
    }
}

// The bits of an integer value, zero-extended.
uint64_t IntegerBits(const VARIANT& s) {
    // Reads signed types through the unsigned member of the same size, so I2 -1 gives 0xFFFF
    // without sign extension.
    switch (s.vt) {
    case VT_I1: case VT_UI1: return s.bVal;
    case VT_I2: case VT_UI2: return s.uiVal;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: return s.ulVal;
    default: return s.ullVal;
    }
}

// Expects vt to be an integer type. Values are rounded first and range-checked afterwards, and out
// is written only on success.
HRESULT NumToInteger(const Num& n, VARTYPE vt, VARIANT& out) {
    int64_t lo = 0;
    uint64_t hi = 0;
    int bits = 0;
    IsIntegerType(vt, lo, hi, bits);
    bool isUnsigned = lo == 0;
    // Without this branch TRUE would fail the range test as -1. VT_UI1 receives 255.
    if (n.fromBool && isUnsigned) {   // TRUE (-1) keeps its bit pattern in unsigned types
        StoreInteger(out, vt, uint64_t(n.i));
        return S_OK;
    }
    switch (n.kind) {
    case Num::Int:
    case Num::Cy: {
        int64_t v = n.kind == Num::Cy ? CyToInteger(n.i) : n.i;
        // The sign is tested before the cast, since a negative v turned unsigned would look larger
        // than hi.
        if (v < lo || (v >= 0 && uint64_t(v) > hi)) return DISP_E_OVERFLOW;
        StoreInteger(out, vt, uint64_t(v));
        return S_OK;
    }
    case Num::UInt:
        if (n.u > hi) return DISP_E_OVERFLOW;
        StoreInteger(out, vt, n.u);
        return S_OK;
    case Num::Real: {
        // NaN compares false with everything and would slip through the range tests below.
        if (std::isnan(n.d)) return DISP_E_OVERFLOW;
        // Rounding decides whether the value fits: for VT_UI1 254.5 becomes 254 and passes, while
        // 255.5 becomes 256 and overflows.
        double r = RoundHalfEven(n.d);
        // 2^63 and 2^64 are exact doubles; the bounds below are exclusive there.
        if (r < double(lo)) return DISP_E_OVERFLOW;
        // double(INT64_MAX) rounds up to 2^63, so a test with > would let 2^63 itself through. The
        // narrower limits are exact doubles and can be compared directly.
        if (bits == 64 ? r >= (isUnsigned ? 18446744073709551616.0 : 9223372036854775808.0) : r > double(hi))
            return DISP_E_OVERFLOW;
        // Negative values go through int64_t, because converting a negative double straight to an
        // unsigned type is undefined.
        StoreInteger(out, vt, r < 0 ? uint64_t(int64_t(r)) : uint64_t(r));
        return S_OK;
    }
    }
    return DISP_E_TYPEMISMATCH;
}

// Integers beyond 2^53 may lose low digits here. Currency is scaled back to whole units.
double NumToDouble(const Num& n) {
    switch (n.kind) {
    case Num::Int: return double(n.i);
    case Num::UInt: return double(n.u);
    case Num::Real: return n.d;
    case Num::Cy: return double(n.i) / 10000.0;
    }
    return 0;
}

bool ParseDecimalUnits(const std::string& t, int decimals, int64_t& units, bool& overflow);

// A double's exact binary value in currency units (1/10000), ties to even where it lies exactly
// halfway; false outside the currency range. Its shortest decimal text would round some values
// the other way: 0.00005 is 0.5000000000000000239... units, so 1, not the even 0.
bool ExactCurrencyUnits(double d, int64_t& units) {
    if (!std::isfinite(d)) return false;
    int e = 0;
    const double f = std::frexp(std::fabs(d), &e);                  // |d| = f * 2^e, f in [0.5, 1)
    const auto mantissa = static_cast<unsigned __int128>(std::ldexp(f, 53));   // exact
    const int shift = 53 - e;                                        // |d| = mantissa / 2^shift
    if (shift <= 0) return false;                                    // |d| >= 2^52: beyond the range
    const unsigned __int128 scaled = mantissa * 10000;              // below 2^67
    unsigned __int128 v = 0;
    // From a shift of 100 on, the value is below 2^-33 units and rounds to 0. The test also keeps
    // the shifts below the 128-bit width, where they would be undefined.
    if (shift < 100) {
        v = scaled >> shift;
        const unsigned __int128 one = 1;
        const unsigned __int128 rest = scaled & ((one << shift) - 1), half = one << (shift - 1);
        // For 0.03125 the shift is 57 and the scaled value is 312.5 units: rest equals half and
        // 312 is even, so it stays. 0.09375 is 937.5 units and goes up to 938.
        if (rest > half || (rest == half && (v & 1))) ++v;
    }                                                                // else below half a unit: 0
    // The negative side reaches one unit further, to INT64_MIN.
    if (v > static_cast<unsigned __int128>(INT64_MAX) + (d < 0 ? 1 : 0)) return false;
    // Negates in 128 bits, since 2^63 has no positive 64-bit counterpart.
    units = d < 0 ? int64_t(-static_cast<__int128>(v)) : int64_t(v);
    return true;
}

// Whole numbers are scaled by 10000 after a limit test, currency passes unchanged, and doubles go
// through ExactCurrencyUnits. cy is written only on success.
HRESULT NumToCy(const Num& n, CY& cy) {
    // The largest whole amount, 922337203685477. One more times 10000 would exceed 64 signed bits.
    constexpr int64_t kLimit = INT64_MAX / 10000;
    switch (n.kind) {
    case Num::Int:
        if (n.i > kLimit || n.i < -kLimit) return DISP_E_OVERFLOW;
        cy.int64 = n.i * 10000;
        return S_OK;
    case Num::UInt:
        if (n.u > uint64_t(kLimit)) return DISP_E_OVERFLOW;
        cy.int64 = int64_t(n.u) * 10000;
        return S_OK;
    case Num::Cy:
        cy.int64 = n.i;
        return S_OK;
    case Num::Real: {
        int64_t units = 0;
        if (!ExactCurrencyUnits(n.d, units)) return DISP_E_OVERFLOW;
        cy.int64 = units;
        return S_OK;
    }
    }
    return DISP_E_TYPEMISMATCH;
}

// Decides the VT_BOOL result. It looks at the unrounded value, so 0.1 is TRUE although it would
// round to 0 as an integer.
bool NumIsZero(const Num& n) {
    switch (n.kind) {
    case Num::Int: case Num::Cy: return n.i == 0;
    case Num::UInt: return n.u == 0;
    case Num::Real: return n.d == 0;
    }
    return true;
}

// Second half of a numeric conversion, from Num to the wanted type. Targets without a numeric form
// give a type mismatch, and out is untouched on every error.
HRESULT NumToTarget(const Num& n, VARTYPE vt, VARIANT& out) {
    int64_t lo = 0;
    uint64_t hi = 0;
    int bits = 0;
    if (IsIntegerType(vt, lo, hi, bits)) return NumToInteger(n, vt, out);
    switch (vt) {
    case VT_R4: {
        double d = NumToDouble(n);
        // NaN is let through and stays NaN in the smaller type.
        if (!std::isnan(d) && std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;   // infinity too
        out.vt = VT_R4;
        out.fltVal = float(d);
        return S_OK;
    }
    case VT_R8:
        out.vt = VT_R8;
        out.dblVal = NumToDouble(n);
        return S_OK;
    case VT_DATE: {
        double d = NumToDouble(n);
        // Written as a negated range so that NaN fails it as well.
        if (!(d >= kMinDate && d < kMaxDate)) return DISP_E_OVERFLOW;
        out.vt = VT_DATE;
        out.date = d;
        return S_OK;
    }
    case VT_CY: {
        CY cy;
        HRESULT hr = NumToCy(n, cy);
        if (FAILED(hr)) return hr;
        out.vt = VT_CY;
        out.cyVal = cy;
        return S_OK;
    }
    case VT_BOOL:
        out.vt = VT_BOOL;
        out.boolVal = NumIsZero(n) ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// ---- dates

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from 1 March, which puts the leap day at the very end. January and
    // February therefore belong to the year before.
    y -= m <= 2;
    // The calendar repeats every 400 years, or 146097 days. The adjustment makes the division
    // round down for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Days before the month, counted from March as 0: the formula gives 0, 31 and 61 for March,
    // April and May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The result counts from 1970-01-01. That date itself has era 4 and day 135080 in it: 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + int64_t(doe) - 719468;
}

// The inverse of DaysFromCivil, by the same March-based years and 400-year eras.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Takes out the leap days gathered so far, so that a plain division by 365 gives the year. Day
    // 135080 of an era becomes 134991 / 365 = 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    // Months 0 to 9 are March to December; 10 and 11 are January and February, for which the next
    // line moves on to the following calendar year.
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yy + (m <= 2));
}

// Day 0 of a DATE on the 1970 scale of the two functions above, which is -25569.
const int64_t kEpoch = DaysFromCivil(1899, 12, 30);

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; DateFromParts tests that first.
int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && LeapYear(y) ? 29 : days[m - 1];
}

// ---- text

std::string FormatDouble(double d, int digits) {
    // Also covers negative zero, which would print as "-0".
    if (d == 0) return "0";
    char buf[64];
    // %G drops trailing zeros and changes to an exponent for large or tiny values: with 15 digits
    // 0.5 stays "0.5" and 1e20 becomes "1E+20".
    std::snprintf(buf, sizeof buf, "%.*G", digits, d);
    return buf;
}

std::string FormatCy(int64_t v) {
    bool neg = v < 0;
    // Negates as unsigned, so that INT64_MIN is handled without overflow.
    uint64_t a = neg ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    std::string s = std::to_string(a / 10000);
    unsigned frac = unsigned(a % 10000);
    if (frac) {
        char buf[8];
        // Four digits with leading zeros keep the place value: 10050 units have the fraction 50,
        // printed "0050" and trimmed to "005", which gives "1.005".
        std::snprintf(buf, sizeof buf, "%04u", frac);
        std::string f(buf);
        while (!f.empty() && f.back() == '0') f.pop_back();
        s += "." + f;
    }
    return neg ? "-" + s : s;
}

// As Windows writes dates for en-US: "M/D/YYYY h:mm:ss AM", the date alone at midnight, the
// time alone on day 0 (day 0 at midnight is "12:00:00 AM"). false outside the DATE range.
bool FormatDate(double date, std::string& text) {
    int y, mo, d, h, mi, s;
    if (!marlo::DateToParts(date, y, mo, d, h, mi, s)) return false;
    char buf[48];
    const bool hasTime = h || mi || s;
    const bool hasDate = !(y == 1899 && mo == 12 && d == 30);
    char timeText[20];
    // Hours 0 and 12 are both shown as 12: 0 is "12 AM", 12 is "12 PM" and 15 is "3 PM".
    std::snprintf(timeText, sizeof timeText, "%d:%02d:%02d %s", h % 12 == 0 ? 12 : h % 12, mi, s, h < 12 ? "AM" : "PM");
    if (hasDate && hasTime)
        std::snprintf(buf, sizeof buf, "%d/%d/%d %s", mo, d, y, timeText);
    else if (hasDate)
        std::snprintf(buf, sizeof buf, "%d/%d/%d", mo, d, y);
    else
        std::snprintf(buf, sizeof buf, "%s", timeText);
    text = buf;
    return true;
}

// Widens one byte to one character, which is right for the ASCII text built here. Null means lack
// of memory.
BSTR AsciiToBstr(const std::string& s) {
    BSTR b = SysAllocStringLen(nullptr, UINT(s.size()));
    if (!b) return nullptr;
    for (size_t i = 0; i < s.size(); ++i) b[i] = char16_t(static_cast<unsigned char>(s[i]));
    return b;
}

// Writes the text form of a by-value source. out is set only once the string exists, so an error
// leaves it as it was.
HRESULT ToText(const VARIANT& s, USHORT flags, VARIANT& out) {
    std::string text;
    switch (s.vt) {
    case VT_EMPTY: break;
    case VT_BOOL:
        if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
            text = s.boolVal ? "True" : "False";
        else
            text = s.boolVal ? "-1" : "0";
        break;
    // 7 and 15 significant digits are what the two types hold reliably; more would show binary
    // noise, such as 0.1 as 0.10000000000000001.
    case VT_R4: text = FormatDouble(s.fltVal, 7); break;
    case VT_R8: text = FormatDouble(s.dblVal, 15); break;
    case VT_CY: text = FormatCy(s.cyVal.int64); break;
    case VT_DATE:
        if (!FormatDate(s.date, text)) return E_INVALIDARG;
        break;
    case VT_UI8: text = std::to_string(s.ullVal); break;
    default: {
        Num n;
        // Takes the remaining integer types. ToNum also refuses types that have no text form.
        if (!ToNum(s, n) || n.kind != Num::Int) return DISP_E_TYPEMISMATCH;
        text = std::to_string(n.i);
        break;
    }
    }
    BSTR b = AsciiToBstr(text);
    if (!b) return E_OUTOFMEMORY;
    out.vt = VT_BSTR;
    out.bstrVal = b;
    return S_OK;
}

// 0xA0 is the no-break space. It counts as a blank at the ends, while inside the text it makes
// TrimmedAscii fail.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xA0; }

// The text of a BSTR without surrounding blanks, as ASCII; false when it holds
// other characters (no number or date form uses them).
bool TrimmedAscii(BSTR b, std::string& out) {
    // A null BSTR has length 0 and gives an empty text, which the parsers then refuse.
    UINT len = SysStringLen(b);
    UINT first = 0, last = len;
    while (first < last && IsBlank(b[first])) ++first;
    while (last > first && IsBlank(b[last - 1])) --last;
    out.clear();
    out.reserve(last - first);
    for (UINT i = first; i < last; ++i) {
        if (b[i] > 0x7F) return false;
        out += char(b[i]);
    }
    return true;
}

bool ParseNumber(const std::string& t, Num& n) {
    // Empty text is not a number, although VT_EMPTY converts to 0.
    if (t.empty()) return false;
    if (t.size() > 2 && t[0] == '&' && (t[1] == 'H' || t[1] == 'h' || t[1] == 'O' || t[1] == 'o')) {
        int base = (t[1] == 'H' || t[1] == 'h') ? 16 : 8;
        uint64_t v = 0;
        auto r = std::from_chars(t.data() + 2, t.data() + t.size(), v, base);
        if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
        n.kind = Num::UInt;
        n.u = v;
        return true;
    }
    // Check the shape first: from_chars alone would accept "inf" and "nan".
    size_t i = 0;
    bool neg = false;
    if (t[i] == '+' || t[i] == '-') neg = t[i++] == '-';
    size_t intDigits = 0, fracDigits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++intDigits;
    bool integral = true;
    if (i < t.size() && t[i] == '.') {
        integral = false;
        ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++fracDigits;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and "-" do not.
    if (intDigits + fracDigits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        integral = false;
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++expDigits;
        if (!expDigits) return false;
    }
    if (i != t.size()) return false;
    // from_chars takes a minus sign but no plus sign.
    const char* begin = t.data() + (t[0] == '+' ? 1 : 0);
    const char* end = t.data() + t.size();
    // Whole numbers stay exact where 64 bits can hold them. 9223372036854775808 becomes UInt;
    // beyond the unsigned range the text is read as a double below.
    if (integral) {
        if (!neg) {
            uint64_t u;
            auto r = std::from_chars(begin, end, u);
            if (r.ec == std::errc() && r.ptr == end) {
                if (u <= uint64_t(INT64_MAX)) {
                    n.kind = Num::Int;
                    n.i = int64_t(u);
                } else {
                    n.kind = Num::UInt;
                    n.u = u;
                }
                return true;
            }
        } else {
            int64_t v;
            auto r = std::from_chars(begin, end, v);
            if (r.ec == std::errc() && r.ptr == end) {
                n.kind = Num::Int;
                n.i = v;
                return true;
            }
        }
    }
    double d;
    auto r = std::from_chars(begin, end, d);
    if (r.ptr != end) return false;
    // from_chars reports too large and too small alike and leaves d unset, so the case has to be
    // told from the text.
    if (r.ec == std::errc::result_out_of_range) {
        // Too large: an overflow for every target. Too small: zero. Which one it is
        // follows from the decimal magnitude: significant integer digits (or minus the
        // zeros after the point) plus the exponent.
        long magnitude = 0;
        size_t k = (t[0] == '+' || t[0] == '-') ? 1 : 0;
        while (k < t.size() && t[k] == '0') ++k;
        while (k < t.size() && std::isdigit(static_cast<unsigned char>(t[k]))) ++k, ++magnitude;
        // For "0.001e-400" the two zeros after the point give -2, and with the exponent -402, so
        // the result is 0. "1e400" gives 401 and becomes infinite, which FromText reports as an
        // overflow.
        if (magnitude == 0 && k < t.size() && t[k] == '.') {
            ++k;
            while (k < t.size() && t[k] == '0') ++k, --magnitude;
        }
        size_t e = t.find_first_of("eE");
        long exponent = 0;
        if (e != std::string::npos) {
            const char* ep = t.data() + e + 1;
            if (*ep == '+') ++ep;
            auto er = std::from_chars(ep, end, exponent);
            // An exponent too long for the type is replaced by one large enough to decide the sign
            // of the sum.
            if (er.ec == std::errc::result_out_of_range) exponent = *ep == '-' ? -100000 : 100000;
        }
        n.kind = Num::Real;
        n.d = magnitude + exponent > 0 ? (neg ? -HUGE_VAL : HUGE_VAL) : 0.0;
        return true;
    }
    if (r.ec != std::errc()) return false;
    n.kind = Num::Real;
    n.d = d;
    return true;
}

// Reads at most maxDigits digits and moves i past them. Further digits stay unread, so the
// caller's test for a separator or the end fails. Returns false without moving when there is no
// digit.
bool ReadInt(const std::string& t, size_t& i, int maxDigits, int& v) {
    size_t start = i;
    v = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && int(i - start) < maxDigits)
        v = v * 10 + (t[i++] - '0');
    return i > start;
}

// "HH:MM[:SS]", or with " AM"/" PM" (any case, the blank optional) an hour of 1 to 12 as
// Windows writes times for en-US.
bool ParseTime(const std::string& t, size_t& i, int& h, int& mi, int& s) {
    s = 0;
    if (!ReadInt(t, i, 2, h) || i >= t.size() || t[i] != ':') return false;
    ++i;
    if (!ReadInt(t, i, 2, mi)) return false;
    if (i < t.size() && t[i] == ':') {
        ++i;
        if (!ReadInt(t, i, 2, s)) return false;
    }
    // Looks ahead with a separate index. i moves on only when AM or PM is accepted, so other
    // trailing text is left for ParseDate to refuse.
    size_t k = i;
    while (k < t.size() && t[k] == ' ') ++k;
    if (k + 2 <= t.size() && (t[k + 1] == 'M' || t[k + 1] == 'm') &&
        (k + 2 == t.size() || t[k + 2] == ' ')) {
        const char ap = char(std::toupper(static_cast<unsigned char>(t[k])));
        if (ap == 'A' || ap == 'P') {
            if (h < 1 || h > 12) return false;
            // The remainder turns 12 into 0 before the afternoon offset: 12 AM is 0, 12 PM is 12
            // and 3 PM is 15.
            h = (h % 12) + (ap == 'P' ? 12 : 0);
            i = k + 2;
        }
    }
    return h < 24 && mi < 60 && s < 60;
}

// Accepts a date, a time, or a date followed by a time, and must use up the whole text.
bool ParseDate(const std::string& t, double& out) {
    size_t i = 0;
    // The default date is day 0, so a time alone gives a pure fraction: "6:00 PM" is 0.75.
    int y = 1899, mo = 12, d = 30, h = 0, mi = 0, s = 0;
    int a;
    size_t save = i;
    bool haveDate = false;
    // Reads the first number before knowing what it is; the character after it decides. In "10:30"
    // a colon follows, so the position is rewound and the text is read as a time.
    if (ReadInt(t, i, 4, a) && i < t.size() && (t[i] == '-' || t[i] == '/')) {
        // A dash needs a four-digit year in front, as in 2024-03-01. A slash means month, day and
        // four-digit year, as in 3/1/2024.
        if (t[i] == '-' && i - save == 4) {
            y = a;
            ++i;
            if (!ReadInt(t, i, 2, mo) || i >= t.size() || t[i] != '-') return false;
            ++i;
            if (!ReadInt(t, i, 2, d)) return false;
        } else if (t[i] == '/' && i - save <= 2) {
            mo = a;
            ++i;
            if (!ReadInt(t, i, 2, d) || i >= t.size() || t[i] != '/') return false;
            ++i;
            size_t ys = i;
            if (!ReadInt(t, i, 4, y) || i - ys != 4) return false;
        } else {
            return false;
        }
        haveDate = true;
        if (i < t.size()) {
            if (t[i] != ' ' && t[i] != 'T') return false;
            while (i < t.size() && t[i] == ' ') ++i;
            if (i < t.size() && t[i] == 'T') ++i;
            if (!ParseTime(t, i, h, mi, s)) return false;
        }
    } else {
        i = save;
        if (!ParseTime(t, i, h, mi, s)) return false;
    }
    if (i != t.size()) return false;
    (void)haveDate;
    // Impossible dates with the right form, such as 2/30/2024, are refused here.
    return marlo::DateFromParts(y, mo, d, h, mi, s, out);
}

// Decimal text (sign, digits, point, exponent) rounded as written to `decimals` places, ties to
// even, without going through a double: "1.23455" is 12346 currency units and
// "2.50000000000000001" the whole number 3. false when the text has another form; overflow
// when the value does not fit 64 bits.
bool ParseDecimalUnits(const std::string& t, int decimals, int64_t& units, bool& overflow) {
    size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    // the value is 0.D1D2D3... * 10^point, with D1 not 0 (an empty digit list is zero)
    std::string digits;
    long point = 0;
    size_t count = 0;
    for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i, ++count) {
        // Leading zeros add no digits but are still counted, so that "0" is accepted as a number.
        if (digits.empty() && t[i] == '0') continue;
        digits += t[i];
        ++point;
    }
    if (i < t.size() && t[i] == '.') {
        for (++i; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i, ++count) {
            // Zeros straight after the point lower the magnitude instead: "0.05" has the digits
            // "5" and point -1. Four decimals make that 3, so the loop below yields 500 units.
            if (digits.empty() && t[i] == '0')
                --point;
            else
                digits += t[i];
        }
    }
    if (count == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool negExp = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) negExp = t[i++] == '-';
        long exponent = 0;
        size_t expDigits = 0;
        // The cap keeps a long exponent from overflowing, while its size still decides the
        // outcome.
        for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i, ++expDigits)
            exponent = std::min(exponent * 10 + (t[i] - '0'), 100000L);
        if (expDigits == 0) return false;
        point += negExp ? -exponent : exponent;
    }
    if (i != t.size()) return false;
    units = 0;
    if (digits.empty()) return true;
    point += decimals;
    // The first digit is not 0, so 20 places or more mean at least 10^19, beyond 64 signed bits.
    // Here and below true is returned, so callers must test overflow as well.
    if (point > 19) {
        overflow = true;
        return true;
    }
    __int128 v = 0;
    for (long k = 0; k < point; ++k) v = v * 10 + (k < long(digits.size()) ? digits[size_t(k)] - '0' : 0);
    // For "1.23455" point is 5: the loop gave 12345, the next digit is 5 with nothing after it,
    // and the odd value goes up to 12346. A negative point means less than a tenth of a unit,
    // which stays 0.
    if (point >= 0 && point < long(digits.size())) {
        const int roundDigit = digits[size_t(point)] - '0';
        const bool restNonZero = digits.find_first_not_of('0', size_t(point) + 1) != std::string::npos;
        if (roundDigit > 5 || (roundDigit == 5 && (restNonZero || (v & 1)))) ++v;
    }
    if (neg) v = -v;
    // Tested after the sign is applied, so that -2^63 is still accepted.
    if (v > INT64_MAX || v < INT64_MIN) {
        overflow = true;
        return true;
    }
    units = int64_t(v);
    return true;
}

// Drops the thousands separators of the integer part ("1,234" as Windows reads it for en-US):
// a comma between two digits before any '.' or exponent.
std::string WithoutThousands(const std::string& t) {
    if (t.find(',') == std::string::npos) return t;
    std::string r;
    r.reserve(t.size());
    bool integerPart = true;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '.' || c == 'e' || c == 'E') integerPart = false;
        // The group size is not checked, so "1,2" reads as 12. A comma elsewhere is kept and makes
        // the number parsers fail.
        if (c == ',' && integerPart && i > 0 && i + 1 < t.size() && std::isdigit(static_cast<unsigned char>(t[i - 1])) &&
            std::isdigit(static_cast<unsigned char>(t[i + 1])))
            continue;
        r += c;
    }
    return r;
}

// "&H" / "&O" text holds the bits of a signed number: of the target's size for an integer
// target ("&HFFFF" is I2 -1, UI2 65535), else of 32 bits ("&H80000000" is -2147483648) or 64.
bool RadixNumber(const std::string& t, VARTYPE vt, Num& n, bool& overflow) {
    // False means the prefix is absent and other forms may be tried. True means the text is
    // settled here, with failures passed back through overflow or a Real NaN.
    if (!(t.size() > 2 && t[0] == '&' && (t[1] == 'H' || t[1] == 'h' || t[1] == 'O' || t[1] == 'o'))) return false;
    n.kind = Num::Int;
    n.i = 0;
    const int base = (t[1] == 'H' || t[1] == 'h') ? 16 : 8;
    uint64_t v = 0;
    auto r = std::from_chars(t.data() + 2, t.data() + t.size(), v, base);
    if (r.ptr != t.data() + t.size() || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) {
        n.kind = Num::Real;   // not a number: the caller reports the mismatch
        n.d = std::nan("");
        return true;
    }
    if (r.ec == std::errc::result_out_of_range) {
        overflow = true;
        return true;
    }
    int64_t lo = 0;
    uint64_t hi = 0;
    int bits = 0;
    if (IsIntegerType(vt, lo, hi, bits)) {
        // Shifting by 64 would be undefined, so the full width has its own case.
        const uint64_t mask = bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
        // Digits beyond the target's width are an overflow and are not cut off: "&H1FFFF" does not
        // fit VT_I2.
        if (v > mask) {
            overflow = true;
            return true;
        }
        if (lo == 0) {
            n.kind = Num::UInt;
            n.u = v;
        } else {
            const uint64_t sign = uint64_t(1) << (bits - 1);
            // Fills the bits above the target's width when its sign bit is set: 0xFFFF for VT_I2
            // becomes all ones, or -1.
            n.i = (v & sign) ? int64_t(v | ~mask) : int64_t(v);
        }
        return true;
    }
    // Other targets use the size of the value: "&HFFFFFFFF" is -1, but "&H100000000" is
    // 4294967296.
    n.i = v <= 0xFFFFFFFFull ? int64_t(int32_t(uint32_t(v))) : int64_t(v);
    return true;
}

// Tries the forms from the most specific to the general one: radix numbers, truth words, dates,
// exact decimals, then ParseNumber. The order matters, since the exact ways avoid the rounding of
// a double. out is set only on success.
HRESULT FromText(BSTR b, USHORT flags, VARTYPE vt, VARIANT& out) {
    std::string t;
    if (!TrimmedAscii(b, t)) return DISP_E_TYPEMISMATCH;
    {
        Num n;
        bool overflow = false;
        if (vt != VT_DATE && RadixNumber(t, vt, n, overflow)) {
            if (overflow) return DISP_E_OVERFLOW;
            if (n.kind == Num::Real) return DISP_E_TYPEMISMATCH;
            return NumToTarget(n, vt, out);
        }
    }
    // Dates keep their commas, so ParseDate refuses them.
    if (vt != VT_DATE) t = WithoutThousands(t);
    if (vt == VT_BOOL) {
        // Ignores case in the text; the word passed in has to be lower case. Other text falls
        // through and is judged as a number, so "5" is TRUE.
        auto eq = [&](const char* w) {
            size_t n = std::strlen(w);
            if (t.size() != n) return false;
            for (size_t k = 0; k < n; ++k)
                if (std::tolower(static_cast<unsigned char>(t[k])) != w[k]) return false;
            return true;
        };
        if (eq("true") || eq("#true#")) {
            out.vt = VT_BOOL;
            out.boolVal = VARIANT_TRUE;
            return S_OK;
        }
        if (eq("false") || eq("#false#")) {
            out.vt = VT_BOOL;
            out.boolVal = VARIANT_FALSE;
            return S_OK;
        }
    }
    if (vt == VT_DATE) {
        double d;
        if (!ParseDate(t, d)) return DISP_E_TYPEMISMATCH;
        out.vt = VT_DATE;
        out.date = d;
        return S_OK;
    }
    if (vt == VT_CY) {
        int64_t units = 0;
        bool overflow = false;
        if (ParseDecimalUnits(t, 4, units, overflow)) {
            if (overflow) return DISP_E_OVERFLOW;
            out.vt = VT_CY;
            out.cyVal.int64 = units;
            return S_OK;
        }
    }
    int64_t lo = 0;
    uint64_t hi = 0;
    int bits = 0;
    if (IsIntegerType(vt, lo, hi, bits)) {
        // whole numbers round the text as written too; a value beyond 64 signed bits (an
        // unsigned one, or an overflow) takes the general way below
        Num n;
        bool overflow = false;
        if (ParseDecimalUnits(t, 0, n.i, overflow) && !overflow) return NumToTarget(n, vt, out);
    }
    Num n;
    // Reached by VT_R4, VT_R8 and VT_BOOL, and by integers that the exact way could not hold:
    // "18446744073709551615" for VT_UI8 arrives here and becomes UInt.
    if (!ParseNumber(t, n)) return DISP_E_TYPEMISMATCH;
    // Text too large for a double would otherwise turn into TRUE or an infinite VT_R8.
    if (n.kind == Num::Real && std::isinf(n.d)) return DISP_E_OVERFLOW;
    return NumToTarget(n, vt, out);
}

// A reference may be the source of a conversion but not its target, because the result is a value
// the destination owns.
bool IsValidTarget(VARTYPE vt) {
    if (vt & (VT_BYREF | VT_VECTOR | VT_RESERVED)) return false;
    if (vt & VT_ARRAY) return marlo::detail::IsValidVariantType(vt) || (vt & VT_TYPEMASK) == VT_VARIANT;
    return marlo::detail::IsValidVariantBase(vt);
}

HRESULT Convert(VARIANT& out, const VARIANT& s, LCID lcid, USHORT flags, VARTYPE vt, int depth);

// Reads the default property without arguments. On success the caller owns value and must clear
// it. Whatever error the object reports is turned into a type mismatch.
HRESULT ValueOfObject(IDispatch* disp, VARIANT& value, LCID lcid) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VariantInit(&value);
    HRESULT hr = disp->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    if (FAILED(hr)) {
        VariantClear(&value);
        return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

// The core of the conversion. s is a by-value VARIANT that is only read, and out must be freshly
// initialised. The special cases come first; what is left goes through ToText, FromText, or ToNum
// and NumToTarget. lcid is used just for calls to objects.
HRESULT Convert(VARIANT& out, const VARIANT& s, LCID lcid, USHORT flags, VARTYPE vt, int depth) {
    if (s.vt == VT_BSTR && vt == VT_BSTR && !s.bstrVal) {
        // a NULL text converts to an empty one
        out.bstrVal = SysAllocStringLen(nullptr, 0);
        if (!out.bstrVal) return E_OUTOFMEMORY;
        out.vt = VT_BSTR;
        return S_OK;
    }
    // Also the one way an array gets through: its element type must match exactly, as the next
    // line refuses other array conversions.
    if (s.vt == vt) return marlo::detail::CopyInto(&out, &s);
    if ((vt & VT_ARRAY) || (s.vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
    if (vt == VT_EMPTY) return S_OK;   // out is already empty
    if (vt == VT_NULL && s.vt == VT_EMPTY) {
        out.vt = VT_NULL;
        return S_OK;
    }
    // VT_NULL and VT_ERROR convert to themselves and to VT_EMPTY, which the lines above have dealt
    // with.
    if (s.vt == VT_NULL || vt == VT_NULL || s.vt == VT_ERROR || vt == VT_ERROR) return DISP_E_TYPEMISMATCH;

    if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        if (s.vt != VT_DISPATCH && s.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
        out.vt = vt;
        out.punkVal = nullptr;
        // A null pointer converts to a null pointer of the other interface type and is no error.
        if (!s.punkVal) return S_OK;
        if (vt == VT_UNKNOWN) {
            s.punkVal->AddRef();
            out.punkVal = s.punkVal;
            return S_OK;
        }
        void* p = nullptr;
        // QueryInterface returns a counted pointer, and out takes over that reference.
        HRESULT hr = s.punkVal->QueryInterface(IID_IDispatch, &p);
        if (FAILED(hr) || !p) {
            out.vt = VT_EMPTY;
            return E_NOINTERFACE;
        }
        out.pdispVal = static_cast<IDispatch*>(p);
        return S_OK;
    }
    // depth starts at 0 and is refused above 4, so a chain of objects whose default values are
    // objects again ends after five calls instead of recursing without limit.
    if (s.vt == VT_DISPATCH) {
        // An object converts through its default (value) property.
        if ((flags & VARIANT_NOVALUEPROP) || !s.pdispVal || depth > 4) return DISP_E_TYPEMISMATCH;
        VARIANT value;
        HRESULT hr = ValueOfObject(s.pdispVal, value, lcid);
        if (FAILED(hr)) return hr;
        VARIANT inner;
        // inner borrows from value, so value is cleared only after Convert has made its own copy.
        hr = marlo::detail::Deref(&value, &inner);
        if (SUCCEEDED(hr)) hr = Convert(out, inner, lcid, flags, vt, depth + 1);
        VariantClear(&value);
        return hr;
    }
    if (s.vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
    {
        // Signed and unsigned integers of one size take each other's bits (I4 -1 is UI4
        // 0xFFFFFFFF and back), as VariantChangeType does on Windows.
        int64_t lo1 = 0, lo2 = 0;
        uint64_t hi1 = 0, hi2 = 0;
        int bits1 = 0, bits2 = 0;
        // Has to come before the numeric way, whose range test would refuse I4 -1 for UI4. Types
        // of different widths are still range-checked there.
        if (IsIntegerType(s.vt, lo1, hi1, bits1) && IsIntegerType(vt, lo2, hi2, bits2) && bits1 == bits2) {
            StoreInteger(out, vt, IntegerBits(s));
            return S_OK;
        }
    }
    if (vt == VT_BSTR) return ToText(s, flags, out);
    if (s.vt == VT_BSTR) return FromText(s.bstrVal, flags, vt, out);
    Num n;
    if (!ToNum(s, n)) return DISP_E_BADVARTYPE;
    return NumToTarget(n, vt, out);
}
} // namespace

namespace marlo {
// Validates the parts and builds the day number with the time as a fraction. date is written only
// on success.
bool DateFromParts(int year, int month, int day, int hour, int minute, int second, DATE& date) {
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
    double days = double(DaysFromCivil(year, unsigned(month), unsigned(day)) - kEpoch);
    double frac = (hour * 3600 + minute * 60 + second) / 86400.0;
    // The fraction is always a distance from the whole day, so before day 0 it is subtracted: 29
    // December 1899 at 18:00 is -1.75, not -0.25.
    date = days < 0 ? days - frac : days + frac;
    return true;
}

bool DateToParts(DATE date, int& year, int& month, int& day, int& hour, int& minute, int& second) {
    // The first valid day with a time lies below kMinDate, noon being -657434.5, so the limit is
    // one day lower. The negated form refuses NaN too.
    if (!(date > kMinDate - 1 && date < kMaxDate)) return false;
    double whole = std::trunc(date);
    // The time counts away from zero on both sides, so -1.75 is day -1 at 18:00. On day 0 both 0.5
    // and -0.5 mean noon.
    double frac = std::fabs(date - whole);
    int64_t days = int64_t(whole);
    int64_t secs = int64_t(std::llround(frac * 86400.0));
    if (secs >= 86400) {   // rounding reached the next midnight
        secs -= 86400;
        days += date < 0 ? -1 : 1;
    }
    CivilFromDays(days + kEpoch, year, month, day);
    if (year < 100 || year > 9999) return false;
    hour = int(secs / 3600);
    minute = int(secs / 60 % 60);
    second = int(secs % 60);
    return true;
}
} // namespace marlo

// Checks the types, follows a reference, converts into a separate result and replaces the
// destination last. Source and destination may be the same VARIANT, and on an error the
// destination keeps its value.
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags, VARTYPE vt) {
    if (!pvargDest || !pvarSrc) return E_INVALIDARG;
    if (!IsValidTarget(vt) || !marlo::detail::IsValidVariantType(pvarSrc->vt)) return DISP_E_BADVARTYPE;
    VARIANT shallow;
    // shallow owns nothing, so it is not cleared on any path.
    HRESULT hr = marlo::detail::Deref(pvarSrc, &shallow);
    if (FAILED(hr)) return hr;
    VARIANT result;
    VariantInit(&result);
    hr = Convert(result, shallow, lcid, wFlags, vt, 0);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    // Clearing fails when the destination holds a locked array; the result is then released and
    // the destination stays as it was.
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    *pvargDest = result;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
    return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}
