// Texts reach VariantChangeType from label files and automation clients, doubles from formulas
// and data sources: every conversion stays inside its buffers, and a double goes to currency
// within half a unit of its value.
#include "platform/automation/OleAuto.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

const VARTYPE kTargets[] = {VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_I8, VT_UI8, VT_INT, VT_UINT,
                            VT_R4, VT_R8,  VT_CY, VT_DATE, VT_BOOL, VT_BSTR};

void Each(const VARIANT& source)
{
    for (VARTYPE vt : kTargets) {
        VARIANT out;
        VariantInit(&out);
        if (SUCCEEDED(VariantChangeType(&out, const_cast<VARIANT*>(&source), 0, vt))) {
            // and back to text, which reads the result
            VARIANT text;
            VariantInit(&text);
            VariantChangeType(&text, &out, 0, VT_BSTR);
            VariantClear(&text);
        }
        VariantClear(&out);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= 8) {
        double d;
        std::memcpy(&d, data, 8);
        VARIANT r8;
        VariantInit(&r8);
        r8.vt = VT_R8;
        r8.dblVal = d;
        VARIANT cy;
        VariantInit(&cy);
        if (SUCCEEDED(VariantChangeType(&cy, &r8, 0, VT_CY)) &&
            std::fabs(static_cast<long double>(cy.cyVal.int64) - static_cast<long double>(d) * 10000.0L) > 0.5L + std::fabs(d) * 1e-14L)
            __builtin_trap();
        Each(r8);
    }
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) text += char16_t(data[i] | (data[i + 1] << 8));
    VARIANT s;
    VariantInit(&s);
    s.vt = VT_BSTR;
    s.bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
    Each(s);
    VariantClear(&s);
    return 0;
}
