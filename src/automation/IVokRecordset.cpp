/*
 * Drives a recordset by dispatch identifier and can also receive its events. ConnectEvents finds
 * the recordset's event point and advises this object's own IDispatch to it; events then arrive
 * through the dispatch map and end in the virtual handlers. The point and the cookie are kept
 * together, because DisconnectEvents needs both.
 */
#include "automation/IVokRecordset.h"
#include "automation/VokProperty.h"
#include "platform/automation/DispatchMap.h"

#include "components/database/VokDatabaseIds.h"

// The identifiers 0xE000 to 0xE003 are how incoming events find their handlers, so they and the
// argument types must agree with what the recordset sends.
BEGIN_DISPATCH_MAP(IVokRecordset, CCmdTarget)
    DISP_FUNCTION_ID(IVokRecordset, "ChangeRecord", 0xE000, ChangeRecord, VT_EMPTY, VTS_I4, "record")
    DISP_FUNCTION_ID(IVokRecordset, "ChangeFieldValue", 0xE001, ChangeFieldValue, VT_EMPTY, VTS_I4 VTS_I4 VTS_BSTR, "record field value")
    DISP_FUNCTION_ID(IVokRecordset, "PrintRecords", 0xE002, PrintRecords, VT_EMPTY, VTS_I4, "count")
    DISP_FUNCTION_ID(IVokRecordset, "PrinterSetup", 0xE003, PrinterSetup, VT_EMPTY, VTS_I4, "flag")
END_DISPATCH_MAP()

IVokRecordset::IVokRecordset()
{
    EnableAutomation();
    InitSink();
}

IVokRecordset::~IVokRecordset()
{
    // The sink is unadvised while this object is still whole, so the event point keeps no pointer
    // to it after destruction.
    DisconnectEvents();
    ReleaseDispatch();
}

void IVokRecordset::InitSink()
{
    m_pEventPoint = nullptr;
    m_dwCookie = 0;
}

// Works from the stored point, not from m_lpDispatch, so it reaches the recordset the sink was
// advised to. Resetting the fields makes a second call do nothing.
void IVokRecordset::DisconnectEvents()
{
    if (!m_pEventPoint) return;
    m_pEventPoint->Unadvise(m_dwCookie);
    m_pEventPoint->Release();
    InitSink();
}

BOOL IVokRecordset::ConnectEvents()
{
    // A second call keeps the existing connection, so the sink is not advised twice.
    if (m_pEventPoint) return TRUE;
    if (!m_lpDispatch) return FALSE;
    IConnectionPointContainer* container = nullptr;
    if (FAILED(m_lpDispatch->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))) ||
        !container)
        return FALSE;
    IConnectionPoint* point = nullptr;
    const HRESULT found = container->FindConnectionPoint(marlo::db::DIID_VokRecordsetEvents, &point);
    // The container served only to find the point, so it is released before the result is checked,
    // on success and failure alike.
    container->Release();
    if (FAILED(found) || !point) return FALSE;
    DWORD cookie = 0;
    // FALSE asks for the sink's IDispatch without an added reference, so there is none to release
    // here.
    if (FAILED(point->Advise(GetIDispatch(FALSE), &cookie))) {
        point->Release();
        return FALSE;
    }
    // Stored only once Advise has succeeded, so a non-null point means connected. The reference
    // from FindConnectionPoint is kept until DisconnectEvents.
    m_pEventPoint = point;
    m_dwCookie = cookie;
    return TRUE;
}

LPUNKNOWN IVokRecordset::GetInterfaceHook(REFIID iid)
{
    // Answers a query for the event interface with the sink's IDispatch, since the events arrive
    // as dispatch calls.
    if (iid == marlo::db::DIID_VokRecordsetEvents) return GetIDispatch(FALSE);
    return CCmdTarget::GetInterfaceHook(iid);
}

void IVokRecordset::ChangeRecord(LONG) {}
void IVokRecordset::ChangeFieldValue(LONG, LONG, LPCTSTR) {}
void IVokRecordset::PrintRecords(LONG) {}
void IVokRecordset::PrinterSetup(LONG) {}

CString IVokRecordset::Get1() { return marlo::vok::getProperty<VT_BSTR>(*this, 1); }

BOOL IVokRecordset::GetEOF() { return marlo::vok::getProperty<VT_BOOL>(*this, 100); }

BOOL IVokRecordset::GetBOF() { return marlo::vok::getProperty<VT_BOOL>(*this, 101); }

LPDISPATCH IVokRecordset::Get103() { return marlo::vok::getProperty<VT_DISPATCH>(*this, 103); }

LPDISPATCH IVokRecordset::Get110() { return marlo::vok::getProperty<VT_DISPATCH>(*this, 110); }

void IVokRecordset::Put117(LONG position) { SetProperty(117, VT_I4, position); }

LONG IVokRecordset::Get119() { return marlo::vok::getProperty<VT_I4>(*this, 119); }

LPDISPATCH IVokRecordset::Get3() { return marlo::vok::getProperty<VT_DISPATCH>(*this, 3); }

void IVokRecordset::Close() { InvokeHelper(104, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE); }
void IVokRecordset::MoveFirst() { InvokeHelper(105, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE); }
void IVokRecordset::MovePrevious() { InvokeHelper(106, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE); }
void IVokRecordset::MoveNext() { InvokeHelper(107, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE); }
void IVokRecordset::MoveLast() { InvokeHelper(108, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE); }

BOOL IVokRecordset::Call111() { return marlo::vok::callMethod<VT_BOOL>(*this, 111, VTS_NONE); }

LONG IVokRecordset::Get120() { return marlo::vok::getProperty<VT_I4>(*this, 120); }

CString IVokRecordset::Get121() { return marlo::vok::getProperty<VT_BSTR>(*this, 121); }
