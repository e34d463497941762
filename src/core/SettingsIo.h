// The few system services the settings store, the user settings and the start-up need:
// private-profile reads and writes, files and folders, the registry's product path,
// names of the machine and the module. Paths are in the engine's Windows form ("\");
// they become file-system paths only when a file is opened.
#pragma once
#include "platform/foundation/CString.h"

namespace marlo::settingsio {

// The path as the file system wants it; names are found without regard to case.
QString FilePath(const CString& path);

// Private-profile string read; *found tells whether the key exists. The value is read
// whole, however long it is.
CString ReadProfileString(const CString& file, const CString& section, const CString& key,
                          const CString& def, bool* found = nullptr);
// Private-profile integer read: the leading decimal number of the value, def when the
// key is missing.
LONG ReadProfileInt(const CString& file, const CString& section, const CString& key, LONG def);
// Writes (section, key) = value, or deletes the key when value is nullptr. Everything
// else in the file stays as it was.
BOOL WriteProfileString(const CString& file, const CString& section, const CString& key,
                        const CString* value);

BOOL FileExists(const CString& path);
BOOL FolderExists(const CString& path);
BOOL CopyFileTo(const CString& from, const CString& to);

// Separator helpers: both "\" and "/" count as separators.
bool IsSeparator(TCHAR ch);
int LastSeparator(const CString& path);
// Appends "\" unless the path ends in a separator.
CString WithSeparator(const CString& path);
// The C runtime's atof of a text: its leading decimal number, 0.0 when there is none
// (no hexadecimal, infinity or NaN forms).
double LeadingDouble(const CString& text);

// The running program's file (Windows form).
CString ModuleFileName();
CString ComputerName();
CString HostName();
// "Product Path" (Windows form) under "Software\Vok.Applications\Current Vare", HKEY_CURRENT_USER first,
// then HKEY_LOCAL_MACHINE; empty when neither holds it.
CString RegistryProductPath();
// 0 metric, 1 U.S. (the user's default locale).
int LocaleMeasureSystem();

} // namespace marlo::settingsio
