// COleSafeArray: a VARIANT that holds a SAFEARRAY (VT_ARRAY | element type) and
// frees it. Index vectors are LONG (32-bit), as the array functions take them.
// Failures throw COleException.
#pragma once
#include "platform/automation/COleException.h"
#include "platform/automation/OleInterfaces.h"

class COleSafeArray : public tagVARIANT {
public:
    COleSafeArray() { VariantInit(this); }
    // Copies of an array (vtSrc: its element type) or of a VARIANT that holds one.
    COleSafeArray(const SAFEARRAY& saSrc, VARTYPE vtSrc);
    COleSafeArray(const SAFEARRAY* pSrc, VARTYPE vtSrc);
    COleSafeArray(const VARIANT& varSrc);
    COleSafeArray(const COleSafeArray& saSrc);
    COleSafeArray& operator=(const COleSafeArray& saSrc);
    COleSafeArray& operator=(const VARIANT& varSrc);
    ~COleSafeArray();

    void Clear();
    void Attach(VARIANT& varSrc);
    VARIANT Detach();

    // dwDims dimensions with lower bound 0 and the given sizes (dimension 1 first).
    void Create(VARTYPE vtSrc, DWORD dwDims, const DWORD* rgElements);
    void Create(VARTYPE vtSrc, DWORD dwDims, SAFEARRAYBOUND* rgsabounds);
    // One dimension of dwElements, filled from pvSrcData (raw elements) when given.
    void CreateOneDim(VARTYPE vtSrc, DWORD dwElements, const void* pvSrcData = nullptr, LONG nLBound = 0);
    DWORD GetOneDimSize();
    void ResizeOneDim(DWORD dwElements);

    void AccessData(void** ppvData);
    void UnaccessData();
    void Lock();
    void Unlock();
    DWORD GetDim();
    UINT GetElemSize();
    void GetLBound(DWORD dwDim, LONG* pLBound);
    void GetUBound(DWORD dwDim, LONG* pUBound);
    void GetElement(const LONG* rgIndices, void* pvData);
    void PutElement(const LONG* rgIndices, const void* pvData);
    void PtrOfIndex(const LONG* rgIndices, void** ppvData);
    void Redim(SAFEARRAYBOUND* psaboundNew);
    void Copy(LPSAFEARRAY* ppsa);

    operator LPVARIANT() { return this; }
    operator LPCVARIANT() const { return this; }

private:
    SAFEARRAY* Array();
};
