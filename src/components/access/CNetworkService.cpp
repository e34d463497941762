/*
 * Offers the current user's name through an automation object that can be created by ProgID. The
 * IDllMpr interface is a member of the object: it shares the object's reference count and passes
 * the IDispatch calls on to the object's own dispatch. Only GetNetworkUserName does work of its
 * own. The class can be created while the factory held here exists, which
 * RegisterNetworkServiceClasses makes and destroys.
 */
#include "components/access/CNetworkService.h"

#include "components/access/UserAccess.h"
#include "platform/automation/COleObjectFactory.h"

#include <memory>

namespace marlo::access {

CNetworkService::CNetworkService()
{
    EnableAutomation();
    // Every method of the embedded interface goes through this pointer or serves an object reached
    // by it, so it is set before the interface can be handed out.
    m_xDllMpr.m_pThis = this;
}

LPUNKNOWN CNetworkService::GetInterfaceHook(REFIID iid) { return iid == IID_IDllMpr ? &m_xDllMpr : nullptr; }

HRESULT CNetworkService::XDllMpr::QueryInterface(REFIID riid, void** ppv)
{
    return m_pThis->InternalQueryInterface(riid, ppv);
}
ULONG CNetworkService::XDllMpr::AddRef() { return m_pThis->InternalAddRef(); }
ULONG CNetworkService::XDllMpr::Release() { return m_pThis->InternalRelease(); }
HRESULT CNetworkService::XDllMpr::GetTypeInfoCount(UINT* pctinfo)
{
    // FALSE asks for the pointer without an added reference, so there is nothing to release here
    // or in the three methods below.
    return m_pThis->GetIDispatch(FALSE)->GetTypeInfoCount(pctinfo);
}
HRESULT CNetworkService::XDllMpr::GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo)
{
    return m_pThis->GetIDispatch(FALSE)->GetTypeInfo(iTInfo, lcid, ppTInfo);
}
HRESULT CNetworkService::XDllMpr::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                                DISPID* rgDispId)
{
    return m_pThis->GetIDispatch(FALSE)->GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
}
HRESULT CNetworkService::XDllMpr::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                         DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                         UINT* puArgErr)
{
    return m_pThis->GetIDispatch(FALSE)->Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult,
                                                pExcepInfo, puArgErr);
}

HRESULT CNetworkService::XDllMpr::GetNetworkUserName(BSTR, BSTR* userName)
{
    if (!userName) return E_POINTER;
    const CString name = MprGetNetworkUserName();
    *userName = SysAllocStringLen(name.GetString(), UINT(name.GetLength()));
    // An empty name still allocates an empty string, so null here means only that memory ran out.
    return *userName ? S_OK : E_OUTOFMEMORY;
}

namespace {
// Made on registration rather than as a static object of the class's file, which a static
// library would leave out of a program that only names the ProgID.
std::unique_ptr<COleObjectFactory>& Factory()
{
    static std::unique_ptr<COleObjectFactory> factory;
    return factory;
}
} // namespace

void RegisterNetworkServiceClasses(BOOL bRegister)
{
    if (!bRegister) {
        Factory().reset();
        return;
    }
    // A repeated registration keeps the existing factory.
    if (!Factory())
        Factory() = std::make_unique<COleObjectFactory>(
            CLSID_NetworkService, [] { return static_cast<CCmdTarget*>(new CNetworkService); }, kProgIdNetworkService);
}

} // namespace marlo::access
