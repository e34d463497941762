#include "components/access/UserAccess.h"

#include "platform/system/Paths.h"
#include "platform/system/SystemInfo.h"

#include <QtCore/QFile>
#include <QtCore/QString>

namespace {

CString g_productFolder;

// The rights file of the product folder; empty when the folder cannot be mapped.
QString rightsFilePath() {
    if (g_productFolder.IsEmpty())
        return QString();
    CString folder = g_productFolder;
    if (folder[folder.GetLength() - 1] != u'\\' && folder[folder.GetLength() - 1] != u'/')
        folder += u'\\';
    return marlo::NativePath(folder + USER_RIGHTS_FILE);
}

// The rights file as sections of key/value pairs; false when it cannot be read.
struct RightsFile {
    bool enabled = true;
    std::vector<std::pair<QString, QString>> users;
};

bool readRightsFile(RightsFile& out) {
    QFile f(rightsFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    QString section;
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        int eq = int(line.indexOf(u'='));
        if (eq <= 0)
            return false; // not our format: treat as unreadable
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (section.compare(u"Rights", Qt::CaseInsensitive) == 0 && key.compare(u"Enabled", Qt::CaseInsensitive) == 0)
            out.enabled = value != u"0";
        else if (section.compare(u"Users", Qt::CaseInsensitive) == 0)
            out.users.emplace_back(key, value);
    }
    return true;
}

// "0"/"1" per right, right 1 first, blanks ignored; false on any other character. The bits of
// the last byte past the end of the text are set: operations beyond the mask are refused.
bool parseMask(const QString& text, std::vector<BYTE>& mask) {
    mask.clear();
    int n = 0;
    for (QChar c : text) {
        if (c == u' ' || c == u'\t')
            continue;
        if (c != u'0' && c != u'1')
            return false;
        if (n % 8 == 0)
            mask.push_back(0);
        if (c == u'1')
            mask.back() |= BYTE(0x80 >> (n % 8));
        ++n;
    }
    if (n % 8 != 0)
        mask.back() |= BYTE(0xFF >> (n % 8));
    return mask.size() <= 0xFFFF;
}

} // namespace

void PRMSetProductFolder(const CString& folder) { g_productFolder = folder; }

BOOL PRMInit() {
    if (!QFile::exists(rightsFilePath()))
        return FALSE;
    RightsFile rights;
    if (!readRightsFile(rights))
        return TRUE; // configured but unreadable: in force, and nobody gets a mask
    return rights.enabled ? TRUE : FALSE;
}

WORD PRMGetUserMask(const CString& userName, BYTE* buffer, WORD* length) {
    if (length)
        *length = 0;
    RightsFile rights;
    if (userName.IsEmpty() || !readRightsFile(rights))
        return 0;
    for (const auto& [name, text] : rights.users) {
        if (name.compare(userName.qstr(), Qt::CaseInsensitive) != 0)
            continue;
        std::vector<BYTE> mask;
        if (!parseMask(text, mask) || mask.empty())
            return 0;
        if (buffer)
            std::copy(mask.begin(), mask.end(), buffer);
        if (length)
            *length = WORD(mask.size());
        return WORD(mask.size());
    }
    return 0;
}

CString IDNGetUserName() { return marlo::UserName(); }

CString MprGetNetworkUserName() { return IDNGetUserName(); }
