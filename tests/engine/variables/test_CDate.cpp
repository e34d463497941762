// The date engine: format codes, language tags, ISO weeks against Python's calendar, offsets
// (also across daylight saving time changes in two time zones).
#include "core/CAppData.h"
#include "core/CStringTableLibrary.h"
#include "variables/CDate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

namespace {

// Sets TZ for the life of the object and restores it after.
class TimeZone {
public:
    explicit TimeZone(const char* tz) {
        if (const char* old = getenv("TZ")) { m_had = true; m_old = old; }
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZone() {
        if (m_had) setenv("TZ", m_old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

int64_t Local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    struct tm lt {};
    lt.tm_year = y - 1900;
    lt.tm_mon = mo - 1;
    lt.tm_mday = d;
    lt.tm_hour = h;
    lt.tm_min = mi;
    lt.tm_sec = s;
    lt.tm_isdst = -1;
    return int64_t(mktime(&lt));
}

std::string Show(int64_t t) {
    if (t < 0) return "(none)";
    char buf[64];
    time_t tt = time_t(t);
    struct tm lt {};
    localtime_r(&tt, &lt);
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &lt);
    return buf;
}

// Renders format at t (frozen, so the reference time is t).
std::string Render(const CString& format, int64_t t, const CString& offset = CString()) {
    CDate::SetDateReference(t);
    CDate date;
    CString out;
    date.FormatDate(out, format, offset, TRUE);
    return out.ToUtf8();
}

// Application data with the product's string table, for day and month names.
class DateNames : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = g_pAppData;
        g_pAppData = &m_data;
        m_data.SetLanguage(0);
        m_data.m_hResource = CStringTableLibrary::Load(CString(MARLO_SOURCE_DIR "/product/MarloRes.ini"));
        ASSERT_NE(m_data.m_hResource, nullptr);
    }
    void TearDown() override { g_pAppData = m_saved; }

    CAppData m_data;
    CAppData* m_saved = nullptr;
    TimeZone m_tz{"UTC"};
};

} // namespace

TEST_F(DateNames, EveryFormatCode) {
    const int64_t t = Local(2004, 3, 5, 14, 5, 9); // a Friday, day 65, ISO week 10
    struct { const char16_t* format; const char* text; } cases[] = {
        {u"dd/mm/yyyy", "05/03/2004"},
        {u"d/m/y", "5/3/4"},
        {u"m|mm|mmm|mmmm", "3|03|Mar|March"},
        {u"mmmmm", "March3"},                      // a longer run starts a new element
        {u"d|dd|ddd|dddd|ddddd", "5|05|5|Fri|Friday"},
        {u"y|yy|yyy|yyyy", "4|04|2004|2004"},      // three letters: the four-digit year
        {u"j|jj|jjj", "65|065|06565"},
        {u"w|ww", "10|10"},
        {u"h|hh|hhh|hhhh", "14|14|2|02"},
        {u"n|nn|s|ss", "5|05|9|09"},
        {u"hhh:nn a/pm", "2:05 PM"},
        {u"hh:nn", "14:05"},
        {u"'it''s'", "it's"},
        {u"''", ""},
        {u"'a''''b'", "a'b"},       // an even run inside stands for one apostrophe
        {u"'x'''y", "x'4"},                        // an odd run of three ends the literal
        {u"'open", "open"},
        {u"DMY", "DMY"},                           // codes are lower case only
        {u"ddddd', 'mmmm dd', 'yyyy", "Friday, March 05, 2004"},
        {u"yyyy'-'mm'-'dd", "2004-03-05"},
        {u"(FR)ddddd dd mmmm", "vendredi 05 mars"},
        {u"(GE)dddd mmm", "Fr Mär"},
        {u"(XX)dd", "05"},                         // an unknown tag is skipped and means index 0
        {u"(JA)ddddd", ""},                        // a language without names gives none
    };
    for (auto& c : cases) EXPECT_EQ(Render(c.format, t), c.text) << CString(c.format).ToUtf8();
    EXPECT_EQ(Render(u"hhh a", Local(2004, 3, 5, 0, 30)), "12 AM");
    EXPECT_EQ(Render(u"dd", -5), "");               // before 1970: nothing
}

TEST(CDate, LanguageTags) {
    struct { const char16_t* tag; int index; } tags[] = {
        {u"(UK)", 0}, {u"(FR)", 1}, {u"(GE)", 2}, {u"(IT)", 3}, {u"(SP)", 4}, {u"(DK)", 5}, {u"(SW)", 6},
        {u"(JA)", 7}, {u"(HU)", 8}, {u"(NL)", 9}, {u"(CS)", 10}, {u"(NO)", 11}, {u"(SF)", 12},
        {u"(PO)", 13}, {u"(SC)", 14}, {u"(CT)", 15}, {u"(KO)", 16}, {u"(PL)", 17}, {u"(TU)", 18},
        {u"(AR)", 19}, {u"(HE)", 20}, {u"(RU)", 21}, {u"(EE)", 24}, {u"(LV)", 25}, {u"(LT)", 26},
        {u"(XX)", 0}, {u"(fr)", 0},
    };
    for (auto& t : tags) {
        EXPECT_EQ(CDate::DateLanguageFromTag(t.tag), t.index) << CString(t.tag).ToUtf8();
        EXPECT_EQ(CDate::DateLanguageFromTag(CString(u"dd mm ") + t.tag), t.index); // anywhere
    }
    // The first tag of the table wins, not the first in the text.
    EXPECT_EQ(CDate::DateLanguageFromTag(u"(RU)(FR)"), 1);
    TCHAR buf[DATE_NAME_BUFFER_SIZE];
    buf[0] = u'x';
    CDate::GetDayName(7, 0, FALSE, buf, DATE_NAME_BUFFER_SIZE);
    EXPECT_EQ(buf[0], 0);
    buf[0] = u'x';
    CDate::GetMonthName(12, 0, FALSE, buf, DATE_NAME_BUFFER_SIZE);
    EXPECT_EQ(buf[0], 0);
}

TEST(CDate, IsoWeeksMatchPythonFrom1971To2100) {
    TimeZone tz("Europe/Berlin");
    FILE* p = popen("/usr/bin/python3 -c \"import datetime\n"
                    "d=datetime.date(1971,1,1)\n"
                    "while d.year<=2100:\n"
                    "  print(d.year,d.month,d.day,d.isocalendar()[1])\n"
                    "  d+=datetime.timedelta(days=1)\"",
                    "r");
    ASSERT_NE(p, nullptr);
    int y, m, d, w, days = 0, wrong = 0;
    while (fscanf(p, "%d %d %d %d", &y, &m, &d, &w) == 4) {
        ++days;
        // At midnight and in the last minute of the local day.
        for (int64_t t : {Local(y, m, d), Local(y, m, d, 23, 59)}) {
            if (CDate::WeekNumber(t) != w && ++wrong <= 5)
                ADD_FAILURE() << y << "-" << m << "-" << d << ": " << CDate::WeekNumber(t) << " not " << w;
        }
    }
    pclose(p);
    EXPECT_EQ(days, 47482);
    EXPECT_EQ(wrong, 0);
    // The cases users meet, rendered.
    EXPECT_EQ(Render(u"ww", Local(2005, 1, 1, 12)), "53");
    EXPECT_EQ(Render(u"w", Local(2003, 12, 31, 12)), "1");
    EXPECT_EQ(Render(u"w", Local(2004, 1, 4, 12)), "1");
    EXPECT_EQ(Render(u"w", Local(2004, 1, 5, 12)), "2");
    EXPECT_EQ(Render(u"ww", Local(2010, 1, 1)), "53"); // a Friday: the previous year's last week
    EXPECT_EQ(Render(u"ww", Local(2021, 1, 1)), "53");
    EXPECT_EQ(Render(u"ww", Local(2016, 1, 1)), "53");
    EXPECT_EQ(Render(u"ww", Local(2027, 1, 1)), "53");
    EXPECT_EQ(Render(u"ww", Local(2038, 1, 1)), "53");   // past the 32-bit end of time
}

namespace {

// A date whose offset variables come from a table.
class TableDate : public CDate {
public:
    std::map<CString, CString> values;

protected:
    BOOL GetOffsetVariableValue(const CString& name, CString& value) override {
        auto it = values.find(name);
        if (it == values.end()) return FALSE;
        value = it->second;
        return TRUE;
    }
};

std::string Moved(int64_t t, const CString& offset) {
    TableDate date;
    date.values[u"N"] = u"3";
    date.values[u"BAD"] = u"x";
    date.ApplyOffset(t, offset);
    return Show(t);
}

} // namespace

TEST(CDate, OffsetsByUnit) {
    TimeZone tz("UTC");
    const int64_t jan31 = Local(2003, 1, 31, 10, 0);
    struct { const char16_t* offset; const char* result; } cases[] = {
        {u"", "2003-01-31 10:00:00"},
        {u"+1m", "2003-03-03 10:00:00"},     // the calendar normalises 31 February
        {u"-2d", "2003-01-29 10:00:00"},
        {u"+5d", "2003-02-05 10:00:00"},
        {u"+3h", "2003-01-31 13:00:00"},
        {u"-90n", "2003-01-31 08:30:00"},
        {u"+5x", "2003-01-31 10:00:00"},     // an unknown unit leaves the time
        {u"+5", "2003-01-31 10:00:00"},
        {u"+5D", "2003-01-31 10:00:00"},     // units are lower case
        {u"+12m", "2004-01-31 10:00:00"},
        {u"-13m", "2001-12-31 10:00:00"},
        {u"+(N)d", "2003-02-03 10:00:00"},   // a variable offset
        {u"-(N)d", "2003-02-03 10:00:00"},   // its sign is not used
        {u"+(BAD)d", "2003-01-31 10:00:00"}, // a value that is no number moves by 0
        {u"+(NONE)d", "2003-01-31 10:00:00"},
        {u"+(N", "2003-01-31 10:00:00"},
        {u"-99999999999d", "(none)"},        // clamped to 32 bits and before 1970: nothing
    };
    for (auto& c : cases) EXPECT_EQ(Moved(jan31, c.offset), c.result) << CString(c.offset).ToUtf8();
    // Far offsets are computed in 64 bits with checked arithmetic: past 2038, never wrapped.
    EXPECT_EQ(Moved(jan31, u"+20000d"), "2057-11-03 10:00:00");
    EXPECT_EQ(Moved(jan31, u"+600m"), "2053-01-31 10:00:00");
    int64_t t = jan31;
    TableDate date;
    EXPECT_TRUE(date.ApplyOffset(t, u"+2147483647h"));
    EXPECT_EQ(t, jan31 + int64_t(2147483647) * 3600);
    EXPECT_EQ(Render(u"dd/mm/yyyy", jan31, u"+20000d"), "03/11/2057");
}

TEST(CDate, MonthAndDayOffsetsKeepTheWallClockAcrossDaylightSaving) {
    struct { const char* tz; int y, m, d, h, mi; const char16_t* offset; const char* result; } cases[] = {
        // Central Europe: summer time from the last Sunday of March to the last of October.
        {"Europe/Berlin", 2024, 3, 15, 12, 0, u"+1m", "2024-04-15 12:00:00"},
        {"Europe/Berlin", 2024, 10, 15, 12, 0, u"+1m", "2024-11-15 12:00:00"},
        {"Europe/Berlin", 2024, 11, 15, 0, 30, u"-1m", "2024-10-15 00:30:00"},
        {"Europe/Berlin", 2024, 3, 30, 23, 30, u"+1d", "2024-03-31 23:30:00"},
        {"Europe/Berlin", 2024, 10, 26, 23, 30, u"+1d", "2024-10-27 23:30:00"},
        {"Europe/Berlin", 2024, 3, 30, 23, 30, u"+24h", "2024-04-01 00:30:00"}, // hours are elapsed time
        // Eastern North America: from the second Sunday of March to the first of November.
        {"America/New_York", 2024, 3, 1, 12, 0, u"+1m", "2024-04-01 12:00:00"},
        {"America/New_York", 2024, 10, 15, 23, 0, u"+1m", "2024-11-15 23:00:00"},
        {"America/New_York", 2024, 12, 10, 8, 0, u"-9m", "2024-03-10 08:00:00"},
        {"America/New_York", 2024, 11, 2, 23, 30, u"+1d", "2024-11-03 23:30:00"},
    };
    for (auto& c : cases) {
        TimeZone tz(c.tz);
        EXPECT_EQ(Moved(Local(c.y, c.m, c.d, c.h, c.mi), c.offset), c.result) << c.tz << " " << CString(c.offset).ToUtf8();
    }
    TimeZone tz("America/New_York");
    EXPECT_EQ(Render(u"dd/mm/yyyy hh:nn", Local(2024, 3, 9, 23, 30), u"+1d"), "10/03/2024 23:30");
}
