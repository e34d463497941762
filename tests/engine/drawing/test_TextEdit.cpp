// Editing a paragraph text: attribute and font changes of a selection cut the selected parts
// out of their runs and change only them.
#include "TextFixture.h"

#include <string>

using namespace drawing_test;

namespace {

VARIANT I4(LONG v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}

constexpr COLORREF kRed = 0x0000FF;

// The runs of a text as "text" with "*" for red and "+" for bold, joined by "|".
std::string Runs(CDrawText* t)
{
    std::string s;
    for (int i = 0; i < t->GetRunCount(); ++i) {
        CDrawString* run = t->GetRunAt(i);
        s += (i ? "|" : "") + run->GetText().ToUtf8();
        if (run->GetFont()->GetForeColor() == kRed)
            s += "*";
        if (run->GetFont()->GetLogFont().lfWeight >= 700)
            s += "+";
    }
    return s;
}

} // namespace

class TextEdit : public TextDocTest {};

TEST_F(TextEdit, AttributeChangesApplyToTheSelectedPartsOnly)
{
    LOGFONTW bold;
    std::memset(&bold, 0xFF, sizeof bold);
    bold.lfWeight = 700;
    bold.lfHeight = -1;
    bold.lfWidth = -1;
    bold.lfFaceName[0] = 0;
    const COLORREF black = 0;
    enum What { Red, Black, Bold };
    struct Case {
        const char* what;
        LONG from, to; // 0, 0: no selection
        What change;
        const char* runs;
    } cases[] = {
        {"inside one run", 2, 3, Red, "a|aa*|a|BBBB"},
        {"across two runs", 3, 6, Red, "aa|aa*|BB*|BB"},
        {"a whole run", 1, 4, Red, "aaaa*|BBBB"},
        {"the whole text", 1, 8, Red, "aaaa*|BBBB*"},
        {"no selection: the whole text", 0, 0, Red, "aaaa*|BBBB*"},
        {"the first character", 1, 1, Red, "a*|aaa|BBBB"},
        {"the last character", 8, 8, Red, "aaaa|BBB|B*"},
        {"font on part of a run", 2, 2, Bold, "a|a+|aa|BBBB"},
        {"font across runs", 4, 5, Bold, "aaa|a+|B+|BBB"},
    };
    for (const Case& c : cases) {
        CDrawText* t = NewText({{u"aaaa", 350}, {u"BBBB", 500}});
        CDrawText::ClearSelection();
        if (c.from)
            t->Select(I4(c.from), I4(c.to));
        if (c.change == Bold)
            t->SetCommonFont(&bold, TRUE);
        else
            t->ApplyRunAttribute(4, c.change == Red ? &kRed : &black, FALSE);
        EXPECT_EQ(Runs(t), c.runs) << c.what;
        EXPECT_EQ(t->GetValue(), CString(u"aaaaBBBB")) << c.what;
        // Every run keeps its size: the second run stays the larger one.
        EXPECT_GT(t->GetRunAt(t->GetRunCount() - 1)->GetFont()->GetCellHeight(),
                  t->GetRunAt(0)->GetFont()->GetCellHeight()) << c.what;
        // The selection covers the same characters as before.
        if (c.from) {
            CTextSelection& s = CDrawText::Selection();
            ASSERT_TRUE(t->HasSelection()) << c.what;
            EXPECT_EQ(t->NumberOf(s.start), c.from) << c.what;
            EXPECT_EQ(t->NumberOf(s.end), c.to + 1) << c.what;
        } else {
            EXPECT_FALSE(t->HasSelection()) << c.what;
        }
        delete t;
    }
}

TEST_F(TextEdit, ChangingAPartBackJoinsTheRunsAgainAndKeepsLineBreaks)
{
    CDrawText* t = NewText({{u"abcd", 350}});
    t->AutoInsertCRLF(I4(3), VARIANT{});
    ASSERT_EQ(t->GetLineCount(), 2u);
    const COLORREF black = 0;
    t->Select(I4(2), I4(3));
    t->ApplyRunAttribute(4, &kRed, FALSE);
    EXPECT_EQ(Runs(t), "a|bc*|d");
    EXPECT_EQ(t->GetLineCount(), 2u);
    t->ApplyRunAttribute(4, &black, FALSE);
    EXPECT_EQ(Runs(t), "abcd");
    EXPECT_EQ(t->GetLineCount(), 2u);
    delete t;
}
