// Small automation objects and call helpers shared by the automation tests.
#pragma once
#include "platform/automation/CConnectionPoint.h"
#include "platform/automation/CEnumVariant.h"
#include "platform/automation/COleVariant.h"

#include <initializer_list>
#include <vector>

namespace testobj {

// Calls a member through IDispatch::Invoke with arguments in natural order
// (the helper reverses them into DISPPARAMS). The VARIANTs stay the caller's.
inline HRESULT Invoke(IDispatch* d, DISPID id, WORD flags, std::initializer_list<const VARIANT*> args,
                      VARIANT* result = nullptr, EXCEPINFO* info = nullptr, UINT* argErr = nullptr) {
    std::vector<VARIANT> rev;
    for (auto it = args.end(); it != args.begin();) rev.push_back(**--it);
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS dp{rev.empty() ? nullptr : rev.data(), nullptr, UINT(rev.size()), 0};
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        dp.rgdispidNamedArgs = &put;
        dp.cNamedArgs = 1;
    }
    // Invoke overwrites the result without freeing it: a reused result is cleared here.
    if (result) VariantClear(result);
    return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, result, info, argErr);
}

inline DISPID IdOf(IDispatch* d, const char16_t* name) {
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    DISPID id = 12345;
    HRESULT hr = d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return SUCCEEDED(hr) ? id : DISPID_UNKNOWN;
}

inline void FreeExcepInfo(EXCEPINFO& e) {
    SysFreeString(e.bstrSource);
    SysFreeString(e.bstrDescription);
    SysFreeString(e.bstrHelpFile);
    e = EXCEPINFO{};
}

// Base class: a name and a kind.
class CTestNamed : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    explicit CTestNamed(const CString& name = CString()) : m_name(name) { EnableAutomation(); }
    BSTR Describe() {
        CString s = CString(u"named:") + m_name;
        return SysAllocStringLen(s.GetString(), UINT(s.GetLength()));
    }
    short GetKind() { return 7; }

    CString m_name;
};

// An enumerable collection of named items.
class CTestItems : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    CTestItems() { EnableAutomation(); }
    ~CTestItems() override {
        for (auto* p : m_items) p->ExternalRelease();
    }
    void AddItem(const CString& name) { m_items.push_back(new CTestNamed(name)); }
    long GetCount() { return long(m_items.size()); }
    // A position from 1 or a name; nothing found raises DISP_E_BADINDEX.
    LPDISPATCH Item(const VARIANT& which) {
        COleVariant n;
        if (SUCCEEDED(VariantChangeType(&n, &which, 0, VT_I4))) {
            if (n.lVal >= 1 && size_t(n.lVal) <= m_items.size()) return m_items[n.lVal - 1]->GetIDispatch(TRUE);
        } else {
            CString name = VariantText(which);
            for (auto* p : m_items)
                if (p->m_name.CompareNoCase(name) == 0) return p->GetIDispatch(TRUE);
        }
        AfxThrowOleDispatchExceptionSC(DISP_E_BADINDEX, u"No such item");
    }
    LPUNKNOWN NewEnum() {
        std::vector<VARIANT> values;
        for (auto* p : m_items) {
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_DISPATCH;
            v.pdispVal = p->GetIDispatch(TRUE);
            values.push_back(v);
        }
        return (new CVariantListEnum(std::move(values)))->GetIEnumVARIANT(FALSE);
    }

    std::vector<CTestNamed*> m_items;
};

// The object the dispatch tests drive: properties, methods with optional and
// by-reference arguments, an indexed property, a lambda member, a collection.
class CTestWidget : public CTestNamed {
    DECLARE_DISPATCH_MAP()
public:
    CTestWidget() : CTestNamed(u"widget") {}

    long GetCount() { return m_count; }
    void SetCount(long n) { m_count = n; }
    // second argument optional, 10 when left out
    long Add(long a, const VARIANT& b) {
        if (b.vt == VT_ERROR && b.scode == DISP_E_PARAMNOTFOUND) return a + 10;
        COleVariant v;
        if (FAILED(VariantChangeType(&v, &b, 0, VT_I4))) return -1;
        return a + v.lVal;
    }
    // doubles the number, appends "!" to the text, turns the variant into its text
    void Scale(short* n, BSTR* s, VARIANT* v) {
        *n = short(*n * 2);
        CString t = CString(*s ? *s : u"") + u"!";
        SysReAllocStringLen(s, t.GetString(), UINT(t.GetLength()));
        VariantChangeType(v, v, 0, VT_BSTR);
    }
    LPDISPATCH GetItems() {
        auto* items = new CTestItems;
        for (const char16_t* n : {u"alpha", u"beta", u"gamma"}) items->AddItem(n);
        return items->GetIDispatch(FALSE);
    }
    void Fail() { AfxThrowOleDispatchException(1001, u"boom"); }
    CString GetCell(short i) { return i >= 0 && i < 3 ? m_cells[i] : CString(); }
    void SetCell(short i, LPCTSTR text) {
        if (i >= 0 && i < 3) m_cells[i] = text;
    }
    BOOL GetVisible() { return m_visible; }
    void SetVisible(BOOL b) { m_visible = b; }

    long m_count = 0;
    BOOL m_visible = FALSE;
    CString m_cells[3];
};

} // namespace testobj
