// SAFEARRAY: dimensions with their own lower bounds, element copies in and out, locks.
#include "platform/automation/COleVariant.h"

#include <gtest/gtest.h>

namespace {

// Bounds, raw access, locking and copying are run on one array whose indexes are not its offsets:
// index i sits at i + 2, so code that forgets the lower bound reads the wrong element.
TEST(SafeArray, OneDimensionWithNonZeroLowerBoundRoundTrips) {
    // These baselines are compared again at the end, so a leak or a double release of a string or
    // array shows up as a changed count.
    long bstrs = marlo::LiveBstrCount(), arrays = marlo::LiveSafeArrayCount();
    SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, -2, 5);   // indexes -2..2
    ASSERT_NE(psa, nullptr);
    LONG lb = 0, ub = 0;
    ASSERT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
    EXPECT_EQ(lb, -2);
    EXPECT_EQ(ub, 2);
    EXPECT_EQ(SafeArrayGetDim(psa), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(psa), 4u);
    // Storing ten times the index lets a value tell which index it was written under.
    for (LONG i = -2; i <= 2; ++i) {
        LONG v = i * 10;
        ASSERT_EQ(SafeArrayPutElement(psa, &i, &v), S_OK);
    }
    LONG* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)), S_OK);
    // The raw pointer counts from zero whatever the bounds are, so data[0] is index -2 and data[4]
    // is index 2.
    EXPECT_EQ(data[0], -20);
    EXPECT_EQ(data[4], 20);
    // The refusal must leave the array whole, because the rest of the test goes on using psa.
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);   // still accessed
    ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);
    // SafeArrayUnaccessData has already given back the one lock taken, so there is no lock left to
    // release.
    EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED);

    LONG out = 0;
    // One step past either end of -2..2.
    for (LONG bad : {-3, 3}) EXPECT_EQ(SafeArrayGetElement(psa, &bad, &out), DISP_E_BADINDEX);
    // Dimensions are numbered from 1, so in a one-dimensional array both 2 and 0 are out of range.
    EXPECT_EQ(SafeArrayGetLBound(psa, 2, &lb), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetLBound(psa, 0, &lb), DISP_E_BADINDEX);

    // Through a VARIANT: copies are deep, and the array keeps its bounds.
    COleVariant v;
    // Filling in the fields by hand makes v the owner of psa; v.Clear() below destroys it, which
    // is why no SafeArrayDestroy follows.
    v.vt = VT_ARRAY | VT_I4;
    v.parray = psa;
    COleVariant copy(v);
    ASSERT_NE(copy.parray, psa);
    // Index 1 yields 10 if the lower bound of -2 was copied too; in a zero-based copy it would be
    // offset 1, which holds -10.
    LONG idx = 1;
    ASSERT_EQ(SafeArrayGetElement(copy.parray, &idx, &out), S_OK);
    EXPECT_EQ(out, 10);
    VARTYPE vt = VT_EMPTY;
    ASSERT_EQ(SafeArrayGetVartype(copy.parray, &vt), S_OK);
    EXPECT_EQ(vt, VT_I4);
    v.Clear();
    copy.Clear();
    EXPECT_EQ(marlo::LiveSafeArrayCount(), arrays);
    EXPECT_EQ(marlo::LiveBstrCount(), bstrs);
}

TEST(SafeArray, TwoDimensionsIndexedByVectorWithFirstDimensionFastest) {
    long arrays = marlo::LiveSafeArrayCount();
    // dimension 1: 1..3, dimension 2: 10..11
    SAFEARRAYBOUND bounds[2] = {{3, 1}, {2, 10}};
    // Bounds are {count, lower bound} pairs, passed with the left-most dimension first.
    SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 2, bounds);
    ASSERT_NE(psa, nullptr);
    LONG lb, ub;
    ASSERT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
    EXPECT_EQ(lb, 1);
    EXPECT_EQ(ub, 3);
    ASSERT_EQ(SafeArrayGetLBound(psa, 2, &lb), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(psa, 2, &ub), S_OK);
    EXPECT_EQ(lb, 10);
    EXPECT_EQ(ub, 11);
    // The descriptor reverses the order of the bounds passed in, so entry 0 is dimension 2;
    // SafeArrayGetLBound hides this by taking the dimension number.
    EXPECT_EQ(psa->rgsabound[0].lLbound, 10) << "the descriptor keeps the right-most dimension first";

    for (LONG j = 10; j <= 11; ++j)
        for (LONG i = 1; i <= 3; ++i) {
            // An index vector runs left to right, first dimension in idx[0], unlike rgsabound.
            LONG idx[2] = {i, j};
            CString s;
            s.Format(_T("%d,%d"), i, j);
            COleVariant v(s);
            ASSERT_EQ(SafeArrayPutElement(psa, idx, &v), S_OK);
        }
    // Replacing an element frees the old value.
    LONG idx[2] = {2, 11};
    COleVariant number(LONG(5));
    ASSERT_EQ(SafeArrayPutElement(psa, idx, &number), S_OK);

    // Memory order: (1,10) (2,10) (3,10) (1,11) ...
    VARIANT* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)), S_OK);
    // The offset is (i - 1) + (j - 10) * 3, so (2,10) is 1, (1,11) is 3 and the replaced element
    // (2,11) is 4, which now holds the number.
    EXPECT_EQ(VariantText(data[1]), CString(u"2,10"));
    EXPECT_EQ(VariantText(data[3]), CString(u"1,11"));
    EXPECT_EQ(data[4].vt, VT_I4);
    ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
    // The source goes first, so the reads below work only if the copy has its own strings.
    ASSERT_EQ(SafeArrayDestroy(psa), S_OK);
    LONG get[2] = {3, 11};
    COleVariant out;
    ASSERT_EQ(SafeArrayGetElement(copy, get, &out), S_OK);
    EXPECT_EQ(VariantText(out), CString(u"3,11"));
    LONG outside[2] = {3, 12};
    EXPECT_EQ(SafeArrayGetElement(copy, outside, &out), DISP_E_BADINDEX);
    out.Clear();   // GetElement overwrites its destination without freeing it

    // Growing the last dimension keeps what was there.
    SAFEARRAYBOUND more{3, 10};
    // Redim takes bounds for the right-most dimension alone, here 10..12. That dimension varies
    // slowest, so offsets 0 to 5 keep their meaning and the new elements take 6 to 8.
    ASSERT_EQ(SafeArrayRedim(copy, &more), S_OK);
    LONG kept[2] = {1, 11};
    ASSERT_EQ(SafeArrayGetElement(copy, kept, &out), S_OK);
    EXPECT_EQ(VariantText(out), CString(u"1,11"));
    out.Clear();
    LONG added[2] = {1, 12};
    ASSERT_EQ(SafeArrayGetElement(copy, added, &out), S_OK);
    // New elements are zeroed, which for a VARIANT means VT_EMPTY.
    EXPECT_EQ(out.vt, VT_EMPTY);
    ASSERT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(marlo::LiveSafeArrayCount(), arrays);
}

TEST(SafeArray, BstrAndByteElements) {
    long bstrs = marlo::LiveBstrCount();
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 1, 2);
    LONG i = 1;
    // A BSTR element is passed as the BSTR itself and copied in.
    BSTR b = SysAllocString(u"first");
    ASSERT_EQ(SafeArrayPutElement(psa, &i, b), S_OK);
    // The array has its own copy by now, so the caller still frees the string it allocated.
    SysFreeString(b);
    i = 2;
    ASSERT_EQ(SafeArrayPutElement(psa, &i, nullptr), S_OK);   // a null BSTR
    BSTR got = nullptr;
    i = 1;
    ASSERT_EQ(SafeArrayGetElement(psa, &i, &got), S_OK);
    EXPECT_EQ(CString(got), CString(u"first"));
    // GetElement hands out a fresh copy that the caller owns; without this call the count check
    // below would fail.
    SysFreeString(got);
    i = 2;
    ASSERT_EQ(SafeArrayGetElement(psa, &i, &got), S_OK);
    // A null element comes back as null and is not turned into an empty string.
    EXPECT_EQ(got, nullptr);
    ASSERT_EQ(SafeArrayDestroy(psa), S_OK);
    EXPECT_EQ(marlo::LiveBstrCount(), bstrs);

    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 3);
    BYTE* p = nullptr;
    ASSERT_EQ(SafeArrayAccessData(bytes, reinterpret_cast<void**>(&p)), S_OK);
    // This writes straight into the array's storage; with a lower bound of 0, offset and index
    // agree.
    p[2] = 0xAB;
    SafeArrayUnaccessData(bytes);
    LONG two = 2;
    BYTE out = 0;
    ASSERT_EQ(SafeArrayGetElement(bytes, &two, &out), S_OK);
    EXPECT_EQ(out, 0xAB);
    SafeArrayDestroy(bytes);

    // Sizes beyond what we allocate, and unknown element types, give no array.
    SAFEARRAYBOUND huge[2] = {{0x10000, 0}, {0x10000, 0}};
    // The counts multiply to 0x100000000 elements, which would wrap to 0 in 32 bits, so the size
    // has to be checked in wider arithmetic.
    EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, huge), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_RECORD, 0, 1), nullptr);
    // An array needs at least one dimension.
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, huge), nullptr);
}

} // namespace

#include "platform/automation/COleSafeArray.h"

namespace {

TEST(COleSafeArray, OneDimensionFromDataResizeAndCopies) {
    long arrays = marlo::LiveSafeArrayCount(), bstrs = marlo::LiveBstrCount();
    {
        const LONG values[] = {4, 5, 6};
        COleSafeArray sa;
        // The last argument is the lower bound, so the indexes are 1..3 and index 3 holds 6.
        sa.CreateOneDim(VT_I4, 3, values, 1);
        EXPECT_EQ(sa.vt, VT_ARRAY | VT_I4);
        EXPECT_EQ(sa.GetOneDimSize(), 3u);
        LONG idx = 3, out = 0;
        sa.GetElement(&idx, &out);
        EXPECT_EQ(out, 6);
        // Resizing changes the count and keeps the lower bound, so five elements give 1..5, with
        // the added ones zero.
        sa.ResizeOneDim(5);
        LONG ub = 0;
        sa.GetUBound(1, &ub);
        EXPECT_EQ(ub, 5);
        idx = 5;
        sa.GetElement(&idx, &out);
        EXPECT_EQ(out, 0);
        idx = 6;
        // Where the plain functions return an HRESULT, the wrapper throws.
        EXPECT_THROW(sa.GetElement(&idx, &out), COleException);

        COleSafeArray copy(sa);   // deep
        idx = 1;
        LONG nine = 9;
        copy.PutElement(&idx, &nine);
        sa.GetElement(&idx, &out);
        EXPECT_EQ(out, 4);

        BSTR texts[] = {SysAllocString(u"a"), nullptr};
        COleSafeArray strings;
        // The strings are copied in, so texts[0] can be freed straight away; a null entry is
        // accepted as data. With no lower bound given, indexes start at 0.
        strings.CreateOneDim(VT_BSTR, 2, texts);
        SysFreeString(texts[0]);
        BSTR got = nullptr;
        idx = 0;
        strings.GetElement(&idx, &got);
        EXPECT_EQ(CString(got), CString(u"a"));
        SysFreeString(got);

        COleVariant notArray(LONG(1));
        // Wrapping a VARIANT that holds no array fails in the constructor, so no half-made object
        // is left.
        EXPECT_THROW(COleSafeArray bad(notArray), COleException);
    }
    // The wrappers went out of scope with the inner block, so their destructors have run before
    // the counts are compared.
    EXPECT_EQ(marlo::LiveSafeArrayCount(), arrays);
    EXPECT_EQ(marlo::LiveBstrCount(), bstrs);
}

} // namespace
