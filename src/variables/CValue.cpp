/*
 * Holds a value as text and as a number, and converts between the two. SetText parses the text
 * with the user's decimal separator, which is read from the profile once and then shared by all
 * values; SetNumber formats the number with a point, whatever that separator is. Serialize stores
 * both forms, so loading parses nothing.
 */
#include "variables/CValue.h"

#include "core/CDbgReport.h"
#include "document/CLabelDoc.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Profile.h"

#include <QtCore/QString>

#include <atomic>
#include <charconv>
#include <cmath>
#include <string>

IMPLEMENT_SERIAL(CValue, CObject, 1)

namespace {

// 0: not read yet.
std::atomic<char16_t> g_decimalSeparator{0};

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

} // namespace

CValue::CValue() = default;

CValue::CValue(CLabelDoc* document, const CString& text) : m_pDocument(document), m_strText(text) {}

CValue::CValue(const CValue& other)
    : CObject(), m_pDocument(other.m_pDocument), m_strText(other.m_strText), m_dNumber(other.m_dNumber)
{
}

// Leaves m_pDocument alone, unlike the copy constructor: the target stays with its own document
// and takes over only text and number.
CValue& CValue::operator=(const CValue& other)
{
    if (this != &other) {
        m_strText = other.m_strText;
        m_dNumber = other.m_dNumber;
    }
    return *this;
}

BOOL CValue::SetText(const CString& text)
{
    if (text.Compare(m_strText) == 0 && text.GetLength() == m_strText.GetLength())
        return FALSE;
    m_strText = text;
    m_dNumber = ParseNumber(text, GetUserDecimalSeparator());
    return TRUE;
}

BOOL CValue::SetNumber(double number)
{
    // The number keeps its full precision while the text is rounded, so parsing the text again may
    // give a slightly different number.
    m_dNumber = number;
    m_strText = FormatNumber(number);
    return TRUE;
}

char16_t CValue::GetUserDecimalSeparator()
{
    char16_t c = g_decimalSeparator.load(std::memory_order_relaxed);
    // Threads that get here together may each read the setting, which does no harm as each stores
    // what it read. Setting the separator to 0 makes the next call read it again.
    if (c == 0) {
        TCHAR buffer[8] = {};
        GetProfileString(u"Intl", u"sDecimal", u".", buffer, 8);
        // An empty setting finds no separator: the text is read as it is.
        c = buffer[0] ? buffer[0] : u'.';
        g_decimalSeparator.store(c, std::memory_order_relaxed);
    }
    return c;
}

void CValue::SetUserDecimalSeparator(char16_t separator)
{
    g_decimalSeparator.store(separator, std::memory_order_relaxed);
}

double CValue::ParseNumber(const CString& text, char16_t decimalSeparator)
{
    const int n = text.GetLength();
    const char16_t* s = text.GetString();
    int i = 0;
    while (i < n && IsSpace(s[i]))
        ++i;
    // The digits go into a small ASCII buffer; only the first separator stands for the point.
    std::string number;
    number.reserve(32);
    // A plus sign is dropped because from_chars accepts only a minus in front of the number.
    if (i < n && (s[i] == u'+' || s[i] == u'-')) {
        if (s[i] == u'-')
            number.push_back('-');
        ++i;
    }
    bool separatorSeen = false;
    bool pointTaken = false;
    int digits = 0;
    for (; i < n; ++i) {
        char16_t c = s[i];
        // With a comma as separator "12,5 kg" gives 12.5, and "1.5" still gives 1.5. Only one
        // point is taken in all: in "1.234,5" the point comes first, the comma ends the number,
        // and the result is 1.234.
        if (c == decimalSeparator && !separatorSeen && decimalSeparator != u'.') {
            separatorSeen = true;
            c = u'.';
        }
        if (IsDigit(c)) {
            number.push_back(char(c));
            ++digits;
        } else if (c == u'.' && !pointTaken) {
            pointTaken = true;
            number.push_back('.');
        } else {
            break;
        }
    }
    if (digits == 0)
        return 0.0;
    // An exponent counts only with at least one digit after it.
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        int j = i + 1;
        std::string exponent("e");
        if (j < n && (s[j] == u'+' || s[j] == u'-'))
            exponent.push_back(char(s[j++]));
        const int first = j;
        while (j < n && IsDigit(s[j]))
            exponent.push_back(char(s[j++]));
        // "5e" and "5em" thus read as 5, while "5e2" reads as 500.
        if (j > first)
            number += exponent;
    }
    double value = 0.0;
    const char* begin = number.data();
    const char* end = begin + number.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
    // from_chars leaves value untouched when out of range, so the result is chosen here: "1e-400"
    // gives 0 and "-1e400" gives -HUGE_VAL.
    if (ec == std::errc::result_out_of_range) {
        // As the C reader: overflow gives a huge value, underflow zero.
        const bool negative = number[0] == '-';
        const size_t e = number.find('e');
        const bool tiny = e != std::string::npos && number.size() > e + 1 && number[e + 1] == '-';
        value = tiny ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
    }
    (void)ptr;
    return value;
}

CString CValue::FormatNumber(double number)
{
    if (!std::isfinite(number))
        return CString(kErrorText);
    // Whole numbers (the common case of counters and quantities) need no rounding.
    if (number == std::trunc(number) && std::fabs(number) < 1e15) {
        char digits[24];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof(digits), static_cast<long long>(number));
        (void)ec;
        return CString(QString::fromLatin1(digits, int(end - digits)));
    }
    // Fixed notation rounded to 10 decimal places (correctly rounded from the binary value;
    // an exact binary tie rounds to even), then the fraction's trailing zeros dropped.
    char buffer[400];
    // The largest double has 309 digits before the point; with sign, point and 10 decimals that
    // makes 321 characters, which the buffer holds.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), number, std::chars_format::fixed, 10);
    if (ec != std::errc())
        return CString(kErrorText);
    std::string text(buffer, end);
    const size_t point = text.find('.');
    if (point != std::string::npos) {
        size_t last = text.size();
        // Stops right behind the point, which then goes as well if no decimals are left:
        // "2.5000000000" becomes "2.5", and "0.0000000000" becomes "0".
        while (last > point + 1 && text[last - 1] == '0')
            --last;
        text.resize(last == point + 1 ? point : last);
    }
    // A negative number that rounds to zero is "0".
    if (text == "-0")
        text = "0";
    return CString(QString::fromLatin1(text.data(), qsizetype(text.size())));
}

void CValue::Serialize(CArchive& ar)
{
    TRACE_ENTER(this);
    m_pDocument = dynamic_cast<CLabelDoc*>(ar.m_pDocument);
    if (ar.IsStoring()) {
        ar.WriteCString(m_strText);
        ar << m_dNumber;
        // Four zero DWORDs follow the number. Loading must read all four although it ignores them,
        // or whatever comes next in the archive would be read from the wrong place.
        for (int i = 0; i < 4; ++i)
            ar << DWORD(0);
    } else {
        ar.ReadCString(m_strText);
        ar >> m_dNumber;
        DWORD reserved = 0;
        for (int i = 0; i < 4; ++i)
            ar >> reserved;
    }
    TRACE_EXIT(this);
}
