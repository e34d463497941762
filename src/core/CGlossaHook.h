// The engine's user-interface language: the language index of the settings mapped to a Windows
// language identifier, the thread locale set from it, and strings of a module in a chosen language.
#pragma once
#include "platform/foundation/CString.h"

#define GLOSSA_LANGUAGE_COUNT 28

class CGlossaHook {
public:
    typedef BOOL (*PFN_SETTHREADLOCALE)(DWORD lcid);

    CGlossaHook();
    virtual ~CGlossaHook() = default;

    // Index 0..27 of the language table; any other index changes nothing.
    void SetLanguageIndex(int index);
    WORD GetLanguage() const;
    // Loads string id of the module (a string-table file) in a language given by index (byIndex)
    // or by identifier; TRUE when a non-empty string was found. out is untouched on FALSE.
    BOOL HookModule(LPCTSTR module, int language, UINT id, CString& out, BOOL byIndex);

    // The language identifier of a row of the table; 0 outside it.
    static WORD LanguageFromIndex(int index);
    static LPCTSTR LanguageName(int index);

    void SetThreadLocaleFunction(PFN_SETTHREADLOCALE pfn) { m_pfnSetThreadLocale = pfn; }

private:
    PFN_SETTHREADLOCALE m_pfnSetThreadLocale = nullptr;
};

extern CGlossaHook theGlossaHook;
