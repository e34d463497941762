#include "variables/CVariableFieldManager.h"

#include "automation/IVariableFieldManager.h"
#include "core/CDbgReport.h"
#include "core/ResString.h"
#include "core/VariantArgs.h"
#include "automation/RfidObjectClient.h"
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "platform/foundation/CArchive.h"
#include "platform/system/Profile.h"
#include "variables/CCounter.h"
#include "variables/CCounterField.h"
#include "variables/CCounterJobAnalysis.h"
#include "variables/CDateField.h"
#include "variables/CImportField.h"
#include "variables/CInputFormat.h"
#include "variables/CSystemVariable.h"
#include "variables/CVariableField.h"
#include "variables/CVariableObject.h"
#include "variables/CMergeVariables.h"
#include "variables/CVariableServices.h"
#include "variables/LoadedLinks.h"
#include "variables/VariableKinds.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

IMPLEMENT_SERIAL(CVariableFieldManager, CMapStringToOb, 1)

namespace {

void (*g_pfnSetError)(WORD) = nullptr;

// The system variables every document has, in the order they are made.
struct SystemEntry {
    const char16_t* name;
    int kind;
    ULONGLONG initial;
};
const SystemEntry kSystemVariables[] = {
    {u"LABNAME", CSystemVariable::kText, 0},     {u"SERIALQTY", CSystemVariable::kNumber, 1},
    {u"PAGECPY", CSystemVariable::kNumber, 1},   {u"LABELCPY", CSystemVariable::kNumber, 1},
    {u"INTERCUT", CSystemVariable::kNumber, 0},  {u"PRINTERNAME", CSystemVariable::kText, 0},
    {u"PORTNAME", CSystemVariable::kText, 0},
};

// The key of a system variable name: one leading "@" dropped, upper-cased.
CString SystemKey(LPCTSTR name)
{
    CString key(name);
    if (key.GetLength() > 0 && key[0] == u'@')
        key = key.Mid(1);
    key.MakeUpper();
    return key;
}

// The default-name string and the next-name counter of each slot type.
struct DefaultName {
    UINT resource;
    int counter;
};
const DefaultName kDefaultNames[5] = {{1983, 0}, {1979, 2}, {1980, 1}, {1981, 3}, {1982, 4}};

// Takes the entries of `going` out of a variable's dependants (compared, never followed).
void RemoveDependantsIn(CVariableObject* variable, const std::unordered_set<const CObject*>& going)
{
    CTagList& dependants = variable->GetDependants();
    for (POSITION pos = dependants.GetHeadPosition(); pos;) {
        POSITION here = pos;
        if (going.count(dependants.GetNext(pos)))
            dependants.RemoveAt(here);
    }
}

// Field 1 as the class library reads a map of strings to objects. A value that is no slot makes
// the stream bad at once; one this very read made that is no variable either (a variable no slot
// owns is freed with the rest of the read) belongs to nobody and is freed.
void ReadLoadedMap(CArchive& ar, CMapStringToOb& loaded, CLabelDoc* document, std::vector<CString>& order)
{
    for (DWORD_PTR n = ar.ReadCount(); n; --n) {
        CString key;
        SerializeElements<CString>(ar, &key, 1);
        const DWORD before = ar.GetLoadedCount();
        CObject* value = ar.ReadObject(RUNTIME_CLASS(CObject));
        if (value && !value->IsKindOf(RUNTIME_CLASS(CVariableField))) {
            if (ar.ReadSince(before, value) && !value->IsKindOf(RUNTIME_CLASS(CVariableObject))) {
                // The variables and slots it read and does not hold are freed with it (they are
                // found through their slots, so those are marked gone only afterwards).
                CLabelDoc::FreeReadObject(ar, document, value, before);
                ar.ForgetLoadedFrom(before);
            }
            AfxThrowArchiveException(CArchiveException::badClass);
        }
        loaded.SetAt(key, value);
        order.push_back(key);
    }
}

} // namespace

CVariableFieldManager::CVariableFieldManager() : CVariableFieldManager(nullptr, FALSE, kDisplayNames) {}

CVariableFieldManager::CVariableFieldManager(CLabelDoc* document, BOOL bNotOwner, UINT displayMode)
    : CMapStringToOb(10), m_pDocument(document), m_nDisplayMode(displayMode), m_bNotOwner(bNotOwner)
{
    // Documents with thousands of variables look names up per record: more buckets than the
    // class library's 17 keep each bucket short.
    InitHashTable(1021);
    RegisterVariableKinds();
    CreateSystemVariables();
}

CVariableFieldManager::~CVariableFieldManager()
{
    DeleteSystemVariables();
    if (!m_bNotOwner)
        RemoveAll();
}

void CVariableFieldManager::SetErrorHandler(void (*pfn)(WORD))
{
    g_pfnSetError = pfn;
}

void CVariableFieldManager::SetError(WORD code)
{
    if (g_pfnSetError)
        g_pfnSetError(code);
    else if (IDocumentEnvironment* env = GetApplicationEnvironment())
        env->SetError(code);
}

// ---- lookups

CString CVariableFieldManager::MakeKey(const CString& name)
{
    CString key(name);
    key.Trim(u" ");
    key.MakeUpper();
    return key;
}

CVariableField* CVariableFieldManager::SlotOf(CObject* value) const
{
    return static_cast<CVariableField*>(value);
}

CVariableField* CVariableFieldManager::FindVariable(LPCTSTR name) const
{
    if (!name)
        return nullptr;
    return FindVariableByString(CString(name));
}

CVariableField* CVariableFieldManager::FindVariableByString(const CString& name) const
{
    if (IsEmpty())
        return nullptr;
    const CString key = MakeKey(name);
    if (key.IsEmpty())
        return nullptr;
    CObject* value = nullptr;
    return Lookup(key, value) ? SlotOf(value) : nullptr;
}

CVariableObject* CVariableFieldManager::FindVariableObject(LPCTSTR name) const
{
    CVariableField* slot = FindVariable(name);
    return slot ? slot->GetVariable() : nullptr;
}

CVariableObject* CVariableFieldManager::FindImportVariable(LPCTSTR name) const
{
    CVariableField* slot = FindVariable(name);
    return slot && slot->GetType() == kVarTypeImport ? slot->GetVariable() : nullptr;
}

// ---- system variables

void CVariableFieldManager::CreateSystemVariables()
{
    for (const SystemEntry& e : kSystemVariables) {
        auto* variable = new CSystemVariable(e.kind);
        if (e.kind == CSystemVariable::kNumber)
            variable->SetNumber(e.initial);
        m_systemVariables.SetAt(CString(e.name), variable);
    }
}

void CVariableFieldManager::DeleteSystemVariables()
{
    for (const CMapStringToOb::CPair* p = m_systemVariables.PGetFirstAssoc(); p; p = m_systemVariables.PGetNextAssoc(p))
        delete p->value;
    m_systemVariables.RemoveAll();
}

BOOL CVariableFieldManager::IsSystemVariableName(LPCTSTR name) const
{
    if (!name || m_systemVariables.IsEmpty())
        return FALSE;
    CObject* value = nullptr;
    return m_systemVariables.Lookup(SystemKey(name), value);
}

CSystemVariable* CVariableFieldManager::FindSystemVariable(LPCTSTR name) const
{
    if (!name)
        return nullptr;
    CObject* value = nullptr;
    return m_systemVariables.Lookup(SystemKey(name), value) ? static_cast<CSystemVariable*>(value) : nullptr;
}

BOOL CVariableFieldManager::SetSystemVariable(LPCTSTR name, const CString& text)
{
    CSystemVariable* variable = FindSystemVariable(name);
    if (!variable)
        return FALSE;
    switch (variable->GetKind()) {
    case CSystemVariable::kNumber: {
        // Digits from the start; reading stops at the first other character. Saturates
        // instead of wrapping.
        ULONGLONG n = 0;
        for (int i = 0; i < text.GetLength() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
            const ULONGLONG digit = ULONGLONG(text[i] - u'0');
            n = n > (~0ULL - digit) / 10 ? ~0ULL : n * 10 + digit;
        }
        return variable->SetNumber(n);
    }
    case CSystemVariable::kText:
        return variable->SetText(text);
    case CSystemVariable::kInteger: {
        int i = 0;
        bool negative = false;
        if (i < text.GetLength() && (text[i] == u'-' || text[i] == u'+'))
            negative = text[i++] == u'-';
        LONGLONG n = 0;
        for (; i < text.GetLength() && text[i] >= u'0' && text[i] <= u'9'; ++i)
            if (n < 100000000000000000LL)
                n = n * 10 + (text[i] - u'0');
        return variable->SetInteger(negative ? -n : n);
    }
    default:
        return FALSE;
    }
}

CString CVariableFieldManager::GetSystemText(LPCTSTR name) const
{
    CSystemVariable* variable = FindSystemVariable(name);
    return variable ? variable->GetTextValue() : CString();
}

BOOL CVariableFieldManager::IsDatabaseField(const CString& name) const
{
    CXDatabase* database = m_pDocument ? m_pDocument->GetDatabase() : nullptr;
    return database && database->HasOpenRecordset() && database->FindField(name) ? TRUE : FALSE;
}

LPDISPATCH CVariableFieldManager::GetIDispatch()
{
    auto* face = new IVariableFieldManager(this);
    return face->GetIDispatch(FALSE);
}

// ---- index access

void CVariableFieldManager::ForEachSlot(const std::function<void(CVariableField*)>& visit) const
{
    // A copy: a visitor may add or remove variables.
    const std::vector<CVariableField*> order = SlotsInWalkOrder();
    for (CVariableField* slot : order)
        visit(slot);
}

const std::vector<CVariableField*>& CVariableFieldManager::SlotsInWalkOrder() const
{
    const uint64_t generation = CVariableObject::GetGraphGeneration();
    if (m_keptSlots.generation != generation || m_keptSlots.changes != m_nOrderChanges ||
        m_keptSlots.count != GetCount()) {
        m_keptSlots.order.clear();
        for (const CPair* p : PairsInWalkOrder())
            m_keptSlots.order.push_back(SlotOf(p->value));
        m_keptSlots.generation = generation;
        m_keptSlots.changes = m_nOrderChanges;
        m_keptSlots.count = GetCount();
    }
    return m_keptSlots.order;
}

std::vector<const CVariableFieldManager::CPair*> CVariableFieldManager::PairsInWalkOrder() const
{
    std::vector<const CPair*> out;
    out.reserve(size_t(GetCount()));
    std::unordered_map<const CObject*, const CPair*> bySlot;
    for (const CPair* p = PGetFirstAssoc(); p; p = PGetNextAssoc(p))
        bySlot.emplace(p->value, p);
    for (CVariableField* slot : m_addedOrder)
        if (auto it = bySlot.find(slot); it != bySlot.end() && it->second) {
            out.push_back(it->second);
            it->second = nullptr;
        }
    // Entries filed by other ways than AddVariable follow in the map's order.
    for (const CPair* p = PGetFirstAssoc(); p; p = PGetNextAssoc(p))
        if (auto it = bySlot.find(p->value); it != bySlot.end() && it->second == p) {
            out.push_back(p);
            it->second = nullptr;
        }
    return out;
}

CVariableObject* CVariableFieldManager::GetAt(int index) const
{
    const std::vector<CVariableField*>& order = SlotsInWalkOrder();
    if (index < 0 || size_t(index) >= order.size())
        return nullptr;
    return order[size_t(index)] ? order[size_t(index)]->GetVariable() : nullptr;
}

int CVariableFieldManager::GetIndexOf(const CVariableField* slot) const
{
    const std::vector<CVariableField*>& order = SlotsInWalkOrder();
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == slot)
            return int(i);
    return -1;
}

int CVariableFieldManager::CountFormShown() const
{
    CRuntimeClass* importClass = CVariableField::GetKindClass(kVarTypeImport);
    int n = 0;
    for (POSITION pos = m_importList.GetHeadPosition(); pos;) {
        auto* variable = static_cast<CVariableObject*>(m_importList.GetNext(pos));
        if (variable && importClass && variable->IsKindOf(importClass) && variable->IsShownInForm())
            ++n;
    }
    return n;
}

// ---- names

int CVariableFieldManager::CheckNewName(const CString& name, BOOL bShowMessage) const
{
    if (m_pDocument)
        return m_pDocument->IsValidName(name, TRUE, CString(), bShowMessage);
    // Without a document: the document's rules that need no document.
    CString trimmed(name);
    trimmed.Trim(u" ");
    if (trimmed.IsEmpty() || trimmed.Find(u'{') >= 0 || trimmed.Find(u'}') >= 0)
        return 0;
    for (int i = 0; i < trimmed.GetLength(); ++i)
        if (trimmed[i] < 0x20)
            return 0;
    return FindVariableByString(trimmed) ? 2 : 1;
}

void CVariableFieldManager::MakeDefaultName(CString& out, int type, BOOL bAdvance)
{
    if (type < 0 || type > 4)
        return;
    const DefaultName& d = kDefaultNames[type];
    CString base = LoadResString(d.resource);
    if (type == kVarTypeLookup) {
        const int space = base.Find(u' ');
        if (space >= 0)
            base = base.Left(space);
    }
    LONG& number = m_nNextName[d.counter];
    for (int guard = 0; guard < 1000000; ++guard) {
        out = base + CString::Formatted(u"%d", int(number));
        if (bAdvance)
            ++number;
        if (!FindVariableByString(out))
            return;
        bAdvance = TRUE;
    }
}

void CVariableFieldManager::RenameKey(CVariableField* slot, const CString& oldName, const CString& newName)
{
    const CString oldKey = MakeKey(oldName);
    CObject* value = nullptr;
    if (Lookup(oldKey, value) && value == slot)
        RemoveKey(oldKey);
    // The slot keeps its place among the others.
    SetAt(MakeKey(newName), slot);
    CVariableObject::ChangeGraph();
}

// ---- adding and creating

BOOL CVariableFieldManager::AddVariable(CVariableField* slot, BOOL)
{
    if (!slot || !slot->GetVariable())
        return FALSE;
    CVariableObject* variable = slot->GetVariable();
    CString name = variable->GetNameCopy();
    name.Trim(u" ");
    variable->SetName(name);
    const CString key = MakeKey(name);
    CObject* existing = nullptr;
    if (key.IsEmpty() || Lookup(key, existing))
        return FALSE;
    SetAt(key, slot);
    // Last in the walk order (a slot at the address of one removed earlier takes a new place).
    std::erase(m_addedOrder, slot);
    m_addedOrder.push_back(slot);
    ++m_nOrderChanges;
    CVariableObject::ChangeGraph();
    slot->SetManager(this);
    variable->SetIndex(LONG(GetCount() - 1));
    const int type = slot->GetType();
    if (type != kVarTypeDate)
        m_counterList.AddTail(variable);
    switch (type) {
    case kVarTypeImport: m_importList.AddTail(variable); break;
    case kVarTypeLookup: m_lookupList.AddTail(variable); break;
    case kVarTypeDate: m_dateList.AddTail(variable); break;
    case kVarTypeFormula: m_formulaList.AddTail(variable); break;
    default: break;
    }
    return TRUE;
}

CVariableField* CVariableFieldManager::CreateVariable(int type, const CString& name, LONG maxLength, BOOL bOption,
                                                      LONG formOrder, BOOL bNotify)
{
    CString trimmed(name);
    trimmed.Trim(u" ");
    const int check = CheckNewName(name, FALSE);
    if (check == 2) {
        CVariableField* slot = FindVariableByString(trimmed);
        return slot && slot->GetType() == type ? slot : nullptr;
    }
    if (check != 1)
        return nullptr;
    auto* slot = new CVariableField(m_pDocument, type, this, bOption);
    CVariableObject* variable = slot->GetVariable();
    if (!variable) {
        delete slot;
        return nullptr;
    }
    variable->SetFormOrder(formOrder);
    variable->SetMaxLength(maxLength);
    variable->SetName(trimmed);
    if (!AddVariable(slot, bNotify)) {
        delete slot;
        return nullptr;
    }
    if (m_pDocument)
        m_pDocument->SetModifiedFlag(TRUE);
    return slot;
}

CVariableField* CVariableFieldManager::CreateImportVariable(const CString& name)
{
    return CreateVariable(kVarTypeImport, name, 25, FALSE, -1, FALSE);
}

LPDISPATCH CVariableFieldManager::AddFromAutomation(const VARIANT& kindArg, const VARIANT& nameArg)
{
    VARIANT kind;
    VariantInit(&kind);
    VARIANT name;
    VariantInit(&name);
    int dataSource = 6;
    CString newName;
    int type = kVarTypeImport;
    auto nameText = [](const VARIANT& source, CString& out) {
        VARIANT v;
        VariantInit(&v);
        if (!VariantToString(VT_BSTR, const_cast<VARIANT*>(&source), &v))
            return FALSE;
        out = CString(V_BSTR(&v) ? V_BSTR(&v) : u"");
        VariantClear(&v);
        return TRUE;
    };
    if (VariantToString(VT_I2, const_cast<VARIANT*>(&kindArg), &kind)) {
        dataSource = V_I2(&kind);
        if (dataSource < 0 || dataSource > 7) {
            SetError(1400); // "Incorrect datasource"
            return nullptr;
        }
        if (nameText(nameArg, newName)) {
            if (CVariableField* slot = FindVariableByString(newName); slot && slot->GetVariable())
                return slot->GetVariable()->GetIDispatch(TRUE);
        }
    } else {
        nameText(kindArg, newName);
        if (CVariableObject* existing = FindImportVariable(newName))
            return existing->GetIDispatch(TRUE);
        dataSource = 6;
    }
    switch (dataSource) {
    case 1: type = kVarTypeCounter; break;
    case 2: type = kVarTypeLookup; break;
    case 3: type = kVarTypeDate; break;
    case 4: type = kVarTypeFormula; break;
    default: type = kVarTypeImport; break;
    }
    if (newName.IsEmpty())
        MakeDefaultName(newName, type, TRUE);
    CVariableField* slot = CreateVariable(type, newName, 25, FALSE, -1, TRUE);
    if (!slot || !slot->GetVariable()) {
        SetError(1501); // "Can't create object"
        return nullptr;
    }
    if (type == kVarTypeImport && dataSource == 6) {
        slot->GetVariable()->SetShowInForm(TRUE);
        slot->GetVariable()->SetDisplayInFormFlag(TRUE);
    }
    return slot->GetVariable()->GetIDispatch(TRUE);
}

// ---- removing

void CVariableFieldManager::RemoveFromLists(CVariableObject* variable, int type)
{
    auto removeFrom = [variable](CObList& list) {
        if (POSITION pos = list.Find(variable))
            list.RemoveAt(pos);
    };
    if (type != kVarTypeDate)
        removeFrom(m_counterList);
    switch (type) {
    case kVarTypeDate: removeFrom(m_dateList); break;
    case kVarTypeImport: removeFrom(m_importList); break;
    case kVarTypeFormula: removeFrom(m_formulaList); break;
    case kVarTypeLookup: removeFrom(m_lookupList); break;
    default: break;
    }
}

CVariableField* CVariableFieldManager::RemoveVariable(LPCTSTR name, CVariableField* slot)
{
    if (!name)
        return slot;
    // The same key rule as every lookup: a name that is not a variable's key removes nothing.
    const CString key = MakeKey(CString(name));
    CObject* found = nullptr;
    if (key.IsEmpty() || !Lookup(key, found))
        return nullptr;
    if (slot && found != slot)
        return nullptr;
    slot = SlotOf(found);
    RemoveKey(key);
    std::erase(m_addedOrder, slot);
    ++m_nOrderChanges;
    CVariableObject::ChangeGraph();
    if (slot->GetVariable())
        RemoveFromLists(slot->GetVariable(), slot->GetType());
    // The document's tag object forgets the variable as a data source (no new name).
    if (m_pDocument && m_pDocument->HasRFTag())
        m_pDocument->GetRFTagClient()->Call18(key, CString());
    return slot;
}

BOOL CVariableFieldManager::DeleteVariable(LPCTSTR name, BOOL)
{
    CVariableField* slot = FindVariable(name);
    if (!slot)
        return FALSE;
    if ((slot->GetVariable() && slot->GetVariable()->GetDependants().HasAny()) || slot->HasLinks())
        return FALSE;
    // A damaged file can hold a reference or carry link to the slot that its variable's
    // dependants do not list (each list is read as the stream holds it): the variable is in use
    // all the same, and freeing it would leave that link naming freed memory.
    if (IsNamedByLink(slot))
        return FALSE;
    slot = RemoveVariable(name, slot);
    if (!slot)
        return FALSE;
    ForgetSlot(slot);
    slot->Detach();
    delete slot;
    // A slot held only for the links of the variable that went goes with it.
    ReleaseUnheldSlots();
    if (m_pDocument)
        m_pDocument->SetModifiedFlag(TRUE);
    return TRUE;
}

BOOL CVariableFieldManager::IsNamedByLink(const CVariableField* slot) const
{
    BOOL named = FALSE;
    auto visit = [&](CVariableField* other) {
        CVariableObject* v = other ? other->GetVariable() : nullptr;
        // A variable's links to its own slot go with it.
        if (!v || named || other == slot)
            return;
        for (INT_PTR i = 0; i < v->GetReferences().GetSize(); ++i)
            if (v->GetReferences().GetAt(i) == slot)
                named = TRUE;
        if (CCounter* counter = v->GetCounter(); counter && counter->GetCarryFrom() == slot)
            named = TRUE;
    };
    ForEachSlot(visit);
    for (CVariableField* held : m_heldSlots)
        visit(held);
    return named;
}

void CVariableFieldManager::ForgetSlot(CVariableField* slot)
{
    // The request's walk and the run's saved list may still name the slot: they pass over it
    // from now on. Entries are cleared rather than removed, as a walk may be going over them.
    for (CVariableField*& kept : m_requestSlots)
        if (kept == slot)
            kept = nullptr;
    for (CVariableField*& kept : m_savedByRun)
        if (kept == slot)
            kept = nullptr;
}

void CVariableFieldManager::RemoveAll()
{
    if (m_pDocument)
        m_pDocument->DeleteOnce(nullptr);
    std::vector<CVariableField*> owned;
    owned.reserve(size_t(GetCount()));
    for (const CPair* p = PGetFirstAssoc(); p; p = PGetNextAssoc(p))
        owned.push_back(SlotOf(p->value));
    // The slots held for links go with the variables naming them.
    owned.insert(owned.end(), m_heldSlots.begin(), m_heldSlots.end());
    m_heldSlots.clear();
    CMapStringToOb::RemoveAll();
    m_addedOrder.clear();
    ++m_nOrderChanges;
    CVariableObject::ChangeGraph();
    for (CVariableField* slot : owned)
        ForgetSlot(slot);
    m_importList.RemoveAll();
    m_counterList.RemoveAll();
    m_formulaList.RemoveAll();
    m_dateList.RemoveAll();
    m_lookupList.RemoveAll();
    for (CVariableField* slot : owned)
        if (slot)
            slot->Detach();
    // Every variable goes: the links between them go first, so that no variable reaches for
    // one already deleted.
    for (CVariableField* slot : owned)
        if (slot && slot->GetVariable()) {
            slot->GetVariable()->GetReferences().RemoveAll(FALSE);
            slot->GetVariable()->GetDependants().RemoveAll();
        }
    for (CVariableField* slot : owned) {
        if (!slot)
            continue;
        if (m_pDocument)
            m_pDocument->DeleteOnce(slot);
        else
            delete slot;
    }
    if (m_pDocument)
        m_pDocument->DeleteOnce(nullptr);
    for (LONG& n : m_nNextName)
        n = 0;
    m_bJobArraysCleared = TRUE;
}

// ---- merging

BOOL CVariableFieldManager::MergeFrom(CMapStringToOb& other, const std::vector<CVariableObject*>& readWith,
                                     const std::vector<CString>& order)
{
    std::vector<std::pair<CString, CVariableField*>> incoming;
    // A damaged stream can file one slot under two names: it is one slot, merged once (the
    // second entry would otherwise discard, and free, the slot the first one added).
    std::unordered_set<CVariableField*> seen;
    // In the order they were read: the variables keep the order the stream stored.
    for (const CString& key : order)
        if (const CPair* p = other.PLookup(key); p && p->value && seen.insert(SlotOf(p->value)).second)
            incoming.emplace_back(p->key, SlotOf(p->value));
    for (const CPair* p = other.PGetFirstAssoc(); p; p = other.PGetNextAssoc(p))
        if (p->value && seen.insert(SlotOf(p->value)).second)
            incoming.emplace_back(p->key, SlotOf(p->value));
    std::vector<CVariableField*> discarded;
    for (auto& [key, slot] : incoming) {
        CVariableObject* variable = slot->GetVariable();
        if (variable && !FindVariableByString(variable->GetName())) {
            const BOOL usesCounter = slot->UsesCounter();
            if (usesCounter)
                variable->PrepareCounter();
            variable->SetUsesCounterFlag(usesCounter);
            BOOL added = AddVariable(slot, FALSE);
            if (!added) {
                // A variable without a usable name is kept under a default name: dropping it
                // would lose it from the next save.
                CString name;
                MakeDefaultName(name, slot->GetType(), TRUE);
                TRACE_TEXT(this, CString(u"VariableFieldManager: loaded variable without a name becomes ") + name);
                variable->SetName(name);
                added = AddVariable(slot, FALSE);
            }
            if (added) {
                slot->SetManager(this);
                continue;
            }
        }
        // A name already present keeps the variable that has it; the incoming slot goes.
        TRACE_TEXT(this, CString(u"VariableFieldManager: loaded variable not merged: ") + key);
        discarded.push_back(slot);
    }
    // The discarded variables leave every list of the variables kept and dropped (a list need
    // not match the lists of the variables it names) while all of them still exist, then go.
    if (!discarded.empty()) {
        // What goes: the discarded slots, their variables, and what freeing those frees (the
        // slot a date of files 604 to 699 keeps, and its variable), which a list or a carry
        // link read with them can name as well. Entries are compared, never followed.
        std::unordered_set<const CObject*> gone;
        std::vector<CVariableObject*> variables;
        ForEachSlot([&](CVariableField* slot) {
            if (slot->GetVariable())
                variables.push_back(slot->GetVariable());
        });
        for (CVariableField* slot : discarded) {
            slot->Detach();
            AddWithOwned(gone, slot);
            if (slot->GetVariable())
                variables.push_back(slot->GetVariable());
        }
        // Variables read with the incoming ones that no slot of this manager holds (read inside
        // another's lists, or a slot's that a carry link names) can name the discarded slots too.
        std::unordered_set<const CObject*> kept(variables.begin(), variables.end());
        std::unordered_set<const CObject*> outside;
        for (CVariableObject* v : readWith)
            if (v && !kept.count(v) && outside.insert(v).second)
                variables.push_back(v);
        for (CVariableObject* user : variables) {
            // A counter carrying from a slot that goes carries from the variable that keeps its
            // name, if any. The link goes first: the kinds keep their reference to the slot carried from.
            CCounter* counter = user->GetCounter();
            CVariableField* carry = counter ? counter->GetCarryFrom() : nullptr;
            CVariableField* keeper = nullptr;
            if (carry && gone.count(carry)) {
                keeper = carry->GetVariable() ? FindVariableByString(carry->GetVariable()->GetName()) : nullptr;
                counter->LetGoOfCarryFrom();
            }
            // Each reference to a discarded slot goes: the kind's removal first, then the base's
            // for one the kind keeps.
            auto goneAt = [&] {
                for (INT_PTR i = 0; i < user->GetReferenceCount(); ++i)
                    if (gone.count(user->GetReferences().GetAt(i)))
                        return i;
                return INT_PTR(-1);
            };
            for (INT_PTR at; (at = goneAt()) >= 0;) {
                const INT_PTR before = user->GetReferenceCount();
                user->RemoveReferenceAt(at);
                if (user->GetReferenceCount() == before)
                    user->CVariableObject::RemoveReferenceAt(at);
                if (user->GetReferenceCount() == before)
                    user->GetReferences().CObArray::RemoveAt(at, 1);
            }
            if (keeper && keeper->GetVariable() != user && !gone.count(user) && !outside.count(user))
                counter->SetCarryFrom(keeper);
        }
        for (CVariableField* slot : discarded)
            if (slot->GetVariable())
                slot->GetVariable()->RemoveAllReferences();
        for (CVariableObject* user : variables)
            RemoveDependantsIn(user, gone);
        for (CVariableField* slot : discarded)
            if (slot->GetVariable())
                slot->GetVariable()->GetDependants().RemoveAll();
    }
    for (CVariableField* slot : discarded) {
        if (m_pDocument)
            m_pDocument->DeleteOnce(slot);
        else
            delete slot;
    }
    other.RemoveAll();
    for (POSITION pos = m_formulaList.GetHeadPosition(); pos;)
        if (auto* v = static_cast<CVariableObject*>(m_formulaList.GetNext(pos)))
            v->OnMerged(this);
    for (POSITION pos = m_lookupList.GetHeadPosition(); pos;)
        if (auto* v = static_cast<CVariableObject*>(m_lookupList.GetNext(pos)))
            v->OnMerged(this);
    if (m_pDocument && m_pDocument->GetFileVersion() < 704)
        ForEachSlot([](CVariableField* slot) {
            if (slot && slot->GetVariable())
                slot->GetVariable()->CheckReferences();
        });
    // A held slot that only a dropped variable named goes too.
    ReleaseUnheldSlots();
    return TRUE;
}

// ---- services

IVariableFieldServices* CVariableFieldManager::GetPrintServices()
{
    if (!m_pPrintServices)
        m_pPrintServices = std::make_unique<CVariableServices>(this);
    return m_pPrintServices.get();
}

CCounterJobAnalysis& CVariableFieldManager::GetJobAnalysis()
{
    if (!m_pJobAnalysis)
        m_pJobAnalysis = std::make_unique<CCounterJobAnalysis>();
    return *m_pJobAnalysis;
}

void CVariableFieldManager::AnalyseJob() { GetJobAnalysis().AnalyseJob(this); }

BOOL CVariableFieldManager::CanPrinterRunCounters(ICounterPrinter* printer)
{
    return GetJobAnalysis().CanPrinterRunCounters(this, printer);
}

CXDatabaseVariables* CVariableFieldManager::GetMergeVariables()
{
    if (!m_pMergeVariables)
        m_pMergeVariables = std::make_unique<CMergeVariables>(this);
    return m_pMergeVariables.get();
}

// ---- the "Variables" stream

void CVariableFieldManager::Serialize(CArchive& ar)
{
    TRACE_ENTER(this);
    if (CLabelDoc* doc = dynamic_cast<CLabelDoc*>(ar.m_pDocument))
        m_pDocument = doc;
    if (ar.IsStoring()) {
        // The map's form (count, then name and slot of each), in walk order, so that the
        // variables read back in the order they had.
        ar.WriteCount(DWORD_PTR(GetCount()));
        for (const CPair* p : PairsInWalkOrder()) {
            CString key = p->key;
            CObject* value = p->value;
            SerializeElements<CString>(ar, &key, 1);
            SerializeElements<CObject*>(ar, &value, 1);
        }
        ar << WORD(m_nDisplayMode);
        for (LONG n : m_nNextName)
            ar << WORD(DWORD(n) & 0xFFFF);
        for (int i = 0; i < 4; ++i)
            ar << DWORD(0);
        TRACE_EXIT(this);
        return;
    }
    // A map is the whole stream, never an object inside one: a damaged stream that writes one
    // where a slot or a list entry belongs could make it a second owner of slots the stream
    // read before (a back reference), freed with it while the stream still holds them.
    if (ar.IsBeingRead(this))
        AfxThrowArchiveException(CArchiveException::badClass);
    RegisterVariableKinds();
    const WORD version = m_pDocument ? m_pDocument->GetFileVersion() : WORD(704);
    CMapStringToOb loaded(10);
    std::vector<CString> loadedOrder;
    WORD mode = 0;
    WORD next[5] = {};
    const DWORD firstLoaded = ar.GetLoadedCount();
    // Everything the stream makes is the load's until the map is judged: a stream that cannot
    // be read whole leaves nothing, the load frees all it made (the map holds no object).
    CArchive::OwnedLoad load(ar);
    try {
        ReadLoadedMap(ar, loaded, m_pDocument, loadedOrder);
        // Every entry must be a slot with its variable.
        for (const CPair* p = loaded.PGetFirstAssoc(); p; p = loaded.PGetNextAssoc(p)) {
            auto* slot = dynamic_cast<CVariableField*>(p->value);
            if (!slot || !slot->GetVariable())
                AfxThrowArchiveException(CArchiveException::badClass);
        }
        ar >> mode;
        for (WORD& n : next)
            ar >> n;
        DWORD reserved = 0;
        for (int i = 0; i < 4; ++i)
            ar >> reserved;
    } catch (CException&) {
        TRACE_TEXT(this, u"VariableFieldManager: the variables stream could not be read whole");
        throw;
    }
    // What reads that failed inside left (a reader caught the failure and went on) goes first.
    load.FreeFailedReads();
    GiveMappedSlotsToMap(ar, firstLoaded, loaded);
    {
        std::unordered_set<const CObject*> mapped;
        for (const CPair* p = loaded.PGetFirstAssoc(); p; p = loaded.PGetNextAssoc(p))
            mapped.insert(p->value);
        DropUnownedVariables(load, mapped);
    }
    // What else the stream made (objects of other kinds read inside a variable's list entry or
    // a map value that was not kept) stays only where a variable or slot that stays owns it.
    {
        std::unordered_set<const CObject*> variables;
        for (CObject* o : load.GetObjects())
            if (dynamic_cast<CVariableField*>(o) || dynamic_cast<CVariableObject*>(o))
                variables.insert(o);
        load.Free(load.Unheld(variables));
    }
    // The rest is held: by the map, by a slot (its variable), by a date (its old slot), or, a
    // slot named by a link, by the manager (HoldLoadedSlots).
    load.Commit();
    // Files before 703 make the variable a counter carries from one of its dependencies.
    if (version < 703)
        for (const CPair* p = loaded.PGetFirstAssoc(); p; p = loaded.PGetNextAssoc(p)) {
            CVariableObject* variable = SlotOf(p->value)->GetVariable();
            CCounter* counter = variable->GetCounter();
            if (counter && counter->GetCarryFrom())
                variable->AddReference(counter->GetCarryFrom(), FALSE);
        }
    if (version < 500) {
        if (mode >= 0x800A && mode <= 0x800D)
            SetDisplayMode(UINT(mode) + 0x10);
    } else {
        SetDisplayMode(mode);
    }
    for (int i = 0; i < 5; ++i)
        m_nNextName[i] = LONG(next[i]);
    std::vector<CVariableObject*> readWith;
    for (DWORD i = firstLoaded; i < ar.GetLoadedCount(); ++i)
        if (auto* v = dynamic_cast<CVariableObject*>(ar.GetLoadedObject(i)))
            readWith.push_back(v);
    HoldLoadedSlots(ar, firstLoaded, loaded);
    MergeFrom(loaded, readWith, loadedOrder);
    loaded.RemoveAll();
    // The form variables start from their shared or value files.
    InitImportValues();
    TRACE_EXIT(this);
}

// A damaged stream can hold a variable that no slot owns (written into another variable's
// lists as a new object): it is taken out of every list read with it and freed. So is a slot
// that nothing took by the end of the stream (one an older lookup's key list read as a new
// object, whose name the lookup keeps): neither the map nor a date keeping its old slot, nor a
// variable that stays (its references, its counter's carry link) holds it. A slot is only
// judged here, once the whole map is read, because a genuine older file may name it there
// later. `mapped` holds the objects the map took.
void CVariableFieldManager::DropUnownedVariables(CArchive::OwnedLoad& load, const std::unordered_set<const CObject*>& mapped)
{
    std::vector<CVariableObject*> variables;
    std::vector<CVariableField*> readSlots;
    std::unordered_set<CObject*> owned;
    for (CObject* o : load.GetObjects()) {
        if (auto* slot = dynamic_cast<CVariableField*>(o)) {
            readSlots.push_back(slot);
            if (slot->GetVariable())
                owned.insert(slot->GetVariable());
        } else if (auto* v = dynamic_cast<CVariableObject*>(o)) {
            variables.push_back(v);
        }
    }
    std::unordered_set<const CObject*> going;
    for (CVariableObject* v : variables)
        if (!owned.count(v))
            AddWithOwned(going, v);
    // What the variables that stay hold is taken; a slot that goes lets go of what its variable
    // holds, which may leave another slot untaken in turn.
    for (bool more = true; more;) {
        std::unordered_set<const CObject*> taken(mapped.begin(), mapped.end());
        for (CVariableObject* v : variables) {
            if (going.count(v))
                continue;
            if (auto* date = dynamic_cast<CDateField*>(v))
                taken.insert(date->GetOldSlot());
            for (INT_PTR j = 0; j < v->GetReferences().GetSize(); ++j)
                taken.insert(v->GetReferences().GetAt(j));
            if (CCounter* counter = v->GetCounter())
                taken.insert(counter->GetCarryFrom());
        }
        more = false;
        for (CVariableField* slot : readSlots)
            if (!going.count(slot) && !taken.count(slot)) {
                AddWithOwned(going, slot);
                more = true;
            }
    }
    if (going.empty())
        return;
    TRACE_TEXT(this, u"VariableFieldManager: variables and slots nothing took dropped from the stream");
    load.Free(going);
    CVariableObject::ChangeGraph();
}

// What is left of the slots read once the read is judged, that neither a map entry nor a date
// (the slot a date of files 604 to 699 keeps) holds, is named by a link of a variable that stays:
// the manager holds it from now on. The merge lets go of those its variables no longer name.
void CVariableFieldManager::HoldLoadedSlots(CArchive& ar, DWORD firstLoaded, const CMapStringToOb& loaded)
{
    std::unordered_set<const CObject*> owned(m_heldSlots.begin(), m_heldSlots.end());
    for (const CPair* p = loaded.PGetFirstAssoc(); p; p = loaded.PGetNextAssoc(p))
        owned.insert(p->value);
    for (CVariableField* slot : LoadedSlotsOutside(ar, firstLoaded, owned)) {
        TRACE_TEXT(this, u"VariableFieldManager: a slot outside the map is held for the links naming it");
        m_heldSlots.push_back(slot);
    }
}

// The slots this archive read (and still holds) that are neither in `owned` nor kept by a date
// read with them.
std::vector<CVariableField*> CVariableFieldManager::LoadedSlotsOutside(CArchive& ar, DWORD firstLoaded,
                                                                       std::unordered_set<const CObject*> owned)
{
    for (DWORD i = firstLoaded; i < ar.GetLoadedCount(); ++i)
        if (auto* date = dynamic_cast<CDateField*>(ar.GetLoadedObject(i)))
            owned.insert(date->GetOldSlot());
    std::vector<CVariableField*> outside;
    for (DWORD i = firstLoaded; i < ar.GetLoadedCount(); ++i)
        if (auto* slot = dynamic_cast<CVariableField*>(ar.GetLoadedObject(i)); slot && owned.insert(slot).second)
            outside.push_back(slot);
    return outside;
}

void CVariableFieldManager::ReleaseUnheldSlots()
{
    if (m_heldSlots.empty())
        return;
    // What the map's variables name, directly or through what they name in turn: slots, their
    // variables, the slots dates keep, references and carry links.
    std::unordered_set<const CObject*> reached;
    std::vector<CObject*> work;
    std::vector<CVariableObject*> live;
    auto reach = [&](CObject* o) {
        if (o && reached.insert(o).second)
            work.push_back(o);
    };
    ForEachSlot([&](CVariableField* slot) { reach(slot); });
    // A held slot stays as well when something it owns is named (the slot its date keeps):
    // freeing it would free that too.
    std::vector<std::unordered_set<const CObject*>> ownedBy(m_heldSlots.size());
    for (size_t i = 0; i < m_heldSlots.size(); ++i)
        AddWithOwned(ownedBy[i], m_heldSlots[i]);
    for (bool more = true; more;) {
        while (!work.empty()) {
            CObject* o = work.back();
            work.pop_back();
            if (auto* slot = dynamic_cast<CVariableField*>(o)) {
                reach(slot->GetVariable());
                continue;
            }
            auto* v = dynamic_cast<CVariableObject*>(o);
            if (!v)
                continue;
            live.push_back(v);
            if (auto* date = dynamic_cast<CDateField*>(v))
                reach(date->GetOldSlot());
            for (INT_PTR j = 0; j < v->GetReferences().GetSize(); ++j)
                reach(v->GetReferences().GetAt(j));
            if (CCounter* counter = v->GetCounter())
                reach(counter->GetCarryFrom());
        }
        more = false;
        for (size_t i = 0; i < m_heldSlots.size(); ++i)
            if (!reached.count(m_heldSlots[i]) &&
                std::any_of(ownedBy[i].begin(), ownedBy[i].end(), [&](const CObject* o) { return reached.count(o); })) {
                reach(m_heldSlots[i]);
                more = true;
            }
    }
    std::vector<CVariableField*> released;
    std::unordered_set<const CObject*> going;
    for (size_t i = 0; i < m_heldSlots.size(); ++i)
        if (!reached.count(m_heldSlots[i])) {
            released.push_back(m_heldSlots[i]);
            going.insert(ownedBy[i].begin(), ownedBy[i].end());
        }
    if (released.empty())
        return;
    std::erase_if(m_heldSlots, [&](CVariableField* slot) { return going.count(slot) > 0; });
    TRACE_TEXT(this, u"VariableFieldManager: held slots no variable names any more freed");
    // The variables that go let go of what they hold while everything is alive, then nothing
    // links them any more: they may be freed in any order.
    for (CVariableField* slot : released)
        slot->Detach();
    // Nothing that stays names them (it would have reached them), but its dependants may list
    // them (each list is read as the stream holds it).
    for (CVariableObject* v : live)
        RemoveDependantsIn(v, going);
    for (const CObject* o : going)
        if (auto* v = dynamic_cast<const CVariableObject*>(o)) {
            auto* variable = const_cast<CVariableObject*>(v);
            variable->GetDependants().CObList::RemoveAll();
            variable->GetReferences().CObArray::RemoveAll();
            if (CCounter* counter = variable->GetCounter())
                counter->LetGoOfCarryFrom();
        }
    CVariableObject::ChangeGraph();
    for (CVariableField* slot : released)
        delete slot;
}

// A map entry can name the slot a date of files 604 to 699 keeps, which the date's read made:
// the map takes it, so that the slot has one owner and stays with its variable.
void CVariableFieldManager::GiveMappedSlotsToMap(CArchive& ar, DWORD firstLoaded, CMapStringToOb& loaded)
{
    std::unordered_set<const CObject*> mapped;
    for (const CPair* p = loaded.PGetFirstAssoc(); p; p = loaded.PGetNextAssoc(p))
        mapped.insert(p->value);
    for (DWORD i = firstLoaded; i < ar.GetLoadedCount(); ++i)
        if (auto* date = dynamic_cast<CDateField*>(ar.GetLoadedObject(i)); date && date->GetOldSlot() &&
                                                                           mapped.count(date->GetOldSlot()))
            date->LetGoOfOldSlot();
}

// ---- the INI form

CString CVariableFieldManager::ProfileSection(int number)
{
    return CString::Formatted(u"Variable%d", number);
}

BOOL CVariableFieldManager::WriteProfile(LPCTSTR file)
{
    for (int n = 1;; ++n) {
        TCHAR type[256] = {};
        const CString section = ProfileSection(n);
        GetPrivateProfileString(section, u"Type", u"", type, 256, file);
        if (!type[0])
            break;
        WritePrivateProfileString(section, nullptr, nullptr, file);
    }
    BOOL answer = TRUE;
    int n = 1;
    ForEachSlot([&](CVariableField* slot) {
        // A value the INI form cannot hold (a line break) is refused by the writer; the
        // answer then tells the caller that the description is not complete.
        if (!slot->WriteProfile(ProfileSection(n++), file))
            answer = FALSE;
    });
    return answer;
}

int CVariableFieldManager::ReadProfile(LPCTSTR file)
{
    RemoveAll();
    auto keysOf = [&](int number) {
        TCHAR keys[256] = {};
        return int(GetPrivateProfileString(ProfileSection(number), nullptr, u"", keys, 256, file));
    };
    // Every section of a variable is read, in the order of its number: a number left out (a
    // file edited by hand or written by another program) never costs the variables after it.
    std::vector<int> numbers;
    for (const CString& section : marlo::GetProfileSectionNamesCS(file)) {
        const CString prefix(u"Variable");
        if (section.GetLength() <= prefix.GetLength() || section.Left(prefix.GetLength()).CompareNoCase(prefix) != 0)
            continue;
        const CString digits = section.Mid(prefix.GetLength());
        if (digits.GetLength() > 9 || digits.SpanIncluding(u"0123456789") != digits || digits[0] == u'0')
            continue;
        const int n = digits.qstr().toInt();
        if (keysOf(n) > 0)
            numbers.push_back(n);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    int answer = numbers.empty() ? 0 : keysOf(numbers.front());
    // The form variables shown in the form take their form order in section order.
    LONG formOrder = 0;
    for (int n : numbers) {
        auto* slot = new CVariableField(m_pDocument, 6, this, FALSE);
        if (!slot->ReadProfile(ProfileSection(n), file, this)) {
            // A section that cannot be read is skipped; the others are still read.
            TRACE_TEXT(this, CString(u"VariableFieldManager: section not read: ") + ProfileSection(n));
            answer = 0;
            slot->Detach();
            delete slot;
            continue;
        }
        if (slot->GetType() == kVarTypeImport) {
            auto* import = dynamic_cast<CImportField*>(slot->GetVariable());
            if (import && import->GetInputFormat() && import->GetInputFormat()->GetShowInFiller())
                import->CVariableObject::SetFormOrder(formOrder++);
        }
        if (!AddVariable(slot, FALSE)) {
            slot->Detach();
            delete slot;
        }
    }
    CCounterField::ResolveCarryLinks(this);
    return answer;
}

BOOL CVariableFieldManager::ExchangeProfile(CLabelDoc* document, LPCTSTR file, BOOL /*unused*/, BOOL bLoad)
{
    TRACE_ENTER(this);
    if (document)
        m_pDocument = document;
    BOOL complete = TRUE;
    if (bLoad) {
        CVariableFieldManager temporary(m_pDocument, TRUE, m_nDisplayMode);
        // 0 also answers a file without variables, which lost nothing.
        if (temporary.ReadProfile(file) == 0) {
            TCHAR keys[256] = {};
            complete = GetPrivateProfileString(ProfileSection(1), nullptr, u"", keys, 256, file) == 0;
        }
        CMapStringToOb incoming(10);
        std::vector<CString> order;
        for (const CPair* p : temporary.PairsInWalkOrder()) {
            incoming.SetAt(p->key, p->value);
            order.push_back(p->key);
        }
        // The slots now belong to this manager (or were dropped by the merge).
        temporary.CMapStringToOb::RemoveAll();
        MergeFrom(incoming, {}, order);
        // Counters carrying from a variable of another section link once all are here.
        CCounterField::ResolveCarryLinks(this);
        InitImportValues();
    }
    TRACE_EXIT(this);
    return complete;
}
