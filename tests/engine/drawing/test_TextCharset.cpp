// Character sets of text runs: the re-reading of a run's text in its font's code page for
// measuring and drawing, and the ANSI text handed to drivers; no character is ever split.
#include "drawing/CDrawString.h"
#include "drawing/TextCharset.h"

#include "platform/foundation/CodePage.h"

#include <gtest/gtest.h>

namespace {

// Runs a test under an ANSI code page and puts the previous one back.
struct AnsiScope {
    UINT saved;
    explicit AnsiScope(UINT cp) : saved(marlo::GetAnsiCodePage()) { marlo::SetAnsiCodePage(cp); }
    ~AnsiScope() { marlo::SetAnsiCodePage(saved); }
};

} // namespace

TEST(TextCharset, TextIsReReadInTheCodePageOfItsCharacterSet)
{
    AnsiScope ansi(1252);
    const CString typed(u"Ab\u00C0\u00E9 \u20AC");
    // ANSI, OEM and symbol sets leave the text as stored.
    for (BYTE set : {BYTE(0), BYTE(2), BYTE(255)})
        EXPECT_EQ(CDrawString::ConvertForCharset(typed, set), typed) << int(set);
    // Cyrillic: the bytes C0 E9 of code page 1252 are re-read as 1251's А й; ASCII stays.
    EXPECT_EQ(CDrawString::ConvertForCharset(typed, 204), CString(u"Ab\u0410\u0439 \u0402"));
    // Greek: C0 is ΐ in 1253.
    EXPECT_EQ(CDrawString::ConvertForCharset(CString(u"\u00C0"), 161), CString(u"\u0390"));
}

TEST(TextCharset, CharactersOutsideTheAnsiCodePageAreNeverSplit)
{
    AnsiScope ansi(1252);
    // A Cyrillic letter, a CJK ideograph and a character beyond the basic plane (a surrogate
    // pair) are no single ANSI bytes: each is copied whole, in place, between converted stretches.
    const CString mixed(u"\u00C0\u0416\u4E2D\U0001F600\u00C0");
    const CString out = CDrawString::ConvertForCharset(mixed, 204);
    EXPECT_EQ(out, CString(u"\u0410\u0416\u4E2D\U0001F600\u0410"));
    // Double-byte sets: a stretch of two ANSI bytes that form one double-byte character is
    // read as that character; a lone lead byte at the end of a stretch never swallows the
    // character after it.
    const CString sjis = CDrawString::ConvertForCharset(CString(u"\u0082\u00A0x\U0001F600"), 128);
    EXPECT_TRUE(sjis.qstr().endsWith(QString::fromUtf16(u"\U0001F600")));
    EXPECT_FALSE(sjis.qstr().contains(QChar(0xD83D)) && !sjis.qstr().contains(QString::fromUtf16(u"\U0001F600")));
}

TEST(TextCharset, DriverTextKeepsWholeCharacters)
{
    {
        AnsiScope ansi(1252);
        EXPECT_EQ(TextForDriver(CString(u"A\u00E9\u20AC")), QByteArray("A\xE9\x80"));
        // Characters the code page cannot hold become one '?' each, a surrogate pair included.
        EXPECT_EQ(TextForDriver(CString(u"a\U0001F600b\u0416")), QByteArray("a?b?"));
    }
    {
        AnsiScope ansi(932);
        EXPECT_EQ(TextForDriver(CString(u"\u65E5\u672C")), QByteArray("\x93\xFA\x96\x7B"));
    }
}

TEST(TextCharset, LoneSurrogatesCostOnlyThemselves)
{
    for (UINT cp : {1252u, 932u}) {
        AnsiScope ansi(cp);
        EXPECT_EQ(TextForDriver(CString(u"a\xD83D" u"b")), QByteArray("a?b")) << cp;
        EXPECT_EQ(TextForDriver(CString(u"a\xDE00" u"b")), QByteArray("a?b")) << cp;
        EXPECT_EQ(TextForDriver(CString(u"a\xD83D")), QByteArray("a?")) << cp;
    }
}
