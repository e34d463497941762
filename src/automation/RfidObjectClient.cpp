/*
 * Drives a tag-encoder object, its blocks and its items through numbered properties and methods.
 * One class serves all three, so what an identifier means depends on the object held: 4 is read
 * from a tag as its block count but written to a block as its format. Calls check for a held
 * object first, and reads then answer their preset zero value.
 */
#include "automation/RfidObjectClient.h"

#include "platform/automation/DispatchMap.h"

namespace {

LONG GetLong(const COleDispatchDriver& d, DISPID id)
{
    LONG v = 0;
    if (d.m_lpDispatch)
        d.GetProperty(id, VT_I4, &v);
    return v;
}

} // namespace

LONG RfidObjectClient::Get2() { return GetLong(*this, 2); }
LONG RfidObjectClient::Get4() { return GetLong(*this, 4); }
LONG RfidObjectClient::Get3() { return GetLong(*this, 3); }
LONG RfidObjectClient::Get5() { return GetLong(*this, 5); }

// Identifier 5 is called here as a method, while Get5 and Put5 use it as a property. The result is
// a new reference the caller must release or hand to a client that does.
LPDISPATCH RfidObjectClient::Call5(LONG index)
{
    LPDISPATCH block = nullptr;
    if (m_lpDispatch)
        InvokeHelper(5, DISPATCH_METHOD, VT_DISPATCH, &block, VTS_I4, index);
    return block;
}

LPDISPATCH RfidObjectClient::Call8(LONG item)
{
    LPDISPATCH object = nullptr;
    if (m_lpDispatch)
        InvokeHelper(8, DISPATCH_METHOD, VT_DISPATCH, &object, VTS_I4, item);
    return object;
}

BOOL RfidObjectClient::Call10(LPUNKNOWN stream, LONG mode)
{
    BOOL result = FALSE;
    if (m_lpDispatch)
        InvokeHelper(10, DISPATCH_METHOD, VT_BOOL, &result, VTS_UNKNOWN VTS_I4, stream, mode);
    return result;
}

void RfidObjectClient::Call18(const CString& oldName, const CString& newName)
{
    if (m_lpDispatch)
        InvokeHelper(18, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_BSTR VTS_BSTR, oldName.GetString(), newName.GetString());
}

void RfidObjectClient::Call31(LONG pageStarted)
{
    if (m_lpDispatch)
        InvokeHelper(31, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_I4, pageStarted);
}

void RfidObjectClient::Put20(LONG inch)
{
    if (m_lpDispatch)
        SetProperty(20, VT_I4, inch);
}
void RfidObjectClient::Put4(LONG format)
{
    if (m_lpDispatch)
        SetProperty(4, VT_I4, format);
}
void RfidObjectClient::Put5(LONG flags)
{
    if (m_lpDispatch)
        SetProperty(5, VT_I4, flags);
}
void RfidObjectClient::Put6(const CString& source)
{
    if (m_lpDispatch)
        SetProperty(6, VT_BSTR, source.GetString());
}
void RfidObjectClient::Put7(const VARIANT& value)
{
    if (m_lpDispatch)
        SetProperty(7, VT_VARIANT, value);
}
void RfidObjectClient::Put8(LONG retries)
{
    if (m_lpDispatch)
        SetProperty(8, VT_I4, retries);
}
void RfidObjectClient::Put3(const VARIANT& value)
{
    if (m_lpDispatch)
        SetProperty(3, VT_VARIANT, value);
}
void RfidObjectClient::Put9(const VARIANT& value)
{
    if (m_lpDispatch)
        SetProperty(9, VT_VARIANT, value);
}

// Works on the tag: it fetches the item, then writes property 3 and, if given, property 9 on the
// item itself.
void RfidObjectClient::SetItemValues(LONG item, const VARIANT* value, const VARIANT* second)
{
    if (!value || !m_lpDispatch)
        return;
    // The temporary client takes over the reference from Call8 and releases it on leaving, also
    // when a put throws.
    RfidObjectClient entry(Call8(item), TRUE);
    if (!entry.IsAttached())
        return;
    entry.Put3(*value);
    if (second)
        entry.Put9(*second);
}
