// BSTR, VARIANT life cycle and VariantChangeType against the published conversion rules.
#include "platform/automation/COleVariant.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

COleVariant R8(double d) { return COleVariant(d); }

// Builds the string from the length prefix, so text with a NUL inside is compared whole, and a
// null BSTR reads as empty text because SysStringLen gives 0 for it. The type check is an EXPECT
// because ASSERT cannot be used in a function that returns a value.
CString TextOf(const VARIANT& v) {
    EXPECT_EQ(v.vt, VT_BSTR);
    return CString(v.bstrVal ? v.bstrVal : u"", int(SysStringLen(v.bstrVal)));
}

// A null BSTR and an allocated one of length 0 both report length 0, so the pointer itself has to
// be checked to tell them apart.
TEST(Bstr, NullAndEmptyStayDistinct) {
    long before = marlo::LiveBstrCount();
    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);

    // The length prefix, not a NUL, gives the length.
    const char16_t withNul[] = {u'a', 0, u'b'};
    BSTR b = SysAllocStringLen(withNul, 3);
    EXPECT_EQ(SysStringLen(b), 3u);
    // Three characters of two bytes each; the terminator is not counted.
    EXPECT_EQ(SysStringByteLen(b), 6u);
    // A terminator is still written after the counted characters, for code that reads the BSTR as
    // a plain string.
    EXPECT_EQ(b[3], 0);

    // Copies keep null as null and empty as empty.
    COleVariant nullText(static_cast<LPCTSTR>(nullptr));
    COleVariant copyOfNull(nullText);
    EXPECT_EQ(copyOfNull.bstrVal, nullptr);
    COleVariant emptyText(u"");
    COleVariant copyOfEmpty(emptyText);
    ASSERT_NE(copyOfEmpty.bstrVal, nullptr);
    EXPECT_EQ(SysStringLen(copyOfEmpty.bstrVal), 0u);

    // Re-allocation from a part of the string itself.
    ASSERT_TRUE(SysReAllocStringLen(&b, b + 2, 1));
    EXPECT_EQ(SysStringLen(b), 1u);
    EXPECT_EQ(b[0], u'b');
    SysFreeString(b);
    SysFreeString(empty);
    // Freeing null is allowed and does nothing.
    SysFreeString(nullptr);
    // The variants are still in scope at the count check below, so they are cleared by hand; their
    // destructors would run too late.
    nullText.Clear(); copyOfNull.Clear(); emptyText.Clear(); copyOfEmpty.Clear();
    EXPECT_EQ(marlo::LiveBstrCount(), before);
}

// Raw VARIANT structs are used here, which have no destructor: whatever they own must be released
// with VariantClear.
TEST(Variant, ClearCopyAndCopyInd) {
    long before = marlo::LiveBstrCount();
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_BSTR;
    a.bstrVal = SysAllocString(u"abc");
    VARIANT b;
    VariantInit(&b);
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_NE(a.bstrVal, b.bstrVal);   // deep copy
    EXPECT_EQ(TextOf(b), CString(u"abc"));

    // A reference copies as a reference; CopyInd copies the value it points at.
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_BSTR;
    // The reference holds the address of a's bstrVal field, not the string, so it stays valid only
    // while a does.
    ref.pbstrVal = &a.bstrVal;
    VARIANT c;
    VariantInit(&c);
    ASSERT_EQ(VariantCopy(&c, &ref), S_OK);
    EXPECT_EQ(c.pbstrVal, &a.bstrVal);
    // c held a mere reference until now; after this call it owns a separate string and has to be
    // cleared as well.
    ASSERT_EQ(VariantCopyInd(&c, &ref), S_OK);
    EXPECT_EQ(c.vt, VT_BSTR);
    EXPECT_EQ(TextOf(c), CString(u"abc"));

    // Clearing a reference frees nothing.
    ASSERT_EQ(VariantClear(&ref), S_OK);
    EXPECT_EQ(ref.vt, VT_EMPTY);

    VARIANT bad;
    VariantInit(&bad);
    bad.vt = 0x7F;
    // An unknown type is reported and not treated as empty, since there is no telling what such a
    // value owns.
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantCopy(&c, &bad), DISP_E_BADVARTYPE);

    VariantClear(&a);
    VariantClear(&b);
    VariantClear(&c);
    EXPECT_EQ(marlo::LiveBstrCount(), before);
}

// One conversion with its expected result; out is read only when hr is a success code.
struct NumCase {
    double in;
    VARTYPE to;
    HRESULT hr;
    // Wide enough to hold the results of the target types in the table without loss, VT_UI4
    // included.
    int64_t out;
};

// The range is checked after rounding, not before. 32767.4 rounds to 32767 and fits VT_I2, while
// 32767.5 is a tie that goes to the even 32768 and overflows. At the other end -32768.5 goes to
// the even -32768 and fits, and -0.4 becomes 0, which VT_UI1 can hold.
TEST(ChangeType, RealToIntegerRoundsHalfToEvenAndChecksRange) {
    const NumCase cases[] = {
        {0.5, VT_I4, S_OK, 0},       {1.5, VT_I4, S_OK, 2},         {2.5, VT_I4, S_OK, 2},
        {3.5, VT_I4, S_OK, 4},       {-0.5, VT_I4, S_OK, 0},        {-1.5, VT_I4, S_OK, -2},
        {-2.5, VT_I4, S_OK, -2},     {2.4999, VT_I4, S_OK, 2},      {2.5001, VT_I4, S_OK, 3},
        {32767.4, VT_I2, S_OK, 32767}, {32767.5, VT_I2, DISP_E_OVERFLOW, 0},
        {-32768.5, VT_I2, S_OK, -32768}, {-32768.6, VT_I2, DISP_E_OVERFLOW, 0},
        {255.5, VT_UI1, DISP_E_OVERFLOW, 0}, {254.5, VT_UI1, S_OK, 254}, {-0.4, VT_UI1, S_OK, 0},
        {-1.0, VT_UI1, DISP_E_OVERFLOW, 0}, {2147483647.0, VT_I4, S_OK, 2147483647},
        {2147483648.0, VT_I4, DISP_E_OVERFLOW, 0}, {-2147483648.5, VT_I4, S_OK, INT32_MIN},
        {4294967295.0, VT_UI4, S_OK, 4294967295LL}, {9.3e18, VT_I8, DISP_E_OVERFLOW, 0},
        {-128.5, VT_I1, S_OK, -128}, {127.5, VT_I1, DISP_E_OVERFLOW, 0},
    };
    for (const auto& c : cases) {
        COleVariant src = R8(c.in);
        VARIANT dst;
        // Starting from VT_EMPTY makes it visible whether a failed conversion touched the
        // destination.
        VariantInit(&dst);
        HRESULT hr = VariantChangeType(&dst, &src, 0, c.to);
        EXPECT_EQ(hr, c.hr) << c.in << " to " << c.to;
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(dst.vt, c.to);
            // The result is read through the union member that belongs to the target type, because
            // the remaining bytes of the union are not part of the value; VT_I4 takes the last
            // branch.
            int64_t v = c.to == VT_I2 ? dst.iVal : c.to == VT_UI1 ? dst.bVal : c.to == VT_I1 ? dst.cVal
                      : c.to == VT_UI4 ? int64_t(dst.ulVal) : c.to == VT_I8 ? dst.llVal : dst.lVal;
            EXPECT_EQ(v, c.out) << c.in << " to " << c.to;
        } else {
            EXPECT_EQ(dst.vt, VT_EMPTY) << "a failed conversion leaves the destination alone";
        }
    }
}

TEST(ChangeType, IntegerNarrowingAndCurrency) {
    COleVariant big(LONG(70000));
    VARIANT v;
    VariantInit(&v);
    // 70000 is above 32767; narrowing reports this and does not cut off the high bits.
    EXPECT_EQ(VariantChangeType(&v, &big, 0, VT_I2), DISP_E_OVERFLOW);
    COleVariant neg(LONG(-1));
    ASSERT_EQ(VariantChangeType(&v, &neg, 0, VT_UI4), S_OK);   // same size: the bits are kept
    EXPECT_EQ(v.ulVal, 0xFFFFFFFFu);
    COleVariant negR8(-1.0);
    // Keeping the bits applies between integers of one size. From a double the value itself is
    // checked, and -1 is below the unsigned range.
    EXPECT_EQ(VariantChangeType(&v, &negR8, 0, VT_UI4), DISP_E_OVERFLOW);

    // Currency keeps four decimals, rounding ties to even, and rounds to integers the same way.
    COleVariant r(1.23455);
    ASSERT_EQ(VariantChangeType(&v, &r, 0, VT_CY), S_OK);
    EXPECT_EQ(v.cyVal.int64, 12346);   // 12345.5 units -> even 12346
    // A CY counts ten-thousandths, so 25000 / 10000 is 2.5, a tie that goes to the even 2; -3.5
    // below goes to -4 by the same rule.
    CY cy{25000};                      // 2.5
    COleVariant c(cy);
    ASSERT_EQ(VariantChangeType(&v, &c, 0, VT_I4), S_OK);
    EXPECT_EQ(v.lVal, 2);
    cy.int64 = -35000;                 // -3.5
    COleVariant c2(cy);
    ASSERT_EQ(VariantChangeType(&v, &c2, 0, VT_I4), S_OK);
    EXPECT_EQ(v.lVal, -4);
    // Text goes to currency as written, not through a double.
    struct { const char16_t* text; HRESULT hr; int64_t units; } texts[] = {
        {u"1.23455", S_OK, 12346}, {u"1.23445", S_OK, 12344}, {u"1.234451", S_OK, 12345},
        {u"-0.00005", S_OK, 0},    {u"-0.00015", S_OK, -2},   {u"922337203685477.5807", S_OK, INT64_MAX},
        {u"922337203685477.5808", DISP_E_OVERFLOW, 0}, {u"2e3", S_OK, 20000000}, {u"1.2.3", DISP_E_TYPEMISMATCH, 0},
    };
    // A tie is judged on the decimal digits: 1.23445 is 12344.5 units and goes to the even 12344,
    // while 1.234451 is 12344.51 units and goes up to 12345. 922337203685477.5807 is exactly
    // INT64_MAX units, so one unit more overflows.
    for (const auto& t : texts) {
        COleVariant s(t.text), c;
        EXPECT_EQ(VariantChangeType(&c, &s, 0, VT_CY), t.hr) << CString(t.text);
        if (t.hr == S_OK) {
            EXPECT_EQ(c.cyVal.int64, t.units) << CString(t.text);
        }
    }
    // Text goes to whole numbers as written too: its exact value decides, not the nearest double.
    struct { const char16_t* text; VARTYPE to; HRESULT hr; int64_t value; } wholes[] = {
        {u"2.50000000000000001", VT_I4, S_OK, 3},  {u"-2.50000000000000001", VT_I2, S_OK, -3},
        {u"1.49999999999999999", VT_I4, S_OK, 1},  {u"2.5", VT_I4, S_OK, 2},   {u"3.5", VT_I1, S_OK, 4},
        {u"25e-1", VT_I4, S_OK, 2},                {u"2.50000000000000001e0", VT_UI2, S_OK, 3},
        {u"1,234.5", VT_I4, S_OK, 1234},           {u"-0.5", VT_UI1, S_OK, 0},  {u"255.5", VT_UI1, DISP_E_OVERFLOW, 0},
        {u"9223372036854775807", VT_I8, S_OK, INT64_MAX}, {u"9223372036854775807.5", VT_I8, DISP_E_OVERFLOW, 0},
        {u"18446744073709551615", VT_UI8, S_OK, -1}, {u"1e-400", VT_I4, S_OK, 0}, {u"1e400", VT_I4, DISP_E_OVERFLOW, 0},
    };
    // The nearest double to 2.50000000000000001 is 2.5, which would round to 2; taken as written
    // it is above the half and gives 3. In the same way 1.49999999999999999 would become 1.5 and
    // then 2, but must give 1.
    for (const auto& t : wholes) {
        COleVariant s(t.text), w;
        ASSERT_EQ(VariantChangeType(&w, &s, 0, t.to), t.hr) << CString(t.text);
        if (t.hr != S_OK) continue;
        VARIANT i8;
        VariantInit(&i8);
        // Widening to VT_I8 lets one field check the different target types. VT_UI8 is kept as it
        // is and its bits are read as signed, which is why the table lists 18446744073709551615 as
        // -1.
        ASSERT_EQ(VariantChangeType(&i8, &w, 0, t.to == VT_UI8 ? VT_UI8 : VT_I8), S_OK);
        EXPECT_EQ(i8.llVal, t.value) << CString(t.text);
    }
    COleVariant huge(1e300);
    // 1e300 is finite as a double but far beyond both currency and float, so the limits of the
    // target type decide.
    EXPECT_EQ(VariantChangeType(&v, &huge, 0, VT_CY), DISP_E_OVERFLOW);
    EXPECT_EQ(VariantChangeType(&v, &huge, 0, VT_R4), DISP_E_OVERFLOW);
}

TEST(ChangeType, BoolIsMinusOneOrZero) {
    VARIANT v;
    VariantInit(&v);
    // The test is against zero before any rounding: 0.25 is true, although it would be 0 as an
    // integer.
    for (double d : {1.0, -7.0, 0.25}) {
        COleVariant s(d);
        ASSERT_EQ(VariantChangeType(&v, &s, 0, VT_BOOL), S_OK);
        EXPECT_EQ(v.boolVal, VARIANT_TRUE);
    }
    COleVariant zero(LONG(0));
    ASSERT_EQ(VariantChangeType(&v, &zero, 0, VT_BOOL), S_OK);
    EXPECT_EQ(v.boolVal, VARIANT_FALSE);

    // The value 1 passed with VT_BOOL comes out as -1 below, because a true VARIANT_BOOL has all
    // its bits set.
    COleVariant t(short(1), VT_BOOL);
    ASSERT_EQ(VariantChangeType(&v, &t, 0, VT_I4), S_OK);
    EXPECT_EQ(v.lVal, -1);
    ASSERT_EQ(VariantChangeType(&v, &t, 0, VT_R8), S_OK);
    EXPECT_EQ(v.dblVal, -1.0);
    ASSERT_EQ(VariantChangeType(&v, &t, 0, VT_BSTR), S_OK);
    EXPECT_EQ(TextOf(v), CString(u"-1"));
    VariantClear(&v);
    // Without this flag a boolean becomes its number as text; with it, a word.
    ASSERT_EQ(VariantChangeType(&v, &t, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(TextOf(v), CString(u"True"));
    // v is a raw VARIANT, so the last text it received has to be freed by hand.
    VariantClear(&v);

    struct { const char16_t* text; HRESULT hr; VARIANT_BOOL b; } texts[] = {
        {u"true", S_OK, VARIANT_TRUE}, {u" FALSE ", S_OK, VARIANT_FALSE}, {u"0", S_OK, VARIANT_FALSE},
        {u"-2.5", S_OK, VARIANT_TRUE}, {u"yes", DISP_E_TYPEMISMATCH, 0}, {u"", DISP_E_TYPEMISMATCH, 0},
    };
    // The words are accepted in upper or lower case and with blanks around them. Other text must
    // be a number, and is then true unless zero, so "-2.5" is true; "yes" and empty text are
    // neither word nor number and fail.
    for (const auto& c : texts) {
        COleVariant s(c.text);
        VARIANT d;
        VariantInit(&d);
        EXPECT_EQ(VariantChangeType(&d, &s, 0, VT_BOOL), c.hr) << CString(c.text);
        if (c.hr == S_OK) {
            EXPECT_EQ(d.boolVal, c.b) << CString(c.text);
        }
    }
}

TEST(ChangeType, TextToNumberUsesOneLocaleIndependentForm) {
    struct { const char16_t* text; VARTYPE to; HRESULT hr; double out; } cases[] = {
        {u"12", VT_I4, S_OK, 12},           {u"  -12  ", VT_I4, S_OK, -12},   {u"+7", VT_I2, S_OK, 7},
        {u"2.5", VT_I4, S_OK, 2},           {u"3.5", VT_I4, S_OK, 4},         {u"1e3", VT_I4, S_OK, 1000},
        {u"1.5E-1", VT_R8, S_OK, 0.15},     {u".5", VT_R8, S_OK, 0.5},        {u"&HFF", VT_I4, S_OK, 255},
        {u"&o17", VT_I4, S_OK, 15},         {u"32768", VT_I2, DISP_E_OVERFLOW, 0},
        {u"99999999999999999999", VT_I8, DISP_E_OVERFLOW, 0},
        {u"18446744073709551615", VT_UI8, S_OK, 18446744073709551615.0},
        {u"1 000", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {u"12abc", VT_I4, DISP_E_TYPEMISMATCH, 0}, {u"abc", VT_R8, DISP_E_TYPEMISMATCH, 0},
        {u"inf", VT_R8, DISP_E_TYPEMISMATCH, 0}, {u"nan", VT_R8, DISP_E_TYPEMISMATCH, 0},
        {u"", VT_I4, DISP_E_TYPEMISMATCH, 0}, {u"1e400", VT_R8, DISP_E_OVERFLOW, 0}, {u"-0.5e400", VT_R8, DISP_E_OVERFLOW, 0},
        {u"1e-400", VT_R8, S_OK, 0},         {u"0.0001e-330", VT_I4, S_OK, 0},
        {u"-", VT_I4, DISP_E_TYPEMISMATCH, 0}, {u"1e", VT_I4, DISP_E_TYPEMISMATCH, 0},
    };
    // Blanks may surround a number but not split it. "&HFF" is hexadecimal 255 and "&o17" is
    // octal, 8 + 7 = 15. A number too small for a double becomes 0, one too large is an overflow,
    // and the two outcomes must not be confused with text that is no number at all.
    for (const auto& c : cases) {
        COleVariant s(c.text);
        COleVariant d;
        HRESULT hr = VariantChangeType(&d, &s, 0, c.to);
        EXPECT_EQ(hr, c.hr) << CString(c.text);
        if (SUCCEEDED(hr)) {
            VARIANT r8;
            VariantInit(&r8);
            // Converting the result once more to VT_R8 lets a single double column check the
            // integer and real targets alike.
            ASSERT_EQ(VariantChangeType(&r8, &d, 0, VT_R8), S_OK);
            EXPECT_DOUBLE_EQ(r8.dblVal, c.out) << CString(c.text);
        }
    }
}

TEST(ChangeType, NullAndEmptyBstrConvertAsEmptyText) {
    COleVariant nullText(static_cast<LPCTSTR>(nullptr));
    COleVariant emptyText(u"");
    COleVariant d;
    // Empty text is not taken as 0, unlike an EMPTY variant further down; null and empty BSTR
    // behave the same here.
    EXPECT_EQ(VariantChangeType(&d, &nullText, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&d, &emptyText, 0, VT_I4), DISP_E_TYPEMISMATCH);
    // A NULL text becomes an empty one.
    ASSERT_EQ(VariantChangeType(&d, &nullText, 0, VT_BSTR), S_OK);
    EXPECT_NE(d.bstrVal, nullptr);
    EXPECT_EQ(SysStringLen(d.bstrVal), 0u);
    ASSERT_EQ(VariantChangeType(&d, &emptyText, 0, VT_BSTR), S_OK);
    EXPECT_NE(d.bstrVal, nullptr);
    // EMPTY becomes an empty (not null) text, and 0 for numbers.
    COleVariant empty;
    ASSERT_EQ(VariantChangeType(&d, &empty, 0, VT_BSTR), S_OK);
    EXPECT_NE(d.bstrVal, nullptr);
    EXPECT_EQ(SysStringLen(d.bstrVal), 0u);
    ASSERT_EQ(VariantChangeType(&d, &empty, 0, VT_I4), S_OK);
    EXPECT_EQ(d.lVal, 0);
    // NULL and ERROR convert to nothing else.
    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;
    EXPECT_EQ(VariantChangeType(&d, &null, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&d, &null, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    // Automation passes this error code for an optional argument the caller left out, so such an
    // argument must not silently turn into 0 or into text.
    COleVariant missing(LONG(DISP_E_PARAMNOTFOUND), VT_ERROR);
    EXPECT_EQ(VariantChangeType(&d, &missing, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&d, &missing, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
}

TEST(ChangeType, NumberToTextIsInvariant) {
    struct { COleVariant v; const char16_t* text; } cases[] = {
        {COleVariant(LONG(-42)), u"-42"},
        {COleVariant(1.5), u"1.5"},
        {COleVariant(0.1), u"0.1"},
        {COleVariant(1.0 / 3.0), u"0.333333333333333"},
        {COleVariant(1e20), u"1E+20"},
        {COleVariant(-0.0), u"0"},
        {COleVariant(0.1f), u"0.1"},
        {COleVariant(CY{-12345}), u"-1.2345"},
        {COleVariant(CY{50000}), u"5"},
        {COleVariant(BYTE(200)), u"200"},
    };
    // Reals are written with up to 15 significant digits, so 0.1 does not show its binary tail,
    // and negative zero loses its sign. Currency drops trailing zeros: 50000 units is "5".
    for (auto& c : cases) {
        COleVariant d;
        ASSERT_EQ(VariantChangeType(&d, &c.v, 0, VT_BSTR), S_OK);
        EXPECT_EQ(TextOf(d), CString(c.text));
        // and the text reads back as the same number type
        COleVariant back;
        // Currency is left out of the read-back check.
        if (c.v.vt != VT_CY) {
            ASSERT_EQ(VariantChangeType(&back, &d, 0, c.v.vt), S_OK) << CString(c.text);
            // Fifteen digits of one third name a slightly different double, so equality cannot be
            // expected.
            if (c.v.vt == VT_R8 && c.v.dblVal == 1.0 / 3.0) continue;   // 15 digits, not exact
            EXPECT_TRUE(back == c.v) << CString(c.text);
        }
    }
}

TEST(ChangeType, DatesCountDaysFrom1899_12_30) {
    struct { double date; const char16_t* text; } cases[] = {
        {0.0, u"12:00:00 AM"},
        {1.0, u"12/31/1899"},
        {2.0, u"1/1/1900"},
        {36526.0, u"1/1/2000"},
        {36526.75, u"1/1/2000 6:00:00 PM"},
        {0.5, u"12:00:00 PM"},
        {-1.25, u"12/29/1899 6:00:00 AM"},
        {2958465.0, u"12/31/9999"},
        {60.0, u"2/28/1900"},
        {61.0, u"3/1/1900"},   // no 29 February 1900
    };
    // The whole part counts days and the fraction is the time of day, added forward even for
    // negative dates: -1.25 is one day before 12/30/1899 at 6:00 AM, not 6:00 PM two days before.
    // A value with day 0 prints the time alone, and a midnight value with another day prints the
    // date alone; both forms must read back to the same number.
    for (const auto& c : cases) {
        COleVariant d(c.date, VT_DATE);
        COleVariant t;
        ASSERT_EQ(VariantChangeType(&t, &d, 0, VT_BSTR), S_OK);
        EXPECT_EQ(TextOf(t), CString(c.text));
        COleVariant back;
        ASSERT_EQ(VariantChangeType(&back, &t, 0, VT_DATE), S_OK) << CString(c.text);
        EXPECT_DOUBLE_EQ(back.date, c.date) << CString(c.text);
    }
    struct { const char16_t* text; HRESULT hr; double date; } texts[] = {
        {u"12/31/1999", S_OK, 36525.0},       {u"2000-01-01T06:00", S_OK, 36526.25},
        {u"2000-02-30", DISP_E_TYPEMISMATCH, 0}, {u"13/01/2000", DISP_E_TYPEMISMATCH, 0},
        {u"25:00", DISP_E_TYPEMISMATCH, 0},    {u"12", DISP_E_TYPEMISMATCH, 0},
    };
    // Impossible dates are refused and not carried over into the next month or day, and a bare
    // "12" does not count as a date. 06:00 is 6/24 of a day, so the second row ends in .25.
    for (const auto& c : texts) {
        COleVariant s(c.text);
        COleVariant d;
        EXPECT_EQ(VariantChangeType(&d, &s, 0, VT_DATE), c.hr) << CString(c.text);
        if (c.hr == S_OK) {
            EXPECT_DOUBLE_EQ(d.date, c.date) << CString(c.text);
        }
    }
    // Dates convert to integers with the same rounding as any number.
    COleVariant noon(36526.5, VT_DATE);
    COleVariant i;
    ASSERT_EQ(VariantChangeType(&i, &noon, 0, VT_I4), S_OK);
    EXPECT_EQ(i.lVal, 36526);
    // The last day that can be expressed is 2958465, 12/31/9999, so three million is out of range.
    COleVariant far(3e6);
    EXPECT_EQ(VariantChangeType(&i, &far, 0, VT_DATE), DISP_E_OVERFLOW);
}

TEST(ChangeType, InPlaceByReferenceAndBadTypes) {
    long before = marlo::LiveBstrCount();
    COleVariant v(u"123");
    // Source and destination are the same object, so the text must be read before the destination
    // is cleared; the old string still has to be freed, which the final count checks.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 123);

    // A reference converts from the value it points at.
    short s = 9;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I2;
    // Changing the type of a reference reads s but leaves both s and ref as they were.
    ref.piVal = &s;
    COleVariant d;
    ASSERT_EQ(VariantChangeType(&d, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(TextOf(d), CString(u"9"));
    COleVariant inner(u"77");
    VARIANT refVar;
    VariantInit(&refVar);
    refVar.vt = VT_BYREF | VT_VARIANT;
    refVar.pvarVal = &inner;
    // Two steps are needed: the reference leads to inner, whose text "77" is then converted to a
    // number.
    ASSERT_EQ(VariantChangeType(&d, &refVar, 0, VT_I2), S_OK);
    EXPECT_EQ(d.iVal, 77);

    // A reference is not a valid target type, and neither is VT_RECORD. VT_DISPATCH is a known
    // type that a number cannot become, hence the different error code.
    EXPECT_EQ(VariantChangeType(&d, &v, 0, VT_BYREF | VT_I4), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantChangeType(&d, &v, 0, VT_RECORD), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantChangeType(&d, &v, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
    v.Clear(); d.Clear(); inner.Clear();
    EXPECT_EQ(marlo::LiveBstrCount(), before);
}

TEST(COleVariant, ChangeTypeThrowsAndAttachDetachMoveOwnership) {
    COleVariant v(u"x");
    // The member function turns the failure code of the conversion into an exception; the second
    // attempt below catches it to look at the code it carries.
    EXPECT_THROW(v.ChangeType(VT_I4), COleException);
    try {
        v.ChangeType(VT_I4);
    } catch (const COleException& e) {
        EXPECT_EQ(e.m_sc, DISP_E_TYPEMISMATCH);
    }
    // After two failed attempts the variant still holds its text, so a caller can catch the
    // exception and go on using the value.
    EXPECT_EQ(v.vt, VT_BSTR);
    // Detach hands the string over without copying and leaves v empty, so v's destructor does not
    // free it.
    VARIANT raw = v.Detach();
    EXPECT_EQ(v.vt, VT_EMPTY);
    COleVariant w;
    w.Attach(raw);
    // Attach empties the struct it took from, so the string has one owner at a time: v, then raw,
    // then w.
    EXPECT_EQ(raw.vt, VT_EMPTY);
    EXPECT_EQ(VariantText(w), CString(u"x"));
    EXPECT_EQ(VariantText(COleVariant(2.5)), CString(u"2.5"));
}

} // namespace

namespace {

// Puts a bit pattern under a chosen type without going through a constructor, which could convert
// or check the value. Narrower types see the low bytes of the 64 bits.
VARIANT Raw(VARTYPE vt, uint64_t bits) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    v.ullVal = bits;
    return v;
}

}  // namespace

TEST(ChangeType, AsWindowsDoes) {
    // integers of one size across signedness keep their bits
    struct { VARTYPE from; uint64_t in; VARTYPE to; HRESULT hr; uint64_t out; } ints[] = {
        {VT_I4, 0xFFFFFFFF, VT_UI4, S_OK, 0xFFFFFFFF},       {VT_UI4, 0xFFFFFFFF, VT_I4, S_OK, 0xFFFFFFFF},
        {VT_I2, 0xFFFF, VT_UI2, S_OK, 0xFFFF},               {VT_UI2, 0x8000, VT_I2, S_OK, 0x8000},
        {VT_I1, 0xFF, VT_UI1, S_OK, 0xFF},                   {VT_UI1, 0x80, VT_I1, S_OK, 0x80},
        {VT_INT, 0xFFFFFFFF, VT_UINT, S_OK, 0xFFFFFFFF},     {VT_UINT, 0x80000000, VT_INT, S_OK, 0x80000000},
        {VT_UI4, 0xFFFFFFFF, VT_INT, S_OK, 0xFFFFFFFF},
        {VT_I8, ~uint64_t(0), VT_UI8, S_OK, ~uint64_t(0)},   {VT_UI8, ~uint64_t(0), VT_I8, S_OK, ~uint64_t(0)},
        {VT_I4, 0xFFFFFFFF, VT_UI2, DISP_E_OVERFLOW, 0},     // other sizes still check the range
        {VT_UI4, 0xFFFFFFFF, VT_I8, S_OK, 0xFFFFFFFF},
    };
    // Equal sizes keep the bits whatever the sign: 0x8000 as VT_UI2 is 32768 and becomes -32768 as
    // VT_I2. Once the sizes differ the value counts: -1 does not fit VT_UI2, while the VT_UI4
    // value 4294967295 fits VT_I8 and stays positive.
    for (const auto& c : ints) {
        SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to << " " << c.in);
        VARIANT src = Raw(c.from, c.in);
        if (c.from == VT_I1 || c.from == VT_UI1) src.ullVal = c.in & 0xFF;
        VARIANT dst;
        VariantInit(&dst);
        ASSERT_EQ(VariantChangeType(&dst, &src, 0, c.to), c.hr);
        if (c.hr != S_OK) continue;
        // Compares just the bytes the target type occupies, since the rest of the union may hold
        // something else.
        const uint64_t mask = c.to == VT_I1 || c.to == VT_UI1 ? 0xFF : c.to == VT_I2 || c.to == VT_UI2 ? 0xFFFF
                            : c.to == VT_I8 || c.to == VT_UI8 ? ~uint64_t(0) : 0xFFFFFFFF;
        EXPECT_EQ(dst.ullVal & mask, c.out);
    }

    // text to numbers and dates
    struct { const char16_t* text; VARTYPE to; HRESULT hr; double out; } texts[] = {
        {u"&HFFFF", VT_I2, S_OK, -1},               {u"&HFFFF", VT_UI2, S_OK, 65535},
        {u"&HFFFF", VT_I4, S_OK, 65535},            {u"&H80000000", VT_R8, S_OK, -2147483648.0},
        {u"&H80000000", VT_I4, S_OK, -2147483648.0}, {u"&H10000", VT_I2, DISP_E_OVERFLOW, 0},
        {u"&o177777", VT_I2, S_OK, -1},             {u"&HZZ", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {u"1,234", VT_I4, S_OK, 1234},              {u"-1,234,567.25", VT_R8, S_OK, -1234567.25},
        {u"1,234.5", VT_CY, S_OK, 1234.5},          {u"1.2,3", VT_R8, DISP_E_TYPEMISMATCH, 0},
        {u",5", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {u"3/15/2023 6:00:00 PM", VT_DATE, S_OK, 45000.75},
        {u"3/15/2023 12:30 am", VT_DATE, S_OK, 45000.0 + 30.0 / 1440},
        {u"12:00:00 AM", VT_DATE, S_OK, 0},         {u"12:00:00 PM", VT_DATE, S_OK, 0.5},
        {u"2023-03-15 18:00:00", VT_DATE, S_OK, 45000.75},
        {u"13:00:00 PM", VT_DATE, DISP_E_TYPEMISMATCH, 0}, {u"0:10 AM", VT_DATE, DISP_E_TYPEMISMATCH, 0},
    };
    // Hexadecimal and octal text is a bit pattern: "&HFFFF" fills 16 bits, so it is -1 as VT_I2
    // but 65535 as VT_UI2 or VT_I4, and "&H10000" needs a 17th bit and overflows VT_I2. For VT_R8,
    // "&H80000000" is read as a signed 32-bit number. Commas may group whole digits but not lead
    // the number or follow the decimal point. With AM or PM the hour must lie in 1 to 12, so
    // "13:00:00 PM" and "0:10 AM" fail.
    for (const auto& c : texts) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        COleVariant s(c.text);
        COleVariant d;
        ASSERT_EQ(VariantChangeType(&d, &s, 0, c.to), c.hr);
        if (c.hr != S_OK) continue;
        VARIANT r8;
        VariantInit(&r8);
        ASSERT_EQ(VariantChangeType(&r8, &d, 0, VT_R8), S_OK);
        // Minutes are not exact in binary, 30 / 1440 for instance, so the comparison allows a
        // small difference.
        EXPECT_NEAR(r8.dblVal, c.out, 1e-9);
    }

    // doubles to currency: the binary value's exact digits decide, ties to even only where it is
    // exactly halfway (1/32 is 312.5 units); exact above 9e11
    struct { double in; HRESULT hr; int64_t units; } cys[] = {
        {1.00005, S_OK, 10001},  {1.00015, S_OK, 10002},  {-2.50005, S_OK, -25000},
        {0.00005, S_OK, 1},      {-0.00005, S_OK, -1},    {0.00025, S_OK, 3},  {0.00014999999999999999, S_OK, 1},
        {1.23465, S_OK, 12347},  {0.03125, S_OK, 312},    {-0.03125, S_OK, -312}, {0.09375, S_OK, 938},
        {5e-324, S_OK, 0},       {-0.0, S_OK, 0},         {123456789012.3456, S_OK, 1234567890123456},
        {-922337203685477.5, S_OK, -9223372036854775000}, {922337203685477.625, DISP_E_OVERFLOW, 0},
        {9e14, S_OK, 9000000000000000000},  {9.3e14, DISP_E_OVERFLOW, 0}, {HUGE_VAL, DISP_E_OVERFLOW, 0},
    };
    // 1.00005 has no exact double; the stored value lies just above the half and gives 10001,
    // while the one stored for 2.50005 lies just below and gives 25000. Real ties go to even:
    // 0.03125 is 312.5 units and gives 312, 0.09375 is 937.5 and gives 938.
    for (const auto& c : cys) {
        SCOPED_TRACE(c.in);
        COleVariant r(c.in);
        COleVariant cy;
        ASSERT_EQ(VariantChangeType(&cy, &r, 0, VT_CY), c.hr);
        if (c.hr == S_OK) {
            EXPECT_EQ(cy.cyVal.int64, c.units);
        }
    }

    // the rest: infinity to R4, EMPTY and NULL, DATE text out of range
    COleVariant inf(HUGE_VAL), out;
    // Float has an infinity of its own, yet the conversion reports an overflow and does not pass
    // the value on.
    EXPECT_EQ(VariantChangeType(&out, &inf, 0, VT_R4), DISP_E_OVERFLOW);
    COleVariant empty;
    ASSERT_EQ(VariantChangeType(&out, &empty, 0, VT_NULL), S_OK);
    EXPECT_EQ(out.vt, VT_NULL);
    // NULL fails as a source for numbers and text, but it can become EMPTY, here with the same
    // variant on both sides.
    ASSERT_EQ(VariantChangeType(&out, &out, 0, VT_EMPTY), S_OK);
    EXPECT_EQ(out.vt, VT_EMPTY);
    // The constructor accepts a day number that no calendar date matches; the error appears when
    // the date has to be written out, and its code differs from the overflow given when a plain
    // double is converted to VT_DATE.
    COleVariant farDate(3e7, VT_DATE);
    EXPECT_EQ(VariantChangeType(&out, &farDate, 0, VT_BSTR), E_INVALIDARG);
}
