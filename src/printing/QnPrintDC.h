// QnPrintDC: the device context of the print path, the one interface through which the
// printer object selects a printer, reads its capabilities, manages its device mode, draws and
// runs the printer document. Every operation has a body here that answers that the printer
// cannot do it (FALSE, 0, -1, an empty size); QnWinDC and the thermal-printer device context
// override what their printers support. Coordinates are device units (dots).
#pragma once
#include "platform/automation/OleAuto.h"
#include "platform/automation/OleInterfaces.h"
#include "platform/foundation/CObject.h"
#include "platform/foundation/CString.h"
#include "platform/foundation/Collections.h"
#include "platform/graphics/GdiTypes.h"
#include "printing/CFontBasic.h"

#include <vector>

class CBitmapImage;
class IVokPicture;
class CDC;
class CLabelDoc;
class CPrinterDatas;
class CPrinterDriver;

struct QnCodeBand;

class QnPrintDC : public CObject {
public:
    explicit QnPrintDC(CLabelDoc* pDoc);
    ~QnPrintDC() override;

    // ---- printer data (forwards to the attached printer data)
    virtual int InitPrinterDatas(BOOL bForce);
    virtual CFontMap* GetDeviceMap(BOOL bDevice);
    virtual void* GetFontSubstitution();
    virtual void SaveFontSubstitution();
    virtual int ReloadDeviceLists(BOOL bReload);
    virtual CCodeMap* GetDeviceNames(BOOL bDevice);
    virtual BOOL FindDeviceItem(const CString& face, CLongArray& heights, BOOL bDevice);
    virtual BOOL GetDeviceItemType(const CString& face, WORD& attributes, BOOL bDevice);

    // ---- set-up
    virtual BOOL Setup(const CString& driver, const CString& printer, const CString& port);
    // Variation flags (bit 0: every label is drawn, the printer cannot repeat it).
    virtual DWORD SetCopies(CLabelDoc* pDoc, BOOL bSeveralPerPage, SHORT copies);
    virtual BOOL SetVarInfo(void* callback, void* variable, int entry, BOOL bUseJobValues);
    virtual int GetMaxCopies();
    virtual LONG SendDriverCommand201B(LONG value);
    virtual INT_PTR GetDriverContext();

    // ---- paper and geometry
    virtual int GetPaperCodes(CWordArray& codes, DEVMODEA* dm);
    virtual void GetPaperNames(CStringArray& names, DEVMODEA* dm);
    // One size (tenths of a millimetre) per paper code; empty when the printer has none.
    virtual std::vector<POINT> GetResolutionCaps(DEVMODEA* dm);
    // The reference length in dots, the same in hundredths of a millimetre, the resolution.
    virtual void GetPageSize(double& x, double& y);
    virtual void GetPrintableArea(double& x, double& y);
    virtual void GetPageOffset(double& x, double& y);
    virtual int GetBinCodes(POINT& largest, DEVMODEA* dm);
    virtual int GetBinNames(POINT& smallest, DEVMODEA* dm);
    // TRUE when a format of that size fits; otherwise the message says why.
    virtual BOOL CheckFormat(DEVMODEA* dm, SIZE format, CString& message, SIZE minimum);
    virtual WORD GetSpecificOptions(void* buffer, int category, void* reserved);
    virtual void SetSpecificOptions(void* block);

    // ---- device modes (the blocks belong to the printer data)
    virtual DEVMODEA* GetDevMode(const CString& settingsFile, BOOL bFlag);
    virtual DEVMODEA* StoreDevMode(DEVMODEA* dm);
    virtual BOOL RealizeDevMode(DEVMODEA* in, DEVMODEA* out);
    virtual int SetupDialog(void* window, DEVMODEA* dm);
    virtual int SaveDevMode(const CString& settingsFile, DEVMODEA* dm, BOOL bFlag);
    virtual BOOL SetDevMode(DEVMODEA* dm);
    virtual BOOL ResetDC(DEVMODEA* dm);
    virtual BOOL BeforeDelete();
    virtual CDC* GetInfoDC();
    virtual void ReleaseObjects();

    // ---- capabilities: -1 means not known
    virtual int GetDeviceCaps(int index);
    virtual LONG GetDriverCaps(int kind, int index);
    virtual void SetLanguage(int language, int unit);

    // ---- fonts and text
    virtual void GetDeviceFontInfo(LOGFONTW* font);
    virtual void GetDeviceFontName(LOGFONTW* font);
    virtual int SelectExtPen(UINT style, int width, UINT brushStyle, COLORREF color);
    virtual int SelectPen(const LOGPEN* pen);
    virtual int SelectBrush(const LOGBRUSH* brush);
    virtual BOOL SelectCode(const BYTE* block);
    // False when the printer cannot step a counter shown in the barcode of that block (its own
    // symbology writing other characters than the data): the engine then draws every label.
    // TRUE for printers that count nothing themselves or have no such barcodes.
    virtual BOOL CanCountInCode(const BYTE* block);
    virtual BOOL SelectFont(const LOGFONTW* font);
    virtual CSize GetTextExtent(LPCWSTR text, int length);
    virtual BOOL GetCharABCWidths(UINT first, UINT last, ABC* widths);
    virtual BOOL GetTextMetrics(TEXTMETRICW* metrics);
    virtual int GetTextFace(CString& face);
    virtual int GetTextCaps();
    virtual int SetAnchorPoint(int code);
    virtual LONG SendDriverCommand2023(LONG value);
    virtual LONG SendDriverCommand2016(LONG value);
    virtual LONG SendDriverCommand2017();
    virtual void SetTextJustification(int extra, int count);
    virtual BOOL TextOut(int x, int y, LPCWSTR text, int length);
    virtual int TextOutEx(LPCWSTR text, int length, RECT* rect, UINT format);

    // ---- barcodes the printer draws itself
    virtual CSize GetCodeExtent(LPCWSTR data, int length);
    virtual int GetHumanFont(LOGFONTW* font, LPCWSTR data);
    virtual BOOL GetCodeMetrics(BYTE* metrics);
    virtual int GetCodeFace(CString& face);
    virtual int GetCodeCaps();
    virtual BOOL IsValidData(const void* encoded);
    virtual BOOL CodeOut(int x, int y, LPCWSTR data, int length);

    // ---- graphic state and shapes
    virtual int SelectPalette(void* palette);
    virtual int SetStretchMode(int mode);
    virtual COLORREF SetTextColor(COLORREF color);
    virtual COLORREF SetBkColor(COLORREF color);
    virtual int SetBkMode(int mode);
    virtual DWORD SetRop(DWORD rop);
    virtual BOOL PatBlt(int x, int y, int width, int height, DWORD rop);
    virtual CPoint SetOrigin(int x, int y);
    virtual CPoint SetOriginEx(int x, int y);
    virtual int MoveTo(int x, int y);
    virtual BOOL LineTo(int x, int y);
    virtual BOOL Rectangle(const RECT& rect);
    virtual BOOL RectangleEx(int left, int top, int right, int bottom);
    virtual BOOL Ellipse(const RECT& rect);
    virtual BOOL EllipseEx(int left, int top, int right, int bottom);
    virtual BOOL RoundRect(const RECT& rect, POINT corner);
    virtual BOOL RoundRectEx(int left, int top, int right, int bottom, int cornerWidth, int cornerHeight);
    virtual BOOL PolyBezier(const POINT* points, int count);
    virtual BOOL PolyBezierTo(const POINT* points, int count);
    virtual BOOL Polygon(const POINT* points, int count);
    virtual BOOL Polyline(const POINT* points, int count);
    virtual BOOL PrintDIB(const BYTE* dib, int left, int top, int right, int bottom);
    // The picture into the rectangle; keepSize draws it at its own size from the corner.
    virtual BOOL DrawBitmap(const CBitmapImage* picture, const RECT& rect, BOOL keepSize);
    // A picture of the picture server into the destination (right and bottom exclusive). With a
    // source window (right and bottom inclusive, in the picture's drawn pixels) that window is
    // shown one pixel a dot; else the picture is stretched to the destination unless keepSize.
    virtual BOOL DrawPicture(IVokPicture* picture, const RECT& destination, const RECT* source, BOOL keepSize);
    // A two-colour symbol drawn as what it is: its bands (QnCodeBands, device dots relative to
    // the box's top-left corner, cut to the box) filled, every dot once, with the fore colour
    // where dark and the back colour elsewhere, opaque, as the raster operation copy. Only where
    // this gives the very pixels that a one-bit picture of the box's size would: FALSE
    // otherwise, and nothing is drawn.
    virtual BOOL FillSymbol(const RECT& box, const std::vector<QnCodeBand>& bands, COLORREF fore, COLORREF back);

    // ---- RFID
    virtual CString RFIDGetNames();
    virtual LPDISPATCH RFIDGetObject(VARIANT* tag);
    virtual BOOL HasRFID();
    virtual LONG RFIDUpdateInterface(LONG first, LONG second);

    // ---- printer document
    virtual void SetParentWindow(void* window);
    virtual int StartDoc(const DOCINFO* info);
    virtual int EndDoc();
    virtual int StartPage();
    virtual int EndPage();
    virtual int AbortDoc();
    virtual int SetAbortProc(void* proc);
    virtual int Escape(int code, int number, LPCSTR text, void* output);

    // ---- non-virtual helpers
    BOOL IsValid() const { return m_pDatas != nullptr && m_pDriver != nullptr; }
    CString GetPort() const { return m_strPort; }
    CString GetDataKey() const { return m_strModelName + u"," + m_strPort; }
    const CString& GetPrinterName() const { return m_strPrinterName; }
    // A renamed printer keeps its context under the new name.
    void SetPrinterName(const CString& name) { m_strPrinterName = name; }
    const CString& GetModelName() const { return m_strModelName; }
    const CString& GetDriverName() const { return m_strDriverName; }
    CLabelDoc* GetDocument() const { return m_pDoc; }
    CPrinterDatas* GetPrinterDatas() const { return m_pDatas; }
    CPrinterDriver* GetPrinterDriver() const { return m_pDriver; }
    // The identity under which the printer data keeps this context's device mode; never reused.
    DWORD GetClientId() const { return m_dwClientId; }
    // The cache the context takes its printer data from; NULL: its document's.
    void SetDriverModels(class CDriverModels* models) { m_pModels = models; }

    BOOL ApplyFormat(DEVMODEA* dm, const class CFormat* format);
    BOOL UpdateCopies(DEVMODEA* dm, SHORT copies);
    BOOL ApplyJob(DEVMODEA* dm, DWORD flags, const class CLabelJob* job, BOOL bReapply);

    // The Krv signature of a device-mode block (0x7E40 or 0x7E41 at byte 148).
    static BOOL HasKrvSignature(const DEVMODEA* dm);

protected:
    // The working copy of a picture drawn into a box (the object's picture keeps its own size
    // and settings): made from `picture`, sized to the box unless its size is kept or a source
    // window is shown, with the raster operation `rop`, its pixels made. Answers the rectangle
    // to draw the copy in (in the box's coordinates) and whether its size is kept; FALSE when
    // no copy could be made or the picture has no pixels.
    static BOOL PreparePictureCopy(IVokPicture& copy, IVokPicture* picture, const RECT& box, const RECT* source,
                                   BOOL keepSize, DWORD rop, RECT* drawn, BOOL* keep);

    CString m_strPrinterName;
    CString m_strModelName;
    CString m_strDriverName;
    CString m_strPort;
    LONG m_nDocOpen = 0;
    LONG m_nState2 = 0;
    DWORD m_dwRop = SRCCOPY;
    LONG m_nStretchMode = -1;
    LONG m_nBkMode = OPAQUE;
    LONG m_nAnchorPoint = -1;
    CPoint m_ptOrigin;
    COLORREF m_crBkColor = 0xFFFFFF;
    COLORREF m_crTextColor = 0;
    LOGFONTW m_logFont{};
    LOGBRUSH m_logBrush{};
    LOGPEN m_logPen{};
    BYTE m_codeBlock[144] = {};
    LONG m_nValue1 = 0;
    LONG m_nValue2 = 0;
    CPrinterDriver* m_pDriver = nullptr;
    CPrinterDatas* m_pDatas = nullptr;
    CLabelDoc* m_pDoc;
    CDC* m_pInfoDC = nullptr;
    DWORD m_dwClientId;
    class CDriverModels* m_pModels = nullptr;
};
