/*
 * Builds the sizes offered for a font as parallel arrays of texts and heights. The sizes come from
 * a fixed table of points, or from the printer's list for the face. All heights are converted
 * first, and the entries are then added through two virtual hooks that keep both arrays in step. A
 * second list can later narrow the entries to the shared ones.
 */
#include "document/CFontSizes.h"

#include "core/Units.h"

#include <vector>

CFontSizes::CFontSizes(IFontSizePrinter* printer) : m_pPrinter(printer), m_pHeights(std::make_unique<CLongArray>()) {
    for (DWORD p : {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72}) m_arrStandard.Add(p);
}

int CFontSizes::AddString(LPCTSTR text) { return int(m_arrTexts.Add(text)); }

int CFontSizes::SetItemData(int index, DWORD value) {
    // A negative index, as from a failed add, is handed back and stores nothing.
    if (index < 0) return index;
    m_arrValues.SetAtGrow(index, value);
    return index;
}

void CFontSizes::RemoveAll() {
    m_pHeights->RemoveAll();
    m_arrTexts.RemoveAll();
    m_arrValues.RemoveAll();
}

void CFontSizes::Fill(IFontSizeFont* font, BYTE unit) {
    if (!font) return;
    m_pCurrentFont = font;
    CString face = font->GetFaceName();
    if (face.IsEmpty()) {
        m_pCurrentFont = nullptr;
        return;
    }
    RemoveAll();
    std::vector<double> points;
    if (font->IsNotFlag8() || !m_pPrinter) {
        for (INT_PTR i = 0; i < m_arrStandard.GetSize(); ++i) {
            // 8 points become 8 * 2540 / 72 = 282 hundredths of a millimetre.
            m_pHeights->Add(ScaleToMetric(int(m_arrStandard[i]), UNIT_POINT));
            points.push_back(double(m_arrStandard[i]));
        }
    } else {
        m_pPrinter->FindDeviceItem(*m_pHeights, face, font->IsDevice());
        m_pHeights->RemoveDuplicates();
        m_pHeights->Sort();
        // A single height is widened with those the font allows around it. Entry 0 of that list is
        // passed over, and the rest follow in the font's own order, after the sort.
        if (m_pHeights->GetSize() == 1) {
            CLongArray allowed;
            font->GetDeviceHeights(allowed, m_pHeights->GetAt(0), 0);
            for (int i = 1; i < allowed.GetSize(); ++i) m_pHeights->Add(allowed[i]);
        }
        for (int i = 0; i < m_pHeights->GetSize(); ++i) {
            LONG h = m_pHeights->GetAt(i);
            // The points must be taken from the device height before the entry is overwritten with
            // its scaled value.
            points.push_back(m_pPrinter->DeviceHeightToPoints(h));
            m_pHeights->SetAt(i, m_pPrinter->ScaleDeviceHeight(h));
        }
    }
    for (int i = 0; i < m_pHeights->GetSize(); ++i) {
        CString text;
        if (unit == UNIT_POINT) {
            text.Format(u"%f", points[size_t(i)]);
            // "%f" writes six decimals: "10.500000" becomes "10.5". Zeros are trimmed before the
            // point, so "10.000000" ends as "10" and not "1".
            if (text.Find(u'.') >= 0) {
                text.TrimRight(u'0');
                text.TrimRight(u'.');
            }
        } else {
            char16_t buffer[10] = {0};
            FormatMeasure(buffer, 10, m_pHeights->GetAt(i), unit);
            text = buffer;
        }
        SetItemData(AddString(text), DWORD(m_pHeights->GetAt(i)));
    }
    m_pCurrentFont = nullptr;
}

void CFontSizes::Clear(const CFontSizes& other) {
    if (m_arrValues.IsEmpty()) return;
    if (other.m_arrValues.IsEmpty()) {
        m_arrTexts.RemoveAll();
        m_arrValues.RemoveAll();
        return;
    }
    // Going backwards keeps the indexes still to be visited valid after a removal.
    for (INT_PTR i = m_arrValues.GetSize() - 1; i >= 0; --i) {
        bool shared = false;
        for (INT_PTR j = 0; j < other.m_arrValues.GetSize() && !shared; ++j) shared = other.m_arrValues[j] == m_arrValues[i];
        if (!shared) {
            m_arrValues.RemoveAt(i);
            if (i < m_arrTexts.GetSize()) m_arrTexts.RemoveAt(i);
        }
    }
}
