// COleDispatchDriver: the client side of IDispatch. It holds one IDispatch (and
// whether it owns a reference on it) and calls members by identifier with
// C++ values described by a VTS_ string:
//
//   COleDispatchDriver drv;
//   if (drv.CreateDispatch(_T("Vendor.Thing"))) {
//       long n;
//       drv.InvokeHelper(7, DISPATCH_METHOD, VT_I4, &n, VTS_BSTR VTS_I2, _T("name"), short(2));
//       CString s;
//       drv.GetProperty(3, VT_BSTR, &s);
//       drv.SetProperty(3, VT_BSTR, _T("new"));
//   }
//
// Results arrive in the types StoreCallResult names (VT_BSTR into a CString,
// VT_BOOL into a BOOL, VT_VARIANT into a VARIANT, interfaces with their reference).
// A failing call throws: COleDispatchException when the member raised one
// (DISP_E_EXCEPTION), COleException with the status otherwise. A driver that holds
// no IDispatch does nothing: a get answers the empty value of its type.
#pragma once
#include "platform/automation/COleException.h"
#include "platform/automation/DispArgs.h"
#include "platform/automation/OleInterfaces.h"

namespace marlo {
// A VTS_ parameter string, given as a string literal, a BYTE array or null.
struct VtsParams {
    const char* p;
    VtsParams(std::nullptr_t) : p("") {}
    VtsParams(const char* s) : p(s ? s : "") {}
    VtsParams(const BYTE* s) : p(s ? reinterpret_cast<const char*>(s) : "") {}
};
} // namespace marlo

class COleDispatchDriver {
public:
    COleDispatchDriver() = default;
    explicit COleDispatchDriver(LPDISPATCH lpDispatch, BOOL bAutoRelease = TRUE)
        : m_lpDispatch(lpDispatch), m_bAutoRelease(bAutoRelease) {}
    // A copy holds its own reference.
    COleDispatchDriver(const COleDispatchDriver& dispatchSrc);
    COleDispatchDriver& operator=(const COleDispatchDriver& dispatchSrc);
    COleDispatchDriver& operator=(LPDISPATCH lpDispatch);
    virtual ~COleDispatchDriver();

    // Creates the object (in process, or through a registered local server) and
    // holds its IDispatch. FALSE with pError->m_sc set when it cannot.
    BOOL CreateDispatch(REFCLSID clsid, COleException* pError = nullptr);
    BOOL CreateDispatch(LPCTSTR lpszProgID, COleException* pError = nullptr);

    // Holds lpDispatch (releasing what was held); with bAutoRelease the driver takes
    // over the caller's reference and releases it later.
    void AttachDispatch(LPDISPATCH lpDispatch, BOOL bAutoRelease = TRUE);
    // Gives up the IDispatch without releasing it.
    LPDISPATCH DetachDispatch();
    // Releases the IDispatch when owned, and forgets it.
    void ReleaseDispatch();

    template <class... A>
    void InvokeHelper(DISPID dwDispID, WORD wFlags, VARTYPE vtRet, void* pvRet, marlo::VtsParams pbParamInfo,
                      A&&... args) {
        const marlo::DispArg a[] = {marlo::DispArg(args)..., marlo::DispArg()};
        InvokeHelperV(dwDispID, wFlags, vtRet, pvRet, pbParamInfo.p, a, sizeof...(A));
    }
    void InvokeHelperV(DISPID dwDispID, WORD wFlags, VARTYPE vtRet, void* pvRet, const char* pbParamInfo,
                       const marlo::DispArg* args, size_t count);

    void GetProperty(DISPID dwDispID, VARTYPE vtProp, void* pvProp) const;
    template <class V> void SetProperty(DISPID dwDispID, VARTYPE vtProp, V&& value) {
        const char params[2] = {char(vtProp), 0};
        const marlo::DispArg a[] = {marlo::DispArg(value)};
        InvokeHelperV(dwDispID, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, params, a, 1);
    }

    operator LPDISPATCH() const { return m_lpDispatch; }

    LPDISPATCH m_lpDispatch = nullptr;
    BOOL m_bAutoRelease = TRUE;
};
