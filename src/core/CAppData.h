// Application-wide values that are not options of the application object: date and time
// formats, unit system and unit texts, dialog font, default extension, language and resource
// library, and the flags the print path and the automation layer consult.
#pragma once
#include "platform/foundation/Collections.h"

class CStringTableLibrary;

#define APPDATA_RUN_MERGE_ENABLED 0x1
#define APPDATA_DATE_FORMAT_COUNT 24

class CAppData {
public:
    // The logical-font description of the dialog font (the fields of a LOGFONT, in order).
    struct FontDescription {
        CString faceName;
        LONG height = 0, width = 0, escapement = 0, orientation = 0, weight = 0;
        BYTE italic = 0, underline = 0, strikeOut = 0, charSet = 0;
        BYTE outPrecision = 0, clipPrecision = 0, quality = 0, pitchAndFamily = 0;
    };

    CAppData();
    virtual ~CAppData() = default;

    CString GetDefaultExt() const { return m_strDefaultExt; }
    void SetDefaultExt(LPCTSTR ext) { m_strDefaultExt = ext; }
    int GetLanguage() const { return m_nLanguage; }
    void SetLanguage(int index) { m_nLanguage = index; }

    // NULL until a dialog font was set.
    const FontDescription* GetDialogFont() const { return m_bHasDialogFont ? &m_dialogFont : nullptr; }
    // Replaces the dialog font and writes it into setting 48 ("DIALOGS", "Font"); NULL does nothing.
    void SetDialogFont(const FontDescription* font);
    static CString FontToSettingText(const FontDescription& font);

    // "(" + first unit text + ")" followed by extra.
    CString GetBracketedName(LPCTSTR extra) const;

    BOOL GetTrayNotification() const { return m_bTrayNotification; }
    void SetTrayNotification(BOOL flag) { m_bTrayNotification = flag; }
    // Nothing in the engine sets these: always 0.
    int GetEncoderContext() const { return m_nCancel; }
    int GetPrintControlFlag() const { return m_nPrintControlFlag; }
    int GetPrintControlValue() const { return m_nPrintControlFlag ? m_nPrintControlValue : 0; }

    // Read and written directly by their users.
    BOOL m_bNewShell = TRUE;
    BYTE m_nUnitSystem = 0;           // 0 metric, 1 inch
    CString m_strNumberFormat;        // "%.2f" or "%.3f" once the unit system is set
    CString m_strUnitText;            // first unit text, shown in bracketed names
    CString m_strUnitText2;           // second unit text
    BOOL m_bEventsEnabled = FALSE;
    CStringTableLibrary* m_hResource = nullptr; // the string-table resource library
    DWORD m_dwRunFlags = APPDATA_RUN_MERGE_ENABLED;
    CStringArray m_arrDateFormats;     // the 24 formats offered to date variables

private:
    FontDescription m_dialogFont;
    BOOL m_bHasDialogFont = FALSE;
    CString m_strDefaultExt;
    int m_nLanguage = -1;
    BOOL m_bTrayNotification = TRUE;
    int m_nCancel = 0;
    int m_nPrintControlFlag = 0;
    int m_nPrintControlValue = 0;
};

// The process-wide application data: created by the application constructor, deleted at exit.
extern CAppData* g_pAppData;
