#include "automation/CFileStream.h"

#include "automation/VokProperty.h"
#include "platform/automation/DispatchMap.h"

#include <cstdint>

void CFileStream::Put1(const CString& path) { SetProperty(1, VT_BSTR, path); }

void CFileStream::Put2(const CString& section) { SetProperty(2, VT_BSTR, section); }

void CFileStream::Call5(const CString& key, VARIANT* value) { InvokeHelper(5, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_BSTR VTS_PVARIANT, key, value); }

VARIANT CFileStream::Get7() { return marlo::vok::getProperty<VT_VARIANT>(*this, 7); }

namespace {

// The text of one element of the key list; empty when it holds none.
CString ElementText(SAFEARRAY* psa, LONG column, LONG row)
{
    const LONG index[2] = {column, row};
    VARIANT element;
    VariantInit(&element);
    CString text;
    if (SUCCEEDED(SafeArrayGetElement(psa, index, &element)) &&
        SUCCEEDED(VariantChangeType(&element, &element, 0, VT_BSTR)) && element.bstrVal)
        text = CString(element.bstrVal, int(SysStringLen(element.bstrVal)));
    VariantClear(&element);
    return text;
}

} // namespace

LONG CFileStream::GetKeyList(CStringArray& keys, CStringArray& values)
{
    VARIANT list = Get7();
    LONG count = 0;
    // Only an array of VARIANTs is read element by element as VARIANTs: the elements of an array
    // of another type are not VARIANTs, and reading them as such would read past them.
    VARTYPE type = VT_EMPTY;
    SAFEARRAY* psa = list.vt == (VT_ARRAY | VT_VARIANT) ? list.parray : nullptr;
    if (psa && SafeArrayGetDim(psa) == 2 && SUCCEEDED(SafeArrayGetVartype(psa, &type)) && type == VT_VARIANT) {
        // Rows of no columns hold nothing, however many the bounds state; the row index runs wider
        // than LONG so that a last row at the top of its range ends the loop.
        LONG firstColumn = 0, lastColumn = -1, lower = 0, upper = -1;
        if (SUCCEEDED(SafeArrayGetLBound(psa, 1, &firstColumn)) && SUCCEEDED(SafeArrayGetUBound(psa, 1, &lastColumn)) &&
            firstColumn <= lastColumn && SUCCEEDED(SafeArrayGetLBound(psa, 2, &lower)) &&
            SUCCEEDED(SafeArrayGetUBound(psa, 2, &upper))) {
            for (int64_t i = lower; i <= upper; ++i) {
                keys.Add(ElementText(psa, 1, LONG(i)));
                values.Add(ElementText(psa, 2, LONG(i)));
                ++count;
            }
        }
    }
    VariantClear(&list);
    return count;
}
