// The printer as the drawing target of the document's objects: each request goes to the
// device context, or, where the printer cannot do a thing itself, to the information device
// context (fonts) or the barcode encoder library (barcodes).
#include "printing/QnPrinter.h"

#include "platform/graphics/CBitmapImage.h"
#include "printing/QnCodeLibrary.h"

#include <cmath>

namespace {
// Symbologies whose printer-drawn substitute is refused: the engine draws them.
bool NoSubstitute(WORD code)
{
    static const WORD codes[] = {53, 56, 57, 59, 69, 72, 78, 81, 85, 97, 98, 99, 100, 101, 102, 103, 104,
                                 120, 122, 123, 124, 125, 126, 128, 129};
    for (WORD c : codes)
        if (c == code)
            return true;
    return false;
}
// The low byte comes first, whatever the machine's own byte order: the bytes 34 12 give 0x1234.
WORD Word(const BYTE* b) { return WORD(b[0] | b[1] << 8); }
} // namespace

// ---- fonts and text

BOOL QnPrinter::SelectFont(const LOGFONTW* font)
{
    // The font goes to the printer when it can use it, otherwise to the information context. The
    // 0x8 flag and m_logFont change only once one of the two has accepted the font, so a failed
    // call leaves the previous font on record.
    if (!font)
        return FALSE;
    CFontMap* deviceFonts = m_pDC ? m_pDC->GetDeviceMap(TRUE) : nullptr;
    // A Windows printer is asked for any font. With m_bKrv set, the device is asked only for a
    // font that requests OUT_DEVICE_PRECIS, and only if the device font map holds entries.
    const BOOL askDevice = m_pDC && (IsWindowsPrinter() || (m_bKrv && font->lfOutPrecision == OUT_DEVICE_PRECIS &&
                                                            deviceFonts && !deviceFonts->empty()));
    if (askDevice && m_pDC->SelectFont(font)) {
        m_bFlags |= 0x8;
        m_logFont = *font;
        return TRUE;
    }
    // The information context gets an unrotated copy, so the widths and heights measured there are
    // those of horizontal text. The caller's escapement and orientation survive in m_logFont.
    LOGFONTW info = *font;
    info.lfEscapement = 0;
    info.lfOrientation = 0;
    // The requested precision is kept only when m_bKrv is set and the font does not ask for a
    // device font. In the other cases it becomes 0, the default precision, so the font mapper is
    // not steered by it.
    if (!(m_bKrv && font->lfOutPrecision != OUT_DEVICE_PRECIS))
        info.lfOutPrecision = 0;
    // The information context is created on first need and kept for later fonts.
    if (!m_infoDC.IsValid() && !m_infoDC.CreateCompatibleDC())
        return FALSE;
    // The information context has square dots; the printer's may not be.
    if (!m_infoDC.SelectFontForDots(&info, m_scaler.GetResolutionX(), m_scaler.GetResolutionY()))
        return FALSE;
    m_bInfoFont = TRUE;
    m_bFlags &= ~0x8;
    m_logFont = *font;
    return TRUE;
}

CSize QnPrinter::GetTextExtent(LPCWSTR text, int length)
{
    // Text must be measured by the context that holds the selected font, so this method and the
    // metric methods below branch on IsDeviceFont(). A device font without a device context
    // measures as empty or fails.
    if (IsDeviceFont())
        return m_pDC ? m_pDC->GetTextExtent(text, length) : CSize();
    return m_infoDC.GetTextExtent(text, length);
}

BOOL QnPrinter::GetCharABCWidths(UINT first, UINT last, ABC* widths)
{
    if (IsDeviceFont())
        return m_pDC ? m_pDC->GetCharABCWidths(first, last, widths) : FALSE;
    return m_infoDC.GetCharABCWidths(first, last, widths);
}

BOOL QnPrinter::GetTextMetrics(TEXTMETRICW* metrics)
{
    if (IsDeviceFont())
        return m_pDC ? m_pDC->GetTextMetrics(metrics) : FALSE;
    return m_infoDC.GetTextMetrics(metrics);
}

int QnPrinter::GetTextFace(CString& face)
{
    if (IsDeviceFont())
        return m_pDC ? m_pDC->GetTextFace(face) : 0;
    WCHAR buffer[32] = {};
    // The returned count sets the length of the face name; the buffer has room for 32 characters,
    // terminator included.
    const int n = m_infoDC.GetTextFace(32, buffer);
    face = CString(buffer, n);
    return n;
}

int QnPrinter::GetTextCapabilities()
{
    if (IsDeviceFont())
        return m_pDC ? m_pDC->GetTextCaps() : 0;
    // An information context that can turn characters by 90 degrees or by any angle is reported as
    // 15, otherwise 1. The 15 is also what GetCodeCapabilities gives for engine-drawn barcodes.
    const int caps = m_infoDC.GetDeviceCaps(TEXTCAPS);
    return (caps & (TC_CR_90 | TC_CR_ANY)) ? 15 : 1;
}

int QnPrinter::SetTextJustification(int extra, int count)
{
    if (IsDeviceFont()) {
        // With a device font the answer is TRUE whether or not a device context exists; the result
        // of the context's own call is dropped.
        if (m_pDC)
            m_pDC->SetTextJustification(extra, count);
        return TRUE;
    }
    return m_infoDC.SetTextJustification(extra, count);
}

// Replaces each "@K" by one check character computed from the digits in front of it. Placeholders
// are handled from left to right, so a check digit already inserted counts among the digits of the
// next placeholder. Each pass shortens the text by one character, which is why the loop ends.
CString QnPrinter::ExpandCheckDigits(const CString& text)
{
    CString s = text;
    for (int at = s.Find(u"@K"); at >= 0; at = s.Find(u"@K")) {
        // The 17 digits before the placeholder, from right to left, zeros filling on the left.
        char digits[18];
        std::memset(digits, '0', 17);
        digits[17] = 0;
        int found = 0;
        // Characters other than 0 to 9 are skipped, not counted. For "AB12-3@K" the scan meets 3,
        // 2 and 1 and puts them at positions 16, 15 and 14, so the library receives fourteen zeros
        // followed by 123.
        for (int i = at - 1; i >= 0 && found < 17; --i) {
            const WCHAR c = s[i];
            if (c >= u'0' && c <= u'9')
                digits[16 - found++] = char(c);
        }
        // Without the encoder library the built-in modulo 10 routine gets the same 17 digits, so
        // text can still be expanded.
        IQnCodeLibrary* library = GetQnCodeLibrary();
        const char check = library ? library->CKMod10(digits) : QnCheckDigitMod10(digits);
        const WCHAR ch = WCHAR(check);
        s = s.Left(at) + CString(&ch, 1) + s.Mid(at + 2);
    }
    return s;
}

BOOL QnPrinter::TextOut(int x, int y, LPCWSTR text, int length)
{
    if (!m_pDC || !text)
        return FALSE;
    // The text up to its terminating zero; the length is not used.
    const CString expanded = ExpandCheckDigits(CString(text));
    // The length is taken from the expanded text because each placeholder shrinks from two
    // characters to one.
    return m_pDC->TextOut(x, y, expanded.GetString(), expanded.GetLength());
}

// No expansion is done here: TextOut expands the placeholders itself.
BOOL QnPrinter::CheckDigitText(int x, int y, const CString& text) { return TextOut(x, y, text.GetString(), text.GetLength()); }
// Without a device context the pass-through methods answer with a failure or neutral value, such
// as -1, 0 or a null pointer, so callers can use a printer that is not connected to a context.
int QnPrinter::SetAnchorPoint(int code) { return m_pDC ? m_pDC->SetAnchorPoint(code) : -1; }
LONG QnPrinter::SetTextOption(int value) { return m_pDC ? m_pDC->SendDriverCommand2023(value) : 0; }
CFontMap* QnPrinter::GetDeviceMap(BOOL bDevice) { return m_pDC ? m_pDC->GetDeviceMap(bDevice) : nullptr; }
CCodeMap* QnPrinter::GetDeviceNames(BOOL bDevice) { return m_pDC ? m_pDC->GetDeviceNames(bDevice) : nullptr; }
BOOL QnPrinter::FindDeviceItem(const CString& face, CLongArray& heights, BOOL bDevice)
{
    return m_pDC ? m_pDC->FindDeviceItem(face, heights, bDevice) : FALSE;
}
BOOL QnPrinter::FindDeviceItemType(const CString& face, WORD& attributes, BOOL bDevice)
{
    return m_pDC ? m_pDC->GetDeviceItemType(face, attributes, bDevice) : FALSE;
}
void QnPrinter::GetDeviceFontInfo(LOGFONTW* font)
{
    if (m_pDC)
        m_pDC->GetDeviceFontInfo(font);
}
int QnPrinter::GetDeviceCaps(int index) { return m_pDC ? m_pDC->GetDeviceCaps(index) : -1; }
LONG QnPrinter::GetDriverCaps(int kind, int index) { return m_pDC ? m_pDC->GetDriverCaps(kind, index) : -1; }

BOOL QnPrinter::GetFontFactors2(CMultiplierRange& range)
{
    // Kind 0 asks the driver about fonts; the barcode methods below use kind 1. The range is
    // overwritten even when the answer is zero and the method returns FALSE.
    range = DWORD(GetDriverCaps(0, 2));
    return range.GetValue() != 0;
}

BOOL QnPrinter::GetFontFactors3(CMultiplierRange& range)
{
    range = DWORD(GetDriverCaps(0, 3));
    return range.GetValue() != 0;
}

// ---- barcodes

BOOL QnPrinter::CanCountInCode(const BYTE* block) { return !block || !m_pDC || m_pDC->CanCountInCode(block); }

// Chooses who draws the barcode: the printer if byte 2 of the block is 1 and the driver gives a
// usable answer, otherwise the encoder library. The outcome is kept in the 0x4 flag. The block
// must hold at least 144 bytes, since that many are copied.
BOOL QnPrinter::SelectCode(const BYTE* block)
{
    if (!block)
        return FALSE;
    IQnCodeLibrary* library = GetQnCodeLibrary();
    const BOOL asksPrinter = block[2] == 1;
    CCodeMap* printerCodes = m_pDC ? m_pDC->GetDeviceNames(TRUE) : nullptr;
    // The selection comes last in the condition because it acts on the device context; a printer
    // that lists no barcodes is not asked at all.
    if (asksPrinter && printerCodes && !printerCodes->empty() && m_pDC->SelectCode(block)) {
        BYTE metrics[76] = {};
        // A driver that answers no measures, or no symbology, does not draw the barcode: the
        // engine draws it rather than leaving it to a printer that would print nothing.
        const bool answered = m_pDC->GetCodeMetrics(metrics) != 0;
        const WORD asked = Word(block);
        const WORD reported = Word(metrics);
        // The driver may report another symbology than the one asked for, unless the one asked for
        // is in the NoSubstitute list. If 53 is asked and 54 reported, the engine takes over; if
        // 10 is asked and 54 reported, the printer keeps the barcode.
        if (answered && reported != 0 && !(reported != asked && NoSubstitute(asked))) {
            BYTE copy[144];
            std::memcpy(copy, block, sizeof copy);
            // The driver's measures have their own layout. Up to offset 28 the positions agree
            // with the block, from 32 on the block lies 4 bytes further, and the last field goes
            // from 56 to 124. Bytes that are not moved, the symbology word among them, keep what
            // the caller asked for.
            auto move = [&](int from, int to, int n) { std::memcpy(copy + to, metrics + from, size_t(n)); };
            move(4, 4, 4);
            move(8, 8, 4);
            move(12, 12, 4);
            move(16, 16, 4);
            move(20, 20, 1);
            move(24, 24, 4);
            move(28, 28, 4);
            move(32, 36, 5);
            move(40, 44, 4);
            move(44, 48, 2);
            move(48, 52, 4);
            move(52, 56, 4);
            move(56, 124, 4);
            // The library gets the merged block too, because IsValidCodeData checks and encodes
            // data through the same context even when the printer draws.
            if (library)
                library->AcceptBlock(m_pCodeContext, copy);
            m_bFlags |= 0x4;
            std::memcpy(m_selection, copy, sizeof m_selection);
            return TRUE;
        }
    }
    // The engine path works on a fresh copy, so measures merged from a refused printer answer
    // cannot leak into it. Byte 2 is cleared for the library when the printer had been asked.
    BYTE copy[144];
    std::memcpy(copy, block, sizeof copy);
    if (asksPrinter)
        copy[2] = 0;
    // If the library is absent or refuses the block, the 0x4 flag and m_selection stay as they
    // were.
    if (!library || library->AcceptBlock(m_pCodeContext, copy) == 0)
        return FALSE;
    m_bFlags &= ~0x4;
    // The caller's own block is stored, not the copy, so byte 2 still tells that the printer was
    // wanted.
    std::memcpy(m_selection, block, sizeof m_selection);
    return TRUE;
}

LONG QnPrinter::IsValidCodeData(LPCWSTR data)
{
    IQnCodeLibrary* library = GetQnCodeLibrary();
    if (!library)
        return 0;
    // The library judges the data first. Only data it accepts is encoded for the printer, whose
    // verdict then replaces the library's; an empty encoding is passed as null.
    const LONG accepted = library->IsDataAcceptable(m_pCodeContext, data);
    if (IsPrinterCode() && accepted > 0 && m_pDC) {
        const std::vector<BYTE> encoded = library->EncodeForPrinter(m_pCodeContext, data);
        return m_pDC->IsValidData(encoded.empty() ? nullptr : encoded.data());
    }
    return accepted;
}

BOOL QnPrinter::CodeOut(int x, int y, LPCWSTR data, int length)
{
    // A result of 0 also covers engine-drawn barcodes: this method draws nothing for them.
    return IsPrinterCode() && m_pDC ? m_pDC->CodeOut(x, y, data, length) : 0;
}

CSize QnPrinter::GetCodeExtent(LPCWSTR data, int length)
{
    if (IsPrinterCode())
        return m_pDC ? m_pDC->GetCodeExtent(data, length) : CSize();
    IQnCodeLibrary* library = GetQnCodeLibrary();
    if (!library)
        return CSize();
    // Width and height come packed in one DWORD, the width as a signed low word: 0x0032FFFF means
    // width -1 and height 50.
    const DWORD size = library->GetSymbolSize(m_pCodeContext, data);
    return CSize(SHORT(LOWORD(size)), HIWORD(size));
}

int QnPrinter::GetHumanFont(LOGFONTW* font, LPCWSTR data)
{
    return IsPrinterCode() && m_pDC ? m_pDC->GetHumanFont(font, data) : 0;
}

LONG QnPrinter::GetCodeMetrics(BYTE* metrics)
{
    if (!metrics)
        return 0;
    // Byte 2 is input as well as output: it is saved in the selection before the driver or the
    // library fills the buffer. On the engine path it is then set to 0.
    m_selection[2] = metrics[2];
    if (IsPrinterCode())
        return m_pDC ? m_pDC->GetCodeMetrics(metrics) : 0;
    IQnCodeLibrary* library = GetQnCodeLibrary();
    const LONG r = library ? library->GetMetrics(m_pCodeContext, metrics) : 0;
    metrics[2] = 0;
    return r;
}

int QnPrinter::GetCodeFace(CString& face)
{
    if (IsPrinterCode())
        return m_pDC ? m_pDC->GetCodeFace(face) : 0;
    IQnCodeLibrary* library = GetQnCodeLibrary();
    if (!library)
        return 0;
    WCHAR buffer[32] = {};
    const LONG r = library->GetName(m_pCodeContext, 32, buffer);
    // The last character is forced to zero so that a name filling the whole buffer still ends
    // inside it.
    buffer[31] = 0;
    face = CString(buffer);
    return int(r);
}

int QnPrinter::GetCodeCapabilities()
{
    if (IsPrinterCode())
        return m_pDC ? m_pDC->GetCodeCaps() : 0;
    return 15;
}

namespace {
// A high word of 0xFFFF is dropped and any other kept: 0xFFFF0003 becomes 3, while 0x00050003
// stays unchanged.
DWORD KeepLowWhenAllSet(DWORD v) { return HIWORD(v) == 0xFFFF ? LOWORD(v) : v; }
} // namespace

// Defines one factor query for both drawing paths: the driver is asked with kind 1 for a printer
// barcode, the library otherwise. With neither available the value stays 0 and the method returns
// FALSE.
#define QN_CODE_FACTOR(n, driverIndex, query)                                                                          \
    BOOL QnPrinter::GetCodeFactors##n(CMultiplierRange& range)                                                         \
    {                                                                                                                  \
        DWORD v = 0;                                                                                                   \
        if (IsPrinterCode())                                                                                           \
            v = DWORD(GetDriverCaps(1, driverIndex));                                                                  \
        else if (IQnCodeLibrary* library = GetQnCodeLibrary())                                                        \
            v = library->Query(m_pCodeContext, query);                                                                 \
        range = KeepLowWhenAllSet(v);                                                                                  \
        return range.GetValue() != 0;                                                                                  \
    }
// The library's query numbers do not follow the driver's indexes: factor 5, for instance, is
// driver index 5 but library query 3.
QN_CODE_FACTOR(2, 2, 1)
QN_CODE_FACTOR(3, 3, 2)
QN_CODE_FACTOR(4, 4, 4)
QN_CODE_FACTOR(5, 5, 3)
#undef QN_CODE_FACTOR

BOOL QnPrinter::GetCodeFactors6(CMultiplierRange& range, LONG moduleWidth)
{
    DWORD v = 0;
    if (IsPrinterCode())
        v = DWORD(GetDriverCaps(1, 6));
    else if (IQnCodeLibrary* library = GetQnCodeLibrary())
        v = library->Query(m_pCodeContext, 5);
    // A ratio survives only when a wide element computed from the module width keeps it.
    DWORD kept = 0;
    // Bit i stands for the ratio (20 + i) / 10, from 2.0 to 3.5. With a module width of 3, ratio
    // 2.5 gives a wide element of 7.5, rounded to 8, which reads back as 2.7, so bit 5 is dropped;
    // ratio 2.0 gives exactly 6 and stays. A zero width keeps no bit and avoids the division.
    for (int i = 0; i < 16; ++i) {
        if (!(v & (1u << i)) || moduleWidth == 0)
            continue;
        const long long wide = std::llround(double(moduleWidth) * (20 + i) / 10.0);
        if (std::llround(double(wide) * 10.0 / moduleWidth) == 20 + i)
            kept |= 1u << i;
    }
    range = kept & 0xFFFF;
    return range.GetValue() != 0;
}

BOOL QnPrinter::GetCodeFactors9(CMultiplierRange& range)
{
    // This factor comes from the library even when the printer draws the barcode.
    IQnCodeLibrary* library = GetQnCodeLibrary();
    range = library ? library->Query(m_pCodeContext, 9) : 0;
    return range.GetValue() != 0;
}

// ---- graphic state, shapes and bitmaps

BOOL QnPrinter::SelectPen(const LOGPEN* pen) { return m_pDC ? m_pDC->SelectPen(pen) > 0 : FALSE; }
// The context's result counts as success only when positive, so zero and negative results both
// become FALSE.
BOOL QnPrinter::SelectBrush(const LOGBRUSH* brush) { return m_pDC ? m_pDC->SelectBrush(brush) > 0 : FALSE; }
int QnPrinter::SetStretchMode(int mode) { return m_pDC ? m_pDC->SetStretchMode(mode) : -1; }
COLORREF QnPrinter::SetTextColor(COLORREF color) { return m_pDC ? m_pDC->SetTextColor(color) : 0; }
COLORREF QnPrinter::SetBkColor(COLORREF color) { return m_pDC ? m_pDC->SetBkColor(color) : 0xFFFFFF; }
int QnPrinter::SetBkMode(int mode) { return m_pDC ? m_pDC->SetBkMode(mode) : OPAQUE; }
DWORD QnPrinter::SetRop(DWORD rop) { return m_pDC ? m_pDC->SetRop(rop) : SRCCOPY; }
BOOL QnPrinter::PatBlt(int x, int y, int w, int h, DWORD rop) { return m_pDC ? m_pDC->PatBlt(x, y, w, h, rop) : FALSE; }
BOOL QnPrinter::Rectangle(const RECT& r) { return m_pDC ? m_pDC->Rectangle(r) : FALSE; }
BOOL QnPrinter::Ellipse(const RECT& r) { return m_pDC ? m_pDC->Ellipse(r) : FALSE; }
BOOL QnPrinter::RoundRect(const RECT& r, POINT corner) { return m_pDC ? m_pDC->RoundRect(r, corner) : FALSE; }
BOOL QnPrinter::Polygon(const POINT* p, int n) { return m_pDC ? m_pDC->Polygon(p, n) : FALSE; }
BOOL QnPrinter::Polyline(const POINT* p, int n) { return m_pDC ? m_pDC->Polyline(p, n) : FALSE; }
BOOL QnPrinter::DrawBitmap(const CBitmapImage* picture, const RECT& rect, BOOL keepSize)
{
    return m_pDC ? m_pDC->DrawBitmap(picture, rect, keepSize) : FALSE;
}
BOOL QnPrinter::DrawBitmap(IVokPicture* picture, const RECT& destination, const RECT* source, BOOL keepSize)
{
    // Unlike the CBitmapImage overload, this one can name a part of the picture as source and goes
    // through DrawPicture.
    return m_pDC ? m_pDC->DrawPicture(picture, destination, source, keepSize) : FALSE;
}
BOOL QnPrinter::FillSymbol(const RECT& box, const std::vector<QnCodeBand>& bands, COLORREF fore, COLORREF back)
{
    return m_pDC ? m_pDC->FillSymbol(box, bands, fore, back) : FALSE;
}

// ---- driver services

BOOL QnPrinter::SetVarInfo(void* callback, void* variable, int entry, BOOL bUseJobValues)
{
    return m_pDC ? m_pDC->SetVarInfo(callback, variable, entry, bUseJobValues) : FALSE;
}
WORD QnPrinter::GetSpecificOptions(void* buffer, int category, void* reserved)
{
    return m_pDC ? m_pDC->GetSpecificOptions(buffer, category, reserved) : 0;
}
void QnPrinter::SetSpecificOptions(void* block)
{
    if (m_pDC)
        m_pDC->SetSpecificOptions(block);
}
CString QnPrinter::RFIDGetNames() { return m_pDC ? m_pDC->RFIDGetNames() : CString(); }
LPDISPATCH QnPrinter::RFIDGetObject(VARIANT* tag) { return m_pDC ? m_pDC->RFIDGetObject(tag) : nullptr; }
BOOL QnPrinter::HasRFID() { return m_pDC ? m_pDC->HasRFID() : FALSE; }
LONG QnPrinter::RFIDUpdateInterface(LONG a, LONG b) { return m_pDC ? m_pDC->RFIDUpdateInterface(a, b) : 0; }
