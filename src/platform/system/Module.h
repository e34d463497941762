// Libraries loaded at run time: LoadLibrary / GetProcAddress / FreeLibrary over dlopen.
// A path (either form) is opened as given; a bare name goes through the loader's search
// (LD_LIBRARY_PATH, the system folders). Libraries load with RTLD_NOW | RTLD_LOCAL, so a
// missing symbol fails the load instead of a later call.
#pragma once
#include "platform/foundation/CString.h"
#include "platform/foundation/WinTypes.h"

typedef void* HMODULE;
typedef void* HINSTANCE;
typedef void (*FARPROC)();

#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008

HMODULE LoadLibrary(LPCTSTR fileName);
// The flags change nothing here: the loader always finds a library's dependencies by the
// library's own run path.
HMODULE LoadLibraryEx(LPCTSTR fileName, HANDLE reserved, DWORD flags);
// By name only; an ordinal (a "name" below 0x10000) finds nothing (ERROR_PROC_NOT_FOUND).
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);
// The handle of a library already loaded (no reference is added); NULL for the program.
HMODULE GetModuleHandle(LPCTSTR moduleName);
// The module's file (NULL: the running program) in Windows form. A buffer too small gets
// the path cut to size - 1 characters, the result is size and the last error
// ERROR_INSUFFICIENT_BUFFER, as on Windows.
DWORD GetModuleFileName(HMODULE module, LPTSTR fileName, DWORD size);

namespace marlo {
// The loader's message for the last failed LoadLibrary or GetProcAddress of this thread.
CString GetLastModuleError();
// GetProcAddress with the function type: auto f = GetProcAddressAs<int (*)(int)>(h, "D_Open");
template <class F> F GetProcAddressAs(HMODULE module, const char* name) {
    return reinterpret_cast<F>(GetProcAddress(module, name));
}
// The running program's file in Windows form.
CString ModuleFileName(HMODULE module = nullptr);
} // namespace marlo
