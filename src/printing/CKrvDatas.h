// The printer data of a thermal (Krv) printer, one model on one port: opens and closes the
// driver connection, keeps the driver context and the driver's capability record, the device
// modes the driver hands out, the device-font substitutions of Devices\fonts.ini, and adapts
// the driver's font and symbology enumerations to the common lists.
#pragma once
#include "printing/CKrvDriver.h"
#include "printing/CPrinterDatas.h"

#include <map>

// One substitution of Devices\fonts.ini.
struct FontSubstitution {
    CString m_strFace;
    CString m_strSubstitute;
    BYTE m_nCharSet = 0; // 99: keep the font's
    BYTE m_nPitchAndFamily = 0;
    int m_nHeightAdjust = 0; // thousandths of the height
};

// What was last selected on one driver connection; a selection that repeats it is not sent again.
struct KrvSelection {
    bool fontValid = false, brushValid = false, penValid = false, codeValid = false;
    LOGFONTW font{};
    LOGBRUSH brush{};
    LOGPEN pen{};
    BYTE code[144] = {};
    void Clear() { *this = KrvSelection(); }
};

// Holds the two sizes of a device mode the driver is handed to change (to realize or to reset):
// the driver may change its fields, never what the block says it holds, so that a driver writing
// larger sizes cannot make the engine read or write past the block later.
class KrvDevModeSizes {
public:
    explicit KrvDevModeSizes(DEVMODEA* dm)
        : m_dm(dm), m_size(dm ? dm->dmSize : 0), m_extra(dm ? dm->dmDriverExtra : 0)
    {
    }
    ~KrvDevModeSizes()
    {
        if (m_dm) {
            m_dm->dmSize = m_size;
            m_dm->dmDriverExtra = m_extra;
        }
    }
    KrvDevModeSizes(const KrvDevModeSizes&) = delete;
    KrvDevModeSizes& operator=(const KrvDevModeSizes&) = delete;

private:
    DEVMODEA* m_dm;
    WORD m_size, m_extra;
};

class CKrvDatas : public CPrinterDatas {
public:
    explicit CKrvDatas(CKrvDriver* driver);
    ~CKrvDatas() override;

    BOOL Init(QnPrintDC* client, const CString& name, const CString& port, const CString& printerName) override;
    INT_PTR GetDriverContext() override { return INT_PTR(m_dwContext); }
    BOOL CreateInfoDC() override;
    // flags bit 0: hand the profile to the driver; bit 1: ask the driver again over a held block.
    DEVMODEA* GetDevMode(DWORD client, const CString& profile, BOOL flags) override;
    int EnumFonts(LPCWSTR face, int (*callback)(const LOGFONTW&, const TEXTMETRICW&, DWORD, const CString&,
                                                 CPrinterDatas*)) override;
    LONG EnumCodes(LPCWSTR face) override;

    void Close();
    LONG ResetDriver(DEVMODEA* dm);
    LONG GetDeviceCaps(int index) const;
    void GetResolution(double& x, double& y) const;
    void SendPrinterName(const CString& printerName);
    void SubstituteFont(LOGFONTW& font) const;
    void ReloadSubstitutions();
    void ClearSubstitutions() { m_substitutions.clear(); }
    size_t CountSubstitutions() const { return m_substitutions.size(); }

    CKrvDriver* GetKrvDriver() const { return m_pKrvDriver; }
    const KRV_CAPABILITIES& GetCapabilities() const { return m_caps; }
    DWORD GetContext() const { return m_dwContext; }
    // The selections last sent on this connection, shared by the device contexts that use it.
    KrvSelection& GetSelection() { return m_selection; }
    // The code page of label texts on this connection: UTF-8 when the driver takes it (asked
    // once per connection, by the first device context that connects), else the ANSI code page.
    UINT AgreeTextCodePage();
    UINT GetTextCodePage() const { return m_textCodePage; }

    // For tests: the program folder holding Devices\fonts.ini.
    void SetAppPath(const CString& path) { m_strAppPath = path; }

private:
    void ReadFontsIni();

    CKrvDriver* m_pKrvDriver;
    KRV_CAPABILITIES m_caps{};
    DWORD m_dwContext = 0;
    CString m_strAppPath;
    std::map<CString, FontSubstitution> m_substitutions;
    KrvSelection m_selection;
    UINT m_textCodePage = 0; // CP_ACP
    bool m_bCodePageAsked = false;
};
