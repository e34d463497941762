// Digit arithmetic of counter values: a generated table checked against Python's big
// integers, and the hand-picked cases around prefixes, signs and alphabets.
#include "variables/CDigitNumber.h"

#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <gtest/gtest.h>
#include "variables/CCounter.h"
#include "variables/CCounterField.h"
#include "variables/VariableKinds.h"

namespace {

CString Add(int alphabet, const CString& text, const CString& op, const CString& custom = CString())
{
    CDigitNumber n(alphabet, custom);
    n.SetText(text);
    n.Add(op);
    return n.GetText();
}

CString Sub(int alphabet, const CString& text, const CString& op)
{
    CDigitNumber n(alphabet);
    n.SetText(text);
    n.Subtract(op);
    return n.GetText();
}

TEST(CounterDigits, AgreesWithPythonBigIntegers)
{
    QProcess py;
    py.start(u"/usr/bin/python3"_qs, {QString::fromUtf8(MARLO_SOURCE_DIR "/tests/engine/variables/data/digit_cases.py")});
    ASSERT_TRUE(py.waitForFinished(60000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(py.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GT(lines.size(), 3000);

    int failures = 0;
    int seen[5] = {};
    for (const QString& line : lines) {
        const QStringList f = line.split(u'\t');
        ASSERT_EQ(f.size(), 6) << line.toStdString();
        const QString& op = f[0];
        const int alphabet = f[1].toInt();
        CDigitNumber n(alphabet, CString(f[2]));
        n.SetText(CString(f[3]));
        QString got;
        if (op == u"add") {
            n.Add(CString(f[4]));
            got = n.GetText().qstr();
            ++seen[0];
        } else if (op == u"sub") {
            n.Subtract(CString(f[4]));
            got = n.GetText().qstr();
            ++seen[1];
        } else if (op == u"cmp") {
            const bool lt = n.IsLessThan(CString(f[4]));
            const bool gt = n.IsGreaterThan(CString(f[4]));
            got = lt && gt ? u"both"_qs : lt ? u"lt"_qs : gt ? u"gt"_qs : u"eq"_qs;
            // comparing never changes the number
            EXPECT_EQ(n.GetText().qstr(), f[3]);
            ++seen[2];
        } else if (op == u"fromdec") {
            if (alphabet == CDigitNumber::kCustom)
                n.FromDecimalTo(CString(f[2]));
            else
                n.FromDecimal(f[4].toInt());
            got = n.GetText().qstr();
            ++seen[3];
        } else if (op == u"todec") {
            n.ToDecimal();
            got = n.GetText().qstr();
            EXPECT_EQ(n.GetAlphabet(), CDigitNumber::kDecimal);
            ++seen[4];
        }
        if (got != f[5] && ++failures <= 10)
            ADD_FAILURE() << line.toStdString() << "\n  got " << got.toStdString();
    }
    EXPECT_EQ(failures, 0);
    for (int s : seen)
        EXPECT_GT(s, 100);
}

TEST(CounterDigits, AdditionAndSubtraction)
{
    struct Case {
        int alphabet;
        const char* text;
        const char* op;
        bool subtract;
        const char* expected;
    } cases[] = {
        {0, "9999", "+1", false, "10000"},
        {0, "0099", "+1", false, "0100"},
        {0, "0010", "-1", false, "9"},
        {4, "A", "+B", false, "B"},
        {4, "Z", "+B", false, "BA"},
        {4, "BA", "B", true, "Z"},
        {4, "Q", "+1", false, "Q"}, // "1" is no letter digit: unchanged
        {3, "FF", "+1", false, "100"},
        {1, "111", "+1", false, "1000"},
        {0, "5", "-12", false, "-7"},
        {0, "-3", "+3", false, "0"},
        {0, "-5", "-5", true, "0"},
        {0, "0005", "-12", false, "-7"},
        {0, "AB12", "+1", false, "AB13"},
        // the "-" between prefix and digits is the number's sign: -0001 + 1 = 0
        {0, "LOT-0001", "+1", false, "LOT0"},
        {0, "ABC", "+1", false, "ABC"},
        {0, "", "+1", false, ""},
        {0, "7", "+1*", false, "8"},
        {0, "7", "", false, "7"},
        {0, "7", "+1x", false, "7"},
        {0, "-0", "-0", false, "0"}, // never "-0"
    };
    for (const Case& c : cases) {
        CDigitNumber n(c.alphabet);
        n.SetText(CString(c.text));
        if (c.subtract)
            n.Subtract(CString(c.op));
        else
            n.Add(CString(c.op));
        EXPECT_EQ(n.GetText(), CString(c.expected)) << c.text << (c.subtract ? " - " : " + ") << c.op;
        EXPECT_EQ(n.GetLength(), n.GetText().GetLength());
    }
    EXPECT_EQ(Sub(0, "10", "+25"), CString("-15"));
}

TEST(CounterDigits, Comparisons)
{
    CDigitNumber n(0);
    n.SetText(u"-5");
    EXPECT_TRUE(n.IsLessThan(u"3"));
    n.SetText(u"0007");
    EXPECT_FALSE(n.IsLessThan(u"7"));
    EXPECT_FALSE(n.IsGreaterThan(u"7"));
    n.SetText(u"AB12");
    EXPECT_TRUE(n.IsGreaterThan(u"9"));
    EXPECT_EQ(n.GetText(), CString("AB12")); // the split is not kept
    EXPECT_FALSE(n.IsGreaterThan(u""));
    n.SetText(u"");
    EXPECT_FALSE(n.IsLessThan(u"1"));
    EXPECT_FALSE(n.IsGreaterThan(u"1"));
    n.SetText(u"-0");
    EXPECT_FALSE(n.IsLessThan(u"0")); // zero has no sign
}

TEST(CounterDigits, OperandAndPrefix)
{
    CDigitNumber n(0);
    EXPECT_FALSE(n.IsValidOperand(nullptr));
    EXPECT_FALSE(n.IsValidOperand(u""));
    EXPECT_TRUE(n.IsValidOperand(u"+"));
    EXPECT_TRUE(n.IsValidOperand(u"-12*"));
    EXPECT_FALSE(n.IsValidOperand(u"1**"));
    EXPECT_FALSE(n.IsValidOperand(u"+-1"));

    n.SetText(u"LOT-0001");
    EXPECT_TRUE(n.SplitPrefix());
    EXPECT_EQ(n.GetPrefix(), CString("LOT"));
    EXPECT_EQ(n.GetText(), CString("-0001"));
    EXPECT_EQ(n.GetLength(), 5);
    n.SetText(u"LOT");
    EXPECT_FALSE(n.SplitPrefix());
    EXPECT_EQ(n.GetText(), CString("LOT"));
    EXPECT_EQ(n.ExtractNumber(u"X*-12"), CString("*-12"));
    EXPECT_EQ(n.ExtractNumber(u"42"), CString("42"));
    EXPECT_EQ(n.ExtractNumber(u"X"), CString(""));
}

TEST(CounterDigits, Conversions)
{
    struct Case {
        int alphabet;
        const char* text;
        const char* expected;
    } from[] = {{3, "255", "FF"}, {4, "26", "BA"}, {4, "-26", "-BA"}, {1, "+5", "+101"}, {3, "0", "0"}, {4, "0", "A"}};
    for (const Case& c : from) {
        CDigitNumber n(0);
        n.SetText(CString(c.text));
        n.FromDecimal(c.alphabet);
        EXPECT_EQ(n.GetText(), CString(c.expected)) << c.text;
        // a built-in alphabet given this way is carried as a custom one
        EXPECT_EQ(n.GetAlphabet(), CDigitNumber::kCustom);
    }
    CDigitNumber n(3);
    n.SetText(u"ff");
    n.ToDecimal();
    EXPECT_EQ(n.GetText(), CString("255"));
    n.Set(4, u"BA");
    n.ToDecimal();
    EXPECT_EQ(n.GetText(), CString("26"));
    n.Set(5, u"-Z");
    n.ToDecimal();
    EXPECT_EQ(n.GetText(), CString("-35"));

    CDigitNumber custom(CDigitNumber::kCustom, u"XYZ");
    custom.SetText(u"ZZ");
    custom.ToDecimal();
    EXPECT_EQ(custom.GetText(), CString("ZZ"));
    custom.FromDecimal(0);
    EXPECT_EQ(custom.GetText(), CString("ZZ"));

    // only decimal text converts; anything else leaves the number (and its alphabet) alone
    for (const char* bad : {"12a", "", "+", "-", "1 2", "٣"}) {
        CDigitNumber d(0);
        d.SetText(CString(bad));
        d.FromDecimalTo(u"01");
        EXPECT_EQ(d.GetText(), CString(bad)) << bad;
        EXPECT_EQ(d.GetAlphabet(), CDigitNumber::kDecimal);
    }
    // a one-character alphabet writes that character
    CDigitNumber one(0);
    one.SetText(u"-42");
    one.FromDecimalTo(u"Q");
    EXPECT_EQ(one.GetText(), CString("Q"));
}

TEST(CounterDigits, DigitTableIsBoundedAndReset)
{
    // characters beyond the 256-entry table are digits only of a custom set that holds them
    // (found in the set, never looked up in the table)
    CDigitNumber n(CDigitNumber::kCustom, CString(u"0\u20AC12"));
    EXPECT_EQ(n.GetRadix(), 4);
    EXPECT_EQ(n.DigitValue(u'\u20AC'), 1);
    EXPECT_EQ(n.DigitValue(u'\u0131'), -1);
    EXPECT_EQ(n.DigitValue(u'2'), 3);
    EXPECT_TRUE(n.IsValidOperand(u"+\u20AC"));
    EXPECT_EQ(Add(0, CString(u"12\uFF11"), u"+1"), CString(u"12\uFF11"));

    // a built-in alphabet set after a custom one keeps nothing of it
    CDigitNumber m(CDigitNumber::kCustom, u"XYZ");
    EXPECT_EQ(m.DigitValue(u'Z'), 2);
    m.SetAlphabet(0);
    EXPECT_EQ(m.DigitValue(u'Z'), -1);
    m.SetText(u"Z9");
    m.Add(u"+1");
    EXPECT_EQ(m.GetText(), CString("Z10"));
    // a later custom set replaces an earlier one whole
    m.SetCustomAlphabet(u"ab");
    EXPECT_EQ(m.DigitValue(u'X'), -1);
    EXPECT_EQ(m.DigitValue(u'b'), 1);
    // a character given twice counts by its last place
    m.SetCustomAlphabet(u"abca");
    EXPECT_EQ(m.DigitValue(u'a'), 3);
    // an empty custom set has no digits: arithmetic refuses, nothing is read out of bounds
    m.SetCustomAlphabet(u"");
    m.SetText(u"abc");
    m.Add(u"+");
    EXPECT_EQ(m.GetText(), CString("abc"));
    m.SetText(u"12");
    m.FromDecimalTo(u"");
    EXPECT_EQ(m.GetText(), CString("12"));
}

TEST(CounterDigits, CopiesKeepTheirOwnAlphabet)
{
    CDigitNumber a(CDigitNumber::kCustom, u"XYZ");
    CDigitNumber b(a);
    a.SetCustomAlphabet(u"01");
    b.SetText(u"Z");
    b.Add(u"+Y");
    EXPECT_EQ(b.GetText(), CString("YX"));
    CDigitNumber c(0);
    c = b;
    c.SetText(u"ZZ");
    c.Add(u"+Y");
    EXPECT_EQ(c.GetText(), CString("YXX"));
}

} // namespace

// Counters over custom alphabets whose digits lie beyond Latin-1: every digit the counter
// writes must count as a digit when it steps again, or the same serial prints twice.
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

TEST(CounterDigits, CustomAlphabetBeyondLatin1KeepsCounting)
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
