// CObject and its run-time class information: class names, schemas, creation by
// name and the derivation test that archives and dynamic casts rely on.
#pragma once
#include "platform/foundation/WinTypes.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

class CObject;
class CArchive;

// A schema number with this bit set means: the class reads older schemas itself
// (it asks the archive with GetObjectSchema) instead of rejecting them.
#define VERSIONABLE_SCHEMA (0x80000000u)

struct CRuntimeClass {
    LPCSTR m_lpszClassName;
    int m_nObjectSize;
    UINT m_wSchema;                       // 0xFFFF: not serializable
    CObject* (*m_pfnCreateObject)();      // nullptr: not creatable by name
    CRuntimeClass* m_pBaseClass;
    CRuntimeClass* m_pNextClass;          // unused; kept for layout familiarity

    // A new object of the class, or nullptr when the class is not creatable.
    CObject* CreateObject() const;
    BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;

    // Registered serial classes, found by their exact (case-sensitive) name.
    static CRuntimeClass* FromName(LPCSTR lpszClassName);
    static CRuntimeClass* FromName(LPCTSTR lpszClassName);
    static CObject* CreateObject(LPCSTR lpszClassName);
    static CObject* CreateObject(LPCTSTR lpszClassName);

    // The class as an archive stores it: schema WORD, name length WORD, name bytes.
    void Store(CArchive& ar) const;
    // Reads a stored class; nullptr when the name is too long, cut short or unknown.
    static CRuntimeClass* Load(CArchive& ar, UINT* pwSchemaNum);
};

// ReadObject of the archive, reachable where CArchive is only declared.
CObject* AfxReadObject(CArchive& ar, const CRuntimeClass* pClassRefRequested);

// Adds a class to the process-wide registry that FromName and CArchive::ReadObject
// search. IMPLEMENT_SERIAL does this at static initialisation; calling it again
// for the same class is harmless.
void AfxRegisterClass(CRuntimeClass* pClass);
// Registers the serial classes of the foundation itself (the stored collections).
// Archives call it before they look a class up, so those classes always load.
void AfxRegisterFoundationClasses();

class CObject {
public:
    // Tells the innermost CFreedObjects of this thread, if any, that the object is freed.
    virtual ~CObject();

    virtual CRuntimeClass* GetRuntimeClass() const;
    virtual void Serialize(CArchive& ar);
    virtual void AssertValid() const {}

    BOOL IsKindOf(const CRuntimeClass* pClass) const;
    BOOL IsSerializable() const;

    // A load that frees objects it made (all of them when it fails) first asks every object it
    // made to let go of each pointer it holds to one of `going`, owning or not, without
    // following it. Then the load frees each going object once: no destructor reaches one
    // freed before, nor frees one twice. Objects that hold no other object an archive reads
    // have nothing to do.
    virtual void LetGoOfLoaded(const std::unordered_set<const CObject*>& going) { (void)going; }
    // Whether this object frees pOb with itself, pOb being an object the archive made while
    // this one's read was under way (read inside it). A load keeps what the objects its reader
    // keeps own, and frees the rest. Objects that read others without owning them (lists that
    // only name their entries, links) answer FALSE for those; the default keeps everything read
    // inside an object with it.
    virtual BOOL OwnsLoaded(const CObject* pOb) const { (void)pOb; return TRUE; }

    static CRuntimeClass classCObject;

protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

// Notes every object freed on this thread while it lives (the innermost one when they nest;
// it hands what it noted on to the one around it). A reader that frees an object it read
// learns this way exactly what went with it, whatever the object's destructor frees.
class CFreedObjects {
public:
    CFreedObjects();
    ~CFreedObjects();
    CFreedObjects(const CFreedObjects&) = delete;
    CFreedObjects& operator=(const CFreedObjects&) = delete;

    BOOL Contains(const CObject* p) const { return m_freed.count(p) ? TRUE : FALSE; }
    BOOL IsEmpty() const { return m_freed.empty(); }
    // Only compared, never followed: the objects are gone.
    const std::unordered_set<const CObject*>& Get() const { return m_freed; }

private:
    friend class CObject;
    std::unordered_set<const CObject*> m_freed;
    CFreedObjects* m_pOuter;
};

// The objects one load of an archive made that are still alive, in the order they were made:
// an object freed while the list lives leaves it (and the lists around it on this thread).
// See CArchive::OwnedLoad.
class CLoadedObjects {
public:
    CLoadedObjects();
    virtual ~CLoadedObjects();
    CLoadedObjects(const CLoadedObjects&) = delete;
    CLoadedObjects& operator=(const CLoadedObjects&) = delete;

    static constexpr size_t npos = size_t(-1);
    // Answers the object's place in the list.
    size_t Add(CObject* p);
    // The object leaves the list without being freed (a longer-lived owner holds it).
    void Remove(const CObject* p);
    BOOL Contains(const CObject* p) const { return m_index.count(p) ? TRUE : FALSE; }
    // The object's place; npos when it is not in the list.
    size_t PlaceOf(const CObject* p) const {
        auto it = m_index.find(p);
        return it == m_index.end() ? npos : it->second;
    }
    // How many objects were added so far (freed ones included).
    size_t GetAddedCount() const { return m_order.size(); }
    // The object added at place i, none when it left.
    CObject* GetAt(size_t i) const { return i < m_order.size() ? m_order[i] : nullptr; }
    // The live objects added from place `from` on, in the order they were added.
    std::vector<CObject*> GetAlive(size_t from = 0) const;

protected:
    // An object of the list was freed (by anyone): it has left the list. Only compared.
    virtual void OnFreed(const CObject* p, size_t place) { (void)p, (void)place; }

private:
    friend class CObject;
    // Answers the place the object had, npos when it was not in the list.
    size_t Erase(const CObject* p);
    std::vector<CObject*> m_order; // null where the object left
    std::unordered_map<const CObject*, size_t> m_index;
    CLoadedObjects* m_pOuter;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

// Helper of IMPLEMENT_SERIAL: registers a class while static objects are built.
// In a static library that happens only when the linker takes the class's
// object file, i.e. when something names the class. A library whose classes are
// read from archives but never named by the program must register them from a
// function the program calls (AfxRegisterClass(RUNTIME_CLASS(X)) for each, as
// AfxRegisterFoundationClasses does), or be linked whole (--whole-archive).
struct AFX_CLASSINIT {
    explicit AFX_CLASSINIT(CRuntimeClass* pNewClass) { AfxRegisterClass(pNewClass); }
};

#define DECLARE_DYNAMIC(class_name) \
public: \
    static CRuntimeClass class##class_name; \
    CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
    DECLARE_DYNAMIC(class_name) \
    static CObject* CreateObject();

#define DECLARE_SERIAL(class_name) \
    DECLARE_DYNCREATE(class_name) \
    friend CArchive& operator>>(CArchive& ar, class_name*& pOb);

#define IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, wSchema, pfnNew) \
    CRuntimeClass class_name::class##class_name = { \
        #class_name, int(sizeof(class_name)), UINT(wSchema), pfnNew, \
        RUNTIME_CLASS(base_class_name), nullptr}; \
    CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
    IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, nullptr)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name) \
    CObject* class_name::CreateObject() { return new class_name; } \
    IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, class_name::CreateObject)

// The reading operator casts through ReadObject, which checks the derivation.
#define IMPLEMENT_SERIAL(class_name, base_class_name, wSchema) \
    CObject* class_name::CreateObject() { return new class_name; } \
    IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, wSchema, class_name::CreateObject) \
    static const AFX_CLASSINIT _init_##class_name(RUNTIME_CLASS(class_name)); \
    CArchive& operator>>(CArchive& ar, class_name*& pOb) { \
        pOb = static_cast<class_name*>(AfxReadObject(ar, RUNTIME_CLASS(class_name))); \
        return ar; \
    }

// Checked downcast: nullptr when the object is not of the class.
template <class T> T* DYNAMIC_DOWNCAST_impl(CObject* p, CRuntimeClass* pClass) {
    return (p && p->IsKindOf(pClass)) ? static_cast<T*>(p) : nullptr;
}
#define DYNAMIC_DOWNCAST(class_name, object) \
    DYNAMIC_DOWNCAST_impl<class_name>(object, RUNTIME_CLASS(class_name))
#define STATIC_DOWNCAST(class_name, object) (static_cast<class_name*>(object))
