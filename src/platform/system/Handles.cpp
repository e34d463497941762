/*
 * Tracks the addresses of live KernelObjects in a mutex-guarded set: construction adds one,
 * destruction removes it, and the handle functions look a handle up there before using it as an
 * object.
 */
#include "platform/system/Handles.h"

#include "platform/system/SysErrors.h"

#include <mutex>
#include <unordered_set>

namespace marlo {

namespace {
std::mutex g_mu;
std::unordered_set<const void*>& live() {
    static std::unordered_set<const void*> s;
    return s;
}
} // namespace

KernelObject::KernelObject() {
    std::lock_guard<std::mutex> lock(g_mu);
    live().insert(static_cast<const void*>(this));
}

KernelObject::~KernelObject() {
    std::lock_guard<std::mutex> lock(g_mu);
    live().erase(static_cast<const void*>(this));
}

KernelObject* KernelObject::FromHandle(HANDLE h) {
    std::lock_guard<std::mutex> lock(g_mu);
    // Only addresses are compared, so an unknown handle is never dereferenced.
    return h && live().count(h) ? static_cast<KernelObject*>(h) : nullptr;
}

} // namespace marlo

BOOL CloseHandle(HANDLE h) {
    marlo::KernelObject* o = marlo::KernelObject::FromHandle(h);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The destructor takes g_mu itself, which works because FromHandle has already released it.
    delete o;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
    marlo::KernelObject* o = marlo::KernelObject::FromHandle(h);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return o->Wait(ms);
}
