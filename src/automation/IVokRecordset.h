// A recordset of the database layer, and a sink for its events. The dispatch driver side
// calls the recordset by dispatch identifier; the command-target side answers the recordset's
// event interface (ChangeRecord, ChangeFieldValue, PrintRecords, PrinterSetup) with handlers
// that do nothing. The engine never advises the sink itself; a host that does (ConnectEvents)
// gets the calls accepted and ignored, unless a derived client overrides the handlers.
#pragma once
#include "platform/automation/CCmdTarget.h"
#include "platform/automation/COleDispatchDriver.h"

class IVokRecordset : public CCmdTarget, public COleDispatchDriver {
    DECLARE_DISPATCH_MAP()
public:
    IVokRecordset();
    ~IVokRecordset() override;
    IVokRecordset(const IVokRecordset&) = delete;
    IVokRecordset& operator=(const IVokRecordset&) = delete;

    // The recordset's IDispatch (not the sink's).
    operator LPDISPATCH() const { return m_lpDispatch; }

    CString Get1();
    BOOL GetEOF();
    BOOL GetBOF();
    LPDISPATCH Get103();
    LPDISPATCH Get110();
    void Put117(LONG position);
    LONG Get119();
    LPDISPATCH Get3();
    void Close();
    void MoveFirst();
    void MovePrevious();
    void MoveNext();
    void MoveLast();
    BOOL Call111();
    // The layer's code (LayerError) and message of the last failure.
    LONG Get120();
    CString Get121();

    // Advises the sink to the held recordset's event point; TRUE when connected afterwards. A
    // connected sink stays with the recordset it was advised to: disconnect before attaching
    // another one.
    BOOL ConnectEvents();
    // Unadvises the sink when it is connected to a recordset's event point.
    void DisconnectEvents();
    BOOL IsEventsConnected() const { return m_pEventPoint != nullptr; }

    // event handlers
    virtual void ChangeRecord(LONG record);
    virtual void ChangeFieldValue(LONG record, LONG field, LPCTSTR value);
    virtual void PrintRecords(LONG count);
    virtual void PrinterSetup(LONG flags);

protected:
    void InitSink();
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;

    IConnectionPoint* m_pEventPoint = nullptr;
    DWORD m_dwCookie = 0;
};
