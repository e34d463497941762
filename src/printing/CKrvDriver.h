// The driver library of a thermal (Krv) printer: finds <DevicesPath><name>.prn, loads it with
// its support libraries, binds the D_ entry points of marlo/krv_driver.h by name and registers
// the driver's font file. Shared by every printer data of the same driver (CDriverModels).
#pragma once
#include "printing/CPrinterDriver.h"

#include <marlo/krv_driver.h>

#include <array>

class CKrvDriver : public CPrinterDriver {
public:
    // Positions in the entry-point table.
    enum Entry {
        eDisable, eEnableDriver, eSetCountry, eResetDriver, eGetDevMode, eRealizeDM, eSaveDM, eDevCaps,
        eEnumFonts, eGetTextExt, eGetTextMetrics, eGetTextFace, eTextOut, eSelectFont, eSelectBrush,
        eSelectPen, eSelectPalette, ePatBlt, eOutput, ePrintDIB, eEnumCodes, eSelectCode, eGetCodeExt,
        eGetHumanFont, eGetCodeMetrics, eGetCodeFace, eCodeOut, eIsValidData, eEscape, eStartDoc, eEndDoc,
        eStartMultiplePage, eEndMultiplePage, eAbortDoc, eSetAbortProc, eSetupDlg, eSetVarInfo, eGetDrvCaps,
        eCheckFormat, eSetParentWindow, eSetPFMessageBox, eSetPFAppEvent, eSetPFAppEventMT, eRFIDGetNames,
        eRFIDGetObject, eRFIDUpdateInterface, eGetSpecificOptions, eSetSpecificOptions, eGetLastError,
        eEntryCount
    };
    static_assert(eEntryCount == KRV_ENTRY_POINT_COUNT);

    struct EntryPoint {
        const char* name;
        Entry position;
        bool required;
    };
    // In the order they are looked up.
    static const std::array<EntryPoint, KRV_ENTRY_POINT_COUNT>& EntryPoints();

    CKrvDriver();
    ~CKrvDriver() override;
    BOOL Load(const CString& name) override;
    void Unload();
    void Reset();

    const CString& GetFileName() const { return m_strFileName; }
    BOOL IsLoaded() const { return m_hHandle != nullptr; }
    void* GetEntry(Entry e) const { return m_entries[e]; }
    // The bound entry points; optional ones may be NULL and are tested before a call.
#define KRV_GETTER(name, pos)                                                                                        \
    decltype(&::name) name##_() const { return reinterpret_cast<decltype(&::name)>(m_entries[pos]); }
    KRV_GETTER(D_Disable, eDisable)
    KRV_GETTER(D_EnableDriver, eEnableDriver)
    KRV_GETTER(D_SetCountry, eSetCountry)
    KRV_GETTER(D_ResetDriver, eResetDriver)
    KRV_GETTER(D_GetDevMode, eGetDevMode)
    KRV_GETTER(D_RealizeDM, eRealizeDM)
    KRV_GETTER(D_SaveDM, eSaveDM)
    KRV_GETTER(D_DevCaps, eDevCaps)
    KRV_GETTER(D_EnumFonts, eEnumFonts)
    KRV_GETTER(D_GetTextExt, eGetTextExt)
    KRV_GETTER(D_GetTextMetrics, eGetTextMetrics)
    KRV_GETTER(D_GetTextFace, eGetTextFace)
    KRV_GETTER(D_TextOut, eTextOut)
    KRV_GETTER(D_SelectFont, eSelectFont)
    KRV_GETTER(D_SELECTBRUSH, eSelectBrush)
    KRV_GETTER(D_SELECTPEN, eSelectPen)
    KRV_GETTER(D_PatBlt, ePatBlt)
    KRV_GETTER(D_Output, eOutput)
    KRV_GETTER(D_PrintDIB, ePrintDIB)
    KRV_GETTER(D_EnumCodes, eEnumCodes)
    KRV_GETTER(D_SelectCode, eSelectCode)
    KRV_GETTER(D_GetCodeExt, eGetCodeExt)
    KRV_GETTER(D_GetHumanFont, eGetHumanFont)
    KRV_GETTER(D_GetCodeMetrics, eGetCodeMetrics)
    KRV_GETTER(D_GetCodeFace, eGetCodeFace)
    KRV_GETTER(D_CodeOut, eCodeOut)
    KRV_GETTER(D_IsValidData, eIsValidData)
    KRV_GETTER(D_Escape, eEscape)
    KRV_GETTER(D_StartDoc, eStartDoc)
    KRV_GETTER(D_EndDoc, eEndDoc)
    KRV_GETTER(D_StartMultiplePage, eStartMultiplePage)
    KRV_GETTER(D_EndMultiplePage, eEndMultiplePage)
    KRV_GETTER(D_AbortDoc, eAbortDoc)
    KRV_GETTER(D_SetAbortProc, eSetAbortProc)
    KRV_GETTER(D_SetVarInfo, eSetVarInfo)
    KRV_GETTER(D_GetDrvCaps, eGetDrvCaps)
    KRV_GETTER(D_SetParentWindow, eSetParentWindow)
    KRV_GETTER(D_SetPFMessageBox, eSetPFMessageBox)
    KRV_GETTER(D_SetPFAppEvent, eSetPFAppEvent)
    KRV_GETTER(D_SetPFAppEventMT, eSetPFAppEventMT)
    KRV_GETTER(D_RFIDGetNames, eRFIDGetNames)
    KRV_GETTER(D_RFIDGetObject, eRFIDGetObject)
    KRV_GETTER(D_RFIDUpdateInterface, eRFIDUpdateInterface)
    KRV_GETTER(D_GetSpecificOptions, eGetSpecificOptions)
    KRV_GETTER(D_SetSpecificOptions, eSetSpecificOptions)
    KRV_GETTER(D_GetLastError, eGetLastError)
#undef KRV_GETTER

    // The support libraries a driver may depend on, loaded from the program folder once per
    // process when a file of that name is there; answers how many this call loaded.
    static int PreloadDriverHelpers(const CString& appPath);
    // For tests: the folders are otherwise those of the settings store.
    void SetFolders(const CString& devicesPath, const CString& appPath)
    {
        m_strDevicesPath = devicesPath;
        m_strAppPath = appPath;
    }
    // The font file of a driver: <DevicesPath><name>.FNT.
    CString FontFileName(const CString& name) const { return m_strDevicesPath + name + u".FNT"; }
    BOOL HasFontRegistered() const { return m_nFontId >= 0 || m_bFontInFontconfig; }

private:
    BOOL BindDriverEntryPoints();
    void RegisterFont();
    void UnregisterFont();

    CString m_strFileName;
    std::array<void*, KRV_ENTRY_POINT_COUNT> m_entries{};
    int m_nFontId = -1;
    bool m_bFontInFontconfig = false;
};
