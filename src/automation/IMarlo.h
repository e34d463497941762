// IMarlo: the Application object, what a client creates to drive the engine. It owns one label
// document, handed out as the Document object whatever file a client opens into it, a list of
// document paths a client fills and opens by position, the print-record manager, the driver
// models and the database workspace client of that document; it prints a label file in one
// call and hands out the Options object and the printer system.
#pragma once
#include "automation/IVokWorkspace.h"
#include "document/PrintServices.h"
#include "platform/automation/CCmdTarget.h"
#include "platform/automation/DispatchMap.h"

#include <memory>
#include <vector>

class CDriverModels;
class CLabelDoc;
class CPrintRecordManager;
class QnPrinter;

extern const IID IID_IMarlo;
// The class id of the Application class (its ProgID is MARLO_APPLICATION_PROGID).
const CLSID& ApplicationClassId();

// One entry of the document list: a path and the flag it was added with (no operation reads it).
class CDocInfos : public CObject {
public:
    CDocInfos() = default;
    CDocInfos(const CString& path, LONG flag) : m_strPath(path), m_nFlag(flag) {}
    CString m_strPath;
    LONG m_nFlag = 1;
};

class IMarlo : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    // bAppLock: the object holds a lock on the application for its whole life (the class
    // factory's objects do).
    explicit IMarlo(BOOL bAppLock = TRUE);
    ~IMarlo() override;

    CLabelDoc* GetDocument() const { return m_pDoc; }

    // ---- members (see the dispatch map)
    LPDISPATCH GetActiveDocument();
    long GetCount() { return long(m_docs.size()); }
    void AddDocument(LPCTSTR path, BOOL flag);
    void RemoveAll() { m_docs.clear(); }
    void PrintDocument(LPCTSTR path, BOOL flag);
    LPDISPATCH UseDocument(long index);
    LPDISPATCH OpenDocument(LPCTSTR path, BOOL flag);
    LPDISPATCH GetOptions();
    LPDISPATCH OpenStreamDocument(LPUNKNOWN storage, LPCTSTR title, LPCTSTR path, long flags, long record);
    BOOL GetEnableEvents();
    void SetEnableEvents(BOOL enable);
    LPDISPATCH PrinterSystem();
    CString GetDefaultExt();

protected:
    // The Application answers its own interface id with its IDispatch.
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;

private:
    // Opens a path into the document: TRUE when the file was read whole. A file that does not
    // exist records nothing; one that fails to load records its error and leaves the document
    // empty.
    BOOL Open(const CString& path);
    // Drops the document's contents without saving: a new, empty document.
    void EmptyDocument();

    std::vector<CDocInfos> m_docs;
    CLabelDoc* m_pDoc = nullptr;
    CPrintRecordManager* m_pPrintRecordManager = nullptr;
    CDriverModels* m_pDriverModels = nullptr;
    IVokWorkspace* m_pWorkspace = nullptr;
    CDocPrintServices m_services;
    BOOL m_bAppLock;
};

// The creation function of the Application class's factory.
CCmdTarget* CreateApplicationObject();
