// QnPrinter: the printer of one label document. It chooses the printer (a spooler printer or a
// thermal printer), owns its device context (QnWinDC, or the thermal-printer context behind
// the same QnPrintDC interface), keeps its paper lists and geometry, is the drawing target of
// the document's objects (all coordinates in device units, dots; the scaler of CQuintaraDC
// converts from hundredths of a millimetre) and runs the printer-document calls of the print
// loop.
#pragma once
#include "platform/foundation/CString.h"
#include "platform/foundation/Collections.h"
#include "platform/graphics/CDC.h"
#include "platform/graphics/GdiTypes.h"
#include "printing/CMultiplierRange.h"
#include "printing/CQuintaraDC.h"
#include "printing/QnPrintDC.h"

#include <functional>
#include <memory>
#include <vector>

class CBitmapImage;
class CDriverModels;
class CFormat;
class CLabelDoc;
class CLabelJob;

class QnPrinter : public CQuintaraDC {
public:
    explicit QnPrinter(CLabelDoc* pDoc = nullptr);
    virtual ~QnPrinter();
    QnPrinter(const QnPrinter&) = delete;
    QnPrinter& operator=(const QnPrinter&) = delete;

    // ---- choice of printer. A printer is chosen by the text "name,port".
    BOOL SelectPrinter(LPCTSTR spec, LPCTSTR model, DEVMODEA* devMode, BOOL bFallback);
    BOOL ResolvePrinterSpec(const CString& spec, CString& name, CString& driver, CString& port, BOOL bFallback);
    BOOL ParsePrinterSpec(const CString& spec, CString& name, CString& driver, CString& port);
    BOOL LookupWindowsPrinter(const CString& name, CString& driver, CString& port);
    BOOL GetDefaultWindowsPrinter(CString& name, CString& driver, CString& port);
    BOOL SelectFallbackPrinter(DEVMODEA* devMode);
    BOOL SelectPrinterSpec(LPCTSTR spec, DEVMODEA* devMode);
    CString GetPrinterSpec() const;

    // ---- device context
    BOOL CreateDC(const CString& driver, const CString& name, const CString& port, DEVMODEA* devMode);
    BOOL DeleteDC();
    virtual BOOL ResetDC();
    BOOL IsValid() const;
    BOOL IsWindowsPrinter() const { return m_pDC && !m_bKrv; }
    virtual BOOL IsKrvPrinter() { return m_pDC && m_bKrv; }
    CString GetPrinterName() const { return m_pDC ? m_pDC->GetPrinterName() : CString(); }
    CString GetModelName() const { return m_pDC ? m_pDC->GetModelName() : CString(); }
    CString GetDriverName() const { return m_pDC ? m_pDC->GetDriverName() : CString(); }
    CString GetPort() const { return m_pDC ? m_pDC->GetPort() : CString(); }
    INT_PTR GetDriverContext() { return m_pDC ? m_pDC->GetDriverContext() : 0; }
    CPoint GetPrintingOffset() const { return m_ptPrintingOffset; }
    QnPrintDC* GetDC() const { return m_pDC; }
    // The document this printer prints (none for a printer made on its own).
    CLabelDoc* GetDocument() const { return m_pDoc; }
    // The cache of printer data and drivers; NULL: the document's.
    void SetDriverModels(CDriverModels* models) { m_pModels = models; }
    CDriverModels* DriverModels() const;
    CDC* GetInfoDC() { return &m_infoDC; }
    // STUB until the Printer automation object lands: the printer hands out no dispatch interface.
    LPDISPATCH GetIDispatch(BOOL) { return nullptr; }

    // ---- device mode
    DEVMODEA* GetDevMode();
    void ReloadDevMode();
    BOOL RealizeDevMode(const CFormat* format);
    BOOL ApplyJobToDevMode(DWORD flags, const CLabelJob* job, BOOL bReapply);
    void SetDevModeCopies(int n);
    void SaveCopies();
    void RestoreCopies();
    BOOL IsDuplex();
    int GetMaxCopies();
    DWORD SetJobCopies(CLabelDoc* pDoc, BOOL bSeveralPerPage);

    // ---- paper lists
    const CStringArray& GetPaperNames() const { return m_paperNames; }
    const CWordArray& GetPaperCodes() const { return m_paperCodes; }
    const std::vector<POINT>& GetPaperSizes() const { return m_paperSizes; }
    CPoint GetLargestExtent() const { return m_ptLargest; }
    CPoint GetSmallestExtent() const { return m_ptSmallest; }

    // ---- printer document
    void SetParentWindow(void* window);
    int SetAbortProc(void* proc);
    int StartDoc(DOCINFO* info);
    int EndDoc();
    int StartPage();
    int EndPage();
    int AbortDoc();
    // A driver command; 0 without a device context.
    virtual long Escape(int code, long number, LPCSTR text, void* output);
    void RefreshForJob();
    BOOL PromptOutputFile(DOCINFO* info, BOOL bForce);
    // The incomplete flag; with bShow, reported through the engine message box.
    virtual BOOL ReportPrinterError(BOOL bShow);

    // ---- fonts and text (device units)
    BOOL SelectFont(const LOGFONTW* font);
    CSize GetTextExtent(LPCWSTR text, int length);
    BOOL GetCharABCWidths(UINT first, UINT last, ABC* widths);
    BOOL GetTextMetrics(TEXTMETRICW* metrics);
    int GetTextFace(CString& face);
    int GetTextCapabilities();
    int SetTextJustification(int extra, int count);
    int SetTextCharacterExtra(int) { return 0; }
    int GetTextCharacterExtra() { return 0; }
    // The text with "@K" check-digit placeholders expanded; (x, y) the cell's top-left corner.
    BOOL TextOut(int x, int y, LPCWSTR text, int length);
    BOOL CheckDigitText(int x, int y, const CString& text);
    // The expansion TextOut applies (exposed for the print-output file writer).
    static CString ExpandCheckDigits(const CString& text);
    int SetAnchorPoint(int code);
    LONG SetTextOption(int value);
    CFontMap* GetDeviceMap(BOOL bDevice);
    CCodeMap* GetDeviceNames(BOOL bDevice);
    BOOL FindDeviceItem(const CString& face, CLongArray& heights, BOOL bDevice);
    BOOL FindDeviceItemType(const CString& face, WORD& attributes, BOOL bDevice);
    void GetDeviceFontInfo(LOGFONTW* font);
    int GetDeviceCaps(int index);
    LONG GetDriverCaps(int kind, int index);
    BOOL GetFontFactors2(CMultiplierRange& range);
    BOOL GetFontFactors3(CMultiplierRange& range);
    BOOL IsDeviceFont() const { return (m_bFlags & 0x8) != 0; }
    BOOL IsPrinterCode() const { return (m_bFlags & 0x4) != 0; }

    // ---- barcodes (the printer's own, or the encoder library's)
    void SetCodeContext(void* context) { m_pCodeContext = context; }
    BOOL SelectCode(const BYTE* block);
    LONG IsValidCodeData(LPCWSTR data);
    BOOL CodeOut(int x, int y, LPCWSTR data, int length);
    CSize GetCodeExtent(LPCWSTR data, int length);
    int GetHumanFont(LOGFONTW* font, LPCWSTR data);
    LONG GetCodeMetrics(BYTE* metrics);
    int GetCodeFace(CString& face);
    int GetCodeCapabilities();
    BOOL GetCodeFactors2(CMultiplierRange& range);
    BOOL GetCodeFactors3(CMultiplierRange& range);
    BOOL GetCodeFactors4(CMultiplierRange& range);
    BOOL GetCodeFactors5(CMultiplierRange& range);
    BOOL GetCodeFactors6(CMultiplierRange& range, LONG moduleWidth);
    BOOL GetCodeFactors9(CMultiplierRange& range);
    const BYTE* GetSelectionRecord() const { return m_selection; }

    // ---- graphic state, shapes and bitmaps (device units)
    BOOL SelectPen(const LOGPEN* pen);
    BOOL SelectBrush(const LOGBRUSH* brush);
    int SetStretchMode(int mode);
    COLORREF SetTextColor(COLORREF color);
    COLORREF SetBkColor(COLORREF color);
    int SetBkMode(int mode);
    DWORD SetRop(DWORD rop);
    BOOL PatBlt(int x, int y, int width, int height, DWORD rop);
    BOOL Rectangle(const RECT& rect);
    BOOL Ellipse(const RECT& rect);
    BOOL RoundRect(const RECT& rect, POINT corner);
    BOOL Polygon(const POINT* points, int count);
    BOOL Polyline(const POINT* points, int count);
    BOOL DrawBitmap(const CBitmapImage* picture, const RECT& rect, BOOL keepSize);
    // A picture of the picture server (see QnPrintDC::DrawPicture).
    BOOL DrawBitmap(IVokPicture* picture, const RECT& destination, const RECT* source, BOOL keepSize);
    // A two-colour symbol filled mark by mark (see QnPrintDC::FillSymbol); FALSE when the target
    // takes it only as a picture.
    BOOL FillSymbol(const RECT& box, const std::vector<QnCodeBand>& bands, COLORREF fore, COLORREF back);

    // ---- driver services
    BOOL SetVarInfo(void* callback, void* variable, int entry, BOOL bUseJobValues);
    WORD GetSpecificOptions(void* buffer, int category, void* reserved);
    void SetSpecificOptions(void* block);
    CString RFIDGetNames();
    LPDISPATCH RFIDGetObject(VARIANT* tag);
    BOOL HasRFID();
    LONG RFIDUpdateInterface(LONG first, LONG second);

    BOOL IsSaveDevMode() const { return (m_bFlags & 0x1) != 0; }
    BOOL IsSaveSettings() const { return (m_bFlags & 0x2) != 0; }
    BYTE GetFlags() const { return m_bFlags; }
    void SetFlags(BYTE flags) { m_bFlags = flags; }
    BOOL IsIncomplete() const { return m_bIncomplete; }

    // ---- hooks of the thermal-printer driver binding. The factory makes its device context;
    // the lister gives the thermal printers as "name,driver,model,port" entries.
    typedef std::function<QnPrintDC*(CLabelDoc*)> KrvFactory;
    typedef std::function<std::vector<CString>()> KrvLister;
    static void SetKrvHooks(KrvFactory factory, KrvLister lister);
    // The folder of the thermal-printer driver files and the devices-definition file; empty:
    // the kernel's devices path.
    void SetDevicesPath(const CString& path) { m_strDevicesPath = path; }
    // TRUE when the driver name is one of the engine's own thermal drivers (listed in the
    // devices-definition file) and its driver file exists; a name with a path is never one.
    BOOL IsKrvDriver(const CString& driver);
    // The devices folder in use: the one set, else the kernel's.
    CString DevicesPath() const;

protected:
    // Ends the document's open print run when it is a merge (before the printer changes).
    virtual void EndOpenMergeRun();
    void ReleaseInfoFont();
    void ReadGeometry();

    CLabelDoc* m_pDoc;
    BYTE m_selection[144] = {};
    LOGFONTW m_logFont{};
    CDC m_infoDC;
    BOOL m_bInfoFont = FALSE;
    BYTE m_bIncomplete = 0;
    CStringArray m_paperNames;
    CWordArray m_paperCodes;
    std::vector<POINT> m_paperSizes;
    CPoint m_ptLargest;
    CPoint m_ptSmallest;
    QnPrintDC* m_pDC = nullptr;
    SHORT m_nSavedCopies = 0;
    CPoint m_ptPrintingOffset;
    BOOL m_bKrv = FALSE;
    BOOL m_bCreated = FALSE;
    BYTE m_bFlags = 0;
    void* m_pCodeContext = nullptr;
    CString m_strDevicesPath;
    CDriverModels* m_pModels = nullptr;
    CString m_strOutputAnswer;
    CString m_strDocNameAnswer;
};
