/*
 * Presents a driver's C object as an automation object and passes calls both ways. Wrap builds an
 * adapter that owns one reference on the driver's object. Invoke turns variants into the driver's
 * values, calls its invoke table and turns the answer back, wrapping an answered object in an
 * adapter of its own. In the other direction Advise hands the driver a table of C functions, which
 * forward to the connected sink's IDispatch. The live set, shared by the adapters under a mutex,
 * lets ObjectOf recognise them, and the destructor disconnects the sink before it releases the
 * object.
 */
#include "printing/CKrvRfidObject.h"

#include "automation/CIRfTagEvent.h"
#include "platform/automation/COleVariant.h"
#include "platform/foundation/CString.h"
#include "platform/storage/Storage.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace {

// The adapters alive, to tell ours from any other object that answers a connection point.
std::mutex g_liveMutex;
// Entries are the IConnectionPoint address of an adapter, because that is the pointer ObjectOf
// gets from QueryInterface. With several base classes the other interfaces may have other
// addresses, so insert, erase and lookup must use the same cast.
std::set<const IConnectionPoint*> g_live;

// A stream of the engine's (a label file's stream) handed to a tag; none for anything else.
IStream* StreamOf(const VARIANT& v)
{
    IUnknown* unknown = v.vt == VT_UNKNOWN ? v.punkVal : v.vt == VT_DISPATCH ? v.pdispVal : nullptr;
    void* stream = nullptr;
    // A successful query leaves a reference on the stream, which passes to the caller.
    if (!unknown || FAILED(unknown->QueryInterface(IID_IStream, &stream)))
        return nullptr;
    return static_cast<IStream*>(stream);
}

// A value for the driver: numbers as I4, texts in ANSI (kept alive by texts), our own objects
// as the driver's, a stream as an empty value (the driver answers the bytes for it, which the
// caller writes into *stream, holding a reference).
bool ToDriver(const VARIANT& in, KRV_RFID_VALUE& out, std::vector<QByteArray>& texts, IStream** stream)
{
    // One level of VT_BYREF | VT_VARIANT is followed; the switch then works on the inner value.
    const VARIANT& v = (in.vt & VT_BYREF) && (in.vt & ~VT_BYREF) == VT_VARIANT && in.pvarVal ? *in.pvarVal : in;
    out = KRV_RFID_VALUE{};
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_BSTR:
        texts.push_back(CString(v.bstrVal ? v.bstrVal : u"", int(SysStringLen(v.bstrVal))).ToAnsi());
        out.type = KRV_RFV_TEXT;
        out.text = texts.back().constData();
        return true;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        // ObjectOf adds no reference, so the driver's pointer is borrowed from the caller's
        // argument for the length of the call.
        if (v.vt == VT_DISPATCH && (out.object = CKrvRfidObject::ObjectOf(v.pdispVal)) != nullptr) {
            out.type = KRV_RFV_OBJECT;
            return true;
        }
        // One stream per call at most.
        if (IStream* s = *stream ? nullptr : StreamOf(v)) {
            *stream = s;
            // out keeps its empty type here; a second stream in the same call finds *stream taken
            // and is refused as a type mismatch.
            return true;
        }
        return false;
    default: {
        COleVariant n;
        if (FAILED(VariantChangeType(&n, &v, 0, VT_I4)))
            return false;
        out.type = KRV_RFV_I4;
        out.i4 = n.lVal;
        return true;
    }
    }
}

// A value from the driver (or from the engine, for the driver's sink calls).
void FromDriver(const KRV_RFID_VALUE& in, VARIANT* out)
{
    // The target is initialised, not cleared, so whatever it held before is not freed; callers
    // pass fresh or empty variants.
    VariantInit(out);
    switch (in.type) {
    case KRV_RFV_I4:
        out->vt = VT_I4;
        out->lVal = in.i4;
        break;
    case KRV_RFV_TEXT: {
        const CString text = CString::FromAnsi(in.text ? in.text : "");
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocStringLen(text.GetString(), UINT(text.GetLength()));
        break;
    }
    case KRV_RFV_OBJECT:
        // No object is an empty object reference, not an empty value.
        out->vt = VT_DISPATCH;
        // The adapter takes over the reference that came with the object, and clearing the variant
        // later gives it back to the driver.
        out->pdispVal = in.object ? CKrvRfidObject::Wrap(in.object) : nullptr;
        break;
    default: break;
    }
}

// A text answer of the engine's sink, in ANSI into the driver's buffer.
int32_t CopyOut(const VARIANT& v, char* out, int32_t size)
{
    if (!out || size <= 0)
        return 0;
    out[0] = 0;
    if (v.vt != VT_BSTR)
        return 0;
    const QByteArray text = CString(v.bstrVal ? v.bstrVal : u"", int(SysStringLen(v.bstrVal))).ToAnsi();
    // One byte is kept for the closing zero: with size 8 a text of 10 bytes is cut to 7, the zero
    // goes to out[7] and 7 is returned.
    const int32_t n = std::min<int32_t>(int32_t(text.size()), size - 1);
    std::memcpy(out, text.constData(), size_t(n));
    out[n] = 0;
    return n;
}

HRESULT CallSink(IDispatch* sink, DISPID id, std::vector<VARIANT>& argsLastFirst, VARIANT* result)
{
    // Without a connected sink the call fails here, and the sink functions turn that into their
    // answer 0.
    if (!sink)
        return E_FAIL;
    DISPPARAMS params{argsLastFirst.data(), nullptr, UINT(argsLastFirst.size()), 0};
    return sink->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

void ClearAll(std::vector<VARIANT>& args)
{
    // By-reference entries point at a local variant of the calling sink function, which frees it
    // itself, so they are left alone.
    for (VARIANT& v : args)
        if (!(v.vt & VT_BYREF))
            VariantClear(&v);
}

VARIANT Text(const char* text)
{
    VARIANT v;
    // Going through FromDriver makes a null text an empty BSTR rather than a null one.
    FromDriver(KRV_RFID_VALUE{KRV_RFV_TEXT, 0, text, nullptr}, &v);
    return v;
}

} // namespace

IDispatch* CKrvRfidObject::Wrap(KRV_RFID_OBJECT* object)
{
    if (!object || !object->vtbl)
        return nullptr;
    // A table of another layout is not called at all.
    if (object->vtbl->size < sizeof(KRV_RFID_OBJECT_VTBL) || !object->vtbl->invoke || !object->vtbl->release ||
        !object->vtbl->advise || !object->vtbl->addRef)
        return nullptr;
    auto* adapter = new CKrvRfidObject(object);
    std::lock_guard lock(g_liveMutex);
    g_live.insert(static_cast<IConnectionPoint*>(adapter));
    // No AddRef here: m_refs starts at 1, and that first reference is the caller's.
    return static_cast<IDispatch*>(adapter);
}

CKrvRfidObject::~CKrvRfidObject()
{
    {
        std::lock_guard lock(g_liveMutex);
        // Leaving the set comes first, so ObjectOf cannot find this adapter while its object is
        // being given back.
        g_live.erase(static_cast<IConnectionPoint*>(this));
    }
    // The driver holds this adapter as the context of its sink, so it must let go before the
    // memory is freed. With no sink connected this does nothing.
    Unadvise(1);
    m_pObject->vtbl->release(m_pObject);
}

KRV_RFID_OBJECT* CKrvRfidObject::ObjectOf(IDispatch* dispatch)
{
    void* self = nullptr;
    if (!dispatch || FAILED(dispatch->QueryInterface(IID_IConnectionPoint, &self)) || !self)
        return nullptr;
    auto* point = static_cast<IConnectionPoint*>(self);
    KRV_RFID_OBJECT* object = nullptr;
    {
        std::lock_guard lock(g_liveMutex);
        // The cast down to CKrvRfidObject is valid only for an address found in the set; a foreign
        // object may answer IID_IConnectionPoint too.
        if (g_live.count(point))
            object = static_cast<CKrvRfidObject*>(point)->m_pObject;
    }
    point->Release();
    return object;
}

HRESULT CKrvRfidObject::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch)
        *ppv = static_cast<IDispatch*>(this);
    else if (riid == IID_IConnectionPointContainer)
        *ppv = static_cast<IConnectionPointContainer*>(this);
    else if (riid == IID_IConnectionPoint)
        *ppv = static_cast<IConnectionPoint*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG CKrvRfidObject::AddRef() { return ++m_refs; }

ULONG CKrvRfidObject::Release()
{
    // The count is kept in a local, as m_refs is gone after the delete.
    const ULONG n = --m_refs;
    if (n == 0)
        delete this;
    return n;
}

HRESULT CKrvRfidObject::GetTypeInfoCount(UINT* pctinfo)
{
    if (pctinfo)
        *pctinfo = 0;
    return S_OK;
}
HRESULT CKrvRfidObject::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
// Names are not resolved, so callers have to know the numeric member ids that Invoke passes on.
HRESULT CKrvRfidObject::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return DISP_E_UNKNOWNNAME; }

HRESULT CKrvRfidObject::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* excep, UINT* argErr)
{
    const UINT count = params ? params->cArgs : 0;
    std::vector<KRV_RFID_VALUE> argv(count);
    std::vector<QByteArray> texts;
    // There is at most one text per argument, so the vector never has to grow while argv points
    // into its strings.
    texts.reserve(count);
    IStream* stream = nullptr;
    struct StreamRef {
        IStream*& s;
        ~StreamRef()
        {
            if (s)
                s->Release();
        }
    } streamRef{stream};
    // DISPPARAMS holds the arguments last first, the driver wants them first to last: with three
    // arguments argv[0] comes from rgvarg[2]. argErr is reported in the caller's order.
    for (UINT i = 0; i < count; ++i)
        if (!ToDriver(params->rgvarg[count - 1 - i], argv[i], texts, &stream)) {
            if (argErr)
                *argErr = count - 1 - i;
            return DISP_E_TYPEMISMATCH;
        }
    // A put flag wins over the method flag; anything that is neither becomes a get.
    const int32_t kind = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) ? KRV_RFID_PUT
                         : (flags & DISPATCH_METHOD)                                  ? KRV_RFID_METHOD
                                                                                      : KRV_RFID_GET;
    KRV_RFID_VALUE answer{};
    int32_t r = m_pObject->vtbl->invoke(m_pObject, member, kind, int32_t(count), argv.data(), &answer);
    // A caller that cannot tell a property from a method asks for both.
    if (r == KRV_RFID_NO_MEMBER && kind == KRV_RFID_METHOD && (flags & DISPATCH_PROPERTYGET))
        r = m_pObject->vtbl->invoke(m_pObject, member, KRV_RFID_GET, int32_t(count), argv.data(), &answer);
    if (r == KRV_RFID_NO_MEMBER)
        return DISP_E_MEMBERNOTFOUND;
    if (r != KRV_RFID_OK) {
        if (excep) {
            // The whole record is zeroed, so the caller finds no stray pointers in the fields not
            // set here. The caller owns the description string.
            std::memset(excep, 0, sizeof *excep);
            excep->scode = E_INVALIDARG;
            const CString text = CString::Formatted(u"The tag refused the value of member %ld", long(member));
            excep->bstrDescription = SysAllocStringLen(text.GetString(), UINT(text.GetLength()));
        }
        return DISP_E_EXCEPTION;
    }
    if (stream) {
        // The stream takes the bytes the driver answered for it; the caller learns whether
        // all of them went in.
        BOOL written = FALSE;
        if (answer.type == KRV_RFV_BYTES && answer.i4 >= 0 && (answer.text || answer.i4 == 0)) {
            ULONG n = 0;
            // Nothing to write counts as written without touching the stream; otherwise Write must
            // both succeed and take the full count, so 10 of 12 bytes gives VARIANT_FALSE.
            written = answer.i4 == 0 ||
                      (SUCCEEDED(stream->Write(answer.text, ULONG(answer.i4), &n)) && n == ULONG(answer.i4));
        } else if (answer.type == KRV_RFV_OBJECT && answer.object) {
            // An object cannot go into the stream, and its reference would be lost if it were not
            // given back here.
            answer.object->vtbl->release(answer.object);
        }
        if (result) {
            VariantInit(result);
            result->vt = VT_BOOL;
            result->boolVal = written ? VARIANT_TRUE : VARIANT_FALSE;
        }
        return S_OK;
    }
    if (result)
        FromDriver(answer, result);
    else if (answer.type == KRV_RFV_OBJECT && answer.object)
        answer.object->vtbl->release(answer.object);
    // Reached with the answer's object either owned by the wrapper in result or released because
    // nobody asked for it.
    return S_OK;
}

HRESULT CKrvRfidObject::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    if (ppEnum)
        *ppEnum = nullptr;
    return E_NOTIMPL;
}

HRESULT CKrvRfidObject::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    if (!ppCP)
        return E_POINTER;
    *ppCP = nullptr;
    // The tag event interface is the one connection point, and the adapter is that point itself,
    // sharing its reference count.
    if (riid != IID_IRfTagEvents)
        return CONNECT_E_NOCONNECTION;
    *ppCP = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

HRESULT CKrvRfidObject::GetConnectionInterface(IID* pIID)
{
    if (!pIID)
        return E_POINTER;
    *pIID = IID_IRfTagEvents;
    return S_OK;
}

HRESULT CKrvRfidObject::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (!ppCPC)
        return E_POINTER;
    *ppCPC = static_cast<IConnectionPointContainer*>(this);
    AddRef();
    return S_OK;
}

HRESULT CKrvRfidObject::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!sink || !cookie)
        return E_POINTER;
    // One sink at a time: a second Advise is turned away until Unadvise has run, which is why the
    // cookie can be a constant 1.
    if (m_pSink)
        return CONNECT_E_ADVISELIMIT;
    IDispatch* dispatch = nullptr;
    if (FAILED(sink->QueryInterface(IID_IRfTagEvents, reinterpret_cast<void**>(&dispatch))) || !dispatch)
        return CONNECT_E_CANNOTCONNECT;
    const KRV_RFID_SINK c{this, SinkDesc, SinkValue, SinkSystemInfo, SinkSetValue, SinkError};
    // m_pSink is still null during this call, so a sink function the driver calls from within
    // advise gets 0.
    if (m_pObject->vtbl->advise(m_pObject, &c) != KRV_RFID_OK) {
        dispatch->Release();
        return CONNECT_E_CANNOTCONNECT;
    }
    m_pSink = dispatch;
    *cookie = 1;
    return S_OK;
}

HRESULT CKrvRfidObject::Unadvise(DWORD cookie)
{
    if (cookie != 1 || !m_pSink)
        return CONNECT_E_NOCONNECTION;
    // The driver is told first, while the sink is still held; the member is then cleared before
    // Release, so a call arriving from within Release finds no sink.
    m_pObject->vtbl->advise(m_pObject, nullptr);
    IDispatch* sink = m_pSink;
    m_pSink = nullptr;
    sink->Release();
    return S_OK;
}

HRESULT CKrvRfidObject::EnumConnections(IEnumConnections** ppEnum)
{
    if (ppEnum)
        *ppEnum = nullptr;
    return E_NOTIMPL;
}

// ---- the C sink

int32_t CKrvRfidObject::SinkDesc(void* context, const KRV_RFID_VALUE* source, const char* format, char* out,
                                 int32_t size)
{
    auto* self = static_cast<CKrvRfidObject*>(context);
    std::vector<VARIANT> args(2);
    // args[1] is the sink's first parameter and args[0] its second, the reversed order CallSink
    // expects. FromDriver wraps a source object, and ClearAll drops that wrapper after the call.
    FromDriver(source ? *source : KRV_RFID_VALUE{}, &args[1]);
    args[0] = Text(format);
    COleVariant result;
    const HRESULT hr = CallSink(self->m_pSink, 1, args, &result);
    ClearAll(args);
    return SUCCEEDED(hr) ? CopyOut(result, out, size) : 0;
}

int32_t CKrvRfidObject::SinkValue(void* context, const KRV_RFID_VALUE* source, char* out, int32_t size)
{
    auto* self = static_cast<CKrvRfidObject*>(context);
    COleVariant value;
    std::vector<VARIANT> args(2);
    FromDriver(source ? *source : KRV_RFID_VALUE{}, &args[1]);
    // The sink writes its value into the local variant through this reference and answers
    // separately, as a boolean, whether there is one.
    args[0].vt = VT_VARIANT | VT_BYREF;
    args[0].pvarVal = &value;
    COleVariant result;
    const HRESULT hr = CallSink(self->m_pSink, 2, args, &result);
    ClearAll(args);
    if (FAILED(hr) || result.vt != VT_BOOL || !result.boolVal)
        return 0;
    CopyOut(value, out, size);
    // A value that is not a text still returns 1, with an empty string in out.
    return 1;
}

int32_t CKrvRfidObject::SinkSystemInfo(void* context, int32_t kind, const char* format, char* out, int32_t size)
{
    auto* self = static_cast<CKrvRfidObject*>(context);
    std::vector<VARIANT> args(2);
    FromDriver(KRV_RFID_VALUE{KRV_RFV_I4, kind, nullptr, nullptr}, &args[1]);
    args[0] = Text(format);
    COleVariant result;
    const HRESULT hr = CallSink(self->m_pSink, 3, args, &result);
    ClearAll(args);
    return SUCCEEDED(hr) ? CopyOut(result, out, size) : 0;
}

int32_t CKrvRfidObject::SinkSetValue(void* context, const KRV_RFID_VALUE* source, const KRV_RFID_VALUE* value)
{
    auto* self = static_cast<CKrvRfidObject*>(context);
    std::vector<VARIANT> args(2);
    FromDriver(source ? *source : KRV_RFID_VALUE{}, &args[1]);
    FromDriver(value ? *value : KRV_RFID_VALUE{}, &args[0]);
    COleVariant result;
    const HRESULT hr = CallSink(self->m_pSink, 4, args, &result);
    ClearAll(args);
    // Both a successful call and a true boolean are needed for 1; a result of another type counts
    // as refusal.
    return SUCCEEDED(hr) && result.vt == VT_BOOL && result.boolVal ? 1 : 0;
}

int32_t CKrvRfidObject::SinkError(void* context, int32_t code, const KRV_RFID_VALUE* detail)
{
    auto* self = static_cast<CKrvRfidObject*>(context);
    COleVariant answer;
    std::vector<VARIANT> args(3);
    FromDriver(KRV_RFID_VALUE{KRV_RFV_I4, code, nullptr, nullptr}, &args[2]);
    FromDriver(detail ? *detail : KRV_RFID_VALUE{}, &args[1]);
    args[0].vt = VT_VARIANT | VT_BYREF;
    args[0].pvarVal = &answer;
    COleVariant result;
    // The driver gets 0 whatever the sink answers or whether one is connected.
    CallSink(self->m_pSink, 5, args, &result);
    ClearAll(args);
    return 0;
}
