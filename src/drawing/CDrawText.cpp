/*
 * Keeps a paragraph as a list of text runs inside a frame, and lays it out, draws it, turns it,
 * copies it and stores it. A change to a paragraph setting first settles any layout still owed,
 * then changes its field, then either lays the text out at once or adds to a count of owed
 * layouts. Readers of runs or of the frame settle that count first, so they see the finished
 * geometry. Loading fills the runs and settings, recomputes the fonts, refreshes variable text and
 * lays out last. The selection state is shared between text objects, so a text checks that it is
 * the owner before relying on it.
 */
#include "drawing/CDrawText.h"

#include "core/CDbgReport.h"
#include "core/CStringEx.h"
#include "core/EngineSettings.h"
#include "core/Units.h"
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "drawing/CDrawString.h"
#include "drawing/CDrawBarcode.h"
#include "drawing/CDrawObList.h"
#include "drawing/CIFontEx.h"
#include "automation/COLERangeText.h"
#include "drawing/QnFont.h"
#include "drawing/StoredGeometry.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Profile.h"
#include "printing/QnPrinter.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"

#include <algorithm>
#include <climits>

IMPLEMENT_SERIAL(CDrawText, CDrawObject, 1)

namespace {

// Numbered settings of the text defaults.
constexpr long kSettingLineWidth = 157;
constexpr long kSettingAlignment = 158;
constexpr long kSettingLineSpace = 159;
constexpr long kSettingWrap = 160;
constexpr long kSettingStartLine = 51;
constexpr long kSettingEndLine = 52;
constexpr LONG kDefaultLineWidth = 500;

// Line spacing is a percentage held between 10 and 400: 5 becomes 10 and 500 becomes 400.
LONG ClampSpacing(LONG v) { return v <= 10 ? 10 : v >= 400 ? 400 : v; }

CString ReadString(LPCTSTR section, LPCTSTR key, LPCTSTR def, LPCTSTR file)
{
    return marlo::GetProfileStringCS(section, key, def, file);
}

// A text-form length: in the document's unit, or in printer dots when it holds "-".
LONG TextFormLength(CLabelDoc* doc, const CString& value, LONG rotation)
{
    // The minus sign marks the unit, not a direction: "250" is 250 document units, while "-250" is
    // 250 printer dots.
    const LONG n = LONG(CStringEx(value).ToInt());
    if (value.Find(u"-") < 0)
        return ScaleToMetric(n, doc ? doc->GetUnit() : 0);
    CDocPrintServices* services = doc ? doc->GetPrintServices() : nullptr;
    QnPrinter* printer = services ? services->printer : nullptr;
    // The magnitude of the most negative value does not fit a LONG: keep the largest one.
    POINT p{0, n == INT_MIN ? LONG(INT_MAX) : std::abs(n)};
    if (!printer)
        return p.y;
    // The dots are counted across the line height of unturned text, so the vector is turned with
    // the text to be scaled with the resolution of the axis it really lies on. At 900 the length
    // (0, 120) moves to the x axis; whichever axis then holds the length is the larger of the two
    // and is returned.
    RotateVector(p, int(rotation));
    p.x = std::abs(p.x);
    p.y = std::abs(p.y);
    printer->GetScaler().ToMetric(p);
    return std::max(std::abs(p.x), std::abs(p.y));
}

} // namespace

void RegisterTextClasses()
{
    // The static local makes the registration run on the first call only, so each constructor can
    // call this at no further cost.
    static const bool once = [] {
        AfxRegisterClass(RUNTIME_CLASS(CDrawText));
        AfxRegisterClass(RUNTIME_CLASS(CIFontEx));
        return true;
    }();
    (void)once;
}

// ---------------------------------------------------------------- construction

CDrawText::CDrawText() : CDrawText(nullptr, FALSE) {}

CDrawText::CDrawText(CLabelDoc* pDoc, BOOL bPrototype) : CDrawObject(pDoc, kDrawText)
{
    // The flag has to be set before InitText, which registers a name for any text in a document
    // that is not a prototype.
    SetPrototypeFlag(bPrototype);
    InitText();
}

CDrawText::CDrawText(CLabelDoc* pDoc, const POINT* origin) : CDrawObject(pDoc, kDrawText)
{
    InitText();
    // Copying from the prototype takes its attributes and no runs, so the new text starts empty
    // with the document's defaults.
    if (pDoc)
        CopyFrom(pDoc->GetTextPrototype());
    if (origin)
        m_ptOrigin = *origin;
    QnFont* font = GetInsertionFont();
    const LONG h = font ? font->GetMeasuredHeight() : 0;
    // An empty text has nothing to measure, so its first frame comes from the insertion font. With
    // a font height of 400 the frame is 400 high, and 2000 wide when wrapping or 400 wide when
    // not.
    m_nTextWidth = IsWordWrap() ? 5 * h : h;
    PlaceByAnchor(&m_rect, m_nTextWidth, h);
    m_rect.NormalizeRect();
    Selection().caretSegment = -1;
    // The flags came over whole from the prototype; a new text must not start out marked as
    // edited.
    m_bTextFlags &= BYTE(~kTextEdited);
}

// Shared by the constructors. It creates the run list, the Font object and the range, which the
// destructor later takes down, and it must run before anything that touches runs.
void CDrawText::InitText()
{
    RegisterTextClasses();
    m_pRuns = new CDrawStringList;
    m_bTextFlags = 0;
    m_nLineHeight = m_nMaxCharHeight = m_nMaxAscent = m_nTextWidth = m_nMinWidth = 0;
    m_nLineSpacing = 120;
    m_nLineCount = 1;
    m_bAlignment = kAlignLeft;
    m_bAutomationChange = TRUE;
    m_bBusyApplying = FALSE;
    m_pOwnerBarcode = nullptr;
    m_pCaretFont = nullptr;
    m_pInsertionOverride = nullptr;
    m_pFontObject = new CIFontEx(static_cast<CDrawObject*>(this));
    m_pRange = new COLERangeText(this);
    // Whoever holds a copy of this shared pointer can tell whether the text still exists, because
    // the destructor sets the pointer inside it to null.
    m_pAlive = std::make_shared<CDrawText*>(this);
    m_bCaretFontInUse = FALSE;
    if (!IsPrototype() && m_pDocument)
        RegisterName();
    m_bAddingThroughStrings = FALSE;
}

// Drops references to loaded objects that are going away. Clearing the barcode here also keeps the
// destructor from calling DropFreeText on an object that no longer exists.
void CDrawText::LetGoOfLoaded(const std::unordered_set<const CObject*>& going)
{
    CDrawObject::LetGoOfLoaded(going);
    if (going.count(m_pOwnerBarcode))
        m_pOwnerBarcode = nullptr;
    if (m_pRuns)
        m_pRuns->LetGoOfLoaded(going);
}

// A run counts as owned as soon as it is in the list; the owner barcode is only referred to and
// does not count.
BOOL CDrawText::OwnsLoaded(const CObject* pOb) const
{
    return pOb && m_pRuns && m_pRuns->CObList::Find(const_cast<CObject*>(pOb)) ? TRUE : FALSE;
}

CDrawText::~CDrawText()
{
    // A text that goes is not laid out any more.
    m_nLayoutsOwed = 0;
    // The barcode whose free text this is goes back to no human-readable text.
    if (CDrawBarcode* owner = m_pOwnerBarcode) {
        // The link is cleared before the barcode is told, so that nothing the barcode does in
        // DropFreeText can come back through it.
        m_pOwnerBarcode = nullptr;
        owner->DropFreeText();
    }
    if (m_pAlive)
        *m_pAlive = nullptr;
    if (m_pRange) {
        // The range may outlive this text if a client holds it, so it is detached before this
        // text's own reference is released.
        m_pRange->Detach();
        m_pRange->InternalRelease();
        m_pRange = nullptr;
    }
    CTextSelection& s = Selection();
    if (s.owner == this)
        s.owner = nullptr;
    DeleteAllRuns();
    delete m_pRuns;
    m_pRuns = nullptr;
    // A client may still hold the Font object: it reaches nothing from now on.
    if (m_pFontObject) {
        m_pFontObject->DetachOwner();
        if (m_pFontObject->InternalRelease() != 0)
            m_pFontObject = nullptr;
    }
    delete m_pCaretFont;
}

// The guarded copy: a locked text refuses it, and runs are left out when either side is a
// prototype. CopyAll skips both checks.
void CDrawText::CopyFrom(CDrawText* source)
{
    if (!source || source == this || IsLocked())
        return;
    CDrawText* proto = m_pDocument ? m_pDocument->GetTextPrototype() : nullptr;
    // Copying from or to the prototype copies attributes only.
    const BOOL attributesOnly = this == proto || source == proto || source->IsPrototype() || IsPrototype();
    CopyText(source, !attributesOnly);
}

void CDrawText::CopyAll(CDrawText* source)
{
    if (!source || source == this)
        return;
    CopyText(source, TRUE);
}

void CDrawText::CopyText(CDrawText* source, BOOL bRuns)
{
    // The line height, ascent and line count copied below are results of a layout. Both sides
    // settle first, so the source hands over current values and the target carries no owed layout
    // into its new settings.
    SettleLayout();
    source->SettleLayout();
    CDrawObject::CopyFrom(source);
    m_bAlignment = source->m_bAlignment;
    m_nLineHeight = source->m_nLineHeight;
    m_nTextWidth = source->m_nTextWidth;
    m_nMinWidth = source->m_nMinWidth;
    m_nLineCount = source->m_nLineCount;
    m_nLineSpacing = source->m_nLineSpacing;
    m_nMaxAscent = source->m_nMaxAscent;
    m_bTextFlags = source->m_bTextFlags;
    m_bAutomationChange = TRUE;
    if (!bRuns)
        return;
    DeleteAllRuns();
    // Each run is copied, not shared, because a run has one parent and is discarded by the text
    // that holds it.
    for (int i = 0; i < source->GetRunCount(); ++i)
        AppendRun(new CDrawString(*source->GetRunAt(i)));
}

// ---------------------------------------------------------------- runs

int CDrawText::GetRunCount() const { return int(m_pRuns->GetCount()); }

// Returns null for an index outside the list. Because it settles owed layouts, code that must
// leave them owed walks the list itself, as TurnRuns and HoldsText do.
CDrawString* CDrawText::GetRunAt(int index) const
{
    SettleLayout();
    POSITION pos = m_pRuns->FindIndex(index);
    return pos ? m_pRuns->GetRun(pos) : nullptr;
}

int CDrawText::IndexOfRun(const CDrawString* run) const
{
    int i = 0;
    for (POSITION pos = m_pRuns->GetHeadPosition(); pos; ++i)
        if (m_pRuns->GetRun(pos) == run)
            return i;
        else
            m_pRuns->GetNext(pos);
    return -1;
}

// The list takes over the run: from here on it is removed through RemoveRun or DeleteAllRuns. A
// run that already has a document keeps it.
void CDrawText::AppendRun(CDrawString* run)
{
    if (!run)
        return;
    SettleLayout();
    run->SetParent(this);
    if (m_pDocument && !run->GetDocument())
        run->SetDocument(m_pDocument);
    m_pRuns->AddTail(run);
}

// An index past the end appends. The run must not be null here, unlike in AppendRun.
void CDrawText::InsertRunObject(int index, CDrawString* run)
{
    SettleLayout();
    run->SetParent(this);
    if (m_pDocument && !run->GetDocument())
        run->SetDocument(m_pDocument);
    POSITION pos = m_pRuns->FindIndex(index);
    if (pos)
        m_pRuns->InsertBefore(pos, run);
    else
        m_pRuns->AddTail(run);
}

void CDrawText::RemoveRun(CDrawString* run)
{
    SettleLayout();
    POSITION pos = m_pRuns->Find(run);
    if (pos)
        m_pRuns->RemoveAt(pos);
    // ForgetRun comes before Discard, because Discard may delete the run at once and the pointer
    // must not be used after it.
    ForgetRun(run);
    run->Discard();
}

void CDrawText::DeleteAllRuns()
{
    if (!m_pRuns)
        return;
    SettleLayout();
    // Each run leaves the list before it is discarded, so the list does not hold a pointer to a
    // deleted run at any point.
    while (!m_pRuns->IsEmpty()) {
        CDrawString* run = static_cast<CDrawString*>(m_pRuns->RemoveHead());
        ForgetRun(run);
        run->Discard();
    }
}

QnFont* CDrawText::GetInsertionFont() const
{
    if (m_pInsertionOverride)
        return m_pInsertionOverride;
    return m_pDocument ? m_pDocument->GetDefaultTextFont() : nullptr;
}

// Made on first use as a private copy, so that changing the caret's font leaves the document's
// default font alone. The text owns it and deletes it in the destructor. Null when there is
// neither an insertion font nor a document.
QnFont* CDrawText::GetCaretFont()
{
    if (!m_pCaretFont) {
        if (QnFont* f = GetInsertionFont())
            m_pCaretFont = new QnFont(*f);
        else if (m_pDocument)
            m_pCaretFont = new QnFont(m_pDocument);
    }
    return m_pCaretFont;
}

// ---------------------------------------------------------------- paragraph settings

void CDrawText::RelayoutIfLabel()
{
    if (m_pDocument && !IsPrototype()) {
        if (CanDeferLayout()) {
            TurnRuns();
            OweLayout();
        } else {
            Recalc();
            UpdateCaret();
        }
        SetDocModified();
    }
}

// Only a wrapped, non-empty text with a fixed font size may wait. The owner of the selection may
// not, since its caret has to be placed on the new lines right away.
BOOL CDrawText::CanDeferLayout() const
{
    return m_pDocument && !IsPrototype() && IsWordWrap() && !IsFitToFrame() && HoldsText() && Selection().owner != this;
}

// Const because readers call it too; the layout it may run changes the frame and the measured
// fields. A setter has to call it before changing its field, or the owed layouts would run with
// the new setting.
void CDrawText::SettleLayout() const
{
    if (m_nLayoutsOwed != 0)
        const_cast<CDrawText*>(this)->LayOutOwed(0);
}

// Three changes in a row by a client leave a count of three and no layout done. If a change that
// is not a client's follows, those three are laid out first and the count restarts at one.
void CDrawText::OweLayout()
{
    // Layouts owed are all asked with the same settings and runs (a change settles them first),
    // and as a client's change or not.
    if (m_nLayoutsOwed != 0 && m_bOwedByAutomation != m_bAutomationChange)
        LayOutOwed(0);
    m_bOwedByAutomation = m_bAutomationChange;
    ++m_nLayoutsOwed;
}

void CDrawText::LayOutOwed(int more)
{
    const int owed = m_nLayoutsOwed;
    // Cleared before any layout starts: the layout may reach GetRunAt, which settles, and a count
    // still standing would bring it back in here.
    m_nLayoutsOwed = 0;
    const BOOL now = m_bAutomationChange;
    if (owed != 0) {
        m_bAutomationChange = m_bOwedByAutomation;
        // Layouts owed under the other flag value run on their own with that value; otherwise they
        // join the new ones. With 3 owed and 1 more this gives one series of 4 when the flags
        // agree, or 3 and then 1 when they differ. The current flag is put back in both cases.
        if (m_bOwedByAutomation != now) {
            LayOutTimes(owed);
            m_bAutomationChange = now;
        } else {
            more += owed;
        }
    }
    LayOutTimes(more);
    m_bAutomationChange = now;
}

void CDrawText::LayOutTimes(int n)
{
    // The frame's width is what a layout takes from the one before it: a layout that leaves it
    // as it found it has nothing left to change for the next one.
    for (int i = 0; i < n; ++i) {
        const LONG width = GetWidth();
        RecalcTextFrame(TRUE);
        // If four layouts are due and the width goes from 5000 to 4980 and then stays at 4980, the
        // loop ends after the second.
        if (GetWidth() == width)
            break;
    }
}

// Walks the list directly rather than through GetRunAt, so Recalc can turn the runs without
// settling first and then do the owed layouts together with its own.
void CDrawText::TurnRuns()
{
    for (POSITION pos = m_pRuns->GetHeadPosition(); pos;)
        static_cast<CDrawString*>(m_pRuns->GetNext(pos))->SetRotation(m_nRotation);
}

BOOL CDrawText::HoldsText() const
{
    for (POSITION pos = m_pRuns->GetHeadPosition(); pos;)
        if (!static_cast<CDrawString*>(m_pRuns->GetNext(pos))->GetText().IsEmpty())
            return TRUE;
    return FALSE;
}

void CDrawText::SetAlignment(BYTE alignment)
{
    SettleLayout();
    if (IsLocked() || alignment == m_bAlignment)
        return;
    m_bAlignment = alignment;
    RelayoutIfLabel();
}

BOOL CDrawText::SetLineSpacing(LONG percent)
{
    SettleLayout();
    if (IsLocked())
        return FALSE;
    if (percent == m_nLineSpacing)
        return TRUE;
    // The result tells whether the exact value was taken: 150 gives TRUE, while 500 is stored as
    // 400, laid out, and answered with FALSE.
    m_nLineSpacing = ClampSpacing(percent);
    RelayoutIfLabel();
    return m_nLineSpacing == percent;
}

void CDrawText::SetWordWrap(BOOL b)
{
    SettleLayout();
    // The argument is reduced to true or false before comparing, so any nonzero value counts as
    // on, and a call that changes nothing costs no layout.
    if (IsLocked() || (b != FALSE) == IsWordWrap())
        return;
    if (b)
        m_bTextFlags |= kTextWordWrap;
    else
        m_bTextFlags &= BYTE(~kTextWordWrap);
    // Each real change of wrapping turns hyphenation back on. A caller that wants it off has to
    // set it afterwards, as ReadWrite does.
    m_bTextFlags &= BYTE(~kTextNoHyphenation);
    // A wrap width under 1 mm (100) is raised to 1 mm, so that there is some room to break lines
    // in.
    if (m_nTextWidth <= 100)
        m_nTextWidth = 100;
    if (IsFitToFrame())
        m_bTextFlags |= kTextFitPending;
    RelayoutIfLabel();
}

void CDrawText::SetFitToFrame(BOOL b)
{
    SettleLayout();
    if (IsLocked() || (b != FALSE) == IsFitToFrame())
        return;
    if (b)
        m_bTextFlags |= kTextFitToFrame;
    else
        m_bTextFlags &= BYTE(~kTextFitToFrame);
    RelayoutIfLabel();
}

void CDrawText::SetFitPending(BOOL b)
{
    if (b)
        m_bTextFlags |= kTextFitPending;
    else
        m_bTextFlags &= BYTE(~kTextFitPending);
}

void CDrawText::SetWordHyphenation(BOOL b)
{
    SettleLayout();
    if (IsLocked())
        return;
    if (b)
        m_bTextFlags &= BYTE(~kTextNoHyphenation);
    else
        m_bTextFlags |= kTextNoHyphenation;
    RelayoutIfLabel();
}

// Two display modes of the variable manager force hyphenation on whatever the text's own setting
// is. The flag is stored in the negative, so a clear bit means hyphenation is on.
BOOL CDrawText::IsHyphenation() const
{
    if (CVariableFieldManager* vm = m_pDocument ? m_pDocument->GetVariableManager() : nullptr) {
        const WORD mode = vm->GetDisplayMode();
        if (mode == 0x801B || mode == 0x801D)
            return TRUE;
    }
    return (m_bTextFlags & kTextNoHyphenation) == 0;
}

// ---------------------------------------------------------------- stored forms

void CDrawText::Serialize(CArchive& ar)
{
    TRACE_ENTER(this);
    SettleLayout();
    if (ar.IsLoading()) {
        if (ar.m_pDocument)
            m_pDocument = dynamic_cast<CLabelDoc*>(ar.m_pDocument);
        const WORD v = m_pDocument ? m_pDocument->GetFileVersion() : WORD(CLabelDoc::kCurrentFileVersion);
        // Files before version 405 hold one more string ahead of the base object's data. It has to
        // be read past, or everything after it would be read from the wrong place.
        if (v < 405) {
            CString discarded;
            ar >> discarded;
        }
    }
    CDrawObject::Serialize(ar);
    if (ar.IsStoring()) {
        // The order and width of these values are the file format: runs, alignment, spacing,
        // width, flags, barcode reference. The loading half below reads them in the same order.
        m_pRuns->Serialize(ar);
        ar << WORD(m_bAlignment);
        ar << WORD(m_nLineSpacing);
        ar << DWORD(m_nTextWidth);
        ar << m_bTextFlags;
        ar.WriteObject(reinterpret_cast<CObject*>(m_pOwnerBarcode));
        TRACE_EXIT(this);
        return;
    }
    DeleteAllRuns();
    m_pRuns->Serialize(ar);
    WORD alignment = 0;
    short spacing = 0;
    DWORD width = 0;
    ar >> alignment >> spacing >> width >> m_bTextFlags;
    m_bAlignment = BYTE(alignment);
    m_nLineSpacing = spacing;
    m_nTextWidth = LONG(width);
    ReadOwnerBarcode(ar);
    // The runs were filled in by the list and not through AppendRun, so they are given their
    // parent here, before fonts and layout need it.
    for (int i = 0; i < GetRunCount(); ++i)
        GetRunAt(i)->SetParent(this);
    const WORD v = m_pDocument ? m_pDocument->GetFileVersion() : WORD(CLabelDoc::kCurrentFileVersion);
    // These three bits are not taken from files before version 600; such a text loads without
    // fitting and with hyphenation on.
    if (v < 600)
        m_bTextFlags &= BYTE(~(kTextFitToFrame | kTextFitPending | kTextNoHyphenation));
    // Without a printer nothing can be measured: the frame and its fit stay as stored.
    const BOOL measurable = GetMeasuringPrinter() != nullptr;
    if ((m_bTextFlags & kTextFitToFrame) && measurable)
        m_bTextFlags |= kTextFitPending;
    // The fonts are recomputed before the text is laid out, since the layout measures with them.
    // This may also turn the text back to 0 if its fonts cannot take the stored angle.
    UpdateDerived(0);
    for (int i = 0; i < GetRunCount(); ++i) {
        CDrawString* run = GetRunAt(i);
        // The text stored with a linked run may be out of date, so it is replaced with the
        // variable's current display text before the final layout.
        if (CVariableField* slot = run->GetSlot()) {
            CString text;
            slot->GetDisplayText(&text);
            run->SetValueText(text);
        }
    }
    if (measurable)
        Recalc();
    CTextSelection& s = Selection();
    s.end = s.start;
    TRACE_EXIT(this);
}

void CDrawText::ReadOwnerBarcode(CArchive& ar)
{
    // The owner barcode is stored as an object reference. Within the barcode's own record it
    // names that barcode, which sets itself as owner as it loads; only a barcode read here for
    // the first time needs an owner: the document's list when it is this text's barcode, and
    // nobody otherwise (refused, so that no object of the file is left unowned).
    const DWORD loadedBefore = ar.GetLoadedCount();
    CObject* read = ar.ReadObject(RUNTIME_CLASS(CDrawBarcode));
    // An unchanged count means the reference named an object already loaded, which needs no owner
    // from here.
    if (!read || ar.GetLoadedCount() == loadedBefore)
        return;
    auto* barcode = static_cast<CDrawBarcode*>(read);
    if (barcode->GetFreeText() == this && m_pDocument && barcode->GetDocument() == m_pDocument &&
        m_pDocument->GetObjectList()) {
        m_pDocument->AddObject(barcode);
        return;
    }
    // Its free text, when read with it and in no list, goes with it.
    CDrawText* orphan = barcode->GetFreeText();
    // Worked out before the barcode is dropped, because its free text may not be reachable through
    // it afterwards. A text in the document's list belongs to that list and is left alone.
    bool readWithIt = orphan != this && ar.ReadSince(loadedBefore, orphan);
    if (readWithIt && m_pDocument && m_pDocument->GetObjectList() && m_pDocument->GetObjectList()->Find(orphan))
        readWithIt = false;
    // The barcode may have set itself as owner while loading; the link must be gone before the
    // barcode is.
    m_pOwnerBarcode = nullptr;
    CLabelDoc::DropReadObject(ar, m_pDocument, barcode, loadedBefore);
    if (readWithIt)
        CLabelDoc::DropReadObject(ar, m_pDocument, orphan, loadedBefore);
}

void CDrawText::ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead)
{
    if (!bRead)
        return;
    SettleLayout();
    CDrawObject::ReadWrite(pDoc, file, section, bRead);
    const CString sectionName(section);
    // The section number starts after nine characters and leads to the runs' sections: a section
    // ending in 12 there reads its runs from "Text12".
    const int n = CStringEx(sectionName.Mid(9)).ToInt();
    DeleteAllRuns();
    m_pRuns->ReadWrite(m_pDocument, file, CString::Formatted(u"Text%d", n), TRUE);
    for (int i = 0; i < GetRunCount(); ++i)
        GetRunAt(i)->SetParent(this);

    switch (GetPrivateProfileInt(section, u"Alignment", 0, file)) {
    case 2: m_bAlignment = kAlignCentre; break;
    case 4: m_bAlignment = kAlignRight; break;
    case 8: m_bAlignment = kAlignJustified; break;
    default: m_bAlignment = kAlignLeft; break;
    }

    const CString lineHeight = ReadString(section, u"LineHeight", u"0", file);
    const LONG height = TextFormLength(m_pDocument, lineHeight, m_nRotation);
    LONG spacing;
    if (height != 0) {
        // An absolute line height is turned into a percentage of the tallest run font: a height of
        // 600 over a font of 500 gives 120. With no measurable font it is 100.
        LONG largest = 0;
        for (int i = 0; i < GetRunCount(); ++i)
            if (QnFont* f = GetRunAt(i)->GetFont())
                largest = std::max(largest, f->GetMeasuredHeight());
        spacing = largest ? LONG(DivRound64(int64_t(height) * 100, largest)) : 100;
    } else {
        spacing = LONG(GetPrivateProfileInt(section, u"LineHeight%", 100, file));
    }
    m_nLineSpacing = ClampSpacing(spacing);

    const LONG lineWidth = TextFormLength(m_pDocument, ReadString(section, u"LineWidth", u"0", file), m_nRotation);
    m_nTextWidth = lineWidth;
    if (lineWidth != 0) {
        // Word wrap takes its width from the frame: the frame is as wide as the stored line
        // (and has a height, or it would count as an empty text's, 1 mm wider).
        PlaceByAnchor(&m_rect, lineWidth, std::max<LONG>(GetHeight(), 1));
        m_rect.NormalizeRect();
    }
    SetWordWrap(lineWidth != 0);
    // What follows sets the width, the flags and the frame the layout reads: the layout the
    // wrap asked for is made with those as they stand now.
    SettleLayout();
    // SetWordWrap raises small widths to 100 and the layout may change the width too, so the
    // stored one is put back: a line width of 80 is 80 again after this.
    m_nTextWidth = lineWidth != 0 ? lineWidth : m_nTextWidth;
    if (lineWidth != 0) {
        // Read after SetWordWrap, which clears the flag. Any value but 1 turns hyphenation off; a
        // missing key counts as 1.
        if (CStringEx(ReadString(section, u"WordHyphenation", u"1", file)).ToInt() != 1)
            m_bTextFlags |= kTextNoHyphenation;
        else
            m_bTextFlags &= BYTE(~kTextNoHyphenation);
    }
    const LONG frameWidth = TextFormLength(m_pDocument, ReadString(section, u"FrameWidth", u"0", file), m_nRotation);
    const LONG frameHeight = TextFormLength(m_pDocument, ReadString(section, u"FrameHeight", u"0", file), m_nRotation);
    // The text is fitted only when both frame sizes are given. They then replace the line width
    // and the frame set above, and the pending flag makes the Recalc at the end do the fitting.
    if (frameWidth != 0 && frameHeight != 0) {
        m_nTextWidth = frameWidth;
        PlaceByAnchor(&m_rect, frameWidth, frameHeight);
        m_rect.NormalizeRect();
        SetFitToFrame(TRUE);
        m_bTextFlags |= kTextFitPending;
    }
    m_bTextFlags |= kTextEdited;
    UpdateDerived(0);
    for (int i = 0; i < GetRunCount(); ++i) {
        CDrawString* run = GetRunAt(i);
        if (CVariableField* slot = run->GetSlot()) {
            CString text;
            slot->GetDisplayText(&text);
            run->SetValueText(text);
        }
    }
    Recalc();
}

void CDrawText::LoadDefaults()
{
    CDrawObject::LoadDefaults();
    IEngineSettings* settings = GetDrawingSettings();
    if (!settings)
        return;
    const long a = settings->GetLngValue(kSettingAlignment);
    // Only the first three alignments can be a default: negative values count as 0, and anything
    // above 1 as 2.
    m_bAlignment = BYTE(a <= 0 ? 0 : a == 1 ? 1 : 2);
    m_nLineSpacing = ClampSpacing(settings->GetLngValue(kSettingLineSpace));
    // A stored width is kept when it is a usable length; anything else gives the default.
    CString stored = settings->GetStrValue(kSettingLineWidth);
    stored.TrimLeft();
    stored.TrimRight();
    bool ok = false;
    // Read as a string so that unusable text can be told from a number: " 750 " gives 750, while
    // "abc", "0" and "-5" give 500.
    const long long w = stored.qstr().toLongLong(&ok);
    m_nTextWidth = (ok && w > 0 && w <= INT_MAX) ? LONG(w) : kDefaultLineWidth;
    if (settings->GetLngValue(kSettingWrap) & 1)
        m_bTextFlags |= kTextWordWrap;
    else
        m_bTextFlags &= BYTE(~kTextWordWrap);
    // The line-break sets are static in CDrawString, so loading them here changes line breaking
    // for the runs of every text.
    CDrawString::SetLineBreakSets(settings->GetStrValue(kSettingEndLine), settings->GetStrValue(kSettingStartLine));
}

void CDrawText::SaveDefaults()
{
    CDrawObject::SaveDefaults();
    IEngineSettings* settings = GetDrawingSettings();
    if (!settings)
        return;
    SaveDrawingSetting(settings, kSettingAlignment, long(m_bAlignment));
    SaveDrawingSetting(settings, kSettingLineSpace, long(m_nLineSpacing));
    // Compared as a number but written as a string, the form LoadDefaults reads.
    if (settings->GetLngValue(kSettingLineWidth) != long(m_nTextWidth))
        settings->SetStrValue(kSettingLineWidth, CString::Formatted(u"%ld", long(m_nTextWidth)));
    SaveDrawingSetting(settings, kSettingWrap, long(m_bTextFlags & kTextWordWrap));
    SetModified(FALSE);
    if (settings->GetStrValue(kSettingStartLine) != CDrawString::GetStartLineSet())
        settings->SetStrValue(kSettingStartLine, CDrawString::GetStartLineSet());
    if (settings->GetStrValue(kSettingEndLine) != CDrawString::GetEndLineSet())
        settings->SetStrValue(kSettingEndLine, CDrawString::GetEndLineSet());
}

// ---------------------------------------------------------------- overrides

BOOL CDrawText::HasVariable()
{
    for (int i = 0; i < GetRunCount(); ++i)
        if (GetRunAt(i)->IsLinked())
            return TRUE;
    return FALSE;
}

// Printer-specific options are kept only for a text of one run in a font that is not TrueType, in
// a document that uses printer metrics.
BOOL CDrawText::EnsureSpecificBlock()
{
    if (!m_pDocument || !m_pDocument->UsePrinterMetrics(FALSE) || GetRunCount() != 1)
        return FALSE;
    QnFont* font = GetCurrentFont();
    if (!font || font->IsTrueType())
        return FALSE;
    return EnsureSpecificBlockOf(0);
}

void CDrawText::GetRect(RECT* out, BOOL bNormalised) const
{
    SettleLayout();
    CDrawObject::GetRect(out, bNormalised);
    if (!out || !bNormalised || (out->right > out->left && out->bottom > out->top))
        return;
    // A frame without width or height would leave nothing to see or hit, so it is given 1 mm along
    // the text, on the side the anchor lets it grow to. Unturned at x = 1000, anchor 1 gives 1000
    // to 1100, anchor 2 gives 950 to 1050 and anchor 4 gives 900 to 1000. The stored frame stays
    // as it is.
    const int h = m_bAnchor & 0x0F;
    switch (m_nRotation) {
    case 0:
        if (h == 1) out->right += 100;
        else if (h == 2) { out->left -= 50; out->right += 50; }
        else if (h == 4) out->left -= 100;
        break;
    case 900:
        if (h == 1) out->top -= 100;
        else if (h == 2) { out->top -= 50; out->bottom += 50; }
        else if (h == 4) out->bottom += 50;
        break;
    case 1800:
        if (h == 1) out->left -= 100;
        else if (h == 2) { out->left -= 50; out->right += 50; }
        else if (h == 4) out->right += 100;
        break;
    case 2700:
        if (h == 1) out->bottom += 100;
        else if (h == 2) { out->top -= 50; out->bottom += 50; }
        else if (h == 4) out->top -= 100;
        break;
    default: break;
    }
}

// Lays out immediately, with any owed layouts run in the same go. Runs are turned first because
// their fonts have to match the text's angle when they are measured.
void CDrawText::Recalc()
{
    TurnRuns();
    if (m_nLayoutsOwed != 0)
        LayOutOwed(1);
    else
        RecalcTextFrame(TRUE);
}

void CDrawText::UpdateDerived(LONG flags)
{
    SettleLayout();
    for (int i = 0; i < GetRunCount(); ++i)
        GetRunAt(i)->RecalcFont(DWORD(flags));
    // Recomputed fonts may no longer allow the current angle, for instance on another printer; the
    // text then goes back to 0 if they allow that.
    if (!AcceptsRotation(m_nRotation))
        Rotate(0, FALSE, nullptr);
}

LONG CDrawText::UpdateFromVariable(LONG labelIndex, BOOL bForce)
{
    SettleLayout();
    BOOL changed = FALSE;
    for (int i = 0; i < GetRunCount(); ++i) {
        CDrawString* run = GetRunAt(i);
        CVariableField* slot = run->GetSlot();
        if (!slot)
            continue;
        // Without force, only variables with a value source are asked again. However many runs
        // change, the text is laid out once, after the loop.
        if (!bForce && !slot->HasValueSource())
            continue;
        if (run->CDrawVariable::UpdateFromVariable(labelIndex, TRUE))
            changed = TRUE;
    }
    if (changed)
        Recalc();
    return changed;
}

BOOL CDrawText::Draw(QnPrinter* printer, LONG labelIndex, const POINT* labelOffset, LONG pass, LONG flag)
{
    // A barcode's free text is drawn only in pass -1; in the ordinary passes it reports that it
    // has nothing to draw.
    if (m_pOwnerBarcode && pass != -1)
        return FALSE;
    if (!printer || IsEmpty() || !IsPrintable())
        return FALSE;
    SettleLayout();
    const LONG runs = GetRunCount();
    // A pass from 1 up draws one run, and the result says whether another pass is needed. With
    // three runs, passes 1 and 2 return TRUE and pass 3 returns FALSE. A negative pass draws all
    // the runs in one call.
    const BOOL more = pass >= 1 && pass < runs;
    if (m_pDocument && m_pDocument->IsPrintAborted())
        return more;
    TRACE_ENTER(this);
    printer->SetAnchorPoint(m_bAnchor);
    printer->SetTextOption(m_bAlignment);
    if (m_pDocument && m_pDocument->UsePrinterMetrics(FALSE))
        printer->SetSpecificOptions(m_specific.GetSize() ? &m_specific : nullptr);
    POINT start;
    GetOriginCorner(&start);
    if (labelOffset) {
        start.x += labelOffset->x;
        start.y += labelOffset->y;
    }
    LONG wrapWidth = IsWordWrap() ? m_nTextWidth : 0;
    if (pass < 0) {
        for (int i = 0; i < runs; ++i) {
            // DrawRun takes the origin by reference and may move it, so each run gets a fresh copy
            // of the start point.
            POINT origin = start;
            GetRunAt(i)->DrawRun(printer, labelIndex, origin, wrapWidth, m_nRotation, m_nBackMode, m_nRop, flag);
        }
    } else if (pass >= 1 && pass <= runs) {
        POINT origin = start;
        GetRunAt(pass - 1)->DrawRun(printer, labelIndex, origin, wrapWidth, m_nRotation, m_nBackMode, m_nRop, flag);
    }
    TRACE_EXIT(this);
    return more;
}

// The first run speaks for the whole text, even when later runs have other colours; a text without
// runs answers black.
COLORREF CDrawText::GetForeColor()
{
    CDrawString* run = GetRunAt(0);
    return run ? run->GetForeColor() : 0;
}

void CDrawText::SetForeColor(COLORREF c) { ApplyRunAttribute(4, &c, FALSE); }

COLORREF CDrawText::GetBackColor()
{
    CDrawString* run = GetRunAt(0);
    return run ? run->GetBackColor() : 0xFFFFFF;
}

void CDrawText::SetBackColor(COLORREF c) { ApplyRunAttribute(5, &c, FALSE); }

void CDrawText::SetBackMode(LONG mode) { ApplyRunAttribute(6, &mode, FALSE); }

void CDrawText::AutoSetForeColor(COLORREF c)
{
    // Only the low 24 bits of a client's value are kept, which leaves a plain RGB colour.
    SetForeColor(c & 0xFFFFFF);
    Recalc();
}

void CDrawText::AutoSetBackColor(COLORREF c)
{
    SetBackColor(c & 0xFFFFFF);
    Recalc();
}

void CDrawText::SetBounds(LONG left, LONG top, LONG right, LONG bottom)
{
    const RECT r{left, top, right, bottom};
    if (IsLocked() || !marlo::drawing::IsStorableRect(r))
        return;
    // Settled only once the new frame is accepted, and before it is set, because a wrapped layout
    // takes its width from the frame and the owed ones were asked for with the old one.
    SettleLayout();
    CDrawObject::SetRect(&r);
    if (IsFitToFrame())
        SetFitPending(TRUE);
    Recalc();
}

void CDrawText::Rotate(LONG angle, BOOL bForce, const POINT* pivot)
{
    if (IsLocked())
        return;
    SettleLayout();
    // A client's turn that a run's font cannot take (a printer font the printer does not turn)
    // is refused: the box would turn while the printer prints the text straight, beside it. The
    // fonts know what they can take only once measured on a printer.
    QnPrinter* printer = GetPrinter();
    if (bForce && angle != m_nRotation && printer && printer->IsValid() && !AcceptsRotation(angle)) {
        RecordError(kErrorRotation);
        return;
    }
    // An unforced turn the fonts cannot take is skipped silently, where a client's turn records an
    // error. A forced turn goes through when no valid printer is there to judge it.
    if (!bForce && (angle == m_nRotation || !AcceptsRotation(angle)))
        return;
    // Angles are tenths of a degree, and the difference is brought into 0 to 3599: going from 2700
    // to 0 gives -2700, which becomes 900.
    LONG diff = (angle - m_nRotation) % 3600;
    if (diff < 0)
        diff += 3600;
    POINT centre;
    if (pivot)
        centre = *pivot;
    else
        GetCentre(&centre);
    m_nRotation = angle;
    // The origin and the frame turn by the same angle about the same point, so they keep their
    // place relative to each other; the runs then get the new absolute angle.
    POINT o = m_ptOrigin;
    RotatePoint(o, centre, int(diff));
    m_ptOrigin = o;
    CRect r = m_rect;
    RotateRect(r, centre, int(diff));
    r.NormalizeRect();
    m_rect = r;
    for (int i = 0; i < GetRunCount(); ++i)
        GetRunAt(i)->SetRotation(angle);
    Recalc();
    SetDocModified();
}

// Runs may exist and still hold no characters; such a text is empty too. The check leaves owed
// layouts alone.
BOOL CDrawText::IsEmpty() { return !HoldsText(); }

// One run that cannot take the angle decides for the whole text. A text without runs accepts any
// angle.
BOOL CDrawText::AcceptsRotation(LONG angle)
{
    for (int i = 0; i < GetRunCount(); ++i)
        if (!GetRunAt(i)->IsRotationAllowed(angle))
            return FALSE;
    return TRUE;
}

void CDrawText::BuildSpecific(QnPrinter* printer, BOOL bFill)
{
    if (!printer)
        return;
    // The device mode is realised first and the runs' variables are set on the printer next, so
    // that both are in place when the block is built.
    printer->RealizeDevMode(m_pDocument ? m_pDocument->GetFormat() : nullptr);
    for (int i = 0; i < GetRunCount(); ++i)
        GetRunAt(i)->SetDeviceVariable(printer);
    BuildSpecificBlock(printer, bFill, 0);
}

void CDrawText::ResizeSpecific()
{
    if (m_specific.GetSize() == 0)
        return;
    QnPrinter* printer = GetPrinter();
    if (!printer)
        return;
    CDrawString* first = GetRunAt(0);
    CVariableField* slot = first ? first->GetSlot() : nullptr;
    // The first run's variable is handed to the printer together with its callback; when that run
    // has none, both are null.
    printer->SetVarInfo(slot ? reinterpret_cast<void*>(&VariablePropertyCallback) : nullptr, slot, 1, FALSE);
    ResizeSpecificBlock(0);
}

CDrawText* CLabelDoc::GetTextPrototype()
{
    // Made on first use and owned by the document. It uses the constructor that does not copy from
    // the prototype; the one taking an origin would call back into this method before the pointer
    // is set.
    if (!m_pTextPrototype) {
        auto* proto = new CDrawText(this, TRUE);
        proto->LoadDefaults();
        m_pTextPrototype.reset(proto);
    }
    return static_cast<CDrawText*>(m_pTextPrototype.get());
}
