// A small in-process server library for the dispatch driver tests, built in three forms:
// with the export "CreateDispatchEx" (and a "DllGetClassObject" that counts its calls),
// without either export, and as a probe that the tests expect never to be loaded.
#include "platform/automation/OleInterfaces.h"

namespace {

int g_classObjectCalls = 0;

// An object whose every call answers 4711.
struct CServer final : public IDispatch {
    long m_ref = 1;
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = static_cast<IDispatch*>(this);
        ++m_ref;
        return S_OK;
    }
    ULONG AddRef() override { return ULONG(++m_ref); }
    ULONG Release() override
    {
        const long r = --m_ref;
        if (r == 0)
            delete this;
        return ULONG(r);
    }
    HRESULT GetTypeInfoCount(UINT* n) override
    {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        if (result) {
            result->vt = VT_I4;
            result->lVal = 4711;
        }
        return S_OK;
    }
};

} // namespace

extern "C" {
#ifdef INPROC_WITH_EXPORTS
__attribute__((visibility("default"))) IDispatch* CreateDispatchEx(const char16_t*) { return new CServer; }

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const GUID&, const GUID&, void** ppv)
{
    ++g_classObjectCalls;
    *ppv = nullptr;
    return E_FAIL;
}
#endif

__attribute__((visibility("default"))) int InprocClassObjectCalls() { return g_classObjectCalls; }
}
