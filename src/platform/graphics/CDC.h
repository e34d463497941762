// CDC: a device context in the manner of GDI over Qt's painting stack. Coordinates are device
// units (dots, MM_TEXT: x right, y down, origin at the top-left of the printable page).
// Three kinds:
//  - a memory context (CreateCompatibleDC): a screen-like target of a given resolution
//    (96 dpi unless told) that measures text and can render into a bitmap;
//  - a printer context (CreatePrinterDC): one of the spooler's printers with its device mode;
//    measures at any time, draws between StartPage and EndPage, runs one document at a time
//    (PDF file, PNG files one per page, or a CUPS job);
//  - an image context (CreateImageDC): draws straight into a bitmap of a given size.
// Fonts, pens and brushes are selected by their descriptions (LOGFONTW, LOGPEN, LOGBRUSH).
#pragma once
#include "platform/foundation/CString.h"
#include "platform/graphics/GdiTypes.h"

#include <memory>

class QPainter;
class QImage;
class QFont;

class CBitmapImage;

class CDC {
public:
    CDC();
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    // ---- creation
    BOOL CreateCompatibleDC(double dpi = 96.0);
    // A printer of the spooler (Spooler.h); FALSE when the spooler does not know it.
    BOOL CreatePrinterDC(const CString& printerName, const DEVMODEA* devMode);
    // A bitmap target of width x height dots at the given resolution, white.
    BOOL CreateImageDC(int width, int height, double dpi);
    void DeleteDC();
    BOOL IsValid() const;
    BOOL IsPrinter() const;
    CString GetPrinterName() const;
    // The bitmap of an image context (NULL otherwise).
    const QImage* GetImage() const;

    // ---- capabilities (GetDeviceCaps indexes of GdiTypes.h); the resolution as a double
    int GetDeviceCaps(int index) const;
    double GetDpiX() const;
    double GetDpiY() const;

    // ---- selections. Each answers FALSE when the object cannot be made, keeping the
    // previous one. NULL restores the context's default (system font, black pen, white brush).
    BOOL SelectFont(const LOGFONTW* font);
    // Selects a font for a device whose dots are not square (dpiX across, dpiY down), on this
    // context of square dots: the height is in vertical dots, and a font at its natural width
    // (lfWidth 0) is asked for with its average character width in horizontal dots, so that it
    // keeps its shape on the device. The font selected goes back in *font.
    BOOL SelectFontForDots(LOGFONTW* font, double dpiX, double dpiY);
    BOOL SelectPen(const LOGPEN* pen);
    BOOL SelectExtPen(UINT style, int width, UINT brushStyle, COLORREF color);
    BOOL SelectBrush(const LOGBRUSH* brush);
    BOOL SelectStockObject(int object);
    void RestoreDefaults();

    COLORREF SetTextColor(COLORREF color);
    COLORREF SetBkColor(COLORREF color);
    int SetBkMode(int mode);
    int GetBkMode() const;
    int SetStretchBltMode(int mode);
    int SetMapMode(int mode) { return MM_TEXT; }

    // ---- text on the selected font
    BOOL GetTextExtentPoint32(LPCWSTR text, int length, SIZE* size) const;
    CSize GetTextExtent(LPCWSTR text, int length) const;
    BOOL GetTextMetrics(TEXTMETRICW* metrics) const;
    BOOL GetCharABCWidths(UINT first, UINT last, ABC* widths) const;
    // The face the font layer really chose (after fontconfig's substitution); the length.
    int GetTextFace(int count, LPWSTR face) const;
    CString GetTextFace() const;
    // Spreads extra dots over count break characters of the following texts; (0, 0) stops.
    int SetTextJustification(int extra, int count);
    // The text with its cell's top-left corner at (x, y), turned by the font's escapement.
    BOOL TextOut(int x, int y, LPCWSTR text, int length);
    int DrawText(LPCWSTR text, int length, RECT* rect, UINT format);

    // ---- shapes (pen outline, brush fill; right and bottom exclusive as in GDI)
    BOOL Rectangle(int left, int top, int right, int bottom);
    BOOL Ellipse(int left, int top, int right, int bottom);
    BOOL RoundRect(int left, int top, int right, int bottom, int cornerWidth, int cornerHeight);
    BOOL Polygon(const POINT* points, int count);
    BOOL Polyline(const POINT* points, int count);
    BOOL PolyBezier(const POINT* points, int count);
    BOOL PolyBezierTo(const POINT* points, int count);
    CPoint MoveTo(int x, int y);
    BOOL LineTo(int x, int y);
    CPoint GetCurrentPosition() const;
    BOOL PatBlt(int x, int y, int width, int height, DWORD rop);
    // The bitmap (or its source part) stretched into the destination, with the raster
    // operation (SRCCOPY, SRCAND...) and the context's stretch mode.
    BOOL DrawBitmap(const CBitmapImage& bitmap, const RECT& destination, const RECT* source, DWORD rop);

    // ---- the printer document. Results as the Windows calls give them: StartDoc a job
    // number (> 0) or SP_ERROR; StartPage, EndPage, EndDoc > 0 or SP_ERROR.
    int StartDoc(const DOCINFO* info);
    int StartPage();
    int EndPage();
    int EndDoc();
    int AbortDoc();
    // A new device mode for the pages that follow.
    BOOL ResetDC(const DEVMODEA* devMode);
    // GETPRINTINGOFFSET fills a POINT; every other command is not known (0).
    int Escape(int code, int inCount, LPCSTR inData, void* outData);
    // TRUE between StartDoc and EndDoc/AbortDoc.
    BOOL IsDocOpen() const;
    // The files the last document wrote (file printers) or the job sent (CUPS), for tests
    // and the trace.
    CString GetLastOutput() const;
    int GetLastJobId() const;

    // The painter of an open page (NULL otherwise), for drawing that has no GDI call.
    QPainter* GetPainter();

    struct Impl;

protected:
    std::unique_ptr<Impl> d;
};
