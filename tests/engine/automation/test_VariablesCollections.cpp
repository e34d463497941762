// The Variables object of a document and its seven typed views, driven through IDispatch:
// Count, Item, Add, Remove, _NewEnum, the order of the variables (the order they were added,
// kept through the variables stream), removing while enumerating, variables' faces after the
// variables went, and the pick-list face of a form variable.
#include "CollectionFixture.h"

#include "automation/IVariableFieldManager.h"
#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

#include <gtest/gtest.h>

#include <memory>

namespace collection_test {

namespace {

VARIANT I2(short v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I2;
    r.iVal = v;
    return r;
}

class VariablesObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterVariableKinds();
        Fill(doc);
        variables = Disp(doc.GetVariableManager()->GetIDispatch());
        ASSERT_TRUE(variables);
        ClearError();
    }
    // One variable of each kind, in an order that is neither alphabetical nor that of any hash.
    static void Fill(CLabelDoc& d)
    {
        Disp v(d.GetVariableManager()->GetIDispatch());
        using Made = std::pair<short, const char16_t*>;
        for (auto [kind, name] : {Made{1, u"Zulu"}, Made{6, u"Form1"}, Made{4, u"Mike"}, Made{3, u"Alpha"},
                                  Made{2, u"Kilo"}, Made{5, u"Free1"}, Made{7, u"Base"}, Made{1, u"Charlie"}}) {
            VARIANT made = v.Call(u"Add", DISPATCH_METHOD, {I2(kind), Str(name)});
            ASSERT_EQ(made.vt, VT_DISPATCH) << CString(name).ToUtf8();
            VariantClear(&made);
        }
    }
    static std::vector<std::string> Names(const Disp& collection)
    {
        IEnumVARIANT* e = NewEnum(collection);
        std::vector<std::string> names = e ? NamesLeft(e) : std::vector<std::string>{};
        if (e)
            e->Release();
        return names;
    }
    const std::vector<std::string> all{"Zulu", "Form1", "Mike", "Alpha", "Kilo", "Free1", "Base", "Charlie"};
    CLabelDoc doc;
    Disp variables;
};

QByteArray StoreVariables(CLabelDoc& d)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        ar.m_pDocument = &d;
        d.GetVariableManager()->Serialize(ar);
        ar.Close();
    }
    QByteArray bytes(int(file.GetLength()), '\0');
    file.SeekToBegin();
    file.Read(bytes.data(), UINT(bytes.size()));
    return bytes;
}

void LoadVariables(CLabelDoc& d, QByteArray bytes)
{
    CMemFile file(reinterpret_cast<BYTE*>(bytes.data()), UINT(bytes.size()));
    CArchive ar(&file, CArchive::load);
    ar.m_pDocument = &d;
    d.GetVariableManager()->Serialize(ar);
}

} // namespace

TEST_F(VariablesObject, EveryKindInTheOrderAddedThroughSaveAndReload)
{
    EXPECT_EQ(variables.Long(u"Count"), 8);
    EXPECT_EQ(Names(variables), all);
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(variables.Object(u"Item", {I4(LONG(i + 1))}).Text(u"Name"), all[i]);
    // A rename keeps the place; a removal closes the gap; a new variable comes last.
    EXPECT_EQ(variables.Object(u"Item", {Str(u"Mike")}).Put(u"Name", Str(u"November")), S_OK);
    variables.Do(u"Remove", {Str(u"Alpha")});
    VARIANT made = variables.Call(u"Add", DISPATCH_METHOD, {I2(3), Str(u"Echo")});
    VariantClear(&made);
    const std::vector<std::string> now{"Zulu", "Form1", "November", "Kilo", "Free1", "Base", "Charlie", "Echo"};
    EXPECT_EQ(Names(variables), now);
    // Stored and read again, twice: the same order each time.
    CLabelDoc again;
    LoadVariables(again, StoreVariables(doc));
    EXPECT_EQ(Names(Disp(again.GetVariableManager()->GetIDispatch())), now);
    CLabelDoc third;
    LoadVariables(third, StoreVariables(again));
    Disp reread(third.GetVariableManager()->GetIDispatch());
    EXPECT_EQ(Names(reread), now);
    EXPECT_EQ(reread.Object(u"Item", {I4(3)}).Text(u"Name"), "November");
}

TEST_F(VariablesObject, ItemAddAndRemoveAsATable)
{
    struct Row {
        const char* what;
        std::vector<VARIANT> args;
        const char* name; // null: nothing
        WORD error;
    };
    std::vector<Row> rows;
    rows.push_back({"position", {I4(3)}, "Mike", 0});
    rows.push_back({"digits are a position", {Str(u"2")}, "Form1", 0});
    rows.push_back({"name trimmed, any case", {Str(u" zulu ")}, "Zulu", 0});
    rows.push_back({"position 0", {I4(0)}, nullptr, IVariableFieldManager::kErrorVariableNotFound});
    rows.push_back({"position past the end", {I4(9)}, nullptr, IVariableFieldManager::kErrorVariableNotFound});
    rows.push_back({"unknown name", {Str(u"Nobody")}, nullptr, IVariableFieldManager::kErrorVariableNotFound});
    rows.push_back({"missing", {Missing()}, nullptr, IVariableFieldManager::kErrorVariableNotFound});
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        ClearError();
        Disp found = variables.Object(u"Item", std::move(row.args));
        EXPECT_EQ(found ? found.Text(u"Name") : std::string("<none>"), row.name ? row.name : "<none>");
        EXPECT_EQ(LastError(), row.error);
    }
    // Add: a known name answers that variable whatever the kind; kinds out of range and names
    // the document refuses make nothing.
    EXPECT_EQ(variables.Object(u"Add", {I2(5), Str(u"Zulu")}).Long(u"DataSource"), 1);
    ClearError();
    EXPECT_FALSE(variables.Object(u"Add", {I2(8), Str(u"New")}));
    EXPECT_EQ(LastError(), 1400);
    EXPECT_FALSE(variables.Object(u"Add", {I2(5), Str(u"   ")}));
    EXPECT_EQ(LastError(), 1501);
    Disp lone = variables.Object(u"Add", {Str(u"Lone")});
    EXPECT_EQ(lone.Long(u"DataSource"), 6);
    EXPECT_EQ(variables.Long(u"Count"), 9);
    // Remove by position and by name; nothing found does nothing.
    variables.Do(u"Remove", {I4(9)});
    variables.Do(u"Remove", {Str(u"nobody")});
    variables.Do(u"Remove", {I4(0)});
    EXPECT_EQ(Names(variables), all);
    // The parent is the document's automation object; a document outside an Application has none.
    EXPECT_TRUE(variables.Object(u"Parent"));
    EXPECT_FALSE(variables.Object(u"Application"));
}

TEST_F(VariablesObject, TypedViewsByKind)
{
    struct Row {
        const char16_t* view;
        std::vector<std::string> names;
        short kind;
    };
    // Without a merge database a database variable reports free.
    const Row rows[] = {
        {u"Counters", {"Zulu", "Charlie"}, 1},   {u"TableLookups", {"Kilo"}, 2},
        {u"Dates", {"Alpha"}, 3},                {u"Formulas", {"Mike"}, 4},
        {u"FreeVariables", {"Free1", "Base"}, 5}, {u"FormVariables", {"Form1"}, 6},
        {u"DatabaseVariables", {}, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(CString(row.view).ToUtf8());
        Disp view = variables.Object(row.view);
        ASSERT_TRUE(view);
        EXPECT_EQ(view.Long(u"Count"), LONG(row.names.size()));
        EXPECT_EQ(Names(view), row.names);
        for (size_t i = 0; i < row.names.size(); ++i)
            EXPECT_EQ(view.Object(u"Item", {I4(LONG(i + 1))}).Text(u"Name"), row.names[i]);
        EXPECT_FALSE(view.Object(u"Item", {I4(LONG(row.names.size() + 1))}));
        // A variable of another kind is not found, nor removed, through the view.
        const char16_t* other = row.kind == 4 ? u"Zulu" : u"Mike";
        ClearError();
        EXPECT_FALSE(view.Object(u"Item", {Str(other)}));
        view.Do(u"Remove", {Str(other)});
        EXPECT_EQ(variables.Long(u"Count"), 8);
        EXPECT_EQ(LastError(), 0);
    }
    // A view's Add makes its own kind.
    Disp dates = variables.Object(u"Dates");
    EXPECT_EQ(dates.Object(u"Add", {Str(u"Today")}).Long(u"DataSource"), 3);
    EXPECT_EQ(dates.Long(u"Count"), 2);
    // Remove by position deletes the view's n-th variable.
    dates.Do(u"Remove", {I4(2)});
    EXPECT_EQ(Names(dates), (std::vector<std::string>{"Alpha"}));
}

TEST_F(VariablesObject, RemovingWhileEnumeratingAndFacesOfGoneVariables)
{
    IEnumVARIANT* e = NewEnum(variables);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Skip(1), S_OK);
    Disp kept = variables.Object(u"Item", {Str(u"Mike")});
    // The next one and the one after go; a skip of more than are left answers S_FALSE.
    variables.Do(u"Remove", {Str(u"Form1")});
    variables.Do(u"Remove", {Str(u"Mike")});
    EXPECT_EQ(NamesLeft(e), (std::vector<std::string>{"Alpha", "Kilo", "Free1", "Base", "Charlie"}));
    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(9), S_FALSE);
    e->Release();
    // The client's face of the removed variable answers the object-gone error.
    HRESULT hr = S_OK;
    VARIANT r = kept.Call(u"Name", DISPATCH_PROPERTYGET, {}, &hr);
    EXPECT_EQ(hr, DISP_E_EXCEPTION);
    EXPECT_EQ(LastError(), COLEErrorManager::kErrorObjectGone);
    VariantClear(&r);
    // The document goes while the client holds the Variables object, a view and an enumerator.
    auto other = std::make_unique<CLabelDoc>();
    Fill(*other);
    Disp held(other->GetVariableManager()->GetIDispatch());
    Disp counters = held.Object(u"Counters");
    IEnumVARIANT* pending = NewEnum(counters);
    other.reset();
    for (const Disp* c : {&held, &counters}) {
        r = c->Call(u"Count", DISPATCH_PROPERTYGET, {}, &hr);
        EXPECT_EQ(hr, DISP_E_EXCEPTION);
        VariantClear(&r);
    }
    VARIANT v;
    ULONG fetched = 1;
    EXPECT_EQ(pending->Next(1, &v, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    pending->Release();
}

TEST_F(VariablesObject, PickListFaceOfAFormVariable)
{
    Disp form = variables.Object(u"Item", {Str(u"Form1")});
    // No pick list in use: nothing.
    EXPECT_FALSE(form.Object(u"GetPickList"));
    ASSERT_EQ(form.Put(u"PickListUse", I4(1)), S_OK);
    Disp list = form.Object(u"GetPickList");
    ASSERT_TRUE(list);
    Disp same = form.Object(u"GetPickList");
    EXPECT_EQ(same.get(), list.get());
    for (const char16_t* v : {u"A", u"B", u"C"})
        EXPECT_EQ(list.Long(u"AddValue", {Str(v)}), -1);
    EXPECT_EQ(list.Long(u"AddValue", {Str(u"B")}), 0);
    EXPECT_EQ(list.Long(u"GetSize"), 3);
    struct Row {
        const char* what;
        const char16_t* member;
        std::vector<VARIANT> args;
        LONG answer;
        std::vector<std::string> after;
    };
    std::vector<Row> rows;
    rows.push_back({"DefaultId of nothing", u"DefaultId", {}, -1, {"A", "B", "C"}});
    rows.push_back({"delete by number from 0", u"DeleteValue", {I4(1)}, -1, {"A", "C"}});
    rows.push_back({"delete text, case counts", u"DeleteValue", {Str(u"a")}, 0, {"A", "C"}});
    rows.push_back({"delete past the end", u"DeleteValue", {I4(2)}, 0, {"A", "C"}});
    rows.push_back({"delete of no type", u"DeleteValue", {Missing()}, 0, {"A", "C"}});
    rows.push_back({"add in other case", u"AddValue", {Str(u"a")}, -1, {"A", "C", "a"}});
    rows.push_back({"set value at 0", u"SetValue", {I4(0), Str(u"X")}, 0, {"A", "C", "a"}});
    rows.push_back({"set value at 2", u"SetValue", {I4(2), Str(u"D")}, 0, {"A", "D", "a"}});
    rows.push_back({"show dialog", u"ShowDialog", {Missing()}, 0, {"A", "D", "a"}});
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(list.Long(row.member, std::move(row.args)), row.answer);
        std::vector<std::string> values;
        for (LONG i = 1; i <= list.Long(u"GetSize"); ++i)
            values.push_back(list.Text(u"GetValue", {I4(i)}));
        EXPECT_EQ(values, row.after);
    }
    EXPECT_EQ(list.Text(u"GetValue", {I4(4)}), "");
    // The default by position from 1.
    EXPECT_EQ(list.Put(u"DefaultId", I4(2)), S_OK);
    EXPECT_EQ(list.Long(u"DefaultId"), 2);
    EXPECT_EQ(list.Put(u"DefaultId", I4(0)), S_OK);
    EXPECT_EQ(list.Long(u"DefaultId"), 2);
    EXPECT_EQ(list.Object(u"Parent").Text(u"Name"), "Form1");
    // The variable goes: the face is detached and answers empty results.
    form = Disp();
    variables.Do(u"Remove", {Str(u"Form1")});
    ASSERT_FALSE(variables.Object(u"Item", {Str(u"Form1")}));
    EXPECT_EQ(list.Long(u"GetSize"), 0);
    EXPECT_EQ(list.Long(u"DefaultId"), -1);
    EXPECT_EQ(list.Text(u"GetValue", {I4(1)}), "");
    EXPECT_EQ(list.Long(u"AddValue", {Str(u"Z")}), 0);
    EXPECT_FALSE(list.Object(u"Parent"));
}

} // namespace collection_test
