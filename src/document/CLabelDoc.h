// The label document: one open label file with everything it holds (stock, variables, merge
// database, printer, form grid, drawing objects, object names, RFID tag, summary properties and
// password record), its compound-file container, opening with format detection and conversion,
// and saving with a backup copy.
//
// Files: CLabelDoc.cpp (construction, parts, names), CLabelDocFile.cpp (the container),
// CLabelDocOpen.cpp (opening, converters, text form), CLabelDocSave.cpp (saving).
#pragma once
#include "document/CFormat.h"
#include "document/CXDatabase.h"
#include "document/KeptStream.h"
#include "drawing/CArrayManager.h"
#include "platform/foundation/CRect.h"
#include "platform/storage/COleDocument.h"

#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

class CArchive;
class CArchiveFormat;
class CArrayConverter;
class CDrawObList;
class CDrawObject;
class CFillerGrid;
class CFontSizes;
class CLabelPassword;
class CObjectsManager;
class IDocumentProperties;
class ILabelDoc;
class COleObList;
class ILabelDocEvents;
class IPrintRecordManager;
class CDriverModels;
class IVokWorkspace;
class CLabelJob;
class CVariableField;
class CObjectRfTagEvent;
class RfidObjectClient;
class CVariableFieldManager;
class IMergeDatabase;
class IVariableFieldServices;
class QnDisplay;
class QnFont;
class QnPrinter;
class QnBarcode;

// Flags of the document.
#define LABELDOC_READ_ONLY 0x01
#define LABELDOC_CONVERTED 0x04
#define LABELDOC_PARTIAL_LOAD 0x08

// The document is its merge database's host: the database asks it for the file version being
// read, the workspace and the variables. Older merge-source objects find the file version
// through the archive's document, so the document itself is the host.
class CLabelDoc : public COleDocument, public CXDatabaseHost {
    DECLARE_DYNCREATE(CLabelDoc)
public:
    // The version word of every file written, and the first version that is read.
    static constexpr WORD kCurrentFileVersion = 704;
    static constexpr WORD kOldestFileVersion = 403;
    // The engine's product code word, written into every file and not read back.
    static constexpr WORD kProductCode = 0x4D52;
    // Identification values of the text form.
    static constexpr int kTextFormId1 = 32320;
    static constexpr int kTextFormId2 = 32321;

    // The four hand-over objects are used, never owned.
    CLabelDoc(void* barcodeContext, IPrintRecordManager* printRecordManager, CDriverModels* driverModels,
              IVokWorkspace* workspace);
    CLabelDoc();
    ~CLabelDoc() override;

    // ---- parts and hand-over objects (no reference added)
    IPrintRecordManager* GetPrintRecordManager() const { return m_pPrintRecordManager; }
    CDriverModels* GetDriverModels() const { return m_pDriverModels; }
    IVokWorkspace* GetWorkspace() const override { return m_pWorkspace; }
    CXDatabase* GetDatabase() const { return m_pDatabase; }
    // The merge database seen as the print driver's merge source; used when the print
    // services name no source of their own.
    IMergeDatabase* GetMergeSource() const { return m_pMergeSource.get(); }
    // The variables a merge record goes into: the document's variable manager.
    CXDatabaseVariables* GetMergeVariables() override;
    // The document's variable manager, kept for the document's life.
    CVariableFieldManager* GetVariableManager() const { return m_pVariableManager; }
    // The variable manager as the print path and the variable exchange see it.
    IVariableFieldServices* GetVariableServices() const;
    // The Document automation object, made on the first request and kept (one at a time),
    // with a reference for the caller.
    LPDISPATCH GetDocumentDispatch() override;
    // The kept Document object forgets being kept (it is going away).
    void DetachAutomation(ILabelDoc* documentObject);
    // The kept Document object, as the sender of the document's events; none while none lives.
    ILabelDocEvents* GetDocumentEvents() const;
    CFormat* GetFormat() const { return m_pFormat; }
    CFillerGrid* GetFillerGrid() const { return m_pFillerGrid; }
    CObjectsManager* GetObjectsManager() const { return m_pObjectsManager; }
    // The drawing objects, in drawing order; owned by the document.
    CDrawObList* GetObjectList() const { return m_pObjects; }
    // Appends an object not yet in the list and marks the document modified.
    void AddObject(CDrawObject* obj);
    // Takes an object held by the list out of it (not deleting it) and marks the document modified.
    void RemoveObject(CDrawObject* obj);
    // Frees an object a stream reader read from `readFrom` on and does not keep: it leaves the
    // archive's map first (a later back reference reads as the null object) and, read with a
    // document, that document's description pools, which would otherwise keep reaching it. What
    // its destructor frees with it leaves the map too (a later back reference is refused), and
    // so do the variables and slots read inside it that nothing holds any more, which are freed.
    static void FreeReadObject(CArchive& ar, CLabelDoc* doc, CObject* o, DWORD readFrom);
    // A reader does not keep an object it read from `readFrom` on. While a load of the archive
    // that made it is open, the object stays the load's, which frees it with everything else
    // nothing keeps once the stream is read (back references find it until then); otherwise it
    // is freed now (FreeReadObject).
    static void DropReadObject(CArchive& ar, CLabelDoc* doc, CObject* o, DWORD readFrom);
    // A description or font read with the document that another object takes as its own
    // leaves the document's pools, which would otherwise free it a second time.
    static void TakeFromPools(CLabelDoc* doc, CObject* o);
    // A slot read from `readFrom` on whose variable is a back reference to one read before (a
    // damaged stream: that variable may be another object's, a figure's fill picture) lets go
    // of it, so that freeing the slot does not free it too.
    static void LetGoOfVariableReadBefore(CArchive& ar, CObject* o, DWORD readFrom);
    // Frees the variables and slots the archive read from `first` on that nothing holds (a
    // damaged stream can hold them inside objects that hold no variable): they leave every list
    // of the variables read with them first, and the map (a later back reference is refused).
    static void FreeUnownedVariables(CArchive& ar, DWORD first);
    // TRUE while the "Objects" stream read last held objects the list could not read; its
    // bytes are then written back unchanged.
    BOOL IsObjectStreamKept() const { return m_bObjectsKept; }
    // A drawing object of the document was changed, added or removed (called with the modified
    // flag by the objects themselves).
    void NoteObjectsChanged() { ++m_nObjectChanges; }
    // The document's pools of shared font and barcode descriptions, made on first use and
    // deleted with the document (defined beside the description types).
    CArrayManager<QnFont>& GetFontPool();
    CArrayManager<QnBarcode>& GetBarcodePool();
    // The document's default barcode description (from the settings; in no pool), made on first
    // use (defined beside the description type).
    QnBarcode* GetDefaultBarcode();
    // The default fonts (text: settings 142..156; barcode human-readable text: 123..137), not
    // pooled, and the measuring target of the document's texts; made on first use, kept with
    // the font pool (defined beside the font description).
    QnFont* GetDefaultHRFont();
    QnFont* GetDefaultTextFont();
    QnDisplay* GetDisplay();
    // The prototype text of the document: the attributes new texts start from; made on first
    // use, deleted with the document (defined beside the text class).
    class CDrawText* GetTextPrototype();
    // The prototype barcode: built on the default description and human-readable font; new
    // barcodes start as its copies (defined beside the barcode class).
    class CDrawBarcode* GetBarcodePrototype();
    CLabelPassword* GetPassword() const { return m_pPassword; }
    IDocumentProperties* GetProperties() const { return m_pProperties; }
    CFontSizes* GetFontSizes(LONG pair[2], LONG* one);
    void SetFontSizeSelection(const LONG pair[2], const LONG* one);
    // The bytes kept as read of a stream of the file ("Printer", "Variables", "Objects",
    // "RfTagObject", "RFTagData"; see KeptStream.h); NULL for other names.
    CKeptStream* GetKeptStream(const char16_t* name);

    // The target's resolution (horizontal, vertical) into the barcode-library context record.
    void SetBarcodeContext(const LONG pair[2]);

    // ---- document state
    // While a file is read, the version word read from it; 704 otherwise.
    WORD GetFileVersion() const override { return m_wFileVersion; }
    // Reads that follow take this version (streams read on their own, tests).
    void SetFileVersion(WORD version) { m_wFileVersion = version; }
    // Reads the "Objects" stream's bytes into the object list; an object the list cannot read
    // keeps the bytes for writing back (FALSE).
    BOOL LoadObjectsFromBytes(const QByteArray& bytes);
    BOOL IsReadOnly() const { return (m_bFlags & LABELDOC_READ_ONLY) ? TRUE : FALSE; }
    BOOL IsConverted() const { return (m_bFlags & LABELDOC_CONVERTED) ? TRUE : FALSE; }
    BOOL IsPartialLoad() const { return (m_bFlags & LABELDOC_PARTIAL_LOAD) ? TRUE : FALSE; }
    BYTE GetUnit() const { return m_nUnit; }
    LONG GetScreenRotation() const { return m_nScreenRotation; }
    BOOL HasThumbnail() const { return m_bThumbnail; }
    void GetPrintOffset(LONG* x, LONG* y) const;
    void SetPrintOffset(LONG x, LONG y);
    void GetLabelRect(RECT* rect) const;
    void SetWorkRect(LONG w, LONG h);
    const CRect& GetWorkRect() const { return m_rcWork; }
    BOOL IsDeletingContents() const { return m_bDeletingContents; }
    BOOL GetAutoPageIncrement() const { return m_bAutoPageIncrement; }
    void SetAutoPageIncrement(BOOL b) { m_bAutoPageIncrement = b; }
    // The text of a system variable the document sets ("LABNAME", "PRINTERNAME", "PORTNAME").
    CString GetSystemValue(const CString& name) const;
    void OnFormatChanged(CFormat* pFormat);

    // ---- names
    // 0 invalid, 1 valid, 2 in use (see the name rules in CLabelDoc.cpp).
    int IsValidName(const CString& name, BOOL bVariable, const CString& oldName, BOOL bShowMessage);
    // The slot of a variable of the document (name trimmed and upper-cased), or none.
    CVariableField* FindVariable(const CString& name) const;
    static BOOL IsSystemVariableName(const CString& name);

    // ---- clean-up helpers
    void DeleteOnce(CObject* obj);
    BOOL IsDeleted(const CObject* obj) const;
    void AddPendingObject(IUnknown* unknown);
    void ReleasePendingObjects();

    // ---- printer
    // The printer the document prints on: the one its print services name, else its own (made
    // with the document, deleted with it). Never null while the document lives.
    QnPrinter* GetPrinter() const;
    // The document's own printer.
    QnPrinter* GetOwnPrinter() const { return m_pPrinter; }
    // bNone FALSE: the last printer used, else the default printer, else the placeholder (the
    // PDF file printer); bNone TRUE: the placeholder. FALSE, after the engine message box, when
    // none of them can be made.
    BOOL InitPrinter(BOOL bNone);
    // After a change of printer: every object's printer fonts and printer barcodes are resolved
    // again against the printer in use.
    void ResolveObjectsOnPrinter();
    BOOL UsePrinterMetrics(BOOL bAlways);

    // ---- the RFID tag object (CLabelDocRfTag.cpp): made by the printer's driver for a tag type,
    // kept by the document, written into "RfTagObject" by the tag itself.
    // TRUE while a tag object is attached.
    BOOL HasRFTag() const;
    // The printer's tag types, "name=type" entries separated by ";"; empty without RFID.
    CString GetRFTagList() const;
    // The printer supports RFID and names the type (never -1) in its list.
    BOOL IsRFTagTypeSupported(LONG type) const;
    // A tag object of the type (-1: none) in place of the current one, unless the printer has no
    // RFID, the current one has that type already, or there is none and none is asked for.
    // Answers the document's client of its tag object.
    RfidObjectClient* NewRFTag(LONG type);
    // The tag object's IDispatch (with a reference added when bAddRef), or none.
    LPDISPATCH GetRFTag(BOOL bAddRef);
    // bRelease: the tag is disconnected and, when it is the attached one, detached. Otherwise
    // tag (none: no tag) takes the place of the attached one, with the document's sink
    // connected. FALSE when the printer has no RFID.
    BOOL SetRFTag(LPDISPATCH tag, BOOL bRelease);
    // Hands the value to the attached tag object (1: a page has started, 0: a page ends).
    void SetRFTagOption(LONG value);
    // The client of the attached tag object (holding nothing without one), and the sink that
    // answers the tag from the document's variables.
    RfidObjectClient* GetRFTagClient() const { return m_pRfTag.get(); }
    CObjectRfTagEvent* GetRFTagSink() const { return m_pRfTagSink; }
    // The collection of selected objects: made on the first request and kept; a reference is added
    // for the caller. Without a view it is always empty.
    LPDISPATCH GetSelectedObjects();

    // ---- view (the engine has none)
    void* GetView() const { return nullptr; }
    void* GetViewOrNull() const { return nullptr; }
    int GetFrameState() const { return 0; }

    // ---- framework overrides
    void Serialize(CArchive& ar) override;
    void SetPathName(LPCTSTR lpszPathName, BOOL bAddToMRU = TRUE) override;
    BOOL IsModified() override { return m_bModified; }
    void SetModifiedFlag(BOOL bModified = TRUE) override;
    void DeleteContents() override;
    BOOL OnOpenDocument(LPCTSTR lpszPathName) override;
    BOOL OnSaveDocument(LPCTSTR lpszPathName) override;
    void OnCloseDocument() override;
    void ReportSaveLoadException(LPCTSTR lpszPathName, CException* e, BOOL bSaving, UINT nIDPDefault) override;
    BOOL SaveModified() override;
    BOOL DoSave(LPCTSTR lpszPathName, BOOL bReplace = TRUE) override;
    virtual BOOL InsertFile(LPCTSTR lpszPathName);

    // ---- opening
    BOOL Insert(LPCTSTR lpszPathName);
    BOOL InsertWithOptions(LPCTSTR lpszPathName);
    using COleDocument::LoadFromStorage;
    BOOL LoadFromStorage(IStorage* pStorage);
    BOOL OpenLabelStorage(LPCTSTR lpszPathName, CArchiveFormat* pFormat);
    int ConvertWithLibrary(LPCTSTR lpszSource, LPCTSTR lpszDestination);
    BOOL ConvertWithProgram(LPCTSTR lpszSource, LPCTSTR lpszDestination);
    void ImportTextForm(LPCTSTR lpszFile, BOOL bRead);
    void ReadDatabaseConnections(LPCTSTR lpszFile, BOOL bRead);
    void SetLabelName(LPCTSTR lpszPathName);
    void UpdatePrinterVariables(BOOL bRecompute);
    BOOL ApplyStockLayout();
    // Removes a temporary file this document created and the files a converter made beside it
    // (same name, other extension); any other name is left alone.
    void RemoveTempFiles(LPCTSTR lpszName);
    // The "General"/"Identification" value of a text-form file (0 when it has none).
    static int ReadTextFormId(LPCTSTR lpszFile);

    // ---- saving
    BOOL Save(LPCTSTR lpszPathName = nullptr);
    BOOL SaveAs(LPCTSTR lpszPathName) { return Save(lpszPathName); }
    BOOL Close(BOOL bSave);
    // "dir/name.ext" -> "dir/name.bak"; only the last path component's extension is replaced.
    static CString MakeBackupName(const CString& path);

    // ---- printing (CLabelDocPrint.cpp), notifications and variable exchange (CLabelDocNotify.cpp)
    // The collaborators both use (document/PrintServices.h); not owned.
    void SetPrintServices(struct CDocPrintServices* services) { m_pPrintServices = services; }
    struct CDocPrintServices* GetPrintServices() const { return m_pPrintServices; }
    // A print call made while one of these is under way (from an event or a wait of the print
    // it is part of) is refused with FALSE: it would end or restart the request, the job and
    // the shared-file lock of the print under way.
    BOOL PrintLabel(CLabelJob* job, BOOL bMerge, BOOL bPageFlag, CString outputFile);
    BOOL PrintDocument(CLabelJob* job, BOOL bMerge, BOOL bPageFlag, CString outputFile);
    BOOL FormFeed();
    BOOL IsPrinting() const { return m_bPrinting; }
    // TRUE while a print call of this document, or of the print-record manager it shares, is
    // under way: a client called from one of its events must not take away the contents that
    // print is drawing (open, close or insert a file, delete objects).
    BOOL IsPrintBusy() const;
    BOOL GeneratePOF(CString file, CString folder);
    BOOL PrintStep(CLabelJob* job);
    void SendBatchCopies(long n, const struct DOCINFO& docInfo, BOOL bReset);
    // Ends the print-record manager's job after a failed or aborted print and marks the run closed.
    void EndFailedJob();
    // Ends the print run; a run whose printer document did not end normally records an error.
    BOOL EndJobReportingFailure();
    // Records an automation error code of the print path for the client.
    void SetPrintError(WORD code);
    // The print step's mode (0 to 2) for a stored prompt mode: a loaded form grid and
    // TriggerForm number the same modes 1 to 3.
    static int PrintModeFromPromptMode(int promptMode);
    // SetModifiedFlag's work: the save rights may hold the flag at FALSE; TRUE fires event 1.
    void UpdateModifiedFlag(BOOL bModified);
    void FireModified();
    void FirePrintStart();
    void FireLabelPrinted(short percent, short* cancel);
    void FirePrintState();
    short FireDriverEvent(short kind, long value);
    void FireClosed();
    void FirePrinterEvent(const struct DOCINFO* docInfo);
    BOOL IsPrintAborted();
    std::map<CString, CString> ReadVariables(short kind);
    long WriteVariables(std::map<CString, CString> values);
    CString VariablesForEAN();
    BOOL SetRemember(BOOL bRemember);
    // View and window members of the Document object: the engine has no view or window.
    short GetViewMode();
    void SetViewMode(short mode);
    short GetWindowState() const { return 1; }
    void SetWindowState(short) {}
    short GetViewOrientation() const;
    void SetViewOrientation(short orientation);
    short GetTriggerForm() const;
    void SetTriggerForm(short mode);
    void Activate() {}
    CString CopyImageToFile(const CString& file, const CString& extension, long colours, long rotation,
                            long percent);

private:
    // How the document's own streams are made and opened in its storage.
    static constexpr DWORD kCreateMode = 0x1011; // create, write, share-exclusive
    static constexpr DWORD kOpenMode = 0x12;     // read-write, share-exclusive
    struct CDocPrintServices* m_pPrintServices = nullptr;
    BOOL m_bPrinting = FALSE; // PrintLabel, PrintDocument or FormFeed is under way
    BOOL RunPrintLabel(CLabelJob* job, BOOL bMerge, BOOL bPageFlag, CString outputFile);
    BOOL RunFormFeed();
    BOOL RefuseNestedPrint() const;

protected:
    // What the open and save flows take from the application (tests give their own).
    virtual CArrayConverter* GetFilterList() const;
    virtual CString GetConvertersFolder() const;
    virtual CString GetTempFolder() const;
    virtual BOOL GetRemoveTempFiles() const;
    // How long the converter program may run, in milliseconds (ConverterTimeoutSetting of the
    // main settings file).
    virtual DWORD GetConverterTimeout() const;

public:
    // "ConverterTimeout" of section "GENERAL" of a settings file, in seconds (600 when missing;
    // 0 or less: no limit), as milliseconds or INFINITE.
    static DWORD ConverterTimeoutSetting(const CString& settingsFile);

private:
    struct FormatLink;
    struct ObjectsLink;
    friend struct FormatLink;
    friend struct ObjectsLink;

    void Construct();
    CFormat::IDocumentLink* GetFormatLink() const;
    // Forgets what an open must not inherit from the previous file: merge database, RFID tag,
    // password strings and the other kept streams.
    void ResetForOpen();
    void SerializeStore(CArchive& ar);
    void SerializeLoad(CArchive& ar);
    // Writes one stream: creates it, hands an archive on it to write, closes both.
    template <class F> void StoreStream(const char16_t* name, F&& write);
    // Reads one stream when it exists; a reader that fails stops only its own stream.
    template <class F> void LoadStream(const char16_t* name, F&& read);
    void StoreKeptStream(CKeptStream& stream);
    void LoadKeptStream(CKeptStream& stream);
    // The "Variables" stream through the variable manager; a stream the manager cannot read
    // whole is kept as read (when bKeepUnread) and written back unchanged.
    void StoreVariables();
    void LoadVariables(BOOL bKeepUnread);
    // Copies every element of from that the store does not write itself (the OLE items'
    // storages, elements of other writers) into to.
    static HRESULT CopyOtherElements(IStorage* from, IStorage* to);
    CString NewTempFileName();
    int GetAppConverterIndex() const;
    void SetAppConverterIndex(int index);
    BOOL OpenFailed(LPCTSTR lpszPathName);

    BOOL m_bThumbnail = TRUE;
    WORD m_wProductCode = kProductCode;
    WORD m_wFileVersion = kCurrentFileVersion;
    BYTE m_bFlags = 0;
    LONG m_nScreenRotation = 0;
    CRect m_rcWork;
    CFormat* m_pFormat = nullptr;
    CFillerGrid* m_pFillerGrid = nullptr;
    CXDatabase* m_pDatabase = nullptr;
    std::unique_ptr<IMergeDatabase> m_pMergeSource;
    BYTE m_nUnit = 0;
    LONG m_nPrintOffsetX = 0;
    LONG m_nPrintOffsetY = 0;
    IDocumentProperties* m_pProperties = nullptr;
    BOOL m_bDeletingContents = FALSE;
    BOOL m_bAutoPageIncrement = TRUE;
    IVokWorkspace* m_pWorkspace = nullptr;
    IPrintRecordManager* m_pPrintRecordManager = nullptr;
    CDriverModels* m_pDriverModels = nullptr;
    void* m_pBarcodeContext = nullptr;
    // A set: emptying a document with many variables asks it once per object.
    std::unordered_set<const CObject*> m_deletedObjects;
    std::vector<IUnknown*> m_pendingObjects;
    CLabelPassword* m_pPassword = nullptr;
    QnPrinter* m_pPrinter = nullptr;
    CObjectsManager* m_pObjectsManager = nullptr;
    CFontSizes* m_pFontSizes = nullptr;
    LONG m_fontSizeSelection[3] = {0, 0, 0};
    std::unique_ptr<FormatLink> m_pFormatLink;
    std::unique_ptr<ObjectsLink> m_pObjectsLink;

    // The printer record as read (see the store of "Printer").
    CKeptStream m_printer{u"Printer"};
    // The "Variables" stream as read, kept when the variable manager could not read it whole.
    CKeptStream m_variables{u"Variables"};
    // The bytes of the "Objects" stream as read, written back when the list could not read
    // every object.
    CKeptStream m_objects{u"Objects"};
    CDrawObList* m_pObjects = nullptr;
    // Declared before the objects go, deleted after them: holders release into the pools.
    std::unique_ptr<CArrayManagerBase> m_pFontPool;
    std::unique_ptr<CArrayManagerBase> m_pBarcodePool;
    std::unique_ptr<CObject> m_pDefaultBarcode;
    // Deleted before the pools its runs take their fonts from.
    std::unique_ptr<CObject> m_pTextPrototype;
    // Deleted before the default description and font it uses.
    std::unique_ptr<CObject> m_pBarcodePrototype;
    BOOL m_bObjectsKept = FALSE;
    // The bytes of "RfTagObject" (and of an older file's "RFTagData") while no tag object took
    // them (no RFID printer, bytes its driver does not read): written back as read.
    CKeptStream m_rfTagObject{u"RfTagObject"};
    CKeptStream m_rfTagData{u"RFTagData"};
    std::unique_ptr<RfidObjectClient> m_pRfTag;
    CObjectRfTagEvent* m_pRfTagSink = nullptr;
    struct RfTagLink;
    RfTagLink* m_pRfTagLink = nullptr;
    void ConstructRFTag();
    // The attached tag is handed back, then the sink and the client go.
    void DestroyRFTag();
    // The tag object goes without the document being marked modified (open, close).
    void DropRFTag();
    // The tag of the file being read: "RFTagData" (with the tag record the stock's stream
    // ended with) when present, else "RfTagObject"; only with a printer that has RFID.
    void LoadRFTag();
    void StoreRFTag();
    // The text form's sections "RFTag" and "RFTagData"; TRUE when they made a tag object.
    BOOL ImportRFTagText(LPCTSTR lpszFile);
    // The variables, with the system variables the document sets.
    CVariableFieldManager* m_pVariableManager = nullptr;
    // The Document object while one lives (not owned: its clients' references keep it).
    ILabelDoc* m_pDocObject = nullptr;
    COleObList* m_pSelectedObjects = nullptr;

    int m_nConverterIndex = -1;              // used when no application object exists
    std::vector<CString> m_tempFiles;        // temporary files this document created
    BOOL m_bVersionRefused = FALSE;          // the last load met a version below 403
    BOOL m_bOpenReported = FALSE;            // the current open has shown its failure
    // A text form whose variables, objects, printer keys, database or tag data could not all be
    // imported: saving over it would lose what was not.
    CString m_strIncompleteTextForm;
    // Changes of the drawing objects since the file was read (NoteObjectsChanged); and the
    // variables as stored right after the read. A save that would write a kept stream back
    // compares them, so that it never drops a change while answering TRUE.
    unsigned m_nObjectChanges = 0;
    QByteArray m_variablesAsRead;
    // Computes the variables after a read (ComputeAll, or RecomputeAll for files below 702).
    void ComputeAfterLoad(BOOL bOldFile, BOOL bTextForm);
    // Notes what a save that writes the kept streams back compares against.
    void NoteReadState();
    // The variables as the "Variables" stream would hold them now.
    QByteArray StoredVariables();
    // FALSE, with the reason in *why, when writing a kept stream back would drop a change.
    BOOL CanWriteKeptStreams(CString* why);
    // The document counts of the summary properties (objects, variables, OLE items, images,
    // figures, texts, barcodes), set before the properties are written.
    void WriteCounts();
};
