// The base of every object placed on a label: owning document, type code, name, geometry
// (origin, rectangle, rotation, anchor point), back mode and raster operation, flags
// (printable, view state, locked), two extra values and the printer-specific block.
//
// Adding a kind (texts, barcodes, images, OLE items):
// - derive from CDrawObject (or a figure base), DECLARE_SERIAL / IMPLEMENT_SERIAL with the
//   stored class name and schema 1, a default constructor for the archive and one taking the
//   document; pass the type code to the base and call RegisterName() once the name is set;
// - Serialize: call the base class's Serialize first (it takes the archive's document, reads
//   by GetDocument()->GetFileVersion() and registers the name), then the kind's own fields;
//   storing always writes the newest layout; throw the archive exception on bad input;
// - ReadWrite (label text form, read only): the base's first, then the kind's keys;
// - Draw (printer, label index, label offset, pass, flag): convert object rectangle + offset
//   with printer->GetScaler(), hand the printer-specific block with HandSpecificToPrinter,
//   draw in dots; answer TRUE to be drawn again with the next pass;
// - Rotate, Recalc, UpdateDerived, OnGeometryChanged, GetWidth/GetHeight, GetAutomationType,
//   Get/SetForeColor and Get/SetBackColor as the kind needs; every setter tests IsLocked();
// - an object showing a variable also derives from CDrawVariable, implements SetValue and
//   forwards HasVariable and UpdateFromVariable to it; HasEmptyValue lets the list drop an
//   empty barcode;
// - printer-specific block: override BuildSpecific / ResizeSpecific / EnsureSpecificBlock with
//   BuildSpecificBlock, ResizeSpecificBlock, EnsureSpecificBlockOf and the kind's category;
// - automation: DECLARE_DISPATCH_MAP / BEGIN_DISPATCH_MAP(kind, base) with DISPIDs from 257;
// - registration: call RegisterDrawingClass(RUNTIME_CLASS(kind)) from a function the document
//   path names (a static library drops IMPLEMENT_SERIAL's own registration otherwise), e.g.
//   from RegisterDrawingClasses in CDrawObList.cpp.
//
// All lengths are hundredths of a millimetre; angles are tenths of a degree (0, 900, 1800,
// 2700); colours are RGB values.
#pragma once
#include "drawing/CSpecificOption.h"
#include "platform/automation/CCmdTarget.h"
#include "platform/automation/DispatchMap.h"
#include "platform/foundation/CRect.h"
#include "platform/foundation/CString.h"
#include "platform/graphics/GdiTypes.h"

class CArchive;
class CLabelDoc;
class QnPrinter;
class IDocumentEnvironment;

// Type codes of drawing objects.
enum : LONG {
    kDrawText = 0,
    kDrawBarcode = 1,
    kDrawImage = 2,
    kDrawLine = 3,
    kDrawRectangle = 4,
    kDrawEllipse = 5,
    kDrawPolygon = 6,
    kDrawControl = 7,
    kDrawOldLine = 9,
    kDrawRoundRect = 10,
};

// Flags byte.
enum : BYTE {
    kDrawFlagPrintable = 0x01,
    kDrawFlagViewState = 0x06,
    kDrawFlagBit4 = 0x10,
    kDrawFlagLocked = 0x20,
};

// One row of the defaults table: the settings of a type's rotation, anchor, back mode and
// raster operation.
struct CDrawDefaultsRow {
    LONG rotation, anchor, backMode, rop;
};

class CDrawObject : public CCmdTarget {
    DECLARE_SERIAL(CDrawObject)
    DECLARE_DISPATCH_MAP()
public:
    // The user right that locks every setter of drawing objects.
    static constexpr long kRightLockObjects = 34;
    // Automation errors.
    static constexpr WORD kErrorRotation = 1401;
    static constexpr WORD kErrorAnchorPoint = 1405;

    CDrawObject();
    CDrawObject(CLabelDoc* pDoc, LONG type);
    ~CDrawObject() override;

    void Serialize(CArchive& ar) override;
    // A drawing object owns none of the objects read inside it unless its kind says so (a
    // figure its fill picture, a text its runs, a control its item).
    BOOL OwnsLoaded(const CObject*) const override { return FALSE; }

    // ---- virtual operations
    virtual BOOL HasVariable() { return FALSE; }
    // TRUE for an object whose value text is empty (a barcode with no data); the list drops
    // such a barcode on loading when no variable feeds it.
    virtual BOOL HasEmptyValue() { return FALSE; }
    virtual BOOL EnsureSpecificBlock() { return FALSE; }
    virtual void GetRect(RECT* out, BOOL bNormalised) const;
    // Reads the object's section of the label text form (always with bRead TRUE).
    virtual void ReadWrite(CLabelDoc* pDoc, LPCTSTR file, LPCTSTR section, BOOL bRead);
    // Whether every coordinate the object writes to a label file is one the file's reader takes.
    virtual BOOL HoldsStorableGeometry() const;
    virtual CString GetTypeName() const { return CString(); }
    virtual LONG GetCommonFont(LOGFONTW* record, BYTE* first);
    // Merges one font (its LOGFONT, the height in 0.01 mm) into a font choice record that held
    // `before`: with bFirst the record becomes the font; otherwise a field that differs becomes
    // unknown (-1, 0xFF, an empty face), and the strike-out byte's two marker bits stay when
    // both agree and become bit 7 when not.
    static void MergeFontChoice(LOGFONTW* record, const LOGFONTW& before, const LOGFONTW& own, BOOL bFirst);
    virtual void SetCommonFont(const LOGFONTW*, DWORD) {}
    virtual void RecalcIfNeeded();
    // Makes a layout that a setter left to its first reader (a paragraph text's): called before
    // the object's box is read.
    virtual void SettleLayout() const {}
    virtual void ValidateLinks(LONG) {}
    virtual void LoadDefaults();
    virtual void SaveDefaults();
    virtual void ApplyPrototype() {}
    virtual void MakePrototype() {}
    virtual void Recalc() {}
    virtual BOOL QueryState(LONG) { return FALSE; }
    virtual BOOL Reset(LONG) { return FALSE; }
    virtual void UpdateDerived(LONG) {}
    // Takes the value of the linked variable for label n (counted from 1 in the job).
    virtual LONG UpdateFromVariable(LONG labelIndex, BOOL bForce);
    // Draws on the printer at the label offset (0.01 mm); TRUE asks for another pass.
    virtual BOOL Draw(QnPrinter* printer, LONG labelIndex, const POINT* labelOffset, LONG pass, LONG flag);
    virtual void RotateLeft(LONG x, LONG y);
    virtual void RotateRight(LONG x, LONG y);
    virtual BOOL IsMovable() { return TRUE; }
    virtual BOOL CanSetWidth() { return TRUE; }
    virtual COLORREF GetForeColor() { return 0; }
    virtual void SetForeColor(COLORREF) {}
    virtual COLORREF GetBackColor() { return 0; }
    virtual void SetBackColor(COLORREF) {}
    virtual LONG GetBackMode() { return m_nBackMode; }
    virtual void SetBackMode(LONG mode);
    virtual void SetAnchorPoint(BYTE code);
    virtual LONG GetWidth();
    virtual LONG GetHeight();
    virtual BOOL SetX(LONG x);
    virtual BOOL SetY(LONG y);
    virtual LONG GetExtra1() { return m_nExtra1; }
    virtual void SetExtra1(LONG v) { m_nExtra1 = v; }
    virtual LONG GetExtra2() { return m_nExtra2; }
    virtual void SetExtra2(LONG v) { m_nExtra2 = v; }
    virtual BOOL SetWidth(LONG width);
    virtual void DecreaseWidth() {}
    virtual void IncreaseWidth() {}
    virtual BOOL CanSetHeight() { return TRUE; }
    virtual BOOL SetHeight(LONG height);
    // Turns the object to an angle (0, 900, 1800, 2700); force turns it even to its own angle.
    virtual void Rotate(LONG angle, BOOL bForce, const POINT* pivot);
    virtual void SetRect(const RECT* rect, BOOL bView = FALSE);
    virtual BOOL IsEmpty();
    virtual BOOL IsComputedRectEmpty();
    // TRUE when the last Draw had a value it could not show (data its symbology cannot encode):
    // the label went out without it.
    virtual BOOL IsValueRefused() const { return FALSE; }
    virtual void GetPoint(LONG n, POINT* out) const;
    virtual BOOL AcceptsRotation(LONG) { return FALSE; }
    virtual BOOL IsInsideRect(const RECT* rect);
    virtual BOOL HitTest(LONG) { return FALSE; }
    // The printer-specific block: with bFill FALSE sizes it for the object's category, with
    // bFill TRUE makes it and has the printer fill it.
    virtual void BuildSpecific(QnPrinter*, BOOL) {}
    // Fits a loaded block to the document's printer.
    virtual void ResizeSpecific() {}
    virtual SHORT IsContentObject() { return 1; }
    virtual LONG GetAutomationType();
    virtual COLORREF AutoGetForeColor() { return GetForeColor(); }
    virtual void AutoSetForeColor(COLORREF c) { SetForeColor(c); }
    virtual COLORREF AutoGetBackColor() { return GetBackColor(); }
    virtual void AutoSetBackColor(COLORREF c);
    virtual void SetBounds(LONG left, LONG top, LONG right, LONG bottom);
    virtual void OnGeometryChanged(const RECT*) {}
    virtual const CDrawDefaultsRow* GetDefaultsRow();

    // ---- plain operations
    CString GetName() const { return m_strName; }
    // With validation: FALSE when locked, without a document, or refused by the names register.
    BOOL SetName(const CString& name, BOOL bValidate);
    // Sets the name without any check (the names register uses it).
    void SetNameRaw(const CString& name) { m_strName = name; }
    LONG GetType() const { return m_nType; }
    void SetType(LONG type) { m_nType = type; }
    BYTE GetAnchorPoint() const { return m_bAnchor; }
    void SetAnchorCode(BYTE code) { m_bAnchor = code; }
    LONG GetRotation() const { return m_nRotation; }
    void SetRotationValue(LONG r) { m_nRotation = r; }
    CPoint GetOrigin() const { return m_ptOrigin; }
    void SetOrigin(POINT p) { m_ptOrigin = p; }
    const CRect& GetObjectRect() const { return m_rect; }
    LONG GetRop() const { return m_nRop; }
    BYTE GetFlags() const { return m_bFlags; }
    // Places a box of the unrotated size about the origin (unnormalised for 900..2700); a box
    // reaching beyond what a label file holds is cut to it.
    void PlaceByAnchor(RECT* r, LONG width, LONG height) const;
    // Whether a box of that size placed about the origin stays where a label file holds it.
    BOOL PlacesStorably(LONG width, LONG height) const;
    // Whether the object's box and origin, turned by any quarter turn about the pivot (the
    // point its own turns go about without one), stay where a label file holds them.
    BOOL TurnsStorably(const POINT* pivot) const;
    void GetAnchorPosition(POINT* out) const;
    void GetOriginCorner(POINT* out) const;
    void GetCentre(POINT* out) const { GetPoint(9, out); }
    // The point a turn goes about without a pivot: the object's centre.
    virtual POINT TurnCentre() const
    {
        POINT c;
        GetCentre(&c);
        return c;
    }
    // The point a turn goes about: the given pivot, or the object's turn centre without one.
    POINT PivotOrCentre(const POINT* pivot) const { return pivot ? *pivot : TurnCentre(); }
    BOOL IntersectsLabel();
    BOOL IsPrintable() const { return (m_bFlags & kDrawFlagPrintable) != 0; }
    void SetPrintable(BOOL b);
    BOOL IsLocked();
    void SetLocked(BOOL b);
    void SetStateBits(BYTE bits) { m_bFlags = BYTE((m_bFlags & ~kDrawFlagViewState) | ((bits << 1) & kDrawFlagViewState)); }
    BYTE GetStateBits() const { return BYTE((m_bFlags & kDrawFlagViewState) >> 1); }
    BOOL HasStateBits() const { return (m_bFlags & kDrawFlagViewState) != 0; }
    BOOL IsFigure() const;
    void CopyFrom(CDrawObject* other);
    BOOL IsDifferent(CDrawObject* other);
    BOOL IsModified() const { return m_bModified; }
    void SetModified(BOOL b) { m_bModified = BYTE(b ? 1 : 0); }
    BOOL IsPrototype() const { return m_bPrototype != 0; }
    void SetPrototypeFlag(BOOL b) { m_bPrototype = BYTE(b ? 1 : 0); }
    LONG NextAcceptedRotation(LONG* step, BOOL bAdd);
    QnPrinter* GetPrinter() const;
    // The document's printer when one is selected and usable: what sizes are measured on. Without
    // it, what the last printer measured stays as it is.
    QnPrinter* GetMeasuringPrinter() const;
    CLabelDoc* GetDocument() const { return m_pDocument; }
    CLabelDoc* SetDocument(CLabelDoc* pDoc);
    void RegisterName();
    void UnregisterName();
    CSpecificOption& GetSpecific() { return m_specific; }
    void SetParent(CCmdTarget* parent) { m_pParent = parent; }
    // Marks the document modified (not for prototypes).
    void SetDocModified();

    // ---- automation helpers
    // The application's measure unit (0 hundredths of a millimetre, 1 thousandths of an inch).
    static BYTE GetMeasureUnit();
    static LONG ToAutomationUnit(LONG metric);
    static LONG FromAutomationUnit(LONG value);
    // The environment the object's document answers to (the application's without one).
    IDocumentEnvironment* GetEnvironment() const;
    // The sizing protocol of the printer-specific block with a category (for BuildSpecific
    // and ResizeSpecific overrides).
    void BuildSpecificBlock(QnPrinter* printer, BOOL bFill, WORD category);
    void ResizeSpecificBlock(WORD category);
    BOOL EnsureSpecificBlockOf(WORD category);
    // Hands the block (or none) to the printer when the document uses its printer's metrics.
    void HandSpecificToPrinter(QnPrinter* printer);

    // Automation members (common to every kind).
    long AutoGetLeft();
    void AutoSetLeft(long v);
    long AutoGetTop();
    void AutoSetTop(long v);
    long AutoGetWidth();
    void AutoSetWidth(long v);
    long AutoGetHeight();
    void AutoSetHeight(long v);
    CString AutoGetName();
    void AutoSetName(LPCTSTR name);
    short AutoGetType();
    LPDISPATCH AutoGetApplication();
    LPDISPATCH AutoGetParent();
    BOOL AutoGetLocked();
    void AutoSetLocked(BOOL b);
    BOOL AutoGetPrintable();
    void AutoSetPrintable(BOOL b);
    long AutoGetAnchorPoint();
    void AutoSetAnchorPoint(long n);
    long AutoGetRotation();
    void AutoSetRotation(long v);
    long AutoGetBackColorMember();
    void AutoSetBackColorMember(long c);
    long AutoGetForeColorMember();
    void AutoSetForeColorMember(long c);
    void AutoMove(long x, long y);
    void AutoBound(long left, long top, long right, long bottom);
    BOOL AutoShowDialog(const VARIANT&);

protected:
    void RecordError(WORD code) const;
    // The base computations of width and height (the automation members use them whatever the class).
    LONG BaseWidth() const;
    LONG BaseHeight() const;

    CSpecificOption m_specific;
    BYTE m_bModified = 0;
    BYTE m_bPrototype = 0;
    CLabelDoc* m_pDocument = nullptr;
    CCmdTarget* m_pParent = nullptr;
    CString m_strName;
    LONG m_nType = 0;
    LONG m_nExtra1 = 0;
    LONG m_nExtra2 = 0;
    CPoint m_ptOrigin;
    CRect m_rect;
    BYTE m_bAnchor = 0x11;
    LONG m_nRotation = 0;
    LONG m_nBackMode = 1;
    LONG m_nRop = 13;
    BYTE m_bFlags = kDrawFlagPrintable;
};

// The anchor codes accepted from files and automation.
BOOL IsValidAnchorCode(int code);
// The settings the defaults of drawing objects are read from and written to (the application
// binds them before it makes the class prototypes; none: defaults are left as constructed).
class IEngineSettings;
IEngineSettings* GetDrawingSettings();
// Writes a default back only when its value differs from what the setting holds, so that
// defaults nobody changed leave the user's file as it was.
void SaveDrawingSetting(IEngineSettings* settings, long id, long value);
// The same for a flag stored as 1 or 0: written when its meaning (non-zero) differs.
void SaveDrawingFlag(IEngineSettings* settings, long id, BOOL value);
