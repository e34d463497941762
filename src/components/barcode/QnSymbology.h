// The symbology code table: which libzint symbology each code of a parameter block stands for.
// docs/symbologies.md gives the reason for every row.
#pragma once
#include "platform/foundation/WinTypes.h"

enum QnSymbologyFlags : DWORD {
    QNSYM_2D = 0x0001,          // two-dimensional or stacked in the block's sense (module X and Y)
    QNSYM_TWOWIDTH = 0x0002,    // bars and spaces of two widths: drawn at the block's ratio
    QNSYM_GUARDS = 0x0004,      // EAN/UPC family: guard bars extended below the symbol
    QNSYM_GS1 = 0x0008,         // data in GS1 form, application identifiers in parentheses
    QNSYM_ROWHEIGHT = 0x0010,   // stacked linear: the bar height is the height of each row
    QNSYM_CHECKLAST = 0x0020,   // the check digit is the last digit of the human-readable text
    QNSYM_MOD43 = 0x0040,       // optional modulo-43 check character (Code 39 family)
    QNSYM_MOD10 = 0x0080,       // optional modulo-10 check digit, weights 3 and 1
    QNSYM_LUHN = 0x0100,        // optional modulo-10 check digit, weights 2 and 1 (MSI)
    QNSYM_RASTER = 0x0200,      // not row-based (hexagons): marks taken from libzint's raster
    QNSYM_COMPOSITE = 0x0400,   // linear and 2D parts, data "linear|2D"
    QNSYM_DATABAR = 0x0800,     // GS1 DataBar, kind chosen by option word 1
    QNSYM_AZTEC = 0x1000,       // Aztec security byte forms
    QNSYM_HRDATA = 0x2000,      // the human-readable text is the data itself
    QNSYM_ONESPACE = 0x4000,    // with QNSYM_TWOWIDTH: the spaces have one width, only the bars two
};

enum QnGuardLayout : BYTE { QNG_NONE, QNG_EAN13, QNG_EAN8, QNG_UPCA, QNG_UPCE };

struct QnSymbology {
    WORD code;
    int zint;                 // libzint symbology
    const char16_t* face;     // the symbology's name
    DWORD flags;
    BYTE guard;               // QnGuardLayout
    BYTE addOn;               // 2 or 5 for the variants that carry an add-on, else 0
};

// The row of a code, or nullptr for a code the table leaves unassigned.
const QnSymbology* QnFindSymbology(int code);
// Every assigned row, in code order, ended by a row with code 0.
const QnSymbology* QnSymbologyTable();
