#include "printing/CKrvDatas.h"

#include "core/CMarloApp.h"
#include "core/CTPrivateFile.h"
#include "core/EngineMessageBox.h"
#include "core/EngineSettings.h"
#include "core/KernelClients.h"
#include "core/ResString.h"
#include "platform/foundation/CodePage.h"
#include "platform/system/Files.h"
#include "printing/CKrvEventRelay.h"
#include "printing/KrvText.h"
#include "printing/QnPrintDC.h"
#include "printing/PrintingCodes.h"

#include <algorithm>
#include <cstring>
#include <vector>

static_assert(sizeof(KRV_DEVMODEA) == sizeof(DEVMODEA));
static_assert(offsetof(KRV_DEVMODEA, dmDriverExtra) == offsetof(DEVMODEA, dmDriverExtra));
static_assert(sizeof(KRV_LOGFONTA) == 60 && sizeof(KRV_CAPABILITIES) == 168);

namespace {


// One enumeration at a time in the process: a driver calling back into an enumeration gets 0.
bool g_enumerating = false;

// The value of the enumeration running on this thread. A driver may keep a callback and its value
// and call them after the enumeration, or from a thread of its own: such calls name no running
// enumeration (the value may point at memory long gone) and are answered 0 without touching it.
thread_local intptr_t t_enumeration = 0;

class EnumerationScope {
public:
    explicit EnumerationScope(intptr_t value) : m_previous(t_enumeration) { t_enumeration = value; }
    ~EnumerationScope() { t_enumeration = m_previous; }
    EnumerationScope(const EnumerationScope&) = delete;
    EnumerationScope& operator=(const EnumerationScope&) = delete;

private:
    intptr_t m_previous;
};

typedef int (*FontCallback)(const LOGFONTW&, const TEXTMETRICW&, DWORD, const CString&, CPrinterDatas*);
struct FontEnumState {
    CKrvDatas* data;
    FontCallback callback;
};

void ToLogFontW(const KRV_LOGFONTA& a, LOGFONTW& w)
{
    std::memset(&w, 0, sizeof w);
    std::memcpy(&w, &a, offsetof(KRV_LOGFONTA, lfFaceName));
    marlo::krv::CopyToWide(marlo::krv::FromAnsi(a.lfFaceName, sizeof a.lfFaceName), w.lfFaceName, LF_FACESIZE);
}

int32_t OnDriverFont(const KRV_ENUMLOGFONTEXA* font, const KRV_NEWTEXTMETRICEXA* metrics, uint32_t type, intptr_t value)
{
    if (!value || value != t_enumeration || !font || !metrics)
        return 0;
    auto* state = reinterpret_cast<FontEnumState*>(value);
    LOGFONTW lf;
    ToLogFontW(font->elfLogFont, lf);
    TEXTMETRICW tm;
    marlo::krv::ToTextMetricW(metrics->ntmTm.tm, tm);
    const CString script = marlo::krv::FromAnsi(font->elfScript, sizeof font->elfScript);
    return state->callback(lf, tm, type, script, state->data);
}

// The driver's symbology and its measures, in the engine's code description (144 bytes) and
// metrics record (76 bytes).
int32_t OnDriverCode(const KRV_CODERECORD* code, const KRV_CODEMETRICS* metrics, uint32_t type, intptr_t value)
{
    if (!value || value != t_enumeration || !code)
        return 0;
    auto* data = reinterpret_cast<CKrvDatas*>(value);
    BYTE block[144] = {};
    BYTE measures[76] = {};
    const BYTE* raw = reinterpret_cast<const BYTE*>(code);
    block[0] = raw[0];
    std::memcpy(block + 2, raw + 1, 74);
    std::memset(block + 60, 0, 64);
    const CString name = marlo::krv::FromAnsi(code->name, sizeof code->name);
    for (int i = 0; i < name.GetLength() && i < 31; ++i) {
        block[60 + 2 * i] = BYTE(name[i] & 0xFF);
        block[61 + 2 * i] = BYTE(name[i] >> 8);
    }
    std::memcpy(block + 124, &code->value, 4);
    if (metrics) {
        // The driver's metrics record is 60 bytes: nothing past it is read.
        const BYTE* m = reinterpret_cast<const BYTE*>(metrics);
        measures[0] = m[0];
        std::memcpy(measures + 2, m + 1, sizeof(KRV_CODEMETRICS) - 1);
    }
    return CPrinterDatas::OnCode(block, measures, WORD(type), data);
}

CString ProfileName(long file)
{
    if (CMarloApp* app = AfxGetMarloApp())
        if (IVokProfiles* profiles = app->GetProfiles())
            return profiles->QueryProfileName(file, TRUE);
    return CString();
}

} // namespace

CKrvDatas::CKrvDatas(CKrvDriver* driver) : CPrinterDatas(driver), m_pKrvDriver(driver)
{
    if (CMarloApp* app = AfxGetMarloApp())
        if (IVokProfiles* profiles = app->GetProfiles())
            m_strAppPath = profiles->GetAppPath();
}

CKrvDatas::~CKrvDatas() { Close(); }

void CKrvDatas::Close()
{
    if (m_pKrvDriver && m_pKrvDriver->IsLoaded() && m_pKrvDriver->D_Disable_()(m_dwContext))
        ClearSubstitutions();
}

// A Krv printer's driver writes to its port itself: no spooler queue stands behind any port
// here, so no port has an information device context and the driver gets none.
BOOL CKrvDatas::CreateInfoDC() { return TRUE; }

BOOL CKrvDatas::Init(QnPrintDC* client, const CString& name, const CString& port, const CString& printerName)
{
    SetNames(client, name, port, printerName);
    if (!CreateInfoDC())
        return FALSE;
    if (m_dwContext)
        return TRUE;
    if (!m_pKrvDriver || !m_pKrvDriver->IsLoaded())
        return FALSE;
    CKrvDriver& d = *m_pKrvDriver;

    // The folder of the engine's settings file: up to its last path separator (a Linux name
    // has slashes, a stored Windows-style one backslashes); a bare name is sent whole.
    CString folder = ProfileName(0);
    const int cut = std::max(folder.ReverseFind(u'\\'), folder.ReverseFind(u'/'));
    if (cut > 0)
        folder = folder.Left(cut + 1);
    d.D_Escape_()(0, KRV_ESC_SETTINGS_FOLDER, 0, marlo::krv::ToAnsi(folder).constData(), 0);

    DEVMODEA* dm = GetDevMode(client ? client->GetClientId() : 0, ProfileName(1), 1);
    const QByteArray model = marlo::krv::ToAnsi(name), portText = marlo::krv::ToAnsi(port);
    m_dwContext = d.D_EnableDriver_()(reinterpret_cast<KRV_DEVMODEA*>(dm), &m_caps, model.constData(),
                                     portText.constData(), m_infoDC.IsValid() ? &m_infoDC : nullptr);
    if (!m_dwContext) {
        if (auto lastError = d.D_GetLastError_(); lastError && lastError() == -7)
            EngineMessageBox(DWORD(-33), LoadResString(59180), MB_OK);
        return FALSE;
    }
    d.D_SetPFMessageBox_()(m_dwContext, &CKrvEventRelay::MessageBoxCallback, nullptr);
    if (auto mt = d.D_SetPFAppEventMT_())
        mt(m_dwContext, &CKrvEventRelay::DriverMessageBoxCallback, nullptr);
    else if (auto plain = d.D_SetPFAppEvent_())
        plain(m_dwContext, &CKrvEventRelay::DriverMessageBoxCallbackNoDoc, nullptr);
    SendPrinterName(printerName);
    ReloadSubstitutions();
    LoadDeviceFonts(TRUE);
    ReloadCodes(TRUE);
    return TRUE;
}

DEVMODEA* CKrvDatas::GetDevMode(DWORD client, const CString& profile, BOOL flags)
{
    DEVMODEA* held = CPrinterDatas::GetDevMode(client, profile, FALSE);
    if (held && !(flags & 2))
        return held;
    if (!m_pKrvDriver || !m_pKrvDriver->IsLoaded())
        return held;
    auto getDevMode = m_pKrvDriver->D_GetDevMode_();
    size_t size = held ? DevModeBlockSize(held) : 0;
    // The driver writes into a copy: a held block is changed only by an answer that fits it.
    std::vector<BYTE> scratch;
    BYTE* block = nullptr;
    if (held) {
        // Room for the standard part whatever the held block says; the answer must fit the held one.
        scratch.assign(std::max(size, sizeof(DEVMODEA)), 0);
        std::memcpy(scratch.data(), held, size);
        block = scratch.data();
    } else {
        const int32_t asked = getDevMode(m_dwContext, nullptr, nullptr, nullptr, nullptr);
        // The block is its two 16-bit sizes (standard part and driver part) at most.
        if (asked <= 0 || asked > 0xFFFF + 0xFFFF)
            return nullptr;
        // Never less than the standard part, which the engine reads whatever the driver said.
        size = std::max<size_t>(size_t(asked), sizeof(DEVMODEA));
        block = new BYTE[size]();
    }
    const QByteArray model = marlo::krv::ToAnsi(m_strName), port = marlo::krv::ToAnsi(m_strPort);
    const QByteArray profileText = marlo::krv::ToAnsi(profile);
    const bool passProfile = (flags & 1) && !profile.IsEmpty();
    const int32_t result = getDevMode(m_dwContext, reinterpret_cast<KRV_DEVMODEA*>(block), model.constData(),
                                      port.constData(), passProfile ? profileText.constData() : nullptr);
    // A block that claims more bytes than it has would be copied past its end later.
    DEVMODEA* dm = reinterpret_cast<DEVMODEA*>(block);
    if (!result || DevModeBlockSize(dm) > size || dm->dmSize < sizeof(DEVMODEA)) {
        if (!held)
            delete[] block;
        return held;
    }
    if (held) {
        std::memcpy(held, block, size);
        return held;
    }
    return SetDevMode(client, dm, size);
}

LONG CKrvDatas::ResetDriver(DEVMODEA* dm)
{
    if (!m_pKrvDriver || !m_pKrvDriver->IsLoaded())
        return 0;
    const KrvDevModeSizes keep(dm);
    return m_pKrvDriver->D_ResetDriver_()(m_dwContext, reinterpret_cast<KRV_DEVMODEA*>(dm), &m_caps);
}

LONG CKrvDatas::GetDeviceCaps(int index) const
{
    const BYTE* raw = reinterpret_cast<const BYTE*>(&m_caps);
    auto at16 = [&](size_t offset, bool isSigned) -> LONG {
        const uint16_t v = uint16_t(raw[offset] | raw[offset + 1] << 8);
        return isSigned ? LONG(int16_t(v)) : LONG(v);
    };
    if (index >= 2 && index <= 44 && index % 2 == 0)
        return at16(size_t(index), !(index >= 26 && index <= 38));
    switch (index) {
    case 88: return m_caps.dpiX;
    case 90: return m_caps.dpiY;
    case 104: return m_caps.paletteSize;
    case 106: return m_caps.paletteReserved;
    case 108: return m_caps.colourResolution;
    case 10002: return m_caps.barcodeModule;
    case 10007: return LONG(m_caps.flags);
    default: return 0;
    }
}

void CKrvDatas::GetResolution(double& x, double& y) const
{
    x = m_caps.dpiX;
    y = m_caps.dpiY;
}

UINT CKrvDatas::AgreeTextCodePage()
{
    if (!m_bCodePageAsked && m_dwContext && m_pKrvDriver && m_pKrvDriver->IsLoaded()) {
        m_bCodePageAsked = true;
        // Texts the ANSI code page cannot hold (Greek, Cyrillic, CJK on Windows-1252) reach a
        // driver that takes UTF-8 as they are. Only a positive answer takes it: a driver that
        // answers commands it does not know with an error code keeps the ANSI code page.
        if (m_pKrvDriver->D_Escape_()(m_dwContext, KRV_ESC_TEXT_CODE_PAGE, CP_UTF8, nullptr, 0) > 0)
            m_textCodePage = CP_UTF8;
    }
    return m_textCodePage;
}

void CKrvDatas::SendPrinterName(const CString& printerName)
{
    if (m_pKrvDriver && m_pKrvDriver->IsLoaded())
        m_pKrvDriver->D_Escape_()(m_dwContext, KRV_ESC_PRINTER_NAME, 0, marlo::krv::ToAnsi(printerName).constData(), 0);
}

void CKrvDatas::ReloadSubstitutions()
{
    ClearSubstitutions();
    ReadFontsIni();
}

void CKrvDatas::ReadFontsIni()
{
    const CString file = m_strAppPath + u"Devices\\fonts.ini";
    const DWORD attributes = GetFileAttributes(file);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    CTPrivateFile ini;
    ini.Open(file).SetSection(m_strName);
    auto read = [&](LPCTSTR prefix, LPCTSTR format, bool extra) {
        for (int n = 1;; ++n) {
            const CString key = CString(prefix) + CString::Formatted(u"%d", n);
            FontSubstitution s;
            CString unusedText;
            int unusedInt = 0;
            BYTE unusedByte = 0;
            BOOL ok = extra ? ini.GetFields(key, format, &s.m_strFace, &s.m_strSubstitute, &s.m_nCharSet,
                                            &s.m_nPitchAndFamily, &s.m_nHeightAdjust, &unusedText, &unusedInt,
                                            &unusedInt, &unusedByte, &unusedInt, &unusedByte, &unusedByte,
                                            &unusedByte, &unusedByte)
                            : ini.GetFields(key, format, &s.m_strFace, &s.m_strSubstitute, &s.m_nCharSet,
                                            &s.m_nPitchAndFamily, &s.m_nHeightAdjust);
            if (!ok || s.m_strFace.IsEmpty())
                break;
            m_substitutions[s.m_strFace] = s;
        }
    };
    read(u"Subst", u"%S%S%B%B%d", false);
    read(u"Fnt", u"%S%S%B%B%d%S%d%d%b%d%B%B%B%b", true);
}

void CKrvDatas::SubstituteFont(LOGFONTW& font) const
{
    auto it = m_substitutions.find(CString(font.lfFaceName));
    if (it == m_substitutions.end())
        return;
    const FontSubstitution& s = it->second;
    marlo::krv::CopyToWide(s.m_strSubstitute, font.lfFaceName, LF_FACESIZE);
    if (s.m_nCharSet != 99)
        font.lfCharSet = s.m_nCharSet;
    font.lfPitchAndFamily = s.m_nPitchAndFamily;
    font.lfHeight += marlo::krv::MulDiv(font.lfHeight, s.m_nHeightAdjust, 1000);
}

int CKrvDatas::EnumFonts(LPCWSTR face, int (*callback)(const LOGFONTW&, const TEXTMETRICW&, DWORD, const CString&,
                                                        CPrinterDatas*))
{
    if (g_enumerating)
        return 0;
    m_nEnumMode = kModeKrv;
    g_enumerating = true;
    IEngineSettings* settings = GetEngineSettings();
    const bool modified = settings && settings->GetLngValue(kSettingPrinterFontsModified) != 0;
    m_nFound = 0;
    if (callback && m_pKrvDriver && m_pKrvDriver->IsLoaded()) {
        FontEnumState state{this, callback};
        const QByteArray faceText = face ? marlo::krv::ToAnsi(CString(face)) : QByteArray();
        const EnumerationScope running(reinterpret_cast<intptr_t>(&state));
        m_nFound = m_pKrvDriver->D_EnumFonts_()(m_dwContext, face ? faceText.constData() : nullptr, &OnDriverFont,
                                                reinterpret_cast<intptr_t>(&state));
    }
    if (modified)
        ReloadSubstitutions();
    const int result = EnumScreenFonts(face, callback);
    g_enumerating = false;
    return result;
}

LONG CKrvDatas::EnumCodes(LPCWSTR face)
{
    EnumLibraryCodes();
    if (!m_pKrvDriver || !m_pKrvDriver->IsLoaded())
        return 0;
    const QByteArray name = face ? marlo::krv::ToAnsi(CString(face)) : QByteArray();
    const EnumerationScope running(reinterpret_cast<intptr_t>(this));
    return m_pKrvDriver->D_EnumCodes_()(m_dwContext, face ? name.constData() : nullptr, &OnDriverCode,
                                        reinterpret_cast<intptr_t>(this));
}
