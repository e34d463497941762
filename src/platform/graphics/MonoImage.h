// One bit a dot from a colour page: the form in which a monochrome page is stored.
#pragma once

class QImage;

namespace marlo::gfx {

// The image as a one-bit image, colour table white, black, exactly as Qt's threshold conversion
// (QImage::convertToFormat to Format_Mono with Qt::ThresholdDither) gives it: a dot is black
// when its grey value is below 128. RGB32 pages, mostly white, are read directly, passing over
// white dots eight at a time; other formats go through Qt's conversion.
QImage ThresholdToMono(const QImage& image);

} // namespace marlo::gfx
