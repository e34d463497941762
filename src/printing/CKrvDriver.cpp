#include "printing/CKrvDriver.h"

#include "core/CDbgReport.h"

#include "platform/system/Files.h"
#include "printing/CKrvEventRelay.h"
#include "platform/system/Module.h"
#include "platform/system/Paths.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <fontconfig/fontconfig.h>

#include <mutex>
#include <set>

const std::array<CKrvDriver::EntryPoint, KRV_ENTRY_POINT_COUNT>& CKrvDriver::EntryPoints()
{
    static const std::array<EntryPoint, KRV_ENTRY_POINT_COUNT> table = {{
        {"D_Disable", eDisable, true},
        {"D_SetCountry", eSetCountry, true},
        {"D_ResetDriver", eResetDriver, true},
        {"D_GetDevMode", eGetDevMode, true},
        {"D_RealizeDM", eRealizeDM, true},
        {"D_SaveDM", eSaveDM, true},
        {"D_DevCaps", eDevCaps, true},
        {"D_GetTextExt", eGetTextExt, true},
        {"D_GetTextMetrics", eGetTextMetrics, true},
        {"D_GetTextFace", eGetTextFace, true},
        {"D_TextOut", eTextOut, true},
        {"D_EnumFonts", eEnumFonts, true},
        {"D_SelectFont", eSelectFont, true},
        {"D_SELECTBRUSH", eSelectBrush, true},
        {"D_SELECTPEN", eSelectPen, true},
        {"D_SelectPalette", eSelectPalette, true},
        {"D_PatBlt", ePatBlt, true},
        {"D_Output", eOutput, true},
        {"D_PrintDIB", ePrintDIB, true},
        {"D_EnumCodes", eEnumCodes, true},
        {"D_SelectCode", eSelectCode, true},
        {"D_GetCodeExt", eGetCodeExt, true},
        {"D_GetHumanFont", eGetHumanFont, true},
        {"D_GetCodeMetrics", eGetCodeMetrics, true},
        {"D_GetCodeFace", eGetCodeFace, true},
        {"D_CodeOut", eCodeOut, true},
        {"D_IsValidData", eIsValidData, true},
        {"D_Escape", eEscape, true},
        {"D_StartDoc", eStartDoc, true},
        {"D_EndDoc", eEndDoc, true},
        {"D_StartMultiplePage", eStartMultiplePage, true},
        {"D_EndMultiplePage", eEndMultiplePage, true},
        {"D_AbortDoc", eAbortDoc, true},
        {"D_SetAbortProc", eSetAbortProc, true},
        {"D_SetupDlg", eSetupDlg, true},
        {"D_SetVarInfo", eSetVarInfo, true},
        {"D_GetDrvCaps", eGetDrvCaps, true},
        {"D_CheckFormat", eCheckFormat, true},
        {"D_SetParentWindow", eSetParentWindow, true},
        {"D_SetPFMessageBox", eSetPFMessageBox, true},
        {"D_SetPFAppEvent", eSetPFAppEvent, false},
        {"D_SetPFAppEventMT", eSetPFAppEventMT, false},
        {"D_RFIDGetNames", eRFIDGetNames, false},
        {"D_RFIDGetObject", eRFIDGetObject, false},
        {"D_RFIDUpdateInterface", eRFIDUpdateInterface, false},
        {"D_GetSpecificOptions", eGetSpecificOptions, true},
        {"D_SetSpecificOptions", eSetSpecificOptions, true},
        {"D_EnableDriver", eEnableDriver, true},
        {"D_GetLastError", eGetLastError, false},
    }};
    return table;
}

CKrvDriver::CKrvDriver() { Reset(); }

CKrvDriver::~CKrvDriver()
{
    Unload();
    Reset();
}

void CKrvDriver::Reset()
{
    m_hHandle = nullptr;
    m_strFileName.Empty();
    m_entries.fill(nullptr);
}

BOOL CKrvDriver::Load(const CString& name)
{
    if (m_hHandle)
        return TRUE;
    // The name comes with the printer settings of a label file: a file of the devices folder
    // only, so that no stored name makes the loader open a library anywhere else.
    if (name.IsEmpty() || name.Find(u'/') >= 0 || name.Find(u'\\') >= 0) {
        TRACE_TEXT(nullptr, CString(u"CKrvDriver::Load : driver name refused (not a file of the devices folder): ") + name);
        return FALSE;
    }
    const CString file = m_strDevicesPath + name + u".prn";
    HMODULE module = nullptr;
    const DWORD attributes = GetFileAttributes(file);
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        PreloadDriverHelpers(m_strAppPath);
        module = LoadLibrary(file);
        if (!module)
            TRACE_TEXT(nullptr, CString(u"CKrvDriver::Load : ") + file + u" cannot be loaded: " + marlo::GetLastModuleError());
    } else {
        TRACE_TEXT(nullptr, CString(u"CKrvDriver::Load : no driver file ") + file);
    }
    m_strFileName = name;
    if (!module)
        return FALSE;
    m_hHandle = module;
    if (!BindDriverEntryPoints()) {
        // A library missing a required entry point is never called: it goes at once, so that
        // nothing reaches an address the table does not hold.
        FreeLibrary(module);
        m_hHandle = nullptr;
        m_entries.fill(nullptr);
        return FALSE;
    }
    CKrvEventRelay::Install();
    RegisterFont();
    return TRUE;
}

BOOL CKrvDriver::BindDriverEntryPoints()
{
    BOOL complete = TRUE;
    for (const EntryPoint& e : EntryPoints()) {
        m_entries[e.position] = reinterpret_cast<void*>(GetProcAddress(m_hHandle, e.name));
        if (e.required && !m_entries[e.position]) {
            TRACE_TEXT(nullptr, CString(u"CKrvDriver::Load : ") + m_strDevicesPath + m_strFileName +
                                    u".prn lacks the entry point " + CString(QString::fromLatin1(e.name)));
            complete = FALSE;
        }
    }
    return complete;
}

void CKrvDriver::Unload()
{
    if (m_hHandle)
        FreeLibrary(m_hHandle);
    UnregisterFont();
    m_hHandle = nullptr;
}

int CKrvDriver::PreloadDriverHelpers(const CString& appPath)
{
    static std::mutex mutex;
    static std::set<CString> done; // a library without a matching soname is not found by name
    std::lock_guard lock(mutex);
    int loaded = 0;
    for (LPCTSTR helper : {u"IMGMAN32.DLL", u"IPWORKS4.DLL"}) {
        if (done.count(helper) || GetModuleHandle(helper))
            continue;
        const CString file = appPath + helper;
        // Only a file beside the program: the loader's own search is never asked for these.
        const DWORD attributes = GetFileAttributes(file);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        // Kept loaded for the life of the process, as drivers may depend on them.
        if (LoadLibrary(file)) {
            done.insert(helper);
            ++loaded;
        }
    }
    return loaded;
}

// The driver's font file (a TrueType or OpenType font named <name>.FNT) becomes a font of this
// process: for the font lists (fontconfig) and for drawing (Qt) alike.
void CKrvDriver::RegisterFont()
{
    const CString file = FontFileName(m_strFileName);
    const DWORD attributes = GetFileAttributes(file);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    const QString native = marlo::NativePath(file);
    const QByteArray bytes = marlo::NativePathBytes(file.qstr());
    m_bFontInFontconfig = FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(bytes.constData()));
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        m_nFontId = QFontDatabase::addApplicationFont(native);
}

// Qt forgets the font again; fontconfig cannot drop one file of the process's fonts, so the
// face stays known to the font lists until the process ends.
void CKrvDriver::UnregisterFont()
{
    if (m_nFontId >= 0 && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QFontDatabase::removeApplicationFont(m_nFontId);
    m_nFontId = -1;
    m_bFontInFontconfig = false;
}
