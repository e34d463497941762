// The table of numbered settings: every persistent setting of the engine, by id.
#pragma once
#include "platform/foundation/WinTypes.h"

// Which settings file holds a row.
enum SettingFile : LONG {
    SETTINGS_FILE_MACHINE = 0, // Qn.ini in the startup folder
    SETTINGS_FILE_USER = 1,    // the user settings file of the settings mode
    SETTINGS_FILE_VERSION = 2, // Version.inf beside the startup folder
};

enum SettingType : LONG {
    SETTING_TYPE_LONG = 0,
    SETTING_TYPE_TEXT = 1,
    SETTING_TYPE_DOUBLE = 2,
};

// Row flags.
#define SETTING_FLAG_REREAD 0x1u       // read from the file at every access
#define SETTING_FLAG_WRITETHROUGH 0x2u // written to the file at every put

#define SETTINGS_COUNT 233
#define SETTING_END_ID 0xFFFFFFFFu

struct SettingDefinition {
    DWORD id;
    LONG file;
    LPCTSTR section;
    LPCTSTR key;         // list rows hold "%d" where the index goes
    LONG type;
    LPCTSTR defaultText; // text and double default; a label only for long rows;
                         // nullptr: the local machine's host name
    LONG defaultLong;
    DWORD flags;
};

// The 233 rows in table order (not id order), then the end row.
extern const SettingDefinition g_settingDefinitions[SETTINGS_COUNT + 1];

// Ids the engine's own code uses by name.
enum SettingId : LONG {
    SETTING_TITLE = 8,
    SETTING_USERS_FOLDER = 13,
    SETTING_LABEL_FILE_TYPE = 16,
    SETTING_SETTINGS_MODE = 20,
    SETTING_PROGRAM = 24,
    SETTING_EURO = 33,
    SETTING_PATH_DOCUMENT = 34,
    SETTING_PATH_IMAGE = 35,
    SETTING_PATH_ODBC = 36,
    SETTING_PATH_DESCRIBER = 37,
    SETTING_PATH_GLOBAL = 38,
    SETTING_PATH_FILEPRINT = 39,
    SETTING_PATH_DATA = 40,
    SETTING_DIALOG_FONT = 48,
    SETTING_BACKUP = 58,
    SETTING_COUNTRY = 59,
    SETTING_DATABASE = 60,
    SETTING_ERROR_ONLY = 62,
    SETTING_LABEL_UNIT = 64,
    SETTING_LOAD_COM = 66,
    SETTING_LOAD_SETUP = 67,
    SETTING_READ_ONLY = 72,
    SETTING_SAVE_VAR = 73,
    SETTING_AUTO_SAVE = 75,
    SETTING_DBG_REPORT = 226,
    SETTING_DBG_REPORT_FILE_SIZE = 227,
    SETTING_DBG_REPORT_FULL_NAME = 228,
    SETTING_DBG_REPORT_FILE_NAME = 229,
};
