// MultiByteToWideChar / WideCharToMultiByte over the code-page converter (iconv), with the
// Windows buffer rules, plus a truncating form for fixed-size ANSI fields.
#pragma once
#include "platform/foundation/CString.h"
#include "platform/foundation/CodePage.h"
#include "platform/foundation/WinTypes.h"

typedef BOOL* LPBOOL;

#define CP_OEMCP 1
#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_COMPOSITECHECK 0x00000200
#define WC_NO_BEST_FIT_CHARS 0x00000400

// srcLen -1: the text up to and including its NUL (the NUL counts in the result). dstLen 0
// asks for the size needed. A destination too small gives 0 with ERROR_INSUFFICIENT_BUFFER
// and nothing promised about its content, as on Windows; MB_ERR_INVALID_CHARS makes an
// invalid sequence fail with ERROR_NO_UNICODE_TRANSLATION (else it becomes U+FFFD).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen);
// Characters the code page lacks become defaultChar's first byte ('?' when NULL) and set
// *usedDefault. WC_ERR_INVALID_CHARS (UTF-8 only) fails on a lone surrogate instead.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen, LPCSTR defaultChar,
                        LPBOOL usedDefault);
// The ANSI code page (the process's setting, default 1252) and the OEM one that goes with it.
UINT GetACP();
UINT GetOEMCP();
BOOL IsValidCodePage(UINT codePage);

namespace marlo {
// Writes text in a code page into a fixed field of size bytes: as many whole characters as
// fit in size - 1 bytes, then a NUL. Returns the bytes written without the NUL.
int WideToMultiByteTruncated(const CString& text, char* dst, int size, UINT codePage = CP_ACP);
// Text of a code page as a CString (len -1: up to the NUL).
CString MultiByteToCString(const char* src, int len = -1, UINT codePage = CP_ACP);
QByteArray CStringToMultiByte(const CString& text, UINT codePage = CP_ACP);
} // namespace marlo
