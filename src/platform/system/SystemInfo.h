// Time, names of the machine and the user, and the version the engine's code asks for.
#pragma once
#include "platform/foundation/CString.h"
#include "platform/foundation/WinTypes.h"

#define MAX_COMPUTERNAME_LENGTH 15
#define UNLEN 256
#define VER_PLATFORM_WIN32_NT 2

// Milliseconds since boot (monotonic); the 32-bit form wraps after 49.7 days as on Windows.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD ms);

// The host name up to its first "."; *size: characters in (with the NUL), characters out
// (without it). A buffer too small: FALSE, ERROR_BUFFER_OVERFLOW, *size = the size needed.
BOOL GetComputerName(LPTSTR buffer, LPDWORD size);
// The account the process runs as (getpwuid(geteuid()), never the environment; the numeric
// id when the account has no name). *size: characters in, characters out including the NUL,
// as on Windows. A buffer too small: FALSE, ERROR_INSUFFICIENT_BUFFER, *size = the size needed.
BOOL GetUserName(LPTSTR buffer, LPDWORD size);

struct OSVERSIONINFO {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    TCHAR szCSDVersion[128];
};
typedef OSVERSIONINFO* LPOSVERSIONINFO;
// Answers the NT family, version 6.1: the engine's version tests then take their modern
// branches (the NT family, driver kind 64).
BOOL GetVersionEx(LPOSVERSIONINFO info);

namespace marlo {
CString ComputerName();
CString UserName();
} // namespace marlo
