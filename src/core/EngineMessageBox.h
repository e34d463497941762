// The engine never shows a window: its message box and the drivers' message callbacks answer
// at once. Also the system version helpers the drawing and printing code consult.
#pragma once
#include "platform/foundation/CString.h"

#ifndef IDOK
#define IDOK 1
#endif
#ifndef IDCANCEL
#define IDCANCEL 2
#endif
#ifndef IDABORT
#define IDABORT 3
#endif
#ifndef IDRETRY
#define IDRETRY 4
#endif
#ifndef IDIGNORE
#define IDIGNORE 5
#endif
#ifndef IDYES
#define IDYES 6
#endif
#ifndef IDNO
#define IDNO 7
#endif
#ifndef MB_OK
#define MB_OK 0x0
#define MB_OKCANCEL 0x1
#define MB_ABORTRETRYIGNORE 0x2
#define MB_YESNOCANCEL 0x3
#define MB_YESNO 0x4
#define MB_RETRYCANCEL 0x5
#define MB_ICONHAND 0x10
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x20
#define MB_ICONEXCLAMATION 0x30
#define MB_ICONINFORMATION 0x40
#define MB_DEFBUTTON2 0x100
#define MB_DEFBUTTON3 0x200
#endif
#define MB_TYPEMASK_BUTTONS 0x0F

// Answers the default button of the button set in type (its low four bits) and traces the message.
int EngineMessageBox(DWORD number, LPCTSTR text, UINT type, UINT helpId = 0, LPCTSTR caption = nullptr);

// How the driver callback reaches the open documents: the application implements it (document
// lookup under application lock 1, then the document's driver event 5 with the lock released).
// Answers FALSE when no open document has that id; otherwise the client's answer in *answer
// (-1 when no client changed it).
class IDriverEventTarget {
public:
    virtual ~IDriverEventTarget() = default;
    virtual BOOL FireDriverEvent(LONG documentId, SHORT eventKind, int* answer) = 0;
};
void SetDriverEventTarget(IDriverEventTarget* target);
IDriverEventTarget* GetDriverEventTarget();
// The answer to a driver question that a document left unanswered (OK for a plain message).
int DriverRefusingAnswer(UINT type);

// Callbacks handed to Krv drivers: five (or four) 32-bit arguments, the first two unused.
typedef int (*PFN_DRIVERMESSAGEBOX)(LONG first, LONG second, UINT type, SHORT eventKind, LONG documentId);
typedef int (*PFN_DRIVERMESSAGEBOXNODOC)(LONG first, LONG second, UINT type, SHORT eventKind);
int DriverMessageBoxCallback(LONG first, LONG second, UINT type, SHORT eventKind, LONG documentId);
int DriverMessageBoxCallbackNoDoc(LONG first, LONG second, UINT type, SHORT eventKind);

// This system answers as the NT family, version 6.2 (what Windows reports to programs that do
// not declare a newer one).
struct COsVersion {
    BOOL bWindowsNT = TRUE;
};
extern COsVersion theOsVersion;

BOOL IsWindowsNT();
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
// Kind code from the version: 0 unknown, 2 and 16 Windows 9x, 4 and 8 old NT, 32 and 64 NT 5 and later.
WORD GetOsKind(WORD* major, WORD* minor, WORD* platform);
// The same table applied to given values (the version query itself cannot fail here).
WORD OsKindFromVersion(DWORD major, DWORD minor, DWORD platform);
