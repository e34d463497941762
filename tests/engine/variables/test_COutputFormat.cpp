// The output format: numbers, padding, prefix and suffix, masks, the INI form, and the
// accumulator file, also with two processes adding to one file at once.
#include "variables/COutputFormat.h"
#include "variables/CValue.h"

#include "engine/ChildTest.h"

#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"
#include "platform/system/Profile.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <cstdlib>
#include <string>

namespace {

// One row of the table: the settings for a COutputFormat, the text to format and the text
// expected. The rows are filled by position, so a field added or moved here shifts the values of
// the rows below unless they change with it.
struct FormatCase {
    const char* name;
    const char* value;
    BOOL decimalUse;
    // Matters when decimalUse is FALSE: the value is then rounded to a whole number whatever
    // decimals says, so 2.5 with 2 decimals gives "2".
    BOOL numeric;
    // Used with decimalUse. 1234567.25 is exact in binary, so with 1 decimal it is a tie and goes
    // to the even digit, 1234567.2.
    WORD decimals;
    char16_t decimalSep;
    char16_t thousandSep;
    char16_t pad;
    // The length the value is filled to on the left before prefix and suffix are added: "42"
    // becomes "000042" for 6, then "N000042kg", nine characters. A longer value is not cut.
    LONG padLength;
    const char* prefix;
    const char* suffix;
    // Each * takes the next character and other characters are copied. The mask sees the prefix
    // too: prefix "12" and value "34" give "12-34". It has no effect when decimalUse is TRUE.
    const char* mask;
    const char* result;
};

// Numbers are rounded as C's "%.Nf" rounds: the exact binary value to the nearest, an exact
// tie to the even digit (2.5 gives 2, 3.5 gives 4).
const FormatCase kCases[] = {
    {"padded with prefix and suffix", "42", FALSE, FALSE, 2, '.', ',', '0', 6, "N", "kg", "", "N000042kg"},
    {"longer than the pad length", "abcd", FALSE, FALSE, 2, '.', ',', '0', 2, "", "", "", "abcd"},
    {"pad character 0 pads nothing", "7", FALSE, FALSE, 2, '.', ',', 0, 5, "", "", "", "7"},
    {"numeric value, no decimal use, tie to even", "2.5", FALSE, TRUE, 2, '.', ',', 0, 0, "", "", "", "2"},
    {"numeric value, other tie", "3.5", FALSE, TRUE, 2, '.', ',', 0, 0, "", "", "", "4"},
    {"grouping without decimals", "1234567.6", TRUE, FALSE, 0, ',', '.', 0, 0, "", "", "", "1.234.568"},
    {"decimals and separators", "1234567.891", TRUE, FALSE, 2, ',', '.', 0, 0, "", "", "", "1.234.567,89"},
    {"negative", "-123.4", TRUE, FALSE, 2, ',', '.', 0, 0, "", "", "", "-123,40"},
    {"negative grouped", "-123456", TRUE, FALSE, 2, ',', '.', 0, 0, "", "", "", "-123.456,00"},
    {"no thousands separator", "1234567.25", TRUE, FALSE, 1, '.', 0, 0, 0, "", "", "", "1234567.2"},
    {"decimal separator 0 keeps the point and the suffix", "12.5", TRUE, FALSE, 1, 0, 0, 0, 0, "", " EUR", "",
     "12.5 EUR"},
    {"text as a number", "abc", TRUE, FALSE, 2, '.', ',', 0, 0, "", "", "", "0.00"},
    {"number too large", "1e999", TRUE, FALSE, 2, '.', ',', 0, 0, "", "", "", "_ERROR"},
    {"mask", "1234", FALSE, FALSE, 2, '.', ',', 0, 0, "", "", "**-**", "12-34"},
    {"mask on a short text", "12", FALSE, FALSE, 2, '.', ',', 0, 0, "", "", "**-**", "12-"},
    {"mask cuts", "123456", FALSE, FALSE, 2, '.', ',', 0, 0, "", "", "**-**", "12-34"},
    {"mask over prefix", "34", FALSE, FALSE, 2, '.', ',', 0, 0, "12", "", "**-**", "12-34"},
    {"mask ignored for numbers", "1234", TRUE, FALSE, 0, '.', 0, 0, 0, "", "", "**-**", "1234"},
};

// The marker tells a file that was never created from an empty one, and shows up as such in a
// failed comparison.
std::string ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<missing>");
}

// A failed ASSERT_TRUE returns from this helper only; the calling test runs on, marked as failed.
// The file is closed on return, so the bytes are in place for the next AddToAccumulator.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The accumulator folder is a static setting of COutputFormat, shared by the whole process.
// TearDown clears it before the member dir is destroyed and its folder removed. Each test gets a
// new fixture object and so starts with an empty folder.
class Accumulator : public ::testing::Test {
protected:
    void SetUp() override { COutputFormat::SetAccumulatorFolder(CString(dir.path())); }
    void TearDown() override { COutputFormat::SetAccumulatorFolder(CString()); }
    QString Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    QTemporaryDir dir;
};

} // namespace

TEST(COutputFormat, FormatsByItsRules)
{
    for (const FormatCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new format for each row, so that no setting carries over from the row before.
        COutputFormat format(nullptr);
        format.SetDecimalUse(c.decimalUse);
        format.SetNumeric(c.numeric);
        format.SetDecimals(c.decimals);
        format.SetDecimalSeparator(c.decimalSep);
        format.SetThousandSeparator(c.thousandSep);
        format.SetPadding(c.pad, c.padLength);
        format.SetPrefix(CString(c.prefix));
        format.SetSuffix(CString(c.suffix));
        format.SetOutputMask(CString(c.mask));
        CValue in(nullptr, CString());
        in.SetText(CString(c.value));
        CValue out;
        format.Format(out, in);
        EXPECT_EQ(out.GetText(), c.result);
        // Holds for every row, also where the text comes out unchanged or as "_ERROR".
        EXPECT_TRUE(format.IsFormatted());
    }
    COutputFormat format(nullptr);
    CValue in;
    in.SetText(u"abcdef");
    CValue out;
    // The limit cuts the finished text: "abcdef" with 4 gives "abcd".
    format.FormatWithLimit(out, in, 4);
    EXPECT_EQ(out.GetText(), "abcd");
}

TEST(COutputFormat, IniAndArchiveFormsRoundTrip)
{
    QTemporaryDir dir;
    const CString file(dir.filePath(QStringLiteral("f.ini")));
    COutputFormat format(nullptr);
    format.SetDecimalUse(TRUE);
    format.SetDecimals(12);
    format.SetDecimalSeparator(u',');
    format.SetThousandSeparator(0);
    format.SetPadding(u'*', 8);
    format.SetPrefix(u"P");
    format.SetOutputMask(u"**-**");
    format.SetAccumulatorFile(u"total.txt");
    format.SetIncludeInLogFile(TRUE);
    EXPECT_TRUE(format.WriteProfile(u"V", file));
    TCHAR buffer[64];
    // The default "?" would come back if the key were absent, so the empty text expected for the
    // thousands separator below proves that the key was written with an empty value.
    GetPrivateProfileString(u"V", u"DecimalSeparator", u"?", buffer, 64, file);
    EXPECT_EQ(CString(buffer), ",");
    GetPrivateProfileString(u"V", u"ThousandSeparator", u"?", buffer, 64, file);
    EXPECT_EQ(CString(buffer), "");
    COutputFormat back(nullptr);
    EXPECT_TRUE(back.ReadProfile(u"V", file));
    EXPECT_EQ(back.GetDecimals(), 12);
    EXPECT_EQ(back.GetDecimalSeparator(), u',');
    EXPECT_EQ(back.GetThousandSeparator(), 0);
    EXPECT_EQ(back.GetPadCharacter(), u'*');
    EXPECT_EQ(back.GetPadLength(), 8);
    EXPECT_TRUE(back.GetIncludeInLogFile());
    EXPECT_EQ(back.GetAccumulatorFile(), "total.txt");
    // a pad length read from a file is capped
    WritePrivateProfileString(u"V", u"PadLength", u"99999999", file);
    // Reads into the object already filled above, so the new length replaces the 8; 99999999 comes
    // out as 32767.
    back.ReadProfile(u"V", file);
    EXPECT_EQ(back.GetPadLength(), 32767);

    CMemFile mem;
    {
        // The archive lives in its own block so that it is closed, and its buffer written to mem,
        // before the reading starts.
        CArchive ar(&mem, CArchive::store);
        format.Serialize(ar);
    }
    // Storing leaves the position at the end; without the rewind the loading archive would find
    // nothing.
    mem.SeekToBegin();
    CArchive ar(&mem, CArchive::load);
    COutputFormat loaded(nullptr);
    loaded.Serialize(ar);
    EXPECT_EQ(loaded.GetOptions(), format.GetOptions());
    EXPECT_EQ(loaded.GetOutputMask(), "**-**");
    EXPECT_EQ(loaded.GetAccumulatorFile(), "total.txt");
    EXPECT_EQ(loaded.GetPadCharacter(), u'*');
    // assignment keeps the mask and the file of the target
    COutputFormat other(nullptr);
    other = format;
    EXPECT_EQ(other.GetPrefix(), "P");
    EXPECT_EQ(other.GetOutputMask(), "");
}

TEST_F(Accumulator, AddsInSixtyFourBitsInsideTheDataFolder)
{
    COutputFormat format(nullptr);
    EXPECT_TRUE(format.AddToAccumulator(5)); // no file named: nothing to do
    // a stored path counts by its file name only, inside the data folder
    format.SetAccumulatorFile(u"C:\\Labels\\..\\..\\Windows\\total.txt");
    // Backslashes separate folders here on every platform, so only the last part, total.txt, is
    // kept.
    EXPECT_EQ(format.GetAccumulatorPath(), CString(Path("total.txt")));
    EXPECT_TRUE(format.AddToAccumulator(5));
    // The file did not exist before: the total starts from 0 and the file is created.
    EXPECT_EQ(ReadAll(Path("total.txt")), "5");
    WriteAll(Path("total.txt"), "10");
    EXPECT_TRUE(format.AddToAccumulator(5));
    EXPECT_EQ(ReadAll(Path("total.txt")), "15");
    EXPECT_TRUE(format.AddToAccumulator(-3));
    EXPECT_EQ(ReadAll(Path("total.txt")), "12");
    WriteAll(Path("total.txt"), "4294967295\r\n");
    EXPECT_TRUE(format.AddToAccumulator(1));
    // 4294967295 is the largest unsigned 32-bit number, so one more needs the wider type. The line
    // break after the old number is accepted and not written back.
    EXPECT_EQ(ReadAll(Path("total.txt")), "4294967296");
    // content that is no number is left alone
    WriteAll(Path("total.txt"), "12abc");
    EXPECT_FALSE(format.AddToAccumulator(1));
    EXPECT_EQ(ReadAll(Path("total.txt")), "12abc");
    // a UTF-16 file stays UTF-16
    WriteAll(Path("total.txt"), QByteArray("\xFF\xFE" "7\0", 4));
    EXPECT_TRUE(format.AddToAccumulator(3));
    // 7 + 3 = 10: the two-byte mark, then two bytes for each digit. The lengths are given because
    // the text holds zero bytes, and the literals are split so that a digit does not join the
    // escape before it.
    EXPECT_EQ(ReadAll(Path("total.txt")), std::string("\xFF\xFE" "1\0" "0\0", 6));
    for (const char16_t* refused : {u"..", u"dir\\", u"a:b"}) {
        format.SetAccumulatorFile(refused);
        // A name that is set but unusable fails, unlike an empty one, which succeeds without doing
        // anything.
        EXPECT_FALSE(format.AddToAccumulator(1)) << CString(refused).ToUtf8();
    }
    format.SetAccumulatorFile(u"../up.txt");
    EXPECT_TRUE(format.AddToAccumulator(2));
    // The forward slash separates too: the file lands in the data folder, not in its parent.
    EXPECT_EQ(ReadAll(Path("up.txt")), "2");
}

// Run in a child process by the test below: adds 1 to 1000 to the file given.
TEST(AccumulatorChild, AddsAThousandTotals)
{
    const char* folder = std::getenv("MARLO_ACCUMULATOR_FOLDER");
    if (!folder)
        GTEST_SKIP() << "runs as the child of TwoProcessesLoseNoTotal";
    // The folder set by the parent's fixture is not known in this process, so it comes through the
    // environment.
    COutputFormat::SetAccumulatorFolder(CString(folder));
    COutputFormat format(nullptr);
    format.SetAccumulatorFile(u"shared.txt");
    for (int i = 1; i <= 1000; ++i)
        ASSERT_TRUE(format.AddToAccumulator(i));
}

TEST_F(Accumulator, TwoProcessesLoseNoTotal)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MARLO_ACCUMULATOR_FOLDER"), dir.path());
    QProcess children[2];
    for (QProcess& child : children) {
        // Both children are started before either is waited for, so that their additions can
        // overlap.
        engine_test::StartChildTest(child, env, QStringLiteral("AccumulatorChild.AddsAThousandTotals"));
    }
    for (QProcess& child : children) {
        ASSERT_TRUE(child.waitForFinished(120000));
        // A skipped child also exits with 0, so it is the total below that proves the additions
        // were made.
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    }
    // Each child adds 1 + 2 + ... + 1000 = 500500, twice that is 1001000. An addition overwritten
    // by the other process would leave less.
    EXPECT_EQ(ReadAll(Path("shared.txt")), "1001000");
}

// The accumulator file a label names stays inside the data folder, also when the data folder
// holds a symbolic link of that name to a file elsewhere.
TEST(COutputFormat, AccumulatorLinkOutOfTheDataFolderIsNotFollowed)
{
    QTemporaryDir data;
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(QStringLiteral("victim.txt"));
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("100");
    }
    // The name total.txt is itself acceptable; only what it points to lies outside the folder.
    ASSERT_TRUE(QFile::link(outside, data.filePath(QStringLiteral("total.txt"))));
    COutputFormat::SetAccumulatorFolder(CString(data.path()));
    COutputFormat format;
    format.SetAccumulatorFile(u"total.txt");
    // Following the link would have turned the 100 outside into 105.
    EXPECT_FALSE(format.AddToAccumulator(5));
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("100"));
    // This test has no fixture to clear the static folder, and data is deleted when it ends.
    COutputFormat::SetAccumulatorFolder(CString());
}
