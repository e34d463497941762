// The barcode placed on a label: its data (typed, or the value of a bound variable), a counted
// reference to a pooled barcode description (QnBarcode) and the rectangle of its symbol. The
// symbol is sized and drawn through the document's printer: a printer-resident barcode is sent
// as data, any other is rendered by the encoder library and drawn as a bitmap.
//
// Every change of the description goes through QnBarcode::Exchange (copy, change the copy,
// trade it back into the pool), so a change never reaches another barcode sharing it.
#pragma once
#include "drawing/CDrawObject.h"
#include "drawing/CDrawVariable.h"
#include "drawing/QnBarcode.h"
#include "platform/system/GlobalMemory.h"

#include <functional>
#include <memory>
#include <vector>

class CIFontEx;
class IVokPicture;
class COLEExtended2D;
class CDrawString;
class CDrawText;
class QnFont;
class CUnitScaler;

class CDrawBarcode : public CDrawObject, public CDrawVariable {
    DECLARE_SERIAL(CDrawBarcode)
    DECLARE_DISPATCH_MAP()
public:
    // Automation errors.
    static constexpr WORD kErrorAlignment = 1402;
    static constexpr WORD kErrorPosition = 1403;
    static constexpr WORD kErrorCheck = 1404;
    static constexpr WORD kErrorSymbology = 1413;
    static constexpr WORD kErrorFont = 1504;
    // The character that stands for a value not shown.
    static constexpr char16_t kPlaceholder = 0x7F;

    CDrawBarcode();
    // With both a description and a font: the document's prototype, which uses them directly
    // (no reference is counted).
    CDrawBarcode(CLabelDoc* pDoc, QnBarcode* description, QnFont* font);
    // A new barcode of the document at an origin, a copy of the document's prototype barcode.
    CDrawBarcode(CLabelDoc* pDoc, POINT origin);
    ~CDrawBarcode() override;

    void Serialize(CArchive& ar) override;
    void LetGoOfLoaded(const std::unordered_set<const CObject*>& going) override;
    void ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead) override;

    // ---- data and description
    void SetData(const CString& text);
    // Link, base attributes, data, description and human-readable font of another barcode; the
    // description and font as pooled references of this barcode's own.
    CDrawBarcode* CopyFrom(CDrawBarcode* other);
    // The paragraph that shows the human-readable text in free-text mode (it lives in the
    // document's object list); called by that paragraph as it goes.
    CDrawText* GetFreeText() const { return m_pFreeText; }
    void DropFreeText();
    CString GetData() const { return m_strData; }
    QnBarcode* GetDescription() const { return m_pDescription; }
    void SetDescription(QnBarcode* desc) { m_pDescription = desc; }
    // The copy-on-write change of the description (nothing when locked), then Recalc.
    void ChangeDescription(const std::function<void(QnBarcode&)>& change, BOOL bUpdateDerived = FALSE);
    // A client's value: within [low, high] it makes the change, outside it records the error
    // (none when 0) and changes nothing; a locked barcode takes neither.
    void ChangeInRange(long value, long low, long high, WORD error, const std::function<void(QnBarcode&)>& change,
                       BOOL bUpdateDerived = FALSE);
    const CRect& GetSymbolRect() const { return m_rcSymbol; }

    // ---- overrides of the base
    BOOL HasVariable() override { return IsLinked(); }
    BOOL HasEmptyValue() override { return m_strData.IsEmpty(); }
    CString GetTypeName() const override { return CString(u"Barcode"); }
    void Recalc() override;
    void UpdateDerived(LONG) override;
    LONG UpdateFromVariable(LONG labelIndex, BOOL bForce) override { return CDrawVariable::UpdateFromVariable(labelIndex, bForce); }
    BOOL Draw(QnPrinter* printer, LONG labelIndex, const POINT* labelOffset, LONG pass, LONG flag) override;
    BOOL IsValueRefused() const override { return m_bValueRefused; }
    BOOL CanSetWidth() override { return FALSE; }
    BOOL CanSetHeight() override { return FALSE; }
    COLORREF GetForeColor() override { return m_pDescription ? m_pDescription->GetForeColor() : 0; }
    void SetForeColor(COLORREF c) override;
    COLORREF GetBackColor() override { return m_pDescription ? m_pDescription->GetBackColor() : 0xFFFFFF; }
    void SetBackColor(COLORREF c) override;
    LONG GetBackMode() override { return m_pDescription ? m_pDescription->GetBackMode() : 2; }
    void SetBackMode(LONG mode) override;
    void Rotate(LONG angle, BOOL bForce, const POINT* pivot) override;
    void SetRect(const RECT* rect, BOOL bView = FALSE) override;
    BOOL IsEmpty() override;
    BOOL AcceptsRotation(LONG angle) override;
    COLORREF AutoGetForeColor() override { return GetForeColor(); }
    void AutoSetForeColor(COLORREF c) override;
    COLORREF AutoGetBackColor() override { return GetBackColor(); }
    void AutoSetBackColor(COLORREF c) override;
    void SetBounds(LONG left, LONG top, LONG right, LONG bottom) override;
    BOOL EnsureSpecificBlock() override;
    void BuildSpecific(QnPrinter* printer, BOOL bFill) override;
    void ResizeSpecific() override;
    LONG GetAutomationType() override { return 2; }
    // The human-readable font (the document's default one when the barcode has none) merged into
    // a font choice, and a font choice applied to it.
    LONG GetCommonFont(LOGFONTW* record, BYTE* first) override;
    void SetCommonFont(const LOGFONTW* record, DWORD merge) override;

    // ---- overrides of the link
    BSTR GetValueBSTR() override;
    LONG SetValue(const CString& value, LONG mode) override;
    BOOL NeedsEngineRendering() override;
    // Asks the document's printer about this barcode's symbology and settings.
    BOOL CanPrinterCount() override;
    // The symbol's box in the scaler's dots (normalised, turned with the barcode), the label
    // placed at labelOffset.
    CRect SymbolRectInDots(const CUnitScaler& scaler, const POINT* labelOffset) const;
    void ReleaseSpecific() override { m_specific.Free(); }

    // ---- layout and drawing
    // The symbol rectangle and the object's box for a description (the barcode's own or a copy).
    void LayoutBarcode(QnBarcode* desc, RECT* symbol, RECT* box);
    // Changes the description so that the layout fits the object's rectangle.
    void FitBarcodeToFrame();
    // The line of text a printer writes beside the bars of its barcode, written by the engine
    // into the strip given (device dots) in the colours given.
    void DrawPrinterLine(QnPrinter* T, const CString& text, const CRect& strip, COLORREF fore, COLORREF back);
    // Renders the symbol bitmap; FALSE (and no bitmap) on failure.
    BOOL EncodeBarcode(const QnCodeBlock& block, const CString& text, LONG dpcmX, LONG dpcmY, COLORREF fore, COLORREF back);
    HGLOBAL GetSymbolBitmap() const { return m_hSymbol; }
    // The human-readable lines the layout made (drawn by the engine with the font below).
    const std::vector<CDrawString*>& GetHumanLines() const { return m_lines; }
    QnFont* GetHRFont() const { return m_pHRFont; }

    // ---- automation members
    long AutoGetBarHeight();
    void AutoSetBarHeight(long v);
    long AutoGetNarrowBarWidth();
    void AutoSetNarrowBarWidth(long v);
    short AutoGetRatio();
    void AutoSetRatio(short v);
    short AutoGetCheckMode();
    void AutoSetCheckMode(short v);
    BOOL AutoGetDevice();
    void AutoSetDevice(BOOL b);
    LPDISPATCH AutoGetCode2D();
    CString AutoGetValue();
    void AutoSetValue(LPCTSTR v);
    CString AutoGetVariableName();
    void AutoSetVariableName(LPCTSTR v);
    short AutoGetSymbology();
    void AutoSetSymbology(short v);
    LPDISPATCH AutoGetVariableObject();
    void AutoSetVariableObject(LPDISPATCH v);
    long AutoGetHRGap();
    void AutoSetHRGap(long v);
    short AutoGetHRAlignment();
    void AutoSetHRAlignment(short v);
    short AutoGetHRPosition();
    void AutoSetHRPosition(short v);
    BOOL AutoGetHRCheckCharacter();
    void AutoSetHRCheckCharacter(BOOL b);
    LPDISPATCH AutoGetHRFont();
    void AutoSetHRFont(LPDISPATCH v);
    LPDISPATCH AutoGetHRFreeTextObject();
    BOOL AutoGetHRDevice();
    void AutoSetHRDevice(BOOL b);
    CString AutoGetCheckValue();
    BOOL AutoGetExtendedDescenders();
    void AutoSetExtendedDescenders(BOOL b);
    BOOL AutoGetIs2D();
    CString AutoGetHROutputMask();
    void AutoSetHROutputMask(LPCTSTR v);
    long AutoGetNarrowBarWidthDot();
    void AutoSetNarrowBarWidthDot(long v);
    long AutoGetShape();
    void AutoSetShape(long v);
    long AutoGetInnerRadius();
    void AutoSetInnerRadius(long v);
    long AutoGetBeginAngle();
    void AutoSetBeginAngle(long v);
    long AutoGetAngle();
    void AutoSetAngle(long v);

    // The printer's record of a symbology: the device list of the description's kind first.
    BOOL FindPrinterCode(int symbology, QnCodeBlock* out);
    // The encoder context the barcode measures and encodes with, its resolution set for the
    // printer (dots per centimetre).
    void PrepareEncoder(QnPrinter* printer, LONG* dpcmX = nullptr, LONG* dpcmY = nullptr);

private:
    template <class T> void SetDrawingAttribute(T value, T (QnBarcode::*get)() const, void (QnBarcode::*set)(T));
    void Init();
    // Once read: derived for the printer, then a bound barcode takes its variable's display text
    // and any other is laid out again.
    void TakeLinkedValue();
    void ReleaseDescription();
    void FreeSymbol();
    // The human-readable font at an angle, measured on the printer in use: the barcode's own
    // font turned (pooled), or none.
    void MeasureHRFont(LONG angle);
    // The human-readable font while the description shows text the engine draws.
    void EnsureHRFont(QnBarcode* desc);
    void ReleaseHRFont();
    void DeleteLines();
    // The lines of the text under the symbol rectangle s (moved as the lines need); the union
    // of the lines' rectangles into u.
    void LayoutHumanLines(QnPrinter* printer, QnBarcode* desc, const CString& text, CRect& s, CRect& u);
    // The free text paragraph made, given the joined lines, or deleted.
    void LayoutFreeText(QnBarcode* desc, const CString& text);
    void DeleteFreeText();
    // The encoded symbol drawn by the picture server into the device rectangle: taken from the
    // symbol bitmap, turned with the object and sized to the rectangle. FALSE when the server or
    // the printer cannot draw it.
    BOOL DrawSymbolPicture(QnPrinter* printer, const RECT& box);
    // The symbol just encoded filled mark by mark into the device rectangle, where that gives the
    // pixels of its picture (a raster page, quarter turns, the box of the image's size); FALSE
    // leaves the drawing to the picture server.
    BOOL FillSymbolMarks(QnPrinter* printer, const CString& text, const RECT& box, COLORREF fore, COLORREF back);

    COLEExtended2D* m_p2DOptions = nullptr;
    QnBarcode* m_pDescription = nullptr;
    CString m_strData;
    CRect m_rcSymbol;
    HGLOBAL m_hSymbol = nullptr;
    // The picture server the symbol is drawn through, made at the first drawing.
    std::unique_ptr<IVokPicture> m_pSymbolPicture;
    QnFont* m_pHRFont = nullptr;
    CIFontEx* m_pFontObject = nullptr;
    CDrawText* m_pFreeText = nullptr;
    // While the archive reads this barcode: a paragraph it lets go stays alive, since the
    // archive may still hand it out by reference.
    BOOL m_bLoading = FALSE;
    // The layout was kept as the last printer measured it (none could measure since): the data,
    // description or turn it shows may be older than the barcode's. A printer lays it out again
    // before it draws.
    BOOL m_bLayoutPending = FALSE;
    // The last Draw had data that its symbology refused.
    BOOL m_bValueRefused = FALSE;
    std::vector<CDrawString*> m_lines;
};
