// The exceptions of the automation layer: a failed component call (COleException)
// and the error a dispatch member reports to its client (COleDispatchException).
// Thrown by value, caught by reference, like the foundation's exceptions.
#pragma once
#include "platform/automation/OleInterfaces.h"
#include "platform/foundation/CException.h"

class COleException : public CException {
    DECLARE_DYNAMIC(COleException)
public:
    explicit COleException(SCODE sc = E_FAIL) : m_sc(sc) {}
    CString GetErrorMessage() const override;
    using CException::GetErrorMessage;
    // The status code an exception stands for: its own for COleException, E_OUTOFMEMORY
    // for a memory exception, E_UNEXPECTED otherwise.
    static SCODE Process(const CException* pAnyException);

    SCODE m_sc;
};

class COleDispatchException : public CException {
    DECLARE_DYNAMIC(COleDispatchException)
public:
    COleDispatchException(LPCTSTR lpszDescription, UINT nHelpID, WORD wCode)
        : m_wCode(wCode), m_strDescription(lpszDescription), m_dwHelpContext(nHelpID) {}
    CString GetErrorMessage() const override;
    using CException::GetErrorMessage;
    // Fills an EXCEPINFO from any exception (the caller frees its strings).
    static void Process(EXCEPINFO* pInfo, const CException* pAnyException);

    WORD m_wCode;              // a member's own error number, or 0 when m_scError says it
    CString m_strDescription;
    DWORD m_dwHelpContext;
    CString m_strHelpFile;
    CString m_strSource;
    SCODE m_scError = 0;
};

[[noreturn]] void AfxThrowOleException(SCODE sc);
[[noreturn]] void AfxThrowOleDispatchException(WORD wCode, LPCTSTR lpszDescription, UINT nHelpID = 0);
// A dispatch exception carrying a status code rather than an error number.
[[noreturn]] void AfxThrowOleDispatchExceptionSC(SCODE sc, LPCTSTR lpszDescription);
