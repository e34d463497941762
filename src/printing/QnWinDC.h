// QnWinDC: the device context of a spooler printer (the built-in PDF and PNG printers and the
// CUPS queues). Draws and measures on the information device context of its printer data, runs
// the printer document through it, and keeps the interface's defaults for what only a thermal
// printer's driver offers (device fonts, printer barcodes, RFID).
#pragma once
#include "printing/QnPrintDC.h"

#include <memory>

class QPainter;

class CWinDatas;

class QnWinDC : public QnPrintDC {
public:
    explicit QnWinDC(CLabelDoc* pDoc);
    ~QnWinDC() override;

    BOOL Setup(const CString& driver, const CString& printer, const CString& port) override;
    DWORD SetCopies(CLabelDoc* pDoc, BOOL bSeveralPerPage, SHORT copies) override;
    int GetMaxCopies() override;
    LONG SendDriverCommand201B(LONG value) override { return 0; }
    int GetPaperCodes(CWordArray& codes, DEVMODEA* dm) override;
    void GetPaperNames(CStringArray& names, DEVMODEA* dm) override;
    std::vector<POINT> GetResolutionCaps(DEVMODEA* dm) override;
    void GetPageSize(double& x, double& y) override;
    void GetPrintableArea(double& x, double& y) override;
    void GetPageOffset(double& x, double& y) override;
    int GetBinCodes(POINT& largest, DEVMODEA* dm) override;
    int GetBinNames(POINT& smallest, DEVMODEA* dm) override;
    BOOL CheckFormat(DEVMODEA* dm, SIZE format, CString& message, SIZE minimum) override;
    DEVMODEA* GetDevMode(const CString& settingsFile, BOOL bFlag) override;
    BOOL RealizeDevMode(DEVMODEA* in, DEVMODEA* out) override;
    int SetupDialog(void* window, DEVMODEA* dm) override;
    int SaveDevMode(const CString& settingsFile, DEVMODEA* dm, BOOL bFlag) override;
    BOOL SetDevMode(DEVMODEA* dm) override;
    BOOL ResetDC(DEVMODEA* dm) override;
    BOOL BeforeDelete() override { return TRUE; }
    void ReleaseObjects() override;
    int GetDeviceCaps(int index) override;
    LONG GetDriverCaps(int kind, int index) override;
    int SelectExtPen(UINT style, int width, UINT brushStyle, COLORREF color) override;
    int SelectPen(const LOGPEN* pen) override;
    int SelectBrush(const LOGBRUSH* brush) override;
    BOOL SelectFont(const LOGFONTW* font) override;
    CSize GetTextExtent(LPCWSTR text, int length) override;
    BOOL GetCharABCWidths(UINT first, UINT last, ABC* widths) override;
    BOOL GetTextMetrics(TEXTMETRICW* metrics) override;
    int GetTextFace(CString& face) override;
    int GetTextCaps() override;
    LONG SendDriverCommand2023(LONG) override { return TRUE; }
    LONG SendDriverCommand2016(LONG) override { return 0; }
    LONG SendDriverCommand2017() override { return 0; }
    void SetTextJustification(int extra, int count) override;
    BOOL TextOut(int x, int y, LPCWSTR text, int length) override;
    int TextOutEx(LPCWSTR text, int length, RECT* rect, UINT format) override;
    int SelectPalette(void*) override { return TRUE; }
    BOOL PatBlt(int x, int y, int width, int height, DWORD rop) override;
    CPoint SetOrigin(int x, int y) override { return SetOriginEx(x, y); }
    CPoint SetOriginEx(int x, int y) override;
    int MoveTo(int x, int y) override { return LineTo(x, y); }
    BOOL LineTo(int x, int y) override;
    BOOL Rectangle(const RECT& r) override;
    BOOL RectangleEx(int left, int top, int right, int bottom) override;
    BOOL Ellipse(const RECT& r) override;
    BOOL EllipseEx(int left, int top, int right, int bottom) override;
    BOOL RoundRect(const RECT& r, POINT corner) override;
    BOOL RoundRectEx(int left, int top, int right, int bottom, int cornerWidth, int cornerHeight) override;
    BOOL PolyBezier(const POINT* points, int count) override;
    BOOL PolyBezierTo(const POINT* points, int count) override;
    BOOL Polygon(const POINT* points, int count) override;
    BOOL Polyline(const POINT* points, int count) override;
    BOOL DrawBitmap(const CBitmapImage* picture, const RECT& rect, BOOL keepSize) override;
    BOOL DrawPicture(IVokPicture* picture, const RECT& destination, const RECT* source, BOOL keepSize) override;
    BOOL FillSymbol(const RECT& box, const std::vector<QnCodeBand>& bands, COLORREF fore, COLORREF back) override;
    int StartDoc(const DOCINFO* info) override;
    int EndDoc() override;
    int StartPage() override;
    int EndPage() override;
    int AbortDoc() override;
    int SetAbortProc(void* proc) override;
    int Escape(int code, int number, LPCSTR text, void* output) override;

    // The objects created by the selections (tests look at them).
    BOOL HasCreatedFont() const { return m_bFontCreated; }
    BOOL HasCreatedPen() const { return m_bPenCreated; }
    BOOL HasCreatedBrush() const { return m_bBrushCreated; }
    int CountFontsCreated() const { return m_nFontsCreated; }

    // The process-wide bitmap raster operation (SRCAND when the "GRAPHICS"/"SrcAnd" setting
    // is on, else 0).
    static DWORD GetBitmapRop() { return s_dwBitmapRop; }

private:
    CDC* DC() const { return m_pInfoDC; }
    // FillSymbol on a vector page: the dark runs as filled rectangles over the paper colour.
    static BOOL FillSymbolRects(QPainter* painter, const RECT& box, const std::vector<QnCodeBand>& bands, COLORREF fore,
                                COLORREF back);
    CWinDatas* Datas() const;
    // Reports a spooler failure once per document through the engine message box.
    void ReportSpoolerFailure(UINT resource);

    // This context's own device context (m_pInfoDC points at it once a printer is set).
    std::unique_ptr<CDC> m_ownDC;
    LOGFONTW m_curFont{};
    LOGBRUSH m_curBrush{};
    LOGPEN m_curPen{};
    BOOL m_bFontCreated = FALSE, m_bBrushCreated = FALSE, m_bPenCreated = FALSE;
    BOOL m_bFontSelected = FALSE, m_bBrushSelected = FALSE, m_bPenSelected = FALSE;
    int m_nFontsCreated = 0;
    BOOL m_bFailureShown = FALSE;

    static DWORD s_dwBitmapRop;
};
