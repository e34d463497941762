/*
 * Gives automation clients a range object over a text's selection, and a collection with an
 * enumerator over the text's runs. Selecting makes a private copy of the selected text and a font
 * object owned by that copy; the value and font are read from the copy, while replacing, deleting
 * and colouring act on the real text. The collection and its enumerators instead share a pointer
 * cell with the text and look the text up at each call, so a client may hold them after the text
 * has gone.
 */
#include "drawing/COLERangeText.h"

#include "core/VariantArgs.h"
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "drawing/CDrawString.h"
#include "drawing/CDrawText.h"
#include "drawing/CIFontEx.h"
#include "drawing/QnFont.h"

#include <new>

// clang-format off
BEGIN_DISPATCH_MAP(COLERangeText, CCmdTarget)
    DISP_PROPERTY_EX_ID(COLERangeText, "Font", 1, AutoGetFont, AutoSetFont, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(COLERangeText, "Value", 2, AutoGetValue, AutoSetValue, VT_BSTR)
    DISP_PROPERTY_EX_ID(COLERangeText, "BackColor", 3, AutoGetBackColor, AutoSetBackColor, VT_I4)
    DISP_PROPERTY_EX_ID(COLERangeText, "ForeColor", 4, AutoGetForeColor, AutoSetForeColor, VT_I4)
    DISP_PROPERTY_EX_ID(COLERangeText, "IsEmpty", 5, AutoGetIsEmpty, SetNotSupported, VT_BOOL)
    DISP_FUNCTION_ID(COLERangeText, "Select", 6, AutoSelect, VT_EMPTY, VTS_VARIANT VTS_VARIANT)
    DISP_FUNCTION_ID(COLERangeText, "Cut", 7, AutoCut, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(COLERangeText, "Copy", 8, AutoCopy, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(COLERangeText, "Paste", 9, AutoPaste, VT_EMPTY, VTS_NONE)
END_DISPATCH_MAP()

BEGIN_DISPATCH_MAP(CTextStrings, CCmdTarget)
    DISP_PROPERTY_EX_ID(CTextStrings, "Count", 1, AutoGetCount, SetNotSupported, VT_I2)
    DISP_PROPERTY_EX_ID(CTextStrings, "Parent", 2, AutoGetParent, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CTextStrings, "Application", 3, AutoGetApplication, SetNotSupported, VT_DISPATCH)
    DISP_FUNCTION_ID(CTextStrings, "Item", 4, AutoItem, VT_DISPATCH, VTS_VARIANT)
    DISP_FUNCTION_ID(CTextStrings, "Add", 5, AutoAdd, VT_DISPATCH, VTS_VARIANT)
    DISP_FUNCTION_ID(CTextStrings, "Remove", 6, AutoRemove, VT_EMPTY, VTS_VARIANT)
    DISP_PROPERTY_EX_ID(CTextStrings, "_NewEnum", -4, AutoGetNewEnum, SetNotSupported, VT_UNKNOWN)
    DISP_DEFVALUE(CTextStrings, "Item")
END_DISPATCH_MAP()
// clang-format on

// ---------------------------------------------------------------- text range

COLERangeText::COLERangeText(CDrawText* text) : m_pText(text) { EnableAutomation(); }

// Safe to run after Detach, because DropRange leaves both pointers null.
COLERangeText::~COLERangeText() { DropRange(); }

// The font object goes first, since it points to the copy that is deleted next. A client may still
// hold the font, so it is detached and released, not deleted.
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

// From here on the object no longer reaches the text, and its last release may delete it.
void COLERangeText::Detach()
{
    DropRange();
    m_pText = nullptr;
}

void COLERangeText::OnFinalRelease()
{
    // While the text is attached it owns this object, so clients releasing their last reference
    // only reset the count.
    if (m_pText) {
        m_dwRef = 0;
        return;
    }
    CCmdTarget::OnFinalRelease();
}

// The copy alone is not enough: once the text has lost its selection, the range counts as dead
// although the copy still exists.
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
    // The old range is dropped only after the new copy exists, so a failed copy leaves the former
    // one in place.
    DropRange();
    m_pRange = copy;
    m_pFont = new CIFontEx(static_cast<CDrawObject*>(copy));
}

BSTR COLERangeText::AutoGetValue()
{
    const CString v = IsLive() ? m_pRange->GetValue() : CString();
    // The length is passed explicitly, so embedded null characters survive. A dead range gives an
    // empty string, which the caller frees like any other.
    return SysAllocStringLen(v.GetString(), UINT(v.GetLength()));
}

void COLERangeText::AutoSetValue(LPCTSTR value)
{
    if (IsLive() && !m_pText->IsLocked())
        m_pText->ReplaceSelection(CString(value ? value : u""));
}

LPDISPATCH COLERangeText::AutoGetFont()
{
    if (!IsLive() || !m_pFont)
        return nullptr;
    // The first run speaks for the whole range. Its values are reloaded at each read, so the font
    // object follows changes made to the copy; with no run it keeps the values it had.
    QnFont* f = m_pRange->GetRunCount() ? m_pRange->GetRunAt(0)->GetFont() : nullptr;
    if (f)
        m_pFont->LoadFromValues(&f->GetLogFont(), f->GetWidthRatio(), f->GetHorizontalMultiplier(),
                                f->GetVerticalMultiplier(), f->GetCharHeight());
    return m_pFont->GetDispatch();
}

void COLERangeText::AutoSetFont(LPDISPATCH font)
{
    // Reading the client's font can run client code that ends this range. Members are therefore
    // touched after the call only for kNotAFont, and kOwnerGone falls through without any access.
    // The null target makes the font apply to its owner, the copy.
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

// ---------------------------------------------------------------- Strings collection

namespace {

// A position argument: an integer, else nothing (runs have no names).
BOOL PositionArgument(const VARIANT& v, LONG* out)
{
    // The conversion works on a copy, leaving the client's argument alone. The number is taken out
    // before both variants are cleared, and *out is set only on success.
    VARIANT src, n;
    VariantInit(&src);
    VariantInit(&n);
    VariantCopy(&src, &v);
    const BOOL ok = VariantToString(VT_I4, &src, &n);
    if (ok)
        *out = n.lVal;
    VariantClear(&n);
    VariantClear(&src);
    return ok;
}

} // namespace

CTextStrings::CTextStrings(CDrawText* text) : m_alive(text ? text->GetLiveness() : nullptr) { EnableAutomation(); }

short CTextStrings::AutoGetCount()
{
    CDrawText* t = Text();
    // The member is a 16-bit integer: without the cap, 40000 runs would be reported as -25536.
    return t ? short(std::min(t->GetRunCount(), 32767)) : 0;
}

LPDISPATCH CTextStrings::AutoGetParent()
{
    CDrawText* t = Text();
    CLabelDoc* doc = t ? t->GetDocument() : nullptr;
    return doc ? doc->GetIDispatch(TRUE) : nullptr;
}

LPDISPATCH CTextStrings::AutoGetApplication() { return nullptr; }

LPDISPATCH CTextStrings::AutoItem(const VARIANT& index)
{
    CDrawText* t = Text();
    LONG n = 0;
    // Positions count from 1 for clients and from 0 in GetRunAt, so 1 reaches run 0. The text is
    // tested first because the range check needs it.
    if (!t || !PositionArgument(index, &n) || n < 1 || n > t->GetRunCount())
        return nullptr;
    return t->GetRunAt(int(n - 1))->GetIDispatch(TRUE);
}

LPDISPATCH CTextStrings::AutoAdd(const VARIANT& text)
{
    CDrawText* t = Text();
    if (!t)
        return nullptr;
    VARIANT src, s;
    VariantInit(&src);
    VariantInit(&s);
    VariantCopy(&src, &text);
    CString value;
    // The string is copied before VariantClear frees it. An argument that does not convert leaves
    // value empty, and the text is still asked to add it.
    if (VariantToString(VT_BSTR, &src, &s) && s.bstrVal)
        value = CString(s.bstrVal, int(SysStringLen(s.bstrVal)));
    VariantClear(&s);
    VariantClear(&src);
    CDrawString* last = t->AddThroughStrings(value);
    return last ? last->GetIDispatch(TRUE) : nullptr;
}

void CTextStrings::AutoRemove(const VARIANT& index)
{
    CDrawText* t = Text();
    LONG n = 0;
    // The position is passed on still counted from 1, unlike in AutoItem.
    if (t && PositionArgument(index, &n) && n >= 1 && n <= t->GetRunCount())
        t->RemoveThroughStrings(int(n));
}

LPUNKNOWN CTextStrings::AutoGetNewEnum()
{
    // The enumerator shares the pointer cell, not this collection, so it can outlive the
    // collection.
    auto* e = new CTextStringsEnum(m_alive, 0);
    return e->GetIEnumVARIANT(FALSE);
}

CTextStringsEnum::CTextStringsEnum(std::shared_ptr<CDrawText*> alive, int index)
    : m_alive(std::move(alive)), m_nIndex(index)
{
}

HRESULT CTextStringsEnum::OnNext(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched)
{
    // A caller asking for more than one item must be able to learn how many it got.
    if (!pCeltFetched && celt > 1)
        return E_INVALIDARG;
    if (celt && !rgVar)
        return E_POINTER;
    if (pCeltFetched)
        *pCeltFetched = 0;
    // All slots are emptied first, so those beyond the last delivered run can be cleared by the
    // caller.
    for (ULONG i = 0; i < celt; ++i)
        VariantInit(&rgVar[i]);
    CDrawText* t = m_alive ? *m_alive : nullptr;
    ULONG n = 0;
    // The walk is over the text's live runs: runs removed meanwhile are simply not met.
    while (t && n < celt && m_nIndex < t->GetRunCount()) {
        rgVar[n].vt = VT_DISPATCH;
        // Each run is handed out with a counted reference that the caller must release.
        rgVar[n].pdispVal = t->GetRunAt(m_nIndex)->GetIDispatch(TRUE);
        ++m_nIndex;
        ++n;
    }
    if (pCeltFetched)
        *pCeltFetched = n;
    // With three runs, position 2 and four items asked for, one is delivered and the answer is
    // S_FALSE. A text that has gone delivers none.
    return n == celt ? S_OK : S_FALSE;
}

HRESULT CTextStringsEnum::OnSkip(ULONG celt)
{
    CDrawText* t = m_alive ? *m_alive : nullptr;
    if (!t)
        return E_UNEXPECTED;
    // Removed runs can leave the position beyond the end, hence the floor of 0: at position 5 with
    // 3 runs nothing is left, and skipping one moves back to 3. Comparing before the cast to int
    // keeps a huge celt from overflowing.
    const int left = std::max(0, t->GetRunCount() - m_nIndex);
    if (celt > ULONG(left)) {
        m_nIndex = t->GetRunCount();
        return S_FALSE;
    }
    m_nIndex += int(celt);
    return S_OK;
}

HRESULT CTextStringsEnum::OnReset()
{
    m_nIndex = 0;
    return S_OK;
}

HRESULT CTextStringsEnum::OnClone(IEnumVARIANT** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    if (!m_alive || !*m_alive)
        return E_UNEXPECTED;
    // The clone starts at the current position and then moves independently. The nothrow form
    // turns a failed allocation into an error code, since an exception must not cross a COM call.
    auto* clone = new (std::nothrow) CTextStringsEnum(m_alive, m_nIndex);
    if (!clone)
        return E_OUTOFMEMORY;
    *ppEnum = clone->GetIEnumVARIANT(FALSE);
    return S_OK;
}
