// QnPrinter: the printer of one label document. It chooses the printer (a spooler printer or a
// thermal printer), owns its device context (QnWinDC, or the thermal-printer context behind
// the same QnPrintDC interface), keeps its paper lists and geometry, is the drawing target of
// the document's objects (all coordinates in device units, dots; the scaler of CQuintaraDC
// converts from hundredths of a millimetre) and runs the printer-document calls of the print
// loop.
#pragma once
#include "automation/COLEStringCollection.h"
#include "platform/automation/CCmdTarget.h"
#include "platform/foundation/CString.h"
#include "platform/foundation/Collections.h"
#include "platform/graphics/CDC.h"
#include "platform/graphics/GdiTypes.h"
#include "printing/CMultiplierRange.h"
#include "printing/CQuintaraDC.h"
#include "printing/QnPrintDC.h"

#include <QtCore/QByteArray>

#include <functional>
#include <string>
#include <memory>
#include <vector>

class CArchive;
class CBitmapImage;
class CDriverModels;
class CFormat;
class CLabelDoc;
class CLabelJob;

// The printer is also the document's Printer automation object: it lives as long as its
// document, so a client's last release deletes nothing.
class QnPrinter : public CQuintaraDC, public CCmdTarget {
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
    // The last printer used (setting 56), else the default printer, else the placeholder.
    BOOL SelectFirstAvailable(DEVMODEA* devMode);
    CString GetPrinterSpec() const;

    // ---- device context
    // Ends the document's open print run on this printer (as a form feed does) before its
    // device context goes: the run's printer document lives in it. FALSE when the run could not
    // be printed.
    virtual BOOL EndOpenRun();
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
    // Reads the printer's printing offset (its unprintable margin) again, as RefreshForJob does:
    // after the paper changed inside a run.
    void ReadPrintingOffset();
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
    // Whether the printer can step a counter shown in the barcode of that block (QnPrintDC).
    BOOL CanCountInCode(const BYTE* block);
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

    // ---- the printer record of a label file: the "Printer" stream and the text form (a section
    // of an INI file). Loading selects the stored printer when the options ask for it and applies
    // the stored device mode only to the printer it was made for.
    struct StoredRecord {
        CString model, name, port;
        std::vector<BYTE> devMode; // the block as stored (standard part and private bytes)
        BOOL hasDevMode = FALSE;   // a block was stored (n > 0, or "dm" keys)
        BOOL refused = FALSE;      // the stored block's sizes do not describe it: not applied
    };
    // What loading asks of the application; without one: load the printer and its set-up, warn.
    struct LoadOptions {
        BOOL loadPrinter = TRUE;
        BOOL loadPrinterSetup = TRUE;
        BOOL noWarning = FALSE;
    };
    void Serialize(CArchive& ar) override;
    virtual void ReadWrite(CLabelDoc* pDoc, LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bLoad);
    // The options loading uses: those set here, else the application's.
    void SetLoadOptions(const LoadOptions& options) { m_loadOptions = options; m_bOwnLoadOptions = TRUE; }
    LoadOptions GetLoadOptions() const;
    // TRUE when the last load applied the stored device mode (or stored none) to the printer
    // it names, so that writing the printer now says what the file said.
    BOOL IsRecordApplied() const { return m_bRecordApplied; }
    // The printer's choice and device mode right after its document read the record (what a
    // save compares with: unchanged, the record goes back as it was read).
    QByteArray CurrentState();
    void NoteLoadedState() { m_loadedState = CurrentState(); }
    BOOL IsAsLoaded() { return CurrentState() == m_loadedState; }
    // The printer a document prints on (CLabelDoc::GetPrinter).
    static QnPrinter* OfDocument(const CLabelDoc* pDoc);
    // Reads the stream's identity (the model from version 420 on) and, with bDevMode, the block;
    // throws the archive's exception at the end of the bytes.
    static void ReadRecordIdentity(CArchive& ar, WORD version, StoredRecord& record);
    static void ReadRecordDevMode(CArchive& ar, StoredRecord& record);
    // A stored stream of an older file version in the layout written now: an empty model in
    // front of a record older than 420, one copy in the device mode of one older than 504 (what
    // loading it means). Every other byte stays; bytes that cannot be read stay as they are.
    static QByteArray UpgradeRecord(const QByteArray& bytes, WORD version);
    // Reads the text form's keys; FALSE when "PrinterName" is empty (nothing stored).
    static BOOL ReadRecordText(LPCTSTR lpszFile, LPCTSTR lpszSection, StoredRecord& record);
    // Whether a stored block describes itself: its standard part holds at least the oldest
    // layout's fields, dmSize + dmDriverExtra is its length, and a block with the thermal
    // drivers' signature holds their whole record.
    static BOOL IsStoredDevModeSound(const BYTE* block, size_t size);
    // The stored block made fit for the block in use: private bytes behind the current dmSize,
    // the current sizes, one copy for files older than 504. Empty when it is not sound.
    static std::vector<BYTE> FitStoredDevMode(const std::vector<BYTE>& stored, const DEVMODEA* current, WORD version);
    // The "dm%d" values of a block: 32 bytes per key, two upper-case hexadecimal digits each.
    static std::vector<CString> DevModeKeys(const BYTE* block, size_t size);
    // The bytes of "dm%d" values; FALSE for a digit that is not hexadecimal or an odd count.
    static BOOL DecodeDevModeKeys(const std::vector<CString>& values, std::vector<BYTE>& out);
    // The smallest standard part a stored block may have, and the size of a thermal driver's
    // block (its flag word is at byte 316).
    static constexpr size_t kMinStoredDevModeSize = 68;
    static constexpr size_t kKrvDevModeSize = 318;
    static constexpr size_t kMaxTextDevModeSize = 0xFFFF;

    // ---- the Printer automation object
    void OnFinalRelease() override {}
    CString AutoGetName();
    void AutoSetName(LPCTSTR name);
    long AutoGetXDPI();
    long AutoGetYDPI();
    CString AutoGetFullName();
    LPDISPATCH AutoGetApplication() { return nullptr; }
    LPDISPATCH AutoGetParent();
    LPDISPATCH AutoGetWindowsFontNames() { return FillNameList(0); }
    LPDISPATCH AutoGetDeviceFontNames() { return FillNameList(1); }
    LPDISPATCH AutoGetWindowsCodeNames() { return FillNameList(2); }
    LPDISPATCH AutoGetDeviceCodeNames() { return FillNameList(3); }
    short AutoShowSetup() { return 0; }
    BOOL AutoSetParameter(LPCTSTR, const VARIANT&) { return FALSE; }
    BOOL AutoSwitchTo(LPCTSTR spec, const VARIANT& port, const VARIANT& redirect);
    BOOL AutoSend(LPCTSTR data);
    CString AutoGetDriverName() { return GetDriverName(); }
    CString AutoGetModelName() { return GetModelName(); }
    BOOL AutoIsDevice() { return !IsWindowsPrinter(); }
    long AutoGetDevMode(VARIANT* devMode);
    long AutoSetDevMode(VARIANT* devMode);
    BOOL AutoSwitchToEx(LPCTSTR spec, const VARIANT& port, const VARIANT& redirect, const VARIANT& options);
    // The bytes a Send text stands for: "\\" one backslash, "\" and three decimal digits the
    // byte of that code (at most 255); FALSE for any other use of a backslash.
    static BOOL DecodeSendText(const CString& text, std::string& out);
    // The Unicode form of a device mode a client sees (names of 32 wide characters), and back.
    static constexpr int kUnicodeExtra = 64;
    DECLARE_DISPATCH_MAP()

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
    // Lets the counters reach the printer of their document (ICounterPrinter::SetResolver).
    static void InstallCounterResolver();
    // The folder of the thermal-printer driver files and the devices-definition file; empty:
    // the kernel's devices path.
    void SetDevicesPath(const CString& path) { m_strDevicesPath = path; }
    // TRUE when the driver name is one of the engine's own thermal drivers (listed in the
    // devices-definition file) and its driver file exists; a name with a path is never one.
    BOOL IsKrvDriver(const CString& driver);
    // The devices folder in use: the one set, else the kernel's.
    CString DevicesPath() const;

protected:
    void ReleaseInfoFont();
    void ReadGeometry();
    // The device context of that printer in place of the one in use. The new one is made beside
    // the one in use; when it cannot be made, the printer in use stays untouched (its device
    // context, device mode and open run; a trace line says why) and the answer is FALSE.
    BOOL ReplaceDC(const CString& driver, const CString& name, const CString& port, DEVMODEA* devMode);
    // What the printer object holds of one device context, set aside while another is made.
    struct DeviceState {
        QnPrintDC* dc = nullptr;
        BOOL krv = FALSE;
        BOOL created = FALSE;
        BYTE incomplete = 0;
        CStringArray paperNames;
        CWordArray paperCodes;
        std::vector<POINT> paperSizes;
        CPoint largest, smallest, printingOffset;
        CUnitScaler scaler;
        LONG colors = 2;
    };
    void SwapDeviceState(DeviceState& other);
    // The full name of the user settings file, where printers keep their device modes.
    static CString SettingsFile();
    // After a selection: the document's printer variables follow the printer in use.
    void PrinterChanged(BOOL bSelected);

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
    LoadOptions m_loadOptions;
    BOOL m_bOwnLoadOptions = FALSE;
    BOOL m_bRecordApplied = FALSE;
    QByteArray m_loadedState;

private:
    LPDISPATCH FillNameList(int which);
    COLEStringCollectionPtr m_nameLists[4];
    // Steps shared by both forms once the identity is read; the block comes from readBlock.
    void LoadRecord(StoredRecord& record, WORD version, BOOL bStream, const std::function<BOOL(StoredRecord&)>& readBlock);
    void ApplyStoredDevMode(const StoredRecord& record, WORD version, BOOL bStream);
};
