/*
 * Serves automation clients a collection over a document's drawing objects. Find turns a VARIANT
 * into an object for both Item and Remove, and Add goes through MakeObject, which maps a type code
 * to a class. The typed views are separate objects that work back through this one, by GetItems,
 * FindItem, GetItemKind, AddItem and RemoveItem. Failures in Item and Add are recorded in
 * COLEErrorManager and answered with null rather than raised. Objects of the list are handed out
 * with an added reference, while collections and enumerators made for one request pass on the
 * reference they were created with.
 */
#include "automation/CIDrawObList.h"

#include "automation/COLEErrorManager.h"
#include "automation/COLEFigures.h"
#include "automation/CollectionIds.h"
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "drawing/CDrawBarcode.h"
#include "drawing/CDrawControl.h"
#include "drawing/CDrawEllipse.h"
#include "drawing/CDrawImage.h"
#include "drawing/CDrawLine.h"
#include "drawing/CDrawObList.h"
#include "drawing/CDrawPolygon.h"
#include "drawing/CDrawRectangle.h"
#include "drawing/CDrawText.h"

// clang-format off
BEGIN_DISPATCH_MAP(CIDrawObList, CCmdTarget)
    DISP_PROPERTY_EX_ID(CIDrawObList, "Count", 1, GetCount, SetNotSupported, VT_I2)
    DISP_PROPERTY_EX_ID(CIDrawObList, "Parent", 2, GetParent, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CIDrawObList, "Application", 3, GetApplication, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CIDrawObList, "Texts", 4, GetTexts, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CIDrawObList, "Barcodes", 5, GetBarcodes, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CIDrawObList, "Images", 6, GetImages, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CIDrawObList, "Shapes", 7, GetShapes, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(CIDrawObList, "OLEObjects", 8, GetOLEObjects, SetNotSupported, VT_DISPATCH)
    DISP_FUNCTION_ID(CIDrawObList, "Item", 9, Item, VT_DISPATCH, VTS_VARIANT, "positionOrName")
    DISP_FUNCTION_ID(CIDrawObList, "Add", 10, Add, VT_DISPATCH, VTS_I2 VTS_VARIANT, "type name")
    DISP_FUNCTION_ID(CIDrawObList, "Remove", 11, Remove, VT_EMPTY, VTS_VARIANT, "positionOrName")
    DISP_PROPERTY_EX_ID(CIDrawObList, "_NewEnum", -4, GetNewEnum, SetNotSupported, VT_UNKNOWN)
    DISP_DEFVALUE_ID(CIDrawObList, 9)
END_DISPATCH_MAP()
// clang-format on

using marlo::automation::ArgKind;

CIDrawObList::CIDrawObList(CDrawObList* list)
    : m_pList(list), m_pDocument(list ? list->GetDocument() : nullptr)
{
    // The list lives as long as its document.
    Watch(m_pDocument);
}

LPUNKNOWN CIDrawObList::GetInterfaceHook(REFIID iid)
{
    return iid == IID_IDocObjects ? GetIDispatch(FALSE) : nullptr;
}

// Appends in list order and does not clear out first, so a caller that wants only this list's
// objects must pass an empty vector.
void CIDrawObList::GetItems(std::vector<CCmdTarget*>& out)
{
    if (m_pList)
        m_pList->ForEach([&](CDrawObject* o) {
            out.push_back(o);
            return false;
        });
}

CCmdTarget* CIDrawObList::FindItem(const CString& name) { return m_pList ? m_pList->Lookup(name) : nullptr; }

// Answers -1 for null or for an item that is no drawing object; this is outside the codes 1 to 10
// that MakeObject knows.
short CIDrawObList::GetItemKind(CCmdTarget* item)
{
    auto* o = dynamic_cast<CDrawObject*>(item);
    return o ? short(o->GetAutomationType()) : short(-1);
}

void CIDrawObList::RemoveItem(CCmdTarget* item)
{
    // A destroyed object leaves the list and its name is forgotten; every face a client still
    // holds of it answers the object-gone error from now on. Not from an event of a print of
    // the document, which is drawing the objects: nothing is removed then.
    if (m_pDocument && m_pDocument->IsPrintBusy())
        return;
    // An item that is not a CDrawObject casts to null, and deleting null does nothing.
    delete dynamic_cast<CDrawObject*>(item);
}

// The property is a VT_I2, so the count is capped: 40000 objects answer 32767, where a plain cast
// would wrap to -25536.
short CIDrawObList::GetCount() { return m_pList ? short(std::min<INT_PTR>(m_pList->GetCount(), SHRT_MAX)) : 0; }

LPDISPATCH CIDrawObList::GetParent() { return m_pDocument ? m_pDocument->GetDocumentDispatch() : nullptr; }

// Each call makes a new view. GetIDispatch(FALSE) adds no reference, so the client receives the
// one from creation and its last Release ends the view. The kind must be the MakeObject code of
// the same class, because AddItem passes it on to Add.
LPDISPATCH CIDrawObList::Typed(CRuntimeClass* itemClass, short kind, REFIID iid)
{
    auto* c = new CTypedCollection(this, itemClass, kind, iid);
    return c->GetIDispatch(FALSE);
}

LPDISPATCH CIDrawObList::GetTexts() { return Typed(RUNTIME_CLASS(CDrawText), 1, IID_ITexts); }
LPDISPATCH CIDrawObList::GetBarcodes() { return Typed(RUNTIME_CLASS(CDrawBarcode), 2, IID_IBarcodes); }
LPDISPATCH CIDrawObList::GetImages() { return Typed(RUNTIME_CLASS(CDrawImage), 3, IID_IImages); }
LPDISPATCH CIDrawObList::GetOLEObjects() { return Typed(RUNTIME_CLASS(CDrawControl), 10, IID_IOLEControls); }

// Shapes span several type codes (lines, rectangles, ellipses, polygons), so they get their own
// collection class instead of a Typed view with a single kind.
LPDISPATCH CIDrawObList::GetShapes()
{
    auto* c = new COLEFigures(this);
    return c->GetIDispatch(FALSE);
}

// Records no error itself: Item reports a miss, Remove stays silent. Without a list the index is
// not even read and the answer is null.
CDrawObject* CIDrawObList::Find(const VARIANT& index)
{
    LONG n = 0;
    CString name;
    switch (m_pList ? marlo::automation::PositionOrName(index, &n, &name) : ArgKind::None) {
    case ArgKind::Position:
        return m_pList->GetAt(n);
    case ArgKind::Name:
        return m_pList->Lookup(name);
    case ArgKind::None:
        break;
    }
    return nullptr;
}

LPDISPATCH CIDrawObList::Item(const VARIANT& index)
{
    // The object belongs to the document, not to the client, so a reference is added here for the
    // client to release.
    if (CDrawObject* o = Find(index))
        return o->GetIDispatch(TRUE);
    COLEErrorManager::Get().SetError(COLEErrorManager::kErrorObjectNotFound);
    return nullptr;
}

// Only constructs the object, at position 0,0; the caller must still add it to the document. Codes
// 4 and 8 share CDrawLine, and 5 and 9 share CDrawRectangle, told apart by the last argument.
CDrawObject* CIDrawObList::MakeObject(CLabelDoc* doc, short type)
{
    const POINT origin{0, 0};
    switch (type) {
    case 1: return new CDrawText(doc, &origin);
    case 2: return new CDrawBarcode(doc, origin);
    case 3: return new CDrawImage(doc, origin, nullptr);
    case 4: return new CDrawLine(doc, origin, FALSE);
    case 5: return new CDrawRectangle(doc, origin, FALSE);
    case 6: return new CDrawEllipse(doc, origin);
    case 7: return new CDrawPolygon(doc, origin);
    case 8: return new CDrawLine(doc, origin, TRUE);
    case 9: return new CDrawRectangle(doc, origin, TRUE);
    case 10: return new CDrawControl(doc);
    default: return nullptr;
    }
}

LPDISPATCH CIDrawObList::Add(short type, const VARIANT& name)
{
    COLEErrorManager& errors = COLEErrorManager::Get();
    CDocPrintServices* services = m_pDocument ? m_pDocument->GetPrintServices() : nullptr;
    // The environment of the document's print services goes before the application's, so a
    // document can be ruled by its own rights.
    IDocumentEnvironment* env = services && services->environment ? services->environment : GetApplicationEnvironment();
    if (!m_pDocument || (env && env->IsDefinedByUserMask(kRightAddObjects))) {
        errors.SetError(kErrorObjectType);
        return nullptr;
    }
    // A name the document refuses (empty, a control character, already borne) is dropped: the
    // object keeps its default name.
    CString wanted = marlo::automation::OptionalString(name, CString());
    // Tested before the new object exists, so the name is compared only with those already in the
    // document. It is applied after AddObject.
    const BOOL usable = !wanted.IsEmpty() && m_pDocument->IsValidName(wanted, FALSE, CString(), TRUE) == 1;
    CDrawObject* o = MakeObject(m_pDocument, type);
    if (!o) {
        errors.SetError(kErrorObjectType);
        return nullptr;
    }
    m_pDocument->AddObject(o);
    if (usable)
        o->SetName(wanted, TRUE);
    o->UpdateDerived(FALSE);
    if (auto* text = dynamic_cast<CDrawText*>(o)) {
        text->SetWidth(1000);
        text->UpdateCaret();
    }
    LPDISPATCH d = o->GetIDispatch(TRUE);
    if (!d)
        errors.SetError(COLEErrorManager::kErrorCreateObject);
    return d;
}

void CIDrawObList::Remove(const VARIANT& index)
{
    if (CDrawObject* o = Find(index))
        RemoveItem(o);
}

// Unlike the typed views, this passes neither an item class nor a kind, as the collection holds
// objects of every type.
LPUNKNOWN CIDrawObList::GetNewEnum()
{
    auto* e = new CTypedEnum(this, nullptr, -1);
    return e->GetIEnumVARIANT(FALSE);
}
