/*
 * Forwards calls to the picture server, as property reads and writes or as method calls with typed
 * arguments. Results start at 0, FALSE or empty, so a call that stores nothing returns that. Two
 * methods first pack their arguments into a VARIANT of their own, which they must free whether the
 * call returns or throws. CallWithArray builds such a batch and sends it through Call201.
 */
#include "automation/IVokPicture.h"

#include "automation/VokProperty.h"
#include "components/picture/CVokPicture.h"
#include "components/picture/PictureIds.h"
#include "platform/automation/DispatchMap.h"

#include <vector>

using marlo::vok::getProperty;

// The outcome of Create is not reported here; IsCreated tells afterwards whether a server is held.
IVokPicture::IVokPicture(BOOL bCreate)
{
    if (bCreate)
        Create();
}

BOOL IVokPicture::Create()
{
    // The server held so far goes first, so it is not kept when the new one cannot be created.
    Release();
    return CreateDispatchEx(marlo::pic::kProgIdPicture, FALSE);
}

void IVokPicture::Release()
{
    if (m_lpDispatch)
        ReleaseDispatch();
}

LONG IVokPicture::Get2() { return getProperty<VT_I4>(*this, 2); }
LONG IVokPicture::Get4() { return getProperty<VT_I4>(*this, 4); }
LONG IVokPicture::Get5() { return getProperty<VT_I4>(*this, 5); }
void IVokPicture::Put10(LONG v) { SetProperty(10, VT_I4, v); }
LONG IVokPicture::Get13() { return getProperty<VT_I4>(*this, 13); }
void IVokPicture::Put13(LONG v) { SetProperty(13, VT_I4, v); }
void IVokPicture::Put14(LONG v) { SetProperty(14, VT_I4, v); }
void IVokPicture::Put15(LONG v) { SetProperty(15, VT_I4, v); }
LONG IVokPicture::Get16() { return getProperty<VT_I4>(*this, 16); }
void IVokPicture::Put16(LONG v) { SetProperty(16, VT_I4, v); }
BOOL IVokPicture::Get17() { return getProperty<VT_BOOL>(*this, 17); }
void IVokPicture::Put18(LONG v) { SetProperty(18, VT_I4, v); }
LONG IVokPicture::Get20() { return getProperty<VT_I4>(*this, 20); }
void IVokPicture::Put20(LONG v) { SetProperty(20, VT_I4, v); }
LONG IVokPicture::Get21() { return getProperty<VT_I4>(*this, 21); }
void IVokPicture::Put21(LONG v) { SetProperty(21, VT_I4, v); }
LONG IVokPicture::Get22() { return getProperty<VT_I4>(*this, 22); }
CString IVokPicture::GetErrorText() { return getProperty<VT_BSTR>(*this, marlo::pic::dispid::kErrorText); }

void IVokPicture::Call108(LPDISPATCH other)
{
    InvokeHelper(108, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_DISPATCH, other);
}

BOOL IVokPicture::Call109()
{
    BOOL r = FALSE;
    InvokeHelper(109, DISPATCH_METHOD, VT_BOOL, &r, nullptr);
    return r;
}

CString IVokPicture::Call110(LONG which)
{
    CString r;
    InvokeHelper(110, DISPATCH_METHOD, VT_BSTR, &r, VTS_I4, which);
    return r;
}

BOOL IVokPicture::Call112(const CString& path, const CString& format)
{
    BOOL r = FALSE;
    InvokeHelper(112, DISPATCH_METHOD, VT_BOOL, &r, VTS_BSTR VTS_BSTR, path, format);
    return r;
}

LONG IVokPicture::Call113(LONG form)
{
    LONG r = 0;
    InvokeHelper(113, DISPATCH_METHOD, VT_I4, &r, VTS_I4, form);
    return r;
}

BOOL IVokPicture::Call114(LONG handle, LONG kind, LONG reserved)
{
    BOOL r = FALSE;
    InvokeHelper(114, DISPATCH_METHOD, VT_BOOL, &r, VTS_I4 VTS_I4 VTS_I4, handle, kind, reserved);
    return r;
}

BOOL IVokPicture::Call117(LONG width, LONG height)
{
    BOOL r = FALSE;
    InvokeHelper(117, DISPATCH_METHOD, VT_BOOL, &r, VTS_I4 VTS_I4, width, height);
    return r;
}

BOOL IVokPicture::Call120(LPUNKNOWN stream, BOOL write)
{
    BOOL r = FALSE;
    InvokeHelper(120, DISPATCH_METHOD, VT_BOOL, &r, VTS_UNKNOWN VTS_BOOL, stream, write);
    return r;
}

// Packs the rectangle in the order left, top, right, bottom: a rectangle from (10, 20) to (110,
// 70) travels as 10, 20, 110, 70.
BOOL IVokPicture::Call122(LONG target, const RECT& rect, LONG keepSize)
{
    // The rectangle travels as an array of four 32-bit values.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 4);
    const LONG values[4] = {rect.left, rect.top, rect.right, rect.bottom};
    for (LONG i = 0; i < 4; ++i) {
        VARIANT e;
        VariantInit(&e);
        e.vt = VT_I4;
        e.lVal = values[i];
        // The array stores its own copy of the element, so e can be a local of the loop.
        SafeArrayPutElement(psa, &i, &e);
    }
    VARIANT v;
    VariantInit(&v);
    // From here the VARIANT owns the array, and clearing it destroys the array and its elements.
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = psa;
    BOOL r = FALSE;
    try {
        InvokeHelper(122, DISPATCH_METHOD, VT_BOOL, &r, VTS_I4 VTS_VARIANT VTS_I4, target, v, keepSize);
    } catch (...) {
        // The dispatch exception must reach the caller, but the array has to be freed before it
        // leaves.
        VariantClear(&v);
        throw;
    }
    VariantClear(&v);
    return r;
}

void IVokPicture::Call124() { InvokeHelper(124, DISPATCH_METHOD, VT_EMPTY, nullptr, nullptr); }

LONG IVokPicture::Call201(const VARIANT& batch)
{
    LONG r = 0;
    InvokeHelper(201, DISPATCH_METHOD, VT_I4, &r, VTS_VARIANT, batch);
    return r;
}

// The values form one flat list in which the identifiers and their arguments alternate. With n = 2
// and the values 13, 5, 109, the first entry is 13 with the value 5 and the second is 109 with
// none.
LONG IVokPicture::CallWithArray(int n, std::initializer_list<LONG> values)
{
    VARIANT batch;
    // The server is not called when the batch cannot be built.
    if (!marlo::pic::BuildPictureBatch(n, std::vector<long>(values.begin(), values.end()), &batch))
        return -1;
    LONG r = 0;
    try {
        r = Call201(batch);
    } catch (...) {
        // Frees the batch before the exception passes on, as the normal path does below.
        VariantClear(&batch);
        throw;
    }
    VariantClear(&batch);
    return r;
}
