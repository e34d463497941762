// Reads arbitrary bytes as a file of the settings store: the machine settings file Qn.ini, a
// user settings file, or the version file. The store finds its startup folder through the
// registry's product path, which the registry file stand-in points at a folder inside the private
// folder. Every setting is read; with the user or version file given, values are also put,
// the settings mode changed and everything read again by a second store.
#include "PrivateFolder.h"

#include "core/CVokSettings.h"
#include "platform/system/IniStore.h"
#include "platform/system/Paths.h"
#include "platform/system/Profile.h"

#include <cstddef>
#include <cstdint>

namespace {

struct Install {
    QString root;    // holds Version.inf
    QString startup; // root + "prod/": Qn.ini and System/Users/
    QString users;
};

const Install& Folders()
{
    static const Install install = [] {
        Install i;
        i.root = fuzz_files::Folder() + u"install/"_qs;
        i.startup = i.root + u"prod/"_qs;
        i.users = i.startup + u"System/Users/"_qs;
        QDir().mkpath(i.users);
        const QString registry = i.root + u"registry-user.ini"_qs;
        fuzz_files::WriteFile(registry, "[Software\\Vok.Applications\\Current Vare]\nProduct Path=sz:" +
                                            QString(i.startup).replace(u'/', u'\\').toUtf8() + "\n");
        ::setenv("MARLO_REGISTRY_USER", registry.toLocal8Bit().constData(), 1);
        ::setenv("MARLO_REGISTRY_MACHINE", (i.root + u"registry-machine.ini"_qs).toLocal8Bit().constData(), 1);
        return i;
    }();
    return install;
}

// The users folder a machine file names stays inside the private folder: a folder elsewhere
// would get the user file that the store writes.
bool UsersFolderInside(const QString& qnIni)
{
    const CString named = marlo::GetProfileStringCS(u"GENERAL", u"User", u".\\System\\Users\\", CString(qnIni));
    if (named.IsEmpty())
        return true;
    const QString startup = Folders().startup;
    const QString folder = named[0] == u'.' ? startup + marlo::NativePath(named.Mid(2)) : marlo::NativePath(named);
    return QDir::cleanPath(folder + u'/').startsWith(QDir::cleanPath(startup));
}

void ReadAll(CVokSettings& store)
{
    for (const SettingDefinition* d = g_settingDefinitions; d->id != SETTING_END_ID; ++d) {
        const LONG id = LONG(d->id);
        if (CString(d->key).Find(u"%d") >= 0) {
            for (LONG index = 1; index <= 16 && !store.GetStrArrayValue(id, index).IsEmpty(); ++index) {
            }
            continue;
        }
        store.GetLngValue(id);
        store.GetDblValue(id);
        store.GetStrValue(id);
    }
}

// A few values of each kind are put: every write rewrites its whole file, and writing every row
// would cost more than all the reading.
void PutSome(CVokSettings& store)
{
    int row = 0;
    for (const SettingDefinition* d = g_settingDefinitions; d->id != SETTING_END_ID; ++d) {
        const LONG id = LONG(d->id);
        if (d->file == SETTINGS_FILE_MACHINE || id == SETTING_USERS_FOLDER || ++row % 24 != 1)
            continue;
        if (CString(d->key).Find(u"%d") >= 0)
            store.SetStrArrayValue(id, store.GetStrArrayValue(id, 1) + u"x", 2);
        else if (d->type == SETTING_TYPE_LONG)
            store.SetLngValue(id, store.GetLngValue(id) + 1);
        else if (d->type == SETTING_TYPE_DOUBLE)
            store.SetDblValue(id, store.GetDblValue(id) * 2);
        else
            store.SetStrValue(id, store.GetStrValue(id) + u"x");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const Install& install = Folders();
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QString qnIni = install.startup + u"Qn.ini"_qs;
    const int kind = data[0] % 3;
    if (kind == 0) {
        fuzz_files::WriteFile(qnIni, bytes);
    } else {
        fuzz_files::WriteFile(qnIni, "[GENERAL]\nSettingsMode=0\n");
        fuzz_files::WriteFile(kind == 1 ? install.users + u"USER.INI"_qs : install.root + u"Version.inf"_qs, bytes);
    }
    marlo::FlushIniCache();
    if (kind != 0 || UsersFolderInside(qnIni)) {
        {
            CVokSettings store;
            ReadAll(store);
            if (kind != 0) {
                PutSome(store);
                // The computer's own name: the user file follows the station, its settings with it.
                store.SetUserSettingsMode(2);
                ReadAll(store);
                store.SetUserSettingsMode(0);
            }
        }
        CVokSettings again;
        ReadAll(again);
    }
    for (const QString& folder : {install.users, install.startup, install.root})
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            if (!name.startsWith(u"registry-"_qs))
                QFile::remove(folder + name);
    marlo::FlushIniCache();
    return 0;
}
