/*
 * Turns typed C++ values into the DISPPARAMS of a call and turns the call's result back into a C++
 * value. Build checks each value against its byte in the parameter string through MakeArg and
 * fills the slots in reverse; MarkPropertyPut, when needed, must follow it, because Build resets
 * the named arguments. The list frees only the BSTRs it made, so borrowed pointers must stay valid
 * for the call. StoreCallResult works on its own copy of the result and hands that over to the
 * caller's variable.
 */
#include "platform/automation/DispArgs.h"

#include <cstring>

namespace marlo {
namespace {

bool IsIntegerBase(VARTYPE base) {
    switch (base) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_I8: case VT_UI8:
    case VT_INT: case VT_UINT: case VT_ERROR: case VT_BOOL:
        return true;
    default:
        return false;
    }
}

// The pointer kinds that may stand for a by-reference parameter of a type.
bool PointerFits(VARTYPE base, VARTYPE ptrType) {
    switch (base) {
    // DispArg tags pointers by their C++ type and has no tag for VT_BOOL, VT_ERROR, VT_INT,
    // VT_UINT or VT_DATE, so these accept the tag of the type that shares their storage.
    case VT_BOOL: return ptrType == VT_I2;           // VARIANT_BOOL*
    case VT_ERROR: case VT_INT: return ptrType == VT_I4;
    case VT_UINT: return ptrType == VT_UI4;
    case VT_DATE: return ptrType == VT_R8;
    default: return ptrType == base;
    }
}

// Narrow types keep the low bits: 300 stored as VT_UI1 becomes 44, and -1 as VT_UI2 becomes 65535.
// VT_BOOL instead maps any non-zero number to VARIANT_TRUE.
void StoreInteger(VARIANT& v, VARTYPE base, int64_t i) {
    v.vt = base;
    switch (base) {
    case VT_I1: v.cVal = int8_t(i); break;
    case VT_UI1: v.bVal = uint8_t(i); break;
    case VT_I2: v.iVal = int16_t(i); break;
    case VT_UI2: v.uiVal = uint16_t(i); break;
    case VT_I4: case VT_INT: case VT_ERROR: v.lVal = int32_t(i); break;
    case VT_UI4: case VT_UINT: v.ulVal = uint32_t(i); break;
    case VT_BOOL: v.boolVal = i ? VARIANT_TRUE : VARIANT_FALSE; break;
    default: v.llVal = i; break;
    }
}

// One argument as the declared type; `owned` set when a BSTR was made for it.
HRESULT MakeArg(unsigned char decl, const DispArg& a, VARIANT& v, bool& owned) {
    VariantInit(&v);
    owned = false;
    // VT_BYREF does not fit in a byte, so bit 0x40 stands for it: 0x43 splits into base 3, VT_I4,
    // and becomes VT_I4 | VT_BYREF.
    bool byref = decl & 0x40;
    VARTYPE base = decl & ~0x40;
    if (byref) {
        if (a.kind != DispArg::Ptr || !a.ptr || !PointerFits(base, a.ptrType)) return E_INVALIDARG;
        v.vt = VARTYPE(base | VT_BYREF);
        v.byref = a.ptr;
        return S_OK;
    }
    // Only integer kinds are accepted here; a floating-point value is refused, not rounded.
    if (IsIntegerBase(base)) {
        switch (a.kind) {
        case DispArg::Int: StoreInteger(v, base, a.i); return S_OK;
        case DispArg::UInt: StoreInteger(v, base, int64_t(a.u)); return S_OK;
        default: return E_INVALIDARG;
        }
    }
    switch (base) {
    case VT_R4: case VT_R8: case VT_DATE: {
        double d;
        if (a.kind == DispArg::Real) d = a.d;
        else if (a.kind == DispArg::Int) d = double(a.i);
        else if (a.kind == DispArg::UInt) d = double(a.u);
        else return E_INVALIDARG;
        v.vt = base;
        if (base == VT_R4) v.fltVal = float(d);
        else v.dblVal = d;
        return S_OK;
    }
    case VT_CY:
        // CY counts ten-thousandths, so the integer 3 is stored as 30000.
        if (a.kind == DispArg::Currency) v.cyVal = a.cy;
        else if (a.kind == DispArg::Int) v.cyVal.int64 = a.i * 10000;
        else return E_INVALIDARG;
        v.vt = VT_CY;
        return S_OK;
    case VT_BSTR:
        v.vt = VT_BSTR;
        if (a.kind == DispArg::Text) v.bstrVal = SysAllocString(a.text);
        else if (a.kind == DispArg::Str) v.bstrVal = SysAllocStringLen(a.str->GetString(), UINT(a.str->GetLength()));
        else if (a.kind == DispArg::Null) v.bstrVal = nullptr;
        else return E_INVALIDARG;
        // A null BSTR is a valid argument with nothing to free.
        owned = v.bstrVal != nullptr;
        return S_OK;
    case VT_DISPATCH:
        if (a.kind != DispArg::Disp && a.kind != DispArg::Null) return E_INVALIDARG;
        v.vt = VT_DISPATCH;
        // Borrowed without AddRef; owned stays false, so the list does not release it either.
        v.pdispVal = a.kind == DispArg::Disp ? a.disp : nullptr;
        return S_OK;
    case VT_UNKNOWN:
        v.vt = VT_UNKNOWN;
        // An IDispatch pointer also serves here, since IDispatch derives from IUnknown.
        if (a.kind == DispArg::Unk) v.punkVal = a.unk;
        else if (a.kind == DispArg::Disp) v.punkVal = a.disp;
        else if (a.kind != DispArg::Null) return E_INVALIDARG;
        return S_OK;
    case VT_VARIANT:
        // Passed as the caller's VARIANT, not copied: it stays the caller's.
        if (a.kind != DispArg::Var || !a.var) return E_INVALIDARG;
        v = *a.var;
        return S_OK;
    default:
        return E_INVALIDARG;
    }
}
} // namespace

DispArgList::~DispArgList() {
    // Clearing a slot that is not owned would free the caller's text or release the caller's
    // interface.
    for (size_t i = 0; i < m_count; ++i)
        if (m_owned[i]) VariantClear(&m_args[i]);
}

HRESULT DispArgList::Build(const char* pbParamInfo, const DispArg* args, size_t count) {
    size_t n = pbParamInfo ? std::strlen(pbParamInfo) : 0;
    if (n != count) return E_INVALIDARG;
    // Up to 8 arguments use the in-object array; a ninth moves them all to the heap. The vector
    // gets its full size before its address is taken, so m_args stays valid.
    if (n > std::size(m_local)) {
        m_heap.resize(n);
        m_args = m_heap.data();
    }
    m_owned.assign(n, false);
    for (size_t i = 0; i < n; ++i) {
        // DISPPARAMS holds the arguments last first.
        size_t slot = n - 1 - i;
        bool owned = false;
        HRESULT hr = MakeArg(static_cast<unsigned char>(pbParamInfo[i]), args[i], m_args[slot], owned);
        m_owned[slot] = owned;
        m_count = std::max(m_count, slot + 1);
        if (FAILED(hr)) {
            // Slots not yet reached may be uninitialised, but their owned flags are false, so only
            // BSTRs made in this run are cleared.
            for (size_t k = 0; k < n; ++k)
                if (m_owned[k]) VariantClear(&m_args[k]);
            m_owned.assign(n, false);
            m_count = 0;
            return hr;
        }
    }
    m_count = n;
    // Set only once all arguments have been built, so a failed Build does not publish partial
    // arguments here.
    m_params.rgvarg = n ? m_args : nullptr;
    m_params.cArgs = UINT(n);
    m_params.rgdispidNamedArgs = nullptr;
    m_params.cNamedArgs = 0;
    return S_OK;
}

void DispArgList::MarkPropertyPut() {
    if (m_params.cArgs == 0) return;
    // Named arguments pair with the first slots of rgvarg. As the order is reversed, slot 0 holds
    // the last value, the one being put. The pointer refers to a member, so this list must outlive
    // the call.
    m_params.rgdispidNamedArgs = &m_putId;
    m_params.cNamedArgs = 1;
}

HRESULT StoreCallResult(VARTYPE vtRet, void* pvRet, VARIANT* result) {
    if (vtRet == VT_EMPTY || !pvRet) return S_OK;
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = S_OK;
    // The caller's result is only read, and still has to be cleared by its owner. VT_VARIANT takes
    // a plain copy because it is not a type VariantChangeType can convert to.
    if (result) {
        if (vtRet == VT_VARIANT)
            hr = VariantCopy(&v, result);
        else
            hr = VariantChangeType(&v, result, 0, vtRet);
    } else if (vtRet != VT_VARIANT) {
        v.vt = vtRet;   // the empty value of the type: all bits zero
        if (vtRet == VT_BSTR) v.bstrVal = nullptr;
    }
    // A failed conversion leaves the caller's variable untouched.
    if (FAILED(hr)) return hr;
    switch (vtRet) {
    case VT_I1: *static_cast<int8_t*>(pvRet) = v.cVal; break;
    case VT_UI1: *static_cast<BYTE*>(pvRet) = v.bVal; break;
    case VT_I2: *static_cast<SHORT*>(pvRet) = v.iVal; break;
    case VT_UI2: *static_cast<USHORT*>(pvRet) = v.uiVal; break;
    case VT_I4: case VT_INT: *static_cast<LONG*>(pvRet) = v.lVal; break;
    case VT_UI4: case VT_UINT: *static_cast<ULONG*>(pvRet) = v.ulVal; break;
    case VT_I8: *static_cast<LONGLONG*>(pvRet) = v.llVal; break;
    case VT_UI8: *static_cast<ULONGLONG*>(pvRet) = v.ullVal; break;
    case VT_R4: *static_cast<float*>(pvRet) = v.fltVal; break;
    case VT_R8: case VT_DATE: *static_cast<double*>(pvRet) = v.dblVal; break;
    case VT_CY: *static_cast<CY*>(pvRet) = v.cyVal; break;
    case VT_ERROR: *static_cast<SCODE*>(pvRet) = v.scode; break;
    // VARIANT_TRUE is -1; the comparison turns it into a BOOL of 1.
    case VT_BOOL: *static_cast<BOOL*>(pvRet) = v.boolVal != 0; break;
    case VT_BSTR:
        *static_cast<CString*>(pvRet) = CString(v.bstrVal ? v.bstrVal : u"", int(SysStringLen(v.bstrVal)));
        // The CString has its own copy of the text, so the BSTR is freed here. Interfaces and
        // VARIANTs below are handed over instead and must not be cleared.
        VariantClear(&v);
        break;
    case VT_DISPATCH: *static_cast<IDispatch**>(pvRet) = v.pdispVal; break;     // reference passes on
    case VT_UNKNOWN: *static_cast<IUnknown**>(pvRet) = v.punkVal; break;
    case VT_VARIANT: {
        // Overwritten, not cleared: callers commonly pass an uninitialised VARIANT.
        *static_cast<VARIANT*>(pvRet) = v;
        break;
    }
    default:
        // The value may have converted, but no C++ type is assigned to vtRet, so it is freed and
        // nothing is stored.
        VariantClear(&v);
        return DISP_E_BADVARTYPE;
    }
    return S_OK;
}

} // namespace marlo
