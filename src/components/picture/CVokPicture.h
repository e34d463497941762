// The picture server ("VokGDI.VokPicture"): one picture, loaded from a file, a handle or a
// stream, adjusted (brightness, contrast, negative, flips, colour depth and colours, rotation,
// size) and drawn into a drawing target. Reached only by dispatch identifier (PictureIds.h).
#pragma once
#include "components/picture/PictureIds.h"
#include "platform/automation/CCmdTarget.h"
#include "platform/storage/Storage.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <vector>

namespace marlo::pic {

class CVokPicture : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    CVokPicture();
    ~CVokPicture() override;

    // In-process access for tests and for the server's own use.
    const QImage& Source() const { return m_source; }
    // The picture as it will be drawn (all settings applied); null without a picture.
    const QImage& Rendered();
    const QString& ErrorText() const { return m_error; }

    // automation
    long GetSetting(DISPID id) const;
    bool PutSetting(DISPID id, long value);
    long GetPalette() const { return 0; }
    long GetWidth();
    long GetHeight();
    BOOL GetLoaded() const { return m_loaded; }
    long GetDepth() const { return m_depth; }
    CString GetErrorText() const { return CString(m_error); }
    void CopyFrom(LPDISPATCH source);
    BOOL Empty();
    CString FileTypes(long which);
    BOOL LoadFile(const CString& path, const CString& format);
    long GetDib(long form);
    BOOL LoadHandle(long handle, long kind, long reserved);
    BOOL Resize(long width, long height);
    BOOL Stream(LPUNKNOWN stream, BOOL write);
    BOOL Draw(long target, const VARIANT& rect, long keepSize);
    void Prepare();
    long Batch(const VARIANT& batch);

protected:
    // Answers the OLE picture dispatch interface with its own.
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;

private:
    bool Fail(const QString& why);
    bool TakeBytes(const QByteArray& bytes, const QString& formatHint);
    bool ReadStream(IStream* s);
    bool WriteStream(IStream* s);
    QSize NaturalDrawnSize() const;
    QImage Render();
    void Invalidate() { m_renderedValid = false; }

    QImage m_source;       // as loaded
    QByteArray m_bytes;    // the bytes it was decoded from (kept for the stream form); may be empty
    QString m_format;
    QByteArray m_streamHead; // version and reserved bytes of the stored form it was read from, if any
    int m_depth = 0;
    BOOL m_loaded = FALSE;
    QSize m_target;        // size set by method 117, in drawn orientation; empty: natural
    // settings 7..21
    long m_brightness = 0, m_contrast = 0, m_gamma = 10, m_method = 2, m_flip = 0, m_negative = 0;
    long m_outDepth = 0, m_rotation = 0, m_rop = kRopCopy, m_kind = 0, m_scale = 100, m_reserved19 = 0;
    long m_fore = 0x000000, m_back = 0xFFFFFF;
    QImage m_rendered;
    bool m_renderedValid = false;
    QString m_error;
};

// Builds the batch of method 201 from n entries given one after the other as a dispatch
// identifier and its values (how many values an identifier takes is fixed: 7..21 one; 109, 116
// and 124 none; 112 and 117 two; 114, 121 and 122 three; any other none). The result is a
// two-dimensional VARIANT array, (2 from 0) x (n from 0): {0, i} the identifier, {1, i} its
// argument (one I4, a VARIANT array of the values, or empty). FALSE when the values run out.
bool BuildPictureBatch(int n, const std::vector<long>& values, VARIANT* out);

// Makes "VokGDI.VokPicture" creatable by ProgID in this process and registers the picture blob
// class (CImage) for archive reading. The engine calls it once at
// start-up; calling it again does nothing.
void RegisterPictureClasses();

} // namespace marlo::pic
