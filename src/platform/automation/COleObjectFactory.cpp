/*
 * Creates automation objects by class identifier and keeps the registry records that link
 * identifiers with program names. Each factory enters a process-wide, mutex-guarded list when
 * constructed and leaves it when destroyed. CoCreateInstance gets a factory's class object through
 * CoGetClassObject, which searches that list, and the class object then calls OnCreateObject. Name
 * lookups in both directions try the list first and the registry second. The list hands out plain
 * pointers, so a factory must outlive those who use it.
 */
#include "platform/automation/COleObjectFactory.h"

#include "platform/system/Registry.h"
#include "platform/system/SysErrors.h"

#include <QtCore/QFileInfo>
#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

IMPLEMENT_DYNAMIC(COleObjectFactory, CCmdTarget)

namespace {
// Never destroyed: a factory held by a static object made before the first factory (so
// destroyed after these at exit) still takes itself off the list.
std::recursive_mutex& FactoryMutex() {
    // Recursive, so that code called while a thread walks the list can look up a factory without
    // deadlocking.
    static auto* m = new std::recursive_mutex;
    return *m;
}
std::vector<COleObjectFactory*>& Factories() {
    static auto* list = new std::vector<COleObjectFactory*>;
    return *list;
}

CString GuidText(REFCLSID clsid) {
    OLECHAR buf[GUID_STRING_CHARS];
    StringFromGUID2(clsid, buf, GUID_STRING_CHARS);
    return CString(buf);
}

CString RunningProgram() {
    // The link is resolved to the real path of the executable, because /proc/self/exe would mean a
    // different program to each process that reads it.
    return CString(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
}

// Deletes a key and everything below it.
void DeleteTree(HKEY root, const CString& path) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, path, 0, KEY_READ | KEY_WRITE, &key) == 0) {
        // Names are collected before anything is deleted, since removing keys during the
        // enumeration would shift the indices and skip some.
        std::vector<CString> children;
        // names of any length: a buffer too small is grown and the same index asked again
        std::vector<TCHAR> name(256);
        for (DWORD i = 0;;) {
            // RegEnumKeyEx overwrites len, so it is set again for each call.
            DWORD len = DWORD(name.size());
            const LSTATUS s = RegEnumKeyEx(key, i, name.data(), &len, nullptr, nullptr, nullptr, nullptr);
            // The buffer doubles from 256 characters up to 1048576; a name that does not fit even
            // then ends the enumeration.
            if (s == ERROR_MORE_DATA && name.size() < (1u << 20)) {
                name.resize(name.size() * 2);
                continue;
            }
            if (s != ERROR_SUCCESS) break;
            children.emplace_back(name.data(), int(len));
            ++i;
        }
        RegCloseKey(key);
        for (const CString& c : children) DeleteTree(root, path + u"\\" + c);
    }
    // Comes after the children, because RegDeleteKey does not remove a key that still has subkeys.
    // A missing key is ignored.
    RegDeleteKey(root, path);
}
} // namespace

COleObjectFactory::COleObjectFactory(REFCLSID clsid, CRuntimeClass* pRuntimeClass, BOOL, LPCTSTR lpszProgID)
    : m_clsid(clsid), m_pRuntimeClass(pRuntimeClass), m_strProgID(lpszProgID) {
    // The back pointer is set before the factory enters the list, where another thread could find
    // and use it at once.
    m_xClassFactory.m_pThis = this;
    std::lock_guard<std::recursive_mutex> lock(FactoryMutex());
    Factories().push_back(this);
}

COleObjectFactory::COleObjectFactory(REFCLSID clsid, CreateFn create, LPCTSTR lpszProgID)
    : m_clsid(clsid), m_create(std::move(create)), m_strProgID(lpszProgID) {
    m_xClassFactory.m_pThis = this;
    std::lock_guard<std::recursive_mutex> lock(FactoryMutex());
    Factories().push_back(this);
}

COleObjectFactory::~COleObjectFactory() {
    std::lock_guard<std::recursive_mutex> lock(FactoryMutex());
    auto& list = Factories();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

BOOL COleObjectFactory::Register() {
    // Only a flag: CoGetClassObject checks it for requests that allow a local server but not an
    // in-process one.
    m_bRegistered = TRUE;
    return TRUE;
}

void COleObjectFactory::Revoke() { m_bRegistered = FALSE; }

BOOL COleObjectFactory::RegisterAll() {
    std::lock_guard<std::recursive_mutex> lock(FactoryMutex());
    for (auto* f : Factories()) f->Register();
    return TRUE;
}

void COleObjectFactory::RevokeAll() {
    std::lock_guard<std::recursive_mutex> lock(FactoryMutex());
    for (auto* f : Factories()) f->Revoke();
}

BOOL COleObjectFactory::UpdateRegistry(BOOL bRegister, LPCTSTR lpszServerPath) {
    // A factory without a ProgID has no records to write. UpdateRegistryAll passes over such
    // factories, so they do not turn its answer into FALSE.
    if (m_strProgID.IsEmpty()) return FALSE;
    if (!bRegister) return AfxOleUnregisterServerClass(m_clsid, m_strProgID);
    CString server = lpszServerPath ? CString(lpszServerPath) : RunningProgram();
    return AfxOleRegisterServerClass(m_clsid, m_strProgID, m_strProgID, server, FALSE);
}

BOOL COleObjectFactory::UpdateRegistryAll(BOOL bRegister) {
    std::lock_guard<std::recursive_mutex> lock(FactoryMutex());
    BOOL ok = TRUE;
    for (auto* f : Factories())
        if (!f->m_strProgID.IsEmpty() && !f->UpdateRegistry(bRegister)) ok = FALSE;
    return ok;
}

CCmdTarget* COleObjectFactory::OnCreateObject() {
    // The creation function wins over the runtime class; without either there is no object.
    if (m_create) return m_create();
    if (!m_pRuntimeClass) return nullptr;
    CObject* obj = m_pRuntimeClass->CreateObject();
    auto* target = dynamic_cast<CCmdTarget*>(obj);
    // An object that is no CCmdTarget cannot be served and would leak if it were not deleted here.
    if (!target) delete obj;
    return target;
}

// Does not delete the factory: it may be a static object, and it must stay usable after its last
// client has released it.
void COleObjectFactory::OnFinalRelease() { m_dwRef = 0; }

LPUNKNOWN COleObjectFactory::GetInterfaceHook(REFIID iid) {
    if (iid == IID_IClassFactory || iid == IID_IUnknown) return &m_xClassFactory;
    return nullptr;
}

COleObjectFactory* COleObjectFactory::Find(REFCLSID clsid) {
    std::lock_guard<std::recursive_mutex> lock(FactoryMutex());
    // If two factories share a CLSID, the one constructed first is found.
    for (auto* f : Factories())
        if (f->m_clsid == clsid) return f;
    return nullptr;
}

COleObjectFactory* COleObjectFactory::FindProgID(LPCTSTR lpszProgID) {
    // Rejecting an empty name matters, since it would otherwise match a factory that has no
    // ProgID.
    if (!lpszProgID || !*lpszProgID) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(FactoryMutex());
    for (auto* f : Factories())
        if (f->m_strProgID.CompareNoCase(lpszProgID) == 0) return f;
    return nullptr;
}

HRESULT COleObjectFactory::XClassFactory::QueryInterface(REFIID riid, void** ppv) {
    return m_pThis->ExternalQueryInterface(riid, ppv);
}
ULONG COleObjectFactory::XClassFactory::AddRef() { return m_pThis->ExternalAddRef(); }
ULONG COleObjectFactory::XClassFactory::Release() { return m_pThis->ExternalRelease(); }

HRESULT COleObjectFactory::XClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    CCmdTarget* obj = nullptr;
    // A C++ exception must not cross the COM interface, so a throwing creator is reported like one
    // that returned null.
    try {
        obj = m_pThis->OnCreateObject();
    } catch (...) {
        obj = nullptr;
    }
    if (!obj) return E_OUTOFMEMORY;
    obj->LockAppWhileAlive();
    HRESULT hr = obj->ExternalQueryInterface(riid, ppvObject);
    // The count goes from 1 at construction to 2 after a successful query and back to 1, the
    // caller's. If the query failed it drops to 0 here and the object goes away.
    obj->InternalRelease();   // the construction reference; the caller's remains
    return hr;
}

HRESULT COleObjectFactory::XClassFactory::LockServer(BOOL fLock) {
    if (fLock)
        AfxOleLockApp();
    else
        AfxOleUnlockApp();
    return S_OK;
}

// ---- registration records

BOOL AfxOleRegisterServerClass(REFCLSID clsid, LPCTSTR lpszProgID, LPCTSTR lpszDescription, LPCTSTR lpszServerPath,
                               BOOL bInProcServer) {
    if (!lpszProgID || !*lpszProgID) return FALSE;
    CString id = GuidText(clsid);
    CString progId(lpszProgID);
    CString desc(lpszDescription ? lpszDescription : lpszProgID);
    CString clsKey = CString(u"CLSID\\") + id;
    bool ok = true;
    // For "Vendor.Thing" this writes the description and a CLSID subkey under the name, then the
    // description and a ProgID subkey under CLSID\{...}. CLSIDFromProgID and ProgIDFromCLSID read
    // these two subkeys. A failed write does not stop the later ones; it only makes the answer
    // FALSE.
    ok &= marlo::RegSetString(HKEY_CLASSES_ROOT, progId, CString(), desc) == 0;
    ok &= marlo::RegSetString(HKEY_CLASSES_ROOT, progId + u"\\CLSID", CString(), id) == 0;
    ok &= marlo::RegSetString(HKEY_CLASSES_ROOT, clsKey, CString(), desc) == 0;
    ok &= marlo::RegSetString(HKEY_CLASSES_ROOT, clsKey + u"\\ProgID", CString(), progId) == 0;
    // Without a path no server key is written, and one that already exists stays as it was.
    if (lpszServerPath && *lpszServerPath)
        ok &= marlo::RegSetString(HKEY_CLASSES_ROOT, clsKey + (bInProcServer ? u"\\InProcServer32" : u"\\LocalServer32"),
                                  CString(), CString(lpszServerPath)) == 0;
    return ok;
}

BOOL AfxOleUnregisterServerClass(REFCLSID clsid, LPCTSTR lpszProgID) {
    // The check for an empty name is vital: DeleteTree with an empty path would start at
    // HKEY_CLASSES_ROOT itself and delete the classes of every program.
    if (lpszProgID && *lpszProgID) DeleteTree(HKEY_CLASSES_ROOT, CString(lpszProgID));
    DeleteTree(HKEY_CLASSES_ROOT, CString(u"CLSID\\") + GuidText(clsid));
    return TRUE;
}

// ---- creation

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (!lpclsid) return E_INVALIDARG;
    *lpclsid = GUID_NULL;
    if (!lpszProgID || !*lpszProgID) return CO_E_CLASSSTRING;
    // Factories of this process come first, so their names resolve even when nothing was written
    // to the registry.
    if (COleObjectFactory* f = COleObjectFactory::FindProgID(lpszProgID)) {
        *lpclsid = f->GetClassID();
        return S_OK;
    }
    CString text;
    if (!marlo::RegGetString(HKEY_CLASSES_ROOT, CString(lpszProgID) + u"\\CLSID", CString(), &text))
        return CO_E_CLASSSTRING;
    if (FAILED(CLSIDFromString(text, lpclsid))) {
        *lpclsid = GUID_NULL;
        return CO_E_CLASSSTRING;
    }
    return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
    if (!lplpszProgID) return E_INVALIDARG;
    *lplpszProgID = nullptr;
    CString progId;
    // A factory without a ProgID does not end the search; the registry may still know a name for
    // the class.
    if (COleObjectFactory* f = COleObjectFactory::Find(clsid); f && !f->GetProgID().IsEmpty())
        progId = f->GetProgID();
    else if (!marlo::RegGetString(HKEY_CLASSES_ROOT, CString(u"CLSID\\") + GuidText(clsid) + u"\\ProgID", CString(),
                                  &progId) ||
             progId.IsEmpty())
        return REGDB_E_CLASSNOTREG;
    // One extra character for the terminator: "Vendor.Thing" has 12, so 13 are allocated and
    // copied. The caller frees the block with CoTaskMemFree.
    size_t bytes = (size_t(progId.GetLength()) + 1) * sizeof(OLECHAR);
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!out) return E_OUTOFMEMORY;
    std::memcpy(out, progId.GetString(), bytes);
    *lplpszProgID = out;
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    COleObjectFactory* f = COleObjectFactory::Find(rclsid);
    // CLSCTX_ALL includes the in-process bit, so it is served by any listed factory;
    // CLSCTX_LOCAL_SERVER alone needs one that Register has marked. The registry is not consulted
    // here.
    bool serves = f && ((dwClsContext & CLSCTX_INPROC_SERVER) ||
                        ((dwClsContext & CLSCTX_LOCAL_SERVER) && f->IsRegistered()));
    if (!serves) return REGDB_E_CLASSNOTREG;
    return f->ExternalQueryInterface(riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(nullptr, riid, ppv);
    // The class object was needed only for this call; the new object lives on through the
    // reference in ppv.
    factory->Release();
    return hr;
}
