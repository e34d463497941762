// The PNG encoder of the PNG file printer's pages.
#pragma once

class QByteArray;
class QImage;

namespace marlo::gfx {

// Appends the image to out as a PNG file: the signature, the header, the palette of a one-bit
// image, its resolution (pHYs, dots per metre, when the image has one) and the pixels, deflated
// a few rows at a time as they are read (no second copy of the page); a large page in bands on
// a few threads.
// - Format_Mono with a two-colour opaque table: one bit a dot, palette type, the rows as the
//   image keeps them (its first colour is the value 0, as Qt's writer stores it).
// - Format_RGB32: eight-bit RGB without alpha.
// Tuned for speed on pages that are mostly white. Any other image (another format, a table that
// is not two opaque colours, a null image) is refused: FALSE, and out is left as it was. FALSE
// too when zlib fails.
bool WritePng(const QImage& image, QByteArray& out);

} // namespace marlo::gfx
