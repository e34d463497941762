/*
 * An automation object that holds one source picture with its display settings, and renders,
 * draws, copies and streams it. Files, byte handles and streams are decoded through TakeBytes,
 * while bitmap handles set the source image directly. Settings go through PutSetting, which drops
 * the finished image; Rendered then rebuilds it on demand for Draw, GetDib and Prepare, looking
 * first in a small cache of recent renderings kept per thread. Loading clears a size set by
 * Resize, so the size has to be set after the load. Failures leave their reason in m_error.
 */
#include "components/picture/CVokPicture.h"

#include "components/picture/CImage.h"
#include "components/picture/PictureDecoder.h"
#include "components/picture/PictureHandles.h"
#include "components/picture/PictureLimits.h"
#include "platform/automation/COleObjectFactory.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>
#include <QtGui/QPaintEngine>
#include <QtGui/QPainter>
#include <QtGui/QTransform>

#include <array>
#include <list>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marlo::pic {

// Routes a numbered property to GetSetting and PutSetting. The result of PutSetting is dropped on
// this path; Batch is the caller that looks at it.
#define PIC_SETTING(name, id) \
    DISP_PROPERTY_L_ID(CVokPicture, name, id, ([](CVokPicture* p) -> long { return p->GetSetting(id); }), \
                       ([](CVokPicture* p, long v) { p->PutSetting(id, v); }), VT_I4)

// The names and identifiers clients call. The properties that describe the loaded picture use
// SetNotSupported and are read-only. Batch and BuildPictureBatch repeat some of these identifiers
// as plain numbers, so a changed identifier must be changed there too.
BEGIN_DISPATCH_MAP(CVokPicture, CCmdTarget)
    DISP_PROPERTY_EX_ID(CVokPicture, "Palette", dispid::kPalette, GetPalette, SetNotSupported, VT_I4)
    DISP_PROPERTY_EX_ID(CVokPicture, "Width", dispid::kWidth, GetWidth, SetNotSupported, VT_I4)
    DISP_PROPERTY_EX_ID(CVokPicture, "Height", dispid::kHeight, GetHeight, SetNotSupported, VT_I4)
    PIC_SETTING("Brightness", 7)
    PIC_SETTING("Contrast", 8)
    PIC_SETTING("Gamma", 9)
    PIC_SETTING("Method", 10)
    PIC_SETTING("Flip", 11)
    PIC_SETTING("Negative", 12)
    PIC_SETTING("OutputDepth", 13)
    PIC_SETTING("Rotation", 14)
    PIC_SETTING("RasterOp", 15)
    PIC_SETTING("Kind", 16)
    DISP_PROPERTY_EX_ID(CVokPicture, "Loaded", dispid::kLoaded, GetLoaded, SetNotSupported, VT_BOOL)
    PIC_SETTING("Scale", 18)
    PIC_SETTING("Reserved19", 19)
    PIC_SETTING("ForeColor", 20)
    PIC_SETTING("BackColor", 21)
    DISP_PROPERTY_EX_ID(CVokPicture, "Depth", dispid::kDepth, GetDepth, SetNotSupported, VT_I4)
    DISP_PROPERTY_EX_ID(CVokPicture, "ErrorText", dispid::kErrorText, GetErrorText, SetNotSupported, VT_BSTR)
    DISP_FUNCTION_ID(CVokPicture, "CopyFrom", dispid::kCopyFrom, CopyFrom, VT_EMPTY, VTS_DISPATCH, "other")
    DISP_FUNCTION_ID(CVokPicture, "Empty", dispid::kEmpty, Empty, VT_BOOL, VTS_NONE)
    DISP_FUNCTION_ID(CVokPicture, "FileTypes", dispid::kFileTypes, FileTypes, VT_BSTR, VTS_I4, "reserved")
    DISP_FUNCTION_ID(CVokPicture, "LoadFile", dispid::kLoadFile, LoadFile, VT_BOOL, VTS_BSTR VTS_BSTR, "path text")
    DISP_FUNCTION_ID(CVokPicture, "GetDib", dispid::kGetDib, GetDib, VT_I4, VTS_I4, "flag")
    DISP_FUNCTION_ID(CVokPicture, "LoadHandle", dispid::kLoadHandle, LoadHandle, VT_BOOL, VTS_I4 VTS_I4 VTS_I4, "handle kind reserved")
    DISP_FUNCTION_ID(CVokPicture, "Resize", dispid::kResize, Resize, VT_BOOL, VTS_I4 VTS_I4, "width height")
    DISP_FUNCTION_ID(CVokPicture, "Stream", dispid::kStream, Stream, VT_BOOL, VTS_UNKNOWN VTS_BOOL, "stream save")
    DISP_FUNCTION_ID(CVokPicture, "Draw", dispid::kDraw, Draw, VT_BOOL, VTS_I4 VTS_VARIANT VTS_I4, "dc rect keepSize")
    DISP_FUNCTION_ID(CVokPicture, "Prepare", dispid::kPrepare, Prepare, VT_EMPTY, VTS_NONE)
    DISP_FUNCTION_ID(CVokPicture, "Batch", dispid::kBatch, Batch, VT_I4, VTS_VARIANT, "batch")
END_DISPATCH_MAP()

namespace {

constexpr uint32_t kStreamMagic = 0x43495056;  // "VPIC"
// ReadStream refuses a stream with a higher version than this.
constexpr uint16_t kStreamVersion = 1;
// Applies to the UTF-16 name of the older stream form; the tagged form has a tighter limit of its
// own in ReadStream.
constexpr uint32_t kMaxStoredName = 4096;      // bytes of a stored picture's name

// A nonzero top byte means no colour was chosen: -1 is default, while 0x0000FF is a real colour,
// red.
bool IsDefaultColour(long c) { return (uint32_t(c) & 0xFF000000u) != 0; }

QRgb FromColorRef(long c)
{
    // Red sits in the lowest byte here, the reverse of QRgb, so 0xFF0000 is blue.
    const uint32_t v = uint32_t(c);
    return qRgb(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

// Reads exactly n bytes; FALSE when the stream ends first.
bool ReadAll(IStream* s, void* p, ULONG n)
{
    ULONG got = 0;
    return SUCCEEDED(s->Read(p, n, &got)) && got == n;
}

bool ReadDword(IStream* s, uint32_t* v)
{
    // Assembled byte by byte, lowest first, so the stored form does not depend on the byte order
    // of the machine.
    uint8_t b[4];
    if (!ReadAll(s, b, 4)) return false;
    *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

bool WriteAll(IStream* s, const void* p, ULONG n)
{
    ULONG put = 0;
    // A partial write counts as a failure, as a short read does in ReadAll.
    return SUCCEEDED(s->Write(p, n, &put)) && put == n;
}

bool WriteDword(IStream* s, uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return WriteAll(s, b, 4);
}

// Reads n bytes in pieces, so a count that the stream does not hold never allocates n.
bool ReadBlock(IStream* s, uint32_t n, QByteArray* out)
{
    out->clear();
    // Memory grows by at most 1 MiB ahead of the data received. A count of 2.5 MiB is read as 1, 1
    // and 0.5 MiB. On failure out holds a partial block, which the callers discard.
    constexpr uint32_t kPiece = 1 << 20;
    while (uint32_t(out->size()) < n) {
        const uint32_t k = std::min(kPiece, n - uint32_t(out->size()));
        const qsizetype at = out->size();
        out->resize(at + k);
        if (!ReadAll(s, out->data() + at, k)) return false;
    }
    return true;
}

// The values of a VARIANT given as an array (of I4 or of VARIANTs), or as one number.
bool ReadLongs(const VARIANT& in, long* out, int n)
{
    const VARIANT* v = &in;
    while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    // A plain number is refused here: callers need an array with at least n elements.
    if (!(v->vt & VT_ARRAY)) return false;
    // An array passed by reference is one pointer further away than one passed by value.
    SAFEARRAY* psa = (v->vt & VT_BYREF) ? (v->pparray ? *v->pparray : nullptr) : v->parray;
    if (!psa || SafeArrayGetDim(psa) != 1) return false;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(psa, 1, &lo);
    SafeArrayGetUBound(psa, 1, &hi);
    // Extra elements are tolerated and ignored. The out values may be partly filled when a later
    // element fails.
    if (hi - lo + 1 < n) return false;
    const VARTYPE vt = VARTYPE(v->vt & VT_TYPEMASK);
    for (int i = 0; i < n; ++i) {
        // Counts from the array's own lower bound, so arrays that start at 1 work as well as those
        // that start at 0.
        LONG idx = lo + i;
        VARIANT e;
        VariantInit(&e);
        if (vt == VT_VARIANT) {
            if (FAILED(SafeArrayGetElement(psa, &idx, &e))) return false;
        } else if (vt == VT_I4) {
            e.vt = VT_I4;
            if (FAILED(SafeArrayGetElement(psa, &idx, &e.lVal))) return false;
        } else {
            return false;
        }
        VARIANT t;
        VariantInit(&t);
        // Elements are converted, so a text such as "12" is accepted as 12. The element is cleared
        // whether or not that works, because SafeArrayGetElement handed out a copy.
        const bool ok = SUCCEEDED(VariantChangeType(&t, &e, 0, VT_I4));
        VariantClear(&e);
        if (!ok) return false;
        out[i] = t.lVal;
    }
    return true;
}

QPainter::CompositionMode ModeOf(long rop, bool rasterOps)
{
    // Paint engines without raster operations get ordinary painting, whatever operation is set.
    if (!rasterOps) return QPainter::CompositionMode_SourceOver;
    switch (rop) {
    case kRopAnd: return QPainter::RasterOp_SourceAndDestination;
    case kRopPaint: return QPainter::RasterOp_SourceOrDestination;
    case kRopInvert: return QPainter::RasterOp_SourceXorDestination;
    case kRopNotCopy: return QPainter::RasterOp_NotSource;
    case kRopNotXor: return QPainter::RasterOp_NotSourceXorDestination;
    default: return QPainter::CompositionMode_SourceOver;
    }
}

// Brightness and contrast as one table over the 256 channel values.
std::array<uint8_t, 256> Levels(long brightness, long contrast)
{
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
        // Contrast stretches around the middle value 128, then brightness shifts. With contrast 50
        // and brightness 10, a value of 200 becomes 72 * 1.5 + 128 + 10 = 246. At contrast -100
        // all values collapse to 128 plus the brightness.
        const double c = (v - 128.0) * (100.0 + contrast) / 100.0 + 128.0 + brightness;
        t[size_t(v)] = uint8_t(std::clamp(std::lround(c), 0l, 255l));
    }
    return t;
}

// The levels apply before the inversion, so brightness acts on the original colour. Alpha passes
// through unchanged, and a null table means there are no levels to apply.
QRgb MapColour(QRgb c, const std::array<uint8_t, 256>* levels, bool negative)
{
    int r = qRed(c), g = qGreen(c), b = qBlue(c);
    if (levels) r = (*levels)[size_t(r)], g = (*levels)[size_t(g)], b = (*levels)[size_t(b)];
    if (negative) r = 255 - r, g = 255 - g, b = 255 - b;
    return qRgba(r, g, b, qAlpha(c));
}

// A 16-colour palette for 4-bit output.
QList<QRgb> Palette16()
{
    static const QList<QRgb> p = {
        qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
        qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
        qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
        qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
    return p;
}

} // namespace

CVokPicture::CVokPicture() { EnableAutomation(); }

// Lets a client that asks for IPictureDisp have the object's own dispatch interface. FALSE hands
// the pointer over without adding a reference.
LPUNKNOWN CVokPicture::GetInterfaceHook(REFIID iid)
{
    return iid == IID_IPictureDisp ? GetIDispatch(FALSE) : nullptr;
}
CVokPicture::~CVokPicture() = default;

// Returns false so that a caller can record the reason and leave in one statement, also from
// methods that return BOOL.
bool CVokPicture::Fail(const QString& why)
{
    m_error = why;
    return false;
}

long CVokPicture::GetSetting(DISPID id) const
{
    switch (id) {
    case dispid::kBrightness: return m_brightness;
    case dispid::kContrast: return m_contrast;
    case dispid::kGamma: return m_gamma;
    case dispid::kMethod: return m_method;
    case dispid::kFlip: return m_flip;
    case dispid::kNegative: return m_negative;
    // While no output depth is set, this reports the loaded depth. The member stays 0, which
    // Render tells apart from an explicit request for that same depth.
    case dispid::kOutputDepth: return m_outDepth ? m_outDepth : m_depth;
    case dispid::kRotation: return m_rotation;
    case dispid::kRasterOp: return m_rop;
    case dispid::kKind: return m_kind;
    case dispid::kLoaded: return m_loaded ? 1 : 0;
    case dispid::kScale: return m_scale;
    case dispid::kReserved19: return m_reserved19;
    case dispid::kForeColor: return m_fore;
    case dispid::kBackColor: return m_back;
    default: return 0;
    }
}

// Limits the value, stores it and drops the finished image. An unknown identifier returns false
// without touching anything, and Batch reports that as a failed entry.
bool CVokPicture::PutSetting(DISPID id, long v)
{
    switch (id) {
    case dispid::kBrightness: m_brightness = std::clamp(v, -255l, 255l); break;
    // The lower limit keeps the contrast factor in Levels from going negative, which would invert
    // the picture.
    case dispid::kContrast: m_contrast = std::clamp(v, -100l, 100l); break;
    case dispid::kGamma: m_gamma = std::clamp(v, 10l, 50l); break;
    case dispid::kMethod: m_method = v; break;
    // Bit 1 mirrors left to right and bit 2 top to bottom, so 3 does both.
    case dispid::kFlip: m_flip = v & 3; break;
    case dispid::kNegative: m_negative = v ? 1 : 0; break;
    // Zero and below mean that no depth is asked for. Other values round up to a supported depth:
    // 2 becomes 4, 5 becomes 8, and anything above 8 becomes 24.
    case dispid::kOutputDepth:
        // 2 and 16 colours' worth of bits round to what a picture can hold
        m_outDepth = v <= 0 ? 0 : v <= 1 ? 1 : v <= 4 ? 4 : v <= 8 ? 8 : 24;
        break;
    // Hundredths of a degree. The sign is kept here, so the code that reads the angle brings it
    // into 0 to 35999 first.
    case dispid::kRotation: m_rotation = v % 36000; break;
    case dispid::kRasterOp: m_rop = v; break;
    case dispid::kKind: m_kind = v; break;
    case dispid::kScale: m_scale = std::clamp(v, 1l, 10000l); break;
    case dispid::kReserved19: m_reserved19 = v; break;
    case dispid::kForeColor: m_fore = v; break;
    case dispid::kBackColor: m_back = v; break;
    default: return false;
    }
    Invalidate();
    return true;
}

// The size at the current scale and rotation when no target size is set. A 200 x 100 picture at
// scale 50 is 100 x 50, and 50 x 100 after a quarter turn. Render uses it as well, so the reported
// and the drawn size agree.
QSize CVokPicture::NaturalDrawnSize() const
{
    if (m_source.isNull()) return {};
    // The products are formed in 64 bits, since a width times a scale of up to 10000 can exceed
    // 32.
    const int64_t w = int64_t(m_source.width()) * m_scale / 100, h = int64_t(m_source.height()) * m_scale / 100;
    const long quarter = ((m_rotation % 36000) + 36000) % 36000;
    // A quarter turn swaps the sides. The minimum of 1 keeps a thin picture at a small scale from
    // vanishing.
    if (quarter == 9000 || quarter == 27000) return QSize(int(std::max<int64_t>(1, h)), int(std::max<int64_t>(1, w)));
    if (quarter % 9000 == 0) return QSize(int(std::max<int64_t>(1, w)), int(std::max<int64_t>(1, h)));
    // any other angle: the box around the turned picture
    const QRectF box = QTransform().rotate(-quarter / 100.0).mapRect(QRectF(0, 0, double(w), double(h)));
    // The small subtraction keeps floating-point noise in the box from adding an extra pixel when
    // rounding up.
    return QSize(int(std::ceil(box.width() - 1e-6)), int(std::ceil(box.height() - 1e-6)));
}

long CVokPicture::GetWidth()
{
    if (m_source.isNull()) return 0;
    // A size set by Resize wins over the natural size. Asking for the size does not render
    // anything.
    return m_target.isValid() ? m_target.width() : NaturalDrawnSize().width();
}

long CVokPicture::GetHeight()
{
    if (m_source.isNull()) return 0;
    return m_target.isValid() ? m_target.height() : NaturalDrawnSize().height();
}

// Sources that are not pictures of this class, and the object itself, are ignored without an
// error. Copying a QImage shares its pixels and keeps its cache key, so a copy can find the
// renderings of its original in the cache.
void CVokPicture::CopyFrom(LPDISPATCH source)
{
    auto* other = dynamic_cast<CVokPicture*>(CCmdTarget::FromIDispatch(source));
    if (!other || other == this) return;
    m_source = other->m_source;
    m_bytes = other->m_bytes;
    m_format = other->m_format;
    m_streamHead = other->m_streamHead;
    m_depth = other->m_depth;
    m_loaded = other->m_loaded;
    m_target = other->m_target;
    m_brightness = other->m_brightness, m_contrast = other->m_contrast, m_gamma = other->m_gamma;
    m_method = other->m_method, m_flip = other->m_flip, m_negative = other->m_negative;
    m_outDepth = other->m_outDepth, m_rotation = other->m_rotation, m_rop = other->m_rop;
    m_kind = other->m_kind, m_scale = other->m_scale, m_reserved19 = other->m_reserved19;
    m_fore = other->m_fore, m_back = other->m_back;
    // The finished image is taken over too, so a copy of a rendered picture draws without
    // rendering again.
    m_rendered = other->m_rendered;
    m_renderedValid = other->m_renderedValid;
    m_error.clear();
}

// Drops the picture and the size set for it, but keeps the settings and m_error. LoadFile relies
// on that to report its reason after emptying the object.
BOOL CVokPicture::Empty()
{
    m_source = QImage();
    m_bytes.clear();
    m_format.clear();
    m_streamHead.clear();
    m_depth = 0;
    m_loaded = FALSE;
    m_target = QSize();
    Invalidate();
    return TRUE;
}

CString CVokPicture::FileTypes(long which)
{
    // 0: what the server writes (picture export); otherwise what it reads
    static const char* const known[] = {"bmp", "dib", "gif", "jpeg", "jpg", "pcx", "png", "tif", "tiff"};
    // The list is what Qt's installed plugins support, narrowed to the known extensions. Two are
    // special: "dib" follows "bmp", and "pcx" is added for reading whatever Qt offers.
    const QList<QByteArray> qt = which == 0 ? QImageWriter::supportedImageFormats() : QImageReader::supportedImageFormats();
    QStringList out;
    for (const char* ext : known) {
        const QByteArray e(ext);
        const bool ours = which != 0 && e == "pcx";
        const bool dib = e == "dib" && qt.contains("bmp");
        if (ours || dib || qt.contains(e)) out << QStringLiteral("*.") + QString::fromLatin1(e);
    }
    return CString(out.join(u';'));
}

// Decodes first and changes the object afterwards, so on failure nothing but m_error is altered.
// The undecoded bytes are kept, which lets WriteStream store the picture without encoding it
// again.
bool CVokPicture::TakeBytes(const QByteArray& bytes, const QString& formatHint)
{
    DecodedPicture pic;
    QString why;
    if (!DecodePicture(bytes, formatHint, &pic, &why)) return Fail(why);
    m_source = std::move(pic.image);
    m_bytes = bytes;
    m_format = pic.format;
    m_streamHead.clear();
    m_depth = pic.depth;
    m_target = QSize();
    m_loaded = TRUE;
    m_error.clear();
    Invalidate();
    return true;
}

BOOL CVokPicture::LoadFile(const CString& path, const CString& format)
{
    Empty();
    QString p = path.qstr();
    // Accepts paths written with backslashes: "pics\logo.png" opens "pics/logo.png".
    p.replace(u'\\', u'/');
    if (p.isEmpty()) return Fail(QStringLiteral("no picture file named"));
    // opened without waiting (a pipe never blocks the server) and read only when it is a
    // regular file of bounded size
    const int fd = ::open(QFile::encodeName(p).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(QStringLiteral("the picture file cannot be opened: %1").arg(p));
    struct stat st {};
    QByteArray bytes;
    // The type and size are taken from the open descriptor, so they describe the very file that is
    // read, even if the path changes meanwhile.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) {
        ::close(fd);
        return Fail(QStringLiteral("the picture is not a regular file: %1").arg(p));
    }
    if (st.st_size > kMaxPictureFile) {
        ::close(fd);
        return Fail(QStringLiteral("the picture file is too large: %1").arg(p));
    }
    bytes.resize(qsizetype(st.st_size));
    qsizetype got = 0;
    // A read may return fewer bytes than asked for, hence the loop. It ends early at an error or
    // the end of the file.
    while (got < bytes.size()) {
        const ssize_t k = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (k <= 0) break;
        got += k;
    }
    ::close(fd);
    // If the file shrank after its size was taken, the unread tail is cut off instead of reaching
    // the decoder as undefined bytes.
    bytes.resize(got);
    QString hint = format.qstr();
    // Without a format from the caller the extension serves as the hint: "pics/logo.png" gives
    // "png".
    if (hint.isEmpty()) hint = p.section(u'/', -1).section(u'.', -1);
    if (!TakeBytes(bytes, hint)) {
        // The path goes in front of the decoder's reason before Empty runs, which leaves m_error
        // alone.
        m_error = QStringLiteral("%1: %2").arg(p, m_error);
        Empty();
        return FALSE;
    }
    return TRUE;
}

// Hands out the finished picture, with settings, rotation and size applied, as a bytes handle. The
// result is 0 when there is nothing to render or the conversion yields no bytes. The image is
// packed again on every call.
long CVokPicture::GetDib(long)
{
    const QImage& img = Rendered();
    if (img.isNull()) return 0;
    QByteArray dib = ToPackedDib(img);
    return dib.isEmpty() ? 0 : PictureHandles::PutBytes(std::move(dib));
}

// The object is emptied first, so a failed load leaves no picture behind. The bitmap branch keeps
// no encoded bytes, which is how WriteStream knows that it has to encode the pixels itself.
BOOL CVokPicture::LoadHandle(long handle, long kind, long)
{
    Empty();
    if (kind == kHandleMetafile)
        return Fail(QStringLiteral("Windows metafile pictures (WMF, EMF) are not supported"));
    if (kind == kHandleBitmap) {
        QImage img;
        if (!PictureHandles::GetBitmap(handle, &img) || img.isNull()) return Fail(QStringLiteral("no bitmap of that handle"));
        if (!PictureSizeAllowed(img.width(), img.height())) return Fail(QStringLiteral("the bitmap is too large"));
        m_source = std::move(img);
        m_depth = DepthOf(m_source);
        m_loaded = TRUE;
        m_error.clear();
        Invalidate();
        return TRUE;
    }
    if (kind == kHandleBytes) {
        QByteArray bytes;
        if (!PictureHandles::GetBytes(handle, &bytes)) return Fail(QStringLiteral("no picture bytes of that handle"));
        return TakeBytes(bytes, {}) ? TRUE : FALSE;
    }
    return Fail(QStringLiteral("unknown handle kind %1").arg(kind));
}

// Records the size without scaling anything. Render works from the untouched source, so repeated
// calls do not degrade the picture.
BOOL CVokPicture::Resize(long width, long height)
{
    if (m_source.isNull()) return Fail(QStringLiteral("no picture to size"));
    if (!PictureSizeAllowed(width, height)) return Fail(QStringLiteral("size %1 x %2 is not allowed").arg(width).arg(height));
    m_target = QSize(int(width), int(height));
    Invalidate();
    return TRUE;
}

namespace {

// A picture with transparency drawn onto white, without it.
QImage OnWhite(const QImage& img)
{
    // This format has no alpha channel, so what was transparent ends up as the white filled in
    // below.
    QImage flat(img.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter p(&flat);
    p.drawImage(0, 0, img);
    p.end();
    return flat;
}

// What a rendering depends on: the source pixels (by the image's cache key, which changes when
// the pixels do) and every setting the rendering reads.
struct RenderKey {
    // A setting that Render starts to read must be added here as well, or Find would return an
    // image made with another value. The raster operation is absent because Draw applies it while
    // painting.
    qint64 source;
    long brightness, contrast, negative, flip, outDepth, depth, method, fore, back, rotation, scale;
    // Both are -1 while no target size is set.
    int targetWidth, targetHeight;
    bool operator==(const RenderKey&) const = default;
};

// The last few renderings, shared by every picture object of the process. A label prints the
// same picture on every label through a fresh copy of the picture object; handing each copy the
// one rendered image (the same cache key) saves the scaling and lets a PDF page reuse the image
// it already holds instead of embedding it again on every page.
class RenderCache {
public:
    bool Find(const RenderKey& key, QImage* out)
    {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->first == key) {
                *out = it->second;
                // A hit moves to the front, so Put evicts the rendering that has gone unused the
                // longest.
                m_entries.splice(m_entries.begin(), m_entries, it);
                return true;
            }
        }
        return false;
    }
    void Put(const RenderKey& key, const QImage& image)
    {
        const qsizetype bytes = image.sizeInBytes();
        // The limit is 16 MiB: a 2000 x 2000 image at 32 bits takes 16,000,000 bytes and is kept,
        // one of 2100 x 2100 is not.
        if (bytes > kMaxBytes / 4) return;   // a large picture is not worth holding
        m_entries.emplace_front(key, image);
        m_bytes += bytes;
        // Drops entries from the back until both the count and the byte total are within their
        // limits. The new entry is at the front and fits by itself, so it stays.
        while (m_entries.size() > kMaxEntries || m_bytes > kMaxBytes) {
            m_bytes -= m_entries.back().second.sizeInBytes();
            m_entries.pop_back();
        }
    }

private:
    static constexpr size_t kMaxEntries = 32;
    static constexpr qsizetype kMaxBytes = 64 << 20;
    std::list<std::pair<RenderKey, QImage>> m_entries;
    qsizetype m_bytes = 0;
};

RenderCache& Renderings()
{
    // One cache per thread needs no lock; a picture drawn on another thread is rendered there once
    // more.
    static thread_local RenderCache cache;
    return cache;
}

}  // namespace

// Returns the finished image, rendering it on first use after a change. The reference is to a
// member that a later setting or load replaces, so it should not be held across such calls. An
// empty image means there is no picture or that rendering failed.
const QImage& CVokPicture::Rendered()
{
    if (m_renderedValid) return m_rendered;
    // Set before the work, so a failed rendering is not tried again on each call until something
    // invalidates it.
    m_renderedValid = true;
    m_rendered = QImage();
    if (m_source.isNull()) return m_rendered;
    const RenderKey key{m_source.cacheKey(), m_brightness, m_contrast, m_negative, m_flip, m_outDepth,
                        long(m_depth), m_method, m_fore, m_back, m_rotation, m_scale,
                        m_target.isValid() ? m_target.width() : -1, m_target.isValid() ? m_target.height() : -1};
    if (Renderings().Find(key, &m_rendered)) return m_rendered;
    m_rendered = Render();
    if (!m_rendered.isNull()) Renderings().Put(key, m_rendered);
    return m_rendered;
}

// Builds the finished image in a fixed order: colours, mirroring, depth, rotation, size. An
// explicitly requested depth moves to the very end. The source stays untouched, because the
// working copy separates from the shared pixels on its first change.
QImage CVokPicture::Render()
{
    QImage img = m_source;
    // colour adjustments: on the colour table of a palette picture, on the pixels otherwise
    const bool levels = m_brightness != 0 || m_contrast != 0;
    const auto table = Levels(m_brightness, m_contrast);
    if (levels || m_negative) {
        // For palette pictures it is enough to change at most 256 table entries, and the pixels
        // keep their indexes.
        if (img.format() == QImage::Format_Mono || img.format() == QImage::Format_MonoLSB ||
            img.format() == QImage::Format_Indexed8) {
            QList<QRgb> ct = img.colorTable();
            for (QRgb& c : ct) c = MapColour(c, levels ? &table : nullptr, m_negative != 0);
            img.setColorTable(ct);
        } else {
            // The loop below reads the scan lines as QRgb values, which requires a 32-bit format.
            img = img.convertToFormat(img.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
            for (int y = 0; y < img.height(); ++y) {
                auto* px = reinterpret_cast<QRgb*>(img.scanLine(y));
                for (int x = 0; x < img.width(); ++x) px[x] = MapColour(px[x], levels ? &table : nullptr, m_negative != 0);
            }
        }
    }
    // Mirroring comes before the rotation, so it follows the picture's own axes and not those of
    // the turned result.
    if (m_flip) img = img.mirrored((m_flip & 1) != 0, (m_flip & 2) != 0);
    // colour depth, and the two colours of a picture reduced to one bit
    auto reduce = [this](QImage img) {
        // An asked-for depth wins; otherwise the picture is held to the depth it was loaded with,
        // undoing any widening by the steps before.
        const int depth = m_outDepth ? int(m_outDepth) : m_depth;
        // Method 0 cuts at a threshold and gives hard edges; other methods spread the error and
        // imitate greys.
        const Qt::ImageConversionFlags dither =
            (m_method == 0 ? Qt::ThresholdDither : Qt::DiffuseDither) | Qt::ThresholdAlphaDither;
        // The second condition catches a picture that already counts as one bit deep but is stored
        // in a wider format.
        if (depth != DepthOf(img) || (depth == 1 && img.depth() != 1)) {
            // no transparency below 24 bits: flatten onto white first
            if (img.hasAlphaChannel() && depth < 24) img = OnWhite(img);
            switch (depth) {
            case 1: img = img.convertToFormat(QImage::Format_Mono, dither); break;
            // Qt has no 4-bit image format, so this is an 8-bit image restricted to the 16 colours
            // of the table.
            case 4: img = img.convertToFormat(QImage::Format_Indexed8, Palette16(), dither); break;
            case 8: img = img.convertToFormat(QImage::Format_Indexed8, dither); break;
            default:
                // A transparent picture keeps its alpha when no depth was asked for; an explicit
                // 24 flattens it onto white.
                if (!img.hasAlphaChannel()) img = img.convertToFormat(QImage::Format_RGB32);
                else if (m_outDepth == 24) img = OnWhite(img);
            }
        }
        // the two colours of a picture reduced to one bit (a picture that has two colours of its
        // own keeps them unless it is asked for one bit)
        if (m_outDepth == 1 && img.depth() == 1 && !(IsDefaultColour(m_fore) && IsDefaultColour(m_back))) {
            // Dark entries, with a grey value below 128, take the foreground colour and light ones
            // the background colour. A colour left at its default keeps the entry as it is, so one
            // of the two can be set alone.
            QList<QRgb> ct = img.colorTable();
            for (QRgb& c : ct) {
                const bool dark = qGray(c) < 128;
                if (dark && !IsDefaultColour(m_fore)) c = FromColorRef(m_fore);
                if (!dark && !IsDefaultColour(m_back)) c = FromColorRef(m_back);
            }
            img.setColorTable(ct);
        }
        return img;
    };
    // A depth the client asks for is made last, at the size and turn drawn: a picture reduced
    // first and resampled afterwards would lose its dithering to the resampling's greys. The
    // depth the picture was loaded at is kept from the start.
    if (m_outDepth == 0)
        img = reduce(std::move(img));
    // rotation: quarter turns exactly, other angles smoothly with transparent corners
    const long angle = ((m_rotation % 36000) + 36000) % 36000;
    const bool smooth = m_method != 0;
    if (angle != 0) {
        QTransform t;
        // A positive angle turns clockwise in Qt's image coordinates, so with the minus a setting
        // of 9000 is a quarter turn counter-clockwise.
        t.rotate(-angle / 100.0);
        if (angle % 9000 == 0) {
            img = img.transformed(t, Qt::FastTransformation);
        } else {
            const QSize box = NaturalDrawnSize();
            // Checked before the transformation allocates the larger box. The reason stays in
            // m_error, where Draw finds it.
            if (!PictureSizeAllowed(box.width(), box.height())) {
                Fail(QStringLiteral("the turned picture is too large"));
                return QImage();
            }
            // The alpha channel is needed because the corners around the turned picture belong to
            // no source pixel.
            img = img.convertToFormat(QImage::Format_ARGB32).transformed(t, Qt::SmoothTransformation);
        }
    }
    // size: the size set by method 117, else the natural size at the scale
    QSize want = m_target.isValid() ? m_target : NaturalDrawnSize();
    // Small pictures can get here too: 5000 pixels at a scale of 10000 would be 500,000 wide.
    if (!PictureSizeAllowed(want.width(), want.height())) {
        Fail(QStringLiteral("the picture at this scale is too large"));
        return QImage();
    }
    // A picture that already has its final size is not resampled, so an unscaled one stays exact.
    if (want != img.size())
        img = img.scaled(want, Qt::IgnoreAspectRatio, smooth ? Qt::SmoothTransformation : Qt::FastTransformation);
    if (m_outDepth != 0)
        img = reduce(std::move(img));
    return img;
}

// Renders ahead of time, so that a later Draw finds the image ready.
void CVokPicture::Prepare() { Rendered(); }

BOOL CVokPicture::Draw(long target, const VARIANT& rect, long keepSize)
{
    QPainter* painter = PictureHandles::GetPainter(target);
    if (!painter || !painter->isActive()) return Fail(QStringLiteral("no drawing target of that handle"));
    long r[4];
    if (!ReadLongs(rect, r, 4)) return Fail(QStringLiteral("the rectangle is not an array of four numbers"));
    // The rectangle is left, top, right, bottom with the last two exclusive, while QRect counts
    // its corner point as inside. The values 10, 20, 110, 70 give a box of 100 x 50. Swapped
    // corners are put in order.
    const QRect box = QRect(QPoint(int(r[0]), int(r[1])), QPoint(int(r[2]) - 1, int(r[3]) - 1)).normalized();
    const QImage& img = Rendered();
    // A reason left by Render is passed on; the general text is used when there is none.
    if (img.isNull()) return Fail(m_error.isEmpty() ? QStringLiteral("no picture to draw") : m_error);
    // An empty rectangle counts as success with nothing painted.
    if (box.isEmpty()) return TRUE;
    const bool rasterOps = painter->paintEngine() && painter->paintEngine()->hasFeature(QPaintEngine::RasterOpModes);
    // The painter belongs to the caller, so its composition mode, hints and clipping are restored
    // afterwards.
    painter->save();
    painter->setCompositionMode(ModeOf(m_rop, rasterOps));
    painter->setRenderHint(QPainter::SmoothPixmapTransform, m_method != 0);
    // A nonzero keepSize draws unscaled from the top left corner; otherwise the image is stretched
    // to fill the box.
    if (keepSize) {
        // one picture pixel to a dot, cut to the rectangle
        painter->setClipRect(box, Qt::IntersectClip);
        painter->drawImage(box.topLeft(), img);
    } else {
        painter->drawImage(box, img);
    }
    painter->restore();
    return TRUE;
}

// Writes the magic number, four header bytes, the length and text of the format name, then the
// byte count and the bytes. A "png" picture of 1000 bytes takes 4 + 4 + 4 + 3 + 4 + 1000 = 1019.
// The stored bytes are the encoded source, so settings, rotation and size are not part of the
// stream.
bool CVokPicture::WriteStream(IStream* s)
{
    QByteArray bytes = m_bytes;
    QString format = m_format;
    QByteArray head = m_streamHead;
    if (bytes.isEmpty() && !m_source.isNull()) {
        // a picture made from a bitmap keeps its pixels losslessly
        QBuffer b(&bytes);
        b.open(QIODevice::WriteOnly);
        if (!m_source.save(&b, "PNG")) return Fail(QStringLiteral("the picture cannot be encoded"));
        format = QStringLiteral("png");
        head.clear();
    }
    const QByteArray name = format.toLatin1();
    // a picture read from a stored form goes back with the header it was stored with
    if (head.size() != 4) {
        head = QByteArray(4, '\0');
        // The version occupies the first two header bytes, low byte first; the other two stay
        // zero.
        head[0] = char(kStreamVersion & 0xFF);
        head[1] = char(kStreamVersion >> 8);
    }
    if (!WriteDword(s, kStreamMagic) || !WriteAll(s, head.constData(), 4) || !WriteDword(s, uint32_t(name.size())) ||
        !WriteAll(s, name.constData(), ULONG(name.size())) || !WriteDword(s, uint32_t(bytes.size())) ||
        !WriteAll(s, bytes.constData(), ULONG(bytes.size())))
        return Fail(QStringLiteral("the picture cannot be written to the stream"));
    return true;
}

// The first number selects the form: the magic number for the tagged form, 0 for the one that
// CImage builds. Both end in a byte count and the bytes. The method expects an emptied object and
// may leave it half changed on failure; Stream takes care of both.
bool CVokPicture::ReadStream(IStream* s)
{
    uint32_t first = 0;
    if (!ReadDword(s, &first)) return Fail(QStringLiteral("the picture stream is truncated"));
    QString format;
    QByteArray storedHead;
    if (first == kStreamMagic) {
        uint8_t head[4];
        uint32_t nameLen = 0;
        if (!ReadAll(s, head, 4) || !ReadDword(s, &nameLen)) return Fail(QStringLiteral("the picture stream is truncated"));
        if ((head[0] | head[1] << 8) > kStreamVersion) return Fail(QStringLiteral("the picture stream is of a newer version"));
        // Checked before the name is allocated, so a damaged length cannot ask for much memory.
        if (nameLen > 64) return Fail(QStringLiteral("the picture stream is not valid"));
        QByteArray name(qsizetype(nameLen), '\0');
        if (!ReadAll(s, name.data(), nameLen)) return Fail(QStringLiteral("the picture stream is truncated"));
        format = QString::fromLatin1(name);
        storedHead = QByteArray(reinterpret_cast<const char*>(head), 4);
    } else if (first == 0) {
        // the form rebuilt from an older label: the name in UTF-16 with its NUL, then the bytes
        uint32_t nameBytes = 0;
        if (!ReadDword(s, &nameBytes)) return Fail(QStringLiteral("the picture stream is truncated"));
        if (nameBytes > kMaxStoredName || nameBytes % 2) return Fail(QStringLiteral("the picture stream is not valid"));
        QByteArray name;
        if (!ReadBlock(s, nameBytes, &name)) return Fail(QStringLiteral("the picture stream is truncated"));
        QString n = QString::fromUtf16(reinterpret_cast<const char16_t*>(name.constData()), name.size() / 2);
        // What follows the last point of the name becomes the format hint, without the closing
        // NUL: "Logo.BMP" gives "bmp".
        format = n.section(u'.', -1).remove(QChar(0)).toLower();
    } else {
        return Fail(QStringLiteral("the stream holds no picture"));
    }
    uint32_t n = 0;
    if (!ReadDword(s, &n)) return Fail(QStringLiteral("the picture stream is truncated"));
    // Refused before any of the bytes are read, with the same limit as for files.
    if (n > kMaxPictureFile) return Fail(QStringLiteral("the stored picture is too large"));
    QByteArray bytes;
    if (!ReadBlock(s, n, &bytes)) return Fail(QStringLiteral("the picture stream is truncated"));
    if (n != 0 && !TakeBytes(bytes, format)) return false;  // n 0: an empty picture, stored as such
    // Has to follow TakeBytes, which sets the decoder's format name and clears the stored header.
    if (!storedHead.isEmpty()) {
        // written back under the name and header it was stored with
        m_format = format;
        m_streamHead = storedHead;
    }
    return true;
}

BOOL CVokPicture::Stream(LPUNKNOWN stream, BOOL write)
{
    IStream* s = nullptr;
    // QueryInterface adds a reference, which the Release near the end gives back on success and
    // failure alike.
    if (!stream || FAILED(stream->QueryInterface(IID_IStream, reinterpret_cast<void**>(&s))) || !s)
        return Fail(QStringLiteral("no stream"));
    bool ok;
    if (write) {
        ok = WriteStream(s);
    } else {
        Empty();
        ok = ReadStream(s);
        if (!ok) {
            // The reason is saved across Empty, which removes whatever a partly successful read
            // left behind.
            const QString why = m_error;
            Empty();
            m_error = why;
        }
    }
    s->Release();
    return ok ? TRUE : FALSE;
}

// Runs a list of calls given as a two-dimensional array: the first dimension holds identifier and
// argument, the second the entries. Returns 0 when all succeed, the number of the first failing
// entry counted from 1, or -1 when the array has the wrong shape. Entries before the failing one
// stay in effect.
long CVokPicture::Batch(const VARIANT& batch)
{
    const VARIANT* v = &batch;
    while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    if (v->vt != (VT_ARRAY | VT_VARIANT) || !v->parray || SafeArrayGetDim(v->parray) != 2) {
        Fail(QStringLiteral("the batch is not a two-dimensional array"));
        return -1;
    }
    SAFEARRAY* psa = v->parray;
    LONG lo1 = 0, hi1 = -1, lo2 = 0, hi2 = -1;
    SafeArrayGetLBound(psa, 1, &lo1);
    SafeArrayGetUBound(psa, 1, &hi1);
    SafeArrayGetLBound(psa, 2, &lo2);
    SafeArrayGetUBound(psa, 2, &hi2);
    if (hi1 - lo1 + 1 < 2) {
        Fail(QStringLiteral("the batch is not a two-dimensional array"));
        return -1;
    }
    for (LONG i = lo2; i <= hi2; ++i) {
        const long entry = i - lo2 + 1;
        VARIANT idv, arg;
        VariantInit(&idv);
        VariantInit(&arg);
        LONG at0[2] = {lo1, i}, at1[2] = {lo1 + 1, i};
        SafeArrayGetElement(psa, at0, &idv);
        SafeArrayGetElement(psa, at1, &arg);
        VARIANT t;
        VariantInit(&t);
        bool ok = SUCCEEDED(VariantChangeType(&t, &idv, 0, VT_I4));
        const long id = ok ? t.lVal : 0;
        long a[3] = {0, 0, 0};
        if (ok) {
            if (id >= 7 && id <= 21) {
                VARIANT n;
                VariantInit(&n);
                // Loaded lies within the range of setting identifiers but is read-only, so setting
                // it fails the entry.
                ok = id != dispid::kLoaded && SUCCEEDED(VariantChangeType(&n, &arg, 0, VT_I4)) && PutSetting(id, n.lVal);
            } else if (id == dispid::kEmpty) {
                Empty();
            } else if (id == dispid::kPrepare) {
                Prepare();
            } else if (id == 116 || id == 121) {
                // accepted and ignored
            } else if (id == dispid::kResize) {
                // The argument is itself an array here: two numbers for a size, three for a
                // handle.
                ok = ReadLongs(arg, a, 2) && Resize(a[0], a[1]);
            } else if (id == dispid::kLoadHandle) {
                ok = ReadLongs(arg, a, 3) && LoadHandle(a[0], a[1], a[2]);
            } else {
                // a file name or a rectangle does not fit in 32-bit values: those calls are made singly
                ok = false;
                Fail(QStringLiteral("identifier %1 cannot be batched").arg(id));
            }
        }
        // Both copies are released before the early return, so a failing entry leaks nothing.
        VariantClear(&idv);
        VariantClear(&arg);
        if (!ok) return entry;
    }
    return 0;
}

// Builds the array that Batch reads from a flat list in which each identifier is followed by its
// arguments. With n = 2, the values 18, 50, 117, 300, 200 become the entries (18, 50) and (117,
// [300, 200]). Returns false when the list ends too soon; surplus values are ignored. On success
// the caller owns the array in out.
bool BuildPictureBatch(int n, const std::vector<long>& values, VARIANT* out)
{
    VariantInit(out);
    if (n < 0) return false;
    // Two elements by n entries, both dimensions starting at 0.
    SAFEARRAYBOUND b[2] = {{2, 0}, {ULONG(n), 0}};
    SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 2, b);
    if (!psa) return false;
    size_t k = 0;
    auto next = [&](auto* v) {
        if (k >= values.size()) return false;
        *v = std::remove_pointer_t<decltype(v)>(values[k++]);
        return true;
    };
    for (LONG i = 0; i < n; ++i) {
        long id;
        if (!next(&id)) {
            SafeArrayDestroy(psa);
            return false;
        }
        // The number of values consumed per identifier. A wrong count here would make the next
        // argument be read as an identifier, shifting all entries that follow.
        int count = id >= 7 && id <= 21 ? 1 : (id == 112 || id == 117) ? 2 : (id == 114 || id == 121 || id == 122) ? 3 : 0;
        VARIANT idv, arg;
        VariantInit(&idv);
        VariantInit(&arg);
        idv.vt = VT_I4;
        idv.lVal = id;
        if (count == 1) {
            arg.vt = VT_I4;
            if (!next(&arg.lVal)) {
                SafeArrayDestroy(psa);
                return false;
            }
        } else if (count > 1) {
            SAFEARRAY* inner = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(count));
            for (LONG j = 0; j < count; ++j) {
                VARIANT e;
                VariantInit(&e);
                e.vt = VT_I4;
                if (!next(&e.lVal)) {
                    // The inner array is not yet part of the outer one, so both have to be
                    // destroyed.
                    SafeArrayDestroy(inner);
                    SafeArrayDestroy(psa);
                    return false;
                }
                SafeArrayPutElement(inner, &j, &e);
            }
            arg.vt = VT_ARRAY | VT_VARIANT;
            arg.parray = inner;
        } else if (!(id == 109 || id == 116 || id == 124)) {
            // Identifiers without listed arguments carry a plain 0, except the three tested above,
            // whose argument stays empty.
            arg.vt = VT_I4;
            arg.lVal = 0;
        }
        LONG at0[2] = {0, i}, at1[2] = {1, i};
        SafeArrayPutElement(psa, at0, &idv);
        SafeArrayPutElement(psa, at1, &arg);
        // SafeArrayPutElement stored a copy, inner array included, so the local one is released
        // here.
        VariantClear(&arg);
    }
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = psa;
    return true;
}

void RegisterPictureClasses()
{
    // outside pictures decode within the same memory bound as the server's own checks
    QImageReader::setAllocationLimit(int(kMaxPictureBytes / (1024 * 1024)));
    // Being static, the factory is created on the first call and then stays for the life of the
    // process; further calls do not make another.
    static COleObjectFactory picture(CLSID_VokPicture, [] { return static_cast<CCmdTarget*>(new CVokPicture); },
                                     kProgIdPicture);
    // the picture blob is read from label files by its class name
    AfxRegisterClass(RUNTIME_CLASS(CImage));
}

} // namespace marlo::pic
