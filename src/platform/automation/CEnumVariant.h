// Enumerators for _NewEnum: CEnumVariantTarget is a command target that answers
// IEnumVARIANT (and keeps the server running while it lives); derive from it and
// implement the four operations. CVariantListEnum enumerates a fixed list of values.
#pragma once
#include "platform/automation/CCmdTarget.h"

#include <memory>
#include <vector>

class CEnumVariantTarget : public CCmdTarget {
public:
    CEnumVariantTarget();
    // The enumerator's interface; with bAddRef FALSE it hands over the construction reference.
    IEnumVARIANT* GetIEnumVARIANT(BOOL bAddRef);

protected:
    virtual HRESULT OnNext(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) = 0;
    virtual HRESULT OnSkip(ULONG celt) = 0;
    virtual HRESULT OnReset() = 0;
    virtual HRESULT OnClone(IEnumVARIANT** ppEnum) = 0;
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;

private:
    struct XEnumVARIANT : public IEnumVARIANT {
        CEnumVariantTarget* m_pThis;
        HRESULT QueryInterface(REFIID riid, void** ppv) override;
        ULONG AddRef() override;
        ULONG Release() override;
        HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override;
        HRESULT Skip(ULONG celt) override;
        HRESULT Reset() override;
        HRESULT Clone(IEnumVARIANT** ppEnum) override;
    } m_xEnumVARIANT;
};

// Enumerates copies of a list of values taken when the enumerator was made.
// Next follows the usual contract: E_INVALIDARG for celt > 1 without a fetched
// count, S_FALSE when fewer than celt values were left.
class CVariantListEnum : public CEnumVariantTarget {
public:
    // Takes the values over (the VARIANTs are cleared when the last clone goes).
    explicit CVariantListEnum(std::vector<VARIANT> values);
    ~CVariantListEnum() override;

protected:
    HRESULT OnNext(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override;
    HRESULT OnSkip(ULONG celt) override;
    HRESULT OnReset() override;
    HRESULT OnClone(IEnumVARIANT** ppEnum) override;

private:
    struct Values {
        std::vector<VARIANT> items;
        ~Values();
    };
    CVariantListEnum(std::shared_ptr<Values> values, size_t pos);
    std::shared_ptr<Values> m_values;
    size_t m_pos = 0;
};
