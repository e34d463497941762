// The DocObjects collection of a document, its typed views (Texts, Barcodes, Shapes ...) and
// their enumerators, driven through IDispatch: Count, Item by position and by name, Add,
// Remove, _NewEnum, removing while enumerating, and faces kept after their objects went.
#include "CollectionFixture.h"

#include "automation/CIDrawObList.h"
#include "automation/COleObList.h"
#include "drawing/CDrawObList.h"

#include <gtest/gtest.h>

namespace collection_test {

namespace {

class DocObjects : public drawing_test::TextDocTest {
protected:
    void SetUp() override
    {
        TextDocTest::SetUp();
        objects = Disp(doc.GetObjectList()->CreateDispatch());
        ASSERT_TRUE(objects);
        // Drawing order: Alpha (text), Code (barcode), Box (rectangle), Beta (text), Rule (line).
        using Made = std::pair<LONG, const char16_t*>;
        for (auto [type, name] : {Made{1, u"Alpha"}, Made{2, u"Code"}, Made{5, u"Box"}, Made{1, u"Beta"}, Made{4, u"Rule"}}) {
            VARIANT made = objects.Call(u"Add", DISPATCH_METHOD, {I4(type), Str(name)});
            ASSERT_EQ(made.vt, VT_DISPATCH) << CString(name).ToUtf8();
            VariantClear(&made);
        }
        ClearError();
    }
    std::vector<std::string> Names(const Disp& collection)
    {
        IEnumVARIANT* e = NewEnum(collection);
        std::vector<std::string> names = e ? NamesLeft(e) : std::vector<std::string>{};
        if (e)
            e->Release();
        return names;
    }
    Disp objects;
};

} // namespace

TEST_F(DocObjects, EachCollectionAsATableOfCountItemAndRemove)
{
    struct Row {
        const char16_t* collection; // null: DocObjects itself
        LONG count;
        std::vector<std::string> names;
    };
    const Row rows[] = {
        {nullptr, 5, {"Alpha", "Code", "Box", "Beta", "Rule"}},
        {u"Texts", 2, {"Alpha", "Beta"}},
        {u"Barcodes", 1, {"Code"}},
        {u"Images", 0, {}},
        {u"Shapes", 2, {"Box", "Rule"}},
        {u"OLEObjects", 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.collection ? CString(row.collection).ToUtf8() : "DocObjects");
        Disp c = row.collection ? objects.Object(row.collection) : Disp(objects.get());
        if (!row.collection)
            objects.get()->AddRef();
        ASSERT_TRUE(c);
        EXPECT_EQ(c.Long(u"Count"), row.count);
        EXPECT_EQ(Names(c), row.names);
        // By position from 1, by the same position as a text of digits, by a real rounded to a
        // position, by name in other letter case; Parent is the document's automation object and
        // a document outside an Application has no Application.
        for (LONG i = 1; i <= row.count; ++i) {
            EXPECT_EQ(c.Object(u"Item", {I4(i)}).Text(u"Name"), row.names[size_t(i - 1)]);
            const std::u16string digits = std::u16string(1, char16_t(u'0' + i));
            EXPECT_EQ(c.Object(u"Item", {Str(digits.c_str())}).Text(u"Name"), row.names[size_t(i - 1)]);
            EXPECT_EQ(c.Object(u"Item", {R8(i - 0.4)}).Text(u"Name"), row.names[size_t(i - 1)]);
            CString upper(QString::fromStdString(row.names[size_t(i - 1)]).toUpper());
            EXPECT_EQ(c.Object(u"Item", {Str(upper.GetString())}).Text(u"Name"), row.names[size_t(i - 1)]);
        }
        EXPECT_TRUE(c.Object(u"Parent"));
        EXPECT_FALSE(c.Object(u"Application"));
        // Out of range, missing and of a type that is neither a position nor a name: nothing.
        // DocObjects records "object not found"; the typed views record nothing.
        for (VARIANT bad : {I4(0), I4(row.count + 1), I4(-1), Missing(), Null()}) {
            ClearError();
            EXPECT_FALSE(c.Object(u"Item", {bad}));
            EXPECT_EQ(LastError(), row.collection ? 0 : COLEErrorManager::kErrorObjectNotFound);
        }
        // Setting a read-only property is refused.
        EXPECT_NE(c.Put(u"Count", I4(3)), S_OK);
    }
}

TEST_F(DocObjects, TypedViewsFilterByKindForItemAndRemove)
{
    Disp texts = objects.Object(u"Texts");
    Disp shapes = objects.Object(u"Shapes");
    // The name of an object of another kind finds nothing in a typed view, and removes nothing
    // either: Remove on the Texts with a barcode's name leaves the barcode.
    EXPECT_FALSE(texts.Object(u"Item", {Str(u"Code")}));
    texts.Do(u"Remove", {Str(u"Code")});
    EXPECT_EQ(objects.Long(u"Count"), 5);
    EXPECT_TRUE(objects.Object(u"Item", {Str(u"Code")}));
    // Shapes takes any figure by name, and nothing else.
    EXPECT_EQ(shapes.Object(u"Item", {Str(u"box")}).Text(u"Name"), "Box");
    EXPECT_FALSE(shapes.Object(u"Item", {Str(u"Alpha")}));
    // Remove by position counts the view's items: the second text is Beta.
    texts.Do(u"Remove", {I4(2)});
    EXPECT_EQ(Names(objects), (std::vector<std::string>{"Alpha", "Code", "Box", "Rule"}));
    // A name that no object bears, a position out of range: nothing happens, no error.
    texts.Do(u"Remove", {Str(u"Nobody")});
    texts.Do(u"Remove", {I4(7)});
    objects.Do(u"Remove", {Str(u"Nobody")});
    EXPECT_EQ(objects.Long(u"Count"), 4);
    EXPECT_EQ(LastError(), 0);
    // A view's Add makes its own kind; the Shapes view has none and refuses.
    Disp made = texts.Object(u"Add", {Str(u"Gamma")});
    EXPECT_EQ(made.Long(u"Type"), 1);
    EXPECT_EQ(made.Text(u"Name"), "Gamma");
    EXPECT_FALSE(shapes.Object(u"Add", {Str(u"Shape")}));
    EXPECT_EQ(LastError(), CIDrawObList::kErrorObjectType);
}

TEST_F(DocObjects, AddByTypeCode)
{
    // Type codes give their kinds; a name in use or left out gives the default name, no error.
    for (LONG type : {1, 2, 4, 5, 6, 7, 8, 9}) {
        ClearError();
        Disp made = objects.Object(u"Add", {I4(type), Str(u"Alpha")});
        ASSERT_TRUE(made) << type;
        EXPECT_EQ(made.Long(u"Type"), type);
        EXPECT_NE(made.Text(u"Name"), "Alpha");
        EXPECT_EQ(LastError(), 0);
    }
    EXPECT_EQ(objects.Long(u"Count"), 13);
    for (LONG type : {0, 11, -1}) {
        ClearError();
        EXPECT_FALSE(objects.Object(u"Add", {I4(type), Str(u"Zed")}));
        EXPECT_EQ(LastError(), CIDrawObList::kErrorObjectType);
    }
    EXPECT_EQ(objects.Long(u"Count"), 13);
    // A removed object's name can be given again.
    objects.Do(u"Remove", {Str(u"beta")});
    EXPECT_EQ(objects.Object(u"Add", {I4(1), Str(u"Beta")}).Text(u"Name"), "Beta");
}

TEST_F(DocObjects, ShapesAddFiguresWithTheirGeometry)
{
    Disp shapes = objects.Object(u"Shapes");
    EXPECT_EQ(shapes.Object(u"AddLine", {I4(0), I4(0), I4(1000), I4(0)}).Long(u"Type"), 4);
    EXPECT_EQ(shapes.Object(u"AddOblique", {I4(0), I4(0), I4(1000), I4(500)}).Long(u"Type"), 8);
    EXPECT_EQ(shapes.Object(u"AddRectangle", {I4(0), I4(0), I4(800), I4(400)}).Long(u"Type"), 5);
    EXPECT_EQ(shapes.Object(u"AddRoundRect", {I4(0), I4(0), I4(800), I4(400), I4(50)}).Long(u"Type"), 9);
    EXPECT_EQ(shapes.Object(u"AddEllipse", {I4(0), I4(0), I4(800), I4(400)}).Long(u"Type"), 6);
    // Six numbers make a polygon of three points; an argument without an array leaves the
    // default points.
    SAFEARRAY* sa = SafeArrayCreateVector(VT_I4, 0, 6);
    for (LONG i = 0; i < 6; ++i) {
        const LONG v = 100 * (i + 1);
        SafeArrayPutElement(sa, &i, &v);
    }
    VARIANT points;
    VariantInit(&points);
    points.vt = VT_ARRAY | VT_I4;
    points.parray = sa;
    EXPECT_EQ(shapes.Object(u"AddPolygon", {points}).Long(u"Type"), 7);
    EXPECT_EQ(shapes.Object(u"AddPolygon", {I4(5)}).Long(u"Type"), 7);
    EXPECT_EQ(shapes.Long(u"Count"), 2 + 7);
    EXPECT_EQ(objects.Long(u"Count"), 5 + 7);
}

TEST_F(DocObjects, EnumeratorsSkipRemovedItemsAndMeetAddedOnes)
{
    IEnumVARIANT* e = NewEnum(objects);
    ASSERT_NE(e, nullptr);
    // Next with more than one wanted needs the fetched count.
    VARIANT two[2];
    EXPECT_EQ(e->Next(2, two, nullptr), E_INVALIDARG);
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(e->Next(1, &v, nullptr), S_OK);
    EXPECT_EQ(Disp(v.pdispVal).Text(u"Name"), "Alpha");
    // The object the enumerator would give next, and the one just given, go; one is added.
    objects.Do(u"Remove", {Str(u"Code")});
    objects.Do(u"Remove", {Str(u"Alpha")});
    VARIANT added = objects.Call(u"Add", DISPATCH_METHOD, {I4(6), Str(u"Late")});
    VariantClear(&added);
    IEnumVARIANT* clone = nullptr;
    ASSERT_EQ(e->Clone(&clone), S_OK);
    EXPECT_EQ(NamesLeft(e), (std::vector<std::string>{"Box", "Beta", "Rule", "Late"}));
    // The clone keeps its own place; Skip past the end answers S_FALSE, Reset starts again.
    EXPECT_EQ(clone->Skip(1), S_OK);
    EXPECT_EQ(NamesLeft(clone), (std::vector<std::string>{"Beta", "Rule", "Late"}));
    EXPECT_EQ(clone->Skip(1), S_FALSE);
    EXPECT_EQ(clone->Reset(), S_OK);
    VARIANT five[5];
    ULONG fetched = 0;
    EXPECT_EQ(clone->Next(5, five, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 4u);
    for (ULONG i = 0; i < fetched; ++i)
        VariantClear(&five[i]);
    clone->Release();
    // Every object removed while a typed enumerator holds them: it ends, reading none.
    Disp texts = objects.Object(u"Texts");
    IEnumVARIANT* t = NewEnum(texts);
    objects.Do(u"Remove", {Str(u"Beta")});
    EXPECT_EQ(t->Next(1, &v, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    t->Release();
    e->Release();
}

TEST_F(DocObjects, FacesAndCollectionsAfterTheirObjectsWent)
{
    // A client keeps an item, a view and an enumerator; the item is removed, then the document
    // closes: every call answers the object-gone error, nothing reaches freed memory.
    auto* other = new CLabelDoc;
    Disp list(other->GetObjectList()->CreateDispatch());
    Disp made = list.Object(u"Add", {I4(1), Str(u"Kept")});
    Disp texts = list.Object(u"Texts");
    IEnumVARIANT* e = NewEnum(texts);
    Disp item = texts.Object(u"Item", {I4(1)});
    ASSERT_EQ(item.Text(u"Name"), "Kept");
    list.Do(u"Remove", {I4(1)});
    HRESULT hr = S_OK;
    VARIANT r = item.Call(u"Name", DISPATCH_PROPERTYGET, {}, &hr);
    EXPECT_EQ(hr, DISP_E_EXCEPTION);
    EXPECT_EQ(LastError(), COLEErrorManager::kErrorObjectGone);
    VariantClear(&r);
    delete other;
    for (const Disp* c : {&list, &texts}) {
        ClearError();
        r = c->Call(u"Count", DISPATCH_PROPERTYGET, {}, &hr);
        EXPECT_EQ(hr, DISP_E_EXCEPTION);
        EXPECT_EQ(LastError(), COLEErrorManager::kErrorObjectGone);
        VariantClear(&r);
    }
    VARIANT v;
    ULONG fetched = 9;
    EXPECT_EQ(e->Next(1, &v, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(e->Skip(1), E_UNEXPECTED);
    IEnumVARIANT* clone = nullptr;
    EXPECT_EQ(e->Clone(&clone), E_UNEXPECTED);
    e->Release();
}

TEST_F(DocObjects, SelectedObjectsCollection)
{
    // Without a view there is no selection: nothing is counted, found, added or enumerated.
    auto* none = new COleObList(nullptr, &doc);
    Disp empty(none->GetIDispatch(TRUE));
    Disp alpha = objects.Object(u"Item", {Str(u"Alpha")});
    empty.Do(u"Add", {Obj(alpha.get())});
    EXPECT_EQ(empty.Long(u"Count"), 0);
    EXPECT_FALSE(empty.Object(u"Item", {I4(0)}));
    IEnumVARIANT* e = NewEnum(empty);
    VARIANT v;
    ULONG fetched = 1;
    EXPECT_EQ(e->Next(1, &v, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    e->Release();
    // Over a selection: positions from 0, names in any case; Add once; Remove leaves the object.
    COleObList::Selection selection;
    auto* selected = new COleObList(&selection, &doc);
    Disp list(selected->GetIDispatch(TRUE));
    Disp box = objects.Object(u"Item", {Str(u"Box")});
    for (const Disp* d : {&alpha, &box, &alpha})
        list.Do(u"Add", {Obj(d->get())});
    list.Do(u"Add", {Obj(objects.get())});
    EXPECT_EQ(list.Long(u"Count"), 2);
    EXPECT_EQ(list.Object(u"Item", {I4(1)}).Text(u"Name"), "Box");
    EXPECT_EQ(list.Object(u"Item", {Str(u"ALPHA")}).Text(u"Name"), "Alpha");
    EXPECT_FALSE(list.Object(u"Item", {I4(2)}));
    list.Do(u"Remove", {I4(0)});
    EXPECT_EQ(list.Long(u"Count"), 1);
    EXPECT_EQ(objects.Long(u"Count"), 5);
    // A selected object deleted drops out; the document going leaves the client's reference
    // answering the object-gone error.
    objects.Do(u"Remove", {Str(u"Box")});
    EXPECT_FALSE(list.Object(u"Item", {I4(0)}));
    EXPECT_EQ(list.Long(u"Count"), 0);
    none->Release();
    selected->Release();
    HRESULT hr = S_OK;
    VARIANT r = list.Call(u"Count", DISPATCH_PROPERTYGET, {}, &hr);
    EXPECT_EQ(hr, DISP_E_EXCEPTION);
    VariantClear(&r);
}

} // namespace collection_test
