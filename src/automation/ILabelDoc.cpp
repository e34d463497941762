/*
 * Carries a client's automation calls through the dispatch map to the CLabelDoc behind m_pDoc,
 * turning VARIANT arguments into plain values and defaults on the way. The document can go before
 * the object does: Detach clears m_pDoc, so members test it first and answer zero, FALSE, an empty
 * text or no object without it. In the other direction FireDocumentEvent searches a process-wide
 * table, filled by the constructor and emptied by the destructor, for the objects that share a
 * document and calls their sinks. IPersistFile and IParseDisplayName are embedded parts that live
 * on the object's own reference count.
 */
#include "automation/ILabelDoc.h"

#include "automation/COLEErrorManager.h"
#include "automation/IBaseInterface.h"
#include "automation/IVokPicture.h"
#include "platform/automation/EventDelivery.h"
#include "core/CAppData.h"
#include "core/CDbgReport.h"
#include "core/CFileUni.h"
#include "core/CMarloApp.h"
#include "document/CLabelDoc.h"
#include "document/CLabelPassword.h"
#include "drawing/CDrawObList.h"
#include "platform/automation/CConnectionPoint.h"
#include "platform/automation/Guid.h"
#include "platform/system/Paths.h"
#include "printing/CKrvEventRelay.h"
#include "printing/CLabelJob.h"
#include "printing/QnPrinter.h"
#include "variables/CVariableFieldManager.h"

#include <QtCore/QFile>

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>
#include <vector>

// GetInterfaceHook answers the first with the object's IDispatch; the second names the connection
// point made in the constructor. Clients look both up by value, so a changed GUID cuts off the
// ones already built against it.
const IID IID_ILabelDoc = marlo::MakeGuid("{2C6B6B43-8F99-481B-93C0-C8DFCBA4F5EA}");
const IID IID_DocumentEvents = marlo::MakeGuid("{A51F3F13-F86D-4B9E-A0F4-5F1BCAE07DAC}");

using namespace marlo::automation;

namespace {

constexpr WORD kErrorNoObject = COLEErrorManager::kErrorObjectNotFound;
// The codes the range checks of the view setters record. The setters return nothing, so the
// recorded error is how a refused value shows.
constexpr WORD kErrorWindowState = 1408;
constexpr WORD kErrorViewMode = 1409;
constexpr WORD kErrorViewOrientation = 1415;
constexpr WORD kErrorTriggerForm = 1416;

void SetError(WORD code) { COLEErrorManager::Get().SetError(code); }

// What a getter with nothing to hand out answers.
LPDISPATCH Nothing()
{
    SetError(kErrorNoObject);
    return nullptr;
}

// Passes a pointer on as it came, with whatever reference it carries; null records the object-gone
// error, so a client can tell a missing object from a plain empty answer.
LPDISPATCH OrNothing(LPDISPATCH d) { return d ? d : Nothing(); }

constexpr WORD kErrorPocFile = 1204;
constexpr int kMaxPocName = 260;

// A post-processing file name a client may give: none, or a name without control characters
// and without a ".." component, of a file-name length.
bool IsAcceptablePocName(const CString& name)
{
    // 260 characters still pass, 261 do not. The empty name passes as well, since it means that no
    // post-processing file is given.
    if (name.GetLength() > kMaxPocName)
        return false;
    int start = 0;
    // The loop runs one step past the end and sees a made-up '/' there, so the last component is
    // checked like the others. With "a/../b" the slash at 4 closes the component from 2 to 3,
    // "..", and the name is refused; "a..b" passes, as its dots are only part of a component.
    for (int i = 0; i <= name.GetLength(); ++i) {
        const char16_t c = i < name.GetLength() ? name[i] : u'/';
        if (c < 32)
            return false;
        if (c == u'/' || c == u'\\') {
            // Trimmed first, so ".." with blanks around it is refused too.
            if (name.Mid(start, i - start).Trim() == u"..")
                return false;
            start = i + 1;
        }
    }
    return true;
}

// Every live Document object with its event point. Events are sent on the engine's thread only,
// and over a copy of the entries, so a sink that releases or makes Document objects meanwhile
// changes nothing under the walk.
struct Wrappers {
    // Guards the map alone and is not held while sinks run: a sink may make or destroy a Document
    // object, whose constructor or destructor takes this same non-recursive lock.
    std::mutex lock;
    // Plain pointers without references. An entry stands from the end of the constructor until the
    // destructor erases it, so the table keeps no object alive.
    std::map<ILabelDoc*, CConnectionPoint*> map;
};
// Made on first use, so the table exists whenever the first Document object is constructed,
// whatever the order of static initialisation.
Wrappers& DocumentWrappers()
{
    static Wrappers w;
    return w;
}

QnPrinter* PrinterOf(CLabelDoc* doc)
{
    CDocPrintServices* services = doc ? doc->GetPrintServices() : nullptr;
    return services ? services->printer : nullptr;
}

// A WriteVariables element as text: numbers in their decimal form, texts as they are, empty
// and null as the empty text, anything else through the standard conversion. FALSE for what
// has no text (objects, errors, arrays, records).
bool ElementText(const VARIANT& element, CString& out)
{
    VARIANT v;
    VariantInit(&v);
    // Follows a by-reference variant to its value, so the switch needs no VT_BYREF cases. The copy
    // is owned here and cleared at the end, which is why the cases set ok instead of returning.
    if (FAILED(VariantCopyInd(&v, &element)))
        return false;
    bool ok = true;
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL: out.Empty(); break;
    case VT_I1: out.Format(u"%d", int(v.cVal)); break;
    case VT_I2: out.Format(u"%d", int(v.iVal)); break;
    case VT_I4:
    case VT_INT: out.Format(u"%d", int(v.lVal)); break;
    case VT_UI1: out.Format(u"%u", unsigned(v.bVal)); break;
    case VT_UI2: out.Format(u"%u", unsigned(v.uiVal)); break;
    case VT_UI4:
    case VT_UINT: out.Format(u"%u", unsigned(v.ulVal)); break;
    // %f writes six decimals: 2.5 becomes "2.500000".
    case VT_R4: out.Format(u"%f", double(v.fltVal)); break;
    case VT_R8: out.Format(u"%f", v.dblVal); break;
    // The length comes from the BSTR itself, so a text with embedded null characters is kept
    // whole. A null BSTR counts as length 0 and gives the empty text.
    case VT_BSTR: out = CString(v.bstrVal ? v.bstrVal : u"", int(SysStringLen(v.bstrVal))); break;
    case VT_I8:
    case VT_UI8:
    case VT_BOOL:
    case VT_DATE:
    case VT_CY:
    case VT_DECIMAL: {
        VARIANT text;
        VariantInit(&text);
        ok = SUCCEEDED(VariantChangeType(&text, &v, 0, VT_BSTR));
        if (ok)
            out = CString(text.bstrVal ? text.bstrVal : u"", int(SysStringLen(text.bstrVal)));
        VariantClear(&text);
        break;
    }
    default: ok = false; break;
    }
    VariantClear(&v);
    return ok;
}

// Element (i, j) of a two-dimensional array as a VARIANT, whatever the array's element type;
// FALSE for element types that are not values.
bool ReadElement(SAFEARRAY* psa, VARTYPE vt, LONG i, LONG j, VARIANT& out)
{
    const LONG index[2] = {i, j};
    VariantInit(&out);
    // Elements that are VARIANTs already bring their own type; the copy SafeArrayGetElement makes
    // is the caller's to clear.
    if (vt == VT_VARIANT)
        return SUCCEEDED(SafeArrayGetElement(psa, index, &out));
    // These types fit in the value union of a VARIANT. VT_DECIMAL is not among them, so an array
    // typed as decimals is refused, although ElementText accepts a decimal inside a VARIANT
    // element.
    switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_BOOL: case VT_DATE: case VT_CY: case VT_BSTR:
        break;
    default: return false;
    }
    // The union's members share one address, so the raw element can be written through llVal
    // whatever its size. The type is set only after success: on failure the variant stays VT_EMPTY
    // and holds nothing to free. A BSTR arrives as a copy that the caller must clear.
    if (FAILED(SafeArrayGetElement(psa, index, &out.llVal)))
        return false;
    out.vt = vt;
    return true;
}

} // namespace

// Ties the names and numbers clients use to the methods. Compiled clients may have stored the
// numbers, so an existing ID must keep its member. The VTS_ lists must match the C++ parameters,
// because the call is built from them. Read-only properties name SetNotSupported as their setter,
// and the default value of the object is its Name.
BEGIN_DISPATCH_MAP(ILabelDoc, CCmdTarget)
    DISP_PROPERTY_EX_ID(ILabelDoc, "Variables", 1, GetVariables, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(ILabelDoc, "Name", 2, GetName, SetNotSupported, VT_BSTR)
    DISP_PROPERTY_EX_ID(ILabelDoc, "DocObjects", 3, GetDocObjects, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(ILabelDoc, "Printer", 4, GetPrinter, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(ILabelDoc, "Format", 5, GetFormat, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(ILabelDoc, "DataBase", 6, GetDataBase, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(ILabelDoc, "Application", 7, GetApplication, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(ILabelDoc, "Parent", 8, GetParent, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(ILabelDoc, "FullName", 9, GetFullName, SetNotSupported, VT_BSTR)
    DISP_PROPERTY_EX_ID(ILabelDoc, "ReadOnly", 10, GetReadOnly, SetNotSupported, VT_BOOL)
    DISP_PROPERTY_EX_ID(ILabelDoc, "ViewMode", 11, GetViewMode, SetViewMode, VT_I2)
    DISP_PROPERTY_EX_ID(ILabelDoc, "WindowState", 12, GetWindowState, SetWindowState, VT_I2)
    DISP_PROPERTY_EX_ID(ILabelDoc, "BuiltInDocumentProperties", 13, GetBuiltInDocumentProperties, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(ILabelDoc, "TriggerForm", 14, GetTriggerForm, SetTriggerForm, VT_I2)
    DISP_PROPERTY_EX_ID(ILabelDoc, "ViewOrientation", 15, GetViewOrientation, SetViewOrientation, VT_I2)
    DISP_PROPERTY_EX_ID(ILabelDoc, "IsModified", 16, GetIsModified, SetNotSupported, VT_BOOL)
    DISP_FUNCTION_ID(ILabelDoc, "Save", 17, Save, VT_I2, VTS_NONE)
    DISP_FUNCTION_ID(ILabelDoc, "SaveAs", 18, SaveAs, VT_I2, VTS_BSTR, "path")
    DISP_FUNCTION_ID(ILabelDoc, "PrintDocument", 19, PrintDocument, VT_I2, VTS_VARIANT, "quantity")
    DISP_FUNCTION_ID(ILabelDoc, "PrintLabel", 20, PrintLabel, VT_I2,
                     VTS_I4 VTS_VARIANT VTS_VARIANT VTS_VARIANT VTS_VARIANT VTS_VARIANT, "Quantity V1 V2 V3 V4 V5")
    DISP_FUNCTION_ID(ILabelDoc, "GeneratePOF", 21, GeneratePOF, VT_I2, VTS_VARIANT VTS_VARIANT, "fileName descriptionFile")
    DISP_FUNCTION_ID(ILabelDoc, "Merge", 22, Merge, VT_I2, VTS_I4 VTS_VARIANT VTS_VARIANT VTS_VARIANT VTS_VARIANT VTS_VARIANT, "Quantity V1 V2 V3 V4 V5")
    DISP_FUNCTION_ID(ILabelDoc, "Insert", 23, Insert, VT_I2, VTS_BSTR, "path")
    DISP_FUNCTION_ID(ILabelDoc, "CopyToClipboard", 24, CopyToClipboard, VT_BOOL, VTS_NONE)
    DISP_FUNCTION_ID(ILabelDoc, "FormFeed", 25, FormFeed, VT_I2, VTS_NONE)
    DISP_FUNCTION_ID(ILabelDoc, "Close", 26, Close, VT_I2, VTS_VARIANT, "save")
    DISP_FUNCTION_ID(ILabelDoc, "Activate", 27, Activate, VT_BOOL, VTS_NONE)
    DISP_FUNCTION_ID(ILabelDoc, "CopyImageToFile", 28, CopyImageToFile, VT_BSTR,
                     VTS_VARIANT VTS_VARIANT VTS_VARIANT VTS_VARIANT VTS_VARIANT, "colours extension rotation percent fileName")
    DISP_PROPERTY_EX_ID(ILabelDoc, "SelectedDocObjects", 29, GetSelectedDocObjects, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(ILabelDoc, "AutoPageIncrement", 30, GetAutoPageIncrement, SetAutoPageIncrement, VT_BOOL)
    DISP_FUNCTION_ID(ILabelDoc, "WriteVariables", 31, WriteVariables, VT_I2, VTS_VARIANT, "values")
    DISP_FUNCTION_ID(ILabelDoc, "ReadVariables", 32, ReadVariables, VT_VARIANT, VTS_I2, "kind")
    DISP_FUNCTION_ID(ILabelDoc, "Passwords", 33, Passwords, VT_EMPTY, VTS_BSTR VTS_BSTR, "first second")
    DISP_PROPERTY_EX_ID(ILabelDoc, "HorzPrintOffset", 34, GetHorzPrintOffset, SetHorzPrintOffset, VT_I4)
    DISP_PROPERTY_EX_ID(ILabelDoc, "VertPrintOffset", 35, GetVertPrintOffset, SetVertPrintOffset, VT_I4)
    DISP_PROPERTY_EX_ID(ILabelDoc, "RFTagList", 36, GetRFTagList, SetNotSupported, VT_BSTR)
    DISP_FUNCTION_ID(ILabelDoc, "NewRFTag", 37, NewRFTag, VT_BOOL, VTS_I4 VTS_I4, "type second")
    DISP_FUNCTION_ID(ILabelDoc, "RFTag", 38, RFTag, VT_DISPATCH, VTS_I4, "unused")
    DISP_FUNCTION_ID(ILabelDoc, "VariablesForEAN", 256, VariablesForEAN, VT_BSTR, VTS_NONE)
    DISP_DEFVALUE(ILabelDoc, "Name")
END_DISPATCH_MAP()

ILabelDoc::ILabelDoc(CLabelDoc* doc) : m_pDoc(doc)
{
    TRACE_ENTER(this);
    // The embedded interfaces reach the object through these pointers, so they must be set before
    // a client can query for either interface.
    m_xPersistFile.m_pThis = this;
    m_xParseDisplayName.m_pThis = this;
    EnableAutomation();
    m_pEvents = AddConnectionPoint(IID_DocumentEvents);
    // Keeps the application loaded while a Document object exists; the destructor gives this lock
    // back.
    AfxOleLockApp();
    {
        Wrappers& w = DocumentWrappers();
        std::lock_guard<std::mutex> guard(w.lock);
        // Entered last, once the event point exists, because FireDocumentEvent uses the stored
        // point without a null test.
        w.map[this] = m_pEvents;
    }
    TRACE_EXIT(this);
}

ILabelDoc::~ILabelDoc()
{
    TRACE_ENTER(this);
    // Only when the object goes before its document: the document must drop its pointer to it.
    // After Detach the pointer is null and the document is not touched.
    if (m_pDoc)
        m_pDoc->DetachAutomation(this);
    // Cleared before the sinks are let go. An event fired meanwhile compares m_pDoc with a
    // document that is not null, so it passes over this half-destroyed object although its table
    // entry still stands.
    m_pDoc = nullptr;
    DisconnectAllPoints();
    AfxOleUnlockApp();
    {
        Wrappers& w = DocumentWrappers();
        std::lock_guard<std::mutex> guard(w.lock);
        w.map.erase(this);
    }
    TRACE_EXIT(this);
}

// Called from the document's side, so nothing is reported back to it. The object lives on for the
// clients that hold it.
void ILabelDoc::Detach() { m_pDoc = nullptr; }

// The pointers are returned without an added reference: GetIDispatch(FALSE) adds none, and the
// embedded parts are plain addresses. Null means that the hook does not know the interface.
LPUNKNOWN ILabelDoc::GetInterfaceHook(REFIID iid)
{
    if (iid == IID_ILabelDoc)
        return GetIDispatch(FALSE);
    if (iid == IID_IPersistFile || iid == IID_IPersist)
        return &m_xPersistFile;
    if (iid == IID_IParseDisplayName)
        return &m_xParseDisplayName;
    return nullptr;
}

void ILabelDoc::FireDocumentEvent(DISPID event, const char* params, const marlo::DispArg* args, size_t count)
{
    // Dropped without an error while events are off. The test of m_pDoc also keeps detached
    // objects, whose pointer is null, from matching one another in the walk below.
    if (!g_pAppData || !g_pAppData->m_bEventsEnabled || !m_pDoc)
        return;
    // Sinks, the connection maps and the documents belong to the engine's thread; a driver's
    // thread hands its questions to that thread before they get here.
    if (!CKrvEventRelay::OnEngineThread())
        return;
    // A sink may release the Application or the Document objects while the engine is still at
    // work in them (a print): they stay until the client's call has returned.
    if (CDocPrintServices* services = m_pDoc->GetPrintServices())
        AfxReleaseAfterCall(services->owner);
    // Targets are collected under the lock and called after it is released. The reference taken
    // for each keeps the object and its event point alive even if an earlier sink drops the
    // client's last reference.
    std::vector<std::pair<ILabelDoc*, CConnectionPoint*>> targets;
    {
        Wrappers& w = DocumentWrappers();
        std::lock_guard<std::mutex> guard(w.lock);
        for (const auto& [wrapper, point] : w.map)
            if (wrapper->m_pDoc == m_pDoc) {
                wrapper->InternalAddRef();
                targets.emplace_back(wrapper, point);
            }
    }
    for (const auto& [wrapper, point] : targets) {
        point->FireEventV(event, params, args, count);
        // The deferred hold is set up before the walk's own reference is given back; in the other
        // order the object could be destroyed here while the call that fired the event is still
        // running in it.
        AfxReleaseAfterCall(wrapper);
        wrapper->InternalRelease();
    }
}

// ---- objects handed out

LPDISPATCH ILabelDoc::GetVariables()
{
    CVariableFieldManager* variables = m_pDoc ? m_pDoc->GetVariableManager() : nullptr;
    return OrNothing(variables ? variables->GetIDispatch() : nullptr);
}

LPDISPATCH ILabelDoc::GetDocObjects()
{
    // A missing document and a document without an object list take the same way out, through
    // OrNothing with its error.
    CDrawObList* list = m_pDoc ? m_pDoc->GetObjectList() : nullptr;
    return OrNothing(list ? list->CreateDispatch() : nullptr);
}

LPDISPATCH ILabelDoc::GetPrinter()
{
    // The printer, the stock and the merge database belong to the document, whatever a client
    // holds: the client gets a face of its own with its reference, which answers the
    // object-gone error once the document's Application went.
    QnPrinter* printer = PrinterOf(m_pDoc);
    return OrNothing(printer ? printer->GetIDispatch(TRUE) : nullptr);
}

LPDISPATCH ILabelDoc::GetFormat()
{
    CFormat* format = m_pDoc ? m_pDoc->GetFormat() : nullptr;
    return OrNothing(format ? format->GetIDispatch(TRUE) : nullptr);
}

LPDISPATCH ILabelDoc::GetDataBase()
{
    CXDatabase* database = m_pDoc ? m_pDoc->GetDatabase() : nullptr;
    return OrNothing(database ? database->GetIDispatch(TRUE) : nullptr);
}

// No object is handed out here even while the document lives: the answer is null with the
// object-gone error.
LPDISPATCH ILabelDoc::GetApplication() { return Nothing(); }

LPDISPATCH ILabelDoc::GetBuiltInDocumentProperties() { return Nothing(); }

LPDISPATCH ILabelDoc::GetSelectedDocObjects()
{
    return OrNothing(m_pDoc ? m_pDoc->GetSelectedObjects() : nullptr);
}

// The argument is ignored. Unlike the getters above, a null answer is returned as it is, without
// recording an error here.
LPDISPATCH ILabelDoc::RFTag(long)
{
    return m_pDoc ? m_pDoc->GetRFTag(TRUE) : nullptr;
}

// ---- identity and state

CString ILabelDoc::GetName() { return m_pDoc ? m_pDoc->GetTitle() : CString(); }
CString ILabelDoc::GetFullName() { return m_pDoc ? m_pDoc->GetPathName() : CString(); }
BOOL ILabelDoc::GetReadOnly() { return m_pDoc ? m_pDoc->IsReadOnly() : FALSE; }
BOOL ILabelDoc::GetIsModified() { return m_pDoc ? m_pDoc->IsModified() : FALSE; }
BOOL ILabelDoc::GetAutoPageIncrement() { return m_pDoc ? m_pDoc->GetAutoPageIncrement() : FALSE; }

void ILabelDoc::SetAutoPageIncrement(BOOL value)
{
    if (m_pDoc)
        m_pDoc->SetAutoPageIncrement(value);
}

long ILabelDoc::GetHorzPrintOffset()
{
    LONG x = 0, y = 0;
    if (m_pDoc)
        m_pDoc->GetPrintOffset(&x, &y);
    return x;
}

// The document stores both offsets as one pair, so the other one is read first and written back:
// with (10, 20) stored, setting 15 here gives (15, 20). SetVertPrintOffset does the same for y.
void ILabelDoc::SetHorzPrintOffset(long value)
{
    LONG x = 0, y = 0;
    if (!m_pDoc)
        return;
    m_pDoc->GetPrintOffset(&x, &y);
    m_pDoc->SetPrintOffset(value, y);
}

long ILabelDoc::GetVertPrintOffset()
{
    LONG x = 0, y = 0;
    if (m_pDoc)
        m_pDoc->GetPrintOffset(&x, &y);
    return y;
}

void ILabelDoc::SetVertPrintOffset(long value)
{
    LONG x = 0, y = 0;
    if (!m_pDoc)
        return;
    m_pDoc->GetPrintOffset(&x, &y);
    m_pDoc->SetPrintOffset(x, value);
}

CString ILabelDoc::VariablesForEAN() { return m_pDoc ? m_pDoc->VariablesForEAN() : CString(); }
CString ILabelDoc::GetRFTagList() { return m_pDoc ? m_pDoc->GetRFTagList() : CString(); }

// The second argument is ignored. The answer tells whether the document has a tag after the call,
// not whether this call added one.
BOOL ILabelDoc::NewRFTag(long type, long)
{
    if (!m_pDoc)
        return FALSE;
    m_pDoc->NewRFTag(type);
    return m_pDoc->HasRFTag();
}

// ---- view members (the engine has no view)

short ILabelDoc::GetViewMode() { return m_pDoc ? m_pDoc->GetViewMode() : 0; }

// The range is checked before the document, so a bad mode records its error even on a detached
// object, while a good one is silently ignored there. The other view setters follow the same
// order. The getter's 0 for a missing document lies outside 1 to 4.
void ILabelDoc::SetViewMode(short mode)
{
    if (mode < 1 || mode > 4)
        SetError(kErrorViewMode);
    else if (m_pDoc)
        m_pDoc->SetViewMode(mode);
}

short ILabelDoc::GetWindowState() { return m_pDoc ? m_pDoc->GetWindowState() : 0; }

void ILabelDoc::SetWindowState(short state)
{
    if (state < 1 || state > 3)
        SetError(kErrorWindowState);
    else if (m_pDoc)
        m_pDoc->SetWindowState(state);
}

short ILabelDoc::GetTriggerForm() { return m_pDoc ? m_pDoc->GetTriggerForm() : 0; }

void ILabelDoc::SetTriggerForm(short mode)
{
    if (mode < 1 || mode > 3)
        SetError(kErrorTriggerForm);
    else if (m_pDoc)
        m_pDoc->SetTriggerForm(mode);
}

short ILabelDoc::GetViewOrientation() { return m_pDoc ? m_pDoc->GetViewOrientation() : 0; }

// Here 0 is a valid value, so the getter's 0 may mean either that orientation or a missing
// document.
void ILabelDoc::SetViewOrientation(short orientation)
{
    if (orientation < 0 || orientation > 3)
        SetError(kErrorViewOrientation);
    else if (m_pDoc)
        m_pDoc->SetViewOrientation(orientation);
}

// The request is passed on, but the answer is FALSE with or without a document.
BOOL ILabelDoc::Activate()
{
    if (m_pDoc)
        m_pDoc->Activate();
    return FALSE;
}

// ---- files

short ILabelDoc::Save() { return m_pDoc && m_pDoc->Save(nullptr) ? TRUE : FALSE; }

short ILabelDoc::SaveAs(LPCTSTR path) { return m_pDoc && m_pDoc->SaveAs(path) ? TRUE : FALSE; }

short ILabelDoc::Insert(LPCTSTR path)
{
    // Not from an event of a print of the document: the print is drawing its objects.
    if (!m_pDoc || m_pDoc->IsPrintBusy())
        return FALSE;
    // Only a missing file records an error; a busy or missing document was turned away above with
    // FALSE alone.
    if (!CFileEnum::IsFileExist(path)) {
        SetError(COLEErrorManager::kErrorDocumentInsertFile);
        return FALSE;
    }
    return m_pDoc->Insert(path) ? TRUE : FALSE;
}

short ILabelDoc::Close(const VARIANT& save)
{
    TRACE_ENTER(this);
    // An omitted argument means that changes are to be saved.
    const BOOL bSave = OptionalBool(save, TRUE);
    // Not from an event of a print of the document: the print is drawing its contents.
    const BOOL result = m_pDoc && !m_pDoc->IsPrintBusy() ? m_pDoc->Close(bSave) : FALSE;
    TRACE_EXIT(this);
    return result ? TRUE : FALSE;
}

// ---- printing

short ILabelDoc::Print(long quantity, const VARIANT& v1, const VARIANT& v2, const VARIANT& v3, const VARIANT& v4,
                       const VARIANT& v5, BOOL merge)
{
    // Defaults for omitted arguments: one copy, no cutting interval, one page copy, start at 1, no
    // output name. PrintLabel with a quantity of 10 and nothing else therefore makes the job (10,
    // 1, 0, 1, 1, 0).
    const long labelCopies = OptionalLong(v1, 1);
    const long cutInterval = OptionalLong(v2, 0);
    const long pageCopies = OptionalLong(v3, 1);
    const long startIndex = OptionalLong(v4, 1);
    const CString output = OptionalString(v5, CString());
    if (!m_pDoc)
        return FALSE;
    // The job counts without sign: a negative count would ask for billions of labels.
    if (quantity < 0 || labelCopies < 0 || cutInterval < 0 || pageCopies < 0 || startIndex < 0)
        return FALSE;
    CLabelJob job(DWORD(quantity), DWORD(labelCopies), cutInterval, DWORD(pageCopies), startIndex, 0);
    // Merge goes through the document's PrintDocument with its second argument TRUE; ILabelDoc's
    // own PrintDocument passes FALSE there. PrintLabel takes the other path.
    const BOOL result = merge ? m_pDoc->PrintDocument(&job, TRUE, TRUE, output)
                              : m_pDoc->PrintLabel(&job, FALSE, TRUE, output);
    return result ? TRUE : FALSE;
}

short ILabelDoc::PrintLabel(long quantity, const VARIANT& v1, const VARIANT& v2, const VARIANT& v3,
                            const VARIANT& v4, const VARIANT& v5)
{
    TRACE_ENTER(this);
    const short result = Print(quantity, v1, v2, v3, v4, v5, FALSE);
    TRACE_EXIT(this);
    return result;
}

short ILabelDoc::Merge(long quantity, const VARIANT& v1, const VARIANT& v2, const VARIANT& v3, const VARIANT& v4,
                       const VARIANT& v5)
{
    return Print(quantity, v1, v2, v3, v4, v5, TRUE);
}

short ILabelDoc::PrintDocument(const VARIANT& quantity)
{
    const long n = OptionalLong(quantity, 1);
    if (!m_pDoc || n < 0)
        return FALSE;
    // The same job that Print builds from omitted arguments, with only the quantity chosen by the
    // client, 1 if it gives none.
    CLabelJob job(DWORD(n), 1, 0, 1, 1, 0);
    return m_pDoc->PrintDocument(&job, FALSE, TRUE, CString()) ? TRUE : FALSE;
}

short ILabelDoc::FormFeed()
{
    TRACE_ENTER(this);
    const BOOL result = m_pDoc ? m_pDoc->FormFeed() : FALSE;
    TRACE_EXIT(this);
    return result ? TRUE : FALSE;
}

short ILabelDoc::GeneratePOF(const VARIANT& file, const VARIANT& description)
{
    const CString output = OptionalString(file, CString());
    const CString poc = OptionalString(description, CString());
    if (!m_pDoc)
        return FALSE;
    // The post-processing file names commands to run: a client names one of the files the
    // engine keeps, never one reached by climbing folders, and the print-file writer checks
    // the folder it lies in before it runs anything.
    if (!IsAcceptablePocName(poc)) {
        SetError(kErrorPocFile);
        return FALSE;
    }
    return m_pDoc->GeneratePOF(output, poc) ? TRUE : FALSE;
}

CString ILabelDoc::CopyImageToFile(const VARIANT& colours, const VARIANT& extension, const VARIANT& rotation,
                                   const VARIANT& percent, const VARIANT& file)
{
    // Values other than 0, 1, 4, 8 and 24 fall back to 0 instead of failing the call.
    long nColours = OptionalShort(colours, 0);
    if (nColours != 0 && nColours != 1 && nColours != 4 && nColours != 8 && nColours != 24)
        nColours = 0;
    CString ext = OptionalString(extension, u"bmp");
    ext.MakeLower();
    {
        // The extension may come as "png" or "*.png"; both become "*.png" for the search in the
        // picture's pattern list. Both sides are in lower case, so "PNG" is found too. An
        // extension not in the list is replaced by bmp.
        const CString pattern = ext.Find(u"*.") >= 0 ? ext : CString(u"*.") + ext;
        IVokPicture picture(TRUE);
        CString patterns = picture.Call110(0);
        patterns.MakeLower();
        if (patterns.Find(pattern) < 0)
            ext = u"bmp";
    }
    // Whole turns are dropped and the rest is scaled by 100: 450 gives 90, then 9000. The
    // remainder keeps its sign, so -90 gives -9000.
    const long nRotation = (OptionalShort(rotation, 0) % 360) * 100;
    long nPercent = OptionalShort(percent, 100);
    // 10 and 1000 are still accepted; 5 or 2000 becomes 100.
    if (nPercent < 10 || nPercent > 1000)
        nPercent = 100;
    CString name = OptionalString(file, CString());
    if (!m_pDoc)
        return CString();
    // Filled only when the name is made here, so the cleanup at the end never removes a file the
    // client named.
    CString temporary;
    if (name.IsEmpty()) {
        CMarloApp* app = AfxGetMarloApp();
        temporary = marlo::GetTempFileNameCS(app ? app->GetTempPath() : CString(), u"Img");
        if (temporary.IsEmpty())
            return CString();
        name = temporary;
        const int dot = name.ReverseFind(u'.');
        const int slash = std::max(name.ReverseFind(u'\\'), name.ReverseFind(u'/'));
        // A dot counts as the start of an extension only after the last slash; in "/a.b/Img1" it
        // belongs to the folder and the name is left alone.
        if (dot > slash) {
            const CString renamed = name.Left(dot + 1) + ext;
            // Both names change together, so the cleanup finds the renamed file. If the rename
            // fails, the picture is written under the first name.
            if (QFile::rename(marlo::NativePath(name), marlo::NativePath(renamed)))
                name = temporary = renamed;
        }
    }
    const CString written = m_pDoc->CopyImageToFile(name, ext, nColours, nRotation, nPercent);
    // A file made for this call that nothing was written into is not left behind.
    if (written.IsEmpty() && !temporary.IsEmpty())
        QFile::remove(marlo::NativePath(temporary));
    return written;
}

// ---- variable exchange

short ILabelDoc::WriteVariables(const VARIANT& values)
{
    // The array itself, or an array passed by reference; nothing else.
    SAFEARRAY* psa = nullptr;
    if (values.vt & VT_ARRAY)
        psa = (values.vt & VT_BYREF) ? (values.pparray ? *values.pparray : nullptr) : values.parray;
    if (!psa || SafeArrayGetDim(psa) != 2)
        return 0;
    LONG lo1 = 0, hi1 = -1, lo2 = 0, hi2 = -1;
    VARTYPE vt = VT_EMPTY;
    if (FAILED(SafeArrayGetLBound(psa, 1, &lo1)) || FAILED(SafeArrayGetUBound(psa, 1, &hi1)) ||
        FAILED(SafeArrayGetLBound(psa, 2, &lo2)) || FAILED(SafeArrayGetUBound(psa, 2, &hi2)) ||
        FAILED(SafeArrayGetVartype(psa, &vt)))
        return 0;
    // The second dimension must hold exactly two elements, a name and its value. The difference is
    // taken in 64 bits because bounds far apart would overflow a LONG.
    if (int64_t(hi2) - int64_t(lo2) != 1)
        return 0;
    // Every element must have a text: a pair that cannot be read refuses the whole call, so
    // that no variable takes a value another one was meant to have.
    std::map<CString, CString> pairs;
    // A 64-bit counter can step past an upper bound of LONG_MAX and end the loop, where a LONG
    // would overflow. An array without rows skips the loop and hands the document an empty map.
    for (int64_t i = lo1; i <= hi1; ++i) {
        CString texts[2];
        // Counted wider than LONG: the second dimension may end at the largest index.
        for (int64_t j = lo2; j <= hi2; ++j) {
            VARIANT element;
            if (!ReadElement(psa, vt, LONG(i), LONG(j), element))
                return 0;
            const bool ok = ElementText(element, texts[(j & 1) ? 1 : 0]);
            // The element is a copy, so it is cleared before the result is tested; the early
            // return would otherwise leak its string.
            VariantClear(&element);
            if (!ok)
                return 0;
        }
        // emplace does not overwrite: if a name occurs twice, the first row's value is kept.
        pairs.emplace(texts[0], texts[1]);
    }
    if (!m_pDoc)
        return 0;
    // Capped because the member answers a short: 40000 would otherwise wrap to a negative number,
    // and is reported as 32767.
    return short(std::min<long>(m_pDoc->WriteVariables(std::move(pairs)), SHRT_MAX));
}

// Builds a zero-based array with one row per variable, name in column 0 and value in column 1, in
// the map's key order. WriteVariables accepts this shape. A detached object gives an array with no
// rows; only a failed array creation gives an empty VARIANT.
VARIANT ILabelDoc::ReadVariables(short kind)
{
    std::map<CString, CString> values;
    if (m_pDoc)
        values = m_pDoc->ReadVariables(kind);
    SAFEARRAYBOUND bounds[2] = {{ULONG(values.size()), 0}, {2, 0}};
    VARIANT result;
    VariantInit(&result);
    SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 2, bounds);
    if (!psa)
        return result;
    LONG row = 0;
    for (const auto& [name, value] : values) {
        for (LONG column = 0; column < 2; ++column) {
            const CString& text = column == 0 ? name : value;
            VARIANT cell;
            cell.vt = VT_BSTR;
            cell.bstrVal = SysAllocStringLen(text.GetString(), UINT(text.GetLength()));
            const LONG index[2] = {row, column};
            SafeArrayPutElement(psa, index, &cell);
            // SafeArrayPutElement stores a copy, so the cell's own string must be freed in each
            // round.
            VariantClear(&cell);
        }
        ++row;
    }
    // From here the VARIANT owns the array, and whoever receives it clears both.
    result.vt = VT_ARRAY | VT_VARIANT;
    result.parray = psa;
    return result;
}

void ILabelDoc::Passwords(BSTR first, BSTR second)
{
    // Without a password object the call does nothing and reports nothing. Otherwise the document
    // is marked modified, as the new texts are not yet in its file.
    if (!m_pDoc || !m_pDoc->GetPassword())
        return;
    m_pDoc->GetPassword()->SetFileName(first);
    m_pDoc->GetPassword()->SetPassword(second);
    m_pDoc->SetModifiedFlag(TRUE);
}

// ---- IPersistFile

HRESULT ILabelDoc::XPersistFile::QueryInterface(REFIID riid, void** ppv)
{
    // Queries and references go to the outer object, so a client sees one COM object whichever
    // interface it holds, and the embedded part lives exactly as long as the whole.
    return m_pThis->InternalQueryInterface(riid, ppv);
}
ULONG ILabelDoc::XPersistFile::AddRef() { return m_pThis->InternalAddRef(); }
ULONG ILabelDoc::XPersistFile::Release() { return m_pThis->InternalRelease(); }

HRESULT ILabelDoc::XPersistFile::GetClassID(CLSID* pClassID)
{
    // The Document object has no class of its own to report.
    if (pClassID)
        *pClassID = CLSID_NULL;
    return E_FAIL;
}

// S_FALSE stands for unchanged, and for a detached object as well. Both answers are success codes,
// so a caller must compare with S_OK rather than use SUCCEEDED.
HRESULT ILabelDoc::XPersistFile::IsDirty()
{
    CLabelDoc* doc = m_pThis->m_pDoc;
    return doc && doc->IsModified() ? S_OK : S_FALSE;
}

HRESULT ILabelDoc::XPersistFile::Load(LPCOLESTR pszFileName, DWORD)
{
    CLabelDoc* doc = m_pThis->m_pDoc;
    // A load from a sink would replace the contents the member that fired the event works on.
    if (AfxIsEventOut())
        return RPC_E_CALL_REJECTED;
    if (!doc || !pszFileName || doc->IsPrintBusy())
        return E_FAIL;
    // A C++ exception must not cross the COM boundary, so it becomes E_FAIL. The path name is set
    // only after a successful open and keeps its old value otherwise.
    try {
        if (!doc->OnOpenDocument(pszFileName))
            return E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
    doc->SetPathName(pszFileName, FALSE);
    return S_OK;
}

HRESULT ILabelDoc::XPersistFile::Save(LPCOLESTR pszFileName, BOOL fRemember)
{
    CLabelDoc* doc = m_pThis->m_pDoc;
    if (!doc)
        return E_FAIL;
    // No name: the document's own file.
    const CString name = pszFileName && *pszFileName ? CString(pszFileName) : doc->GetPathName();
    // A document that was never given a path cannot be saved without a name.
    if (name.IsEmpty())
        return E_FAIL;
    // Set before the save, so that the choice is already in place while OnSaveDocument runs.
    doc->SetRemember(fRemember);
    try {
        return doc->OnSaveDocument(name) ? S_OK : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT ILabelDoc::XPersistFile::SaveCompleted(LPCOLESTR pszFileName)
{
    CLabelDoc* doc = m_pThis->m_pDoc;
    if (!doc)
        return E_FAIL;
    // Null is accepted and leaves the current path as it is.
    if (pszFileName)
        doc->SetPathName(pszFileName, FALSE);
    return S_OK;
}

// Answers the path or, for a document without one, its title. The text is allocated for the
// caller, who frees it with CoTaskMemFree; the result is nulled first, so a failure leaves no
// stray pointer.
HRESULT ILabelDoc::XPersistFile::GetCurFile(LPOLESTR* ppszFileName)
{
    if (!ppszFileName)
        return E_POINTER;
    *ppszFileName = nullptr;
    CLabelDoc* doc = m_pThis->m_pDoc;
    if (!doc)
        return E_FAIL;
    *ppszFileName = CoTaskStringCopy(doc->GetPathName().IsEmpty() ? doc->GetTitle() : doc->GetPathName());
    return *ppszFileName ? S_OK : E_OUTOFMEMORY;
}

// ---- IParseDisplayName

HRESULT ILabelDoc::XParseDisplayName::QueryInterface(REFIID riid, void** ppv)
{
    return m_pThis->InternalQueryInterface(riid, ppv);
}
ULONG ILabelDoc::XParseDisplayName::AddRef() { return m_pThis->InternalAddRef(); }
ULONG ILabelDoc::XParseDisplayName::Release() { return m_pThis->InternalRelease(); }

HRESULT ILabelDoc::XParseDisplayName::ParseDisplayName(IBindCtx*, LPOLESTR pszDisplayName, ULONG* pchEaten,
                                                        IMoniker** ppmkOut)
{
    if (!ppmkOut)
        return E_POINTER;
    *ppmkOut = nullptr;
    // Zeroed before the name is checked, so a failed call reports nothing consumed.
    if (pchEaten)
        *pchEaten = 0;
    if (!pszDisplayName)
        return E_INVALIDARG;
    auto isDelimiter = [](char16_t c) { return c == u'\\' || c == u'/' || c == u':' || c == u'!' || c == u'['; };
    constexpr ULONG kMaxEaten = 511;
    ULONG eaten = 0;
    const char16_t* p = pszDisplayName;
    // Leading delimiters are skipped but counted. For "!Text1\x" the '!' is eaten here, the next
    // loop takes "Text1" and stops at the backslash, and 6 characters are reported; the caller
    // parses the rest. Both loops share the limit of 511.
    while (*p && isDelimiter(*p) && eaten < kMaxEaten) {
        ++p;
        ++eaten;
    }
    CString item;
    while (*p && !isDelimiter(*p) && eaten < kMaxEaten) {
        item += *p++;
        ++eaten;
    }
    if (pchEaten)
        *pchEaten = eaten;
    // A name of delimiters alone, or an empty one, still reaches this call, with an empty item.
    return CreateItemMoniker(u"\\", item, ppmkOut);
}
