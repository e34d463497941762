// The network service ("VokDLLProc.IDllMpr"): tells the name of the user logged on to the
// network. Its interface IDllMpr derives from IDispatch and adds one method, called directly
// through the interface (not through Invoke): an empty string goes in, a new string with the
// name comes out (empty when nobody is logged on); the caller frees it. Here the network user is
// the account the program runs as (MprGetNetworkUserName).
#pragma once
#include "platform/automation/CCmdTarget.h"

namespace marlo::access {

inline constexpr const char16_t* kProgIdNetworkService = u"VokDLLProc.IDllMpr";
// {6B3C9F60-2D7E-4A1B-9C55-0E4F8A2D7B61}
inline constexpr CLSID CLSID_NetworkService = {0x6B3C9F60, 0x2D7E, 0x4A1B, {0x9C, 0x55, 0x0E, 0x4F, 0x8A, 0x2D, 0x7B, 0x61}};
// {6B3C9F61-2D7E-4A1B-9C55-0E4F8A2D7B62}
inline constexpr IID IID_IDllMpr = {0x6B3C9F61, 0x2D7E, 0x4A1B, {0x9C, 0x55, 0x0E, 0x4F, 0x8A, 0x2D, 0x7B, 0x62}};

} // namespace marlo::access

struct IDllMpr : public IDispatch {
    // reserved: an empty string. *userName: a new string the caller frees with SysFreeString.
    virtual HRESULT GetNetworkUserName(BSTR reserved, BSTR* userName) = 0;

protected:
    ~IDllMpr() = default;
};

namespace marlo::access {

class CNetworkService : public CCmdTarget {
public:
    CNetworkService();

protected:
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;

private:
    // The interface: IUnknown and IDispatch go to the object's own IDispatch.
    struct XDllMpr : public IDllMpr {
        CNetworkService* m_pThis = nullptr;
        HRESULT QueryInterface(REFIID riid, void** ppv) override;
        ULONG AddRef() override;
        ULONG Release() override;
        HRESULT GetTypeInfoCount(UINT* pctinfo) override;
        HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
        HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
        HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                       VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
        HRESULT GetNetworkUserName(BSTR reserved, BSTR* userName) override;
    } m_xDllMpr;
};

// Makes "VokDLLProc.IDllMpr" creatable; with FALSE it is no longer (as if not installed).
// Objects made before stay usable.
void RegisterNetworkServiceClasses(BOOL bRegister = TRUE);

} // namespace marlo::access
