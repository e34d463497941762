#include "placewise/CPlacewiseStore.h"

#include "platform/automation/COleDispatchDriver.h"
#include "platform/system/IniDocument.h"
#include "platform/system/Paths.h"
#include "platform/system/Profile.h"
#include "platform/system/SysErrors.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace marlo::placewise {

namespace {

const char16_t kSection[] = u"General";
const char16_t kKeyMode[] = u"SettingMode";
const char16_t kKeySettings[] = u"SettingsPath";
const char16_t kKeyShared[] = u"SharedPath";

// The host's options object and the members the wizard uses on it.
constexpr DISPID kHostOptions = 12;
constexpr DISPID kOptionMode = 19;
constexpr DISPID kOptionSettingsFile = 17;
constexpr DISPID kOptionSharedFolder = 11;

bool IsSeparator(QChar c) { return c == u'\\' || c == u'/'; }

CString WriteFailure(const CString& file, DWORD code) {
    QString reason;
    switch (code) {
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
        reason = QStringLiteral("its folder does not exist");
        break;
    case ERROR_ACCESS_DENIED:
        reason = QStringLiteral("writing is not allowed");
        break;
    default:
        reason = QStringLiteral("system error %1").arg(code);
        break;
    }
    return CString(QStringLiteral("The settings could not be saved in \"%1\": %2.").arg(file.qstr(), reason));
}

// The host's options object with its reference, or an empty driver (exceptions pass on).
COleDispatchDriver HostOptions(LPDISPATCH host) {
    COleDispatchDriver app(host, FALSE);
    LPDISPATCH options = nullptr;
    app.GetProperty(kHostOptions, VT_DISPATCH, &options);
    app.DetachDispatch();
    return COleDispatchDriver(options, TRUE);
}

template <class T> T ReadHost(LPDISPATCH host, DISPID member, VARTYPE vt, T fallback) {
    if (!host) return fallback;
    try {
        COleDispatchDriver options = HostOptions(host);
        T value = fallback;
        options.GetProperty(member, vt, &value);
        return value;
    } catch (const CException&) {
        return fallback;
    }
}

// A value as it is written so that it reads back whole: reading trims blanks at its ends and
// takes off one pair of surrounding quotes, so a folder name with either is put in quotes.
CString AsStoredValue(const CString& value) {
    const QString& v = value.qstr();
    const bool quoted = v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.front() == v.back();
    if (IniDocument::Trim(v) == v && !quoted) return value;
    return CString(u'"' + v + u'"');
}

} // namespace

int CPlacewiseFileStore::ReadMode() {
    // A value that is no number reads as 0, as the file's readers always took it.
    return int(GetPrivateProfileInt(kSection, kKeyMode, 0, m_file));
}

CString CPlacewiseFileStore::ReadSettingsPath() { return GetProfileStringCS(kSection, kKeySettings, u"", m_file); }

CString CPlacewiseFileStore::ReadSharedPath() { return GetProfileStringCS(kSection, kKeyShared, u"", m_file); }

bool CPlacewiseFileStore::Write(const PlacewiseAnswers& answers, CString* error) {
    // A line break cannot be held by an INI line: refused before the first key is written, so
    // the file never holds a mix of old and new answers.
    for (const CString* folder : {&answers.settingsPath, &answers.sharedPath}) {
        if (!IniDocument::IsValidValue(folder->qstr())) {
            if (error)
                *error = CString(QStringLiteral("The settings could not be saved in \"%1\": the folder name \"%2\" "
                                                "holds a line break.")
                                     .arg(m_file.qstr(), folder->qstr()));
            return false;
        }
    }
    const CString mode = CString(QString::number(answers.mode));
    const CString settingsPath = AsStoredValue(answers.settingsPath);
    const CString sharedPath = AsStoredValue(answers.sharedPath);
    const std::pair<LPCTSTR, const CString*> keys[] = {
        {kKeyMode, &mode}, {kKeySettings, &settingsPath}, {kKeyShared, &sharedPath}};
    for (const auto& [key, value] : keys) {
        if (!WritePrivateProfileString(kSection, key, *value, m_file)) {
            if (error) *error = WriteFailure(m_file, GetLastError());
            return false;
        }
    }
    return true;
}

int CPlacewiseHostStore::ReadMode() { return int(ReadHost<long>(m_host, kOptionMode, VT_I4, 0)); }

CString CPlacewiseHostStore::ReadSettingsPath() {
    return SettingsFolderOf(ReadHost<CString>(m_host, kOptionSettingsFile, VT_BSTR, CString()));
}

CString CPlacewiseHostStore::ReadSharedPath() {
    return ReadHost<CString>(m_host, kOptionSharedFolder, VT_BSTR, CString());
}

bool CPlacewiseHostStore::Write(const PlacewiseAnswers& answers, CString* error) {
    if (!m_host) return true;
    try {
        COleDispatchDriver options = HostOptions(m_host);
        if (!options.m_lpDispatch) AfxThrowOleException(E_NOINTERFACE);
        options.SetProperty(kOptionMode, VT_I4, long(answers.mode));
        options.SetProperty(kOptionSettingsFile, VT_BSTR, answers.settingsPath.GetString());
        options.SetProperty(kOptionSharedFolder, VT_BSTR, answers.sharedPath.GetString());
        return true;
    } catch (const CException& e) {
        if (error)
            *error = CString(QStringLiteral("The designer did not take the settings: %1").arg(e.GetErrorMessage().qstr()));
        return false;
    }
}

// A file the user named: a relative name is taken from the current folder (the settings file
// functions would look for a bare file name in their own folder instead).
static CString UserNamedFile(const CString& file) {
    const QString native = NativePath(file);
    if (native.isEmpty() || !QDir::isRelativePath(native)) return file;
    return CString(QDir::current().absoluteFilePath(native));
}

CString PlacewiseIniPath(const CString& given, const CString& programFolder) {
    if (!given.IsEmpty()) return UserNamedFile(given);
    const QString fromEnv = qEnvironmentVariable("MARLO_PLACEWISE_INI");
    if (!fromEnv.isEmpty()) return UserNamedFile(CString(fromEnv));
    const QString folder = NativePath(programFolder);
    return CString(ResolvePathNoCase(QDir(folder.isEmpty() ? QStringLiteral(".") : folder)
                                         .filePath(QStringLiteral("Tools/Dongle/Placewise.ini"))));
}

CString WithoutTrailingSeparator(const CString& path) {
    const QString& p = path.qstr();
    if (p.size() > 1 && IsSeparator(p.back())) return CString(p.left(p.size() - 1));
    return path;
}

bool IsExistingFolder(const CString& path) {
    const QString native = NativePath(path);
    return !native.isEmpty() && QFileInfo(native).isDir();
}

CString SettingsFolderOf(const CString& hostText) {
    const QString& text = hostText.qstr();
    if (text.size() > 1 && IsSeparator(text.back())) return WithoutTrailingSeparator(hostText);
    const QString native = text.isEmpty() ? QString() : NativePath(hostText);
    const QFileInfo info(native);
    if (!native.isEmpty() && info.isDir()) return hostText;
    qsizetype cut = -1;
    for (qsizetype i = text.size() - 1; i > 0 && cut < 0; --i)
        if (IsSeparator(text[i])) cut = i;
    if (cut < 0) return hostText;
    const bool isFile = !native.isEmpty() && info.isFile();
    if (isFile || text.mid(cut + 1).lastIndexOf(u'.') > 0) return CString(text.left(cut));
    return hostText;
}

} // namespace marlo::placewise
