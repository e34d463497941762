#include "platform/graphics/MonoImage.h"

#include <QImage>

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

// The eight dots as one byte, the first dot in the high bit: a dot is black when
// 11 red + 16 green + 5 blue is below 128 * 32 (qGray below 128).
inline uchar Byte8(const QRgb* dots)
{
    const __m128i zero = _mm_setzero_si128();
    // Weights for the bytes B, G, R, A of a dot widened to 16 bits.
    const __m128i weights = _mm_setr_epi16(5, 16, 11, 0, 5, 16, 11, 0);
    const __m128i limit = _mm_set1_epi32(128 * 32);
    int bits = 0;
    for (int half = 0; half < 2; ++half) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dots + 4 * half));
        // Dots 0, 1 and 2, 3 widened; madd sums B*5 + G*16 and R*11 + A*0 for each dot.
        const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(four, zero), weights);
        const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(four, zero), weights);
        // Pairs added: one sum a dot in the even lanes.
        const __m128i slo = _mm_add_epi32(lo, _mm_srli_epi64(lo, 32));
        const __m128i shi = _mm_add_epi32(hi, _mm_srli_epi64(hi, 32));
        // Even lanes of both into one vector: dots 0, 1, 2, 3.
        const __m128i sums = _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(slo), _mm_castsi128_ps(shi), _MM_SHUFFLE(2, 0, 2, 0)));
        const int mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(sums, limit)));
        // mask bit i is dot i; the byte wants dot 0 highest.
        for (int i = 0; i < 4; ++i)
            if (mask & (1 << i))
                bits |= 0x80 >> (4 * half + i);
    }
    return uchar(bits);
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

} // namespace

QImage ThresholdToMono(const QImage& image, std::vector<char>* inkedRows)
{
    if (inkedRows)
        inkedRows->assign(size_t(std::max(0, image.height())), 1);
    if (image.isNull())
        return QImage();
    if (image.format() != QImage::Format_RGB32)
        return image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    const int width = image.width(), height = image.height();
    QImage mono(width, height, QImage::Format_Mono);
    if (mono.isNull())
        return mono;
    mono.setColorTable({0xFFFFFFFFu, 0xFF000000u});
    mono.setDotsPerMeterX(image.dotsPerMeterX());
    mono.setDotsPerMeterY(image.dotsPerMeterY());
    const int whole = width / 8;
    constexpr int kStretch = 8; // bytes, 64 dots
    for (int y = 0; y < height; ++y) {
        const QRgb* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uchar* dst = mono.scanLine(y);
        bool inked = false;
        int b = 0;
        while (b < whole) {
#if defined(__SSE2__)
            if (b + kStretch <= whole && AllWhite64(src + 8 * b)) {
#else
            if (b + kStretch <= whole && AllWhite(src + 8 * b, 8 * kStretch)) {
#endif
                std::memset(dst + b, 0, kStretch);
                b += kStretch;
                continue;
            }
            const QRgb* dots = src + 8 * b;
            if (AllWhite(dots, 8)) {
                dst[b] = 0;
            } else {
#if defined(__SSE2__)
                dst[b] = Byte8(dots);
#else
                dst[b] = Byte(dots, 8);
#endif
                inked = true;
            }
            ++b;
        }
        if (const int rest = width % 8) {
            dst[whole] = Byte(src + 8 * whole, rest);
            for (int i = 0; i < rest; ++i)
                inked = inked || src[8 * whole + i] != 0xFFFFFFFFu;
        }
        if (inkedRows)
            (*inkedRows)[size_t(y)] = inked ? 1 : 0;
    }
    return mono;
}

} // namespace marlo::gfx
