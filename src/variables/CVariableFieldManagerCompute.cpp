// The variable manager's passes over all variables: computing, saved values, per-job values
// and the quantity variables.
#include "variables/CVariableFieldManager.h"

#include "core/CDbgReport.h"
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "variables/CSystemVariable.h"
#include "variables/CVariableField.h"
#include "variables/CVariableObject.h"

#include <cmath>
#include <vector>

namespace {

const char16_t* const kQuantityWords[] = {u"SERIALQTY", u"LABELCPY", u"PAGECPY", u"INTERCUT"};

// A quantity taken from a variable's number: cut toward zero to a whole number; a number
// that is not one (NaN), negative or beyond 32 bits is clamped to 0 or the largest count.
DWORD QuantityOf(double number)
{
    if (!(number > 0))
        return 0;
    if (number >= 4294967295.0)
        return 0xFFFFFFFFu;
    return DWORD(std::trunc(number));
}

} // namespace

// ---- computing

int CVariableFieldManager::ComputeOrdered(const std::vector<CVariableObject*>& variables, BOOL bNotify)
{
    const std::vector<CVariableObject*> order = MakeComputeOrder(variables);
    RunComputeOrder(order, bNotify);
    return int(order.size());
}

std::vector<CVariableObject*> CVariableFieldManager::MakeComputeOrder(const std::vector<CVariableObject*>& variables)
{
    // The variables and everything that depends on them, each once, in the order given and
    // then in the order found; each with the number of its uses inside the set. The edges are
    // kept flat (each node's dependants as a range of indexes) so that the lists are walked
    // once.
    struct Node {
        CVariableObject* variable;
        int pending;
        int firstEdge;
        int lastEdge;
        bool taken;
    };
    std::vector<Node> nodes;
    std::vector<int> edges;
    nodes.reserve(variables.size() + variables.size() / 4);
    edges.reserve(variables.size());
    for (CVariableObject* v : variables)
        if (v && v->m_nPassIndex < 0) {
            v->m_nPassIndex = int(nodes.size());
            nodes.push_back({v, 0, 0, 0, false});
        }
    for (size_t i = 0; i < nodes.size(); ++i) {
        CVariableObject* v = nodes[i].variable;
        nodes[i].firstEdge = int(edges.size());
        for (POSITION pos = v->m_dependants.GetHeadPosition(); pos;) {
            auto* d = static_cast<CVariableObject*>(v->m_dependants.GetNext(pos));
            if (!d || d == v)
                continue;
            if (d->m_nPassIndex < 0) {
                d->m_nPassIndex = int(nodes.size());
                nodes.push_back({d, 0, 0, 0, false});
            }
            ++nodes[size_t(d->m_nPassIndex)].pending;
            edges.push_back(d->m_nPassIndex);
        }
        nodes[i].lastEdge = int(edges.size());
    }
    for (const Node& n : nodes)
        n.variable->m_nPassIndex = -1;
    // Every variable after the variables it uses. A variable whose last use is computed goes
    // next (depth first), so that a chain is computed while its values are at hand.
    std::vector<int> order;
    order.reserve(nodes.size());
    std::vector<int> stack;
    auto drain = [&] {
        while (!stack.empty()) {
            const int k = stack.back();
            stack.pop_back();
            order.push_back(k);
            const Node& v = nodes[size_t(k)];
            // pushed in reverse, so that the first dependant comes first
            for (int e = v.lastEdge - 1; e >= v.firstEdge; --e) {
                Node& n = nodes[size_t(edges[size_t(e)])];
                if (--n.pending == 0 && !n.taken) {
                    n.taken = true;
                    stack.push_back(edges[size_t(e)]);
                }
            }
        }
    };
    for (size_t k = 0; k < nodes.size(); ++k)
        if (!nodes[k].taken && nodes[k].pending == 0) {
            nodes[k].taken = true;
            stack.push_back(int(k));
            drain();
        }
    while (order.size() < nodes.size()) {
        // What is left waits on a loop of dependants: cut it at its first variable.
        size_t k = 0;
        while (nodes[k].taken)
            ++k;
        ++m_nCyclesCut;
        TRACE_TEXT(this, CString(u"VariableFieldManager: dependency loop cut at ") + nodes[k].variable->GetName());
        nodes[k].taken = true;
        nodes[k].pending = 0;
        stack.push_back(int(k));
        drain();
    }

    std::vector<CVariableObject*> result;
    result.reserve(order.size());
    for (int k : order)
        result.push_back(nodes[size_t(k)].variable);
    return result;
}

void CVariableFieldManager::RunComputeOrder(const std::vector<CVariableObject*>& order, BOOL bNotify)
{
    const BOOL wasOrdered = m_bOrderedPass;
    m_bOrderedPass = TRUE;
    for (CVariableObject* v : order) {
        v->SetComputing(FALSE);
        v->Compute(bNotify);
    }
    m_bOrderedPass = wasOrdered;
}

const std::vector<CVariableObject*>& CVariableFieldManager::KeptComputeOrder(int which)
{
    KeptOrder& kept = m_keptOrders[which];
    const uint64_t generation = CVariableObject::GetGraphGeneration();
    if (kept.generation != generation) {
        std::vector<CVariableObject*> selected;
        selected.reserve(size_t(GetCount()));
        for (CVariableField* slot : SlotsInWalkOrder()) {
            if (slot && slot->GetVariable() && (which == 1 || slot->HasLinks()))
                selected.push_back(slot->GetVariable());
        }
        kept.order = MakeComputeOrder(selected);
        // Computing may not change the graph; if it did, the next pass makes the order again.
        kept.generation = CVariableObject::GetGraphGeneration();
    }
    return kept.order;
}

void CVariableFieldManager::ComputeAll(int mode, BOOL bNotify)
{
    std::vector<CVariableObject*> selected;
    auto take = [&](CObList& list, auto&& accept) {
        for (POSITION pos = list.GetHeadPosition(); pos;) {
            auto* v = static_cast<CVariableObject*>(list.GetNext(pos));
            if (v && v->GetVariableField() && accept(v))
                selected.push_back(v);
        }
    };
    if (mode == 1 || mode == 10) {
        // A copy: a variable's compute may change the graph, and with it the kept order.
        const std::vector<CVariableObject*> order = KeptComputeOrder(0);
        RunComputeOrder(order, bNotify);
        return;
    }
    auto hasSource = [](CVariableObject* v) { return v->GetVariableField()->HasValueSource(); };
    if (mode == 2 || mode == 5)
        take(m_dateList, hasSource);
    if (mode == 2 || mode == 3)
        take(m_counterList, [&](CVariableObject* v) {
            return v->GetCounter() && v->UsesCounter() && hasSource(v) && v->HasSharedCounter();
        });
    if (mode == 2 || mode == 6 || mode == 8)
        take(m_importList, [&](CVariableObject* v) {
            const int source = v->GetValueSourceCode();
            return hasSource(v) && (source == 1 || source == 2);
        });
    if (mode == 2 || mode == 9)
        take(m_lookupList, hasSource);
    if (mode == 2 || mode == 7)
        take(m_formulaList, hasSource);
    if (!selected.empty())
        ComputeOrdered(selected, bNotify);
    if ((mode == 2 || mode == 4) && m_pDocument && m_pDocument->GetDatabase())
        m_pDocument->GetDatabase()->RecordToVariables();
}

void CVariableFieldManager::RecomputeAll(BOOL bCompute, BOOL bNotify)
{
    if (!bCompute)
        return;
    const std::vector<CVariableObject*> order = KeptComputeOrder(1);
    RunComputeOrder(order, bNotify);
}

// ---- saved values and per-job values

int CVariableFieldManager::RestoreSavedValues()
{
    int n = 0;
    WalkSlots([&](CVariableField* slot) {
        if (slot && slot->RestoreSavedValue())
            ++n;
    });
    return n;
}

int CVariableFieldManager::SaveCurrentValues()
{
    int n = 0;
    WalkSlots([&](CVariableField* slot) {
        if (slot && slot->SaveCurrentAsSaved())
            ++n;
    });
    return n;
}

void CVariableFieldManager::AfterPrintAll(LONG quantity)
{
    WalkSlots([&](CVariableField* slot) {
        if (slot && slot->GetVariable())
            slot->GetVariable()->AfterPrint(quantity);
    });
}

void CVariableFieldManager::ClearJobValues()
{
    WalkSlots([](CVariableField* slot) {
        if (slot)
            slot->ClearJobValues();
    });
    m_bJobArraysCleared = TRUE;
}

BOOL CVariableFieldManager::SizeJobValues(int n)
{
    if (n < 0 || n >= 32000)
        return FALSE;
    WalkSlots([n](CVariableField* slot) {
        if (slot)
            slot->SizeJobValues(n);
    });
    m_bJobArraysCleared = FALSE;
    return TRUE;
}

void CVariableFieldManager::StoreJobValues(int n)
{
    WalkSlots([n](CVariableField* slot) {
        if (slot && slot->GetVariable())
            slot->GetVariable()->StoreJobValue(n);
    });
}

BOOL CVariableFieldManager::AreFormValuesValid()
{
    CObList list;
    BuildFormList(list, TRUE);
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        auto* v = static_cast<CVariableObject*>(list.GetNext(pos));
        if (v && !v->IsValueValid())
            return FALSE;
    }
    return TRUE;
}

int CVariableFieldManager::CountPromptedVariables()
{
    CObList list;
    BuildFormList(list, TRUE);
    int n = 0;
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        auto* v = static_cast<CVariableObject*>(list.GetNext(pos));
        if (v && v->IsShownInForm())
            ++n;
    }
    return n;
}

// ---- quantities

namespace {

// The quantity words in their order (quantity, label copies, page copies, cut interval) with
// their keys made once: the print step looks them up for every record.
struct QuantityKeys {
    CString plain[4];
    CString at[4];
    QuantityKeys()
    {
        for (int i = 0; i < 4; ++i) {
            plain[i] = CString(kQuantityWords[i]);
            at[i] = CString(u"@") + plain[i];
        }
    }
};

const QuantityKeys& Quantities()
{
    static const QuantityKeys keys;
    return keys;
}

} // namespace

void CVariableFieldManager::SetQuantitySystemVariables(CLabelJob* job)
{
    if (!job)
        return;
    const QuantityKeys& keys = Quantities();
    const ULONGLONG numbers[4] = {job->GetQuantity(), job->GetLabelCopies(), job->GetPageCopies(),
                                  ULONGLONG(job->GetCutInterval() < 0 ? 0 : job->GetCutInterval())};
    for (int i : {0, 2, 1, 3}) {
        CObject* value = nullptr;
        if (m_systemVariables.Lookup(keys.plain[i], value) && value)
            static_cast<CSystemVariable*>(value)->SetNumber(numbers[i]);
    }
}

// The variable that stands for quantity word i ("WORD", then "@WORD") when it holds a value,
// computed.
CVariableObject* CVariableFieldManager::QuantityVariable(int i)
{
    const QuantityKeys& keys = Quantities();
    auto find = [this](const CString& key) -> CVariableObject* {
        CObject* value = nullptr;
        CVariableField* slot = Lookup(key, value) ? SlotOf(value) : nullptr;
        return slot ? slot->GetVariable() : nullptr;
    };
    CVariableObject* v = find(keys.plain[i]);
    if (!v || v->GetValueText().IsEmpty())
        v = find(keys.at[i]);
    if (!v || v->GetValueText().IsEmpty())
        return nullptr;
    v->Compute(TRUE);
    return v;
}

void CVariableFieldManager::TakeQuantitiesFromVariables(CLabelJob* job)
{
    if (!job || IsEmpty())
        return;
    for (int i = 0; i < 4; ++i) {
        CVariableObject* v = QuantityVariable(i);
        if (!v)
            continue;
        const DWORD n = QuantityOf(v->GetValueNumber());
        switch (i) {
        case 0: job->SetQuantity(n); break;
        case 1: job->SetLabelCopies(n); break;
        case 2: job->SetPageCopies(n); break;
        default: job->SetCutInterval(LONG(n > 0x7FFFFFFFu ? 0x7FFFFFFFu : n)); break;
        }
    }
}

void CVariableFieldManager::RefreshQuantitySystemVariables()
{
    if (IsEmpty())
        return;
    const QuantityKeys& keys = Quantities();
    for (int i = 0; i < 4; ++i) {
        CVariableObject* v = QuantityVariable(i);
        if (!v)
            continue;
        const double number = v->GetValueNumber();
        CObject* value = nullptr;
        if (m_systemVariables.Lookup(keys.plain[i], value) && value)
            static_cast<CSystemVariable*>(value)->SetNumber(QuantityOf(number));
    }
}
