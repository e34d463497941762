// The merge database of a label document: the data source whose records are merged into the
// document's variables, one record per print step. The source is reached through the database
// access layer (an ASCII data file with its descriptor, a query file, or a connection text with
// a query). It is also the document's "Database" automation object.
//
// The document reaches it through CXDatabase's engine operations; the merge database reaches
// the document through CXDatabaseHost and the variables through CXDatabaseVariables.
#pragma once
#include "platform/automation/CCmdTarget.h"

#include <memory>
#include <vector>

class CArchive;
class IVokWorkspace;
class IVokOpenConnection;
class IVokRecordsetEx;
class IVokField;

// What the merge database needs of the document's variable manager.
class CXDatabaseVariables {
public:
    virtual ~CXDatabaseVariables() = default;
    // The manager's display mode (0x801A names, 0x801B placeholders, 0x801C and 0x801D values).
    virtual UINT GetDisplayMode() = 0;
    // 1 when the name may be given to a new variable (not in use, not a reserved quantity
    // name, no invalid character).
    virtual int CheckNewName(const CString& name) = 0;
    // Creates a form/free/database variable of that name (length 25) shown in the form; when
    // bApplyLength, its maximum length becomes nLength (0 becomes 1, more than 32767 32767).
    virtual void CreateImportVariable(const CString& name, BOOL bApplyLength, LONG nLength) = 0;
    // Gives the form/free/database variable of that name the record's text: trimmed by its
    // SkipSpaces rule, stored, output flag bit 2 and computing guard cleared, recomputed with
    // notification when bRecompute. FALSE (nothing done) when no such variable exists;
    // counters, dates, formulas and lookups of that name are not touched.
    virtual BOOL SetImportValue(const CString& name, const CString& text, BOOL bRecompute) = 0;
    virtual void SetSystemVariable(const CString& name, const CString& value) = 0;
};

// What the merge database needs of its document. CLabelDoc's own GetFileVersion and
// GetWorkspace have these signatures.
class CXDatabaseHost {
public:
    virtual ~CXDatabaseHost() = default;
    // The version word of the label file being read or written.
    virtual WORD GetFileVersion() const = 0;
    // The workspace client of the database layer (not owned); NULL when there is none.
    virtual IVokWorkspace* GetWorkspace() const = 0;
    // The variable manager; NULL when the document has none.
    virtual CXDatabaseVariables* GetMergeVariables() = 0;
    // The Document object's IDispatch with a reference for the caller, or NULL.
    virtual LPDISPATCH GetDocumentDispatch() { return nullptr; }
};

class CXDatabase : public CCmdTarget {
    DECLARE_SERIAL(CXDatabase)
    DECLARE_DISPATCH_MAP()
public:
    // Source kinds (m_nType), the same in the stream and as "dbFormat" in the text form.
    enum { kTypeNone = 0, kTypeAscii = 1, kTypeConnection = 2 };
    // Automation error codes set here.
    static constexpr WORD kErrNoTxtFile = 1200;        // "Can't open TXT file"
    static constexpr WORD kErrNoQryFile = 1201;        // "Can't open QRY file"
    static constexpr WORD kErrNoDscFile = 1202;        // "Can't open DSC file"
    static constexpr WORD kErrNotConnected = 1600;     // "Database not connected"
    static constexpr WORD kErrConnectFailed = 1601;    // "Connexion to database failed"
    // The version written, and the first versions with the connection text and with
    // "ViewRows" and the options word.
    static constexpr WORD kStreamVersion = 704;
    static constexpr WORD kVersionConnectText = 700;
    static constexpr WORD kVersionViewRows = 702;

    CXDatabase();
    explicit CXDatabase(CXDatabaseHost* pDocument);
    ~CXDatabase() override;
    // Owned by its document: a client's last release does not delete it.
    void OnFinalRelease() override {}

    CXDatabaseHost* GetDocument() const { return m_pDocument; }
    void SetDocument(CXDatabaseHost* pDocument) { m_pDocument = pDocument; }

    // ---- engine operations
    BOOL HasOpenRecordset() const;
    // Open and not at BOF and EOF at once (an open but empty source answers FALSE).
    BOOL HasRecords() const;
    BOOL IsEOF() const;
    BOOL IsBOF() const;
    BOOL MoveFirst();
    BOOL MoveLast();
    // bNoEndRule FALSE (the print driver): a move past the last record steps back and answers
    // FALSE, so the last record stays current. TRUE (clients): the layer's EOF state stays.
    BOOL MoveNext(BOOL bNoEndRule);
    // bNoEndRule FALSE: a move before the first record steps forward again.
    BOOL MovePrevious(BOOL bNoEndRule);
    void MoveToRecord(LONG nPosition);
    void RecordToVariables();
    BOOL FindField(const CString& name);
    BOOL Close();

    BOOL OpenConnection(const CString& connection, const CString& query);
    BOOL OpenAsciiFiles(LPCTSTR lpszDataFile, LPCTSTR lpszDscFile);
    BOOL AfterOpen(int nType, BOOL bCreateVariables);
    void CreateVariables();

    void Serialize(CArchive& ar) override;
    // The text form in the given section; the document calls it with "Database".
    virtual void ReadWrite(CXDatabaseHost* pDocument, LPCTSTR lpszFile, LPCTSTR lpszSection, BOOL bLoading);

    // "Type=ASCII;DscFile=<dsc>;DataFile=<data>;" (+ "DscDefaultPath=<f>;" + "DataDefaultPath=<f>"),
    // each value quoted by the connection-text rules when it needs it.
    static CString BuildAsciiConnectString(const CString& dataFile, const CString& dscFile,
                                           const CString& dataFolder, const CString& dscFolder);
    // A value of a connection text: in braces with "}" doubled when it holds ";", "=", "{", "}"
    // or begins with a space.
    static CString QuoteConnectValue(const CString& value);
    // TRUE when a connection text names a driver library or a file DSN (DRIVER, FILEDSN,
    // SAVEFILE): such texts are never opened.
    static BOOL HasRefusedKey(const CString& connection);
    // The connection text without password attributes (PWD, PASSWORD); other attributes keep
    // their exact spelling. A text that is no attribute list (a query file path) is unchanged;
    // one that cannot be taken apart and may hold a password gives an empty text.
    static CString WithoutPassword(const CString& connection);

    CString GetRecordsetProperty(LPCTSTR lpszName);
    DWORD GetConnectionOptions() const { return (m_nOptions & ~DWORD(0x10)) | 0x2F; }

    // Where automation errors go (the engine's error holder); NULL: nowhere.
    static void SetErrorHandler(void (*pfn)(WORD code));

    // ---- automation members
    LPDISPATCH GetParent();
    LPDISPATCH GetApplication() { return nullptr; }
    BOOL GetEOF() { return IsEOF(); }
    BOOL GetBOF() { return IsBOF(); }
    BOOL GetCreatingVariables() { return m_bCreatingVariables; }
    void SetCreatingVariables(BOOL b) { m_bCreatingVariables = b; }
    BOOL GetIsOpen() { return HasOpenRecordset(); }
    // A client's open that fails closes the source that was open before.
    BOOL OpenASCII(LPCTSTR lpszDataFile, LPCTSTR lpszDscFile);
    BOOL OpenQuery(LPCTSTR lpszQueryFile);
    BOOL OpenODBC(LPCTSTR lpszConnection, LPCTSTR lpszQuery);
    CString GetConnectionString();
    CString GetQueryString();
    CString GetQueryFileName() { return m_strQueryFileName; }

    // ---- state, for the document and tests
    int GetType() const { return m_nType; }
    BOOL GetOpenRequested() const { return m_bOpenRequested; }
    const CString& GetConnectionName() const { return m_strConnectionName; }
    const CString& GetSource() const { return m_strSource; }
    DWORD GetOptions() const { return m_nOptions; }
    // TRUE while a source description read from the file is kept to be written again as it was
    // (merge option off, source not reachable, or opened and not changed since).
    BOOL HasKeptDescription() const { return m_pKept != nullptr; }

protected:
    void ApplyViewRows();
    void ReportNotOpen();
    // The layer's failure of an open (its LayerError code and message): traced, and given the
    // matching error code (a refused text 1601, a data file 1200, a descriptor 1202, a query
    // file 1201). An open for a label file reports only a refusal.
    void ReportLayerError(LONG code, const CString& text);
    // After a move onto an end: TRUE (error 1200 set) when the source failed under the run.
    BOOL ReportReadError();
    // The flags of an open: a label file's description is opened with the document rules.
    LONG OpenFlags() const;
    void FirstRecordAfterTextLoad();
    static void SetError(WORD code);

private:
    // A "Database" stream's description of an open source, as stored.
    struct Description {
        CString connectionName;
        WORD openRequested = 0;
        WORD type = 0;
        CString connection;
        CString query;
        CString queryFile;
        CString viewRows;
        DWORD options = 0;
    };

    // Marks the opens made while a label file's description is read.
    class DocumentSource {
    public:
        explicit DocumentSource(CXDatabase* db) : m_db(db), m_old(db->m_bFromDocument) { db->m_bFromDocument = TRUE; }
        ~DocumentSource() { m_db->m_bFromDocument = m_old; }
        DocumentSource(const DocumentSource&) = delete;
        DocumentSource& operator=(const DocumentSource&) = delete;

    private:
        CXDatabase* m_db;
        BOOL m_old;
    };

    void Construct(CXDatabaseHost* pDocument);
    BOOL OpenQueryFile(LPCTSTR lpszQueryFile);
    // Closes the source when the open failed; answers opened.
    BOOL OpenedOrClosed(BOOL opened);
    void StoreStream(CArchive& ar);
    void LoadStream(CArchive& ar);
    void WriteDescription(CArchive& ar, const Description& d);
    // Closes and lets go of the recordset; the connection stays.
    void ReleaseRecordset();
    void ReleaseConnection();
    void AttachRecordset(LPDISPATCH lpRecordset);
    void AttachConnection(LPDISPATCH lpConnection);
    // The field objects of the open recordset, taken once per open and kept between records.
    BOOL CacheFields();
    void ClearFieldCache();
    // RecordToVariables once the caller knows the source has records (a move just checked).
    void CopyRecord();
    int FindCachedField(const CString& name) const;
    static CString FieldText(IVokField& field);

    BOOL m_bCreatingVariables = TRUE;
    DWORD m_nOptions = 0;
    CXDatabaseHost* m_pDocument = nullptr;
    CString m_strConnectionName;
    CString m_strQueryFileName;
    CString m_strViewRows;
    CString m_strSource;
    int m_bOpenRequested = 0;
    int m_nType = kTypeNone;
    IVokOpenConnection* m_pConnection = nullptr;
    IVokRecordsetEx* m_pRecordset = nullptr; // owned; holds the open recordset

    struct CachedField;
    std::vector<std::unique_ptr<CachedField>> m_fields;
    BOOL m_bFieldsCached = FALSE;
    // Per quantity field name (kQuantityFields order), its index among the cached fields or -1.
    std::vector<int> m_quantityFields;
    std::vector<CString> m_texts; // the current record's texts, kept between records
    std::unique_ptr<Description> m_pKept;
    BOOL m_bFromDocument = FALSE;
};
