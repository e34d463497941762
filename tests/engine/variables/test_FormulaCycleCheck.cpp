// Formulas that name other formulas: verification (the cycle check made when an expression is
// set) must stay linear in the formulas it meets, whatever shape their references take.
#include "document/CLabelDoc.h"
#include "variables/CFormulaField.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

CFormulaField* MakeFormula(CLabelDoc& doc, const CString& name, const CString& expression)
{
    CVariableField* slot = doc.GetVariableManager()->CreateVariable(kVarTypeFormula, name, 255, FALSE, -1, FALSE);
    auto* f = slot ? dynamic_cast<CFormulaField*>(slot->GetVariable()) : nullptr;
    if (f)
        f->SetExpression(expression);
    return f;
}

} // namespace

// F1 = F2 + F3, F2 = F3 + F4, ...: each formula named twice from above. Verifying F1 once per
// path would take Fibonacci(n) steps (about 2 million for 32 formulas).
TEST(ReviewVarsFormulas, LadderOfFormulasVerifiesInLinearTime)
{
    RegisterVariableKinds();
    CLabelDoc doc;
    const int n = 32;
    MakeFormula(doc, CString::Formatted(u"F%d", n), u"1");
    MakeFormula(doc, CString::Formatted(u"F%d", n - 1), u"1");
    for (int i = n - 2; i >= 2; --i)
        MakeFormula(doc, CString::Formatted(u"F%d", i), CString::Formatted(u"F%d + F%d", i + 1, i + 2));
    const auto start = std::chrono::steady_clock::now();
    CFormulaField* top = MakeFormula(doc, u"F1", u"F2 + F3");
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top->IsCompiled());
    EXPECT_TRUE(top->VerifyExpression());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 1.0);

    // A loop closed at the bottom of the ladder is still found.
    CFormulaField* bottom = dynamic_cast<CFormulaField*>(doc.GetVariableManager()->FindVariableObject(u"F32"));
    ASSERT_NE(bottom, nullptr);
    bottom->SetExpression(u"F1");
    EXPECT_FALSE(bottom->IsCompiled());
    EXPECT_FALSE(top->VerifyExpression());
}

// Names are case-insensitive in formulas: a formula that writes a system variable in lower
// case uses it as much as one that writes it in capitals (and is computed again when it changes).
TEST(ReviewVarsFormulas, SystemVariablesInAnyLetterCaseAreSeen)
{
    RegisterVariableKinds();
    CLabelDoc doc;
    CFormulaField* lower = MakeFormula(doc, u"L", u"serialqty + 1");
    CFormulaField* at = MakeFormula(doc, u"A", u"@LabelCpy * 2");
    CFormulaField* none = MakeFormula(doc, u"N", u"\"x\"");
    ASSERT_TRUE(lower && at && none);
    EXPECT_TRUE(lower->IsCompiled());
    EXPECT_TRUE(lower->UsesSystemVariable());
    EXPECT_TRUE(at->UsesSystemVariable());
    EXPECT_FALSE(none->UsesSystemVariable());
}
