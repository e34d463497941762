// COleObList: the SelectedDocObjects collection of a document: the drawing objects selected in
// the document's view, handed over as their faces. The engine has no view, so the list is none
// and the collection is empty; over a list it answers as below. The document makes it on the
// first request and keeps it; a client's release never deletes it, and once the document went
// a client's reference answers the object-gone error.
#pragma once
#include "platform/automation/CCmdTarget.h"

#include <vector>

class CDrawObject;
class CLabelDoc;

class COleObList : public CCmdTarget {
    DECLARE_DISPATCH_MAP()
public:
    // The selection of the view: checked handles, so that a deleted object drops out.
    using Selection = std::vector<CCmdTargetRef<CDrawObject>>;

    // list: the view's selection, or none.
    COleObList(Selection* list, CLabelDoc* parent);
    // The document goes: deleted once no client holds it.
    void Release();
    void OnFinalRelease() override;
    BOOL IsConnected() override { return m_parent != nullptr; }

    // ---- automation members
    long GetCount();
    LPDISPATCH GetParent();
    LPDISPATCH GetApplication() { return nullptr; }
    // A number n: the object at n counting from 0; else the first of that name (any case).
    LPDISPATCH Item(const VARIANT& index);
    // A drawing object's face joins the list unless it is in it; anything else is ignored.
    void Add(LPDISPATCH object);
    // Takes the object off the list; the object itself stays.
    void Remove(const VARIANT& index);
    LPUNKNOWN GetNewEnum();

private:
    // Drops the objects deleted since.
    void Prune();
    CDrawObject* Find(const VARIANT& index, size_t* at);

    Selection* m_pList;
    CLabelDoc* m_parent;
};
