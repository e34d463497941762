/*
 * Keeps what a text font is asked to be, with sizes in hundredths of a millimetre, and measures it
 * on the printer of the owning document. The size, style and rotation setters change the request
 * and then call Recalc, which selects the font into the printer and derives the measured sizes,
 * capabilities, multipliers and width ratio from the metrics it reads back. Without an owner or a
 * valid printer Recalc changes nothing, so a request can be filled in first and measured later.
 * The archive and text forms load a request, measure it and hand it to the document's font pool,
 * while the settings form only loads it. The document's font services at the end create the pool,
 * the default fonts and the display on first use.
 */
#include "drawing/QnFont.h"

#include "core/CLongArray.h"
#include "core/EngineSettings.h"
#include "core/Units.h"
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "drawing/CDrawObject.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CException.h"
#include "platform/foundation/CodePage.h"
#include "platform/system/Profile.h"
#include "printing/QnDisplay.h"
#include "printing/QnPrinter.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cwchar>

IMPLEMENT_SERIAL(QnFont, CObject, 1)

namespace {

// The cell heights a size change can give, 0.01 mm: half a millimetre to a metre.
constexpr LONG kSmallestCell = 50;
constexpr LONG kLargestCell = 100000;

// a * b / c rounded half away from zero (0 for a zero divisor).
LONG MulDivRound(LONG a, LONG b, LONG c)
{
    if (c == 0)
        return 0;
    // The product is formed in 64 bits, so 100000 * 30000 does not overflow before the division.
    return DivRound64(int64_t(a) * b, c);
}

// -v without overflowing at the least LONG.
LONG Negate(LONG v) { return v == LONG(INT32_MIN) ? LONG(INT32_MAX) : -v; }


// A whole number read from a text-form value; 0 when it holds none.
LONG ParseLong(const CString& text)
{
    const std::string s = text.ToUtf8();
    // strtol stops at the first character that is no digit, so "12.7" gives 12, and it keeps a
    // leading minus sign, which ReadWrite removes with abs.
    return LONG(std::strtol(s.c_str(), nullptr, 10));
}

// Settings ids of the defaults rows, in the order: fore colour, back colour, face, width, cell
// height, back mode, character set, internal leading, clip precision, italic, output precision,
// pitch and family, quality, underline, weight.
constexpr long kDefaultIds[2][15] = {
    {142, 143, 144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 156, 155},
    {123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137},
};

// Raised by the owner and copy constructors (the default one delegates) and lowered by the
// destructor; assignment leaves it alone.
int g_liveFonts = 0;

} // namespace

int QnFont::CountLive() { return g_liveFonts; }

// ---- construction

QnFont::QnFont() : QnFont(static_cast<CLabelDoc*>(nullptr)) {}

QnFont::QnFont(CLabelDoc* owner) : m_pOwner(owner)
{
    ++g_liveFonts;
    QnFont::CopyFaceName(m_logFont, u"System");
    m_logFont.lfCharSet = 43;
    // 5 is OUT_DEVICE_PRECIS: a new description asks for a font of the printer itself, until
    // Recalc finds that it is not one and sets 0.
    m_logFont.lfOutPrecision = 5;
    m_logFont.lfQuality = 1;
}

QnFont::QnFont(const QnFont& other) : CObject(), CPooledDescription(other)
{
    ++g_liveFonts;
    *this = other;
    // Assignment leaves the owner as it is, so a copy has to take it separately.
    m_pOwner = other.m_pOwner;
    // The assignment above may have raised the flag, because it compared with a freshly built
    // object; a copy starts unmodified.
    m_bModified = 0;
}

QnFont::~QnFont() { --g_liveFonts; }

// Takes over the request and the measures, but not the owner, the undetermined bits or the pool
// base, which stay those of the object assigned to.
QnFont& QnFont::operator=(const QnFont& o)
{
    if (this == &o)
        return *this;
    // This must be worked out before the fields are overwritten, since afterwards the copied
    // values would no longer show a difference.
    const bool differed = !(*this == o) || m_pOwner != o.m_pOwner;
    m_logFont = o.m_logFont;
    m_nCellHeight = o.m_nCellHeight;
    m_nInternalLeading = o.m_nInternalLeading;
    m_nWidth = o.m_nWidth;
    m_nCharacterExtra = o.m_nCharacterExtra;
    m_nMeasuredHeight = o.m_nMeasuredHeight;
    m_nMeasuredInternalLeading = o.m_nMeasuredInternalLeading;
    m_nMeasuredAscent = o.m_nMeasuredAscent;
    m_nMeasuredWidth = o.m_nMeasuredWidth;
    m_nEffectiveExtra = o.m_nEffectiveExtra;
    m_nMaxWidth = o.m_nMaxWidth;
    m_nHorzMultiplier = o.m_nHorzMultiplier;
    m_nVertMultiplier = o.m_nVertMultiplier;
    m_nWidthRatio = o.m_nWidthRatio;
    m_nNaturalWidth = o.m_nNaturalWidth;
    m_nLineSpacing = o.m_nLineSpacing;
    m_wCapabilities = o.m_wCapabilities;
    m_nBackMode = o.m_nBackMode;
    m_crFore = o.m_crFore;
    m_crBack = o.m_crBack;
    m_horzRange = o.m_horzRange;
    m_vertRange = o.m_vertRange;
    // The raw face bytes go along, so that a copy of a loaded description still writes its face
    // field as it was read.
    std::copy(std::begin(o.m_storedFace), std::end(o.m_storedFace), std::begin(m_storedFace));
    m_bStoredFace = o.m_bStoredFace;
    m_nStoredRefCount = o.m_nStoredRefCount;
    if (differed)
        m_bModified = 1;
    return *this;
}

// Internal leading, ascent, largest width, natural width, line spacing, ranges and the raw face
// bytes take no part, so two descriptions that differ in these alone are equal. The owner does
// take part, so descriptions of two documents are not equal.
bool QnFont::operator==(const QnFont& o) const
{
    if (this == &o)
        return true;
    return m_logFont == o.m_logFont && m_nCellHeight == o.m_nCellHeight && m_nWidth == o.m_nWidth &&
           m_nCharacterExtra == o.m_nCharacterExtra && m_nMeasuredHeight == o.m_nMeasuredHeight &&
           m_nMeasuredWidth == o.m_nMeasuredWidth && m_nEffectiveExtra == o.m_nEffectiveExtra &&
           m_nHorzMultiplier == o.m_nHorzMultiplier && m_nVertMultiplier == o.m_nVertMultiplier &&
           m_nWidthRatio == o.m_nWidthRatio && m_wCapabilities == o.m_wCapabilities && m_crFore == o.m_crFore &&
           m_crBack == o.m_crBack && m_nBackMode == o.m_nBackMode && m_pOwner == o.m_pOwner;
}

CString QnFont::GetFaceName() const
{
    int n = 0;
    // The bound comes first, so a name that fills the whole field without a terminating zero ends
    // at LF_FACESIZE units.
    while (n < LF_FACESIZE && m_logFont.lfFaceName[n])
        ++n;
    return CString(reinterpret_cast<const char16_t*>(m_logFont.lfFaceName), n);
}

void QnFont::SetFaceName(const CString& face) { QnFont::CopyFaceName(m_logFont, face); }

void QnFont::CopyFaceName(LOGFONTW& lf, const CString& face)
{
    // Clearing the whole field gives the name its terminating zero and removes the tail of a
    // longer earlier name.
    std::fill(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), WCHAR(0));
    // At most 31 units fit before the terminating zero. A 40-unit name whose units 30 and 31 form
    // one character is cut to 30.
    int n = std::min(face.GetLength(), LF_FACESIZE - 1);
    // A character beyond the basic plane is two units: it is kept whole or not at all.
    if (n > 0 && n < face.GetLength() && QChar::isHighSurrogate(char16_t(face.GetAt(n - 1))) &&
        QChar::isLowSurrogate(char16_t(face.GetAt(n))))
        --n;
    for (int i = 0; i < n; ++i)
        lf.lfFaceName[i] = WCHAR(face.GetAt(i));
}

// The height of the characters without the internal leading: a cell of 353 with a leading of 53
// gives 300. A loaded record can hold any two values, so the difference is formed in 64 bits and
// held within a LONG.
LONG QnFont::GetCharHeight() const
{
    const int64_t h = int64_t(m_nCellHeight) - m_nInternalLeading;
    return LONG(std::clamp<int64_t>(h, INT32_MIN, INT32_MAX));
}

// The measured counterpart of GetCharHeight: the size the printer delivered, not the size asked
// for.
CSize QnFont::GetCharSize() const
{
    return CSize(m_nMeasuredWidth, m_nMeasuredHeight - m_nMeasuredInternalLeading);
}

// ---- device conversions

QnPrinter* QnFont::GetPrinter() const
{
    // Null without an owner, without print services or without a printer in them; callers have to
    // test for it.
    CDocPrintServices* services = m_pOwner ? m_pOwner->GetPrintServices() : nullptr;
    return services ? services->printer : nullptr;
}

// The printer's dots may differ in width and height, so the size is turned by the escapement onto
// the printer's axes, converted there and turned back into the text's own directions. The printer
// must not be null.
CSize QnFont::ToDeviceSize(QnPrinter* printer, CSize metric) const
{
    const int angle = int(m_logFont.lfEscapement);
    RotateSize(metric, angle);
    POINT p{metric.cx, metric.cy};
    printer->GetScaler().ToDevice(p);
    CSize out(p.x, p.y);
    RotateSize(out, angle);
    return out;
}

// The way back from ToDeviceSize, used for the metrics the printer reports. Both directions end in
// whole numbers, so a size sent there and back can come out slightly different.
CSize QnFont::ToMetricSize(QnPrinter* printer, CSize device) const
{
    const int angle = int(m_logFont.lfEscapement);
    RotateSize(device, angle);
    POINT p{device.cx, device.cy};
    printer->GetScaler().ToMetric(p);
    CSize out(p.x, p.y);
    RotateSize(out, angle);
    return out;
}

LONG QnFont::DotSize(QnPrinter* printer, BOOL bHorizontal) const
{
    const CSize dot = printer ? printer->GetScaler().GetMetricPerDot() : CSize(1, 1);
    // At least 1, even for dots finer than 0.01 mm, so that adding a dot in GrowSize is a real
    // step.
    return std::max<LONG>(1, bHorizontal ? dot.cx : dot.cy);
}

// ---- measuring

void QnFont::BuildLogFont(LOGFONTW* out, BOOL bForPrinter) const
{
    *out = m_logFont;
    if (bForPrinter) {
        out->lfQuality = 2;
        if (QnPrinter* printer = GetPrinter())
            printer->GetDeviceFontInfo(out);
    } else {
        // A font known as the printer's own gets draft quality (1), another one proof quality (2).
        // Recalc reads this value again when it tests for a scalable device font.
        out->lfQuality = IsDevice() ? 1 : 2;
    }
}

// Selects the requested font, reads its metrics and derives the other values from them. The order
// matters: the capabilities decide whether the font is a multiplier font, which decides whether
// the measured size replaces the requested one, and the width ratio needs the final width.
void QnFont::Recalc(DWORD flags)
{
    // While an undetermined bit is set nothing is measured. The size, width and style setters
    // clear their own bit before they call here, so the call that clears the last one does the
    // measuring.
    if (!m_pOwner || m_dwUndetermined)
        return;
    QnPrinter* printer = GetPrinter();
    if (!printer || !printer->IsValid())
        return;

    LOGFONTW lf;
    BuildLogFont(&lf, FALSE);
    const CSize device = ToDeviceSize(printer, CSize(m_nWidth, GetCharHeight()));
    lf.lfWidth = device.cx;
    // A negative lfHeight asks for a character height instead of a cell height. At 8 dots per
    // millimetre a character height of 300 is 24 dots and is asked for as -24.
    lf.lfHeight = Negate(device.cy);
    // If the printer refuses the font, the earlier measures and capabilities stay in force.
    if (!printer->SelectFont(&lf))
        return;
    TEXTMETRICW tm{};
    printer->GetTextMetrics(&tm);
    CString chosen;
    printer->GetTextFace(chosen);

    // The font layer substitutes faces it lacks (fontconfig on this platform: a metric-compatible
    // face for the usual Windows ones). The description keeps the face it asked for, so that a
    // saved label never renames its fonts, and measures what the substitute delivered; a caller
    // that refuses substitution therefore loses nothing by taking the measurements.
    const CString requested = GetFaceName();
    // Zero marks the natural width as unknown, so the ratio block near the end measures it again
    // even when the face is not being taken anew.
    if (chosen.CompareNoCase(requested) != 0)
        m_nNaturalWidth = 0;

    // Capabilities and multiplier ranges are worked out only with this flag; a recalculation
    // without it goes on using those found before.
    if (flags & kRecalcTakeFace) {
        // In tmPitchAndFamily 0x8 marks a device font, 0x4 a TrueType font and 0x2 a vector font.
        // A TrueType font that also carries the device bit does not count as the printer's own
        // here.
        const BOOL device = (tm.tmPitchAndFamily & 0x8) && !(tm.tmPitchAndFamily & 0x4);
        WORD attributes = 0;
        // The face is first looked up among the kind of fonts its metrics point to, then among the
        // other kind.
        if (!printer->FindDeviceItemType(requested, attributes, device))
            printer->FindDeviceItemType(requested, attributes, !device);
        // The first test that fits wins, so the order counts. Scalable device fonts and TrueType
        // fonts can carry the vector bit too and have to be recognised before it is tested alone.
        // A font that fits no test is treated as a vector font.
        WORD caps;
        if (((tm.tmPitchAndFamily & 0x2) && device && lf.lfQuality == 2 && tm.tmHeight >= tm.tmDigitizedAspectY) ||
            (attributes & 0x8))
            caps = kCapScalableDevice;
        else if ((tm.tmPitchAndFamily & 0x4) || (attributes & 0x4))
            caps = kCapTrueType;
        else if (tm.tmPitchAndFamily & 0x2)
            caps = kCapVector;
        else if (attributes & 0x1) {
            caps = kCapMultiplier;
            // The ranges hold the multipliers the printer allows; GrowSize, ShrinkSize and the
            // width ratio methods step through them.
            printer->GetFontFactors2(m_horzRange);
            printer->GetFontFactors3(m_vertRange);
        } else
            caps = kCapVector;
        if ((((attributes & 0x2) && !(attributes & 0x4)) || device) && caps != kCapScalableDevice) {
            caps |= kCapDevice;
            // The device bit stays only if the requested face is also found among the printer's
            // own fonts, whatever the metrics of the delivered font said.
            WORD confirm = 0;
            if (!printer->FindDeviceItemType(requested, confirm, TRUE))
                caps &= WORD(~kCapDevice);
        }
        // Index 34 is TEXTCAPS, whose bits 0x200, 0x400 and 0x800 say that the device can
        // embolden, slant and underline. They decide for a printer font; other fonts go by the
        // attributes found for the face.
        const int textCaps = printer->GetDeviceCaps(34);
        const BOOL isDevice = (caps & kCapDevice) != 0;
        // The low four bits of the printer's text capabilities move to bits 4 to 7, so 0x5 becomes
        // 0x50. A font that is not the printer's gets all four.
        if (isDevice)
            caps |= WORD((printer->GetTextCapabilities() & 0xF) << 4);
        else
            caps |= 0xF0;
        if (isDevice ? (textCaps & 0x400) : (attributes & 0x80))
            caps |= kCapItalic;
        if (isDevice ? (textCaps & 0x800) : (attributes & 0x100))
            caps |= kCapUnderline;
        if (isDevice ? (textCaps & 0x200) : (attributes & 0x40))
            caps |= kCapBold;
        m_wCapabilities = caps;
    }

    // Kept as a function because a font of the printer may be measured a second time further down.
    auto takeMeasures = [&](const TEXTMETRICW& m) {
        const CSize measured = ToMetricSize(printer, CSize(m.tmAveCharWidth, m.tmHeight));
        m_nMeasuredWidth = measured.cx;
        m_nMeasuredHeight = measured.cy;
        const CSize maxAscent = ToMetricSize(printer, CSize(m.tmMaxCharWidth + m.tmOverhang, m.tmAscent));
        m_nMaxWidth = maxAscent.cx;
        m_nMeasuredAscent = maxAscent.cy;
        const CSize body = ToMetricSize(printer, CSize(0, m.tmHeight - m.tmInternalLeading));
        // Taken as the difference of two converted heights, so that measured height less leading
        // is exactly the converted character height, with no rounding error between them.
        m_nMeasuredInternalLeading = m_nMeasuredHeight - body.cy;
        // Line spacing in percent of the cell height: a height of 40 dots with an external leading
        // of 4 gives 110. A height of 0 gives 0.
        m_nLineSpacing = MulDivRound(m.tmHeight + m.tmExternalLeading, 100, m.tmHeight);
    };
    takeMeasures(tm);

    m_logFont.lfWeight = tm.tmWeight;
    // Style and dot sizes are taken back from the delivered font, but the face name is not. The
    // height is again a negative character height: a cell of 29 dots with a leading of 5 gives
    // -24. Recalc and GetNaturalWidth work out the height anew from the metric size before they
    // select.
    m_logFont.lfHeight = tm.tmInternalLeading - tm.tmHeight;
    m_logFont.lfWidth = tm.tmAveCharWidth;
    m_logFont.lfItalic = tm.tmItalic ? 1 : 0;
    m_logFont.lfUnderline = tm.tmUnderlined ? 1 : 0;
    m_logFont.lfStrikeOut = tm.tmStruckOut ? 1 : 0;
    m_logFont.lfCharSet = tm.tmCharSet;

    // A width of 0 asks for the font's own width, which is filled in here. A multiplier font comes
    // only in certain sizes, so its measured width replaces the requested one in any case.
    if (IsMultiplierFont() || m_nWidth == 0)
        m_nWidth = m_nMeasuredWidth;
    if (IsMultiplierFont() || m_nCellHeight == 0) {
        // Height and leading are replaced together, because GetCharHeight subtracts one from the
        // other and the next recalculation asks for the result.
        m_nCellHeight = m_nMeasuredHeight;
        m_nInternalLeading = m_nMeasuredInternalLeading;
    }
    if (IsDevice())
        m_logFont.lfOutPrecision = 5;
    else if (m_logFont.lfOutPrecision == 5)
        m_logFont.lfOutPrecision = 0;
    // A face just chosen did not ask for the printer's own font yet, so the information context
    // measured it like a screen face (its taller cell and ascent). Once it is known as a font of
    // the printer, its measures are the printer's, as every later measure and the same label
    // reopened take them: otherwise a text's line height and baseline would depend on whether it
    // was made in this session. What the description requests (and a saved label holds) stays.
    if (IsDevice() && lf.lfOutPrecision != OUT_DEVICE_PRECIS && !printer->IsDeviceFont()) {
        // Only this copy asks for the printer's font. If it is refused or reports no height, the
        // first measures stay. The width, cell height and LOGFONT values above were set from the
        // first measuring and are not set again.
        LOGFONTW own = lf;
        own.lfOutPrecision = OUT_DEVICE_PRECIS;
        TEXTMETRICW device{};
        if (printer->SelectFont(&own) && printer->IsDeviceFont() && printer->GetTextMetrics(&device) &&
            device.tmHeight > 0)
            takeMeasures(device);
    }
    // On such a printer the two digitized aspect fields are read as the horizontal and vertical
    // multipliers. Otherwise both are 1, which makes the unit size in GrowSize and ShrinkSize the
    // full height.
    if (IsMultiplierFont() && printer->IsKrvPrinter()) {
        m_nHorzMultiplier = tm.tmDigitizedAspectX;
        m_nVertMultiplier = tm.tmDigitizedAspectY;
    } else {
        m_nHorzMultiplier = m_nVertMultiplier = 1;
    }
    if (!IsMultiplierFont() && ((flags & kRecalcTakeFace) || m_nNaturalWidth == 0)) {
        // GetNaturalWidth selects another font into the printer, so the metrics have to be read
        // before this point.
        m_nNaturalWidth = GetNaturalWidth();
        if (m_nNaturalWidth == 0)
            m_nWidthRatio = 100;
        else if (!(flags & kRecalcKeepRatio))
            m_nWidthRatio = MulDivRound(m_nWidth, 100, m_nNaturalWidth);
    }
    // Passes through the colour setters, so that a transparent font ends with a white background
    // even if it was loaded with another colour.
    SetBackMode(m_nBackMode);
}

LONG QnFont::GetNaturalWidth()
{
    QnPrinter* printer = GetPrinter();
    if (!printer || !printer->IsValid())
        return 0;
    LOGFONTW lf;
    BuildLogFont(&lf, FALSE);
    const CSize device = ToDeviceSize(printer, CSize(0, GetCharHeight()));
    // With a width of 0 the font mapper picks the width that belongs to the height, which is the
    // width a ratio of 100 stands for. The result is 0 without a valid printer or when the font is
    // refused.
    lf.lfWidth = 0;
    lf.lfHeight = Negate(device.cy);
    if (!printer->SelectFont(&lf))
        return 0;
    TEXTMETRICW tm{};
    printer->GetTextMetrics(&tm);
    return ToMetricSize(printer, CSize(tm.tmAveCharWidth, tm.tmHeight)).cx;
}

// ---- setters

void QnFont::SetLogFont(const LOGFONTW* font, LONG cellHeight, LONG width, BOOL bReplaceStyle)
{
    if (!font)
        return;
    const LOGFONTW old = m_logFont;
    m_logFont = *font;
    // Weight, italic, underline and rotation stay as they were; everything else, strikeout
    // included, comes from the new font.
    if (!bReplaceStyle) {
        m_logFont.lfWeight = old.lfWeight;
        m_logFont.lfItalic = old.lfItalic;
        m_logFont.lfUnderline = old.lfUnderline;
        m_logFont.lfEscapement = old.lfEscapement;
    }
    m_logFont.lfOrientation = m_logFont.lfEscapement;
    m_nCellHeight = cellHeight;
    // A negative lfWidth is a percentage of the width passed in: -80 with a width of 200 gives
    // 160.
    m_nWidth = font->lfWidth < 0 ? std::abs(MulDivRound(font->lfWidth, width, 100)) : width;
    m_nInternalLeading = 0;
    // Recalc does nothing while a bit is set, and a complete new font leaves nothing undetermined.
    m_dwUndetermined = 0;
    // The bytes read from a file belong to the earlier face and must not be written for this one.
    m_bStoredFace = FALSE;
    Recalc(kRecalcTakeFace);
}

// Asks for a new height and reports whether the font came close to it. The height has to be stored
// before the width is worked out, because GetNaturalWidth measures at the current height.
BOOL QnFont::SetSize(LONG cellHeight, BOOL bResetWidth)
{
    m_nCellHeight = std::clamp<LONG>(cellHeight, kSmallestCell, kLargestCell);
    m_nInternalLeading = 0;
    // After a reset, and for a multiplier font, the width is 0 and Recalc fills in the measured
    // one. Otherwise the width follows the ratio: 80 percent of a natural width of 250 gives 200.
    if (bResetWidth) {
        m_nWidth = 0;
        m_nNaturalWidth = 0;
        m_dwUndetermined &= ~kUndetWidth;
    } else if (!IsMultiplierFont()) {
        m_nNaturalWidth = GetNaturalWidth();
        m_nWidth = MulDivRound(m_nWidthRatio, m_nNaturalWidth, 100);
    } else {
        m_nWidth = 0;
    }
    m_dwUndetermined &= ~kUndetSize;
    Recalc(kRecalcKeepFace2);
    if (cellHeight == 0)
        return m_nCellHeight != 0;
    // The deviation in thousandths has to round to less than 50. For 300 asked, 314 gives 47 and
    // passes, while 315 gives 50 and does not.
    return DivRound64(int64_t(std::abs(m_nCellHeight - cellHeight)) * 1000, cellHeight) < 50;
}

BOOL QnFont::ScaleSize(double factor)
{
    // A stored character height beyond any size SetSize gives (a damaged or hostile file) is
    // scaled from the largest one: scaling from the stored value would ask for sizes the font
    // never takes, and the fit search would walk down to them a step at a time.
    const double base = double(std::min(GetCharHeight(), kLargestCell));
    // The product is held within the int range before the cast, because converting a double beyond
    // it is undefined. The width follows its ratio.
    return SetSize(LONG(std::clamp(base * factor, double(INT_MIN), double(INT_MAX))), FALSE);
}

// Takes the next larger size. With a positive base, the height at multiplier 1, a multiplier font
// goes straight to the next allowed multiplier; without one it tries growing factors.
BOOL QnFont::GrowSize(LONG base)
{
    const LONG before = m_nCellHeight;
    if (IsMultiplierFont()) {
        if (base > 0) {
            // A height of 750 on a base of 250 is multiplier 3; if the next allowed one is 4, the
            // height asked for is 1000.
            const DWORD m = DWORD(std::max(0, DivRound(GetCharHeight(), base)));
            const DWORD next = m_vertRange.Next(m);
            if (!next)
                return FALSE;
            return SetSize(LONG(next) * base, FALSE);
        }
        // Worked out before the attempts below, which change both the height and the multiplier:
        // 600 at multiplier 3 gives a unit of 200.
        const LONG unit = m_nVertMultiplier ? GetCharHeight() / m_nVertMultiplier : GetCharHeight();
        SetSize(LONG(DivideRound(GetCharHeight() * 12.0, 10.0)), FALSE);
        // The printer may deliver the same size again for 1.2 times the height, so the resulting
        // cell height decides, not the answer of SetSize. Then 1.5 times is tried, and last the
        // next allowed multiplier.
        if (m_nCellHeight > before)
            return TRUE;
        SetSize(LONG(DivideRound(GetCharHeight() * 15.0, 10.0)), FALSE);
        if (m_nCellHeight > before)
            return TRUE;
        const DWORD next = m_vertRange.Next(DWORD(m_nVertMultiplier));
        return next ? SetSize(unit * LONG(next), FALSE) : FALSE;
    }
    // Turned by 90 or 270 degrees, the text's height lies along the printer's x axis, so the dot
    // width is the smallest step.
    const BOOL rotated = m_logFont.lfEscapement == 900 || m_logFont.lfEscapement == 2700;
    const LONG dot = DotSize(GetPrinter(), rotated);
    const LONG h = GetCharHeight();
    // Grows by 5 percent but by at least one dot. With a dot of 13, a height of 300 becomes 315
    // and a height of 100 becomes 113 instead of 105.
    return SetSize(std::max(DivRound64(int64_t(h) * 105, 100), h + dot), FALSE);
}

// Mirrors GrowSize, dividing by 1.2 and then by 1.5 before it turns to the previous allowed
// multiplier.
BOOL QnFont::ShrinkSize(LONG base)
{
    const LONG before = m_nCellHeight;
    if (IsMultiplierFont()) {
        if (base > 0) {
            const DWORD m = DWORD(std::max(0, DivRound(GetCharHeight(), base)));
            const DWORD prev = m_vertRange.Previous(m);
            if (!prev)
                return FALSE;
            return SetSize(LONG(prev) * base, FALSE);
        }
        const LONG unit = m_nVertMultiplier ? GetCharHeight() / m_nVertMultiplier : GetCharHeight();
        SetSize(LONG(DivideRound(GetCharHeight() * 10.0, 12.0)), FALSE);
        if (m_nCellHeight < before)
            return TRUE;
        SetSize(LONG(DivideRound(GetCharHeight() * 10.0, 15.0)), FALSE);
        if (m_nCellHeight < before)
            return TRUE;
        const DWORD prev = m_vertRange.Previous(DWORD(m_nVertMultiplier));
        return prev ? SetSize(unit * LONG(prev), FALSE) : FALSE;
    }
    const LONG h = GetCharHeight();
    LONG asked = DivRound64(int64_t(h) * 100, 105);
    // For small heights the rounding gives the same value again: 10 * 100 / 105 rounds to 10, so 9
    // is asked for.
    if (asked == h)
        --asked;
    return SetSize(asked, FALSE);
}

BOOL QnFont::SetWidthRatio(LONG percent)
{
    BOOL result;
    if (IsMultiplierFont()) {
        // The width of one multiplier step. The percentage counts from the vertical multiplier: 50
        // percent at vertical multiplier 4 asks for 2 and takes the nearest allowed one, or 1 if
        // there is none.
        const LONG step = m_nHorzMultiplier ? m_nWidth / m_nHorzMultiplier : m_nWidth;
        const DWORD m = m_horzRange.Nearest(DWORD(std::max<LONG>(0, m_nVertMultiplier * percent / 100)));
        result = m != 0;
        m_nHorzMultiplier = m ? LONG(m) : 1;
        m_nWidth = m_nHorzMultiplier * step;
    } else {
        LONG ratio = percent;
        result = ClampLong(ratio, 10, 800);
        m_nWidthRatio = ratio;
        // A ratio of 150 on a natural width of 120 gives 180.
        m_nWidth = MulDivRound(m_nNaturalWidth, ratio, 100);
    }
    m_dwUndetermined &= ~kUndetWidth;
    // For a multiplier font the width and multiplier set above are only a request; Recalc replaces
    // both with what the printer delivered.
    Recalc(kRecalcKeepFace2);
    return result;
}

BOOL QnFont::WidthRatioUp()
{
    if (IsMultiplierFont()) {
        const DWORD next = m_horzRange.Next(DWORD(m_nHorzMultiplier));
        return next && m_nVertMultiplier ? SetWidthRatio(LONG(next) * 100 / m_nVertMultiplier) : FALSE;
    }
    // The whole-number division would leave small ratios where they are (10 * 105 / 100 is 10), so
    // at least one percent is added and 10 becomes 11.
    return SetWidthRatio(std::max(m_nWidthRatio * 105 / 100, m_nWidthRatio + 1));
}

BOOL QnFont::WidthRatioDown()
{
    if (IsMultiplierFont()) {
        const DWORD prev = m_horzRange.Previous(DWORD(m_nHorzMultiplier));
        return prev && m_nVertMultiplier ? SetWidthRatio(LONG(prev) * 100 / m_nVertMultiplier) : FALSE;
    }
    return SetWidthRatio(std::min(m_nWidthRatio * 100 / 105, m_nWidthRatio - 1));
}

// Angles are in tenths of a degree, and only the four right-angled ones can be allowed. The answer
// rests on the capabilities from the last recalculation that took the face.
BOOL QnFont::IsRotationAllowed(LONG angle) const
{
    switch (angle) {
    case 0: return (m_wCapabilities & kCapRotate0) != 0;
    case 2700: return (m_wCapabilities & kCapRotate2700) != 0;
    case 1800: return (m_wCapabilities & kCapRotate1800) != 0;
    case 900: return (m_wCapabilities & kCapRotate900) != 0;
    default: return FALSE;
    }
}

BOOL QnFont::SetRotation(LONG angle)
{
    if (!IsRotationAllowed(angle))
        return FALSE;
    // The same angle again is a success and costs no new measuring.
    if (m_logFont.lfOrientation == angle)
        return TRUE;
    // Both angles are kept equal: the size conversions read the escapement, and the test above
    // reads the orientation.
    m_logFont.lfEscapement = m_logFont.lfOrientation = angle;
    Recalc(kRecalcKeepFace2);
    return TRUE;
}

void QnFont::SetWeight(LONG weight)
{
    m_logFont.lfWeight = weight;
    if (!IsMultiplierFont()) {
        // Another weight changes the natural width, so the width is set again to keep the ratio:
        // 120 growing to 130 at a ratio of 150 gives 195. Without a valid printer both widths
        // become 0, which a later Recalc takes as the font's own width.
        m_nNaturalWidth = GetNaturalWidth();
        m_nWidth = MulDivRound(m_nNaturalWidth, m_nWidthRatio, 100);
    }
    m_dwUndetermined &= ~kUndetWeight;
    Recalc(kRecalcKeepFace2);
}

void QnFont::SetItalic(BOOL italic)
{
    m_logFont.lfItalic = italic ? 1 : 0;
    if (!IsMultiplierFont()) {
        // As with the weight, a slanted face may have another natural width, so the width is set
        // again from the unchanged ratio.
        m_nNaturalWidth = GetNaturalWidth();
        m_nWidth = MulDivRound(m_nNaturalWidth, m_nWidthRatio, 100);
    }
    m_dwUndetermined &= ~kUndetItalic;
    Recalc(kRecalcKeepFace2);
}

void QnFont::SetUnderline(BOOL underline)
{
    // Underlining does not change the width of the characters, so the natural width needs no new
    // measuring here.
    m_logFont.lfUnderline = underline ? 1 : 0;
    m_dwUndetermined &= ~kUndetUnderline;
    Recalc(kRecalcKeepFace2);
}

// Sets the extra space between characters in percent of the width and returns the percentage the
// printer can really give. Without a printer or a width the request is kept and 0 is returned.
LONG QnFont::SetCharacterExtra(LONG percent)
{
    m_nCharacterExtra = percent;
    m_nEffectiveExtra = 0;
    QnPrinter* printer = GetPrinter();
    if (!printer || !m_nWidth)
        return m_nEffectiveExtra;
    LOGFONTW lf;
    BuildLogFont(&lf, FALSE);
    printer->SelectFont(&lf);
    POINT p{MulDivRound(m_nWidth, percent, 100), 0};
    printer->GetScaler().ToDevice(p);
    printer->SetTextCharacterExtra(p.x);
    // The spacing is read back as the printer took it. With a width of 200, 10 percent is 20; if
    // that becomes 2 dots of 0.125 mm, it comes back as 25 and the effective value is 13 percent.
    POINT back{printer->GetTextCharacterExtra(), 0};
    printer->GetScaler().ToMetric(back);
    m_nEffectiveExtra = MulDivRound(back.x, 100, m_nWidth);
    return m_nEffectiveExtra;
}

void QnFont::SetBackMode(LONG mode)
{
    m_nBackMode = mode;
    // Going on through SetForeColor to SetBackColor applies the background rule to the new mode,
    // and clears the undetermined bits of both colours on the way.
    SetForeColor(m_crFore);
}

void QnFont::SetForeColor(COLORREF colour)
{
    m_crFore = colour;
    m_dwUndetermined &= ~kUndetForeColor;
    SetBackColor(m_crBack);
}

void QnFont::SetBackColor(COLORREF colour)
{
    m_dwUndetermined &= ~kUndetBackColor;
    // Mode 1 is TRANSPARENT: the background becomes white and the given colour is lost, so a later
    // change to mode 2 does not bring it back.
    m_crBack = m_nBackMode == 1 ? COLORREF(0xFFFFFF) : colour;
}

// Lists the heights a multiplier font can take, each an allowed multiplier times baseHeight,
// converted to the unit unless that is 0.
void QnFont::GetDeviceHeights(CLongArray& heights, LONG baseHeight, BYTE unit) const
{
    heights.SetSize(0);
    const DWORD lo = m_vertRange.Minimum();
    const DWORD hi = m_vertRange.Maximum();
    auto add = [&](LONG h) { heights.Add(unit ? ScaleFromMetric(h, unit) : h); };
    // With no upper limit the lowest multiplier is the only entry.
    if (hi == 0) {
        add(LONG(lo) * baseHeight);
        return;
    }
    for (DWORD m = lo; m <= hi && m != 0;) {
        add(LONG(m) * baseHeight);
        const DWORD next = m == hi ? m + 1 : m_vertRange.Next(m);
        // Next may answer 0 when nothing follows, and m + 1 may wrap to 0; a step that does not go
        // up ends the list, so the loop cannot run for ever.
        if (next <= m)
            break;
        m = next;
    }
}

// ---- archive form

void QnFont::WriteRecord(CArchive& ar) const
{
    // The record carries no field names, so order and widths here must match ReadRecord. A pooled
    // description writes its current number of holders, one outside the pool the number it was
    // read with.
    ar << WORD(GetPool() ? GetRefCount() : m_nStoredRefCount);
    ar << WORD(m_logFont.lfHeight) << WORD(m_logFont.lfWidth) << WORD(m_logFont.lfEscapement)
       << WORD(m_logFont.lfOrientation) << WORD(m_logFont.lfWeight);
    ar << m_logFont.lfItalic << m_logFont.lfUnderline << m_logFont.lfStrikeOut << m_logFont.lfCharSet
       << m_logFont.lfOutPrecision << m_logFont.lfClipPrecision << m_logFont.lfQuality << m_logFont.lfPitchAndFamily;
    // Zeros follow a shorter name, and the limit of 31 bytes leaves the terminating zero that
    // ReadRecord insists on.
    BYTE face[LF_FACESIZE] = {};
    const QByteArray ansi = marlo::EncodeCodePageTruncated(GetFaceName().qstr(), LF_FACESIZE - 1);
    // The face field as it was read when the face is unchanged, so that bytes a writer left
    // after the terminating zero are written back.
    if (m_bStoredFace && std::memcmp(m_storedFace, ansi.constData(), size_t(ansi.size())) == 0 &&
        m_storedFace[ansi.size()] == 0)
        std::copy(std::begin(m_storedFace), std::end(m_storedFace), face);
    else
        std::memcpy(face, ansi.constData(), size_t(ansi.size()));
    ar.Write(face, LF_FACESIZE);
    ar << int(m_nCellHeight) << int(m_nInternalLeading) << int(m_nWidth) << DWORD(m_crFore) << DWORD(m_crBack);
    // Written in each record, although ReadRecord expects it only from kBackModeVersion on.
    ar << WORD(m_nBackMode);
}

void QnFont::ReadRecord(CArchive& ar, WORD fileVersion)
{
    short refCount, height;
    WORD width, escapement, orientation, weight;
    ar >> refCount >> height >> width >> escapement >> orientation >> weight;
    // The pool counts the holders again; the count read is written back only by a description
    // that stays out of the pool.
    m_nStoredRefCount = refCount;
    m_logFont.lfHeight = height;
    // Height and width are signed in the record: -24 is stored as 0xFFE8 and has to come back as
    // -24. The angles and the weight are read unsigned.
    m_logFont.lfWidth = SHORT(width);
    m_logFont.lfEscapement = escapement;
    m_logFont.lfOrientation = orientation;
    m_logFont.lfWeight = weight;
    ar >> m_logFont.lfItalic >> m_logFont.lfUnderline >> m_logFont.lfStrikeOut >> m_logFont.lfCharSet >>
        m_logFont.lfOutPrecision >> m_logFont.lfClipPrecision >> m_logFont.lfQuality >> m_logFont.lfPitchAndFamily;
    ar.EnsureRead(m_storedFace, LF_FACESIZE);
    // Lets WriteRecord give these bytes back; SetLogFont, ReadWrite and LoadDefaults clear it when
    // the face comes from elsewhere.
    m_bStoredFace = TRUE;
    size_t n = 0;
    while (n < size_t(LF_FACESIZE) && m_storedFace[n])
        ++n;
    if (n == size_t(LF_FACESIZE)) // no terminating zero within the field: the record is damaged
        AfxThrowArchiveException(CArchiveException::badIndex);
    QnFont::CopyFaceName(m_logFont, CString(marlo::DecodeCodePage(reinterpret_cast<const char*>(m_storedFace), n)));
    int cell, leading, w;
    DWORD fore, back;
    ar >> cell >> leading >> w >> fore >> back;
    m_nCellHeight = cell;
    m_nInternalLeading = leading;
    m_nWidth = w;
    m_crFore = fore;
    m_crBack = back;
    if (fileVersion >= kBackModeVersion) {
        short mode;
        ar >> mode;
        m_nBackMode = mode;
    } else {
        // Records before that version hold no mode and count as opaque (2), so their background
        // colour is kept.
        m_nBackMode = 2;
    }
}

void QnFont::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        WriteRecord(ar);
        return;
    }
    // Without a document of this type there is no owner: the record is read in the current
    // version's form and is neither measured nor pooled.
    m_pOwner = dynamic_cast<CLabelDoc*>(ar.m_pDocument);
    ReadRecord(ar, m_pOwner ? m_pOwner->GetFileVersion() : CLabelDoc::kCurrentFileVersion);
    // The record holds requested values only, so the measures and capabilities are made here,
    // before the pool receives the description.
    Recalc(kRecalcTakeFace | 0x8);
    if (m_pOwner) {
        // The pool holds it from now on: a failed read around it does not free it.
        m_pOwner->GetFontPool().AddLoaded(this);
        ar.HandOverLoaded(this);
    }
}

// ---- text form

void QnFont::ReadWrite(CLabelDoc* owner, LPCTSTR file, LPCTSTR section, BOOL bLoad)
{
    if (!bLoad)
        return;
    m_pOwner = owner;
    WCHAR buffer[260];
    auto readText = [&](LPCTSTR key, LPCTSTR def) {
        buffer[0] = 0;
        const DWORD n = GetPrivateProfileString(section, key, def, buffer, 260, file);
        return CString(reinterpret_cast<const char16_t*>(buffer), int(std::min<DWORD>(n, 259)));
    };
    auto readInt = [&](LPCTSTR key, int def) { return int(GetPrivateProfileInt(section, key, def, file)); };

    CString face = readText(u"FaceName", u"");
    face.Truncate(LF_FACESIZE - 1);
    QnFont::CopyFaceName(m_logFont, face);
    m_logFont.lfEscapement = m_logFont.lfOrientation = readInt(u"Rotation", 0);
    m_logFont.lfWeight = readInt(u"Weight", 400);
    m_logFont.lfItalic = BYTE(readInt(u"Italic", 0));
    m_logFont.lfUnderline = BYTE(readInt(u"Underline", 0));
    m_logFont.lfStrikeOut = BYTE(readInt(u"StrikeOut", 0));
    m_logFont.lfCharSet = BYTE(readInt(u"CharSet", 0));
    // 1 is FIXED_PITCH and 2 is VARIABLE_PITCH; the family bits are added on the next line.
    m_logFont.lfPitchAndFamily = BYTE(readInt(u"FixedPitch", 0) ? 1 : 2);
    m_logFont.lfPitchAndFamily |= BYTE(readInt(u"Family", 0));
    m_logFont.lfOutPrecision = BYTE(readInt(u"Device", 0) ? 5 : 0);

    const BOOL rotated = m_logFont.lfEscapement == 900 || m_logFont.lfEscapement == 2700;
    QnPrinter* printer = GetPrinter();
    // A value with a minus sign counts the printer's dots along the axis the length lies on.
    auto dotsToMetric = [&](LONG dots, BOOL bHorizontal) {
        // Without a printer the number of dots is taken as the length itself.
        if (!printer)
            return dots;
        POINT p{bHorizontal ? dots : 0, bHorizontal ? 0 : dots};
        printer->GetScaler().ToMetric(p);
        return bHorizontal ? LONG(p.x) : LONG(p.y);
    };
    const BYTE unit = owner ? owner->GetUnit() : BYTE(0);
    const CString height = readText(u"Height", u"1");
    // A height of -24 on a printer with 8 dots per millimetre gives 300. A value without the sign
    // is in the document's unit and is raised to at least 1.
    if (height.Find(u'-') >= 0)
        m_nCellHeight = dotsToMetric(std::abs(ParseLong(height)), rotated);
    else
        m_nCellHeight = ScaleToMetric(std::max<LONG>(1, ParseLong(height)), unit);
    const CString width = readText(u"Width", u"0");
    if (width.Find(u'-') >= 0)
        m_nWidth = dotsToMetric(std::abs(ParseLong(width)), !rotated);
    else
        m_nWidth = ScaleToMetric(ParseLong(width), unit);
    // With no leading, the height read above is asked for as a character height.
    m_nInternalLeading = 0;
    m_bStoredFace = FALSE;
    SetCharacterExtra(readInt(u"CharacterExtra", 0));
    Recalc(kRecalcTakeFace);
    if (owner)
        owner->GetFontPool().AddLoaded(this);
}

// ---- defaults

void QnFont::LoadDefaults(int kind)
{
    // Any other kind leaves the description untouched; 0 is the default text font and 1 the font
    // of the human-readable text.
    if (kind != 0 && kind != 1)
        return;
    const long* id = kDefaultIds[kind];
    IEngineSettings* settings = GetDrawingSettings();
    // The fallback values count only when there are no settings at all; otherwise the settings'
    // own answer is used, even if it is 0.
    auto lng = [&](int i, long def) { return settings ? settings->GetLngValue(id[i]) : def; };
    auto str = [&](int i, const char16_t* def) { return settings ? settings->GetStrValue(id[i]) : CString(def); };
    m_crFore = TextToColor(str(0, u"0,0,0"));
    m_crBack = TextToColor(str(1, u"255,255,255"));
    CString face = str(2, kind == 0 ? u"System" : u"Arial");
    face.Truncate(LF_FACESIZE - 1);
    QnFont::CopyFaceName(m_logFont, face);
    m_nWidth = lng(3, 0);
    m_nCellHeight = lng(4, kind == 0 ? 0 : 1);
    m_nBackMode = lng(5, 2);
    m_logFont.lfCharSet = BYTE(lng(6, 0));
    // The leading is at least 1, so a stored cell height of 0 or 1 gives a character height of 0
    // or less. GetDefaultHRFont recognises missing sizes by that.
    m_nInternalLeading = std::max<LONG>(1, lng(7, 0));
    m_logFont.lfClipPrecision = BYTE(lng(8, 0));
    m_logFont.lfItalic = BYTE(lng(9, 0));
    m_logFont.lfOutPrecision = BYTE(lng(10, 0));
    m_logFont.lfPitchAndFamily = BYTE(lng(11, 0));
    m_logFont.lfQuality = BYTE(lng(12, 0));
    m_logFont.lfUnderline = BYTE(lng(13, 0));
    m_logFont.lfWeight = lng(14, 0);
    // Nothing is measured here, so the stored sizes stand in for the measures until a caller runs
    // Recalc.
    m_nMeasuredHeight = m_nCellHeight;
    m_nMeasuredWidth = m_nWidth;
    m_nMeasuredInternalLeading = m_nInternalLeading;
    m_bStoredFace = FALSE;
}

void QnFont::SaveDefaults(int kind)
{
    if (kind != 0 && kind != 1)
        return;
    IEngineSettings* settings = GetDrawingSettings();
    if (!settings)
        return;
    const long* id = kDefaultIds[kind];
    settings->SetStrValue(id[0], ColorToText(m_crFore));
    settings->SetStrValue(id[1], ColorToText(m_crBack));
    settings->SetStrValue(id[2], GetFaceName());
    const long values[] = {m_nWidth,
                           m_nCellHeight,
                           m_nBackMode,
                           m_logFont.lfCharSet,
                           m_nInternalLeading,
                           m_logFont.lfClipPrecision,
                           m_logFont.lfItalic,
                           m_logFont.lfOutPrecision,
                           m_logFont.lfPitchAndFamily,
                           m_logFont.lfQuality,
                           m_logFont.lfUnderline,
                           m_logFont.lfWeight};
    // The first value, the width, belongs to id[3] and the last, the weight, to id[14]; the array
    // has to keep the order of kDefaultIds.
    for (int i = 0; i < 12; ++i)
        SaveDrawingSetting(settings, id[3 + i], values[i]);
}

// ---- the document's font services

namespace {

// The document's font pool, with the fonts and the measuring target it hands out beside it.
class CFontPool : public CArrayManager<QnFont> {
public:
    explicit CFontPool(CLabelDoc* doc) : CArrayManager<QnFont>(doc) {}
    // The default fonts and the display are owned here and are not entries of the pool. Callers
    // receive plain pointers that end with this object and must not delete them.
    std::unique_ptr<QnFont> hrFont;
    std::unique_ptr<QnFont> textFont;
    // The printer the default text font was last measured on (none yet).
    const QnPrinter* textFontMeasuredOn = nullptr;
    std::unique_ptr<QnDisplay> display;
};

} // namespace

CArrayManager<QnFont>& CLabelDoc::GetFontPool()
{
    if (!m_pFontPool)
        m_pFontPool = std::make_unique<CFontPool>(this);
    // The services below cast this result back to CFontPool, so m_pFontPool must never hold
    // another kind of pool.
    return static_cast<CFontPool&>(*m_pFontPool);
}

// The settings are read on the first call only; later calls return the same font, whatever has
// changed in the settings since.
QnFont* CLabelDoc::GetDefaultHRFont()
{
    CFontPool& pool = static_cast<CFontPool&>(GetFontPool());
    if (!pool.hrFont) {
        pool.hrFont = std::make_unique<QnFont>(this);
        pool.hrFont->LoadDefaults(1);
        // Stored defaults without a height (the settings' own default) are no font to draw
        // with: the font takes its face at 2.80 mm, as the barcode prototype starts with it.
        if (pool.hrFont->GetCharHeight() <= 0) {
            LOGFONTW lf{};
            QnFont::CopyFaceName(lf, pool.hrFont->GetFaceName());
            // The width of 0 lets Recalc take the font's own, and FALSE keeps the loaded weight,
            // italic and underline. Character set, precision and pitch are reset by the empty
            // LOGFONTW.
            pool.hrFont->SetLogFont(&lf, 280, 0, FALSE);
        }
    }
    return pool.hrFont.get();
}

QnFont* CLabelDoc::GetDefaultTextFont()
{
    CFontPool& pool = static_cast<CFontPool&>(GetFontPool());
    if (!pool.textFont) {
        pool.textFont = std::make_unique<QnFont>(this);
        pool.textFont->LoadDefaults(0);
    }
    // The defaults carry stored sizes only, while every run that takes the font shares a copy
    // of it and is laid out and drawn by its measures: it is measured here, once for the
    // document's printer (again only when the document has another one).
    QnPrinter* printer = pool.textFont->GetPrinter();
    // A missing or invalid printer leaves the marker alone, so the next call tries again.
    if (printer && printer->IsValid() && printer != pool.textFontMeasuredOn) {
        pool.textFont->Recalc(QnFont::kRecalcTakeFace);
        pool.textFontMeasuredOn = printer;
    }
    return pool.textFont.get();
}

// One display is made on the first call and shared by everyone who asks this document for it.
QnDisplay* CLabelDoc::GetDisplay()
{
    CFontPool& pool = static_cast<CFontPool&>(GetFontPool());
    if (!pool.display)
        pool.display = std::make_unique<QnDisplay>();
    return pool.display.get();
}
