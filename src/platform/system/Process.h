// Starting programs: CreateProcess in the shape its callers use it, over posix_spawn with an
// argument vector. No shell is ever involved: the command line is split by the Windows
// rules (quotes, backslashes before quotes) into arguments, and the first names the
// program (a path in either form, or a name looked up in PATH).
#pragma once
#include "platform/foundation/CString.h"
#include "platform/foundation/WinTypes.h"
#include "platform/system/Handles.h"

#include <vector>

#define STILL_ACTIVE 259
#define NORMAL_PRIORITY_CLASS 0x00000020
#define CREATE_NO_WINDOW 0x08000000
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define STARTF_USESHOWWINDOW 0x00000001
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

struct STARTUPINFO {
    DWORD cb;
    LPTSTR lpReserved;
    LPTSTR lpDesktop;
    LPTSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
};
typedef STARTUPINFO* LPSTARTUPINFO;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread; // always NULL here; CloseHandle(NULL) is harmless
    DWORD dwProcessId;
    DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

// applicationName, when given, is the program and commandLine its whole command line
// (argv[0] included, as on Windows); else the first argument of commandLine is the program.
// environment: NULL for the caller's, else a block of "NAME=value" strings ended by an
// empty one (UTF-16 with CREATE_UNICODE_ENVIRONMENT, else ANSI). FALSE with the last error
// when the program cannot be started.
BOOL CreateProcess(LPCTSTR applicationName, LPTSTR commandLine, void* processAttributes, void* threadAttributes,
                   BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCTSTR currentDirectory,
                   LPSTARTUPINFO startupInfo, LPPROCESS_INFORMATION processInformation);
// STILL_ACTIVE while running; then the exit status, 128 + the signal for a process killed by
// a signal, or the code given to TerminateProcess.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
BOOL TerminateProcess(HANDLE process, UINT exitCode);
DWORD GetCurrentProcessId();
DWORD GetProcessId(HANDLE process);

namespace marlo {

// Splits a command line the way Windows programs split theirs: white space separates
// arguments; "..." groups (a doubled "" inside gives one quote); 2n backslashes before a
// quote give n backslashes and the quote acts, 2n+1 give n and a literal quote; other
// backslashes are kept.
std::vector<CString> CommandLineToArgv(const CString& commandLine);

struct ProcessResult {
    bool started = false;  // false: the program could not be started (error says why)
    bool timedOut = false; // the time ran out and the process (and its group) was killed
    DWORD exitCode = 0;
    DWORD error = 0;
};
// Runs argv (argv[0] the program), waits up to timeoutMs (INFINITE: no limit), kills the
// process and everything it started on time-out. folder: the working folder, empty for ours.
ProcessResult RunProcess(const std::vector<CString>& argv, DWORD timeoutMs, const CString& folder = CString());

} // namespace marlo
