// The read-only string collection (and its enumerator outliving it), the point arrays of
// figures read element by element by their own types, and the Font of a text range.
#include "CollectionFixture.h"

#include "automation/COLERangeText.h"
#include "automation/COLEStringCollection.h"
#include "automation/QnOleSafeArray.h"

#include <gtest/gtest.h>

namespace collection_test {

TEST(StringCollection, ItemsCountAndAnEnumeratorThatOutlivesTheCollection)
{
    auto* c = new COLEStringCollection;
    c->GetArray() = {CString(u"one"), CString(u"two"), CString(u"three")};
    Disp face(c->GetIDispatch(TRUE));
    EXPECT_EQ(face.Long(u"Count"), 3);
    struct Row {
        LONG position;
        const char* text;
    };
    for (Row row : {Row{1, "one"}, Row{3, "three"}, Row{0, ""}, Row{4, ""}, Row{-1, ""}})
        EXPECT_EQ(face.Text(u"Item", {I4(row.position)}), row.text) << row.position;
    EXPECT_FALSE(face.Object(u"Parent"));
    IEnumVARIANT* e = NewEnum(face);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Skip(1), S_OK);
    // The owner goes: the client's collection answers the object-gone error, the enumerator
    // still gives its strings.
    c->Release();
    HRESULT hr = S_OK;
    VARIANT r = face.Call(u"Count", DISPATCH_PROPERTYGET, {}, &hr);
    EXPECT_EQ(hr, DISP_E_EXCEPTION);
    VariantClear(&r);
    VARIANT v[3];
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(3, v, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(CString(v[0].bstrVal), CString(u"two"));
    EXPECT_EQ(CString(v[1].bstrVal), CString(u"three"));
    VariantClear(&v[0]);
    VariantClear(&v[1]);
    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(5), S_FALSE);
    e->Release();
}

namespace {

template <class T> VARIANT ArrayOf(VARTYPE vt, std::initializer_list<T> values)
{
    SAFEARRAY* sa = SafeArrayCreateVector(vt, 0, ULONG(values.size()));
    LONG i = 0;
    for (T v : values) {
        if constexpr (std::is_same_v<T, VARIANT>) {
            SafeArrayPutElement(sa, &i, &v);
            VariantClear(&v);
        } else if constexpr (std::is_same_v<T, const char16_t*>) {
            BSTR b = SysAllocString(v);
            SafeArrayPutElement(sa, &i, b);
            SysFreeString(b);
        } else {
            SafeArrayPutElement(sa, &i, &v);
        }
        ++i;
    }
    VARIANT r;
    VariantInit(&r);
    r.vt = VARTYPE(VT_ARRAY | vt);
    r.parray = sa;
    return r;
}

} // namespace

TEST(PointArrays, EachElementReadByItsOwnType)
{
    struct Row {
        const char* what;
        VARIANT source;
        std::vector<LONG> expected;
    };
    VARIANT single = I4(5);
    std::vector<Row> rows;
    rows.push_back({"texts", ArrayOf<const char16_t*>(VT_BSTR, {u"12", u"abc", u" -7"}), {12, 0, -7}});
    rows.push_back({"reals truncated", ArrayOf<double>(VT_R8, {2.9, -2.9}), {2, -2}});
    rows.push_back({"short reals", ArrayOf<float>(VT_R4, {7.5f}), {7}});
    rows.push_back({"16-bit", ArrayOf<SHORT>(VT_I2, {SHORT(-3), SHORT(300)}), {-3, 300}});
    // VARIANT elements by the type each holds (not the bytes of their value fields).
    rows.push_back({"variants", ArrayOf<VARIANT>(VT_VARIANT, {R8(2.5), I4(40), Str(u"9"), I4(-1)}), {2, 40, 9, -1}});
    rows.push_back({"no array", single, {-1}});
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        QnOleSafeArray a(row.source);
        for (size_t i = 0; i < row.expected.size(); ++i)
            EXPECT_EQ(a.GetLongAt(LONG(i)), row.expected[i]) << i;
        EXPECT_EQ(a.GetLongAt(LONG(row.expected.size() + 3)), -1);
        VariantClear(&row.source);
    }
    QnOleSafeArray made;
    made.MakeLongArray({10, 20, 30, 40});
    EXPECT_EQ(made.GetLongAt(3), 40);
    EXPECT_EQ(made.GetVariant().vt, VT_ARRAY | VT_I4);
}

class RangeFont : public drawing_test::TextDocTest {};

TEST_F(RangeFont, EveryFontReadCarriesItsOwnReference)
{
    CDrawText* t = NewText({{u"Hello world", 350}});
    Disp text(t->GetIDispatch(TRUE));
    Disp range = text.Object(u"SelText");
    ASSERT_TRUE(range);
    range.Do(u"Select", {I4(1), I4(5)});
    // Each read hands the client a reference of its own: releasing them all leaves the range's
    // Font working (the sanitizer build catches a Font freed under the range).
    for (int i = 0; i < 3; ++i) {
        Disp font = range.Object(u"Font");
        ASSERT_TRUE(font);
        EXPECT_FALSE(font.Text(u"Name").empty());
    }
    Disp font = range.Object(u"Font");
    EXPECT_FALSE(font.Text(u"Name").empty());
    EXPECT_EQ(range.Text(u"Value"), "Hello");
}

} // namespace collection_test
