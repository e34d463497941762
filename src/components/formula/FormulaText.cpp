/*
 * Turns texts into numbers and back, applies number and date format codes, and maps calendar dates
 * to serial day counts. The number side rests on RoundHalfAway: FormatNumber splits its format
 * into items, rounds the magnitude, and hands the digits out to the items. The date side goes
 * through DaysFromCivil and CivilFromDays, which count from 1 January 1970, with kSerialEpochDays
 * shifting that count to serial numbers. There is no shared state, and the functions that return
 * false on failure leave their output arguments untouched.
 */
#include "components/formula/FormulaText.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

namespace formula {

// The text is rewritten into a plain ASCII buffer that from_chars can read. With a decimal of ","
// the text " +1,5 " becomes "1.5". Grouping is not understood: "1,234" with a decimal of "." stops
// at the comma and is refused.
bool ParseNumber(const QString& text, char16_t decimal, double& out) {
    qsizetype b = 0, e = text.size();
    while (b < e && (text[b] == u' ' || text[b] == u'\t')) ++b;
    while (e > b && (text[e - 1] == u' ' || text[e - 1] == u'\t')) --e;
    // The length limit is what keeps buf large enough, since an input character adds at most one
    // byte to it.
    if (b == e || e - b > 400) return false;
    char buf[404];
    size_t n = 0;
    bool point = false, digits = false;
    qsizetype i = b;
    // from_chars accepts a leading minus but no plus, so a plus is dropped here.
    if (text[i] == u'+' || text[i] == u'-') {
        if (text[i] == u'-') buf[n++] = '-';
        ++i;
    }
    for (; i < e; ++i) {
        char16_t c = text[i].unicode();
        if (c >= u'0' && c <= u'9') { buf[n++] = char(c); digits = true; }
        else if (!point && (c == decimal || c == u'.')) { buf[n++] = '.'; point = true; }
        else break;
    }
    // Refuses texts such as "-", "." or "e5", which have no digit before the exponent.
    if (!digits) return false;
    if (i < e && (text[i] == u'e' || text[i] == u'E')) {
        buf[n++] = 'e';
        ++i;
        if (i < e && (text[i] == u'+' || text[i] == u'-')) buf[n++] = char(text[i++].unicode());
        // An exponent needs a digit of its own: "1e" and "1e+" are refused, "1e+3" is 1000.
        bool expDigits = false;
        for (; i < e && text[i] >= u'0' && text[i] <= u'9'; ++i) { buf[n++] = char(text[i].unicode()); expDigits = true; }
        if (!expDigits) return false;
    }
    // Anything left over makes the whole text no number, such as the second point in "1.2.3".
    if (i != e) return false;
    double d = 0.0;
    auto r = std::from_chars(buf, buf + n, d);
    if (r.ec != std::errc() || r.ptr != buf + n || !std::isfinite(d)) return false;
    out = d;
    return true;
}

QString NumberToText(double d) {
    if (!std::isfinite(d)) return QString();
    // The largest finite double has 309 integer digits, so with sign, point and 10 decimals it
    // fits.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 10);
    if (r.ec != std::errc()) return QString();
    char* end = r.ptr;
    char* dot = std::find(buf, end, '.');
    // Strips the padding zeros, then a bare point: "2.5000000000" becomes "2.5" and
    // "100.0000000000" becomes "100".
    if (dot != end) {
        while (end > dot && end[-1] == '0') --end;
        if (end - 1 == dot) end = dot;
    }
    std::string s(buf, end);
    // A tiny negative value such as -1e-12 has rounded to "-0" by now.
    if (s == "-0") s = "0";
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

// Scales the wanted place to the units, rounds, and scales back. For 1250 with digits -2 that is
// 12.5, then 13, then 1300. For 1.005 with digits 2 the product is 100.49999999999999, which reads
// back as 100.5 and gives 1.01.
double RoundHalfAway(double d, int digits) {
    if (!std::isfinite(d)) return d;
    if (digits > 15) digits = 15;
    if (digits < -15) digits = -15;
    const double p = std::pow(10.0, std::abs(digits));
    double x = digits >= 0 ? d * p : d / p;
    // The scaled value overflowed, so d is far too large to have decimals at that place and is
    // returned as it is.
    if (!std::isfinite(x)) return d;
    // Read the product back through 15 significant digits so that 2.675 * 100 (267.4999...) rounds
    // as the 2.675 the user wrote.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 15);
    std::from_chars(buf, r.ptr, x);
    x = std::round(x);
    return digits >= 0 ? x / p : x * p;
}

namespace {

// One element of a parsed number format. The text is filled for Percent and Literal, the two kinds
// that are copied out through it.
struct Item {
    enum Kind { Zero, Hash, Point, Comma, Percent, Literal } kind;
    QString text;
};

std::vector<Item> ParseFormat(const QString& f) {
    std::vector<Item> items;
    for (qsizetype i = 0; i < f.size(); ++i) {
        QChar c = f[i];
        if (c == u'0') items.push_back({Item::Zero, {}});
        else if (c == u'#') items.push_back({Item::Hash, {}});
        else if (c == u'.') items.push_back({Item::Point, {}});
        else if (c == u',') items.push_back({Item::Comma, {}});
        else if (c == u'%') items.push_back({Item::Percent, QStringLiteral("%")});
        else if (c == u'\\' && i + 1 < f.size()) items.push_back({Item::Literal, QString(f[++i])});
        else if (c == u'"') {
            qsizetype close = f.indexOf(u'"', i + 1);
            // An unclosed quote takes the rest of the format as its literal.
            if (close < 0) close = f.size();
            items.push_back({Item::Literal, f.mid(i + 1, close - i - 1)});
            i = close;
        } else items.push_back({Item::Literal, QString(c)});
    }
    return items;
}

} // namespace

// Works on the magnitude and adds the sign at the end. For 1234.5 and "#,##0.00", grouping puts
// "1,234" into the first digit place, the two decimal places take 5 and 0, and the result is
// "1,234.50".
bool FormatNumber(double d, const QString& format, char16_t decimal, char16_t thousand, QString& out) {
    if (!std::isfinite(d)) return false;
    std::vector<Item> items = ParseFormat(format);
    // Without a point this index lies past the last item, so all digit places count as integer
    // places and the fraction loops find nothing.
    size_t point = items.size();
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].kind == Item::Point) { point = i; break; }
    int fracCount = 0, intZeros = 0;
    bool grouping = false, percent = false, seenIntDigit = false;
    int firstInt = -1, lastInt = -1;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        if (it.kind == Item::Percent) percent = true;
        bool digit = it.kind == Item::Zero || it.kind == Item::Hash;
        if (i < point) {
            if (digit) {
                if (firstInt < 0) firstInt = int(i);
                lastInt = int(i);
                seenIntDigit = true;
                if (it.kind == Item::Zero) ++intZeros;
            } else if (it.kind == Item::Comma && seenIntDigit) {
                // A comma groups when a digit place comes before it; a leading comma has no
                // effect.
                grouping = true;
            }
        } else if (i > point && digit) {
            ++fracCount;
        }
    }
    if (fracCount > 30) return false;
    // Must come before rounding: 0.125 with "0%" is 12.5 and prints "13%". Several percent signs
    // still multiply once.
    if (percent) d *= 100.0;
    double v = RoundHalfAway(std::fabs(d), fracCount);
    if (!std::isfinite(v)) return false;
    char buf[420];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, fracCount);
    if (r.ec != std::errc()) return false;
    std::string all(buf, r.ptr);
    std::string intDigits = all.substr(0, all.find('.'));
    std::string fracDigits = all.find('.') == std::string::npos ? std::string() : all.substr(all.find('.') + 1);
    bool nonZero = all.find_first_of("123456789") != std::string::npos;
    // A zero integer part counts as no digits, so "#.00" shows 0.5 as ".50", while a "0" place
    // puts the zero back.
    if (intDigits == "0") intDigits.clear();

    std::vector<QString> fill(items.size());
    if (grouping) {
        std::string s = intDigits;
        // Pads before the separators go in, so 5 with "0,000" becomes "0005" and then "0,005".
        if (int(s.size()) < intZeros) s.insert(0, size_t(intZeros) - s.size(), '0');
        QString g;
        for (size_t i = 0; i < s.size(); ++i) {
            if (i > 0 && (s.size() - i) % 3 == 0) g += QChar(thousand);
            g += QChar(s[i]);
        }
        if (firstInt >= 0) fill[size_t(firstInt)] = g;
    } else if (firstInt >= 0) {
        size_t k = intDigits.size();
        // Digits are dealt from the right so that literals between places stay put: 5551234 with
        // "000-0000" gives "555-1234". Digits left over go in front of the first place, so 1234
        // with "00" still prints in full.
        for (int i = lastInt; i >= firstInt; --i) {
            const Item& it = items[size_t(i)];
            if (it.kind != Item::Zero && it.kind != Item::Hash) continue;
            if (k > 0) fill[size_t(i)] = QChar(intDigits[--k]);
            else if (it.kind == Item::Zero) fill[size_t(i)] = QStringLiteral("0");
            if (i == firstInt && k > 0) fill[size_t(i)].prepend(QString::fromLatin1(intDigits.data(), qsizetype(k)));
        }
    }
    // The fraction: "#" places drop zeros that nothing significant follows.
    size_t fi = 0;
    std::vector<size_t> fracPlaces;
    for (size_t i = point + 1; i < items.size(); ++i)
        if (items[i].kind == Item::Zero || items[i].kind == Item::Hash) fracPlaces.push_back(i);
    for (fi = 0; fi < fracPlaces.size(); ++fi) {
        char digit = fi < fracDigits.size() ? fracDigits[fi] : '0';
        // The scan includes the current digit. With "0.##", 1.05 keeps its inner zero because a 5
        // follows, while 1.5 drops the second place.
        bool significantAfter = false;
        for (size_t j = fi; j < fracDigits.size(); ++j)
            if (fracDigits[j] != '0') significantAfter = true;
        if (items[fracPlaces[fi]].kind == Item::Hash && !significantAfter) continue;
        fill[fracPlaces[fi]] = QChar(digit);
    }

    QString s;
    // The sign precedes all literals, so -5 with "$0" is "-$5". A value that rounds to zero gets
    // no sign: -0.004 with "0.00" is "0.00".
    if (d < 0 && nonZero) s += u'-';
    bool intWritten = firstInt >= 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        switch (it.kind) {
        case Item::Zero:
        case Item::Hash: s += fill[i]; break;
        case Item::Point:
            if (i == point) {
                // With no integer place in the format, the integer digits are written at the
                // point: 12.5 with ".00" gives "12.50".
                if (!intWritten) s += QString::fromLatin1(intDigits.data(), qsizetype(intDigits.size()));
                intWritten = true;
                s += QChar(decimal);
            }
            break;
        case Item::Comma: if (i > point) s += QChar(thousand); break;
        case Item::Percent:
        case Item::Literal: s += it.text; break;
        }
    }
    if (s.size() > 32767) return false;
    out = std::move(s);
    return true;
}

// Quoted text and the character after a backslash are skipped, so a quoted "days" does not count.
// An unquoted unit does: "0 pcs" is a date format because of its s.
bool IsDateFormat(const QString& format) {
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        char16_t c = format[i].toLower().unicode();
        if (c == u'"') quoted = !quoted;
        else if (!quoted && c == u'\\') ++i;
        else if (!quoted && (c == u'y' || c == u'm' || c == u'd' || c == u'h' || c == u'n' || c == u's')) return true;
    }
    return false;
}

// Reads the format in runs of the same letter, whose length selects the padding. Serial 45292 with
// "yyyy-mm-dd" gives "2024-01-01". The letter m is the month wherever it stands; minutes are n.
bool FormatDate(double serial, const QString& format, QString& out) {
    int64_t y;
    unsigned m, d;
    int hh, nn, ss;
    if (!SplitSerial(serial, y, m, d, hh, nn, ss)) return false;
    QString s;
    auto two = [&](int64_t v) { if (v < 10) s += u'0'; s += QString::number(v); };
    for (qsizetype i = 0; i < format.size();) {
        QChar c = format[i];
        char16_t lc = c.toLower().unicode();
        if (c == u'"') {
            qsizetype close = format.indexOf(u'"', i + 1);
            if (close < 0) close = format.size();
            s += format.mid(i + 1, close - i - 1);
            i = close + 1;
            continue;
        }
        if (c == u'\\' && i + 1 < format.size()) { s += format[i + 1]; i += 2; continue; }
        qsizetype run = 1;
        while (i + run < format.size() && format[i + run].toLower().unicode() == lc) ++run;
        switch (lc) {
        case u'y': if (run >= 3) s += QString::number(y); else two(((y % 100) + 100) % 100); break;
        case u'm': if (run >= 2) two(m); else s += QString::number(m); break;
        case u'd': if (run >= 2) two(d); else s += QString::number(d); break;
        case u'h': if (run >= 2) two(hh); else s += QString::number(hh); break;
        case u'n': if (run >= 2) two(nn); else s += QString::number(nn); break;
        case u's': if (run >= 2) two(ss); else s += QString::number(ss); break;
        default: s += format.mid(i, run); break;
        }
        i += run;
    }
    if (s.size() > 32767) return false;
    out = std::move(s);
    return true;
}

// Civil calendar conversions (proleptic Gregorian), after H. Hinnant's public algorithms.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end of the year. January and
    // February therefore belong to the year before.
    y -= m <= 2;
    // Rounds towards minus infinity for negative years, so yoe stays within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// The inverse of DaysFromCivil: it peels off the 400-year era, the year within it, and then the
// month counted from March.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // Moves January and February back into the following calendar year, undoing the March-based
    // year.
    y = int64_t(yoe) + era * 400 + (m <= 2);
}

double NowSerial() {
    time_t now = time(nullptr);
    struct tm lt {};
    localtime_r(&now, &lt);
    int64_t days = DaysFromCivil(int64_t(lt.tm_year) + 1900, unsigned(lt.tm_mon + 1), unsigned(lt.tm_mday));
    return double(days - kSerialEpochDays) + (lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec) / 86400.0;
}

// Serial numbers of 1 January 0001 and 31 December 9999.
static constexpr double kMinSerial = -693593.0;
// An exclusive bound, one day past the last date, so that times during 31 December 9999 still
// pass.
static constexpr double kMaxSerial = 2958466.0;

bool SplitSerial(double serial, int64_t& y, unsigned& m, unsigned& d, int& hour, int& minute, int& second) {
    if (!std::isfinite(serial) || serial < kMinSerial || serial >= kMaxSerial) return false;
    // Floor, not truncation, keeps the time of day counting forward below zero: -0.25 is 18:00 on
    // the day before the epoch.
    double day = std::floor(serial);
    int64_t secs = int64_t(std::llround((serial - day) * 86400.0));
    int64_t days = int64_t(day);
    // Rounding to whole seconds can reach midnight: 0.999999 is 86399.9 seconds, which becomes
    // 00:00:00 of the next day.
    if (secs >= 86400) { secs -= 86400; ++days; }
    CivilFromDays(days + kSerialEpochDays, y, m, d);
    hour = int(secs / 3600);
    minute = int(secs / 60 % 60);
    second = int(secs % 60);
    return true;
}

bool SerialFromDate(double y, double m, double d, double& out) {
    if (!std::isfinite(y) || !std::isfinite(m) || !std::isfinite(d)) return false;
    // These limits keep the casts and the integer arithmetic below within range; the exact range
    // check follows on the result.
    if (std::fabs(y) > 10000 || std::fabs(m) > 120000 || std::fabs(d) > 4000000) return false;
    int64_t yy = int64_t(std::trunc(y)), mm = int64_t(std::trunc(m)) - 1, dd = int64_t(std::trunc(d));
    // Carries months into years, rounding down for negative ones. Month 14 of 2024 becomes
    // February 2025, and month 0 becomes December of the year before. Days are simply added, so
    // day 0 is the last day of the preceding month.
    yy += mm >= 0 ? mm / 12 : -((11 - mm) / 12);
    mm = ((mm % 12) + 12) % 12;
    double serial = double(DaysFromCivil(yy, unsigned(mm + 1), 1) + dd - 1 - kSerialEpochDays);
    if (serial < kMinSerial || serial >= kMaxSerial) return false;
    out = serial;
    return true;
}

int IsoWeek(int64_t y, unsigned m, unsigned d) {
    int64_t days = DaysFromCivil(y, m, d);
    int64_t isoWeekday = ((days + 3) % 7 + 7) % 7 + 1; // 1970-01-01 was a Thursday (4)
    // An ISO week belongs to the year that holds its Thursday. Friday 1 January 2021 has its
    // Thursday on 31 December 2020, day index 365, and 365 / 7 + 1 gives week 53.
    int64_t thursday = days - (isoWeekday - 1) + 3;
    int64_t ty;
    unsigned tm, td;
    CivilFromDays(thursday, ty, tm, td);
    return int((thursday - DaysFromCivil(ty, 1, 1)) / 7 + 1);
}

} // namespace formula
