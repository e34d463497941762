// Renaming a variable reaches the references that formulas and dates make to it, whatever
// letter case they were written in (names are looked up without regard to case).
#include "document/CLabelDoc.h"
#include "variables/CDateField.h"
#include "variables/CFormulaField.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/ReplaceVariableName.h"
#include "variables/VariableKinds.h"

#include <gtest/gtest.h>

TEST(ReviewVarsRename, ReferencesInAnotherLetterCaseAreRenamed)
{
    RegisterVariableKinds();
    CLabelDoc doc;
    CVariableFieldManager* m = doc.GetVariableManager();
    CVariableField* price = m->CreateVariable(kVarTypeFormula, u"Price", 255, FALSE, -1, FALSE);
    CVariableField* total = m->CreateVariable(kVarTypeFormula, u"Total", 255, FALSE, -1, FALSE);
    CVariableField* date = m->CreateVariable(kVarTypeDate, u"Due", 255, FALSE, -1, FALSE);
    ASSERT_TRUE(price && total && date);
    auto* p = dynamic_cast<CFormulaField*>(price->GetVariable());
    auto* t = dynamic_cast<CFormulaField*>(total->GetVariable());
    auto* d = dynamic_cast<CDateField*>(date->GetVariable());
    ASSERT_TRUE(p && t && d);
    p->SetExpression(u"4");
    t->SetExpression(u"price * 2 & \"price\" & {PRICE} & Price");
    d->SetOffsetText(u"+(PRICE)d");
    ASSERT_TRUE(t->IsCompiled());

    ASSERT_TRUE(price->Rename(u"Cost"));
    EXPECT_EQ(t->GetExpression(), CString(u"Cost * 2 & \"price\" & {Cost} & Cost"));
    EXPECT_EQ(d->GetOffsetText(), CString(u"+(Cost)d"));

    // The expression as saved still compiles against the renamed variable.
    CString saved = t->GetExpression();
    t->SetExpression(u"0");
    t->SetExpression(saved);
    EXPECT_TRUE(t->IsCompiled());
}

TEST(ReviewVarsRename, WholeNameReplacementTable)
{
    const CString seps(u"+-*/^&=<>!,;\"{}\t\r\n ()");
    struct Case {
        const char16_t* text;
        const char16_t* expected;
    } cases[] = {
        {u"a+A", u"B+B"},
        {u"{ a }&ab&BA", u"{ B }&ab&BA"}, // a braced name, trimmed, is the whole name
        {u"\"a\"&a", u"\"a\"&B"},
        {u"A(1)", u"A(1)"},                // a function of that name stays
    };
    for (const Case& k : cases) {
        CString text(k.text);
        ReplaceVariableName(text, CString(u"A"), CString(u"B"), seps);
        EXPECT_EQ(text, CString(k.expected)) << CString(k.text).ToUtf8();
    }
}
