/*
 * krv_driver.h - the interface between the marlou label engine and a thermal-printer driver.
 *
 * A driver is an ELF shared library installed as <DevicesPath>/<name>.prn. It exports the 49
 * D_ entry points declared below with C linkage; 43 are required, and the engine refuses a
 * library that lacks any of them. The six marked OPTIONAL (D_SetPFAppEvent, D_SetPFAppEventMT,
 * D_RFIDGetNames, D_RFIDGetObject, D_RFIDUpdateInterface, D_GetLastError) may be left out.
 * This header is all a driver needs; it depends on nothing but the C standard headers.
 *
 * The driver context is a 32-bit value that D_EnableDriver answers for one printer (model and
 * port); 0 means failure. Every other entry point except D_GetLastError takes it first. Two
 * calls are made with context 0 before a connection exists: D_Escape(0, KRV_ESC_SETTINGS_FOLDER,
 * ...) and D_GetDevMode. The engine opens a connection in this order:
 *   1. D_Escape(0, 0x2064, 0, <folder of the engine settings file>, 0)
 *   2. D_GetDevMode(0, NULL, NULL, NULL, NULL) for the size, then D_GetDevMode(0, block, model,
 *      port, <user settings file>)
 *   3. ctx = D_EnableDriver(devmode, caps, model, port, info_dc)
 *   4. D_SetPFMessageBox(ctx, message_box, main_window)
 *   5. D_SetPFAppEventMT(ctx, ...) when exported, else D_SetPFAppEvent(ctx, ...) when exported
 *   6. D_Escape(ctx, 0x201C, 0, <printer name>, 0)
 *   7. D_EnumFonts and D_EnumCodes
 * and closes it with D_Disable(ctx).
 *
 * Texts are 8-bit in the engine's ANSI code page (Windows-1252 unless configured), NUL
 * terminated; counts are in bytes. Records are little-endian with the layouts asserted below.
 * A driver that takes UTF-8 says so when asked: once a connection is open, the engine sends
 * D_Escape(ctx, KRV_ESC_TEXT_CODE_PAGE, 65001, NULL, 0), and a positive answer makes the texts
 * and barcode data of labels (D_GetTextExt, D_TextOut, D_GetCodeExt, D_CodeOut, D_IsValidData,
 * D_GetHumanFont) UTF-8 on that connection, their counts in bytes of UTF-8. A driver that does
 * not know the command answers 0 (or a negative error) and keeps the ANSI code page. Names
 * (faces, models, ports, symbologies) and the texts of the other commands stay in the ANSI code
 * page, except the output file of D_StartDoc (KRV_DOCINFOA.lpszOutput): a path the driver
 * opens as it is, in the file system's encoding (UTF-8).
 *
 * Before a job, for every barcode the driver draws itself (a symbology it enumerated) that shows
 * a counter, the engine asks D_Escape(ctx, KRV_ESC_CODE_NOT_COUNTABLE, 0, NULL, <const
 * KRV_CODERECORD*>) with the barcode's code record (as D_SelectCode gets it; the selected code
 * does not change). A positive answer says the printer cannot step a counter in that barcode
 * (its field writes other characters than the data, so a serial-number mask would change the
 * wrong ones): the engine then draws every label of the job itself. 0 or a negative answer, and
 * the 0 of a driver that does not know the command, leave the counting to the printer as the
 * rest of the job allows.
 *
 * Values that were pointers in a 32-bit slot on the original platform are full-width here:
 *   - the fourth value of D_Escape and the callback value of the enumerations are intptr_t
 *     (a number or the address of a buffer, as the command says);
 *   - window, font and device-context handles are opaque void* that the driver must not
 *     dereference (the engine passes NULL where it has none);
 *   - DOCINFOA holds native pointers; its cbSize is sizeof(KRV_DOCINFOA) of the build.
 * All other fields and results are fixed-width 32-bit or narrower.
 *
 * After a document call that failed (D_StartDoc, D_StartMultiplePage, D_EndPage, D_EndDoc, ...
 * answered a negative number), the engine asks D_Escape(ctx, KRV_ESC_LAST_FAILURE, size, NULL,
 * <char buffer of size bytes, room for a path and more>) and writes the reason a driver puts
 * there (NUL terminated, in the ANSI code page: a port that refused the connection, a folder that
 * does not exist) to its trace log; the document's output file, where the reason repeats its
 * name, keeps the bytes lpszOutput gave it. A driver without a reason, or that does not know the
 * command, answers 0.
 *
 * Entry points are called from the engine's one thread. A driver may call the application-
 * event callback given to D_SetPFAppEventMT from a thread of its own: the engine answers it on
 * its own thread and the calling thread waits (for a bounded time) for the answer.
 */
#ifndef MARLO_KRV_DRIVER_H
#define MARLO_KRV_DRIVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define KRV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KRV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if defined(__GNUC__)
#define KRV_EXPORT __attribute__((visibility("default")))
#else
#define KRV_EXPORT
#endif

typedef uint32_t KRV_CONTEXT;

/* ---- basic records ---------------------------------------------------------------------- */

typedef struct KRV_POINT {
    int32_t x;
    int32_t y;
} KRV_POINT;
KRV_STATIC_ASSERT(sizeof(KRV_POINT) == 8, "KRV_POINT is 8 bytes");

typedef struct KRV_SIZE {
    int32_t cx;
    int32_t cy;
} KRV_SIZE;
KRV_STATIC_ASSERT(sizeof(KRV_SIZE) == 8, "KRV_SIZE is 8 bytes");

/* Colours are 0x00BBGGRR. */
typedef uint32_t KRV_COLORREF;

typedef struct KRV_LOGPEN {
    uint32_t lopnStyle;
    KRV_POINT lopnWidth;
    KRV_COLORREF lopnColor;
} KRV_LOGPEN;
KRV_STATIC_ASSERT(sizeof(KRV_LOGPEN) == 16, "KRV_LOGPEN is 16 bytes");

typedef struct KRV_LOGBRUSH {
    uint32_t lbStyle;
    KRV_COLORREF lbColor;
    uint32_t lbHatch;
} KRV_LOGBRUSH;
KRV_STATIC_ASSERT(sizeof(KRV_LOGBRUSH) == 12, "KRV_LOGBRUSH is 12 bytes");

#define KRV_LF_FACESIZE 32
typedef struct KRV_LOGFONTA {
    int32_t lfHeight;
    int32_t lfWidth;
    int32_t lfEscapement;  /* tenths of a degree, counter-clockwise */
    int32_t lfOrientation;
    int32_t lfWeight;
    uint8_t lfItalic;
    uint8_t lfUnderline;
    uint8_t lfStrikeOut;
    uint8_t lfCharSet;
    uint8_t lfOutPrecision;
    uint8_t lfClipPrecision;
    uint8_t lfQuality;
    uint8_t lfPitchAndFamily;
    char lfFaceName[KRV_LF_FACESIZE];
} KRV_LOGFONTA;
KRV_STATIC_ASSERT(sizeof(KRV_LOGFONTA) == 60, "KRV_LOGFONTA is 60 bytes");
KRV_STATIC_ASSERT(offsetof(KRV_LOGFONTA, lfItalic) == 20, "lfItalic at 20");
KRV_STATIC_ASSERT(offsetof(KRV_LOGFONTA, lfFaceName) == 28, "lfFaceName at 28");

typedef struct KRV_TEXTMETRICA {
    int32_t tmHeight;
    int32_t tmAscent;
    int32_t tmDescent;
    int32_t tmInternalLeading;
    int32_t tmExternalLeading;
    int32_t tmAveCharWidth;
    int32_t tmMaxCharWidth;
    int32_t tmWeight;
    int32_t tmOverhang;
    int32_t tmDigitizedAspectX;
    int32_t tmDigitizedAspectY;
    uint8_t tmFirstChar;
    uint8_t tmLastChar;
    uint8_t tmDefaultChar;
    uint8_t tmBreakChar;
    uint8_t tmItalic;
    uint8_t tmUnderlined;
    uint8_t tmStruckOut;
    uint8_t tmPitchAndFamily;
    uint8_t tmCharSet;
} KRV_TEXTMETRICA;
KRV_STATIC_ASSERT(sizeof(KRV_TEXTMETRICA) == 56, "KRV_TEXTMETRICA is 56 bytes");
KRV_STATIC_ASSERT(offsetof(KRV_TEXTMETRICA, tmFirstChar) == 44, "tmFirstChar at 44");
KRV_STATIC_ASSERT(offsetof(KRV_TEXTMETRICA, tmCharSet) == 52, "tmCharSet at 52");

/* The text metrics of an enumerated font: a KRV_TEXTMETRICA followed by four more values. */
typedef struct KRV_NEWTEXTMETRICA {
    KRV_TEXTMETRICA tm;
    uint32_t ntmFlags;
    uint32_t ntmSizeEM;
    uint32_t ntmCellHeight;
    uint32_t ntmAvgWidth;
} KRV_NEWTEXTMETRICA;
KRV_STATIC_ASSERT(sizeof(KRV_NEWTEXTMETRICA) == 72, "KRV_NEWTEXTMETRICA is 72 bytes");
KRV_STATIC_ASSERT(offsetof(KRV_NEWTEXTMETRICA, ntmFlags) == 56, "ntmFlags at 56");

typedef struct KRV_FONTSIGNATURE {
    uint32_t fsUsb[4];
    uint32_t fsCsb[2];
} KRV_FONTSIGNATURE;

typedef struct KRV_NEWTEXTMETRICEXA {
    KRV_NEWTEXTMETRICA ntmTm;
    KRV_FONTSIGNATURE ntmFontSig;
} KRV_NEWTEXTMETRICEXA;
KRV_STATIC_ASSERT(sizeof(KRV_NEWTEXTMETRICEXA) == 96, "KRV_NEWTEXTMETRICEXA is 96 bytes");

#define KRV_LF_FULLFACESIZE 64
typedef struct KRV_ENUMLOGFONTEXA {
    KRV_LOGFONTA elfLogFont;
    char elfFullName[KRV_LF_FULLFACESIZE];
    char elfStyle[KRV_LF_FACESIZE];
    char elfScript[KRV_LF_FACESIZE];
} KRV_ENUMLOGFONTEXA;
KRV_STATIC_ASSERT(sizeof(KRV_ENUMLOGFONTEXA) == 188, "KRV_ENUMLOGFONTEXA is 188 bytes");
KRV_STATIC_ASSERT(offsetof(KRV_ENUMLOGFONTEXA, elfStyle) == 124, "elfStyle at 124");

/* Font types handed to the font enumeration callback. */
#define KRV_RASTER_FONTTYPE 0x0001
#define KRV_DEVICE_FONTTYPE 0x0002
#define KRV_TRUETYPE_FONTTYPE 0x0004

typedef struct KRV_DOCINFOA {
    int32_t cbSize; /* sizeof(KRV_DOCINFOA) */
    const char* lpszDocName;
    const char* lpszOutput;   /* an output file (a path in the file system's UTF-8), or NULL for the port */
    const char* lpszDatatype;
    uint32_t fwType;
} KRV_DOCINFOA;
#if UINTPTR_MAX == 0xFFFFFFFFu
KRV_STATIC_ASSERT(sizeof(KRV_DOCINFOA) == 20, "KRV_DOCINFOA is 20 bytes on 32-bit");
#else
KRV_STATIC_ASSERT(sizeof(KRV_DOCINFOA) == 40, "KRV_DOCINFOA is 40 bytes on 64-bit");
KRV_STATIC_ASSERT(offsetof(KRV_DOCINFOA, lpszDocName) == 8, "lpszDocName at 8");
KRV_STATIC_ASSERT(offsetof(KRV_DOCINFOA, fwType) == 32, "fwType at 32");
#endif

/* The device mode: 148 standard bytes (packed), then dmDriverExtra bytes private to the driver.
 * The whole block is dmSize + dmDriverExtra bytes; D_GetDevMode with no block answers that. */
#define KRV_CCHDEVICENAME 32
#define KRV_CCHFORMNAME 32
#pragma pack(push, 1)
typedef struct KRV_DEVMODEA {
    char dmDeviceName[KRV_CCHDEVICENAME];
    uint16_t dmSpecVersion;
    uint16_t dmDriverVersion;
    uint16_t dmSize; /* 148 */
    uint16_t dmDriverExtra;
    uint32_t dmFields;
    int16_t dmOrientation;  /* 1 portrait, 2 landscape */
    int16_t dmPaperSize;    /* 256: user size from dmPaperLength/dmPaperWidth */
    int16_t dmPaperLength;  /* tenths of a millimetre */
    int16_t dmPaperWidth;   /* tenths of a millimetre */
    int16_t dmScale;
    int16_t dmCopies;
    int16_t dmDefaultSource;
    int16_t dmPrintQuality; /* dots per inch across when positive */
    int16_t dmColor;
    int16_t dmDuplex;
    int16_t dmYResolution;  /* dots per inch down */
    int16_t dmTTOption;
    int16_t dmCollate;
    char dmFormName[KRV_CCHFORMNAME];
    uint16_t dmLogPixels;
    uint32_t dmBitsPerPel;
    uint32_t dmPelsWidth;
    uint32_t dmPelsHeight;
    uint32_t dmDisplayFlags;
    uint32_t dmDisplayFrequency;
    uint32_t dmICMMethod;
    uint32_t dmICMIntent;
    uint32_t dmMediaType;
    uint32_t dmDitherType;
    uint32_t dmReserved1;
    uint32_t dmReserved2;
} KRV_DEVMODEA;
#pragma pack(pop)
KRV_STATIC_ASSERT(sizeof(KRV_DEVMODEA) == 148, "KRV_DEVMODEA is 148 bytes");
KRV_STATIC_ASSERT(offsetof(KRV_DEVMODEA, dmSize) == 36, "dmSize at 36");
KRV_STATIC_ASSERT(offsetof(KRV_DEVMODEA, dmFields) == 40, "dmFields at 40");
KRV_STATIC_ASSERT(offsetof(KRV_DEVMODEA, dmCopies) == 54, "dmCopies at 54");
KRV_STATIC_ASSERT(offsetof(KRV_DEVMODEA, dmFormName) == 70, "dmFormName at 70");
KRV_STATIC_ASSERT(offsetof(KRV_DEVMODEA, dmLogPixels) == 102, "dmLogPixels at 102");
KRV_STATIC_ASSERT(offsetof(KRV_DEVMODEA, dmBitsPerPel) == 104, "dmBitsPerPel at 104");

/* The private part of a thermal printer's device mode: a driver that gives its device mode at
 * least KRV_DM_PRIVATE_END - 148 private bytes starting with KRV_DM_SIGNATURE receives there, at
 * each page start, the run the engine hands it to repeat and the label stock (32-bit, little
 * endian; lengths in tenths of a millimetre). Bytes from KRV_DM_PRIVATE_END on are the driver's. */
#define KRV_DM_SIGNATURE      0x7E40 /* 16-bit, at byte 148 (0x7E41 is also taken) */
#define KRV_DM_PAGE_COPIES    156 /* copies of each page the driver makes */
#define KRV_DM_QUANTITY       160 /* labels of the run (with their label copies) */
#define KRV_DM_TOTAL          164
#define KRV_DM_LABEL_COPIES   168 /* copies of each label (the replicates of a printer's counter) */
#define KRV_DM_CUT_INTERVAL   172
#define KRV_DM_SUPPORT_TYPE   180
#define KRV_DM_VARIATION      316 /* bit 0: the engine drew every label; the driver repeats pages only */
#define KRV_DM_LABEL_WIDTH    328
#define KRV_DM_LABEL_HEIGHT   332
#define KRV_DM_CORNER         336
#define KRV_DM_ROWS           340
#define KRV_DM_COLUMNS        344
#define KRV_DM_MARGIN_LEFT    348
#define KRV_DM_MARGIN_TOP     352
#define KRV_DM_GAP_X          356
#define KRV_DM_GAP_Y          360
#define KRV_DM_PAGE_HEIGHT    364
#define KRV_DM_PAGE_WIDTH     368
#define KRV_DM_PRIVATE_END    372

/* ---- the capability record (168 bytes), filled by D_EnableDriver and D_ResetDriver ------- */
/* caps[i] holds the device capability of index 2 * (i + 1) (technology 2, size in mm 4 and 6,
 * size in dots 8 and 10, bits per pixel 12, planes 14, ...), at byte offset 2 * (i + 1). */
typedef struct KRV_CAPABILITIES {
    uint16_t version;
    int16_t caps[22];
    uint16_t styleLength;
    int32_t mappingPoints[10][2];
    int16_t dpiX; /* dots per inch across */
    int16_t dpiY; /* dots per inch down */
    uint8_t reserved1[12];
    int16_t paletteSize;
    int16_t paletteReserved;
    int16_t colourResolution;
    uint8_t reserved2[4];
    int16_t barcodeModule; /* read by the engine's barcode geometry; the driver's own unit */
    uint8_t reserved3[8];
    uint32_t flags; /* KRV_CAPF_* */
} KRV_CAPABILITIES;
KRV_STATIC_ASSERT(sizeof(KRV_CAPABILITIES) == 168, "KRV_CAPABILITIES is 168 bytes");
KRV_STATIC_ASSERT(offsetof(KRV_CAPABILITIES, caps) == 2, "caps at 2");
KRV_STATIC_ASSERT(offsetof(KRV_CAPABILITIES, mappingPoints) == 48, "mappingPoints at 48");
KRV_STATIC_ASSERT(offsetof(KRV_CAPABILITIES, dpiX) == 128, "dpiX at 128");
KRV_STATIC_ASSERT(offsetof(KRV_CAPABILITIES, paletteSize) == 144, "paletteSize at 144");
KRV_STATIC_ASSERT(offsetof(KRV_CAPABILITIES, barcodeModule) == 154, "barcodeModule at 154");
KRV_STATIC_ASSERT(offsetof(KRV_CAPABILITIES, flags) == 164, "flags at 164");

/* Capability flags: what the printer repeats and counts by itself. A clear bit makes the engine
 * draw every label of a job that needs that feature. */
#define KRV_CAPF_LINKED0_NO        0x0001u
#define KRV_CAPF_LINKED1_NO        0x0002u
#define KRV_CAPF_BASE36_COUNTERS   0x0004u
#define KRV_CAPF_BASE16_COUNTERS   0x0010u
#define KRV_CAPF_LINKED_COLUMNS    0x0020u
#define KRV_CAPF_REPEATS_DIFFER    0x0040u
#define KRV_CAPF_PREFIXES          0x0080u
#define KRV_CAPF_SUFFIXES          0x0100u
#define KRV_CAPF_LABELS_PER_PAGE   0x0200u
#define KRV_CAPF_PADDING           0x0800u
#define KRV_CAPF_BASE26_COUNTERS   0x1000u

/* ---- barcode records ---------------------------------------------------------------------- */

/* A symbology: handed to D_SelectCode and to the D_EnumCodes callback (96 bytes). */
typedef struct KRV_CODERECORD {
    uint8_t symbology;
    uint8_t variant;
    uint8_t reserved[2];
    uint8_t parameters[56]; /* the engine's barcode parameters, bytes 4-59 of its own block */
    char name[32];          /* ANSI, NUL terminated */
    uint32_t value;
} KRV_CODERECORD;
KRV_STATIC_ASSERT(sizeof(KRV_CODERECORD) == 96, "KRV_CODERECORD is 96 bytes");
KRV_STATIC_ASSERT(offsetof(KRV_CODERECORD, name) == 60, "name at 60");
KRV_STATIC_ASSERT(offsetof(KRV_CODERECORD, value) == 92, "value at 92");

/* The measures of a symbology: exchanged with D_GetCodeMetrics, handed to the D_EnumCodes
 * callback (60 bytes). */
typedef struct KRV_CODEMETRICS {
    uint8_t symbology;
    uint8_t variant;
    uint8_t reserved[2];
    uint8_t metrics[56];
} KRV_CODEMETRICS;
KRV_STATIC_ASSERT(sizeof(KRV_CODEMETRICS) == 60, "KRV_CODEMETRICS is 60 bytes");

/* The description of a variable handed to D_SetVarInfo (kind in its first 16 bits). */
#define KRV_VARIABLE_RECORD_SIZE 10008
/* Its fields (ANSI texts end with a zero byte): */
#define KRV_VAR_KIND          0    /* 16-bit: 4 form/free/database, 1 counter, 0x100 lookup, 2 date, 0x20 formula */
#define KRV_VAR_MAX_LENGTH    4    /* 32-bit */
#define KRV_VAR_USES_COUNTER  8    /* 32-bit, 1 when the value steps from label to label */
#define KRV_VAR_NAME          12   /* 1024 bytes */
#define KRV_VAR_VALUE         1036 /* 1024 bytes: the value of the label drawn */
#define KRV_VAR_PREFIX        2060 /* 1024 bytes */
#define KRV_VAR_SUFFIX        3084 /* 1024 bytes */
#define KRV_VAR_INCREMENT     7188 /* 256 bytes, "+1" */
#define KRV_VAR_BASE          7444 /* one letter: B 2, O 8, D 10, H 16, A 26, N 36, C custom */
#define KRV_VAR_PAD_CHAR      7701
#define KRV_VAR_REPEAT        7702 /* 256 bytes, decimal */
#define KRV_VAR_RESET         7958 /* 1024 bytes */
#define KRV_VAR_MAX           8982 /* 1024 bytes */

/* ---- D_Escape command codes --------------------------------------------------------------- */
#define KRV_ESC_GET_OFFSET          13      /* value: KRV_POINT* receiving the printing offset */
#define KRV_ESC_LABEL_RUN           0x2001  /* number -1 asks (0: no hint wanted); then, at the start of each pass, 1 the labels keep one layout, 0 it varies */
#define KRV_ESC_RAW                 0x2008  /* text: raw data, number its length; value: KRV_DOCINFOA* */
#define KRV_ESC_FORMAT_CHANGED      0x2009
#define KRV_ESC_ANCHOR              0x200B  /* number: anchor-point code of the next output */
#define KRV_ESC_COUNTER_START       0x200D  /* number: base; value: char[256] for the start value */
#define KRV_ESC_SHARED_TIMEOUT      0x200E
#define KRV_ESC_ANNOUNCE_GRAPHIC    0x2012  /* number: 0 image, 1 text as picture, 2 engine barcode */
#define KRV_ESC_OFFSET_X            0x2013
#define KRV_ESC_OFFSET_Y            0x2014
#define KRV_ESC_OUTPUT_PRINTER      0x2015
#define KRV_ESC_PRINTER_NAME        0x201C
#define KRV_ESC_RFID_TAG_TYPE       0x201E
#define KRV_ESC_DC_MADE             0x2020
#define KRV_ESC_TEXT_ALIGNMENT      0x2023
#define KRV_ESC_JOB_END             0x2028
#define KRV_ESC_ANNOUNCE_OBJECTS    0x2029
#define KRV_ESC_OBJECT              0x202A
#define KRV_ESC_BATCH_COPIES        0x202B
#define KRV_ESC_SETTINGS_FOLDER     0x2064
#define KRV_ESC_TEXT_CODE_PAGE      0x2030  /* number: code page of label texts to come (65001); positive: taken */
#define KRV_ESC_CODE_NOT_COUNTABLE  0x2031  /* value: const KRV_CODERECORD*; positive: the printer cannot step a counter in that barcode */
#define KRV_ESC_LAST_FAILURE        0x2032  /* value: char* buffer, number its size; positive: the driver wrote why its last call on the connection failed */

/* D_DevCaps capability numbers and their buffers. */
#define KRV_DC_PAPERS      2   /* uint16_t codes */
#define KRV_DC_PAPERSIZE   3   /* KRV_POINT per paper, tenths of a millimetre */
#define KRV_DC_MINEXTENT   4   /* one KRV_POINT */
#define KRV_DC_MAXEXTENT   5   /* one KRV_POINT */
#define KRV_DC_PAPERNAMES  16  /* char[64] per paper */

/* D_Output figure styles. */
#define KRV_OUT_RECTANGLE  6
#define KRV_OUT_ELLIPSE    7
#define KRV_OUT_POLYLINE   8
#define KRV_OUT_POLYGON    9
#define KRV_OUT_ROUNDRECT  72

/* ---- callbacks the engine hands to the driver --------------------------------------------- */
typedef int32_t (*KRV_FONTENUMPROC)(const KRV_ENUMLOGFONTEXA* font, const KRV_NEWTEXTMETRICEXA* metrics,
                                    uint32_t fontType, intptr_t value);
typedef int32_t (*KRV_CODEENUMPROC)(const KRV_CODERECORD* code, const KRV_CODEMETRICS* metrics, uint32_t type,
                                    intptr_t value);
/* Answers 0 and shows nothing. */
typedef int32_t (*KRV_MESSAGEBOXPROC)(int32_t a, int32_t b, int32_t c);
/* buttons: low four bits 0 OK, 1 OK/Cancel, 2 Abort/Retry/Ignore, 3 Yes/No/Cancel, 4 Yes/No,
 * 5 Retry/Cancel. Answers 1 OK, 2 Cancel, 3 Abort, 4 Retry, 6 Yes, 7 No. The engine reads
 * neither a nor b. */
typedef int32_t (*KRV_APPEVENTPROC)(intptr_t a, intptr_t b, uint32_t buttons, int32_t code);
typedef int32_t (*KRV_APPEVENTMTPROC)(intptr_t a, intptr_t b, uint32_t buttons, int32_t code, KRV_CONTEXT context);
/* Answers non-zero to go on, 0 to abort the job. */
typedef int32_t (*KRV_ABORTPROC)(void* dc, int32_t code);

/* ---- the entry points --------------------------------------------------------------------- */
KRV_EXPORT int32_t D_Disable(KRV_CONTEXT ctx);
KRV_EXPORT int32_t D_SetCountry(KRV_CONTEXT ctx, int32_t language, int32_t value, void* dialogFont);
KRV_EXPORT int32_t D_ResetDriver(KRV_CONTEXT ctx, KRV_DEVMODEA* devmode, KRV_CAPABILITIES* caps);
/* With devmode NULL: the size of the whole block in bytes (0 = failure). */
KRV_EXPORT int32_t D_GetDevMode(KRV_CONTEXT ctx, KRV_DEVMODEA* devmode, const char* model, const char* port,
                                const char* profile);
KRV_EXPORT int32_t D_RealizeDM(KRV_CONTEXT ctx, const KRV_DEVMODEA* in, KRV_DEVMODEA* out, const char* model);
KRV_EXPORT int32_t D_SaveDM(KRV_CONTEXT ctx, const KRV_DEVMODEA* devmode, const char* model, const char* port,
                            const char* path);
/* With out NULL: how many items there are. Never writes more items than that first answer. */
KRV_EXPORT int32_t D_DevCaps(KRV_CONTEXT ctx, const char* model, const char* port, uint16_t capability, void* out,
                             const KRV_DEVMODEA* devmode);
/* Extents: low 16 bits width, high 16 bits height, both signed. */
KRV_EXPORT int32_t D_GetTextExt(KRV_CONTEXT ctx, const char* text, int32_t count);
KRV_EXPORT int32_t D_GetTextMetrics(KRV_CONTEXT ctx, KRV_TEXTMETRICA* metrics);
KRV_EXPORT int32_t D_GetTextFace(KRV_CONTEXT ctx, int32_t size, char* face);
KRV_EXPORT int32_t D_TextOut(KRV_CONTEXT ctx, const KRV_POINT* at, const char* text, int32_t count,
                             KRV_COLORREF textColour, int32_t backgroundMode, KRV_COLORREF backgroundColour);
KRV_EXPORT int32_t D_EnumFonts(KRV_CONTEXT ctx, const char* face, KRV_FONTENUMPROC callback, intptr_t value);
/* Negative = failure. */
KRV_EXPORT int32_t D_SelectFont(KRV_CONTEXT ctx, const KRV_LOGFONTA* font);
KRV_EXPORT int32_t D_SELECTBRUSH(KRV_CONTEXT ctx, const KRV_LOGBRUSH* brush);
KRV_EXPORT int32_t D_SELECTPEN(KRV_CONTEXT ctx, const KRV_LOGPEN* pen);
KRV_EXPORT int32_t D_SelectPalette(KRV_CONTEXT ctx, void* palette); /* not called by the engine */
KRV_EXPORT int32_t D_PatBlt(KRV_CONTEXT ctx, const KRV_POINT* origin, const KRV_POINT* extent, uint32_t rop);
KRV_EXPORT int32_t D_Output(KRV_CONTEXT ctx, int32_t style, int32_t count, const KRV_POINT* points, int32_t rop);
/* dib: a packed device-independent bitmap (BITMAPINFOHEADER, palette, rows), or NULL. */
KRV_EXPORT int32_t D_PrintDIB(KRV_CONTEXT ctx, const KRV_POINT* at, const KRV_SIZE* size, const void* dib,
                              uint32_t rop);
KRV_EXPORT int32_t D_EnumCodes(KRV_CONTEXT ctx, const char* name, KRV_CODEENUMPROC callback, intptr_t value);
KRV_EXPORT int32_t D_SelectCode(KRV_CONTEXT ctx, const KRV_CODERECORD* code);
KRV_EXPORT int32_t D_GetCodeExt(KRV_CONTEXT ctx, const char* data, int32_t length);
KRV_EXPORT int32_t D_GetHumanFont(KRV_CONTEXT ctx, KRV_LOGFONTA* font, const char* data);
KRV_EXPORT int32_t D_GetCodeMetrics(KRV_CONTEXT ctx, KRV_CODEMETRICS* metrics);
KRV_EXPORT int32_t D_GetCodeFace(KRV_CONTEXT ctx, int32_t size, char* face);
KRV_EXPORT int32_t D_CodeOut(KRV_CONTEXT ctx, const KRV_POINT* at, const char* data, int32_t length,
                             KRV_COLORREF foreColour, int32_t backgroundMode, KRV_COLORREF backgroundColour);
KRV_EXPORT int32_t D_IsValidData(KRV_CONTEXT ctx, const char* data);
/* value: a number or the address of a buffer, as the command says (KRV_ESC_*). */
KRV_EXPORT int32_t D_Escape(KRV_CONTEXT ctx, int32_t code, int32_t number, const char* text, intptr_t value);
/* Negative = failure, for the five document and page calls. */
KRV_EXPORT int32_t D_StartDoc(KRV_CONTEXT ctx, const KRV_DOCINFOA* doc);
KRV_EXPORT int32_t D_EndDoc(KRV_CONTEXT ctx);
KRV_EXPORT int32_t D_StartMultiplePage(KRV_CONTEXT ctx);
KRV_EXPORT int32_t D_EndMultiplePage(KRV_CONTEXT ctx);
KRV_EXPORT int32_t D_AbortDoc(KRV_CONTEXT ctx);
KRV_EXPORT int32_t D_SetAbortProc(KRV_CONTEXT ctx, KRV_ABORTPROC proc);
KRV_EXPORT int32_t D_SetupDlg(KRV_CONTEXT ctx, void* parentWindow); /* not called by the engine */
KRV_EXPORT int32_t D_SetVarInfo(KRV_CONTEXT ctx, int32_t kind, int32_t zero, const void* record);
KRV_EXPORT int32_t D_GetDrvCaps(KRV_CONTEXT ctx, int32_t group, int32_t index);
KRV_EXPORT int32_t D_CheckFormat(KRV_CONTEXT ctx, const KRV_DEVMODEA* devmode); /* not called by the engine */
KRV_EXPORT int32_t D_SetParentWindow(KRV_CONTEXT ctx, void* window);
KRV_EXPORT int32_t D_SetPFMessageBox(KRV_CONTEXT ctx, KRV_MESSAGEBOXPROC callback, void* mainWindow);
KRV_EXPORT int32_t D_SetPFAppEvent(KRV_CONTEXT ctx, KRV_APPEVENTPROC callback, void* mainWindow);     /* OPTIONAL */
KRV_EXPORT int32_t D_SetPFAppEventMT(KRV_CONTEXT ctx, KRV_APPEVENTMTPROC callback, void* mainWindow); /* OPTIONAL */
/* ---- RFID tag encoders (OPTIONAL) ----------------------------------------------------------
 * A driver that encodes RFID tags hands out tag objects: one per label, made for a tag type. The
 * engine reaches a tag object, its blocks and its numbered items through one call, invoke, with
 * a member number, a kind and values; the tag object calls back into the engine through the sink
 * the engine connects (advise). Objects are reference counted: every object the driver hands out
 * (by D_RFIDGetObject or as a result value) carries one reference for the engine.
 *
 * Member numbers the engine uses. On a tag: 2 get type, 4 get block count, 5 method block(index
 * from 0) -> object, 8 method item(number) -> object, 18 method variable renamed(old, new; new
 * empty: deleted), 20 put units (1 inch, 0 metric), 31 method page(1 started, 0 ending). On a
 * block: 3 get capacity in characters, 4 put data format, 5 get/put flag word, 6 put data source
 * (a variable's name), 7 put fixed value, 8 put retries. On an item: 3 put value, 9 put second
 * value.
 *
 * Stored tags: 10 method save(stream, mode) on a tag, where the stream arrives as an empty value;
 * with mode 1 the answer is the tag's stored form (KRV_RFV_BYTES), which the engine writes into
 * the label file. D_RFIDGetObject given such bytes makes the tag again (NULL for bytes that are
 * not one of the driver's stored forms). */
#define KRV_RFV_EMPTY  0
#define KRV_RFV_I4     3
#define KRV_RFV_TEXT   8  /* ANSI, NUL terminated */
#define KRV_RFV_OBJECT 9
#define KRV_RFV_BYTES  17 /* text points at i4 bytes (no terminator); a result: valid until the
                             next call on the same object */
typedef struct KRV_RFID_OBJECT KRV_RFID_OBJECT;
typedef struct KRV_RFID_VALUE {
    int32_t type;           /* KRV_RFV_* */
    int32_t i4;
    const char* text;       /* KRV_RFV_TEXT: valid during the call (a result: until the next call
                               on the same object) */
    KRV_RFID_OBJECT* object; /* KRV_RFV_OBJECT: a result carries one reference for the caller */
} KRV_RFID_VALUE;

#define KRV_RFID_METHOD 1
#define KRV_RFID_GET    2
#define KRV_RFID_PUT    4

/* Results of invoke and of the sink's calls. */
#define KRV_RFID_OK           0
#define KRV_RFID_NO_MEMBER    (-1) /* no such member or kind */
#define KRV_RFID_BAD_VALUE    (-2) /* a value of the wrong type, or out of range */

/* The engine's sink. Each call answers a text into out (at most outSize bytes with the NUL) or
 * a truth value. A format handed to the engine is data: the engine fills only the conversions
 * that fit its values in order and prints every other character of it as it is. */
typedef struct KRV_RFID_SINK {
    void* context;
    /* 1: the description of a data source (a variable: its position from 0, or its name). */
    int32_t (*getDataSourceDesc)(void* context, const KRV_RFID_VALUE* source, const char* format, char* out,
                                 int32_t outSize);
    /* 2: the value of a data source by name, for the label being printed; 1 found, 0 not. */
    int32_t (*getDataSourceValue)(void* context, const KRV_RFID_VALUE* source, char* out, int32_t outSize);
    /* 3: system information of a kind (0: language, units and number formats). */
    int32_t (*getSystemInfo)(void* context, int32_t kind, const char* format, char* out, int32_t outSize);
    /* 4: a new value for a data source; 1 taken, 0 not. */
    int32_t (*setDataSourceValue)(void* context, const KRV_RFID_VALUE* source, const KRV_RFID_VALUE* value);
    /* 5: an error of the encoder; answers 0. */
    int32_t (*setError)(void* context, int32_t code, const KRV_RFID_VALUE* detail);
} KRV_RFID_SINK;

typedef struct KRV_RFID_OBJECT_VTBL {
    uint32_t size; /* sizeof(KRV_RFID_OBJECT_VTBL) */
    void (*addRef)(KRV_RFID_OBJECT* self);
    void (*release)(KRV_RFID_OBJECT* self);
    /* argv[0] is the first value; result may be NULL. KRV_RFID_OK or a negative KRV_RFID_*. */
    int32_t (*invoke)(KRV_RFID_OBJECT* self, int32_t member, int32_t kind, int32_t argc, const KRV_RFID_VALUE* argv,
                      KRV_RFID_VALUE* result);
    /* Connects the sink (copied; NULL disconnects). Tags only; blocks and items answer
     * KRV_RFID_NO_MEMBER. */
    int32_t (*advise)(KRV_RFID_OBJECT* self, const KRV_RFID_SINK* sink);
} KRV_RFID_OBJECT_VTBL;
struct KRV_RFID_OBJECT {
    const KRV_RFID_OBJECT_VTBL* vtbl;
};

/* The tag types as "name=type;name=type" (ANSI) into names (at most size bytes with the NUL);
 * the length of the whole list without the NUL, 0 for none. */
KRV_EXPORT int32_t D_RFIDGetNames(KRV_CONTEXT ctx, char* names, int32_t size);
/* A new tag object for the type in tag (KRV_RFV_I4), or one made again from a stored form
 * (KRV_RFV_BYTES); NULL when the type is unknown or the bytes are not a stored form. */
KRV_EXPORT KRV_RFID_OBJECT* D_RFIDGetObject(KRV_CONTEXT ctx, const KRV_RFID_VALUE* tag);
/* Two values the driver gives meaning to; passed through. */
KRV_EXPORT int32_t D_RFIDUpdateInterface(KRV_CONTEXT ctx, intptr_t a, intptr_t b);
KRV_EXPORT int32_t D_GetSpecificOptions(KRV_CONTEXT ctx, intptr_t a, intptr_t b, intptr_t c);
KRV_EXPORT int32_t D_SetSpecificOptions(KRV_CONTEXT ctx, intptr_t a);
/* The connection to one printer: its context, 0 = failure. infoDC is opaque, NULL for none. */
KRV_EXPORT KRV_CONTEXT D_EnableDriver(KRV_DEVMODEA* devmode, KRV_CAPABILITIES* caps, const char* model,
                                      const char* port, void* infoDC);
KRV_EXPORT int32_t D_GetLastError(void); /* OPTIONAL; after D_EnableDriver failed: -7 makes the engine report it */

/* The entry-point names in the engine's table order (index = position in its table). */
#define KRV_ENTRY_POINT_COUNT 49
#define KRV_REQUIRED_ENTRY_POINT_COUNT 43

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MARLO_KRV_DRIVER_H */
