// Renaming a variable inside expressions and date offsets: whole names only, never in quotes.
#include "components/formula/FormulaLibrary.h"
#include "variables/ReplaceVariableName.h"

#include <gtest/gtest.h>
#include "document/CLabelDoc.h"
#include "variables/CDateField.h"
#include "variables/CFormulaField.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

TEST(ReplaceVariableName, WholeNamesOutsideQuotes) {
    TCHAR bad[FL_BAD_CHARACTERS_SIZE] = {};
    FLBadCharacters(bad);
    CString separators = CString(bad) + u" ()";
    struct { const char16_t* text; const char16_t* oldName; const char16_t* newName; bool found; const char16_t* result; } cases[] = {
        {u"+(N)d", u"N", u"M", true, u"+(M)d"},
        {u"+(NN)d", u"N", u"M", true, u"+(NN)d"},               // part of another name
        {u"A+B*A", u"A", u"X", true, u"X+B*X"},
        {u"AB+A", u"A", u"X", true, u"AB+X"},
        {u"\"A\" & A", u"A", u"X", true, u"\"A\" & X"},          // inside quotes: kept
        {u"\"x\" & \"A\" & A", u"A", u"X", true, u"\"x\" & \"A\" & X"}, // the second quoted text too
        {u"\"say \"\"A\"\"\" & A", u"A", u"X", true, u"\"say \"\"A\"\"\" & X"},
        {u"{A} & { A } & {A B}", u"A", u"X", true, u"{X} & { X } & {A B}"}, // braces: exactly the name
        {u"{Lot No}+1", u"Lot No", u"Batch", true, u"{Batch}+1"},
        {u"LEFT(A, 2) & A (", u"LEFT", u"X", true, u"LEFT(A, 2) & A ("}, // a function is no name
        {u"IF( A , 1)", u"A", u"X", true, u"IF( X , 1)"},
        {u"a+b", u"A", u"X", true, u"X+b"},                      // names are found in any letter case
        {u"\"A", u"A", u"X", true, u"\"A"},                      // an open quote runs to the end
    };
    for (auto& c : cases) {
        CString text = c.text;
        EXPECT_EQ(ReplaceVariableName(text, c.oldName, c.newName, separators) != FALSE, c.found) << text;
        EXPECT_EQ(text, CString(c.result)) << CString(c.text);
    }
    CString text = u"AB+A";
    EXPECT_TRUE(ReplaceVariableName(text, u"A", u"X", nullptr));
    EXPECT_EQ(text, CString(u"XB+X"));                           // without separators: every occurrence
}

// Renaming a variable reaches the references that formulas and dates make to it, whatever
// letter case they were written in (names are looked up without regard to case).
TEST(ReplaceVariableName, ReferencesInAnotherLetterCaseAreRenamed)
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

TEST(ReplaceVariableName, WholeNameReplacementTable)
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
