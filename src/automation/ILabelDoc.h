// ILabelDoc: the Document object, the automation face of one label document. The document
// makes it on the first request and keeps it (one at a time); its clients' references keep it
// alive, and once its document is gone every member answers its empty result. It sends the
// document's events to the connected sinks, and answers IPersistFile and IParseDisplayName.
#pragma once
#include "document/PrintServices.h"
#include "platform/automation/CCmdTarget.h"
#include "platform/automation/DispatchMap.h"
#include "platform/automation/Moniker.h"

class CConnectionPoint;
class CLabelDoc;

extern const IID IID_ILabelDoc;
// The outgoing interface of the document events.
extern const IID IID_DocumentEvents;

class ILabelDoc : public CCmdTarget, public ILabelDocEvents {
    DECLARE_DISPATCH_MAP()
public:
    explicit ILabelDoc(CLabelDoc* doc);
    ~ILabelDoc() override;

    // The document goes first: the object forgets it and answers empty results from now on.
    void Detach();
    CLabelDoc* GetDocument() const { return m_pDoc; }
    CConnectionPoint* GetEventPoint() const { return m_pEvents; }

    // Sends one event to the sinks of every live Document object of this document, on the
    // engine's thread only, while the application's events are enabled.
    void FireDocumentEvent(DISPID event, const char* params, const marlo::DispArg* args, size_t count) override;

    // ---- members (see the dispatch map)
    LPDISPATCH GetVariables();
    CString GetName();
    LPDISPATCH GetDocObjects();
    LPDISPATCH GetPrinter();
    LPDISPATCH GetFormat();
    LPDISPATCH GetDataBase();
    LPDISPATCH GetApplication();
    LPDISPATCH GetParent() { return nullptr; }
    CString GetFullName();
    BOOL GetReadOnly();
    short GetViewMode();
    void SetViewMode(short mode);
    short GetWindowState();
    void SetWindowState(short state);
    LPDISPATCH GetBuiltInDocumentProperties();
    short GetTriggerForm();
    void SetTriggerForm(short mode);
    short GetViewOrientation();
    void SetViewOrientation(short orientation);
    BOOL GetIsModified();
    short Save();
    short SaveAs(LPCTSTR path);
    short PrintDocument(const VARIANT& quantity);
    short PrintLabel(long quantity, const VARIANT& v1, const VARIANT& v2, const VARIANT& v3, const VARIANT& v4,
                     const VARIANT& v5);
    short GeneratePOF(const VARIANT& file, const VARIANT& description);
    short Merge(long quantity, const VARIANT& v1, const VARIANT& v2, const VARIANT& v3, const VARIANT& v4,
                const VARIANT& v5);
    short Insert(LPCTSTR path);
    BOOL CopyToClipboard() { return FALSE; }
    short FormFeed();
    short Close(const VARIANT& save);
    BOOL Activate();
    CString CopyImageToFile(const VARIANT& colours, const VARIANT& extension, const VARIANT& rotation,
                            const VARIANT& percent, const VARIANT& file);
    LPDISPATCH GetSelectedDocObjects();
    BOOL GetAutoPageIncrement();
    void SetAutoPageIncrement(BOOL value);
    short WriteVariables(const VARIANT& values);
    VARIANT ReadVariables(short kind);
    void Passwords(BSTR first, BSTR second);
    long GetHorzPrintOffset();
    void SetHorzPrintOffset(long value);
    long GetVertPrintOffset();
    void SetVertPrintOffset(long value);
    CString GetRFTagList();
    BOOL NewRFTag(long type, long second);
    LPDISPATCH RFTag(long unused);
    CString VariablesForEAN();

protected:
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;

private:
    // The print members' common end: a job of these quantities handed to the document.
    short Print(long quantity, const VARIANT& v1, const VARIANT& v2, const VARIANT& v3, const VARIANT& v4,
                const VARIANT& v5, BOOL merge);

    struct XPersistFile : public IPersistFile {
        ILabelDoc* m_pThis;
        HRESULT QueryInterface(REFIID riid, void** ppv) override;
        ULONG AddRef() override;
        ULONG Release() override;
        HRESULT GetClassID(CLSID* pClassID) override;
        HRESULT IsDirty() override;
        HRESULT Load(LPCOLESTR pszFileName, DWORD dwMode) override;
        HRESULT Save(LPCOLESTR pszFileName, BOOL fRemember) override;
        HRESULT SaveCompleted(LPCOLESTR pszFileName) override;
        HRESULT GetCurFile(LPOLESTR* ppszFileName) override;
    } m_xPersistFile;
    struct XParseDisplayName : public IParseDisplayName {
        ILabelDoc* m_pThis;
        HRESULT QueryInterface(REFIID riid, void** ppv) override;
        ULONG AddRef() override;
        ULONG Release() override;
        HRESULT ParseDisplayName(IBindCtx* pbc, LPOLESTR pszDisplayName, ULONG* pchEaten, IMoniker** ppmkOut) override;
    } m_xParseDisplayName;

    CLabelDoc* m_pDoc;
    CConnectionPoint* m_pEvents = nullptr;
};
