// CIFontEx: the Font object automation clients see for a text, a text run, a barcode's
// human-readable text and the text-range object. It holds a LOGFONT, a point size, a height
// and a width ratio; every change of a property is applied at once to its owner through the
// owner's font operations, so that equal fonts stay shared through the document's pool.
// Its DISPIDs 0 and 2 to 8 are those of the standard OLE font, so clients treat it as one;
// IFontDispEx reads any OLE font object through those same members.
#pragma once
#include "platform/automation/CCmdTarget.h"
#include "platform/automation/DispatchMap.h"
#include "platform/automation/OleAuto.h"
#include "platform/foundation/CString.h"
#include "platform/graphics/GdiTypes.h"

#include <functional>

class CDrawObject;
class CDrawString;
class CLabelDoc;
class QnFont;
class QnPrinter;

// Reads a foreign font object: this program's Font object, or any automation object with the
// standard OLE font members.
class IFontDispEx {
public:
    IFontDispEx() = default;
    virtual ~IFontDispEx() = default;
    IFontDispEx(const IFontDispEx&) = delete;
    IFontDispEx& operator=(const IFontDispEx&) = delete;

    // Forgets the previous object, keeps the new one (not owned) and loads it.
    void Attach(LPDISPATCH font, QnPrinter* printer, CY* size);
    LPDISPATCH Detach();
    void GetLogFont(LOGFONTW* out) const { *out = m_logFont; }
    void Load(QnPrinter* printer, CY* size);

private:
    LOGFONTW m_logFont{};
    LPDISPATCH m_pFont = nullptr;
};

class CIFontEx : public CCmdTarget {
    DECLARE_DYNCREATE(CIFontEx)
    DECLARE_DISPATCH_MAP()
public:
    CIFontEx();
    explicit CIFontEx(CDrawObject* owner);
    explicit CIFontEx(CDrawString* run);
    ~CIFontEx() override;

    // Engine objects' automation faces are deleted by the engine alone, with their owners.
    void OnFinalRelease() override;

    // LOGFONT := *lf (zero when NULL); the size and the height from the LOGFONT's height in
    // printer dots.
    void LoadFromFont(const LOGFONTW* lf);
    // LOGFONT := *lf; the width ratio (else the multipliers' ratio), the size and the height
    // from a description's values (its character height in 0.01 mm).
    void LoadFromValues(const LOGFONTW* lf, LONG widthRatio, LONG xMultiplier, LONG yMultiplier, LONG charHeight);
    // The IDispatch for a getter to hand out (a reference counted for the caller).
    LPDISPATCH GetDispatch();
    // Takes the font of a foreign font object; FALSE for NULL.
    BOOL SetFromDispatch(LPDISPATCH font, QnPrinter* printer);
    // Whether an automation object is a font: one of ours, or one that answers the standard
    // font's Size member.
    static BOOL IsFontDispatch(LPDISPATCH font);
    // Gives the target object (else the owner object, else the owner run) the described font.
    void ApplyToFont(CLabelDoc* doc, CDrawObject* target);
    // A Font put: the client's font object is read (SetFromDispatch) and applied (ApplyToFont).
    // Reading calls the client, which may delete this object's owner meanwhile: then nothing is
    // applied and the caller, whose owner went, must touch nothing more.
    enum TakeResult { kTaken, kNotAFont, kOwnerGone };
    TakeResult TakeClientFont(LPDISPATCH font, QnPrinter* printer, CLabelDoc* doc, CDrawObject* target);
    // The owner goes: the object stays alive for clients that hold it, reaching nothing;
    // every call of theirs answers the object-gone error.
    void DetachOwner();
    // A font of an owner is connected while its owner lives; one a client made always is.
    BOOL IsConnected() override { return !m_bOwned || m_pOwnerObject || m_pOwnerRun; }

    // The run path of ApplyToFont (the run takes a copy of its document's default text font
    // carrying the LOGFONT, the height and the width ratio); installed by the run class.
    typedef std::function<void(CDrawString* run, const LOGFONTW& lf, LONG height, LONG widthRatio)> RunApplier;
    static void SetRunApplier(RunApplier applier);
    // The document of a run, for the run path (installed with the applier).
    typedef std::function<CLabelDoc*(CDrawString* run)> RunDocument;
    static void SetRunDocument(RunDocument document);

    const LOGFONTW& GetLogFont() const { return m_logFont; }
    CY GetSize() const { return m_size; }
    LONG GetHeight() const { return m_nHeight; }
    LONG GetWidthRatio() const { return m_nWidthRatio; }
    CDrawObject* GetOwnerObject() const { return m_pOwnerObject; }
    CDrawString* GetOwnerRun() const { return m_pOwnerRun; }

    // The token the HFONT member answers for a LOGFONT: equal fonts give equal tokens, and a
    // token is only ever resolved by this table (never taken as an address).
    static LONG FontToken(const LOGFONTW& lf);
    static BOOL ResolveFontToken(LONG token, LOGFONTW* out);

    // ---- automation members
    BSTR AutoGetName();
    void AutoSetName(LPCTSTR name);
    CY AutoGetSize();
    void AutoSetSize(CY size);
    BOOL AutoGetBold();
    void AutoSetBold(BOOL b);
    BOOL AutoGetItalic();
    void AutoSetItalic(BOOL b);
    BOOL AutoGetUnderline();
    void AutoSetUnderline(BOOL b);
    BOOL AutoGetStrikethrough();
    void AutoSetStrikethrough(BOOL b);
    short AutoGetWeight();
    void AutoSetWeight(short w);
    short AutoGetCharset();
    void AutoSetCharset(short v);
    short AutoGetOutPrecision();
    void AutoSetOutPrecision(short v);
    short AutoGetPitchAndFamily();
    void AutoSetPitchAndFamily(short v);
    long AutoGetWidthRatio();
    void AutoSetWidthRatio(long v);
    long AutoGetHFONT();
    void AutoSetHFONT(long token);
    long AutoGetHeight();
    void AutoSetHeight(long v);

private:
    void Init();
    void Apply(BOOL bChanged);
    QnPrinter* GetPrinter() const;
    void SetByte(BYTE& field, short value);

    CDrawObject* m_pOwnerObject = nullptr;
    CDrawString* m_pOwnerRun = nullptr;
    bool m_bOwned = false;
    LOGFONTW m_logFont{};
    CY m_size{0};
    LONG m_nHeight = 0;
    IFontDispEx* m_pFontDisp = nullptr;
    LONG m_nWidthRatio = 100;
    BYTE m_bNameChanged = 0;
};
