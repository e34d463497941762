/*
 * Keeps one current language identifier in g_language, which every CGlossaHook object shares, and
 * finds identifiers by row number in a fixed table. SetLanguageIndex stores an identifier there
 * and then hands it to the thread-locale function. HookModule puts another identifier in its place
 * while it reads one string, then restores the old one. An identifier of 0 means no such row, and
 * both methods stop on it before they change anything.
 */
#include "core/CGlossaHook.h"

#include "core/CStringTableLibrary.h"
#include "platform/system/Locale.h"

#include <atomic>

CGlossaHook theGlossaHook;

namespace {
struct LanguageRow {
    WORD id;
    const char16_t* name;
};
// The position of a row is its index, so index 2 gives 0x0407; a row inserted in the middle would
// shift the meaning of every later index.
const LanguageRow kLanguages[GLOSSA_LANGUAGE_COUNT] = {
    {0x0409, u"English - United States"},
    {0x040C, u"French - France"},
    {0x0407, u"German - Germany"},
    {0x0410, u"Italian - Italy"},
    {0x0C0A, u"Spanish - Spain (Modern Sort)"},
    {0x0406, u"Danish - Denmark"},
    {0x041D, u"Swedish - Sweden"},
    {0x0411, u"Japanese - Japan"},
    {0x040E, u"Hungarian - Hungary"},
    {0x0413, u"Dutch - Netherlands"},
    {0x0405, u"Czech - Czech Republic"},
    {0x0414, u"Norwegian - Norway (Bokmal)"},
    {0x040B, u"Finnish - Finland"},
    {0x0816, u"Portuguese - Portugal"},
    {0x0804, u"Chinese - PRC"},
    {0x0C04, u"Chinese - Hong Kong SAR, PRC"},
    {0x0412, u"Korean (Extended Wansung) - Korea"},
    {0x0415, u"Polish - Poland"},
    {0x041F, u"Turkish - Turkey"},
    {0x3801, u"Arabic - United Arab Emirates"},
    {0x040D, u"Hebrew - Israel"},
    {0x0419, u"Russian - Russia"},
    {0x0416, u"Portuguese - Brazil"},
    {0x041A, u"Croatian - Croatia"},
    {0x0425, u"Estonian - Estonia"},
    {0x0426, u"Latvian - Latvia"},
    {0x0427, u"Lithuanian - Lithuania"},
    {0x0424, u"Slovene - Slovenia"},
};

// Process-wide, as the thread locale of the engine's one thread.
std::atomic<WORD> g_language{0x0409};

BOOL CallSetThreadLocale(DWORD lcid) { return ::SetThreadLocale(LCID(lcid)); }
} // namespace

// This system is of the NT family: the system's own thread-locale call is used.
CGlossaHook::CGlossaHook() : m_pfnSetThreadLocale(&CallSetThreadLocale) {}

WORD CGlossaHook::LanguageFromIndex(int index) {
    return index >= 0 && index < GLOSSA_LANGUAGE_COUNT ? kLanguages[index].id : 0;
}

LPCTSTR CGlossaHook::LanguageName(int index) {
    return index >= 0 && index < GLOSSA_LANGUAGE_COUNT ? kLanguages[index].name : nullptr;
}

void CGlossaHook::SetLanguageIndex(int index) {
    WORD id = LanguageFromIndex(index);
    if (!id) return;
    g_language = id;
    // The function can be replaced through SetThreadLocaleFunction; with a null pointer only
    // g_language changes.
    if (m_pfnSetThreadLocale) m_pfnSetThreadLocale(MAKELCID(id, 0)); // with the default sort
}

WORD CGlossaHook::GetLanguage() const { return g_language; }

BOOL CGlossaHook::HookModule(LPCTSTR module, int language, UINT id, CString& out, BOOL byIndex) {
    CStringTableLibrary* lib = CStringTableLibrary::Load(module);
    if (!lib) return FALSE;
    // Without byIndex the number is itself the identifier, cut to 16 bits.
    WORD lang = byIndex ? LanguageFromIndex(language) : WORD(language);
    if (!lang) return FALSE;
    // The requested language stands for the duration of the load only.
    WORD saved = g_language.exchange(lang);
    CString text;
    // An empty string counts as not found, and the local text keeps out unchanged in that case.
    BOOL found = lib->GetString(id, lang, text) && !text.IsEmpty();
    g_language = saved;
    if (found) out = text;
    return found;
}
