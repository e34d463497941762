// A thermal driver's RFID tag object (or one of its blocks or items) seen as an automation
// object: IDispatch over the driver's invoke, and a connection point through which the engine's
// sink (the RFID event interface) is handed to the driver as its C sink.
#pragma once
#include "platform/automation/OleInterfaces.h"

#include <marlo/krv_driver.h>

#include <atomic>
#include <string>

class CKrvRfidObject final : public IDispatch, public IConnectionPointContainer, public IConnectionPoint {
public:
    // Takes over the caller's reference on object; one reference of its own for the caller.
    static IDispatch* Wrap(KRV_RFID_OBJECT* object);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override;
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   UINT* argErr) override;
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;
    HRESULT GetConnectionInterface(IID* pIID) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

    // The driver's object behind an IDispatch of this kind; none for any other.
    static KRV_RFID_OBJECT* ObjectOf(IDispatch* dispatch);

private:
    explicit CKrvRfidObject(KRV_RFID_OBJECT* object) : m_pObject(object) {}
    ~CKrvRfidObject();
    // The C sink's calls, made on the connected sink's IDispatch.
    static int32_t SinkDesc(void* context, const KRV_RFID_VALUE* source, const char* format, char* out, int32_t size);
    static int32_t SinkValue(void* context, const KRV_RFID_VALUE* source, char* out, int32_t size);
    static int32_t SinkSystemInfo(void* context, int32_t kind, const char* format, char* out, int32_t size);
    static int32_t SinkSetValue(void* context, const KRV_RFID_VALUE* source, const KRV_RFID_VALUE* value);
    static int32_t SinkError(void* context, int32_t code, const KRV_RFID_VALUE* detail);

    std::atomic<ULONG> m_refs{1};
    KRV_RFID_OBJECT* m_pObject;
    IDispatch* m_pSink = nullptr;
};
