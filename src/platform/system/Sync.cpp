/*
 * Builds the critical section calls on a heap-allocated recursive timed mutex, which exists only
 * between InitializeCriticalSection and DeleteCriticalSection. CCriticalSection ties that span to
 * an object's lifetime, and CSingleLock releases what it holds when its scope ends.
 */
#include "platform/system/Sync.h"

#include <chrono>

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    if (cs) cs->mutex = new std::recursive_timed_mutex;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) { cs->mutex->lock(); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return cs->mutex->try_lock() ? TRUE : FALSE; }

void LeaveCriticalSection(LPCRITICAL_SECTION cs) { cs->mutex->unlock(); }

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    if (!cs) return;
    delete cs->mutex;
    cs->mutex = nullptr;
}

CCriticalSection::CCriticalSection() { InitializeCriticalSection(&m_sect); }

CCriticalSection::~CCriticalSection() { DeleteCriticalSection(&m_sect); }

BOOL CCriticalSection::Lock(DWORD timeoutMs) {
    // INFINITE takes the untimed path instead of being counted as milliseconds.
    if (timeoutMs == INFINITE) {
        EnterCriticalSection(&m_sect);
        return TRUE;
    }
    return m_sect.mutex->try_lock_for(std::chrono::milliseconds(timeoutMs)) ? TRUE : FALSE;
}

BOOL CCriticalSection::Unlock() {
    LeaveCriticalSection(&m_sect);
    return TRUE;
}

CSingleLock::CSingleLock(CSyncObject* object, BOOL initialLock) : m_object(object) {
    if (initialLock) Lock();
}

CSingleLock::~CSingleLock() {
    if (m_locked) Unlock();
}

BOOL CSingleLock::Lock(DWORD timeoutMs) {
    // A second Lock returns TRUE without entering again, so a single Unlock always balances it.
    if (!m_object || m_locked) return m_locked;
    m_locked = m_object->Lock(timeoutMs);
    return m_locked;
}

BOOL CSingleLock::Unlock() {
    if (!m_object || !m_locked) return FALSE;
    // If the object refuses to unlock, m_locked stays set and the destructor tries again.
    m_locked = !m_object->Unlock();
    return !m_locked;
}
