/*
 * Forwards each automation property to one of three stores: the application object, g_pAppData or
 * the numbered settings behind Profiles(). The accessors test that their store exists before using
 * it. Without it a getter answers zero, FALSE, an empty string or null, and a setter changes
 * nothing; the two font setters also report an error. A value may be read from one store and
 * written through another, as with MeasureSystem, so follow both accessors before changing either.
 * Fonts pass between the engine's FontDescription and LOGFONTW through the two helpers below.
 */
#include "automation/COLEOptions.h"

#include "automation/COLEErrorManager.h"
#include "core/CAppData.h"
#include "core/CMarloApp.h"
#include "core/SettingsTable.h"
#include "drawing/CIFontEx.h"
#include "platform/automation/Guid.h"
#include "core/EngineSettings.h"

#include <algorithm>

const IID IID_IOptions = marlo::MakeGuid("{7A5AA462-C8C3-4C30-8F7A-40BD02376000}");

namespace {

constexpr WORD kErrorMeasureUnit = 1410;
constexpr WORD kErrorFontObject = 1504;

CMarloApp* App() { return AfxGetMarloApp(); }
// Null covers both a missing application and an application without profiles, so callers need only
// this one test.
IVokProfiles* Profiles() { return App() ? App()->GetProfiles() : nullptr; }

// Copies field by field, starting from a zeroed structure. A field added to one side must be added
// here and in FromLogFont, or it is lost when a client reads the font and puts it back.
LOGFONTW ToLogFont(const CAppData::FontDescription& f)
{
    LOGFONTW lf{};
    lf.lfHeight = f.height;
    lf.lfWidth = f.width;
    lf.lfEscapement = f.escapement;
    lf.lfOrientation = f.orientation;
    lf.lfWeight = f.weight;
    lf.lfItalic = f.italic;
    lf.lfUnderline = f.underline;
    lf.lfStrikeOut = f.strikeOut;
    lf.lfCharSet = f.charSet;
    lf.lfOutPrecision = f.outPrecision;
    lf.lfClipPrecision = f.clipPrecision;
    lf.lfQuality = f.quality;
    lf.lfPitchAndFamily = f.pitchAndFamily;
    // LF_FACESIZE is 32, so a face name of 40 characters is cut to 31 and the last place keeps its
    // zero as the terminator.
    const int n = std::min(f.faceName.GetLength(), int(LF_FACESIZE) - 1);
    for (int i = 0; i < n; ++i)
        lf.lfFaceName[i] = WCHAR(f.faceName[i]);
    return lf;
}

CAppData::FontDescription FromLogFont(const LOGFONTW& lf)
{
    CAppData::FontDescription f;
    int n = 0;
    // The bound comes before the character test, so a name that fills all 32 places without a
    // terminator is not read past its end. "Arial" stops at n = 5.
    while (n < LF_FACESIZE && lf.lfFaceName[n])
        ++n;
    f.faceName = CString(reinterpret_cast<const char16_t*>(lf.lfFaceName), n);
    f.height = lf.lfHeight;
    f.width = lf.lfWidth;
    f.escapement = lf.lfEscapement;
    f.orientation = lf.lfOrientation;
    f.weight = lf.lfWeight;
    f.italic = lf.lfItalic;
    f.underline = lf.lfUnderline;
    f.strikeOut = lf.lfStrikeOut;
    f.charSet = lf.lfCharSet;
    f.outPrecision = lf.lfOutPrecision;
    f.clipPrecision = lf.lfClipPrecision;
    f.quality = lf.lfQuality;
    f.pitchAndFamily = lf.lfPitchAndFamily;
    return f;
}

} // namespace

// Clients bound early call by these numbers, so an existing number has to stay with its property.
// The VT type has to agree with the C++ types of the accessors, for example VT_I2 with short and
// VT_R4 with float, because the dispatcher passes arguments according to it. Application and
// Parent can only be read.
BEGIN_DISPATCH_MAP(COLEOptions, CCmdTarget)
    DISP_PROPERTY_EX_ID(COLEOptions, "LoadPrinterSetup", 1, GetLoadPrinterSetup, SetLoadPrinterSetup, VT_BOOL)
    DISP_PROPERTY_EX_ID(COLEOptions, "LoadPrinter", 2, GetLoadPrinter, SetLoadPrinter, VT_BOOL)
    DISP_PROPERTY_EX_ID(COLEOptions, "OpenMergeDatabase", 3, GetOpenMergeDatabase, SetOpenMergeDatabase, VT_BOOL)
    DISP_PROPERTY_EX_ID(COLEOptions, "CreateBackup", 4, GetCreateBackup, SetCreateBackup, VT_BOOL)
    DISP_PROPERTY_EX_ID(COLEOptions, "OpenReadOnly", 5, GetOpenReadOnly, SetOpenReadOnly, VT_BOOL)
    DISP_PROPERTY_EX_ID(COLEOptions, "MeasureSystem", 6, GetMeasureSystem, SetMeasureSystem, VT_I2)
    DISP_PROPERTY_EX_ID(COLEOptions, "DefaultImagePath", 7, GetDefaultImagePath, SetDefaultImagePath, VT_BSTR)
    DISP_PROPERTY_EX_ID(COLEOptions, "DefaultQueryPath", 8, GetDefaultQueryPath, SetDefaultQueryPath, VT_BSTR)
    DISP_PROPERTY_EX_ID(COLEOptions, "DefaultDescriberPath", 9, GetDefaultDescriberPath, SetDefaultDescriberPath, VT_BSTR)
    DISP_PROPERTY_EX_ID(COLEOptions, "DefaultPrintOutPath", 10, GetDefaultPrintOutPath, SetDefaultPrintOutPath, VT_BSTR)
    DISP_PROPERTY_EX_ID(COLEOptions, "DefaultSharedVarPath", 11, GetDefaultSharedVarPath, SetDefaultSharedVarPath, VT_BSTR)
    DISP_PROPERTY_EX_ID(COLEOptions, "Application", 12, GetApplication, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(COLEOptions, "Parent", 13, GetParent, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(COLEOptions, "TrayNotification", 14, GetTrayNotification, SetTrayNotification, VT_BOOL)
    DISP_PROPERTY_EX_ID(COLEOptions, "Language", 15, GetLanguage, SetLanguage, VT_I2)
    DISP_PROPERTY_EX_ID(COLEOptions, "EuroConversionRate", 16, GetEuroConversionRate, SetEuroConversionRate, VT_R4)
    DISP_PROPERTY_EX_ID(COLEOptions, "DefaultUserSettingsPath", 17, GetDefaultUserSettingsPath, SetDefaultUserSettingsPath, VT_BSTR)
    DISP_PROPERTY_EX_ID(COLEOptions, "SharedFileAccessTimeout", 18, GetSharedFileAccessTimeout, SetSharedFileAccessTimeout, VT_I4)
    DISP_PROPERTY_EX_ID(COLEOptions, "SettingsMode", 19, GetSettingsMode, SetSettingsMode, VT_I2)
    DISP_PROPERTY_EX_ID(COLEOptions, "DefaultDataPath", 20, GetDefaultDataPath, SetDefaultDataPath, VT_BSTR)
    DISP_PROPERTY_EX_ID(COLEOptions, "DoNotDisplayWarning", 21, GetDoNotDisplayWarning, SetDoNotDisplayWarning, VT_BOOL)
    DISP_PROPERTY_EX_ID(COLEOptions, "HFONT", 22, GetHFONT, SetHFONT, VT_I4)
    DISP_PROPERTY_EX_ID(COLEOptions, "Font", 23, GetFont, SetFont, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(COLEOptions, "AutoSaveTimeout", 24, GetAutoSaveTimeout, SetAutoSaveTimeout, VT_I4)
    DISP_PROPERTY_EX_ID(COLEOptions, "DefaultDocumentPath", 25, GetDefaultDocumentPath, SetDefaultDocumentPath, VT_BSTR)
END_DISPATCH_MAP()

LPUNKNOWN COLEOptions::GetInterfaceHook(REFIID iid)
{
    // The pointer is returned without a reference of its own; by the MFC convention the query that
    // calls this hook adds it.
    return iid == IID_IOptions ? GetIDispatch(FALSE) : nullptr;
}

// The options of the application's option bits, each set with persist.
#define MARLO_OPTION_BIT(Name)                                                                  \
    BOOL COLEOptions::Get##Name() { return App() ? App()->Get##Name() : FALSE; }                \
    void COLEOptions::Set##Name(BOOL value)                                                     \
    {                                                                                           \
        if (App())                                                                              \
            App()->Set##Name(value ? TRUE : FALSE, TRUE);                                       \
    }
// Each use defines a getter and a setter that call application methods of the same name, so a new
// option needs that pair there as well as a map entry and declarations. Any non-zero value, -1 for
// instance, is passed on as 1.
MARLO_OPTION_BIT(LoadPrinterSetup)
MARLO_OPTION_BIT(LoadPrinter)
MARLO_OPTION_BIT(OpenMergeDatabase)
MARLO_OPTION_BIT(CreateBackup)
MARLO_OPTION_BIT(OpenReadOnly)
MARLO_OPTION_BIT(DoNotDisplayWarning)
#undef MARLO_OPTION_BIT

// The folders: resolved by the application's setters, which refuse what does not resolve.
#define MARLO_OPTION_FOLDER(Name)                                                               \
    CString COLEOptions::Get##Name() { return App() ? CString(App()->Get##Name()) : CString(); } \
    void COLEOptions::Set##Name(LPCTSTR folder)                                                 \
    {                                                                                           \
        if (App())                                                                              \
            App()->Set##Name(folder, TRUE);                                                     \
    }
MARLO_OPTION_FOLDER(DefaultImagePath)
MARLO_OPTION_FOLDER(DefaultQueryPath)
MARLO_OPTION_FOLDER(DefaultDescriberPath)
MARLO_OPTION_FOLDER(DefaultPrintOutPath)
MARLO_OPTION_FOLDER(DefaultSharedVarPath)
MARLO_OPTION_FOLDER(DefaultDataPath)
MARLO_OPTION_FOLDER(DefaultDocumentPath)
#undef MARLO_OPTION_FOLDER

short COLEOptions::GetMeasureSystem() { return g_pAppData ? short(g_pAppData->m_nUnitSystem) : 0; }

// Reports an error for anything but 0 and 1 and leaves the current unit as it is. The test also
// keeps the narrowing to BYTE exact: 256 would otherwise arrive as 0.
void COLEOptions::SetMeasureSystem(short value)
{
    if (value != 0 && value != 1) {
        COLEErrorManager::Get().SetError(kErrorMeasureUnit);
        return;
    }
    if (App())
        App()->SetMeasureSystem(BYTE(value), TRUE);
}

BOOL COLEOptions::GetTrayNotification() { return g_pAppData ? g_pAppData->GetTrayNotification() : FALSE; }

void COLEOptions::SetTrayNotification(BOOL value)
{
    if (g_pAppData)
        g_pAppData->SetTrayNotification(value ? TRUE : FALSE);
}

// The engine's language 0 is read as 1; without application data the answer is 0.
short COLEOptions::GetLanguage() { return g_pAppData ? short(g_pAppData->GetLanguage() + 1) : 0; }

// Subtracts the 1 that GetLanguage adds: a client's 3 becomes the engine's 2. Setting the language
// already in use does not reach the application.
void COLEOptions::SetLanguage(short value)
{
    // Clients count languages from 1, the engine from 0.
    if (App() && g_pAppData && value - 1 != g_pAppData->GetLanguage())
        App()->SetLanguage(value - 1);
}

// The rate is narrowed because the property is VT_R4. A float holds about seven significant
// digits, enough for a six-digit rate such as 1.95583.
float COLEOptions::GetEuroConversionRate() { return App() ? float(App()->GetEuroConversionRate()) : 0.0f; }

void COLEOptions::SetEuroConversionRate(float value)
{
    if (App())
        App()->SetEuroConversionRate(value);
}

// The folder of the user settings files (setting 13) both ways, so that what a client reads it
// can put back unchanged.
CString COLEOptions::GetDefaultUserSettingsPath()
{
    return Profiles() ? Profiles()->GetStrValue(SETTING_USERS_FOLDER) : CString();
}

void COLEOptions::SetDefaultUserSettingsPath(LPCTSTR folder)
{
    // Reading takes the setting straight from the profiles, but writing goes through the
    // application's own setter.
    if (App())
        App()->SetUserSettingsPath(folder);
}

long COLEOptions::GetSharedFileAccessTimeout()
{
    return Profiles() ? Profiles()->GetLngValue(kSettingSharedFileTimeOut) : 0;
}

// This timeout is kept in the profiles only, so both accessors must use the same setting number.
void COLEOptions::SetSharedFileAccessTimeout(long value)
{
    if (Profiles())
        Profiles()->SetLngValue(kSettingSharedFileTimeOut, value);
}

short COLEOptions::GetSettingsMode()
{
    return Profiles() ? short(Profiles()->GetLngValue(SETTING_SETTINGS_MODE)) : 0;
}

// A mode outside 0 to 2 is dropped silently, unlike a wrong measure unit, which reports an error.
void COLEOptions::SetSettingsMode(short value)
{
    // Generic, by user, by station: no other mode names a settings file.
    if (App() && value >= 0 && value <= 2)
        App()->SetSettingsMode(value);
}

long COLEOptions::GetAutoSaveTimeout() { return App() ? App()->GetAutoSaveTimeout() : 0; }

void COLEOptions::SetAutoSaveTimeout(long value)
{
    // Out-of-range values are pulled to the nearest limit instead of being refused: 500 is stored
    // as 100 and -7 as -1. The clamp runs on long, before the cast, so the int always holds the
    // result.
    if (App())
        App()->SetAutoSaveTimeout(int(std::clamp<long>(value, -1, 100)), TRUE);
}

// The dialog font travels as a token of the engine's font table, never as a handle: a value a
// client makes up resolves to nothing and is refused.
long COLEOptions::GetHFONT()
{
    // Without application data or a dialog font the token is 0.
    const CAppData::FontDescription* font = g_pAppData ? g_pAppData->GetDialogFont() : nullptr;
    return font ? CIFontEx::FontToken(ToLogFont(*font)) : 0;
}

void COLEOptions::SetHFONT(long token)
{
    LOGFONTW lf{};
    // Missing application data and an unknown token give the same error, and the dialog font stays
    // as it was. lf is used only after the token has resolved.
    if (!g_pAppData || !CIFontEx::ResolveFontToken(token, &lf)) {
        COLEErrorManager::Get().SetError(kErrorFontObject);
        return;
    }
    const CAppData::FontDescription font = FromLogFont(lf);
    g_pAppData->SetDialogFont(&font);
}

// Builds a new Font object on each call and fills it from a local copy of the dialog font. A
// client that edits the object has to pass it to SetFont for the dialog font to change.
LPDISPATCH COLEOptions::GetFont()
{
    const CAppData::FontDescription* font = g_pAppData ? g_pAppData->GetDialogFont() : nullptr;
    if (!font)
        return nullptr;
    const LOGFONTW lf = ToLogFont(*font);
    auto* object = new CIFontEx;
    object->LoadFromFont(&lf);
    // The new object starts with one reference, and FALSE hands exactly that one to the caller.
    // Adding another would keep the object alive for good.
    return object->GetIDispatch(FALSE);
}

// Checks that the object is a font before reading from it, then takes its values as a LOGFONTW and
// stores them as a FontDescription. The client's object itself is not kept.
void COLEOptions::SetFont(LPDISPATCH font)
{
    if (!g_pAppData || !CIFontEx::IsFontDispatch(font)) {
        COLEErrorManager::Get().SetError(kErrorFontObject);
        return;
    }
    IFontDispEx reader;
    CY size{};
    reader.Attach(font, nullptr, &size);
    LOGFONTW lf{};
    reader.GetLogFont(&lf);
    // The font still belongs to the caller, so the reader lets go of it before it is destroyed.
    reader.Detach();
    const CAppData::FontDescription description = FromLogFont(lf);
    g_pAppData->SetDialogFont(&description);
}
