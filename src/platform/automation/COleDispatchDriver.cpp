/*
 * Wraps one IDispatch pointer and turns C++ calls into IDispatch::Invoke. A pointer comes in by
 * creation, attachment or copying, and m_bAutoRelease decides whether letting go of it also
 * releases a reference. Calls pass through InvokeHelperV, which builds the arguments, invokes, and
 * then either stores the result or throws an exception built from the failure.
 */
#include "platform/automation/COleDispatchDriver.h"

#include "platform/automation/COleObjectFactory.h"

// The copy owns the reference added here, so it releases automatically even when the source only
// borrowed its pointer.
COleDispatchDriver::COleDispatchDriver(const COleDispatchDriver& src)
    : m_lpDispatch(src.m_lpDispatch), m_bAutoRelease(TRUE) {
    if (m_lpDispatch) m_lpDispatch->AddRef();
}

COleDispatchDriver& COleDispatchDriver::operator=(const COleDispatchDriver& src) {
    if (this != &src) {
        // The new reference is taken before the old one is dropped: if both drivers hold the same
        // object, releasing first could destroy it.
        if (src.m_lpDispatch) src.m_lpDispatch->AddRef();
        ReleaseDispatch();
        m_lpDispatch = src.m_lpDispatch;
        m_bAutoRelease = TRUE;
    }
    return *this;
}

COleDispatchDriver& COleDispatchDriver::operator=(LPDISPATCH lpDispatch) {
    // No AddRef here: unlike assignment from another driver, this takes over the caller's own
    // reference.
    AttachDispatch(lpDispatch, TRUE);
    return *this;
}

COleDispatchDriver::~COleDispatchDriver() { ReleaseDispatch(); }

BOOL COleDispatchDriver::CreateDispatch(REFCLSID clsid, COleException* pError) {
    IUnknown* unk = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unk));
    if (SUCCEEDED(hr)) {
        IDispatch* disp = nullptr;
        hr = unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp));
        unk->Release();
        if (SUCCEEDED(hr) && disp) {
            AttachDispatch(disp, TRUE);
            return TRUE;
        }
        // A query that succeeds but yields no pointer still counts as a failure, so pError never
        // receives a success code along with FALSE.
        if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
    }
    if (pError) pError->m_sc = hr;
    return FALSE;
}

BOOL COleDispatchDriver::CreateDispatch(LPCTSTR lpszProgID, COleException* pError) {
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(lpszProgID, &clsid);
    if (FAILED(hr)) {
        if (pError) pError->m_sc = hr;
        return FALSE;
    }
    return CreateDispatch(clsid, pError);
}

void COleDispatchDriver::AttachDispatch(LPDISPATCH lpDispatch, BOOL bAutoRelease) {
    ReleaseDispatch();
    m_lpDispatch = lpDispatch;
    m_bAutoRelease = bAutoRelease;
}

LPDISPATCH COleDispatchDriver::DetachDispatch() {
    LPDISPATCH p = m_lpDispatch;
    m_lpDispatch = nullptr;
    return p;
}

void COleDispatchDriver::ReleaseDispatch() {
    LPDISPATCH p = m_lpDispatch;
    // The member is cleared before Release, because releasing can run foreign code that may come
    // back to this driver; it then finds nothing left to release twice.
    m_lpDispatch = nullptr;
    if (p && m_bAutoRelease) p->Release();
}

void COleDispatchDriver::InvokeHelperV(DISPID dwDispID, WORD wFlags, VARTYPE vtRet, void* pvRet,
                                       const char* pbParamInfo, const marlo::DispArg* args, size_t count) {
    // With nothing to call, the result is still written, so the caller's variable does not stay
    // uninitialised.
    if (!m_lpDispatch) {
        marlo::StoreCallResult(vtRet, pvRet, nullptr);
        return;
    }
    marlo::DispArgList list;
    HRESULT hr = list.Build(pbParamInfo, args, count);
    if (FAILED(hr)) AfxThrowOleException(hr);
    // IDispatch expects the new value of a property put to be a named argument,
    // DISPID_PROPERTYPUT.
    if (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) list.MarkPropertyPut();

    VARIANT result;
    VariantInit(&result);
    EXCEPINFO info{};
    UINT argErr = 0;
    hr = m_lpDispatch->Invoke(dwDispID, IID_NULL, LOCALE_USER_DEFAULT, wFlags, list.Params(),
                              vtRet == VT_EMPTY ? nullptr : &result, &info, &argErr);
    if (FAILED(hr)) {
        VariantClear(&result);
        if (hr == DISP_E_EXCEPTION) {
            // A server may postpone filling in the error texts, so this has to run before any
            // field of info is read.
            if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
            COleDispatchException e(info.bstrDescription, info.dwHelpContext, info.wCode);
            // A status from the server is kept as it is. With wCode 1004 and no scode, m_scError
            // is 0 and the number speaks for itself; with both 0 it becomes DISP_E_EXCEPTION, so
            // the error never looks like success.
            e.m_scError = info.scode ? info.scode : (info.wCode ? 0 : DISP_E_EXCEPTION);
            if (info.bstrSource) e.m_strSource = info.bstrSource;
            if (info.bstrHelpFile) e.m_strHelpFile = info.bstrHelpFile;
            // The caller of Invoke owns these strings. The exception has its own copies by now, so
            // they are freed before the throw leaves the function.
            SysFreeString(info.bstrSource);
            SysFreeString(info.bstrDescription);
            SysFreeString(info.bstrHelpFile);
            throw e;
        }
        AfxThrowOleException(hr);
    }
    if (vtRet == VT_VARIANT && pvRet) {
        // A VARIANT result passes on as it came, without a copy of its string or array.
        *static_cast<VARIANT*>(pvRet) = result;
        return;
    }
    hr = marlo::StoreCallResult(vtRet, pvRet, &result);
    VariantClear(&result);
    if (FAILED(hr)) AfxThrowOleException(hr);
}

void COleDispatchDriver::GetProperty(DISPID dwDispID, VARTYPE vtProp, void* pvProp) const {
    // InvokeHelperV is not const, but it changes neither m_lpDispatch nor m_bAutoRelease.
    const_cast<COleDispatchDriver*>(this)->InvokeHelperV(dwDispID, DISPATCH_PROPERTYGET, vtProp, pvProp, "", nullptr, 0);
}
