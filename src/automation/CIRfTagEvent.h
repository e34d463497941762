// The sinks of an RFID tag-encoder object: CIRfTagEvent answers the event interface by dispatch
// identifier; CObjectRfTagEvent answers from the variables of one label document.
#pragma once
#include "automation/CIEvent.h"
#include "platform/foundation/CString.h"

#include <cstdint>
#include <variant>
#include <vector>

class CLabelDoc;

// The RFID event interface (GetDataSourceDesc 1, GetDataSourceValue 2, GetSystemInfo 3,
// SetDataSourceValue 4, SetError 5).
extern const IID IID_IRfTagEvents;

class CIRfTagEvent : public CIEvent {
    DECLARE_DYNCREATE(CIRfTagEvent)
    DECLARE_DISPATCH_MAP()
public:
    const IID& GetEventIID() const override { return IID_IRfTagEvents; }

    virtual CString GetSystemInfo(long kind, const CString& format);
    virtual CString GetDataSourceDesc(const VARIANT& source, const CString& format);
    virtual BOOL GetDataSourceValue(const VARIANT& source, VARIANT* value);
    virtual BOOL SetDataSourceValue(const VARIANT& source, const VARIANT& value);
    virtual BOOL SetError(long code, const VARIANT& detail, VARIANT* answer);

protected:
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;
};

class CObjectRfTagEvent : public CIRfTagEvent {
public:
    explicit CObjectRfTagEvent(CLabelDoc* pDoc = nullptr) : m_pDoc(pDoc) {}

    void SetJobValueIndex(LONG index) { m_nJobValueIndex = index; }
    LONG GetJobValueIndex() const { return m_nJobValueIndex; }

    CString GetSystemInfo(long kind, const CString& format) override;
    CString GetDataSourceDesc(const VARIANT& source, const CString& format) override;
    BOOL GetDataSourceValue(const VARIANT& source, VARIANT* value) override;
    BOOL SetDataSourceValue(const VARIANT& source, const VARIANT& value) override;
    BOOL SetError(long code, const VARIANT& detail, VARIANT* answer) override;

    // A format that came from outside, filled with values: each conversion that fits the next
    // value (%s a text; %d, %i, %u, %x, %X, %o, %c an integer) takes it, with its flags, width
    // and precision; anything else (another conversion, "*", a value missing) is printed as
    // the text it is. "%%" is one "%". Never a printf format.
    using FormatValue = std::variant<CString, int64_t>;
    static CString FillFormat(const CString& format, const std::vector<FormatValue>& values);

private:
    CLabelDoc* m_pDoc;
    LONG m_nJobValueIndex = 0;
};
