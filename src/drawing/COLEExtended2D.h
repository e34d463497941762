// The automation object behind a barcode's Code2D property: the options of two-dimensional and
// stacked symbologies (module sizes, columns and rows, the error-correction level as text, and
// named options). It keeps no values of its own: every member reads the barcode's current
// description, and every change goes through the barcode's copy-on-write of its description.
#pragma once
#include "platform/automation/CCmdTarget.h"
#include "platform/automation/DispatchMap.h"
#include "platform/foundation/CString.h"

#include <vector>

class CDrawBarcode;
class CLabelDoc;
class QnBarcode;
class COLEStringCollection;

class COLEExtended2D : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    explicit COLEExtended2D(CLabelDoc* pDoc = nullptr);
    ~COLEExtended2D() override;
    void SetBarcode(CDrawBarcode* barcode) { m_pBarcode = barcode; }
    // The barcode holds one reference and each client the ones it was given. When the barcode
    // goes it lets go of this object, which then reaches nothing; the last release deletes it.
    void DetachBarcode() { m_pBarcode = nullptr; }
    // Once its barcode went every client call answers the object-gone error.
    BOOL IsConnected() override { return m_pBarcode != nullptr; }
    void OnFinalRelease() override
    {
        if (m_pBarcode)
            m_dwRef = 0;
        else
            delete this;
    }

    // The names of the options that apply to the barcode's symbology, in table order.
    std::vector<CString> GetAvailableNames();
    // The error-correction text of a security byte for a symbology, and the byte a text gives
    // (FALSE: nothing changes).
    static CString EccText(int symbology, int security);
    static BOOL EccFromText(int symbology, const CString& text, int* security);

    // automation
    long GetModuleX();
    void SetModuleX(long v);
    long GetModuleY();
    void SetModuleY(long v);
    long GetColumns();
    void SetColumns(long v);
    long GetRows();
    void SetRows(long v);
    CString GetECC();
    void SetECC(LPCTSTR v);
    void SetOption(LPCTSTR name, const VARIANT& value);
    VARIANT GetOption(LPCTSTR name);
    long GetModuleXDot();
    void SetModuleXDot(long v);
    long GetModuleYDot();
    void SetModuleYDot(long v);
    LPDISPATCH GetOptionsAvailable();

private:
    QnBarcode* Current();
    CDrawBarcode* m_pBarcode = nullptr;
    QnBarcode* m_pDescription = nullptr;
    CLabelDoc* m_pDocument = nullptr;
    COLEStringCollection* m_pNames = nullptr;
};
