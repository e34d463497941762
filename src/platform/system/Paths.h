// Paths between the engine's Windows form and the file system.
//
// The engine builds paths with "\" and splits them on "\", so every path these functions
// hand out uses "\" as separator; every function accepts "\" and "/". A path is turned into
// the file-system form only when a file is opened: "\" becomes "/", and components of the
// path that exist on disk under another case are found (Windows file names ignore case, and
// the product's fixed names "Qn.ini", "USER.INI", "CUSTOM.LFM" appear in either case).
// A drive-letter path ("C:\...") is an error unless a mapping for its letter is set
// (environment MARLO_DRIVE_C=/some/folder, or SetDriveMapping); a UNC path ("\\server\...")
// is always an error.
#pragma once
#include "platform/foundation/CString.h"
#include "platform/foundation/WinTypes.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace marlo {

// The file-system path of a path in either form, or an empty string with the last error
// set (ERROR_INVALID_DRIVE, ERROR_BAD_NETPATH, ERROR_PATH_NOT_FOUND for an empty path).
// Relative paths stay relative (to the current folder).
QString NativePath(const QString& path);
inline QString NativePath(const CString& path) { return NativePath(path.qstr()); }
QString NativePath(LPCTSTR path);
// The same, encoded for the C library (UTF-8).
QByteArray NativePathBytes(const QString& path);

// Only the separator and drive-letter step of NativePath, without touching the disk.
// Returns false (last error set) for an unmapped drive letter or a UNC path.
bool ConvertSeparators(const QString& path, QString* out);

// The path with each existing component spelled as on disk: the exact name when it exists,
// else the first name in the folder (in sorted order) equal to it without regard to case.
// Components that match nothing are kept as given, so a file about to be created keeps
// its name. Expects a path in file-system form.
QString ResolvePathNoCase(const QString& path);

// The Windows form of a file-system path: "/" becomes "\".
QString WindowsPath(const QString& path);

// Maps a drive letter to a folder (an empty folder removes the mapping). The environment
// variable MARLO_DRIVE_<letter> is consulted when no mapping is set.
void SetDriveMapping(char16_t letter, const QString& folder);

// The folder that stands in for the Windows folder: profile files named without a folder
// live there (GetProfileString's win.ini as well). MARLO_WINDIR, else
// $XDG_CONFIG_HOME/marlo (~/.config/marlo). File-system form, no trailing separator.
QString WindowsFolder();
// $XDG_CONFIG_HOME/marlo or ~/.config/marlo, file-system form, no trailing separator.
QString ConfigFolder();

// GetTempPath and GetTempFileName (unique 0: the file is made) without buffers; empty on
// failure.
CString GetTempPathCS();
CString GetTempFileNameCS(const CString& folder, const CString& prefix);

// Copies text into a caller's buffer the way the Windows path functions do: when it fits
// (with its NUL), copies it and returns its length; else returns the size needed including
// the NUL and leaves the buffer alone.
DWORD CopyPathOut(const QString& text, LPTSTR buffer, DWORD size);

// A file named by outside input (a variable's value, a name read from a file), confined to a
// set of folders. The name may use either separator and a mapped drive letter; a relative name
// lies in the first folder. Refused: a ".." part, a NUL, a folder that is not (after following
// its links) one of the given folders, and an existing entry that is not a regular file (a
// link, a folder, a FIFO, a device). Answers the real path (file-system form), or an empty
// string with *pRefused TRUE when refused; an empty string with *pRefused FALSE when the name
// is empty or its folder does not exist (nothing there to refuse). With resolveCase the name's
// parts are matched to the disk without regard to case (as Windows names are); without it a
// name that matches only in other letters answers a path that does not exist.
// With allowSubfolders the file may also lie in a folder under one of them (after following
// links, so a link out of the folders is still refused).
QString ConfineToFolders(const QString& name, const QStringList& folders, bool* pRefused = nullptr,
                         bool resolveCase = true, bool allowSubfolders = false);
// Opens such a file for reading and checks the opened file itself (a regular file, really in
// the folders), so that nothing swapped in between the check and the open is read. The
// descriptor (the caller closes it), or -1 with *pRefused as ConfineToFolders sets it.
int OpenConfinedFile(const QString& name, const QStringList& folders, bool* pRefused = nullptr,
                     bool allowSubfolders = false);

} // namespace marlo

// Windows-shaped path functions.
UINT GetWindowsDirectory(LPTSTR buffer, UINT size);
// The temporary folder (TMPDIR, else /tmp) in Windows form with a trailing "\".
DWORD GetTempPath(DWORD size, LPTSTR buffer);
// With unique 0: creates a new empty file "<path>\<up to 3 prefix chars>XXXXXX.tmp" (mkstemps)
// and returns a non-zero number; with unique non-zero: only makes the name from it in hex.
// The name (Windows form) goes into buffer, which must hold MAX_PATH characters. 0 on failure.
UINT GetTempFileName(LPCTSTR path, LPCTSTR prefix, UINT unique, LPTSTR buffer);
// Short names do not exist here: the path itself, when the file or folder exists.
DWORD GetShortPathName(LPCTSTR longPath, LPTSTR shortPath, DWORD size);
// The absolute form of a path (Windows form, "." and ".." resolved); *filePart points at
// the last component when given.
DWORD GetFullPathName(LPCTSTR path, DWORD size, LPTSTR buffer, LPTSTR* filePart);
DWORD GetCurrentDirectory(DWORD size, LPTSTR buffer);
BOOL SetCurrentDirectory(LPCTSTR path);
