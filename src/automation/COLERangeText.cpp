/*
 * Gives clients a selected part of a text object. AutoSelect sets the selection in the label's
 * text, then keeps a copy of it with a Font object over that copy. Value and font are read from
 * the copy, while replacing, cutting and colouring act on the label's text and are skipped when it
 * is locked. IsLive guards these members, so they do nothing before a successful Select or once
 * the selection is gone.
 */
#include "automation/COLERangeText.h"

#include "core/VariantArgs.h"
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "drawing/CDrawString.h"
#include "drawing/CDrawText.h"
#include "drawing/CIFontEx.h"
#include "drawing/QnFont.h"


// clang-format off
BEGIN_DISPATCH_MAP(COLERangeText, CCmdTarget)
    DISP_PROPERTY_EX_ID(COLERangeText, "Font", 1, AutoGetFont, AutoSetFont, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(COLERangeText, "Value", 2, AutoGetValue, AutoSetValue, VT_BSTR)
    DISP_PROPERTY_EX_ID(COLERangeText, "BackColor", 3, AutoGetBackColor, AutoSetBackColor, VT_I4)
    DISP_PROPERTY_EX_ID(COLERangeText, "ForeColor", 4, AutoGetForeColor, AutoSetForeColor, VT_I4)
    DISP_PROPERTY_EX_ID(COLERangeText, "IsEmpty", 5, AutoGetIsEmpty, SetNotSupported, VT_BOOL)
    DISP_FUNCTION_ID(COLERangeText, "Select", 6, AutoSelect, VT_EMPTY, VTS_VARIANT VTS_VARIANT, "start end")
    DISP_FUNCTION_ID(COLERangeText, "Cut", 7, AutoCut, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(COLERangeText, "Copy", 8, AutoCopy, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(COLERangeText, "Paste", 9, AutoPaste, VT_EMPTY, VTS_NONE)
END_DISPATCH_MAP()

// clang-format on

// ---------------------------------------------------------------- text range

COLERangeText::COLERangeText(CDrawText* text) : m_pText(text) { EnableAutomation(); }

COLERangeText::~COLERangeText() { DropRange(); }

// Clients may still hold the Font object, so it is detached from the copy before the copy is
// deleted. InternalRelease gives up only the range's own reference.
void COLERangeText::DropRange()
{
    if (m_pFont) {
        m_pFont->DetachOwner();
        m_pFont->InternalRelease();
        m_pFont = nullptr;
    }
    delete m_pRange;
    m_pRange = nullptr;
}

void COLERangeText::Detach()
{
    DropRange();
    m_pText = nullptr;
}

// The base version deletes the object, so it may run only after Detach has cleared m_pText. Until
// then the count is put back to 0 and the object stays usable.
void COLERangeText::OnFinalRelease()
{
    if (m_pText) {
        m_dwRef = 0;
        return;
    }
    CCmdTarget::OnFinalRelease();
}

// The text can lose its selection while the copy still exists, so holding a copy is not enough.
BOOL COLERangeText::IsLive() const { return m_pText && m_pRange && m_pText->HasSelection(); }

void COLERangeText::AutoSelect(const VARIANT& start, const VARIANT& end)
{
    if (!m_pText)
        return;
    m_pText->Select(start, end);
    if (!m_pText->HasSelection())
        return;
    CDrawText* copy = m_pText->CopySelection();
    if (!copy)
        return;
    // The old copy and its Font object go only once the new copy exists, so a failed copy leaves
    // no half-built state.
    DropRange();
    m_pRange = copy;
    m_pFont = new CIFontEx(static_cast<CDrawObject*>(copy));
}

BSTR COLERangeText::AutoGetValue()
{
    const CString v = IsLive() ? m_pRange->GetValue() : CString();
    // The length is passed explicitly, so a range that is not live gives an empty BSTR rather than
    // null. The caller frees it.
    return SysAllocStringLen(v.GetString(), UINT(v.GetLength()));
}

void COLERangeText::AutoSetValue(LPCTSTR value)
{
    // A null value counts as an empty string, which replaces the selection with nothing.
    if (IsLive() && !m_pText->IsLocked())
        m_pText->ReplaceSelection(CString(value ? value : u""));
}

LPDISPATCH COLERangeText::AutoGetFont()
{
    if (!IsLive() || !m_pFont)
        return nullptr;
    // The first run speaks for the whole range: if it mixes two fonts, the client sees the first.
    // Without a run the Font object keeps its earlier values.
    QnFont* f = m_pRange->GetRunCount() ? m_pRange->GetRunAt(0)->GetFont() : nullptr;
    if (f)
        m_pFont->LoadFromValues(&f->GetLogFont(), f->GetWidthRatio(), f->GetHorizontalMultiplier(),
                                f->GetVerticalMultiplier(), f->GetCharHeight());
    return m_pFont->GetDispatch();
}

void COLERangeText::AutoSetFont(LPDISPATCH font)
{
    if (!IsLive() || !m_pFont)
        return;
    // The copy of the range takes the font; the label's text keeps its fonts.
    if (m_pFont->TakeClientFont(font, m_pText->GetPrinter(), m_pText->GetDocument(), nullptr) == CIFontEx::kNotAFont)
        if (IDocumentEnvironment* env = m_pText->GetEnvironment())
            env->SetError(CDrawText::kErrorFontObject);
}

// The colours act on the whole text object; reading them gives 0.
long COLERangeText::AutoGetBackColor() { return 0; }
long COLERangeText::AutoGetForeColor() { return 0; }

void COLERangeText::AutoSetBackColor(long colour)
{
    if (IsLive() && !m_pText->IsLocked())
        m_pText->AutoSetBackColor(COLORREF(colour));
}

void COLERangeText::AutoSetForeColor(long colour)
{
    if (IsLive() && !m_pText->IsLocked())
        m_pText->AutoSetForeColor(COLORREF(colour));
}

BOOL COLERangeText::AutoGetIsEmpty() { return m_pText && m_pRange && m_pFont && m_pText->HasSelection(); }

void COLERangeText::AutoCut()
{
    if (IsLive() && !m_pText->IsLocked())
        m_pText->DeleteSelection();
}

void COLERangeText::AutoCopy()
{
    if (IsLive())
        m_pRange->SelectAll();
}

void COLERangeText::AutoPaste() {}
