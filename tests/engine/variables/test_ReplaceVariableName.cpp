// Renaming a variable inside expressions and date offsets: whole names only, never in quotes.
#include "components/formula/FormulaLibrary.h"
#include "variables/ReplaceVariableName.h"

#include <gtest/gtest.h>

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
