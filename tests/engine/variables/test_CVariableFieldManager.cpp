// The variable manager: lookups, kind lists, system variables, default names, creating and
// deleting, merging a loaded map, the automation Add, and the formula name callbacks.
#include "TestKind.h"

#include "core/CAppData.h"
#include "core/CStringTableLibrary.h"
#include "core/ResString.h"
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "variables/CSystemVariable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<WORD> g_errors;

class Manager : public ::testing::Test {
protected:
    void SetUp() override
    {
        CTestKind::RegisterForAllTypes();
        g_errors.clear();
        CVariableFieldManager::SetErrorHandler([](WORD code) { g_errors.push_back(code); });
    }
    void TearDown() override { CVariableFieldManager::SetErrorHandler(nullptr); }
    CVariableField* Make(const char* name, int type = kVarTypeImport)
    {
        return manager.CreateVariable(type, CString(name), 25, FALSE, -1, FALSE);
    }
    CVariableFieldManager manager{nullptr, FALSE, kDisplayNames};
};

std::vector<std::string> NamesOf(CObList& list)
{
    std::vector<std::string> names;
    for (POSITION pos = list.GetHeadPosition(); pos;)
        names.push_back(static_cast<CVariableObject*>(list.GetNext(pos))->GetName().ToUtf8());
    return names;
}

} // namespace

TEST_F(Manager, LookupsTrimSpacesOnlyAndIgnoreCase)
{
    CVariableField* price = Make("Price");
    ASSERT_NE(price, nullptr);
    for (const char16_t* name : {u"Price", u"  price ", u"PRICE"})
        EXPECT_EQ(manager.FindVariable(name), price);
    for (const char16_t* name : {u"Price\t", u"", u"   ", u"Pric"})
        EXPECT_EQ(manager.FindVariable(name), nullptr);
    EXPECT_EQ(manager.FindVariable(nullptr), nullptr);
    EXPECT_EQ(manager.FindImportVariable(u"price"), price->GetVariable());
    // removal uses the same rule: a tab-ended name removes nothing and leaves no dangling entry
    EXPECT_EQ(manager.RemoveVariable(u"Price\t", nullptr), nullptr);
    EXPECT_EQ(manager.FindVariable(u"PRICE"), price);
    EXPECT_EQ(manager.GetImportList().GetCount(), 1);
    // a name taken after trimming answers the variable of that kind, or none for another kind
    EXPECT_EQ(Make(" price "), price);
    EXPECT_EQ(Make(" price ", kVarTypeDate), nullptr);
    auto* extra = new CVariableField(nullptr, kVarTypeCounter, &manager, FALSE);
    extra->GetVariable()->SetName(u" PRICE ");
    EXPECT_FALSE(manager.AddVariable(extra, FALSE));
    delete extra;
    EXPECT_EQ(manager.GetCount(), 1);
    EXPECT_EQ(manager.GetCounterList().GetCount(), 1);
}

TEST_F(Manager, KindListsIndexesAndDeletion)
{
    Make("Form");
    Make("Count", kVarTypeCounter);
    Make("Look", kVarTypeLookup);
    CVariableField* date = Make("Day", kVarTypeDate);
    CVariableField* formula = Make("Sum", kVarTypeFormula);
    EXPECT_EQ(NamesOf(manager.GetImportList()), std::vector<std::string>{"Form"});
    EXPECT_EQ(NamesOf(manager.GetCounterList()), (std::vector<std::string>{"Form", "Count", "Look", "Sum"}));
    EXPECT_EQ(NamesOf(manager.GetDateList()), std::vector<std::string>{"Day"});
    EXPECT_EQ(NamesOf(manager.GetFormulaList()), std::vector<std::string>{"Sum"});
    EXPECT_EQ(NamesOf(manager.GetLookupList()), std::vector<std::string>{"Look"});
    EXPECT_EQ(formula->GetVariable()->GetIndex(), 4);
    EXPECT_EQ(formula->GetVariable()->GetDataSource(), 4);

    // walk order: GetAt, GetItem and GetIndexOf agree
    for (int i = 0; i < 5; ++i) {
        CVariableObject* v = manager.GetAt(i);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(manager.GetIndexOf(v->GetVariableField()), i);
        EXPECT_EQ(manager.GetItem(i + 1), v);
    }
    EXPECT_EQ(manager.GetAt(5), nullptr);
    EXPECT_EQ(manager.GetAt(-1), nullptr);

    // a used or shown variable is not deleted
    formula->GetVariable()->AddReference(date, FALSE);
    EXPECT_FALSE(manager.DeleteVariable(u"day", FALSE));
    int link = 0;
    formula->AddLink(&link);
    EXPECT_FALSE(manager.DeleteVariable(u"Sum", FALSE));
    formula->RemoveLink(&link);
    EXPECT_TRUE(manager.DeleteVariable(u"Sum", FALSE));
    EXPECT_TRUE(manager.DeleteVariable(u"day", FALSE));
    EXPECT_FALSE(manager.DeleteVariable(u"nothing", FALSE));
    EXPECT_EQ(manager.GetCount(), 3);
    EXPECT_EQ(manager.GetDateList().GetCount(), 0);
    EXPECT_EQ(manager.GetFormulaList().GetCount(), 0);
    manager.RemoveAll();
    EXPECT_EQ(manager.GetCount(), 0);
    EXPECT_EQ(manager.GetCounterList().GetCount(), 0);
}

TEST_F(Manager, SystemVariables)
{
    for (const char16_t* name : {u"SERIALQTY", u"@serialqty", u"LabName", u"PORTNAME", u"@INTERCUT"})
        EXPECT_TRUE(manager.IsSystemVariableName(name)) << CString(name).ToUtf8();
    for (const char16_t* name : {u"@@SERIALQTY", u"PROGNAME", u"", u"SERIALQTY "})
        EXPECT_FALSE(manager.IsSystemVariableName(name)) << CString(name).ToUtf8();
    EXPECT_FALSE(manager.IsSystemVariableName(nullptr));
    struct Case {
        const char16_t* name;
        const char16_t* text;
        BOOL set;
        const char* after;
    } cases[] = {
        {u"SERIALQTY", nullptr, FALSE, "1"},        {u"INTERCUT", nullptr, FALSE, "0"},
        {u"LABNAME", nullptr, FALSE, ""},           {u"SERIALQTY", u"3000000000", TRUE, "3000000000"},
        {u"@LABELCPY", u"12abc", TRUE, "12"},       {u"PAGECPY", u"x", TRUE, "0"},
        {u"LABNAME", u"My label.lab", TRUE, "My label.lab"}, {u"NOPE", u"1", FALSE, ""},
    };
    for (const Case& c : cases) {
        if (c.text) {
            EXPECT_EQ(manager.SetSystemVariable(c.name, c.text), c.set);
        }
        EXPECT_EQ(manager.GetSystemText(c.name), c.after) << CString(c.name).ToUtf8();
    }
    // the quantities of a job go into the system variables, and variables named for them
    // give the job its quantities
    CLabelJob job(3000000000u, 2, 5, 1);
    manager.SetQuantitySystemVariables(&job);
    EXPECT_EQ(manager.GetSystemText(u"SERIALQTY"), "3000000000");
    EXPECT_EQ(manager.GetSystemText(u"INTERCUT"), "5");
    CVariableField* qty = Make("@SERIALQTY");
    qty->GetVariable()->SetValueText(u"7");
    manager.TakeQuantitiesFromVariables(&job);
    EXPECT_EQ(job.GetQuantity(), 7u);
    manager.RefreshQuantitySystemVariables();
    EXPECT_EQ(manager.GetSystemText(u"SERIALQTY"), "7");
}

TEST_F(Manager, DefaultNamesComeFromTheStringTable)
{
    CAppData data;
    CAppData* saved = g_pAppData;
    g_pAppData = &data;
    InstallResStringLoader();
    data.m_hResource = LoadStringTableLibrary(CString(MARLO_SOURCE_DIR "/product/MarloRes.ini"));
    ASSERT_NE(data.m_hResource, nullptr);

    struct Case {
        int type;
        BOOL advance;
        const char* name;
    } cases[] = {
        {kVarTypeCounter, FALSE, "Counter0"}, {kVarTypeCounter, TRUE, "Counter0"}, {kVarTypeCounter, TRUE, "Counter1"},
        {kVarTypeLookup, TRUE, "Lookup0"},    {kVarTypeDate, TRUE, "Date0"},       {kVarTypeFormula, TRUE, "Formula0"},
        {kVarTypeImport, TRUE, "Variable0"},
    };
    for (const Case& c : cases) {
        CString name;
        manager.MakeDefaultName(name, c.type, c.advance);
        EXPECT_EQ(name, c.name);
    }
    // a taken name is passed over, and the number ends one past the name used
    Make("Counter2", kVarTypeCounter);
    Make("Counter3", kVarTypeCounter);
    CString name(u"unchanged");
    manager.MakeDefaultName(name, kVarTypeCounter, FALSE);
    EXPECT_EQ(name, "Counter4");
    manager.MakeDefaultName(name, kVarTypeCounter, FALSE);
    EXPECT_EQ(name, "Counter5");
    name = u"unchanged";
    manager.MakeDefaultName(name, 9, TRUE);
    EXPECT_EQ(name, "unchanged");

    data.m_hResource = nullptr; // the loader keeps its libraries
    g_pAppData = saved;
}

TEST_F(Manager, MergeFromKeepsPresentNamesAndNamesUnnamedSlots)
{
    Make("Keep");
    CMapStringToOb loaded;
    auto slot = [&](const char* name, int type) {
        auto* s = new CVariableField(nullptr, type, nullptr, FALSE);
        s->GetVariable()->SetName(CString(name));
        s->GetVariable()->SetValueText(u"loaded");
        loaded.SetAt(CString(name).MakeUpper(), s);
        return s;
    };
    CVariableField* duplicate = slot("KEEP", kVarTypeImport); // present already: the present one stays
    CVariableField* fresh = slot("Fresh", kVarTypeFormula);
    CVariableField* unnamed = slot("", kVarTypeDate); // no usable name: kept under a default name
    // the discarded variable and a kept one use each other
    duplicate->GetVariable()->AddReference(fresh, FALSE);
    fresh->GetVariable()->AddReference(duplicate, FALSE);
    EXPECT_TRUE(manager.MergeFrom(loaded));
    EXPECT_TRUE(loaded.IsEmpty());
    EXPECT_EQ(manager.GetCount(), 3);
    EXPECT_EQ(manager.FindVariable(u"keep")->GetVariable()->GetValueText(), "");
    EXPECT_EQ(manager.FindVariable(u"FRESH"), fresh);
    EXPECT_EQ(fresh->GetManager(), &manager);
    EXPECT_EQ(manager.GetFormulaList().GetCount(), 1);
    EXPECT_FALSE(unnamed->GetVariable()->GetName().IsEmpty());
    EXPECT_EQ(manager.FindVariableByString(unnamed->GetVariable()->GetName()), unnamed);
    EXPECT_FALSE(fresh->GetVariable()->GetDependants().HasAny());
    EXPECT_EQ(fresh->GetVariable()->GetReferenceCount(), 0);
}

TEST_F(Manager, AutomationAddMakesKindsOrAnswersTheExistingVariable)
{
    auto variant = [](short kind) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I2;
        v.iVal = kind;
        return v;
    };
    auto text = [](const char16_t* s) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(s);
        return v;
    };
    VARIANT missing;
    VariantInit(&missing);
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;

    VARIANT name = text(u"Qty");
    EXPECT_EQ(manager.AddFromAutomation(variant(9), name), nullptr);
    EXPECT_EQ(g_errors, std::vector<WORD>{1400});
    EXPECT_EQ(manager.GetCount(), 0);

    LPDISPATCH counter = manager.AddFromAutomation(variant(1), name);
    ASSERT_NE(counter, nullptr);
    CVariableField* slot = manager.FindVariable(u"QTY");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->GetType(), kVarTypeCounter);
    EXPECT_EQ(slot->GetVariable()->GetMaxLength(), 25);
    // the same name again answers the existing variable
    LPDISPATCH again = manager.AddFromAutomation(variant(3), name);
    EXPECT_EQ(again, counter);
    again->Release();
    counter->Release();
    // kind 6 is shown in the form, 5 and 7 are not; a lone name makes a form variable
    VARIANT shown = text(u"Shown");
    VARIANT free = text(u"Free");
    manager.AddFromAutomation(variant(6), shown)->Release();
    manager.AddFromAutomation(variant(5), free)->Release();
    VARIANT lone = text(u"Lone");
    manager.AddFromAutomation(lone, missing)->Release();
    EXPECT_TRUE(KindOf(manager.FindVariable(u"Shown"))->shown);
    EXPECT_TRUE(KindOf(manager.FindVariable(u"Shown"))->displayInForm);
    EXPECT_FALSE(KindOf(manager.FindVariable(u"Free"))->shown);
    EXPECT_TRUE(KindOf(manager.FindVariable(u"Lone"))->shown);
    EXPECT_EQ(manager.FindVariable(u"Lone")->GetType(), kVarTypeImport);
    // an invalid name cannot be created
    VARIANT bad = text(u"a{b}");
    EXPECT_EQ(manager.AddFromAutomation(variant(0), bad), nullptr);
    EXPECT_EQ(g_errors.back(), 1501);
    for (VARIANT* v : {&name, &shown, &free, &lone, &bad})
        VariantClear(v);
}

TEST_F(Manager, FormulaNamesResolveAndLoopsAnswerCircular)
{
    CVariableField* price = Make("Price");
    price->GetVariable()->SetValueText(u"2.5");
    CVariableField* a = Make("FA", kVarTypeFormula);
    CVariableField* b = Make("FB", kVarTypeFormula);
    // FA's expression names FB and FB's names FA: verifying either meets the other again
    static CVariableFieldManager* s_manager = nullptr;
    s_manager = &manager;
    auto verifyNames = [](CTestKind* self) -> BOOL {
        tagOBJINFO info;
        const char16_t* other = self->GetName() == u"FA" ? u"FB" : u"FA";
        return s_manager->FormulaNameInfo(other, -1, &info) == kFormulaNameKnown;
    };
    KindOf(a)->verify = verifyNames;
    KindOf(b)->verify = verifyNames;

    tagOBJINFO info;
    EXPECT_EQ(manager.FormulaNameInfo(u"price", 5, &info), kFormulaNameKnown);
    EXPECT_EQ(info.object, price);
    EXPECT_EQ(info.systemFlag, 0u);
    EXPECT_EQ(manager.FormulaNameInfo(u"@LABNAME", -1, &info), kFormulaNameKnown);
    EXPECT_EQ(info.systemFlag, 1u);
    EXPECT_EQ(manager.FormulaNameInfo(u"@SERIALQTY", -1, &info), kFormulaNameKnown);
    EXPECT_EQ(manager.FormulaNameInfo(u"nothing", -1, &info), kFormulaNameUnknown);
    EXPECT_EQ(manager.FormulaNameInfo(u"", 0, &info), kFormulaNameCircular);
    EXPECT_EQ(manager.FormulaNameInfo(u"nothing", -1, nullptr), kFormulaNameKnown);
    EXPECT_EQ(manager.FormulaNameInfo(u"FA", -1, &info), kFormulaNameCircular);
    // a formula whose expression fails is refused; one that verifies is known
    KindOf(b)->verify = [](CTestKind*) -> BOOL { return TRUE; };
    EXPECT_EQ(manager.FormulaNameInfo(u"FA", -1, &info), kFormulaNameKnown);
    KindOf(b)->verify = [](CTestKind*) -> BOOL { return FALSE; };
    EXPECT_EQ(manager.FormulaNameInfo(u"FA", -1, &info), kFormulaNameCircular);

    // values: computed once while unmarked, the text or the display value
    tagOBJVALUE value;
    EXPECT_EQ(manager.FormulaValue(nullptr, &value, 0), 1);
    EXPECT_EQ(value.number, 1.0);
    manager.FormulaNameInfo(u"Price", -1, &info);
    KindOf(price)->computes = 0;
    EXPECT_EQ(manager.FormulaValue(&info, &value, 0), 1);
    EXPECT_EQ(manager.FormulaValue(&info, &value, 1), 1);
    EXPECT_EQ(KindOf(price)->computes, 1);
    EXPECT_EQ(value.text, "2.5");
    manager.SetSystemVariable(u"SERIALQTY", u"4000000000");
    manager.FormulaNameInfo(u"serialqty", -1, &info);
    EXPECT_EQ(manager.FormulaValue(&info, &value, 0), 1);
    EXPECT_EQ(value.text, "4000000000");
    tagOBJINFO none;
    EXPECT_EQ(manager.FormulaValue(&none, &value, 0), 0);
}

TEST_F(Manager, FormListByFormOrderThenOverflow)
{
    CString names(u"x");
    manager.GetFormVariableNames(names);
    EXPECT_EQ(names, "");
    struct Def {
        const char* name;
        LONG order;
        BOOL shown, display;
    } defs[] = {{"One", 2, TRUE, TRUE}, {"Two", -1, TRUE, TRUE}, {"Three", 2, TRUE, TRUE}, {"Hidden", 0, TRUE, FALSE},
                {"First", 0, TRUE, TRUE}};
    for (const Def& d : defs) {
        CTestKind* v = KindOf(Make(d.name));
        v->SetFormOrder(d.order);
        v->shown = d.shown;
        v->displayInForm = d.display;
    }
    manager.GetFormVariableNames(names);
    EXPECT_EQ(names, "First;One;Two;Three");
    EXPECT_EQ(manager.CountPromptedVariables(), 4);
    EXPECT_TRUE(manager.AreFormValuesValid());
}

TEST(ManagerOfDocument, DocumentOwnsItsManagerAndItsSystemVariables)
{
    CTestKind::RegisterForAllTypes();
    CLabelDoc doc;
    CVariableFieldManager* manager = doc.GetVariableManager();
    ASSERT_NE(manager, nullptr);
    doc.SetLabelName(u"/labels/a.lab");
    EXPECT_EQ(doc.GetSystemValue(u"LABNAME"), "/labels/a.lab");
    EXPECT_EQ(manager->GetSystemText(u"@labname"), "/labels/a.lab");
    CVariableField* slot = manager->CreateVariable(kVarTypeImport, u"Code", 25, FALSE, -1, FALSE);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(doc.FindVariable(u" code "), slot);
    EXPECT_EQ(slot->GetDocument(), &doc);
    // the document's name rules see the variable
    EXPECT_EQ(doc.IsValidName(u"CODE", TRUE, CString(), FALSE), 2);
    EXPECT_EQ(manager->CreateVariable(kVarTypeImport, u"@SERIALQTY", 25, FALSE, -1, FALSE) != nullptr, true);
    EXPECT_EQ(manager->CreateVariable(kVarTypeImport, u"SERIALQTY", 25, FALSE, -1, FALSE), nullptr);
    // the print services and the merge database see the same variables
    IVariableFieldServices* services = doc.GetVariableServices();
    ASSERT_NE(services, nullptr);
    EXPECT_EQ(services->GetCount(), 2);
    IDocVariable* code = services->FindVariable(u"code");
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(code->SetValueText(u"A-1"));
    EXPECT_EQ(slot->GetVariable()->GetValueText(), "A-1");
    CXDatabaseVariables* merge = doc.GetMergeVariables();
    EXPECT_TRUE(merge->SetImportValue(u"Code", u"B-2", TRUE));
    EXPECT_EQ(code->GetValueText(), "B-2");
    EXPECT_FALSE(merge->SetImportValue(u"Missing", u"x", TRUE));
    merge->SetSystemVariable(u"LABELCPY", u"4");
    EXPECT_EQ(manager->GetSystemText(u"LABELCPY"), "4");
    EXPECT_EQ(merge->CheckNewName(u"code"), 2);
    merge->CreateImportVariable(u"Extra", TRUE, 0);
    ASSERT_NE(doc.FindVariable(u"extra"), nullptr);
    EXPECT_EQ(doc.FindVariable(u"extra")->GetMaxLength(), 1);
    // emptying the document empties its variables
    doc.DeleteContents();
    EXPECT_EQ(manager->GetCount(), 0);
}
