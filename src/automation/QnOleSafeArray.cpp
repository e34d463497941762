/*
 * Converts elements of automation arrays to 32-bit integers and builds new integer arrays. An
 * object works on its own copy of the source array, freed with it, so later changes to the source
 * are not seen. GetLongAt hands that copy to ElementToLong, which fetches one element with its
 * type and leaves the conversion to ValueToLong. Numbers beyond the range stop at its ends and do
 * not wrap.
 */
#include "automation/QnOleSafeArray.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr int64_t kMin = std::numeric_limits<LONG>::min();
constexpr int64_t kMax = std::numeric_limits<LONG>::max();

LONG Truncated(double d)
{
    // NaN compares false with both limits, so without this test it would reach the cast, which is
    // undefined for it.
    if (std::isnan(d))
        return -1;
    d = std::trunc(d);
    return d < double(kMin) ? LONG(kMin) : d > double(kMax) ? LONG(kMax) : LONG(d);
}

LONG ParsedText(const char16_t* s, UINT length)
{
    UINT i = 0;
    while (i < length && (s[i] == u' ' || s[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < length && (s[i] == u'-' || s[i] == u'+'))
        negative = s[i++] == u'-';
    int64_t v = 0;
    // The running value stops at 2147483648, one past the positive limit: any number of digits
    // fits in 64 bits, "-2147483648" stays exact, and the clamp below turns "2147483648" into
    // 2147483647.
    for (; i < length && s[i] >= u'0' && s[i] <= u'9'; ++i)
        v = std::min<int64_t>(v * 10 + (s[i] - u'0'), kMax + 1);
    v = negative ? -v : v;
    return LONG(std::clamp<int64_t>(v, kMin, kMax));
}
} // namespace

QnOleSafeArray::QnOleSafeArray() { VariantInit(&m_var); }

QnOleSafeArray::QnOleSafeArray(const VARIANT& source)
{
    VariantInit(&m_var);
    // Recorded before the array test, so the type is known even when nothing is copied.
    m_sourceType = source.vt;
    if (!(source.vt & VT_ARRAY))
        return;
    SAFEARRAY* sa = (source.vt & VT_BYREF) ? (source.pparray ? *source.pparray : nullptr) : source.parray;
    SAFEARRAY* copy = nullptr;
    if (sa && SUCCEEDED(SafeArrayCopy(sa, &copy))) {
        // The by-reference flag is dropped because the copy is owned here, and VariantClear must
        // free it.
        m_var.vt = VARTYPE(VT_ARRAY | (source.vt & VT_TYPEMASK));
        m_var.parray = copy;
    }
}

QnOleSafeArray::~QnOleSafeArray() { VariantClear(&m_var); }

BOOL QnOleSafeArray::ValueToLong(const VARIANT& value, LONG* out)
{
    switch (value.vt) {
    case VT_I2: *out = value.iVal; return TRUE;
    case VT_I4: *out = value.lVal; return TRUE;
    case VT_R4: *out = Truncated(value.fltVal); return TRUE;
    case VT_R8: *out = Truncated(value.dblVal); return TRUE;
    case VT_BSTR:
        *out = value.bstrVal ? ParsedText(value.bstrVal, SysStringLen(value.bstrVal)) : 0;
        return TRUE;
    default: return FALSE;
    }
}

BOOL QnOleSafeArray::ElementToLong(SAFEARRAY* sa, const LONG* indices, LONG* out)
{
    VARTYPE vt = VT_EMPTY;
    if (!sa || FAILED(SafeArrayGetVartype(sa, &vt)))
        return FALSE;
    VARIANT value;
    VariantInit(&value);
    BOOL ok = FALSE;
    if (vt == VT_VARIANT || vt == VT_BSTR) {
        // Copies: a text or a VARIANT element is read from the array's own copy.
        VARIANT element;
        VariantInit(&element);
        if (vt == VT_BSTR) {
            BSTR text = nullptr;
            if (SUCCEEDED(SafeArrayGetElement(sa, indices, &text))) {
                value.vt = VT_BSTR;
                value.bstrVal = text;
            }
        } else if (SUCCEEDED(SafeArrayGetElement(sa, indices, &element))) {
            // The element by the type it holds, not by the bytes of its value field.
            VariantCopyInd(&value, &element);
            VariantClear(&element);
        }
        // VT_EMPTY means a failed fetch or an empty element; a null text keeps VT_BSTR and reads
        // as 0.
        ok = value.vt != VT_EMPTY && ValueToLong(value, out);
        VariantClear(&value);
        return ok;
    }
    void* p = nullptr;
    if (FAILED(SafeArrayPtrOfIndex(sa, indices, &p)) || !p)
        return FALSE;
    switch (vt) {
    case VT_I2: value.vt = VT_I2; value.iVal = *static_cast<SHORT*>(p); break;
    case VT_I4: value.vt = VT_I4; value.lVal = *static_cast<LONG*>(p); break;
    case VT_R4: value.vt = VT_R4; value.fltVal = *static_cast<float*>(p); break;
    case VT_R8: value.vt = VT_R8; value.dblVal = *static_cast<double*>(p); break;
    default: return FALSE;
    }
    return ValueToLong(value, out);
}

LONG QnOleSafeArray::GetLongAt(const LONG* indices) const
{
    // A stored -1 cannot be told from a failure; ElementToLong tells them apart.
    LONG v = -1;
    if (!(m_var.vt & VT_ARRAY) || !m_var.parray || !ElementToLong(m_var.parray, indices, &v))
        return -1;
    return v;
}

void QnOleSafeArray::MakeLongArray(std::initializer_list<LONG> values)
{
    VariantClear(&m_var);
    SAFEARRAY* sa = SafeArrayCreateVector(VT_I4, 0, ULONG(values.size()));
    if (!sa)
        return;
    LONG i = 0;
    for (LONG v : values) {
        SafeArrayPutElement(sa, &i, &v);
        ++i;
    }
    m_var.vt = VT_ARRAY | VT_I4;
    m_var.parray = sa;
    m_sourceType = m_var.vt;
}
