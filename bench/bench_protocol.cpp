// Merge print through the variables' print-time protocol: 100,000 records of a document with
// 10 variables (a counter, a date, a formula over the counter and seven merge values) printed
// by the document's print driver to a printer that only reads what each label shows. Every
// record runs lock, compute, save, before-job, the counter repeats, the print loop's steps,
// unlock and after-job. Reports records per second.
#include "core/CAppData.h"
#include "document/CFillerGrid.h"
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "printing/CLabelJob.h"
#include "variables/CCounter.h"
#include "variables/CCounterField.h"
#include "variables/CDateField.h"
#include "variables/CFormulaField.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kRecords = 100000;
constexpr int kMergeValues = 7;

struct NullPrinter : QnPrinter {
    BOOL ReportPrinterError(BOOL) override { return FALSE; }
    BOOL IsKrvPrinter() override { return FALSE; }
};

// The print-record manager of a printer that takes each label's texts and prints nothing.
struct ReadingRecordManager : IPrintRecordManager {
    CLabelDoc* doc = nullptr;
    std::vector<CVariableObject*> shown;
    size_t characters = 0;
    void SetOutputFile(const CString&) override {}
    BOOL StartJob(QnPrinter*, BOOL, BOOL, DWORD) override { return TRUE; }
    BOOL PrintRecord(CLabelJob* job, BOOL) override
    {
        if (!doc->GetVariableServices()->PrintRun(LONG(job->GetQuantity()), LONG(job->GetLabelCopies())))
            return FALSE;
        for (CVariableObject* v : shown)
            characters += size_t(v->GetDisplayValue().GetLength());
        return TRUE;
    }
    BOOL IsAborted() override { return FALSE; }
    BOOL EndJob() override { return TRUE; }
    void GetDocInfo(DOCINFO*) override {}
    BOOL GeneratePOF(QnPrinter*, LPCTSTR) override { return FALSE; }
};

// The merge source: each move copies the record's values into the seven value variables.
struct GeneratedRecords : IMergeDatabase {
    std::vector<CVariableObject*> values;
    int current = 0;
    BOOL HasOpenRecordset() override { return TRUE; }
    BOOL MoveFirst() override
    {
        current = 0;
        Copy();
        return TRUE;
    }
    BOOL MoveNext(BOOL) override
    {
        if (current + 1 >= kRecords)
            return FALSE;
        ++current;
        Copy();
        return TRUE;
    }
    void Copy()
    {
        for (size_t i = 0; i < values.size(); ++i) {
            values[i]->SetValueText(CString::Formatted(u"R%d-F%d", current, int(i)));
            values[i]->SetComputing(FALSE);
            values[i]->Compute(FALSE);
        }
    }
};

void BM_ProtocolMergePrint(benchmark::State& state)
{
    RegisterVariableKinds();
    CAppData appData;
    CAppData* previous = g_pAppData;
    g_pAppData = &appData;
    int64_t records = 0;
    for (auto _ : state) {
        state.PauseTiming();
        NullPrinter printer;
        ReadingRecordManager prm;
        GeneratedRecords source;
        CDocPrintServices services;
        services.printer = &printer;
        services.database = &source;
        auto doc = std::make_unique<CLabelDoc>(nullptr, &prm, nullptr, nullptr);
        doc->SetPrintServices(&services);
        doc->GetFillerGrid()->PromptMode = 0;
        prm.doc = doc.get();
        CVariableFieldManager* m = doc->GetVariableManager();
        auto make = [&](int type, const char16_t* name) {
            CVariableField* slot = m->CreateVariable(type, name, 255, FALSE, -1, FALSE);
            prm.shown.push_back(slot->GetVariable());
            return slot->GetVariable();
        };
        make(kVarTypeCounter, u"SERIAL")->SetValueText(u"1");
        static_cast<CDateField*>(make(kVarTypeDate, u"PACKED"))->SetFormat(u"dd.MM.yyyy");
        static_cast<CFormulaField*>(make(kVarTypeFormula, u"CHECK"))->SetExpression(u"SERIAL * 2 + 1");
        for (int i = 0; i < kMergeValues; ++i) {
            // Value holders: counters that do not count.
            CVariableObject* v = make(kVarTypeCounter, CString::Formatted(u"FIELD%d", i).GetString());
            v->GetCounter()->SetInUse(FALSE);
            source.values.push_back(v);
        }
        CLabelJob job;
        job.SetQuantity(1);
        state.ResumeTiming();

        if (!doc->PrintLabel(&job, TRUE, FALSE, CString())) {
            state.SkipWithError("the merge print failed");
            break;
        }
        doc->FormFeed();
        records += kRecords;
        benchmark::DoNotOptimize(prm.characters);
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
    g_pAppData = previous;
    state.counters["records/s"] = benchmark::Counter(double(records), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProtocolMergePrint)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
