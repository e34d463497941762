// One bit a dot from a colour page: the form in which a monochrome page is stored.
#pragma once

#include <vector>

class QImage;

namespace marlo::gfx {

// The image as a one-bit image, colour table white, black, exactly as Qt's threshold conversion
// (QImage::convertToFormat to Format_Mono with Qt::ThresholdDither) gives it: a dot is black
// when its grey value is below 128. RGB32 pages, mostly white, are read directly, passing over
// white stretches of sixty-four dots and weighing the others sixteen dots at a time; other
// formats go through Qt's conversion.
// inkedRows, when given, receives one entry a row: 0 for a row whose dots are all white
// (0xFFFFFFFF), 1 otherwise (every row is 1 for images that are not RGB32).
QImage ThresholdToMono(const QImage& image, std::vector<char>* inkedRows = nullptr);

// The page as ThresholdToMono gives it, leaving the page white (every dot 0xFFFFFFFF) for the
// next one: on an RGB32 page only the dots that were not white are written, while they are read.
QImage TakeMonoPage(QImage& page);

} // namespace marlo::gfx
