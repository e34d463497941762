// Reader of PC Paintbrush (PCX) pictures: 1-bit, 4-bit (four planes or one), 8-bit with its
// 256-colour palette and 24-bit (three planes), run-length encoded or plain.
#pragma once
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QImage>

namespace marlo::pic {

class PcxReader {
public:
    // TRUE when the bytes begin like a PCX header.
    static bool IsPcx(const QByteArray& data);
    // Decodes the picture; on failure answers FALSE with the reason. Sizes are checked against the
    // picture limits before the image is allocated.
    static bool Read(const QByteArray& data, QImage* out, int* depth, QString* error);
};

} // namespace marlo::pic
