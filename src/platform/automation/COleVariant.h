// COleVariant: a VARIANT that frees what it holds. Conversions that fail throw
// COleException.
#pragma once
#include "platform/automation/COleException.h"
#include "platform/automation/OleInterfaces.h"
#include "platform/foundation/CString.h"

class COleVariant : public tagVARIANT {
public:
    COleVariant() { VariantInit(this); }
    COleVariant(const VARIANT& varSrc);
    COleVariant(LPCVARIANT pSrc);
    COleVariant(const COleVariant& varSrc);
    COleVariant(COleVariant&& varSrc) noexcept;
    // Text: VT_BSTR (a null pointer gives a null BSTR).
    COleVariant(LPCTSTR lpszSrc);
    COleVariant(LPCTSTR lpszSrc, VARTYPE vtSrc);
    COleVariant(const CString& strSrc);
    COleVariant(BYTE nSrc);
    // VT_I2, or VT_BOOL (any non-zero is TRUE).
    COleVariant(short nSrc, VARTYPE vtSrc = VT_I2);
    // VT_I4, VT_ERROR, or VT_BOOL.
    COleVariant(LONG lSrc, VARTYPE vtSrc = VT_I4);
    COleVariant(long lSrc, VARTYPE vtSrc = VT_I4) : COleVariant(LONG(lSrc), vtSrc) {}
    COleVariant(float fltSrc);
    // VT_R8 or VT_DATE.
    COleVariant(double dblSrc, VARTYPE vtSrc = VT_R8);
    COleVariant(const CY& cySrc);
    ~COleVariant() { VariantClear(this); }

    COleVariant& operator=(const COleVariant& varSrc);
    COleVariant& operator=(COleVariant&& varSrc) noexcept;
    COleVariant& operator=(const VARIANT& varSrc);
    COleVariant& operator=(LPCTSTR lpszSrc);
    COleVariant& operator=(const CString& strSrc);
    COleVariant& operator=(BYTE nSrc);
    COleVariant& operator=(short nSrc);
    COleVariant& operator=(LONG lSrc);
    COleVariant& operator=(float fltSrc);
    COleVariant& operator=(double dblSrc);

    // Same type and value (texts compared exactly, arrays and objects by identity).
    bool operator==(const VARIANT& varSrc) const;
    bool operator==(const COleVariant& varSrc) const { return *this == static_cast<const VARIANT&>(varSrc); }

    void Clear() { VariantClear(this); }
    // Converts in place (or from pSrc); throws COleException on failure.
    void ChangeType(VARTYPE vartype, LPVARIANT pSrc = nullptr);
    void Attach(VARIANT& varSrc);
    VARIANT Detach();
    void SetString(LPCTSTR lpszSrc, VARTYPE vtSrc);

    operator LPVARIANT() { return this; }
    operator LPCVARIANT() const { return this; }
};

// The text of a VT_BSTR value ("" for a null BSTR); other types are converted to
// text first, "" when they do not convert.
CString VariantText(const VARIANT& v);
