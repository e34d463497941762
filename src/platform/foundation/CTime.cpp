/*
 * Converts counts of seconds to and from calendar fields, formatted text and archive data. The
 * calendar getters each redo the local-time conversion from m_time, so nothing is cached. Archives
 * have two layouts for a time: Serialize64 handles a bare 64-bit value, while the stream operators
 * put a mark in front, so data must be read back by the same route that wrote it.
 */
#include "platform/foundation/CTime.h"

#include "platform/foundation/CArchive.h"

#include <cwchar>
#include <string>

namespace {

// Converts the format to wide characters for wcsftime. The buffer sizes tried are 256, 1024, 4096,
// 16384 and 65536 characters; if none gives text, the result is empty.
CString formatTm(LPCTSTR pFormat, const struct tm& tm) {
    if (!pFormat || !*pFormat) return CString();
    std::wstring fmt = CString(pFormat).qstr().toStdWString();
    // strftime answers 0 both for "too small" and for an empty result; grow a few times, then give up.
    for (size_t size = 256; size <= 64 * 1024; size *= 4) {
        std::wstring out(size, L'\0');
        size_t n = wcsftime(out.data(), size, fmt.c_str(), &tm);
        if (n > 0) {
            out.resize(n);
            return CString(QString::fromStdWString(out));
        }
    }
    return CString();
}

} // namespace

// Expands %D, %H, %M and %S and turns %% into a single percent sign. Other codes are copied with
// their percent sign, and a null format gives empty text.
CString CTimeSpan::Format(LPCTSTR pFormat) const {
    CString out;
    if (!pFormat) return out;
    for (const char16_t* p = pFormat; *p; ++p) {
        // The second test keeps a percent sign at the very end as plain text, so the ++p below
        // cannot step past the terminator.
        if (*p != u'%' || !p[1]) {
            out += *p;
            continue;
        }
        switch (*++p) {
        case u'%': out += u'%'; break;
        case u'D': out.AppendFormat(_T("%I64d"), GetDays()); break;
        case u'H': out.AppendFormat(_T("%02ld"), long(GetHours())); break;
        case u'M': out.AppendFormat(_T("%02ld"), long(GetMinutes())); break;
        case u'S': out.AppendFormat(_T("%02ld"), long(GetSeconds())); break;
        default: out += u'%'; out += *p; break;
        }
    }
    return out;
}

CArchive& CTimeSpan::Serialize64(CArchive& ar) {
    if (ar.IsStoring()) return ar << LONGLONG(m_timeSpan);
    LONGLONG v;
    ar >> v;
    m_timeSpan = v;
    return ar;
}

// Takes local time. The day is checked against 31 whatever the month, and mktime carries any
// excess over, so 31 April becomes 1 May.
CTime::CTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec, int nDST) {
    if (nYear < 1900 || nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > 31 || nHour < 0 || nHour > 23 ||
        nMin < 0 || nMin > 59 || nSec < 0 || nSec > 59)
        AfxThrowInvalidArgException();
    struct tm tm {};
    tm.tm_year = nYear - 1900;
    tm.tm_mon = nMonth - 1;
    tm.tm_mday = nDay;
    tm.tm_hour = nHour;
    tm.tm_min = nMin;
    tm.tm_sec = nSec;
    tm.tm_isdst = nDST;
    time_t t = mktime(&tm);
    // mktime returns -1 both on failure and for the second before the epoch, so a date that falls
    // on 31 December 1969 is let through.
    if (t == time_t(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31)) AfxThrowInvalidArgException();
    m_time = int64_t(t);
}

CTime CTime::GetCurrentTime() { return CTime(int64_t(::time(nullptr))); }

// Fills the caller's struct and returns it, or returns null when ptm is null or the conversion
// fails.
struct tm* CTime::GetLocalTm(struct tm* ptm) const {
    time_t t = time_t(m_time);
    return ptm && localtime_r(&t, ptm) ? ptm : nullptr;
}

struct tm* CTime::GetGmtTm(struct tm* ptm) const {
    time_t t = time_t(m_time);
    return ptm && gmtime_r(&t, ptm) ? ptm : nullptr;
}

namespace {
struct tm localOf(int64_t t) {
    struct tm tm {};
    time_t tt = time_t(t);
    localtime_r(&tt, &tm);
    return tm;
}
} // namespace

int CTime::GetYear() const { return localOf(m_time).tm_year + 1900; }
int CTime::GetMonth() const { return localOf(m_time).tm_mon + 1; }
int CTime::GetDay() const { return localOf(m_time).tm_mday; }
int CTime::GetHour() const { return localOf(m_time).tm_hour; }
int CTime::GetMinute() const { return localOf(m_time).tm_min; }
int CTime::GetSecond() const { return localOf(m_time).tm_sec; }
// tm_wday counts from 0 for Sunday, so the result runs from 1 for Sunday to 7 for Saturday.
int CTime::GetDayOfWeek() const { return localOf(m_time).tm_wday + 1; }

CString CTime::Format(LPCTSTR pFormat) const { return formatTm(pFormat, localOf(m_time)); }

CString CTime::FormatGmt(LPCTSTR pFormat) const {
    struct tm tm {};
    GetGmtTm(&tm);
    return formatTm(pFormat, tm);
}

CArchive& CTime::Serialize64(CArchive& ar) {
    if (ar.IsStoring()) return ar << LONGLONG(m_time);
    LONGLONG v;
    ar >> v;
    m_time = v;
    return ar;
}

namespace {
// The archive operators write this mark and then 64 bits; a value read without
// the mark is an older 32-bit time.
constexpr DWORD kTime64Mark = 0x8000000A;

int64_t readTime(CArchive& ar) {
    DWORD v;
    ar >> v;
    // Going through int32_t keeps the sign, so a stored 0xFFFFFFFF reads as -1, not 4294967295.
    if (v != kTime64Mark) return int64_t(int32_t(v));
    LONGLONG t;
    ar >> t;
    return t;
}
} // namespace

CArchive& operator<<(CArchive& ar, CTime t) { return ar << kTime64Mark << LONGLONG(t.GetTime()); }
CArchive& operator>>(CArchive& ar, CTime& t) {
    t = CTime(readTime(ar));
    return ar;
}
// A time span is stored as its 32-bit count of seconds (no mark, unlike a time).
CArchive& operator<<(CArchive& ar, CTimeSpan s) { return ar << LONG(s.GetTimeSpan()); }
// Reads the signed 32-bit count and widens it, so negative spans survive.
CArchive& operator>>(CArchive& ar, CTimeSpan& s) {
    LONG v;
    ar >> v;
    s = CTimeSpan(int64_t(v));
    return ar;
}
