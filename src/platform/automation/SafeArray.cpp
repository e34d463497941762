// SAFEARRAY: arrays of any number of dimensions with their own lower bounds.
#include "platform/automation/OleInterfaces.h"
#include "platform/automation/VariantInternal.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// Counts arrays between a successful SafeArrayCreate and SafeArrayDestroy. Relaxed ordering is
// enough because no other data is published through it.
std::atomic<long> g_liveArrays{0};

// The element type travels in front of the descriptor, where SafeArrayGetVartype finds it.
struct Block {
    VARTYPE vt;
    uint16_t pad1;
    uint32_t pad2;
    // Must stay the last member: the bounds of further dimensions run on past the end of the
    // descriptor.
    SAFEARRAY sa;
};

// Upper limit of one array's data; bounds every size computed from outside input.
constexpr uint64_t kMaxDataBytes = uint64_t(1) << 31;

Block* BlockOf(SAFEARRAY* psa) {
    // Steps back from the descriptor to the enclosing Block. This holds for descriptors made by
    // SafeArrayCreate; one built elsewhere has no type in front of it.
    return reinterpret_cast<Block*>(reinterpret_cast<char*>(psa) - offsetof(Block, sa));
}

// Bytes per element. 0 marks a type that cannot be stored, such as VT_EMPTY or VT_NULL, and
// SafeArrayCreate refuses it.
ULONG ElementSize(VARTYPE vt) {
    switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
    }
}

USHORT FeaturesOf(VARTYPE vt) {
    USHORT f = FADF_HAVEVARTYPE;
    if (vt == VT_BSTR) f |= FADF_BSTR;
    if (vt == VT_VARIANT) f |= FADF_VARIANT;
    if (vt == VT_UNKNOWN) f |= FADF_UNKNOWN;
    if (vt == VT_DISPATCH) f |= FADF_DISPATCH;
    return f;
}

// Dimension d (1-based) is stored at rgsabound[cDims - d].
SAFEARRAYBOUND& BoundOf(SAFEARRAY* psa, UINT d) { return psa->rgsabound[psa->cDims - d]; }

// Product of the dimension sizes, so one empty dimension makes it 0. Bounds of 3 and 4 give 12.
uint64_t ElementCount(SAFEARRAY* psa) {
    uint64_t n = 1;
    for (UINT i = 0; i < psa->cDims; ++i) n *= psa->rgsabound[i].cElements;
    return n;
}

VARTYPE TypeOf(SAFEARRAY* psa) { return BlockOf(psa)->vt; }

// Releases what a run of slots owns and leaves them null or zero, so clearing the same slots twice
// does no harm. first and count are linear element numbers in storage order, not bytes or indices.
void ClearElements(SAFEARRAY* psa, uint64_t first, uint64_t count) {
    if (!psa->pvData) return;
    char* data = static_cast<char*>(psa->pvData);
    switch (TypeOf(psa)) {
    case VT_BSTR:
        for (uint64_t i = first; i < first + count; ++i) {
            BSTR* p = reinterpret_cast<BSTR*>(data) + i;
            SysFreeString(*p);
            *p = nullptr;
        }
        break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        for (uint64_t i = first; i < first + count; ++i) {
            IUnknown** p = reinterpret_cast<IUnknown**>(data) + i;
            if (*p) (*p)->Release();
            *p = nullptr;
        }
        break;
    case VT_VARIANT:
        for (uint64_t i = first; i < first + count; ++i) VariantClear(reinterpret_cast<VARIANT*>(data) + i);
        break;
    default:
        std::memset(data + first * psa->cbElements, 0, size_t(count * psa->cbElements));
        break;
    }
}

// Copies one element value from src into dst (both element slots of type vt);
// dst holds no value that needs freeing.
HRESULT CopyElement(VARTYPE vt, void* dst, const void* src, ULONG size) {
    switch (vt) {
    case VT_BSTR: {
        BSTR s = *static_cast<const BSTR*>(src);
        BSTR d = nullptr;
        if (s) {
            // Copies by byte length, which keeps embedded NULs and odd lengths that a copy up to
            // the first NUL would lose.
            d = SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s));
            if (!d) return E_OUTOFMEMORY;
        }
        *static_cast<BSTR*>(dst) = d;
        return S_OK;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
        IUnknown* p = *static_cast<IUnknown* const*>(src);
        // Interface elements are shared, not cloned: the copy is the same object with one more
        // reference.
        if (p) p->AddRef();
        *static_cast<IUnknown**>(dst) = p;
        return S_OK;
    }
    case VT_VARIANT: {
        VARIANT* d = static_cast<VARIANT*>(dst);
        // CopyInto writes its target only on success, so this leaves a valid empty VARIANT in the
        // slot when the copy fails.
        VariantInit(d);
        return marlo::detail::CopyInto(d, static_cast<const VARIANT*>(src));
    }
    default:
        std::memcpy(dst, src, size);
        return S_OK;
    }
}

// Turns one index per dimension into a byte offset, with the first dimension varying fastest. With
// dimensions 1..3 and 0..3 of VT_I4, indices (2, 3) give 1 * 1 + 3 * 3 = 10 elements, or 40 bytes.
HRESULT OffsetOf(SAFEARRAY* psa, const LONG* rgIndices, uint64_t& offset) {
    if (!psa || !rgIndices) return E_INVALIDARG;
    uint64_t index = 0, stride = 1;
    for (UINT d = 1; d <= psa->cDims; ++d) {
        const SAFEARRAYBOUND& b = BoundOf(psa, d);
        // Subtracts in 64 bits, because an index of 2147483647 with a lower bound of -1 would
        // overflow 32.
        int64_t i = int64_t(rgIndices[d - 1]) - b.lLbound;
        if (i < 0 || i >= int64_t(b.cElements)) return DISP_E_BADINDEX;
        index += uint64_t(i) * stride;
        stride *= b.cElements;
    }
    offset = index * psa->cbElements;
    return S_OK;
}
} // namespace

long marlo::LiveSafeArrayCount() { return g_liveArrays.load(std::memory_order_relaxed); }

// Builds descriptor and data as two blocks. rgsabound[0] describes dimension 1 and is stored in
// reverse by BoundOf. Null covers bad arguments, an unsupported type, too much data and lack of
// memory alike; dimensions of 0 elements are accepted.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
    if (cDims == 0 || cDims > 0xFFFF || !rgsabound) return nullptr;
    ULONG size = ElementSize(vt);
    if (!size) return nullptr;
    uint64_t count = 1;
    for (UINT i = 0; i < cDims; ++i) {
        count *= rgsabound[i].cElements;
        // Checked after each factor: the previous product is at most 2^31 bytes and the next
        // factor is below 2^32, so the 64-bit product cannot wrap before it is tested.
        if (count * size > kMaxDataBytes) return nullptr;
    }
    // SAFEARRAY already holds one bound, so three dimensions need room for two more.
    size_t descBytes = offsetof(Block, sa) + sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
    Block* block = static_cast<Block*>(std::calloc(1, descBytes));
    if (!block) return nullptr;
    block->vt = vt;
    SAFEARRAY* psa = &block->sa;
    psa->cDims = USHORT(cDims);
    psa->fFeatures = FeaturesOf(vt);
    psa->cbElements = size;
    psa->cLocks = 0;
    for (UINT d = 1; d <= cDims; ++d) BoundOf(psa, d) = rgsabound[d - 1];
    // Zeroed memory is already a valid initial state: null strings and pointers, VT_EMPTY
    // variants. At least one element is allocated, so null here means lack of memory and not an
    // empty array.
    psa->pvData = std::calloc(size_t(count ? count : 1), size);
    if (!psa->pvData) {
        std::free(block);
        return nullptr;
    }
    g_liveArrays.fetch_add(1, std::memory_order_relaxed);
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    SAFEARRAYBOUND b{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &b);
}

// Empties the elements but keeps the memory and bounds, so the array can be filled again and still
// needs SafeArrayDestroy.
HRESULT SafeArrayDestroyData(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
    ClearElements(psa, 0, ElementCount(psa));
    return S_OK;
}

// A null array counts as success. A locked one is left untouched and still belongs to the caller.
// The elements go first, because clearing them needs both the data and the type stored in the
// block.
HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa) return S_OK;
    if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
    ClearElements(psa, 0, ElementCount(psa));
    std::free(psa->pvData);
    std::free(BlockOf(psa));
    g_liveArrays.fetch_sub(1, std::memory_order_relaxed);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (!psa || !pvt) return E_INVALIDARG;
    *pvt = TypeOf(psa);
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (!psa || !plLbound) return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
    *plLbound = BoundOf(psa, nDim).lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (!psa || !plUbound) return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& b = BoundOf(psa, nDim);
    *plUbound = LONG(int64_t(b.lLbound) + int64_t(b.cElements) - 1);
    return S_OK;
}

// Locks are counted, so each success needs its own SafeArrayUnlock. While the count is above 0,
// destroying and resizing are refused.
HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks == 0xFFFF) return E_UNEXPECTED;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

// Takes a lock along with the pointer, so the data can't move or go away until
// SafeArrayUnaccessData. On failure the pointer is null and no lock is held.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (!psa || !ppvData) return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(psa);
    *ppvData = SUCCEEDED(hr) ? psa->pvData : nullptr;
    return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

// Gives the address of the slot itself without taking a lock; a later SafeArrayRedim can move the
// data and leave the pointer dangling.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData) {
    if (!ppvData) return E_INVALIDARG;
    uint64_t off;
    HRESULT hr = OffsetOf(psa, rgIndices, off);
    if (FAILED(hr)) return hr;
    *ppvData = static_cast<char*>(psa->pvData) + off;
    return S_OK;
}

// The caller gets its own copy and has to free a string or release an interface. Whatever pv held
// before is overwritten without being freed.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) {
    if (!pv) return E_INVALIDARG;
    uint64_t off;
    HRESULT hr = OffsetOf(psa, rgIndices, off);
    if (FAILED(hr)) return hr;
    return CopyElement(TypeOf(psa), pv, static_cast<char*>(psa->pvData) + off, psa->cbElements);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, const void* pv) {
    uint64_t off;
    HRESULT hr = OffsetOf(psa, rgIndices, off);
    if (FAILED(hr)) return hr;
    VARTYPE vt = TypeOf(psa);
    char* slot = static_cast<char*>(psa->pvData) + off;
    // A BSTR or interface element is passed as the value itself, not its address.
    const void* src = pv;
    if (vt == VT_BSTR || vt == VT_DISPATCH || vt == VT_UNKNOWN) src = &pv;
    else if (!pv) return E_INVALIDARG;
    alignas(VARIANT) char fresh[sizeof(VARIANT)];
    // The copy is made in a scratch slot before the old value goes. A failed copy leaves the
    // element as it was, and a source that lies inside the old element is still readable.
    hr = CopyElement(vt, fresh, src, psa->cbElements);
    if (FAILED(hr)) return hr;
    ClearElements(psa, off / psa->cbElements, 1);
    // Moves the copy into the slot bit by bit. Ownership goes along, so the scratch slot must not
    // be cleared.
    std::memcpy(slot, fresh, psa->cbElements);
    return S_OK;
}

// Deep copy with the same type and bounds but no locks. A null source succeeds and yields null.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (!ppsaOut) return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa) return S_OK;
    SAFEARRAYBOUND bounds[64];
    std::vector<SAFEARRAYBOUND> many;
    SAFEARRAYBOUND* pb = bounds;
    if (psa->cDims > 64) {
        many.resize(psa->cDims);
        pb = many.data();
    }
    // Puts the bounds back in dimension order, since SafeArrayCreate reverses them again.
    for (UINT d = 1; d <= psa->cDims; ++d) pb[d - 1] = BoundOf(psa, d);
    VARTYPE vt = TypeOf(psa);
    SAFEARRAY* out = SafeArrayCreate(vt, psa->cDims, pb);
    if (!out) return E_OUTOFMEMORY;
    uint64_t n = ElementCount(psa);
    const char* src = static_cast<const char*>(psa->pvData);
    char* dst = static_cast<char*>(out->pvData);
    for (uint64_t i = 0; i < n; ++i) {
        HRESULT hr = CopyElement(vt, dst + i * psa->cbElements, src + i * psa->cbElements, psa->cbElements);
        if (FAILED(hr)) {
            // The slots not reached yet are still zero, so the partly filled array can be
            // destroyed in the normal way.
            SafeArrayDestroy(out);
            return hr;
        }
    }
    *ppsaOut = out;
    return S_OK;
}

// Resizes the last dimension only, stored at rgsabound[0]. It has the largest stride, so surviving
// elements keep their linear position: 3 x 4 to 3 x 6 keeps elements 0 to 11 and zeroes 12 to 17.
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew) {
    if (!psa || !psaboundNew) return E_INVALIDARG;
    if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
    SAFEARRAYBOUND& last = psa->rgsabound[0];
    uint64_t inner = 1;
    for (UINT i = 1; i < psa->cDims; ++i) inner *= psa->rgsabound[i].cElements;
    uint64_t oldCount = inner * last.cElements;
    uint64_t newCount = inner * psaboundNew->cElements;
    if (newCount * psa->cbElements > kMaxDataBytes) return E_OUTOFMEMORY;
    // Elements cut off must be released before realloc drops their memory. If realloc then fails,
    // the old bounds still describe a valid array with zeroed slots at the end.
    if (newCount < oldCount) ClearElements(psa, newCount, oldCount - newCount);
    // Asks for at least one element, because realloc with size 0 may free the block and return
    // null.
    void* data = std::realloc(psa->pvData, size_t(newCount ? newCount : 1) * psa->cbElements);
    if (!data) return E_OUTOFMEMORY;
    if (newCount > oldCount)
        std::memset(static_cast<char*>(data) + oldCount * psa->cbElements, 0,
                    size_t(newCount - oldCount) * psa->cbElements);
    psa->pvData = data;
    last = *psaboundNew;
    return S_OK;
}
