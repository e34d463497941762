// Where the wizard keeps its three answers: its own INI file (the program started by hand) or
// the options object of the designer that runs it over automation (the host).
#pragma once
#include "platform/automation/OleInterfaces.h"
#include "platform/foundation/CString.h"

namespace marlo::placewise {

// The settings modes the first page offers; anything else means no choice was made.
enum SettingsMode : int { ModeGeneric = 0, ModeByUser = 1, ModeByStation = 2 };
inline bool IsSettingsMode(int mode) { return mode >= ModeGeneric && mode <= ModeByStation; }

struct PlacewiseAnswers {
    int mode = ModeGeneric;
    CString settingsPath;
    CString sharedPath;
};

class CPlacewiseStore {
public:
    virtual ~CPlacewiseStore() = default;
    // The present answers; what the store lacks or cannot give reads as mode 0 and empty paths.
    virtual int ReadMode() = 0;
    virtual CString ReadSettingsPath() = 0;
    virtual CString ReadSharedPath() = 0;
    // Writes the three answers in the order mode, settings folder, shared folder. False with
    // *error saying what failed (a missing folder, a refused write, the host's error).
    virtual bool Write(const PlacewiseAnswers& answers, CString* error) = 0;
};

// Section "General" of an INI file: SettingMode, SettingsPath, SharedPath.
class CPlacewiseFileStore : public CPlacewiseStore {
public:
    explicit CPlacewiseFileStore(const CString& file) : m_file(file) {}
    const CString& File() const { return m_file; }
    int ReadMode() override;
    CString ReadSettingsPath() override;
    CString ReadSharedPath() override;
    bool Write(const PlacewiseAnswers& answers, CString* error) override;

private:
    CString m_file;
};

// The host's options object (its member 12): members 19 (mode), 17 (the user settings file,
// whose folder is the answer) and 11 (the shared folder). With no host nothing is read and
// nothing is written. The host is borrowed: the caller keeps it alive while the store lives.
class CPlacewiseHostStore : public CPlacewiseStore {
public:
    explicit CPlacewiseHostStore(LPDISPATCH host) : m_host(host) {}
    int ReadMode() override;
    CString ReadSettingsPath() override;
    CString ReadSharedPath() override;
    bool Write(const PlacewiseAnswers& answers, CString* error) override;

private:
    LPDISPATCH m_host;
};

// The store file a wizard started by hand uses: the path given (a command-line option), else
// the environment variable MARLO_PLACEWISE_INI, else "Tools/Dongle/Placewise.ini" below the
// program's folder (its parts found without regard to case when they exist).
CString PlacewiseIniPath(const CString& given, const CString& programFolder);

// The settings folder in what the host answers for its member 17, which is normally the full
// name of the user settings file but may be a folder: a trailing separator is dropped; a path
// that names an existing folder is kept whole; otherwise its last part is dropped when it is a
// file name (an existing file, or a name with an extension).
CString SettingsFolderOf(const CString& hostText);

// A folder the user chose, as it is checked and stored: one trailing "\" or "/" dropped from
// a path longer than one character.
CString WithoutTrailingSeparator(const CString& path);
// True when the path (either separator form) names an existing folder.
bool IsExistingFolder(const CString& path);

} // namespace marlo::placewise
