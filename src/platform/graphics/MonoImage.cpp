#include "platform/graphics/MonoImage.h"

#include <QImage>

#include <cstdint>
#include <cstring>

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
            if (b + kStretch <= whole && AllWhite(src + 8 * b, 8 * kStretch)) {
                std::memset(dst + b, 0, kStretch);
                b += kStretch;
                continue;
            }
            const QRgb* dots = src + 8 * b;
            if (AllWhite(dots, 8)) {
                dst[b] = 0;
            } else {
                dst[b] = Byte(dots, 8);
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
