// The sizes offered for one font of a label's texts (a display text and a height each), and
// their narrowing to the sizes that another list also offers.
#pragma once
#include "core/CLongArray.h"
#include "platform/foundation/Collections.h"

#include <memory>

// What the list asks of a font description.
class IFontSizeFont {
public:
    virtual ~IFontSizeFont() = default;
    virtual CString GetFaceName() const = 0;
    virtual BOOL IsDevice() const = 0;   // printer-resident
    virtual BOOL IsNotFlag8() const = 0; // TRUE when its sizes do not come from the printer's list
    // The heights the printer-resident font allows around a height (its own list, scaled).
    virtual void GetDeviceHeights(CLongArray& heights, long height, long flag) = 0;
};

// What the list asks of the document's printer and of its unit scaler (vertical axis).
class IFontSizePrinter {
public:
    virtual ~IFontSizePrinter() = default;
    // The printer's heights for a face, in printer units; empty for a face it does not offer.
    virtual void FindDeviceItem(CLongArray& heights, LPCTSTR face, BOOL device) = 0;
    // A device height in points, rounded to 0.01.
    virtual double DeviceHeightToPoints(long height) = 0;
    // The scaler's own vertical conversion of a device height.
    virtual long ScaleDeviceHeight(long height) = 0;
};

class CFontSizes {
public:
    explicit CFontSizes(IFontSizePrinter* printer);
    virtual ~CFontSizes() = default;

    // Rebuilds the list for a font; unit 2 writes the texts in points (the engine always
    // passes 2). A null font, or one without a face name, leaves the list as it is.
    void Fill(IFontSizeFont* font, BYTE unit = 2);
    // Keeps only the entries whose value the other list also has.
    void Clear(const CFontSizes& other);
    void RemoveAll();

    int GetCount() const { return int(m_arrTexts.GetSize()); }
    const CStringArray& GetTexts() const { return m_arrTexts; }
    const CDWordArray& GetValues() const { return m_arrValues; }
    const CLongArray& GetHeights() const { return *m_pHeights; }
    void SetPrinter(IFontSizePrinter* printer) { m_pPrinter = printer; }

protected:
    virtual int AddString(LPCTSTR text);
    virtual int SetItemData(int index, DWORD value);

private:
    IFontSizePrinter* m_pPrinter;
    CDWordArray m_arrStandard;
    std::unique_ptr<CLongArray> m_pHeights;
    CStringArray m_arrTexts;
    CDWordArray m_arrValues;
    IFontSizeFont* m_pCurrentFont = nullptr;
};
