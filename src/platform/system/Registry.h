// The registry stand-in: HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE are INI-style files, one
// section per key (its path below the root, "Software\Vok.Applications\Current Vare"), one
// line per value: name=type:data, with "@" for the unnamed value. Types: sz, expand, multi
// (strings, with %XX for "%", line breaks, NULs and outer blanks), dword and qword (hex),
// hex(N) (any other type, bytes as hex). Writes go through the same locked, atomic rewrite
// as the profile functions, so several processes may share a registry file.
//
// File locations: MARLO_REGISTRY_USER and MARLO_REGISTRY_MACHINE, else user.reg.ini and
// machine.reg.ini in $XDG_CONFIG_HOME/marlo (~/.config/marlo). The machine file defaults to
// the same per-user folder because the engine runs unprivileged and must be able to write
// its class registration there; an installation points MARLO_REGISTRY_MACHINE at a shared
// file instead. HKEY_CLASSES_ROOT is the machine file's "Software\Classes" key.
#pragma once
#include "platform/foundation/CString.h"
#include "platform/foundation/WinTypes.h"

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef LONG LSTATUS;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME* PFILETIME;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_NON_VOLATILE 0x0
#define REG_CREATED_NEW_KEY 0x1
#define REG_OPENED_EXISTING_KEY 0x2

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

// All return ERROR_SUCCESS or a Windows error code (ERROR_FILE_NOT_FOUND for a missing key
// or value, ERROR_MORE_DATA for a buffer too small, ERROR_NO_MORE_ITEMS past the last item).
LSTATUS RegOpenKeyEx(HKEY key, LPCTSTR subKey, DWORD options, REGSAM sam, PHKEY result);
LSTATUS RegCreateKeyEx(HKEY key, LPCTSTR subKey, DWORD reserved, LPTSTR cls, DWORD options, REGSAM sam,
                       const void* security, PHKEY result, LPDWORD disposition);
LSTATUS RegCloseKey(HKEY key);
// Data of REG_SZ and the other strings comes back as UTF-16 with its NUL; *size is in bytes.
// A NULL data pointer asks for the size only.
LSTATUS RegQueryValueEx(HKEY key, LPCTSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
LSTATUS RegSetValueEx(HKEY key, LPCTSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegDeleteValue(HKEY key, LPCTSTR name);
// Fails with ERROR_ACCESS_DENIED while the key has subkeys, as on Windows.
LSTATUS RegDeleteKey(HKEY key, LPCTSTR subKey);
// Subkeys in name order without regard to case. *nameSize: characters in (with the NUL),
// characters out (without it).
LSTATUS RegEnumKeyEx(HKEY key, DWORD index, LPTSTR name, LPDWORD nameSize, LPDWORD reserved, LPTSTR cls,
                     LPDWORD clsSize, PFILETIME lastWrite);
// Values in file order.
LSTATUS RegEnumValue(HKEY key, DWORD index, LPTSTR name, LPDWORD nameSize, LPDWORD reserved, LPDWORD type,
                     LPBYTE data, LPDWORD dataSize);

namespace marlo {
// The file behind a root key (HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE), file-system form.
QString RegistryFilePath(HKEY root);
// A string value as text (REG_SZ, REG_EXPAND_SZ unexpanded, REG_DWORD in decimal); false
// when the key or value is missing.
bool RegGetString(HKEY root, const CString& subKey, const CString& name, CString* value);
LSTATUS RegSetString(HKEY root, const CString& subKey, const CString& name, const CString& value);
LSTATUS RegSetDword(HKEY root, const CString& subKey, const CString& name, DWORD value);
} // namespace marlo
