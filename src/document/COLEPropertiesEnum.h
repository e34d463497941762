// Enumerator of the eight built-in document properties (IEnumVARIANT), made by
// the _NewEnum of the document properties. It deletes itself with its last reference.
#pragma once
#include "platform/automation/CEnumVariant.h"

class IDocumentProperties;

class COLEPropertiesEnum : public CEnumVariantTarget {
public:
    // index: 1 to 9 (9 is past the end).
    COLEPropertiesEnum(IDocumentProperties* pOwner, int index);
    ~COLEPropertiesEnum() override;

    IDocumentProperties* m_pOwner; // NULL once the owner is gone
    int m_nIndex;

protected:
    HRESULT OnNext(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override;
    HRESULT OnSkip(ULONG celt) override;
    HRESULT OnReset() override;
    HRESULT OnClone(IEnumVARIANT** ppEnum) override;
};
