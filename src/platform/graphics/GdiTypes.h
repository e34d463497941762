// The drawing structures and constants of the print path, with the Windows layouts the engine
// keeps in memory and in its files: LOGFONT, LOGPEN, LOGBRUSH, TEXTMETRIC, ABC, DOCINFO and the
// ANSI DEVMODE (148 standard bytes, packed, followed by the driver's private bytes).
#pragma once
#include "platform/foundation/CRect.h"
#include "platform/foundation/WinTypes.h"

#include <cstddef>
#include <cstring>

// ---- logical font (92 bytes)
constexpr int LF_FACESIZE = 32;
// Five LONGs (20 bytes), eight BYTEs and 32 two-byte characters (64) make 92 with no padding.
// Reordering or widening a member breaks data already stored in this layout.
struct LOGFONTW {
    // Negative for character height, positive for cell height, which includes the internal
    // leading.
    LONG lfHeight;
    LONG lfWidth;
    // Tenths of a degree, as is lfOrientation: 900 is a quarter turn.
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    // Holds 31 units and the terminating zero.
    WCHAR lfFaceName[LF_FACESIZE];
};
static_assert(sizeof(LOGFONTW) == 92);
static_assert(offsetof(LOGFONTW, lfFaceName) == 28);
typedef LOGFONTW LOGFONT;
typedef LOGFONTW* LPLOGFONT;
typedef const LOGFONTW* LPCLOGFONT;
// Compares raw bytes, including those behind the name's terminator. Zero the whole structure
// before filling it, or two fonts with the same visible name can compare unequal.
inline bool operator==(const LOGFONTW& a, const LOGFONTW& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool operator!=(const LOGFONTW& a, const LOGFONTW& b) { return !(a == b); }

// ---- pens and brushes
struct LOGPEN {
    UINT lopnStyle;
    // Windows takes the pen width from x and ignores y, yet the comparison below includes y: pens
    // that differ only there are unequal.
    POINT lopnWidth;
    COLORREF lopnColor;
};
static_assert(sizeof(LOGPEN) == 16);
struct LOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    DWORD lbHatch; // a hatch style; 32-bit as the engine stores it
};
// Holds only while lbHatch has 32 bits; the pointer-sized member of 64-bit Windows would make it
// 16.
static_assert(sizeof(LOGBRUSH) == 12);
inline bool operator==(const LOGPEN& a, const LOGPEN& b) {
    return a.lopnStyle == b.lopnStyle && a.lopnWidth == b.lopnWidth && a.lopnColor == b.lopnColor;
}
inline bool operator==(const LOGBRUSH& a, const LOGBRUSH& b) {
    return a.lbStyle == b.lbStyle && a.lbColor == b.lbColor && a.lbHatch == b.lbHatch;
}

// ---- text metrics
struct TEXTMETRICW {
    // The cell height, which is tmAscent plus tmDescent; tmInternalLeading lies inside it,
    // tmExternalLeading outside.
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    WCHAR tmFirstChar;
    WCHAR tmLastChar;
    WCHAR tmDefaultChar;
    WCHAR tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};
typedef TEXTMETRICW TEXTMETRIC;
// The advance of a character is A + B + C. A and C are signed because a glyph may reach beyond its
// cell: -1, 10 and 2 advance by 11.
struct ABC {
    int abcA;
    UINT abcB;
    int abcC;
};

// The document information of a print job, as the printer starts its document.
struct DOCINFO {
    // Set by default, so a caller fills in only the members it needs. The text pointers own
    // nothing; their strings must outlive the use of the structure.
    int cbSize = sizeof(DOCINFO);
    LPCTSTR lpszDocName = nullptr;
    LPCTSTR lpszOutput = nullptr;
    LPCTSTR lpszDatatype = nullptr;
    DWORD fwType = 0;
};

// ---- ANSI device mode: 148 standard bytes, then dmDriverExtra private bytes
constexpr int CCHDEVICENAME = 32;
constexpr int CCHFORMNAME = 32;
#pragma pack(push, 1)
// The members would fall on these offsets without packing as well. What packing changes is the
// alignment, which drops to 1, so a block may begin at any byte of a file buffer.
struct DEVMODEA {
    BYTE dmDeviceName[CCHDEVICENAME];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    // Length of the standard part alone. The private bytes begin this far into the block, so a
    // block with another dmSize must be walked by this value, not by sizeof.
    WORD dmSize;
    // Added to dmSize for the whole block: 148 and 1000 give 1148 bytes to copy or store. Copying
    // a DEVMODEA by assignment loses the private bytes.
    WORD dmDriverExtra;
    // DM_ bits that tell which members below carry a value; a member whose bit is clear is not to
    // be relied on.
    DWORD dmFields;
    SHORT dmOrientation;
    SHORT dmPaperSize;
    // A4 is 2970 long here. A SHORT ends at 32767, so the longest paper it can express is 3276.7
    // mm.
    SHORT dmPaperLength; // tenths of a millimetre
    SHORT dmPaperWidth;  // tenths of a millimetre
    SHORT dmScale;
    SHORT dmCopies;
    SHORT dmDefaultSource;
    // Negative values are the Windows quality levels, not a resolution, so check the sign before
    // calculating with it.
    SHORT dmPrintQuality; // positive: dots per inch across
    SHORT dmColor;
    SHORT dmDuplex;
    SHORT dmYResolution; // dots per inch down
    SHORT dmTTOption;
    SHORT dmCollate;
    BYTE dmFormName[CCHFORMNAME];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFlags;
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
};
#pragma pack(pop)
static_assert(sizeof(DEVMODEA) == 148);
// DevModeBlockSize reads these two members, so a shift here would give wrong lengths for stored
// blocks.
static_assert(offsetof(DEVMODEA, dmSize) == 36 && offsetof(DEVMODEA, dmDriverExtra) == 38);
static_assert(offsetof(DEVMODEA, dmFields) == 40 && offsetof(DEVMODEA, dmCopies) == 54);
static_assert(offsetof(DEVMODEA, dmFormName) == 70 && offsetof(DEVMODEA, dmLogPixels) == 102);
typedef DEVMODEA* LPDEVMODEA;
typedef DEVMODEA DEVMODE;
typedef DEVMODEA* LPDEVMODE;

// The whole block: standard part plus private bytes (0 for NULL).
inline size_t DevModeBlockSize(const DEVMODEA* dm) { return dm ? size_t(dm->dmSize) + dm->dmDriverExtra : 0; }

// One bit for each member, to be combined in dmFields: orientation with copies is 0x101.
constexpr DWORD DM_ORIENTATION = 0x00000001;
constexpr DWORD DM_PAPERSIZE = 0x00000002;
constexpr DWORD DM_PAPERLENGTH = 0x00000004;
constexpr DWORD DM_PAPERWIDTH = 0x00000008;
constexpr DWORD DM_SCALE = 0x00000010;
constexpr DWORD DM_COPIES = 0x00000100;
constexpr DWORD DM_DEFAULTSOURCE = 0x00000200;
constexpr DWORD DM_PRINTQUALITY = 0x00000400;
constexpr DWORD DM_COLOR = 0x00000800;
constexpr DWORD DM_DUPLEX = 0x00001000;
constexpr DWORD DM_YRESOLUTION = 0x00002000;
constexpr DWORD DM_COLLATE = 0x00008000;
constexpr DWORD DM_FORMNAME = 0x00010000;
constexpr SHORT DMORIENT_PORTRAIT = 1;
constexpr SHORT DMORIENT_LANDSCAPE = 2;
constexpr SHORT DMCOLOR_MONOCHROME = 1;
constexpr SHORT DMCOLOR_COLOR = 2;
constexpr SHORT DMDUP_SIMPLEX = 1;
constexpr SHORT DMPAPER_LETTER = 1;
constexpr SHORT DMPAPER_LEGAL = 5;
constexpr SHORT DMPAPER_A3 = 8;
constexpr SHORT DMPAPER_A4 = 9;
constexpr SHORT DMPAPER_A5 = 11;
constexpr SHORT DMPAPER_A6 = 70;
// Paper numbers from here up belong to the driver, so their meaning differs between printers.
constexpr SHORT DMPAPER_USER = 256;
constexpr WORD DM_SPECVERSION = 0x0401;
// DocumentProperties modes
constexpr DWORD DM_UPDATE = 1;
// Modes combine: DM_IN_BUFFER | DM_OUT_BUFFER is 10. They share a prefix and values with the
// dmFields bits (DM_COPY equals DM_PAPERSIZE), so the compiler cannot catch a mix-up.
constexpr DWORD DM_COPY = 2;
constexpr DWORD DM_PROMPT = 4;
constexpr DWORD DM_MODIFY = 8;
constexpr DWORD DM_OUT_BUFFER = DM_COPY;
constexpr DWORD DM_IN_PROMPT = DM_PROMPT;
constexpr DWORD DM_IN_BUFFER = DM_MODIFY;
// DeviceCapabilities indexes
constexpr WORD DC_PAPERS = 2;
constexpr WORD DC_PAPERSIZE = 3;
constexpr WORD DC_MINEXTENT = 4;
constexpr WORD DC_MAXEXTENT = 5;
constexpr WORD DC_PAPERNAMES = 16;
constexpr WORD DC_COPIES = 18;

// ---- GetDeviceCaps indexes
constexpr int DRIVERVERSION = 0;
constexpr int TECHNOLOGY = 2;
// HORZSIZE and VERTSIZE ask for millimetres, HORZRES and VERTRES for pixels of the same printable
// area.
constexpr int HORZSIZE = 4;
constexpr int VERTSIZE = 6;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int NUMCOLORS = 24;
constexpr int TEXTCAPS = 34;
constexpr int RASTERCAPS = 38;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
// The whole sheet in device pixels, unprintable edges included: 210 mm at 600 dpi is about 4961.
// The offsets below lead from the sheet's corner to the printable area.
constexpr int PHYSICALWIDTH = 110;
constexpr int PHYSICALHEIGHT = 111;
constexpr int PHYSICALOFFSETX = 112;
constexpr int PHYSICALOFFSETY = 113;
// Values of TECHNOLOGY, unrelated to the DrawText flags that share the prefix; DT_RIGHT is 2 as
// well.
constexpr int DT_RASPRINTER = 2;
constexpr int DT_RASDISPLAY = 1;
constexpr int TC_CR_90 = 0x0008;
constexpr int TC_CR_ANY = 0x0010;
constexpr int TC_SA_CONTIN = 0x0100;
constexpr int TC_UA_ABLE = 0x0800;
constexpr int TC_SO_ABLE = 0x1000;

// ---- modes, raster operations, stock objects, styles
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;
constexpr int MM_TEXT = 1;
// Bits 16 to 23 are the truth table of the operation, with pattern F0, source CC and destination
// AA. SRCAND is CC & AA = 88, and PATINVERT is F0 ^ AA = 5A.
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD NOTSRCCOPY = 0x00330008;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD PATINVERT = 0x005A0049;
constexpr DWORD DSTINVERT = 0x00550009;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;
// Stock brushes and pens share one numbering, so a single index names either kind.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr UINT PS_SOLID = 0;
constexpr UINT PS_DASH = 1;
constexpr UINT PS_DOT = 2;
constexpr UINT PS_DASHDOT = 3;
constexpr UINT PS_DASHDOTDOT = 4;
constexpr UINT PS_NULL = 5;
constexpr UINT PS_INSIDEFRAME = 6;
constexpr UINT BS_SOLID = 0;
constexpr UINT BS_NULL = 1;
constexpr UINT BS_HOLLOW = BS_NULL;
constexpr UINT BS_HATCHED = 2;
constexpr int HS_HORIZONTAL = 0;
constexpr int HS_VERTICAL = 1;
constexpr int HS_FDIAGONAL = 2;
constexpr int HS_BDIAGONAL = 3;
constexpr int HS_CROSS = 4;
constexpr int HS_DIAGCROSS = 5;
// font constants
constexpr LONG FW_DONTCARE = 0;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE OUT_DEFAULT_PRECIS = 0;
constexpr BYTE OUT_DEVICE_PRECIS = 5;
constexpr BYTE OUT_TT_PRECIS = 4;
constexpr BYTE PROOF_QUALITY = 2;
// Pitch takes the low bits and family the high four, so both fit one byte: FIXED_PITCH | FF_MODERN
// is 0x31, VARIABLE_PITCH | FF_SWISS is 0x22.
constexpr BYTE FIXED_PITCH = 1;
constexpr BYTE VARIABLE_PITCH = 2;
constexpr BYTE FF_ROMAN = 0x10;
constexpr BYTE FF_SWISS = 0x20;
constexpr BYTE FF_MODERN = 0x30;
constexpr BYTE FF_SCRIPT = 0x40;
constexpr BYTE TMPF_FIXED_PITCH = 0x01; // set for a variable-pitch font, as Windows has it
constexpr BYTE TMPF_VECTOR = 0x02;
constexpr BYTE TMPF_TRUETYPE = 0x04;
constexpr BYTE TMPF_DEVICE = 0x08;
constexpr DWORD RASTER_FONTTYPE = 0x0001;
constexpr DWORD DEVICE_FONTTYPE = 0x0002;
constexpr DWORD TRUETYPE_FONTTYPE = 0x0004;
// DrawText format flags
constexpr UINT DT_TOP = 0x0000;
// Zero, as is DT_TOP: an & test cannot find them. Left and top apply when no other alignment bit
// is set.
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
// Takes effect only together with DT_SINGLELINE, as does DT_BOTTOM.
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_WORDBREAK = 0x0010;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_NOCLIP = 0x0100;
// Measures the text and adjusts the rectangle without drawing.
constexpr UINT DT_CALCRECT = 0x0400;
// spooler results
constexpr int SP_ERROR = -1;
// Spooler results are negative, which keeps them apart from positive job numbers.
constexpr int SP_APPABORT = -2;
constexpr int SP_USERABORT = -3;
constexpr int SP_OUTOFDISK = -4;
constexpr int SP_OUTOFMEMORY = -5;
// printer escapes
constexpr int GETPRINTINGOFFSET = 13;
