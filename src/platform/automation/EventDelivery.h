// Events out: while the engine waits for a sink to answer an event, calls into its objects that
// could change or free what the member that fired the event goes on working with are refused.
#pragma once
#include "platform/automation/OleInterfaces.h"

class CCmdTarget;

// One event on its way to one sink, for as long as the sink has it. A sink may call back into
// the engine, but the member that fired the event goes on afterwards with the objects it was
// working on: while an event is out, calls made into the engine's objects that could change or
// free them (a property put, a method that is not one of the reading ones) are refused with
// RPC_E_CALL_REJECTED. Calls that read are served, and everything the engine calls on its own
// inside such a call runs unchecked. The sink's own object (when it is one of ours) takes the
// event itself unchecked.
class CEventDeliveryScope {
public:
    explicit CEventDeliveryScope(IDispatch* sink);
    ~CEventDeliveryScope();
    CEventDeliveryScope(const CEventDeliveryScope&) = delete;
    CEventDeliveryScope& operator=(const CEventDeliveryScope&) = delete;

private:
    int m_savedAdmitted;
    CCmdTarget* m_savedSink;
};
// TRUE while an event is out on this thread and no engine call admitted inside it is running.
BOOL AfxIsEventOut();
