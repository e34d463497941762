/*
 * Picks the answer to a message box from its button set, without waiting for anyone. Engine
 * messages get a fixed answer and, when tracing is on, one trace line. Driver questions other than
 * a plain OK go first to the registered event target if they carry a document id, and then get the
 * accepting or the refusing answer of their set. The remaining functions reduce the system version
 * to a kind code.
 */
#include "core/EngineMessageBox.h"

#include "core/CDbgReport.h"
#include "platform/system/SystemInfo.h"

COsVersion theOsVersion;

namespace {
IDriverEventTarget* g_driverEventTarget = nullptr;

int AcceptingAnswer(UINT set) {
    switch (set) {
    case MB_ABORTRETRYIGNORE: return IDRETRY;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
    }
}

// MB_OK must not reach this function: the default would answer IDCANCEL, a button that box does
// not have. Both callers handle MB_OK beforehand.
int RefusingAnswer(UINT set) {
    switch (set) {
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNO: return IDNO;
    default: return IDCANCEL;
    }
}
} // namespace

int EngineMessageBox(DWORD number, LPCTSTR text, UINT type, UINT helpId, LPCTSTR caption) {
    int answer;
    // The mask drops the icon and default-button bits: MB_YESNO with MB_ICONQUESTION is 0x24,
    // which leaves 4 and answers IDYES.
    switch (type & MB_TYPEMASK_BUTTONS) {
    case MB_OK:
    case MB_OKCANCEL: answer = IDOK; break;
    case MB_ABORTRETRYIGNORE: answer = IDABORT; break;
    case MB_YESNOCANCEL:
    case MB_YESNO: answer = IDYES; break;
    case MB_RETRYCANCEL: answer = IDCANCEL; break;
    default: answer = IDOK; break;
    }
    if (theTrace.IsEnabled()) {
        // No window is ever shown: the trace is where the message can be read.
        CString line = CString::Formatted(u"EngineMessageBox %d (type 0x%x, help %u) answers %d: ", int(number), type, helpId, answer);
        if (caption) line += CString(caption) + u": ";
        if (text) line += text;
        theTrace.Trace(__FILE__, __LINE__, nullptr, CDbgReport::OneLine(line));
    }
    return answer;
}

// Keeps a bare pointer, so the target must outlive its registration. After nullptr is set, driver
// questions get the accepting answer.
void SetDriverEventTarget(IDriverEventTarget* target) { g_driverEventTarget = target; }
IDriverEventTarget* GetDriverEventTarget() { return g_driverEventTarget; }

int DriverRefusingAnswer(UINT type) { return (type & MB_TYPEMASK_BUTTONS) == MB_OK ? IDOK : RefusingAnswer(type & MB_TYPEMASK_BUTTONS); }

int DriverMessageBoxCallback(LONG, LONG, UINT type, SHORT eventKind, LONG documentId) {
    UINT set = type & MB_TYPEMASK_BUTTONS;
    // A plain message has only one possible answer, so no document is asked.
    if (set == MB_OK) return IDOK;
    if (documentId != 0 && g_driverEventTarget) {
        int answer = -1;
        if (g_driverEventTarget->FireDriverEvent(documentId, eventKind, &answer) && answer == -1)
            return RefusingAnswer(set);
    }
    return AcceptingAnswer(set);
}

// Document id 0 keeps the event target out of it.
int DriverMessageBoxCallbackNoDoc(LONG first, LONG second, UINT type, SHORT eventKind) {
    return DriverMessageBoxCallback(first, second, type, eventKind, 0);
}

BOOL IsWindowsNT() { return theOsVersion.bWindowsNT; }

WORD OsKindFromVersion(DWORD major, DWORD minor, DWORD platform) {
    if (platform == VER_PLATFORM_WIN32_WINDOWS) return minor == 0 ? 2 : 16;
    if (platform != VER_PLATFORM_WIN32_NT) return 0;
    if (major <= 3 && minor <= 51) return 4;
    if (major < 5) return 8;
    // From major 5 on only the minor number decides: 5.1 gives 32, 6.2 gives 64.
    return minor <= 1 ? 32 : 64;
}

WORD GetOsKind(WORD* major, WORD* minor, WORD* platform) {
    OSVERSIONINFO info{};
    GetVersionEx(&info);
    const DWORD maj = info.dwMajorVersion, min = info.dwMinorVersion, plat = info.dwPlatformId;
    if (major) *major = WORD(maj);
    if (minor) *minor = WORD(min);
    if (platform) *platform = WORD(plat);
    return OsKindFromVersion(maj, min, plat);
}
