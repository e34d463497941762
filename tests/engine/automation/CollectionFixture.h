// What the collection tests share: calls through IDispatch by member name, argument VARIANTs,
// and the walk of an enumerator.
#pragma once
#include "engine/automation/DispArgs.h"
#include "engine/drawing/TextFixture.h"

#include "automation/COLEErrorManager.h"
#include "platform/automation/OleAuto.h"
#include "platform/foundation/CString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace collection_test {

using drawing_test::I4;
using drawing_test::Str;
using dispargs::Missing;
using dispargs::Obj;
using dispargs::R8;

// Neither a number nor a text.
inline VARIANT Null() { return dispargs::Make(VT_NULL, [](VARIANT&) {}); }

// A held IDispatch (released at the end) with calls by member name.
class Disp {
public:
    Disp() = default;
    explicit Disp(LPDISPATCH d) : m_p(d) {}
    Disp(const Disp&) = delete;
    Disp& operator=(const Disp&) = delete;
    Disp(Disp&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    Disp& operator=(Disp&& o) noexcept
    {
        if (this != &o) {
            if (m_p)
                m_p->Release();
            m_p = o.m_p;
            o.m_p = nullptr;
        }
        return *this;
    }
    ~Disp()
    {
        if (m_p)
            m_p->Release();
    }
    LPDISPATCH get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    DISPID Id(const char16_t* name) const
    {
        LPOLESTR n = const_cast<LPOLESTR>(name);
        DISPID id = DISPID_UNKNOWN;
        m_p->GetIDsOfNames(IID_NULL, &n, 1, 0, &id);
        return id;
    }
    // Calls a member (args in their written order; the call clears them); the result is the
    // caller's. hr receives the call's answer.
    VARIANT Call(DISPID id, WORD flags, std::vector<VARIANT> args = {}, HRESULT* hr = nullptr, EXCEPINFO* info = nullptr) const
    {
        VARIANT r;
        VariantInit(&r);
        const HRESULT h = dispargs::Invoke(m_p, id, flags, flags == DISPATCH_PROPERTYPUT, std::move(args), &r, info);
        if (hr)
            *hr = h;
        return r;
    }
    VARIANT Call(const char16_t* name, WORD flags, std::vector<VARIANT> args = {}, HRESULT* hr = nullptr) const
    {
        return Call(Id(name), flags, std::move(args), hr);
    }
    VARIANT Get(const char16_t* name, std::vector<VARIANT> args = {}) const
    {
        return Call(name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, std::move(args));
    }
    LONG Long(const char16_t* name, std::vector<VARIANT> args = {}) const
    {
        VARIANT r = Get(name, std::move(args));
        VARIANT l;
        VariantInit(&l);
        VariantChangeType(&l, &r, 0, VT_I4);
        VariantClear(&r);
        return l.lVal;
    }
    std::string Text(const char16_t* name, std::vector<VARIANT> args = {}) const
    {
        VARIANT r = Get(name, std::move(args));
        std::string s = r.vt == VT_BSTR && r.bstrVal ? CString(r.bstrVal).ToUtf8() : std::string();
        VariantClear(&r);
        return s;
    }
    // An object member's answer, held.
    Disp Object(const char16_t* name, std::vector<VARIANT> args = {}) const
    {
        VARIANT r = Get(name, std::move(args));
        if (r.vt == VT_DISPATCH)
            return Disp(r.pdispVal);
        VariantClear(&r);
        return Disp();
    }
    HRESULT Put(const char16_t* name, VARIANT v) const
    {
        HRESULT hr = S_OK;
        VARIANT r = Call(name, DISPATCH_PROPERTYPUT, {v}, &hr);
        VariantClear(&r);
        return hr;
    }
    void Do(const char16_t* name, std::vector<VARIANT> args = {}) const
    {
        VARIANT r = Call(name, DISPATCH_METHOD, std::move(args));
        VariantClear(&r);
    }

private:
    LPDISPATCH m_p = nullptr;
};

// The enumerator of a collection's _NewEnum.
inline IEnumVARIANT* NewEnum(const Disp& collection)
{
    VARIANT r = collection.Call(DISPID(-4), DISPATCH_PROPERTYGET);
    IEnumVARIANT* e = nullptr;
    if (r.vt == VT_UNKNOWN && r.punkVal)
        r.punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&e));
    VariantClear(&r);
    return e;
}

// The Name of every item the enumerator still gives, one Next(1) at a time.
inline std::vector<std::string> NamesLeft(IEnumVARIANT* e, const char16_t* member = u"Name")
{
    std::vector<std::string> out;
    for (;;) {
        VARIANT v;
        VariantInit(&v);
        ULONG fetched = 0;
        if (e->Next(1, &v, &fetched) != S_OK || fetched != 1)
            break;
        Disp item(v.pdispVal);
        out.push_back(item.Text(member));
    }
    return out;
}

inline WORD LastError() { return COLEErrorManager::Get().GetError(); }
inline void ClearError() { COLEErrorManager::Get().SetError(0); }

} // namespace collection_test
