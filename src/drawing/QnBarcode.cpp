/*
 * Keeps a barcode description twice: as lengths in 0.01 mm and as a block of dots and codes that
 * the printer understands. A setter writes its field and mostly calls Recalc, which converts the
 * lengths, lets the printer adjust the block and takes the answer back into both forms. What was
 * asked for is noted apart in m_request, so that a substitute chosen by one printer does not
 * replace the design. Descriptions are shared through the document's pool; Exchange changes a copy
 * and swaps it in. The archive, profile text and settings forms load the fields, and the first two
 * finish with a full Recalc.
 */
#include "drawing/QnBarcode.h"

#include "core/CDbgReport.h"
#include "core/CStringEx.h"
#include "core/EngineSettings.h"
#include "core/Units.h"
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "drawing/CDrawObject.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Profile.h"
#include "printing/QnPrinter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <limits>

IMPLEMENT_SERIAL(QnBarcode, CObject, 1)

// ---- the document's pool and default

CArrayManager<QnBarcode>& CLabelDoc::GetBarcodePool()
{
    // The pool is made at first use. The member holds it under another type, so the cast below
    // relies on the object having been made here as an array manager of QnBarcode.
    if (!m_pBarcodePool)
        m_pBarcodePool.reset(new CArrayManager<QnBarcode>(this));
    return static_cast<CArrayManager<QnBarcode>&>(*m_pBarcodePool);
}

QnBarcode* CLabelDoc::GetDefaultBarcode()
{
    // Made at first use and filled from the settings before it is stored. It is not put in the
    // pool, which is why Exchange changes it in place instead of swapping it.
    if (!m_pDefaultBarcode) {
        auto* desc = new QnBarcode(this);
        desc->LoadDefaults();
        m_pDefaultBarcode.reset(desc);
    }
    return static_cast<QnBarcode*>(m_pDefaultBarcode.get());
}

namespace {

// Angles are in tenths of a degree, so 900 is a quarter turn. Equivalent angles such as -900 or
// 3600 are not recognised; callers put 0 in their place.
BOOL IsQuarterTurn(LONG a) { return a == 0 || a == 900 || a == 1800 || a == 2700; }
BOOL IsSideways(LONG a) { return a == 900 || a == 2700; }

void SetFace(QnCodeBlock& b, const CString& face)
{
    // The whole array is cleared first because blocks and requests are compared byte for byte:
    // remains of a longer old name behind the terminator would make equal names differ. Stopping
    // at 31 characters keeps the last element as terminator.
    std::memset(b.szFaceName, 0, sizeof b.szFaceName);
    const int n = std::min(face.GetLength(), 31);
    for (int i = 0; i < n; ++i)
        b.szFaceName[i] = WCHAR(face[i]);
}

// The face name of a block (at most 31 characters).
CString FaceOf(const QnCodeBlock& b)
{
    int n = 0;
    while (n < 31 && b.szFaceName[n])
        ++n;
    return CString(reinterpret_cast<const char16_t*>(b.szFaceName), n);
}

// A colour text "r,g,b".
COLORREF ParseColor(const CString& text, COLORREF def)
{
    int r = 0, g = 0, b = 0;
    const std::string a = text.ToUtf8();
    // All three numbers must be there: "255,0" gives the default. Each is cut to a byte and not
    // limited, so "300,0,0" yields a red of 44.
    if (std::sscanf(a.c_str(), "%d,%d,%d", &r, &g, &b) != 3)
        return def;
    return RGB(BYTE(r), BYTE(g), BYTE(b));
}

CString ColorText(COLORREF c)
{
    // Writes the form that ParseColor reads. The longest text, "255,255,255", fits the buffer
    // easily.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%d,%d,%d", int(GetRValue(c)), int(GetGValue(c)), int(GetBValue(c)));
    return CString(buf);
}

LONG Clamp(LONG v, LONG lo, LONG hi) { return std::max(lo, std::min(hi, v)); }

// The size of a length read from a file or a client; the most negative value has no positive
// counterpart in 32 bits.
LONG Magnitude(LONG v) { return v == std::numeric_limits<LONG>::min() ? std::numeric_limits<LONG>::max() : (v < 0 ? -v : v); }

} // namespace

// ---- construction and comparison

QnBarcode::QnBarcode(CLabelDoc* owner) : m_pOwner(owner)
{
    m_block.wSymbology = 51;
    m_block.bDevice = 1;
    m_block.bHumanReadable = 1;
    m_block.bHRAlignment = 1;
    // The request is noted as not made: the starting symbology is nobody's choice, so Serialize
    // stores such a description as the printer resolved it.
    NoteRequest(false);
}

bool QnBarcode::Request::operator==(const Request& o) const
{
    // The made flag takes no part, so two requests that differ only in it compare equal. The face
    // is compared over its whole array, including what lies behind the terminator.
    return symbology == o.symbology && device == o.device && humanReadable == o.humanReadable &&
           std::memcmp(face, o.face, sizeof face) == 0;
}

void QnBarcode::NoteRequest(bool made)
{
    // Keeps the four things a full Recalc may replace with the printer's answer: symbology,
    // device, text line and face. Call it after the block holds what the client wants and before
    // recalculating, since ApplyRequest copies these values back over the block.
    m_request.made = made;
    m_request.symbology = m_block.wSymbology;
    m_request.device = m_block.bDevice;
    m_request.humanReadable = m_block.bHumanReadable;
    std::memcpy(m_request.face, m_block.szFaceName, sizeof m_request.face);
}

void QnBarcode::ApplyRequest()
{
    m_block.wSymbology = m_request.symbology;
    m_block.bDevice = m_request.device;
    m_block.bHumanReadable = m_request.humanReadable;
    std::memcpy(m_block.szFaceName, m_request.face, sizeof m_block.szFaceName);
}

QnBarcode::QnBarcode(const QnBarcode& other) : CObject(), CPooledDescription(other), m_pOwner(other.m_pOwner)
{
    *this = other;
    // The assignment above compares against a freshly constructed object and so may mark the copy
    // as modified; a new copy starts out unmodified.
    m_bModified = 0;
}

QnBarcode& QnBarcode::operator=(const QnBarcode& other)
{
    if (this == &other)
        return *this;
    // The comparison must come before the fields are overwritten, or no difference would be left
    // to find. The owner counts in it but is not assigned below: a description stays with its
    // document.
    if (*this != other)
        m_bModified = 1;
    m_block = other.m_block;
    m_request = other.m_request;
    m_nHeight = other.m_nHeight;
    m_nWidth = other.m_nWidth;
    m_nNarrowBarWidth = other.m_nNarrowBarWidth;
    m_nModuleY = other.m_nModuleY;
    m_strHumanOutputMask = other.m_strHumanOutputMask;
    m_nHRGap = other.m_nHRGap;
    m_nInnerRadius = other.m_nInnerRadius;
    m_bExtendedDescenders = other.m_bExtendedDescenders;
    m_wCaps = other.m_wCaps;
    m_crFore = other.m_crFore;
    m_crBack = other.m_crBack;
    m_nBackMode = other.m_nBackMode;
    for (int i = 0; i < 5; ++i)
        m_ranges[i] = other.m_ranges[i];
    m_nStoredRefs = other.m_nStoredRefs;
    return *this;
}

bool QnBarcode::operator==(const QnBarcode& o) const
{
    // Ranges, stored reference count and the modified mark are left out, so descriptions that
    // differ only there are equal and can share one pool entry. The owner is included, which keeps
    // descriptions of two documents apart.
    return std::memcmp(&m_block, &o.m_block, sizeof m_block) == 0 && m_request == o.m_request &&
           m_nHeight == o.m_nHeight && m_nWidth == o.m_nWidth &&
           m_nNarrowBarWidth == o.m_nNarrowBarWidth && m_nModuleY == o.m_nModuleY &&
           m_strHumanOutputMask == o.m_strHumanOutputMask && m_nHRGap == o.m_nHRGap && m_nInnerRadius == o.m_nInnerRadius &&
           m_bExtendedDescenders == o.m_bExtendedDescenders && m_wCaps == o.m_wCaps && m_crFore == o.m_crFore &&
           m_crBack == o.m_crBack && m_nBackMode == o.m_nBackMode && m_pOwner == o.m_pOwner;
}

BOOL QnBarcode::Is2DCode(int code)
{
    switch (code) {
    case 53: case 59: case 72: case 78: case 120: case 122: case 123: case 124:
    case 125: case 126: case 128: case 129: case 135:
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL QnBarcode::HasGuardBars(int code)
{
    return code == 56 || code == 57 || code == 69 || code == 85 || (code >= 97 && code <= 104) || code == 131;
}

CString QnBarcode::GetFaceName() const { return FaceOf(m_block); }

// Reads the turn bits that the last full Recalc put into m_wCaps; it does not ask the printer
// itself. With m_wCaps at 0xA1, for instance, 900 (0x80) and 2700 (0x20) are allowed and 1800
// (0x40) is not.
BOOL QnBarcode::IsRotationAllowed(LONG angle) const
{
    switch (angle) {
    // Every printer prints a barcode unturned, also one that reports none of its turns: a
    // barcode the printer cannot turn goes back to straight.
    case 0: return TRUE;
    case 2700: return (m_wCaps & 0x20) != 0;
    case 1800: return (m_wCaps & 0x40) != 0;
    case 900: return (m_wCaps & 0x80) != 0;
    default: return FALSE;
    }
}

BOOL QnBarcode::IsShapeAllowed() const
{
    // Shapes are for barcodes that the encoder draws; a printer's own barcode has none. The
    // printer is asked anew at each call, and with no valid printer the answer is FALSE.
    if (IsDevice())
        return FALSE;
    QnPrinter* printer = Printer();
    if (!printer)
        return FALSE;
    CMultiplierRange range;
    printer->GetCodeFactors9(range);
    return (range.GetValue() & 1) != 0;
}

LONG QnBarcode::GetDescenderExtension() const
{
    // The extension has no field of its own: it shares lOptions for the codes with guard bars and
    // lSpaceAdjust for code 125. SetDescenderExtension must pick the same field for the same code.
    if (HasGuardBars(m_block.wSymbology))
        return m_block.lOptions;
    if (m_block.wSymbology == 125)
        return m_block.lSpaceAdjust;
    return 0;
}

void QnBarcode::SetDescenderExtension(LONG v)
{
    // Other symbologies ignore the value. Nothing is recalculated here, so the printer hears of
    // the change at the next Recalc.
    if (HasGuardBars(m_block.wSymbology))
        m_block.lOptions = v;
    else if (m_block.wSymbology == 125)
        m_block.lSpaceAdjust = v;
}

// ---- conversions

QnPrinter* QnBarcode::Printer() const
{
    // A printer object with no printer selected measures nothing: the values stay as they are.
    CDocPrintServices* services = m_pOwner ? m_pOwner->GetPrintServices() : nullptr;
    QnPrinter* printer = services ? services->printer : nullptr;
    return printer && printer->IsValid() ? printer : nullptr;
}

LONG QnBarcode::DotsToMetric(LONG dots, BOOL bY) const
{
    QnPrinter* printer = Printer();
    if (!printer)
        return dots;
    // The length lies along the printer's other axis when the symbol is turned a quarter.
    const BOOL y = IsSideways(m_block.lRotation) ? !bY : bY;
    // The length is placed on one axis and its size converted without the sign, which is put back
    // at the end; -40 therefore gives exactly the negative of what 40 gives. At a rotation of 900
    // a width (bY FALSE) uses the printer's vertical scale.
    POINT p{y ? 0 : Magnitude(dots), y ? Magnitude(dots) : 0};
    printer->GetScaler().ToMetric(p);
    const LONG v = y ? p.y : p.x;
    return dots < 0 ? -v : v;
}

LONG QnBarcode::MetricToDots(LONG metric, BOOL bY) const
{
    QnPrinter* printer = Printer();
    if (!printer)
        return metric;
    // The same swap of axes as in DotsToMetric. The two must stay alike, or a turned barcode would
    // change its size each time Recalc sends its lengths out and takes them back.
    const BOOL y = IsSideways(m_block.lRotation) ? !bY : bY;
    POINT p{y ? 0 : Magnitude(metric), y ? Magnitude(metric) : 0};
    printer->GetScaler().ToDevice(p);
    const LONG v = y ? p.y : p.x;
    return metric < 0 ? -v : v;
}

// ---- recalculation

void QnBarcode::FillRanges(QnPrinter* printer, const QnCodeBlock& metricsBlock)
{
    // Range 0 holds the steps of the module width, range 1 those of the module height and range 2
    // the ratios, as IncModuleX, IncModuleY and SetRatio use them. The ratios depend on the module
    // width, so that has to be settled before this is called.
    printer->GetCodeFactors2(m_ranges[0]);
    if (!Is2D()) {
        printer->GetCodeFactors6(m_ranges[2], metricsBlock.lModuleX);
        // Ranges 1, 3 and 4 are filled for 2D codes alone; they are reset here so that values from
        // an earlier 2D symbology do not remain.
        m_ranges[1] = 0;
        m_ranges[3] = 0;
        m_ranges[4] = 0;
    } else {
        printer->GetCodeFactors6(m_ranges[2], metricsBlock.lModuleX);
        printer->GetCodeFactors3(m_ranges[1]);
        printer->GetCodeFactors4(m_ranges[3]);
        printer->GetCodeFactors5(m_ranges[4]);
    }
}

void QnBarcode::Recalc(WORD flags)
{
    // With no owner or no valid printer nothing is adjusted: the fields stay just as the setter or
    // loader left them.
    if (!m_pOwner)
        return;
    QnPrinter* printer = Printer();
    if (!printer)
        return;
    // 0. A full recalculation asks the printer for what the description asks for, not for what
    // the printer in use before answered.
    if (flags & kBarcodeRecalcFull)
        ApplyRequest();
    // 1. The lengths in dots.
    QnCodeBlock work = m_block;
    // The lengths in 0.01 mm are the source and the dots are derived from them each time, with the
    // current rotation and the current printer's scale. The work is done on a copy, so m_block
    // stays intact if the printer refuses.
    work.lWidth = MetricToDots(m_nWidth, FALSE);
    work.lHeight = MetricToDots(m_nHeight, TRUE);
    work.lModuleX = MetricToDots(m_nNarrowBarWidth, FALSE);
    work.lModuleY = MetricToDots(m_nModuleY, TRUE);
    work.lHRGap = MetricToDots(m_nHRGap, TRUE);
    {
        // The radius is converted along the horizontal axis whatever the rotation, unlike the
        // lengths above. Step 5 converts it back in the same way.
        POINT p{Magnitude(m_nInnerRadius), 0};
        printer->GetScaler().ToDevice(p);
        work.lInnerRadius = m_nInnerRadius < 0 ? -p.x : p.x;
    }
    // 2. The printer (or the encoder) adjusts the block to what it can do.
    BYTE raw[144];
    // The printer takes the block as 144 raw bytes. That many are read from the structure, so it
    // must not become smaller, and its field order is part of the interface.
    std::memcpy(raw, &work, sizeof raw);
    // A block that neither the printer nor the encoder takes leaves their last selection in
    // force: its metrics and name belong to another barcode, so this one hears nothing back.
    const BOOL selected = printer->SelectCode(raw);
    // Zeroed, so that a symbology of 0 afterwards means no answer. Steps 3 to 5 and the text line
    // check rest on that mark.
    QnCodeMetrics metrics{};
    CString face;
    if (selected) {
        BYTE mraw[76] = {};
        printer->GetCodeMetrics(mraw);
        std::memcpy(&metrics, mraw, sizeof metrics);
        printer->GetCodeFace(face);
    }
    // 3. A setter whose symbology the printer replaces is dropped.
    if ((flags & kBarcodeRecalcSetter) && metrics.wSymbology != m_block.wSymbology && metrics.wSymbology != 0)
        return;
    // 4. What the printer says of the symbology.
    if (flags & kBarcodeRecalcFull) {
        // The printer's choice replaces the symbology, device and face in the block alone;
        // m_request keeps what was asked, ready for the next full recalculation on another
        // printer.
        if (metrics.wSymbology != 0) {
            SetFace(m_block, face);
            m_block.bDevice = metrics.bDevice;
            m_block.wSymbology = metrics.wSymbology;
        }
        // The ratio range is asked for with the module width the printer answered, not the one
        // requested, because the two may differ.
        QnCodeBlock mb{};
        mb.lModuleX = metrics.lModuleX;
        FillRanges(printer, mb);
        m_wCaps = IsDevice() ? 1 : 0;
        if (IsDevice()) {
            // The printer's four low bits move up to where IsRotationAllowed looks for them: an
            // answer of 0x0A becomes 0xA0, which allows 900 and 2700 but not 1800.
            m_wCaps |= WORD((printer->GetCodeCapabilities() & 0xF) << 4);
            const LONG caps = printer->GetDriverCaps(1, 10002);
            // -1 has every bit set, so without this test a missing answer would read as all three
            // capabilities. The bits do not keep their order: 0x400 becomes 0x100, 0x800 becomes
            // 0x200 and 0x200 becomes 0x400.
            if (caps != -1) {
                if (caps & 0x400) m_wCaps |= 0x100;
                if (caps & 0x800) m_wCaps |= 0x200;
                if (caps & 0x200) m_wCaps |= 0x400;
            }
        } else {
            // The encoder can turn its picture in every quarter, so all four turn bits are set.
            m_wCaps |= 0xF0;
        }
    }
    // 5. The metrics back, in 0.01 mm and in the block. A printer that answers nothing keeps
    // the description's own values.
    if (metrics.wSymbology != 0) {
        // The adjusted lengths replace the requested ones. This is how setters such as SetHeight
        // learn whether their value was taken: they compare the member with the argument after
        // Recalc. The rotation is not among the values taken back, so the axes match those of step
        // 1.
        m_nWidth = DotsToMetric(metrics.lWidth, FALSE);
        m_nHeight = DotsToMetric(metrics.lHeight, TRUE);
        m_nNarrowBarWidth = DotsToMetric(metrics.lModuleX, FALSE);
        m_nModuleY = DotsToMetric(metrics.lModuleY, TRUE);
        m_nHRGap = DotsToMetric(metrics.lHRGap, TRUE);
        POINT p{Magnitude(metrics.lInnerRadius), 0};
        printer->GetScaler().ToMetric(p);
        m_nInnerRadius = metrics.lInnerRadius < 0 ? -p.x : p.x;
        m_block.lHeight = metrics.lHeight;
        m_block.lWidth = metrics.lWidth;
        m_block.lModuleX = metrics.lModuleX;
        m_block.lModuleY = metrics.lModuleY;
        m_block.bRatio = metrics.bRatio;
        m_block.lGap = metrics.lGap;
        m_block.lSpaceAdjust = metrics.lSpaceAdjust;
        m_block.bCheck = metrics.bCheck;
        m_block.bDataFormat = metrics.bDataFormat;
        m_block.bHumanReadable = metrics.bHumanReadable;
        m_block.bCheckInHR = metrics.bCheckInHR;
        m_block.bHRAlignment = metrics.bHRAlignment;
        m_block.lHRGap = metrics.lHRGap;
        m_block.bColumns = metrics.bColumns;
        m_block.bRows = metrics.bRows;
        m_block.lOptions = metrics.lOptions;
        m_block.lOption2 = metrics.lOption2;
        m_block.lExtentSize = metrics.lExtentSize;
        m_block.lShape = metrics.lShape;
        m_block.lInnerRadius = metrics.lInnerRadius;
        m_block.lBeginAngle = metrics.lBeginAngle;
        m_block.lAngle = metrics.lAngle;
    }
    // A printer barcode whose line of text this printer does not write (it does not draw the
    // barcode, or draws its bars only) gets the line from the engine. What the description asks
    // for stays noted, so a printer that writes the line writes it again.
    const BYTE asked = BYTE(m_request.humanReadable & 3);
    // Bits 0 and 1 give the placement of the text line and bit 2 (4) says that the engine writes
    // it. This applies when the design left the line to the printer, at placement 1 or 2. If 1 was
    // asked and the printer answers 0, the block gets 1 | 4 = 5, plus the bits from UnknownHRBits.
    if (m_request.device == 1 && (asked == 1 || asked == 2) && (m_request.humanReadable & 4) == 0) {
        if (m_block.bDevice == 0 && HasHumanReadable())
            m_block.bHumanReadable |= 4;
        else if (metrics.wSymbology != 0 && GetHumanReadable() == 0)
            m_block.bHumanReadable = BYTE(asked | 4 | UnknownHRBits());
    }
    // 6. Colours again.
    SetBackMode(m_nBackMode);
}

// ---- setters

BOOL QnBarcode::SetHeight(LONG v)
{
    // The limit is applied before the printer sees the value: 30 becomes 50, which is 0.5 mm.
    // FALSE does not mean that nothing changed, just that the height now in force is not the one
    // asked for.
    m_nHeight = Clamp(v, 50, kMaxLength);
    Recalc(kBarcodeRecalcSetter);
    return m_nHeight == v;
}

BOOL QnBarcode::SetWidth(LONG v)
{
    m_nWidth = Clamp(v, 50, kMaxLength);
    Recalc(kBarcodeRecalcSetter);
    return m_nWidth == v;
}

BOOL QnBarcode::SetModuleXDots(LONG dots)
{
    // The width is stored in 0.01 mm and Recalc turns it into dots again, so success is judged by
    // the dots in the block. The flag here differs from that of SetModuleYDots because the ratio
    // range depends on the module width and has to be refreshed with it.
    if (dots < 1)
        return FALSE;
    m_nNarrowBarWidth = DotsToMetric(dots, FALSE);
    Recalc(kBarcodeRecalcBoth);
    return m_block.lModuleX == dots;
}

BOOL QnBarcode::SetModuleYDots(LONG dots)
{
    if (dots < 1)
        return FALSE;
    m_nModuleY = DotsToMetric(dots, TRUE);
    Recalc(kBarcodeRecalcSetter);
    return m_block.lModuleY == dots;
}

BOOL QnBarcode::IncModuleX()
{
    // Moves to the next width the printer offers. A result of 0 or the present width means there
    // is no further step, and FALSE is returned with nothing changed. A negative width counts as
    // 0, since the range works on unsigned values.
    const DWORD next = m_ranges[0].Next(DWORD(std::max<LONG>(m_block.lModuleX, 0)));
    return next != DWORD(m_block.lModuleX) && next != 0 ? SetModuleXDots(LONG(next)) : FALSE;
}

BOOL QnBarcode::DecModuleX()
{
    const DWORD prev = m_ranges[0].Previous(DWORD(std::max<LONG>(m_block.lModuleX, 0)));
    return prev != DWORD(m_block.lModuleX) && prev != 0 ? SetModuleXDots(LONG(prev)) : FALSE;
}

BOOL QnBarcode::IncModuleY()
{
    const DWORD next = m_ranges[1].Next(DWORD(std::max<LONG>(m_block.lModuleY, 0)));
    return next != DWORD(m_block.lModuleY) && next != 0 ? SetModuleYDots(LONG(next)) : FALSE;
}

BOOL QnBarcode::DecModuleY()
{
    // Works on range 1, which FillRanges resets for codes that are not 2D.
    const DWORD prev = m_ranges[1].Previous(DWORD(std::max<LONG>(m_block.lModuleY, 0)));
    return prev != DWORD(m_block.lModuleY) && prev != 0 ? SetModuleYDots(LONG(prev)) : FALSE;
}

BOOL QnBarcode::SetRatio(LONG r)
{
    LONG stored = r;
    // Entry n of the range stands for the ratio 19 + n, so entry 1 is 20, the smallest. Asking for
    // 30 looks for entry 11; if the nearest is 10, then 29 is stored. An empty range sets no limit
    // but the clamp to 20 to 35.
    if (m_ranges[2].GetValue() != 0)
        stored = 19 + LONG(m_ranges[2].Nearest(DWORD(std::max<LONG>(r - 19, 1))));
    stored = Clamp(stored, 20, 35);
    // An unchanged ratio needs no round trip to the printer.
    if (stored == m_block.bRatio)
        return TRUE;
    m_block.bRatio = BYTE(stored);
    Recalc(kBarcodeRecalcSetter);
    return m_block.bRatio == r;
}

// Recalc may replace the value with the printer's answer. These setters report nothing, so a
// caller that needs the value in force has to read it back.
void QnBarcode::SetCheck(BYTE v) { m_block.bCheck = v; Recalc(kBarcodeRecalcSetter); }
void QnBarcode::SetDataFormat(BYTE v) { m_block.bDataFormat = v; Recalc(kBarcodeRecalcSetter); }
void QnBarcode::SetHRAlignment(BYTE v) { m_block.bHRAlignment = v; Recalc(kBarcodeRecalcSetter); }
void QnBarcode::SetOptions(LONG v) { m_block.lOptions = v; Recalc(kBarcodeRecalcSetter); }
void QnBarcode::SetOption2(LONG v) { m_block.lOption2 = v; Recalc(kBarcodeRecalcSetter); }

BOOL QnBarcode::SetColumnCount(LONG v)
{
    // The field is one byte, so the value is limited rather than wrapped: 300 is stored as 255 and
    // not as 44. The result tells whether the requested count survived both the limit and the
    // printer.
    m_block.bColumns = BYTE(Clamp(v, 0, 255));
    Recalc(kBarcodeRecalcSetter);
    return m_block.bColumns == v;
}

BOOL QnBarcode::SetRowCount(LONG v)
{
    m_block.bRows = BYTE(Clamp(v, 0, 255));
    Recalc(kBarcodeRecalcSetter);
    return m_block.bRows == v;
}

void QnBarcode::SetCheckInHR(BOOL flag) { m_block.bCheckInHR = flag ? 1 : 0; Recalc(kBarcodeRecalcSetter); }
void QnBarcode::SetHROutputMask(const CString& mask) { m_strHumanOutputMask = mask; Recalc(kBarcodeRecalcSetter); }

BOOL QnBarcode::SetHRGap(LONG v)
{
    // The gap lies between 0 and the height in force at this moment; a later change of the height
    // does not limit it again here.
    m_nHRGap = v < 0 ? 0 : std::min(v, m_nHeight);
    Recalc(kBarcodeRecalcSetter);
    return m_nHRGap == v;
}

void QnBarcode::SetHumanReadable(BYTE mode)
{
    // Has to be read before m_request is overwritten below, where its engine bit is needed again.
    const BYTE designed = m_request.humanReadable;
    BYTE m = mode;
    // A caller's engine bit is ignored and the current one kept; SetHRDevice is the way to change
    // it. With 5 in the block (placement 1, engine), mode 2 gives 6. Modes 0 and 3 go through
    // without that bit.
    if (mode != 0 && mode != 3)
        m = BYTE((mode & ~4) | (m_block.bHumanReadable & 4));
    // A barcode drawn by the encoder has no printer to write its text line, so the engine bit is
    // forced on.
    if (m_block.bDevice == 0 && m != 0 && m != 3)
        m |= 4;
    m_block.bHumanReadable = BYTE(m | UnknownHRBits());
    m_request.humanReadable = m_block.bHumanReadable;
    // A printer barcode that the printer in use draws as a picture has the engine bit of that
    // printer alone: who writes the line on a printer with the barcode stays as designed.
    if (m_request.device == 1 && m_block.bDevice == 0 && m != 0 && m != 3)
        m_request.humanReadable = BYTE((m_request.humanReadable & ~4) | (designed & 4));
    Recalc(kBarcodeRecalcSetter);
}

void QnBarcode::SetHRDevice(BOOL flag)
{
    // TRUE leaves the line to the printer, FALSE gives it to the engine: placement 1 becomes 1 or
    // 5. Placements 0 and 3 do not take the engine bit, whatever the flag says.
    const BYTE placement = GetHumanReadable();
    if (flag || placement == 0 || placement == 3)
        m_block.bHumanReadable = BYTE(placement | UnknownHRBits());
    else
        m_block.bHumanReadable = BYTE(placement | 4 | UnknownHRBits());
    m_request.humanReadable = m_block.bHumanReadable;
    Recalc(kBarcodeRecalcSetter);
}

BOOL QnBarcode::SetRotation(LONG angle)
{
    // A refused turn leaves the description as it was. After an accepted quarter turn Recalc
    // converts the unchanged lengths in 0.01 mm along the other axis, so the size of the symbol is
    // kept.
    if (!IsRotationAllowed(angle))
        return FALSE;
    m_block.lRotation = angle;
    Recalc(kBarcodeRecalcSetter);
    return TRUE;
}

// Where shapes are not allowed the shape falls back to 0, whereas the radius and angle setters
// keep the old value. There is no recalculation, so the printer gets the shape with the next one.
void QnBarcode::SetShape(LONG v) { m_block.lShape = IsShapeAllowed() ? v : 0; }

void QnBarcode::SetInnerRadius(LONG v)
{
    if (!IsShapeAllowed())
        return;
    m_nInnerRadius = v;
    Recalc(kBarcodeRecalcSetter);
}

void QnBarcode::SetBeginAngle(LONG v)
{
    if (!IsShapeAllowed())
        return;
    // The remainder keeps the sign of the value, hence the correction: -90 becomes 270 and 725
    // becomes 5. SetAngle stores its value without any such folding.
    LONG a = v % 360;
    if (a < 0)
        a += 360;
    m_block.lBeginAngle = a;
}

void QnBarcode::SetAngle(LONG v)
{
    if (IsShapeAllowed())
        m_block.lAngle = v;
}

void QnBarcode::SetBackMode(LONG mode)
{
    m_nBackMode = mode;
    // The setters chain from mode to fore colour to back colour, so that the background rule in
    // SetBackColor is applied again after each change. Recalc uses the same chain in its last
    // step.
    SetForeColor(m_crFore);
}

void QnBarcode::SetForeColor(COLORREF c)
{
    m_crFore = c;
    SetBackColor(m_crBack);
}

// In mode 1 the background is always white and the colour passed in is not kept; changing the mode
// later does not bring it back.
void QnBarcode::SetBackColor(COLORREF c) { m_crBack = m_nBackMode == 1 ? 0xFFFFFF : c; }

void QnBarcode::SetSymbology(const QnCodeBlock& block)
{
    m_block.wSymbology = block.wSymbology;
    m_block.bDevice = block.bDevice;
    std::memcpy(m_block.szFaceName, block.szFaceName, sizeof m_block.szFaceName);
    m_block.szFaceName[31] = 0;
    // The request must be noted before the full recalculation, which begins by copying the request
    // over the block: the other way round, the old symbology would come back.
    NoteRequest();
    Recalc(kBarcodeRecalcFull);
}

// ---- copy-on-write

QnBarcode* QnBarcode::SharePooled(CLabelDoc* doc, const QnBarcode& desc)
{
    // Without a document there is no pool, and the caller gets a copy of its own.
    if (!doc)
        return new QnBarcode(desc);
    return doc->GetBarcodePool().Share(desc);
}

void QnBarcode::ReleasePooled(QnBarcode* desc)
{
    if (!desc)
        return;
    // The document is found through the pool that holds the description. One that is in no pool is
    // left as it is.
    CLabelDoc* doc = desc->GetPool() ? desc->GetPool()->GetDocument() : nullptr;
    if (doc)
        doc->GetBarcodePool().Release(desc);
}

void QnBarcode::Exchange(CLabelDoc* doc, QnBarcode** held, const std::function<void(QnBarcode&)>& change)
{
    if (!held || !*held)
        return;
    QnBarcode* old = *held;
    if (!old->GetPool() || !doc) {
        // A document default (or a description of no document) changes in place.
        change(*old);
        return;
    }
    // Other objects may hold the same pooled description, so the change and any Recalc inside it
    // run on a private copy and leave theirs alone.
    QnBarcode copy(*old);
    change(copy);
    // The changed copy is shared before the old one is released: a change that leaves the
    // description equal keeps the very description held, rather than freeing it and pooling a
    // new equal one.
    *held = SharePooled(doc, copy);
    ReleasePooled(old);
}

// ---- archive form

namespace {

// The old record ends after the word at 0x40, which makes 66 bytes. The new one adds four words,
// shape, radius and the two angles: 66 + 8 = 74.
constexpr int kRecordNew = 74;
constexpr int kRecordOld = 66;

// Keeps the low 16 bits; GetW extends the sign. -2 survives as FE FF, but 40000 comes back as
// -25536, one reason why the lengths are also written as full integers after the record.
void PutW(BYTE* p, LONG v) { p[0] = BYTE(v & 0xFF); p[1] = BYTE((v >> 8) & 0xFF); }
LONG GetW(const BYTE* p) { return SHORT(WORD(p[0] | (p[1] << 8))); }

} // namespace

void QnBarcode::Serialize(CArchive& ar)
{
    TRACE_ENTER(this);
    if (ar.IsStoring()) {
        // A pooled description stores its live count of holders, any other the count it was read
        // with.
        const SHORT refs = GetPool() ? SHORT(GetRefCount()) : m_nStoredRefs;
        ar << refs;
        // A printer barcode on a printer that draws it as a picture is stored as it was designed:
        // the printer's symbol, its name and its line of text as asked, so that the label prints
        // the printer's barcode again on a printer that has it. A description nobody chose a
        // symbology for is stored as resolved, as it always was.
        const BOOL asDesigned = m_request.made && m_request.device == 1 && m_block.bDevice == 0;
        QnCodeBlock stored = m_block;
        if (asDesigned) {
            stored.wSymbology = m_request.symbology;
            stored.bDevice = m_request.device;
            stored.bHumanReadable = m_request.humanReadable;
            std::memcpy(stored.szFaceName, m_request.face, sizeof stored.szFaceName);
        }
        // Zeroed so that the unused bytes at 0x0B, 0x17 and 0x3F have a fixed value in the file.
        BYTE r[kRecordNew] = {};
        r[0x00] = BYTE(stored.wSymbology & 0xFF);
        r[0x01] = stored.bDevice;
        PutW(r + 0x02, m_block.lHeight);
        PutW(r + 0x04, m_block.lWidth);
        PutW(r + 0x06, m_block.lModuleX);
        PutW(r + 0x08, m_block.lModuleY);
        r[0x0A] = m_block.bRatio;
        PutW(r + 0x0C, m_block.lGap);
        PutW(r + 0x0E, m_block.lSpaceAdjust);
        PutW(r + 0x10, m_block.lRotation);
        r[0x12] = m_block.bCheck;
        r[0x13] = m_block.bDataFormat;
        r[0x14] = stored.bHumanReadable;
        r[0x15] = m_block.bCheckInHR;
        r[0x16] = m_block.bHRAlignment;
        PutW(r + 0x18, m_block.lHRGap);
        r[0x1A] = m_block.bColumns;
        r[0x1B] = m_block.bRows;
        PutW(r + 0x1C, m_block.lOptions);
        PutW(r + 0x1E, m_block.lOption2);
        // In the ANSI form a character can take more than one byte, so the length is limited again
        // here. Byte 0x3F stays 0 and ends the name.
        const QByteArray face = FaceOf(stored).ToAnsi();
        std::memcpy(r + 0x20, face.constData(), size_t(std::min<qsizetype>(face.size(), 31)));
        PutW(r + 0x40, m_block.lExtentSize);
        PutW(r + 0x42, m_block.lShape);
        PutW(r + 0x44, m_block.lInnerRadius);
        PutW(r + 0x46, m_block.lBeginAngle);
        PutW(r + 0x48, m_block.lAngle);
        ar.Write(r, sizeof r);
        // From here on the order is the file format: the reading half below must take the same
        // values in the same order and widths.
        ar << int(m_nWidth) << int(m_nHeight) << int(m_nNarrowBarWidth) << int(m_nModuleY) << int(m_nHRGap);
        ar << int(m_nInnerRadius);
        ar << unsigned(m_crFore) << unsigned(m_crBack);
        ar << SHORT(m_nBackMode);
        ar.WriteCString(m_strHumanOutputMask);
        ar << int(m_bExtendedDescenders);
        TRACE_EXIT(this);
        return;
    }
    CLabelDoc* doc = dynamic_cast<CLabelDoc*>(ar.m_pDocument);
    if (doc)
        m_pOwner = doc;
    // Without a document the data is taken to be in the current format.
    const WORD version = doc ? doc->GetFileVersion() : CLabelDoc::kCurrentFileVersion;
    SHORT refs = 1;
    ar >> refs;
    m_nStoredRefs = refs;
    const int size = version >= 703 ? kRecordNew : kRecordOld;
    BYTE r[kRecordNew] = {};
    // A short read ends the load with an exception, before any field of the block has been
    // touched.
    if (ar.Read(r, UINT(size)) != UINT(size))
        AfxThrowArchiveException(CArchiveException::endOfFile);
    m_block.wSymbology = r[0x00];
    m_block.bDevice = r[0x01];
    m_block.lHeight = GetW(r + 0x02);
    m_block.lWidth = GetW(r + 0x04);
    m_block.lModuleX = GetW(r + 0x06);
    m_block.lModuleY = GetW(r + 0x08);
    m_block.bRatio = r[0x0A];
    m_block.lGap = GetW(r + 0x0C);
    m_block.lSpaceAdjust = GetW(r + 0x0E);
    m_block.lRotation = GetW(r + 0x10);
    m_block.bCheck = r[0x12];
    m_block.bDataFormat = r[0x13];
    m_block.bHumanReadable = r[0x14];
    m_block.bCheckInHR = r[0x15];
    m_block.bHRAlignment = r[0x16];
    m_block.lHRGap = GetW(r + 0x18);
    m_block.bColumns = r[0x1A];
    m_block.bRows = r[0x1B];
    m_block.lOptions = GetW(r + 0x1C);
    m_block.lOption2 = GetW(r + 0x1E);
    char face[32] = {};
    // The buffer is one byte longer than what is copied and starts zeroed, so the name ends even
    // if all 31 bytes are used.
    std::memcpy(face, r + 0x20, 31);
    SetFace(m_block, CString::FromAnsi(std::string_view(face, std::strlen(face))));
    m_block.lExtentSize = GetW(r + 0x40);
    // Fields that an older file lacks keep the values they had before the read. The version tests
    // below work alike: each skips exactly what that version did not write, so the position in the
    // file stays right.
    if (version >= 703) {
        m_block.lShape = GetW(r + 0x42);
        m_block.lInnerRadius = GetW(r + 0x44);
        m_block.lBeginAngle = GetW(r + 0x46);
        m_block.lAngle = GetW(r + 0x48);
    }
    int w = 0, h = 0, nx = 0, my = 0, gap = 0;
    ar >> w >> h >> nx >> my >> gap;
    m_nWidth = w;
    m_nHeight = h;
    m_nNarrowBarWidth = nx;
    m_nModuleY = my;
    m_nHRGap = gap;
    if (version >= 703) {
        int radius = 0;
        ar >> radius;
        m_nInnerRadius = radius;
    }
    unsigned fore = 0, back = 0;
    ar >> fore >> back;
    m_crFore = fore;
    m_crBack = back;
    if (version >= 411) {
        SHORT mode = 2;
        ar >> mode;
        m_nBackMode = mode;
    }
    if (version >= 700) {
        ar.ReadCString(m_strHumanOutputMask);
        int ext = 0;
        ar >> ext;
        m_bExtendedDescenders = ext;
    }
    // What the file holds counts as the request, so a substitute by the present printer goes into
    // the block alone. Both steps come before the pool takes the description, which thus enters it
    // already adjusted.
    NoteRequest();
    Recalc(kBarcodeRecalcFull);
    if (doc) {
        // The pool holds it from now on: a failed read around it does not free it.
        doc->GetBarcodePool().AddLoaded(this);
        ar.HandOverLoaded(this);
    }
    TRACE_EXIT(this);
}

// ---- text form

void QnBarcode::ReadWrite(CLabelDoc* doc, LPCTSTR file, LPCTSTR section, BOOL bRead)
{
    if (!bRead)
        return;
    TRACE_ENTER(this);
    // The owner is set first because the unit, and the printer used for lengths in dots, come from
    // it.
    if (doc)
        m_pOwner = doc;
    const BYTE unit = m_pOwner ? m_pOwner->GetUnit() : 0;
    auto integer = [&](const char16_t* key, int def) { return int(GetPrivateProfileInt(section, key, def, file)); };
    // Symbology and rotation are read before the lengths: the first decides which keys apply, the
    // second which axis DotsToMetric uses.
    m_block.wSymbology = WORD(integer(u"Symbology", 51) & 0xFF);
    m_block.bDevice = integer(u"Device", 1) != 0 ? 1 : 0;
    const LONG rotation = integer(u"Rotation", 0);
    m_block.lRotation = IsQuarterTurn(rotation) ? rotation : 0;
    // A length with "-" is a count of dots, else a value in the document's unit.
    auto length = [&](const char16_t* key, BOOL bY) -> LONG {
        const CString text = marlo::GetProfileStringCS(section, key, u"0", file);
        // "40" is 40 in the document's unit, while "-40" is 40 dots; the sign is a mark and is
        // removed before the conversion.
        const LONG v = CStringEx(text).ToInt();
        if (text.Find(u"-") >= 0)
            return DotsToMetric(Magnitude(v), bY);
        return ScaleToMetric(int(v), unit);
    };
    m_nHeight = length(u"Height", TRUE);
    // A 2D code gives its width and both module sizes; a linear one gives the narrow bar and the
    // ratio, and its width comes from the printer's metrics in Recalc. The key Security lands in
    // the same field as Check.
    if (Is2D()) {
        m_nWidth = length(u"Width", FALSE);
        m_nNarrowBarWidth = length(u"ModuleX", FALSE);
        m_nModuleY = length(u"ModuleY", TRUE);
        m_block.bCheck = BYTE(integer(u"Security", 0));
        m_block.bDataFormat = BYTE(integer(u"DataFormat", 0));
        m_block.bColumns = BYTE(integer(u"ColumnCount", 1));
        m_block.bRows = BYTE(integer(u"RowCount", 1));
    } else {
        m_nNarrowBarWidth = length(u"NarrowBarWidth", FALSE);
        m_block.bRatio = BYTE(integer(u"Ratio", 20));
        m_block.bCheck = BYTE(integer(u"Check", 0));
        m_block.lShape = integer(u"Shape", 0);
        m_nInnerRadius = integer(u"InnerRadius", 0);
        m_block.lBeginAngle = integer(u"BeginAngle", 0);
        m_block.lAngle = integer(u"Angle", 0);
    }
    m_block.lOptions = integer(u"Options", 0);
    m_block.lGap = integer(u"Gap", 0);
    m_block.lSpaceAdjust = std::max(integer(u"SpaceAdjust", 0), -1);
    // The engine bit is set for any line of text and removed again unless HRAuto is 0:
    // HumanReadable 1 ends as 1 by default and as 5 with HRAuto=0. Mode 0 stays 0 either way.
    BYTE mode = BYTE(integer(u"HumanReadable", 0));
    if (mode != 0)
        mode |= 4;
    m_strHumanOutputMask = marlo::GetProfileStringCS(section, u"HumanOutputMask", u"", file).Left(255);
    if (mode != 0 && integer(u"HRAuto", 1) != 0)
        mode &= ~4;
    m_block.bHumanReadable = mode;
    m_block.bCheckInHR = BYTE(integer(u"CheckInHR", 1));
    const int align = integer(u"HRAlign", 1);
    // The text form numbers the alignments differently from the block: 2 becomes 1, 4 becomes 2,
    // and everything else, the default 1 included, becomes 0.
    m_block.bHRAlignment = align == 2 ? 1 : align == 4 ? 2 : 0;
    m_nHRGap = length(u"HRGap", TRUE);
    m_bExtendedDescenders = integer(u"ExtendedDescenders", 0) == 1;
    m_crFore = ParseColor(marlo::GetProfileStringCS(section, u"Color", u"0,0,0", file), 0);
    SetBackColor(m_crBack);
    NoteRequest();
    Recalc(kBarcodeRecalcFull);
    if (m_pOwner)
        m_pOwner->GetBarcodePool().AddLoaded(this);
    TRACE_EXIT(this);
}

// ---- defaults

void QnBarcode::LoadDefaults()
{
    // Without settings every field takes its default.
    IEngineSettings* s = GetDrawingSettings();
    auto str = [&](long id) { return s ? s->GetStrValue(id) : CString(); };
    // With no settings the text is empty, so the default is returned before the pointer is used. A
    // stored "0" is a value and not a missing one.
    auto num = [&](long id, long def) {
        const CString t = str(id);
        return t.IsEmpty() ? def : s->GetLngValue(id);
    };
    m_crFore = ParseColor(str(95), 0);
    m_crBack = ParseColor(str(96), 0xFFFFFF);
    m_nBackMode = num(103, 2);
    // Values from the settings are brought into range one by one, so a damaged entry affects its
    // own field alone. The limits on lengths are in 0.01 mm: the default height of 1200 is 12 mm.
    m_block.wSymbology = WORD(Clamp(num(106, 51), 49, 129));
    const long type = num(120, 1);
    m_block.bDevice = (type == 0 || type == 1) ? BYTE(type) : 1;
    m_nHeight = Clamp(num(97, 1200), 50, kMaxLength);
    m_nWidth = Clamp(num(98, 1200), 50, kMaxLength);
    m_nNarrowBarWidth = std::max<LONG>(num(99, 25), 25);
    m_nModuleY = std::max<LONG>(num(100, 25), 25);
    m_block.bRatio = BYTE(Clamp(num(115, 30), 20, 35));
    const LONG rotation = num(117, 0);
    m_block.lRotation = IsQuarterTurn(rotation) ? rotation : 0;
    m_block.lSpaceAdjust = Clamp(num(119, 0), 0, 32767);
    m_block.bHumanReadable = BYTE(num(111, 1));
    m_block.bHRAlignment = BYTE(Clamp(num(102, 0), 0, 2));
    m_block.bCheckInHR = BYTE(num(105, 0));
    m_block.lGap = std::max<LONG>(num(110, 0), 0);
    m_block.bCheck = BYTE(Clamp(num(104, 0), 0, 3));
    m_block.bDataFormat = BYTE(num(108, 0));
    m_block.bColumns = BYTE(num(107, 0));
    m_block.bRows = BYTE(num(118, 0));
    m_block.lOptions = num(112, 0);
    m_block.lOption2 = num(113, 0);
    m_block.lExtentSize = num(109, 0);
    const CString face = str(101);
    SetFace(m_block, face.IsEmpty() ? CString(u"Code 39") : face.Left(31));
    // Must follow the loading of the back mode, since mode 1 turns the loaded background white.
    SetBackColor(m_crBack);
    // The defaults of new barcodes are no client's choice of a printer barcode.
    NoteRequest(false);
}

void QnBarcode::SaveDefaults()
{
    // Each number must match the one LoadDefaults reads for the same field. Values are saved as
    // they are; the limits are applied when they are loaded.
    IEngineSettings* s = GetDrawingSettings();
    if (!s)
        return;
    s->SetStrValue(95, ColorText(m_crFore));
    s->SetStrValue(96, ColorText(m_crBack));
    SaveDrawingSetting(s, 103, m_nBackMode);
    SaveDrawingSetting(s, 106, m_block.wSymbology);
    SaveDrawingSetting(s, 120, m_block.bDevice);
    SaveDrawingSetting(s, 97, m_nHeight);
    SaveDrawingSetting(s, 98, m_nWidth);
    SaveDrawingSetting(s, 99, m_nNarrowBarWidth);
    SaveDrawingSetting(s, 100, m_nModuleY);
    SaveDrawingSetting(s, 115, m_block.bRatio);
    SaveDrawingSetting(s, 117, m_block.lRotation);
    SaveDrawingSetting(s, 119, m_block.lSpaceAdjust);
    SaveDrawingSetting(s, 111, m_block.bHumanReadable);
    SaveDrawingSetting(s, 102, m_block.bHRAlignment);
    SaveDrawingSetting(s, 105, m_block.bCheckInHR);
    SaveDrawingSetting(s, 110, m_block.lGap);
    SaveDrawingSetting(s, 104, m_block.bCheck);
    SaveDrawingSetting(s, 108, m_block.bDataFormat);
    SaveDrawingSetting(s, 107, m_block.bColumns);
    SaveDrawingSetting(s, 118, m_block.bRows);
    SaveDrawingSetting(s, 112, m_block.lOptions);
    SaveDrawingSetting(s, 113, m_block.lOption2);
    SaveDrawingSetting(s, 109, m_block.lExtentSize);
    s->SetStrValue(101, GetFaceName());
}
