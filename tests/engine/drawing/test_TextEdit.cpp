// Editing a paragraph text: attribute and font changes of a selection cut the selected parts
// out of their runs and change only them; the text's members for variables, its runs (the
// Strings collection and each run's Font object) and its text range, driven through Invoke.
#include "TextFixture.h"

#include "automation/COLERangeText.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"

#include <string>

using namespace drawing_test;

namespace {

constexpr COLORREF kRed = 0x0000FF;

// A string put (a NULL string for none); the string is freed after the call.
HRESULT PutStr(LPDISPATCH disp, DISPID id, const char16_t* text)
{
    VARIANT value = Str(text);
    const HRESULT hr = Put(disp, id, value);
    VariantClear(&value);
    return hr;
}

// A property get or a method call with its arguments in their written order.
VARIANT CallInTextEdit(LPDISPATCH disp, DISPID id, std::vector<VARIANT> args = {}, WORD flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET)
{
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, UINT(reversed.size()), 0};
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(disp->Invoke(id, IID_NULL, 0, flags, &params, &r, nullptr, nullptr), S_OK) << id;
    for (VARIANT& a : args)
        if (a.vt == VT_BSTR)
            VariantClear(&a);
    return r;
}

LPDISPATCH DispOf(VARIANT v)
{
    EXPECT_TRUE(v.vt == VT_DISPATCH || v.vt == VT_EMPTY) << v.vt;
    return v.vt == VT_DISPATCH ? v.pdispVal : nullptr;
}

std::string Text(VARIANT v)
{
    std::string s = v.vt == VT_BSTR && v.bstrVal ? CString(v.bstrVal).ToUtf8() : "";
    VariantClear(&v);
    return s;
}

// Text members.
enum : DISPID {
    kFont = 257, kValue = 258, kVariableObject = 263, kVariableName = 264, kSelText = 265,
    kInsertString = 266, kInsertVariable = 268, kAppendString = 270, kAppendVariable = 272, kStrings = 277,
};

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

// A font choice record that asks for bold and leaves every other field as it is.
LOGFONTW BoldChoice()
{
    LOGFONTW bold;
    std::memset(&bold, 0xFF, sizeof bold);
    bold.lfWeight = 700;
    bold.lfHeight = -1;
    bold.lfWidth = -1;
    bold.lfFaceName[0] = 0;
    return bold;
}

} // namespace

class TextEdit : public TextDocTest {};

TEST_F(TextEdit, AttributeChangesApplyToTheSelectedPartsOnly)
{
    const LOGFONTW bold = BoldChoice();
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

// The common font and back mode answer for the selected characters, for the whole text when
// nothing is selected; the Font object reads the same runs.
TEST_F(TextEdit, CommonFontAndBackModeReadTheSelection)
{
    CDrawText* t = NewText({{u"aaaa", 350}, {u"BBBB", 500}});
    const LOGFONTW bold = BoldChoice();
    const LONG transparent = 1, opaque = 2;
    t->Select(I4(1), I4(4));
    t->ApplyRunAttribute(6, &opaque, FALSE);
    t->Select(I4(5), I4(8));
    t->ApplyRunAttribute(6, &transparent, FALSE);
    t->SetCommonFont(&bold, TRUE);
    ASSERT_EQ(Runs(t), "aaaa|BBBB+");
    const LONG small = t->GetRunAt(0)->GetFont()->GetCharHeight();
    const LONG large = t->GetRunAt(1)->GetFont()->GetCharHeight();
    ASSERT_NE(small, large);
    struct Case {
        const char* what;
        LONG from, to; // 0, 0: no selection
        LONG height, weight, backMode;
        LONG fontHeight; // what the Font object reads
    } cases[] = {
        {"no selection: both runs", 0, 0, -1, -1, 0, small},
        {"the first run", 1, 4, small, 400, opaque, small},
        {"the second run", 5, 8, large, 700, transparent, large},
        {"part of the second run", 6, 7, large, 700, transparent, large},
        {"across both runs", 3, 6, -1, -1, 0, small},
        {"the last character of the first run", 4, 4, small, 400, opaque, small},
    };
    for (const Case& c : cases) {
        CDrawText::ClearSelection();
        if (c.from)
            t->Select(I4(c.from), I4(c.to));
        LOGFONTW lf;
        BYTE first = 1;
        t->GetCommonFont(&lf, &first);
        EXPECT_EQ(lf.lfHeight, c.height) << c.what;
        EXPECT_EQ(lf.lfWeight, c.weight) << c.what;
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(lf.lfFaceName)), u"DejaVu Sans") << c.what;
        EXPECT_EQ(t->GetBackMode(), c.backMode) << c.what;
        LPDISPATCH font = DispOf(CallInTextEdit(t->GetIDispatch(FALSE), kFont));
        ASSERT_NE(font, nullptr) << c.what;
        EXPECT_EQ(CallInTextEdit(font, 15).lVal, c.fontHeight) << c.what;
        font->Release();
        // Reading changes neither the runs nor the selection.
        EXPECT_EQ(Runs(t), "aaaa|BBBB+") << c.what;
        EXPECT_EQ(t->HasSelection(), c.from != 0) << c.what;
    }
    delete t;
}

TEST_F(TextEdit, ValueTakesNoNullStringThroughInvoke)
{
    CDrawText* t = NewText({{u"keep", 350}, {u"this", 500}});
    LPDISPATCH disp = t->GetIDispatch(FALSE);
    EXPECT_EQ(PutStr(disp, kValue, nullptr), S_OK);
    EXPECT_EQ(Runs(t), "keep|this");
    EXPECT_EQ(PutStr(disp, kValue, u""), S_OK);
    EXPECT_EQ(t->GetRunCount(), 1);
    EXPECT_EQ(Text(CallInTextEdit(disp, kValue)), "");
    EXPECT_EQ(PutStr(disp, kValue, u"new"), S_OK);
    EXPECT_EQ(Text(CallInTextEdit(disp, kValue)), "new");
    // The new value keeps the font of the first run.
    EXPECT_EQ(t->GetRunAt(0)->GetFont()->GetCellHeight(), MakeFont(350).GetCellHeight());
    delete t;
}

TEST_F(TextEdit, VariablesThroughInvoke)
{
    CVariableFieldManager* manager = doc.GetVariableManager();
    CVariableField* code = manager->CreateVariable(kVarTypeImport, u"Code", 10, FALSE, -1, FALSE);
    CVariableField* lot = manager->CreateVariable(kVarTypeImport, u"Lot", 10, FALSE, -1, FALSE);
    LPDISPATCH codeObject = code->GetVariable()->GetIDispatch(FALSE);
    LPDISPATCH lotObject = lot->GetVariable()->GetIDispatch(FALSE);
    CDrawText* t = NewText({{u"ab", 350}});
    LPDISPATCH disp = t->GetIDispatch(FALSE);
    auto bound = [&] {
        std::string s;
        for (int i = 0; i < t->GetRunCount(); ++i) {
            CVariableField* slot = t->GetRunAt(i)->GetSlot();
            s += (i ? "|" : "") + (slot ? "<" + slot->GetVariable()->GetNameCopy().ToUtf8() + ">"
                                        : t->GetRunAt(i)->GetText().ToUtf8());
        }
        return s;
    };
    auto none = [] { return VARIANT{}; };
    struct Step {
        const char* what;
        std::function<void()> run;
        const char* runs;
        LONG length;
        LPDISPATCH variableObject;
    } steps[] = {
        {"plain text has no variable object", [] {}, "ab", 2, nullptr},
        {"insert a variable at 2", [&] { CallInTextEdit(disp, kInsertVariable, {Disp(codeObject), I4(2), none()}); }, "a|<Code>|b", 3, nullptr},
        {"append a variable", [&] { CallInTextEdit(disp, kAppendVariable, {Disp(lotObject), none()}); }, "a|<Code>|b|<Lot>", 4, nullptr},
        {"an object that is no variable changes nothing", [&] { CallInTextEdit(disp, kAppendVariable, {Disp(disp), none()}); }, "a|<Code>|b|<Lot>", 4, nullptr},
        {"the variable object put", [&] { Put(disp, kVariableObject, Disp(lotObject)); }, "<Lot>", 1, lotObject},
        {"another object put changes nothing", [&] { Put(disp, kVariableObject, Disp(disp)); }, "<Lot>", 1, lotObject},
        // The plain text holds what the text showed (here the variable's name).
        {"a NULL variable object: plain text of the value", [&] { Put(disp, kVariableObject, Disp(nullptr)); }, "Lot", 3, nullptr},
        {"by name", [&] { PutStr(disp, kVariableName, u"code"); }, "<Code>", 1, codeObject},
        // A variable goes in before the caret, which stays where it was: what comes next
        // without a position goes in before the variable.
        {"insert a variable at 1", [&] { CallInTextEdit(disp, kInsertVariable, {Disp(lotObject), I4(1), none()}); }, "<Lot>|<Code>", 2, nullptr},
        {"a string without a position goes in before it", [&] { CallInTextEdit(disp, kInsertString, {Str(u"X"), none(), none()}); }, "X|<Lot>|<Code>", 3, nullptr},
        {"append a variable", [&] { CallInTextEdit(disp, kAppendVariable, {Disp(codeObject), none()}); }, "X|<Lot>|<Code>|<Code>", 4, nullptr},
        {"a string without a position goes in before the appended one", [&] { CallInTextEdit(disp, kInsertString, {Str(u"Y"), none(), none()}); }, "X|<Lot>|<Code>|Y|<Code>", 5, nullptr},
    };
    for (const Step& s : steps) {
        s.run();
        EXPECT_EQ(bound(), s.runs) << s.what;
        EXPECT_EQ(t->GetTextLength(), s.length) << s.what;
        LPDISPATCH v = DispOf(CallInTextEdit(disp, kVariableObject));
        EXPECT_EQ(v, s.variableObject) << s.what;
        if (v)
            v->Release();
    }
    delete t;
}

TEST_F(TextEdit, StringsCollectionAndItsRunsFontsThroughInvoke)
{
    CDrawText* t = NewText({{u"one", 350}});
    LPDISPATCH disp = t->GetIDispatch(FALSE);
    LPDISPATCH strings = DispOf(CallInTextEdit(disp, kStrings));
    ASSERT_NE(strings, nullptr);
    // Add never merges into the last run, whatever the font.
    for (const char16_t* s : {u"AB", u"AB"}) {
        LPDISPATCH added = DispOf(CallInTextEdit(strings, 5, {Str(s)}));
        EXPECT_EQ(added, t->GetRunAt(t->GetRunCount() - 1)->GetIDispatch(FALSE));
        if (added)
            added->Release();
    }
    EXPECT_EQ(Runs(t), "one|AB|AB");
    VARIANT count = CallInTextEdit(strings, 1);
    EXPECT_EQ(count.vt, VT_I2);
    EXPECT_EQ(count.iVal, 3);
    struct { VARIANT index; int run; } items[] = {{I4(1), 0}, {I4(3), 2}, {Str(u"2"), 1}, {I4(0), -1}, {I4(4), -1}, {Str(u"one"), -1}};
    for (auto& item : items) {
        LPDISPATCH run = DispOf(CallInTextEdit(strings, 4, {item.index}));
        EXPECT_EQ(run, item.run < 0 ? nullptr : t->GetRunAt(item.run)->GetIDispatch(FALSE)) << item.run;
        if (run)
            run->Release();
    }
    // The enumerator: three runs, then the end.
    LPUNKNOWN unknown = CallInTextEdit(strings, -4).punkVal;
    IEnumVARIANT* e = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&e)), S_OK);
    unknown->Release();
    VARIANT got[5];
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(5, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 3u);
    for (ULONG i = 0; i < fetched; ++i)
        VariantClear(&got[i]);
    EXPECT_EQ(e->Next(2, got, nullptr), E_INVALIDARG);
    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(2), S_OK);

    // The Font object of the second run: it reads that run's font, and bold set through it
    // reaches that run only, which keeps its colour.
    LPDISPATCH second = DispOf(CallInTextEdit(strings, 4, {I4(2)}));
    ASSERT_NE(second, nullptr);
    Put(second, 3, I4(LONG(kRed)));
    LPDISPATCH font = DispOf(CallInTextEdit(second, 1));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(Text(CallInTextEdit(font, 0)), "DejaVu Sans");
    EXPECT_EQ(CallInTextEdit(font, 15).lVal, t->GetRunAt(1)->GetFont()->GetCharHeight());
    VARIANT bold;
    VariantInit(&bold);
    bold.vt = VT_BOOL;
    bold.boolVal = VARIANT_TRUE;
    EXPECT_EQ(Put(font, 3, bold), S_OK);
    EXPECT_EQ(Runs(t), "one|AB*+|AB");
    // A NULL font records the font error and changes nothing.
    TestEnvironment env;
    services.environment = &env;
    Put(second, 1, Disp(nullptr));
    EXPECT_EQ(env.errors, std::vector<WORD>{CDrawString::kErrorFontObject});
    services.environment = nullptr;
    EXPECT_EQ(Runs(t), "one|AB*+|AB");
    // Remove (1) takes the first run away.
    CallInTextEdit(strings, 6, {I4(1)}, DISPATCH_METHOD);
    EXPECT_EQ(Runs(t), "AB*+|AB");
    second->Release();

    // Collections, enumerators and Font objects a client still holds outlive the text; the
    // collection answers the object-gone error.
    delete t;
    EXPECT_EQ(e->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT gone;
    VariantInit(&gone);
    EXPECT_EQ(strings->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &gone, nullptr, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(gone.vt, VT_EMPTY);
    Put(font, 3, bold);
    font->Release();
    e->Release();
    strings->Release();
}

// A client holds a run (an item of the Strings collection) and that run's Font object while
// the run leaves its text: both answer every call with the object-gone error from then on,
// nothing they are asked reaches a text, and they go with the client's last release.
TEST_F(TextEdit, RunsAClientHoldsAnswerTheGoneErrorOnceTheyLeaveTheText)
{
    const COLORREF black = 0;
    struct Case {
        const char* what;
        std::function<void(CDrawText*&, LPDISPATCH strings)> leave;
        const char* runs; // the text afterwards; "" when it is gone
    } cases[] = {
        {"Strings.Remove", [](CDrawText*&, LPDISPATCH strings) { CallInTextEdit(strings, 6, {I4(1)}, DISPATCH_METHOD); }, "two"},
        {"Value put", [](CDrawText*& t, LPDISPATCH) { PutStr(t->GetIDispatch(FALSE), kValue, u"new"); }, "new"},
        // Red and back to black: the cut parts join their neighbours again.
        {"merged into its neighbour", [&](CDrawText*& t, LPDISPATCH) {
             t->Select(I4(2), I4(2));
             t->ApplyRunAttribute(4, &kRed, FALSE);
             t->ApplyRunAttribute(4, &black, FALSE);
         }, "one|two"},
        {"the text deleted", [](CDrawText*& t, LPDISPATCH) { delete t; t = nullptr; }, ""},
    };
    for (const Case& c : cases) {
        CDrawText* t = NewText({{u"one", 350}, {u"two", 350}});
        CDrawText::ClearSelection();
        LPDISPATCH strings = DispOf(CallInTextEdit(t->GetIDispatch(FALSE), kStrings));
        ASSERT_NE(strings, nullptr);
        LPDISPATCH item = DispOf(CallInTextEdit(strings, 4, {I4(1)}));
        ASSERT_NE(item, nullptr);
        LPDISPATCH font = DispOf(CallInTextEdit(item, 1));
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(Text(CallInTextEdit(item, 4)), "one") << c.what;

        c.leave(t, strings);
        EXPECT_EQ(t ? Runs(t) : "", c.runs) << c.what;
        VARIANT bold;
        VariantInit(&bold);
        bold.vt = VT_BOOL;
        bold.boolVal = VARIANT_TRUE;
        // The run left its text: it and its Font object answer every call with the
        // object-gone error, and change nothing.
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        for (auto [gone, member] : {std::pair{item, DISPID(1)}, std::pair{font, DISPID(0)}}) {
            VARIANT r;
            VariantInit(&r);
            EXPECT_EQ(gone->Invoke(member, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr),
                      DISP_E_EXCEPTION) << c.what;
        }
        EXPECT_EQ(Put(item, 3, I4(LONG(kRed))), DISP_E_EXCEPTION) << c.what;
        EXPECT_EQ(PutStr(item, 4, u"lost"), DISP_E_EXCEPTION) << c.what;
        EXPECT_EQ(Put(font, 3, bold), DISP_E_EXCEPTION) << c.what;
        EXPECT_EQ(t ? Runs(t) : "", c.runs) << c.what;

        // The run and its Font object live only for the client now.
        const long live = CCmdTarget::GetLiveObjectCount();
        font->Release();
        item->Release();
        EXPECT_EQ(CCmdTarget::GetLiveObjectCount(), live - 2) << c.what;
        strings->Release();
        delete t;
    }
}

TEST_F(TextEdit, TextRangeThroughInvoke)
{
    CDrawText* t = NewText({{u"abcdef", 350}});
    LPDISPATCH disp = t->GetIDispatch(FALSE);
    LPDISPATCH range = DispOf(CallInTextEdit(disp, kSelText));
    ASSERT_NE(range, nullptr);
    // Nothing selected yet: empty value, no font, not live.
    EXPECT_EQ(Text(CallInTextEdit(range, 2)), "");
    EXPECT_EQ(DispOf(CallInTextEdit(range, 1)), nullptr);
    EXPECT_EQ(CallInTextEdit(range, 5).boolVal, VARIANT_FALSE);
    CallInTextEdit(range, 6, {I4(2), I4(4)}, DISPATCH_METHOD);
    EXPECT_EQ(Text(CallInTextEdit(range, 2)), "bcd");
    EXPECT_EQ(CallInTextEdit(range, 5).boolVal, VARIANT_TRUE);
    LPDISPATCH font = DispOf(CallInTextEdit(range, 1));
    EXPECT_NE(font, nullptr);
    if (font)
        font->Release();
    // A NULL font is refused with the font error.
    TestEnvironment env;
    services.environment = &env;
    Put(range, 1, Disp(nullptr));
    EXPECT_EQ(env.errors, std::vector<WORD>{CDrawText::kErrorFontObject});
    services.environment = nullptr;
    // Writing the value replaces the selected characters of the label's text.
    EXPECT_EQ(PutStr(range, 2, u"XY"), S_OK);
    EXPECT_EQ(t->GetValue(), CString(u"aXYef"));
    CallInTextEdit(range, 6, {I4(1), I4(2)}, DISPATCH_METHOD);
    CallInTextEdit(range, 7, {}, DISPATCH_METHOD);
    EXPECT_EQ(t->GetValue(), CString(u"Yef"));
    CallInTextEdit(range, 9, {}, DISPATCH_METHOD);
    EXPECT_EQ(t->GetValue(), CString(u"Yef"));
    // The range a client holds outlives its text and answers the object-gone error.
    delete t;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT gone;
    VariantInit(&gone);
    EXPECT_EQ(range->Invoke(2, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &gone, nullptr, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(gone.vt, VT_EMPTY);
    EXPECT_EQ(range->Invoke(7, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), DISP_E_EXCEPTION);
    range->Release();
}

// Selections from hostile positions and argument types, then the selected characters replaced:
// a range that covers the whole text is replaced by the new characters, never by nothing.
TEST_F(TextEdit, RangeSelectionsFromHostilePositionsAndTheirReplacement)
{
    VARIANT nothing;
    VariantInit(&nothing);
    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;
    VARIANT huge;
    VariantInit(&huge);
    huge.vt = VT_R8;
    huge.dblVal = 1e300;
    struct Case {
        const char* what;
        VARIANT from, to;
        const char* value; // the text after the selection is replaced by "XY"
    } cases[] = {
        {"inside", I4(2), I4(3), "aXYdef"},
        {"to the end by 0", I4(5), I4(0), "abcdXY"},
        {"the whole text", I4(1), I4(6), "XY"},
        {"all by 0, 0", I4(0), I4(0), "XY"},
        {"all by empty arguments", nothing, null, "XY"},
        {"a start of 0 alone selects nothing", I4(0), I4(3), "abcdef"},
        {"reversed", I4(4), I4(2), "abcdef"},
        {"empty (end one before start)", I4(3), I4(2), "abcdef"},
        {"past the end", I4(2), I4(7), "abcdef"},
        {"start past the end", I4(8), I4(9), "abcdef"},
        {"negative", I4(-3), I4(2), "abcdef"},
        {"largest values", I4(0x7FFFFFFF), I4(0x7FFFFFFF), "abcdef"},
        {"a number too large for a position", huge, I4(2), "abcdef"},
        {"a text that is a number", Str(u"2"), Str(u"3"), "aXYdef"},
        {"a text that is no number", Str(u"two"), I4(3), "abcdef"},
    };
    for (Case& c : cases) {
        CDrawText* t = NewText({{u"abcdef", 350}});
        CDrawText::ClearSelection();
        LPDISPATCH range = DispOf(CallInTextEdit(t->GetIDispatch(FALSE), kSelText));
        ASSERT_NE(range, nullptr);
        CallInTextEdit(range, 6, {c.from, c.to}, DISPATCH_METHOD);
        EXPECT_EQ(PutStr(range, 2, u"XY"), S_OK);
        EXPECT_EQ(t->GetValue().ToUtf8(), c.value) << c.what;
        if (t->GetRunCount()) {
            EXPECT_EQ(t->GetRunAt(0)->GetFont()->GetCellHeight(), MakeFont(350).GetCellHeight()) << c.what;
        }
        range->Release();
        delete t;
    }
}
