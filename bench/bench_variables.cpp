// Compute-all of a document with 10,000 variables in dependency chains (1,000 chains of 10,
// each variable taking the one before it plus one, every one shown by a drawing object), in
// variables per second. Aim: one compute-all in under 5 ms. Also the plain recompute of every
// variable and the name lookups a merge makes per record.
#include "document/CLabelDoc.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"
#include "variables/VariableKinds.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int kChains = 1000;
constexpr int kChainLength = 10;

// A kind whose value is the first used variable's number plus one.
class CChainKind : public CVariableObject {
public:
    explicit CChainKind(CLabelDoc* document) : CVariableObject(document, CString()) {}
    void Compute(BOOL bNotify) override
    {
        if (!IsComputed()) {
            if (CVariableField* source = GetReferenceAt(0); source && source->GetVariable())
                m_pValue->SetNumber(source->GetVariable()->GetValueNumber() + 1);
            SetDisplayValue(m_pValue->Text());
        }
        CVariableObject::Compute(bNotify);
    }
};

struct Document {
    Document()
    {
        RegisterVariableKinds();
        CVariableField::RegisterKind(kVarTypeImport, RUNTIME_CLASS(CVariableObject),
                                     [](CLabelDoc* d) -> CVariableObject* { return new CChainKind(d); });
        doc = std::make_unique<CLabelDoc>();
        CVariableFieldManager* m = doc->GetVariableManager();
        for (int c = 0; c < kChains; ++c) {
            CVariableField* previous = nullptr;
            for (int i = 0; i < kChainLength; ++i) {
                CVariableField* slot =
                    m->CreateVariable(kVarTypeImport, CString::Formatted(u"V%d_%d", c, i), 255, FALSE, -1, FALSE);
                slot->AddLink(&link);
                if (previous)
                    slot->GetVariable()->AddReference(previous, FALSE);
                else
                    slot->GetVariable()->SetValueText(u"1");
                previous = slot;
            }
        }
    }
    std::unique_ptr<CLabelDoc> doc;
    int link = 0;
};

Document& TheDocument()
{
    static Document d;
    return d;
}

void BM_ComputeAll(benchmark::State& state)
{
    CVariableFieldManager* m = TheDocument().doc->GetVariableManager();
    for (auto _ : state)
        m->ComputeAll(1, FALSE);
    state.SetItemsProcessed(state.iterations() * int64_t(m->GetCount()));
    state.counters["variables"] = double(m->GetCount());
}
BENCHMARK(BM_ComputeAll)->Unit(benchmark::kMillisecond);

void BM_RecomputeAll(benchmark::State& state)
{
    CVariableFieldManager* m = TheDocument().doc->GetVariableManager();
    for (auto _ : state)
        m->RecomputeAll(TRUE, TRUE);
    state.SetItemsProcessed(state.iterations() * int64_t(m->GetCount()));
}
BENCHMARK(BM_RecomputeAll)->Unit(benchmark::kMillisecond);

void BM_FindVariable(benchmark::State& state)
{
    CVariableFieldManager* m = TheDocument().doc->GetVariableManager();
    const CString names[] = {u"V0_0", u" v500_5 ", u"V999_9", u"missing"};
    for (auto _ : state)
        for (const CString& n : names)
            benchmark::DoNotOptimize(m->FindVariableByString(n));
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_FindVariable);

} // namespace

BENCHMARK_MAIN();
