// CTypedCollection: a view of a parent collection restricted to one class of items and one
// kind number (-1: any kind), with Count, Parent, Application, Item, Add, Remove and _NewEnum.
// It keeps no items: every call walks the parent's live items. CTypedEnum enumerates the same
// view. The Texts, Barcodes, Images, Shapes and OLEObjects of DocObjects, the seven kinds of
// the Variables object and the runs of a text are instances; the DocObjects and Variables
// objects enumerate through CTypedEnum too, without a filter.
//
// The enumerator never holds a place in the parent's list: it keeps checked handles of the
// items it has still to visit, so an item removed meanwhile is passed over, never read, and
// items added after it was made are met at its end.
#pragma once
#include "automation/IBaseInterface.h"
#include "platform/automation/CEnumVariant.h"

#include <memory>
#include <vector>

// What a parent gives its typed collections and enumerators.
class ITypedParent {
public:
    virtual ~ITypedParent() = default;
    // The command target the views keep alive (a wrapper: counted) or watch (an engine object).
    virtual CCmdTarget* GetParentTarget() = 0;
    // TRUE: the views hold a counted reference on GetParentTarget().
    virtual BOOL IsCountedParent() { return TRUE; }
    // The live items, in the parent's order, without a filter.
    virtual void GetItems(std::vector<CCmdTarget*>& out) = 0;
    // The item of that name, or null.
    virtual CCmdTarget* FindItem(const CString& name) = 0;
    // The kind the filter compares.
    virtual short GetItemKind(CCmdTarget* item) = 0;
    // Makes an item of the kind; the parent records its own errors. The answer carries a
    // reference for the caller.
    virtual LPDISPATCH AddItem(short kind, const VARIANT& name) = 0;
    // Removes exactly this item (one of GetItems).
    virtual void RemoveItem(CCmdTarget* item) = 0;
    // The parent's own Parent (the Document object), with a reference for the caller.
    virtual LPDISPATCH GetParentDispatch() = 0;
};

namespace marlo::automation {
// How a position-or-name argument reads: first as a 32-bit integer (a text of digits is a
// position), else as a text. None when it is neither (or missing).
enum class ArgKind { None, Position, Name };
ArgKind PositionOrName(const VARIANT& arg, LONG* position, CString* name);

// The item's face for a client, with a reference.
LPDISPATCH ItemDispatch(CCmdTarget* item);

// An enumerator over the faces given (their references pass to it; nulls are left out), for the
// collections that enumerate what they hold at the moment of the request.
LPUNKNOWN NewFacesEnum(const std::vector<LPDISPATCH>& faces);

// A held parent: alive while the target lives and presents its engine objects.
class CParentHold {
public:
    CParentHold() = default;
    CParentHold(ITypedParent* parent);
    CParentHold(const CParentHold& other) : CParentHold(other.m_pParent) {}
    CParentHold& operator=(const CParentHold&) = delete;
    ~CParentHold();
    // The parent while it can be used, else null.
    ITypedParent* Get() const;

private:
    ITypedParent* m_pParent = nullptr;
    CCmdTarget* m_pCounted = nullptr;
    CCmdTargetRef<CCmdTarget> m_target;
};
} // namespace marlo::automation

class CTypedCollection : public CAutomationWrapper {
    DECLARE_DISPATCH_MAP()
public:
    // itemClass: an item passes only when it is of this class or derives from it.
    CTypedCollection(ITypedParent* parent, CRuntimeClass* itemClass, short kind, REFIID iid);

    // The parent is gone (or no longer presents anything): every call answers the object-gone
    // error.
    BOOL IsConnected() override { return m_parent.Get() != nullptr; }

    // Whether an item passes the filter.
    BOOL Passes(CCmdTarget* item);
    // The n-th passing item (from 1), or null.
    CCmdTarget* GetNth(LONG n);

    // ---- automation members
    short GetCount();
    LPDISPATCH GetParent();
    LPDISPATCH GetApplication() { return nullptr; }
    LPDISPATCH Item(const VARIANT& index);
    LPDISPATCH Add(const VARIANT& name);
    void Remove(const VARIANT& index);
    LPUNKNOWN GetNewEnum();

protected:
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;
    ITypedParent* Parent() const { return m_parent.Get(); }

private:
    marlo::automation::CParentHold m_parent;
    CRuntimeClass* m_pItemClass;
    short m_nKind;
    IID m_iid;
};

class CTypedEnum : public CEnumVariantTarget {
public:
    // Starts at the parent's first item.
    CTypedEnum(ITypedParent* parent, CRuntimeClass* itemClass, short kind);

protected:
    HRESULT OnNext(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override;
    HRESULT OnSkip(ULONG celt) override;
    HRESULT OnReset() override;
    HRESULT OnClone(IEnumVARIANT** ppEnum) override;

private:
    // The next passing item, or null at the end.
    CCmdTarget* Step(ITypedParent* parent);
    // Appends the parent's items not met yet; FALSE when there were none.
    BOOL TakeNewItems(ITypedParent* parent);
    BOOL Passes(ITypedParent* parent, CCmdTarget* item) const;

    marlo::automation::CParentHold m_parent;
    CRuntimeClass* m_pItemClass;
    short m_nKind;
    // Every item met, in the order met: the parent's items at the last Reset, then those a
    // later walk found new. Each is checked before it is read.
    std::vector<CCmdTargetRef<CCmdTarget>> m_order;
    size_t m_next = 0;
};
