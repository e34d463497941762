// The run-time side of dispatch maps: identifier tables over a class's map chain,
// argument preparation and result storing for the generated thunks.
#include "platform/automation/CCmdTarget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace marlo::disp {
namespace {

// Builds the lookup tables of a dispatch map once, then converts call arguments into slots for the
// thunks and C++ results back into VARIANTs. Resolve walks the chain from the most derived map to
// its bases and lets in only entries whose declared types fit their C++ signature, which the
// thunks rely on when they read the slots. PrepareArgs fills those slots through PrepareOne,
// borrowing the caller's data where types agree and owning converted copies otherwise. Results
// mostly pass through Deliver, which hands the value over or frees it. This mutex covers table
// building for all maps; finished tables are read without it.
std::mutex g_resolveMutex;

bool IsNumericBase(VARTYPE base) {
    switch (base) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_I8: case VT_UI8:
    case VT_INT: case VT_UINT: case VT_R4: case VT_R8: case VT_DATE: case VT_BOOL: case VT_ERROR:
        return true;
    default:
        return false;
    }
}

// The default of 4 is right only for types that IsNumericBase accepts, so ask that first, as
// Compatible does.
size_t NumericSize(VARTYPE base) {
    switch (base) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: return 8;
    default: return 4;
    }
}

// Whether a C++ parameter can stand for a declared VTS_ parameter.
bool Compatible(unsigned char decl, const ParamSig& s) {
    // The 0x40 bit marks a by-reference parameter and the rest is the VARTYPE: VTS_PI4 is 0x43, so
    // byref with base 3, VT_I4.
    bool byref = decl & VT_MFCBYREF;
    VARTYPE base = decl & ~VT_MFCBYREF;
    if (!byref) {
        // Width does not matter by value, because ArgValue casts the number to the member's own
        // type.
        if (IsNumericBase(base)) return s.cat == ParamSig::Number;
        switch (base) {
        case VT_CY: return s.cat == ParamSig::Currency;
        case VT_BSTR: return s.cat == ParamSig::Text;
        case VT_VARIANT: return s.cat == ParamSig::Variant;
        case VT_DISPATCH: return s.cat == ParamSig::Dispatch;
        case VT_UNKNOWN: return s.cat == ParamSig::Unknown;
        default: return false;
        }
    }
    if (s.cat != ParamSig::Pointer) return false;
    // Through a pointer the member accesses the variable directly, so the pointee must have
    // exactly the declared size.
    if (IsNumericBase(base)) return s.pointee == ParamSig::Number && s.size == NumericSize(base);
    switch (base) {
    case VT_CY: return s.pointee == ParamSig::Currency;
    case VT_BSTR: return s.pointee == ParamSig::Text;
    case VT_VARIANT: return s.pointee == ParamSig::Variant;
    case VT_DISPATCH: return s.pointee == ParamSig::Dispatch;
    case VT_UNKNOWN: return s.pointee == ParamSig::Unknown;
    default: return false;
    }
}

bool SignatureMatches(const char* params, const ParamSig* sig, size_t arity, bool hasValue, VARTYPE vt) {
    size_t n = std::strlen(params);
    // A setter takes one more parameter than the string lists: with two index parameters its arity
    // must be 3, a getter's 2.
    if (arity != n + (hasValue ? 1 : 0)) return false;
    for (size_t i = 0; i < n; ++i)
        if (!Compatible(static_cast<unsigned char>(params[i]), sig[i])) return false;
    if (hasValue && vt != VT_EMPTY && !Compatible(static_cast<unsigned char>(vt), sig[n])) return false;
    return true;
}

// A map entry whose declared types its C++ member cannot take would read or write
// the wrong amount of memory: such an entry is left out of the tables.
bool EntryIsSound(const Entry& e) {
    switch (e.kind) {
    case Kind::DefValue:
        return true;
    case Kind::Method:
        return SignatureMatches(e.params, e.getSig, e.getArity, false, VT_EMPTY);
    case Kind::Property:
        // A property bound to a member variable has no getSig. Its get thunk copies the variable
        // and uses no argument slot, so there is nothing to check here.
        if (e.get && e.getSig && !SignatureMatches(e.params, e.getSig, e.getArity, false, VT_EMPTY)) return false;
        if (e.set && e.setSig && !SignatureMatches(e.params, e.setSig, e.setArity, true, e.vt)) return false;
        return true;
    }
    return false;
}

QString Fold(const char16_t* s) { return QString::fromUtf16(s).toCaseFolded(); }

} // namespace

// The binary search depends on Resolve having sorted byId and kept its ids unique.
const Entry* Map::Resolved::Find(DISPID id) const {
    auto it = std::lower_bound(byId.begin(), byId.end(), id, [](const ById& a, DISPID b) { return a.id < b; });
    return it != byId.end() && it->id == id ? it->entry : nullptr;
}

const Map::Resolved& Map::Resolve() const {
    // The acquire pairs with the release store at the end, so a thread that sees the pointer also
    // sees the filled tables.
    if (const Resolved* r = resolved.load(std::memory_order_acquire)) return *r;
    // The mutex is not recursive: a pfnGetBaseMap function called during the walk must not call
    // Resolve itself.
    std::lock_guard<std::mutex> lock(g_resolveMutex);
    // Another thread may have built the tables while this one waited. The lock already gives the
    // ordering, so a relaxed load is enough.
    if (const Resolved* r = resolved.load(std::memory_order_relaxed)) return *r;

    auto* r = new Resolved;
    const Entry* defValue = nullptr;
    int depth = 0;
    // A map chain deeper than any class hierarchy means a map names itself as its base.
    for (const Map* m = this; m && depth < 64; m = m->pfnGetBaseMap ? m->pfnGetBaseMap() : nullptr, ++depth) {
        for (size_t k = 0; k < m->count; ++k) {
            const Entry& e = m->entries[k];
            if (e.kind == Kind::DefValue) {
                // The walk starts at the most derived map, so the first default-value entry
                // overrides those of the bases.
                if (!defValue) defValue = &e;
                continue;
            }
            if (!EntryIsSound(e)) {
                std::fprintf(stderr, "dispatch map: member %s dropped: its declared types do not match its C++ signature\n",
                             QString::fromUtf16(e.name).toUtf8().constData());
                continue;
            }
            // The third entry (k = 2) of the direct base map (depth 1) gets 0x00010003. Adding 1
            // keeps the first entry of the object's own map off 0, which is DISPID_VALUE.
            // Default-value and dropped entries still use up their k, so the ids of the others do
            // not shift.
            DISPID id = e.dispid != DISPID_UNKNOWN ? e.dispid : DISPID(MAKELONG(k + 1, depth));
            // When an id is already taken, the more derived entry keeps it, and the name added
            // below then leads to that entry.
            if (std::none_of(r->byId.begin(), r->byId.end(), [&](const Resolved::ById& b) { return b.id == id; }))
                r->byId.push_back({id, &e});
            r->byName.emplace(Fold(e.name), id);   // keeps the first (most derived) one
        }
        if (!m->pfnGetBaseMap) break;
    }
    // A member with the explicit id DISPID_VALUE takes precedence over any default-value entry.
    if (defValue && std::none_of(r->byId.begin(), r->byId.end(), [](const Resolved::ById& b) { return b.id == DISPID_VALUE; })) {
        DISPID target = DISPID_UNKNOWN;
        if (defValue->name) {
            auto it = r->byName.find(Fold(defValue->name));
            if (it != r->byName.end()) target = it->second;
        } else {
            target = defValue->dispid;
        }
        for (const Resolved::ById& b : r->byId)
            if (b.id == target) {
                // The push may reallocate the vector this loop is walking, so the break has to
                // follow at once.
                r->byId.push_back({DISPID_VALUE, b.entry});
                break;
            }
    }
    std::sort(r->byId.begin(), r->byId.end(), [](const Resolved::ById& a, const Resolved::ById& b) { return a.id < b.id; });
    // Publish only after sorting, since readers take no lock. Nothing here frees the tables, so
    // returned references stay valid.
    resolved.store(r, std::memory_order_release);
    return *r;
}

namespace {
HRESULT PrepareOne(VARTYPE base, bool byref, VARIANT* arg, ArgSlot& slot) {
    // Only a VARIANT parameter can receive the "not supplied" marker; for other types it means a
    // required argument was left out.
    if (arg->vt == VT_ERROR && arg->scode == DISP_E_PARAMNOTFOUND && base != VT_VARIANT)
        return DISP_E_PARAMNOTOPTIONAL;
    if (!byref) {
        if (base == VT_VARIANT) {
            // This is a shallow copy, as is the exact match below. The slot's owned flag stays
            // false, so its destructor leaves the caller's strings and interfaces alone.
            slot.value = (arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal) ? *arg->pvarVal : *arg;
            return S_OK;
        }
        if (arg->vt == base) {
            slot.value = *arg;
            return S_OK;
        }
    } else {
        if (arg->vt == (base | VT_BYREF)) {
            slot.ref = arg->byref;
            return slot.ref ? S_OK : DISP_E_TYPEMISMATCH;
        }
        if (arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal) {
            VARIANT* inner = arg->pvarVal;
            if (base == VT_VARIANT) {
                slot.ref = inner;
                return S_OK;
            }
            if (inner->vt == base) {
                // The value members of a VARIANT's union share one address, so &llVal serves for
                // every base type. The member writes straight into the caller's variant, whose vt
                // already fits.
                slot.ref = &inner->llVal;
                return S_OK;
            }
        }
        if (base == VT_VARIANT) {
            // Passed by value: the member works on a copy.
            HRESULT hr = VariantCopy(&slot.value, arg);
            if (FAILED(hr)) return hr;
            slot.owned = true;
            slot.ref = &slot.value;
            return S_OK;
        }
    }
    // No direct match was found, so the slot gets a converted value of its own. For a by-reference
    // parameter, what the member stores there is discarded with the slot.
    HRESULT hr = VariantChangeType(&slot.value, arg, 0, base);
    if (FAILED(hr)) return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
    slot.owned = true;
    if (byref) slot.ref = &slot.value.llVal;
    return S_OK;
}
} // namespace

// The caller provides nParams slots, plus one for a put. Slots filled before a failure are
// released by their own destructors.
HRESULT PrepareArgs(const char* params, size_t nParams, DISPPARAMS* dp, ArgSlot* argSlots, UINT* argErr, bool forPut,
                    VARTYPE putType) {
    UINT cArgs = dp ? dp->cArgs : 0;
    UINT cNamed = dp ? dp->cNamedArgs : 0;
    if (cArgs && !dp->rgvarg) return E_INVALIDARG;
    if (forPut) {
        if (cArgs == 0) return DISP_E_BADPARAMCOUNT;
        // The value of a put may come unnamed or named DISPID_PROPERTYPUT; no other named argument
        // is accepted.
        if (cNamed > 1 || (cNamed == 1 && (!dp->rgdispidNamedArgs || dp->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)))
            return DISP_E_NONAMEDARGS;
    } else if (cNamed) {
        return DISP_E_NONAMEDARGS;
    }
    UINT positional = cArgs - (forPut ? 1 : 0);
    if (positional > nParams) return DISP_E_BADPARAMCOUNT;
    for (size_t i = 0; i < nParams; ++i) {
        unsigned char decl = static_cast<unsigned char>(params[i]);
        bool byref = decl & VT_MFCBYREF;
        VARTYPE base = decl & ~VT_MFCBYREF;
        ArgSlot& slot = argSlots[i];
        if (i >= positional) {
            if (base != VT_VARIANT) return DISP_E_BADPARAMCOUNT;
            slot.value.vt = VT_ERROR;   // a missing optional argument
            slot.value.scode = DISP_E_PARAMNOTFOUND;
            if (byref) slot.ref = &slot.value;
            continue;
        }
        // rgvarg holds the arguments last first. In a put with two index parameters cArgs is 3, so
        // they are at 2 and 1 and the value is at 0.
        UINT index = cArgs - 1 - UINT(i);
        HRESULT hr = PrepareOne(base, byref, &dp->rgvarg[index], slot);
        if (FAILED(hr)) {
            if (argErr) *argErr = index;
            return hr;
        }
    }
    if (forPut) {
        HRESULT hr = PrepareOne(putType, false, &dp->rgvarg[0], argSlots[nParams]);
        if (FAILED(hr)) {
            if (argErr) *argErr = 0;
            return hr;
        }
    }
    return S_OK;
}

// Fractions are cut toward zero. VT_BOOL is read as a short, so VARIANT_TRUE gives -1, and a
// VT_UI8 above the signed range comes out negative with its bits kept.
int64_t IntegerOf(const VARIANT& v) {
    switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_UI1: return v.bVal;
    case VT_I2: case VT_BOOL: return v.iVal;
    case VT_UI2: return v.uiVal;
    case VT_I4: case VT_INT: case VT_ERROR: return v.lVal;
    case VT_UI4: case VT_UINT: return v.ulVal;
    case VT_I8: case VT_UI8: return v.llVal;
    case VT_R4: return int64_t(v.fltVal);
    case VT_R8: case VT_DATE: return int64_t(v.dblVal);
    case VT_CY: return v.cyVal.int64 / 10000;
    default: return 0;
    }
}

// VT_UI8 has its own case because going through IntegerOf would turn large values negative.
// Currency is scaled by 10000: a stored 12345 gives 1.2345.
double RealOf(const VARIANT& v) {
    switch (v.vt) {
    case VT_R4: return v.fltVal;
    case VT_R8: case VT_DATE: return v.dblVal;
    case VT_CY: return double(v.cyVal.int64) / 10000.0;
    case VT_UI8: return double(v.ullVal);
    default: return double(IntegerOf(v));
    }
}

namespace {
// Converts a finished value into the declared type and hands it to out (or frees it).
HRESULT Deliver(VARTYPE vt, VARIANT& v, VARIANT* out) {
    // The conversion runs even when out is null, so a result that cannot be converted still fails
    // the call. VT_VARIANT keeps whatever type the value has.
    if (vt != VT_VARIANT && vt != VT_EMPTY && v.vt != vt) {
        HRESULT hr = VariantChangeType(&v, &v, 0, vt);
        if (FAILED(hr)) {
            VariantClear(&v);
            return hr;
        }
    }
    // The assignment moves ownership to out without clearing what out held before. With no taker,
    // the value must be freed here or its string or reference would leak.
    if (out && vt != VT_EMPTY)
        *out = v;
    else
        VariantClear(&v);
    return S_OK;
}
} // namespace

HRESULT StoreNumber(VARTYPE vt, double d, int64_t i, bool isFloat, VARIANT* out) {
    // Leaving early is possible because a number owns nothing; the functions that take over a BSTR
    // or a reference must reach Deliver instead.
    if (!out || vt == VT_EMPTY) return S_OK;
    if (!isFloat) {
        switch (vt) {   // the common cases, straight
        case VT_I4: case VT_INT: out->vt = vt; out->lVal = LONG(i); return S_OK;
        case VT_I2: out->vt = vt; out->iVal = SHORT(i); return S_OK;
        // Any nonzero result becomes VARIANT_TRUE, so a BOOL member returning 1 answers -1.
        case VT_BOOL: out->vt = vt; out->boolVal = i ? VARIANT_TRUE : VARIANT_FALSE; return S_OK;
        case VT_UI1: out->vt = vt; out->bVal = BYTE(i); return S_OK;
        case VT_ERROR: out->vt = vt; out->scode = SCODE(i); return S_OK;
        default: break;
        }
    }
    VARIANT v;
    VariantInit(&v);
    if (isFloat) {
        v.vt = VT_R8;
        v.dblVal = d;
    } else if (vt == VT_VARIANT && i >= INT32_MIN && i <= INT32_MAX) {
        // A VT_VARIANT result keeps the type chosen here: 5 goes out as VT_I4, 3000000000 as
        // VT_I8.
        v.vt = VT_I4;
        v.lVal = LONG(i);
    } else {
        v.vt = VT_I8;
        v.llVal = i;
    }
    return Deliver(vt, v, out);
}

HRESULT StoreText(VARTYPE vt, const char16_t* s, int len, VARIANT* out) {
    if (!out || vt == VT_EMPTY) return S_OK;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    // A negative len means s ends at its null character; an explicit length also keeps embedded
    // nulls.
    v.bstrVal = len < 0 ? SysAllocString(s) : SysAllocStringLen(s, UINT(len));
    // A null s legitimately gives a null BSTR; only a failed copy of real text is an error.
    if (s && !v.bstrVal) return E_OUTOFMEMORY;
    return Deliver(vt, v, out);
}

// Takes ownership of b on every path, including a failed conversion or a null out, so the caller
// must not free it.
HRESULT StoreOwnedBstr(VARTYPE vt, BSTR b, VARIANT* out) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = b;
    return Deliver(vt, v, out);
}

// Takes over the reference the caller holds: there is no AddRef here, and Deliver passes it on or
// releases it.
HRESULT StoreInterface(VARTYPE vt, IUnknown* p, bool isDispatch, VARIANT* out) {
    VARIANT v;
    VariantInit(&v);
    v.vt = isDispatch ? VT_DISPATCH : VT_UNKNOWN;
    v.punkVal = p;
    return Deliver(vt, v, out);
}

HRESULT StoreVariant(VARTYPE vt, VARIANT& v, VARIANT* out) { return Deliver(vt, v, out); }

HRESULT StoreCy(VARTYPE vt, CY cy, VARIANT* out) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_CY;
    v.cyVal = cy;
    return Deliver(vt, v, out);
}

void ThrowSetNotSupported() { AfxThrowOleDispatchExceptionSC(CTL_E_SETNOTSUPPORTED, u"The property is read-only"); }
void ThrowGetNotSupported() { AfxThrowOleDispatchExceptionSC(CTL_E_GETNOTSUPPORTED, u"The property is write-only"); }

std::vector<QString> ParamNamesOf(const Entry& e) {
    if (!e.paramNames) return {};
    std::vector<QString> names;
    // Skipping empty parts makes repeated spaces count as one, as the compile-time check does, so
    // names and parameters stay in step.
    for (const QString& n : QString::fromLatin1(e.paramNames).split(u' ', Qt::SkipEmptyParts)) names.push_back(n);
    return names;
}

namespace {
// Maps register from static initializers in different source files, whose order is not fixed. A
// function-local vector is constructed on first use, whichever runs first.
std::vector<RegisteredMap>& Registry() {
    static std::vector<RegisteredMap> maps;
    return maps;
}
} // namespace

const std::vector<RegisteredMap>& RegisteredMaps() { return Registry(); }

// The return value lets BEGIN_DISPATCH_MAP register through a constant's initializer. The strings
// are kept as pointers, so they must outlive the registry, and no lock guards the list.
bool RegisterMap(const char* className, const char* file, const Map* (*pfnGetMap)()) {
    Registry().push_back({className, file, pfnGetMap});
    return true;
}

} // namespace marlo::disp
