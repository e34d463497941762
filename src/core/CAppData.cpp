/*
 * Fills the date format list at construction, keeps the dialog font in step with its stored
 * setting, and builds bracketed unit names.
 */
#include "core/CAppData.h"

#include "core/EngineSettings.h"

CAppData* g_pAppData = nullptr;

CAppData::CAppData() {
    // The array size is fixed, so dropping an entry without lowering the count leaves a null
    // pointer that the loop passes to Add.
    static const char16_t* const kFormats[APPDATA_DATE_FORMAT_COUNT] = {
        u"dd/mm/yy", u"mm/dd/yy", u"dd.mm.yy", u"mm.dd.yy", u"dd/mm/yyyy", u"mm/dd/yyyy",
        u"dd.mm.yyyy", u"mm.dd.yyyy", u"yy.mm.dd", u"ddddd dd mmmm yyyy",
        u"ddddd', 'mmmm dd', 'yyyy", u"dd mmmm yy", u"mmmm dd', 'yy", u"yyyy'-'mm'-'dd",
        u"dd'-'mmm'-'yy", u"dd mmm yy", u"mmm dd', 'yy", u"mmmm yy", u"mmm'-'yy",
        u"dd/mm/yy hh:nn", u"mm/dd/yy hh:nn", u"hhh:nn", u"hh:nn", u"ww",
    };
    for (const char16_t* f : kFormats) m_arrDateFormats.Add(f);
}

CString CAppData::FontToSettingText(const FontDescription& f) {
    // Arial with height -13, weight 400 and zeros elsewhere gives
    // "Arial,-13,0,0,0,400,0,0,0,0,0,0,0,0".
    return CString::Formatted(u"%s,%d,%d,%d,%d,%d,%u,%u,%u,%u,%u,%u,%u,%u", f.faceName, f.height, f.width,
                              f.escapement, f.orientation, f.weight, f.italic, f.underline, f.strikeOut,
                              f.charSet, f.outPrecision, f.clipPrecision, f.quality, f.pitchAndFamily);
}

void CAppData::SetDialogFont(const FontDescription* font) {
    if (!font) return;
    m_dialogFont = *font;
    m_bHasDialogFont = TRUE;
    // Without a settings object the font still applies in memory but is not stored.
    if (IEngineSettings* settings = GetEngineSettings())
        settings->SetStrValue(48, FontToSettingText(m_dialogFont)); // "DIALOGS", "Font"
}

CString CAppData::GetBracketedName(LPCTSTR extra) const {
    // Unit text "mm" gives "(mm)"; an empty one still gives "()".
    CString s = CString(u"(") + m_strUnitText + u")";
    if (extra) s += extra;
    return s;
}
