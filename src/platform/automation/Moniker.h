// Persistence and naming interfaces an automation object may answer besides IDispatch:
// IPersistFile (load and save the object's file by name) and IParseDisplayName (turn a display
// name into a moniker), with the item moniker that names an object inside its container by a
// delimiter and an item name. Interface identifiers are the published ones.
#pragma once
#include "platform/automation/OleInterfaces.h"
#include "platform/foundation/CString.h"

// A bind context is carried, never looked into, by the calls here.
struct IBindCtx;
typedef IBindCtx* LPBC;

struct IPersist : public IUnknown {
    virtual HRESULT GetClassID(CLSID* pClassID) = 0;

protected:
    ~IPersist() = default;
};

struct IPersistFile : public IPersist {
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(LPCOLESTR pszFileName, DWORD dwMode) = 0;
    virtual HRESULT Save(LPCOLESTR pszFileName, BOOL fRemember) = 0;
    virtual HRESULT SaveCompleted(LPCOLESTR pszFileName) = 0;
    virtual HRESULT GetCurFile(LPOLESTR* ppszFileName) = 0;

protected:
    ~IPersistFile() = default;
};

// A moniker names an object; only what the engine's monikers need is declared.
struct IMoniker : public IPersist {
    // The moniker's display name in task memory; the bind context and left moniker are unused.
    virtual HRESULT GetDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) = 0;
    // S_OK when the other moniker names the same thing.
    virtual HRESULT IsEqual(IMoniker* pmkOther) = 0;

protected:
    ~IMoniker() = default;
};
typedef IMoniker* LPMONIKER;

struct IParseDisplayName : public IUnknown {
    virtual HRESULT ParseDisplayName(IBindCtx* pbc, LPOLESTR pszDisplayName, ULONG* pchEaten, IMoniker** ppmkOut) = 0;

protected:
    ~IParseDisplayName() = default;
};

extern const IID IID_IPersist;
extern const IID IID_IPersistFile;
extern const IID IID_IMoniker;
extern const IID IID_IParseDisplayName;
extern const CLSID CLSID_ItemMoniker;

// A copy of a text in task memory (the caller frees it with CoTaskMemFree); null when memory
// is short.
LPOLESTR CoTaskStringCopy(const CString& text);

// A new item moniker (delimiter and item name) with one reference for the caller; a null text
// counts as empty. E_POINTER without a result pointer.
HRESULT CreateItemMoniker(LPCOLESTR lpszDelim, LPCOLESTR lpszItem, LPMONIKER* ppmk);
// The delimiter and item of one of our item monikers; FALSE for any other moniker.
BOOL GetItemMonikerParts(IMoniker* moniker, CString* delimiter, CString* item);
