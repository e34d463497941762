// The 32-bit handles through which pictures and drawing targets reach the picture server by
// dispatch (a dispatch argument is a 32-bit integer, too small for an address):
//   bytes   - a block of picture bytes ("global memory": a picture file's content or a packed
//             device-independent bitmap); kind 1 of the server's method 114, the result of 113
//   bitmap  - a rendered image (a text run's bitmap); kind 2 of method 114
//   painter - a drawing target for method 122; the server draws with it and never owns it
// Handles are never 0 and are not reused while the process runs. Whoever puts a block in frees it.
#pragma once
#include "platform/foundation/WinTypes.h"

#include <QtCore/QByteArray>
#include <QtGui/QImage>

class QPainter;

namespace marlo::pic {

class PictureHandles {
public:
    static LONG PutBytes(QByteArray bytes);
    static LONG PutBitmap(QImage image);
    static LONG PutPainter(QPainter* painter);
    // FALSE when the handle is not one of that kind.
    static bool GetBytes(LONG handle, QByteArray* out);
    static bool GetBitmap(LONG handle, QImage* out);
    static QPainter* GetPainter(LONG handle);
    // Frees a handle of any kind; an unknown handle is ignored.
    static void Free(LONG handle);
    // Number of live handles (for tests and leak checks).
    static size_t Count();
};

// A painter handle for the life of a scope.
class ScopedPainterHandle {
public:
    explicit ScopedPainterHandle(QPainter* p) : m_handle(PictureHandles::PutPainter(p)) {}
    ~ScopedPainterHandle() { PictureHandles::Free(m_handle); }
    ScopedPainterHandle(const ScopedPainterHandle&) = delete;
    ScopedPainterHandle& operator=(const ScopedPainterHandle&) = delete;
    LONG Handle() const { return m_handle; }

private:
    LONG m_handle;
};

} // namespace marlo::pic
