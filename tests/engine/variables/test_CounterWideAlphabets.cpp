// Counters over custom alphabets whose digits lie beyond Latin-1: every digit the counter
// writes must count as a digit when it steps again, or the same serial prints twice.
#include "variables/CCounter.h"
#include "variables/CCounterField.h"
#include "variables/CDigitNumber.h"
#include "variables/VariableKinds.h"

#include <gtest/gtest.h>

namespace {

std::string Steps(const char16_t* alphabet, const char16_t* start, const char16_t* increment, int n)
{
    CCounterField field(nullptr, TRUE, start);
    CCounter& c = *field.GetCounter();
    c.SetBase(255);
    c.SetCustomSet(alphabet);
    c.SetIncrement(increment);
    c.SetResetValue(CString(alphabet).Left(1));
    c.SetMaxValue(CString(alphabet).Right(1) + CString(alphabet).Right(1) + CString(alphabet).Right(1));
    c.SetRepeatsLeft(0);
    std::string out;
    for (int i = 0; i < n; ++i) {
        c.SetWrapped(FALSE);
        c.SetAdvanced(FALSE);
        const BOOL wrapped = c.Advance(1, FALSE);
        c.SetAdvanced(FALSE);
        if (!out.empty())
            out += ",";
        out += field.GetValueText().ToUtf8() + (wrapped ? "!" : "");
    }
    return out;
}

} // namespace

TEST(ReviewVarsCounters, CustomAlphabetBeyondLatin1KeepsCounting)
{
    RegisterVariableKinds();
    // Greek capitals, the euro sign among ASCII digits, CJK numerals.
    EXPECT_EQ(Steps(u"\u0391\u0392\u0393", u"\u0391", u"+\u0392", 4),
              "\u0392,\u0393,\u0392\u0391,\u0392\u0392");
    EXPECT_EQ(Steps(u"0\u20AC12", u"0", u"+\u20AC", 4), "\u20AC,1,2,\u20AC0");
    EXPECT_EQ(Steps(u"\u3007\u4E00\u4E8C", u"\u4E8C\u4E8C", u"+\u4E00", 2), "\u4E00\u3007\u3007,\u4E00\u3007\u4E00");

    // The digit values themselves, with the last place of a repeated character.
    CDigitNumber n(CDigitNumber::kCustom, CString(u"0\u20AC12\u20AC"));
    EXPECT_EQ(n.DigitValue(u'\u20AC'), 4);
    EXPECT_EQ(n.DigitValue(u'\u0131'), -1);
    EXPECT_EQ(n.DigitValue(u'2'), 3);
}
