// QnDisplay: the screen measuring target of a label document. An offscreen memory device
// context of a fixed resolution (96 dpi unless set), so measurements never depend on a display.
#pragma once
#include "platform/graphics/CDC.h"
#include "printing/CQuintaraDC.h"

class QnDisplay : public CQuintaraDC {
public:
    explicit QnDisplay(double dpi = GetDefaultResolution());
    virtual ~QnDisplay();

    // NULL: TRUE. The same description as the current font: TRUE, nothing made.
    virtual BOOL SelectFont(const LOGFONTW* font);
    virtual CSize GetTextExtent(LPCWSTR text, int length);
    virtual BOOL GetCharABCWidths(UINT first, UINT last, ABC* widths);
    // Answers 0 and fills nothing.
    virtual BOOL GetTextMetrics(TEXTMETRICW* metrics);
    virtual int SetTextJustification(int extra, int count);

    CDC& GetMemoryDC() { return m_dc; }
    int CountFontsCreated() const { return m_nFontsCreated; }

    // The resolution of new measuring targets: MARLO_SCREEN_DPI, else 96.
    static double GetDefaultResolution();

private:
    CDC m_dc;
    BOOL m_bFont = FALSE;
    LOGFONTW m_logFont{};
    int m_nFontsCreated = 0;
};
