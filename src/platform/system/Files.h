// Windows file functions over POSIX. Paths in either form (see Paths.h).
//
// FILE_ATTRIBUTE_READONLY stands for a file without write permission bits: setting it
// clears every write bit, clearing it gives the owner (and, where the umask allows, the
// group and others who may read) write permission back. As on Windows, a read-only file
// cannot be deleted, overwritten by CopyFile or replaced by MoveFileEx.
#pragma once
#include "platform/foundation/WinTypes.h"
#include "platform/system/Registry.h" // FILETIME

#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_WRITE_THROUGH 0x00000008

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

struct WIN32_FIND_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    TCHAR cFileName[MAX_PATH];
    TCHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATA* LPWIN32_FIND_DATA;

DWORD GetFileAttributes(LPCTSTR path);
BOOL SetFileAttributes(LPCTSTR path, DWORD attributes);
// Copies content and permission bits through a temporary file renamed into place, so the
// target is never seen half-written. bFailIfExists: ERROR_FILE_EXISTS when the target exists.
BOOL CopyFile(LPCTSTR existing, LPCTSTR target, BOOL bFailIfExists);
// Renames; fails with ERROR_ALREADY_EXISTS when the target exists (checked atomically).
BOOL MoveFile(LPCTSTR existing, LPCTSTR target);
// MOVEFILE_REPLACE_EXISTING replaces a writable target; MOVEFILE_COPY_ALLOWED copies and
// deletes across file systems.
BOOL MoveFileEx(LPCTSTR existing, LPCTSTR target, DWORD flags);
BOOL DeleteFile(LPCTSTR path);
BOOL CreateDirectory(LPCTSTR path, const void* security);
BOOL RemoveDirectory(LPCTSTR path);
// Lists a folder's entries matching the last component's pattern ("*", "?", compared without
// regard to case, "*.*" matching every name); a folder pattern lists "." and ".." too, as on
// Windows. The handle is closed with FindClose.
HANDLE FindFirstFile(LPCTSTR pattern, LPWIN32_FIND_DATA data);
BOOL FindNextFile(HANDLE find, LPWIN32_FIND_DATA data);
BOOL FindClose(HANDLE find);

namespace marlo {
// Ending of the temporary files our writers make beside a file they replace
// (".<name>.XXXXXX.mtmp", ".copy.<name>.XXXXXX.mtmp"): what a killed writer left is recognised
// by it and removed, while a user's own ".<name>.backup" is left alone.
inline constexpr char kWriterTempSuffix[] = ".mtmp";

// Windows file-name pattern matching ("*", "?", no regard to case; "*.*" matches all).
bool MatchFilePattern(const QString& pattern, const QString& name);
} // namespace marlo
