/*
 * Holds one run of label text in a single font, with the characters in m_strText and the line
 * breaks apart in m_pBreaks, a list of position and ordinal records closed by an end record.
 * Incoming text passes through SetRunText, which turns break characters into records; layout then
 * measures lines, cuts them with soft breaks and places them, and DrawRun paints them. MeasureLine
 * works on dirty records alone, so a change that affects a line's width has to mark its record.
 * Fonts are shared through the document's pool, and an automation client may keep a run alive
 * after its text dropped it.
 */
#include "drawing/CDrawString.h"
#include "drawing/LayoutSteps.h"

#include "core/EngineSettings.h"
#include "core/Units.h"
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "drawing/CDrawObject.h"
#include "drawing/CIFontEx.h"
#include "drawing/QnFont.h"
#include "drawing/TextRunBitmap.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CException.h"
#include "platform/foundation/CodePage.h"
#include "platform/system/Profile.h"
#include "printing/QnDisplay.h"
#include "printing/QnPrinter.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"

#include <unordered_set>
#include <algorithm>
#include <climits>
#include <cstdlib>

IMPLEMENT_SERIAL(CDrawString, CCmdTarget, 1)
IMPLEMENT_SERIAL(CDrawStringList, CObList, 1)

BEGIN_DISPATCH_MAP(CDrawString, CCmdTarget)
    DISP_PROPERTY_EX_ID(CDrawString, "Font", 1, AutoGetFont, AutoSetFont, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CDrawString, "BackColor", 2, AutoGetBackColor, AutoSetBackColor, VT_I4)
    DISP_PROPERTY_EX_ID(CDrawString, "ForeColor", 3, AutoGetForeColor, AutoSetForeColor, VT_I4)
    DISP_PROPERTY_EX_ID(CDrawString, "Data", 4, AutoGetData, AutoSetData, VT_BSTR)
    DISP_PROPERTY_EX_ID(CDrawString, "VariableName", 5, AutoGetVariableName, AutoSetVariableName, VT_BSTR)
END_DISPATCH_MAP()

namespace {

// Characters that should not end a line, and below those that should not start one. Both sets are
// shared by all runs and consulted by FindLineBreak.
CString g_endLineSet(u"([{'");
CString g_startLineSet(u")]},.:;%\u00B0!?");

bool IsSpaceOrHyphen(TCHAR c) { return c == u' ' || c == u'-'; }

// The caret order of a pair: the breaks at an index come before the character itself.
int64_t CaretKey(LONG position, LONG ordinal)
{
    // The position fills the upper half and the ordinal the lower. Ordinal -1 means the character
    // itself and sorts last, so (5,0) < (5,1) < (5,-1) < (6,0).
    return (int64_t(position) << 32) + (ordinal < 0 ? int64_t(INT_MAX) : int64_t(ordinal));
}

// Device size of a length pair along the axes of a target turned by the escapement.
CSize ToDevice(const CUnitScaler& scaler, CSize size, int angle)
{
    // A target may have different resolutions in x and y. The size is turned into the target's
    // axes, scaled there and turned back, so that the width of a text running upwards is scaled by
    // the vertical resolution.
    RotateSize(size, angle);
    POINT p{size.cx, size.cy};
    scaler.ToDevice(p);
    CSize out(p.x, p.y);
    RotateSize(out, angle);
    return out;
}

CSize ToMetric(const CUnitScaler& scaler, CSize size, int angle)
{
    RotateSize(size, angle);
    POINT p{size.cx, size.cy};
    scaler.ToMetric(p);
    CSize out(p.x, p.y);
    RotateSize(out, angle);
    return out;
}

LONG ToDeviceX(const CUnitScaler& scaler, LONG metric)
{
    POINT p{metric, 0};
    scaler.ToDevice(p);
    return p.x;
}

// A font at its natural width is asked for with width 0: a width in whole dots of a coarse
// target would stretch every character by its rounding.
bool NaturalWidthOf(const QnFont& font)
{
    return !font.IsMultiplierFont() && font.GetWidthRatio() == 100;
}

// A result of 0 means that ConvertForCharset leaves the text as it is; it does the same for 42.
UINT CodePageOfCharset(BYTE charset)
{
    switch (charset) {
    case 2: return 42;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 0;
    }
}

} // namespace

// ---------------------------------------------------------------- construction

CDrawString::CDrawString() { Construct(nullptr); }

CDrawString::CDrawString(CLabelDoc* doc) { Construct(doc); }

// The copy needs a break list of its own before CopyFrom can fill it, so Construct comes first.
CDrawString::CDrawString(const CDrawString& other) : CCmdTarget(), CDrawVariable()
{
    Construct(other.m_pDocument);
    CopyFrom(other);
}

CDrawString::CDrawString(CLabelDoc* doc, CDrawObject* parent, const QnFont* font, const CString& text,
                         CVariableField* variable)
{
    Construct(doc);
    SetOwner(parent);
    if (!font && doc)
        font = doc->GetDefaultTextFont();
    if (font)
        SetFontReference(font);
    // A run of a text registers with the variable and shows its value; any other parent has the
    // pointer stored without a link and shows the text passed in. The owner must be set before
    // this test, as a run without a parent counts as a text's.
    if (variable && GetParentType() == kDrawText) {
        CDrawVariable::SetVariable(variable, TRUE);
        variable->GetDisplayText(&m_strText);
    } else {
        if (variable) {
            SetLinksNotRegistered(TRUE);
            CDrawVariable::SetVariable(variable, FALSE);
        }
        m_strText = text;
    }
    // The kind records where the breaks came from: value breaks belong to the variable's value,
    // hard ones to the text itself.
    SetRunText(variable ? CRLF_VALUE : CRLF_HARD);
}

void CDrawString::Construct(CLabelDoc* doc)
{
    EnableAutomation();
    m_pDocument = doc;
    m_pBreaks = new CCrlfList(doc);
    SetOwnerType(0);
}

CDrawString::~CDrawString()
{
    LetGo();
    delete m_pBreaks;
    m_pBreaks = nullptr;
}

// Runs again when a discarded run is finally destroyed, and then finds the font, the records and
// the Font object already gone.
void CDrawString::LetGo()
{
    if (GetParentType() == kDrawBarcode) {
        // A barcode's run only stored the pointer: there is no link to remove.
        SetLinksNotRegistered(TRUE);
        CDrawVariable::SetVariable(nullptr, FALSE);
    } else {
        CDrawVariable::SetVariable(nullptr, TRUE);
    }
    ReleaseFont();
    DeleteRecords();
    // A client may still hold the Font object: it reaches nothing from now on.
    if (m_pFontObject) {
        m_pFontObject->DetachOwner();
        m_pFontObject->InternalRelease();
        m_pFontObject = nullptr;
    }
}

void CDrawString::Discard()
{
    // Nobody but its text holds the run (or a client gave back more than it took).
    if (m_dwRef <= 1) {
        delete this;
        return;
    }
    // A client holds the run's automation object: the run lets go of everything it reaches
    // now, while its document, font pool and variables still live, and goes with the
    // client's last release.
    LetGo();
    // Must be set before the release at the end: without it OnFinalRelease would take the run for
    // one that still belongs to a text and keep it.
    m_bDiscarded = TRUE;
    SetOwner(nullptr);
    m_pDocument = nullptr;
    m_pBreaks->SetDocument(nullptr);
    InternalRelease();
}

void CDrawString::OnFinalRelease()
{
    // A run that still belongs to its text goes with it (Discard), never with a client's release.
    if (!m_bDiscarded) {
        // Returning without the base call, which would delete the object, leaves the run to its
        // text. The count of 0 lets a later Discard take its direct path.
        m_dwRef = 0;
        return;
    }
    CCmdTarget::OnFinalRelease();
}

void CDrawString::DeleteRecords()
{
    if (m_pBreaks)
        m_pBreaks->DeleteAll();
}

void CDrawString::ReleaseFont()
{
    if (!m_pFont)
        return;
    QnFont* font = m_pFont;
    // Cleared first, so that the run does not point at a description that the release may free.
    m_pFont = nullptr;
    // Released into the pool that handed it out, which need not be the current document's
    // (CopyFrom and the text form take another document before the old font goes).
    if (CArrayManagerBase* pool = font->GetPool())
        static_cast<CArrayManager<QnFont>*>(pool)->Release(font);
    else
        delete font; // a private copy of a run without a document
}

// Overwrites m_pFont without releasing it, so a caller must have released or set aside the old
// font. Without a document there is no pool, and the run gets a private copy that ReleaseFont
// deletes.
void CDrawString::SetFontReference(const QnFont* font)
{
    if (!m_pDocument) {
        m_pFont = new QnFont(*font);
        return;
    }
    if (font->GetOwner() != m_pDocument) {
        // A description of another document (or of none): the pooled one is measured by this
        // document's printer and never names a document that may go before it.
        QnFont own(*font);
        own.SetOwner(m_pDocument);
        m_pFont = m_pDocument->GetFontPool().Share(own);
        return;
    }
    m_pFont = m_pDocument->GetFontPool().Share(*font);
}

void CDrawString::CopyFrom(const CDrawString& other)
{
    // Copying onto itself would drop the font and the records before they were read.
    if (&other == this)
        return;
    SetOwner(other.GetOwner());
    // Taken before the font, because SetFontReference shares from the pool of m_pDocument; the old
    // font still goes back to its own pool.
    m_pDocument = other.m_pDocument;
    m_pBreaks->SetDocument(m_pDocument);
    if (other.GetParentType() == kDrawBarcode) {
        SetLinksNotRegistered(TRUE);
        CDrawVariable::SetVariable(other.GetSlot(), FALSE);
    } else {
        CDrawVariable::SetVariable(other.GetSlot(), TRUE);
    }
    m_strText = other.m_strText;
    const QnFont* font = other.m_pFont;
    ReleaseFont();
    if (font)
        SetFontReference(font);
    DeleteRecords();
    // The end record is copied along with the others, so one is added afterwards only if the
    // source had none.
    for (POSITION pos = other.m_pBreaks->GetHeadPosition(); pos;)
        m_pBreaks->AddTail(new CCrlf(m_pDocument, *other.m_pBreaks->GetRecord(pos))), other.m_pBreaks->GetNext(pos);
    if (!m_pBreaks->GetEnd())
        m_pBreaks->AddEnd();
}

void CDrawString::Append(const CDrawString& other)
{
    // The records go first, because the old text length is the index of the joint. Ordinal -1
    // places the added breaks after those already standing at the end.
    InsertRecords(m_strText.GetLength(), -1, other);
    m_strText += other.m_strText;
    // The last line may have grown by the other run's text and has to be measured again.
    if (CCrlf* end = m_pBreaks->GetEnd())
        end->m_bDirty = TRUE;
}

// Returns a new run that the caller owns. It takes the first run's font and both texts but is
// bound to no variable, even if the two runs are.
CDrawString* CDrawString::MakeJoined(const CDrawString& first, const CDrawString& second)
{
    auto* run = new CDrawString(first.m_pDocument);
    run->SetOwner(first.GetOwner());
    if (first.m_pFont)
        run->SetFontReference(first.m_pFont);
    run->m_strText = first.m_strText;
    for (POSITION pos = first.m_pBreaks->GetHeadPosition(); pos;) {
        const CCrlf* r = first.m_pBreaks->GetRecord(pos);
        first.m_pBreaks->GetNext(pos);
        // The first run's end record is left out and a fresh one added below, which leaves Append
        // a list with exactly one end.
        if (!r->IsEnd())
            run->m_pBreaks->AddTail(new CCrlf(run->m_pDocument, *r));
    }
    run->m_pBreaks->AddEnd();
    run->Append(second);
    return run;
}

// ---------------------------------------------------------------- owner

void CDrawString::SetDocument(CLabelDoc* doc)
{
    if (doc == m_pDocument)
        return;
    const QnFont* font = m_pFont;
    // Copied before the release, which may free the description. With the new document as its
    // owner, the copy is then shared from that document's pool.
    QnFont copy(font ? *font : QnFont(doc));
    copy.SetOwner(doc);
    ReleaseFont();
    m_pDocument = doc;
    m_pBreaks->SetDocument(doc);
    if (font)
        SetFontReference(&copy);
}

CDrawObject* CDrawString::GetParent() const { return static_cast<CDrawObject*>(GetOwner()); }

void CDrawString::SetParent(CDrawObject* parent) { SetOwner(parent); }

ITextRunParent* CDrawString::GetTextParent() const { return dynamic_cast<ITextRunParent*>(GetParent()); }

LONG CDrawString::GetParentType() const
{
    CDrawObject* parent = GetParent();
    return parent ? parent->GetType() : kDrawText;
}

QnPrinter* CDrawString::GetPrinter() const
{
    // The parent's printer comes first, then that of the document's print services. The result may
    // be null, in which case measuring falls back to the display.
    if (CDrawObject* parent = GetParent())
        return parent->GetPrinter();
    CDocPrintServices* services = m_pDocument ? m_pDocument->GetPrintServices() : nullptr;
    return services ? services->printer : nullptr;
}

// ---------------------------------------------------------------- font and colours

void CDrawString::SetFont(const QnFont* font)
{
    if (!font)
        return;
    // Take the new reference before the old one goes: the description handed in may be the
    // pool's own.
    QnFont* old = m_pFont;
    // SetFontReference overwrites the field, so the old font is set aside, the new one taken, and
    // the old one put back for ReleaseFont to drop.
    m_pFont = nullptr;
    SetFontReference(font);
    QnFont* taken = m_pFont;
    m_pFont = old;
    ReleaseFont();
    m_pFont = taken;
    // Every width in the run depends on the font.
    m_pBreaks->MarkAllDirty();
}

// A pooled description may serve several runs, so it is not changed in place: a copy is altered
// and handed to SetFont, which also marks the lines dirty. A run without a font stays as it is.
template <class F> static void ChangeFont(CDrawString* run, F&& change)
{
    if (!run->GetFont())
        return;
    QnFont copy(*run->GetFont());
    change(copy);
    run->SetFont(&copy);
}

void CDrawString::GrowFont() { ChangeFont(this, [](QnFont& f) { f.GrowSize(0); }); }
void CDrawString::ShrinkFont() { ChangeFont(this, [](QnFont& f) { f.ShrinkSize(0); }); }
void CDrawString::WidthRatioUp() { ChangeFont(this, [](QnFont& f) { f.WidthRatioUp(); }); }
void CDrawString::WidthRatioDown() { ChangeFont(this, [](QnFont& f) { f.WidthRatioDown(); }); }

void CDrawString::SetForeColor(COLORREF colour)
{
    // An equal colour is skipped, since going through SetFont would have all lines measured again
    // for nothing.
    if (m_pFont && m_pFont->GetForeColor() != colour)
        ChangeFont(this, [colour](QnFont& f) { f.SetForeColor(colour); });
}

void CDrawString::SetBackColor(COLORREF colour)
{
    if (m_pFont && m_pFont->GetBackColor() != colour)
        ChangeFont(this, [colour](QnFont& f) { f.SetBackColor(colour); });
}

void CDrawString::SetRotation(LONG angle)
{
    if (m_pFont && m_pFont->GetRotation() != angle)
        ChangeFont(this, [angle](QnFont& f) { f.SetRotation(angle); });
}

void CDrawString::RecalcFont(DWORD flags) { ChangeFont(this, [flags](QnFont& f) { f.Recalc(flags); }); }

void CDrawString::MakeScaledFont(QnFont& out, double factor) const
{
    if (!m_pFont)
        return;
    out = *m_pFont;
    out.SetOwner(m_pFont->GetOwner());
    out.ScaleSize(factor);
}

COLORREF CDrawString::GetForeColor() const { return m_pFont ? m_pFont->GetForeColor() : 0; }
COLORREF CDrawString::GetBackColor() const { return m_pFont ? m_pFont->GetBackColor() : 0xFFFFFF; }

BOOL CDrawString::IsRotationAllowed(LONG angle) { return m_pFont && m_pFont->IsRotationAllowed(angle); }

CVariableField* CDrawString::GetFeedingSlot() const { return GetSlot(); }

void CDrawString::SetDeviceVariable(QnPrinter* target)
{
    if (!target)
        return;
    if (m_pFont) {
        LOGFONTW lf;
        m_pFont->BuildLogFont(&lf, FALSE);
        target->SelectFont(&lf);
    }
    CVariableField* slot = GetFeedingSlot();
    // Called for an unbound run as well, with nulls in place of what an earlier run gave the
    // target.
    target->SetVarInfo(slot ? reinterpret_cast<void*>(&VariablePropertyCallback) : nullptr, slot, 1, FALSE);
}

// ---------------------------------------------------------------- variable and text

BOOL CDrawString::SetVariable(CVariableField* slot)
{
    // For a text's run the variable's display text is fetched at once. Under any other parent the
    // text stays empty until SetValueText or SetText supplies it.
    if (slot && GetParentType() == kDrawText) {
        CDrawVariable::SetVariable(slot, TRUE);
        m_strText.Empty();
        slot->GetDisplayText(&m_strText);
        SetRunText(CRLF_VALUE);
    } else if (slot) {
        m_strText.Empty();
        SetLinksNotRegistered(TRUE);
        CDrawVariable::SetVariable(slot, FALSE);
        SetRunText(CRLF_VALUE);
    } else {
        m_strText.Empty();
        SetRunText(CRLF_HARD);
    }
    return TRUE;
}

LONG CDrawString::SetValue(const CString& value, LONG notify)
{
    // An unchanged text, a run without a document and a run of another kind of parent are refused
    // with FALSE, and no layout follows.
    if (!m_pDocument || value == m_strText || GetParentType() != kDrawText)
        return FALSE;
    CDrawObject* parent = GetParent();
    if (parent && !parent->GetDocument())
        parent->SetDocument(m_pDocument);
    ITextRunParent* text = GetTextParent();
    // A selection made in the old text need not fit the new one.
    if (text)
        text->ResetSelectionState();
    m_strText = value;
    // Compared with the raw value kept from last time, because m_strText loses its break
    // characters: a value of A, line feed, B is held there as AB and would look changed on each
    // call.
    if (value != m_strLastValue || notify) {
        m_strLastValue = value;
        if (text && text->FitsTextToFrame())
            text->SetFitPending();
    }
    SetRunText(CRLF_VALUE);
    // Comes after SetRunText, so that the layout sees the new breaks.
    if (notify && parent)
        parent->Recalc();
    return TRUE;
}

BOOL CDrawString::NeedsEngineRendering()
{
    if (!m_pFont || !m_pFont->IsDevice() || IsWordWrapped())
        return TRUE;
    // A line of a text drawn as a picture because it hangs over the label's edge.
    CDrawObject* parent = GetParent();
    QnPrinter* printer = parent ? parent->GetMeasuringPrinter() : nullptr;
    if (!printer || !printer->IsKrvPrinter() || GetParentType() != kDrawText)
        return FALSE;
    POINT origin;
    parent->GetOriginCorner(&origin);
    // A single line over the edge is enough. The limit 0 stands for no width limit, so the lines
    // are tested at full width.
    for (LONG n = 0; n < GetLineCount(); ++n)
        if (HangsOverLabelEdge(LineRectInDots(n, origin, 0, printer->GetScaler())))
            return TRUE;
    return FALSE;
}

BOOL CDrawString::IsWordWrapped()
{
    ITextRunParent* text = GetTextParent();
    return text ? text->WrapsText() : FALSE;
}

LONG CDrawString::UpdateFromVariable(LONG labelIndex, BOOL bForce)
{
    return CDrawVariable::UpdateFromVariable(labelIndex, bForce);
}

void CDrawString::ReleaseSpecific()
{
    if (CDrawObject* parent = GetParent()) {
        parent->GetSpecific().Free();
        parent->GetSpecific().SetCategory(0);
    }
}

void CDrawString::SetValueText(const CString& text)
{
    m_strText = text;
    SetRunText(CRLF_VALUE);
}

void CDrawString::SetText(const CString& text, DWORD kind)
{
    m_strText = text;
    SetRunText(kind);
}

CString CDrawString::GetDataText() const
{
    CString out;
    const int len = m_strText.GetLength();
    POSITION pos = m_pBreaks->GetHeadPosition();
    // Runs to len inclusive, so that breaks behind the last character are written too. One cursor
    // walks the records beside the text, which relies on their being sorted by position.
    for (int i = 0; i <= len; ++i) {
        while (pos) {
            const CCrlf* r = m_pBreaks->GetRecord(pos);
            if (r->IsEnd() || r->m_nPosition != i)
                break;
            // Soft breaks come from the layout and are not data, except at the very end of the
            // text. AB, a hard break and CD give AB\nCD, with the break spelled as a backslash and
            // an n.
            if (i == len || r->m_nKind != CRLF_SOFT)
                out += u"\\n";
            m_pBreaks->GetNext(pos);
        }
        if (i < len)
            out.AppendChar(m_strText.GetAt(i));
    }
    return out;
}

CString CDrawString::GetTextWithBreaks() const
{
    CString out;
    const int len = m_strText.GetLength();
    POSITION pos = m_pBreaks->GetHeadPosition();
    for (int i = 0; i <= len; ++i) {
        while (pos) {
            const CCrlf* r = m_pBreaks->GetRecord(pos);
            if (r->IsEnd() || r->m_nPosition != i)
                break;
            // Narrower than GetDataText: breaks from a variable's value are left out as well as
            // soft ones.
            if (r->m_nKind == CRLF_HARD)
                out += u"\r\n";
            m_pBreaks->GetNext(pos);
        }
        if (i < len)
            out.AppendChar(m_strText.GetAt(i));
    }
    return out;
}

BOOL CDrawString::IsEmpty() const
{
    // The end record makes a count of 1, so a run that holds nothing but a break is not empty.
    return !GetSlot() && m_strText.IsEmpty() && m_pBreaks->GetCount() <= 1;
}

// ---------------------------------------------------------------- lines and breaks

void CDrawString::SetRunText(DWORD kind)
{
    DeleteRecords();
    m_pBreaks->AddEnd();
    // Breaks spelled as a backslash and a letter become real characters first, so that the pass
    // below treats both forms alike. Each round shortens the text by one, which ends the loop.
    for (int at; (at = m_strText.Find(u"\\n")) >= 0;) {
        m_strText.Delete(at, 2);
        m_strText.Insert(at, u'\n');
    }
    for (int at; (at = m_strText.Find(u"\\r")) >= 0;) {
        m_strText.Delete(at, 2);
        m_strText.Insert(at, u'\r');
    }
    // One pass over the text: each carriage return or line feed, or each pair of the two in
    // either order, becomes one break at the index where it stood.
    CString text;
    const int len = m_strText.GetLength();
    LONG lastPos = -1, nextOrdinal = 0;
    for (int i = 0; i < len; ++i) {
        const TCHAR c = m_strText.GetAt(i);
        if (c != u'\r' && c != u'\n') {
            text.AppendChar(c);
            continue;
        }
        const LONG at = text.GetLength();
        // Breaks with no character between them share a position and are numbered from 0. A, CR
        // LF, CR LF, B gives the text AB with the records (1,0) and (1,1), and so three lines.
        nextOrdinal = at == lastPos ? nextOrdinal + 1 : 0;
        lastPos = at;
        m_pBreaks->AddTail(new CCrlf(m_pDocument, at, nextOrdinal, kind));
        // Two equal characters in a row, such as two line feeds, are two breaks; only a mixed pair
        // is taken as one.
        if (i + 1 < len) {
            const TCHAR d = m_strText.GetAt(i + 1);
            if ((c == u'\r' && d == u'\n') || (c == u'\n' && d == u'\r'))
                ++i;
        }
    }
    // The end record goes last.
    CCrlf* end = static_cast<CCrlf*>(m_pBreaks->RemoveHead());
    // The end record was added to the empty list and so stands at the head. It has to close the
    // list, since it ends the last line.
    m_pBreaks->AddTail(end);
    m_strText = text;
}

void CDrawString::RemoveSoftBreaks() { m_pBreaks->RemoveSoftBreaks(); }

// Each break ends one line and the end record ends the last, so the record count is the line
// count.
LONG CDrawString::GetLineCount() const { return LONG(m_pBreaks->GetCount()); }

void CDrawString::GetLineStart(LONG n, LONG& position, LONG& ordinal) const
{
    const LONG k = GetLastLine();
    if (n <= 0 || k <= 0) {
        // A text that opens with a break starts before that break, at ordinal 0; otherwise it
        // starts at its first character.
        if (n <= 0 && m_pBreaks->Find(0, 0)) {
            position = 0;
            ordinal = 0;
        } else if (n <= 0) {
            position = 0;
            ordinal = -1;
        } else {
            position = 0;
            ordinal = -1;
        }
        return;
    }
    const LONG last = std::min(n, k);
    if (last < k) {
        const CCrlf* r = m_pBreaks->GetRecordAt(last);
        if (r->m_nOrdinal != 0) {
            position = r->m_nPosition;
            ordinal = r->m_nOrdinal;
            return;
        }
    }
    // Otherwise the line begins with the character behind the break that ended the line before. A
    // number past the last line is answered with the last line.
    position = m_pBreaks->GetRecordAt(last - 1)->m_nPosition;
    ordinal = -1;
}

void CDrawString::GetLineEnd(LONG n, LONG& position, LONG& ordinal) const
{
    const LONG k = GetLastLine();
    if (n >= k || n < 0) {
        position = m_strText.GetLength();
        ordinal = -1;
        return;
    }
    const CCrlf* r = m_pBreaks->GetRecordAt(n);
    position = r->m_nPosition;
    ordinal = r->m_nOrdinal;
    // A space in front of a soft break is not part of the line, so it adds no width. AB CD with a
    // soft break at 3 ends its first line at 2.
    if (r->m_nKind == CRLF_SOFT && r->m_nOrdinal == 0 && position > 0 && position <= m_strText.GetLength() &&
        m_strText.GetAt(position - 1) == u' ') {
        --position;
        ordinal = -1;
    }
}

void CDrawString::GetLineBounds(LONG n, LONG& start, LONG& end) const
{
    LONG o;
    GetLineStart(n, start, o);
    GetLineEnd(n, end, o);
}

CString CDrawString::GetLine(LONG n) const
{
    LONG start, end;
    GetLineBounds(n, start, end);
    const LONG len = m_strText.GetLength();
    // Clamped so that an end before the start, or a position beyond the text, yields an empty
    // string.
    start = std::clamp<LONG>(start, 0, len);
    end = std::clamp<LONG>(end, 0, len);
    return end > start ? m_strText.Mid(start, end - start) : CString();
}

CSize CDrawString::GetLineSize(LONG n) const
{
    const CCrlf* r = m_pBreaks->GetRecordAt(n);
    return r ? CSize(r->m_nWidth, r->m_nHeight) : CSize(0, 0);
}

CRect CDrawString::GetLineRect(LONG n) const
{
    const CCrlf* r = m_pBreaks->GetRecordAt(n);
    return r ? r->GetRect() : CRect();
}

void CDrawString::PlaceLine(LONG n, POINT& point)
{
    CCrlf* r = m_pBreaks->GetRecordAt(n);
    if (!r)
        return;
    r->m_nLeft = point.x;
    r->m_nTop = point.y;
    // The point moves on by the line's width, ready for whatever follows on the same line.
    point.x += r->m_nWidth;
}

LONG CDrawString::GetLineOfPosition(LONG position, LONG ordinal) const
{
    return m_pBreaks->GetLineOfPosition(position, ordinal);
}

LONG CDrawString::FindCharInLine(LONG n, WCHAR ch) const
{
    LONG start, end;
    GetLineBounds(n, start, end);
    end = std::min<LONG>(end, m_strText.GetLength());
    for (LONG i = std::max<LONG>(0, start); i < end; ++i) {
        marlo::drawing::CountLayoutSteps(1);
        if (m_strText.GetAt(i) == ch)
            return i;
    }
    return -1;
}

LONG CDrawString::CountBreaksAt(LONG position) const
{
    // Ordinals at one position count up from 0, so the last one plus 1 is their number.
    return m_pBreaks->Find(position, 0) ? m_pBreaks->GetLastOrdinal(position) + 1 : 0;
}

LONG CDrawString::CountHardBreaksAt(LONG position) const
{
    LONG n = 0;
    for (POSITION pos = m_pBreaks->GetHeadPosition(); pos;) {
        const CCrlf* r = m_pBreaks->GetRecord(pos);
        m_pBreaks->GetNext(pos);
        if (r->m_nPosition == position && (r->m_nKind == CRLF_HARD || r->m_nKind == CRLF_END))
            ++n;
    }
    return n;
}

LONG CDrawString::CountDataBreaksAt(LONG position) const
{
    LONG n = 0;
    for (POSITION pos = m_pBreaks->GetHeadPosition(); pos;) {
        const CCrlf* r = m_pBreaks->GetRecord(pos);
        m_pBreaks->GetNext(pos);
        // Counts breaks from a variable's value too, unlike CountHardBreaksAt.
        if (r->m_nPosition == position && r->m_nKind != CRLF_SOFT)
            ++n;
    }
    return n;
}

LONG CDrawString::CountHardBreaks() const
{
    LONG n = 0;
    for (POSITION pos = m_pBreaks->GetHeadPosition(); pos;) {
        const CCrlf* r = m_pBreaks->GetRecord(pos);
        m_pBreaks->GetNext(pos);
        // The end record counts as well, so a text without breaks gives 1.
        if (r->m_nKind == CRLF_HARD || r->m_nKind == CRLF_END)
            ++n;
    }
    return n;
}

BOOL CDrawString::IsSoftBreakAt(LONG position, LONG ordinal) const { return m_pBreaks->IsSoftBreak(position, ordinal); }

LONG CDrawString::GetLineExtra(LONG n) const
{
    return n >= 0 && size_t(n) < m_justification.size() ? m_justification[size_t(n)] : 0;
}

void CDrawString::FindCutByWidth(LONG n, LONG width, LONG& position, LONG& ordinal, BOOL bBisection)
{
    LONG start, end, o;
    GetLineStart(n, start, ordinal);
    position = start;
    GetLineEnd(n, end, o);
    end = std::min<LONG>(end, m_strText.GetLength());
    if (start >= end)
        return;
    // GetPrinterExtent reads this field, so the prefixes below are measured with the line's
    // justification.
    m_nLineExtra = GetLineExtra(n);
    auto widthOf = [&](LONG count) { return GetPrinterExtent(m_strText.Mid(start, count)).cx; };
    LONG result = start;
    if (bBisection) {
        const LONG L = end - start + 1;
        const LONG half = L / 2;
        // Starts at the largest power of two within half of the line. The step is added as long as
        // the prefix still fits and halved when it does not. Ten characters of 10 units and a
        // width of 67 try 4, 8, 6, 8 and 7, and end at 6.
        LONG step = 1;
        while (step * 2 <= half)
            step *= 2;
        // Never beyond the line's last character, even when the whole line fits.
        const LONG cap = end - start;
        // A long line (the rest of a long run) would have its first tries measure half of it
        // and more, far beyond the cut. Doubling counts from a small one finds a count whose
        // width is already too wide, and one twice that: no count from there on can fit, so
        // those tries are answered without measuring.
        LONG tooWide = cap + 1;
        for (LONG k = FirstCount(width); 2 * k <= cap; k *= 2)
            if (widthOf(k) > width) {
                if (widthOf(2 * k) > width)
                    tooWide = 2 * k;
                break;
            }
        LONG offset = 0;
        while (step > 0) {
            const LONG next = std::min(offset + step, cap);
            if (next > offset && next < tooWide && widthOf(next) <= width)
                offset = next;
            else
                step /= 2;
        }
        result = start + offset;
    } else {
        LONG previous = 0;
        while (result < end) {
            const LONG w = widthOf(result - start + 1);
            // Stops at the character whose middle lies beyond the width, which picks the nearest
            // gap between characters. With characters of 10 units, a width of 14 gives one
            // character and 16 gives two.
            if (previous + (w - previous) / 2 > width)
                break;
            previous = w;
            ++result;
        }
    }
    position = result;
    // At the end of a line that has another after it, the place is in front of the break;
    // elsewhere it is the character itself.
    ordinal = (result == end && IsNotLastLine(n)) ? 0 : -1;
}

// Returns 1 when a soft break was inserted and 2 when the text already ends or breaks hard at the
// place found. It returns 0 when there is no place to break, or a break stands there already.
int CDrawString::FindLineBreak(LONG n, LONG overflow, BOOL bFirstOnLine, BOOL bAllowCut, LONG)
{
    const LONG len = m_strText.GetLength();
    if (len == 0)
        return 0;
    LONG start, end;
    GetLineBounds(n, start, end);
    start = std::clamp<LONG>(start, 0, len);
    end = std::clamp<LONG>(end, 0, len);
    LONG cut;
    if (overflow > 0) {
        const CCrlf* r = m_pBreaks->GetRecordAt(n);
        LONG o;
        // The room is the width stored in the record less the overflow, so that stored width must
        // be the one the overflow was reckoned from.
        FindCutByWidth(n, (r ? r->m_nWidth : 0) - overflow, cut, o, TRUE);
        if (cut >= len)
            return 2;
    } else {
        cut = end;
        if (cut >= len)
            cut = len - 1;
    }
    cut = std::clamp<LONG>(cut, 0, len - 1);
    // An empty line at the text's end holds no character to break at; a cut before its start
    // would put the break into the line before.
    if (start >= len)
        return 0;
    LONG i = cut;
    // Goes back from the cut to a space or hyphen. One that stands right before a hard break does
    // not count, since the line ends there anyway.
    while (i > start && (!IsSpaceOrHyphen(m_strText.GetAt(i)) || m_pBreaks->IsHardBreak(i + 1, 0)))
        --i;
    LONG at;
    if (i <= start && !IsSpaceOrHyphen(m_strText.GetAt(start))) {
        if (!bAllowCut)
            return 0;
        at = cut;
        // A break at the start moves the whole piece to the next line. If the piece is already
        // first on its line, one character is kept, or the same text would be wrapped again
        // without end.
        if (cut == start)
            at = bFirstOnLine ? start + 1 : start;
    } else {
        // The space or hyphen stays on the upper line: AAA BBB cut at index 5 finds the space at 3
        // and breaks at 4.
        at = i + 1;
    }
    if (m_pBreaks->IsHardBreak(at, 0))
        return 2;
    const CString& endSet = g_endLineSet;
    const CString& startSet = g_startLineSet;
    // A break that would leave an opening character at the end of the line, or put a closing one
    // at the start of the next, looks back from there for a space or hyphen and takes its index.
    // If there is none, the break stays.
    bool moveBack = false;
    if (cut > start && at <= len && at > 0 && !endSet.IsEmpty() && endSet.Find(m_strText.GetAt(at - 1)) >= 0)
        moveBack = true;
    else if (cut < end && at < len && !startSet.IsEmpty() && startSet.Find(m_strText.GetAt(at)) >= 0)
        moveBack = true;
    if (moveBack) {
        LONG j = at - 1;
        while (j > start && !IsSpaceOrHyphen(m_strText.GetAt(j)))
            --j;
        if (j >= start && j < at && IsSpaceOrHyphen(m_strText.GetAt(j)))
            at = j;
    }
    if (m_pBreaks->Find(at, 0))
        return 0;
    // The line height as measured before the break: the new record may become the first one,
    // and it has no height yet.
    const LONG height = LineHeightForBreaks();
    m_pBreaks->Insert(at, 0, CRLF_SOFT);
    // The record behind the new one still holds the width of the uncut line.
    if (CCrlf* next = m_pBreaks->GetRecordAt(n + 1))
        next->m_bDirty = TRUE;
    MeasureLine(n, height);
    LONG nextStart, nextEnd;
    GetLineBounds(n + 1, nextStart, nextEnd);
    // A long rest is left dirty. Measuring it in full after each cut would make wrapping one long
    // run very slow; GetLineWidthWithin tries its prefixes instead.
    if (nextEnd - nextStart <= kLongLine)
        MeasureLine(n + 1, height);
    return 1;
}

LONG CDrawString::GetLineWidthWithin(LONG n, LONG limit)
{
    CCrlf* r = m_pBreaks->GetRecordAt(n);
    if (!r)
        return 0;
    if (!r->m_bDirty)
        return r->m_nWidth;
    LONG start, end;
    GetLineBounds(n, start, end);
    start = std::clamp<LONG>(start, 0, m_strText.GetLength());
    end = std::clamp<LONG>(end, start, m_strText.GetLength());
    if (end - start > kLongLine) {
        m_nLineExtra = GetLineExtra(n);
        // For a long line, it is enough to know that it is too wide. Prefixes of doubling length
        // are measured until one exceeds the limit.
        for (LONG k = FirstCount(limit); k < end - start; k *= 2) {
            const LONG w = GetPrinterExtent(m_strText.Mid(start, k)).cx;
            if (w > limit) {
                m_nLineExtra = 0;
                // This is the width of the prefix, and the record stays dirty. It is stored
                // because FindLineBreak subtracts the overflow from it: a prefix of 700 against a
                // limit of 500 overflows by 200 and leads back to 500.
                r->m_nWidth = w;
                return w;
            }
        }
        m_nLineExtra = 0;
    }
    MeasureLine(n, LineHeightForBreaks());
    return r->m_nWidth;
}

LONG CDrawString::FirstCount(LONG room) const
{
    // As many characters as surely fit (none wider than the font's widest), as a power of two:
    // a narrow frame that holds a character or two is not measured 64 characters at a time.
    const LONG widest = m_pFont ? m_pFont->GetMaxWidth() : 0;
    if (widest <= 0)
        return kShortLine;
    const LONG fit = room > 0 ? room / widest : 0;
    LONG k = 1;
    // With a room of 75 and a widest character of 10, seven surely fit and k ends at 4.
    while (k < kShortLine && 2 * k <= fit)
        k *= 2;
    return k;
}

void CDrawString::MeasureDirtyLines()
{
    // Read once, before any measuring: the first record's height serves all lines.
    const LONG height = LineHeightForBreaks();
    for (LONG n = 0; n < GetLineCount(); ++n)
        MeasureLine(n, height);
}

LONG CDrawString::LineHeightForBreaks() const
{
    const CCrlf* first = m_pBreaks->GetRecordAt(0);
    return first ? first->m_nHeight : 0;
}

void CDrawString::SetLineBreakSets(const CString& endLine, const CString& startLine)
{
    g_endLineSet = endLine;
    g_startLineSet = startLine;
}

const CString& CDrawString::GetEndLineSet() { return g_endLineSet; }
const CString& CDrawString::GetStartLineSet() { return g_startLineSet; }

// ---------------------------------------------------------------- caret positions

void CDrawString::GetStart(LONG& position, LONG& ordinal) const
{
    position = 0;
    // A break in front of the first character comes before it in caret order.
    ordinal = m_pBreaks->Find(0, 0) ? 0 : -1;
}

void CDrawString::GetEnd(LONG& position, LONG& ordinal, BOOL bWhole) const
{
    const LONG len = m_strText.GetLength();
    ordinal = -1;
    // For a bound run, or when the whole text is asked for, the end lies behind the last
    // character. Otherwise it is the last character itself, so ABC ends at 2, unless a break
    // stands behind it.
    if (bWhole || GetSlot())
        position = len;
    else
        position = m_pBreaks->Find(len, 0) ? len : len - 1;
}

BOOL CDrawString::IsAtStart(LONG position, LONG ordinal) const
{
    LONG p, o;
    GetStart(p, o);
    return p == position && o == ordinal;
}

BOOL CDrawString::IsAtEnd(LONG position, LONG ordinal, BOOL bWhole) const
{
    LONG p, o;
    GetEnd(p, o, bWhole);
    return ordinal == -1 && position >= p;
}

void CDrawString::MoveBack(LONG& position, LONG& ordinal) const
{
    if (IsAtStart(position, ordinal))
        return;
    // The caret treats the value of a variable as one piece and crosses it in a single step.
    if (GetSlot()) {
        GetStart(position, ordinal);
        return;
    }
    // Goes through the breaks of a group in reverse before reaching the character in front. With
    // the breaks (1,0) and (1,1), the steps from (1,-1) are (1,1), (1,0) and (0,-1).
    if (ordinal == -1) {
        const LONG last = m_pBreaks->GetLastOrdinal(position);
        if (last >= 0)
            ordinal = last;
        else
            --position;
    } else if (ordinal == 0) {
        --position;
        ordinal = -1;
    } else {
        --ordinal;
    }
}

void CDrawString::MoveForward(LONG& position, LONG& ordinal, BOOL bWhole) const
{
    if (IsAtEnd(position, ordinal, bWhole))
        return;
    if (GetSlot()) {
        GetEnd(position, ordinal, bWhole);
        return;
    }
    // The mirror of MoveBack: a step over a character lands on the first break behind it, if there
    // is one, and after the last break of a group comes the character itself.
    if (ordinal == -1) {
        ++position;
        ordinal = m_pBreaks->Find(position, 0) ? 0 : -1;
    } else {
        ordinal = m_pBreaks->Find(position, ordinal + 1) ? ordinal + 1 : -1;
    }
}

WCHAR CDrawString::GetCharAt(LONG position, LONG ordinal) const
{
    // A break reads as a line feed, and a place outside the text as 0.
    if (ordinal >= 0 && m_pBreaks->Find(position, ordinal))
        return 10;
    if (position < 0 || position >= m_strText.GetLength())
        return 0;
    return WCHAR(m_strText.GetAt(position));
}

void CDrawString::DeleteAt(LONG& position, LONG& ordinal)
{
    if (ordinal == -1 && position >= m_strText.GetLength() && !m_pBreaks->Find(position, 0))
        return;
    // A variable's value cannot be edited by character, so deleting in it removes the link and the
    // whole text.
    if (GetSlot()) {
        CDrawVariable::SetVariable(nullptr, TRUE);
        m_strText.Empty();
        DeleteRecords();
        m_pBreaks->AddEnd();
        position = 0;
        ordinal = -1;
        return;
    }
    if (ordinal >= 0) {
        if (m_pBreaks->Remove(position, ordinal)) {
            // Taking out a break joins two lines, and the record that now ends the joined line
            // still has its old width.
            if (CCrlf* r = m_pBreaks->GetRecordAt(m_pBreaks->GetLineOfPosition(position, ordinal)))
                r->m_bDirty = TRUE;
            // If no further break holds this ordinal, the caret goes on to the character at the
            // position.
            if (!m_pBreaks->Find(position, ordinal))
                ordinal = -1;
        }
        return;
    }
    if (position < 0 || position >= m_strText.GetLength())
        return;
    m_strText.Delete(position, 1);
    // The breaks behind the removed character must move with the text, or they would stand one
    // character late.
    m_pBreaks->Shift(position, -1, -1);
    if (CCrlf* r = m_pBreaks->GetRecordAt(m_pBreaks->GetLineOfPosition(position, -1)))
        r->m_bDirty = TRUE;
}

// A new run with this one's document, owner, font and variable but without text; the caller owns
// it. The variable is linked in the same way as in the constructor, by the kind of parent.
CDrawString* CDrawString::MakeSibling() const
{
    auto* run = new CDrawString(m_pDocument);
    run->SetOwner(GetOwner());
    if (m_pFont)
        run->SetFontReference(m_pFont);
    if (GetSlot()) {
        if (GetParentType() == kDrawText)
            run->CDrawVariable::SetVariable(GetSlot(), TRUE);
        else {
            run->SetLinksNotRegistered(TRUE);
            run->CDrawVariable::SetVariable(GetSlot(), FALSE);
        }
    }
    return run;
}

void CDrawString::CopyRange(CDrawString* target, LONG fromPosition, LONG fromOrdinal, LONG toPosition,
                            LONG toOrdinal) const
{
    const LONG len = m_strText.GetLength();
    const LONG from = std::clamp<LONG>(fromPosition, 0, len);
    const LONG to = std::clamp<LONG>(toPosition, from, len);
    target->m_strText = m_strText.Mid(from, to - from);
    // The range is half open in caret order: a break at the first place is taken, one at the last
    // is not. Left and Right split at the same place therefore share no break.
    const int64_t lo = CaretKey(fromPosition, fromOrdinal);
    const int64_t hi = CaretKey(toPosition, toOrdinal);
    target->DeleteRecords();
    for (POSITION pos = m_pBreaks->GetHeadPosition(); pos;) {
        const CCrlf* r = m_pBreaks->GetRecord(pos);
        m_pBreaks->GetNext(pos);
        // A bound run rebuilds its value breaks from the variable; a run of inserted text has
        // no other record of them, so its pieces keep them.
        if (r->IsEnd() || (r->m_nKind == CRLF_VALUE && GetSlot()))
            continue;
        const int64_t key = CaretKey(r->m_nPosition, r->m_nOrdinal);
        if (key < lo || key >= hi)
            continue;
        auto* copy = new CCrlf(target->m_pDocument, *r);
        // Positions count from the start of the piece: ABCD with a break at 2, copied from index
        // 1, gives BCD with the break at 1.
        copy->m_nPosition -= from;
        target->m_pBreaks->AddTail(copy);
    }
    target->m_pBreaks->AddEnd();
    target->m_pBreaks->Shift(0, 0, 0); // renumbers the groups from 0
}

CDrawString* CDrawString::Left(LONG position, LONG ordinal) const
{
    CDrawString* run = MakeSibling();
    CopyRange(run, 0, 0, position, ordinal);
    return run;
}

CDrawString* CDrawString::Right(LONG position, LONG ordinal) const
{
    CDrawString* run = MakeSibling();
    // One past the length, so that all breaks standing behind the last character fall inside the
    // range.
    CopyRange(run, position, ordinal, m_strText.GetLength() + 1, -1);
    return run;
}

CDrawString* CDrawString::Middle(LONG fromPosition, LONG fromOrdinal, LONG toPosition, LONG toOrdinal) const
{
    CDrawString* run = MakeSibling();
    CopyRange(run, fromPosition, fromOrdinal, toPosition, toOrdinal);
    return run;
}

void CDrawString::InsertRecords(LONG position, LONG ordinal, const CDrawString& other)
{
    const LONG delta = other.m_strText.GetLength();
    const int64_t at = CaretKey(position, ordinal);
    struct Item {
        CCrlf* record;
        int64_t key;
        int rank;
    };
    std::vector<Item> items;
    CCrlf* end = nullptr;
    for (POSITION pos = m_pBreaks->GetHeadPosition(); pos;) {
        CCrlf* r = m_pBreaks->GetRecord(pos);
        m_pBreaks->GetNext(pos);
        if (r->IsEnd()) {
            end = r;
            continue;
        }
        // Own breaks at or after the insertion place move by the length of the new text and get
        // rank 2. Those before it keep rank 0, and the inserted ones get rank 1.
        if (CaretKey(r->m_nPosition, r->m_nOrdinal) >= at) {
            r->m_nPosition += delta;
            items.push_back({r, CaretKey(r->m_nPosition, r->m_nOrdinal), 2});
        } else {
            items.push_back({r, CaretKey(r->m_nPosition, r->m_nOrdinal), 0});
        }
    }
    for (POSITION pos = other.m_pBreaks->GetHeadPosition(); pos;) {
        const CCrlf* r = other.m_pBreaks->GetRecord(pos);
        other.m_pBreaks->GetNext(pos);
        if (r->IsEnd())
            continue;
        auto* copy = new CCrlf(m_pDocument, *r);
        copy->m_nPosition += position;
        items.push_back({copy, CaretKey(copy->m_nPosition, copy->m_nOrdinal), 1});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        const LONG pa = a.record->m_nPosition, pb = b.record->m_nPosition;
        if (pa != pb)
            return pa < pb;
        // At equal positions the rank decides, not the ordinal. Inserting a single break at (3,1)
        // between (3,0) and (3,1) puts it in the middle, and the three are then renumbered.
        if (a.rank != b.rank)
            return a.rank < b.rank;
        return a.key < b.key;
    });
    // Empties the list without deleting the records, which items still holds; DeleteAll would free
    // them.
    m_pBreaks->RemoveAll();
    for (const Item& item : items)
        m_pBreaks->AddTail(item.record);
    if (!end)
        end = new CCrlf(m_pDocument, -1, -1, CRLF_END);
    m_pBreaks->AddTail(end);
    m_pBreaks->Shift(0, 0, 0);
    if (CCrlf* joint = m_pBreaks->GetRecordAt(m_pBreaks->GetLineOfPosition(position, -1)))
        joint->m_bDirty = TRUE;
}

void CDrawString::InsertRun(LONG position, LONG ordinal, const CDrawString& other)
{
    position = std::clamp<LONG>(position, 0, m_strText.GetLength());
    InsertRecords(position, ordinal, other);
    m_strText.Insert(position, other.m_strText.GetString());
}

// ---------------------------------------------------------------- measuring and drawing

CSize CDrawString::GetDisplayExtent(const CString& text)
{
    marlo::drawing::CountLayoutSteps(uint64_t(text.GetLength()) + 1);
    if (!m_pFont || !m_pDocument)
        return CSize(0, 0);
    QnDisplay* display = m_pDocument->GetDisplay();
    const CUnitScaler& scaler = display->GetScaler();
    LOGFONTW lf;
    m_pFont->BuildLogFont(&lf, TRUE);
    const CString t = ConvertForCharset(text, lf.lfCharSet);
    const int angle = int(lf.lfEscapement);
    const CSize cs = ToDevice(scaler, m_pFont->GetCharSize(), angle);
    // A width of 0 lets the target choose the natural one, and a negative height asks for the
    // height of the characters rather than of the cell.
    lf.lfWidth = NaturalWidthOf(*m_pFont) ? 0 : cs.cx;
    lf.lfHeight = -cs.cy;
    display->SelectFont(&lf);
    display->SetTextJustification(ToDeviceX(scaler, m_nLineExtra), 1);
    CSize ext = display->GetTextExtent(t.GetString(), t.GetLength());
    // The last slanted character may lean out of its cell, so its overhang is added. Where the
    // target gives no such widths, a quarter of that character's width stands in.
    if (!m_pFont->IsDevice() && lf.lfItalic && m_pFont->GetWidth() != 0 && t.GetLength() > 0) {
        const UINT last = UINT(t.GetAt(t.GetLength() - 1));
        ABC abc{};
        if (display->GetCharABCWidths(last, last, &abc))
            ext.cx += std::abs(abc.abcC);
        else
            ext.cx += display->GetTextExtent(t.GetString() + t.GetLength() - 1, 1).cx / 4;
    }
    // Reset, because the setting stays on the target and would stretch what is measured next.
    display->SetTextJustification(0, 0);
    return ToMetric(scaler, ext, angle);
}

CSize CDrawString::GetPrinterExtent(const CString& text)
{
    marlo::drawing::CountLayoutSteps(uint64_t(text.GetLength()) + 1);
    QnPrinter* printer = GetPrinter();
    if (!m_pFont || !printer || !printer->IsValid())
        return GetDisplayExtent(text); // without a printer the measuring target stands in
    const CUnitScaler& scaler = printer->GetScaler();
    LOGFONTW lf;
    m_pFont->BuildLogFont(&lf, FALSE);
    const int angle = int(lf.lfEscapement);
    const CSize cs = ToDevice(scaler, m_pFont->GetCharSize(), angle);
    lf.lfWidth = NaturalWidthOf(*m_pFont) ? 0 : cs.cx;
    lf.lfHeight = -cs.cy;
    printer->SelectFont(&lf);
    const CString t = ConvertForCharset(text, lf.lfCharSet);
    printer->SetTextJustification(ToDeviceX(scaler, m_nLineExtra), 1);
    CSize ext = printer->GetTextExtent(t.GetString(), t.GetLength());
    // A negative width is no usable measure, so the text is measured in two halves and their
    // widths are added.
    if (ext.cx < 0 && t.GetLength() > 0) {
        const int half = t.GetLength() / 2;
        const CSize a = printer->GetTextExtent(t.GetString(), half);
        const CSize b = printer->GetTextExtent(t.GetString() + half, t.GetLength() - half);
        ext.cx = a.cx + b.cx;
    }
    if (!m_pFont->IsDevice() && lf.lfItalic && m_pFont->GetWidth() != 0 && t.GetLength() > 0) {
        const UINT last = UINT(t.GetAt(t.GetLength() - 1));
        ABC abc{};
        if (printer->GetCharABCWidths(last, last, &abc))
            ext.cx += std::abs(abc.abcC);
        else
            ext.cx += printer->GetTextExtent(t.GetString() + t.GetLength() - 1, 1).cx / 4;
    }
    printer->SetTextJustification(0, 0);
    return ToMetric(scaler, ext, angle);
}

void CDrawString::MeasureLine(LONG n, LONG lineHeight, BOOL)
{
    CCrlf* r = m_pBreaks->GetRecordAt(n);
    // A clean record keeps its measures, so calling this for all lines costs little after a small
    // change.
    if (!r || !r->m_bDirty)
        return;
    const CString line = GetLine(n);
    m_nLineExtra = GetLineExtra(n);
    // A line is laid out at the size the printer gives it (the display's measure where there is
    // no printer): that is the one measure taken, and the line's natural size is that size.
    const CSize printed = GetPrinterExtent(line);
    r->m_nNaturalWidth = r->m_nWidth = printed.cx;
    r->m_nNaturalHeight = r->m_nHeight = printed.cy;
    // The lines of a text take the height handed in, not their measured one; a run under another
    // parent, such as a barcode, keeps what was measured.
    if (GetParent() && GetParentType() == kDrawText)
        r->m_nHeight = r->m_nNaturalHeight = lineHeight;
    r->m_fWidthRatio = 1.0f;
    r->m_bDirty = FALSE;
    // Later measuring of other strings, as in GetTextWidth, must not include this line's extra.
    m_nLineExtra = 0;
}

void CDrawString::MeasureAll()
{
    // The height comes from the font here, unlike in MeasureDirtyLines, which takes it from the
    // first record and so needs one measured earlier.
    const LONG height = m_pFont ? m_pFont->GetMeasuredHeight() : 0;
    for (LONG n = 0; n < GetLineCount(); ++n)
        MeasureLine(n, height);
}

LONG CDrawString::GetLineDisplayWidth(LONG n)
{
    if (GetLine(n).IsEmpty())
        return 0;
    const CCrlf* r = m_pBreaks->GetRecordAt(n);
    if (!r)
        return 0;
    return LONG(float(r->m_nNaturalWidth) * r->m_fWidthRatio);
}

LONG CDrawString::GetTextWidth(const CString& text)
{
    const LONG natural = GetDisplayExtent(text).cx;
    const LONG printed = GetPrinterExtent(text).cx;
    const double ratio = natural ? double(printed) / double(natural) : 1.0;
    // This is the printed width apart from rounding, and 0 when the display measures nothing.
    return LONG(double(natural) * ratio);
}

void CDrawString::SetLineExtra(LONG lineNumber, LONG extra)
{
    if (lineNumber < 1)
        return;
    // Line numbers count from 1 and the list from 0. Lines skipped on the way get 0, and the line
    // turns dirty because its width includes the extra.
    const size_t i = size_t(lineNumber - 1);
    if (m_justification.size() <= i)
        m_justification.resize(i + 1, 0);
    m_justification[i] = extra;
    if (CCrlf* r = m_pBreaks->GetRecordAt(LONG(i)))
        r->m_bDirty = TRUE;
}

void CDrawString::ClearLineExtras()
{
    m_justification.clear();
    m_pBreaks->MarkAllDirty();
}

CRect CDrawString::LineRectInDots(LONG n, const POINT& origin, LONG widthLimit, const CUnitScaler& scaler)
{
    CRect rc = m_pBreaks->GetRecordAt(n)->GetRect();
    CDrawObject* parent = GetParent();
    if (parent && GetParentType() == kDrawText && m_pFont) {
        // Lowers the line by the difference between the paragraph's ascent and the font's own, so
        // that runs of different sizes share a baseline. A top of 100 with ascents of 50 and 30
        // becomes 120.
        rc.top = rc.top - m_pFont->GetMeasuredAscent() + m_nParagraphAscent;
        rc.bottom = rc.top + m_pFont->GetMeasuredHeight();
    }
    if (widthLimit != 0 && widthLimit < rc.Width())
        rc.right = rc.left + widthLimit;
    rc.OffsetRect(origin.x, origin.y);
    // Turned about the origin in label units and only then scaled, since the resolutions may
    // differ by axis. Turning can swap the edges, hence the normalizing at the end.
    RotateRect(rc, origin, int(parent ? parent->GetRotation() : 0));
    scaler.RectToDevice(rc);
    rc.NormalizeRect();
    return rc;
}

void CDrawString::DrawRun(QnPrinter* target, LONG labelIndex, POINT& origin, LONG& widthLimit, LONG, LONG, LONG,
                          BOOL bDeviceOnly)
{
    if (!target || !m_pFont)
        return;
    if (bDeviceOnly && !m_pFont->IsDevice())
        return;
    if (m_pDocument && m_pDocument->IsPrintAborted())
        return;
    LOGFONTW lf;
    m_pFont->BuildLogFont(&lf, FALSE);
    const CUnitScaler& scaler = target->GetScaler();
    const CSize cs = ToDevice(scaler, m_pFont->GetCharSize(), int(lf.lfEscapement));
    lf.lfWidth = NaturalWidthOf(*m_pFont) ? 0 : cs.cx;
    lf.lfHeight = -cs.cy;
    // The font is built and scaled as in GetPrinterExtent, so that the printed widths match those
    // the layout used.
    target->SelectFont(&lf);
    // Thermal printers print the fonts they do not hold from pictures the engine renders
    // upright; the picture is turned with the text object.
    const BOOL bPicture = target->IsKrvPrinter() && !m_pFont->IsDevice();
    LOGFONTW pictureFont = lf;
    if (bPicture)
        pictureFont.lfEscapement = pictureFont.lfOrientation = 0;
    const CRunColours colours =
        ChooseRunColours(m_pFont->GetForeColor(), m_pFont->GetBackColor(), target->GetDriverCaps(2, 1), bPicture);
    // A line in the printer's font hanging over the label's top or left edge would be moved onto
    // the label by the printer: it is drawn as a picture as any other font, and cut at the edge.
    const BOOL bDeviceOnKrv = target->IsKrvPrinter() && m_pFont->IsDevice();
    LOGFONTW overFont = pictureFont;
    overFont.lfEscapement = overFont.lfOrientation = 0;
    const CRunColours overColours =
        bDeviceOnKrv
            ? ChooseRunColours(m_pFont->GetForeColor(), m_pFont->GetBackColor(), target->GetDriverCaps(2, 1), TRUE)
            : colours;
    const COLORREF fore = colours.fore;
    const COLORREF back = colours.back;
    const int oldStretch = target->SetStretchMode(1);
    CDrawObject* parent = GetParent();
    const LONG rotation = parent ? parent->GetRotation() : 0;
    CVariableField* slot = GetFeedingSlot();
    for (LONG n = 0; n < GetLineCount(); ++n) {
        target->SetVarInfo(slot ? reinterpret_cast<void*>(&VariablePropertyCallback) : nullptr, slot, labelIndex, TRUE);
        CString line = GetLine(n);
        // Text in a font that the printer itself holds goes out unconverted.
        if (!(target->IsKrvPrinter() && m_pFont->IsDevice()))
            line = ConvertForCharset(line, lf.lfCharSet);
        m_nLineExtraDevice = ToDeviceX(scaler, GetLineExtra(n));
        const CRect rc = LineRectInDots(n, origin, widthLimit, scaler);
        const BOOL over = bDeviceOnKrv && HangsOverLabelEdge(rc);
        if (bPicture || over) {
            // A line that cannot be rendered or handed over is left out.
            try {
                DrawLinePicture(target, over ? overFont : pictureFont, line, rc, over ? overColours : colours,
                                m_nLineExtraDevice, rotation);
            } catch (CException&) {
            }
            continue;
        }
        // Text is placed by its own top left corner, which a turn moves to another corner of the
        // rectangle: at 900 it is the lower left one.
        POINT ref{rc.left, rc.top};
        switch (rotation) {
        case 900: ref = {rc.left, rc.bottom}; break;
        case 1800: ref = {rc.right, rc.bottom}; break;
        case 2700: ref = {rc.right, rc.top}; break;
        default: break;
        }
        target->SetRop(0xCC0020);
        target->SetBkMode(int(m_pFont->GetBackMode()));
        target->SetTextColor(fore);
        target->SetBkColor(back);
        const BOOL more = size_t(n + 1) < m_justification.size();
        target->SetTextJustification(more ? m_nLineExtraDevice : 0, more ? 1 : 0);
        target->TextOut(ref.x, ref.y, line.GetString(), line.GetLength());
    }
    // The target is shared with whatever is drawn next, so its justification and stretch mode are
    // put back.
    target->SetTextJustification(0, 0);
    target->SetStretchMode(oldStretch);
}

// Reads the text's bytes in the system code page again as bytes of the font's charset. With system
// page 1252 and charset 204, U+00C0 is byte 0xC0 and becomes U+0410. Characters that are no single
// byte of the system page pass unchanged.
CString CDrawString::ConvertForCharset(const CString& text, BYTE charset)
{
    const UINT cp = CodePageOfCharset(charset);
    if (cp == 0 || cp == 42)
        return text;
    // The characters that are one byte of the system code page: 0x00..0x7F and whatever the
    // bytes 0x80..0xFF decode to.
    const UINT ansi = marlo::GetAnsiCodePage();
    static UINT cachedCodePage = 0;
    static std::u16string high;
    // The table is kept between calls and rebuilt when the system code page differs. A byte that
    // does not decode to exactly one character is entered as 0 and matches nothing.
    if (high.empty() || cachedCodePage != ansi) {
        high.assign(128, u'\0');
        for (int b = 0x80; b <= 0xFF; ++b) {
            const char byte = char(b);
            const QString s = marlo::DecodeCodePage(&byte, 1, ansi);
            high[size_t(b - 0x80)] = s.size() == 1 ? char16_t(s.at(0).unicode()) : u'\0';
        }
        cachedCodePage = ansi;
    }
    auto byteOf = [&](TCHAR c, char& out) {
        if (c <= 0x7F) {
            out = char(c);
            return true;
        }
        for (size_t i = 0; i < high.size(); ++i)
            if (high[i] == c && c != 0) {
                out = char(0x80 + i);
                return true;
            }
        return false;
    };
    CString out;
    QByteArray stretch;
    // Neighbouring bytes are decoded together, because one character of a double-byte code page
    // takes two of them.
    auto flush = [&] {
        if (!stretch.isEmpty())
            out += CString(marlo::DecodeCodePage(stretch, cp).normalized(QString::NormalizationForm_C));
        stretch.clear();
    };
    for (int i = 0; i < text.GetLength(); ++i) {
        const TCHAR c = text.GetAt(i);
        char b;
        if (byteOf(c, b))
            stretch.append(b);
        else {
            // The bytes gathered so far come before this character and must be written first.
            flush();
            out.AppendChar(c);
        }
    }
    flush();
    return out;
}

// ---------------------------------------------------------------- archive and text forms

void CDrawString::ValidateRecords() const
{
    const LONG len = m_strText.GetLength();
    int64_t previous = INT64_MIN;
    for (POSITION pos = m_pBreaks->GetHeadPosition(); pos;) {
        const CCrlf* r = m_pBreaks->GetRecord(pos);
        m_pBreaks->GetNext(pos);
        if (r->IsEnd()) {
            // An end record before the last place, or one whose place the writer refuses (a
            // text read with it could never be saved).
            if (pos || r->m_nPosition < -1 || r->m_nOrdinal < -1)
                AfxThrowArchiveException(CArchiveException::badIndex);
            continue;
        }
        // Keys must rise strictly, which rules out duplicates too. Walks such as the one in
        // GetDataText use a single cursor and would stall at a record out of order.
        const int64_t key = CaretKey(r->m_nPosition, r->m_nOrdinal);
        if (r->m_nPosition < 0 || r->m_nPosition > len || r->m_nOrdinal < 0 || r->m_nKind > CRLF_END ||
            key <= previous)
            AfxThrowArchiveException(CArchiveException::badIndex);
        previous = key;
    }
}

BOOL CDrawString::OwnsLoaded(const CObject* pOb) const
{
    // The qualified call searches for the object's address, not for a position and ordinal as the
    // break list's own Find does.
    return pOb && m_pBreaks && m_pBreaks->CObList::Find(const_cast<CObject*>(pOb)) ? TRUE : FALSE;
}

void CDrawString::LetGoOfLoaded(const std::unordered_set<const CObject*>& going)
{
    CCmdTarget::LetGoOfLoaded(going);
    if (m_pBreaks)
        m_pBreaks->LetGoOfLoaded(going);
    // The text it belongs to: a run that outlives it (freed after it) must not reach it.
    if (CDrawObject* parent = GetParent(); parent && going.count(parent))
        SetParent(nullptr);
}

void CDrawString::Serialize(CArchive& ar)
{
    CDrawVariable::Serialize(ar);
    if (ar.IsStoring()) {
        m_pBreaks->Serialize(ar);
        ar << m_strText;
        ar << static_cast<const CObject*>(m_pFont);
        return;
    }
    // Set before the breaks and the font are read, as the font is shared from this document's
    // pool.
    m_pDocument = dynamic_cast<CLabelDoc*>(ar.m_pDocument);
    m_pBreaks->Serialize(ar);
    ar >> m_strText;
    // The count before reading shows later whether the font was first read here or was named by a
    // back reference.
    const DWORD fontBefore = ar.GetLoadedCount();
    CObject* read = ar.ReadObject(RUNTIME_CLASS(QnFont));
    if (auto* font = static_cast<QnFont*>(read)) {
        ReleaseFont();
        // The object read stays with the archive's readers (the document's pool keeps it); a
        // later back reference in the same archive may name it again.
        SetFontReference(font);
        if (!m_pDocument && ar.ReadSince(fontBefore, font)) {
            // No pool to keep the instance first read here: the run holds its own copy and the
            // read one goes, as a barcode's description and human-readable font do.
            CLabelDoc::DropReadObject(ar, nullptr, font, fontBefore);
        }
    }
    if (!m_pBreaks->GetEnd())
        m_pBreaks->AddEnd();
    // Comes last, because the positions are checked against the length of the text just read.
    ValidateRecords();
}

void CDrawString::ReadWrite(CLabelDoc* doc, LPCTSTR file, LPCTSTR section, BOOL bRead)
{
    if (!bRead)
        return;
    CDrawVariable::ReadWrite(doc, file, section, bRead);
    if (doc)
        m_pDocument = doc;
    try {
        m_strText.Empty();
        CString last;
        // The keys Text1, Text2 and so on are read up to the first empty one, so a gap in the
        // numbering ends the text.
        for (int n = 1;; ++n) {
            const CString key = CString::Formatted(u"Text%d", n);
            CString value = marlo::GetProfileStringCS(section, key, u"", file).Left(259);
            if (value.IsEmpty())
                break;
            last = value;
            m_strText += value;
            // Quotes around the text are stripped; a lone quote character is text.
            const int len = m_strText.GetLength();
            if (len >= 2 && m_strText.GetAt(0) == u'"' && m_strText.GetAt(len - 1) == u'"')
                m_strText = m_strText.Mid(1, len - 2);
            // Each key is a line of its own, so a mark is added where the value has none.
            if (value.Right(6) != u"<CRLF>")
                m_strText += u"<CRLF>";
        }
        // Removes the mark added behind the last value, but not one the value brought itself. AB
        // and CD thus become AB, a line feed and CD.
        if (!last.IsEmpty() && last.Right(6) != u"<CRLF>" && m_strText.GetLength() >= 6 &&
            m_strText.Right(6) == u"<CRLF>")
            m_strText.Truncate(m_strText.GetLength() - 6);
        m_strText.Replace(u"<CRLF>", u"\n");
        // An unbound run left empty would be thrown away by the list's ReadWrite; a single space
        // keeps it.
        if (!GetSlot() && m_strText.IsEmpty())
            m_strText = u" ";
        SetRunText(CRLF_HARD);
    } catch (CException&) {
    }

    const CString fontSection = marlo::GetProfileStringCS(section, u"Font", u"", file).Left(260);
    auto* font = new QnFont(m_pDocument);
    try {
        font->ReadWrite(m_pDocument, file, fontSection, TRUE);
        font->SetForeColor(TextToColor(marlo::GetProfileStringCS(section, u"Color", u"0,0,0", file)));
        font->SetBackColor(TextToColor(marlo::GetProfileStringCS(section, u"ColorBkgnd", u"255,255,255", file)));
    } catch (CException&) {
        // The description read so far is discarded; the run keeps the font it had.
        if (m_pDocument)
            m_pDocument->GetFontPool().TakeLoaded(font);
        delete font;
        return;
    }
    ReleaseFont();
    SetFontReference(font);
    // Without a document SetFontReference took a private copy, so this one is no longer needed.
    if (!m_pDocument)
        delete font;
}

// ---------------------------------------------------------------- automation

namespace {

// How a run's Font object reaches the run: its document, and the font it gives the run (a
// copy of its font carrying the LOGFONT, the height and the ratio).
void InstallRunFontHooks()
{
    // The initializer of a static runs on the first call alone, so the hooks are set once however
    // many Font objects are made.
    static const bool once = [] {
        CIFontEx::SetRunDocument([](CDrawString* run) { return run->GetDocument(); });
        CIFontEx::SetRunApplier([](CDrawString* run, const LOGFONTW& lf, LONG height, LONG widthRatio) {
            // The run's own font is the base, so that its colours and back mode stay; the
            // document's default text font serves a run without one.
            CLabelDoc* doc = run->GetDocument();
            const QnFont* base = run->GetFont() ? run->GetFont() : doc ? doc->GetDefaultTextFont() : nullptr;
            if (!base)
                return;
            QnFont copy(*base);
            copy.SetOwner(base->GetOwner());
            copy.SetLogFont(&lf, height, 0, TRUE);
            copy.SetSize(height, TRUE);
            copy.SetWidthRatio(widthRatio);
            run->SetFont(&copy);
            if (ITextRunParent* text = run->GetTextParent(); text && text->FitsTextToFrame())
                text->SetFitPending();
            if (CDrawObject* parent = run->GetParent())
                parent->Recalc();
        });
        return true;
    }();
    (void)once;
}

} // namespace

CIFontEx* CDrawString::GetFontObject()
{
    if (!m_pFontObject) {
        InstallRunFontHooks();
        // Made on first use and kept until LetGo, so a client that asks twice gets the same
        // object.
        m_pFontObject = new CIFontEx(this);
    }
    return m_pFontObject;
}

LPDISPATCH CDrawString::AutoGetFont()
{
    if (m_bDiscarded)
        return nullptr;
    // The object is filled again on each request, since the run's font may have changed since the
    // last one; a run without a font gives neutral values.
    CIFontEx* object = GetFontObject();
    if (QnFont* f = m_pFont)
        object->LoadFromValues(&f->GetLogFont(), f->GetWidthRatio(), f->GetHorizontalMultiplier(),
                               f->GetVerticalMultiplier(), f->GetCharHeight());
    else
        object->LoadFromValues(nullptr, 100, 1, 1, 0);
    return object->GetDispatch();
}

void CDrawString::AutoSetFont(LPDISPATCH font)
{
    if (m_bDiscarded)
        return;
    if (GetFontObject()->TakeClientFont(font, GetPrinter(), m_pDocument, nullptr) == CIFontEx::kNotAFont)
        if (CDrawObject* parent = GetParent())
            if (IDocumentEnvironment* env = parent->GetEnvironment())
                env->SetError(kErrorFontObject);
}

// A run that left its text answers nothing: no font, colours 0, no data and no variable.
long CDrawString::AutoGetBackColor() { return m_bDiscarded ? 0 : long(GetBackColor()); }
long CDrawString::AutoGetForeColor() { return m_bDiscarded ? 0 : long(GetForeColor()); }

void CDrawString::AutoSetBackColor(long colour)
{
    if (!m_bDiscarded)
        SetBackColor(COLORREF(colour));
}

void CDrawString::AutoSetForeColor(long colour)
{
    if (!m_bDiscarded)
        SetForeColor(COLORREF(colour));
}

CString CDrawString::AutoGetData() { return m_bDiscarded ? CString() : GetDataText(); }

void CDrawString::NotifyParent()
{
    ITextRunParent* text = GetTextParent();
    // The request to fit is made before Recalc, so that the layout it starts already knows of it.
    if (text && text->FitsTextToFrame())
        text->SetFitPending();
    if (CDrawObject* parent = GetParent())
        parent->Recalc();
}

void CDrawString::AutoSetData(LPCTSTR data)
{
    if (m_bDiscarded)
        return;
    // Takes the spelling that AutoGetData returns, with breaks written as a backslash and an n.
    SetText(CString(data), CRLF_HARD);
    NotifyParent();
}

CString CDrawString::AutoGetVariableName()
{
    // Needs no test for a discarded run: LetGo has taken the variable away, and the name is then
    // empty.
    CVariableField* slot = GetSlot();
    CVariableObject* v = slot ? slot->GetVariable() : nullptr;
    return v ? v->GetNameCopy() : CString();
}

void CDrawString::AutoSetVariableName(LPCTSTR name)
{
    if (m_bDiscarded)
        return;
    CVariableFieldManager* manager = m_pDocument ? m_pDocument->GetVariableManager() : nullptr;
    // An unknown name, or a document without a manager, gives null, and SetVariable then empties
    // the text.
    SetVariable(manager ? manager->FindVariable(CString(name)) : nullptr);
    NotifyParent();
}

// ---------------------------------------------------------------- run list

void CDrawStringList::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        CObList::Serialize(ar);
        return;
    }
    // Reads the count and the objects itself instead of calling the base, so that each object can
    // be checked; null entries are skipped.
    const DWORD_PTR n = ar.ReadCount();
    for (DWORD_PTR i = 0; i < n; ++i) {
        const DWORD before = ar.GetLoadedCount();
        CObject* o = ar.ReadObject(RUNTIME_CLASS(CDrawString));
        // A back reference to a run read before would give the run two owners.
        if (o && ar.GetLoadedCount() == before)
            AfxThrowArchiveException(CArchiveException::badIndex);
        if (o)
            AddTail(o);
    }
}

void CDrawStringList::ReadWrite(CLabelDoc* doc, LPCTSTR file, LPCTSTR section, BOOL bRead)
{
    if (!bRead)
        return;
    for (int n = 1;; ++n) {
        const CString runSection = CString::Formatted(u"%s.%d", CString(section), n);
        // Runs are numbered sections, and the first one without a Font entry ends the list.
        if (marlo::GetProfileStringCS(runSection, u"Font", u"", file).IsEmpty())
            break;
        auto* run = new CDrawString(doc);
        run->ReadWrite(doc, file, runSection, TRUE);
        if (run->IsEmpty())
            delete run;
        else
            AddTail(run);
    }
}

CString CDrawStringList::GetText() const
{
    CString text;
    for (POSITION pos = GetHeadPosition(); pos;) {
        text += GetRun(pos)->GetTextWithBreaks();
        const_cast<CDrawStringList*>(this)->GetNext(pos);
    }
    return text;
}

BOOL CDrawStringList::IsSingleVariableRun() const
{
    return GetCount() == 1 && GetRun(GetHeadPosition())->GetSlot() != nullptr;
}

CVariableField* CDrawStringList::GetSingleVariable() const
{
    return IsSingleVariableRun() ? GetRun(GetHeadPosition())->GetSlot() : nullptr;
}

void CDrawStringList::DeleteAll()
{
    // Runs are discarded, not deleted, since a client may still hold one. GetNext moves the
    // position on before the run goes.
    for (POSITION pos = GetHeadPosition(); pos;)
        static_cast<CDrawString*>(GetNext(pos))->Discard();
    RemoveAll();
}
