// Dispatch maps: the declarative list of the automation members of a CCmdTarget
// class, in the familiar macro form:
//
//   class CPoint3 : public CCmdTarget {
//       DECLARE_DISPATCH_MAP()
//       long GetX();  void SetX(long x);
//       BOOL MoveBy(long dx, const VARIANT& dy);   // dy optional
//   };
//   BEGIN_DISPATCH_MAP(CPoint3, CCmdTarget)
//       DISP_PROPERTY_EX(CPoint3, "X", GetX, SetX, VT_I4)
//       DISP_FUNCTION(CPoint3, "MoveBy", MoveBy, VT_BOOL, VTS_I4 VTS_VARIANT, "dx dy")
//       DISP_PROPERTY_EX_ID(CPoint3, "Count", 7, GetCount, SetNotSupported, VT_I2)
//       DISP_DEFVALUE(CPoint3, "X")
//   END_DISPATCH_MAP()
//
// Members are bound at compile time: each entry carries a small thunk generated
// for that member, which converts the arguments to the declared VTS_ types and
// the C++ result to the declared VARIANT type. Besides member functions, an entry
// may name a captureless lambda taking the object first:
//   DISP_FUNCTION_L(CPoint3, "Twice", ([](CPoint3* p, long v) { return 2 * v; }), VT_I4, VTS_I4)
//
// Parameter names: an entry with parameters names them after its VTS_ string, in one text
// of identifiers separated by spaces ("dx dy" above). The count is checked when the map
// compiles; clients see the names (D-Bus introspection, the object-model reference). The
// value of a property put is named "value".
//
// Identifiers: an entry without an explicit id gets one from its position: the
// low word is its index in its own map plus 1 (the default-value entry counts),
// the high word the number of base maps between the object's class and the map
// that declares the entry. GetIDsOfNames searches names without regard to case,
// the class's own map first, then its base maps.
//
// Arguments (declared with the VTS_ strings): by-value arguments are converted
// to the declared type (DISP_E_TYPEMISMATCH / DISP_E_OVERFLOW name the argument
// through puArgErr); a missing trailing VTS_VARIANT argument arrives as VT_ERROR
// with DISP_E_PARAMNOTFOUND; by-reference arguments (VTS_P...) point into the
// caller's variable, so what the member stores there goes back to the caller.
// C++ parameter types per declared type: numbers (short, long, LONG, BOOL, BYTE,
// float, double, DATE, SCODE ...), LPCTSTR / BSTR / CString for VTS_BSTR (a null
// BSTR arrives as "" through LPCTSTR), const VARIANT& for VTS_VARIANT,
// LPDISPATCH / LPUNKNOWN (borrowed), and pointers of the declared size for VTS_P...
// Results: numbers, BOOL (VARIANT_TRUE/FALSE), BSTR (ownership passes to the
// caller), CString, LPDISPATCH / LPUNKNOWN (with the reference the member added),
// VARIANT (moved to the caller), CY.
//
// A member reports a failure to its client by throwing COleDispatchException
// (AfxThrowOleDispatchException) or COleException: Invoke answers DISP_E_EXCEPTION
// with the EXCEPINFO filled. A put on a property whose setter is SetNotSupported
// answers DISP_E_EXCEPTION with scode CTL_E_SETNOTSUPPORTED (a get through
// GetNotSupported: CTL_E_GETNOTSUPPORTED).
#pragma once
#include "platform/automation/OleInterfaces.h"
#include "platform/foundation/CString.h"

#include <atomic>
#include <tuple>
#include <type_traits>
#include <utility>

class CCmdTarget;

// Parameter type strings: one character per parameter, its VARTYPE, with 0x40
// added for a by-reference parameter.
#define VT_MFCBYREF 0x40
#define VTS_NONE ""
#define VTS_I2 "\x02"
#define VTS_I4 "\x03"
#define VTS_R4 "\x04"
#define VTS_R8 "\x05"
#define VTS_CY "\x06"
#define VTS_DATE "\x07"
#define VTS_WBSTR "\x08"
#define VTS_BSTR VTS_WBSTR
#define VTS_DISPATCH "\x09"
#define VTS_SCODE "\x0A"
#define VTS_BOOL "\x0B"
#define VTS_VARIANT "\x0C"
#define VTS_UNKNOWN "\x0D"
#define VTS_I1 "\x10"
#define VTS_UI1 "\x11"
#define VTS_UI2 "\x12"
#define VTS_UI4 "\x13"
#define VTS_I8 "\x14"
#define VTS_UI8 "\x15"
#define VTS_PI2 "\x42"
#define VTS_PI4 "\x43"
#define VTS_PR4 "\x44"
#define VTS_PR8 "\x45"
#define VTS_PCY "\x46"
#define VTS_PDATE "\x47"
#define VTS_PBSTR "\x48"
#define VTS_PDISPATCH "\x49"
#define VTS_PSCODE "\x4A"
#define VTS_PBOOL "\x4B"
#define VTS_PVARIANT "\x4C"
#define VTS_PUNKNOWN "\x4D"
#define VTS_PI1 "\x50"
#define VTS_PUI1 "\x51"
#define VTS_PUI2 "\x52"
#define VTS_PUI4 "\x53"
#define VTS_PI8 "\x54"
#define VTS_PUI8 "\x55"

namespace marlo::disp {

// One argument as the thunk hands it to the member: a VARIANT of the declared
// type (owned when conversion made a new value) or, for a by-reference
// parameter, the address the member writes through.
struct ArgSlot {
    VARIANT value;
    void* ref = nullptr;
    bool owned = false;
    ArgSlot() { VariantInit(&value); }
    ~ArgSlot() { if (owned) VariantClear(&value); }
    ArgSlot(const ArgSlot&) = delete;
    ArgSlot& operator=(const ArgSlot&) = delete;
};

// What the C++ side of a parameter is, for checking it against its VTS_ type.
struct ParamSig {
    enum Cat : uint8_t { Number, Currency, Text, Variant, Dispatch, Unknown, Pointer } cat;
    uint8_t size;       // Number: the value's size; Pointer: the pointee's size
    uint8_t pointee;    // Pointer: Number, Currency, Text (BSTR*), Variant, Dispatch, Unknown
};

struct Entry;
using Thunk = HRESULT (*)(CCmdTarget* self, const Entry& e, DISPPARAMS* dp, VARIANT* result, UINT* argErr);

enum class Kind : uint8_t { Method, Property, DefValue };

struct Entry {
    LPCTSTR name;            // external name; for a DefValue entry the member it names, or null
    DISPID dispid;           // DISPID_UNKNOWN: from the entry's position
    const char* params;      // VTS_ string of the (index) parameters
    VARTYPE vt;              // result type of a method, type of a property
    Kind kind;
    Thunk get;               // method call or property get; null: not readable
    Thunk set;               // property put; null: read-only
    const ParamSig* getSig;  // C++ parameters of get / set, for the consistency check
    uint8_t getArity;
    const ParamSig* setSig;
    uint8_t setArity;
    const char* paramNames = nullptr;   // the (index) parameters' names, separated by spaces
};

// The names of an entry's parameters, one per VTS_ byte; a map without names gives none.
std::vector<QString> ParamNamesOf(const Entry& e);

struct Map;

// The dispatch maps of the program, by class name, in the order they registered: each
// BEGIN_DISPATCH_MAP enters its class when the program starts.
struct RegisteredMap {
    const char* className;
    const char* file;   // the source file that declares the map
    const Map* (*pfnGetMap)();
};
const std::vector<RegisteredMap>& RegisteredMaps();
bool RegisterMap(const char* className, const char* file, const Map* (*pfnGetMap)());

// Checks, while the map compiles, that a text of parameter names holds one identifier per
// parameter: a wrong count or a name that is no identifier does not compile.
consteval const char* ParamNames(const char*) { return nullptr; }
consteval const char* ParamNames(const char* params, const char* names) {
    size_t count = 0;
    while (params[count]) ++count;
    size_t words = 0;
    bool inWord = false;
    for (const char* c = names; *c; ++c) {
        const bool letter = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || *c == '_';
        const bool digit = *c >= '0' && *c <= '9';
        if (*c == ' ') {
            inWord = false;
        } else if (!letter && !digit) {
            throw "a parameter name is an identifier";
        } else if (!inWord) {
            if (digit) throw "a parameter name does not start with a digit";
            inWord = true;
            ++words;
        }
    }
    if (words != count) throw "one name for each parameter of the entry";
    return names;
}

// A class's map: its entries and the way to its base class's map. The lookup
// tables over the whole chain are built on first use.
struct Map {
    const Map* (*pfnGetBaseMap)();
    const Entry* entries;
    size_t count;
    struct Resolved;
    const Resolved& Resolve() const;
    mutable std::atomic<const Resolved*> resolved{nullptr};
};

struct Map::Resolved {
    struct ById {
        DISPID id;
        const Entry* entry;
    };
    std::vector<ById> byId;                  // sorted by id; DISPID_VALUE aliases the default member
    std::unordered_map<QString, DISPID> byName;   // case-folded name -> id
    const Entry* Find(DISPID id) const;
};

// Names to identifiers over a map chain (case-insensitive; named arguments are not known).
HRESULT GetIDsOfNames(const Map& map, LPOLESTR* rgszNames, UINT cNames, DISPID* rgDispId);

// ---- shared (non-template) parts of the thunks

// Checks and converts the arguments of a call with the given VTS_ parameters into
// argSlots. For a put, the last argument (the value, rgvarg[0]) goes into
// argSlots[nParams] converted to putType.
HRESULT PrepareArgs(const char* params, size_t nParams, DISPPARAMS* dp, ArgSlot* argSlots, UINT* argErr,
                    bool forPut, VARTYPE putType);
HRESULT StoreNumber(VARTYPE vt, double d, int64_t i, bool isFloat, VARIANT* out);
HRESULT StoreText(VARTYPE vt, const char16_t* s, int len, VARIANT* out);
HRESULT StoreOwnedBstr(VARTYPE vt, BSTR b, VARIANT* out);
HRESULT StoreInterface(VARTYPE vt, IUnknown* p, bool isDispatch, VARIANT* out);
HRESULT StoreVariant(VARTYPE vt, VARIANT& v, VARIANT* out);
HRESULT StoreCy(VARTYPE vt, CY cy, VARIANT* out);
[[noreturn]] void ThrowSetNotSupported();
[[noreturn]] void ThrowGetNotSupported();
int64_t IntegerOf(const VARIANT& v);
double RealOf(const VARIANT& v);

// ---- parameter types

template <class T> constexpr ParamSig SigOf() {
    using D = std::remove_cvref_t<T>;
    if constexpr (std::is_arithmetic_v<D>)
        return {ParamSig::Number, uint8_t(sizeof(D)), 0};
    else if constexpr (std::is_same_v<D, CY>)
        return {ParamSig::Currency, uint8_t(sizeof(D)), 0};
    else if constexpr (std::is_same_v<D, CString> || std::is_same_v<D, const char16_t*> ||
                       std::is_same_v<D, char16_t*>)
        return {ParamSig::Text, 0, 0};
    else if constexpr (std::is_same_v<D, VARIANT> || std::is_base_of_v<VARIANT, D> ||
                       std::is_same_v<D, const VARIANT*>)
        return {ParamSig::Variant, 0, 0};
    else if constexpr (std::is_same_v<D, IDispatch*>)
        return {ParamSig::Dispatch, 0, 0};
    else if constexpr (std::is_same_v<D, IUnknown*>)
        return {ParamSig::Unknown, 0, 0};
    else if constexpr (std::is_pointer_v<D>) {
        using P = std::remove_pointer_t<D>;
        if constexpr (std::is_arithmetic_v<P>)
            return {ParamSig::Pointer, uint8_t(sizeof(P)), ParamSig::Number};
        else if constexpr (std::is_same_v<P, CY>)
            return {ParamSig::Pointer, uint8_t(sizeof(P)), ParamSig::Currency};
        else if constexpr (std::is_same_v<P, BSTR>)
            return {ParamSig::Pointer, uint8_t(sizeof(P)), ParamSig::Text};
        else if constexpr (std::is_same_v<P, VARIANT>)
            return {ParamSig::Pointer, uint8_t(sizeof(P)), ParamSig::Variant};
        else if constexpr (std::is_same_v<P, IDispatch*>)
            return {ParamSig::Pointer, uint8_t(sizeof(P)), ParamSig::Dispatch};
        else if constexpr (std::is_same_v<P, IUnknown*>)
            return {ParamSig::Pointer, uint8_t(sizeof(P)), ParamSig::Unknown};
        else
            static_assert(sizeof(P) == 0, "unsupported by-reference parameter type in a dispatch map");
    } else
        static_assert(sizeof(D) == 0, "unsupported parameter type in a dispatch map");
    return {ParamSig::Number, 0, 0};
}

template <class... A> struct SigTable {
    static constexpr ParamSig table[sizeof...(A) ? sizeof...(A) : 1] = {SigOf<A>()...};
};
template <> struct SigTable<> {
    static constexpr ParamSig table[1] = {{ParamSig::Number, 0, 0}};
};

// The value a member receives for one parameter.
template <class T> decltype(auto) ArgValue(ArgSlot& s) {
    using D = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<D, bool>)
        return s.value.vt == VT_BOOL ? s.value.boolVal != 0 : IntegerOf(s.value) != 0;
    else if constexpr (std::is_integral_v<D>) {
        // BOOL members get TRUE/FALSE; a VARIANT_BOOL (short) member keeps -1/0.
        if (s.value.vt == VT_BOOL && sizeof(D) != sizeof(VARIANT_BOOL)) return D(s.value.boolVal != 0);
        return D(IntegerOf(s.value));
    } else if constexpr (std::is_floating_point_v<D>)
        return D(RealOf(s.value));
    else if constexpr (std::is_same_v<D, CY>)
        return s.value.cyVal;
    else if constexpr (std::is_same_v<D, CString>)
        return CString(s.value.bstrVal ? s.value.bstrVal : u"", int(SysStringLen(s.value.bstrVal)));
    else if constexpr (std::is_same_v<D, const char16_t*>)
        return static_cast<const char16_t*>(s.value.bstrVal ? s.value.bstrVal : u"");
    else if constexpr (std::is_same_v<D, char16_t*>)
        return s.value.bstrVal;
    else if constexpr (std::is_same_v<D, VARIANT>)
        return static_cast<const VARIANT&>(s.value);
    else if constexpr (std::is_base_of_v<VARIANT, D>)
        return static_cast<const D&>(s.value);
    else if constexpr (std::is_same_v<D, const VARIANT*>)
        return static_cast<const VARIANT*>(&s.value);
    else if constexpr (std::is_same_v<D, IDispatch*>)
        return s.value.pdispVal;
    else if constexpr (std::is_same_v<D, IUnknown*>)
        return s.value.punkVal;
    else
        return static_cast<D>(s.ref);
}

// ---- what a bound member is

// A bound member's object class, result and parameters.
template <class C, class R, bool member, class... A> struct BoundSignature {
    using Class = C;
    using Ret = R;
    using Args = std::tuple<A...>;
    static constexpr size_t arity = sizeof...(A);
    static constexpr bool isMember = member;
    static constexpr const ParamSig* sig = SigTable<A...>::table;
};

template <class F> struct FnTraits;
template <class R, class C, class... A> struct FnTraits<R (C::*)(A...)> : BoundSignature<C, R, true, A...> {};
template <class R, class C, class... A> struct FnTraits<R (C::*)(A...) const> : FnTraits<R (C::*)(A...)> {};
template <class R, class C, class... A> struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (C::*)(A...)> {};
template <class R, class C, class... A> struct FnTraits<R (*)(C*, A...)> : BoundSignature<C, R, false, A...> {};

// A lambda: the traits of its call operator, with the object as first parameter.
template <class L> struct LambdaTraits;
template <class L, class R, class C, class... A>
struct LambdaTraits<R (L::*)(C*, A...) const> : BoundSignature<C, R, false, A...> {};

template <class FT, bool isClass = std::is_class_v<FT>> struct TraitsOf {
    using type = FnTraits<FT>;
};
template <class FT> struct TraitsOf<FT, true> {
    using type = LambdaTraits<decltype(&FT::operator())>;
};

template <auto F> struct Bound {
    using FT = decltype(F);
    using Traits = typename TraitsOf<FT>::type;
    using Class = typename Traits::Class;
    using Ret = typename Traits::Ret;
    template <size_t I> using Arg = std::tuple_element_t<I, typename Traits::Args>;

    template <class... V> static Ret Call(Class* obj, V&&... v) {
        if constexpr (Traits::isMember)
            return (obj->*F)(std::forward<V>(v)...);
        else
            return F(obj, std::forward<V>(v)...);
    }
};

// Stores a member's C++ result as the declared VARIANT type.
template <class R> HRESULT StoreResult(VARTYPE vt, R&& r, VARIANT* out) {
    using D = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<D, bool>)
        return StoreNumber(vt, r ? 1 : 0, r ? 1 : 0, false, out);
    else if constexpr (std::is_integral_v<D>)
        return StoreNumber(vt, double(r), int64_t(r), false, out);
    else if constexpr (std::is_floating_point_v<D>)
        return StoreNumber(vt, double(r), 0, true, out);
    else if constexpr (std::is_same_v<D, CY>)
        return StoreCy(vt, r, out);
    else if constexpr (std::is_same_v<D, char16_t*>)
        return StoreOwnedBstr(vt, r, out);
    else if constexpr (std::is_same_v<D, const char16_t*>)
        return StoreText(vt, r, -1, out);
    else if constexpr (std::is_same_v<D, CString>)
        return StoreText(vt, r.GetString(), r.GetLength(), out);
    else if constexpr (std::is_same_v<D, IDispatch*>)
        return StoreInterface(vt, r, true, out);
    else if constexpr (std::is_same_v<D, IUnknown*>)
        return StoreInterface(vt, r, false, out);
    else if constexpr (std::is_same_v<D, VARIANT> || std::is_base_of_v<VARIANT, D>) {
        VARIANT v;
        if constexpr (std::is_const_v<std::remove_reference_t<R>> || std::is_lvalue_reference_v<R>) {
            VariantInit(&v);
            HRESULT hr = VariantCopy(&v, &r);
            if (FAILED(hr)) return hr;
        } else {
            v = static_cast<const VARIANT&>(r);   // a returned value is taken over
            VariantInit(static_cast<VARIANT*>(&r));
        }
        return StoreVariant(vt, v, out);
    } else
        static_assert(sizeof(D) == 0, "unsupported result type in a dispatch map");
}

template <auto F, size_t... I>
HRESULT CallWithSlots(CCmdTarget* self, VARTYPE vt, ArgSlot* argSlots, VARIANT* result, std::index_sequence<I...>) {
    using B = Bound<F>;
    auto* obj = static_cast<typename B::Class*>(self);
    if constexpr (std::is_void_v<typename B::Ret>) {
        B::Call(obj, ArgValue<typename B::template Arg<I>>(argSlots[I])...);
        return S_OK;
    } else {
        return StoreResult(vt, B::Call(obj, ArgValue<typename B::template Arg<I>>(argSlots[I])...), result);
    }
}

// Method call or property get.
template <auto F> HRESULT GetThunk(CCmdTarget* self, const Entry& e, DISPPARAMS* dp, VARIANT* result, UINT* argErr) {
    constexpr size_t N = Bound<F>::Traits::arity;
    ArgSlot argSlots[N ? N : 1];
    HRESULT hr = PrepareArgs(e.params, N, dp, argSlots, argErr, false, VT_EMPTY);
    if (FAILED(hr)) return hr;
    return CallWithSlots<F>(self, e.vt, argSlots, result, std::make_index_sequence<N>{});
}

// Property put: the index parameters, then the value.
template <auto F> HRESULT SetThunk(CCmdTarget* self, const Entry& e, DISPPARAMS* dp, VARIANT*, UINT* argErr) {
    constexpr size_t N = Bound<F>::Traits::arity;
    static_assert(N >= 1, "a property setter takes the value as its last parameter");
    ArgSlot argSlots[N];
    HRESULT hr = PrepareArgs(e.params, N - 1, dp, argSlots, argErr, true, e.vt);
    if (FAILED(hr)) return hr;
    return CallWithSlots<F>(self, e.vt, argSlots, nullptr, std::make_index_sequence<N>{});
}

// A member variable exposed as a property.
template <auto PM> struct MemberOf;
template <class C, class T, T C::*PM> struct MemberOf<PM> {
    using Class = C;
    using Type = T;
};

template <auto PM> HRESULT MemberGetThunk(CCmdTarget* self, const Entry& e, DISPPARAMS* dp, VARIANT* result, UINT* argErr) {
    using M = MemberOf<PM>;
    ArgSlot none[1];
    HRESULT hr = PrepareArgs(e.params, 0, dp, none, argErr, false, VT_EMPTY);
    if (FAILED(hr)) return hr;
    typename M::Type copy = static_cast<typename M::Class*>(self)->*PM;
    return StoreResult(e.vt, std::move(copy), result);
}

template <auto PM> HRESULT MemberSetThunk(CCmdTarget* self, const Entry& e, DISPPARAMS* dp, VARIANT*, UINT* argErr) {
    using M = MemberOf<PM>;
    ArgSlot argSlots[1];
    HRESULT hr = PrepareArgs(e.params, 0, dp, argSlots, argErr, true, e.vt);
    if (FAILED(hr)) return hr;
    static_cast<typename M::Class*>(self)->*PM = ArgValue<typename M::Type>(argSlots[0]);
    return S_OK;
}

// A getter or setter that takes no part: CCmdTarget::GetNotSupported / SetNotSupported.
template <auto F> constexpr bool IsNotSupported() {
    using FT = decltype(F);
    if constexpr (std::is_member_function_pointer_v<FT>)
        return std::is_same_v<FT, void (CCmdTarget::*)()>;
    else
        return false;
}

template <auto F> constexpr Thunk MakeGet() {
    if constexpr (IsNotSupported<F>()) return nullptr; else return &GetThunk<F>;
}
template <auto F> constexpr Thunk MakeSet() {
    if constexpr (IsNotSupported<F>()) return nullptr; else return &SetThunk<F>;
}
template <auto F> constexpr const ParamSig* SigPtr() {
    if constexpr (IsNotSupported<F>()) return nullptr; else return Bound<F>::Traits::sig;
}
template <auto F> constexpr uint8_t Arity() {
    if constexpr (IsNotSupported<F>()) return 0; else return uint8_t(Bound<F>::Traits::arity);
}

template <auto F> Entry Method(LPCTSTR name, DISPID id, VARTYPE vtResult, const char* params, const char* names) {
    return {name, id, params, vtResult, Kind::Method, &GetThunk<F>, nullptr, Bound<F>::Traits::sig,
            uint8_t(Bound<F>::Traits::arity), nullptr, 0, names};
}

template <auto G, auto S> Entry Property(LPCTSTR name, DISPID id, VARTYPE vt, const char* params, const char* names) {
    return {name, id, params, vt, Kind::Property, MakeGet<G>(), MakeSet<S>(), SigPtr<G>(), Arity<G>(),
            SigPtr<S>(), Arity<S>(), names};
}

template <auto PM> Entry MemberProperty(LPCTSTR name, DISPID id, VARTYPE vt, bool readOnly) {
    static constexpr ParamSig sig[1] = {SigOf<typename MemberOf<PM>::Type>()};
    return {name, id, "", vt, Kind::Property, &MemberGetThunk<PM>, readOnly ? nullptr : &MemberSetThunk<PM>,
            nullptr, 0, sig, 1};
}

inline Entry DefValue(LPCTSTR target, DISPID targetId) {
    return {target, targetId, "", VT_EMPTY, Kind::DefValue, nullptr, nullptr, nullptr, 0, nullptr, 0};
}
} // namespace marlo::disp

typedef marlo::disp::Map AFX_DISPMAP;
typedef marlo::disp::Entry AFX_DISPMAP_ENTRY;

#define DECLARE_DISPATCH_MAP() \
public: \
    static const AFX_DISPMAP* GetThisDispatchMap(); \
    const AFX_DISPMAP* GetDispatchMap() const override;

#define MARLO_DISP_CAT2_(a, b) a##b
#define MARLO_DISP_CAT_(a, b) MARLO_DISP_CAT2_(a, b)
#define BEGIN_DISPATCH_MAP(theClass, baseClass) \
    namespace { \
    [[maybe_unused]] const bool MARLO_DISP_CAT_(dispatchMapRegistered_, __COUNTER__) = \
        marlo::disp::RegisterMap(#theClass, __FILE__, &theClass::GetThisDispatchMap); \
    } \
    const AFX_DISPMAP* theClass::GetDispatchMap() const { return theClass::GetThisDispatchMap(); } \
    const AFX_DISPMAP* theClass::GetThisDispatchMap() { \
        using TheBase_ = baseClass; \
        static const AFX_DISPMAP_ENTRY entries_[] = {

#define END_DISPATCH_MAP() \
        }; \
        static const AFX_DISPMAP map_{&TheBase_::GetThisDispatchMap, entries_, sizeof(entries_) / sizeof(entries_[0])}; \
        return &map_; \
    }

// The entries with parameters take their names last: DISP_FUNCTION(..., VTS_I4 VTS_BSTR, "count name").
#define MARLO_DISP_NAMES_(vtsParams, ...) marlo::disp::ParamNames(vtsParams __VA_OPT__(, ) __VA_ARGS__)
#define DISP_FUNCTION(theClass, szExternalName, pfnMember, vtRetVal, vtsParams, ...) \
    marlo::disp::Method<&theClass::pfnMember>(_T(szExternalName), DISPID_UNKNOWN, vtRetVal, vtsParams, \
                                              MARLO_DISP_NAMES_(vtsParams __VA_OPT__(, ) __VA_ARGS__)),
#define DISP_FUNCTION_ID(theClass, szExternalName, dispid, pfnMember, vtRetVal, vtsParams, ...) \
    marlo::disp::Method<&theClass::pfnMember>(_T(szExternalName), dispid, vtRetVal, vtsParams, \
                                              MARLO_DISP_NAMES_(vtsParams __VA_OPT__(, ) __VA_ARGS__)),
// A member given as a captureless lambda [](theClass* self, args...) { ... }.
#define DISP_FUNCTION_L(theClass, szExternalName, lambda, vtRetVal, vtsParams, ...) \
    marlo::disp::Method<lambda>(_T(szExternalName), DISPID_UNKNOWN, vtRetVal, vtsParams, \
                                MARLO_DISP_NAMES_(vtsParams __VA_OPT__(, ) __VA_ARGS__)),
#define DISP_FUNCTION_L_ID(theClass, szExternalName, dispid, lambda, vtRetVal, vtsParams, ...) \
    marlo::disp::Method<lambda>(_T(szExternalName), dispid, vtRetVal, vtsParams, \
                                MARLO_DISP_NAMES_(vtsParams __VA_OPT__(, ) __VA_ARGS__)),

#define DISP_PROPERTY(theClass, szExternalName, memberName, vtPropType) \
    marlo::disp::MemberProperty<&theClass::memberName>(_T(szExternalName), DISPID_UNKNOWN, vtPropType, false),
#define DISP_PROPERTY_ID(theClass, szExternalName, dispid, memberName, vtPropType) \
    marlo::disp::MemberProperty<&theClass::memberName>(_T(szExternalName), dispid, vtPropType, false),
#define DISP_PROPERTY_EX(theClass, szExternalName, pfnGet, pfnSet, vtPropType) \
    marlo::disp::Property<&theClass::pfnGet, &theClass::pfnSet>(_T(szExternalName), DISPID_UNKNOWN, vtPropType, "", nullptr),
#define DISP_PROPERTY_EX_ID(theClass, szExternalName, dispid, pfnGet, pfnSet, vtPropType) \
    marlo::disp::Property<&theClass::pfnGet, &theClass::pfnSet>(_T(szExternalName), dispid, vtPropType, "", nullptr),
// A property with index parameters: Get(index...) and Set(index..., value).
#define DISP_PROPERTY_PARAM(theClass, szExternalName, pfnGet, pfnSet, vtPropType, vtsParams, ...) \
    marlo::disp::Property<&theClass::pfnGet, &theClass::pfnSet>(_T(szExternalName), DISPID_UNKNOWN, vtPropType, vtsParams, \
                                                                MARLO_DISP_NAMES_(vtsParams __VA_OPT__(, ) __VA_ARGS__)),
#define DISP_PROPERTY_PARAM_ID(theClass, szExternalName, dispid, pfnGet, pfnSet, vtPropType, vtsParams, ...) \
    marlo::disp::Property<&theClass::pfnGet, &theClass::pfnSet>(_T(szExternalName), dispid, vtPropType, vtsParams, \
                                                                MARLO_DISP_NAMES_(vtsParams __VA_OPT__(, ) __VA_ARGS__)),
// Property accessors given as lambdas: [](theClass*) -> T and [](theClass*, T) -> void.
#define DISP_PROPERTY_L(theClass, szExternalName, getLambda, setLambda, vtPropType) \
    marlo::disp::Property<getLambda, setLambda>(_T(szExternalName), DISPID_UNKNOWN, vtPropType, "", nullptr),
#define DISP_PROPERTY_L_ID(theClass, szExternalName, dispid, getLambda, setLambda, vtPropType) \
    marlo::disp::Property<getLambda, setLambda>(_T(szExternalName), dispid, vtPropType, "", nullptr),

// The default member (DISPID_VALUE): the member of that name, or of that id.
#define DISP_DEFVALUE(theClass, szExternalName) marlo::disp::DefValue(_T(szExternalName), DISPID_UNKNOWN),
#define DISP_DEFVALUE_ID(theClass, dispid) marlo::disp::DefValue(nullptr, dispid),
