// IVariableFieldManager: the Variables object of a document, the face of its variable manager.
// Count, Item by position or name, Add, Remove, Refresh, _NewEnum, and the seven typed views of
// one kind of variable each. Positions follow the order in which the variables were added
// (kept across save and reload). Made anew on every request
// (CVariableFieldManager::GetIDispatch); once its document went every call answers the
// object-gone error.
#pragma once
#include "automation/CTypedCollection.h"

class CLabelDoc;
class CVariableFieldManager;
class CVariableObject;

class IVariableFieldManager : public CAutomationWrapper, public ITypedParent {
    DECLARE_DISPATCH_MAP()
public:
    static constexpr WORD kErrorVariableNotFound = 1502;

    explicit IVariableFieldManager(CVariableFieldManager* manager);

    // ---- automation members
    LPDISPATCH GetFreeVariables();
    LPDISPATCH GetFormVariables();
    LPDISPATCH GetDatabaseVariables();
    LPDISPATCH GetCounters();
    LPDISPATCH GetFormulas();
    LPDISPATCH GetTableLookups();
    LPDISPATCH GetDates();
    short GetCount();
    LPDISPATCH GetParent();
    LPDISPATCH GetApplication() { return nullptr; }
    LPDISPATCH Item(const VARIANT& index);
    LPDISPATCH Add(const VARIANT& kindOrName, const VARIANT& name);
    void Remove(const VARIANT& index);
    void Refresh();
    LPUNKNOWN GetNewEnum();

    // ---- what the typed views use
    CCmdTarget* GetParentTarget() override { return this; }
    void GetItems(std::vector<CCmdTarget*>& out) override;
    CCmdTarget* FindItem(const CString& name) override;
    short GetItemKind(CCmdTarget* item) override;
    LPDISPATCH AddItem(short kind, const VARIANT& name) override;
    void RemoveItem(CCmdTarget* item) override;
    LPDISPATCH GetParentDispatch() override { return GetParent(); }

protected:
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;

private:
    CVariableObject* Find(const VARIANT& index);
    LPDISPATCH Typed(CRuntimeClass* itemClass, short kind, REFIID iid);

    CVariableFieldManager* m_pManager;
    CLabelDoc* m_pDocument;
};
