// CIDrawObList: the DocObjects collection of a document, a view of its drawing-object list:
// Count, Parent, Application, the typed views Texts, Barcodes, Images, Shapes and OLEObjects,
// Item by position or name, Add by automation type code, Remove and _NewEnum. It is made anew
// on every request (CDrawObList::CreateDispatch) and owned by its client's references; once
// its document went every call answers the object-gone error.
#pragma once
#include "automation/CTypedCollection.h"

class CDrawObList;
class CDrawObject;
class CLabelDoc;

class CIDrawObList : public CAutomationWrapper, public ITypedParent {
    DECLARE_DISPATCH_MAP()
public:
    // The right that, refused to the current user, refuses adding objects.
    static constexpr long kRightAddObjects = 34;
    // The refused type code (and the refused right) of Add.
    static constexpr WORD kErrorObjectType = 1407;

    explicit CIDrawObList(CDrawObList* list);

    // The object an automation type code makes (1 text ... 10 OLE object); none outside 1..10.
    static CDrawObject* MakeObject(CLabelDoc* doc, short type);

    // ---- automation members
    short GetCount();
    LPDISPATCH GetParent();
    LPDISPATCH GetApplication() { return nullptr; }
    LPDISPATCH GetTexts();
    LPDISPATCH GetBarcodes();
    LPDISPATCH GetImages();
    LPDISPATCH GetShapes();
    LPDISPATCH GetOLEObjects();
    LPDISPATCH Item(const VARIANT& index);
    LPDISPATCH Add(short type, const VARIANT& name);
    void Remove(const VARIANT& index);
    LPUNKNOWN GetNewEnum();

    // ---- what the typed views use
    CCmdTarget* GetParentTarget() override { return this; }
    void GetItems(std::vector<CCmdTarget*>& out) override;
    CCmdTarget* FindItem(const CString& name) override;
    short GetItemKind(CCmdTarget* item) override;
    LPDISPATCH AddItem(short kind, const VARIANT& name) override { return Add(kind, name); }
    void RemoveItem(CCmdTarget* item) override;
    LPDISPATCH GetParentDispatch() override { return GetParent(); }

protected:
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;

private:
    CDrawObject* Find(const VARIANT& index);
    LPDISPATCH Typed(CRuntimeClass* itemClass, short kind, REFIID iid);

    CDrawObList* m_pList;
    CLabelDoc* m_pDocument;
};
