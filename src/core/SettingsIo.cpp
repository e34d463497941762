#include "core/SettingsIo.h"

#include "platform/system/Paths.h"
#include "platform/system/Profile.h"
#include "platform/system/Registry.h"
#include "platform/system/SysErrors.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>

#include <climits>
#include <unistd.h>

namespace marlo::settingsio {

QString FilePath(const CString& path) {
    return path.IsEmpty() ? QString() : marlo::NativePath(path);
}

CString ReadProfileString(const CString& file, const CString& section, const CString& key,
                          const CString& def, bool* found) {
    CString value;
    bool present = marlo::GetProfileStringCS(section, key, def, file, &value);
    if (found)
        *found = present;
    return value;
}

LONG ReadProfileInt(const CString& file, const CString& section, const CString& key, LONG def) {
    return LONG(GetPrivateProfileInt(section, key, def, file));
}

BOOL WriteProfileString(const CString& file, const CString& section, const CString& key,
                        const CString* value) {
    return WritePrivateProfileString(section, key, value ? value->GetString() : nullptr, file);
}

BOOL FileExists(const CString& path) {
    QFileInfo fi(FilePath(path));
    return fi.exists() && !fi.isDir();
}

BOOL FolderExists(const CString& path) {
    QString p = FilePath(path);
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return !p.isEmpty() && QFileInfo(p).isDir();
}

BOOL CopyFileTo(const CString& from, const CString& to) {
    return QFile::copy(FilePath(from), FilePath(to)); // never over an existing file
}

bool IsSeparator(TCHAR ch) { return ch == u'\\' || ch == u'/'; }

int LastSeparator(const CString& path) {
    for (int i = path.GetLength() - 1; i >= 0; --i)
        if (IsSeparator(path[i]))
            return i;
    return -1;
}

CString WithSeparator(const CString& path) {
    if (path.IsEmpty() || IsSeparator(path[path.GetLength() - 1]))
        return path;
    return path + u'\\';
}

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
    if (digits == 0)
        return 0.0;
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        std::string exp = "e";
        int j = i + 1;
        if (j < s.size() && (s[j] == u'+' || s[j] == u'-'))
            exp += char(s[j++].unicode());
        int expDigits = 0;
        while (j < s.size() && s[j].unicode() >= u'0' && s[j].unicode() <= u'9') { exp += char(s[j++].unicode()); ++expDigits; }
        if (expDigits)
            num += exp;
    }
    return QByteArray::fromStdString(num).toDouble(); // always the C locale's '.'
}

CString ModuleFileName() {
    char buf[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0)
        return CString();
    return CString(marlo::WindowsPath(QString::fromUtf8(buf, n)));
}

CString ComputerName() {
    CString name = HostName();
    int dot = name.Find(u'.');
    return dot >= 0 ? name.Left(dot) : name;
}

CString HostName() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0)
        return CString();
    return CString(buf);
}

CString RegistryProductPath() {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(root, u"Software\\Vok.Applications\\Current Vare", 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        CString folder;
        DWORD type = 0, size = 0;
        if (RegQueryValueEx(key, u"Product Path", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size != 0) {
            std::vector<BYTE> data(size + sizeof(TCHAR), 0);
            if (RegQueryValueEx(key, u"Product Path", nullptr, &type, data.data(), &size) == ERROR_SUCCESS)
                folder = CString(reinterpret_cast<const TCHAR*>(data.data()));
        }
        RegCloseKey(key);
        if (!folder.IsEmpty())
            return CString(marlo::WindowsPath(folder.qstr()));
    }
    return CString();
}

int LocaleMeasureSystem() {
    return QLocale::system().measurementSystem() == QLocale::MetricSystem ? 0 : 1;
}

} // namespace marlo::settingsio
