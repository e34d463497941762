// IDispatch::Invoke in process: the cost of a property get by identifier, of a
// method call with converted arguments and of a lookup by name.
#include "platform/automation/CCmdTarget.h"
#include "platform/automation/COleVariant.h"

#include <benchmark/benchmark.h>

namespace {

// Objects of this class live on the heap and are held through their reference count, which starts
// at one for the creator.
class CBenchObject : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    CBenchObject() { EnableAutomation(); }
    long GetValue() { return m_value; }
    void SetValue(long v) { m_value = v; }
    long Add(long a, short b) { return a + b; }
    CString GetName() { return m_name; }
    long m_value = 42;
    CString m_name = u"bench";
};

// Entries without an explicit identifier are numbered by position from 1: Value is 1, Add is 2 and
// Name is 3. The benchmarks below pass these numbers to Invoke, so a new entry belongs after those
// three, or the numbers must change with it.
BEGIN_DISPATCH_MAP(CBenchObject, CCmdTarget)
    DISP_PROPERTY_EX(CBenchObject, "Value", GetValue, SetValue, VT_I4)
    DISP_FUNCTION(CBenchObject, "Add", Add, VT_I4, VTS_I4 VTS_I2)
    DISP_PROPERTY_EX(CBenchObject, "Name", GetName, SetNotSupported, VT_BSTR)
    DISP_PROPERTY_EX_ID(CBenchObject, "Spare1", 10, GetValue, SetValue, VT_I4)
    DISP_PROPERTY_EX_ID(CBenchObject, "Spare2", 11, GetValue, SetValue, VT_I4)
    DISP_PROPERTY_EX_ID(CBenchObject, "Spare3", 12, GetValue, SetValue, VT_I4)
    DISP_DEFVALUE(CBenchObject, "Value")
END_DISPATCH_MAP()

void BM_InvokePropertyGetById(benchmark::State& state) {
    // FALSE asks for the interface without adding a reference, so the Release at the end gives up
    // the creator's reference and destroys the object.
    IDispatch* d = (new CBenchObject)->GetIDispatch(FALSE);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    for (auto _ : state) {
        // A VT_I4 result owns no memory, so the same VARIANT can be reused on each pass without
        // being cleared.
        d->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
        benchmark::DoNotOptimize(result.lVal);
    }
    state.SetItemsProcessed(state.iterations());
    d->Release();
}
BENCHMARK(BM_InvokePropertyGetById);

void BM_InvokeTextPropertyGetById(benchmark::State& state) {
    IDispatch* d = (new CBenchObject)->GetIDispatch(FALSE);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    for (auto _ : state) {
        d->Invoke(3, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
        // The text comes back as an allocated BSTR that the caller owns. It must be freed before
        // the next pass overwrites result, so the measured time includes both allocating and
        // freeing it.
        VariantClear(&result);
    }
    state.SetItemsProcessed(state.iterations());
    d->Release();
}
BENCHMARK(BM_InvokeTextPropertyGetById);

void BM_InvokeMethodConvertingArguments(benchmark::State& state) {
    IDispatch* d = (new CBenchObject)->GetIDispatch(FALSE);
    // DISPPARAMS holds arguments last to first, so args[1] is Add's a and args[0] is its b.
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[1].vt = VT_I4;   // first argument, as declared
    args[1].lVal = 5;
    // VT_R8 differs from the declared VTS_I2, which forces a conversion on each call, while the
    // VT_I4 argument already has its declared type.
    args[0].vt = VT_R8;   // second argument, converted to a short
    args[0].dblVal = 2.5;
    DISPPARAMS dp{args, nullptr, 2, 0};
    VARIANT result;
    VariantInit(&result);
    for (auto _ : state) {
        d->Invoke(2, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, &result, nullptr, nullptr);
        benchmark::DoNotOptimize(result.lVal);
    }
    state.SetItemsProcessed(state.iterations());
    d->Release();
}
BENCHMARK(BM_InvokeMethodConvertingArguments);

void BM_GetIDsOfNames(benchmark::State& state) {
    IDispatch* d = (new CBenchObject)->GetIDispatch(FALSE);
    // The map declares this name as "Value"; the lower-case spelling makes the lookup depend on
    // matching without regard to case.
    LPOLESTR names[1] = {const_cast<LPOLESTR>(u"value")};
    DISPID id;
    for (auto _ : state) {
        d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        benchmark::DoNotOptimize(id);
    }
    state.SetItemsProcessed(state.iterations());
    d->Release();
}
BENCHMARK(BM_GetIDsOfNames);

} // namespace

BENCHMARK_MAIN();
