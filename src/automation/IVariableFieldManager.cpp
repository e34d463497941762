/*
 * Presents a document's variables to automation clients, as one collection and as separate
 * collections by kind. The typed collections are built on this object and are told which class and
 * kind they cover; GetItems, FindItem, GetItemKind, AddItem and RemoveItem supply what such a
 * collection needs from its owner. Adding, deleting and recomputing are left to the variable
 * manager, so its rules hold whichever collection the client uses. Lookups by number or name go
 * through Find.
 */
#include "automation/IVariableFieldManager.h"

#include "automation/COLEErrorManager.h"
#include "automation/CollectionIds.h"
#include "core/CDbgReport.h"
#include "document/CLabelDoc.h"
#include "variables/CCounterField.h"
#include "variables/CDateField.h"
#include "variables/CFormulaField.h"
#include "variables/CImportField.h"
#include "variables/CLookupField.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"

// clang-format off
BEGIN_DISPATCH_MAP(IVariableFieldManager, CCmdTarget)
    DISP_PROPERTY_EX_ID(IVariableFieldManager, "FreeVariables", 1, GetFreeVariables, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(IVariableFieldManager, "FormVariables", 2, GetFormVariables, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(IVariableFieldManager, "DatabaseVariables", 3, GetDatabaseVariables, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(IVariableFieldManager, "Counters", 4, GetCounters, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(IVariableFieldManager, "Formulas", 5, GetFormulas, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(IVariableFieldManager, "TableLookups", 6, GetTableLookups, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(IVariableFieldManager, "Dates", 7, GetDates, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(IVariableFieldManager, "Count", 8, GetCount, SetNotSupported, VT_I2)
    DISP_PROPERTY_EX_ID(IVariableFieldManager, "Parent", 9, GetParent, SetNotSupported, VT_DISPATCH)
    DISP_PROPERTY_EX_ID(IVariableFieldManager, "Application", 10, GetApplication, SetNotSupported, VT_DISPATCH)
    DISP_FUNCTION_ID(IVariableFieldManager, "Item", 11, Item, VT_DISPATCH, VTS_VARIANT, "positionOrName")
    DISP_FUNCTION_ID(IVariableFieldManager, "Add", 12, Add, VT_DISPATCH, VTS_VARIANT VTS_VARIANT, "kindOrName name")
    DISP_FUNCTION_ID(IVariableFieldManager, "Remove", 13, Remove, VT_EMPTY, VTS_VARIANT, "positionOrName")
    DISP_FUNCTION_ID(IVariableFieldManager, "Refresh", 14, Refresh, VT_EMPTY, VTS_NONE)
    DISP_PROPERTY_EX_ID(IVariableFieldManager, "_NewEnum", -4, GetNewEnum, SetNotSupported, VT_UNKNOWN)
    DISP_DEFVALUE_ID(IVariableFieldManager, 11)
END_DISPATCH_MAP()
// clang-format on

using marlo::automation::ArgKind;

// A null manager is accepted: the document is then null too, and the members answer empty results.
IVariableFieldManager::IVariableFieldManager(CVariableFieldManager* manager)
    : m_pManager(manager), m_pDocument(manager ? manager->GetDocument() : nullptr)
{
    // The manager lives as long as its document.
    Watch(m_pDocument);
}

LPUNKNOWN IVariableFieldManager::GetInterfaceHook(REFIID iid)
{
    return iid == IID_IVariableFieldManager ? GetIDispatch(FALSE) : nullptr;
}

void IVariableFieldManager::GetItems(std::vector<CCmdTarget*>& out)
{
    if (m_pManager)
        m_pManager->ForEachSlot([&](CVariableField* slot) {
            // A slot may hold no variable; such slots are left out, so the callers get no null
            // items.
            if (slot && slot->GetVariable())
                out.push_back(slot->GetVariable());
        });
}

CCmdTarget* IVariableFieldManager::FindItem(const CString& name)
{
    return m_pManager ? m_pManager->FindVariableObject(name) : nullptr;
}

short IVariableFieldManager::GetItemKind(CCmdTarget* item)
{
    // The cast gives null for an object that is not a variable, and -1 then stands for no kind.
    auto* v = dynamic_cast<CVariableObject*>(item);
    return v ? v->GetDataSource() : short(-1);
}

LPDISPATCH IVariableFieldManager::AddItem(short kind, const VARIANT& name)
{
    // The kind is wrapped in a VT_I2 variant so that a typed collection adds through the same path
    // as a client's own Add. A variant holding a short owns no memory, so it needs no
    // VariantClear.
    VARIANT k;
    VariantInit(&k);
    k.vt = VT_I2;
    k.iVal = kind;
    return Add(k, name);
}

void IVariableFieldManager::RemoveItem(CCmdTarget* item)
{
    // Refused, silently, while another variable or a drawing object uses it.
    if (auto* v = dynamic_cast<CVariableObject*>(item); v && m_pManager)
        m_pManager->DeleteVariable(v->GetNameCopy(), TRUE);
}

LPDISPATCH IVariableFieldManager::Typed(CRuntimeClass* itemClass, short kind, REFIID iid)
{
    // Every request makes a new collection. With FALSE no reference is added, so the caller takes
    // over the one it starts with.
    auto* c = new CTypedCollection(this, itemClass, kind, iid);
    return c->GetIDispatch(FALSE);
}

// Free, form and database variables share the class CImportField, so the class alone cannot
// separate them; the kinds 5, 6 and 7 do.
LPDISPATCH IVariableFieldManager::GetFreeVariables() { return Typed(RUNTIME_CLASS(CImportField), 5, IID_IImportsFree); }
LPDISPATCH IVariableFieldManager::GetFormVariables() { return Typed(RUNTIME_CLASS(CImportField), 6, IID_IImportsFiller); }
LPDISPATCH IVariableFieldManager::GetDatabaseVariables()
{
    return Typed(RUNTIME_CLASS(CImportField), 7, IID_IImportsDatabase);
}
// These four have a class of their own, and still pass the kind so that Typed can be used for all
// of them.
LPDISPATCH IVariableFieldManager::GetCounters() { return Typed(RUNTIME_CLASS(CCounterField), 1, IID_ICounters); }
LPDISPATCH IVariableFieldManager::GetFormulas() { return Typed(RUNTIME_CLASS(CFormulaField), 4, IID_IFormulas); }
LPDISPATCH IVariableFieldManager::GetTableLookups() { return Typed(RUNTIME_CLASS(CLookupField), 2, IID_ILookupTables); }
LPDISPATCH IVariableFieldManager::GetDates() { return Typed(RUNTIME_CLASS(CDateField), 3, IID_IDates); }

short IVariableFieldManager::GetCount()
{
    // The property is a short, so a larger count is cut to SHRT_MAX: 40000 would be reported as
    // 32767 rather than wrap to a negative number.
    return m_pManager ? short(std::min<INT_PTR>(m_pManager->GetCount(), SHRT_MAX)) : 0;
}

LPDISPATCH IVariableFieldManager::GetParent() { return m_pDocument ? m_pDocument->GetDocumentDispatch() : nullptr; }

CVariableObject* IVariableFieldManager::Find(const VARIANT& index)
{
    LONG n = 0;
    CString name;
    // With no manager the argument is not even examined, and the lookup ends in null.
    switch (m_pManager ? marlo::automation::PositionOrName(index, &n, &name) : ArgKind::None) {
    case ArgKind::Position:
        // The client's first variable is number 1 and the manager's is 0, so 3 asks for index 2;
        // anything below 1 finds nothing.
        return n >= 1 ? m_pManager->GetAt(int(n - 1)) : nullptr;
    case ArgKind::Name:
        return m_pManager->FindVariableObject(name);
    case ArgKind::None:
        break;
    }
    return nullptr;
}

LPDISPATCH IVariableFieldManager::Item(const VARIANT& index)
{
    TRACE_ENTER(this);
    LPDISPATCH d = nullptr;
    // The variable stays in the document, so TRUE gives the client a reference of its own to
    // release. When nothing is found the error is recorded and null returned; no exception is
    // thrown.
    if (CVariableObject* v = Find(index))
        d = v->GetIDispatch(TRUE);
    else
        COLEErrorManager::Get().SetError(kErrorVariableNotFound);
    TRACE_EXIT(this);
    return d;
}

LPDISPATCH IVariableFieldManager::Add(const VARIANT& kindOrName, const VARIANT& name)
{
    // Both variants go on unopened, because the first may be a kind or a name and the manager
    // tells them apart.
    return m_pManager ? m_pManager->AddFromAutomation(kindOrName, name) : nullptr;
}

void IVariableFieldManager::Remove(const VARIANT& index)
{
    // An argument that matches nothing is ignored; unlike Item, this records no error.
    if (CVariableObject* v = Find(index))
        RemoveItem(v);
}

void IVariableFieldManager::Refresh()
{
    if (m_pManager)
        m_pManager->RecomputeAll(TRUE, TRUE);
}

LPUNKNOWN IVariableFieldManager::GetNewEnum()
{
    // The enumerator reads its items through this object, as the typed collections do, but gets a
    // null class and -1 where Typed names a class and a kind.
    auto* e = new CTypedEnum(this, nullptr, -1);
    return e->GetIEnumVARIANT(FALSE);
}
