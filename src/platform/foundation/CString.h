// CString: the engine's UTF-16 text, implicitly shared (a QString inside).
// Indexes and lengths count UTF-16 code units, as the engine's code expects.
#pragma once
#include "platform/foundation/WinTypes.h"

#include <QtCore/QByteArray>
#include <QtCore/QHashFunctions>
#include <QtCore/QString>
#include <string>
#include <string_view>
#include <vector>

// Declared early because FormatArg has a constructor taking a CString reference; its body needs
// the full class and so is defined in the source file.
class CString;

namespace marlo {
// One argument of CString::Format, captured by type so that no object ever
// travels through C varargs.
struct FormatArg {
    // Says which of the fields below holds the value; FormatV looks at the kind before it reads a
    // field.
    enum Kind { Int, UInt, Double, Text, Narrow, Pointer } kind = Int;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    const void* p = nullptr;
    // UTF-16 text held as a QString, so the argument does not depend on the lifetime of the string
    // it came from.
    QString text;
    // An owned copy of narrow bytes, decoded as UTF-8 when a string conversion uses them.
    std::string narrow;

    // The constructors are implicit and widen integers to 64 bits with their signedness kept in
    // kind. FormatV narrows the value again according to the size prefix.
    FormatArg(bool v) : kind(Int), i(v) {}
    FormatArg(char v) : kind(Int), i(v) {}
    FormatArg(signed char v) : kind(Int), i(v) {}
    FormatArg(unsigned char v) : kind(UInt), u(v) {}
    FormatArg(short v) : kind(Int), i(v) {}
    FormatArg(unsigned short v) : kind(UInt), u(v) {}
    // A character is stored as its code, so %c prints the character and %d its number.
    FormatArg(char16_t v) : kind(UInt), u(v) {}
    // wchar_t may be signed, and the cast keeps a high value from being sign-extended to 64 bits.
    FormatArg(wchar_t v) : kind(UInt), u(static_cast<uint32_t>(v)) {}
    FormatArg(int v) : kind(Int), i(v) {}
    FormatArg(unsigned v) : kind(UInt), u(v) {}
    FormatArg(long v) : kind(Int), i(v) {}
    FormatArg(unsigned long v) : kind(UInt), u(v) {}
    FormatArg(long long v) : kind(Int), i(v) {}
    FormatArg(unsigned long long v) : kind(UInt), u(v) {}
    FormatArg(float v) : kind(Double), d(v) {}
    FormatArg(double v) : kind(Double), d(v) {}
    FormatArg(const char16_t* v);
    // Forwards to the const overload so that null is handled in one place.
    FormatArg(char16_t* v) : FormatArg(static_cast<const char16_t*>(v)) {}
    FormatArg(const char* v);
    FormatArg(char* v) : FormatArg(static_cast<const char*>(v)) {}
    FormatArg(const CString& v);
    FormatArg(const QString& v) : kind(Text), text(v) {}
    // Takes the whole std::string, including any embedded NUL, unlike the const char* overload.
    FormatArg(const std::string& v) : kind(Narrow), narrow(v) {}
    // Keeps the address only; the pointed-to data is never read. Meant for %p, since %s prints
    // nothing for a non-null pointer.
    FormatArg(const void* v) : kind(Pointer), p(v) {}
    FormatArg(std::nullptr_t) : kind(Pointer), p(nullptr) {}
};

// printf-style formatting with the conversions the engine uses
// (%d %i %u %x %X %o %s %S %c %C %f %e %g %p %%, flags, width, precision,
// and the size prefixes h l ll I64 I32 z).
QString FormatV(const QString& fmt, const FormatArg* args, size_t count);
} // namespace marlo

// The text may contain embedded NULs. Members working on m_str see all of it, while those taking
// or giving an LPCTSTR go by the first NUL, so the two kinds can disagree on such a string.
class CString {
public:
    CString() = default;
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;

    CString(const char16_t* s) : m_str(s ? QString::fromUtf16(s) : QString()) {}
    // An explicit length keeps embedded NULs; a negative one makes QString read up to the
    // terminator.
    CString(const char16_t* s, int len) : m_str(s ? QString::fromUtf16(s, len) : QString()) {}
    // Narrow text is taken to be UTF-8 throughout the class; bytes in the ANSI code page must go
    // through FromAnsi instead.
    CString(const char* utf8) : m_str(utf8 ? QString::fromUtf8(utf8) : QString()) {}
    CString(const char* utf8, int len) : m_str(utf8 ? QString::fromUtf8(utf8, len) : QString()) {}
    // Converts according to the platform's wchar_t size, which is 4 bytes on Linux and 2 on
    // Windows.
    CString(const wchar_t* s) : m_str(s ? QString::fromWCharArray(s) : QString()) {}
    // A zero or negative repeat gives an empty string.
    CString(char16_t ch, int repeat = 1) : m_str(repeat > 0 ? repeat : 0, QChar(ch)) {}
    CString(const QString& s) : m_str(s) {}
    CString(QString&& s) noexcept : m_str(std::move(s)) {}
    // The view need not be NUL-terminated, because its size is passed on.
    explicit CString(std::u16string_view s) : m_str(QString::fromUtf16(s.data(), qsizetype(s.size()))) {}

    // The new QString is built before the old one is dropped, so s may point into this string's
    // own buffer.
    CString& operator=(const char16_t* s) { m_str = s ? QString::fromUtf16(s) : QString(); return *this; }
    CString& operator=(const char* utf8) { m_str = utf8 ? QString::fromUtf8(utf8) : QString(); return *this; }
    CString& operator=(char16_t ch) { m_str = QString(QChar(ch)); return *this; }
    CString& operator=(const QString& s) { m_str = s; return *this; }

    // Access
    int GetLength() const { return int(m_str.size()); }
    // Goes by length, so a string holding a single NUL is not empty.
    BOOL IsEmpty() const { return m_str.isEmpty(); }
    void Empty() { m_str.clear(); }
    TCHAR GetAt(int i) const;
    void SetAt(int i, TCHAR ch);
    // Returns a copy of the unit, so it cannot be assigned through; use SetAt to change a
    // character.
    TCHAR operator[](int i) const { return GetAt(i); }
    LPCTSTR GetString() const;
    // The implicit conversion gives the same internal pointer as GetString, so one taken from a
    // temporary dangles once the full expression ends.
    operator LPCTSTR() const { return GetString(); }

    // Buffer access: GetBuffer gives room for at least minLen units; ReleaseBuffer
    // sets the length (to the first NUL when newLen is -1).
    LPTSTR GetBuffer(int minLen = 0);
    LPTSTR GetBufferSetLength(int len);
    void ReleaseBuffer(int newLen = -1);

    // Concatenation
    CString& operator+=(const CString& s) { m_str += s.m_str; return *this; }
    // A null pointer appends nothing.
    CString& operator+=(const char16_t* s) { if (s) m_str += QString::fromUtf16(s); return *this; }
    CString& operator+=(const char* s) { if (s) m_str += QString::fromUtf8(s); return *this; }
    CString& operator+=(char16_t ch) { m_str += QChar(ch); return *this; }
    // A single char is taken as a Latin-1 code, not as UTF-8: byte 0xE9 appends U+00E9. Going
    // through unsigned char stops a signed char from becoming 0xFFE9.
    CString& operator+=(char ch) { m_str += QChar(char16_t(static_cast<unsigned char>(ch))); return *this; }
    void Append(const CString& s) { m_str += s.m_str; }
    void AppendChar(TCHAR ch) { m_str += QChar(ch); }

    // Comparison (ordinal on code units; NoCase folds case first)
    int Compare(LPCTSTR s) const;
    int Compare(const CString& s) const;
    int CompareNoCase(LPCTSTR s) const;
    int CompareNoCase(const CString& s) const;
    // Gives the same ordinal order as Compare; no locale rules are applied.
    int Collate(const CString& s) const { return Compare(s); }
    int CollateNoCase(const CString& s) const { return CompareNoCase(s); }

    // Extraction (out-of-range arguments are clamped as MFC does)
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Left(int count) const;
    CString Right(int count) const;
    CString SpanIncluding(LPCTSTR set) const;
    CString SpanExcluding(LPCTSTR set) const;
    CString Tokenize(LPCTSTR tokens, int& start) const;

    // Searching: -1 when absent
    int Find(TCHAR ch, int start = 0) const;
    int Find(LPCTSTR sub, int start = 0) const;
    // Goes through a plain pointer, so only the part of sub before its first NUL is searched for.
    int Find(const CString& sub, int start = 0) const { return Find(sub.GetString(), start); }
    int Find(char ch, int start = 0) const { return Find(TCHAR(static_cast<unsigned char>(ch)), start); }
    int ReverseFind(TCHAR ch) const;
    int FindOneOf(LPCTSTR set) const;

    // Changing
    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();
    CString& TrimLeft();
    CString& TrimLeft(TCHAR ch);
    CString& TrimLeft(LPCTSTR set);
    CString& TrimRight();
    CString& TrimRight(TCHAR ch);
    CString& TrimRight(LPCTSTR set);
    // Trimming the right end first means the left trim has less text to move.
    CString& Trim() { return TrimRight().TrimLeft(); }
    CString& Trim(TCHAR ch) { return TrimRight(ch).TrimLeft(ch); }
    CString& Trim(LPCTSTR set) { return TrimRight(set).TrimLeft(set); }
    int Replace(TCHAR oldCh, TCHAR newCh);
    int Replace(LPCTSTR oldStr, LPCTSTR newStr);
    int Remove(TCHAR ch);
    int Insert(int index, TCHAR ch);
    int Insert(int index, LPCTSTR s);
    int Delete(int index, int count = 1);
    // Only shortens; a negative length, or one not below the current length, is ignored.
    void Truncate(int len) { if (len >= 0 && len < GetLength()) m_str.truncate(len); }

    // Formatting
    template <class... A> void Format(const CString& fmt, const A&... args) {
        // The extra FormatArg(0) keeps the array from having zero elements when there are no
        // arguments. It is left out of the count, so FormatV does not read it as an argument.
        const marlo::FormatArg a[] = {marlo::FormatArg(args)..., marlo::FormatArg(0)};
        // The result is complete before it is assigned, so the string may be its own argument, as
        // in s.Format("%s!", s).
        m_str = marlo::FormatV(fmt.m_str, a, sizeof...(A));
    }
    template <class... A> void AppendFormat(const CString& fmt, const A&... args) {
        const marlo::FormatArg a[] = {marlo::FormatArg(args)..., marlo::FormatArg(0)};
        m_str += marlo::FormatV(fmt.m_str, a, sizeof...(A));
    }
    template <class... A> static CString Formatted(const CString& fmt, const A&... args) {
        CString s;
        s.Format(fmt, args...);
        return s;
    }

    // Resources: the string of an id from the string table (empty when missing).
    BOOL LoadString(UINT id);
    // A loader has to set *found to true for its text to be used; LoadString starts the flag as
    // false and otherwise discards the result.
    typedef QString (*ResourceLoader)(UINT id, bool* found);
    static void SetResourceLoader(ResourceLoader loader);

    // Conversions
    std::string ToUtf8() const { return m_str.toStdString(); }
    static CString FromUtf8(std::string_view s) { return CString(QString::fromUtf8(s.data(), qsizetype(s.size()))); }
    std::u16string ToU16() const { return m_str.toStdU16String(); }
    // Bytes in the configured ANSI code page, and back.
    static CString FromAnsi(std::string_view s);
    QByteArray ToAnsi(bool* lossy = nullptr) const;
    const QString& qstr() const { return m_str; }
    // Gives direct write access to the text, bypassing the index checks of SetAt. The reference is
    // valid as long as this object.
    QString& qstr() { return m_str; }

    // The operands are left unchanged; the overloads below copy the left one and append, so a null
    // pointer on either side acts as empty text.
    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_str + b.m_str); }
    friend CString operator+(const CString& a, const char16_t* b) { CString r(a); r += b; return r; }
    friend CString operator+(const char16_t* a, const CString& b) { CString r(a); r += b; return r; }
    friend CString operator+(const CString& a, const char* b) { CString r(a); r += b; return r; }
    friend CString operator+(const char* a, const CString& b) { CString r(a); r += b; return r; }
    friend CString operator+(const CString& a, char16_t b) { CString r(a); r += b; return r; }
    friend CString operator+(char16_t a, const CString& b) { CString r(a); r += b; return r; }

    // Compares the full text, embedded NULs included.
    friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
    // Goes through Compare, so it stops at the first NUL, and a null pointer equals an empty
    // string.
    friend bool operator==(const CString& a, const char16_t* b) { return a.Compare(b) == 0; }
    friend bool operator==(const char16_t* a, const CString& b) { return b.Compare(a) == 0; }
    // Decodes b as UTF-8 and then compares the full text; null counts as empty.
    friend bool operator==(const CString& a, const char* b) { return a.m_str == QString::fromUtf8(b ? b : ""); }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, const char16_t* b) { return !(a == b); }
    friend bool operator!=(const char16_t* a, const CString& b) { return !(b == a); }
    friend bool operator!=(const CString& a, const char* b) { return !(a == b); }
    // The ordering operators share the CString overload of Compare, so they agree with operator==
    // between two CStrings and suit sorted containers.
    friend bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }
    friend bool operator>(const CString& a, const CString& b) { return a.Compare(b) > 0; }
    friend bool operator<=(const CString& a, const CString& b) { return a.Compare(b) <= 0; }
    friend bool operator>=(const CString& a, const CString& b) { return a.Compare(b) >= 0; }

private:
    QString m_str;
};

// Lets gtest and debugging print a CString.
std::ostream& operator<<(std::ostream& os, const CString& s);

template <> struct std::hash<CString> {
    // Hashes the same text that operator== compares, so equal strings have equal hashes, as
    // unordered containers require. Strings that differ in case are different keys.
    size_t operator()(const CString& s) const noexcept { return qHash(s.qstr()); }
};
