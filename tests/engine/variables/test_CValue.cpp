// Values read and printed independent of the process locale, system variables in 64 bits,
// and the two dependency containers.
#include "variables/CObArrayEx.h"
#include "variables/CSystemVariable.h"
#include "variables/CTagList.h"
#include "variables/CValue.h"

#include "TestKind.h"

#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"

#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <clocale>
#include <cstring>
#include <cstdlib>
#include <string>

namespace {

struct SeparatorScope {
    explicit SeparatorScope(char16_t c) { CValue::SetUserDecimalSeparator(c); }
    ~SeparatorScope() { CValue::SetUserDecimalSeparator(u'.'); }
};

struct ParseCase {
    const char* text;
    char16_t separator;
    double number;
};
const ParseCase kParse[] = {
    {"1,5", u',', 1.5},        {"1,5", u'.', 1.0},      {"1.5", u',', 1.5},      {"1,234.5", u',', 1.234},
    {"  -12.5e2xyz", u'.', -1250.0}, {"+7", u'.', 7.0}, {"1e", u'.', 1.0},       {"abc", u'.', 0.0},
    {"", u'.', 0.0},           {".5", u'.', 0.5},       {"-.", u'.', 0.0},       {"3.", u'.', 3.0},
    {"1e999", u'.', HUGE_VAL}, {"inf", u'.', 0.0},      {"0x10", u'.', 0.0},     {"12 34", u'.', 12.0},
};

struct NumberTextCase {
    double number;
    const char* text;
};
// The number is rounded to 10 decimals from its exact binary value; an exact tie at the 11th
// decimal rounds to the even digit.
const NumberTextCase kFormat[] = {
    {1.5, "1.5"},           {100, "100"},          {-0.25, "-0.25"},        {0.05, "0.05"},
    {2.00000000004, "2"},   {0.00000000001, "0"},  {-0.000000000004, "0"},  {123456789.5, "123456789.5"},
    {1e20, "100000000000000000000"}, {0.1 + 0.2, "0.3"}, {-3, "-3"},      {0.00000000005, "0.0000000001"},
    {NAN, "_ERROR"},        {INFINITY, "_ERROR"},  {-INFINITY, "_ERROR"},
};

// The results of the tables, as one text, in the current locale.
std::string TableResults()
{
    std::string out;
    for (const ParseCase& c : kParse) {
        // the number's exact bits, so that nothing of the locale enters the comparison
        const double d = CValue::ParseNumber(CString(c.text), c.separator);
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        out += std::to_string(bits) + ";";
    }
    for (const NumberTextCase& c : kFormat)
        out += CValue::FormatNumber(c.number).ToUtf8() + ";";
    return out;
}

} // namespace

TEST(CValue, ReadsTheLongestDecimalNumberWithTheUsersSeparator)
{
    for (const ParseCase& c : kParse) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CValue::ParseNumber(CString(c.text), c.separator), c.number);
    }
    SeparatorScope comma(u',');
    CValue v(nullptr, CString());
    EXPECT_TRUE(v.SetText(u"1,5"));
    EXPECT_EQ(v.GetNumber(), 1.5);
    // the same text again changes nothing and keeps the number
    EXPECT_FALSE(v.SetText(u"1,5"));
    EXPECT_EQ(v.GetNumber(), 1.5);
}

TEST(CValue, MakesItsTextWithTenDecimalsAndAPoint)
{
    for (const NumberTextCase& c : kFormat) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CValue::FormatNumber(c.number), c.text);
    }
    SeparatorScope comma(u',');
    CValue v(nullptr, CString());
    v.SetNumber(2.5);
    EXPECT_EQ(v.GetText(), "2.5"); // a text made from a number always has "."
}

TEST(CValue, ResultsDoNotDependOnTheProcessLocale)
{
    const std::string inC = TableResults();
    QTemporaryDir dir;
    // Build a German locale into a private folder (the machine may have none installed).
    const int rc = QProcess::execute(QStringLiteral("localedef"),
                                     {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                      QStringLiteral("UTF-8"), dir.filePath(QStringLiteral("de_DE.UTF-8"))});
    if (rc != 0)
        GTEST_SKIP() << "no de_DE locale source on this machine";
    setenv("LOCPATH", dir.path().toLocal8Bit().constData(), 1);
    const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (!set) {
        unsetenv("LOCPATH");
        GTEST_SKIP() << "de_DE.UTF-8 cannot be selected";
    }
    char probe[16];
    std::snprintf(probe, sizeof(probe), "%.1f", 1.5);
    const std::string inGerman = TableResults();
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    EXPECT_STREQ(probe, "1,5") << "the German locale is really in force";
    EXPECT_EQ(inGerman, inC);
}

TEST(CValue, ArchiveFormRoundTrips)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        CValue v(nullptr, CString());
        v.SetNumber(-12.75);
        v.Serialize(ar);
    }
    // text (Unicode marker, length, UTF-16), the double, four reserved words
    EXPECT_EQ(file.GetLength(), 4 + 12 + 8 + 16u);
    file.SeekToBegin();
    CArchive ar(&file, CArchive::load);
    CValue back;
    back.Serialize(ar);
    EXPECT_EQ(back.GetText(), "-12.75");
    EXPECT_EQ(back.GetNumber(), -12.75);
}

TEST(CSystemVariable, KeepsQuantitiesAbove2To31AndRefusesOtherKinds)
{
    CSystemVariable number(CSystemVariable::kNumber);
    EXPECT_TRUE(number.SetNumber(3000000000ULL));
    EXPECT_EQ(number.GetTextValue(), "3000000000");
    EXPECT_FALSE(number.SetText(u"x"));
    CSystemVariable text(CSystemVariable::kText);
    EXPECT_FALSE(text.SetNumber(1));
    EXPECT_TRUE(text.SetText(u"Label.lab"));
    EXPECT_EQ(text.GetTextValue(), "Label.lab");
    ULONGLONG n = 0;
    EXPECT_FALSE(text.GetNumber(&n));
    CSystemVariable integer(CSystemVariable::kInteger);
    EXPECT_TRUE(integer.SetInteger(-5));
    EXPECT_EQ(integer.GetTextValue(), "-5");
}

TEST(DependencyContainers, TagListAndObArrayKeepOneEntryUnlessAsked)
{
    CTestKind a, b;
    CTagList tags;
    tags.AddOnce(&a);
    tags.AddOnce(&a);
    tags.AddOnce(nullptr);
    EXPECT_EQ(tags.GetCount(), 1);
    EXPECT_EQ(tags.Remove(&b), nullptr);
    EXPECT_NE(tags.Remove(&a), nullptr);
    EXPECT_FALSE(tags.HasAny());

    CObArrayEx array;
    EXPECT_EQ(array.Add(&a, FALSE), 0);
    EXPECT_EQ(array.Add(&b, FALSE), 1);
    EXPECT_EQ(array.Add(&a, FALSE), 0);
    EXPECT_EQ(array.Add(&a, TRUE), 2);
    EXPECT_EQ(array.Find(&a, 1), 2);
    EXPECT_EQ(array.Find(&b, 2), -1);
    array.RemoveAt(0, 2, FALSE); // not deleted: a and b live on the stack
    EXPECT_EQ(array.GetSize(), 1);
    array.RemoveAll(FALSE);
    array.Add(new CTestKind, TRUE);
    array.SetAt(0, new CTestKind); // deletes the element it replaces
    array.RemoveAll(TRUE);         // and this one the last
    EXPECT_EQ(array.GetSize(), 0);
}
