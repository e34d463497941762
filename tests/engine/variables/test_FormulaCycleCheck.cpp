// Formulas that name other formulas: verification (the cycle check made when an expression is
// set) must stay linear in the formulas it meets, whatever shape their references take.
#include "document/CLabelDoc.h"
#include "variables/CFormulaField.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

#include <gtest/gtest.h>

#include "Growth.h"

#include <algorithm>

namespace {

CFormulaField* MakeFormula(CLabelDoc& doc, const CString& name, const CString& expression)
{
    CVariableField* slot = doc.GetVariableManager()->CreateVariable(kVarTypeFormula, name, 255, FALSE, -1, FALSE);
    auto* f = slot ? dynamic_cast<CFormulaField*>(slot->GetVariable()) : nullptr;
    if (f)
        f->SetExpression(expression);
    return f;
}

// F1 = F2 + F3, F2 = F3 + F4, ...: each formula named twice from above. Builds the ladder of n
// formulas below F1.
void LadderBelowTop(CLabelDoc& doc, int n)
{
    MakeFormula(doc, CString::Formatted(u"F%d", n), u"1");
    MakeFormula(doc, CString::Formatted(u"F%d", n - 1), u"1");
    for (int i = n - 2; i >= 2; --i)
        MakeFormula(doc, CString::Formatted(u"F%d", i), CString::Formatted(u"F%d + F%d", i + 1, i + 2));
}

} // namespace

// Setting and verifying F1 once per path would take Fibonacci(n) steps: for a ladder twice as
// high, thousands of times as long (Fibonacci(32) / Fibonacci(16)). Checked once per formula, it
// takes about twice as long.
TEST(FormulaCycleCheck, LadderOfFormulasVerifiesInLinearTime)
{
    RegisterVariableKinds();
    auto setTop = [](int n) {
        double least = 1e9;
        for (int run = 0; run < 5; ++run) {
            CLabelDoc doc;
            LadderBelowTop(doc, n);
            const double start = marlo::test::ProcessCpuSeconds();
            CFormulaField* top = MakeFormula(doc, u"F1", u"F2 + F3");
            EXPECT_TRUE(top && top->IsCompiled() && top->VerifyExpression());
            least = std::min(least, marlo::test::ProcessCpuSeconds() - start);
        }
        return least;
    };
    EXPECT_LT(setTop(32) / std::max(setTop(16), 1e-6), 16.0);

    CLabelDoc doc;
    LadderBelowTop(doc, 32);
    CFormulaField* top = MakeFormula(doc, u"F1", u"F2 + F3");
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top->VerifyExpression());

    // A loop closed at the bottom of the ladder is still found.
    CFormulaField* bottom = dynamic_cast<CFormulaField*>(doc.GetVariableManager()->FindVariableObject(u"F32"));
    ASSERT_NE(bottom, nullptr);
    bottom->SetExpression(u"F1");
    EXPECT_FALSE(bottom->IsCompiled());
    EXPECT_FALSE(top->VerifyExpression());
}

// A formula uses a system variable when its expression holds the name as written, in
// capitals, alone or after "@"; a name in other letter case is not looked for.
TEST(FormulaCycleCheck, SystemVariablesAreFoundAsWritten)
{
    RegisterVariableKinds();
    CLabelDoc doc;
    CFormulaField* lower = MakeFormula(doc, u"L", u"serialqty + 1");
    CFormulaField* mixed = MakeFormula(doc, u"M", u"@LabelCpy * 2");
    CFormulaField* at = MakeFormula(doc, u"A", u"@LABELCPY * 2");
    CFormulaField* none = MakeFormula(doc, u"N", u"\"x\"");
    ASSERT_TRUE(lower && mixed && at && none);
    EXPECT_TRUE(lower->IsCompiled());
    EXPECT_FALSE(lower->UsesSystemVariable());
    EXPECT_FALSE(mixed->UsesSystemVariable());
    EXPECT_TRUE(at->UsesSystemVariable());
    EXPECT_FALSE(none->UsesSystemVariable());
}
