/*
 * Checks the settings table, and the store that serves it, against real ini files in a temporary
 * installation. A test writes the files first, builds a store on them, puts and gets values by id,
 * then reads the files back to see what the store did. Timing matters: write-through rows reach
 * their file at the put, the others only at Flush or when the store is destroyed, so inner blocks
 * end a store before its files are compared. Further tests cover value conversion, the startup and
 * users folders, the locale's unit and a change of settings mode.
 */
#include "core/CVokSettings.h"
#include "core/CVokUserSettings.h"
#include "core/SettingsIo.h"
#include "platform/system/SystemInfo.h"
#include "components/access/UserAccess.h"
#include "engine/settings/SettingsFixture.h"

#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <set>
#include <utility>
#include <vector>

using namespace settings_test;

namespace {

// A list row has a "%d" in its key that stands for the element number, so "Port_%d" becomes
// "Port_2" for element 2.
bool isList(const SettingDefinition& d) { return CString(d.key).Find(u"%d") >= 0; }

// The file-system path of settings file n for the store.
QString fileOf(CVokSettings& store, LONG n) { return QString(store.QueryProfileName(n, TRUE).qstr()).replace(u'\\', u'/'); }

} // namespace

TEST(SettingsTable, EveryIdOnceWithConsistentRows) {
    std::set<DWORD> ids;
    std::map<std::u16string, LONG> sectionFile;
    int n = 0;
    for (const SettingDefinition* d = g_settingDefinitions; d->id != SETTING_END_ID; ++d, ++n) {
        // insert() reports false in second when the id is already in the set, so a duplicate row
        // fails here.
        EXPECT_TRUE(ids.insert(d->id).second) << d->id;
        EXPECT_LT(d->id, DWORD(SETTINGS_COUNT));
        EXPECT_GE(d->file, 0);
        EXPECT_LE(d->file, 2);
        EXPECT_GE(d->type, 0);
        EXPECT_LE(d->type, 2);
        // emplace keeps the entry of the first row that named this section, so each later row is
        // compared with that row's file.
        auto [it, fresh] = sectionFile.emplace(d->section, d->file);
        EXPECT_EQ(it->second, d->file) << "one file per section: " << d->id;
        if (isList(*d)) {
            EXPECT_EQ(d->flags, 3u) << "list rows write through: " << d->id;
        }
        // A reread row takes its value from the file at each get. A put that stayed in memory
        // would be lost to the old file value, hence the need for write-through.
        if (d->flags & SETTING_FLAG_REREAD) {
            EXPECT_TRUE(d->flags & SETTING_FLAG_WRITETHROUGH) << d->id;
        }
    }
    // Together with the two id checks in the loop this proves that the ids have no gaps:
    // SETTINGS_COUNT different numbers, all below SETTINGS_COUNT, must be 0 to SETTINGS_COUNT - 1.
    EXPECT_EQ(n, SETTINGS_COUNT);
}

// Every id through its file, section, key, type and default, in the three settings modes.
TEST(CVokSettings, EveryIdRoundTripsThroughItsFileInEachMode) {
    for (LONG mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        TempInstall inst;
        // The mode has to be in the file before the store is built, because it decides which user
        // file the store works on.
        writeFile(inst.qnIni(), QByteArray("[GENERAL]\nSettingsMode=") + QByteArray::number(mode) + "\n");
        writeFile(inst.root + "Version.inf", "[VERSION]\n");
        QString files[3];
        CString userIni;
        {
            // The block ends the store, and with that come the final writes. Values without
            // write-through would otherwise be absent from the files read below.
            CVokSettings store;
            userIni = store.GetUserIniName();
            // Defaults, from files that hold none of the keys.
            for (const SettingDefinition* d = g_settingDefinitions; d->id != SETTING_END_ID; ++d) {
                const LONG id = LONG(d->id);
                // These rows cannot be compared with a table default: a list row needs an element
                // number, the mode was written to the file above, and the label unit comes from
                // the locale.
                if (isList(*d) || id == SETTING_SETTINGS_MODE || id == SETTING_LABEL_UNIT)
                    continue;
                SCOPED_TRACE(id);
                if (d->type == SETTING_TYPE_LONG) {
                    EXPECT_EQ(store.GetLngValue(id), d->defaultLong);
                } else {
                    // A row without a default text answers the computer name, and a text row whose
                    // default is exactly ".\" answers the application folder.
                    CString expected = d->defaultText ? CString(d->defaultText) : marlo::ComputerName();
                    if (expected == u".\\" && d->type == SETTING_TYPE_TEXT)
                        expected = store.GetAppPath();
                    EXPECT_EQ(s(store.GetStrValue(id)), s(expected));
                    // Text rows can be read as numbers too; the number at the start of the text
                    // counts.
                    EXPECT_DOUBLE_EQ(store.GetDblValue(id), marlo::settingsio::LeadingDouble(expected));
                }
            }
            for (LONG n = 0; n < 3; ++n)
                files[n] = fileOf(store, n);
            // A value of the row's type for every id; list rows as element 2.
            for (const SettingDefinition* d = g_settingDefinitions; d->id != SETTING_END_ID; ++d) {
                const LONG id = LONG(d->id);
                // A put to the users folder can move the user file, and files[] already holds its
                // path. UsersFolderRule covers this setting.
                if (id == SETTING_USERS_FOLDER)
                    continue;
                // The values contain the id, so a put that lands under another row's key shows up:
                // id 58 as a long gives 1058. The mode is put back unchanged, because another one
                // would lead the second store to a different user file.
                if (isList(*d))
                    store.SetStrArrayValue(id, CString::Formatted(u"item%d", id), 2);
                else if (id == SETTING_SETTINGS_MODE)
                    store.SetLngValue(id, mode);
                else if (d->type == SETTING_TYPE_LONG)
                    store.SetLngValue(id, 1000 + id);
                else if (d->type == SETTING_TYPE_DOUBLE)
                    store.SetDblValue(id, id + 0.25);
                else
                    store.SetStrValue(id, CString::Formatted(u"text %d", id));
            }
        }
        EXPECT_EQ(files[0], inst.qnIni());
        CString expectedIni, expectedUser;
        // The user file is named after the login name in mode 1 and the computer name in mode 2;
        // the empty name of mode 0 gives USER.INI.
        CVokUserSettings::MakeFileName(mode == 1   ? IDNGetUserName()
                                       : mode == 2 ? marlo::ComputerName()
                                                   : CString(),
                                       expectedIni, expectedUser);
        EXPECT_EQ(s(userIni), s(expectedIni));
        EXPECT_EQ(files[1], inst.users + userIni.qstr());
        EXPECT_EQ(files[2], inst.root + "Version.inf");
        std::map<std::string, std::string> ini[3];
        for (int n = 0; n < 3; ++n)
            ini[n] = readIni(files[n]);
        // A second store has none of the first one's values in memory, so what it answers must
        // come from the files.
        CVokSettings again;
        for (const SettingDefinition* d = g_settingDefinitions; d->id != SETTING_END_ID; ++d) {
            const LONG id = LONG(d->id);
            if (id == SETTING_USERS_FOLDER)
                continue;
            SCOPED_TRACE(id);
            CString key(d->key);
            key.Replace(u"%d", u"2");
            // readIni gives its entries as upper-case section, slash, key as written, for example
            // "ADDEDPORTS/Port_2".
            const std::string where = QString::fromUtf16(d->section).toUpper().toStdString() + "/" + s(key);
            // "%g" prints six significant digits, which is enough for these doubles: an id of
            // three digits gives five, such as 120.25.
            std::string expected;
            if (isList(*d))
                expected = s(CString::Formatted(u"item%d", id));
            else if (id == SETTING_SETTINGS_MODE)
                expected = std::to_string(mode);
            else if (d->type == SETTING_TYPE_LONG)
                expected = std::to_string(1000 + id);
            else if (d->type == SETTING_TYPE_DOUBLE)
                expected = s(CString::Formatted(u"%g", id + 0.25));
            else
                expected = s(CString::Formatted(u"text %d", id));
            // Asked with count first, since operator[] on the map would add an empty entry for a
            // missing key and hide that it was never written.
            ASSERT_TRUE(ini[d->file].count(where)) << where;
            EXPECT_EQ(ini[d->file][where], expected);
            if (isList(*d)) {
                // Read as text whatever the row's type, so one expected string serves for both the
                // file and the store.
                EXPECT_EQ(s(again.GetStrArrayValue(id, 2)), expected);
            } else
                EXPECT_EQ(s(again.GetStrValue(id)), expected);
        }
    }
}

// Compares rows with different flags while one store stays open, so that the moment of each file
// access can be seen.
TEST(CVokSettings, RereadAndWriteThroughFlags) {
    TempInstall inst;
    writeFile(inst.qnIni(), "[GENERAL]\nNetwork=1\nIPPortNumber=9100\n");
    CVokSettings store;
    const QString user = fileOf(store, SETTINGS_FILE_USER);
    EXPECT_EQ(store.GetLngValue(9), 1);      // flag 0x1: read at every access
    EXPECT_EQ(store.GetLngValue(22), 9100);  // no flag: read once
    // The file changes behind the store's back: setting 9 follows it to 7, while setting 22 keeps
    // the 9100 it read earlier.
    writeFile(inst.qnIni(), "[GENERAL]\nNetwork=7\nIPPortNumber=9200\n");
    EXPECT_EQ(store.GetLngValue(9), 7);
    EXPECT_EQ(store.GetLngValue(22), 9100);

    store.SetStrValue(56, u"Zebra");        // flag 0x2 only: in the file at once
    store.SetLngValue(58, 0);               // no flag: held until the final write
    EXPECT_EQ(readIni(user)["INITIALIZE/Printer"], "Zebra");
    // count is used because the key must be absent altogether, not merely hold an older value.
    EXPECT_EQ(readIni(user).count("INITIALIZE/Backup"), 0u);
    // Flush does the held writes at once, without ending the store.
    store.Flush();
    EXPECT_EQ(readIni(user)["INITIALIZE/Backup"], "0");
}

// A put is what a later get answers, and the final write puts back only what was put,
// whole, leaving alone what another program changed meanwhile.
TEST(CVokSettings, FinalWriteKeepsPutsAndOtherProgramsChanges) {
    TempInstall inst;
    // Long enough to show a value cut short by a fixed-size buffer, on reading as well as on
    // writing.
    const std::string longText(3000, 'x');
    writeFile(inst.qnIni(), "[GENERAL]\nRecentFiles=4\nAbout=" + QByteArray::fromStdString(longText) + "\n");
    writeFile(inst.users + "USER.INI", "[INITIALIZE]\nBackup=1\nDrawOnMove=1\n");
    {
        CVokSettings store;
        // Backup is 1 in the file and is put as 0. The file is rewritten with Backup=1 further
        // down, so the 0 found at the end can only come from the final write.
        store.SetLngValue(58, 0);
        EXPECT_EQ(store.GetLngValue(58), 0);        // not read back over the put
        EXPECT_EQ(store.GetLngValue(61), 1);        // only read
        EXPECT_EQ(store.GetStrValue(11).GetLength(), 3000);
        EXPECT_EQ(store.GetLngValue(10), 4);
        store.SetLngValue(10, 4);                   // put, but unchanged
        store.SetStrValue(8, CString(longText.c_str()) + u"y");
        // Another program changes what this one only read.
        writeFile(inst.users + "USER.INI", "[INITIALIZE]\nBackup=1\nDrawOnMove=5\n");
    }
    // The store is gone by now, so its final write is in the file.
    auto user = readIni(inst.users + "USER.INI");
    EXPECT_EQ(user["INITIALIZE/Backup"], "0");
    // The store had read 1 here. Writing back all it had read, instead of only the puts, would
    // undo the other program's 5.
    EXPECT_EQ(user["INITIALIZE/DrawOnMove"], "5");
    auto qn = readIni(inst.qnIni());
    // 3001 characters: the long text and the added "y" have to arrive whole.
    EXPECT_EQ(qn["GENERAL/Name"], longText + "y");
    EXPECT_EQ(qn["GENERAL/About"], longText);
}

TEST(CVokSettings, ValueForms) {
    TempInstall inst;
    writeFile(inst.users + "USER.INI", "[TRACK]\nFile=12abc\n");
    CVokSettings store;
    EXPECT_EQ(s(store.GetStrValue(34)), s(store.GetAppPath()));               // ".\" default
    // Only the whole text ".\" turns into the application folder; a longer path that begins with
    // it is answered as it stands.
    EXPECT_EQ(s(store.GetStrValue(13)), ".\\System\\Users\\");
    EXPECT_DOUBLE_EQ(store.GetDblValue(33), 6.55957);
    // The same setting read as a long loses its fraction: 6.55957 gives 6.
    EXPECT_EQ(store.GetLngValue(33), 6);
    // Setting 76 is the "12abc" written above; reading stops at the first character that is no
    // digit.
    EXPECT_EQ(store.GetLngValue(76), 12);
    store.SetDblValue(57, -2.7);
    // The fraction is cut off towards zero; rounding down would give -3.
    EXPECT_EQ(store.GetLngValue(57), -2);
    EXPECT_EQ(s(store.GetStrValue(57)), "-2.7");
    // A double keeps its "%g" text where six digits read back as the same number, and more digits
    // where they would not: the file must give back what was put.
    for (const auto& [value, text] : std::vector<std::pair<double, const char*>>{
             {6.55957, "6.55957"}, {1e-05, "1e-05"}, {1e+20, "1e+20"}, {-12345.25, "-12345.25"},
             {0.1 + 0.2, "0.30000000000000004"}, {123456789.0, "123456789"}}) {
        // Plain "%g" would turn 0.1 + 0.2 into 0.3 and 123456789 into 1.23457e+08, and neither
        // reads back as the number that was put.
        store.SetDblValue(57, value);
        EXPECT_EQ(s(store.GetStrValue(57)), text);
        // Compared exactly on purpose. EXPECT_DOUBLE_EQ tolerates four units in the last place and
        // would accept 0.3 for 0.30000000000000004.
        EXPECT_EQ(store.GetStrValue(57).qstr().toDouble(), value) << text;
    }
    // Ids without a row are tolerated: puts are dropped, and gets answer zero or an empty text.
    for (LONG id : {-1, 233, 100000}) {
        store.SetLngValue(id, 5);
        store.SetStrValue(id, u"x");
        EXPECT_EQ(store.GetLngValue(id), 0);
        EXPECT_EQ(store.GetDblValue(id), 0.0);
        EXPECT_TRUE(store.GetStrValue(id).IsEmpty());
    }
    EXPECT_TRUE(s(store.GetAppPath()).back() == '\\');
}

TEST(CVokSettings, ResetListStopsAtFirstMissingElement) {
    TempInstall inst;
    // Element 2 is missing, so the reset removes Port_1, finds no Port_2 and stops there, leaving
    // Port_3 in the file.
    writeFile(inst.qnIni(), "[ADDEDPORTS]\nPort_1=LPT1:\nPort_3=COM3:\n");
    CVokSettings store;
    store.ResetList(32);
    // The file can be read while the store is still open, as list rows write through.
    auto qn = readIni(inst.qnIni());
    EXPECT_EQ(qn.count("ADDEDPORTS/Port_1"), 0u);
    EXPECT_EQ(qn["ADDEDPORTS/Port_3"], "COM3:");
    store.SetStrArrayValue(32, u"FILE:", 2);
    EXPECT_EQ(readIni(inst.qnIni())["ADDEDPORTS/Port_2"], "FILE:");
}

TEST(CVokSettings, StartupFolderAndItsParent) {
    TempInstall inst;
    {
        CVokSettings store;
        EXPECT_EQ(s(store.GetStartupPath(FALSE)), s(inst.startupWin()));
        // TRUE asks for the parent of the startup folder, which here is the part before "prod\".
        EXPECT_EQ(s(store.GetStartupPath(TRUE)) + "prod\\", s(inst.startupWin()));
        // With FALSE as its second argument QueryProfileName gives the folder alone, ending in a
        // backslash; with TRUE the file name follows.
        EXPECT_EQ(s(store.QueryProfileName(SETTINGS_FILE_USER, FALSE)), s(inst.startupWin()) + "System\\Users\\");
        EXPECT_EQ(s(store.QueryProfileName(SETTINGS_FILE_USER, TRUE)), s(inst.startupWin()) + "System\\Users\\USER.INI");
        // Files are numbered 0 to 2, and any number past them must give an empty name rather than
        // some folder.
        EXPECT_TRUE(store.QueryProfileName(3, TRUE).IsEmpty());
    }
    // Registered without a closing backslash, which the store has to add.
    inst.setRegistry(QStringLiteral("C:\\Prod"));
    {
        CVokSettings store;
        EXPECT_EQ(s(store.GetStartupPath(FALSE)), "C:\\Prod\\");
        EXPECT_EQ(s(store.GetStartupPath(TRUE)), "C:\\");
    }
    inst.setRegistry(QStringLiteral("C:\\"));
    {
        CVokSettings store;
        // The version file lies in the parent of the startup folder. A drive root has no parent,
        // so the bare file name is left.
        EXPECT_EQ(s(store.QueryProfileName(SETTINGS_FILE_VERSION, TRUE)), "Version.inf");
    }
    ::setenv("MARLO_REGISTRY_USER", (inst.root + "none.ini").toUtf8().constData(), 1);
    // The user registry now points to a file that was never written, so no product path is found
    // and the application folder takes its place.
    CVokSettings store;
    EXPECT_EQ(s(store.GetStartupPath(FALSE)), s(store.GetAppPath()));
}

TEST(CVokSettings, UsersFolderRule) {
    TempInstall inst(false); // no users folder
    writeFile(inst.qnIni(), "[GENERAL]\nUser=.\\System\\Users\\\n");
    CVokSettings store;
    // The file names a users folder that does not exist, so the user file is looked for in the
    // startup folder itself.
    EXPECT_EQ(s(store.QueryProfileName(SETTINGS_FILE_USER, TRUE)), s(inst.startupWin()) + "USER.INI");
    store.SetStrValue(SETTING_USERS_FOLDER, u".\\System\\Users\\");
    // A put goes through the same rule: the missing folder is replaced by the startup folder, and
    // that resolved path is both answered and written.
    EXPECT_EQ(s(store.GetStrValue(SETTING_USERS_FOLDER)), s(inst.startupWin()));
    EXPECT_EQ(readIni(inst.qnIni())["GENERAL/User"], s(inst.startupWin()));
    // The folder must exist before the put, or the store would fall back to the startup folder
    // again.
    QDir().mkpath(inst.startup + "Other");
    store.SetStrValue(SETTING_USERS_FOLDER, u".\\Other");
    EXPECT_EQ(s(store.QueryProfileName(SETTINGS_FILE_USER, TRUE)), s(inst.startupWin()) + "Other\\USER.INI");
    store.SetLngValue(SETTING_USERS_FOLDER, 5); // ignored
    // Still the folder from the text put, now absolute and with the closing backslash that the put
    // lacked.
    EXPECT_EQ(s(store.GetStrValue(SETTING_USERS_FOLDER)), s(inst.startupWin()) + "Other\\");
}

TEST(CVokSettings, LocaleUnitHeldUntilFinalWrite) {
    TempInstall inst;
    writeFile(inst.users + "USER.INI", "[INITIALIZE]\nLabelUnit=-1\n");
    // Declared outside the block, as it is compared with the file after the store has gone.
    LONG unit;
    {
        CVokSettings store;
        // -1 in the file means that no unit is set. The store then answers the locale's unit and
        // treats it like a put, although nobody called a setter.
        unit = store.GetLngValue(SETTING_LABEL_UNIT);
        EXPECT_EQ(unit, marlo::settingsio::LocaleMeasureSystem());
        EXPECT_EQ(readIni(inst.users + "USER.INI")["INITIALIZE/LabelUnit"], "-1");
    }
    EXPECT_EQ(readIni(inst.users + "USER.INI")["INITIALIZE/LabelUnit"], std::to_string(unit));
}

TEST(CVokSettings, LocaleUnitFollowsTheLocalesMeasurementSystem) {
    // en_US and de_DE are compiled into a folder of the test, as a station may not have them.
    QTemporaryDir locales;
    QProcess def;
    for (const char* name : {"en_US", "de_DE"}) {
        def.start(u"localedef"_qs, {u"-i"_qs, QString::fromLatin1(name), u"-f"_qs, u"UTF-8"_qs,
                                    locales.filePath(QString::fromLatin1(name) + u".UTF-8"_qs)});
        // localedef exits with 1 when it gave warnings but still wrote the locale, so only higher
        // codes count as failure. A missing localedef also ends up here, as waitForFinished then
        // returns false. The skip comes before the environment is touched.
        if (!def.waitForFinished(60000) || def.exitStatus() != QProcess::NormalExit || def.exitCode() > 1)
            GTEST_SKIP() << "localedef cannot build " << name;
    }
    const QByteArray oldAll = qgetenv("LC_ALL"), oldPath = qgetenv("LOCPATH");
    // The C library looks for compiled locales in LOCPATH, so it finds those just built.
    qputenv("LOCPATH", locales.path().toUtf8());
    const struct { const char* locale; int system; } cases[] = {
        {"C", 0}, {"C.UTF-8", 0}, {"en_US.UTF-8", 1}, {"de_DE.UTF-8", 0}, {"xx_NONE.UTF-8", 0},
    };
    for (const auto& c : cases) {
        // LC_ALL outranks the other locale variables, so the station's own settings cannot change
        // the result.
        qputenv("LC_ALL", c.locale);
        EXPECT_EQ(marlo::settingsio::LocaleMeasureSystem(), c.system) << c.locale;
    }
    // Later tests in this process share the environment. A null QByteArray means that the variable
    // was not set, which differs from set but empty, so it is removed again.
    for (const auto& [name, old] : {std::pair{"LC_ALL", oldAll}, std::pair{"LOCPATH", oldPath}}) {
        if (old.isNull())
            qunsetenv(name);
        else
            qputenv(name, old);
    }
}

TEST(CVokSettings, SettingsModeCarriesThePreviousFileOver) {
    TempInstall inst;
    writeFile(inst.users + "USER.INI", "[INITIALIZE]\nBackup=0\n");
    CVokSettings store;
    // Mode 2 names the user file after the computer. That file does not exist yet, so it starts as
    // a copy of the file used until now.
    store.SetUserSettingsMode(2);
    const QString station = fileOf(store, SETTINGS_FILE_USER);
    EXPECT_NE(station, inst.users + "USER.INI");
    EXPECT_EQ(QFileInfo(station).path() + u'/', inst.users);
    // Compared as raw bytes, so the copy must match in full and not just in its settings.
    EXPECT_EQ(readFile(station), readFile(inst.users + "USER.INI"));
    store.SetUserSettingsMode(0);
    EXPECT_EQ(fileOf(store, SETTINGS_FILE_USER), inst.users + "USER.INI");
}

TEST(CVokSettings, ModeChangeWithoutUsersFolderCarriesTheSettingsOver) {
    TempInstall inst(false);
    writeFile(inst.startup + "USER.INI", "[INITIALIZE]\nBackup=0\n");
    CVokSettings store;
    // Without a users folder both the old and the new user file belong in the startup folder, and
    // the copy has to be made there.
    EXPECT_EQ(fileOf(store, SETTINGS_FILE_USER), inst.startup + "USER.INI");
    store.SetUserSettingsMode(2);
    const QString station = fileOf(store, SETTINGS_FILE_USER);
    EXPECT_EQ(QFileInfo(station).path() + u'/', inst.startup);
    EXPECT_NE(station, inst.startup + "USER.INI");
    EXPECT_EQ(readFile(station), readFile(inst.startup + "USER.INI"));
}
