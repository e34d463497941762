// The barcode encoder library: our stand-in for the maker's encoder, over libzint.
//
// The engine reaches it only through the calls below. Each call carries the library's ordinal
// for reference; on this platform the library is linked in and called by name.
//
//   487 QnCodeSelect          the parameter block for the next calls (non-zero: accepted)
//   478 QnCodeIsValidData     > 0 when the selected symbology accepts the data, else a QNCODE_E_ code
//   494 QnCodeGetPrinterData  the data as a printer receives it (the check characters the block
//                             asks for are the printer's to add), a wide string in global memory
//   490 QnCodeGetExtent       the symbol size in dots: width in the low 16 bits, height in the high
//   488 QnCodeGetMetrics      the 76-byte metrics record of the selected symbology
//   491 QnCodeGetFace         the selected symbology's name
//   489 QnCodeGetFactors      a numbered capability query, answered with a multiplier range
//   486 QnCodeEnumCodes       one call back per symbology, with its 144-byte block
//   485 QnCodeRender          the symbol as a packed 1-bit DIB in global memory
//   479 QnCodeGetHumanLines   the human-readable lines and their places
//   484 QnCodeFreeHumanLines  frees a line set
//   493 QnCodeGetCheckText    the check character(s) of the data (empty when the data is refused or
//                             the symbology has none); the text stays valid until the next call
//                             on the same context
//       CKMod10               the modulo-10 check digit of a row of 17 digits
//
// Every field of a parameter block comes from outside (label files, clients, drivers) and is
// range-checked here before it reaches libzint; libzint's errors come back as QNCODE_E_ codes.
#pragma once
#include "components/barcode/QnCodeBlock.h"
#include "platform/foundation/CRect.h"
#include "platform/system/GlobalMemory.h"

#include <utility>
#include <vector>

// The encoder context record. Words 1 and 2 hold the resolution the next call measures and
// encodes with, in dots per centimetre; the engine writes them directly. 0 means 118 (300 dpi).
struct QnCodeContext {
    DWORD dwSize;       // sizeof (QnCodeContext)
    LONG lDpcmX;        // horizontal resolution, dots per centimetre
    LONG lDpcmY;        // vertical resolution, dots per centimetre
    DWORD dwReserved;
    void* pState;       // the library's own state
};
typedef QnCodeContext* HQNCODE;

// Failures of QnCodeIsValidData (and of the calls that encode).
#define QNCODE_E_SYMBOLOGY  (-1)   // no symbology selected, or a code our table does not assign
#define QNCODE_E_EMPTY      (-2)   // empty data
#define QNCODE_E_DATA       (-3)   // a character or a form the symbology refuses
#define QNCODE_E_LENGTH     (-4)   // too long or too short for the symbology
#define QNCODE_E_CHECK      (-5)   // the data's own check digit is wrong
#define QNCODE_E_OPTION     (-6)   // the block's options do not fit the data
#define QNCODE_E_SIZE       (-7)   // the symbol would exceed 32767 dots
#define QNCODE_E_ENCODER    (-8)   // any other failure of the encoder

// One set of human-readable lines; rectangles in dots relative to the symbol's top-left corner.
struct QnCodeHumanLines {
    LONG count;
    LPWSTR* texts;
    RECT* rects;
};

// Callback of QnCodeEnumCodes: a zero answer stops the enumeration. The context of
// QnCodeEnumCodes may be NULL (sizes in the blocks are then for 300 dpi); a face limits the
// enumeration to the symbology of that name (case-insensitive). Answers the number of calls made.
typedef int (*QNCODEENUMPROC)(const QnCodeBlock* block, const QnCodeMetrics* metrics, int flag, LPARAM data);

HQNCODE QnCodeOpen();
void QnCodeClose(HQNCODE ctx);

BOOL QnCodeSelect(HQNCODE ctx, const QnCodeBlock* block);                          // 487
LONG QnCodeIsValidData(HQNCODE ctx, LPCWSTR data);                                 // 478
HGLOBAL QnCodeGetPrinterData(HQNCODE ctx, LPCWSTR data);                           // 494
DWORD QnCodeGetExtent(HQNCODE ctx, LPCWSTR data);                                  // 490
BOOL QnCodeGetMetrics(HQNCODE ctx, QnCodeMetrics* metrics);                        // 488
int QnCodeGetFace(HQNCODE ctx, int cch, LPWSTR buffer);                            // 491
LONG QnCodeGetFactors(HQNCODE ctx, int query);                                     // 489
int QnCodeEnumCodes(HQNCODE ctx, LPCWSTR face, QNCODEENUMPROC proc, LPARAM data);  // 486
HGLOBAL QnCodeRender(HQNCODE ctx, LPCWSTR data, COLORREF fore, COLORREF back);     // 485
QnCodeHumanLines* QnCodeGetHumanLines(HQNCODE ctx, LPCWSTR data, LPCWSTR mask);    // 479
void QnCodeFreeHumanLines(QnCodeHumanLines* lines);                                // 484
LPCWSTR QnCodeGetCheckText(HQNCODE ctx, LPCWSTR data);                             // 493
WCHAR CKMod10(LPCWSTR digits);

// The symbol's marks for a printer that draws them itself: dark rectangles in device dots,
// relative to the symbol's top-left corner, unrotated. cx and cy are the extent that
// QnCodeGetExtent answers; guard bars may reach below cy by the block's guard-bar extension.
struct QnCodeGeometry {
    LONG cx = 0;
    LONG cy = 0;
    LONG moduleX = 0;       // narrow element (module) width used, dots
    LONG wideX = 0;         // wide element width used (two-width symbologies), else 0
    std::vector<RECT> bars;
    BYTE guardLayout = 0;   // the EAN/UPC guard layout (QnGuardLayout) of the symbol or its linear part
    LONG guardAt = 0;       // dots from the left where that EAN/UPC symbol starts
};

// The geometry of the data with the selected block; the failure code of QnCodeIsValidData else.
LONG QnCodeGetGeometry(HQNCODE ctx, LPCWSTR data, QnCodeGeometry* geometry);

// The symbol's image (cx wide; as high as cy or the lowest mark) as bands of alike rows, top to
// bottom and covering every row: each band's dark runs (left, right exclusive) left to right,
// merged and cut to the image. The one-bit image and a device that fills runs draw from them.
struct QnCodeBand {
    LONG top = 0;
    LONG bottom = 0;
    std::vector<std::pair<LONG, LONG>> dark;
};
std::vector<QnCodeBand> QnCodeBands(const QnCodeGeometry& geometry);

// The geometry turned by a quarter-turn rotation (0, 900, 1800, 2700 tenths of a degree,
// counter-clockwise as on the label) inside its own bounding box.
QnCodeGeometry QnCodeRotateGeometry(const QnCodeGeometry& geometry, LONG rotation);
