// The two binary records exchanged with the barcode encoder library and the thermal-printer
// drivers: the 144-byte parameter block and the 76-byte code-metrics record. Both are fixed byte
// for byte (little-endian, reserved bytes 0); the offsets are checked below at compile time.
#pragma once
#include "platform/foundation/WinTypes.h"

#include <cstddef>

#pragma pack(push, 1)

struct QnCodeBlock {
    WORD wSymbology;        // 0x00 symbology code (49 to 135)
    BYTE bDevice;           // 0x02 1: the printer's resident barcode, 0: drawn by the engine
    BYTE bReserved1;        // 0x03
    LONG lHeight;           // 0x04 height, device dots
    LONG lWidth;            // 0x08 width, device dots
    LONG lModuleX;          // 0x0C narrow bar / module width, device dots
    LONG lModuleY;          // 0x10 module height, device dots
    BYTE bRatio;            // 0x14 wide-to-narrow ratio in tenths (20 to 35)
    BYTE bReserved2[3];     // 0x15
    LONG lGap;              // 0x18
    LONG lSpaceAdjust;      // 0x1C space adjustment (not below -1)
    LONG lRotation;         // 0x20 tenths of a degree
    BYTE bCheck;            // 0x24 check mode (linear, 0 to 3) or security level (2D)
    BYTE bDataFormat;       // 0x25
    BYTE bHumanReadable;    // 0x26 human-readable mode
    BYTE bCheckInHR;        // 0x27 check character shown in the human-readable text
    BYTE bHRAlignment;      // 0x28 0 left, 1 centre, 2 right
    BYTE bReserved3[3];     // 0x29
    LONG lHRGap;            // 0x2C human-readable gap, device dots
    BYTE bColumns;          // 0x30
    BYTE bRows;             // 0x31
    BYTE bReserved4[2];     // 0x32
    LONG lOptions;          // 0x34 option word 1
    LONG lOption2;          // 0x38 option word 2
    WCHAR szFaceName[32];   // 0x3C the symbology's name, NUL-terminated, at most 31 characters
    LONG lExtentSize;       // 0x7C
    LONG lShape;            // 0x80 0 straight, other values circular shapes
    LONG lInnerRadius;      // 0x84 device dots
    LONG lBeginAngle;       // 0x88 degrees (0 to 359)
    LONG lAngle;            // 0x8C
};

struct QnCodeMetrics {
    WORD wSymbology;        // 0x00
    BYTE bDevice;           // 0x02
    BYTE bReserved1;        // 0x03
    LONG lHeight;           // 0x04 dots
    LONG lWidth;            // 0x08 dots
    LONG lModuleX;          // 0x0C dots
    LONG lModuleY;          // 0x10 dots
    BYTE bRatio;            // 0x14
    BYTE bReserved2[3];     // 0x15
    LONG lGap;              // 0x18
    LONG lSpaceAdjust;      // 0x1C
    BYTE bCheck;            // 0x20 check / security
    BYTE bDataFormat;       // 0x21
    BYTE bHumanReadable;    // 0x22
    BYTE bCheckInHR;        // 0x23
    BYTE bHRAlignment;      // 0x24
    BYTE bReserved3[3];     // 0x25
    LONG lHRGap;            // 0x28 dots
    BYTE bColumns;          // 0x2C
    BYTE bRows;             // 0x2D
    BYTE bReserved4[2];     // 0x2E
    LONG lOptions;          // 0x30 option word 1
    LONG lOption2;          // 0x34 option word 2
    LONG lExtentSize;       // 0x38
    LONG lShape;            // 0x3C
    LONG lInnerRadius;      // 0x40 dots
    LONG lBeginAngle;       // 0x44
    LONG lAngle;            // 0x48
};

#pragma pack(pop)

static_assert(sizeof(WCHAR) == 2);
static_assert(sizeof(QnCodeBlock) == 144);
static_assert(offsetof(QnCodeBlock, bDevice) == 0x02);
static_assert(offsetof(QnCodeBlock, lHeight) == 0x04);
static_assert(offsetof(QnCodeBlock, lWidth) == 0x08);
static_assert(offsetof(QnCodeBlock, lModuleX) == 0x0C);
static_assert(offsetof(QnCodeBlock, lModuleY) == 0x10);
static_assert(offsetof(QnCodeBlock, bRatio) == 0x14);
static_assert(offsetof(QnCodeBlock, lGap) == 0x18);
static_assert(offsetof(QnCodeBlock, lSpaceAdjust) == 0x1C);
static_assert(offsetof(QnCodeBlock, lRotation) == 0x20);
static_assert(offsetof(QnCodeBlock, bCheck) == 0x24);
static_assert(offsetof(QnCodeBlock, bDataFormat) == 0x25);
static_assert(offsetof(QnCodeBlock, bHumanReadable) == 0x26);
static_assert(offsetof(QnCodeBlock, bCheckInHR) == 0x27);
static_assert(offsetof(QnCodeBlock, bHRAlignment) == 0x28);
static_assert(offsetof(QnCodeBlock, lHRGap) == 0x2C);
static_assert(offsetof(QnCodeBlock, bColumns) == 0x30);
static_assert(offsetof(QnCodeBlock, bRows) == 0x31);
static_assert(offsetof(QnCodeBlock, lOptions) == 0x34);
static_assert(offsetof(QnCodeBlock, lOption2) == 0x38);
static_assert(offsetof(QnCodeBlock, szFaceName) == 0x3C);
static_assert(offsetof(QnCodeBlock, lExtentSize) == 0x7C);
static_assert(offsetof(QnCodeBlock, lShape) == 0x80);
static_assert(offsetof(QnCodeBlock, lInnerRadius) == 0x84);
static_assert(offsetof(QnCodeBlock, lBeginAngle) == 0x88);
static_assert(offsetof(QnCodeBlock, lAngle) == 0x8C);

static_assert(sizeof(QnCodeMetrics) == 76);
static_assert(offsetof(QnCodeMetrics, bDevice) == 0x02);
static_assert(offsetof(QnCodeMetrics, lHeight) == 0x04);
static_assert(offsetof(QnCodeMetrics, lWidth) == 0x08);
static_assert(offsetof(QnCodeMetrics, lModuleX) == 0x0C);
static_assert(offsetof(QnCodeMetrics, lModuleY) == 0x10);
static_assert(offsetof(QnCodeMetrics, bRatio) == 0x14);
static_assert(offsetof(QnCodeMetrics, lGap) == 0x18);
static_assert(offsetof(QnCodeMetrics, lSpaceAdjust) == 0x1C);
static_assert(offsetof(QnCodeMetrics, bCheck) == 0x20);
static_assert(offsetof(QnCodeMetrics, bDataFormat) == 0x21);
static_assert(offsetof(QnCodeMetrics, bHumanReadable) == 0x22);
static_assert(offsetof(QnCodeMetrics, bCheckInHR) == 0x23);
static_assert(offsetof(QnCodeMetrics, bHRAlignment) == 0x24);
static_assert(offsetof(QnCodeMetrics, lHRGap) == 0x28);
static_assert(offsetof(QnCodeMetrics, bColumns) == 0x2C);
static_assert(offsetof(QnCodeMetrics, bRows) == 0x2D);
static_assert(offsetof(QnCodeMetrics, lOptions) == 0x30);
static_assert(offsetof(QnCodeMetrics, lOption2) == 0x34);
static_assert(offsetof(QnCodeMetrics, lExtentSize) == 0x38);
static_assert(offsetof(QnCodeMetrics, lShape) == 0x3C);
static_assert(offsetof(QnCodeMetrics, lInnerRadius) == 0x40);
static_assert(offsetof(QnCodeMetrics, lBeginAngle) == 0x44);
static_assert(offsetof(QnCodeMetrics, lAngle) == 0x48);
