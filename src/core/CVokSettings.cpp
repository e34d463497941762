/*
 * Keeps settings by number, backed by three profile files: machine, user and version. A get finds
 * or creates the value's slot and reads its file key on first use; a put updates text, long and
 * double together, marks a change and writes it at once or leaves it for Flush. The definition
 * table decides file, key, type, default and write policy. The constructor works out folders and
 * file names in a fixed order, because finding the user's file already needs settings from the
 * store.
 */
#include "core/CVokSettings.h"

#include "core/CVokUserSettings.h"
#include "core/SettingsIo.h"
#include "platform/system/Files.h"
#include "platform/system/Module.h"
#include "platform/system/Profile.h"
#include "platform/system/SECFileSystem.h"
#include "platform/system/SystemInfo.h"

#include <charconv>
#include <cmath>
#include <string>
#include <limits>

using namespace marlo::settingsio;

namespace {

// Cuts toward zero, so -2.7 gives -2. NaN gives 0 and values beyond the range stop at its ends,
// because casting such a double directly is undefined in C++.
LONG truncateToLong(double d) {
    if (std::isnan(d))
        return 0;
    d = std::trunc(d);
    if (d <= double(std::numeric_limits<LONG>::min()))
        return std::numeric_limits<LONG>::min();
    if (d >= double(std::numeric_limits<LONG>::max()))
        return std::numeric_limits<LONG>::max();
    return LONG(d);
}

// A list row's key with its "%d" replaced by the index.
CString listKey(const SettingDefinition* def, LONG index) {
    // "Item%d" with index 3 gives "Item3"; a key without "%d" comes back unchanged, so every index
    // then means the same key.
    CString key(def->key);
    key.Replace(u"%d", CString::Formatted(u"%d", index));
    return key;
}

// Makes a settings file from another; never over an existing file.
void CopyTemplate(const CString& from, const CString& to) { ::CopyFile(from, to, TRUE); }

} // namespace

// A list's key still holds its "%d" here; the first access to an element replaces it.
CVokSettingValue::CVokSettingValue(const SettingDefinition* def) : m_key(def->key), m_definition(def) {}

// The long comes from the double, not from the text: "2.9" gives 2.9 and 2.
void CVokSettingValue::SetFromText(const CString& text) {
    m_text = text;
    m_double = LeadingDouble(text);
    m_long = truncateToLong(m_double);
}

CVokSettings::CVokSettings() : m_userSettings(std::make_unique<CVokUserSettings>()) {
    // Set before any setting is read, because a text default of ".\" is replaced by this folder.
    m_appPath = GetModuleFolder();
    m_devicesPath = m_appPath + u"Devices\\";
    m_fontsPath = m_appPath + u"Fonts\\";
    m_convertersPath = m_appPath + u"Tools\\Converter\\";
    m_lfmPath = m_appPath + u"Lfm\\";

    CString product = RegistryProductPath();
    m_startupPath = product.IsEmpty() ? m_appPath : WithSeparator(product);

    m_profileNames[SETTINGS_FILE_MACHINE] = m_startupPath + u"Qn.ini";
    // Needs the startup folder and the machine file's name, as it reads a setting; it must precede
    // UserFilePath, which appends the user's file name to the folder.
    ResolveUser();
    m_profileNames[SETTINGS_FILE_USER] = UserFilePath(GetStrValue(SETTING_USERS_FOLDER), true);
    m_profileNames[SETTINGS_FILE_VERSION] = GetStartupPath(TRUE) + u"Version.inf";

    // -1 stands for a unit not chosen yet; the locale's unit is put like any other value, so it
    // also reaches the file.
    if (GetLngValue(SETTING_LABEL_UNIT) == -1)
        SetLngValue(SETTING_LABEL_UNIT, LocaleMeasureSystem());
}

CVokSettings::~CVokSettings() {
    Flush();
    m_finalWrite = true;
}

void CVokSettings::Flush() {
    // Only what was put goes back, so values that other programs changed in the files
    // meanwhile are not overwritten with what this process merely read.
    for (auto& value : m_values)
        if (value && value->m_dirty) {
            // Raised for this one call, as WriteValue otherwise holds back values without the
            // write-through flag; lowered again so that later puts still wait.
            m_finalWrite = true;
            WriteValue(value.get());
            m_finalWrite = false;
        }
}

void CVokSettings::ResolveUser() {
    const WORD mode = WORD(GetLngValue(SETTING_SETTINGS_MODE));
    m_userSettings->ResolveUserIni(mode, m_startupPath, m_userIniName, m_userName);
}

// The table ends at SETTING_END_ID, which every change to it must keep last. GetValue keeps the
// result in the slot, so a known setting is searched for once.
const SettingDefinition* CVokSettings::FindDefinition(LONG id) {
    for (const SettingDefinition* def = g_settingDefinitions; def->id != SETTING_END_ID; ++def)
        if (LONG(def->id) == id)
            return def;
    return nullptr;
}

CVokSettingValue* CVokSettings::GetValue(LONG id) {
    // Must come before the cast to size_t, which would turn a negative number into a huge index.
    if (id < 0 || id >= SETTINGS_COUNT)
        return nullptr;
    auto& slot = m_values[size_t(id)];
    if (!slot) {
        const SettingDefinition* def = FindDefinition(id);
        if (!def)
            return nullptr;
        slot = std::make_unique<CVokSettingValue>(def);
    }
    return slot.get();
}

// A null default differs from an empty one: null asks for the computer name, empty stays empty.
CString CVokSettings::DefaultText(const SettingDefinition* def) const {
    if (!def->defaultText)
        return marlo::ComputerName(); // the local machine's own name
    return CString(def->defaultText);
}

// A value is read once unless its definition asks for rereading. On failure it stays unloaded, so
// the next get tries again; this matters while the constructor has not named all files yet. The
// gets ignore the result and return what the value holds.
BOOL CVokSettings::ReadValue(CVokSettingValue* value) {
    const SettingDefinition* def = value->m_definition;
    if (value->m_loaded && !(def->flags & SETTING_FLAG_REREAD))
        return TRUE;
    const CString file = QueryProfileName(def->file, TRUE);
    if (file.IsEmpty())
        return FALSE;
    switch (def->type) {
    case SETTING_TYPE_LONG:
        // The function returns an unsigned number; the cast brings back negatives such as the -1
        // that the constructor tests for.
        value->m_long = LONG(GetPrivateProfileInt(def->section, value->m_key, def->defaultLong, file));
        value->m_text.Format(u"%d", value->m_long);
        value->m_double = value->m_long;
        break;
    case SETTING_TYPE_TEXT: {
        CString dflt = DefaultText(def);
        // Only the default is replaced; a ".\" that stands in the file itself is returned as it
        // is.
        if (dflt == u".\\")
            dflt = m_appPath; // ".\" stands for the application folder
        value->SetFromText(marlo::GetProfileStringCS(def->section, value->m_key, dflt, file));
        break;
    }
    case SETTING_TYPE_DOUBLE:
        value->SetFromText(marlo::GetProfileStringCS(def->section, value->m_key, DefaultText(def), file));
        break;
    default:
        return FALSE;
    }
    value->m_loaded = TRUE;
    return TRUE;
}

BOOL CVokSettings::WriteValue(CVokSettingValue* value) {
    const SettingDefinition* def = value->m_definition;
    const CString file = QueryProfileName(def->file, TRUE);
    if (file.IsEmpty() || def->type < SETTING_TYPE_LONG || def->type > SETTING_TYPE_DOUBLE)
        return FALSE;
    // TRUE here does not mean written: the value stays dirty and waits for Flush.
    if (!(def->flags & SETTING_FLAG_WRITETHROUGH) && !m_finalWrite)
        return TRUE;
    // An empty text deletes the key.
    WritePrivateProfileString(def->section, value->m_key, value->m_text.IsEmpty() ? nullptr : value->m_text.GetString(),
                              file);
    value->m_dirty = FALSE;
    return TRUE;
}

// Every put ends here: the value counts as loaded, so a later get does not read the file
// over it; a value that changed waits for its file (now or at the final write).
void CVokSettings::Put(CVokSettingValue* value, const CString& text, LONG number, double real) {
    // A value read as "5" and put as "5" stays clean, so the final write leaves its key alone. One
    // not loaded yet counts as changed, since the file's text is unknown.
    if (!value->m_loaded || value->m_dirty || value->m_text != text)
        value->m_dirty = TRUE;
    value->m_text = text;
    value->m_long = number;
    value->m_double = real;
    value->m_loaded = TRUE;
    WriteValue(value);
}

// Derives the numbers just as SetFromText does, so a get after the put matches what reading the
// same text would give.
void CVokSettings::PutText(CVokSettingValue* value, const CString& text) {
    const double real = LeadingDouble(text);
    Put(value, text, truncateToLong(real), real);
}

LONG CVokSettings::GetLngValue(LONG id) {
    CVokSettingValue* v = GetValue(id);
    if (!v)
        return 0;
    ReadValue(v);
    return v->m_long;
}

double CVokSettings::GetDblValue(LONG id) {
    CVokSettingValue* v = GetValue(id);
    if (!v)
        return 0.0;
    ReadValue(v);
    return v->m_double;
}

CString CVokSettings::GetStrValue(LONG id) {
    CVokSettingValue* v = GetValue(id);
    if (!v)
        return CString();
    ReadValue(v);
    return v->m_text;
}

CString CVokSettings::GetStrArrayValue(LONG id, LONG index) {
    CVokSettingValue* v = GetValue(id);
    if (!v)
        return CString();
    const CString key = listKey(v->m_definition, index);
    // One slot serves the whole list and holds one element at a time. The key stays on the last
    // index used, so a plain GetStrValue afterwards returns that element.
    if (key != v->m_key) {
        v->m_key = key;
        v->m_loaded = FALSE; // another element: its own key in the file
    }
    ReadValue(v);
    return v->m_text;
}

void CVokSettings::SetLngValue(LONG id, LONG value) {
    CVokSettingValue* v = GetValue(id);
    // The users folder takes no numbers: it must pass through SetStrValue, which also switches the
    // user file.
    if (!v || id == SETTING_USERS_FOLDER)
        return;
    Put(v, CString::Formatted(u"%d", value), value, value);
}

namespace {
// A double setting's text: as "%g" writes it, with more digits only where six would not read back
// as the same number (a rate of 6.55957 keeps its text; -12345.25 is not cut to -12345.2).
CString DoubleText(double value)
{
    CString text = CString::Formatted(u"%g", value);
    // More digits cannot help infinity or NaN, and NaN would never compare equal below.
    if (!std::isfinite(value))
        return text;
    // Each pass tests the text of the pass before and adds a digit if it fails: -12345.25 fails as
    // "-12345.2", becomes "-12345.25" with 7 digits and passes at the next turn. The 17-digit text
    // is not tested, as 17 digits are enough for any double.
    for (int digits = 7; digits <= 17; ++digits) {
        const std::string written = text.qstr().toStdString();
        double back = 0;
        const auto read = std::from_chars(written.data(), written.data() + written.size(), back);
        if (read.ec == std::errc() && back == value)
            break;
        text = CString::Formatted(u"%.*g", digits, value);
    }
    return text;
}
} // namespace

void CVokSettings::SetDblValue(LONG id, double value) {
    CVokSettingValue* v = GetValue(id);
    if (!v || id == SETTING_USERS_FOLDER)
        return;
    Put(v, DoubleText(value), truncateToLong(value), value);
}

void CVokSettings::SetStrValue(LONG id, const CString& value) {
    CVokSettingValue* v = GetValue(id);
    if (!v)
        return;
    CString text = value;
    if (id == SETTING_USERS_FOLDER) {
        // Takes effect at once: the user file moves to the new folder. The text kept is the folder
        // really used, so a folder that does not exist is stored as the startup folder.
        m_profileNames[SETTINGS_FILE_USER] = UserFilePath(value, true);
        text = QueryProfileName(SETTINGS_FILE_USER, FALSE);
    }
    PutText(v, text);
}

void CVokSettings::SetStrArrayValue(LONG id, const CString& value, LONG index) {
    CVokSettingValue* v = GetValue(id);
    if (!v || id == SETTING_USERS_FOLDER)
        return;
    const CString key = listKey(v->m_definition, index);
    if (key != v->m_key) {
        v->m_key = key;
        v->m_loaded = FALSE;
    }
    PutText(v, value);
}

void CVokSettings::ResetList(LONG id) {
    if (!GetValue(id))
        return;
    // Stops at the first empty element: with 1, 2 and 4 filled, 4 remains.
    for (LONG index = 1; !GetStrArrayValue(id, index).IsEmpty(); ++index)
        SetStrArrayValue(id, CString(), index);
}

CString CVokSettings::FolderOf(const CString& path) { return SECFileSystem::GetPath(path); }

CString CVokSettings::QueryProfileName(LONG file, BOOL withName) const {
    if (file < 0 || file > 2)
        return CString();
    const CString& path = m_profileNames[size_t(file)];
    return withName ? path : FolderOf(path);
}

CString CVokSettings::GetStartupPath(BOOL parent) const {
    if (!parent)
        return m_startupPath;
    // Without its last separator the path ends in a folder name, which FolderOf then cuts off:
    // "C:\App\Data\" gives "C:\App\". This relies on m_startupPath ending in a separator.
    CString p = m_startupPath.Left(m_startupPath.GetLength() - 1);
    return FolderOf(p);
}

CString CVokSettings::GetModuleFolder() {
    return FolderOf(marlo::ModuleFileName());
}

// An empty folder means System\Users below the startup folder, and a leading dot is read as ".\",
// so ".\Team" becomes Team below it. If the folder does not exist, the path falls back to the
// startup folder, and no template is copied there.
CString CVokSettings::UserFilePath(const CString& folderIn, bool copyTemplate, bool* folderFound) {
    CString folder;
    if (folderIn.IsEmpty())
        folder = m_startupPath + u"System\\Users\\";
    else if (folderIn[0] == u'.')
        folder = m_startupPath + folderIn.Mid(2);
    else
        folder = folderIn;
    const bool found = SECFileSystem::DirExists(folder);
    if (!found)
        folder = m_startupPath;
    const CString path = WithSeparator(folder) + m_userIniName;
    if (copyTemplate && found && !SECFileSystem::FileExists(path))
        CopyTemplate(m_appPath + u"User.ini", path);
    if (folderFound)
        *folderFound = found;
    return path;
}

void CVokSettings::SetUserSettingsMode(LONG mode) {
    // Taken before the mode changes, as it is the source of the copy below.
    const CString previous = QueryProfileName(SETTINGS_FILE_USER, TRUE);
    SetLngValue(SETTING_SETTINGS_MODE, mode);
    ResolveUser();
    bool found = false;
    // No template copy here, because an existing file would keep the previous user file from being
    // carried over.
    const CString next = UserFilePath(GetStrValue(SETTING_USERS_FOLDER), false, &found);
    if (!SECFileSystem::FileExists(next)) {
        // The settings of the previous file carry over to the new one, also when it lies in
        // the startup folder for want of a users folder; a first file of its kind in the users
        // folder starts from the template.
        if (!previous.IsEmpty() && SECFileSystem::FileExists(previous))
            CopyTemplate(previous, next);
        else if (found)
            CopyTemplate(m_appPath + u"User.ini", next);
    }
    // Until this assignment, settings of the user file are still read from and written to the
    // previous one.
    m_profileNames[SETTINGS_FILE_USER] = next;
}
