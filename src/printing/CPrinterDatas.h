// The printer data of one printer and port: its font and barcode-symbology lists, the device
// modes of the device contexts that use it, and its information device context. Made and
// shared by CDriverModels; each device context using it counts as one user.
#pragma once
#include "platform/foundation/CString.h"
#include "platform/graphics/CDC.h"
#include "platform/graphics/GdiTypes.h"
#include "printing/CFontBasic.h"

#include <map>

class CPrinterDriver;
class QnPrintDC;

class CPrinterDatas {
public:
    explicit CPrinterDatas(CPrinterDriver* driver);
    virtual ~CPrinterDatas();

    virtual BOOL Init(QnPrintDC* client, const CString& name, const CString& port, const CString& printerName) = 0;
    virtual INT_PTR GetDriverContext() { return 0; }
    virtual int LoadDeviceFonts(BOOL bForce);
    virtual CFontMap* GetFontMap(BOOL bDevice) { return bDevice ? &m_printerFonts : &m_windowsFonts; }
    virtual int ReloadCodes(BOOL bFlag);
    virtual CCodeMap* GetCodeMap(BOOL bDevice) { return bDevice ? &m_printerCodes : &m_windowsCodes; }
    virtual BOOL GetFontHeights(CLongArray& heights, const CString& face, BOOL bDevice);
    virtual BOOL GetFontAttributes(WORD& attributes, const CString& face, BOOL bDevice);
    virtual void* GetFontSubstitution() { return nullptr; }
    virtual void SaveFontSubstitution() {}
    virtual BOOL CreateInfoDC() = 0;
    // The block kept for a client (a device context's id), NULL when none.
    virtual DEVMODEA* GetDevMode(DWORD client, const CString& text, BOOL bMode);
    // Keeps the block (allocated with new BYTE[]) for the client, freeing a different earlier
    // one; NULL forgets the entry without freeing it.
    virtual DEVMODEA* SetDevMode(DWORD client, DEVMODEA* block, size_t size);
    virtual void RemoveDevMode(DWORD client);
    virtual void LoadCodes();
    virtual int EnumFonts(LPCWSTR face, int (*callback)(const LOGFONTW&, const TEXTMETRICW&, DWORD, const CString&,
                                                         CPrinterDatas*)) = 0;
    virtual LONG EnumCodes(LPCWSTR face) = 0;

    BOOL SetNames(QnPrintDC* client, const CString& name, const CString& port, const CString& printerName);
    CDC* GetInfoDC() { return &m_infoDC; }
    void AddUser() { ++m_nUsers; }
    void ReleaseUser() { --m_nUsers; }
    LONG GetUsers() const { return m_nUsers; }
    LONG GetEnumMode() const { return m_nEnumMode; }
    void SetEnumMode(LONG mode) { m_nEnumMode = mode; }
    CPrinterDriver* GetDriver() const { return m_pDriver; }
    const CString& GetName() const { return m_strName; }
    const CString& GetPort() const { return m_strPort; }
    size_t CountDevModes() const { return m_devModes.size(); }

    int EnumScreenFonts(LPCWSTR face, int (*callback)(const LOGFONTW&, const TEXTMETRICW&, DWORD, const CString&,
                                                       CPrinterDatas*));
    // The record of a face in a font map: by its name in any case, else by a face the font layer
    // puts in its place (Liberation Sans for Arial), since that is what is drawn for it. The
    // name the record goes by for the caller: the map's spelling, or the face as asked for a
    // substitute, so that a label keeps the face it names.
    static const CFontBasic* FindFace(const CFontMap* map, const CString& face, CString* spelled = nullptr);
    static int OnFontFamily(const LOGFONTW& font, const TEXTMETRICW& metrics, DWORD fontType, const CString& script,
                            CPrinterDatas* data);
    static int OnFontSize(const LOGFONTW& font, const TEXTMETRICW& metrics, DWORD fontType, const CString& script,
                          CPrinterDatas* data);
    static int OnCode(const BYTE* record, const BYTE* metrics, WORD flag, CPrinterDatas* data);

protected:
    void LoadFontSizes(const CString& face);
    // The barcode library's own symbologies into the code lists.
    void EnumLibraryCodes();
    // The face's record goes to the printer-font map for driver fonts and qualifying device
    // fonts of the printer, else to the Windows-font map; the flags computed on the way.
    CFontMap* ChooseMap(const TEXTMETRICW& tm, DWORD fontType, DWORD& flags, LOGFONTW* font);

    CPrinterDriver* m_pDriver;
    CDC m_infoDC;
    LONG m_nFound = 0;
    CDC m_screenDC;
    CString m_strName;
    CString m_strPort;
    CString m_strWinDriver;
    CString m_strDevicesPath;
    CFontMap m_windowsFonts;
    CFontMap m_printerFonts;
    CCodeMap m_windowsCodes;
    CCodeMap m_printerCodes;
    std::map<DWORD, BYTE*> m_devModes;
    LONG m_nUsers = 0;
    LONG m_nEnumMode = 0;
};

// The printer data of a spooler printer.
class CWinDatas : public CPrinterDatas {
public:
    using CPrinterDatas::CPrinterDatas;
    BOOL Init(QnPrintDC* client, const CString& name, const CString& port, const CString& printerName) override;
    BOOL CreateInfoDC() override;
    DEVMODEA* GetDevMode(DWORD client, const CString& text, BOOL bMode) override;
    int EnumFonts(LPCWSTR face, int (*callback)(const LOGFONTW&, const TEXTMETRICW&, DWORD, const CString&,
                                                 CPrinterDatas*)) override;
    LONG EnumCodes(LPCWSTR face) override;

    HANDLE OpenPrinter();
    BOOL MergeDevMode(DEVMODEA* out, DEVMODEA* in);
    BOOL StoreDefaultDevMode(void* caller, DEVMODEA* dm, BOOL bOneCopy);
};
