/*
 * Tests a text file class that decides on opening whether a file holds UTF-16, in either byte
 * order, or text in a code page. Lengths and positions then count 16-bit units or bytes
 * accordingly, without the mark. Most tests write exact bytes into a temporary folder, open them,
 * and compare the detected form, the decoded text or the bytes left on disk. Where a code page
 * matters to a case it is set before Open. Other tests cover opening with conversion to an
 * in-memory image, and an existence check that takes wildcards and reports a failed lookup to the
 * trace.
 */
#include "engine/core/TraceCapture.h"
#include "core/CFileUni.h"
#include "platform/foundation/CodePage.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QStringDecoder>

namespace {
// Text encoded by the iconv program, as a peer would write the file.
QByteArray Iconv(const QString& text, const char* to) {
    QProcess p;
    p.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"), QString::fromLatin1(to)});
    p.write(text.toUtf8());
    // iconv reads until its input ends; with the channel left open it would wait on and the
    // time-out below would strike.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0) << to;
    return p.readAllStandardOutput();
}

// Reads through QFile, so the check on the disk content does not depend on the class under test.
QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Truncation matters because several tests reuse one path for texts of different lengths. A failed
// ASSERT here leaves only this helper, not the calling test. The file is closed on return, so the
// bytes are there for the next Open.
void WriteBytes(const QString& path, const QByteArray& b) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(b);
}

const UINT kReadWrite = CFile::modeReadWrite | CFile::shareExclusive;
} // namespace

TEST(FileUni, ReadsIconvFixturesAndWritesThemBackIdentically) {
    // Used without a mark: each character is below U+0100, so every UTF-16 unit has a zero byte
    // whose place shows the byte order. The other text, with the euro sign and kana, is used with
    // a mark.
    const QString latin = QStringLiteral("Label 42, size 10 \u00e9t\u00e9");
    const QString wide = QStringLiteral("Gr\u00f6\u00dfe \u20ac10 \u30e9\u30d9\u30eb");
    struct Case {
        const char* name;
        QByteArray bytes;
        QString text;
        UINT codePage;
        BOOL unicode, swapped;
        int mark;
    } cases[] = {
        {"utf16le-bom", QByteArray("\xFF\xFE", 2) + Iconv(wide, "UTF-16LE"), wide, 0, TRUE, FALSE, 2},
        {"utf16be-bom", QByteArray("\xFE\xFF", 2) + Iconv(wide, "UTF-16BE"), wide, 0, TRUE, TRUE, 2},
        {"utf16le", Iconv(latin, "UTF-16LE"), latin, 0, TRUE, FALSE, 0},
        {"utf16be", Iconv(latin, "UTF-16BE"), latin, 0, TRUE, TRUE, 0},
        {"cp1252", Iconv(QStringLiteral("Gr\u00f6\u00dfe \u20ac10"), "CP1252"), QStringLiteral("Gr\u00f6\u00dfe \u20ac10"), 1252, FALSE, FALSE, 0},
        {"cp932", Iconv(QStringLiteral("\u30e9\u30d9\u30eb\u5370\u5237 abc"), "CP932"), QStringLiteral("\u30e9\u30d9\u30eb\u5370\u5237 abc"), 932, FALSE, FALSE, 0},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString path = dir.filePath(QString::fromLatin1(c.name));
        WriteBytes(path, c.bytes);
        CFileUni f;
        f.SetCodePage(c.codePage);
        ASSERT_TRUE(f.Open(CString(path), kReadWrite));
        EXPECT_EQ(f.IsUnicode(), c.unicode);
        EXPECT_EQ(f.IsSwapped(), c.swapped);
        EXPECT_EQ(f.GetMarkLength(), c.mark);
        LONGLONG len = f.GetLength();
        // The mark is left out and the rest counted in units: the marked text has 13 characters in
        // 28 bytes, and (28 - 2) / 2 gives 13.
        EXPECT_EQ(len, (c.bytes.size() - c.mark) / (c.unicode ? 2 : 1));
        CString text;
        // The count asked for and returned is in file units, not decoded characters: the cp932
        // sample reads 14 bytes and yields 9 characters.
        EXPECT_EQ(f.ReadString(&text, int(len)), int(len));
        EXPECT_EQ(text.qstr(), c.text);

        // Rewrite the whole content with what was read: the file comes out byte-identical.
        f.SetLength(0);
        f.SeekToBegin();
        f.WriteString(text);
        // The argument is the number of characters in the text. For cp932 that is 9 while the
        // written text takes 14 bytes, and the cut must still leave all 14.
        f.SetLength(text.GetLength());
        f.Close();
        EXPECT_EQ(ReadBytes(path), c.bytes);
    }
}

TEST(FileUni, ShortAndOddFilesStayAnsi) {
    QTemporaryDir dir;
    // The length stands beside the bytes because some samples contain zeros, at which a plain C
    // string would end.
    struct { const char* bytes; int len; BOOL unicode; } cases[] = {
        {"ab", 2, FALSE},        // once taken for one UTF-16 character by the statistical test
        {"abcd", 4, FALSE},
        {"abc", 3, FALSE},       // odd length
        {"a\0b\0", 4, TRUE},     // alternating zero bytes
        {"\0a\0b", 4, TRUE},
        {"\xFF\xFE", 2, TRUE},   // a mark alone
        {"a\0\0\0", 4, TRUE},    // UTF-16 text holding a NUL character
    };
    for (auto c : cases) {
        QString path = dir.filePath(QStringLiteral("f"));
        WriteBytes(path, QByteArray(c.bytes, c.len));
        CFileUni f;
        ASSERT_TRUE(f.Open(CString(path), CFile::modeRead));
        // Printed as hex, since the samples hold zeros and bytes that are no readable text.
        EXPECT_EQ(f.IsUnicode(), c.unicode) << QByteArray(c.bytes, c.len).toHex().constData();
    }
}

TEST(FileUni, TextTestsWithoutMark) {
    // None of these characters has a zero byte in UTF-16, so nothing in the bytes points plainly
    // to the encoding. The line break added in one case brings in the single pair 00 0A.
    const QString cjk = QStringLiteral("\u30e9\u30d9\u30eb\u5370\u5237\u6a5f");
    // Seven of the eight characters have a zero high byte; the euro sign, U+20AC, has none.
    const QString latinNoBlank = QStringLiteral("Gr\u00f6\u00dfe\u20ac10");
    struct Case {
        const char* name;
        QByteArray bytes;
        BOOL unicode, swapped;
        UINT codePage = 0;
    } cases[] = {
        {"cjk utf16le", Iconv(cjk, "UTF-16LE"), TRUE, FALSE},
        {"cjk utf16be with a line break", Iconv(cjk + QStringLiteral("\n"), "UTF-16BE"), TRUE, TRUE},
        {"cjk utf16be without", Iconv(cjk, "UTF-16BE"), FALSE, FALSE}, // too like ANSI text to tell
        {"latin utf16le", Iconv(latinNoBlank, "UTF-16LE"), TRUE, FALSE},
        {"utf16le with nul", Iconv(QStringLiteral("\u5370\u5237"), "UTF-16LE") + QByteArray(2, 0) +
                                 Iconv(QStringLiteral("\u6a5f\u5370"), "UTF-16LE"), TRUE, FALSE},
        {"cjk utf8", Iconv(cjk, "UTF-8"), FALSE, FALSE},
        {"cjk cp932", Iconv(cjk + QStringLiteral(" abc"), "CP932"), FALSE, FALSE, 932},
        {"cjk cp936", Iconv(QStringLiteral("\u6807\u7b7e\u6253\u5370"), "CP936"), FALSE, FALSE, 936},
        {"cp1252", Iconv(QStringLiteral("Gr\u00fc\u00dfe aus K\u00f6ln"), "CP1252"), FALSE, FALSE},
        {"ascii", QByteArray("abcdefgh"), FALSE, FALSE},
        {"short cp1252", Iconv(QStringLiteral("K\u00f6ln"), "CP1252"), FALSE, FALSE},
        {"short cp1252 2", Iconv(QStringLiteral("caf\u00e9"), "CP1252"), FALSE, FALSE},
        {"cp1252 capitals", Iconv(QStringLiteral("\u00c0 LA CR\u00c8ME"), "CP1252"), FALSE, FALSE},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An odd byte count alone makes a file ANSI, so a sample of odd length would pass without
        // the text tests being tried.
        ASSERT_EQ(c.bytes.size() % 2, 0);
        QString path = dir.filePath(QStringLiteral("t"));
        WriteBytes(path, c.bytes);
        CFileUni f;
        f.SetCodePage(c.codePage);
        ASSERT_TRUE(f.Open(CString(path), CFile::modeRead));
        EXPECT_EQ(f.IsUnicode(), c.unicode);
        EXPECT_EQ(f.IsSwapped(), c.swapped);
    }
}

TEST(FileUni, LengthsPositionsAndCutting) {
    QTemporaryDir dir;
    QString ansi = dir.filePath(QStringLiteral("a.txt")), wide = dir.filePath(QStringLiteral("w.txt"));
    WriteBytes(ansi, "previous content longer than ten");
    WriteBytes(wide, QByteArray("\xFF\xFE", 2) + Iconv(QStringLiteral("previous content longer"), "UTF-16LE"));
    // The same steps run on both forms: positions and lengths agree, and only the byte counts
    // differ.
    for (const QString& path : {ansi, wide}) {
        CFileUni f;
        ASSERT_TRUE(f.Open(CString(path), kReadWrite));
        // Position 0 is the first character after the mark, so the write below leaves the mark in
        // place.
        f.SeekToBegin();
        EXPECT_EQ(f.GetPosition(), 0);
        // WriteString returns bytes, unlike the calls around it: ten characters give 20 in the
        // UTF-16 file and 10 in the ANSI one.
        EXPECT_EQ(f.WriteString(CString(u"0123456789")), f.IsUnicode() ? 20 : 10);
        // Writing does not shorten the file; the old texts have 32 and 23 characters, and their
        // tails go only with this cut.
        f.SetLength(10);
        EXPECT_EQ(f.GetLength(), 10);
        EXPECT_EQ(f.Seek(3, CFile::begin), 3);
        CString s;
        EXPECT_EQ(f.ReadString(&s, 4), 4);
        EXPECT_EQ(s, "3456");
        // Without a target string, or with a count of 0, nothing is read and the result is 0.
        EXPECT_EQ(f.ReadString(nullptr, 4), 0);
        EXPECT_EQ(f.ReadString(&s, 0), 0);
        f.Close();
    }
    EXPECT_EQ(ReadBytes(ansi).size(), 10);
    // Two bytes of mark and ten characters of two bytes each.
    EXPECT_EQ(ReadBytes(wide).size(), 22);
}

TEST(FileUni, MultibyteAnsiNeverCutsACharacter) {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("jp.txt"));
    const QString text = QStringLiteral("a\u30e9\u30d9\u30ebz");
    WriteBytes(path, Iconv(text, "CP932")); // 1 + 2 + 2 + 2 + 1 bytes
    CFileUni f;
    f.SetCodePage(932);
    ASSERT_TRUE(f.Open(CString(path), kReadWrite));
    CString s;
    // Two bytes would take "a" and the first half of the next character. The read stops after one
    // byte and leaves the position there, so the next read starts on a whole character.
    EXPECT_EQ(f.ReadString(&s, 2), 1); // the second byte would split a character
    EXPECT_EQ(s, "a");
    EXPECT_EQ(f.GetPosition(), 1);
    // From position 1, three bytes hold one double-byte character and half of another; only the
    // two bytes of the first are taken.
    EXPECT_EQ(f.ReadString(&s, 3), 2);
    EXPECT_EQ(s.qstr(), QStringLiteral("\u30e9"));

    // A value of 3 characters that takes 6 bytes is written whole and the cut keeps it whole.
    f.SeekToBegin();
    const CString value(QStringLiteral("\u5370\u5237\u5370"));
    EXPECT_EQ(f.WriteString(value), 6);
    // The 3 passed here counts characters. The file keeps the 6 bytes they take and loses the last
    // 2 of its former 8.
    f.SetLength(value.GetLength());
    f.Close();
    EXPECT_EQ(ReadBytes(path), Iconv(value.qstr(), "CP932"));
}

TEST(FileUni, ConvertedOpenKeepsWritesInMemory) {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("c.txt"));
    WriteBytes(path, Iconv(QStringLiteral("caf\u00e9"), "CP1252"));
    {
        CFileUni f;
        // The last argument asks for conversion: the four ANSI bytes are then seen as UTF-16 text
        // of four characters, two bytes each.
        ASSERT_TRUE(f.Open(CString(path), kReadWrite, nullptr, TRUE));
        EXPECT_TRUE(f.IsUnicode());
        EXPECT_EQ(f.GetCharSize(), 2);
        EXPECT_EQ(f.GetLength(), 4);
        f.SeekToEnd();
        // Six characters of two bytes each in the image, which grows from 4 to 10 characters.
        EXPECT_EQ(f.WriteString(CString(QStringLiteral(" cr\u00e8me"))), 12);
        EXPECT_EQ(f.GetLength(), 10);
        f.SeekToBegin();
        CString text;
        EXPECT_EQ(f.ReadString(&text, 10), 10);
        EXPECT_EQ(text.qstr(), QStringLiteral("caf\u00e9 cr\u00e8me"));
    } // the writes lived in the memory image only
    // Read only after the block has destroyed the file object, so a write-back on closing would
    // show up here.
    EXPECT_EQ(ReadBytes(path), Iconv(QStringLiteral("caf\u00e9"), "CP1252"));
    // Puts the ten-character text on disk for the read-only half, where neither the write nor the
    // cut may change the length of 10.
    WriteBytes(path, Iconv(QStringLiteral("caf\u00e9 cr\u00e8me"), "CP1252"));

    CFileUni ro;
    ASSERT_TRUE(ro.Open(CString(path), CFile::modeRead, nullptr, TRUE));
    ro.SeekToEnd();
    EXPECT_EQ(ro.WriteString(CString(u"!")), 0); // opened for reading: nothing written, and said so
    ro.SetLength(3);                              // nor cut when the image is closed
    EXPECT_EQ(ro.GetLength(), 10);
    ro.Close();
    EXPECT_EQ(ReadBytes(path), Iconv(QStringLiteral("caf\u00e9 cr\u00e8me"), "CP1252"));
}

TEST(FileUni, FileExistence) {
    QTemporaryDir dir;
    WriteBytes(dir.filePath(QStringLiteral("Qn.ini")), "x");
    // A folder counts as existing too.
    EXPECT_TRUE(CFileEnum::IsFileExist(CString(dir.path())));
    EXPECT_TRUE(CFileEnum::IsFileExist(CString(dir.filePath(QStringLiteral("Qn.ini")))));
    // The name on disk is Qn.ini, so the lookup must ignore case even where the file system does
    // not.
    EXPECT_TRUE(CFileEnum::IsFileExist(CString(dir.filePath(QStringLiteral("QN.INI")))));
    EXPECT_TRUE(CFileEnum::IsFileExist(CString(dir.filePath(QStringLiteral("*.ini")))));
    EXPECT_TRUE(CFileEnum::IsFileExist(CString(dir.filePath(QStringLiteral("Q?.*")))));
    // A backslash is taken as a path separator as well as a slash.
    EXPECT_TRUE(CFileEnum::IsFileExist(CString(dir.path() + QStringLiteral("\\Qn.ini"))));
    EXPECT_FALSE(CFileEnum::IsFileExist(CString(dir.filePath(QStringLiteral("*.lab")))));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("empty")));
    // In an empty folder "*" and "*.*" still match, as they do under Windows through the folder's
    // own dot entries. A narrower pattern such as "*.ini" finds nothing, and neither does "*" in a
    // folder that is missing.
    EXPECT_TRUE(CFileEnum::IsFileExist(CString(dir.path() + QStringLiteral("\\empty\\*"))));
    EXPECT_TRUE(CFileEnum::IsFileExist(CString(dir.filePath(QStringLiteral("empty/*.*")))));
    EXPECT_FALSE(CFileEnum::IsFileExist(CString(dir.filePath(QStringLiteral("empty/*.ini")))));
    EXPECT_FALSE(CFileEnum::IsFileExist(CString(dir.filePath(QStringLiteral("missing/*")))));
    EXPECT_FALSE(CFileEnum::IsFileExist(nullptr));
    EXPECT_FALSE(CFileEnum::IsFileExist(u""));

    // Created only now, so that the trace is switched on just for the one lookup whose message is
    // checked; it goes off again when the test ends.
    TraceCapture capture;
    EXPECT_FALSE(CFileEnum::IsFileExist(CString(dir.filePath(QStringLiteral("missing.lab")))));
    QString text = capture.Text();
    // Error 2 is the Windows code for a file that was not found, so the message must carry it on
    // other platforms too.
    EXPECT_TRUE(text.contains(QStringLiteral("CFileEnum::IsFileExist : ") + dir.filePath(QStringLiteral("missing.lab")) +
                              QStringLiteral(" Invalid File Handle. Get Last Error reports 2")))
        << text.toStdString();
}

namespace {
// Taking the low byte is right for ASCII and for U+00A0 to U+00FF, where CP1252 agrees with
// Unicode. A sample with another character from the range 0x80 to 0x9F needs a case of its own,
// like the euro sign.
QByteArray Cp1252(const QString& text) {
    QByteArray out;
    for (QChar c : text) {
        switch (c.unicode()) {
        case 0x20AC: out.append(char(0x80)); break; // euro sign
        default: out.append(char(c.unicode() & 0xFF)); break;
        }
    }
    return out;
}
} // namespace

// Short value files of a Western station, written in CP1252 without a mark: a temperature, a
// price, a diameter. Each is a whole text of an even byte count; none of them is UTF-16, yet
// read as 16-bit units they would pass the statistics test ("10\u00b0C" as U+3031 U+43B0).
TEST(FileUni, ShortCp1252ValueFilesStayAnsi) {
    // The blank at the end of the second euro sample brings it to four bytes, 32 30 80 20. New
    // samples must also have an even length.
    const char16_t* texts[] = {u"10\u00b0C", u"+4\u00b0C", u"12,5\u00b0C", u"\u20ac 9,99", u"20\u20ac ",
                               u"\u00d8 10", u"caf\u00e9"};
    QTemporaryDir dir;
    for (const char16_t* t : texts) {
        const QString text = QString::fromUtf16(t);
        SCOPED_TRACE(text.toStdString());
        const QByteArray bytes = Cp1252(text);
        ASSERT_EQ(bytes.size() % 2, 0);
        const QString path = dir.filePath(QStringLiteral("v.txt"));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        CFileUni f;
        // Set explicitly so that byte 0x80 decodes to the euro sign whatever the default code page
        // is.
        f.SetCodePage(1252);
        ASSERT_TRUE(f.Open(CString(path), CFile::modeRead));
        EXPECT_FALSE(f.IsUnicode());
        CString read;
        // CP1252 has one byte per character, so the length in bytes is also the number of
        // characters to read.
        f.ReadString(&read, int(f.GetLength()));
        EXPECT_EQ(read.qstr(), text);
    }
}
