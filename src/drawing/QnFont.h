// QnFont: how a text run or a barcode's human-readable text looks. It holds the requested face,
// size, width, style, rotation and colours, and what the document's printer made of them (the
// face it chose, measured metrics, device-font capabilities). Descriptions are shared through the
// document's font pool (CArrayManager<QnFont>): holders never change a pooled description in
// place, they copy it, change the copy and exchange their reference (see CDrawString::SetFont).
//
// Lengths are hundredths of a millimetre; the LOGFONT's height and width hold the last printer's
// device values after Recalc (height negative).
#pragma once
#include "drawing/CArrayManager.h"
#include "platform/foundation/CObject.h"
#include "platform/foundation/CString.h"
#include "platform/graphics/GdiTypes.h"
#include "printing/CMultiplierRange.h"

class CArchive;
class CLabelDoc;
class CLongArray;
class QnPrinter;

class QnFont : public CObject, public CPooledDescription {
    DECLARE_SERIAL(QnFont)
public:
    // Capability bits.
    enum : WORD {
        kCapDevice = 0x1,
        kCapVector = 0x2,
        kCapTrueType = 0x4,
        kCapMultiplier = 0x8,
        kCapRotate0 = 0x10,
        kCapRotate2700 = 0x20,
        kCapRotate1800 = 0x40,
        kCapRotate900 = 0x80,
        kCapItalic = 0x100,
        kCapUnderline = 0x200,
        kCapBold = 0x400,
        kCapScalableDevice = 0x800,
    };
    // Undetermined bits: attributes a selection of several runs holds in different values.
    enum : DWORD {
        kUndetSize = 0x2,
        kUndetWidth = 0x4,
        kUndetWeight = 0x8,
        kUndetItalic = 0x10,
        kUndetUnderline = 0x20,
        kUndetForeColor = 0x80,
        kUndetBackColor = 0x100,
    };
    // Recalc flags.
    enum : DWORD {
        kRecalcTakeFace = 0x1,
        kRecalcKeepFace = 0x2,
        kRecalcKeepFace2 = 0x4,
        kRecalcKeepRatio = 0x10,
    };
    // Size of the stored record (back mode included).
    static constexpr int kRecordSize = 74;
    // The first file version that stores the back mode.
    static constexpr WORD kBackModeVersion = 411;

    QnFont();
    explicit QnFont(CLabelDoc* owner);
    QnFont(const QnFont& other);
    QnFont& operator=(const QnFont& other);
    ~QnFont() override;

    // The pool's equality: measured ascent, leadings, maximum and natural width and line
    // spacing do not take part.
    bool operator==(const QnFont& other) const;
    BOOL Differs(const QnFont& other) const { return !(*this == other); }

    // ---- stored forms
    void Serialize(CArchive& ar) override;
    // The label text form's font section (read only; bLoad FALSE does nothing).
    void ReadWrite(CLabelDoc* owner, LPCTSTR file, LPCTSTR section, BOOL bLoad);
    // Kind 0 the text font (settings 142..156), kind 1 the barcode's human-readable font
    // (settings 123..137); other kinds change nothing.
    void LoadDefaults(int kind);
    void SaveDefaults(int kind);
    // The record's bytes, field by field (the archive form without the object header).
    void WriteRecord(CArchive& ar) const;
    void ReadRecord(CArchive& ar, WORD fileVersion);

    // ---- measuring
    void Recalc(DWORD flags);
    void BuildLogFont(LOGFONTW* out, BOOL bForPrinter) const;
    LONG GetNaturalWidth();
    // The owner's printer (none without an owner or printer).
    QnPrinter* GetPrinter() const;

    // ---- setters (each clears its undetermined bit and measures again)
    void SetLogFont(const LOGFONTW* font, LONG cellHeight, LONG width, BOOL bReplaceStyle);
    BOOL SetSize(LONG cellHeight, BOOL bResetWidth);
    // The size times a scale (the fit to frame scale), without width reset.
    BOOL ScaleSize(double factor);
    BOOL GrowSize(LONG base);
    BOOL ShrinkSize(LONG base);
    BOOL SetWidthRatio(LONG percent);
    BOOL WidthRatioUp();
    BOOL WidthRatioDown();
    BOOL SetRotation(LONG angle);
    void SetWeight(LONG weight);
    void SetItalic(BOOL italic);
    void SetUnderline(BOOL underline);
    LONG SetCharacterExtra(LONG percent);
    void SetBackMode(LONG mode);
    void SetForeColor(COLORREF colour);
    void SetBackColor(COLORREF colour);
    void SetFaceName(const CString& face);
    // A face name into a LOGFONT: at most its first 31 units, never half a character.
    static void CopyFaceName(LOGFONTW& lf, const CString& face);
    void SetOwner(CLabelDoc* owner) { m_pOwner = owner; }
    void SetUndetermined(DWORD bits) { m_dwUndetermined = bits; }

    // ---- queries
    BOOL IsRotationAllowed(LONG angle) const;
    BOOL IsDevice() const { return (m_wCapabilities & kCapDevice) != 0; }
    BOOL IsTrueType() const { return (m_wCapabilities & kCapTrueType) != 0; }
    BOOL IsMultiplierFont() const { return (m_wCapabilities & kCapMultiplier) != 0; }
    BOOL IsNotFlag8() const { return !IsMultiplierFont(); }
    CLabelDoc* GetOwner() const { return m_pOwner; }
    BOOL IsModified() const { return m_bModified != 0; }
    DWORD GetUndetermined() const { return m_dwUndetermined; }
    const LOGFONTW& GetLogFont() const { return m_logFont; }
    CString GetFaceName() const;
    LONG GetCellHeight() const { return m_nCellHeight; }
    LONG GetInternalLeading() const { return m_nInternalLeading; }
    // Saturates: both values come from files.
    LONG GetCharHeight() const;
    LONG GetWidth() const { return m_nWidth; }
    LONG GetCharacterExtra() const { return m_nCharacterExtra; }
    LONG GetEffectiveExtra() const { return m_nEffectiveExtra; }
    LONG GetMeasuredHeight() const { return m_nMeasuredHeight; }
    LONG GetMeasuredInternalLeading() const { return m_nMeasuredInternalLeading; }
    LONG GetMeasuredAscent() const { return m_nMeasuredAscent; }
    LONG GetMeasuredWidth() const { return m_nMeasuredWidth; }
    LONG GetMaxWidth() const { return m_nMaxWidth; }
    LONG GetLineSpacing() const { return m_nLineSpacing; }
    LONG GetWidthRatio() const { return m_nWidthRatio; }
    LONG GetHorizontalMultiplier() const { return m_nHorzMultiplier; }
    LONG GetVerticalMultiplier() const { return m_nVertMultiplier; }
    WORD GetCapabilities() const { return m_wCapabilities; }
    LONG GetBackMode() const { return m_nBackMode; }
    COLORREF GetForeColor() const { return m_crFore; }
    COLORREF GetBackColor() const { return m_crBack; }
    LONG GetRotation() const { return m_logFont.lfEscapement; }
    // (measured width, measured height - measured internal leading)
    CSize GetCharSize() const;
    const CMultiplierRange& GetHorizontalRange() const { return m_horzRange; }
    const CMultiplierRange& GetVerticalRange() const { return m_vertRange; }
    void GetDeviceHeights(CLongArray& heights, LONG baseHeight, BYTE unit) const;

    // Descriptions alive in the process (leak checks).
    static int CountLive();

    // Direct access for readers and tests of the stored forms.
    LOGFONTW& LogFont() { return m_logFont; }
    void SetCellHeightValue(LONG v) { m_nCellHeight = v; }
    void SetInternalLeadingValue(LONG v) { m_nInternalLeading = v; }
    void SetWidthValue(LONG v) { m_nWidth = v; }
    void SetCapabilities(WORD caps) { m_wCapabilities = caps; }

private:
    // (width, character height) in 0.01 mm to device units of the printer along its axes.
    CSize ToDeviceSize(QnPrinter* printer, CSize metric) const;
    CSize ToMetricSize(QnPrinter* printer, CSize device) const;
    LONG DotSize(QnPrinter* printer, BOOL bHorizontal) const;

    CLabelDoc* m_pOwner = nullptr;
    BYTE m_bModified = 0;
    DWORD m_dwUndetermined = 0;
    LOGFONTW m_logFont{};
    LONG m_nCellHeight = 0;
    LONG m_nInternalLeading = 0;
    LONG m_nWidth = 0;
    LONG m_nCharacterExtra = 0;
    LONG m_nMeasuredHeight = 0;
    LONG m_nMeasuredInternalLeading = 0;
    LONG m_nMeasuredAscent = 0;
    LONG m_nMeasuredWidth = 0;
    LONG m_nEffectiveExtra = 0;
    LONG m_nMaxWidth = 0;
    LONG m_nHorzMultiplier = 1;
    LONG m_nVertMultiplier = 1;
    LONG m_nWidthRatio = 0;
    LONG m_nNaturalWidth = 0;
    LONG m_nLineSpacing = 0;
    WORD m_wCapabilities = kCapDevice;
    LONG m_nBackMode = 2;
    COLORREF m_crFore = 0;
    COLORREF m_crBack = 0xFFFFFF;
    CMultiplierRange m_horzRange;
    CMultiplierRange m_vertRange;
    // The face field as read from an archive (written back while the face is unchanged).
    BYTE m_storedFace[LF_FACESIZE] = {};
    BOOL m_bStoredFace = FALSE;
    // The count read with the record, written back while the description is in no pool.
    LONG m_nStoredRefCount = 1;
};
