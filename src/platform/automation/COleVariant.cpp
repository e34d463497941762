/*
 * Gives a VARIANT value semantics: constructors and assignments copy or build a value that the
 * object then owns, and failures in copying, allocating or converting are thrown. Moves, Attach
 * and Detach transfer the raw fields instead, leaving the giving side empty so that one owner
 * remains. The simple assignments build a temporary and move it in through Attach. VariantText
 * stands apart and yields a string without throwing on a failed conversion.
 */
#include "platform/automation/COleVariant.h"

namespace {
void CopyOrThrow(VARIANT* dst, const VARIANT* src) {
    HRESULT hr = VariantCopy(dst, src);
    if (FAILED(hr)) AfxThrowOleException(hr);
}

// Moves src's value into dst, which holds nothing that needs freeing, and leaves src empty.
void TakeOver(VARIANT* dst, VARIANT& src) {
    *dst = src;
    // Without this, both VARIANTs would free the same BSTR, array or interface.
    VariantInit(&src);
}

// A number given with VT_BOOL is kept as its truth.
void SetBool(VARIANT* v, bool b) {
    v->vt = VT_BOOL;
    v->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
}
} // namespace

COleVariant::COleVariant(const VARIANT& varSrc) {
    // VariantCopy frees what its destination holds, so the fields must be a valid empty VARIANT
    // first.
    VariantInit(this);
    CopyOrThrow(this, &varSrc);
}

COleVariant::COleVariant(LPCVARIANT pSrc) {
    VariantInit(this);
    if (pSrc) CopyOrThrow(this, pSrc);
}

COleVariant::COleVariant(const COleVariant& varSrc) : COleVariant(static_cast<const VARIANT&>(varSrc)) {}

// No VariantInit is needed, because TakeOver overwrites the whole VARIANT without reading it.
COleVariant::COleVariant(COleVariant&& varSrc) noexcept { TakeOver(this, varSrc); }

COleVariant::COleVariant(LPCTSTR lpszSrc) {
    VariantInit(this);
    SetString(lpszSrc, VT_BSTR);
}

COleVariant::COleVariant(LPCTSTR lpszSrc, VARTYPE vtSrc) {
    VariantInit(this);
    SetString(lpszSrc, vtSrc);
}

COleVariant::COleVariant(const CString& strSrc) {
    VariantInit(this);
    vt = VT_BSTR;
    // The explicit length keeps null characters inside the text, which SysAllocString would stop
    // at.
    bstrVal = SysAllocStringLen(strSrc.GetString(), UINT(strSrc.GetLength()));
    if (!bstrVal) {
        vt = VT_EMPTY;
        AfxThrowOleException(E_OUTOFMEMORY);
    }
}

COleVariant::COleVariant(BYTE nSrc) {
    VariantInit(this);
    vt = VT_UI1;
    bVal = nSrc;
}

COleVariant::COleVariant(short nSrc, VARTYPE vtSrc) {
    VariantInit(this);
    if (vtSrc == VT_BOOL) {
        SetBool(this, nSrc != 0);
    } else {
        vt = VT_I2;
        iVal = nSrc;
    }
}

COleVariant::COleVariant(LONG lSrc, VARTYPE vtSrc) {
    VariantInit(this);
    if (vtSrc == VT_BOOL) {
        SetBool(this, lSrc != 0);
    } else {
        vt = vtSrc == VT_ERROR ? VT_ERROR : VT_I4;
        lVal = lSrc;
    }
}

COleVariant::COleVariant(float fltSrc) {
    VariantInit(this);
    vt = VT_R4;
    fltVal = fltSrc;
}

COleVariant::COleVariant(double dblSrc, VARTYPE vtSrc) {
    VariantInit(this);
    vt = vtSrc == VT_DATE ? VT_DATE : VT_R8;
    dblVal = dblSrc;
}

COleVariant::COleVariant(const CY& cySrc) {
    VariantInit(this);
    vt = VT_CY;
    cyVal = cySrc;
}

COleVariant& COleVariant::operator=(const COleVariant& varSrc) {
    if (this != &varSrc) CopyOrThrow(this, &varSrc);
    return *this;
}

COleVariant& COleVariant::operator=(COleVariant&& varSrc) noexcept {
    // Attach clears this object first, so a self-move without the check would lose the value.
    if (this != &varSrc) Attach(varSrc);
    return *this;
}

COleVariant& COleVariant::operator=(const VARIANT& varSrc) {
    if (this != &varSrc) CopyOrThrow(this, &varSrc);
    return *this;
}

COleVariant& COleVariant::operator=(LPCTSTR lpszSrc) {
    SetString(lpszSrc, VT_BSTR);
    return *this;
}

COleVariant& COleVariant::operator=(const CString& strSrc) {
    // Built aside, so a failed allocation leaves the current value in place.
    COleVariant v(strSrc);
    return *this = std::move(v);
}

COleVariant& COleVariant::operator=(BYTE nSrc) { return *this = COleVariant(nSrc); }
COleVariant& COleVariant::operator=(short nSrc) { return *this = COleVariant(nSrc); }
COleVariant& COleVariant::operator=(LONG lSrc) { return *this = COleVariant(lSrc); }
COleVariant& COleVariant::operator=(float fltSrc) { return *this = COleVariant(fltSrc); }
COleVariant& COleVariant::operator=(double dblSrc) { return *this = COleVariant(dblSrc); }

bool COleVariant::operator==(const VARIANT& o) const {
    if (vt != o.vt) return false;
    // Arrays and by-reference values match only when they hold the same pointer; contents are not
    // compared.
    if (vt & (VT_BYREF | VT_ARRAY)) return byref == o.byref;
    switch (vt) {
    case VT_EMPTY: case VT_NULL: return true;
    case VT_BSTR: {
        // SysStringLen gives 0 for a null BSTR, so null and empty texts are equal. Lengths are
        // compared first, and memcmp then covers embedded nulls too.
        UINT n = SysStringLen(bstrVal);
        return n == SysStringLen(o.bstrVal) && (n == 0 || std::memcmp(bstrVal, o.bstrVal, n * sizeof(OLECHAR)) == 0);
    }
    case VT_I1: case VT_UI1: return bVal == o.bVal;
    case VT_I2: case VT_UI2: case VT_BOOL: return iVal == o.iVal;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: return lVal == o.lVal;
    case VT_R4: return fltVal == o.fltVal;
    case VT_R8: case VT_DATE: return dblVal == o.dblVal;
    default: return llVal == o.llVal;
    }
}

void COleVariant::ChangeType(VARTYPE vartype, LPVARIANT pSrc) {
    if (!pSrc) pSrc = this;
    // Already the wanted type, so the conversion is skipped; otherwise source and destination may
    // be the same VARIANT.
    if (pSrc == this && vt == vartype) return;
    HRESULT hr = VariantChangeType(this, pSrc, 0, vartype);
    if (FAILED(hr)) AfxThrowOleException(hr);
}

void COleVariant::Attach(VARIANT& varSrc) {
    VariantClear(this);
    TakeOver(this, varSrc);
}

// The caller takes ownership and must clear the returned VARIANT; this object's destructor then
// has nothing to free.
VARIANT COleVariant::Detach() {
    VARIANT v = *this;
    VariantInit(this);
    return v;
}

void COleVariant::SetString(LPCTSTR lpszSrc, VARTYPE) {
    BSTR b = nullptr;
    if (lpszSrc) {
        // Allocated before the old value is cleared, so lpszSrc may point into this object's own
        // BSTR, and a failure leaves that value untouched.
        b = SysAllocString(lpszSrc);
        if (!b) AfxThrowOleException(E_OUTOFMEMORY);
    }
    VariantClear(this);
    vt = VT_BSTR;
    bstrVal = b;
}

CString VariantText(const VARIANT& v) {
    const VARIANT* p = &v;
    VARIANT tmp;
    VariantInit(&tmp);
    if (v.vt != VT_BSTR) {
        // A value that cannot be converted gives an empty string, not an exception.
        if (FAILED(VariantChangeType(&tmp, &v, 0, VT_BSTR))) return CString();
        p = &tmp;
    }
    CString s(p->bstrVal ? p->bstrVal : u"", int(SysStringLen(p->bstrVal)));
    // Frees only the converted text: when v was already a BSTR, tmp is still empty and v stays the
    // caller's.
    VariantClear(&tmp);
    return s;
}
