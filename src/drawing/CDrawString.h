// CDrawString: a text run, a stretch of text in one shared font description (QnFont, taken
// from the document's font pool) that may show a variable's value. The text holds no line-break
// characters: its line breaks are CCrlf records, one per line, the end record last, each with
// its line's measured extents (on the measuring target and on the printer). A paragraph text
// is a list of runs (CDrawStringList); a barcode uses a run for its human-readable lines.
//
// Fonts are never changed in place: every font or colour change copies the current
// description, changes the copy and exchanges the run's reference with SetFont.
//
// Lengths are hundredths of a millimetre.
#pragma once
#include "drawing/CCrlf.h"
#include "drawing/CDrawVariable.h"
#include "platform/automation/CCmdTarget.h"
#include "platform/automation/DispatchMap.h"
#include "platform/foundation/CArray.h"
#include "platform/foundation/CRect.h"
#include "platform/foundation/CString.h"
#include "platform/graphics/GdiTypes.h"

#include <vector>

class CArchive;
class CDrawObject;
class CLabelDoc;
class CVariableField;
class CIFontEx;
class QnFont;
class QnPrinter;
class CUnitScaler;

// What a run asks of a paragraph text that owns it. The text object derives from it as a second
// base; a run whose parent does not (a barcode, no parent) takes the defaults in brackets.
class ITextRunParent {
public:
    // The paragraph wraps its text (FALSE).
    virtual BOOL WrapsText() = 0;
    // The paragraph fits its text to its frame (FALSE); then a changed run marks the fit pending.
    virtual BOOL FitsTextToFrame() = 0;
    virtual void SetFitPending() = 0;
    // Forgets the text objects' shared selection state before a run's text changes.
    virtual void ResetSelectionState() {}

protected:
    ~ITextRunParent() = default;
};

class CDrawString : public CCmdTarget, public CDrawVariable {
    DECLARE_SERIAL(CDrawString)
    DECLARE_DISPATCH_MAP()
public:
    // Error recorded when the Font property is given something that is not a font.
    static constexpr WORD kErrorFontObject = 1504;

    CDrawString();
    explicit CDrawString(CLabelDoc* doc);
    CDrawString(const CDrawString& other);
    // The run of a paragraph or barcode: the pooled equal of font, the text (or, for a text
    // object parent, the variable's display text), records of kind 2 with a variable, else 0.
    CDrawString(CLabelDoc* doc, CDrawObject* parent, const QnFont* font, const CString& text, CVariableField* variable);
    CDrawString& operator=(const CDrawString&) = delete;
    ~CDrawString() override;

    // The run leaves its text for good (removed, merged, split, or its text deleted). Deleted
    // at once unless a client holds its automation object: the run then lets go of its font,
    // variable, records and document, answers nothing, and goes with the client's last
    // release.
    void Discard();
    void OnFinalRelease() override;
    // A run its text let go of answers every client call with the object-gone error.
    BOOL IsConnected() override { return !m_bDiscarded; }

    void CopyFrom(const CDrawString& other);
    void Append(const CDrawString& other);
    static CDrawString* MakeJoined(const CDrawString& first, const CDrawString& second);

    // ---- stored forms
    void Serialize(CArchive& ar) override;
    // Its line-break records; a font read with it is the document's pool's (or a copy's).
    BOOL OwnsLoaded(const CObject* pOb) const override;
    void LetGoOfLoaded(const std::unordered_set<const CObject*>& going) override;
    void ReadWrite(CLabelDoc* doc, LPCTSTR file, LPCTSTR section, BOOL bRead) override;

    // ---- owner
    CLabelDoc* GetDocument() const { return m_pDocument; }
    void SetDocument(CLabelDoc* doc);
    CDrawObject* GetParent() const;
    void SetParent(CDrawObject* parent);
    // The parent as a paragraph text (none for other parents).
    ITextRunParent* GetTextParent() const;
    // 0 for a text object (or none), the parent's type code otherwise.
    LONG GetParentType() const;
    // The parent's printer, or the document's without a parent.
    QnPrinter* GetPrinter() const;

    // ---- font and colours
    QnFont* GetFont() const { return m_pFont; }
    void SetFont(const QnFont* font);
    void GrowFont();
    void ShrinkFont();
    void WidthRatioUp();
    void WidthRatioDown();
    void SetForeColor(COLORREF colour);
    void SetBackColor(COLORREF colour);
    void SetRotation(LONG angle);
    void RecalcFont(DWORD flags);
    void MakeScaledFont(QnFont& out, double factor) const;
    COLORREF GetForeColor() const;
    COLORREF GetBackColor() const;
    virtual BOOL IsRotationAllowed(LONG angle);
    virtual void SetDeviceVariable(QnPrinter* target);

    // ---- variable and text
    BOOL SetVariable(CVariableField* slot);
    LONG SetValue(const CString& value, LONG notify) override;
    BOOL NeedsEngineRendering() override;
    BOOL IsWordWrapped() override;
    LONG UpdateFromVariable(LONG labelIndex, BOOL bForce) override;
    void ReleaseSpecific() override;
    void SetValueText(const CString& text);
    const CString& GetText() const { return m_strText; }
    // Sets the text and rebuilds the records with the kind (the Data property uses kind 0).
    void SetText(const CString& text, DWORD kind);
    CString GetDataText() const;
    CString GetTextWithBreaks() const;
    BOOL IsEmpty() const;
    const CString& GetLastValue() const { return m_strLastValue; }

    // ---- lines and breaks
    CCrlfList* GetBreaks() const { return m_pBreaks; }
    void SetRunText(DWORD kind);
    void RemoveSoftBreaks();
    LONG GetLineCount() const;
    LONG GetLastLine() const { return GetLineCount() - 1; }
    BOOL IsNotLastLine(LONG n) const { return n < GetLastLine(); }
    void GetLineStart(LONG n, LONG& position, LONG& ordinal) const;
    void GetLineEnd(LONG n, LONG& position, LONG& ordinal) const;
    void GetLineBounds(LONG n, LONG& start, LONG& end) const;
    CString GetLine(LONG n) const;
    CSize GetLineSize(LONG n) const;
    CRect GetLineRect(LONG n) const;
    void PlaceLine(LONG n, POINT& point);
    LONG GetLineOfPosition(LONG position, LONG ordinal) const;
    LONG FindCharInLine(LONG n, WCHAR ch) const;
    LONG CountBreaksAt(LONG position) const;
    LONG CountHardBreaksAt(LONG position) const;
    LONG CountDataBreaksAt(LONG position) const;
    LONG CountHardBreaks() const;
    BOOL IsSoftBreakAt(LONG position, LONG ordinal) const;
    void FindCutByWidth(LONG n, LONG width, LONG& position, LONG& ordinal, BOOL bBisection);
    // 0 no break inserted, 1 a soft break inserted (lines n, n+1 measured again), 2 no break needed.
    // A long line n+1 (the rest of a long run) is left dirty instead: GetLineWidthWithin
    // measures only as much of it as word wrap needs.
    int FindLineBreak(LONG n, LONG overflow, BOOL bFirstOnLine, BOOL bAllowCut, LONG ignored = 0);
    // The sets of characters that may not end / begin a line (settings 52 and 51).
    static void SetLineBreakSets(const CString& endLine, const CString& startLine);
    static const CString& GetEndLineSet();
    static const CString& GetStartLineSet();

    // ---- caret positions
    void GetStart(LONG& position, LONG& ordinal) const;
    void GetEnd(LONG& position, LONG& ordinal, BOOL bWhole) const;
    BOOL IsAtStart(LONG position, LONG ordinal) const;
    BOOL IsAtEnd(LONG position, LONG ordinal, BOOL bWhole) const;
    void MoveBack(LONG& position, LONG& ordinal) const;
    void MoveForward(LONG& position, LONG& ordinal, BOOL bWhole) const;
    WCHAR GetCharAt(LONG position, LONG ordinal) const;
    void DeleteAt(LONG& position, LONG& ordinal);
    CDrawString* Left(LONG position, LONG ordinal) const;
    CDrawString* Right(LONG position, LONG ordinal) const;
    CDrawString* Middle(LONG fromPosition, LONG fromOrdinal, LONG toPosition, LONG toOrdinal) const;
    void InsertRun(LONG position, LONG ordinal, const CDrawString& other);

    // ---- measuring and drawing
    CSize GetDisplayExtent(const CString& text);
    CSize GetPrinterExtent(const CString& text);
    void MeasureLine(LONG n, LONG lineHeight, BOOL ignored = FALSE);
    // For word wrap: the width of line n when it is at most `limit`; for a long dirty line
    // whose first characters already take more than `limit`, that width of its first
    // characters (kept in the record, which stays dirty until measured in full). Wrapping a
    // long run thus never measures the whole rest of the run for every line it breaks off.
    LONG GetLineWidthWithin(LONG n, LONG limit);
    // Measures in full every line still dirty, with the height FindLineBreak uses.
    void MeasureDirtyLines();
    // Measures every dirty line (height from the font).
    void MeasureAll();
    LONG GetLineDisplayWidth(LONG n);
    LONG GetTextWidth(const CString& text);
    void SetLineExtra(LONG lineNumber, LONG extra);
    void ClearLineExtras();
    LONG GetLineExtra(LONG n) const;
    // Draws every line on the target (Windows printers: the target's fonts).
    void DrawRun(QnPrinter* target, LONG labelIndex, POINT& origin, LONG& widthLimit, LONG a = 0, LONG b = 0,
                 LONG c = 0, BOOL bDeviceOnly = FALSE);
    static CString ConvertForCharset(const CString& text, BYTE charset);
    // Line n's box in the scaler's dots, the run drawn from origin (normalised, turned with the
    // parent).
    CRect LineRectInDots(LONG n, const POINT& origin, LONG widthLimit, const CUnitScaler& scaler);
    // The paragraph's ascent the run's baseline is drawn on (set by the layout).
    void SetParagraphAscent(LONG ascent) { m_nParagraphAscent = ascent; }

    // ---- automation
    // The run's Font automation object, made on first use and owned by the run.
    CIFontEx* GetFontObject();
    LPDISPATCH AutoGetFont();
    void AutoSetFont(LPDISPATCH font);
    long AutoGetBackColor();
    void AutoSetBackColor(long colour);
    long AutoGetForeColor();
    void AutoSetForeColor(long colour);
    CString AutoGetData();
    void AutoSetData(LPCTSTR data);
    CString AutoGetVariableName();
    void AutoSetVariableName(LPCTSTR name);

protected:
    // Word wrap of long lines: lines of more characters than kLongLine are measured only as far
    // as needed, starting from FirstCount characters (at most kShortLine) and doubling.
    static constexpr LONG kShortLine = 64;
    static constexpr LONG kLongLine = 256;
    // Where the doubling starts for a room of that width.
    LONG FirstCount(LONG room) const;
    // The height FindLineBreak gives the lines it measures: that of the first line.
    LONG LineHeightForBreaks() const;
    // Shared parts of the three constructors.
    void Construct(CLabelDoc* doc);
    // Takes the pool's equal of font (a private copy without a document).
    void SetFontReference(const QnFont* font);
    // An empty run with this run's parent, font and variable.
    CDrawString* MakeSibling() const;
    // Moves the records from the caret position by the other run's length and puts copies of
    // its records (not its end record) at the position.
    void InsertRecords(LONG position, LONG ordinal, const CDrawString& other);
    // Copies of the records of [from, to) made relative to from (kind 2 skipped for a bound
    // run), end added.
    void CopyRange(CDrawString* target, LONG fromPosition, LONG fromOrdinal, LONG toPosition, LONG toOrdinal) const;
    void ReleaseFont();
    void DeleteRecords();
    // Lets go of the variable link, the font, the records and the Font object.
    void LetGo();
    // The run's font changed through automation: the parent fits and recomputes.
    void NotifyParent();
    CVariableField* GetFeedingSlot() const;
    // Bounds-checks records read from an archive against the text.
    void ValidateRecords() const;

    CLabelDoc* m_pDocument = nullptr;
    QnFont* m_pFont = nullptr;
    CString m_strText;
    CString m_strLastValue;
    CCrlfList* m_pBreaks = nullptr;
    LONG m_nLineExtra = 0;
    LONG m_nLineExtraDevice = 0;
    LONG m_nParagraphAscent = 0;
    std::vector<LONG> m_justification;
    CIFontEx* m_pFontObject = nullptr;
    BOOL m_bDiscarded = FALSE;
};

// The runs of a paragraph text, in text order. The list does not delete its runs.
class CDrawStringList : public CObList {
    DECLARE_SERIAL(CDrawStringList)
public:
    CDrawStringList() = default;
    void Serialize(CArchive& ar) override;
    // Reads the runs of the text form's sections "<section>.1", "<section>.2"...
    virtual void ReadWrite(CLabelDoc* doc, LPCTSTR file, LPCTSTR section, BOOL bRead);
    CDrawString* GetRun(POSITION pos) const { return static_cast<CDrawString*>(const_cast<CDrawStringList*>(this)->GetAt(pos)); }
    CString GetText() const;
    BOOL IsSingleVariableRun() const;
    CVariableField* GetSingleVariable() const;
    // Deletes every run and empties the list.
    void DeleteAll();
};
