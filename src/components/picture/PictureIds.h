// Names and numbers of the picture server ("VokGDI.VokPicture"): its ProgID, class id and
// dispatch identifiers.
#pragma once
#include "platform/automation/OleInterfaces.h"

namespace marlo::pic {

inline constexpr const char16_t* kProgIdPicture = u"VokGDI.VokPicture";
// {6B3C9F41-2D7E-4A1B-9C55-0E4F8A2D7C01}
inline constexpr CLSID CLSID_VokPicture = {0x6B3C9F41, 0x2D7E, 0x4A1B, {0x9C, 0x55, 0x0E, 0x4F, 0x8A, 0x2D, 0x7C, 0x01}};

// The standard OLE picture dispatch interface, {7BF80981-BF32-101A-8BBB-00AA00300CAB}: the
// server answers it with its own dispatch interface, so a picture can be handed to clients that
// ask for an OLE picture.
inline constexpr IID IID_IPictureDisp = {0x7BF80981, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};

namespace dispid {
// properties (get and put unless noted; every value a 32-bit integer)
inline constexpr DISPID kPalette = 2;        // get: palette handle, always 0 (pictures carry no palette)
inline constexpr DISPID kWidth = 4;          // get: width as drawn, in pixels (0: no picture)
inline constexpr DISPID kHeight = 5;         // get: height as drawn
inline constexpr DISPID kBrightness = 7;     // -255..255, 0 unchanged
inline constexpr DISPID kContrast = 8;       // -100..100, 0 unchanged
inline constexpr DISPID kGamma = 9;          // 10..50 (10 = 1.0), kept only
inline constexpr DISPID kMethod = 10;        // 0: nearest pixel and threshold; else smooth and dithered
inline constexpr DISPID kFlip = 11;          // 0 none, 1 horizontal, 2 vertical, 3 both
inline constexpr DISPID kNegative = 12;      // 0/1
inline constexpr DISPID kOutputDepth = 13;   // 1, 4, 8 or 24 bits; 0 keeps the loaded depth
inline constexpr DISPID kRotation = 14;      // hundredths of a degree, counter-clockwise
inline constexpr DISPID kRasterOp = 15;      // raster operation of the drawing (0xCC0020 copy ...)
inline constexpr DISPID kKind = 16;          // kind of content: 2 text run, 3 barcode, 1..3 image sizing
inline constexpr DISPID kLoaded = 17;        // get (BOOL): the last load succeeded
inline constexpr DISPID kScale = 18;         // percent of the natural size, 100 default
inline constexpr DISPID kReserved19 = 19;    // kept only
inline constexpr DISPID kForeColor = 20;     // RGB of the dark pixels of a two-colour picture
inline constexpr DISPID kBackColor = 21;     // RGB of the light pixels; 0x1000000 and above: unchanged
inline constexpr DISPID kDepth = 22;         // get: colour depth of the loaded picture, bits
inline constexpr DISPID kErrorText = 30;     // get (BSTR): why the last load, read or draw failed
// methods
inline constexpr DISPID kCopyFrom = 108;     // (DISPATCH picture) copies that picture and its settings
inline constexpr DISPID kEmpty = 109;        // () -> BOOL
inline constexpr DISPID kFileTypes = 110;    // (I4 0 written / 1 read) -> BSTR "*.bmp;*.png;..."
inline constexpr DISPID kLoadFile = 112;     // (BSTR path, BSTR format) -> BOOL
inline constexpr DISPID kGetDib = 113;       // (I4 1) -> I4 bytes handle of a packed DIB, 0 none
inline constexpr DISPID kLoadHandle = 114;   // (I4 handle, I4 kind, I4 0) -> BOOL
inline constexpr DISPID kResize = 117;       // (I4 width, I4 height) -> BOOL
inline constexpr DISPID kStream = 120;       // (UNKNOWN stream, BOOL write) -> BOOL
inline constexpr DISPID kDraw = 122;         // (I4 painter handle, VARIANT rect, I4 keep size) -> BOOL
inline constexpr DISPID kPrepare = 124;      // () -> nothing
inline constexpr DISPID kBatch = 201;        // (VARIANT batch) -> I4, 0 success
} // namespace dispid

// Kinds of the handle given to method 114.
enum HandleKind : long {
    kHandleBytes = 1,     // picture bytes: a picture file's content or a packed DIB
    kHandleBitmap = 2,    // a rendered bitmap
    kHandleMetafile = 3,  // an old Windows metafile (refused)
};

// Raster operations the drawing knows.
inline constexpr long kRopCopy = 0xCC0020;
inline constexpr long kRopAnd = 0x8800C6;
inline constexpr long kRopPaint = 0xEE0086;
inline constexpr long kRopInvert = 0x660046;
inline constexpr long kRopNotCopy = 0x330008;
inline constexpr long kRopNotXor = 0x990066;

} // namespace marlo::pic
