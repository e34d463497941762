#include "platform/system/Profile.h"

#include "platform/system/IniStore.h"
#include "platform/system/Locale.h"
#include "platform/system/Paths.h"
#include "platform/system/SysErrors.h"

#include <QtCore/QFile>

#include <sys/stat.h>

namespace marlo {

void FlushProfileCache() { FlushIniCache(); }
uint64_t ProfileParseCount() { return IniParseCount(); }

QString ProfileFilePath(LPCTSTR file) {
    if (!file || !*file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return QString();
    }
    QString p;
    if (!ConvertSeparators(QString::fromUtf16(file), &p)) return QString();
    // a bare file name lives in the Windows folder, as on Windows
    if (!p.contains(u'/')) p = WindowsFolder() + u'/' + p;
    // the exact name first (one stat); only a miss pays for the case-insensitive search
    struct stat st;
    if (::stat(QFile::encodeName(p).constData(), &st) == 0) return p;
    return ResolvePathNoCase(p);
}

namespace {

std::shared_ptr<const IniDocument> Load(LPCTSTR file) {
    if (!file || !*file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    QString path;
    if (!ConvertSeparators(QString::fromUtf16(file), &path)) return nullptr;
    if (!path.contains(u'/')) path = WindowsFolder() + u'/' + path;
    // the exact name first: the cache check stats it anyway, so a hit costs one call;
    // only a miss pays for the search without regard to case
    DWORD err = 0;
    auto doc = LoadIniFile(path, &err);
    if (!doc && (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)) {
        const QString resolved = ResolvePathNoCase(path);
        if (resolved != path) doc = LoadIniFile(resolved, &err);
    }
    if (!doc) SetLastError(err);
    return doc;
}

QString Unquote(const QString& v) {
    if (v.size() >= 2) {
        QChar f = v.front(), l = v.back();
        if ((f == u'"' || f == u'\'') && f == l) return v.mid(1, v.size() - 2);
    }
    return v;
}

DWORD CopyValue(const QString& v, LPTSTR buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    DWORD n = std::min<DWORD>(DWORD(v.size()), size - 1);
    memcpy(buffer, v.utf16(), size_t(n) * sizeof(TCHAR));
    buffer[n] = 0;
    return n;
}

// Names each ended by NUL, then one more NUL; a list that does not fit is cut and still
// ends in two NULs, and the result is then size - 2.
DWORD CopyList(const QStringList& items, LPTSTR buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    if (size == 1) {
        buffer[0] = 0;
        return 0;
    }
    DWORD pos = 0; // never more than size - 1: room is left for the final NUL
    for (const QString& s : items) {
        const DWORD need = DWORD(s.size()) + 1;
        if (need > size - 1 - pos) {
            // cut: as much of this name as fits before the two final NULs (the names before
            // may have filled the buffer to size - 1 already: then nothing of it fits)
            const DWORD room = pos < size - 2 ? size - 2 - pos : 0;
            memcpy(buffer + pos, s.utf16(), size_t(room) * sizeof(TCHAR));
            buffer[size - 2] = 0;
            buffer[size - 1] = 0;
            return size - 2;
        }
        memcpy(buffer + pos, s.utf16(), size_t(s.size()) * sizeof(TCHAR));
        pos += DWORD(s.size());
        buffer[pos++] = 0;
    }
    buffer[pos] = 0;
    if (pos == 0 && size > 1) buffer[1] = 0;
    return pos;
}

QString DefaultText(LPCTSTR def) {
    QString d = ArgText(def);
    while (!d.isEmpty() && (d.back() == u' ' || d.back() == u'\t')) d.chop(1);
    return d;
}

// A number as Windows reads it: optional sign, then decimal digits or "0x" and hexadecimal
// digits, up to the first other character; only the low 32 bits are kept. An upper-case "0X"
// is no prefix: "0X1f" reads as 0.
INT ParseInt(const QString& v) {
    qsizetype i = 0;
    while (i < v.size() && (v[i] == u' ' || v[i] == u'\t')) ++i;
    bool neg = false;
    if (i < v.size() && (v[i] == u'-' || v[i] == u'+')) neg = v[i++] == u'-';
    uint32_t n = 0; // wraps: the low 32 bits of the whole number
    if (i + 1 < v.size() && v[i] == u'0' && v[i + 1] == u'x') {
        for (i += 2; i < v.size(); ++i) {
            const char16_t c = v[i].unicode();
            uint32_t d;
            if (c >= u'0' && c <= u'9') d = c - u'0';
            else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
            else break;
            n = n * 16 + d;
        }
    } else {
        while (i < v.size() && v[i] >= u'0' && v[i] <= u'9') n = n * 10 + uint32_t(v[i++].unicode() - u'0');
    }
    return INT(neg ? 0u - n : n);
}

bool LookupValue(LPCTSTR section, LPCTSTR key, LPCTSTR file, QString* out) {
    auto doc = Load(file);
    if (!doc) return false;
    const QString* v = doc->Value(ArgText(section), ArgText(key));
    if (!v) return false;
    *out = Unquote(*v);
    return true;
}

// The Intl values the Windows system profile always has, from the user's locale.
bool IntlFallback(const QString& key, QString* out) {
    static const struct { const char16_t* key; LCTYPE type; } map[] = {
        {u"sDecimal", LOCALE_SDECIMAL}, {u"sThousand", LOCALE_STHOUSAND}, {u"sList", LOCALE_SLIST},
        {u"iMeasure", LOCALE_IMEASURE}, {u"sShortDate", LOCALE_SSHORTDATE}, {u"sLongDate", LOCALE_SLONGDATE},
        {u"sTimeFormat", LOCALE_STIMEFORMAT}, {u"sDate", LOCALE_SDATE}, {u"sTime", LOCALE_STIME},
    };
    for (const auto& m : map) {
        if (key.compare(QString::fromUtf16(m.key), Qt::CaseInsensitive) == 0) {
            *out = GetLocaleInfoCS(LOCALE_USER_DEFAULT, m.type).qstr();
            return true;
        }
    }
    return false;
}

QString WinIni() { return WindowsPath(WindowsFolder() + QStringLiteral("/win.ini")); }

} // namespace

CString GetProfileStringCS(LPCTSTR section, LPCTSTR key, LPCTSTR def, LPCTSTR file) {
    CString r;
    GetProfileStringCS(section, key, def, file, &r);
    return r;
}

bool GetProfileStringCS(LPCTSTR section, LPCTSTR key, LPCTSTR def, LPCTSTR file, CString* value) {
    QString v;
    if (LookupValue(section, key, file, &v)) {
        *value = CString(std::move(v));
        return true;
    }
    *value = CString(DefaultText(def));
    return false;
}

std::vector<CString> GetProfileSectionNamesCS(LPCTSTR file) {
    std::vector<CString> r;
    if (auto doc = Load(file))
        for (const QString& s : doc->SectionNames()) r.emplace_back(s);
    return r;
}

std::vector<CString> GetProfileKeyNamesCS(LPCTSTR section, LPCTSTR file) {
    std::vector<CString> r;
    if (auto doc = Load(file))
        for (const QString& s : doc->KeyNames(ArgText(section))) r.emplace_back(s);
    return r;
}

std::vector<CString> GetProfileSectionCS(LPCTSTR section, LPCTSTR file) {
    std::vector<CString> r;
    if (auto doc = Load(file))
        for (const QString& s : doc->SectionLines(ArgText(section))) r.emplace_back(s);
    return r;
}

} // namespace marlo

using namespace marlo;

DWORD GetPrivateProfileString(LPCTSTR section, LPCTSTR key, LPCTSTR def, LPTSTR buffer, DWORD size, LPCTSTR file) {
    if (!buffer || size == 0) return 0;
    auto doc = Load(file);
    if (!section) return CopyList(doc ? doc->SectionNames() : QStringList(), buffer, size);
    if (!key) {
        const QString sec = QString::fromUtf16(section);
        const QStringList keys = doc ? doc->KeyNames(sec) : QStringList();
        if (!keys.isEmpty()) return CopyList(keys, buffer, size);
        // a missing section, or one without keys, answers the default, ended by two NULs
        // where they fit
        const DWORD n = CopyValue(DefaultText(def), buffer, size);
        if (n + 1 < size) buffer[n + 1] = 0;
        return n;
    }
    if (doc) {
        if (const QString* v = doc->Value(QString::fromUtf16(section), QString::fromUtf16(key)))
            return CopyValue(Unquote(*v), buffer, size);
        SetLastError(ERROR_FILE_NOT_FOUND);
    }
    return CopyValue(DefaultText(def), buffer, size);
}

UINT GetPrivateProfileInt(LPCTSTR section, LPCTSTR key, INT def, LPCTSTR file) {
    QString v;
    if (!section || !key || !LookupValue(section, key, file, &v) || v.isEmpty()) return UINT(def);
    return UINT(ParseInt(v));
}

DWORD GetPrivateProfileSection(LPCTSTR section, LPTSTR buffer, DWORD size, LPCTSTR file) {
    if (!buffer || size == 0) return 0;
    auto doc = Load(file);
    return CopyList(doc && section ? doc->SectionLines(QString::fromUtf16(section)) : QStringList(), buffer, size);
}

DWORD GetPrivateProfileSectionNames(LPTSTR buffer, DWORD size, LPCTSTR file) {
    return GetPrivateProfileString(nullptr, nullptr, nullptr, buffer, size, file);
}

BOOL WritePrivateProfileString(LPCTSTR section, LPCTSTR key, LPCTSTR value, LPCTSTR file) {
    if (!section) {
        // no section: nothing is written, and the error is the one Windows sets, also for the
        // "flush" call (all NULL; every write is already on disk)
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    const QString sec = QString::fromUtf16(section), k = ArgText(key), v = ArgText(value);
    if (!IniDocument::IsValidSectionName(sec) || (key && !IniDocument::IsValidKeyName(k)) ||
        (value && !IniDocument::IsValidValue(v))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const QString path = ProfileFilePath(file);
    if (path.isEmpty()) return FALSE;
    const bool deleting = !key || !value;
    return UpdateIniFile(path, !deleting, IniDocument::Encoding::Ansi, [&](IniDocument& doc) {
        if (!key) return doc.DeleteSection(sec) ? IniChange::Changed : IniChange::Unchanged;
        if (!value) return doc.DeleteKey(sec, k) ? IniChange::Changed : IniChange::Unchanged;
        doc.SetValue(sec, k, v);
        return IniChange::Changed;
    });
}

BOOL WritePrivateProfileSection(LPCTSTR section, LPCTSTR lines, LPCTSTR file) {
    if (!section) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const QString sec = QString::fromUtf16(section);
    QStringList list;
    if (lines) {
        for (LPCTSTR p = lines; *p; p += std::char_traits<char16_t>::length(p) + 1) {
            QString l = QString::fromUtf16(p);
            if (!IniDocument::IsValidValue(l) || l.trimmed().startsWith(u'[')) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            list << l;
        }
    }
    if (!IniDocument::IsValidSectionName(sec)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const QString path = ProfileFilePath(file);
    if (path.isEmpty()) return FALSE;
    return UpdateIniFile(path, lines != nullptr, IniDocument::Encoding::Ansi, [&](IniDocument& doc) {
        if (!lines) return doc.DeleteSection(sec) ? IniChange::Changed : IniChange::Unchanged;
        doc.ReplaceSection(sec, list);
        return IniChange::Changed;
    });
}

DWORD GetProfileString(LPCTSTR section, LPCTSTR key, LPCTSTR def, LPTSTR buffer, DWORD size) {
    const QString ini = WinIni();
    const LPCTSTR file = reinterpret_cast<LPCTSTR>(ini.utf16());
    if (section && key && buffer && size > 0 && QString::fromUtf16(section).compare(u"Intl", Qt::CaseInsensitive) == 0) {
        QString v;
        if (!LookupValue(section, key, file, &v) && IntlFallback(QString::fromUtf16(key), &v))
            return CopyValue(v, buffer, size);
    }
    return GetPrivateProfileString(section, key, def, buffer, size, file);
}

UINT GetProfileInt(LPCTSTR section, LPCTSTR key, INT def) {
    const QString ini = WinIni();
    const LPCTSTR file = reinterpret_cast<LPCTSTR>(ini.utf16());
    if (section && key && QString::fromUtf16(section).compare(u"Intl", Qt::CaseInsensitive) == 0) {
        QString v;
        if (!LookupValue(section, key, file, &v) && IntlFallback(QString::fromUtf16(key), &v)) return UINT(ParseInt(v));
    }
    return GetPrivateProfileInt(section, key, def, file);
}

BOOL WriteProfileString(LPCTSTR section, LPCTSTR key, LPCTSTR value) {
    const QString ini = WinIni();
    return WritePrivateProfileString(section, key, value, reinterpret_cast<LPCTSTR>(ini.utf16()));
}
