#include "platform/graphics/MonoImage.h"

#include <QImage>

#include <cstring>

namespace marlo::gfx {

QImage ThresholdToMono(const QImage& image)
{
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
    auto black = [](QRgb p) { return qGray(p) < 128; };
    for (int y = 0; y < height; ++y) {
        const QRgb* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uchar* dst = mono.scanLine(y);
        const int whole = width / 8;
        for (int b = 0; b < whole; ++b, src += 8) {
            // Eight white dots (RGB32 keeps 0xFF in the top byte) make a zero byte.
            uint64_t w[4];
            std::memcpy(w, src, sizeof w);
            if ((w[0] & w[1] & w[2] & w[3]) == ~uint64_t(0)) {
                dst[b] = 0;
                continue;
            }
            uchar byte = 0;
            for (int i = 0; i < 8; ++i)
                if (black(src[i]))
                    byte |= uchar(0x80 >> i);
            dst[b] = byte;
        }
        if (width % 8) {
            uchar byte = 0;
            for (int i = 0; i < width % 8; ++i)
                if (black(src[i]))
                    byte |= uchar(0x80 >> i);
            dst[whole] = byte;
        }
    }
    return mono;
}

} // namespace marlo::gfx
