// The Windows private-profile (INI file) functions.
//
// Files that start with a UTF-16LE byte-order mark are read and written as UTF-16LE, other
// files in the ANSI code page (see CodePage.h); a new file is ANSI. A file named without a
// folder lives in the Windows folder (Paths.h). Every write re-reads the file under an
// fcntl lock, applies the change and replaces the file through a temporary file and an
// atomic rename, so a crash never leaves half a file and two processes writing the same
// file lose neither's keys (a writable file in a folder that refuses new files is rewritten
// in place instead, still under the lock). Because a write replaces the file, a handle
// opened on it before a profile write keeps the old content: reopen it afterwards.
// Reads are served from an in-process cache of parsed files that is checked against the
// file's identity, size and modification time (nanoseconds) at every call; a file changed
// less than two seconds before it was read is compared byte for byte until it is older, as
// file times are too coarse to tell two quick rewrites of the same size apart.
//
// Beyond Windows: a write of a key or section name that would break the file's line
// structure (a line break, "=" in a key, "]" in a section) or of a value holding a line
// break fails with ERROR_INVALID_PARAMETER instead of writing text that reads back as other
// keys; a file that is read-only (no write bits) is never replaced (ERROR_ACCESS_DENIED);
// an ANSI file that receives a character its code page cannot hold becomes UTF-16LE.
#pragma once
#include "platform/foundation/CString.h"
#include "platform/foundation/WinTypes.h"

#include <vector>

// Copies the value of (section, key), trimmed and without surrounding quotes, or the
// default (NULL: empty; trailing blanks removed) when missing. A NULL section lists the
// section names, a NULL key the section's key names, each name ended by a NUL and the list
// by a second NUL. Returns the number of characters copied without the final NUL; a value
// cut to fit returns size - 1, a list cut to fit size - 2.
DWORD GetPrivateProfileString(LPCTSTR section, LPCTSTR key, LPCTSTR def, LPTSTR buffer, DWORD size, LPCTSTR file);
// The leading decimal number of the value (optional sign; "12abc" gives 12, "abc" 0);
// the default when the key is missing or its value is empty.
UINT GetPrivateProfileInt(LPCTSTR section, LPCTSTR key, INT def, LPCTSTR file);
// The section's "key=value" lines as a NUL-separated list with a double NUL.
DWORD GetPrivateProfileSection(LPCTSTR section, LPTSTR buffer, DWORD size, LPCTSTR file);
DWORD GetPrivateProfileSectionNames(LPTSTR buffer, DWORD size, LPCTSTR file);
// Writes section/key = value (created as needed). A NULL value deletes the key, a NULL key
// the whole section. All three NULL: nothing is cached unwritten, so it just returns TRUE.
BOOL WritePrivateProfileString(LPCTSTR section, LPCTSTR key, LPCTSTR value, LPCTSTR file);
// Replaces the section's lines by the NUL-separated "key=value" list (double NUL at the
// end); a NULL list deletes the section.
BOOL WritePrivateProfileSection(LPCTSTR section, LPCTSTR lines, LPCTSTR file);

// The profile functions on the Windows folder's win.ini. In section "Intl" a key the file
// lacks is answered from the user's locale (sDecimal, sThousand, sList, iMeasure, sShortDate,
// sLongDate, sTimeFormat, sDate, sTime), as the Windows system profile does.
DWORD GetProfileString(LPCTSTR section, LPCTSTR key, LPCTSTR def, LPTSTR buffer, DWORD size);
UINT GetProfileInt(LPCTSTR section, LPCTSTR key, INT def);
BOOL WriteProfileString(LPCTSTR section, LPCTSTR key, LPCTSTR value);

namespace marlo {

// The value of (section, key) whole (no buffer limit), trimmed and unquoted, or def.
CString GetProfileStringCS(LPCTSTR section, LPCTSTR key, LPCTSTR def, LPCTSTR file);
// The same; false (and *value = def) when the key is missing.
bool GetProfileStringCS(LPCTSTR section, LPCTSTR key, LPCTSTR def, LPCTSTR file, CString* value);
std::vector<CString> GetProfileSectionNamesCS(LPCTSTR file);
std::vector<CString> GetProfileKeyNamesCS(LPCTSTR section, LPCTSTR file);
// The "key=value" lines of a section.
std::vector<CString> GetProfileSectionCS(LPCTSTR section, LPCTSTR file);

// The file-system path a profile function uses for a file name ("" with the last error
// set when the name cannot be mapped).
QString ProfileFilePath(LPCTSTR file);
// Drops the parsed-file cache (tests; never needed for correctness).
void FlushProfileCache();
// The number of times a file was parsed since start (the cache's effect is measurable).
uint64_t ProfileParseCount();

} // namespace marlo
