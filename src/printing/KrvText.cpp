/*
 * Moves texts and text metrics between the engine's wide forms and a driver's ANSI records. Texts
 * read from a field end at a NUL or at the field's end, whichever comes first; texts copied into a
 * field are cut so that a NUL remains. The two metrics functions mirror each other, so a record
 * can go to the driver and come back.
 */
#include "printing/KrvText.h"

#include "platform/foundation/CodePage.h"

#include <cmath>
#include <cstring>

namespace marlo::krv {

CString FromAnsi(const char* field, size_t max)
{
    if (!field)
        return CString();
    // strnlen stops at max, since a completely filled field has no NUL to end on.
    const size_t n = strnlen(field, max);
    return CString(marlo::DecodeCodePage(field, n));
}

QByteArray ToAnsi(const CString& text, bool* lossy)
{
    return marlo::EncodeCodePage(text.qstr(), CP_ACP, lossy);
}

void CopyToWide(const CString& text, WCHAR* field, size_t size)
{
    if (!size)
        return;
    std::memset(field, 0, size * sizeof(WCHAR));
    const size_t n = std::min(size_t(text.GetLength()), size - 1);
    std::memcpy(field, text.GetString(), n * sizeof(WCHAR));
}

void CopyToAnsi(const CString& text, char* field, size_t size)
{
    if (!size)
        return;
    std::memset(field, 0, size);
    // The limit of size - 1 leaves the last zeroed byte as the terminator.
    const QByteArray bytes = marlo::EncodeCodePageTruncated(text.qstr(), size - 1);
    std::memcpy(field, bytes.constData(), size_t(bytes.size()));
}

void ToTextMetricW(const KRV_TEXTMETRICA& a, TEXTMETRICW& w)
{
    w = TEXTMETRICW{};
    // The fields before tmFirstChar must have the same layout in both structures; from there on
    // the character widths differ, so the rest is copied field by field.
    std::memcpy(&w, &a, offsetof(KRV_TEXTMETRICA, tmFirstChar));
    w.tmFirstChar = a.tmFirstChar;
    w.tmLastChar = a.tmLastChar;
    w.tmDefaultChar = a.tmDefaultChar;
    w.tmBreakChar = a.tmBreakChar;
    w.tmItalic = a.tmItalic;
    w.tmUnderlined = a.tmUnderlined;
    w.tmStruckOut = a.tmStruckOut;
    w.tmPitchAndFamily = a.tmPitchAndFamily;
    w.tmCharSet = a.tmCharSet;
}

void ToTextMetricA(const TEXTMETRICW& w, KRV_TEXTMETRICA& a)
{
    a = KRV_TEXTMETRICA{};
    std::memcpy(&a, &w, offsetof(KRV_TEXTMETRICA, tmFirstChar));
    a.tmFirstChar = uint8_t(w.tmFirstChar);
    a.tmLastChar = uint8_t(w.tmLastChar);
    a.tmDefaultChar = uint8_t(w.tmDefaultChar);
    a.tmBreakChar = uint8_t(w.tmBreakChar);
    a.tmItalic = w.tmItalic;
    a.tmUnderlined = w.tmUnderlined;
    a.tmStruckOut = w.tmStruckOut;
    a.tmPitchAndFamily = w.tmPitchAndFamily;
    a.tmCharSet = w.tmCharSet;
}

CString WideField(const BYTE* field, int max)
{
    CString text;
    for (int i = 0; i < max; ++i) {
        // Built from two bytes, so the field needs no alignment and the host's byte order does not
        // matter: 0x41, 0x00 gives 0x0041.
        const WCHAR c = WCHAR(field[2 * i] | field[2 * i + 1] << 8);
        if (!c)
            break;
        text += CString(&c, 1);
    }
    return text;
}

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    // The product is formed in long double, so it may exceed an int: 100000 * 100000 / 50000 gives
    // 200000.
    const long double exact = (long double)a * b / c;
    return int(std::llround(exact));
}

} // namespace marlo::krv
