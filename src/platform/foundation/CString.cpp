/*
 * Implements a printf-style formatter and the UTF-16 string operations built on a QString. Format
 * arguments arrive as tagged values. FormatV parses the format text once from left to right, takes
 * arguments in order and converts each through the argAs helpers, so a mismatched type yields a
 * fallback value rather than a misread argument. The string methods clamp or reject bad indexes
 * before touching m_str and mostly treat a null pointer as empty text. The one piece of shared
 * state is the resource loader pointer, which has to be installed before LoadString can succeed.
 */
#include "platform/foundation/CString.h"

#include "platform/foundation/CodePage.h"

#include <cmath>
#include <cstdio>
#include <ostream>

namespace marlo {

// A null string is retagged as a null Pointer, which is how argAsText later knows to print
// "(null)" instead of empty text.
FormatArg::FormatArg(const char16_t* v) : kind(Text), text(v ? QString::fromUtf16(v) : QString()) {
    if (!v) { kind = Pointer; p = nullptr; }
}
// The bytes are copied undecoded and become UTF-16 only if a string conversion asks for them. Null
// is retagged as in the char16_t overload.
FormatArg::FormatArg(const char* v) : kind(Narrow), narrow(v ? v : "") {
    if (!v) { kind = Pointer; p = nullptr; }
}
FormatArg::FormatArg(const CString& v) : kind(Text), text(v.qstr()) {}

namespace {

// Gives any argument a text form for %s, so a number passed to %s prints as a number. A null
// pointer prints "(null)", while a non-null one gives empty text because its target type is
// unknown.
QString argAsText(const FormatArg& a) {
    switch (a.kind) {
    case FormatArg::Text: return a.text;
    case FormatArg::Narrow: return QString::fromUtf8(a.narrow.data(), qsizetype(a.narrow.size()));
    case FormatArg::Pointer: return a.p ? QString() : QStringLiteral("(null)");
    case FormatArg::Int: return QString::number(a.i);
    case FormatArg::UInt: return QString::number(a.u);
    case FormatArg::Double: return QString::number(a.d);
    }
    return QString();
}

// Integer view for %d, %x, %c and the * width and precision. A UInt keeps its bit pattern, so the
// unsigned conversions can cast it back unchanged; text counts as 0.
int64_t argAsInt(const FormatArg& a) {
    switch (a.kind) {
    case FormatArg::Int: return a.i;
    case FormatArg::UInt: return int64_t(a.u);
    case FormatArg::Double: return int64_t(a.d);
    case FormatArg::Pointer: return int64_t(reinterpret_cast<intptr_t>(a.p));
    default: return 0;
    }
}

// Floating view for the %f family: integers are converted, while text and pointers count as 0.
double argAsDouble(const FormatArg& a) {
    switch (a.kind) {
    case FormatArg::Double: return a.d;
    case FormatArg::Int: return double(a.i);
    case FormatArg::UInt: return double(a.u);
    default: return 0;
    }
}

// Pads a converted field to its width.
void pad(QString& out, const QString& body, int width, bool left, QChar fill = u' ') {
    // Width is a minimum, so a body that already fills it is written whole. Width 5 with body
    // "abc" gives n = 2 fill characters. Left alignment fills with spaces whatever the fill
    // argument is.
    int n = width - int(body.size());
    if (n <= 0) { out += body; return; }
    if (left) { out += body; out += QString(n, u' '); return; }
    out += QString(n, fill);
    out += body;
}

} // namespace

// Walks the format by index: plain characters are copied, and each % is read as flags, width,
// precision, size prefix and conversion, in that order. A * consumes an argument before the value
// does, so "%*.*f" takes width, precision and then the number.
QString FormatV(const QString& fmt, const FormatArg* args, size_t count) {
    QString out;
    out.reserve(fmt.size() + 16);
    size_t next = 0;
    const qsizetype n = fmt.size();
    // Stands in for arguments the caller did not supply: a missing %d prints 0, and so does a
    // missing %s. It is static because take returns a reference to it.
    static const FormatArg none(0);
    auto take = [&]() -> const FormatArg& { return next < count ? args[next++] : none; };
    for (qsizetype i = 0; i < n; ++i) {
        QChar c = fmt[i];
        if (c != u'%') { out += c; continue; }
        if (i + 1 < n && fmt[i + 1] == u'%') { out += u'%'; ++i; continue; }
        qsizetype j = i + 1;
        bool left = false, plus = false, space = false, alt = false, zero = false;
        for (; j < n; ++j) {
            QChar f = fmt[j];
            if (f == u'-') left = true;
            else if (f == u'+') plus = true;
            else if (f == u' ') space = true;
            else if (f == u'#') alt = true;
            else if (f == u'0') zero = true;
            else break;
        }
        int width = 0;
        // A negative * width means left alignment with the absolute width, as in C: -6 acts like
        // "%-6".
        if (j < n && fmt[j] == u'*') { width = int(argAsInt(take())); if (width < 0) { left = true; width = -width; } ++j; }
        else while (j < n && fmt[j].isDigit()) width = width * 10 + (fmt[j++].unicode() - '0');
        // -1 means no precision was given. That differs from 0, which a bare "." produces, and a
        // negative * precision also ends up counting as none.
        int prec = -1;
        if (j < n && fmt[j] == u'.') {
            ++j; prec = 0;
            if (j < n && fmt[j] == u'*') { prec = int(argAsInt(take())); ++j; }
            else while (j < n && fmt[j].isDigit()) prec = prec * 10 + (fmt[j++].unicode() - '0');
        }
        // size prefixes: only their effect on integer width matters to us
        int size = 0; // 0 int, 1 short, 2 long long
        // Loops so that repeated prefixes are all consumed. A single l already selects 64 bits
        // here, as ll and I64 do, so "%ld" does not cut its value to 32 bits.
        for (;;) {
            if (j >= n) break;
            QChar s = fmt[j];
            if (s == u'h') { size = 1; ++j; }
            else if (s == u'l' || s == u'L' || s == u'z' || s == u'j' || s == u't') { if (s == u'l' && j + 1 < n && fmt[j + 1] == u'l') ++j; size = 2; ++j; }
            else if (s == u'I' && j + 2 < n && fmt[j + 1] == u'6' && fmt[j + 2] == u'4') { size = 2; j += 3; }
            else if (s == u'I' && j + 2 < n && fmt[j + 1] == u'3' && fmt[j + 2] == u'2') { size = 0; j += 3; }
            else break;
        }
        // The format ended inside a specification, so its text is copied as it stands; a lone "%"
        // at the end prints "%".
        if (j >= n) { out += fmt.mid(i); break; }
        QChar conv = fmt[j];
        // Moving i to the conversion character here lets the outer loop's ++i resume just after
        // it, whichever case runs.
        i = j;
        switch (conv.unicode()) {
        case 'd': case 'i': {
            int64_t v = argAsInt(take());
            // Arguments were widened to 64 bits when captured, so the value is cut back to the
            // width the format names. Without a prefix, 4294967295 passed to %d prints -1.
            if (size == 1) v = int16_t(v);
            else if (size == 0) v = int32_t(v);
            bool neg = v < 0;
            // The -, 0 and # flags need no test here, since without a width or precision they
            // change nothing in a decimal integer.
            if (prec < 0 && width == 0 && !plus && !space) {
                // The plain form, written straight into the text.
                char16_t buf[24];
                int k = 24;
                // Adding 1 before negating avoids overflow for the smallest int64_t, whose
                // magnitude does not fit in the signed type. For v = -5 this is -(-4) + 1 = 5.
                uint64_t u = neg ? uint64_t(-(v + 1)) + 1 : uint64_t(v);
                // Digits are written from the end of the buffer backwards. A do loop is needed so
                // that 0 still produces one digit. At most 19 digits and a sign are written, which
                // fits in 24.
                do {
                    buf[--k] = char16_t(u'0' + u % 10);
                    u /= 10;
                } while (u);
                if (neg)
                    buf[--k] = u'-';
                out.append(QStringView(buf + k, 24 - k));
                break;
            }
            QString digits = QString::number(neg ? uint64_t(-(v + 1)) + 1 : uint64_t(v));
            // Precision is a minimum digit count: "%.3d" of 7 gives "007", and "%.0d" of 0 gives
            // no digits.
            if (prec >= 0) { if (prec == 0 && v == 0) digits.clear(); while (digits.size() < prec) digits.prepend(u'0'); }
            QString sign = neg ? QStringLiteral("-") : plus ? QStringLiteral("+") : space ? QStringLiteral(" ") : QString();
            // Zeros go between the sign and the digits, so "%05d" of -42 gives "-0042". A
            // precision or left alignment switches zero filling off.
            if (zero && !left && prec < 0) { while (sign.size() + digits.size() < width) digits.prepend(u'0'); }
            pad(out, sign + digits, width, left);
            break;
        }
        case 'u': case 'x': case 'X': case 'o': {
            uint64_t v = uint64_t(argAsInt(take()));
            // Cutting to the named width also removes sign extension: an int -1 printed with %x
            // gives ffffffff, while %llx gives sixteen f digits.
            if (size == 1) v = uint16_t(v);
            else if (size == 0) v = uint32_t(v);
            int base = conv == u'u' ? 10 : conv == u'o' ? 8 : 16;
            QString digits = QString::number(v, base);
            if (conv == u'X') digits = digits.toUpper();
            if (prec >= 0) { if (prec == 0 && v == 0) digits.clear(); while (digits.size() < prec) digits.prepend(u'0'); }
            QString prefix;
            if (alt && v != 0) prefix = conv == u'x' ? QStringLiteral("0x") : conv == u'X' ? QStringLiteral("0X") : conv == u'o' ? QStringLiteral("0") : QString();
            // The prefix counts towards the width and stays ahead of the zeros: "%#06x" of 255
            // gives "0x00ff".
            if (zero && !left && prec < 0) { while (prefix.size() + digits.size() < width) digits.prepend(u'0'); }
            pad(out, prefix + digits, width, left);
            break;
        }
        case 'p': {
            const FormatArg& a = take();
            uint64_t v = a.kind == FormatArg::Pointer ? uint64_t(reinterpret_cast<uintptr_t>(a.p)) : uint64_t(argAsInt(a));
            // Pointers print as 16 upper-case hex digits without a 0x prefix, so 0x1A2B becomes
            // 0000000000001A2B.
            pad(out, QString::number(v, 16).toUpper().rightJustified(16, u'0'), width, left);
            break;
        }
        case 'c': case 'C': {
            const FormatArg& a = take();
            // A Text argument supplies its first code unit; other kinds supply a code point
            // through argAsInt. Zero adds no character, though the width is still padded.
            char32_t ch = a.kind == FormatArg::Text ? (a.text.isEmpty() ? 0 : a.text[0].unicode()) : char32_t(argAsInt(a));
            QString body = ch ? QString::fromUcs4(&ch, 1) : QString();
            pad(out, body, width, left);
            break;
        }
        case 's': case 'S': {
            QString body = argAsText(take());
            // Precision is a maximum for strings, counted in UTF-16 units: "%.3s" of "abcdef"
            // gives "abc".
            if (prec >= 0 && body.size() > prec) body.truncate(prec);
            pad(out, body, width, left);
            break;
        }
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
            double v = argAsDouble(take());
            char spec[32];
            // Rebuilds the specification from the parsed parts for snprintf. Any * has become a
            // plain number by now, and size prefixes are dropped because the value passed is a
            // double.
            std::string f = "%";
            if (left) f += '-';
            if (plus) f += '+';
            if (space) f += ' ';
            if (alt) f += '#';
            if (zero) f += '0';
            f += std::to_string(width);
            if (prec >= 0) f += "." + std::to_string(prec);
            f += char(conv.unicode());
            std::snprintf(spec, sizeof spec, "%s", f.c_str());
            char buf[512];
            int len = std::snprintf(buf, sizeof buf, spec, v);
            // snprintf returns the length the full text needs, even when it had to cut it.
            // "%.600f" of 1.0 needs 602 characters, so it is printed again into a buffer of 603,
            // the extra one for the NUL.
            if (len >= int(sizeof buf)) {
                std::string big(size_t(len) + 1, '\0');
                std::snprintf(big.data(), big.size(), spec, v);
                out += QString::fromLatin1(big.c_str(), len);
            } else if (len > 0) {
                out += QString::fromLatin1(buf, len);
            }
            break;
        }
        // The argument is still consumed, so that the conversions after it keep their own
        // arguments.
        case 'n':
            // never writes through a pointer
            take();
            break;
        default:
            out += fmt.mid(i - (j - i), j - i + 1);
            break;
        }
    }
    return out;
}

} // namespace marlo

namespace {
// Stays null until SetResourceLoader is called, and LoadString reports failure until then.
CString::ResourceLoader g_resourceLoader = nullptr;

// The set ends at its first NUL, so a NUL character is never a member. A null set contains
// nothing, which makes the trimming methods leave the text alone and SpanExcluding return all of
// it.
bool inSet(QChar c, LPCTSTR set) {
    if (!set) return false;
    for (const char16_t* p = set; *p; ++p)
        if (*p == c.unicode()) return true;
    return false;
}
} // namespace

TCHAR CString::GetAt(int i) const {
    ASSERT(i >= 0 && i < GetLength());
    // Repeats the ASSERT's condition so that a bad index does not reach m_str if execution
    // continues past it.
    if (i < 0 || i >= GetLength()) return 0;
    return m_str[i].unicode();
}

void CString::SetAt(int i, TCHAR ch) {
    ASSERT(i >= 0 && i < GetLength());
    if (i < 0 || i >= GetLength()) return;
    m_str[i] = QChar(ch);
}

// The pointer refers to the string's own storage: it is NUL-terminated and must not be used after
// the string is changed or destroyed.
LPCTSTR CString::GetString() const {
    return reinterpret_cast<LPCTSTR>(m_str.utf16());
}

// Growing changes the length at once, so GetLength reports the larger size until ReleaseBuffer is
// called. A minLen below the current length never shortens the text.
LPTSTR CString::GetBuffer(int minLen) {
    if (minLen > GetLength()) {
        int old = GetLength();
        m_str.resize(minLen);
        // resize leaves new units uninitialised. Zeroing them lets ReleaseBuffer(-1) find the end:
        // after GetBuffer(10) on "abc", writing "hello" leaves the first NUL at index 5.
        for (int k = old; k < minLen; ++k) m_str[k] = QChar(0);
    }
    // Copies of a CString share storage, so this one needs its own before a writable pointer is
    // given out; otherwise writes would show up in the copies.
    m_str.detach();
    // QString keeps a terminating NUL after its data
    return reinterpret_cast<LPTSTR>(m_str.data());
}

// Unlike GetBuffer this sets the exact length, so it can also cut the text. Added units are zeroed
// for the same reason.
LPTSTR CString::GetBufferSetLength(int len) {
    if (len < 0) len = 0;
    int old = GetLength();
    m_str.resize(len);
    for (int k = old; k < len; ++k) m_str[k] = QChar(0);
    return reinterpret_cast<LPTSTR>(m_str.data());
}

// Can only shorten. With -1 and no NUL in the text the length stays as it is, and a newLen beyond
// the current length is ignored.
void CString::ReleaseBuffer(int newLen) {
    if (newLen < 0) {
        qsizetype z = m_str.indexOf(QChar(0));
        if (z >= 0) m_str.truncate(z);
    } else if (newLen < GetLength()) {
        m_str.truncate(newLen);
    }
}

// Stops at the first NUL on either side, so text after an embedded NUL does not take part, unlike
// in the CString overload. Null compares as empty text.
int CString::Compare(LPCTSTR s) const {
    const char16_t* a = GetString();
    const char16_t* b = s ? s : u"";
    while (*a && *a == *b) { ++a; ++b; }
    return *a < *b ? -1 : *a > *b ? 1 : 0;
}

int CString::Compare(const CString& s) const {
    // QString::compare promises only the sign of its result; it is reduced to -1, 0 or 1 to match
    // the other overload.
    int r = QString::compare(m_str, s.m_str, Qt::CaseSensitive);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int CString::CompareNoCase(LPCTSTR s) const { return CompareNoCase(CString(s)); }

int CString::CompareNoCase(const CString& s) const {
    int r = QString::compare(m_str, s.m_str, Qt::CaseInsensitive);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

// Both arguments are clamped, so no input is out of range: Mid(3, 10) of "hello" has count cut to
// 5 - 3 = 2 and returns "lo".
CString CString::Mid(int first, int count) const {
    if (first < 0) first = 0;
    if (count < 0) count = 0;
    int len = GetLength();
    if (first > len) first = len;
    // first is already within 0..len here, so the subtraction cannot go negative. Testing first +
    // count instead could overflow for a large count.
    if (count > len - first) count = len - first;
    if (first == 0 && count == len) return *this;
    return CString(m_str.mid(first, count));
}

CString CString::Left(int count) const {
    if (count < 0) count = 0;
    if (count >= GetLength()) return *this;
    return CString(m_str.left(count));
}

CString CString::Right(int count) const {
    if (count < 0) count = 0;
    if (count >= GetLength()) return *this;
    return CString(m_str.right(count));
}

// Returns the leading run of characters found in the set, which is empty when the first character
// is not in it.
CString CString::SpanIncluding(LPCTSTR set) const {
    int i = 0;
    while (i < GetLength() && inSet(m_str[i], set)) ++i;
    return Left(i);
}

// Returns the text before the first character found in the set, or the whole string when there is
// none.
CString CString::SpanExcluding(LPCTSTR set) const {
    int i = 0;
    while (i < GetLength() && !inSet(m_str[i], set)) ++i;
    return Left(i);
}

// Skips leading delimiters, returns the next token and moves start past the delimiter that ended
// it. On "a,,b" with ",", start goes 0, 2, 4 while "a" and "b" are returned, and the next call
// sets it to -1. Runs of delimiters give no empty tokens, so an empty result always comes with
// start at -1.
CString CString::Tokenize(LPCTSTR tokens, int& start) const {
    int len = GetLength();
    if (start < 0 || start >= len) { start = -1; return CString(); }
    int i = start;
    while (i < len && inSet(m_str[i], tokens)) ++i;
    if (i >= len) { start = -1; return CString(); }
    int e = i;
    while (e < len && !inSet(m_str[e], tokens)) ++e;
    start = e < len ? e + 1 : e;
    return Mid(i, e - i);
}

// A negative start finds nothing, as a start past the end does.
int CString::Find(TCHAR ch, int start) const {
    if (start < 0 || start >= GetLength()) return -1;
    return int(m_str.indexOf(QChar(ch), start));
}

int CString::Find(LPCTSTR sub, int start) const {
    // A start equal to the length is allowed here, unlike in the character search, because an
    // empty substring can be found at the very end.
    if (start < 0 || start > GetLength() || !sub) return -1;
    return int(m_str.indexOf(QString::fromUtf16(sub), start));
}

int CString::ReverseFind(TCHAR ch) const { return int(m_str.lastIndexOf(QChar(ch))); }

// Returns the earliest position in this string that holds a member of the set; the order of the
// set does not matter.
int CString::FindOneOf(LPCTSTR set) const {
    for (int i = 0; i < GetLength(); ++i)
        if (inSet(m_str[i], set)) return i;
    return -1;
}

namespace {
// Maps each character on its own (simple case mapping), so the length and every
// index stay as they were: "ß" stays "ß" rather than becoming "SS".
void mapCase(QString& s, bool upper) {
    auto map = [upper](char32_t c) { return upper ? QChar::toUpper(c) : QChar::toLower(c); };
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s.at(i).unicode();
        // A surrogate pair is one character, so its halves are joined before mapping and the
        // second half is skipped afterwards. An unpaired surrogate falls through to the
        // single-unit path.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s.at(i + 1).unicode())) {
            const char32_t m = map(QChar::surrogateToUcs4(c, s.at(i + 1).unicode()));
            // A result that no longer needs a pair would change the length, so in that case the
            // original pair is kept.
            if (QChar::requiresSurrogates(m)) {
                s[i] = QChar(QChar::highSurrogate(m));
                s[i + 1] = QChar(QChar::lowSurrogate(m));
            }
            ++i;
            continue;
        }
        const char32_t m = map(c);
        if (m != c && !QChar::requiresSurrogates(m)) s[i] = QChar(char16_t(m));
    }
}
} // namespace

CString& CString::MakeUpper() { mapCase(m_str, true); return *this; }
CString& CString::MakeLower() { mapCase(m_str, false); return *this; }
CString& CString::MakeReverse() { std::reverse(m_str.begin(), m_str.end()); return *this; }

namespace {
// The ASCII blanks are compared directly; isSpace is asked only above 127, where it also accepts
// the no-break space U+00A0.
bool isWs(QChar c) {
    char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\v' || u == '\f' || (u > 127 && c.isSpace());
}
} // namespace

CString& CString::TrimLeft() {
    int i = 0;
    while (i < GetLength() && isWs(m_str[i])) ++i;
    // The blanks are counted first and removed in one call, so the remaining text moves once.
    if (i) m_str.remove(0, i);
    return *this;
}
CString& CString::TrimLeft(TCHAR ch) {
    int i = 0;
    while (i < GetLength() && m_str[i].unicode() == ch) ++i;
    if (i) m_str.remove(0, i);
    return *this;
}
CString& CString::TrimLeft(LPCTSTR set) {
    int i = 0;
    while (i < GetLength() && inSet(m_str[i], set)) ++i;
    if (i) m_str.remove(0, i);
    return *this;
}
CString& CString::TrimRight() {
    int e = GetLength();
    while (e > 0 && isWs(m_str[e - 1])) --e;
    m_str.truncate(e);
    return *this;
}
CString& CString::TrimRight(TCHAR ch) {
    int e = GetLength();
    while (e > 0 && m_str[e - 1].unicode() == ch) --e;
    m_str.truncate(e);
    return *this;
}
CString& CString::TrimRight(LPCTSTR set) {
    int e = GetLength();
    while (e > 0 && inSet(m_str[e - 1], set)) --e;
    m_str.truncate(e);
    return *this;
}

int CString::Replace(TCHAR oldCh, TCHAR newCh) {
    // Counted before replacing, because the count is the return value. It is reported even when
    // both characters are equal and the text is left alone.
    int n = int(m_str.count(QChar(oldCh)));
    if (n && oldCh != newCh) m_str.replace(QChar(oldCh), QChar(newCh));
    return n;
}

int CString::Replace(LPCTSTR oldStr, LPCTSTR newStr) {
    // An empty search string would match without advancing the scan, so the loop below would not
    // end.
    if (!oldStr || !*oldStr) return 0;
    // Both arguments are copied before m_str changes, so they may point into this string's own
    // buffer.
    QString o = QString::fromUtf16(oldStr);
    QString nw = newStr ? QString::fromUtf16(newStr) : QString();
    int n = 0;
    QString out;
    qsizetype from = 0, at;
    // Searches the original text and builds the result separately, so inserted text is not
    // searched again: replacing "a" with "aa" in "aaa" gives six letters and returns 3.
    while ((at = m_str.indexOf(o, from)) >= 0) {
        out += QStringView(m_str).mid(from, at - from);
        out += nw;
        from = at + o.size();
        ++n;
    }
    if (n) {
        out += QStringView(m_str).mid(from);
        m_str = out;
    }
    return n;
}

int CString::Remove(TCHAR ch) {
    int n = int(m_str.count(QChar(ch)));
    if (n) m_str.remove(QChar(ch));
    return n;
}

// An index outside the string is moved to the nearer end, and the new length is returned.
int CString::Insert(int index, TCHAR ch) {
    if (index < 0) index = 0;
    if (index > GetLength()) index = GetLength();
    m_str.insert(index, QChar(ch));
    return GetLength();
}

int CString::Insert(int index, LPCTSTR s) {
    if (index < 0) index = 0;
    if (index > GetLength()) index = GetLength();
    if (s) m_str.insert(index, QString::fromUtf16(s));
    return GetLength();
}

// A negative index becomes 0 without reducing count: Delete(-2, 3) on "hello" removes "hel" and
// returns 2. A count running past the end removes what is there.
int CString::Delete(int index, int count) {
    if (index < 0) index = 0;
    if (count > 0 && index < GetLength()) m_str.remove(index, count);
    return GetLength();
}

BOOL CString::LoadString(UINT id) {
    bool found = false;
    QString s = g_resourceLoader ? g_resourceLoader(id, &found) : QString();
    // The old text is replaced even on failure. Success is judged by the found flag, not by the
    // text, so an empty resource string still counts as loaded.
    m_str = found ? s : QString();
    return found;
}

void CString::SetResourceLoader(ResourceLoader loader) { g_resourceLoader = loader; }

std::ostream& operator<<(std::ostream& os, const CString& s) { return os << s.ToUtf8(); }

// The size is passed on explicitly, so the view need not end in a NUL.
CString CString::FromAnsi(std::string_view s) { return CString(marlo::DecodeCodePage(s.data(), s.size(), CP_ACP)); }

QByteArray CString::ToAnsi(bool* lossy) const { return marlo::EncodeCodePage(m_str, CP_ACP, lossy); }
