#include "platform/graphics/MonoImage.h"

#include <QImage>

#include <array>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace marlo::gfx {

namespace {

// TRUE when the n dots (a multiple of 2) are all white: RGB32 keeps 0xFF in the top byte.
inline bool AllWhite(const QRgb* dots, int n)
{
    uint64_t acc = ~uint64_t(0);
    for (int i = 0; i < n; i += 2) {
        uint64_t two;
        std::memcpy(&two, dots + i, sizeof two);
        acc &= two;
    }
    return acc == ~uint64_t(0);
}

#if defined(__SSE2__)
// TRUE when the 64 dots are all white.
inline bool AllWhite64(const QRgb* dots)
{
    __m128i acc = _mm_set1_epi32(-1);
    for (int i = 0; i < 64; i += 4)
        acc = _mm_and_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(dots + i)));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(acc, _mm_set1_epi32(-1))) == 0xFFFF;
}

// The sixteen dots as sixteen bits, dot i in bit i: a dot is black when 11 red + 16 green +
// 5 blue is below 128 * 32 (qGray below 128). The sums fit 16 bits, so four dots at a time are
// weighed with one multiply-add of their (blue, red) and one of their (green, alpha) pairs.
inline int Dark16(const QRgb* dots)
{
    const __m128i low = _mm_set1_epi32(0x00FF00FF);
    const __m128i blueRed = _mm_set1_epi32(5 | (11 << 16));
    const __m128i green = _mm_set1_epi32(16);
    __m128i sums[4];
    for (int q = 0; q < 4; ++q) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dots + 4 * q));
        const __m128i br = _mm_madd_epi16(_mm_and_si128(four, low), blueRed);
        const __m128i ga = _mm_madd_epi16(_mm_and_si128(_mm_srli_epi32(four, 8), low), green);
        sums[q] = _mm_add_epi32(br, ga);
    }
    const __m128i limit = _mm_set1_epi16(128 * 32);
    const __m128i dark01 = _mm_cmplt_epi16(_mm_packs_epi32(sums[0], sums[1]), limit);
    const __m128i dark23 = _mm_cmplt_epi16(_mm_packs_epi32(sums[2], sums[3]), limit);
    return _mm_movemask_epi8(_mm_packs_epi16(dark01, dark23));
}

// The bits of a byte in the reverse order: the masks above have the first dot in the low bit,
// a one-bit row has it in the high bit.
const std::array<uchar, 256>& Reversed()
{
    static const std::array<uchar, 256> table = [] {
        std::array<uchar, 256> r{};
        for (int i = 0; i < 256; ++i)
            for (int bit = 0; bit < 8; ++bit)
                if (i & (1 << bit))
                    r[size_t(i)] |= uchar(0x80 >> bit);
        return r;
    }();
    return table;
}
#endif

inline uchar Byte(const QRgb* dots, int n)
{
    uchar byte = 0;
    for (int i = 0; i < n; ++i)
        if (qGray(dots[i]) < 128)
            byte |= uchar(0x80 >> i);
    return byte;
}

// The one-bit image of an RGB32 page; with whiten (the page itself), every dot read that was
// not white is made white, while it is at hand.
QImage Threshold(const QImage& image, std::vector<char>* inkedRows, QImage* whiten)
{
    const int width = image.width(), height = image.height();
    QImage mono(width, height, QImage::Format_Mono);
    if (mono.isNull())
        return mono;
    mono.setColorTable({0xFFFFFFFFu, 0xFF000000u});
    mono.setDotsPerMeterX(image.dotsPerMeterX());
    mono.setDotsPerMeterY(image.dotsPerMeterY());
    const int whole = width / 8;
    constexpr int kStretch = 8; // bytes, 64 dots
#if defined(__SSE2__)
    const std::array<uchar, 256>& reversed = Reversed();
#endif
    for (int y = 0; y < height; ++y) {
        const QRgb* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uchar* dst = mono.scanLine(y);
        uchar* white = whiten ? whiten->scanLine(y) : nullptr;
        // dots [from, from + count) were inked: white again when asked.
        auto clear = [white](int from, int count) {
            if (white)
                std::memset(white + 4 * size_t(from), 0xFF, 4 * size_t(count));
        };
        bool inked = false;
        int b = 0;
        while (b < whole) {
#if defined(__SSE2__)
            if (b + kStretch <= whole) {
                if (AllWhite64(src + 8 * b)) {
                    std::memset(dst + b, 0, kStretch);
                } else {
                    for (int i = 0; i < kStretch; i += 2) {
                        const int dark = Dark16(src + 8 * (b + i));
                        dst[b + i] = reversed[size_t(dark & 0xFF)];
                        dst[b + i + 1] = reversed[size_t(dark >> 8)];
                    }
                    clear(8 * b, 8 * kStretch);
                    inked = true;
                }
                b += kStretch;
                continue;
            }
#else
            if (b + kStretch <= whole && AllWhite(src + 8 * b, 8 * kStretch)) {
                std::memset(dst + b, 0, kStretch);
                b += kStretch;
                continue;
            }
#endif
            const QRgb* dots = src + 8 * b;
            if (AllWhite(dots, 8)) {
                dst[b] = 0;
            } else {
                dst[b] = Byte(dots, 8);
                clear(8 * b, 8);
                inked = true;
            }
            ++b;
        }
        if (const int rest = width % 8) {
            dst[whole] = Byte(src + 8 * whole, rest);
            for (int i = 0; i < rest; ++i)
                inked = inked || src[8 * whole + i] != 0xFFFFFFFFu;
            clear(8 * whole, rest);
        }
        if (inkedRows)
            (*inkedRows)[size_t(y)] = inked ? 1 : 0;
    }
    return mono;
}

} // namespace

QImage ThresholdToMono(const QImage& image, std::vector<char>* inkedRows)
{
    if (inkedRows)
        inkedRows->assign(size_t(std::max(0, image.height())), 1);
    if (image.isNull())
        return QImage();
    if (image.format() != QImage::Format_RGB32)
        return image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    return Threshold(image, inkedRows, nullptr);
}

QImage TakeMonoPage(QImage& page)
{
    if (page.isNull())
        return QImage();
    if (page.format() != QImage::Format_RGB32) {
        QImage mono = page.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
        page.fill(Qt::white);
        return mono;
    }
    page.bits(); // its own pixels, before they are read and written
    return Threshold(page, nullptr, &page);
}

} // namespace marlo::gfx
