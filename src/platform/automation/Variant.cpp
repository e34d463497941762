// BSTR allocation and the VARIANT life-cycle functions (init, clear, copy).
#include "platform/automation/OleInterfaces.h"
#include "platform/automation/VariantInternal.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {
// Strings allocated and not yet freed; AllocBytes and SysFreeString are the two places that change
// it.
std::atomic<long> g_liveBstrs{0};

// Layout of one BSTR block: 4 bytes of padding so the text is 8-byte aligned, the
// 32-bit byte length, the text, a 16-bit NUL.
constexpr size_t kBstrHeader = 8;
// Largest byte length we hand out; keeps every size computation within 32 bits.
constexpr size_t kBstrMaxBytes = 0x7FFFFFF0u - kBstrHeader;

// Writes the length and the terminator but leaves the text itself for the caller to fill. Three
// characters take 8 + 6 + 2 = 16 bytes, and the returned pointer is 8 bytes into the block.
BSTR AllocBytes(size_t bytes) {
    if (bytes > kBstrMaxBytes) return nullptr;
    char* block = static_cast<char*>(std::malloc(kBstrHeader + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    uint32_t len32 = uint32_t(bytes);
    std::memcpy(block + 4, &len32, 4);
    // Set bytewise because an odd byte length puts the terminator at an odd address.
    std::memset(block + kBstrHeader + bytes, 0, sizeof(OLECHAR));
    g_liveBstrs.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<BSTR>(block + kBstrHeader);
}

size_t StrLen(const OLECHAR* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}
} // namespace

long marlo::LiveBstrCount() { return g_liveBstrs.load(std::memory_order_relaxed); }

// Null stays null, while an empty text gives a real string of length 0.
BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    // The clamp keeps a huge length from wrapping to a small one in the cast to UINT. The clamped
    // value is still above the character limit, so SysAllocStringLen refuses it.
    return SysAllocStringLen(psz, UINT(std::min<size_t>(StrLen(psz), kBstrMaxBytes)));
}

// Copies exactly ui characters, embedded NULs included. A null strIn gives a zeroed buffer of that
// length, which AsciiToBstr then fills.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    if (size_t(ui) > kBstrMaxBytes / sizeof(OLECHAR)) return nullptr;
    BSTR b = AllocBytes(size_t(ui) * sizeof(OLECHAR));
    if (!b) return nullptr;
    if (strIn)
        std::memcpy(b, strIn, size_t(ui) * sizeof(OLECHAR));
    else
        std::memset(b, 0, size_t(ui) * sizeof(OLECHAR));
    return b;
}

// The length is in bytes and may be odd. This is how the copy functions duplicate a BSTR without
// losing its last byte.
BSTR SysAllocStringByteLen(const char* psz, UINT len) {
    BSTR b = AllocBytes(len);
    if (!b) return nullptr;
    char* bytes = reinterpret_cast<char*>(b);
    if (psz)
        std::memcpy(bytes, psz, len);
    else
        std::memset(bytes, 0, len);
    bytes[len] = 0;   // a NUL byte right after odd lengths as well
    return b;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (!pbstr) return FALSE;
    // A null text is a valid new value here: it frees the old string and reports success.
    if (!psz) {
        SysFreeString(*pbstr);
        *pbstr = nullptr;
        return TRUE;
    }
    return SysReAllocStringLen(pbstr, psz, UINT(std::min<size_t>(StrLen(psz), kBstrMaxBytes)));
}

// On failure the old string stays in place. Unlike in SysReAllocString, a null psz gives a zeroed
// string of len characters.
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (!pbstr) return FALSE;
    // psz may point into *pbstr: build the new string before freeing the old one.
    BSTR b = SysAllocStringLen(psz, len);
    if (!b) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = b;
    return TRUE;
}

void SysFreeString(BSTR bstr) {
    if (!bstr) return;
    g_liveBstrs.fetch_sub(1, std::memory_order_relaxed);
    std::free(reinterpret_cast<char*>(bstr) - kBstrHeader);
}

// Reads the length stored 4 bytes before the text. A null BSTR counts as empty.
UINT SysStringByteLen(BSTR bstr) {
    if (!bstr) return 0;
    uint32_t len;
    std::memcpy(&len, reinterpret_cast<const char*>(bstr) - 4, 4);
    return len;
}

// Rounds down: a string of 5 bytes has 2 whole characters.
UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

// ---- VARIANT

namespace marlo::detail {
// Types that a VARIANT can hold by value. VT_VARIANT is left out because it needs VT_BYREF or
// VT_ARRAY, which IsValidVariantType handles.
bool IsValidVariantBase(VARTYPE base) {
    switch (base) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_I1: case VT_UI1:
    case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

// Checks the base type together with its flags: an array of VT_VARIANT passes and a bare
// VT_VARIANT does not; a reference to VT_I4 passes and one to VT_EMPTY does not.
bool IsValidVariantType(VARTYPE vt) {
    if (vt & (VT_VECTOR | VT_RESERVED)) return false;
    VARTYPE base = vt & VT_TYPEMASK;
    if (base == VT_VARIANT) return (vt & (VT_BYREF | VT_ARRAY)) != 0;
    if (!IsValidVariantBase(base)) return false;
    if ((vt & (VT_ARRAY | VT_BYREF)) && (base == VT_EMPTY || base == VT_NULL)) return false;
    return true;
}
} // namespace marlo::detail

// Overwrites without releasing, so it is for fresh memory or contents already moved elsewhere;
// VariantClear is for a VARIANT that owns something.
void VariantInit(VARIANTARG* pvarg) {
    if (!pvarg) return;
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
    pvarg->llVal = 0;
}

// Releases the contents and resets to VT_EMPTY. By-reference data belongs to someone else and is
// left alone. On an error the VARIANT is unchanged.
HRESULT VariantClear(VARIANTARG* pvarg) {
    if (!pvarg) return E_INVALIDARG;
    VARTYPE vt = pvarg->vt;
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            if (pvarg->parray) {
                HRESULT hr = SafeArrayDestroy(pvarg->parray);
                // A locked array can't be destroyed, so the VARIANT keeps it and still owns it.
                if (FAILED(hr)) return hr;
            }
        } else {
            switch (vt) {
            case VT_BSTR:
                SysFreeString(pvarg->bstrVal);
                break;
            case VT_DISPATCH:
            case VT_UNKNOWN:
                if (pvarg->punkVal) pvarg->punkVal->Release();
                break;
            default:
                if (!marlo::detail::IsValidVariantType(vt)) return DISP_E_BADVARTYPE;
                break;
            }
        }
    } else if (!marlo::detail::IsValidVariantType(vt)) {
        return DISP_E_BADVARTYPE;
    }
    VariantInit(pvarg);
    return S_OK;
}

namespace marlo::detail {
// Deep copy of src into uninitialised dst (dst != src).
HRESULT CopyInto(VARIANT* dst, const VARIANT* src) {
    VARTYPE vt = src->vt;
    if (!IsValidVariantType(vt)) return DISP_E_BADVARTYPE;
    // The bitwise copy is already right for plain values and references; the branches below
    // replace or count what is owned. dst is written last, so a failure leaves it untouched.
    VARIANT tmp = *src;
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            tmp.parray = nullptr;
            if (src->parray) {
                HRESULT hr = SafeArrayCopy(src->parray, &tmp.parray);
                if (FAILED(hr)) return hr;
            }
        } else if (vt == VT_BSTR) {
            if (src->bstrVal) {
                tmp.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal),
                                                    SysStringByteLen(src->bstrVal));
                if (!tmp.bstrVal) return E_OUTOFMEMORY;
            }
        } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
            if (src->punkVal) src->punkVal->AddRef();
        }
    }
    *dst = tmp;
    return S_OK;
}
} // namespace marlo::detail

// pvargDest must hold a valid VARIANT, since its old contents are cleared.
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    if (pvargDest == pvargSrc) return S_OK;
    VARIANT tmp;
    // Copies before clearing, because the source may lie inside something the destination owns,
    // such as an element of its array.
    HRESULT hr = marlo::detail::CopyInto(&tmp, pvargSrc);
    if (FAILED(hr)) return hr;
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        // The destination could not be cleared and keeps its value, so the new copy is dropped
        // instead of leaked.
        VariantClear(&tmp);
        return hr;
    }
    *pvargDest = tmp;
    return S_OK;
}

namespace marlo::detail {
// The value a by-reference VARIANT points to, as a by-value VARIANT that shares
// (does not own) its BSTR, interface or array. E_INVALIDARG for a reference to a
// reference.
HRESULT Deref(const VARIANT* src, VARIANT* out) {
    VARTYPE vt = src->vt;
    if (!(vt & VT_BYREF)) {
        *out = *src;
        return S_OK;
    }
    if (!src->byref) return E_INVALIDARG;
    VARTYPE base = vt & ~VT_BYREF;
    VariantInit(out);
    if (base == VT_VARIANT) {
        if (src->pvarVal->vt == (VT_BYREF | VT_VARIANT)) return E_INVALIDARG;
        *out = *src->pvarVal;
        return S_OK;
    }
    out->vt = base;
    if (base & VT_ARRAY) {
        out->parray = *src->pparray;
        return S_OK;
    }
    switch (base) {
    // Types of one size share a member here: the bits are the same, and out->vt tells how to read
    // them.
    case VT_I1: case VT_UI1: out->bVal = *src->pbVal; break;
    case VT_I2: case VT_UI2: case VT_BOOL: out->iVal = *src->piVal; break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: out->lVal = *src->plVal; break;
    case VT_R4: out->fltVal = *src->pfltVal; break;
    case VT_R8: case VT_DATE: out->dblVal = *src->pdblVal; break;
    case VT_I8: case VT_UI8: out->llVal = *src->pllVal; break;
    case VT_CY: out->cyVal = *src->pcyVal; break;
    case VT_BSTR: out->bstrVal = *src->pbstrVal; break;
    case VT_DISPATCH: case VT_UNKNOWN: out->punkVal = *src->ppunkVal; break;
    default: return DISP_E_BADVARTYPE;
    }
    return S_OK;
}
} // namespace marlo::detail

// Like VariantCopy, but follows a reference first, so the destination owns a value of its own. The
// source may be the destination itself, because the copy is finished before the clear.
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
    if (!pvarDest || !pvargSrc) return E_INVALIDARG;
    if (!marlo::detail::IsValidVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
    VARIANT shallow;
    // shallow borrows its contents from the source and must not be cleared.
    HRESULT hr = marlo::detail::Deref(pvargSrc, &shallow);
    if (FAILED(hr)) return hr;
    VARIANT tmp;
    hr = marlo::detail::CopyInto(&tmp, &shallow);
    if (FAILED(hr)) return hr;
    hr = VariantClear(pvarDest);
    if (FAILED(hr)) {
        VariantClear(&tmp);
        return hr;
    }
    *pvarDest = tmp;
    return S_OK;
}
