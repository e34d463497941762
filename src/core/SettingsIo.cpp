/*
 * Stateless helpers for paths, numbers, the registry and the locale. None of them reports an
 * error: a missing value comes back as an empty string, 0.0 or metric, so callers need no failure
 * branch but cannot see that something was missing.
 */
#include "core/SettingsIo.h"

#include "platform/system/Locale.h"
#include "platform/system/Paths.h"
#include "platform/system/Registry.h"

#include <string>

#include <langinfo.h>
#include <locale.h>

namespace marlo::settingsio {

bool IsSeparator(TCHAR ch) { return ch == u'\\' || ch == u'/'; }

CString WithSeparator(const CString& path) {
    // An empty path stays empty; a separator added to it would turn it into the root folder.
    if (path.IsEmpty() || IsSeparator(path[path.GetLength() - 1]))
        return path;
    return path + u'\\';
}

// Copies the longest leading part that forms a number into num and converts only that, so trailing
// text does no harm: " -12.5mm" gives -12.5.
double LeadingDouble(const CString& text) {
    const QString& s = text.qstr();
    int i = 0;
    while (i < s.size() && (s[i] == u' ' || (s[i] >= u'\t' && s[i] <= u'\r')))
        ++i;
    std::string num;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        num += char(s[i++].unicode());
    int digits = 0;
    while (i < s.size() && s[i].unicode() >= u'0' && s[i].unicode() <= u'9') { num += char(s[i++].unicode()); ++digits; }
    if (i < s.size() && s[i] == u'.') {
        num += '.';
        ++i;
        while (i < s.size() && s[i].unicode() >= u'0' && s[i].unicode() <= u'9') { num += char(s[i++].unicode()); ++digits; }
    }
    // Digits on both sides of the point are counted together, so ".5" and "5." are numbers, while
    // "." or a lone sign gives 0.0.
    if (digits == 0)
        return 0.0;
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        std::string exp = "e";
        int j = i + 1;
        if (j < s.size() && (s[j] == u'+' || s[j] == u'-'))
            exp += char(s[j++].unicode());
        int expDigits = 0;
        while (j < s.size() && s[j].unicode() >= u'0' && s[j].unicode() <= u'9') { exp += char(s[j++].unicode()); ++expDigits; }
        // The exponent is kept only if it has digits; "3em" is converted as "3", where "3e" would
        // make the conversion fail.
        if (expDigits)
            num += exp;
    }
    return QByteArray::fromStdString(num).toDouble(); // always the C locale's '.'
}

CString RegistryProductPath() {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        CString folder;
        // An empty value counts as missing, so the search goes on to the next root.
        if (marlo::RegGetString(root, u"Software\\Vok.Applications\\Current Vare", u"Product Path", &folder) &&
            !folder.IsEmpty())
            return CString(marlo::WindowsPath(folder.qstr()));
    }
    return CString();
}

int LocaleMeasureSystem() {
    // The C library's measurement category of the user's locale (LC_ALL, LC_MEASUREMENT, LANG)
    // says 1 for metric and 2 for U.S.; the setting keeps 0 for metric and 1 for U.S. A locale
    // that is not installed counts as the C locale, which is metric.
    locale_t loc = newlocale(LC_MEASUREMENT_MASK, "", locale_t(nullptr));
    if (!loc)
        return 0;
    const char* measurement = nl_langinfo_l(_NL_MEASUREMENT_MEASUREMENT, loc);
    // The item is a number stored in the first byte, not a digit as text. It is read before
    // freelocale, because the pointer may refer to the locale's own data.
    const int system = measurement ? measurement[0] : 1;
    freelocale(loc);
    return system == 2 ? 1 : 0;
}

} // namespace marlo::settingsio
