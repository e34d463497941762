// Kernel-object handles: a HANDLE from this layer (a process, ...) points at a KernelObject;
// CloseHandle and WaitForSingleObject work on any of them and refuse anything else.
#pragma once
#include "platform/foundation/WinTypes.h"

#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_TIMEOUT 0x00000102L
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)

namespace marlo {

class KernelObject {
public:
    KernelObject();
    virtual ~KernelObject();
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    // WAIT_OBJECT_0 when signalled within ms (INFINITE: no limit), else WAIT_TIMEOUT.
    virtual DWORD Wait(DWORD ms) = 0;
    HANDLE Handle() { return static_cast<HANDLE>(this); }
    // The object of a handle, nullptr when the handle is not a live object of this layer.
    static KernelObject* FromHandle(HANDLE h);
};

} // namespace marlo

BOOL CloseHandle(HANDLE h);
DWORD WaitForSingleObject(HANDLE h, DWORD ms);
