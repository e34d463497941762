/*
 * Compares code page conversion with the iconv command, run as a separate process, and then pins
 * the Win32 buffer rules with small literal cases. In the first two tests the text goes to iconv
 * as UTF-16LE, and the bytes that come back are both the expected encoding and the input for
 * decoding. The tests therefore need an iconv program on the path that knows the names
 * CodePageName returns.
 */
#include "platform/system/TextConversion.h"
#include "platform/system/SysErrors.h"

#include "platform/system/TestUtil.h"

#include <gtest/gtest.h>

#include <QtCore/QProcess>

using namespace testutil;

namespace {

// What iconv(1) makes of some bytes.
QByteArray Iconv(const QByteArray& from, const QByteArray& to, const QByteArray& input) {
    QProcess p;
    p.start(QStringLiteral("iconv"), {"-f", QString::fromLatin1(from), "-t", QString::fromLatin1(to)});
    p.write(input);
    // Closing the channel signals end of input; without it iconv would go on waiting for more and
    // the wait below would time out.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    // A non-fatal check: the output is returned even after a failure, so callers still compare
    // whatever arrived.
    EXPECT_EQ(p.exitCode(), 0) << from.constData() << " -> " << to.constData();
    return p.readAllStandardOutput();
}

// A text must be fully representable in its code page, since iconv exits with an error on a
// character it cannot convert. It must also end in a NUL, which is how its length is found.
struct Sample {
    UINT cp;
    const char16_t* text;
};
const Sample kSamples[] = {
    {1250, u"P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd k\u016f\u0148 \u00fap\u011bl \u0141\u00f3d\u017a \u2013"},
    {1251, u"\u0421\u044a\u0435\u0448\u044c \u0436\u0435 \u0435\u0449\u0451 \u0402"},
    {1252, u"Caf\u00e9 na\u00efve fa\u00e7ade \u20ac \u0153 \u2122 \u00df"},
    {1253, u"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac \u0386\u0388 \u03b1\u03b2\u03b3 \u03ce"},
    {1254, u"T\u00fcrk\u00e7e \u0131\u011f\u00fc\u015f\u00f6\u00e7 \u0130\u011e"},
    {1255, u"\u05e2\u05d1\u05e8\u05d9\u05ea \u05e9\u05dc\u05d5\u05dd \u20aa"},
    {1256, u"\u0627\u0644\u0639\u0631\u0628\u064a\u0629 \u0645\u0631\u062d\u0628\u0627 \u06a9"},
    {1257, u"Lietuvi\u0173 \u0105\u010d\u0119\u0117\u012f\u0161\u0173\u016b\u017e \u0101 \u0113"},
    {1258, u"Ti\u1ebfng Vi\u1ec7t \u0111 \u01a1 \u01b0"},
    {932, u"\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8 \uff76\uff80\uff76\uff85 \u2460"},
    {936, u"\u4e2d\u6587\u7b80\u4f53\u5b57 \u6c49\u8bed"},
    {949, u"\ud55c\uad6d\uc5b4 \ud14d\uc2a4\ud2b8"},
    {950, u"\u4e2d\u6587\u7e41\u9ad4\u5b57 \u6f22\u8a9e"},
    {874, u"\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22 \u0e51\u0e52\u0e53"},
    {CP_UTF8, u"Gr\u00fc\u00dfe \U0001F642 \u65e5\u672c"},
};

TEST(TextConversionTest, CodePagesAgreeWithIconv) {
    for (const Sample& s : kSamples) {
        const QString text = QString::fromUtf16(s.text);
        const QByteArray name = marlo::CodePageName(s.cp);
        SCOPED_TRACE(name.toStdString());
        // No byte order mark: with the byte order named explicitly, iconv would treat it as a
        // character to convert.
        const QByteArray expected = Iconv("UTF-16LE", name, Utf16Le(text, false));
        ASSERT_FALSE(expected.isEmpty());

        // wide to multi-byte: size query, then the bytes
        const int need = WideCharToMultiByte(s.cp, 0, s.text, int(text.size()), nullptr, 0, nullptr, nullptr);
        // The length is passed explicitly, so no NUL is counted and the size must equal iconv's
        // output exactly.
        ASSERT_EQ(need, expected.size());
        QByteArray ours(need, '\0');
        ASSERT_EQ(WideCharToMultiByte(s.cp, 0, s.text, int(text.size()), ours.data(), need, nullptr, nullptr), need);
        EXPECT_EQ(ours, expected);

        // multi-byte to wide, against iconv's decoding of the same bytes
        const QByteArray back = Iconv(name, "UTF-16LE", expected);
        const int units = MultiByteToWideChar(s.cp, MB_ERR_INVALID_CHARS, expected.constData(), int(expected.size()), nullptr, 0);
        // Units are 16 bits wide, hence twice their number in bytes.
        ASSERT_EQ(units * 2, back.size());
        std::vector<char16_t> wide(static_cast<size_t>(units));
        ASSERT_EQ(MultiByteToWideChar(s.cp, 0, expected.constData(), int(expected.size()), wide.data(), units), units);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(wide.data()), units * 2), back);

        // cut to every length: whole characters only, the longest that fit
        for (int limit = 0; limit <= int(expected.size()); ++limit) {
            char buf[128];
            // The capacity is limit + 1 because the NUL takes one byte, which the buf[n] check
            // below confirms. In code page 932 the sample starts with two-byte characters, so a
            // limit of 3 must yield 2 bytes, not half of the second character.
            const int n = marlo::WideToMultiByteTruncated(CString(text), buf, limit + 1, s.cp);
            ASSERT_LE(n, limit);
            bool invalid = false;
            // Decoding the cut bytes exposes a split character, which would be flagged as invalid.
            const QString decoded = marlo::DecodeCodePage(buf, size_t(n), s.cp, &invalid);
            EXPECT_FALSE(invalid) << "limit " << limit;
            EXPECT_EQ(buf[n], 0);
            EXPECT_TRUE(expected.startsWith(QByteArray(buf, n))) << "limit " << limit;
            // one more character would not have fitted
            qsizetype used = 0;
            // used receives the number of UTF-16 units consumed, which shows where the cut fell in
            // the source text.
            marlo::EncodeCodePageTruncated(text, size_t(limit), s.cp, nullptr, &used);
            if (used < text.size()) {
                // A surrogate pair is taken as one step. In the UTF-8 sample with limit 10, the
                // first 6 units take 8 bytes; the emoji adds 2 units and 4 bytes, and 12 exceeds
                // 10.
                const qsizetype next = used + (text[used].isHighSurrogate() ? 2 : 1);
                EXPECT_GT(marlo::EncodeCodePage(text.left(next), s.cp).size(), limit) << "limit " << limit;
            }
        }
    }
}

// ASCII text, which is copied where the code page keeps it as it is, converts as iconv does in
// every code page, those that write it otherwise (UTF-16) included.
TEST(TextConversionTest, AsciiAgreesWithIconv) {
    QString ascii;
    // Runs from 1 to 0x7F, 127 characters with the NUL left out; the UTF-16 pages turn them into
    // 254 bytes.
    for (char16_t c = 1; c < 0x80; ++c) ascii += QChar(c);
    std::vector<UINT> pages{CP_UTF16LE, CP_UTF16BE, 20127, 28591, 437, 850, 866};
    for (const Sample& s : kSamples) pages.push_back(s.cp);
    for (UINT cp : pages) {
        const QByteArray name = marlo::CodePageName(cp);
        SCOPED_TRACE(name.toStdString());
        const QByteArray expected = Iconv("UTF-16LE", name, Utf16Le(ascii, false));
        // Starts as true so that the check below passes only if the call itself clears it; invalid
        // is set up the same way.
        bool lossy = true;
        EXPECT_EQ(marlo::EncodeCodePage(ascii, cp, &lossy), expected);
        EXPECT_FALSE(lossy);
        bool invalid = true;
        EXPECT_EQ(marlo::DecodeCodePage(expected.constData(), size_t(expected.size()), cp, &invalid), ascii);
        EXPECT_FALSE(invalid);
    }
}

TEST(TextConversionTest, WindowsBufferRules) {
    // The CP_ACP case below relies on this: its expected byte 0xE9 is the 1252 encoding.
    EXPECT_EQ(GetACP(), 1252u);
    // -1: the NUL is converted and counted
    char out[16];
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"caf\u00e9", -1, out, 16, nullptr, nullptr), 5);
    // The explicit length of 5 brings the terminating NUL into the comparison.
    EXPECT_EQ(QByteArray(out, 5), QByteArray("caf\xE9\0", 5));
    char16_t wide[16];
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "caf\xE9", -1, wide, 16), 5);
    EXPECT_EQ(QString::fromUtf16(wide), QString::fromUtf16(u"caf\u00e9"));
    // too small: nothing, ERROR_INSUFFICIENT_BUFFER
    EXPECT_EQ(WideCharToMultiByte(1252, 0, u"abcdef", 6, out, 3, nullptr, nullptr), 0);
    // Read straight after the failing call, before another call can replace the error.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abcdef", 6, wide, 3), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // characters the code page lacks: the default character, and the caller is told
    BOOL used = FALSE;
    // U+65E5 has no place in 1252, so "#" stands in for it and used becomes true, while the count
    // stays at 3.
    EXPECT_EQ(WideCharToMultiByte(1252, 0, u"a\u65e5b", 3, out, 16, "#", &used), 3);
    EXPECT_EQ(QByteArray(out, 3), QByteArray("a#b"));
    EXPECT_TRUE(used);
    // invalid input when asked to refuse it
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, wide, 16), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
    // The same bytes without the flag succeed: the bad byte becomes one U+FFFD, giving 2 units.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xFF", 2, wide, 16), 2);
    EXPECT_EQ(wide[1], 0xFFFD);
    // An unknown code page is refused as a bad parameter, even though the input is plain ASCII.
    EXPECT_EQ(MultiByteToWideChar(12345, 0, "a", 1, wide, 16), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

} // namespace
