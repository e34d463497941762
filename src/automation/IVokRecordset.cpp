#include "automation/IVokRecordset.h"
#include "platform/automation/DispatchMap.h"

#include "components/database/VokDatabaseIds.h"

BEGIN_DISPATCH_MAP(IVokRecordset, CCmdTarget)
    DISP_FUNCTION_ID(IVokRecordset, "ChangeRecord", 0xE000, ChangeRecord, VT_EMPTY, VTS_I4)
    DISP_FUNCTION_ID(IVokRecordset, "ChangeFieldValue", 0xE001, ChangeFieldValue, VT_EMPTY, VTS_I4 VTS_I4 VTS_BSTR)
    DISP_FUNCTION_ID(IVokRecordset, "PrintRecords", 0xE002, PrintRecords, VT_EMPTY, VTS_I4)
    DISP_FUNCTION_ID(IVokRecordset, "PrinterSetup", 0xE003, PrinterSetup, VT_EMPTY, VTS_I4)
END_DISPATCH_MAP()

IVokRecordset::IVokRecordset()
{
    EnableAutomation();
    InitSink();
}

IVokRecordset::~IVokRecordset()
{
    DisconnectEvents();
    ReleaseDispatch();
}

void IVokRecordset::InitSink()
{
    m_pEventPoint = nullptr;
    m_dwCookie = 0;
}

void IVokRecordset::DisconnectEvents()
{
    if (!m_pEventPoint) return;
    m_pEventPoint->Unadvise(m_dwCookie);
    m_pEventPoint->Release();
    InitSink();
}

LPUNKNOWN IVokRecordset::GetInterfaceHook(REFIID iid)
{
    if (iid == marlo::db::DIID_VokRecordsetEvents) return GetIDispatch(FALSE);
    return CCmdTarget::GetInterfaceHook(iid);
}

void IVokRecordset::ChangeRecord(LONG) {}
void IVokRecordset::ChangeFieldValue(LONG, LONG, LPCTSTR) {}
void IVokRecordset::PrintRecords(LONG) {}
void IVokRecordset::PrinterSetup(LONG) {}

CString IVokRecordset::Get1()
{
    CString r;
    GetProperty(1, VT_BSTR, &r);
    return r;
}

BOOL IVokRecordset::GetEOF()
{
    BOOL r = FALSE;
    GetProperty(100, VT_BOOL, &r);
    return r;
}

BOOL IVokRecordset::GetBOF()
{
    BOOL r = FALSE;
    GetProperty(101, VT_BOOL, &r);
    return r;
}

LPDISPATCH IVokRecordset::Get103()
{
    LPDISPATCH r = nullptr;
    GetProperty(103, VT_DISPATCH, &r);
    return r;
}

LPDISPATCH IVokRecordset::Get110()
{
    LPDISPATCH r = nullptr;
    GetProperty(110, VT_DISPATCH, &r);
    return r;
}

void IVokRecordset::Put117(LONG position) { SetProperty(117, VT_I4, position); }

LONG IVokRecordset::Get119()
{
    LONG r = 0;
    GetProperty(119, VT_I4, &r);
    return r;
}

LPDISPATCH IVokRecordset::Get3()
{
    LPDISPATCH r = nullptr;
    GetProperty(3, VT_DISPATCH, &r);
    return r;
}

void IVokRecordset::Close() { InvokeHelper(104, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE); }
void IVokRecordset::MoveFirst() { InvokeHelper(105, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE); }
void IVokRecordset::MovePrevious() { InvokeHelper(106, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE); }
void IVokRecordset::MoveNext() { InvokeHelper(107, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE); }
void IVokRecordset::MoveLast() { InvokeHelper(108, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE); }

BOOL IVokRecordset::Call111()
{
    BOOL r = FALSE;
    InvokeHelper(111, DISPATCH_METHOD, VT_BOOL, &r, VTS_NONE);
    return r;
}
