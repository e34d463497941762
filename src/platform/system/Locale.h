// Locale identifiers (LCID) and the locale information calls, answered from Qt's locale
// data. The user's default locale is the process's (LANG / LC_* through QLocale::system());
// the thread locale starts as it and changes only through SetThreadLocale.
#pragma once
#include "platform/foundation/CString.h"
#include "platform/foundation/WinTypes.h"

typedef DWORD LCID;
typedef WORD LANGID;
typedef DWORD LCTYPE;

#define MAKELANGID(p, s) ((WORD)((((WORD)(s)) << 10) | (WORD)(p)))
#define PRIMARYLANGID(lgid) ((WORD)(lgid) & 0x3ff)
#define SUBLANGID(lgid) ((WORD)(lgid) >> 10)
#define SORT_DEFAULT 0x0
#define MAKELCID(lgid, srtid) ((DWORD)((((DWORD)((WORD)(srtid))) << 16) | ((DWORD)((WORD)(lgid)))))
#define LANGIDFROMLCID(lcid) ((WORD)(lcid))

#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_INVARIANT 0x007F

// Flags combined with an LCTYPE.
#define LOCALE_NOUSEROVERRIDE 0x80000000
#define LOCALE_USE_CP_ACP 0x40000000
#define LOCALE_RETURN_NUMBER 0x20000000

// Locale items.
#define LOCALE_ILANGUAGE 0x0001
#define LOCALE_SLANGUAGE 0x0002
#define LOCALE_SABBREVLANGNAME 0x0003
#define LOCALE_SNATIVELANGNAME 0x0004
#define LOCALE_SCOUNTRY 0x0006
#define LOCALE_IDEFAULTCODEPAGE 0x000B
#define LOCALE_SLIST 0x000C
#define LOCALE_IMEASURE 0x000D
#define LOCALE_SDECIMAL 0x000E
#define LOCALE_STHOUSAND 0x000F
#define LOCALE_SGROUPING 0x0010
#define LOCALE_IDIGITS 0x0011
#define LOCALE_ILZERO 0x0012
#define LOCALE_SCURRENCY 0x0014
#define LOCALE_SDATE 0x001D
#define LOCALE_STIME 0x001E
#define LOCALE_SSHORTDATE 0x001F
#define LOCALE_SLONGDATE 0x0020
#define LOCALE_S1159 0x0028
#define LOCALE_S2359 0x0029
#define LOCALE_SDAYNAME1 0x002A
#define LOCALE_SABBREVDAYNAME1 0x0031
#define LOCALE_SMONTHNAME1 0x0038
#define LOCALE_SABBREVMONTHNAME1 0x0044
#define LOCALE_SPOSITIVESIGN 0x0050
#define LOCALE_SNEGATIVESIGN 0x0051
#define LOCALE_SISO639LANGNAME 0x0059
#define LOCALE_SISO3166CTRYNAME 0x005A
#define LOCALE_SNAME 0x005C
#define LOCALE_SENGLANGUAGE 0x1001
#define LOCALE_SENGCOUNTRY 0x1002
#define LOCALE_STIMEFORMAT 0x1003
#define LOCALE_IDEFAULTANSICODEPAGE 0x1004
#define LOCALE_IFIRSTDAYOFWEEK 0x100C

// Copies a locale item (with its NUL) and returns the characters copied including the NUL;
// size 0 asks for the size needed. 0 with the last error set for an unknown LCID or item
// (ERROR_INVALID_PARAMETER) or a buffer too small (ERROR_INSUFFICIENT_BUFFER). With
// LOCALE_RETURN_NUMBER a numeric item is stored as a DWORD in the buffer (result 2).
int GetLocaleInfo(LCID locale, LCTYPE type, LPTSTR buffer, int size);
LCID GetUserDefaultLCID();
LCID GetSystemDefaultLCID();
LANGID GetUserDefaultLangID();
LANGID GetSystemDefaultLangID();
LCID GetThreadLocale();
// FALSE (ERROR_INVALID_PARAMETER) for a locale this system does not know.
BOOL SetThreadLocale(LCID locale);
// "de-DE" for 0x0407; the characters copied including the NUL, 0 when unknown.
int LCIDToLocaleName(LCID locale, LPTSTR name, int size, DWORD flags);
// 0x0407 for "de-DE" (also "de_DE", any case); 0 when unknown.
LCID LocaleNameToLCID(LPCTSTR name, DWORD flags);

namespace marlo {
// A locale item as text; empty when unknown.
CString GetLocaleInfoCS(LCID locale, LCTYPE type);
// The locale name ("de-DE") of an LCID, empty when unknown; the LCID of a name, 0 when unknown.
CString LocaleNameOf(LCID locale);
LCID LcidOfLocaleName(const CString& name);
// The ANSI code page Windows uses for a locale (1252, 1250, 932 ...), 0 when unknown.
UINT AnsiCodePageOf(LCID locale);

// Makes the configured ANSI code page the process's, as the engine does at start-up: the
// environment variable MARLO_ANSI_CODEPAGE, else the machine registry value
// "SYSTEM\CurrentControlSet\Control\Nls\CodePage" "ACP" (where Windows keeps it), else
// Windows-1252. A value naming no code page we can convert is ignored (with a warning).
// Answers the code page now in force.
UINT ApplyAnsiCodePageSetting();
} // namespace marlo
