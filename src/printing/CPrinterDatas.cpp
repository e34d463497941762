/*
 * Gathers the fonts and barcode symbologies a printer can use and keeps device-mode blocks by
 * client. Fonts load in two passes: OnFontFamily makes a record for a face, then OnFontSize fills
 * in its heights and attributes, so the family pass has to run first. Both let ChooseMap pick the
 * printer or the Windows map, which depends on the m_nEnumMode set by the enumerating method.
 * Symbologies need one pass, from the code library through OnCode. CWinDatas supplies the spooler
 * side and opens and closes the driver around its device-mode calls.
 */
#include "printing/CPrinterDatas.h"

#include "core/CMarloApp.h"
#include "core/EngineSettings.h"
#include "core/KernelClients.h"
#include "platform/graphics/FontEnum.h"
#include "platform/graphics/Spooler.h"
#include "printing/CPrinterDriver.h"
#include "printing/KrvText.h"
#include "printing/QnCodeLibrary.h"
#include "printing/PrintingCodes.h"


CPrinterDatas::CPrinterDatas(CPrinterDriver* driver) : m_pDriver(driver)
{
    // The driver is optional. When there is one, this object counts as its user until the
    // destructor releases it.
    if (m_pDriver)
        m_pDriver->AddUser();
    m_screenDC.CreateCompatibleDC();
    if (CMarloApp* app = AfxGetMarloApp())
        if (IVokProfiles* profiles = app->GetProfiles())
            m_strDevicesPath = profiles->GetDevicesPath();
}

CPrinterDatas::~CPrinterDatas()
{
    m_infoDC.DeleteDC();
    // Blocks still in the map are owned here. One taken out through SetDevMode with NULL is no
    // longer listed, so it is not freed.
    for (auto& [client, block] : m_devModes)
        delete[] block;
    if (m_pDriver)
        m_pDriver->ReleaseUser();
}

BOOL CPrinterDatas::SetNames(QnPrintDC*, const CString& name, const CString& port, const CString&)
{
    m_strName = name;
    m_strPort = port;
    return TRUE;
}

// Returns 0 and leaves the lists alone unless the load is forced or the setting is nonzero, so 0
// does not mean that the printer has no fonts.
int CPrinterDatas::LoadDeviceFonts(BOOL bForce)
{
    IEngineSettings* settings = GetEngineSettings();
    if (!bForce && (!settings || settings->GetLngValue(kSettingPrinterFontsModified) == 0))
        return 0;
    m_windowsFonts.clear();
    m_printerFonts.clear();
    EnumFonts(nullptr, &CPrinterDatas::OnFontFamily);
    std::vector<CString> faces;
    for (auto& [face, record] : m_printerFonts)
        faces.push_back(face);
    for (auto& [face, record] : m_windowsFonts)
        faces.push_back(face);
    // A face found in both maps is listed twice and has its sizes enumerated twice; LoadFontSizes
    // drops the repeated heights.
    for (const CString& face : faces)
        LoadFontSizes(face);
    return int(m_windowsFonts.size() + m_printerFonts.size());
}

void CPrinterDatas::LoadFontSizes(const CString& face)
{
    EnumFonts(face.GetString(), &CPrinterDatas::OnFontSize);
    // OnFontSize picks the map anew for each size, so one face's heights can land in either map
    // and both are tidied. Heights 12, 10, 12 leave one 10 and one 12.
    for (CFontMap* map : {&m_printerFonts, &m_windowsFonts}) {
        auto it = map->find(face);
        if (it != map->end()) {
            it->second->m_heights.Sort();
            it->second->m_heights.RemoveDuplicates();
        }
    }
}

int CPrinterDatas::ReloadCodes(BOOL bFlag)
{
    // With FALSE nothing is reloaded and the call only counts the codes already held.
    if (bFlag) {
        m_windowsCodes.clear();
        m_printerCodes.clear();
        LoadCodes();
    }
    return int(m_windowsCodes.size() + m_printerCodes.size());
}

const CFontBasic* CPrinterDatas::FindFace(const CFontMap* map, const CString& face, CString* spelled)
{
    if (!map || face.IsEmpty())
        return nullptr;
    auto exact = map->find(face);
    if (exact != map->end()) {
        if (spelled)
            *spelled = exact->first;
        return exact->second.get();
    }
    for (const auto& [name, record] : *map)
        if (name.CompareNoCase(face) == 0) {
            if (spelled)
                *spelled = name;
            return record.get();
        }
    // The order of the substitutes decides, not the order of the map: the whole map is searched
    // for the first substitute before the second is tried.
    for (const CString& substitute : FontSubstitutes(face.GetString()))
        for (const auto& [name, record] : *map)
            if (name.CompareNoCase(substitute) == 0) {
                if (spelled)
                    *spelled = face;
                return record.get();
            }
    return nullptr;
}

BOOL CPrinterDatas::GetFontHeights(CLongArray& heights, const CString& face, BOOL bDevice)
{
    const CFontBasic* record = FindFace(GetFontMap(bDevice), face);
    if (!record)
        return FALSE;
    // The caller's array is emptied only once the face is found; on FALSE it keeps its old
    // contents.
    heights.RemoveAll();
    for (int i = 0; i < record->m_heights.GetSize(); ++i)
        heights.Add(record->m_heights[i]);
    return TRUE;
}

BOOL CPrinterDatas::GetFontAttributes(WORD& attributes, const CString& face, BOOL bDevice)
{
    const CFontBasic* record = FindFace(GetFontMap(bDevice), face);
    if (!record)
        return FALSE;
    attributes = record->m_wAttributes;
    return TRUE;
}

DEVMODEA* CPrinterDatas::GetDevMode(DWORD client, const CString&, BOOL)
{
    if (!client)
        return nullptr;
    // The map keeps ownership of the block returned, so the pointer is good only until the
    // client's entry is replaced or removed.
    auto it = m_devModes.find(client);
    return it == m_devModes.end() ? nullptr : reinterpret_cast<DEVMODEA*>(it->second);
}

DEVMODEA* CPrinterDatas::SetDevMode(DWORD client, DEVMODEA* block, size_t)
{
    auto it = m_devModes.find(client);
    if (!block) {
        if (it != m_devModes.end())
            m_devModes.erase(it);
        return nullptr;
    }
    BYTE* bytes = reinterpret_cast<BYTE*>(block);
    if (it != m_devModes.end()) {
        // A client may store the block it already has, for example after editing it in place;
        // freeing it then would leave the map pointing at released memory.
        if (it->second != bytes)
            delete[] it->second;
        it->second = bytes;
    } else {
        m_devModes.emplace(client, bytes);
    }
    return block;
}

// Frees the block as well as the entry, unlike SetDevMode with NULL, after which the block is the
// caller's to free.
void CPrinterDatas::RemoveDevMode(DWORD client)
{
    auto it = m_devModes.find(client);
    if (it != m_devModes.end()) {
        delete[] it->second;
        m_devModes.erase(it);
    }
}

void CPrinterDatas::LoadCodes() { EnumCodes(nullptr); }

void CPrinterDatas::EnumLibraryCodes()
{
    if (IQnCodeLibrary* library = GetQnCodeLibrary())
        library->EnumSymbologies([this](const BYTE* block, const BYTE* metrics, WORD flag) {
            return OnCode(block, metrics, flag, this);
        });
}

int CPrinterDatas::EnumScreenFonts(LPCWSTR face, int (*callback)(const LOGFONTW&, const TEXTMETRICW&, DWORD,
                                                                  const CString&, CPrinterDatas*))
{
    if (!m_screenDC.IsValid())
        return m_nFound;
    m_nEnumMode = kModeScreen;
    auto proc = [&](const LOGFONTW& lf, const TEXTMETRICW& tm, DWORD type, const CString& script) {
        return callback(lf, tm, type, script, this);
    };
    // A named face is looked up on the screen only if the count left by the caller's own
    // enumeration is 0. Without a face, the screen's result is added to that count.
    if (face && face[0] && m_nFound == 0)
        m_nFound = EnumFontFamiliesEx(m_screenDC, face, proc);
    else if (!(face && face[0]))
        m_nFound += EnumFontFamiliesEx(m_screenDC, nullptr, proc);
    return m_nFound;
}

// Also edits the caller's LOGFONTW, so callbacks pass a copy. Outside kModeKrv, a printer font
// must be a device font that is not TrueType and not marked ScalableProof. In kModePrinter, a font
// type of DEVICE_FONTTYPE alone (2) gives flags 0x4002 and the printer map, while 6, with
// TRUETYPE_FONTTYPE added and TMPF_DEVICE clear, keeps flags 6 and goes to the Windows map.
CFontMap* CPrinterDatas::ChooseMap(const TEXTMETRICW& tm, DWORD fontType, DWORD& flags, LOGFONTW* font)
{
    flags = fontType;
    const bool vectorDevice = (tm.tmPitchAndFamily & TMPF_VECTOR) && (tm.tmPitchAndFamily & TMPF_DEVICE) &&
                              !(tm.tmPitchAndFamily & TMPF_TRUETYPE);
    if (m_nEnumMode != kModeKrv && vectorDevice && font && font->lfQuality == PROOF_QUALITY &&
        tm.tmHeight >= tm.tmDigitizedAspectY)
        flags |= CFontBasic::ScalableProof;
    const bool deviceFont = ((fontType & DEVICE_FONTTYPE) && !(fontType & TRUETYPE_FONTTYPE)) ||
                            ((tm.tmPitchAndFamily & TMPF_DEVICE) && !(tm.tmPitchAndFamily & TMPF_TRUETYPE));
    if (m_nEnumMode == kModeKrv || (m_nEnumMode == kModePrinter && deviceFont && !(flags & CFontBasic::ScalableProof))) {
        if (font)
            font->lfOutPrecision = OUT_DEVICE_PRECIS;
        flags |= 0x4000;
        return &m_printerFonts;
    }
    return &m_windowsFonts;
}

int CPrinterDatas::OnFontFamily(const LOGFONTW& font, const TEXTMETRICW& tm, DWORD fontType, const CString& script,
                                CPrinterDatas* data)
{
    const CString face(font.lfFaceName);
    if (face == u"scale")
        return 1;
    LOGFONTW lf = font;
    DWORD flags = 0;
    CFontMap* map = data->ChooseMap(tm, fontType, flags, &lf);
    // These character sets and raster fonts are kept out of the Windows map only; printer fonts
    // are not filtered. Returning 1 rather than 0 lets the enumeration go on.
    if (map == &data->m_windowsFonts && (tm.tmCharSet == 43 || tm.tmCharSet == 45 || tm.tmCharSet == 255 ||
                                         (fontType & RASTER_FONTTYPE)))
        return 1;
    auto it = map->find(face);
    // The first report of a face fixes its record; later ones only add their script. A face
    // reported for character sets 0 and 238 ends as one record with two scripts.
    if (it == map->end())
        it = map->emplace(face, std::make_unique<CFontBasic>(flags, lf, tm)).first;
    it->second->m_scripts[lf.lfCharSet] = script;
    return int(data->m_windowsFonts.size() + data->m_printerFonts.size());
}

int CPrinterDatas::OnFontSize(const LOGFONTW& font, const TEXTMETRICW& tm, DWORD fontType, const CString&,
                              CPrinterDatas* data)
{
    LOGFONTW lf = font;
    DWORD flags = 0;
    CFontMap* map = data->ChooseMap(tm, fontType, flags, &lf);
    auto it = map->find(CString(font.lfFaceName));
    // A face the family pass filtered out has no record, and none is made for it here.
    if (it == map->end())
        return 0;
    CFontBasic& record = *it->second;
    // Attributes come from the first size reported, while the height list is still empty; later
    // sizes add only a height. A weight other than 400 or 700, such as 600, sets neither weight
    // bit.
    if (record.m_heights.IsEmpty()) {
        WORD a = 0;
        if (fontType & RASTER_FONTTYPE) a |= CFontBasic::Raster;
        if (fontType & DEVICE_FONTTYPE) a |= CFontBasic::Device;
        if (flags & CFontBasic::ScalableProof) a |= CFontBasic::ScalableProof;
        if (fontType & TRUETYPE_FONTTYPE) a |= CFontBasic::TrueType;
        if (tm.tmWeight == 400) a |= CFontBasic::Weight400;
        if (tm.tmWeight == 700) a |= CFontBasic::Weight700;
        if (tm.tmItalic) a |= CFontBasic::Italic;
        if (tm.tmUnderlined) a |= CFontBasic::Underlined;
        if (tm.tmStruckOut) a |= CFontBasic::StruckOut;
        record.m_wAttributes = a;
    }
    // Height without internal leading is the character height: a cell of 20 with a leading of 4 is
    // stored as 16.
    record.m_heights.Add(tm.tmHeight - tm.tmInternalLeading);
    return 1;
}

int CPrinterDatas::OnCode(const BYTE* record, const BYTE*, WORD flag, CPrinterDatas* data)
{
    if (record) {
        // The name: wide characters at byte 60, at most 31 and a terminator.
        const CString name = marlo::krv::WideField(record + 60, 31);
        // Byte 2 of the record selects the list. The first record with a given name is kept and
        // later ones are ignored.
        CCodeMap& map = record[2] == 1 ? data->m_printerCodes : data->m_windowsCodes;
        if (map.find(name) == map.end())
            map.emplace(name, std::make_unique<CCodeBasic>(flag, record));
    }
    const size_t n = data->m_printerCodes.size() + data->m_windowsCodes.size();
    // Gives -1 instead of 0 while both lists are empty.
    return n ? int(n) : -1;
}

// ---- CWinDatas

BOOL CWinDatas::Init(QnPrintDC* client, const CString& name, const CString& port, const CString& printerName)
{
    // The names come first because CreateInfoDC opens the device context by m_strName, and the
    // font enumeration in turn needs that context. If it cannot be made, the names stay set but no
    // list is loaded.
    SetNames(client, name, port, printerName);
    if (!CreateInfoDC())
        return FALSE;
    LoadDeviceFonts(TRUE);
    ReloadCodes(TRUE);
    return TRUE;
}

BOOL CWinDatas::CreateInfoDC() { return m_infoDC.CreatePrinterDC(m_strName, nullptr); }

HANDLE CWinDatas::OpenPrinter() { return m_pDriver ? m_pDriver->Open(m_strName) : nullptr; }

DEVMODEA* CWinDatas::GetDevMode(DWORD client, const CString& text, BOOL bMode)
{
    DEVMODEA* held = CPrinterDatas::GetDevMode(client, text, bMode);
    HANDLE printer = OpenPrinter();
    if (printer && !held && client) {
        // With no output block and mode 0, DocumentProperties returns the size needed, which can
        // exceed DEVMODEA because drivers append private data. The comparison is signed so that a
        // negative error result fails it.
        const LONG size = marlo::gfx::DocumentProperties(printer, nullptr, nullptr, 0);
        if (size >= LONG(sizeof(DEVMODEA))) {
            BYTE* block = new BYTE[size_t(size)]();
            DEVMODEA* dm = reinterpret_cast<DEVMODEA*>(block);
            marlo::gfx::DocumentProperties(printer, dm, nullptr, DM_OUT_BUFFER);
            held = SetDevMode(client, dm, size_t(size));
        }
    }
    if (printer && m_pDriver)
        m_pDriver->Close();
    return held;
}

int CWinDatas::EnumFonts(LPCWSTR face, int (*callback)(const LOGFONTW&, const TEXTMETRICW&, DWORD, const CString&,
                                                        CPrinterDatas*))
{
    // Set again on every call, because EnumScreenFonts leaves the mode at kModeScreen. The count
    // is cleared too, since EnumScreenFonts decides by it whether to ask the screen.
    m_nEnumMode = 2;
    m_nFound = 0;
    if (m_infoDC.IsValid())
        m_nFound = EnumFontFamiliesEx(m_infoDC, face, [&](const LOGFONTW& lf, const TEXTMETRICW& tm, DWORD type,
                                                          const CString& script) {
            return callback(lf, tm, type, script, this);
        });
    // The screen offers the same fonts here as the printers: ask it only for a face the
    // printer did not know.
    if (face && face[0])
        return EnumScreenFonts(face, callback);
    return m_nFound;
}

LONG CWinDatas::EnumCodes(LPCWSTR)
{
    EnumLibraryCodes();
    return 0;
}

BOOL CWinDatas::MergeDevMode(DEVMODEA* out, DEVMODEA* in)
{
    if (!out)
        return TRUE;
    // A handle is returned only when m_pDriver is set, so Close needs no check of its own. If the
    // printer does not open, the output block is left as it was and the answer is still TRUE.
    if (HANDLE printer = OpenPrinter()) {
        marlo::gfx::DocumentProperties(printer, out, in, DM_IN_BUFFER | DM_OUT_BUFFER);
        m_pDriver->Close();
    }
    return TRUE;
}

BOOL CWinDatas::StoreDefaultDevMode(void*, DEVMODEA* dm, BOOL bOneCopy)
{
    if (!dm)
        return TRUE;
    if (HANDLE printer = OpenPrinter()) {
        // The copy count is changed only for the stored default and then put back: with bOneCopy,
        // a block asking for 5 copies is stored with 1 and the caller still sees 5.
        const SHORT copies = dm->dmCopies;
        if (bOneCopy)
            dm->dmCopies = 1;
        marlo::gfx::DocumentProperties(printer, nullptr, dm, DM_IN_BUFFER | DM_UPDATE);
        dm->dmCopies = copies;
        m_pDriver->Close();
    }
    return TRUE;
}
