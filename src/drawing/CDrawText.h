// CDrawText: the paragraph object of a label. A frame holding an ordered list of text runs
// (CDrawString), each one string in one shared font description, optionally showing a
// variable. The object owns its runs, the layout it computes (lines, line height, widths),
// the paragraph settings (alignment, line spacing, word wrap, hyphenation, fit to frame) and
// its Font automation object. It may also be the free human-readable text of a barcode,
// which then draws it.
//
// Layout (CDrawTextLayout.cpp): the runs are measured, broken into lines when word wrap is
// on, scaled to fill the frame when fit to frame is on, justified and placed; the frame is
// sized about the anchor point. Editing (CDrawTextEdit.cpp): automation clients replace the
// value, insert strings, variables and line breaks at character positions and work on a
// selection; one selection state is shared by all texts of the process.
//
// Lengths are hundredths of a millimetre along the text direction.
#pragma once
#include "automation/CTypedCollection.h"
#include "drawing/CDrawObject.h"
#include "drawing/CDrawString.h"
#include "drawing/TextLayout.h"

#include <memory>
#include <vector>

class CDrawBarcode;
class CDrawString;
class CDrawStringList;
class CIFontEx;
class COLERangeText;
class CVariableField;
class QnFont;

// Flags byte of a text.
enum : BYTE {
    kTextWordWrap = 0x01,
    kTextEdited = 0x02,
    kTextFitToFrame = 0x04,
    kTextFitPending = 0x08,
    kTextNoHyphenation = 0x10,
};

// A caret position: a run, a character index in it and the line record before it (-1 for
// the character itself).
struct CTextPosition {
    CDrawString* run = nullptr;
    LONG position = 0;
    LONG ordinal = -1;
    bool operator==(const CTextPosition& o) const { return run == o.run && position == o.position && ordinal == o.ordinal; }
    bool operator!=(const CTextPosition& o) const { return !(*this == o); }
};

// The selection state shared by every text of the process.
struct CTextSelection {
    POINT caretPoint{0, 0};
    LONG caretLine = 1;
    LONG caretChar = 0;
    LONG caretSegment = -1;
    CTextPosition start;
    CTextPosition end;
    LONG savedCaretLine = 1;
    ULONG savedLineCount = 1;
    CDrawString* caretRun = nullptr;
    class CDrawText* owner = nullptr;
};

class CDrawText : public CDrawObject, public ITextRunParent, public ITypedParent {
    DECLARE_SERIAL(CDrawText)
    DECLARE_DISPATCH_MAP()
public:
    // The Font member's error for a font it cannot read.
    static constexpr WORD kErrorFontObject = 1504;

    CDrawText();
    // A text without a document and a prototype flag FALSE is what the archive makes.
    explicit CDrawText(CLabelDoc* pDoc, BOOL bPrototype = FALSE);
    CDrawText(CLabelDoc* pDoc, const POINT* origin);
    ~CDrawText() override;

    void CopyFrom(CDrawText* source);
    void CopyAll(CDrawText* source);

    // ---- stored forms
    void Serialize(CArchive& ar) override;
    void LetGoOfLoaded(const std::unordered_set<const CObject*>& going) override;
    // Its runs; the barcode named as its owner belongs to the list.
    BOOL OwnsLoaded(const CObject* pOb) const override;
    void ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead) override;
    void LoadDefaults() override;
    void SaveDefaults() override;

    // ---- runs
    // The runs, laid out (their lines are read through them).
    CDrawStringList* GetRuns() const
    {
        SettleLayout();
        return m_pRuns;
    }
    int GetRunCount() const;
    CDrawString* GetRunAt(int index) const;
    int IndexOfRun(const CDrawString* run) const;
    // Appends a run owned by this text.
    void AppendRun(CDrawString* run);
    // Deletes every run (the shared selection lets go of them first).
    void DeleteAllRuns();
    QnFont* GetInsertionFont() const;
    void SetInsertionFontOverride(QnFont* font) { m_pInsertionOverride = font; }
    QnFont* GetCaretFont();
    BOOL IsCaretFontInUse() const { return m_bCaretFontInUse; }

    // ---- paragraph settings
    BYTE GetAlignment() const { return m_bAlignment; }
    void SetAlignment(BYTE alignment);
    LONG GetLineSpacing() const { return m_nLineSpacing; }
    BOOL SetLineSpacing(LONG percent);
    BOOL IsWordWrap() const { return (m_bTextFlags & kTextWordWrap) != 0; }
    void SetWordWrap(BOOL b);
    BOOL IsFitToFrame() const { return (m_bTextFlags & kTextFitToFrame) != 0; }
    void SetFitToFrame(BOOL b);
    BOOL IsFitPending() const { return (m_bTextFlags & kTextFitPending) != 0; }
    void SetFitPending(BOOL b);
    // What the runs ask of their paragraph.
    BOOL WrapsText() override { return IsWordWrap(); }
    BOOL FitsTextToFrame() override { return IsFitToFrame(); }
    void SetFitPending() override { SetFitPending(TRUE); }
    void ResetSelectionState() override;
    void SetWordHyphenation(BOOL b);
    BOOL IsHyphenation() const;
    BYTE GetTextFlags() const { return m_bTextFlags; }
    LONG GetTextWidth() const { return SettleLayout(), m_nTextWidth; }
    LONG GetMinimumWidth() const { return SettleLayout(), m_nMinWidth; }
    LONG GetLineHeight() const { return SettleLayout(), m_nLineHeight; }
    LONG GetMaxAscent() const { return SettleLayout(), m_nMaxAscent; }
    LONG GetMaxCharHeight() const { return SettleLayout(), m_nMaxCharHeight; }
    ULONG GetLineCount() const { return SettleLayout(), m_nLineCount; }
    void SetOwnerBarcode(CDrawBarcode* barcode) { m_pOwnerBarcode = barcode; }
    BOOL HasOwnerBarcode() const { return m_pOwnerBarcode != nullptr; }
    void SetAutomationChange(BOOL b) { m_bAutomationChange = b; }

    // ---- overrides of the drawing object
    BOOL HasVariable() override;
    BOOL EnsureSpecificBlock() override;
    void GetRect(RECT* out, BOOL bNormalised) const override;
    CString GetTypeName() const override { return CString(u"Text"); }
    LONG GetCommonFont(LOGFONTW* record, BYTE* first) override;
    void SetCommonFont(const LOGFONTW* record, DWORD merge) override;
    void Recalc() override;
    void SettleLayout() const override;
    void UpdateDerived(LONG flags) override;
    LONG UpdateFromVariable(LONG labelIndex, BOOL bForce) override;
    BOOL Draw(QnPrinter* printer, LONG labelIndex, const POINT* labelOffset, LONG pass, LONG flag) override;
    BOOL CanSetWidth() override { return IsWordWrap() || IsFitToFrame(); }
    COLORREF GetForeColor() override;
    void SetForeColor(COLORREF c) override;
    COLORREF GetBackColor() override;
    void SetBackColor(COLORREF c) override;
    LONG GetBackMode() override;
    void SetBackMode(LONG mode) override;
    BOOL SetWidth(LONG width) override;
    BOOL CanSetHeight() override { return IsFitToFrame(); }
    void Rotate(LONG angle, BOOL bForce, const POINT* pivot) override;
    void SetRect(const RECT* rect, BOOL bView = FALSE) override;
    BOOL IsEmpty() override;
    BOOL AcceptsRotation(LONG angle) override;
    void BuildSpecific(QnPrinter* printer, BOOL bFill) override;
    void ResizeSpecific() override;
    void AutoSetForeColor(COLORREF c) override;
    void AutoSetBackColor(COLORREF c) override;
    void SetBounds(LONG left, LONG top, LONG right, LONG bottom) override;
    LONG GetAutomationType() override { return 1; }

    // ---- layout (CDrawTextLayout.cpp)
    LONG GetLinePitch() const;
    LONG GetLineWidth(ULONG n);
    CDrawString* GetLineRun(ULONG n);
    LONG GetLineSegment(ULONG n, CDrawString* run);
    LONG GetLineOffset(ULONG n);
    void MeasureRuns();
    void WrapLines();
    LONG LongestWordWidth();
    void JustifyLines();
    void PositionLines();
    void PrepareRuns();
    void RecalcTextFrame(BOOL bRelayout);
    void FitTextWrapped(LONG width, LONG height, LONG frameWidth, LONG frameHeight);
    void FitTextUnwrapped(LONG width, LONG height, LONG frameWidth, LONG frameHeight);
    void ApplyFitScale(double k);
    // The widest line and the height of the laid-out text.
    LONG GetWidestLine();
    LONG GetTextHeight() const;

    // ---- editing (CDrawTextEdit.cpp)
    static void CreateTextStatics();
    static void DeleteTextStatics();
    static CTextSelection& Selection();
    BOOL HasSelection() const;
    void SelectAll();
    static void ClearSelection();
    void Select(const VARIANT& start, const VARIANT& end);
    BOOL PositionOf(LONG p, CTextPosition* out);
    // The automation position (from 1) of the character after a position of this text; 0
    // when the position's run is not one of this text's.
    LONG NumberOf(const CTextPosition& p) const;
    CDrawString* SetCaretToPosition(LONG p);
    CDrawString* SetCaretToEnd();
    QnFont* GetCurrentFont();
    void UpdateCaret();
    LONG GetTextLength();
    void InsertRunAtCaret(CDrawString* run);
    void InsertRunAt(CDrawString* run);
    BOOL DeleteSelection();
    BOOL CopySelectedRuns(std::vector<CDrawString*>& list);
    // The runs holding selected characters, in order; every run when nothing is selected.
    std::vector<CDrawString*> SelectedRuns() const;
    // Fills a font choice record from the caret font (a text without runs or selection) or the
    // fonts of the selected runs; answers the font read when exactly one was, else none.
    QnFont* ReadCommonFont(LOGFONTW* record, BYTE* first);
    void ReplaceSelection(const CString& text);
    void ReplaceAll(const CString& text);
    void SetSingleText(const CString& text);
    void InsertVariableRun(CVariableField* slot);
    void ApplyRunAttribute(int kind, const void* value, BOOL merge);
    CString GetValue() const;
    void InsertString(const CString& text, LONG position, LPDISPATCH font, CVariableField* slot = nullptr);
    // A detached text (not registered, in no list) holding copies of the selected parts.
    CDrawText* CopySelection();
    // Appends a run through the Strings collection: never merged into the last run. Returns
    // the last run.
    CDrawString* AddThroughStrings(const CString& text);
    // Removes a run (counted from 1) through the Strings collection.
    void RemoveThroughStrings(int index);
    COLERangeText* GetRangeObject() const { return m_pRange; }
    // Forgets a run about to be deleted: the shared selection never points at a deleted run.
    static void ForgetRun(CDrawString* run);

    // ---- the runs as the parent of the Strings collection (a view of the runs, kind 0)
    CCmdTarget* GetParentTarget() override { return this; }
    BOOL IsCountedParent() override { return FALSE; }
    void GetItems(std::vector<CCmdTarget*>& out) override;
    CCmdTarget* FindItem(const CString&) override { return nullptr; }
    short GetItemKind(CCmdTarget*) override { return 0; }
    LPDISPATCH AddItem(short kind, const VARIANT& text) override;
    void RemoveItem(CCmdTarget* run) override;
    LPDISPATCH GetParentDispatch() override;

    // ---- automation members
    LPDISPATCH AutoGetFont();
    void AutoSetFont(LPDISPATCH font);
    BSTR AutoGetValue();
    void AutoSetValue(LPCTSTR value);
    // The Value put of a client: a NULL string leaves the text as it was.
    void AutoPutValue(BSTR value);
    LPDISPATCH AutoGetVariableObject();
    void AutoSetVariableObject(LPDISPATCH variable);
    // Sets the text to one run bound to the slot, or (none) to plain text of its value.
    void SetVariableSlot(CVariableField* slot);
    LPDISPATCH AutoGetSelText();
    LPDISPATCH AutoGetStrings();
    void AutoInsertVariable(LPDISPATCH variable, const VARIANT& position, const VARIANT& font);
    void AutoAppendVariable(LPDISPATCH variable, const VARIANT& font);
    BOOL AutoGetWordWrap();
    void AutoSetWordWrap(BOOL b);
    BOOL AutoGetWordHyphenation();
    void AutoSetWordHyphenation(BOOL b);
    BOOL AutoGetFitToFrame();
    void AutoSetFitToFrame(BOOL b);
    short AutoGetAlignment();
    void AutoSetAlignment(short a);
    BSTR AutoGetVariableName();
    void AutoSetVariableName(LPCTSTR name);
    void AutoInsertString(LPCTSTR text, const VARIANT& position, const VARIANT& font);
    void AutoInsertCRLF(const VARIANT& position, const VARIANT& font);
    void AutoAppendString(LPCTSTR text, const VARIANT& font);
    void AutoAppendCRLF(const VARIANT& font);
    void AutoInsertTextObject(LPDISPATCH object, const VARIANT& position);
    void AutoAppendTextObject(LPDISPATCH object);
    void AutoSelect(const VARIANT& start, const VARIANT& end);
    void AutoCopy();
    void AutoPaste(const VARIANT&);
    long AutoGetLineSpacing();
    void AutoSetLineSpacing(long v);

protected:
    void InitText();
    // Copies the attributes of a source text and, with bRuns, copies of its runs.
    void CopyText(CDrawText* source, BOOL bRuns);
    // Reads the owner barcode reference of the archive form.
    void ReadOwnerBarcode(CArchive& ar);
    void RelayoutIfLabel();
    // Whether a change of a wrapped text may leave its layout to the first reader: a text with
    // runs in a label, not fitted to its frame (a fit scales the fonts from where the last one
    // left them) and not holding the caret (which follows the layout at once).
    BOOL CanDeferLayout() const;
    // The line metrics of the runs' fonts (and of the caret's while it is in use).
    CLineMetrics FontMetrics(const std::vector<CDrawString*>& runs) const;
    // The least width of a wrapped frame as a layout would find it: the widest character of
    // the runs' fonts.
    LONG LeastFrameWidth() const;
    // Whether a run holds a character (the runs as they are, no layout made).
    BOOL HoldsText() const;
    // Turns the runs to the text's rotation.
    void TurnRuns();
    // A box's length along the text: its width, or its height for a text turned a quarter.
    LONG ExtentAlongText(const RECT& rect) const;
    // Leaves one more layout to the first reader.
    void OweLayout();
    // Makes the layouts owed, then `more`, as the changes that left them would have made them.
    void LayOutOwed(int more);
    // Makes up to n layouts, as long as each changes the width of the frame.
    void LayOutTimes(int n);
    void SaveCaret();
    // The lines of the text as (run, segment) lists, line 1 first.
    struct CSegment {
        CDrawString* run;
        LONG segment;
    };
    void CollectLines(std::vector<std::vector<CSegment>>& lines) const;
    void InsertRuns(std::vector<CDrawString*>& list);
    // The part of run i that a selection from run si to run ei covers, as a new run; none
    // when it covers no character of it.
    CDrawString* SelectedPart(int i, int si, int ei) const;
    // Where runs go in at the caret: before the caret run at its start, after it at its end
    // (or when it is bound), else between the two parts of the caret run, split there.
    int SplitAtCaret(CDrawString* caret);
    void RemoveRun(CDrawString* run);
    void MergeAdjacent(int index);
    void InsertRunObject(int index, CDrawString* run);
    void InsertTextObjectAt(CDrawText* other, LONG position);
    // Runs a change under the automation change flag, which is down once it is done.
    template <class F> void UnderAutomation(F f)
    {
        m_bAutomationChange = TRUE;
        f();
        m_bAutomationChange = FALSE;
    }

    CDrawStringList* m_pRuns = nullptr;
    LONG m_nMaxAscent = 0;
    LONG m_nLineHeight = 0;
    LONG m_nMaxCharHeight = 0;
    LONG m_nTextWidth = 0;
    LONG m_nMinWidth = 0;
    LONG m_nLineSpacing = 120;
    ULONG m_nLineCount = 1;
    BYTE m_bAlignment = kAlignLeft;
    BOOL m_bAutomationChange = TRUE;
    BOOL m_bBusyApplying = FALSE;
    BYTE m_bTextFlags = 0;
    CDrawBarcode* m_pOwnerBarcode = nullptr;
    QnFont* m_pCaretFont = nullptr;
    QnFont* m_pInsertionOverride = nullptr;
    BOOL m_bCaretFontInUse = FALSE;
    CIFontEx* m_pFontObject = nullptr;
    BOOL m_bAddingThroughStrings = FALSE;
    COLERangeText* m_pRange = nullptr;
    std::shared_ptr<CDrawText*> m_pAlive;
    // The layouts that changes of a wrapped text left to the first reader (SettleLayout): the
    // width of a long text is laid out once however many settings change before it is read.
    int m_nLayoutsOwed = 0;
    // Whether the owed layouts were asked by a client (m_bAutomationChange when they were).
    BOOL m_bOwedByAutomation = FALSE;
};

// Registers the text class with the archive (called with the other drawing classes).
void RegisterTextClasses();
