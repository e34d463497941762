// The engine's client of an RFID tag-encoder object that a thermal-printer driver made: over the
// tag object itself, over one of its blocks, or over one of its numbered items. Members are
// reached by dispatch identifier and named by them (Get4 reads property 4, Call5 calls method 5);
// a client that holds nothing does nothing and answers 0, FALSE, empty or no object.
#pragma once
#include "platform/automation/COleDispatchDriver.h"
#include "platform/foundation/CString.h"

class RfidObjectClient : public COleDispatchDriver {
public:
    RfidObjectClient() = default;
    explicit RfidObjectClient(LPDISPATCH lpDispatch, BOOL bAutoRelease = TRUE)
        : COleDispatchDriver(lpDispatch, bAutoRelease) {}

    BOOL IsAttached() const { return m_lpDispatch != nullptr; }

    // ---- the tag
    LONG Get2();                      // the tag type
    LONG Get4();                      // number of blocks
    LPDISPATCH Call5(LONG index);     // block index (from 0); the caller receives the reference
    LPDISPATCH Call8(LONG item);      // numbered item; the caller receives the reference
    BOOL Call10(LPUNKNOWN stream, LONG mode);
    void Call18(const CString& oldName, const CString& newName);
    void Put20(LONG inch);
    void Call31(LONG pageStarted);
    // ---- a block
    LONG Get3();                      // capacity in characters
    void Put4(LONG format);
    LONG Get5();                      // flag word
    void Put5(LONG flags);
    void Put6(const CString& source); // data source: a variable's name
    void Put7(const VARIANT& value);  // fixed value
    void Put8(LONG retries);
    // ---- an item
    void Put3(const VARIANT& value);
    void Put9(const VARIANT& value);

    // The item's value and, when given, its second value; nothing without a value or when the
    // tag has no such item.
    void SetItemValues(LONG item, const VARIANT* value, const VARIANT* second = nullptr);
};
