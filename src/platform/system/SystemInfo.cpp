/*
 * Answers the Windows calls for time, sleep, host name, user name and system version from POSIX
 * and the C++ library. The two name functions fetch a CString from their marlo counterparts and
 * hand it to CopyOut, which applies the buffer rules and sets the last error.
 */
#include "platform/system/SystemInfo.h"

#include "platform/system/SysErrors.h"

#include <QtCore/QString>

#include <ctime>
#include <pwd.h>
#include <thread>
#include <unistd.h>
#include <vector>

ULONGLONG GetTickCount64() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return ULONGLONG(t.tv_sec) * 1000u + ULONGLONG(t.tv_nsec) / 1000000u;
}

DWORD GetTickCount() { return DWORD(GetTickCount64()); }

void Sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace marlo {

CString ComputerName() {
    char host[256] = {};
    // The last byte stays zero because gethostname need not terminate a name it cuts.
    if (::gethostname(host, sizeof host - 1) != 0) return CString();
    QString h = QString::fromLocal8Bit(host);
    return CString(h.section(u'.', 0, 0));
}

CString UserName() {
    const uid_t uid = ::geteuid();
    long bufSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size_t(bufSize > 0 ? bufSize : 16384));
    struct passwd pw;
    struct passwd* result = nullptr;
    // getpwuid_r returns 0 with a null result for an id that has no entry, so both are tested; id
    // 1000 then becomes the text "1000".
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_name)
        return CString(QString::fromLocal8Bit(result->pw_name));
    return CString(QString::number(uid));
}

} // namespace marlo

namespace {

BOOL CopyOut(const CString& text, LPTSTR buffer, LPDWORD size, bool countNul, DWORD tooSmall) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD len = DWORD(text.GetLength());
    // For the six characters of "press1" *size must be at least 7; on success it becomes 6 for
    // GetComputerName and 7 for GetUserName. A null buffer works as a size query.
    if (!buffer || *size < len + 1) {
        *size = len + 1;
        SetLastError(tooSmall);
        return FALSE;
    }
    memcpy(buffer, text.GetString(), size_t(len) * sizeof(TCHAR));
    buffer[len] = 0;
    *size = countNul ? len + 1 : len;
    return TRUE;
}

} // namespace

BOOL GetComputerName(LPTSTR buffer, LPDWORD size) {
    return CopyOut(marlo::ComputerName(), buffer, size, false, ERROR_BUFFER_OVERFLOW);
}

BOOL GetUserName(LPTSTR buffer, LPDWORD size) {
    return CopyOut(marlo::UserName(), buffer, size, true, ERROR_INSUFFICIENT_BUFFER);
}

BOOL GetVersionEx(LPOSVERSIONINFO info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->dwMajorVersion = 6;
    info->dwMinorVersion = 2;
    info->dwBuildNumber = 9200;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->szCSDVersion[0] = 0;
    return TRUE;
}
