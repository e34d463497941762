// The string-table resource library: a UTF-8 text file of our own format shipped with the
// product ("MarloRes.ini" in the application folder), holding the engine's texts by numeric id,
// one section per language:
//
//   ; comment
//   [0409]                  the Windows language identifier, hexadecimal
//   0x400=in                id (decimal or 0x hexadecimal) = text
//   1402="  spaces kept  "  a text in double quotes keeps its blanks
//
// Texts may hold the escapes \n \t \\ and \". docs/string-table.md describes the format.
#pragma once
#include "platform/foundation/CString.h"

#include <map>
#include <unordered_map>

class CStringTableLibrary {
public:
    // The library of that file: the one already loaded under that path, or loaded now.
    // NULL when the file cannot be read. Loaded libraries stay for the life of the process.
    static CStringTableLibrary* Load(LPCTSTR path);
    // The library already loaded from that path, or NULL.
    static CStringTableLibrary* Find(LPCTSTR path);
    // Parses text in the library format (used by Load, and by tests).
    static CStringTableLibrary* FromText(const QString& text, const CString& path);

    const CString& GetPath() const { return m_strPath; }
    // The string of an id in exactly that language; FALSE when the language has no such id.
    BOOL GetString(UINT id, WORD language, CString& out) const;
    // The string of an id in the current language of the engine (CGlossaHook), else the same
    // primary language, else English (0x0409); FALSE when none has it.
    BOOL LoadString(UINT id, CString& out) const;
    // Number of languages and of strings over all languages.
    int GetLanguageCount() const { return int(m_languages.size()); }
    int GetStringCount() const;

private:
    CStringTableLibrary() = default;
    void Parse(const QString& text);

    CString m_strPath;
    std::map<WORD, std::unordered_map<UINT, QString>> m_languages;
};

// Loads the library for the engine; on failure writes "Cannot load, String Table dll at :\n"
// and the path to standard error and to the trace (no window is ever shown) and answers NULL.
CStringTableLibrary* LoadStringTableLibrary(const CString& path);
