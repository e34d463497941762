/*
 * Answers Windows locale calls on Linux from a fixed table of LCIDs, names and code pages, with
 * the texts and formats taken from Qt's locale data. Each call that takes an LCID passes it
 * through Resolve, which turns the default and invariant identifiers into real ones, and then
 * looks up its row; a locale without a row is unknown even if Qt has data for it. Item produces
 * every locale item as text, and the two public readers differ only in how they hand that text
 * over. Apart from the table, the state is the user default, worked out once, and one LCID per
 * thread. The last function is separate: it picks the process's ANSI code page from the
 * environment or the registry.
 */
#include "platform/system/Locale.h"

#include "platform/foundation/CodePage.h"
#include "platform/system/Registry.h"
#include "platform/system/SysErrors.h"

#include <QtCore/QLocale>

namespace {

struct LocaleRow {
    // Language part only, with the sort bits zero, because FindLcid compares it with a bare
    // LANGID.
    LCID lcid;
    // Language and region joined by one dash; Item splits it there and swaps the dash for an
    // underscore to build the QLocale.
    const char* name; // BCP 47
    UINT ansiCp;
    UINT oemCp;
};

// The languages of the engine's and the wizard's language tables, and the regional
// variants a station is likely to run in.
const LocaleRow kLocales[] = {
    {0x0409, "en-US", 1252, 437}, {0x0809, "en-GB", 1252, 850}, {0x040C, "fr-FR", 1252, 850},
    {0x080C, "fr-BE", 1252, 850}, {0x0C0C, "fr-CA", 1252, 850}, {0x100C, "fr-CH", 1252, 850},
    {0x0407, "de-DE", 1252, 850}, {0x0807, "de-CH", 1252, 850}, {0x0C07, "de-AT", 1252, 850},
    {0x0410, "it-IT", 1252, 850}, {0x0810, "it-CH", 1252, 850}, {0x0C0A, "es-ES", 1252, 850},
    {0x080A, "es-MX", 1252, 850}, {0x0406, "da-DK", 1252, 850}, {0x041D, "sv-SE", 1252, 850},
    {0x0411, "ja-JP", 932, 932},  {0x040E, "hu-HU", 1250, 852}, {0x0413, "nl-NL", 1252, 850},
    {0x0813, "nl-BE", 1252, 850}, {0x0405, "cs-CZ", 1250, 852}, {0x0414, "nb-NO", 1252, 850},
    {0x040B, "fi-FI", 1252, 850}, {0x0816, "pt-PT", 1252, 850}, {0x0416, "pt-BR", 1252, 850},
    {0x0804, "zh-CN", 936, 936},  {0x0C04, "zh-HK", 950, 950},  {0x0404, "zh-TW", 950, 950},
    {0x0412, "ko-KR", 949, 949},  {0x0415, "pl-PL", 1250, 852}, {0x041F, "tr-TR", 1254, 857},
    {0x3801, "ar-AE", 1256, 720}, {0x0401, "ar-SA", 1256, 720}, {0x040D, "he-IL", 1255, 862},
    {0x0419, "ru-RU", 1251, 866}, {0x0422, "uk-UA", 1251, 866}, {0x0402, "bg-BG", 1251, 866},
    {0x041A, "hr-HR", 1250, 852}, {0x0425, "et-EE", 1257, 775}, {0x0426, "lv-LV", 1257, 775},
    {0x0427, "lt-LT", 1257, 775}, {0x0424, "sl-SI", 1250, 852}, {0x041B, "sk-SK", 1250, 852},
    {0x0418, "ro-RO", 1250, 852}, {0x0408, "el-GR", 1253, 737}, {0x041E, "th-TH", 874, 874},
    {0x042A, "vi-VN", 1258, 1258},
};

// The sort bits are dropped before the search, so 0x00010407 finds the row of 0x0407. The default
// identifiers such as 0x0400 have no row, so callers run Resolve first. The result points into the
// static table, which lets Item compare rows by address.
const LocaleRow* FindLcid(LCID lcid) {
    const LANGID lang = LANGIDFROMLCID(lcid);
    for (const LocaleRow& r : kLocales)
        if (r.lcid == lang) return &r;
    return nullptr;
}

// Takes both "de_DE" (Qt, POSIX) and "de-DE", in any case, but the whole name must match: "de"
// alone finds nothing.
const LocaleRow* FindName(QString name) {
    name.replace(u'_', u'-');
    for (const LocaleRow& r : kLocales)
        if (name.compare(QLatin1String(r.name), Qt::CaseInsensitive) == 0) return &r;
    return nullptr;
}

LCID UserDefault() {
    // Worked out at the first call and kept for the life of the process, so a later change of the
    // system locale is not seen here. The initialisation of a local static is thread-safe.
    static const LCID lcid = [] {
        const QLocale sys = QLocale::system();
        if (const LocaleRow* r = FindName(sys.name())) return r->lcid;
        // same language elsewhere: the first row of that language
        const QString lang = sys.name().section(u'_', 0, 0);
        // Row order decides here: de_LU has no row and gets 0x0407, because de-DE stands before
        // de-CH and de-AT. Keep the main variant of a language first. A "C" locale matches no
        // prefix and falls through to en-US.
        for (const LocaleRow& r : kLocales)
            if (QLatin1String(r.name).startsWith(lang + u'-')) return r.lcid;
        return LCID(0x0409);
    }();
    return lcid;
}

// 0 means the thread has set nothing and follows the user default. SetThreadLocale cannot store 0,
// since it accepts only locales with a row.
thread_local LCID t_threadLocale = 0;

// The invariant locale is answered with the en-US data. Other values pass through unchecked; the
// row lookup that follows rejects unknown ones.
LCID Resolve(LCID lcid) {
    if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT || lcid == 0) return UserDefault();
    if (lcid == LOCALE_INVARIANT) return 0x0409;
    return lcid;
}

// Qt's time format letters in the Windows picture form.
QString WinTimeFormat(const QString& f) {
    // Example: "h:mm:ss AP t" becomes "h:mm:ss tt". AP turns into tt, and the final t is dropped
    // together with the space already copied before it.
    QString r;
    for (qsizetype i = 0; i < f.size(); ++i) {
        const QChar c = f[i];
        if (c == u'A' || c == u'a') {
            r += QStringLiteral("tt");
            // Qt writes the marker as one or two letters (A or AP), so the P is consumed here and
            // not copied as text.
            if (i + 1 < f.size() && (f[i + 1] == u'P' || f[i + 1] == u'p')) ++i;
        } else if (c == u't' || c == u'z') {
            // time zone and milliseconds have no Windows picture letter
            while (!r.isEmpty() && (r.back() == u' ' || r.back() == u'.')) r.chop(1);
        } else {
            r += c;
        }
    }
    return r;
}

// The first character that is neither a format letter, a quote nor a space: "dd.MM.yy" with the
// letters "dMy" gives ".". Empty when the format has no such character.
QString Separator(const QString& format, const QString& letters) {
    for (QChar c : format)
        if (!letters.contains(c) && c != u'\'' && c != u' ') return QString(c);
    return QString();
}

// Returns false for an LCID without a row or an unknown item, and then leaves *out untouched. The
// LCID must already be resolved and the flag bits removed from type, as the switch compares whole
// values.
bool Item(LCID lcid, LCTYPE type, bool userOverrides, QString* out) {
    const LocaleRow* row = FindLcid(lcid);
    if (!row) return false;
    // the process's own locale settings count only for the locale they name (a "C" locale
    // names none, so en-US keeps its own data)
    const bool isUser = userOverrides && FindName(QLocale::system().name()) == row;
    const QLocale loc = isUser ? QLocale::system() : QLocale(QString::fromLatin1(row->name).replace(u'-', u'_'));
    const QString name = QString::fromLatin1(row->name);
    switch (type) {
    case LOCALE_ILANGUAGE: *out = QString::asprintf("%04x", unsigned(LANGIDFROMLCID(lcid))); return true;
    case LOCALE_SLANGUAGE:
    case LOCALE_SCOUNTRY:
    case LOCALE_SENGLANGUAGE:
    case LOCALE_SENGCOUNTRY: {
        // Built from the row's name and not from loc, so the user's settings never affect these
        // names. For 0x040C they are "French", "France" and "French (France)".
        const QLocale l(QString(name).replace(u'-', u'_'));
        if (type == LOCALE_SENGLANGUAGE) *out = QLocale::languageToString(l.language());
        else if (type == LOCALE_SENGCOUNTRY || type == LOCALE_SCOUNTRY) *out = QLocale::territoryToString(l.territory());
        else *out = QLocale::languageToString(l.language()) + QStringLiteral(" (") + QLocale::territoryToString(l.territory()) + u')';
        return true;
    }
    case LOCALE_SABBREVLANGNAME: *out = name.left(2).toUpper() + name.mid(3, 1).toUpper(); return true;
    case LOCALE_SNATIVELANGNAME: *out = loc.nativeLanguageName(); return true;
    case LOCALE_IDEFAULTCODEPAGE: *out = QString::number(row->oemCp); return true;
    case LOCALE_IDEFAULTANSICODEPAGE: *out = QString::number(row->ansiCp); return true;
    // Follows the decimal point, so that a list of numbers stays readable: where the comma is the
    // decimal sign, the separator is a semicolon.
    case LOCALE_SLIST: *out = loc.decimalPoint() == u"," ? QStringLiteral(";") : QStringLiteral(","); return true;
    // "1" is the US system and "0" is metric; the UK variant that Qt tells apart also gives "0".
    case LOCALE_IMEASURE: *out = loc.measurementSystem() == QLocale::ImperialUSSystem ? QStringLiteral("1") : QStringLiteral("0"); return true;
    case LOCALE_SDECIMAL: *out = loc.decimalPoint(); return true;
    case LOCALE_STHOUSAND: *out = loc.groupSeparator(); return true;
    // This item and the next two are constants, the same for every locale.
    case LOCALE_SGROUPING: *out = QStringLiteral("3;0"); return true;
    case LOCALE_IDIGITS: *out = QStringLiteral("2"); return true;
    case LOCALE_ILZERO: *out = QStringLiteral("1"); return true;
    case LOCALE_SCURRENCY: *out = loc.currencySymbol(); return true;
    case LOCALE_SSHORTDATE: *out = loc.dateFormat(QLocale::ShortFormat); return true;
    case LOCALE_SLONGDATE: *out = loc.dateFormat(QLocale::LongFormat); return true;
    case LOCALE_STIMEFORMAT: *out = WinTimeFormat(loc.timeFormat(QLocale::LongFormat)); return true;
    case LOCALE_SDATE: *out = Separator(loc.dateFormat(QLocale::ShortFormat), QStringLiteral("dMy")); return true;
    case LOCALE_STIME: *out = Separator(loc.timeFormat(QLocale::ShortFormat), QStringLiteral("hHmsAapPt")); return true;
    case LOCALE_S1159: *out = loc.amText(); return true;
    case LOCALE_S2359: *out = loc.pmText(); return true;
    case LOCALE_SPOSITIVESIGN: *out = QString(); return true;
    case LOCALE_SNEGATIVESIGN: *out = loc.negativeSign(); return true;
    case LOCALE_SISO639LANGNAME: *out = name.section(u'-', 0, 0); return true;
    case LOCALE_SISO3166CTRYNAME: *out = name.section(u'-', 1, 1); return true;
    case LOCALE_SNAME: *out = name; return true;
    // Qt counts Monday as 1 to Sunday as 7, Windows Monday as 0 to Sunday as 6.
    case LOCALE_IFIRSTDAYOFWEEK: *out = QString::number(int(loc.firstDayOfWeek()) - 1); return true;
    default: break;
    }
    // The name items are four runs of consecutive numbers, so the offset in the run gives the day
    // or month. 0x002A is Qt's day 1, Monday, and 0x0030 is day 7, Sunday.
    if (type >= LOCALE_SDAYNAME1 && type < LOCALE_SDAYNAME1 + 7) {
        *out = loc.standaloneDayName(int(type - LOCALE_SDAYNAME1) + 1, QLocale::LongFormat);
        return true;
    }
    if (type >= LOCALE_SABBREVDAYNAME1 && type < LOCALE_SABBREVDAYNAME1 + 7) {
        *out = loc.standaloneDayName(int(type - LOCALE_SABBREVDAYNAME1) + 1, QLocale::ShortFormat);
        return true;
    }
    if (type >= LOCALE_SMONTHNAME1 && type < LOCALE_SMONTHNAME1 + 12) {
        *out = loc.standaloneMonthName(int(type - LOCALE_SMONTHNAME1) + 1, QLocale::LongFormat);
        return true;
    }
    if (type >= LOCALE_SABBREVMONTHNAME1 && type < LOCALE_SABBREVMONTHNAME1 + 12) {
        *out = loc.standaloneMonthName(int(type - LOCALE_SABBREVMONTHNAME1) + 1, QLocale::ShortFormat);
        return true;
    }
    return false;
}

} // namespace

int GetLocaleInfo(LCID locale, LCTYPE type, LPTSTR buffer, int size) {
    const bool number = type & LOCALE_RETURN_NUMBER;
    const bool overrides = !(type & LOCALE_NOUSEROVERRIDE);
    // The flags sit in the top bits and must go before Item compares the value: 0x20001004 becomes
    // 0x1004.
    const LCTYPE item = type & ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP | LOCALE_RETURN_NUMBER);
    QString v;
    if (size < 0 || (size > 0 && !buffer) || !Item(Resolve(locale), item, overrides, &v)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The text is parsed as decimal and stored as a DWORD, which fills two 16-bit characters;
    // hence the 2 in the size check and the result. An item that is not a number, such as a day
    // name, fails with ERROR_INVALID_FLAGS_LOCALE.
    if (number) {
        bool ok = false;
        DWORD n = v.toUInt(&ok);
        if (!ok) {
            SetLastError(ERROR_INVALID_FLAGS_LOCALE);
            return 0;
        }
        if (size == 0) return 2;
        if (size < 2) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        memcpy(buffer, &n, sizeof n);
        return 2;
    }
    const int need = int(v.size()) + 1;
    if (size == 0) return need;
    // A short buffer is left unwritten, not filled with a cut text: "de-DE" needs 6, and a size of
    // 5 fails.
    if (size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(buffer, v.utf16(), size_t(v.size()) * sizeof(TCHAR));
    buffer[v.size()] = 0;
    return need;
}

LCID GetUserDefaultLCID() { return UserDefault(); }
LCID GetSystemDefaultLCID() { return UserDefault(); }
LANGID GetUserDefaultLangID() { return LANGIDFROMLCID(UserDefault()); }
LANGID GetSystemDefaultLangID() { return LANGIDFROMLCID(UserDefault()); }

LCID GetThreadLocale() { return t_threadLocale ? t_threadLocale : UserDefault(); }

BOOL SetThreadLocale(LCID locale) {
    // Resolved before it is stored, so passing 0 or LOCALE_USER_DEFAULT pins the thread to the
    // user default's actual LCID.
    locale = Resolve(locale);
    if (!FindLcid(locale)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_threadLocale = locale;
    return TRUE;
}

int LCIDToLocaleName(LCID locale, LPTSTR name, int size, DWORD) {
    const LocaleRow* r = FindLcid(Resolve(locale));
    if (!r) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const QString n = QString::fromLatin1(r->name);
    if (size == 0) return int(n.size()) + 1;
    if (!name || size < int(n.size()) + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(name, n.utf16(), size_t(n.size()) * sizeof(TCHAR));
    name[n.size()] = 0;
    return int(n.size()) + 1;
}

LCID LocaleNameToLCID(LPCTSTR name, DWORD) {
    // No name means the user's locale; a name without a row is an error.
    if (!name) return UserDefault();
    const LocaleRow* r = FindName(QString::fromUtf16(name));
    if (!r) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return r->lcid;
}

namespace marlo {

// LOCALE_RETURN_NUMBER is dropped, so numeric items come back as digits. Failure gives an empty
// string and sets no last error here.
CString GetLocaleInfoCS(LCID locale, LCTYPE type) {
    QString v;
    if (!Item(Resolve(locale), type & ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP | LOCALE_RETURN_NUMBER),
              !(type & LOCALE_NOUSEROVERRIDE), &v))
        return CString();
    return CString(v);
}

CString LocaleNameOf(LCID locale) {
    const LocaleRow* r = FindLcid(Resolve(locale));
    return r ? CString(r->name) : CString();
}

LCID LcidOfLocaleName(const CString& name) {
    const LocaleRow* r = FindName(name.qstr());
    return r ? r->lcid : 0;
}

UINT AnsiCodePageOf(LCID locale) {
    const LocaleRow* r = FindLcid(Resolve(locale));
    return r ? r->ansiCp : 0;
}

} // namespace marlo

namespace marlo {

// The registry is read only when the variable is unset or blank. A variable with an unusable value
// does not fall back to the registry; it leads to 1252 with the warning.
UINT ApplyAnsiCodePageSetting() {
    QString text = QString::fromLocal8Bit(qgetenv("MARLO_ANSI_CODEPAGE")).trimmed();
    if (text.isEmpty()) {
        CString acp;
        if (RegGetString(HKEY_LOCAL_MACHINE, CString(u"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage"),
                         CString(u"ACP"), &acp))
            text = acp.qstr().trimmed();
    }
    // Stays in force when nothing is configured or the value is rejected. CP_ACP is refused below
    // because it only refers back to the setting being made.
    UINT cp = 1252;
    if (!text.isEmpty()) {
        bool ok = false;
        const uint v = text.toUInt(&ok);
        // ANSI text is bytes: a UTF-16 code page would read every string as pairs of them
        if (ok && v != CP_ACP && v != CP_UTF16LE && v != CP_UTF16BE && !CodePageName(v).isEmpty())
            cp = v;
        else
            qWarning("marlo: ANSI code page \"%s\" is not known; Windows-1252 is used", qPrintable(text));
    }
    SetAnsiCodePage(cp);
    return GetAnsiCodePage();
}

} // namespace marlo
