/*
 * Checks CLabelPassword, a record of a 16-bit key word and two strings that are scrambled with
 * that key when stored. Records are written to a memory file and loaded into a second object, with
 * the file version passed in to decide whether a record is expected at all. Further tests fix the
 * byte layout and show how the initialising text is split into a source name and the two strings.
 */
#include "document/CLabelPassword.h"

#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"

#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The archive has to be closed before the length is taken, since it buffers what it writes.
QByteArray StoreInCLabelPassword(CLabelPassword& rec)
{
    CMemFile f;
    {
        CArchive ar(&f, CArchive::store);
        rec.Serialize(ar, 704);
        ar.Close();
    }
    QByteArray bytes(qsizetype(f.GetLength()), '\0');
    f.SeekToBegin();
    f.Read(bytes.data(), UINT(bytes.size()));
    return bytes;
}

// The by-value copy is the buffer the memory file reads from, so it lives until the archive is
// done.
void LoadInCLabelPassword(CLabelPassword& rec, QByteArray bytes, int version)
{
    CMemFile f(reinterpret_cast<BYTE*>(bytes.data()), UINT(bytes.size()));
    CArchive ar(&f, CArchive::load);
    rec.Serialize(ar, version);
}

} // namespace

TEST(CLabelPassword, StoreAndLoad)
{
    struct Case {
        QString first, second;
    } cases[] = {{"", ""}, {"short", "a much longer second string"}, {QString::fromUtf16(u"\u00e9\u4e2d"), "x"}};
    for (const Case& c : cases) {
        CLabelPassword rec;
        // The key must not be 0, because scrambling with 0 would leave the text as it was.
        EXPECT_NE(rec.GetKeyWord(), 0);
        rec.SetFileName(c.first.toStdU16String().c_str());
        rec.SetPassword(c.second.toStdU16String().c_str());
        const QByteArray bytes = StoreInCLabelPassword(rec);
        // the key word first, then the two strings, neither in plain text
        EXPECT_EQ(WORD(uchar(bytes[0]) | uchar(bytes[1]) << 8), rec.GetKeyWord());
        // An empty array counts as contained in any other, so the check makes sense only for a
        // non-empty string.
        if (!c.second.isEmpty()) {
            const QByteArray plain(reinterpret_cast<const char*>(c.second.utf16()), 2 * c.second.size());
            EXPECT_FALSE(bytes.contains(plain)) << "stored plain";
        }
        CLabelPassword back;
        // Version 703 already has the record, while 702 in a later test does not. The key is taken
        // from the stream, replacing the one this object was created with.
        LoadInCLabelPassword(back, bytes, 703);
        EXPECT_EQ(back.GetKeyWord(), rec.GetKeyWord());
        EXPECT_EQ(back.GetFirst().qstr(), c.first);
        EXPECT_EQ(back.GetSecond().qstr(), c.second);
    }
}

// The record as a stored label file holds it: key word, then the first and the
// second string, each scrambled with the key word.
TEST(CLabelPassword, RecordByteLayout)
{
    // Each 16-bit unit is XORed with the key: 0x0140 ^ 0x0101 = 0x41, "A", and 0x0143 ^ 0x0101 =
    // 0x42, "B". The second string has length 0.
    const QByteArray record = QByteArray::fromHex("0101" "fffeff02" "4001" "4301" "fffeff00");
    CLabelPassword rec;
    LoadInCLabelPassword(rec, record, 703);
    EXPECT_EQ(rec.GetKeyWord(), 0x0101);
    EXPECT_EQ(rec.GetFirst(), CString("AB"));
    EXPECT_TRUE(rec.GetSecond().IsEmpty());
    EXPECT_EQ(StoreInCLabelPassword(rec).toHex(), record.toHex());
}

TEST(CLabelPassword, CharacterEqualToTheKeyIsStoredAsZero)
{
    CLabelPassword rec;
    const char16_t k = char16_t(rec.GetKeyWord());
    // The middle character equals the key, so XOR turns it into 0. The string has to be stored by
    // its length, as stopping at the first zero would lose the "b".
    const char16_t text[] = {u'a', k, u'b', 0};
    rec.SetPassword(text);
    const QByteArray bytes = StoreInCLabelPassword(rec);
    // key word, empty first string (one length byte), then the second with its middle unit 0
    const CString scrambled = CLabelPassword::Scramble(CString(text), WORD(k));
    EXPECT_EQ(scrambled[1], 0);
    CLabelPassword back;
    LoadInCLabelPassword(back, bytes, 704);
    EXPECT_EQ(back.GetSecond(), CString(text));
}

TEST(CLabelPassword, OlderFilesHaveNoRecord)
{
    CLabelPassword rec;
    rec.SetPassword(u"secret");
    const QByteArray bytes = StoreInCLabelPassword(rec);
    CLabelPassword back;
    back.SetPassword(u"before");
    // The bytes hold a complete record, but version 702 means that none is read; the earlier
    // strings are cleared all the same.
    LoadInCLabelPassword(back, bytes, 702); // nothing read, only cleared
    EXPECT_TRUE(back.GetFirst().IsEmpty());
    EXPECT_TRUE(back.GetSecond().IsEmpty());
    EXPECT_NE(back.GetKeyWord(), 0);
    // a record cut short leaves the record cleared
    CLabelPassword cut;
    cut.SetPassword(u"before");
    // Five bytes hold the key and three bytes of the first string's prefix, so reading fails
    // before its length is known. The old strings are already cleared by then.
    EXPECT_ANY_THROW(LoadInCLabelPassword(cut, bytes.left(5), 704));
    EXPECT_TRUE(cut.GetSecond().IsEmpty());
}

TEST(CLabelPassword, InitialisingText)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("label.lab");
    // Leaves an empty file on disk, so that two of the cases name a file that exists.
    QFile(file).open(QIODevice::WriteOnly);
    // Keys match in any case and a value ends at the semicolon, so "Se;cret" gives "Se". The
    // password fills both strings. Without a filename key the whole text is the source name.
    struct Case {
        QString init, source;
        const char *first, *second;
    } cases[] = {
        {"filename=C:\\Labels\\a.lab;password=Se;cret", "C:\\Labels\\a.lab", "Se", "Se"},
        {"FILENAME=x.lab", "x.lab", "", ""},
        {"PassWord=Abc", "PassWord=Abc", "Abc", "Abc"},
        {"just text", "just text", "", ""},
        {file, file, "", ""},
        {QString(file).replace('/', '\\'), QString(file).replace('/', '\\'), "", ""}, // the Windows form
    };
    for (const Case& c : cases) {
        CLabelPassword rec(c.init.toStdU16String().c_str());
        EXPECT_EQ(rec.GetSourceName(), CString(c.source)) << c.init.toStdString();
        EXPECT_EQ(rec.GetFirst(), CString(c.first)) << c.init.toStdString();
        EXPECT_EQ(rec.GetSecond(), CString(c.second)) << c.init.toStdString();
    }
    CLabelPassword rec(u"Password=p");
    // A null pointer leaves the strings as they were instead of clearing them.
    rec.SetFileName(nullptr);
    rec.SetPassword(nullptr);
    EXPECT_EQ(rec.GetFirst(), CString("p"));
    EXPECT_EQ(rec.GetSecond(), CString("p"));
    // The last two arguments replace the separators: ":" between key and value, "|" between pairs.
    // The third is returned when the key is not found.
    EXPECT_EQ(CLabelPassword::GetKeyValue(CString("a:1|b:2"), CString("B"), CString("d"), CString(":"), CString("|")), CString("2"));
    EXPECT_EQ(CLabelPassword::GetKeyValue(CString("a=1"), CString("c"), CString("dflt")), CString("dflt"));
}
