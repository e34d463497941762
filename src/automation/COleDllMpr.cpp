/*
 * Creates the network service through COM once, in the constructor, and holds that single
 * reference until the destructor; a name request in between depends only on whether the pointer
 * was obtained.
 */
#include "automation/COleDllMpr.h"

#include "components/access/CNetworkService.h"
#include "platform/automation/COleObjectFactory.h"

COleDllMpr::COleDllMpr()
{
    // The class registry serves every thread of the process: there is no per-thread start.
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(marlo::access::kProgIdNetworkService, &clsid)))
        return;
    void* service = nullptr;
    if (SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                                   marlo::access::IID_IDllMpr, &service)))
        m_pService = static_cast<IDllMpr*>(service);
}

COleDllMpr::~COleDllMpr()
{
    if (m_pService)
        m_pService->Release();
}

CString COleDllMpr::GetNetworkUserName()
{
    if (!m_pService)
        return CString();
    BSTR reserved = SysAllocString(u"");
    BSTR name = nullptr;
    CString result;
    if (SUCCEEDED(m_pService->GetNetworkUserName(reserved, &name)) && name)
        result = CString(name, int(SysStringLen(name)));
    // SysFreeString accepts null, so a call that failed or gave no name needs no branch of its
    // own.
    SysFreeString(name);
    SysFreeString(reserved);
    return result;
}
