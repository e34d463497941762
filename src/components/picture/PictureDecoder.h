// Turns the bytes of a picture (a file's content, a stored picture, a packed device-independent
// bitmap) into an image, by what the bytes are rather than by their name. Outside bytes are
// untrusted: the dimensions are checked before decoding and the decoded size after.
#pragma once
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QImage>

namespace marlo::pic {

struct DecodedPicture {
    QImage image;
    int depth = 0;     // colour depth in bits per pixel: 1, 4, 8 or 24
    QString format;    // lower-case format name: "bmp", "png", "pcx", ...
};

// formatHint: the extension the caller names (without the dot), used only when the bytes do not
// tell their format. FALSE with the reason when the picture cannot be decoded.
bool DecodePicture(const QByteArray& data, const QString& formatHint, DecodedPicture* out, QString* error);

// The format the bytes begin with ("bmp", "png", "jpeg", "gif", "tiff", "pcx", "dib", "wmf",
// "emf"), or empty.
QString SniffPictureFormat(const QByteArray& data);

// The colour depth an image shows: 1, 4, 8 or 24 (an alpha channel counts as 24).
int DepthOf(const QImage& image);

// A packed device-independent bitmap (header, colour table, bits) of the image.
QByteArray ToPackedDib(const QImage& image);

} // namespace marlo::pic
