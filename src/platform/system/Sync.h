// Critical sections: the Windows structure with its four calls, and the MFC classes over it.
// A critical section is a recursive mutex: the thread that holds it may enter it again.
#pragma once
#include "platform/foundation/WinTypes.h"
#include "platform/system/Handles.h"

#include <mutex>

struct CRITICAL_SECTION {
    std::recursive_timed_mutex* mutex = nullptr;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);

class CSyncObject {
public:
    virtual ~CSyncObject() = default;
    // TRUE when acquired within timeoutMs (INFINITE: wait as long as it takes).
    virtual BOOL Lock(DWORD timeoutMs = INFINITE) = 0;
    virtual BOOL Unlock() = 0;
};

class CCriticalSection : public CSyncObject {
public:
    CCriticalSection();
    ~CCriticalSection() override;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;
    BOOL Lock() { return Lock(INFINITE); }
    BOOL Lock(DWORD timeoutMs) override;
    BOOL Unlock() override;
    operator CRITICAL_SECTION*() { return &m_sect; }
    CRITICAL_SECTION m_sect;
};

// Holds a sync object for a scope: locked at construction when initialLock, unlocked at
// destruction when held.
class CSingleLock {
public:
    explicit CSingleLock(CSyncObject* object, BOOL initialLock = FALSE);
    ~CSingleLock();
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;
    BOOL Lock(DWORD timeoutMs = INFINITE);
    BOOL Unlock();
    BOOL IsLocked() const { return m_locked; }

private:
    CSyncObject* m_object;
    BOOL m_locked = FALSE;
};
