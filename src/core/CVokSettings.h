// The settings store: every numbered setting of the engine, read from and written to its
// INI file as its row in the settings table says.
#pragma once
#include "core/SettingsTable.h"
#include "platform/foundation/CString.h"

#include <array>
#include <memory>

class CVokUserSettings;

// The value of one setting, made on the first use of its id.
class CVokSettingValue {
public:
    explicit CVokSettingValue(const SettingDefinition* def);

    CString m_key;           // the row's key, or the key formatted with a list index
    LONG m_capacity = 1024;  // kept for readers of the old layout; reads are not cut
    const SettingDefinition* m_definition;
    CString m_text;
    LONG m_long = 0;
    double m_double = 0.0;
    BYTE m_loaded = FALSE;   // read from its file, or put
    BYTE m_dirty = FALSE;    // put and not yet written to its file

    void SetFromText(const CString& text);
};

class CVokSettings {
public:
    CVokSettings();
    virtual ~CVokSettings();
    CVokSettings(const CVokSettings&) = delete;
    CVokSettings& operator=(const CVokSettings&) = delete;

    LONG GetLngValue(LONG id);
    double GetDblValue(LONG id);
    CString GetStrValue(LONG id);
    CString GetStrArrayValue(LONG id, LONG index);
    void SetLngValue(LONG id, LONG value);
    void SetDblValue(LONG id, double value);
    void SetStrValue(LONG id, const CString& value);
    void SetStrArrayValue(LONG id, const CString& value, LONG index);
    void ResetList(LONG id);

    CString QueryProfileName(LONG file, BOOL withName) const;
    void SetUserSettingsMode(LONG mode);

    CString GetAppPath() const { return m_appPath; }
    CString GetDevicesPath() const { return m_devicesPath; }
    CString GetFontsPath() const { return m_fontsPath; }
    CString GetLfmPath() const { return m_lfmPath; }
    CString GetConvertersPath() const { return m_convertersPath; }
    CString GetUserName() const { return m_userName; }
    CString GetUserIniName() const { return m_userIniName; }
    CString GetStartupPath(BOOL parent) const;
    static CString GetModuleFolder();

    // The row of an id; nullptr when the id has none.
    static const SettingDefinition* FindDefinition(LONG id);
    // The folder part of a path: up to and including its last separator.
    static CString FolderOf(const CString& path);
    // Writes every value that was put and has not reached its file yet (the final write).
    void Flush();

private:
    CVokSettingValue* GetValue(LONG id);
    BOOL ReadValue(CVokSettingValue* value);
    BOOL WriteValue(CVokSettingValue* value);
    void Put(CVokSettingValue* value, const CString& text, LONG number, double real);
    void PutText(CVokSettingValue* value, const CString& text);
    CString DefaultText(const SettingDefinition* def) const;
    // The user settings file for a users folder; *folderFound: the folder existed.
    CString UserFilePath(const CString& folder, bool copyTemplate, bool* folderFound = nullptr);
    void ResolveUser();

    std::unique_ptr<CVokUserSettings> m_userSettings;
    std::array<std::unique_ptr<CVokSettingValue>, SETTINGS_COUNT> m_values;
    std::array<CString, 3> m_profileNames;
    CString m_appPath;
    CString m_startupPath;
    CString m_devicesPath;
    CString m_fontsPath;
    CString m_lfmPath;
    CString m_convertersPath;
    CString m_userIniName;
    CString m_userName;
    bool m_finalWrite = false;
};
