/*
 * Pins down how strings are cut, searched, formatted, case-mapped, edited and converted to bytes.
 * Many checks run a table of rows through the same calls, so a new edge case there needs just one
 * more row. Out-of-range arguments are a recurring subject: extraction and editing clamp them,
 * whereas searching answers -1. Editing calls change the string in place and return a count, a new
 * length or the string itself, depending on the call.
 */
#include "platform/foundation/CString.h"
#include "platform/foundation/CodePage.h"

#include <gtest/gtest.h>

TEST(CString, Extraction) {
    CString s(_T("abcdef"));
    EXPECT_EQ(s.Mid(2, 2), _T("cd"));
    // A negative start becomes 0 and the count stays 2, so the result is ab rather than empty.
    EXPECT_EQ(s.Mid(-3, 2), _T("ab"));
    EXPECT_EQ(s.Mid(10), _T(""));
    EXPECT_EQ(s.Left(-1), _T(""));
    EXPECT_EQ(s.Right(99), _T("abcdef"));
    EXPECT_EQ(s.Find(_T('z')), -1);
    EXPECT_EQ(s.Find(_T("cd"), 1), 2);
}

TEST(CString, Format) {
    CString s;
    s.Format(_T("%d,%d,%d %s %05.1f %x %c%%"), 1, -2, 300, CString(_T("t")), 3.14159, 255u, _T('Z'));
    EXPECT_EQ(s, _T("1,-2,300 t 003.1 ff Z%"));
}

TEST(CString, ExtractionTable) {
    const CString s(_T("abcdef"));
    struct { int first, count; const char16_t* expected; } mids[] = {
        {2, 2, u"cd"}, {-3, 2, u"ab"}, {10, 1, u""}, {4, 10, u"ef"}, {0, -1, u""}, {6, 1, u""}, {0, 6, u"abcdef"},
    };
    for (auto& r : mids) EXPECT_EQ(s.Mid(r.first, r.count), r.expected) << r.first << "," << r.count;
    struct { int n; const char16_t* mid; const char16_t* left; const char16_t* right; } ends[] = {
        {-1, u"abcdef", u"", u""}, {0, u"abcdef", u"", u""}, {3, u"def", u"abc", u"def"},
        {6, u"", u"abcdef", u"abcdef"}, {99, u"", u"abcdef", u"abcdef"},
    };
    for (auto& r : ends) {
        EXPECT_EQ(s.Mid(r.n), r.mid) << r.n;
        EXPECT_EQ(s.Left(r.n), r.left) << r.n;
        EXPECT_EQ(s.Right(r.n), r.right) << r.n;
    }
    EXPECT_EQ(CString(_T("123abc")).SpanIncluding(_T("0123456789")), _T("123"));
    EXPECT_EQ(CString(_T("abc;def")).SpanExcluding(_T(";,")), _T("abc"));
}

TEST(CString, FindFromAnIndex) {
    const CString s(_T("abcabc"));
    // Start 2 skips the first b at 1 and finds the one at 4. Unlike Mid, Find does not clamp:
    // starts of -1 and 99 both give -1.
    struct { TCHAR ch; int start; int expected; } chars[] = {
        {u'b', 0, 1}, {u'b', 2, 4}, {u'b', 5, -1}, {u'b', -1, -1}, {u'b', 99, -1}, {u'z', 0, -1},
    };
    for (auto& r : chars) EXPECT_EQ(s.Find(r.ch, r.start), r.expected) << r.start;
    struct { const char16_t* sub; int start; int expected; } subs[] = {
        {u"bc", 0, 1}, {u"bc", 2, 4}, {u"bc", 5, -1}, {u"", 3, 3}, {u"", 6, 6}, {u"bc", 7, -1}, {u"bc", -2, -1},
        {u"abcabcx", 0, -1},
    };
    for (auto& r : subs) EXPECT_EQ(s.Find(r.sub, r.start), r.expected) << r.start;
    EXPECT_EQ(s.ReverseFind(u'a'), 3);
    EXPECT_EQ(s.ReverseFind(u'z'), -1);
    EXPECT_EQ(s.FindOneOf(_T("xc")), 2);
    EXPECT_EQ(s.FindOneOf(_T("xy")), -1);
}

TEST(CString, FormatConversions) {
    struct Row {
        CString got;
        const char16_t* expected;
    } rows[] = {
        {CString::Formatted(_T("%d|%i"), -1, 7), u"-1|7"},
        {CString::Formatted(_T("[%5d][%-5d][%05d][%+d]"), 42, 42, -42, 5), u"[   42][42   ][-0042][+5]"},
        {CString::Formatted(_T("%u"), 4294967295u), u"4294967295"},
        {CString::Formatted(_T("%x %X %08X %#x"), 255, 255, 0xBEEFu, 255), u"ff FF 0000BEEF 0xff"},
        {CString::Formatted(_T("%ld %I64d %lld"), 123456L, LONGLONG(-9000000000), 1LL << 40),
         u"123456 -9000000000 1099511627776"},
        {CString::Formatted(_T("%hd"), 70000), u"4464"},
        {CString::Formatted(_T("%s|%s|%-4s|%.1s|%4s"), CString(_T("ab")), _T("wide"), _T("ab"), _T("ab"), _T("ab")),
         u"ab|wide|ab  |a|  ab"},
        {CString::Formatted(_T("%c%c"), _T('\u00E9'), 'x'), u"\u00E9x"},
        {CString::Formatted(_T("%f %.2f %.0f %8.3f"), 1.5, 3.14159, 2.5, -1.0), u"1.500000 3.14 2   -1.000"},
        {CString::Formatted(_T("%g %g %e"), 0.0001, 100000.0, 12345.678), u"0.0001 100000 1.234568e+04"},
        {CString::Formatted(_T("100%% %d%%"), 5), u"100% 5%"},
    };
    // Some rows need working out: %hd keeps the low 16 bits, so 70000 - 65536 = 4464; %.0f turns
    // the tie 2.5 into the even 2; %05d counts the sign in its width, giving -0042.
    for (auto& r : rows) EXPECT_EQ(r.got, r.expected);
    CString a(_T("x="));
    a.AppendFormat(_T("%d"), 3);
    EXPECT_EQ(a, _T("x=3"));
}

TEST(CString, CaseMappingOfNonAsciiLetters) {
    struct { const char16_t* in; const char16_t* upper; const char16_t* lower; } rows[] = {
        {u"\u00E4\u00F6\u00FC \u00E9 \u00F8", u"\u00C4\u00D6\u00DC \u00C9 \u00D8", u"\u00E4\u00F6\u00FC \u00E9 \u00F8"},
        {u"\u041F\u0440\u0438\u0432\u0435\u0442", u"\u041F\u0420\u0418\u0412\u0415\u0422", u"\u043F\u0440\u0438\u0432\u0435\u0442"},
        {u"\u03A3\u03B1", u"\u03A3\u0391", u"\u03C3\u03B1"},
        // One character in, one out: the sharp s keeps its place.
        {u"stra\u00DFe", u"STRA\u00DFE", u"stra\u00DFe"},
    };
    for (auto& r : rows) {
        CString u(r.in), l(r.in);
        // MakeUpper and MakeLower change the string they are called on, so each gets its own copy
        // of the input.
        EXPECT_EQ(u.MakeUpper(), r.upper);
        EXPECT_EQ(l.MakeLower(), r.lower);
        EXPECT_EQ(u.GetLength(), CString(r.in).GetLength());
    }
    EXPECT_EQ(CString(_T("\u00E4b")).CompareNoCase(_T("\u00C4B")), 0);
    // Case folding is what puts a before B; by code unit a is 0x61 and B is 0x42, which would
    // reverse the result.
    EXPECT_LT(CString(_T("a")).CompareNoCase(_T("B")), 0);
    EXPECT_GT(CString(_T("b")).Compare(_T("B")), 0);
}

TEST(CString, TokenizeTrimAndEdits) {
    const CString src(_T("  a, b,,c "));
    CString got;
    int pos = 0;
    // pos is tested after each call because the last token, c, still comes with a valid pos; the
    // call after it sets -1. Neighbouring delimiters count as one, so the two commas yield no
    // empty token.
    for (CString t = src.Tokenize(_T(" ,"), pos); pos != -1; t = src.Tokenize(_T(" ,"), pos)) got += t + _T("|");
    EXPECT_EQ(got, _T("a|b|c|"));

    struct { const char16_t* in; const char16_t* set; const char16_t* left; const char16_t* right; const char16_t* both; } trims[] = {
        {u" xxhixx ", u" x", u"hixx ", u" xxhi", u"hi"},
        {u"xxx", u"x", u"", u"", u""},
        {u"hi", u"", u"hi", u"hi", u"hi"},
    };
    for (auto& r : trims) {
        EXPECT_EQ(CString(r.in).TrimLeft(r.set), r.left);
        EXPECT_EQ(CString(r.in).TrimRight(r.set), r.right);
        EXPECT_EQ(CString(r.in).Trim(r.set), r.both);
    }
    EXPECT_EQ(CString(_T("\t hi \r\n")).Trim(), _T("hi"));
    EXPECT_EQ(CString(_T("xxhixx")).Trim(_T('x')), _T("hi"));

    CString s(_T("aaa"));
    EXPECT_EQ(s.Replace(_T("a"), _T("bb")), 3);
    EXPECT_EQ(s, _T("bbbbbb"));
    EXPECT_EQ(s.Remove(u'b'), 6);
    EXPECT_TRUE(s.IsEmpty());
    s = _T("mid");
    // Index 99 is clamped to the end and -1 to the front; the results 4 and 5 are the new lengths.
    EXPECT_EQ(s.Insert(99, _T("!")), 4);
    EXPECT_EQ(s.Insert(-1, u'>'), 5);
    EXPECT_EQ(s, _T(">mid!"));
    EXPECT_EQ(s.Delete(1, 99), 1);
    EXPECT_EQ(s, _T(">"));
}

TEST(CString, AnsiAndUtf8Conversions) {
    // ToAnsi and FromAnsi take no code page, so it must be set first. In 1252 the euro sign is the
    // single byte 0x80, while UTF-8 below needs three.
    marlo::SetAnsiCodePage(1252);
    const CString s(_T("caf\u00E9 \u20AC"));
    EXPECT_EQ(s.ToAnsi(), QByteArray("caf\xE9 \x80"));
    EXPECT_EQ(CString::FromAnsi("caf\xE9 \x80"), s);
    bool lossy = false;
    // Code page 1252 has no Cyrillic letters, so the character becomes a question mark and the
    // flag is set.
    EXPECT_EQ(CString(_T("\u0416")).ToAnsi(&lossy), QByteArray("?"));
    EXPECT_TRUE(lossy);
    EXPECT_EQ(s.ToUtf8(), "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(CString::FromUtf8(s.ToUtf8()), s);
}
