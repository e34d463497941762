// A read-only collection of strings numbered from 1, handed out by the printer, the printer
// system and a barcode's two-dimensional options. Its owner keeps it and refills it on every
// request; the collection lives as long as its owner (its final release does nothing).
#pragma once
#include "platform/automation/CCmdTarget.h"
#include "platform/foundation/CString.h"

#include <vector>

class COLEStringCollection : public CCmdTarget {
public:
    explicit COLEStringCollection(CCmdTarget* parent = nullptr);
    void OnFinalRelease() override {}

    void RemoveAll() { m_strings.clear(); }
    void Add(const CString& s) { m_strings.push_back(s); }
    const std::vector<CString>& GetStrings() const { return m_strings; }

    long GetCount();
    // A 1-based position; NULL-equivalent empty text with error 1500 outside the list.
    BSTR Item(const VARIANT& index);
    LPDISPATCH GetParent();
    LPDISPATCH GetApplication() { return nullptr; }
    LPUNKNOWN GetNewEnum();

    DECLARE_DISPATCH_MAP()

private:
    CCmdTarget* m_pParent;
    std::vector<CString> m_strings;
};
