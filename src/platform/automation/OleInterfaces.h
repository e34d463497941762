// The component interfaces the engine implements and calls: IUnknown, IDispatch
// with its call structures, IEnumVARIANT, connection points and class factories.
// Interface identifiers are the published ones.
#pragma once
#include "platform/automation/OleAuto.h"

#define STDMETHODCALLTYPE
// The calling convention macro above is empty, so these yield plain C++ signatures:
// STDMETHOD(Reset)() becomes virtual HRESULT Reset().
#define STDMETHOD(method) virtual HRESULT method
#define STDMETHOD_(type, method) virtual type method
#define STDMETHODIMP HRESULT
#define STDMETHODIMP_(type) type

// Dispatch identifiers with a fixed meaning
#define DISPID_UNKNOWN (-1)
// The default member. VariantConvert.cpp reads it without arguments to turn an object into a plain
// value.
#define DISPID_VALUE 0
// Identifies the argument that carries the new value in a property assignment. It is passed as a
// named argument, so that value stands at the front of rgvarg.
#define DISPID_PROPERTYPUT (-3)
#define DISPID_NEWENUM (-4)
#define DISPID_EVALUATE (-5)
#define DISPID_CONSTRUCTOR (-6)
#define DISPID_DESTRUCTOR (-7)
#define DISPID_COLLECT (-8)

// IDispatch::Invoke kinds (may be combined: a client that cannot tell a property
// from a method asks for DISPATCH_METHOD | DISPATCH_PROPERTYGET)
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8

// Arguments of IDispatch::Invoke. rgvarg holds them last first: rgvarg[cArgs - 1]
// is the first argument. Named arguments come first in rgvarg, their identifiers
// in rgdispidNamedArgs.
struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

// Filled in by the callee when Invoke returns DISP_E_EXCEPTION. The caller then owns the three
// strings and has to free them.
struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    // When not null, the caller runs this before reading the strings, because the callee has put
    // off building them.
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};
typedef EXCEPINFO* LPEXCEPINFO;

// Calls go through the vtable, so the order of the methods is part of the binary contract. A
// successful QueryInterface hands out a counted pointer that the receiver must Release.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Protected and non-virtual: delete through an interface pointer does not compile, objects end
    // through Release instead, and no destructor slot enters the vtable.
    ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

// Type information is not offered: GetTypeInfoCount answers 0.
struct ITypeInfo;

struct IDispatch : public IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    // rgszNames[0] is the member and the names after it are its named arguments. The identifiers
    // come back in the same order.
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

protected:
    ~IDispatch() = default;
};
typedef IDispatch* LPDISPATCH;

struct IEnumVARIANT : public IUnknown {
    virtual HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumVARIANT** ppEnum) = 0;

protected:
    ~IEnumVARIANT() = default;
};

// Declared ahead because the enumerators, the connection point and its container refer to one
// another.
struct IConnectionPoint;
struct IConnectionPointContainer;

struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};

struct IEnumConnections : public IUnknown {
    virtual HRESULT Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** ppEnum) = 0;

protected:
    ~IEnumConnections() = default;
};

struct IEnumConnectionPoints : public IUnknown {
    virtual HRESULT Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** ppEnum) = 0;

protected:
    ~IEnumConnectionPoints() = default;
};

struct IConnectionPoint : public IUnknown {
    virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    // The caller keeps the cookie written here, since Unadvise needs it to end the connection.
    virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
    virtual HRESULT Unadvise(DWORD dwCookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;

protected:
    ~IConnectionPoint() = default;
};

struct IConnectionPointContainer : public IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

struct IClassFactory : public IUnknown {
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};
typedef IClassFactory* LPCLASSFACTORY;

extern const IID IID_IUnknown;
extern const IID IID_IDispatch;
extern const IID IID_IEnumVARIANT;
extern const IID IID_IConnectionPoint;
extern const IID IID_IConnectionPointContainer;
extern const IID IID_IEnumConnections;
extern const IID IID_IEnumConnectionPoints;
extern const IID IID_IClassFactory;

// Class contexts of CoCreateInstance / CoGetClassObject
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

// An owning interface pointer: releases what it holds.
template <class T> class CInterfacePtr {
public:
    CInterfacePtr() = default;
    // With addRef false the pointer adopts a reference the caller already owns; the default takes
    // an additional one.
    CInterfacePtr(T* p, bool addRef = true) : m_p(p) { if (m_p && addRef) m_p->AddRef(); }
    CInterfacePtr(const CInterfacePtr& o) : CInterfacePtr(o.m_p) {}
    // Moves the reference without touching the count; the emptied source then has nothing to
    // release.
    CInterfacePtr(CInterfacePtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    ~CInterfacePtr() { if (m_p) m_p->Release(); }
    // The by-value parameter takes its reference before the swap, and the old pointer is released
    // when o dies. Self-assignment therefore cannot drop the last reference too early.
    CInterfacePtr& operator=(CInterfacePtr o) noexcept { std::swap(m_p, o.m_p); return *this; }

    T* operator->() const { return m_p; }
    // Hands out the raw pointer without AddRef, so it is good only while something still holds a
    // reference.
    operator T*() const { return m_p; }
    // Meant for out parameters: the held pointer is released first, so taking the address of a
    // filled object empties it.
    T** operator&() { Reset(); return &m_p; }
    T* Get() const { return m_p; }
    // The caller takes over the reference and must release it.
    T* Detach() { T* p = m_p; m_p = nullptr; return p; }
    // m_p is cleared before Release, so code that runs during the release and comes back here
    // finds null instead of a dying object.
    void Reset() { if (m_p) { T* p = m_p; m_p = nullptr; p->Release(); } }

private:
    T* m_p = nullptr;
};
