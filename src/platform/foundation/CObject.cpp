/*
 * Implements the class registry, the derivation test and the tracking of destroyed objects.
 * Classes register by name under a lock, and FromName finds them for the static CreateObject
 * functions. Tracking is per thread: CFreedObjects and CLoadedObjects each form a chain of nested
 * scopes whose innermost member is held in a thread-local pointer, and the CObject destructor
 * reports to both chains.
 */
#include "platform/foundation/CObject.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

// The null base class ends the walk in IsDerivedFrom.
CRuntimeClass CObject::classCObject = {"CObject", int(sizeof(CObject)), 0xFFFF, nullptr, nullptr, nullptr};

namespace {

struct ClassRegistry {
    std::mutex lock;
    std::map<std::string, CRuntimeClass*, std::less<>> byName;
};

// Built on first use, so registration from any static initialiser finds it ready.
ClassRegistry& registry() {
    static ClassRegistry r;
    return r;
}

thread_local CFreedObjects* t_pFreed = nullptr;
thread_local CLoadedObjects* t_pLoaded = nullptr;

} // namespace

CObject::~CObject() {
    // Only the innermost list is told, because it passes its contents outward when it ends. The
    // loaded lists have no such hand-over, so the loop below visits each of them.
    if (t_pFreed) t_pFreed->m_freed.insert(this);
    for (CLoadedObjects* p = t_pLoaded; p; p = p->m_pOuter)
        if (const size_t place = p->Erase(this); place != CLoadedObjects::npos)
            p->OnFreed(this, place);
}

CLoadedObjects::CLoadedObjects() : m_pOuter(t_pLoaded) { t_pLoaded = this; }

CLoadedObjects::~CLoadedObjects() {
    // Lists live on the stack of the thread that reads: they end in the reverse order.
    t_pLoaded = m_pOuter;
}

size_t CLoadedObjects::Add(CObject* p) {
    // The index maps the object to its slot, so Erase needs no search through m_order.
    m_index[p] = m_order.size();
    m_order.push_back(p);
    return m_order.size() - 1;
}

size_t CLoadedObjects::Erase(const CObject* p) {
    auto it = m_index.find(p);
    if (it == m_index.end())
        return npos;
    const size_t place = it->second;
    // The slot is nulled rather than removed, so later places stay valid. After adding A, B and C
    // and erasing B, C is still at place 2 and GetAlive(1) returns just C.
    m_order[place] = nullptr;
    m_index.erase(it);
    return place;
}

void CLoadedObjects::Remove(const CObject* p) { Erase(p); }

std::vector<CObject*> CLoadedObjects::GetAlive(size_t from) const {
    std::vector<CObject*> alive;
    for (size_t i = from; i < m_order.size(); ++i)
        if (m_order[i])
            alive.push_back(m_order[i]);
    return alive;
}

CFreedObjects::CFreedObjects() : m_pOuter(t_pFreed) { t_pFreed = this; }

CFreedObjects::~CFreedObjects() {
    t_pFreed = m_pOuter;
    // Until this point the outer list does not know of objects freed inside the inner scope.
    if (m_pOuter) m_pOuter->m_freed.insert(m_freed.begin(), m_freed.end());
}

void AfxRegisterClass(CRuntimeClass* pClass) {
    if (!pClass || !pClass->m_lpszClassName) return;
    ClassRegistry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    // A later class with the same name replaces the earlier entry.
    r.byName[pClass->m_lpszClassName] = pClass;
}

CObject* CRuntimeClass::CreateObject() const {
    return m_pfnCreateObject ? m_pfnCreateObject() : nullptr;
}

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
    // The walk starts at the class itself, so a class counts as derived from itself.
    for (const CRuntimeClass* p = this; p; p = p->m_pBaseClass)
        if (p == pBaseClass) return TRUE;
    return FALSE;
}

CRuntimeClass* CRuntimeClass::FromName(LPCSTR lpszClassName) {
    if (!lpszClassName) return nullptr;
    ClassRegistry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    // The map's transparent comparator lets a string_view be looked up without building a
    // std::string.
    auto it = r.byName.find(std::string_view(lpszClassName));
    return it == r.byName.end() ? nullptr : it->second;
}

CRuntimeClass* CRuntimeClass::FromName(LPCTSTR lpszClassName) {
    if (!lpszClassName) return nullptr;
    // Class names are ASCII; anything else cannot match.
    std::string name;
    for (const char16_t* p = lpszClassName; *p; ++p) {
        if (*p > 0x7F) return nullptr;
        name += char(*p);
    }
    return FromName(name.c_str());
}

CObject* CRuntimeClass::CreateObject(LPCSTR lpszClassName) {
    CRuntimeClass* p = FromName(lpszClassName);
    return p ? p->CreateObject() : nullptr;
}

CObject* CRuntimeClass::CreateObject(LPCTSTR lpszClassName) {
    CRuntimeClass* p = FromName(lpszClassName);
    return p ? p->CreateObject() : nullptr;
}

CRuntimeClass* CObject::GetRuntimeClass() const { return &CObject::classCObject; }

void CObject::Serialize(CArchive&) {}

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const {
    // GetRuntimeClass is virtual, so the test starts from the object's actual class.
    return GetRuntimeClass()->IsDerivedFrom(pClass);
}

BOOL CObject::IsSerializable() const { return GetRuntimeClass()->m_wSchema != 0xFFFF; }
