// QnBarcode: how a barcode symbol is made, apart from its data: the symbology and the encoder's
// 144-byte parameter block, the sizes in hundredths of a millimetre, the human-readable options,
// the colours and the back mode. Descriptions are shared through the document's pool and never
// changed in place while shared: a holder copies, changes the copy and trades it back into the
// pool (QnBarcode::Exchange). Each change recalculates the device values against the document's
// printer (sizes in dots, the printer's face name, the allowed multipliers and rotations).
#pragma once
#include "components/barcode/QnCodeBlock.h"
#include "drawing/CArrayManager.h"
#include "platform/foundation/CObject.h"
#include "platform/foundation/CString.h"
#include "printing/CMultiplierRange.h"

#include <functional>

class CArchive;
class CLabelDoc;
class QnPrinter;

// Recalculation flags.
enum : WORD {
    kBarcodeRecalcFull = 1,
    kBarcodeRecalcSetter = 4,
    kBarcodeRecalcBoth = 5,
};

class QnBarcode : public CObject, public CPooledDescription {
    DECLARE_SERIAL(QnBarcode)
public:
    // The largest height and width the setters take, in 0.01 mm.
    static constexpr LONG kMaxLength = 100000;
    explicit QnBarcode(CLabelDoc* owner = nullptr);
    QnBarcode(const QnBarcode& other);
    QnBarcode& operator=(const QnBarcode& other);
    ~QnBarcode() override = default;
    bool operator==(const QnBarcode& other) const;
    bool operator!=(const QnBarcode& other) const { return !(*this == other); }

    void Serialize(CArchive& ar) override;
    // The label text form (read only; bRead FALSE does nothing).
    virtual void ReadWrite(CLabelDoc* doc, LPCTSTR file, LPCTSTR section, BOOL bRead);
    // The defaults of the numbered settings (section "BARCODE").
    void LoadDefaults();
    void SaveDefaults();

    // Against the owner's printer; flags kBarcodeRecalc*.
    void Recalc(WORD flags);

    // ---- getters
    const QnCodeBlock& GetBlock() const { return m_block; }
    void GetBlock(QnCodeBlock* out) const { *out = m_block; }
    WORD GetSymbology() const { return m_block.wSymbology; }
    BYTE GetRatio() const { return m_block.bRatio; }
    BYTE GetCheck() const { return m_block.bCheck; }
    BYTE GetDataFormat() const { return m_block.bDataFormat; }
    // The placement of the human-readable text (the mode's low two bits). The bit of value 4 says
    // the engine draws the text; the bits above it mean nothing here and are kept as they came.
    BYTE GetHumanReadable() const { return BYTE(m_block.bHumanReadable & 3); }
    BYTE GetHumanReadableRaw() const { return m_block.bHumanReadable; }
    BYTE GetHRAlignment() const { return m_block.bHRAlignment; }
    BYTE GetCheckInHR() const { return m_block.bCheckInHR; }
    BYTE GetColumnCount() const { return m_block.bColumns; }
    BYTE GetRowCount() const { return m_block.bRows; }
    // Option word 1 as stored (symbologies 124 and 125 included).
    LONG GetOptions() const { return m_block.lOptions; }
    LONG GetOption2() const { return m_block.lOption2; }
    CString GetHROutputMask() const { return m_strHumanOutputMask; }
    BOOL GetExtendedDescenders() const { return m_bExtendedDescenders; }
    BOOL IsDevice() const { return m_block.bDevice == 1; }
    BOOL IsDeviceCapable() const { return (m_wCaps & 1) != 0; }
    BOOL Is2D() const { return Is2DCode(m_block.wSymbology); }
    static BOOL Is2DCode(int code);
    // The symbologies whose guard bars reach below the bars.
    static BOOL HasGuardBars(int code);
    BOOL HasHumanReadable() const { const BYTE m = GetHumanReadable(); return m != 0 && m != 3; }
    BOOL IsHRFreeText() const { return GetHumanReadable() == 3; }
    BOOL IsHRDevice() const { return (m_block.bHumanReadable & 4) == 0; }
    BOOL IsHRAbove() const { return (m_block.bHumanReadable & 3) == 2; }
    BOOL IsHRBelow() const { return (m_block.bHumanReadable & 3) == 1; }
    BOOL IsRotationAllowed(LONG angle) const;
    BOOL IsShapeAllowed() const;
    LONG GetDescenderExtension() const;
    WORD GetCaps() const { return m_wCaps; }
    LONG GetRotation() const { return m_block.lRotation; }
    LONG GetShape() const { return m_block.lShape; }
    // The shape the symbol is laid out and drawn with: a stored circular shape that the printer
    // cannot make counts as straight there, and the description keeps it.
    LONG GetDrawnShape() const { return m_block.lShape != 0 && IsShapeAllowed() ? m_block.lShape : 0; }
    LONG GetBeginAngle() const { return m_block.lBeginAngle; }
    LONG GetAngle() const { return m_block.lAngle; }
    LONG GetInnerRadius() const { return m_nInnerRadius; }
    LONG GetHeight() const { return m_nHeight; }
    LONG GetWidth() const { return m_nWidth; }
    LONG GetNarrowBarWidth() const { return m_nNarrowBarWidth; }
    LONG GetModuleY() const { return m_nModuleY; }
    LONG GetHRGap() const { return m_nHRGap; }
    // The gap the text is laid out and drawn at: a stored gap outside what SetHRGap takes (0 up to
    // the largest height) counts as its nearest end there, and the description keeps it.
    LONG GetDrawnHRGap() const { return m_nHRGap < 0 ? 0 : m_nHRGap > kMaxLength ? kMaxLength : m_nHRGap; }
    LONG GetBackMode() const { return m_nBackMode; }
    COLORREF GetForeColor() const { return m_crFore; }
    COLORREF GetBackColor() const { return m_crBack; }
    const CMultiplierRange& GetRange(int n) const { return m_ranges[n]; }
    CString GetFaceName() const;
    CLabelDoc* GetOwner() const { return m_pOwner; }
    void SetOwner(CLabelDoc* doc) { m_pOwner = doc; }
    BOOL IsModified() const { return m_bModified != 0; }

    // ---- setters (on the description they are called on)
    BOOL SetHeight(LONG v);
    BOOL SetWidth(LONG v);
    BOOL SetModuleXDots(LONG dots);
    BOOL IncModuleX();
    BOOL DecModuleX();
    BOOL SetModuleYDots(LONG dots);
    BOOL IncModuleY();
    BOOL DecModuleY();
    BOOL SetRatio(LONG r);
    void SetCheck(BYTE v);
    void SetDataFormat(BYTE v);
    void SetHRAlignment(BYTE v);
    void SetOptions(LONG v);
    void SetOption2(LONG v);
    // Option word 1 stored without recalculation.
    void SetOptionsDirect(LONG v) { m_block.lOptions = v; }
    BOOL SetColumnCount(LONG v);
    BOOL SetRowCount(LONG v);
    void SetCheckInHR(BOOL flag);
    void SetHROutputMask(const CString& mask);
    BOOL SetHRGap(LONG v);
    void SetHumanReadable(BYTE mode);
    void SetHRDevice(BOOL flag);
    BOOL SetRotation(LONG angle);
    void SetShape(LONG v);
    void SetInnerRadius(LONG v);
    void SetBeginAngle(LONG v);
    void SetAngle(LONG v);
    void SetExtendedDescenders(BOOL b) { m_bExtendedDescenders = b ? TRUE : FALSE; }
    void SetDescenderExtension(LONG v);
    void SetBackMode(LONG mode);
    void SetForeColor(COLORREF c);
    void SetBackColor(COLORREF c);
    void SetSymbology(const QnCodeBlock& block);

    // ---- length conversions through the owner's printer (identity without one)
    // Dots to 0.01 mm along the printer's x (bY FALSE) or y axis after turning by the rotation.
    LONG DotsToMetric(LONG dots, BOOL bY) const;
    LONG MetricToDots(LONG metric, BOOL bY) const;

    // The copy-on-write change of a held description: copies *held, applies the change, releases
    // the old one from the pool and stores the pooled equal (or a pooled copy) in *held. A held
    // description the pool does not share (a document default) is changed in place.
    static void Exchange(CLabelDoc* doc, QnBarcode** held, const std::function<void(QnBarcode&)>& change);
    // The pooled equal of desc (count raised) or a pooled copy of it.
    static QnBarcode* SharePooled(CLabelDoc* doc, const QnBarcode& desc);
    // Lowers the count of a pooled description (deleted at 0); a default is left alone.
    static void ReleasePooled(QnBarcode* desc);

    // The reference count the archive read (kept for a description no pool holds yet).
    SHORT GetStoredRefCount() const { return m_nStoredRefs; }

private:
    QnPrinter* Printer() const;
    // The human-readable mode's bits above the engine bit, which the setters keep.
    BYTE UnknownHRBits() const { return BYTE(m_block.bHumanReadable & ~7); }
    void FillRanges(QnPrinter* printer, const QnCodeBlock& metricsBlock);
    // What the description asks of a printer (symbology, printer or engine symbol, face, line
    // of text), as it was loaded or set: a full recalculation starts from it, so that what one
    // printer answered (an engine symbol where it has no printer barcode) never becomes what
    // the next printer is asked for.
    struct Request {
        WORD symbology = 51;
        BYTE device = 1;
        BYTE humanReadable = 1;
        WCHAR face[32] = {};
        // Made by a client or a stored file, not the defaults of a new description.
        bool made = false;
        bool operator==(const Request& o) const;
    };
    void NoteRequest(bool made = true);
    void ApplyRequest();

    CLabelDoc* m_pOwner = nullptr;
    BYTE m_bModified = 0;
    SHORT m_nStoredRefs = 1;
    QnCodeBlock m_block{};
    Request m_request;
    LONG m_nHeight = 1200;
    LONG m_nWidth = 1200;
    LONG m_nNarrowBarWidth = 25;
    LONG m_nModuleY = 25;
    LONG m_nHRGap = 0;
    LONG m_nInnerRadius = 0;
    BOOL m_bExtendedDescenders = FALSE;
    CString m_strHumanOutputMask;
    WORD m_wCaps = 0;
    LONG m_nBackMode = 2;
    COLORREF m_crFore = 0;
    COLORREF m_crBack = 0xFFFFFF;
    CMultiplierRange m_ranges[5];
};
