/*
 * Maps the Windows module calls onto the dynamic loader, with a dlopen handle serving as the
 * HMODULE. Paths are converted to native form on the way in and to Windows form on the way out.
 * Loader failures go through NoteError, which sets the last error and keeps the loader's text for
 * the calling thread until another failure replaces it; success does not clear it.
 */
#include "platform/system/Module.h"

#include "platform/system/Paths.h"
#include "platform/system/SysErrors.h"

#include <QtCore/QFile>

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace {

thread_local QString t_moduleError;

// dlerror hands out its message once and then forgets it, so this must run straight after the
// failed call, before any other loader call.
void NoteError(DWORD code) {
    const char* e = dlerror();
    t_moduleError = e ? QString::fromLocal8Bit(e) : QString();
    SetLastError(code);
}

QString ModulePath(HMODULE module) {
    char buf[PATH_MAX];
    if (!module) {
        // readlink adds no NUL, so one byte is held back for it.
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0) return QString();
        buf[n] = 0;
        return QFile::decodeName(buf);
    }
    struct link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) return QString();
    if (!map->l_name || !*map->l_name) return ModulePath(nullptr); // the program itself
    // Resolves symbolic links; if that fails, the loader's own name for the library is used.
    if (::realpath(map->l_name, buf)) return QFile::decodeName(buf);
    return QFile::decodeName(map->l_name);
}

} // namespace

HMODULE LoadLibraryEx(LPCTSTR fileName, HANDLE, DWORD) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const QString name = QString::fromUtf16(fileName);
    QByteArray path;
    if (name.contains(u'\\') || name.contains(u'/')) {
        const QString native = marlo::NativePath(name);
        if (native.isEmpty()) return nullptr;
        path = QFile::encodeName(native);
        // dlopen reads a name without "/" as a search name: keep relative paths relative
        if (!path.contains('/')) path.prepend("./");
    } else {
        path = QFile::encodeName(name);
    }
    dlerror();
    void* h = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!h) NoteError(ERROR_MOD_NOT_FOUND);
    return h;
}

HMODULE LoadLibrary(LPCTSTR fileName) { return LoadLibraryEx(fileName, nullptr, 0); }

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    // An ordinal is a small number in a pointer's place and must be caught before dlsym reads it
    // as a string. A null module would make dlsym search the global scope.
    if (!module || !procName || reinterpret_cast<uintptr_t>(procName) < 0x10000) {
        t_moduleError = QStringLiteral("no such export");
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // Clears any older message, so that a symbol whose value is null does not report an unrelated
    // error.
    dlerror();
    void* p = dlsym(module, procName);
    if (!p) {
        NoteError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(p);
}

BOOL FreeLibrary(HMODULE module) {
    // dlclose drops one reference, so each successful LoadLibrary needs its own FreeLibrary.
    // Handles from GetModuleHandle carry none and must not be freed.
    if (!module || dlclose(module) != 0) {
        NoteError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HMODULE GetModuleHandle(LPCTSTR moduleName) {
    if (!moduleName) {
        static void* self = dlopen(nullptr, RTLD_NOW);
        return self;
    }
    QString name = QString::fromUtf16(moduleName);
    if (name.contains(u'\\') || name.contains(u'/')) name = marlo::NativePath(name);
    // RTLD_NOLOAD finds a library only if it is already in the process.
    void* h = dlopen(QFile::encodeName(name).constData(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) {
        NoteError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    dlclose(h); // NOLOAD added a reference; the library stays loaded by its owner
    return h;
}

DWORD GetModuleFileName(HMODULE module, LPTSTR fileName, DWORD size) {
    const QString path = marlo::WindowsPath(ModulePath(module));
    if (path.isEmpty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!fileName || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A path of 20 characters needs size 21 and returns 20. With size 20 it is cut to 19 and
    // returns 20, so a result equal to size means a cut path.
    if (DWORD(path.size()) + 1 > size) {
        memcpy(fileName, path.utf16(), size_t(size - 1) * sizeof(TCHAR));
        fileName[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    memcpy(fileName, path.utf16(), size_t(path.size()) * sizeof(TCHAR));
    fileName[path.size()] = 0;
    return DWORD(path.size());
}

namespace marlo {

CString GetLastModuleError() { return CString(t_moduleError); }

CString ModuleFileName(HMODULE module) { return CString(WindowsPath(ModulePath(module))); }

} // namespace marlo
