/*
 * Holds one SAFEARRAY inside a VARIANT and turns failed array calls into thrown COleExceptions.
 * Constructors, assignment, Create and Attach put an array in; Detach gives it away, and Clear or
 * the destructor frees it. Element, bound and lock calls reach the array through Array(), which
 * throws while none is held.
 */
#include "platform/automation/COleSafeArray.h"

#include <cstring>
#include <vector>

namespace {
void Check(HRESULT hr) {
    if (FAILED(hr)) AfxThrowOleException(hr);
}
} // namespace

COleSafeArray::COleSafeArray(const SAFEARRAY& saSrc, VARTYPE vtSrc) : COleSafeArray(&saSrc, vtSrc) {}

COleSafeArray::COleSafeArray(const SAFEARRAY* pSrc, VARTYPE vtSrc) {
    VariantInit(this);
    SAFEARRAY* copy = nullptr;
    Check(SafeArrayCopy(const_cast<SAFEARRAY*>(pSrc), &copy));
    vt = VARTYPE(vtSrc | VT_ARRAY);
    parray = copy;
}

COleSafeArray::COleSafeArray(const VARIANT& varSrc) {
    // Assignment clears the old value before taking the new one, so the fields must already form a
    // valid empty VARIANT.
    VariantInit(this);
    *this = varSrc;
}

COleSafeArray::COleSafeArray(const COleSafeArray& saSrc) : COleSafeArray(static_cast<const VARIANT&>(saSrc)) {}

COleSafeArray& COleSafeArray::operator=(const COleSafeArray& saSrc) {
    return *this = static_cast<const VARIANT&>(saSrc);
}

COleSafeArray& COleSafeArray::operator=(const VARIANT& varSrc) {
    if (this == &varSrc) return *this;
    VARIANT tmp;
    VariantInit(&tmp);
    // VariantCopyInd follows a VT_BYREF source, so the result owns its own array. Working in tmp
    // keeps the current value if the copy or the type check throws.
    Check(VariantCopyInd(&tmp, &varSrc));
    if (!(tmp.vt & VT_ARRAY)) {
        VariantClear(&tmp);
        AfxThrowOleException(DISP_E_TYPEMISMATCH);
    }
    // tmp's fields are moved bitwise next, so tmp must not be cleared afterwards: its array
    // belongs to this object.
    VariantClear(this);
    *static_cast<VARIANT*>(this) = tmp;
    return *this;
}

COleSafeArray::~COleSafeArray() { VariantClear(this); }

void COleSafeArray::Clear() { Check(VariantClear(this)); }

void COleSafeArray::Attach(VARIANT& varSrc) {
    if (!(varSrc.vt & VT_ARRAY)) AfxThrowOleException(DISP_E_TYPEMISMATCH);
    // If this throws, varSrc still owns its array; it is emptied only after its fields have moved.
    Clear();
    *static_cast<VARIANT*>(this) = varSrc;
    VariantInit(&varSrc);
}

VARIANT COleSafeArray::Detach() {
    VARIANT v = *this;
    VariantInit(this);
    return v;
}

SAFEARRAY* COleSafeArray::Array() {
    if (!(vt & VT_ARRAY) || !parray) AfxThrowOleException(E_UNEXPECTED);
    // A by-reference VARIANT stores the address of the array pointer, hence the extra dereference.
    return (vt & VT_BYREF) ? *pparray : parray;
}

void COleSafeArray::Create(VARTYPE vtSrc, DWORD dwDims, const DWORD* rgElements) {
    std::vector<SAFEARRAYBOUND> bounds(dwDims);
    for (DWORD i = 0; i < dwDims; ++i) bounds[i] = {rgElements[i], 0};
    Create(vtSrc, dwDims, bounds.data());
}

void COleSafeArray::Create(VARTYPE vtSrc, DWORD dwDims, SAFEARRAYBOUND* rgsabounds) {
    SAFEARRAY* psa = SafeArrayCreate(vtSrc, UINT(dwDims), rgsabounds);
    if (!psa) AfxThrowOleException(E_OUTOFMEMORY);
    // The old value goes only after the new array exists, so a failed allocation changes nothing.
    VariantClear(this);
    vt = VARTYPE(vtSrc | VT_ARRAY);
    parray = psa;
}

void COleSafeArray::CreateOneDim(VARTYPE vtSrc, DWORD dwElements, const void* pvSrcData, LONG nLBound) {
    SAFEARRAYBOUND b{dwElements, nLBound};
    Create(vtSrc, 1, &b);
    if (pvSrcData && dwElements) {
        // Raw elements: values of plain types, or BSTRs / interfaces / VARIANTs to copy.
        const char* src = static_cast<const char*>(pvSrcData);
        UINT size = GetElemSize();
        // With nLBound 5, the third VT_I4 is read at byte offset 8 and stored at index 7.
        for (DWORD i = 0; i < dwElements; ++i) {
            LONG idx = nLBound + LONG(i);
            const void* elem = src + size_t(i) * size;
            // SafeArrayPutElement takes these types as the pointer itself, not its address, so the
            // pointer is first read out of the source.
            if (vtSrc == VT_BSTR || vtSrc == VT_DISPATCH || vtSrc == VT_UNKNOWN)
                Check(SafeArrayPutElement(parray, &idx, *static_cast<void* const*>(elem)));
            else
                Check(SafeArrayPutElement(parray, &idx, elem));
        }
    }
}

DWORD COleSafeArray::GetOneDimSize() {
    LONG lb, ub;
    GetLBound(1, &lb);
    GetUBound(1, &ub);
    // Bounds 3..7 give 5; an empty array's upper bound is one below its lower, giving 0. The
    // 64-bit subtraction avoids LONG overflow.
    return DWORD(int64_t(ub) - lb + 1);
}

void COleSafeArray::ResizeOneDim(DWORD dwElements) {
    SAFEARRAY* psa = Array();
    if (psa->cDims != 1) AfxThrowOleException(E_INVALIDARG);
    SAFEARRAYBOUND b{dwElements, psa->rgsabound[0].lLbound};
    Redim(&b);
}

// Pair with UnaccessData: while locked, the array cannot be resized or freed.
void COleSafeArray::AccessData(void** ppvData) { Check(SafeArrayAccessData(Array(), ppvData)); }
void COleSafeArray::UnaccessData() { Check(SafeArrayUnaccessData(Array())); }
void COleSafeArray::Lock() { Check(SafeArrayLock(Array())); }
void COleSafeArray::Unlock() { Check(SafeArrayUnlock(Array())); }
DWORD COleSafeArray::GetDim() { return SafeArrayGetDim(Array()); }
UINT COleSafeArray::GetElemSize() { return SafeArrayGetElemsize(Array()); }
void COleSafeArray::GetLBound(DWORD dwDim, LONG* pLBound) { Check(SafeArrayGetLBound(Array(), UINT(dwDim), pLBound)); }
void COleSafeArray::GetUBound(DWORD dwDim, LONG* pUBound) { Check(SafeArrayGetUBound(Array(), UINT(dwDim), pUBound)); }
void COleSafeArray::GetElement(const LONG* rgIndices, void* pvData) {
    Check(SafeArrayGetElement(Array(), rgIndices, pvData));
}
void COleSafeArray::PutElement(const LONG* rgIndices, const void* pvData) {
    Check(SafeArrayPutElement(Array(), rgIndices, pvData));
}
void COleSafeArray::PtrOfIndex(const LONG* rgIndices, void** ppvData) {
    Check(SafeArrayPtrOfIndex(Array(), rgIndices, ppvData));
}
void COleSafeArray::Redim(SAFEARRAYBOUND* psaboundNew) { Check(SafeArrayRedim(Array(), psaboundNew)); }
// The caller owns the new array and must destroy it.
void COleSafeArray::Copy(LPSAFEARRAY* ppsa) { Check(SafeArrayCopy(Array(), ppsa)); }
