// The label document: construction, destruction, its parts and state.
#include "document/CLabelDoc.h"

#include "automation/COleObList.h"
#include "automation/ILabelDoc.h"
#include "core/CDbgReport.h"
#include "core/CMarloApp.h"
#include "core/EngineMessageBox.h"
#include "core/ResString.h"
#include "document/CArrayConverter.h"
#include "document/CFillerGrid.h"
#include "document/CFontSizes.h"
#include "document/CLabelPassword.h"
#include "document/CObjectsManager.h"
#include "document/IDocumentProperties.h"
#include "document/PrintServices.h"
#include "drawing/CDrawObList.h"
#include "drawing/CDrawObject.h"
#include "drawing/CDrawPaint.h"
#include "drawing/QnBarcode.h"
#include "drawing/QnFont.h"
#include "platform/foundation/CArchive.h"
#include "printing/QnPrinter.h"
#include "automation/RfidObjectClient.h"
#include "platform/system/Paths.h"
#include "variables/CCounter.h"
#include "variables/CDateField.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"
#include "variables/LoadedLinks.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_set>

IMPLEMENT_DYNCREATE(CLabelDoc, COleDocument)

// What the stock asks of its document.
struct CLabelDoc::FormatLink : public CFormat::IDocumentLink {
    explicit FormatLink(CLabelDoc* doc) : m_doc(doc) {}
    void OnFormatChanged(CFormat* pFormat) override { m_doc->OnFormatChanged(pFormat); }
    int GetFileVersion() const override { return m_doc->GetFileVersion(); }
    BYTE GetUnit() const override { return m_doc->GetUnit(); }
    CString GetCustomStockFile() const override
    {
        CMarloApp* app = AfxGetMarloApp();
        return app ? app->GetCustomStockFile() : CString();
    }
    std::vector<CString> GetCustomStockFiles() const override
    {
        CMarloApp* app = AfxGetMarloApp();
        return app ? app->GetCustomStockFiles() : std::vector<CString>();
    }
    LPDISPATCH GetDocumentDispatch() override { return m_doc->GetDocumentDispatch(); }
    CLabelDoc* m_doc;
};

// What the object names ask of their document.
struct CLabelDoc::ObjectsLink : public CObjectsManager::IDocumentAccess {
    explicit ObjectsLink(CLabelDoc* doc) : m_doc(doc) {}
    CString GetObjectName(const CDrawObject* obj) const override { return obj ? obj->GetName() : CString(); }
    void SetObjectName(CDrawObject* obj, const CString& name) override
    {
        if (obj)
            obj->SetNameRaw(name);
    }
    int GetObjectType(const CDrawObject* obj) const override { return obj ? int(obj->GetType()) : -1; }
    void ForEachObject(const std::function<bool(CDrawObject*)>& fn) const override
    {
        if (m_doc->m_pObjects)
            m_doc->m_pObjects->ForEach(fn);
    }
    int IsValidName(const CString& name) override { return m_doc->IsValidName(name, FALSE, CString(), FALSE); }
    void SetModifiedFlag() override
    {
        m_doc->NoteObjectsChanged();
        m_doc->SetModifiedFlag(TRUE);
    }
    CLabelDoc* m_doc;
};

CLabelDoc::CLabelDoc(void* barcodeContext, IPrintRecordManager* printRecordManager, CDriverModels* driverModels,
                     IVokWorkspace* workspace)
    : m_pWorkspace(workspace), m_pPrintRecordManager(printRecordManager), m_pDriverModels(driverModels),
      m_pBarcodeContext(barcodeContext)
{
    Construct();
}

CLabelDoc::CLabelDoc()
{
    Construct();
}

void CLabelDoc::Construct()
{
    TRACE_ENTER(this);
    EnableCompoundFile(TRUE);
    m_wFileVersion = kCurrentFileVersion;
    m_wProductCode = kProductCode;
    m_pFontSizes = new CFontSizes(nullptr);
    m_pVariableManager = new CVariableFieldManager(this, FALSE, kDisplayNames);
    m_pDatabase = new CXDatabase(this);
    m_pMergeSource = std::make_unique<CMergeDatabaseAdapter<CXDatabase>>(m_pDatabase);
    m_pPrinter = new QnPrinter(this);
    m_pObjectsLink = std::make_unique<ObjectsLink>(this);
    m_pObjectsManager = new CObjectsManager(m_pObjectsLink.get());
    m_pObjects = new CDrawObList(this);
    m_pFormatLink = std::make_unique<FormatLink>(this);
    m_pFormat = new CFormat(m_pFormatLink.get());
    m_pFillerGrid = new CFillerGrid;
    m_pPassword = new CLabelPassword(nullptr);
    m_bFlags &= BYTE(~(LABELDOC_READ_ONLY | 0x02 | LABELDOC_CONVERTED | LABELDOC_PARTIAL_LOAD));
    m_nScreenRotation = 0;
    m_rcWork.SetRectEmpty();
    m_nPrintOffsetX = m_nPrintOffsetY = 0;
    ConstructRFTag();
    InitPrinter(FALSE);
    TRACE_EXIT(this);
}

CLabelDoc::~CLabelDoc()
{
    TRACE_ENTER(this);
    // The tag object goes back to its driver while the printer is still there.
    DestroyRFTag();
    // A Document object that clients still hold answers empty results from now on.
    if (m_pDocObject) {
        m_pDocObject->Detach();
        m_pDocObject = nullptr;
    }
    // A selection collection clients still hold answers empty results from now on.
    if (m_pSelectedObjects) {
        m_pSelectedObjects->Release();
        m_pSelectedObjects = nullptr;
    }
    ReleasePendingObjects();
    delete m_pProperties;
    m_pProperties = nullptr;
    delete m_pFontSizes;
    m_pFontSizes = nullptr;
    m_pMergeSource.reset();
    delete m_pDatabase;
    m_pDatabase = nullptr;
    // The objects go first: they leave the names register and their variables' link lists.
    if (m_pObjects) {
        m_pObjects->DeleteAll();
        delete m_pObjects;
        m_pObjects = nullptr;
    }
    delete m_pObjectsManager;
    m_pObjectsManager = nullptr;
    // The manager's variables use the document (deleted-object record) while they go.
    delete m_pVariableManager;
    m_pVariableManager = nullptr;
    // The printer keeps its driver's device mode as it lets its device context go.
    if (m_pPrinter && m_pPrinter->IsValid())
        m_pPrinter->DeleteDC();
    delete m_pPrinter;
    m_pPrinter = nullptr;
    TRACE_TEXT(this, u"~CLabelDoc::delete_Fmt");
    delete m_pFormat;
    m_pFormat = nullptr;
    delete m_pFillerGrid;
    m_pFillerGrid = nullptr;
    TRACE_TEXT(this, u"~CLabelDoc::delete_Track");
    delete m_pPassword;
    m_pPassword = nullptr;
    TRACE_EXIT(this);
}

CFormat::IDocumentLink* CLabelDoc::GetFormatLink() const
{
    return m_pFormatLink.get();
}

CKeptStream* CLabelDoc::GetKeptStream(const char16_t* name)
{
    for (CKeptStream* s : {&m_printer, &m_variables, &m_objects, &m_rfTagObject, &m_rfTagData})
        if (CString(name).CompareNoCase(s->GetName()) == 0)
            return s;
    return nullptr;
}

CFontSizes* CLabelDoc::GetFontSizes(LONG pair[2], LONG* one)
{
    if (pair) {
        pair[0] = m_fontSizeSelection[0];
        pair[1] = m_fontSizeSelection[1];
    }
    if (one)
        *one = m_fontSizeSelection[2];
    return m_pFontSizes;
}

void CLabelDoc::SetFontSizeSelection(const LONG pair[2], const LONG* one)
{
    if (pair) {
        m_fontSizeSelection[0] = pair[0];
        m_fontSizeSelection[1] = pair[1];
    }
    if (one)
        m_fontSizeSelection[2] = *one;
}

void CLabelDoc::SetBarcodeContext(const LONG pair[2])
{
    // The record's second and third 32-bit fields.
    if (m_pBarcodeContext && pair) {
        LONG* record = static_cast<LONG*>(m_pBarcodeContext);
        record[1] = pair[0];
        record[2] = pair[1];
    }
}

void CLabelDoc::GetPrintOffset(LONG* x, LONG* y) const
{
    if (x)
        *x = m_nPrintOffsetX;
    if (y)
        *y = m_nPrintOffsetY;
}

void CLabelDoc::SetPrintOffset(LONG x, LONG y)
{
    m_nPrintOffsetX = x;
    m_nPrintOffsetY = y;
}

void CLabelDoc::GetLabelRect(RECT* rect) const
{
    if (rect)
        ::SetRect(rect, 0, 0, m_pFormat->m_nLabelWidth, m_pFormat->m_nLabelHeight);
}

void CLabelDoc::SetWorkRect(LONG w, LONG h)
{
    // Two labels to the left and above, three to the right and below. A size read from a file
    // can be any 32-bit value: the edges stop at the limits of a coordinate instead of wrapping.
    auto times = [](LONG v, int k) {
        return LONG(std::clamp<int64_t>(int64_t(v) * k, std::numeric_limits<LONG>::min(),
                                        std::numeric_limits<LONG>::max()));
    };
    m_rcWork.SetRect(times(w, -2), times(h, -2), times(w, 3), times(h, 3));
}

CString CLabelDoc::GetSystemValue(const CString& name) const
{
    return m_pVariableManager ? m_pVariableManager->GetSystemText(name) : CString();
}

CXDatabaseVariables* CLabelDoc::GetMergeVariables()
{
    return m_pVariableManager ? m_pVariableManager->GetMergeVariables() : nullptr;
}

IVariableFieldServices* CLabelDoc::GetVariableServices() const
{
    return m_pVariableManager ? m_pVariableManager->GetPrintServices() : nullptr;
}

void CLabelDoc::OnFormatChanged(CFormat* pFormat)
{
    SetModifiedFlag(TRUE);
    if (pFormat)
        SetWorkRect(pFormat->m_nLabelWidth, pFormat->m_nLabelHeight);
    // The printer hears of the change (driver command 0x2009 with the stock's change flag).
    if (QnPrinter* printer = GetPrinter())
        printer->Escape(0x2009, pFormat ? long(pFormat->m_bChanged) : 0L, nullptr, nullptr);
}

void CLabelDoc::SetModifiedFlag(BOOL bModified)
{
    UpdateModifiedFlag(bModified);
}

CVariableField* CLabelDoc::FindVariable(const CString& name) const
{
    return m_pVariableManager ? m_pVariableManager->FindVariableByString(name) : nullptr;
}

BOOL CLabelDoc::IsSystemVariableName(const CString& name)
{
    CString n(name);
    if (n.Left(1) == u"@")
        n = n.Mid(1);
    n.MakeUpper();
    for (const char16_t* sys : {u"LABNAME", u"PRINTERNAME", u"PORTNAME", u"SERIALQTY", u"PAGECPY", u"LABELCPY",
                                u"INTERCUT"})
        if (n == CString(sys))
            return TRUE;
    return FALSE;
}

int CLabelDoc::IsValidName(const CString& name, BOOL bVariable, const CString& oldName, BOOL bShowMessage)
{
    CString trimmed(name);
    trimmed.Trim(u" ");
    if (trimmed.IsEmpty())
        return 0;
    for (int i = 0; i < trimmed.GetLength(); ++i)
        if (trimmed[i] < 0x20)
            return 0;
    if (!bVariable)
        return m_pObjectsManager->IsNameRegistered(trimmed) ? 2 : 1;
    if (trimmed.Find(u'{') >= 0 || trimmed.Find(u'}') >= 0) {
        if (bShowMessage)
            EngineMessageBox(0, LoadResString(0x586), MB_OK);
        return 0;
    }
    if (FindVariable(trimmed)) {
        if (bShowMessage)
            EngineMessageBox(0, LoadResString(0x4F9), MB_OK);
        return 2;
    }
    // A quantity name and its "@" twin may not both be variables, unless one takes the
    // other's name.
    for (const char16_t* reserved : {u"SERIALQTY", u"@SERIALQTY", u"PAGECPY", u"@PAGECPY", u"LABELCPY", u"@LABELCPY",
                                     u"INTERCUT", u"@INTERCUT"}) {
        const CString word(reserved);
        if (trimmed.Left(word.GetLength()) != word)
            continue;
        const CString twin = word.Left(1) == u"@" ? word.Mid(1) : CString(u"@") + word;
        if (!FindVariable(twin) || oldName.CompareNoCase(twin) == 0)
            return 1;
    }
    return IsSystemVariableName(trimmed) ? 0 : 1;
}

void CLabelDoc::DeleteOnce(CObject* obj)
{
    if (!obj) {
        m_deletedObjects.clear();
        return;
    }
    if (IsDeleted(obj))
        return;
    m_deletedObjects.insert(obj);
    delete obj;
}

BOOL CLabelDoc::IsDeleted(const CObject* obj) const
{
    return obj && m_deletedObjects.count(obj) ? TRUE : FALSE;
}

void CLabelDoc::AddPendingObject(IUnknown* unknown)
{
    if (unknown)
        m_pendingObjects.push_back(unknown);
}

void CLabelDoc::ReleasePendingObjects()
{
    std::vector<IUnknown*> pending;
    pending.swap(m_pendingObjects);
    for (IUnknown* unknown : pending)
        unknown->Release();
}

LPDISPATCH CLabelDoc::GetDocumentDispatch()
{
    if (!m_pDocObject) {
        // The construction reference is the caller's.
        m_pDocObject = new ILabelDoc(this);
        return m_pDocObject->GetIDispatch(FALSE);
    }
    return m_pDocObject->GetIDispatch(TRUE);
}

LPDISPATCH CLabelDoc::GetSelectedObjects()
{
    // The document keeps the construction reference; the caller gets one of its own.
    if (!m_pSelectedObjects)
        m_pSelectedObjects = new COleObList(nullptr, this);
    return m_pSelectedObjects->GetIDispatch(TRUE);
}

void CLabelDoc::DetachAutomation(ILabelDoc* documentObject)
{
    if (m_pDocObject == documentObject)
        m_pDocObject = nullptr;
}

ILabelDocEvents* CLabelDoc::GetDocumentEvents() const { return m_pDocObject; }

QnPrinter* CLabelDoc::GetPrinter() const
{
    if (m_pPrintServices && m_pPrintServices->printer)
        return m_pPrintServices->printer;
    return m_pPrinter;
}

BOOL CLabelDoc::InitPrinter(BOOL bNone)
{
    QnPrinter* printer = GetPrinter();
    // Empty names: the last printer used, else the default one, else the placeholder; none at
    // all: the placeholder.
    const BOOL selected = printer && (bNone ? printer->SelectPrinter(nullptr, nullptr, nullptr, FALSE)
                                            : printer->SelectPrinter(u"", u"", nullptr, TRUE));
    if (!selected) {
        EngineMessageBox(0xFFFFFFDF, LoadResString(0x579), MB_OK);
        return FALSE;
    }
    ResolveObjectsOnPrinter();
    return TRUE;
}

void CLabelDoc::ResolveObjectsOnPrinter()
{
    // Printer fonts, printer barcodes and the barcodes' lines of text become what the printer in
    // use makes of what each object asks for, as when the label is opened on that printer.
    if (!m_pObjects)
        return;
    m_pObjects->ForEach([](CDrawObject* o) {
        o->UpdateDerived(QnFont::kRecalcTakeFace);
        o->Recalc();
        return false;
    });
}

BOOL CLabelDoc::UsePrinterMetrics(BOOL bAlways)
{
    QnPrinter* printer = GetPrinter();
    return bAlways && printer && printer->GetDC() && printer->IsKrvPrinter();
}

void CLabelDoc::AddObject(CDrawObject* obj)
{
    if (!obj || !m_pObjects || m_pObjects->Find(obj))
        return;
    m_pObjects->AddTail(obj);
    NoteObjectsChanged();
    SetModifiedFlag(TRUE);
}

void CLabelDoc::RemoveObject(CDrawObject* obj)
{
    if (!obj || !m_pObjects)
        return;
    if (POSITION pos = m_pObjects->Find(obj)) {
        m_pObjects->RemoveAt(pos);
        NoteObjectsChanged();
        SetModifiedFlag(TRUE);
    }
}

namespace {

// Whether an object was read as a kind: told by the class it was read as, so that an object
// is only touched when it is one the caller looks for (another reader may have freed an
// object of some other kind without telling the archive).
bool ReadAs(const CRuntimeClass* cls, const CRuntimeClass* kind)
{
    return cls && cls->IsDerivedFrom(kind);
}

template <class Gone> void UnlinkFromLoaded(CArchive& ar, DWORD first, Gone gone)
{
    for (DWORD i = first; i < ar.GetLoadedCount(); ++i)
        if (ReadAs(ar.GetLoadedObjectClass(i), RUNTIME_CLASS(CVariableObject)))
            if (auto* v = dynamic_cast<CVariableObject*>(ar.GetLoadedObject(i)))
                UnlinkEntries(v, gone);
    CVariableObject::ChangeGraph();
}

// Variables and slots about to be freed together: out of every list read with them, and
// their own lists emptied, so that no destructor follows an entry to freed memory.
void UnlinkGoing(CArchive& ar, DWORD first, const std::unordered_set<const CObject*>& going)
{
    UnlinkFromLoaded(ar, first, [&](const CObject* o) { return going.count(o) != 0; });
    for (const CObject* o : going)
        if (auto* v = dynamic_cast<CVariableObject*>(const_cast<CObject*>(o))) {
            v->GetDependants().CObList::RemoveAll();
            v->GetReferences().CObArray::RemoveAll();
        }
}

bool IsVariableOrSlot(const CObject* o)
{
    return dynamic_cast<const CVariableObject*>(o) || dynamic_cast<const CVariableField*>(o);
}

} // namespace

void CLabelDoc::TakeFromPools(CLabelDoc* doc, CObject* o)
{
    if (!doc)
        return;
    if (auto* barcode = dynamic_cast<QnBarcode*>(o))
        doc->GetBarcodePool().TakeLoaded(barcode);
    else if (auto* font = dynamic_cast<QnFont*>(o))
        doc->GetFontPool().TakeLoaded(font);
}

void CLabelDoc::LetGoOfVariableReadBefore(CArchive& ar, CObject* o, DWORD readFrom)
{
    auto* slot = dynamic_cast<CVariableField*>(o);
    CVariableObject* variable = slot ? slot->GetVariable() : nullptr;
    if (!variable || ar.ReadSince(readFrom, variable))
        return;
    if (variable->GetVariableField() == slot)
        variable->SetVariableField(nullptr);
    slot->SetVariable(nullptr);
}

void CLabelDoc::FreeReadObject(CArchive& ar, CLabelDoc* doc, CObject* o, DWORD readFrom)
{
    if (!o)
        return;
    TakeFromPools(doc, o);
    LetGoOfVariableReadBefore(ar, o, readFrom);
    // A variable or slot leaves the lists read with it before its destructor walks them.
    if (IsVariableOrSlot(o)) {
        std::unordered_set<const CObject*> going;
        AddWithOwned(going, o);
        UnlinkGoing(ar, readFrom, going);
    }
    {
        CFreedObjects freed;
        // A slot's variable lets go of what it holds (a lookup's key records) first.
        if (auto* slot = dynamic_cast<CVariableField*>(o))
            slot->Detach();
        ar.DeleteLoadedObject(o, readFrom);
        // Variables it freed (a figure's fill picture) may stay named in the lists of others.
        UnlinkFromLoaded(ar, readFrom, [&](const CObject* e) { return freed.Contains(e); });
    }
    FreeUnownedVariables(ar, readFrom);
}

void CLabelDoc::DropReadObject(CArchive& ar, CLabelDoc* doc, CObject* o, DWORD readFrom)
{
    if (!o)
        return;
    if (CArchive::OwnedLoad* load = ar.GetLoad(); load && load->Made(o))
        return;
    FreeReadObject(ar, doc, o, readFrom);
}

void CLabelDoc::FreeUnownedVariables(CArchive& ar, DWORD first)
{
    // What is held: a slot holds its variable, a date of older files its old slot, a figure
    // its fill picture (any object). Lists and carry links hold nothing. Objects read inside
    // one whose read failed count too, though their slots are gone.
    std::vector<CObject*> read;
    std::unordered_set<const CObject*> held;
    std::vector<CArchive::LoadedObject> alive = ar.TakeFailedReadSurvivors();
    const size_t survivors = alive.size();
    for (DWORD i = first; i < ar.GetLoadedCount(); ++i)
        if (CObject* o = ar.GetLoadedObject(i))
            alive.push_back({o, ar.GetLoadedObjectClass(i)});
    for (const CArchive::LoadedObject& a : alive) {
        if (ReadAs(a.cls, RUNTIME_CLASS(CVariableField))) {
            auto* slot = static_cast<CVariableField*>(a.p);
            read.push_back(a.p);
            held.insert(slot->GetVariable());
        } else if (ReadAs(a.cls, RUNTIME_CLASS(CVariableObject))) {
            read.push_back(a.p);
            if (auto* date = dynamic_cast<CDateField*>(a.p))
                held.insert(date->GetOldSlot());
        } else if (ReadAs(a.cls, RUNTIME_CLASS(CDrawPaint))) {
            held.insert(static_cast<CDrawPaint*>(a.p)->GetFillPicture());
        }
    }
    std::vector<CObject*> unheld;
    std::unordered_set<const CObject*> going;
    for (CObject* o : read)
        if (!held.count(o)) {
            unheld.push_back(o);
            AddWithOwned(going, o);
        }
    if (survivors) {
        // A list of a variable that lives on may name what the failed read freed: it keeps
        // only entries that are alive, compared, never followed.
        std::unordered_set<const CObject*> living;
        for (size_t i = 0; i < survivors; ++i)
            living.insert(alive[i].p);
        for (DWORD i = 0; i < ar.GetLoadedCount(); ++i)
            living.insert(ar.GetLoadedObject(i));
        for (CObject* o : read)
            if (auto* slot = dynamic_cast<CVariableField*>(o))
                living.insert(slot->GetVariable());
        auto dead = [&](const CObject* e) { return e && !living.count(e); };
        for (CObject* o : read)
            if (auto* v = dynamic_cast<CVariableObject*>(o))
                UnlinkEntries(v, [&](const CObject* e) { return dead(e) || going.count(e); });
    }
    if (unheld.empty())
        return;
    UnlinkGoing(ar, first, going);
    for (size_t i = 0; i < survivors; ++i)
        if (ReadAs(alive[i].cls, RUNTIME_CLASS(CVariableObject)))
            UnlinkEntries(static_cast<CVariableObject*>(alive[i].p), [&](const CObject* e) { return going.count(e) != 0; });
    CFreedObjects freed;
    for (CObject* o : unheld) {
        if (auto* slot = dynamic_cast<CVariableField*>(o))
            slot->Detach();
        delete o;
    }
    ar.ForgetFreedObjects(first, freed);
}

void CLabelDoc::DeleteContents()
{
    m_bDeletingContents = TRUE;
    // The objects first: they leave their variables' link lists while the variables exist.
    if (m_pObjects)
        m_pObjects->DeleteAll();
    m_objects.Clear();
    m_bObjectsKept = FALSE;
    m_variables.Clear();
    if (m_pVariableManager)
        m_pVariableManager->RemoveAll();
    ReleasePendingObjects();
    DeleteOnce(nullptr);
    m_bDeletingContents = FALSE;
}

void CLabelDoc::ResetForOpen()
{
    // A reused document must not carry the previous file's tag or passwords into the next
    // file. The key word stays: it only scrambles, and keeping it lets a file opened and saved
    // again come out the same. An open merge source stays: a client switching labels over one
    // data source keeps merging, and a source stored in the next file replaces it only when
    // the merge option is on (the "Database" stream's reader). A source that is not open (a
    // description kept from the previous file) is forgotten.
    if (!m_pDatabase->HasOpenRecordset())
        m_pDatabase->Close();
    DropRFTag();
    m_rfTagObject.Clear();
    m_rfTagData.Clear();
    m_pPassword->SetFileName(u"");
    m_pPassword->SetPassword(u"");
}

void CLabelDoc::OnCloseDocument()
{
    FireClosed();
    // A closed document that lives on (the Application object reuses it) has no file behind
    // it: a later Save without a name has nothing to write over.
    if (!m_bAutoDelete) {
        ClearPathName();
        m_strIncompleteTextForm.Empty();
    }
    COleDocument::OnCloseDocument();
}

void CLabelDoc::SetLabelName(LPCTSTR lpszPathName)
{
    if (m_pVariableManager)
        m_pVariableManager->SetSystemVariable(u"LABNAME", lpszPathName ? CString(lpszPathName) : CString());
}

void CLabelDoc::UpdatePrinterVariables(BOOL bRecompute)
{
    if (!m_pVariableManager)
        return;
    // The printer's name and port, and the values computed from them, are no change of the
    // client's: a kept "Variables" stream that still held the variables as read keeps doing so,
    // and the save writes it back.
    const BOOL keptAsRead = m_variables.IsPresent() && !m_variablesAsRead.isNull() &&
                            StoredVariables() == m_variablesAsRead;
    QnPrinter* printer = GetPrinter();
    m_pVariableManager->SetSystemVariable(u"PRINTERNAME", printer ? printer->GetPrinterName() : CString());
    m_pVariableManager->SetSystemVariable(u"PORTNAME", printer ? printer->GetPort() : CString());
    if (bRecompute)
        m_pVariableManager->RecomputeAll(1, FALSE);
    if (keptAsRead)
        m_variablesAsRead = StoredVariables();
}

BOOL CLabelDoc::ApplyStockLayout()
{
    SetWorkRect(m_pFormat->m_nLabelWidth, m_pFormat->m_nLabelHeight);
    if (QnPrinter* printer = GetPrinter())
        printer->Escape(0x2009, long(m_pFormat->m_bChanged), nullptr, nullptr);
    m_pFormat->m_bChanged = FALSE;
    return TRUE;
}

CArrayConverter* CLabelDoc::GetFilterList() const
{
    CMarloApp* app = AfxGetMarloApp();
    return app ? app->GetFilterList() : nullptr;
}

CString CLabelDoc::GetConvertersFolder() const
{
    CMarloApp* app = AfxGetMarloApp();
    IVokProfiles* profiles = app ? app->GetProfiles() : nullptr;
    return profiles ? profiles->GetConvertersPath() : CString();
}

CString CLabelDoc::GetTempFolder() const
{
    CMarloApp* app = AfxGetMarloApp();
    const CString folder = app ? app->GetTempPath() : CString();
    return folder.IsEmpty() ? marlo::GetTempPathCS() : folder;
}

BOOL CLabelDoc::GetRemoveTempFiles() const
{
    // Setting 23 ("RemoveTempOvo"), 1 when no settings are bound.
    CMarloApp* app = AfxGetMarloApp();
    IVokProfiles* profiles = app ? app->GetProfiles() : nullptr;
    if (!profiles || !profiles->IsBound())
        return TRUE;
    return profiles->GetLngValue(23) != 0;
}

int CLabelDoc::GetAppConverterIndex() const
{
    CMarloApp* app = AfxGetMarloApp();
    return app ? app->GetConverterIndex() : m_nConverterIndex;
}

void CLabelDoc::SetAppConverterIndex(int index)
{
    m_nConverterIndex = index;
    if (CMarloApp* app = AfxGetMarloApp())
        app->SetConverterIndex(index);
}
