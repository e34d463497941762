// Editing a paragraph text through automation: the selection shared by all texts, character
// positions, insertion and deletion of runs, font and colour changes of the selection, and
// the text object's dispatch members.
//
// Automation positions count from 1 across the runs: a run showing a variable is one
// character, every hard line break inside a run is one character; value and soft breaks
// count as none.
#include "drawing/CDrawString.h"
#include "drawing/CDrawText.h"
#include "drawing/CIFontEx.h"
#include "automation/COLERangeText.h"
#include "automation/CollectionIds.h"
#include "drawing/QnFont.h"
#include "core/Units.h"
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "printing/QnPrinter.h"
#include "variables/CVariableField.h"
#include "variables/CVariableObject.h"

#include <algorithm>
#include <memory>

// clang-format off
BEGIN_DISPATCH_MAP(CDrawText, CDrawObject)
    DISP_PROPERTY_EX_ID(CDrawText, "Font", 257, AutoGetFont, AutoSetFont, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CDrawText, "Value", 258, AutoGetValue, AutoPutValue, VT_BSTR)
    DISP_PROPERTY_EX_ID(CDrawText, "WordWrap", 259, AutoGetWordWrap, AutoSetWordWrap, VT_BOOL)
    DISP_PROPERTY_EX_ID(CDrawText, "WordHyphenation", 260, AutoGetWordHyphenation, AutoSetWordHyphenation, VT_BOOL)
    DISP_PROPERTY_EX_ID(CDrawText, "FitToFrame", 261, AutoGetFitToFrame, AutoSetFitToFrame, VT_BOOL)
    DISP_PROPERTY_EX_ID(CDrawText, "Alignment", 262, AutoGetAlignment, AutoSetAlignment, VT_I2)
    DISP_PROPERTY_EX_ID(CDrawText, "VariableObject", 263, AutoGetVariableObject, AutoSetVariableObject, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CDrawText, "VariableName", 264, AutoGetVariableName, AutoSetVariableName, VT_BSTR)
    DISP_PROPERTY_EX_ID(CDrawText, "SelText", 265, AutoGetSelText, SetNotSupported, VT_DISPATCH)
    DISP_FUNCTION_ID(CDrawText, "InsertString", 266, AutoInsertString, VT_EMPTY, VTS_BSTR VTS_VARIANT VTS_VARIANT, "text position font")
    DISP_FUNCTION_ID(CDrawText, "InsertTextObject", 267, AutoInsertTextObject, VT_EMPTY, VTS_DISPATCH VTS_VARIANT, "object position")
    DISP_FUNCTION_ID(CDrawText, "InsertVariable", 268, AutoInsertVariable, VT_EMPTY, VTS_DISPATCH VTS_VARIANT VTS_VARIANT, "variable position font")
    DISP_FUNCTION_ID(CDrawText, "InsertCRLF", 269, AutoInsertCRLF, VT_EMPTY, VTS_VARIANT VTS_VARIANT, "position font")
    DISP_FUNCTION_ID(CDrawText, "AppendString", 270, AutoAppendString, VT_EMPTY, VTS_BSTR VTS_VARIANT, "text font")
    DISP_FUNCTION_ID(CDrawText, "AppendTextObject", 271, AutoAppendTextObject, VT_EMPTY, VTS_DISPATCH, "object")
    DISP_FUNCTION_ID(CDrawText, "AppendVariable", 272, AutoAppendVariable, VT_EMPTY, VTS_DISPATCH VTS_VARIANT, "variable font")
    DISP_FUNCTION_ID(CDrawText, "AppendCRLF", 273, AutoAppendCRLF, VT_EMPTY, VTS_VARIANT, "font")
    DISP_FUNCTION_ID(CDrawText, "Copy", 274, AutoCopy, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(CDrawText, "Paste", 275, AutoPaste, VT_EMPTY, VTS_VARIANT, "unused")
    DISP_PROPERTY_EX_ID(CDrawText, "LineSpacing", 276, AutoGetLineSpacing, AutoSetLineSpacing, VT_I4)
    DISP_PROPERTY_EX_ID(CDrawText, "Strings", 277, AutoGetStrings, SetNotSupported, VT_DISPATCH)
END_DISPATCH_MAP()
// clang-format on

namespace {

// The holder lives inside the function, so it is constructed on first use. The reference lets
// CreateTextStatics and DeleteTextStatics replace or empty the pointer itself.
std::unique_ptr<CTextSelection>& SelectionHolder()
{
    static std::unique_ptr<CTextSelection> s;
    return s;
}

// A run with a slot counts as one character, and its caret position is either 0 (before it) or 1
// (behind it).
bool Bound(const CDrawString* run) { return run && run->GetSlot() != nullptr; }

// Fonts are compared by value. A run without a font equals no other run, not even another one
// without a font, so such runs are not joined.
bool SameFont(const CDrawString* a, const CDrawString* b)
{
    return a->GetFont() && b->GetFont() && *a->GetFont() == *b->GetFont();
}

// A working copy of a font (none for none), owned by the caller.
std::unique_ptr<QnFont> CopyOfFont(const QnFont* font)
{
    if (!font)
        return nullptr;
    auto copy = std::make_unique<QnFont>(*font);
    copy->SetOwner(font->GetOwner());
    return copy;
}

// Automation units of a run: 1 for a bound run, else its characters and hard breaks.
LONG UnitsOf(const CDrawString* run)
{
    // A bound run counts 1 however long the text it shows is. A plain run "ab" with one hard break
    // between the letters counts 3: two characters and one break.
    if (Bound(run))
        return 1;
    LONG hard = 0;
    CCrlfList* list = run->GetBreaks();
    for (POSITION pos = list->GetHeadPosition(); pos;) {
        const CCrlf* r = list->GetRecord(pos);
        list->GetNext(pos);
        if (r->m_nKind == CRLF_HARD)
            ++hard;
    }
    return run->GetText().GetLength() + hard;
}

// Automation units of a run before a caret position in it: the characters before it and the
// hard breaks that come first (a break at the caret's index stands before its character).
LONG UnitsBefore(const CDrawString* run, LONG position, LONG ordinal)
{
    // The shown text of a bound run plays no part here, and any position from 1 upwards lies
    // behind it.
    if (Bound(run))
        return position >= 1 ? 1 : 0;
    const LONG length = run->GetText().GetLength();
    // The clamp keeps a caret index outside the text from adding more characters than the run has.
    LONG units = std::clamp<LONG>(position, 0, length);
    CCrlfList* list = run->GetBreaks();
    for (POSITION pos = list->GetHeadPosition(); pos;) {
        const CCrlf* r = list->GetRecord(pos);
        list->GetNext(pos);
        if (r->IsEnd() || r->m_nKind != CRLF_HARD)
            continue;
        // A negative ordinal means behind all the breaks at this index. For "ab" with a hard break
        // at index 1, ordinal 0, the caret (1, -1) has 2 units before it, the letter and the
        // break, while (1, 0) has 1.
        if (r->m_nPosition < position || (r->m_nPosition == position && (ordinal < 0 || r->m_nOrdinal < ordinal)))
            ++units;
    }
    return units;
}

// The caret (position, ordinal) before unit u (0-based) of a run that is not bound.
void CaretOfUnit(const CDrawString* run, LONG u, LONG& position, LONG& ordinal)
{
    // This is the inverse of UnitsBefore, found by walking characters and breaks together. For
    // "ab" with a hard break at index 1, ordinal 0, unit 0 gives (0, -1), unit 1 gives (1, 0),
    // unit 2 gives (1, -1) and unit 3, the end, gives (2, -1).
    CCrlfList* list = run->GetBreaks();
    LONG count = 0;
    const LONG length = run->GetText().GetLength();
    POSITION pos = list->GetHeadPosition();
    // The loop includes i == length, so that breaks behind the last character and the end of the
    // text itself can be reached.
    for (LONG i = 0; i <= length; ++i) {
        while (pos) {
            const CCrlf* r = list->GetRecord(pos);
            // A record for a later index stays pending until i gets there. This needs the list in
            // ascending order of position, since pos does not go back.
            if (r->IsEnd() || r->m_nPosition != i)
                break;
            list->GetNext(pos);
            // A soft break is passed over without being counted, but it must still be stepped
            // past, or the hard breaks behind it would not be seen.
            if (r->m_nKind != CRLF_HARD)
                continue;
            if (count == u) {
                position = i;
                ordinal = r->m_nOrdinal;
                return;
            }
            ++count;
        }
        if (count == u) {
            position = i;
            ordinal = -1;
            return;
        }
        ++count;
    }
    // A unit beyond the last one ends up at the end of the text.
    position = length;
    ordinal = -1;
}

// An omitted optional argument arrives as VT_ERROR and gives 0, as does a value that cannot be
// converted. As 0 is no valid position, Select can read it as "not given" and PositionOf refuses
// it.
LONG LongOf(const VARIANT& v)
{
    if (v.vt == VT_ERROR || v.vt == VT_EMPTY || v.vt == VT_NULL)
        return 0;
    VARIANT l;
    VariantInit(&l);
    if (FAILED(VariantChangeType(&l, const_cast<VARIANT*>(&v), 0, VT_I4)))
        return 0;
    return l.lVal;
}

// The pointer is borrowed from the variant, with no reference added, so it is good for as long as
// the caller's argument is. Any other variant type gives null, which InsertString takes as no
// font.
LPDISPATCH DispatchOf(const VARIANT& v)
{
    if (v.vt == VT_DISPATCH)
        return v.pdispVal;
    if (v.vt == (VT_DISPATCH | VT_BYREF) && v.ppdispVal)
        return *v.ppdispVal;
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- selection state

void CDrawText::CreateTextStatics()
{
    if (!SelectionHolder())
        SelectionHolder() = std::make_unique<CTextSelection>();
}

// A later call of Selection() creates a fresh, empty selection again. ForgetRun tests the holder
// directly so that it does not bring one back.
void CDrawText::DeleteTextStatics() { SelectionHolder().reset(); }

CTextSelection& CDrawText::Selection()
{
    CreateTextStatics();
    return *SelectionHolder();
}

// The shared selection holds plain pointers to runs, so a run that goes away has to be taken out
// of it. If either end of the range stands in the run, the whole range is dropped, because one end
// alone has no meaning.
void CDrawText::ForgetRun(CDrawString* run)
{
    if (!SelectionHolder() || !run)
        return;
    CTextSelection& s = *SelectionHolder();
    if (s.caretRun == run) {
        s.caretRun = nullptr;
        s.caretChar = 0;
        s.caretSegment = -1;
    }
    if (s.start.run == run || s.end.run == run) {
        s.start = CTextPosition();
        s.end = CTextPosition();
        s.owner = nullptr;
    }
}

// Puts the shared caret and range back to their initial state, whichever text they belonged to.
// Lines count from 1, and segment -1 means that the caret stands before no particular break.
void CDrawText::ResetSelectionState()
{
    CTextSelection& s = Selection();
    s.caretRun = nullptr;
    s.caretChar = 0;
    s.caretSegment = -1;
    s.caretLine = 1;
    ClearSelection();
}

// The selection is shared, so the owner has to be checked as well as the range. A collapsed range,
// where start equals end, counts as no selection.
BOOL CDrawText::HasSelection() const
{
    const CTextSelection& s = const_cast<CDrawText*>(this)->Selection();
    return s.owner == this && s.start != s.end;
}

void CDrawText::SelectAll()
{
    if (IsLocked() || GetRunCount() == 0)
        return;
    CTextSelection& s = Selection();
    // Without a caret run, an insertion that follows directly goes to the end of the text (see
    // InsertRunAt). DeleteSelection sets a proper caret again.
    s.caretRun = nullptr;
    s.caretChar = 0;
    s.caretSegment = 0;
    s.owner = this;
    CDrawString* first = GetRunAt(0);
    CDrawString* last = GetRunAt(GetRunCount() - 1);
    // From before any break at the very start to the end of the last run.
    s.start = {first, 0, -1};
    // GetStart moves the start in front of breaks at index 0. With ordinal -1 the start would lie
    // behind them, and a deletion would leave them in the text.
    if (!Bound(first))
        first->GetStart(s.start.position, s.start.ordinal);
    s.end = {last, Bound(last) ? 1 : last->GetText().GetLength(), -1};
}

// The caret fields are left alone on purpose of the callers here: InsertString clears the range
// and can still insert at the old caret when its position is not valid.
void CDrawText::ClearSelection()
{
    CTextSelection& s = Selection();
    s.owner = nullptr;
    s.start = CTextPosition();
    s.end = CTextPosition();
}

LONG CDrawText::GetTextLength()
{
    LONG n = 0;
    for (int i = 0; i < GetRunCount(); ++i)
        n += UnitsOf(GetRunAt(i));
    return n;
}

// Valid positions run from 1 to length + 1, the last being the end of the text. On FALSE the
// output is not written.
BOOL CDrawText::PositionOf(LONG p, CTextPosition* out)
{
    const LONG length = GetTextLength();
    if (p < 1 || p > length + 1 || GetRunCount() == 0)
        return FALSE;
    LONG before = 0;
    for (int i = 0; i < GetRunCount(); ++i) {
        CDrawString* run = GetRunAt(i);
        const LONG units = UnitsOf(run);
        const bool last = i + 1 == GetRunCount();
        // A position on a joint belongs to the start of the later run; only the last run takes its
        // own end. With runs "abc" and a variable, position 4 is (variable, 0), since 3 < 3 fails
        // for the first run, and position 5 is (variable, 1).
        if (p - 1 < before + units || (last && p - 1 == before + units)) {
            out->run = run;
            if (Bound(run)) {
                out->position = p - 1 - before >= 1 ? 1 : 0;
                out->ordinal = -1;
            } else {
                CaretOfUnit(run, p - 1 - before, out->position, out->ordinal);
            }
            return TRUE;
        }
        before += units;
    }
    return FALSE;
}

// A position outside the text returns null and leaves the caret where it was, which InsertString
// relies on for an omitted position. The caret line is brought up to date later, by UpdateCaret.
CDrawString* CDrawText::SetCaretToPosition(LONG p)
{
    CTextSelection& s = Selection();
    if (GetRunCount() == 0) {
        s.caretLine = 1;
        s.caretRun = nullptr;
        s.caretChar = 0;
        s.caretSegment = -1;
        return nullptr;
    }
    CTextPosition pos;
    if (!PositionOf(p, &pos))
        return nullptr;
    s.caretRun = pos.run;
    s.caretChar = pos.position;
    s.caretSegment = pos.ordinal;
    return pos.run;
}

// Works for a text without runs too, where the caret run becomes null. The caret is placed behind
// breaks at the very end, hence segment -1.
CDrawString* CDrawText::SetCaretToEnd()
{
    CTextSelection& s = Selection();
    CDrawString* last = GetRunCount() ? GetRunAt(GetRunCount() - 1) : nullptr;
    s.caretLine = 1;
    s.caretRun = last;
    s.caretChar = last ? (Bound(last) ? 1 : last->GetText().GetLength()) : 0;
    s.caretSegment = -1;
    return last;
}

// The choice goes from the caret's run to the first run and then to the caret font of an empty
// text. The caret may stand in another text, so its run counts only if it is found among the runs
// here.
QnFont* CDrawText::GetCurrentFont()
{
    CTextSelection& s = Selection();
    if (s.owner == this && GetRunCount() && s.caretRun && IndexOfRun(s.caretRun) >= 0)
        return s.caretRun->GetFont();
    if (GetRunCount())
        return GetRunAt(0)->GetFont();
    return GetCaretFont();
}

// Has to be called before the text changes, because afterwards GetLineCount would already give the
// new number.
void CDrawText::SaveCaret()
{
    CTextSelection& s = Selection();
    s.savedCaretLine = s.caretLine;
    s.savedLineCount = GetLineCount();
}

void CDrawText::UpdateCaret()
{
    CTextSelection& s = Selection();
    // The shared caret is computed only by the text that owns the selection, so code that wants it
    // refreshed must set the owner first.
    if (s.owner != this)
        return;
    LONG line = 1;
    LONG x = 0;
    if (s.caretRun && IndexOfRun(s.caretRun) >= 0) {
        for (int i = 0; i < GetRunCount() && GetRunAt(i) != s.caretRun; ++i)
            line += GetRunAt(i)->GetLineCount() - 1;
        const LONG inRun = s.caretRun->GetLineOfPosition(s.caretChar, s.caretSegment);
        line += inRun;
        const CString lineText = s.caretRun->GetLine(inRun);
        LONG start = 0, end = 0;
        s.caretRun->GetLineBounds(inRun, start, end);
        // The caret index counts from the start of the run, so the line's start is taken off. The
        // limits keep the measured part inside the line's text if the caret stands beyond it.
        const LONG chars = std::max<LONG>(0, std::min<LONG>(s.caretChar - start, lineText.GetLength()));
        // The segment's left edge already holds the line's offset from the layout.
        x = s.caretRun->GetLineRect(inRun).left +
            (chars ? s.caretRun->GetTextWidth(lineText.Left(chars)) : 0);
    }
    s.caretLine = line;
    POINT p{x, GetLinePitch() * (line - 1)};
    RotateVector(p, int(m_nRotation));
    POINT corner;
    GetOriginCorner(&corner);
    s.caretPoint = {corner.x + p.x, corner.y + p.y};
}

// With both arguments missing or 0 the whole text is selected. A missing start with a given end
// changes nothing, and a missing end means up to the end of the text.
void CDrawText::Select(const VARIANT& startArg, const VARIANT& endArg)
{
    const LONG a = LongOf(startArg), b = LongOf(endArg);
    if (a == 0 && b == 0) {
        SelectAll();
        Recalc();
        return;
    }
    if (a == 0)
        return;
    const LONG length = GetTextLength();
    const LONG e = b == 0 ? length : b;
    // An end before the start would make the deletion keep both sides of the range, doubling
    // the characters between them: such a range selects nothing.
    if (a < 1 || a > length + 1 || e < 0 || e > length || e < a - 1)
        return;
    // The end is inclusive, so the caret behind it is the one before e + 1. Selecting 2 to 3 of
    // "abcd" gives the carets at index 1 and index 3, thus "bc". An end of a - 1 gives a collapsed
    // range, which just places the caret.
    CTextPosition from, to;
    if (!PositionOf(a, &from) || !PositionOf(e + 1, &to))
        return;
    CTextSelection& s = Selection();
    s.owner = this;
    s.start = from;
    s.end = to;
    s.caretRun = from.run;
    s.caretChar = from.position;
    s.caretSegment = from.ordinal;
    Recalc();
}

// ---------------------------------------------------------------- insertion and deletion

void CDrawText::MergeAdjacent(int index)
{
    // Joins the run at index + 1 to the one at index. Callers may name a joint that does not
    // exist: a missing neighbour, a bound run or a different font leaves both runs as they are.
    CDrawString* a = GetRunAt(index);
    CDrawString* b = GetRunAt(index + 1);
    if (!a || !b || Bound(a) || Bound(b) || !SameFont(a, b))
        return;
    CTextSelection& s = Selection();
    const bool caretInB = s.caretRun == b;
    // The length and the break count are read before Append, which adds the second run's
    // characters and breaks to the first.
    const LONG shift = a->GetText().GetLength();
    // A caret at the end of the first run stands before the breaks the second one starts with;
    // joined, those breaks share its character index and it names the first of them.
    const bool caretBeforeBreaks = s.caretRun == a && s.caretSegment < 0 && s.caretChar == shift && b->CountBreaksAt(0) > 0;
    const LONG ownBreaks = a->CountBreaksAt(shift);
    a->Append(*b);
    // The caret leaves the second run before that run is removed below. If the first run is "ab"
    // with one break at index 2, a caret (0, 0) in the second becomes (2, 1), and a caret (1, -1)
    // becomes (3, -1).
    if (caretInB) {
        // Breaks at the second run's start follow the first run's own at the joint.
        if (s.caretChar == 0 && s.caretSegment >= 0)
            s.caretSegment += ownBreaks;
        s.caretRun = a;
        s.caretChar += shift;
    } else if (caretBeforeBreaks) {
        s.caretSegment = ownBreaks;
    }
    RemoveRun(b);
}

// Returns the index at which a new run has to go in to stand at the caret. At the start or end of
// the run nothing is cut. A bound run cannot be cut, so its caret position 0 or 1 decides the
// side.
int CDrawText::SplitAtCaret(CDrawString* caret)
{
    CTextSelection& s = Selection();
    if (caret->IsAtStart(s.caretChar, s.caretSegment) || (Bound(caret) && s.caretChar == 0))
        return IndexOfRun(caret);
    if (Bound(caret) || caret->IsAtEnd(s.caretChar, s.caretSegment, TRUE))
        return IndexOfRun(caret) + 1;
    const int at = IndexOfRun(caret);
    // Both halves are made while the run still exists. After RemoveRun the caret may no longer
    // refer to a run of the text, so the callers must set it again, as InsertRunAt and InsertRuns
    // do.
    CDrawString* left = caret->Left(s.caretChar, s.caretSegment);
    CDrawString* right = caret->Right(s.caretChar, s.caretSegment);
    RemoveRun(caret);
    InsertRunObject(at, left);
    // An empty right half is dropped, so that no run without content gets into the text.
    if (right && !right->IsEmpty())
        InsertRunObject(at + 1, right);
    else
        delete right;
    return at + 1;
}

// Puts the run in as a run of its own, without joining it to a neighbour. The text takes the run
// over.
void CDrawText::InsertRunAt(CDrawString* run)
{
    CTextSelection& s = Selection();
    CDrawString* caret = (s.caretRun && IndexOfRun(s.caretRun) >= 0) ? s.caretRun : nullptr;
    const int count = GetRunCount();
    int index;
    // Appending also covers a caret that stands in another text or in no run at all.
    if (count == 0 || !caret || (caret == GetRunAt(count - 1) && caret->IsAtEnd(s.caretChar, s.caretSegment, TRUE))) {
        index = count;
    } else {
        index = SplitAtCaret(caret);
    }
    InsertRunObject(index, run);
    // The caret goes behind the new run. This is also needed because SplitAtCaret may have removed
    // the run it stood in.
    s.caretRun = run;
    s.caretChar = Bound(run) ? 1 : run->GetText().GetLength();
    s.caretSegment = -1;
}

// The run is taken over on every path: deleted when empty, deleted after its content was copied
// into the caret's run, or put into the text. Callers must not use it afterwards.
void CDrawText::InsertRunAtCaret(CDrawString* run)
{
    // A run without characters is still kept when it has more than one line, since it then carries
    // a line break.
    if (!run || (run->GetText().IsEmpty() && !Bound(run) && run->GetLineCount() <= 1)) {
        delete run;
        return;
    }
    SaveCaret();
    CTextSelection& s = Selection();
    CDrawString* caret = (s.caretRun && IndexOfRun(s.caretRun) >= 0) ? s.caretRun : nullptr;
    // Text in the same font is put into the caret's run, which avoids a row of small runs. While a
    // string is added through the Strings collection this is switched off, so that the new item
    // stays a run of its own.
    if (!IsEmpty() && caret && SameFont(caret, run) && !Bound(caret) && !Bound(run) && !m_bAddingThroughStrings) {
        // A caret that stood before a break stays before it, past the text put in.
        const BOOL beforeBreak = s.caretSegment >= 0;
        const LONG broughtAtEnd = run->CountBreaksAt(run->GetText().GetLength());
        caret->InsertRun(s.caretChar, s.caretSegment, *run);
        s.caretChar += run->GetText().GetLength();
        // Breaks at the end of the inserted text now share the caret's index and come first.
        // Inserting "xy" at (1, 0) gives (3, 0); if "xy" ends with one break, the result is (3,
        // 1), still in front of the old break.
        s.caretSegment = beforeBreak ? broughtAtEnd : -1;
        delete run;
        return;
    }
    InsertRunAt(run);
}

// What remains of the first and last run is cut out as new runs, the touched runs are removed, and
// the remains are put back and joined. Returns FALSE without changing the text when nothing is
// selected or the range does not fit the runs.
BOOL CDrawText::DeleteSelection()
{
    if (!HasSelection())
        return FALSE;
    CTextSelection& s = Selection();
    // The first run's font is kept as the caret font, because the deletion may leave no run from
    // which new text could take one.
    if (GetRunCount()) {
        delete m_pCaretFont;
        m_pCaretFont = GetRunAt(0)->GetFont() ? new QnFont(*GetRunAt(0)->GetFont()) : nullptr;
    }
    // A range whose runs are no longer in this text, or stand in the wrong order, is dropped
    // instead of being used as indexes.
    int si = IndexOfRun(s.start.run), ei = IndexOfRun(s.end.run);
    if (si < 0 || ei < 0 || si > ei) {
        ClearSelection();
        return FALSE;
    }
    // Local copies are used from here on, because the runs they name are removed below and the
    // shared range can be cleared by ForgetRun.
    const CTextPosition start = s.start, end = s.end;
    CDrawString* head = nullptr; // what stays of the start run
    CDrawString* tail = nullptr; // what stays of the end run
    // A bound run is one character: a range that only touches its far side leaves it whole.
    if (si == ei) {
        // Within one bound run a range that is not collapsed covers its single character, so
        // nothing stays of it.
        if (!Bound(start.run)) {
            CDrawString* left = start.run->Left(start.position, start.ordinal);
            CDrawString* right = start.run->Right(end.position, end.ordinal);
            head = left;
            tail = right;
        }
    } else {
        if (!Bound(start.run))
            head = start.run->Left(start.position, start.ordinal);
        else if (start.position >= 1)
            head = new CDrawString(*start.run);
        if (!Bound(end.run))
            tail = end.run->Right(end.position, end.ordinal);
        else if (end.position == 0)
            tail = new CDrawString(*end.run);
    }
    // Going backwards keeps the indexes of the runs still to be removed valid. The remains were
    // made beforehand, as they are read from these runs.
    for (int i = ei; i >= si; --i)
        RemoveRun(GetRunAt(i));
    // From here on, at is the index where the next piece goes in. Once the head is in, it points
    // just behind it, which is where the tail belongs.
    int at = si;
    CDrawString* caretRun = nullptr;
    LONG caretChar = 0;
    if (head && !head->IsEmpty()) {
        InsertRunObject(at++, head);
        caretRun = head;
        caretChar = Bound(head) ? 1 : head->GetText().GetLength();
    } else {
        delete head;
    }
    LONG caretSegment = -1;
    // The caret stands at the end of the head if there is one, otherwise at the start of the tail.
    if (tail && !tail->IsEmpty()) {
        InsertRunObject(at, tail);
        if (!caretRun) {
            caretRun = tail;
            // Before the breaks the rest starts with, not after them.
            if (!Bound(tail))
                tail->GetStart(caretChar, caretSegment);
        }
    } else {
        delete tail;
    }
    // Nothing is left of the runs the range touched: the caret stands where the cut was, at the
    // end of the run before it, else at the start of the run after it.
    if (!caretRun && at > 0) {
        caretRun = GetRunAt(at - 1);
        caretChar = Bound(caretRun) ? 1 : caretRun->GetText().GetLength();
    } else if (!caretRun) {
        caretRun = GetRunAt(at);
        if (caretRun && !Bound(caretRun))
            caretRun->GetStart(caretChar, caretSegment);
    }
    s.caretRun = caretRun;
    s.caretChar = caretChar;
    s.caretSegment = caretSegment;
    // Joins the two sides of the cut when their fonts allow it. Deleting positions 2 to 4 of
    // "abcde" leaves the head "a" and the tail "e", which become one run "ae" with the caret at
    // index 1.
    if (caretRun && at > 0)
        MergeAdjacent(at - 1);
    Recalc();
    s.owner = this;
    // The range collapses onto the caret after the merge, which may have moved it. The owner is
    // set before UpdateCaret, which does nothing for a text that is not the owner.
    s.start = s.end = CTextPosition{s.caretRun, s.caretChar, s.caretSegment};
    UpdateCaret();
    SetDocModified();
    return TRUE;
}

// With nothing selected the deletion does nothing and the text is put in at the caret.
void CDrawText::ReplaceSelection(const CString& text)
{
    auto* run = new CDrawString(m_pDocument, this, GetCurrentFont(), CString(), nullptr);
    run->SetValueText(text);
    DeleteSelection();
    CTextSelection& s = Selection();
    CDrawString* caret = (s.caretRun && IndexOfRun(s.caretRun) >= 0) ? s.caretRun : nullptr;
    // A selection that covered the whole text leaves no run for a caret: the new characters
    // then become the text, in the font the deletion kept of its first run.
    if (!caret && GetRunCount() != 0) {
        delete run;
        return;
    }
    QnFont* font = caret ? caret->GetFont() : GetCurrentFont();
    // At the start of a run the new text continues the run before it, so it takes that run's font.
    // In front of the first run the insertion font is used.
    if (caret && caret->IsAtStart(s.caretChar, s.caretSegment)) {
        const int i = IndexOfRun(caret);
        font = i > 0 ? GetRunAt(i - 1)->GetFont() : GetInsertionFont();
    }
    if (font)
        run->SetFont(font);
    UnderAutomation([&] {
        InsertRunAtCaret(run);
        if (IsFitToFrame())
            SetFitPending(TRUE);
        Recalc();
        UpdateCaret();
    });
}

// Removes nothing itself: the text is appended as one run. The callers here empty the text first,
// or call it when there are no runs.
void CDrawText::ReplaceAll(const CString& text)
{
    auto* run = new CDrawString(m_pDocument, this, GetCurrentFont(), text, nullptr);
    AppendRun(run);
    Recalc();
    UpdateCaret();
}

void CDrawText::SetSingleText(const CString& text)
{
    if (GetRunCount()) {
        // The first run is kept, and with it its font. The others are removed from the back, so
        // index 0 stays the same run throughout.
        while (GetRunCount() > 1)
            RemoveRun(GetRunAt(GetRunCount() - 1));
        GetRunAt(0)->SetValueText(text);
        Recalc();
    } else {
        ReplaceAll(text);
    }
    // A text set this way does not count as edited. The flag is cleared last, after the changes
    // above.
    m_bTextFlags &= BYTE(~kTextEdited);
}

// Leaves the caret behind the variable, whereas InsertString with a slot puts it back in front.
// InsertRunAt is used directly because a bound run is not joined to others anyway.
void CDrawText::InsertVariableRun(CVariableField* slot)
{
    if (IsLocked() || !slot)
        return;
    if (HasSelection())
        DeleteSelection();
    // The font is read after the deletion, so a text that was selected completely uses the font
    // DeleteSelection kept.
    auto* run = new CDrawString(m_pDocument, this, GetCurrentFont(), CString(), slot);
    InsertRunAt(run);
    Recalc();
    UpdateCaret();
    m_bTextFlags |= kTextEdited;
    SetDocModified();
}

// Gives the selected part of run i as a new run that the caller owns, or null when nothing of it
// is selected. The indexes si and ei are those of the runs holding the start and the end of the
// range.
CDrawString* CDrawText::SelectedPart(int i, int si, int ei) const
{
    const CTextSelection& s = const_cast<CDrawText*>(this)->Selection();
    CDrawString* run = GetRunAt(i);
    if (!run)
        return nullptr;
    CDrawString* part;
    if (Bound(run)) {
        // A bound run goes whole, unless the range only touches its far side.
        if ((i == si && si != ei && s.start.position >= 1) || (i == ei && si != ei && s.end.position == 0))
            return nullptr;
        part = new CDrawString(*run);
    } else if (si == ei)
        part = run->Middle(s.start.position, s.start.ordinal, s.end.position, s.end.ordinal);
    else if (i == si)
        part = run->Right(s.start.position, s.start.ordinal);
    else if (i == ei)
        part = run->Left(s.end.position, s.end.ordinal);
    else
        part = new CDrawString(*run);
    // A range that ends exactly on a joint yields an empty part there, which is dropped.
    if (part && part->IsEmpty()) {
        delete part;
        return nullptr;
    }
    return part;
}

// The parts are added to the list and belong to the caller, who must put them into a text or
// delete them. The text itself is not changed.
BOOL CDrawText::CopySelectedRuns(std::vector<CDrawString*>& list)
{
    if (!HasSelection())
        return FALSE;
    CTextSelection& s = Selection();
    const int si = IndexOfRun(s.start.run), ei = IndexOfRun(s.end.run);
    if (si < 0 || ei < si)
        return FALSE;
    for (int i = si; i <= ei; ++i)
        if (CDrawString* part = SelectedPart(i, si, ei))
            list.push_back(part);
    return !list.empty();
}

// Gives the text's own runs, not copies, so the caller must not delete them. Without a selection
// all runs are returned.
std::vector<CDrawString*> CDrawText::SelectedRuns() const
{
    std::vector<CDrawString*> runs;
    if (!HasSelection()) {
        for (int i = 0; i < GetRunCount(); ++i)
            runs.push_back(GetRunAt(i));
        return runs;
    }
    const CTextSelection& s = const_cast<CDrawText*>(this)->Selection();
    const int si = IndexOfRun(s.start.run), ei = IndexOfRun(s.end.run);
    // The part is built merely to learn whether anything of the run is selected, by the same rules
    // that copying uses, and is deleted at once. If the start run is not found, the loop does not
    // run.
    for (int i = std::max(si, 0); si >= 0 && i <= ei; ++i)
        if (CDrawString* part = SelectedPart(i, si, ei)) {
            delete part;
            runs.push_back(GetRunAt(i));
        }
    return runs;
}

namespace {

// A run's font changed by an attribute kind (see ApplyRunAttribute), through a changed copy
// that the run takes from the pool.
void ChangeRunFont(CDrawString* run, int kind, const void* value, BOOL merge)
{
    QnFont* f = run->GetFont();
    if (!f)
        return;
    QnFont copy(*f);
    copy.SetOwner(f->GetOwner());
    // The kind decides what value points to: a COLORREF for 4 and 5, a LONG for 6 and a LOGFONTW
    // for 7. Kinds 0 to 3 do not read it, and an unknown kind leaves the font unchanged.
    switch (kind) {
    case 0: copy.GrowSize(0); break;
    case 1: copy.ShrinkSize(0); break;
    case 2: copy.WidthRatioUp(); break;
    case 3: copy.WidthRatioDown(); break;
    case 4: copy.SetForeColor(*static_cast<const COLORREF*>(value)); break;
    case 5: copy.SetBackColor(*static_cast<const COLORREF*>(value)); break;
    case 6: copy.SetBackMode(*static_cast<const LONG*>(value)); break;
    case 7: {
        LOGFONTW lf = *static_cast<const LOGFONTW*>(value);
        if (!merge) {
            // The size is set first, because SetLogFont below is passed the cell height that
            // results from it.
            copy.SetSize(lf.lfHeight, TRUE);
            copy.SetLogFont(&lf, copy.GetCellHeight(), copy.GetWidth(), TRUE);
        } else {
            LOGFONTW own;
            // When merging, the font's own record is the base, and only fields with a known value
            // replace it. An empty face name, -1 and 0xFF mark a field that stays as it is, so
            // runs that differ in it keep their difference.
            copy.BuildLogFont(&own, FALSE);
            if (lf.lfFaceName[0])
                std::copy(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), own.lfFaceName);
            if (lf.lfWeight != -1) own.lfWeight = lf.lfWeight;
            if (lf.lfItalic != 0xFF) own.lfItalic = lf.lfItalic;
            if (lf.lfUnderline != 0xFF) own.lfUnderline = lf.lfUnderline;
            if (lf.lfStrikeOut != 0xFF) own.lfStrikeOut = lf.lfStrikeOut;
            if (lf.lfCharSet != 0xFF) own.lfCharSet = lf.lfCharSet;
            if (lf.lfWidth != -1) own.lfWidth = lf.lfWidth;
            if (lf.lfHeight != -1)
                copy.SetSize(lf.lfHeight, TRUE);
            copy.SetLogFont(&own, copy.GetCellHeight(), copy.GetWidth(), TRUE);
        }
        break;
    }
    default: return;
    }
    run->SetFont(&copy);
}

} // namespace

// The inverse of PositionOf. In the runs "abc" and "de", the caret (1, -1) of the second run is
// position 3 + 1 + 1 = 5. A run that is not in this text gives 0, which is no valid position.
LONG CDrawText::NumberOf(const CTextPosition& p) const
{
    LONG before = 0;
    for (int i = 0; i < GetRunCount(); ++i) {
        CDrawString* run = GetRunAt(i);
        if (run == p.run)
            return before + UnitsBefore(run, p.position, p.ordinal) + 1;
        before += UnitsOf(run);
    }
    return 0;
}

void CDrawText::ApplyRunAttribute(int kind, const void* value, BOOL merge)
{
    m_bBusyApplying = TRUE;
    // Lowers the busy flag on every way out, including the early return for a locked or empty
    // text.
    struct Drop {
        BOOL& flag;
        ~Drop() { flag = FALSE; }
    } drop{m_bBusyApplying};
    if (IsLocked() || GetRunCount() == 0)
        return;
    CTextSelection& s = Selection();
    // Read before SelectAll, which makes this text the owner.
    CDrawText* const previousOwner = s.owner;
    const BOOL hadSelection = HasSelection();
    // Nothing selected: the change is made to the whole text.
    if (!hadSelection)
        SelectAll();
    // The selection as automation positions: changing fonts keeps every character in place.
    const LONG from = NumberOf(s.start), to = NumberOf(s.end);
    // The selected parts are cut out, changed and put back where they were; they keep their
    // own fonts while the busy flag is up.
    std::vector<CDrawString*> parts;
    // DeleteSelection leaves the caret at the cut, and that is where InsertRuns puts the changed
    // parts. If the whole text was cut out, there is no run left and they are appended.
    if (CopySelectedRuns(parts)) {
        DeleteSelection();
        for (CDrawString* part : parts)
            ChangeRunFont(part, kind, value, merge);
        InsertRuns(parts);
    }
    // The cutting and joining above replaces run objects, so the old ends of the range cannot be
    // used again. They are looked up anew from the automation positions.
    CTextPosition a, b;
    if (hadSelection && from > 0 && PositionOf(from, &a) && PositionOf(to, &b)) {
        s.owner = this;
        s.start = a;
        s.end = b;
        s.caretRun = a.run;
        s.caretChar = a.position;
        s.caretSegment = a.ordinal;
    } else {
        // The selection made just for this change is undone. The former owner is put back after
        // ClearSelection, which sets it to null.
        ClearSelection();
        s.owner = previousOwner;
    }
    Recalc();
    UpdateCaret();
    SetDocModified();
}

LONG CDrawText::GetBackMode()
{
    if (GetRunCount() == 0)
        return 0;
    // The value -1 means that no run has been read yet. Runs with modes 1 and 1 give 1, runs with
    // 1 and 2 give 0; a run without a font counts as 0.
    LONG mode = -1;
    for (CDrawString* run : SelectedRuns()) {
        const LONG m = run->GetFont() ? run->GetFont()->GetBackMode() : 0;
        if (mode == -1)
            mode = m;
        else if (mode != m)
            return 0;
    }
    return mode < 0 ? 0 : mode;
}

// The result is in the record; the return value is 0 in any case.
LONG CDrawText::GetCommonFont(LOGFONTW* record, BYTE* first)
{
    ReadCommonFont(record, first);
    return 0;
}

// Folds the fonts of the selected runs into one record. The font itself is returned when just one
// run is covered, or for an empty text the caret font; with several runs the result is null, even
// if their fonts are equal.
QnFont* CDrawText::ReadCommonFont(LOGFONTW* record, BYTE* first)
{
    // Without a flag from the caller, this text counts as the first object whose font is read.
    BOOL wasFirst = first ? *first : 1;
    LOGFONTW before{};
    // Kept before the base class gets the same record, so that the merge starts from what the
    // caller passed in.
    if (record)
        before = *record;
    CDrawObject::GetCommonFont(record, first);
    auto merge = [&](const QnFont* font) {
        if (!record || !font)
            return;
        LOGFONTW own;
        font->BuildLogFont(&own, FALSE);
        own.lfHeight = font->GetCharHeight();
        MergeFontChoice(record, before, own, wasFirst);
        // The merged record becomes the base for the next run, so each font is compared with the
        // result of those before it.
        before = *record;
        wasFirst = FALSE;
    };
    if (GetRunCount() == 0 && !HasSelection()) {
        QnFont* caret = GetCaretFont();
        merge(caret);
        return caret;
    }
    // The selected runs in turn, all of them when nothing is selected.
    const std::vector<CDrawString*> runs = SelectedRuns();
    for (CDrawString* run : runs)
        merge(run->GetFont());
    return runs.size() == 1 ? runs.front()->GetFont() : nullptr;
}

void CDrawText::SetCommonFont(const LOGFONTW* record, DWORD merge)
{
    if (!record)
        return;
    m_bCaretFontInUse = FALSE;
    // A text without runs has nothing to apply the font to, so it goes to the caret font and is
    // marked as in use.
    if (GetRunCount() == 0 && !HasSelection()) {
        QnFont* caret = GetCaretFont();
        if (!caret)
            return;
        QnFont copy(*caret);
        copy.SetOwner(caret->GetOwner());
        LOGFONTW lf = *record;
        copy.SetSize(lf.lfHeight, TRUE);
        copy.SetLogFont(&lf, copy.GetCellHeight(), copy.GetWidth(), TRUE);
        *m_pCaretFont = copy;
        m_bCaretFontInUse = TRUE;
        Recalc();
        UpdateCaret();
        return;
    }
    // Kind 7 is the font record case of ChangeRunFont, where merge decides whether unknown fields
    // are skipped.
    UnderAutomation([&] { ApplyRunAttribute(7, record, merge); });
}

CString CDrawText::GetValue() const { return m_pRuns->GetText(); }

// The common path for strings, line breaks and variables. With a slot the run is bound and the
// text is not used. Nothing selected is replaced: the range is just cleared.
void CDrawText::InsertString(const CString& text, LONG position, LPDISPATCH font, CVariableField* slot)
{
    if (IsLocked())
        return;
    // The client's font object is read before anything changes: reading it calls the client,
    // which may delete this text meanwhile, and then nothing is inserted.
    BOOL fontRead = FALSE;
    LOGFONTW lf{};
    LONG h = 0;
    if (font) {
        // This local copy outlives the text object. If reading the font deletes the text, no
        // member may be touched any more, so the pointer is tested through the copy.
        const std::shared_ptr<CDrawText*> alive = m_pAlive;
        QnPrinter* printer = GetPrinter();
        CIFontEx temporary;
        // Only a font object brings a font: any other object would bring an empty face and size.
        if (CIFontEx::IsFontDispatch(font) && *alive && temporary.SetFromDispatch(font, printer)) {
            fontRead = TRUE;
            lf = temporary.GetLogFont();
            // When the object gives no height, it is computed from the size, a currency value
            // scaled by 10000. A size of 12 is stored as 120000 and gives 423.33, cut to 423.
            h = temporary.GetHeight() ? temporary.GetHeight()
                                      : LONG(double(temporary.GetSize().int64) * 0.003527777777777778);
        }
        if (!*alive)
            return;
    }
    auto* run = new CDrawString(m_pDocument, this, GetInsertionFont(), CString(), slot);
    if (!slot)
        run->SetValueText(text);
    BOOL fontApplied = FALSE;
    if (fontRead) {
        if (QnFont* base = GetInsertionFont()) {
            QnFont copy(*base);
            copy.SetOwner(base->GetOwner());
            copy.SetLogFont(&lf, h, 0, TRUE);
            copy.SetSize(h, TRUE);
            run->SetFont(&copy);
            fontApplied = TRUE;
        }
    }
    // Clearing the range leaves the caret in place. A position of 0 or one beyond the end then
    // inserts at the old caret, or at the end if that caret is not in this text.
    ClearSelection();
    CDrawString* caret =
        position == GetTextLength() + 1 ? SetCaretToEnd() : SetCaretToPosition(position);
    // A variable goes in before the caret: the caret is placed again where it was (its
    // automation position), so that it stands before the variable afterwards. A caret that is
    // not in this text appends, at the end.
    LONG caretBefore = 0;
    if (slot) {
        const CTextSelection& s = Selection();
        caretBefore = s.caretRun && IndexOfRun(s.caretRun) >= 0 ? NumberOf({s.caretRun, s.caretChar, s.caretSegment})
                                                                : GetTextLength() + 1;
    }
    // Without a font from the client the run takes that of the caret's run. Equal fonts are also
    // what lets InsertRunAtCaret put the text into that run.
    if (!fontApplied) {
        QnFont* f = caret ? caret->GetFont() : GetInsertionFont();
        if (f)
            run->SetFont(f);
    }
    // ClearSelection removed the owner, and UpdateCaret below does nothing unless this text is the
    // owner.
    Selection().owner = this;
    UnderAutomation([&] {
        InsertRunAtCaret(run);
        if (IsFitToFrame())
            SetFitPending(TRUE);
        Recalc();
        if (slot)
            SetCaretToPosition(caretBefore);
        UpdateCaret();
    });
    SetDocModified();
}

// Puts the runs in at the caret and takes them over; the list is emptied because they then belong
// to the text.
void CDrawText::InsertRuns(std::vector<CDrawString*>& list)
{
    if (IsLocked() || list.empty())
        return;
    CTextSelection& s = Selection();
    CDrawString* caret = (s.caretRun && IndexOfRun(s.caretRun) >= 0) ? s.caretRun : nullptr;
    if (GetRunCount() == 0 || !caret) {
        for (CDrawString* run : list)
            AppendRun(run);
        SetCaretToEnd();
    } else {
        // Inserted runs take the current font, except while ApplyRunAttribute is putting back runs
        // whose fonts it has just changed. A copy is needed because SplitAtCaret may remove the
        // run the font was read from.
        std::unique_ptr<QnFont> font = CopyOfFont(m_bBusyApplying ? nullptr : GetCurrentFont());
        int index = SplitAtCaret(caret);
        const int first = index;
        for (CDrawString* run : list) {
            if (font)
                run->SetFont(font.get());
            InsertRunObject(index++, run);
        }
        CDrawString* last = list.back();
        // Set before the joining below, because MergeAdjacent moves the caret along when it
        // removes the run it stands in.
        s.caretRun = last;
        s.caretChar = Bound(last) ? 1 : last->GetText().GetLength();
        s.caretSegment = -1;
        // The parts put in join their neighbours where the fonts are equal.
        MergeAdjacent(index - 1);
        // The rear joint is done first: joining there removes a run further back, so first still
        // names the first run put in.
        if (first > 0)
            MergeAdjacent(first - 1);
    }
    list.clear();
    Recalc();
    UpdateCaret();
    m_bTextFlags |= kTextEdited;
}

// Works on copies, so the other text stays as it is. The copies take this text's current font in
// InsertRuns, but keep their own when there is no caret run to insert at.
void CDrawText::InsertTextObjectAt(CDrawText* other, LONG position)
{
    if (!other || IsLocked())
        return;
    std::vector<CDrawString*> copies;
    for (int i = 0; i < other->GetRunCount(); ++i) {
        auto* copy = new CDrawString(*other->GetRunAt(i));
        // A run copied from a text of another document must not depend on that document, which
        // may close first: a variable of it is dropped (the run keeps the text it shows) and the
        // font joins this document's pool.
        if (CVariableField* slot = copy->GetSlot(); slot && slot->GetDocument() != m_pDocument)
            copy->CDrawVariable::SetVariable(nullptr, TRUE);
        // The slot is compared with this document above before the copy is moved over to it.
        copy->SetDocument(m_pDocument);
        copy->SetParent(this);
        copies.push_back(copy);
    }
    ClearSelection();
    if (position == GetTextLength() + 1)
        SetCaretToEnd();
    else
        SetCaretToPosition(position);
    UnderAutomation([&] { InsertRuns(copies); });
}

// ---------------------------------------------------------------- automation members

LPDISPATCH CDrawText::AutoGetFont()
{
    LOGFONTW lf;
    QnFont* f = ReadCommonFont(&lf, nullptr);
    // Several runs in differing fonts: the object reads the first of them, so that a change
    // made through it carries known values only.
    if (!f) {
        const std::vector<CDrawString*> runs = SelectedRuns();
        f = runs.empty() ? nullptr : runs.front()->GetFont();
    }
    // The text's one font object is loaded anew with the current values on each read that finds a
    // font.
    if (f)
        m_pFontObject->LoadFromValues(&f->GetLogFont(), f->GetWidthRatio(), f->GetHorizontalMultiplier(),
                                      f->GetVerticalMultiplier(), f->GetCharHeight());
    return m_pFontObject->GetDispatch();
}

// TakeClientFont does the reading and the applying. An automation error is recorded when the
// argument turns out not to be a font.
void CDrawText::AutoSetFont(LPDISPATCH font)
{
    if (IsLocked())
        return;
    if (m_pFontObject->TakeClientFont(font, GetPrinter(), m_pDocument, this) == CIFontEx::kNotAFont)
        RecordError(kErrorFontObject);
}

BSTR CDrawText::AutoGetValue()
{
    const CString v = GetValue();
    // Passing the length keeps characters behind an embedded null. The caller gets ownership of
    // the string, as usual for a returned BSTR.
    return SysAllocStringLen(v.GetString(), UINT(v.GetLength()));
}

void CDrawText::AutoPutValue(BSTR value)
{
    if (value)
        AutoSetValue(value);
}

void CDrawText::AutoSetValue(LPCTSTR value)
{
    if (IsLocked() || !value)
        return;
    // The first run is deleted below, so its font is copied while it still exists. The override
    // points to this local copy and has to be reset before the method returns.
    std::unique_ptr<QnFont> keep = CopyOfFont(GetRunCount() ? GetRunAt(0)->GetFont() : nullptr);
    m_pInsertionOverride = keep.get();
    SelectAll();
    DeleteSelection();
    UnderAutomation([&] { ReplaceAll(CString(value)); });
    m_pInsertionOverride = nullptr;
    SetDocModified();
}

BOOL CDrawText::AutoGetWordWrap() { return IsWordWrap(); }
void CDrawText::AutoSetWordWrap(BOOL b)
{
    UnderAutomation([&] { SetWordWrap(b); });
}

BOOL CDrawText::AutoGetWordHyphenation() { return IsHyphenation(); }
void CDrawText::AutoSetWordHyphenation(BOOL b)
{
    // Hyphenation can be changed only while word wrap is on; otherwise the call has no effect.
    if (IsLocked() || !IsWordWrap())
        return;
    SettleLayout();
    const BOOL before = IsHyphenation();
    // The stored flag is inverted: a set bit means no hyphenation. The layout is redone only when
    // the setting really changed.
    UnderAutomation([&] {
        if (b)
            m_bTextFlags &= BYTE(~kTextNoHyphenation);
        else
            m_bTextFlags |= kTextNoHyphenation;
        if (before != IsHyphenation())
            RelayoutIfLabel();
    });
}

BOOL CDrawText::AutoGetFitToFrame() { return IsFitToFrame(); }
void CDrawText::AutoSetFitToFrame(BOOL b)
{
    if (IsLocked())
        return;
    UnderAutomation([&] {
        // The state is read back after setting it, and a fit is marked as pending before the
        // recalculation.
        SetFitToFrame(b);
        if (IsFitToFrame())
            SetFitPending(TRUE);
        Recalc();
    });
}

short CDrawText::AutoGetAlignment() { return m_bAlignment; }
void CDrawText::AutoSetAlignment(short a)
{
    // Values outside 0 to 3 are ignored, which also keeps the conversion to BYTE from changing the
    // number.
    if (a >= 0 && a <= 3)
        SetAlignment(BYTE(a));
}

// Gives an empty string unless the text consists of a single variable run.
BSTR CDrawText::AutoGetVariableName()
{
    CString name;
    if (m_pRuns->IsSingleVariableRun())
        if (CVariableField* slot = m_pRuns->GetSingleVariable())
            if (CVariableObject* variable = slot->GetVariable())
                name = variable->GetNameCopy();
    return SysAllocStringLen(name.GetString(), UINT(name.GetLength()));
}

void CDrawText::AutoSetVariableName(LPCTSTR name)
{
    if (IsLocked() || !m_pDocument)
        return;
    // If no variable is found for the name, a null slot goes on to SetVariableSlot, and the text
    // becomes plain text with the value it shows.
    SetVariableSlot(m_pDocument->FindVariable(CString(name ? name : u"")));
}

// A slot replaces the whole content with one bound run. In both cases what is still needed, the
// value or the first run's font, is copied before the runs are deleted.
void CDrawText::SetVariableSlot(CVariableField* slot)
{
    if (IsLocked())
        return;
    if (!slot) {
        // No variable: the text becomes plain text holding its current value.
        const CString value = GetValue();
        SelectAll();
        DeleteSelection();
        UnderAutomation([&] { ReplaceAll(value); });
        return;
    }
    std::unique_ptr<QnFont> keep = CopyOfFont(GetRunCount() ? GetRunAt(0)->GetFont() : nullptr);
    m_pInsertionOverride = keep.get();
    DeleteAllRuns();
    UnderAutomation([&] { InsertVariableRun(slot); });
    m_pInsertionOverride = nullptr;
}

LPDISPATCH CDrawText::AutoGetVariableObject()
{
    // A text that mixes a variable with other runs has no single variable to give, so the result
    // is null.
    if (GetRunCount() != 1)
        return nullptr;
    CVariableField* slot = GetRunAt(0)->GetSlot();
    CVariableObject* variable = slot ? slot->GetVariable() : nullptr;
    return variable ? variable->GetIDispatch(TRUE) : nullptr;
}

void CDrawText::AutoSetVariableObject(LPDISPATCH object)
{
    if (IsLocked())
        return;
    // A null object has the same effect as a name that is not found: the variable is dropped and
    // its value stays as text.
    if (!object) {
        SetVariableSlot(nullptr);
        return;
    }
    // Any other object than a variable of this document changes nothing.
    if (CVariableField* slot = CVariableObject::SlotIn(m_pDocument, object))
        SetVariableSlot(slot);
}

void CDrawText::AutoInsertVariable(LPDISPATCH variable, const VARIANT& position, const VARIANT& font)
{
    // An omitted position becomes 0, so the variable goes in at the current caret. The lock is
    // checked in InsertString.
    if (CVariableField* slot = CVariableObject::SlotIn(m_pDocument, variable))
        InsertString(CString(), LongOf(position), DispatchOf(font), slot);
}

void CDrawText::AutoAppendVariable(LPDISPATCH variable, const VARIANT& font)
{
    ClearSelection();
    if (CVariableField* slot = CVariableObject::SlotIn(m_pDocument, variable))
        InsertString(CString(), GetTextLength() + 1, DispatchOf(font), slot);
}

LPDISPATCH CDrawText::AutoGetSelText() { return m_pRange ? m_pRange->GetIDispatch(TRUE) : nullptr; }

LPDISPATCH CDrawText::AutoGetStrings()
{
    auto* strings = new CTypedCollection(this, RUNTIME_CLASS(CDrawString), 0, IID_ITextStrings);
    // A new object already has one reference, and FALSE hands that one to the client. Adding
    // another would keep the collection alive for good.
    return strings->GetIDispatch(FALSE);
}

void CDrawText::GetItems(std::vector<CCmdTarget*>& out)
{
    for (int i = 0; i < GetRunCount(); ++i)
        out.push_back(GetRunAt(i));
}

LPDISPATCH CDrawText::AddItem(short, const VARIANT& text)
{
    CDrawString* last = AddThroughStrings(marlo::automation::OptionalString(text, CString()));
    // The run belongs to the text, so the client gets a reference of its own through TRUE.
    return last ? last->GetIDispatch(TRUE) : nullptr;
}

void CDrawText::RemoveItem(CCmdTarget* run)
{
    // The run is looked up by address and turned into the 1-based index that RemoveThroughStrings
    // expects. A run that is not in this text is ignored.
    for (int i = 0; i < GetRunCount(); ++i)
        if (GetRunAt(i) == run) {
            RemoveThroughStrings(i + 1);
            return;
        }
}

LPDISPATCH CDrawText::GetParentDispatch() { return m_pDocument ? m_pDocument->GetDocumentDispatch() : nullptr; }

// The caller owns the new text, which in turn takes over the copied parts. Without a selection the
// result is null.
CDrawText* CDrawText::CopySelection()
{
    std::vector<CDrawString*> parts;
    if (!CopySelectedRuns(parts))
        return nullptr;
    auto* copy = new CDrawText(m_pDocument, TRUE);
    for (CDrawString* part : parts)
        copy->AppendRun(part);
    return copy;
}

CDrawString* CDrawText::AddThroughStrings(const CString& text)
{
    if (IsLocked())
        return nullptr;
    // The flag keeps InsertRunAtCaret from putting the string into the last run, so that it can be
    // returned as a separate item.
    m_bAddingThroughStrings = TRUE;
    InsertString(text, GetTextLength() + 1, nullptr);
    m_bAddingThroughStrings = FALSE;
    return GetRunCount() ? GetRunAt(GetRunCount() - 1) : nullptr;
}

void CDrawText::RemoveThroughStrings(int index)
{
    // The index counts from 1, as in the collection, while GetRunAt counts from 0.
    if (IsLocked() || index < 1 || index > GetRunCount())
        return;
    RemoveRun(GetRunAt(index - 1));
    if (IsFitToFrame())
        SetFitPending(TRUE);
    Recalc();
    UpdateCaret();
    SetDocModified();
}

void CDrawText::AutoInsertString(LPCTSTR text, const VARIANT& position, const VARIANT& font)
{
    InsertString(CString(text ? text : u""), LongOf(position), DispatchOf(font));
}

void CDrawText::AutoInsertCRLF(const VARIANT& position, const VARIANT& font)
{
    // A line break takes the same path as a string, so the same rules for position and font apply.
    InsertString(CString(u"\n\r"), LongOf(position), DispatchOf(font));
}

void CDrawText::AutoAppendString(LPCTSTR text, const VARIANT& font)
{
    ClearSelection();
    // The position length + 1 makes InsertString place the caret at the very end, which also works
    // for a text without runs.
    InsertString(CString(text ? text : u""), GetTextLength() + 1, DispatchOf(font));
}

void CDrawText::AutoAppendCRLF(const VARIANT& font)
{
    ClearSelection();
    InsertString(CString(u"\n\r"), GetTextLength() + 1, DispatchOf(font));
}

void CDrawText::AutoInsertTextObject(LPDISPATCH object, const VARIANT& position)
{
    // The cast gives null for an object that is not a text, and the call then does nothing.
    // Inserting a text into itself is refused as well.
    auto* other = dynamic_cast<CDrawText*>(CCmdTarget::FromIDispatch(object));
    if (other && other != this)
        InsertTextObjectAt(other, LongOf(position));
}

void CDrawText::AutoAppendTextObject(LPDISPATCH object)
{
    ClearSelection();
    auto* other = dynamic_cast<CDrawText*>(CCmdTarget::FromIDispatch(object));
    if (other && other != this)
        InsertTextObjectAt(other, GetTextLength() + 1);
}

void CDrawText::AutoSelect(const VARIANT& start, const VARIANT& end) { Select(start, end); }
void CDrawText::AutoCopy() { SelectAll(); }
void CDrawText::AutoPaste(const VARIANT&) {}

long CDrawText::AutoGetLineSpacing() { return m_nLineSpacing; }
void CDrawText::AutoSetLineSpacing(long v)
{
    UnderAutomation([&] { SetLineSpacing(v); });
}
