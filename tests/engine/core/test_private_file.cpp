/*
 * Tests a reader for INI-style files: Open takes the file, SetSection picks a section without
 * regard to case, and the getters look up keys in it. Fixtures are written byte for byte into a
 * temporary folder, so that line breaks, blanks, quotes and a non-ASCII byte reach the parser as
 * given. Values of several fields are split at a separator and stored into typed variables by a
 * format string. The last test shows that missing, empty and locked files all lead to the caller's
 * default.
 */
#include "core/CTPrivateFile.h"

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

namespace {
CString WriteFixture(const QTemporaryDir& dir, const char* name, const QByteArray& bytes) {
    QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return CString(path);
}
} // namespace

TEST(PrivateFile, PrintersListFixture) {
    QTemporaryDir dir;
    // Mixes both kinds of line break with comments, a value without a key and a header without
    // keys. Of the lines under the first header, only the three numbered ones count as keys.
    CString path = WriteFixture(dir, "PRINTERS.INF",
                                "; printer families of the thermal printers\r\n"
                                "[PRINTERS]\r\n"
                                "1=KRV Desk\r\n"
                                "2 = KRV Industrial  \r\n"
                                "\r\n"
                                "   ; indented comment\r\n"
                                "=orphan value\r\n"
                                "3=\"KRV Mobile\"\r\n"
                                "[Empty]\r\n"
                                "[Other]\n"
                                "name=caf\xe9\n"
                                "last=  kept  ");
    CTPrivateFile file;
    file.Open(path);
    CStringArray keys, values;
    // Shows that keys are appended: three found keys make four elements, the first at index 1,
    // while the values start at index 0.
    keys.Add(u"already there");
    EXPECT_EQ(file.GetKeyList(keys, values), 0); // no section yet
    file.SetSection(u"printers");
    EXPECT_EQ(file.GetKeyList(keys, values), 3);
    ASSERT_EQ(keys.GetSize(), 4);
    EXPECT_EQ(keys[1], "1");
    EXPECT_EQ(keys[2], "2");
    EXPECT_EQ(values[0], "KRV Desk");
    // Blanks around the equals sign and at the end of the line are not part of the key or the
    // value.
    EXPECT_EQ(values[1], "KRV Industrial");
    EXPECT_EQ(values[2], "\"KRV Mobile\"");
    // The last argument says whether the surrounding quotes are kept; GetKeyList above returns
    // them.
    EXPECT_EQ(file.GetString(u"3", u"", FALSE), "KRV Mobile");
    EXPECT_EQ(file.GetString(u"3", u"", TRUE), "\"KRV Mobile\"");
    // The default stands in only for a missing key; a value that is no number gives 0.
    EXPECT_EQ(file.GetInt(u"2", -1), 0);   // no number
    EXPECT_EQ(file.GetInt(u"9", -1), -1);  // missing

    file.SetSection(u"Empty"); // a header without keys makes no section
    EXPECT_EQ(file.GetString(u"1", u"dflt"), "dflt");
    file.SetSection(u"OTHER");
    EXPECT_EQ(file.GetString(u"name", u"").qstr(), QStringLiteral("caf\u00e9")); // byte 0xE9 is U+00E9
    // The blanks stay here, unlike those after key 2 above.
    EXPECT_EQ(file.GetString(u"last", u""), "  kept  "); // the last line has no line break
}

TEST(PrivateFile, ShippedPrinterList) {
    CTPrivateFile file;
    // Open returns the reader itself, so the section can be set in the same statement. The path
    // comes from a macro that must name the source folder at build time.
    file.Open(CString(MARLO_SOURCE_DIR "/product/PRINTERS.INF")).SetSection(u"PRINTERS");
    CStringArray keys, families;
    EXPECT_GT(file.GetKeyList(keys, families), 0);
    for (INT_PTR i = 0; i < families.GetSize(); ++i) EXPECT_FALSE(families[i].IsEmpty());
}

TEST(PrivateFile, FontsIniFixtureAndFields) {
    QTemporaryDir dir;
    CString path = WriteFixture(dir, "fonts.ini",
                                "Stray=before any header\n"
                                "[Fonts]\n"
                                "Arial = 1, 2\n"
                                "[KRV-200]\n"
                                "Subst1=Arial, Arial Bold, 1, 2, 10\n"
                                "Subst2=Courier, Mono\n"
                                "Fnt1=\"a,b\", x, 0, 49, -20, Extra, 7, 8, 1, 9, 3, 4, 5, 0\n"
                                "Short=\"A very long face name\", 1\n"
                                "Gaps=1,,3\n"
                                "k=\n"
                                "no equals sign\n"
                                "Dup=first\n"
                                "DUP=second\n"
                                "[fonts]\n"
                                "Times=3\n");
    CTPrivateFile file;
    file.Open(path);
    file.SetSection(u"FONTS"); // one section across both headers, any case
    EXPECT_EQ(file.GetString(u"Arial", u""), "1, 2");
    EXPECT_EQ(file.GetInt(u"Times", 0), 3);
    // A line ahead of the first header belongs to no section and is not found.
    EXPECT_EQ(file.GetString(u"Stray", u"none"), "none");

    file.SetSection(u"KRV-200");
    CString face, subst;
    BYTE charset = 0, pitch = 0;
    int adjust = 0;
    // %S fills a CString, %B a BYTE and %d an int; each part of the format takes the next field
    // and the next pointer.
    EXPECT_TRUE(file.GetFields(u"Subst1", u"%S%S%B%B%d", &face, &subst, &charset, &pitch, &adjust));
    EXPECT_EQ(face, "Arial");
    EXPECT_EQ(subst, "Arial Bold");
    EXPECT_EQ(charset, 1);
    EXPECT_EQ(pitch, 2);
    EXPECT_EQ(adjust, 10);

    // A value of two fields against five format parts stores nothing.
    CString f2 = u"untouched";
    EXPECT_FALSE(file.GetFields(u"Subst2", u"%S%S%B%B%d", &f2, &subst, &charset, &pitch, &adjust));
    EXPECT_EQ(f2, "untouched");

    // Fourteen fields; a quoted field keeps its separator.
    CString s1, s2, s6;
    BYTE b3 = 0, b4 = 0, b11 = 0, b12 = 0, b13 = 0;
    int d5 = 0, d7 = 0, d8 = 0, i9 = 0, d10 = 0, i14 = -1;
    // The lower-case %b stores into an int where %B needs a BYTE. The comma inside the quotes does
    // not split, which keeps the count at fourteen and in step with the format.
    EXPECT_TRUE(file.GetFields(u"Fnt1", u"%S%S%B%B%d%S%d%d%b%d%B%B%B%b", &s1, &s2, &b3, &b4, &d5, &s6, &d7, &d8,
                               &i9, &d10, &b11, &b12, &b13, &i14));
    EXPECT_EQ(s1, "a,b");
    EXPECT_EQ(s2, "x");
    EXPECT_EQ(d5, -20);
    EXPECT_EQ(s6, "Extra");
    EXPECT_EQ(b13, 5);
    EXPECT_EQ(i14, 0);

    // "s" is bounded by its width and by the buffer itself.
    char16_t narrow[8];
    int one = 0;
    // The width of 32 exceeds the buffer of 8, so the buffer decides: seven characters and the
    // closing NUL.
    EXPECT_TRUE(file.GetFields(u"Short", u"%32s%d", narrow, &one));
    EXPECT_EQ(CString(narrow), "A very ");
    char16_t wide[32];
    // Here the width decides, and it includes the NUL: 5 leaves room for four characters.
    EXPECT_TRUE(file.GetFields(u"Short", u"%5s%d", wide, &one));
    EXPECT_EQ(CString(wide), "A ve");

    // Splitting ends at an empty field, so "1,,3" yields only "1".
    EXPECT_EQ(CTPrivateFile::SplitFields(u"1,,3", u',').size(), 1u);
    // A key with nothing after the equals sign exists and gives an empty text, not the default. A
    // line without the sign is no key at all.
    EXPECT_EQ(file.GetString(u"k", u"dflt"), "");
    EXPECT_EQ(file.GetString(u"no equals sign", u"dflt"), "dflt");
    // Of two keys that differ only in case, the first one counts.
    EXPECT_EQ(file.GetString(u"dup", u""), "first");
}

TEST(PrivateFile, FieldSplittingTable) {
    // A backslash takes the next quote or separator literally, and a separator at the start adds
    // no empty field. Format strings go through the same splitter with "%" as the separator.
    struct { const char16_t* text; TCHAR sep; std::vector<const char*> want; } cases[] = {
        {u"Arial, Arial Bold, 1, 2, 10", u',', {"Arial", "Arial Bold", "1", "2", "10"}},
        {u"\"a,b\",x", u',', {"a,b", "x"}},
        {u"\"q\\\"uote\", z", u',', {"q\"uote", "z"}},
        {u"a\\,b,c", u',', {"a,b", "c"}},
        {u"%S%S%B%B%d", u'%', {"S", "S", "B", "B", "d"}},
        {u"%32s", u'%', {"32s"}},
        {u"", u',', {}},
        {u",lead", u',', {"lead"}},
    };
    for (auto& c : cases) {
        auto got = CTPrivateFile::SplitFields(CString(c.text), c.sep);
        // The sizes must agree before the loop, which indexes the expected list by the number of
        // fields found.
        ASSERT_EQ(got.size(), c.want.size()) << CString(c.text);
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.want[i]) << CString(c.text);
    }
}

TEST(PrivateFile, MissingLockedAndEmptyFiles) {
    QTemporaryDir dir;
    CTPrivateFile missing;
    missing.Open(CString(dir.filePath(QStringLiteral("nothing.ini"))));
    missing.SetSection(u"A");
    EXPECT_EQ(missing.GetInt(u"k", 5), 5);

    CString empty = WriteFixture(dir, "empty.ini", "");
    CTPrivateFile e;
    e.Open(empty);
    e.SetSection(u"A");
    EXPECT_EQ(e.GetString(u"k", u"d"), "d");

    CString locked = WriteFixture(dir, "locked.ini", "[A]\nk=1\n");
    CFile holder;
    // Held open for exclusive use, so the reader below cannot get at the file.
    ASSERT_TRUE(holder.Open(locked, CFile::modeReadWrite | CFile::shareExclusive));
    QElapsedTimer t;
    t.start();
    CTPrivateFile l;
    l.Open(locked);
    // Open keeps trying for at least 900 ms before it gives up, so this test takes about a second.
    EXPECT_GE(t.elapsed(), 900);
    l.SetSection(u"A");
    EXPECT_EQ(l.GetInt(u"k", -1), -1); // treated as missing after the time-out
    holder.Close();
    // A new reader opened after the release finds the value.
    CTPrivateFile again;
    again.Open(locked).SetSection(u"A");
    EXPECT_EQ(again.GetInt(u"k", -1), 1);
}
