// The device context of a thermal (Krv) printer: every drawing call, printer question and job
// step goes to the printer's driver library through the connection of its printer data.
// Texts go to the driver in the ANSI code page with their lengths in bytes; a text the code page
// cannot hold is refused rather than printed with question marks.
#pragma once
#include "printing/CKrvDatas.h"
#include "printing/QnPrintDC.h"
#include "variables/ICounterPrinter.h"

#include <functional>
#include <vector>

// The facts of a job that decide whether the printer may repeat its labels (SetCopies).
struct KrvJobFacts {
    LONG labelCopies = 1;    // LABELCPY
    LONG pageCopies = 1;     // PAGECPY
    LONG rows = 1, columns = 1;
    LONG maxRepeat = 1;
    BOOL severalPerPage = FALSE;
    LONG linked0Yes = 0, linked1Yes = 0, linked0No = 0, linked1No = 0, linked0Second = 0;
    LONG linkedOther = 0; // counters shown by objects other than texts and barcodes (images)
    LONG jobCountSum = 0;
    LONG base36 = 0, base26 = 0, base16 = 0;
    LONG repeatsDiffer = 0, prefixed = 0, suffixed = 0, padded = 0;
    LONG formulas = 0, lookups = 0, dates = 0, decimals = 0, mixedSign = 0, carried = 0;
    BOOL printerCounterInfo = TRUE;
};

// It also answers the counter questions of the job analysis (start values, step limits).
class CDC;

class QnKrvDC : public QnPrintDC, public ICounterPrinter {
public:
    // SetCopies: the job cannot be laid out (no label positions on a page, no copies).
    // Bit 0 is set with it: a caller that reads only bit 0 still draws every label itself.
    static constexpr DWORD kJobRefusedBit = 0x80000000u;
    static constexpr DWORD kJobRefused = kJobRefusedBit | 1u;
    // The variation flags of a job: bit 0 the engine draws every label, 4 linked objects,
    // 0x10 second linked objects; kJobRefused for a format without label positions.
    static DWORD VariationFlags(const KrvJobFacts& job, DWORD capabilities, LONG pageLimit);

    explicit QnKrvDC(CLabelDoc* pDoc);
    ~QnKrvDC() override;

    BOOL Setup(const CString& driver, const CString& printer, const CString& port) override;
    DWORD SetCopies(CLabelDoc* pDoc, BOOL bSeveralPerPage, SHORT copies) override;
    // The variable (a CVariableField, or none) behind what is drawn next, as the driver's record.
    BOOL SetVarInfo(void* callback, void* variable, int entry, BOOL bUseJobValues) override;
    int GetMaxCopies() override;
    INT_PTR GetDriverContext() override { return INT_PTR(m_dwContext); }

    int GetPaperCodes(CWordArray& codes, DEVMODEA* dm) override;
    void GetPaperNames(CStringArray& names, DEVMODEA* dm) override;
    std::vector<POINT> GetResolutionCaps(DEVMODEA* dm) override;
    void GetPageSize(double& x, double& y) override;
    void GetPrintableArea(double& x, double& y) override;
    void GetPageOffset(double& x, double& y) override;
    int GetBinCodes(POINT& largest, DEVMODEA* dm) override;
    int GetBinNames(POINT& smallest, DEVMODEA* dm) override;

    DEVMODEA* GetDevMode(const CString& settingsFile, BOOL bFlag) override;
    BOOL RealizeDevMode(DEVMODEA* in, DEVMODEA* out) override;
    int SaveDevMode(const CString& settingsFile, DEVMODEA* dm, BOOL bFlag) override;
    BOOL SetDevMode(DEVMODEA* dm) override;
    BOOL ResetDC(DEVMODEA* dm) override;
    BOOL BeforeDelete() override { return TRUE; }
    void ReleaseObjects() override;

    int GetDeviceCaps(int index) override;
    LONG GetDriverCaps(int kind, int index) override;
    void SetLanguage(int language, int unit) override;

    void GetDeviceFontInfo(LOGFONTW* font) override;
    int SelectPen(const LOGPEN* pen) override;
    int SelectBrush(const LOGBRUSH* brush) override;
    BOOL SelectCode(const BYTE* block) override;
    // Asks the driver (KRV_ESC_CODE_NOT_COUNTABLE); a driver that does not know the question
    // answers 0 and the printer counts as before.
    BOOL CanCountInCode(const BYTE* block) override;
    BOOL SelectFont(const LOGFONTW* font) override;
    CSize GetTextExtent(LPCWSTR text, int length) override;
    BOOL GetTextMetrics(TEXTMETRICW* metrics) override;
    int GetTextFace(CString& face) override;
    int GetTextCaps() override;
    LONG SendDriverCommand2023(LONG value) override;
    void SetTextJustification(int, int) override {}
    BOOL TextOut(int x, int y, LPCWSTR text, int length) override;

    CSize GetCodeExtent(LPCWSTR data, int length) override;
    int GetHumanFont(LOGFONTW* font, LPCWSTR data) override;
    BOOL GetCodeMetrics(BYTE* metrics) override;
    int GetCodeFace(CString& face) override;
    int GetCodeCaps() override;
    BOOL IsValidData(const void* encoded) override;
    BOOL CodeOut(int x, int y, LPCWSTR data, int length) override;

    BOOL PatBlt(int x, int y, int width, int height, DWORD rop) override;
    BOOL Rectangle(const RECT& rect) override;
    BOOL Ellipse(const RECT& rect) override;
    BOOL RoundRect(const RECT& rect, POINT corner) override;
    BOOL Polygon(const POINT* points, int count) override;
    BOOL Polyline(const POINT* points, int count) override;
    // A picture (texts in fonts the printer lacks, barcodes the engine draws) goes to the driver
    // as a one-bit packed bitmap at the printer's dots.
    BOOL DrawBitmap(const CBitmapImage* picture, const RECT& rect, BOOL keepSize) override;
    // The picture server's picture drawn into a white bitmap of the destination's size, which
    // then goes to the driver as DrawBitmap sends any bitmap.
    BOOL DrawPicture(IVokPicture* picture, const RECT& destination, const RECT* source, BOOL keepSize) override;
    // The picture server reduces the copy to the printer's depth and its two colours to black on white.
    void ReducePicture(IVokPicture& copy, IVokPicture* picture, LONG width, LONG height, BOOL keepSize);

    BOOL HasRFID() override;
    // The driver's tag types and tag objects (QnKrvDCRfid.cpp).
    CString RFIDGetNames() override;
    LPDISPATCH RFIDGetObject(VARIANT* tag) override;
    LONG RFIDUpdateInterface(LONG first, LONG second) override;

    void SetParentWindow(void* window) override;
    int StartDoc(const DOCINFO* info) override;
    int EndDoc() override;
    int StartPage() override;
    int EndPage() override;
    int AbortDoc() override;
    int SetAbortProc(void* proc) override;
    int Escape(int code, int number, LPCSTR text, void* output) override;
    long Escape(int code, long number, LPCSTR text, void* output) override
    {
        return Escape(code, int(number), text, output);
    }

    CKrvDatas* KrvDatas() const { return static_cast<CKrvDatas*>(m_pDatas); }
    // The last text the code page could not hold, or text or barcode data the driver refused
    // (for the caller's message); empty when none.
    const CString& GetRefusedText() const { return m_strRefused; }

private:
    CKrvDriver* Driver() const { return m_dwContext ? static_cast<CKrvDriver*>(m_pDriver) : nullptr; }
    // The driver's form of length characters of a label text (UTF-8 when the connection took it,
    // else ANSI); false (and the text kept as refused) when the code page cannot hold one of them.
    bool Ansi(LPCWSTR text, int length, QByteArray& out);
    // The barcode library's text for a printer that draws the symbology itself.
    CString DeviceCodeText(LPCWSTR data);
    LONG DevCapsCount(WORD capability, DEVMODEA* dm);
    void Anchor();
    BOOL Output(int style, const KRV_POINT* points, int count);
    // Draws a shape that hangs over the label's top or left edge as the picture of its part on
    // the label; -1 when the shape stays on the label (the printer draws it).
    int DrawOverhanging(RECT box, const std::function<void(CDC&, POINT)>& paint);
    void Trace(const CString& line) const;
    // ": the driver's reason" for its last failed call, or an empty text.
    CString DriverFailure() const;
    // One of the page and document calls: traced, its failure traced with its result.
    int DocumentCall(LPCTSTR name, int32_t (*call)(KRV_CONTEXT), bool enter);

    DWORD m_dwContext = 0;
    // The open document's output file as the driver got it (the file system's bytes), or empty.
    QByteArray m_outputName;
    CString m_strRefused;
    // Why the last refused text or barcode of the open page (m_strRefused) was refused: the page
    // fails at its end.
    enum class Refusal { None, CodePage, Text, Barcode };
    void Refuse(Refusal why) { m_refusal = why; }
    Refusal m_refusal = Refusal::None;
    std::vector<BYTE> m_varRecord;
    CLabelDoc* m_pJobDoc = nullptr;
};

// Installs the thermal-printer classes behind the printer object and the driver models.
void InstallKrvPrinting();
