/*
 * Translates between C++ exceptions and the two ways COM reports errors, a status code and an
 * EXCEPINFO. Both Process functions sort an exception by its runtime class, and the EXCEPINFO one
 * falls back on the status one for anything but a dispatch exception. The AfxThrow helpers build
 * the exceptions and throw them by value.
 */
#include "platform/automation/COleException.h"

IMPLEMENT_DYNAMIC(COleException, CException)
IMPLEMENT_DYNAMIC(COleDispatchException, CException)

CString COleException::GetErrorMessage() const {
    CString s;
    s.Format(_T("Component call failed (0x%08X)"), uint32_t(m_sc));
    return s;
}

// COleDispatchException derives directly from CException, so it matches none of the tests and
// yields E_UNEXPECTED; its own codes travel only through the EXCEPINFO version.
SCODE COleException::Process(const CException* e) {
    if (!e) return E_UNEXPECTED;
    if (e->IsKindOf(RUNTIME_CLASS(COleException))) return static_cast<const COleException*>(e)->m_sc;
    if (e->IsKindOf(RUNTIME_CLASS(CMemoryException))) return E_OUTOFMEMORY;
    if (e->IsKindOf(RUNTIME_CLASS(CNotSupportedException))) return E_NOTIMPL;
    if (e->IsKindOf(RUNTIME_CLASS(CInvalidArgException))) return E_INVALIDARG;
    return E_UNEXPECTED;
}

CString COleDispatchException::GetErrorMessage() const { return m_strDescription; }

namespace {
BSTR ToBstr(const CString& s) {
    // A null BSTR is a valid empty string, and SysFreeString accepts it, so nothing is allocated
    // for empty text.
    return s.IsEmpty() ? nullptr : SysAllocStringLen(s.GetString(), UINT(s.GetLength()));
}
} // namespace

void COleDispatchException::Process(EXCEPINFO* pInfo, const CException* e) {
    if (!pInfo) return;
    // Old contents are wiped, not freed; the caller must pass a structure that owns no strings.
    std::memset(pInfo, 0, sizeof(EXCEPINFO));
    if (e && e->IsKindOf(RUNTIME_CLASS(COleDispatchException))) {
        auto* d = static_cast<const COleDispatchException*>(e);
        pInfo->wCode = d->m_wCode;
        // EXCEPINFO carries either wCode or scode, not both. wCode 1004 gives scode 0; with wCode
        // and m_scError both 0, E_FAIL keeps the record from reading as no error.
        pInfo->scode = d->m_wCode ? 0 : (d->m_scError ? d->m_scError : E_FAIL);
        pInfo->bstrDescription = ToBstr(d->m_strDescription);
        pInfo->bstrSource = ToBstr(d->m_strSource);
        pInfo->bstrHelpFile = ToBstr(d->m_strHelpFile);
        pInfo->dwHelpContext = d->m_dwHelpContext;
        return;
    }
    pInfo->scode = COleException::Process(e);
    if (e) pInfo->bstrDescription = ToBstr(e->GetErrorMessage());
}

void AfxThrowOleException(SCODE sc) { throw COleException(sc); }

void AfxThrowOleDispatchException(WORD wCode, LPCTSTR lpszDescription, UINT nHelpID) {
    throw COleDispatchException(lpszDescription, nHelpID, wCode);
}

void AfxThrowOleDispatchExceptionSC(SCODE sc, LPCTSTR lpszDescription) {
    COleDispatchException e(lpszDescription, 0, 0);
    e.m_scError = sc;
    throw e;
}
