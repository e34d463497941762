/*
 * Measures text on an offscreen device context. The constructor creates the context first, since
 * the scaler and the colour count are filled from its capabilities. SelectFont then sets the font
 * that the extent and width calls, passed straight to the context, measure with.
 */
#include "printing/QnDisplay.h"

#include <QByteArray>

double QnDisplay::GetDefaultResolution()
{
    const QByteArray env = qgetenv("MARLO_SCREEN_DPI");
    bool ok = false;
    const double dpi = env.toDouble(&ok);
    // A value that is not a number, or lies outside 24 to 4800, falls back to 96.
    return ok && dpi >= 24 && dpi <= 4800 ? dpi : 96.0;
}

QnDisplay::QnDisplay(double dpi)
{
    m_dc.CreateCompatibleDC(dpi);
    m_scaler.SetExtent(m_dc.GetDeviceCaps(HORZRES), m_dc.GetDeviceCaps(VERTRES));
    // HORZSIZE and VERTSIZE are in millimetres, while the scaler takes hundredths.
    m_scaler.SetPhysicalSize(m_dc.GetDeviceCaps(HORZSIZE) * 100.0, m_dc.GetDeviceCaps(VERTSIZE) * 100.0);
    m_scaler.SetResolution(m_dc.GetDeviceCaps(LOGPIXELSX), m_dc.GetDeviceCaps(LOGPIXELSY));
    m_nColors = ColorsOf(m_dc.GetDeviceCaps(BITSPIXEL), m_dc.GetDeviceCaps(PLANES));
    m_scaler.SetColorCount(m_nColors);
}

QnDisplay::~QnDisplay()
{
    if (m_bFont)
        m_dc.SelectFont(nullptr);
    m_dc.DeleteDC();
}

BOOL QnDisplay::SelectFont(const LOGFONTW* font)
{
    if (!font)
        return TRUE;
    if (m_bFont && *font == m_logFont)
        return TRUE;
    if (!m_dc.SelectFont(font))
        return FALSE;
    // Remembered only after success, so a font that failed is tried again on the next request.
    m_bFont = TRUE;
    m_logFont = *font;
    ++m_nFontsCreated;
    return TRUE;
}

CSize QnDisplay::GetTextExtent(LPCWSTR text, int length) { return m_dc.GetTextExtent(text, length); }
BOOL QnDisplay::GetCharABCWidths(UINT first, UINT last, ABC* widths) { return m_dc.GetCharABCWidths(first, last, widths); }
BOOL QnDisplay::GetTextMetrics(TEXTMETRICW*) { return 0; }
int QnDisplay::SetTextJustification(int extra, int count) { return m_dc.SetTextJustification(extra, count); }
