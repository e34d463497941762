// The label stock of a document and how labels sit on a page; also where a stock
// is kept: the stock files, the "Format" stream and the text form.
#pragma once
#include "platform/automation/CCmdTarget.h"
#include "platform/foundation/CString.h"

#include <vector>

class CArchive;
class CLabelDoc;

// Also the document's Format automation object; the document owns it, so
// releasing the last client reference deletes nothing.
class CFormat : public CCmdTarget {
public:
    // What the stock uses of its document; the label document implements it.
    struct IDocumentLink {
        virtual ~IDocumentLink() = default;
        // The document marks itself modified, resizes its work area and tells its printer.
        virtual void OnFormatChanged(CFormat* pFormat) = 0;
        // Version word of the label file being read or written.
        virtual int GetFileVersion() const = 0;
        // Unit of measure of the document's text form (0 mm/100, 1 inch/1000, 2 points).
        virtual BYTE GetUnit() const = 0;
        // The custom stock file ("CUSTOM.LFM") and the other stock files, in list order.
        virtual CString GetCustomStockFile() const = 0;
        virtual std::vector<CString> GetCustomStockFiles() const = 0;
        // The Document automation object's IDispatch with a reference added, or NULL.
        virtual LPDISPATCH GetDocumentDispatch() = 0;
    };
    // The RFID tag definition that may follow the stock in a stream or text form.
    struct ITagDefinition {
        virtual ~ITagDefinition() = default;
        virtual void Serialize(CArchive& ar) = 0;
        virtual void ReadWrite(IDocumentLink* pDoc, LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bLoad) = 0;
    };

    // Starts from the default stock of the custom stock file, else the A4 defaults.
    explicit CFormat(IDocumentLink* pDoc = nullptr);
    ~CFormat() override;
    void OnFinalRelease() override {}

    void SetDefaults(BOOL bKeepNames);
    int GetLabelsPerPage() const;
    // Top-left corner of label n (from 1), labels counted row by row.
    void GetLabelOrigin(LONG& x, LONG& y, int n) const;
    BOOL IsSizeEmpty() const { return m_nLabelWidth == 0 || m_nLabelHeight == 0; }
    void Copy(const CFormat& other);
    BOOL IsDifferent(const CFormat& other) const;
    void NotifyChanged(BOOL bChanged);
    BOOL LookupStock();

    // Stock files.
    static BOOL ReadStockLine(CFormat& stock, LPCTSTR lpszSection, LPCTSTR lpszKey, LPCTSTR lpszFile);
    static BOOL WriteStockLine(const CFormat& stock, LPCTSTR lpszSection, LPCTSTR lpszKey, LPCTSTR lpszFile);
    BOOL IsStockInFiles(const CString& type, const CString& name) const;
    void SaveStock();
    // The stock line of the stock files (field 17 is -1 for the "DEFAULT" section).
    CString FormatStockLine(BOOL bDefaultSection) const;
    // Parses a stock line; FALSE when it has no label size (the fields before stay).
    BOOL ParseStockLine(const CString& line, BOOL bDefaultSection);
    static CString EscapeComment(const CString& comment);
    static CString UnescapeComment(const CString& text);
    // A stock type, stock name or comment that the stock files can hold as it is.
    static BOOL IsValidStockText(const CString& text, BOOL bSection);

    // The "Format" stream and the text form.
    void Serialize(CArchive& ar, ITagDefinition* pTag);
    void ReadWrite(IDocumentLink* pDoc, ITagDefinition* pTag, LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bLoad);

    // Row and column counts: values below 1 are refused (FALSE, nothing changes).
    BOOL SetRowCount(int n);
    BOOL SetColumnCount(int n);

    // Automation members; lengths in the application's unit of measure.
    LPDISPATCH GetApplication();
    LPDISPATCH GetParent();
    long GetPageHeight();
    void SetPageHeight(long v);
    long GetPageWidth();
    void SetPageWidth(long v);
    long GetLabelHeight();
    void SetLabelHeight(long v);
    long GetLabelWidth();
    void SetLabelWidth(long v);
    long GetMarginLeft();
    void SetMarginLeft(long v);
    long GetMarginTop();
    void SetMarginTop(long v);
    long GetCorner();
    void SetCorner(long v);
    long GetHorizontalGap();
    void SetHorizontalGap(long v);
    long GetVerticalGap();
    void SetVerticalGap(long v);
    long GetRowCount();
    void SetRowCountProp(long v);
    long GetColumnCount();
    void SetColumnCountProp(long v);
    BOOL GetPortrait();
    void SetPortrait(BOOL v);
    BOOL GetAutoSize();
    void SetAutoSize(BOOL v);
    CString GetStockType();
    void SetStockType(LPCTSTR v);
    CString GetStockName();
    void SetStockName(LPCTSTR v);
    long GetSupportType();
    void SetSupportType(long v);

    CString m_strStockType;
    CString m_strStockName;
    LONG m_nCorner = 0;
    LONG m_nPageHeight = 0;
    LONG m_nPageWidth = 0;
    LONG m_nMarginLeft = 0;
    LONG m_nMarginTop = 0;
    LONG m_nHorzGap = 0;
    LONG m_nVertGap = 0;
    LONG m_nDevicePrinter = 0;
    LONG m_nOrientation = 1;
    LONG m_nPaperCode = 9;
    LONG m_nSupportType = -1;
    CString m_strComment;
    BOOL m_bChanged = FALSE;
    BOOL m_bAutoSize = FALSE;
    LONG m_nLabelWidth = 0;
    LONG m_nLabelHeight = 0;
    IDocumentLink* m_pDocument = nullptr;
    LONG m_nColumns = 1;
    LONG m_nRows = 1;
    // What followed the stock in an older file's "Format" stream (the RFID tag definition),
    // read when no tag definition takes it and written back after the stock. Not part of the
    // stock: Copy and IsDifferent leave it alone.
    std::vector<BYTE> m_keptTail;

protected:
    DECLARE_DISPATCH_MAP()

private:
    static BYTE AppUnit();
    void SetLength(LONG& field, long value);
    void SetPlain(LONG& field, long value);
    void SetStockText(CString& field, LPCTSTR value);

    struct NoStockFile {};
    CFormat(IDocumentLink* pDoc, NoStockFile);
    CString CustomStockFile() const;
    // Makes this stock the default for new documents: the whole "DEFAULT"
    // section is replaced in one write.
    void WriteDefaultSection(const CString& file) const;
    static CString NoStockName();
    // Empties a stock type or name that is the name standing for no stock.
    void EmptyNoStockNames();
    // The stock type can be written to the stock files as it is.
    BOOL IsTypeFileable() const;
};
