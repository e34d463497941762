// The class registry: class factories that make automation objects by class id,
// the ProgID -> CLSID lookup, creation (CoCreateInstance) and the registration
// records a server writes under HKEY_CLASSES_ROOT of the registry stand-in.
//
// A server declares one factory per creatable class, usually as a static object:
//   static COleObjectFactory s_factory(CLSID_Thing, RUNTIME_CLASS(CThing), FALSE, _T("Vendor.Thing"));
// (the class needs DECLARE_DYNCREATE), or with a creation function:
//   static COleObjectFactory s_factory(CLSID_Thing, [] { return static_cast<CCmdTarget*>(new CThing); },
//                                      _T("Vendor.Thing"));
// Every live factory serves creation in process (CLSCTX_INPROC_SERVER), as a
// server library would. Register() also offers it as a running local server
// (CLSCTX_LOCAL_SERVER) until Revoke()/RevokeAll(). Objects made by a factory hold
// the process lock while they live (CCmdTarget::LockAppWhileAlive).
//
// Registration records written by UpdateRegistry (values are the keys' default values):
//   HKCR\<ProgID>                       description
//   HKCR\<ProgID>\CLSID                 {clsid}
//   HKCR\CLSID\{clsid}                  description
//   HKCR\CLSID\{clsid}\ProgID           <ProgID>
//   HKCR\CLSID\{clsid}\LocalServer32    the server program (or InProcServer32: the server library)
#pragma once
#include "platform/automation/CCmdTarget.h"

#include <functional>

class COleObjectFactory : public CCmdTarget {
    DECLARE_DYNAMIC(COleObjectFactory)
public:
    using CreateFn = std::function<CCmdTarget*()>;

    COleObjectFactory(REFCLSID clsid, CRuntimeClass* pRuntimeClass, BOOL bMultiInstance, LPCTSTR lpszProgID);
    COleObjectFactory(REFCLSID clsid, CreateFn create, LPCTSTR lpszProgID);
    ~COleObjectFactory() override;

    REFCLSID GetClassID() const { return m_clsid; }
    const CString& GetProgID() const { return m_strProgID; }
    BOOL IsRegistered() const { return m_bRegistered; }

    BOOL Register();
    void Revoke();
    static BOOL RegisterAll();
    static void RevokeAll();

    // Writes (or, with bRegister FALSE, removes) the class's registration records.
    // lpszServerPath: the server program; null for the running program.
    BOOL UpdateRegistry(BOOL bRegister = TRUE, LPCTSTR lpszServerPath = nullptr);
    static BOOL UpdateRegistryAll(BOOL bRegister = TRUE);

    // A new object with its construction reference, or null.
    virtual CCmdTarget* OnCreateObject();

    // Factories live as long as their owner says: releases never delete them.
    void OnFinalRelease() override;

    // The live factory of a class id or ProgID (ProgIDs compared without regard to case).
    static COleObjectFactory* Find(REFCLSID clsid);
    static COleObjectFactory* FindProgID(LPCTSTR lpszProgID);

protected:
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;

private:
    struct XClassFactory : public IClassFactory {
        COleObjectFactory* m_pThis;
        HRESULT QueryInterface(REFIID riid, void** ppv) override;
        ULONG AddRef() override;
        ULONG Release() override;
        HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
        HRESULT LockServer(BOOL fLock) override;
    } m_xClassFactory;

    CLSID m_clsid;
    CRuntimeClass* m_pRuntimeClass = nullptr;
    CreateFn m_create;
    CString m_strProgID;
    BOOL m_bRegistered = FALSE;
};

// Writes / removes the records above for any class (BOOL: all writes succeeded).
BOOL AfxOleRegisterServerClass(REFCLSID clsid, LPCTSTR lpszProgID, LPCTSTR lpszDescription,
                               LPCTSTR lpszServerPath, BOOL bInProcServer);
BOOL AfxOleUnregisterServerClass(REFCLSID clsid, LPCTSTR lpszProgID);

// The ProgID's class id: a live factory's, else the registration records'.
// CO_E_CLASSSTRING when the ProgID is unknown.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
// The class's ProgID in task memory; REGDB_E_CLASSNOTREG when unknown.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
// REGDB_E_CLASSNOTREG when no factory of the class serves the context;
// CLASS_E_NOAGGREGATION for an outer object.
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
