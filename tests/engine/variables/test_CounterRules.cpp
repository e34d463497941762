// Counting rules: stepping tables (repeat, wrap, bases, decimal increments, copies), failed
// stores, numbers for running totals.
#include "variables/CCounter.h"
#include "variables/CCounterField.h"
#include "variables/COutputFormat.h"
#include "variables/CShared.h"
#include "variables/CSharedCounter.h"
#include "variables/VariableKinds.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// One label cycle after another, as the print loop asks: the advanced flag cleared around each
// request, the wrapped flag cleared as the variable's compute does. "!" marks a wrap.
std::string Step(CCounterField& field, int requests, LONG copies)
{
    CCounter& c = *field.GetCounter();
    c.SetRepeatsLeft(c.IsCountAlways() ? 0 : c.GetRepeat() * copies);
    std::string out;
    for (int i = 0; i < requests; ++i) {
        c.SetWrapped(FALSE);
        c.SetAdvanced(FALSE);
        const BOOL wrapped = c.Advance(copies, FALSE);
        c.SetAdvanced(FALSE);
        if (!out.empty())
            out += ",";
        out += field.GetValueText().ToUtf8() + (wrapped ? "!" : "");
    }
    return out;
}

struct StepCase {
    WORD base;
    const char16_t* custom;
    const char16_t* increment;
    const char16_t* max;
    const char16_t* reset;
    const char16_t* start;
    LONG repeat;
    LONG copies;
    BOOL always;
    BOOL decimal;
    int requests;
    const char* expected;
};

TEST(CounterRules, SteppingTable)
{
    RegisterVariableKinds();
    const StepCase cases[] = {
        {10, u"", u"+1", u"9999", u"0", u"9998", 1, 1, FALSE, FALSE, 3, "9999,0!,1"},
        {10, u"", u"-1", u"9999", u"0", u"0", 1, 1, FALSE, FALSE, 2, "9999!,9998"},
        {10, u"", u"-1", u"9999", u"5", u"5", 1, 1, FALSE, FALSE, 1, "9999!"},
        {10, u"", u"-1", u"9999", u"5", u"6", 1, 1, FALSE, FALSE, 2, "5,9999!"},
        // the overshoot is not carried over: the value restarts at the bound
        {10, u"", u"+5", u"9999", u"0", u"9998", 1, 1, FALSE, FALSE, 2, "0!,5"},
        // repeat 3 with 2 copies: a new value every 6 requests
        {10, u"", u"+1", u"9999", u"0", u"0", 3, 2, FALSE, FALSE, 13, "0,0,0,0,0,1,1,1,1,1,1,2,2"},
        {10, u"", u"+1", u"9999", u"0", u"0", 3, 2, TRUE, FALSE, 3, "1,2,3"},
        // a repeat below one steps on every request
        {10, u"", u"+1", u"9999", u"0", u"0", -5, 1, FALSE, FALSE, 3, "1,2,3"},
        {10, u"", u"+1", u"9999", u"0", u"0", 0, 4, FALSE, FALSE, 3, "1,2,3"},
        {26, u"", u"+B", u"ZZZZ", u"A", u"A", 1, 1, FALSE, FALSE, 3, "B,C,D"},
        {26, u"", u"+B", u"ZZZZ", u"A", u"Z", 1, 1, FALSE, FALSE, 1, "BA"},
        {26, u"", u"+B", u"ZZZZ", u"A", u"ZZZZ", 1, 1, FALSE, FALSE, 1, "A!"},
        // "+1" is no increment of the letter alphabet: the value stays
        {26, u"", u"+1", u"ZZZZ", u"A", u"Q", 1, 1, FALSE, FALSE, 2, "Q,Q"},
        // decimal increments convert into the counter's base; "*" says the increment is in it
        {16, u"", u"+10", u"FFFF", u"0", u"0", 1, 1, FALSE, TRUE, 2, "A,14"},
        {16, u"", u"+10*", u"FFFF", u"0", u"0", 1, 1, FALSE, TRUE, 2, "10,20"},
        {16, u"", u"+1", u"FFFF", u"0", u"FFFE", 1, 1, FALSE, FALSE, 2, "FFFF,0!"},
        {2, u"", u"+1", u"111111111111", u"0", u"111", 1, 1, FALSE, FALSE, 1, "1000"},
        {36, u"", u"+1", u"ZZZZ", u"0", u"0Z", 1, 1, FALSE, FALSE, 1, "10"},
        {255, u"XYZ", u"+Y", u"ZZ", u"X", u"ZY", 1, 1, FALSE, FALSE, 2, "ZZ,X!"},
        {255, u"XYZ", u"+2", u"ZZ", u"X", u"Y", 1, 1, FALSE, TRUE, 2, "YX,YZ"},
        // an empty value starts from the zero digit
        {10, u"", u"+1", u"9999", u"0", u"", 1, 1, FALSE, FALSE, 1, "1"},
        {26, u"", u"+B", u"ZZZZ", u"A", u"", 1, 1, FALSE, FALSE, 1, "B"},
        // a prefix is kept; a "-" before the digits is the number's sign
        {10, u"", u"+1", u"99999", u"0", u"AB12", 1, 1, FALSE, FALSE, 1, "AB13"},
        {10, u"", u"+1", u"99999", u"0", u"LOT-0001", 1, 1, FALSE, FALSE, 1, "LOT0"},
    };
    for (const StepCase& k : cases) {
        CCounterField field(nullptr, TRUE, k.start);
        CCounter& c = *field.GetCounter();
        c.SetBase(k.base);
        c.SetCustomSet(k.custom);
        c.SetIncrement(k.increment);
        c.SetResetValue(k.reset);
        c.SetMaxValue(k.max);
        c.SetRepeatValue(k.repeat);
        c.SetCountAlways(k.always);
        c.SetDecimalIncrement(k.decimal);
        EXPECT_EQ(Step(field, k.requests, k.copies), k.expected)
            << "base " << k.base << " increment " << CString(k.increment) << " from " << CString(k.start);
    }
}

TEST(CounterRules, AdvanceOnlyOncePerCycleAndNotWhenCarried)
{
    CCounterField field(nullptr, TRUE, u"1");
    CCounter& c = *field.GetCounter();
    c.SetRepeatsLeft(1);
    c.Advance(1, FALSE);
    c.Advance(1, FALSE); // second request in the same cycle: ignored
    EXPECT_EQ(field.GetValueText(), CString(u"2"));
    c.SetInUse(FALSE);
    c.SetAdvanced(FALSE);
    EXPECT_FALSE(c.Advance(1, FALSE));
    EXPECT_EQ(field.GetValueText(), CString(u"2"));
}

TEST(CounterRules, DefaultBoundsByBase)
{
    struct Case {
        WORD base;
        const char16_t* max;
        const char16_t* reset;
    } cases[] = {{2, u"111111111111", u"0"}, {8, u"7777", u"0"}, {10, u"9999", u"0"}, {16, u"FFFF", u"0"},
                 {26, u"ZZZZ", u"A"}, {36, u"ZZZZ", u"0"}, {255, u"0", u"0"}, {7, u"", u""}};
    for (const Case& k : cases) {
        CCounterField field(nullptr, TRUE, u"0");
        CCounter& c = *field.GetCounter();
        c.SetBase(k.base);
        c.SetLimits(u"", u"");
        EXPECT_EQ(c.GetMaxValue(), CString(k.max)) << k.base;
        EXPECT_EQ(c.GetResetValue(), CString(k.reset)) << k.base;
    }
    // a defaulted maximum sizes the variable: longer bound + prefix + suffix
    CCounterField field(nullptr, TRUE, u"0");
    field.GetOutputFormat()->SetPrefix(u"AB");
    field.GetOutputFormat()->SetSuffix(u"/");
    field.GetCounter()->SetBase(2);
    field.GetCounter()->SetMaxValue(u"");
    EXPECT_EQ(field.GetMaxLength(), 12 + 3);
}

// A station whose shared counter file cannot be written must not print the stepped serial.
TEST(CounterRules, FailedSharedWriteUndoesTheStep)
{
    QTemporaryDir dir;
    CShared::SetDefaultFolder(CString(dir.filePath(u"missing/folder"_qs)));
    CCounterField field(nullptr, TRUE, u"41");
    field.SetName(u"Serial");
    CCounter& c = *field.GetCounter();
    c.SetShared(TRUE);
    ASSERT_NE(c.GetSharedCounter(), nullptr);
    c.SetMaxValue(u"42");
    c.SetRepeatsLeft(1);
    c.Increment();
    EXPECT_TRUE(c.HasStoreError());
    EXPECT_EQ(field.GetValueText(), CString(u"41"));
    c.ClearStoreError();

    // with a writable folder the step is kept and recorded in the file
    CShared::SetDefaultFolder(CString(dir.path()));
    c.SetShared(FALSE);
    c.SetShared(TRUE);
    c.Increment();
    EXPECT_FALSE(c.HasStoreError());
    EXPECT_EQ(field.GetValueText(), CString(u"42"));
    QFile f(dir.filePath(u"serial.cpt"_qs));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("42"));
    // a wrap that cannot be stored is undone too, wrapped flag included
    CShared::SetDefaultFolder(CString(dir.filePath(u"missing"_qs)));
    c.SetShared(FALSE);
    c.SetShared(TRUE);
    EXPECT_FALSE(c.Increment());
    EXPECT_FALSE(c.IsWrapped());
    EXPECT_EQ(field.GetValueText(), CString(u"42"));
    CShared::SetDefaultFolder(CString());
}

class RefusingField : public CCounterField {
public:
    RefusingField() : CCounterField(nullptr, TRUE, u"9") {}
    BOOL StoreSteppedValue(const CString&) override { return FALSE; }
};

TEST(CounterRules, ValueStoreThatFailsUndoesTheStep)
{
    RefusingField field;
    CCounter& c = *field.GetCounter();
    c.SetMaxValue(u"9");
    EXPECT_FALSE(c.Increment());
    EXPECT_EQ(field.GetValueText(), CString(u"9"));
    EXPECT_FALSE(c.IsWrapped());
    EXPECT_TRUE(c.HasStoreError());
}

TEST(CounterRules, NumbersForTotalsSaturate)
{
    struct Case {
        WORD base;
        const char16_t* value;
        const char16_t* increment;
        BOOL decimal;
        int64_t value64;
        LONG value32;
        int64_t increment64;
    } cases[] = {
        {10, u"12", u"+3", FALSE, 12, 12, 3},
        {10, u"99999999999", u"-2", FALSE, 99999999999LL, INT32_MAX, -2},
        {10, u"-99999999999", u"+1", FALSE, -99999999999LL, INT32_MIN, 1},
        {16, u"FFFFFFFFFF", u"+A", FALSE, 0xFFFFFFFFFFLL, INT32_MAX, 10},
        {16, u"-ff", u"+10*", TRUE, -255, -255, 16},
        {16, u"ff", u"+10", TRUE, 255, 255, 10},
        {26, u"BA", u"+B", FALSE, 26, 26, 1},
        {255, u"12", u"+5", FALSE, 12, 12, 5},
    };
    for (const Case& k : cases) {
        CCounterField field(nullptr, TRUE, k.value);
        CCounter& c = *field.GetCounter();
        c.SetBase(k.base);
        c.SetIncrement(k.increment);
        c.SetDecimalIncrement(k.decimal);
        EXPECT_EQ(c.GetValueAsInt64(), k.value64) << CString(k.value);
        EXPECT_EQ(c.GetValueAsLong(), k.value32) << CString(k.value);
        EXPECT_EQ(c.GetIncrementAsInt64(), k.increment64) << CString(k.increment);
    }
}

TEST(CounterRules, AssignmentCopiesTheRulesOnly)
{
    CCounterField a(nullptr, TRUE, u"5");
    CCounterField b(nullptr, FALSE, u"");
    CCounter& ca = *a.GetCounter();
    ca.SetBase(16);
    ca.SetIncrement(u"+2");
    ca.SetLimits(u"1", u"FF");
    ca.SetResetValue(u"1");
    ca.SetMaxValue(u"FF");
    ca.SetRepeatValue(3);
    ca.SetDecimalIncrement(TRUE);
    *b.GetCounter() = ca;
    const CCounter& cb = *b.GetCounter();
    EXPECT_EQ(cb.GetBase(), 16);
    EXPECT_EQ(cb.GetIncrement(), CString(u"+2"));
    EXPECT_EQ(cb.GetMaxValue(), CString(u"FF"));
    EXPECT_EQ(cb.GetRepeat(), 3);
    EXPECT_TRUE(cb.IsInUse());
    EXPECT_FALSE(cb.IsDecimalIncrement());
    EXPECT_EQ(cb.GetVariable(), &b);
}

} // namespace
