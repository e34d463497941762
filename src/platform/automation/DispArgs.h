// Building the DISPPARAMS of an outgoing call from a VTS_ parameter string and
// C++ values: the shared part of COleDispatchDriver::InvokeHelper and of firing
// events. Values are captured by type (never through C varargs) and checked
// against the declared parameter type: a by-reference parameter must get a
// pointer of exactly the declared element type.
#pragma once
#include "platform/automation/OleInterfaces.h"
#include "platform/foundation/CString.h"

#include <type_traits>
#include <vector>

namespace marlo {

struct DispArg {
    enum Kind : uint8_t { Int, UInt, Real, Text, Str, Var, Disp, Unk, Null, Ptr, Currency } kind = Null;
    union {
        int64_t i;
        uint64_t u;
        double d;
        const char16_t* text;
        const CString* str;
        const VARIANT* var;
        IDispatch* disp;
        IUnknown* unk;
        void* ptr;
        CY cy;
    };
    VARTYPE ptrType = VT_EMPTY;   // Ptr: the element type the pointer points to

    DispArg() : i(0) {}
    DispArg(std::nullptr_t) : kind(Null), i(0) {}
    DispArg(bool v) : kind(Int), i(v ? 1 : 0) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char16_t>, int> = 0>
    DispArg(T v) : kind(Int), i(v) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool> &&
                                            !std::is_same_v<T, char16_t>, int> = 0>
    DispArg(T v) : kind(UInt), u(v) {}
    DispArg(float v) : kind(Real), d(v) {}
    DispArg(double v) : kind(Real), d(v) {}
    DispArg(CY v) : kind(Currency), cy(v) {}
    DispArg(const char16_t* v) : kind(Text), text(v) {}
    DispArg(char16_t* v) : kind(Text), text(v) {}
    DispArg(const CString& v) : kind(Str), str(&v) {}
    DispArg(const VARIANT& v) : kind(Var), var(&v) {}
    DispArg(IDispatch* v) : kind(Disp), disp(v) {}
    DispArg(IUnknown* v) : kind(Unk), unk(v) {}
    // By-reference targets
    DispArg(int8_t* p) : kind(Ptr), ptr(p), ptrType(VT_I1) {}
    DispArg(uint8_t* p) : kind(Ptr), ptr(p), ptrType(VT_UI1) {}
    DispArg(int16_t* p) : kind(Ptr), ptr(p), ptrType(VT_I2) {}
    DispArg(uint16_t* p) : kind(Ptr), ptr(p), ptrType(VT_UI2) {}
    DispArg(int32_t* p) : kind(Ptr), ptr(p), ptrType(VT_I4) {}
    DispArg(uint32_t* p) : kind(Ptr), ptr(p), ptrType(VT_UI4) {}
    DispArg(long* p) : kind(Ptr), ptr(p), ptrType(sizeof(long) == 8 ? VT_I8 : VT_I4) {}
    DispArg(unsigned long* p) : kind(Ptr), ptr(p), ptrType(sizeof(long) == 8 ? VT_UI8 : VT_UI4) {}
    DispArg(long long* p) : kind(Ptr), ptr(p), ptrType(VT_I8) {}
    DispArg(unsigned long long* p) : kind(Ptr), ptr(p), ptrType(VT_UI8) {}
    DispArg(float* p) : kind(Ptr), ptr(p), ptrType(VT_R4) {}
    DispArg(double* p) : kind(Ptr), ptr(p), ptrType(VT_R8) {}
    DispArg(CY* p) : kind(Ptr), ptr(p), ptrType(VT_CY) {}
    DispArg(BSTR* p) : kind(Ptr), ptr(p), ptrType(VT_BSTR) {}
    DispArg(IDispatch** p) : kind(Ptr), ptr(p), ptrType(VT_DISPATCH) {}
    DispArg(IUnknown** p) : kind(Ptr), ptr(p), ptrType(VT_UNKNOWN) {}
    DispArg(VARIANT* p) : kind(Ptr), ptr(p), ptrType(VT_VARIANT) {}
    template <class T, std::enable_if_t<std::is_base_of_v<VARIANT, T> && !std::is_same_v<T, VARIANT>, int> = 0>
    DispArg(const T& v) : kind(Var), var(&v) {}
    template <class T, std::enable_if_t<std::is_base_of_v<VARIANT, T> && !std::is_same_v<T, VARIANT>, int> = 0>
    DispArg(T* p) : kind(Ptr), ptr(static_cast<VARIANT*>(p)), ptrType(VT_VARIANT) {}
    // Any other pointer (narrow text, a pointer of another type) would otherwise
    // slip through as a BOOL; cast interfaces to IDispatch* or IUnknown*.
    template <class T, std::enable_if_t<!std::is_base_of_v<VARIANT, T>, int> = 0> DispArg(T*) = delete;
};

// The arguments of one call, in DISPPARAMS order (last argument first). Owns the
// BSTRs it had to make; borrows everything else.
class DispArgList {
public:
    DispArgList() = default;
    ~DispArgList();
    DispArgList(const DispArgList&) = delete;
    DispArgList& operator=(const DispArgList&) = delete;

    // E_INVALIDARG when the values do not match the VTS_ string (count, or a
    // value that cannot stand for its declared type).
    HRESULT Build(const char* pbParamInfo, const DispArg* args, size_t count);
    // A property put: marks the last value as the DISPID_PROPERTYPUT named argument.
    void MarkPropertyPut();
    DISPPARAMS* Params() { return &m_params; }

private:
    VARIANT m_local[8];
    std::vector<VARIANT> m_heap;
    VARIANT* m_args = m_local;
    size_t m_count = 0;
    std::vector<bool> m_owned;
    DISPID m_putId = DISPID_PROPERTYPUT;
    DISPPARAMS m_params{nullptr, nullptr, 0, 0};
};

// Stores a call's result (converted to vtRet) where pvRet points, in the types an
// InvokeHelper caller passes: VT_BSTR into a CString, VT_BOOL into a BOOL,
// VT_VARIANT into a VARIANT (overwritten, not cleared), VT_DISPATCH / VT_UNKNOWN into an
// interface pointer (the reference passes to the caller), numbers into their own
// type. With a null `result` it stores the empty value of vtRet (0, FALSE, "",
// null). Answers the conversion's status; throws nothing.
HRESULT StoreCallResult(VARTYPE vtRet, void* pvRet, VARIANT* result);

} // namespace marlo
