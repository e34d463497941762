/*
 * Turns a moment into text. FormatDate takes the current time or the stored date reference, moves
 * it with ApplyOffset, then walks the format letter by letter, drawing on strftime for numbers and
 * on the string table for day and month names. An unfrozen call stores the reference that later
 * frozen calls read, so the order of those calls matters. The reference lives in the application
 * object when there is one and in a global otherwise. Each thread also keeps the last text it
 * rendered.
 */
#include "variables/CDate.h"

#include "core/CAppData.h"
#include "core/CGlossaHook.h"
#include "core/CMarloApp.h"
#include "core/CStringTableLibrary.h"
#include "platform/foundation/CTime.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"

#include <atomic>
#include <climits>
#include <clocale>
#include <locale.h>

namespace {

struct LanguageTag {
    const char16_t* tag;
    int index;
};

// Each tag must be four characters long, because FormatDate skips exactly four after an opening
// bracket. The order counts too: the first entry found in a text wins.
const LanguageTag kTags[] = {
    {u"(UK)", 0}, {u"(FR)", 1}, {u"(GE)", 2}, {u"(IT)", 3}, {u"(SP)", 4}, {u"(DK)", 5}, {u"(SW)", 6},
    {u"(JA)", 7}, {u"(HU)", 8}, {u"(NL)", 9}, {u"(CS)", 10}, {u"(NO)", 11}, {u"(SF)", 12}, {u"(PO)", 13},
    {u"(SC)", 14}, {u"(CT)", 15}, {u"(KO)", 16}, {u"(PL)", 17}, {u"(TU)", 18}, {u"(AR)", 19},
    {u"(HE)", 20}, {u"(RU)", 21}, {u"(EE)", 24}, {u"(LV)", 25}, {u"(LT)", 26},
};

// First ids of consecutive names, to which the weekday (0 to 6) or the month (0 to 11) is added.
// Full month names end at 10245, directly before the abbreviated ones.
#define DATE_ID_DAY 10200
#define DATE_ID_DAY_ABBREV 10217
#define DATE_ID_MONTH 10234
#define DATE_ID_MONTH_ABBREV 10246

// Atomic because it can be read and set from several threads.
std::atomic<int64_t> g_dateReference{0};

bool LocalTime(int64_t t, struct tm& out) {
    time_t tt = time_t(t);
    // Catches a time that does not survive the conversion to a narrower time_t.
    if (int64_t(tt) != t) return false;
    return localtime_r(&tt, &out) != nullptr;
}

// Runtime conversions in the "C" locale, whatever locale the process runs in.
locale_t CLocale() {
    // Created once and kept. Passing it to strftime_l leaves the locale of the process alone.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

// A decimal number as the runtime's text-to-long conversion reads it, clamped to 32 bits:
// leading blanks, an optional sign, digits; 0 when there are none.
int64_t ReadLong(const CString& text) {
    int i = 0, n = text.GetLength();
    while (i < n && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\r')) ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    int64_t v = 0;
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        v = v * 10 + (text[i] - u'0');
        // Clamps at 2147483648, one above the largest positive value, so v cannot overflow however
        // many digits follow and the smallest negative value can still be reached. "3000000000"
        // ends as 2147483647, "-3000000000" as -2147483648.
        if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return v;
}

// Leaves the buffer untouched when there is no resource or no such text, so callers must empty it
// first. A longer name is cut to size - 1 characters.
void LoadName(UINT id, int language, LPTSTR buffer, int size) {
    CString text;
    if (!g_pAppData || !g_pAppData->m_hResource) return;
    if (!theGlossaHook.HookModule(g_pAppData->m_hResource->GetPath(), language, id, text, TRUE)) return;
    int n = std::min(text.GetLength(), size - 1);
    std::copy(text.GetString(), text.GetString() + n, buffer);
    buffer[n] = 0;
}

// The longest run of each code letter that has an element of its own.
int LongestRun(TCHAR c) {
    // Letters beyond the longest run start a new element: six d's give a full day name followed by
    // the day number. A result of 0 sends the character to the literal branch of FormatDate.
    switch (c) {
    case u'd': return 5;
    case u'm': case u'y': case u'h': return 4;
    case u'j': case u'w': case u'n': case u's': return 2;
    default: return 0;
    }
}

} // namespace

CDate::CDate(CVariableFieldManager* manager, const CString& format, const CString& offset, BOOL device, BOOL logFlag)
    : m_strOffset(offset), m_bDevice(device ? TRUE : FALSE), m_strFormat(format), m_pManager(manager),
      m_bLogFlag(logFlag ? TRUE : FALSE) {}

int64_t CDate::GetDateReference() {
    // The application's reference takes precedence; the global is read only without an application
    // object.
    if (CMarloApp* app = AfxGetMarloApp()) return app->GetDateReference().GetTime();
    return g_dateReference;
}

void CDate::SetDateReference(int64_t t) {
    if (CMarloApp* app = AfxGetMarloApp()) app->SetDateReference(CTime(t));
    // Written even when the application took the value, so both copies agree.
    g_dateReference = t;
}

BOOL CDate::GetOffsetVariableValue(const CString& name, CString& value) {
    CVariableField* slot = m_pManager ? m_pManager->FindVariableByString(name) : nullptr;
    CVariableObject* variable = slot ? slot->GetVariable() : nullptr;
    if (!variable) return FALSE;
    // A variable not yet computed in this round is computed now and marked, so the offset uses its
    // current value and later users need not compute it again.
    if (!slot->IsVariableComputed()) {
        variable->Compute(TRUE);
        slot->SetVariableComputed(TRUE);
    }
    value = variable->GetValueText();
    return TRUE;
}

// The buffer must hold DATE_TIME_ELEMENT_SIZE characters. It is emptied first, so every early
// return leaves an empty text.
void CDate::FormatTimeElement(int64_t t, const char* conversion, LPTSTR buffer) {
    buffer[0] = 0;
    struct tm lt {};
    if (!LocalTime(t, lt)) return;
    char out[DATE_TIME_ELEMENT_SIZE];
    size_t n = strftime_l(out, sizeof out, conversion, &lt, CLocale());
    if (n == 0) return;
    // Widened through unsigned char, since a plain char of 128 or more could be negative and would
    // turn into a different character.
    for (size_t i = 0; i < n; ++i) buffer[i] = TCHAR(static_cast<unsigned char>(out[i]));
    buffer[n] = 0;
}

void CDate::GetDayName(int weekday, int language, BOOL abbreviated, LPTSTR buffer, int size) {
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    if (weekday < 0 || weekday > 6) return;
    // For example, abbreviated Tuesday is weekday 2 and has id 10217 + 2 = 10219.
    LoadName(UINT((abbreviated ? DATE_ID_DAY_ABBREV : DATE_ID_DAY) + weekday), language, buffer, size);
}

void CDate::GetMonthName(int month, int language, BOOL abbreviated, LPTSTR buffer, int size) {
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    if (month < 0 || month > 11) return;
    LoadName(UINT((abbreviated ? DATE_ID_MONTH_ABBREV : DATE_ID_MONTH) + month), language, buffer, size);
}

int CDate::DateLanguageFromTag(const CString& text) {
    // The tag may stand anywhere in the text. No match gives the same index as "(UK)".
    for (const LanguageTag& t : kTags)
        if (text.Find(t.tag) >= 0) return t.index;
    return 0;
}

// Returns 0, which is no valid week, when the local time cannot be had.
int CDate::WeekNumber(int64_t t) {
    struct tm lt {};
    if (!LocalTime(t, lt)) return 0;
    // The week belongs to the year of its Thursday; weeks start on Monday.
    int isoWeekday = lt.tm_wday == 0 ? 7 : lt.tm_wday;
    // Day of the year of this week's Thursday, counted from 0; it may fall outside the year.
    // Friday 1 January 2021 gives 0 - 4 + 3 = -1, which becomes day 365 of 2020 and so week 53.
    int thursdayYday = lt.tm_yday - (isoWeekday - 1) + 3;
    int year = lt.tm_year + 1900;
    auto daysInYear = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0 ? 366 : 365; };
    if (thursdayYday < 0) {
        --year;
        thursdayYday += daysInYear(year);
    } else if (thursdayYday >= daysInYear(year)) {
        // The Thursday lies in the next year: Tuesday 31 December 2024 gives 365 - 1 + 3 = 367,
        // less 366 is 1, so week 1.
        thursdayYday -= daysInYear(year);
    }
    return thursdayYday / 7 + 1;
}

BOOL CDate::ApplyOffset(int64_t& t, const CString& offset) {
    if (offset.IsEmpty()) return TRUE;
    // The first character is the place of the sign and is never read as a digit. "+5d" leaves the
    // number "5" and the unit d.
    CString number = offset[0] == u'-' ? CString(u"-") : CString();
    TCHAR unit = 0;
    int n = offset.GetLength();
    // The variable form, such as "+(N)m": the name runs to the closing bracket and the unit is the
    // character after it. When the variable is not found, no digits are left and the count is 0.
    if (n > 1 && offset[1] == u'(') {
        int close = offset.Find(u')', 2);
        CString name = close < 0 ? offset.Mid(2) : offset.Mid(2, close - 2);
        if (close >= 0 && close + 1 < n) unit = offset[close + 1];
        CString value;
        if (GetOffsetVariableValue(name, value)) number = value; // the sign is not used here
    } else {
        int i = 1;
        while (i < n && offset[i] >= u'0' && offset[i] <= u'9') number += offset[i++];
        if (i < n) unit = offset[i];
    }
    const int64_t count = ReadLong(number);
    int64_t r = t;
    bool ok = true;
    switch (unit) {
    case u'h':
    case u'n': {
        int64_t step = 0;
        // Hours and minutes are exact spans of seconds, so they are added to the time itself. The
        // builtins report an overflow instead of wrapping.
        ok = !__builtin_mul_overflow(count, unit == u'h' ? 3600 : 60, &step) && !__builtin_add_overflow(t, step, &r);
        break;
    }
    case u'd':
    case u'm': {
        // Days and months move the calendar date and keep the wall-clock time, also across a
        // change to or from daylight saving time.
        struct tm lt {};
        if (!LocalTime(t, lt)) { ok = false; break; }
        if (unit == u'd') {
            // Summed in 64 bits and checked before narrowing. Day numbers outside the month are
            // left to mktime, which carries them into the neighbouring months.
            int64_t day = int64_t(lt.tm_mday) + count;
            if (day < INT_MIN || day > INT_MAX) { ok = false; break; }
            lt.tm_mday = int(day);
        } else {
            int64_t months = int64_t(lt.tm_year) * 12 + lt.tm_mon + count;
            // Division rounding down, so the month stays within 0 to 11 for years before 1900 too:
            // -1 gives year -1 and month 11. January 2024 less one month is 1488 - 1 = 1487, which
            // is year 123 and month 11, December 2023.
            int64_t year = months >= 0 ? months / 12 : -((11 - months) / 12);
            if (year < INT_MIN || year > INT_MAX) { ok = false; break; }
            lt.tm_year = int(year);
            lt.tm_mon = int(months - year * 12);
        }
        // Lets mktime decide whether daylight saving applies on the new date; the old flag could
        // shift the clock by an hour. Mktime also settles days the month lacks: 31 January 2023
        // plus one month becomes 3 March.
        lt.tm_isdst = -1;
        time_t made = mktime(&lt);
        // As -1 is mktime's error value, the one second before 1970 is refused as well.
        if (made == time_t(-1)) { ok = false; break; }
        r = int64_t(made);
        break;
    }
    default:
        break;
    }
    t = ok ? r : -1;
    return ok ? TRUE : FALSE;
}

void CDate::FormatDate(CString& out, const CString& format, const CString& offset, BOOL frozen) {
    int64_t t;
    if (frozen) {
        t = GetDateReference();
    } else {
        t = CTime::GetCurrentTime().GetTime();
        // Stored before the offset is applied, so frozen dates with other offsets start from the
        // same unshifted moment.
        SetDateReference(t);
    }
    if (t < 0) return;
    // Times before 1970 render nothing, and out stays as it was.
    if (!ApplyOffset(t, offset) || t < 0) return;
    struct tm probe {};
    if (!LocalTime(t, probe)) return;

    int language = 0, i = 0;
    if (!format.IsEmpty() && format[0] == u'(') {
        language = DateLanguageFromTag(format);
        // Four characters are skipped after any opening bracket, also when no tag is known; the
        // language is then 0.
        i = 4;
    } else {
        language = g_pAppData ? g_pAppData->GetLanguage() : 0;
    }
    // The text depends only on the moment, the format, the language, the time zone and the
    // time locale: the last one made is kept, since a print run formats the same second over
    // and over.
    struct LastText {
        // No moment that gets this far is negative, so a fresh entry never matches.
        int64_t t = -1;
        int language = 0;
        CString format;
        std::string zone;
        std::string locale;
        CString text;
    };
    // One entry per thread, so no lock is needed.
    thread_local LastText last;
    const char* zoneNow = getenv("TZ");
    const char* localeNow = setlocale(LC_TIME, nullptr);
    if (last.t == t && last.language == language && last.format == format &&
        last.zone == (zoneNow ? zoneNow : "") && last.locale == (localeNow ? localeNow : "")) {
        out += last.text;
        return;
    }
    // The caller's text may already hold something; only what is appended from here on is
    // remembered.
    const int startLength = out.GetLength();
    struct Remember {
        LastText& last;
        CString& out;
        int start;
        int64_t t;
        int language;
        const CString& format;
        const char* zone;
        const char* locale;
        // Runs when FormatDate returns, after the loop has appended all elements, and so stores
        // the finished text together with its key.
        ~Remember()
        {
            last.t = t;
            last.language = language;
            last.format = format;
            last.zone = zone ? zone : "";
            last.locale = locale ? locale : "";
            last.text = out.Mid(start);
        }
    } remember{last, out, startLength, t, language, format, zoneNow, localeNow};
    const int n = format.GetLength();
    TCHAR buf[DATE_NAME_BUFFER_SIZE + 1];
    auto element = [&](const char* conversion) {
        FormatTimeElement(t, conversion, buf);
        return CString(buf);
    };
    // A two-digit element without its leading zero.
    auto noZero = [&](const char* conversion) {
        CString e = element(conversion);
        // "05" becomes "5" and "00" becomes "0", while "10" stays.
        return e.GetLength() == 2 && e[0] == u'0' ? e.Mid(1) : e;
    };
    while (i < n) {
        const TCHAR c = format[i];
        CString e;
        if (c == u'\'') {
            // A quoted literal; a run of apostrophes inside it is read whole.
            ++i;
            while (i < n) {
                if (format[i] != u'\'') { e += format[i++]; continue; }
                // An even run gives one apostrophe and the literal goes on: 'o''clock' renders
                // o'clock. A single one closes the literal, and an odd run of three or more gives
                // one apostrophe and closes. A literal without an end runs to the end of the
                // format.
                int run = 0;
                while (i < n && format[i] == u'\'') { ++run; ++i; }
                if (run % 2 == 0) { e += u'\''; continue; }
                if (run >= 3) e += u'\'';
                break;
            }
        } else if (c == u'a') {
            // The AM/PM element takes the letter and up to four characters after it ("a/pm").
            e = element("%p");
            // Exactly enough for "am/pm"; the limit keeps a short form at the end of the format in
            // bounds.
            i = std::min(n, i + 5);
        } else if (int longest = LongestRun(c)) {
            // Takes at most the longest known run, so that each run length below has a meaning.
            int run = 1;
            while (i + run < n && run < longest && format[i + run] == c) ++run;
            i += run;
            switch (c) {
            case u'm':
                if (run == 1) e = noZero("%m");
                else if (run == 2) e = element("%m");
                else {
                    GetMonthName(probe.tm_mon, language, run == 3, buf, DATE_NAME_BUFFER_SIZE);
                    e = buf;
                }
                break;
            case u'd':
                // One or two letters give the day of the month, three the weekday number with
                // Sunday as 0, four the short name and five the full one.
                if (run == 1) e = noZero("%d");
                else if (run == 2) e = element("%d");
                else if (run == 3) e = element("%w");
                else {
                    GetDayName(probe.tm_wday, language, run == 4, buf, DATE_NAME_BUFFER_SIZE);
                    e = buf;
                }
                break;
            case u'y':
                // Three letters have no element of their own: they give the four-digit year.
                if (run == 1) { e = element("%y"); e = e.GetLength() >= 2 ? e.Mid(1, 1) : CString(); }
                else if (run == 2) e = element("%y");
                else e = element("%Y");
                break;
            case u'j':
                e = element("%j");
                // The day of the year without its leading zeros: "007" becomes "7".
                if (run == 1) { e.TrimLeft(u'0'); if (e.IsEmpty()) e = u"0"; }
                break;
            case u'w': {
                int w = WeekNumber(t);
                e.Format(run == 1 ? u"%d" : u"%02d", w);
                break;
            }
            case u'h':
                // One or two letters give the 24-hour clock, three or four the 12-hour clock; odd
                // lengths drop the leading zero.
                if (run == 1) e = noZero("%H");
                else if (run == 2) e = element("%H");
                else if (run == 3) e = noZero("%I");
                else e = element("%I");
                break;
            // Minutes use n, as m is taken by the month.
            case u'n': e = run == 1 ? noZero("%M") : element("%M"); break;
            case u's': e = run == 1 ? noZero("%S") : element("%S"); break;
            }
        } else {
            e = CString(c);
            ++i;
        }
        if (!e.IsEmpty()) out += e;
    }
}
