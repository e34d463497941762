// Archive throughput: short Unicode strings and small objects written to and
// read back from memory. Reports MB/s of archive bytes.
#include "platform/foundation/afx.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

class CBenchItem : public CObject {
    DECLARE_SERIAL(CBenchItem)
public:
    LONG m_id = 0;
    WORD m_flags = 0;
    CString m_text;
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) ar << m_id << m_flags << m_text;
        else ar >> m_id >> m_flags >> m_text;
    }
};
IMPLEMENT_SERIAL(CBenchItem, CObject, 1)

namespace {

constexpr int kCount = 1000000;

std::vector<CString> MakeStrings() {
    std::vector<CString> v;
    v.reserve(kCount);
    for (int i = 0; i < kCount; ++i) v.push_back(CString::Formatted(_T("Label \u00E9t\u00E9 %d"), i));
    return v;
}

void SetRate(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["items/s"] = benchmark::Counter(double(kCount), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_WriteStrings(benchmark::State& state) {
    const auto strings = MakeStrings();
    size_t bytes = 0;
    for (auto _ : state) {
        CMemFile mf(1 << 20);
        CArchive ar(&mf, CArchive::store);
        for (const CString& s : strings) ar << s;
        ar.Close();
        bytes = size_t(mf.GetLength());
    }
    SetRate(state, bytes);
}

void BM_ReadStrings(benchmark::State& state) {
    const auto strings = MakeStrings();
    CMemFile mf(1 << 20);
    {
        CArchive ar(&mf, CArchive::store);
        for (const CString& s : strings) ar << s;
    }
    const size_t bytes = size_t(mf.GetLength());
    CString s;
    for (auto _ : state) {
        mf.SeekToBegin();
        CArchive ar(&mf, CArchive::load);
        for (int i = 0; i < kCount; ++i) ar >> s;
        benchmark::DoNotOptimize(s);
    }
    if (s != strings.back()) state.SkipWithError("read back a different string");
    SetRate(state, bytes);
}

std::vector<std::unique_ptr<CBenchItem>> MakeItems() {
    std::vector<std::unique_ptr<CBenchItem>> v;
    v.reserve(kCount);
    for (int i = 0; i < kCount; ++i) {
        v.emplace_back(new CBenchItem);
        v.back()->m_id = i;
        v.back()->m_flags = WORD(i);
        v.back()->m_text = CString::Formatted(_T("obj %d"), i % 1000);
    }
    return v;
}

void BM_WriteObjects(benchmark::State& state) {
    const auto items = MakeItems();
    size_t bytes = 0;
    for (auto _ : state) {
        CMemFile mf(1 << 20);
        CArchive ar(&mf, CArchive::store);
        for (const auto& p : items) ar << p.get();
        ar.Close();
        bytes = size_t(mf.GetLength());
    }
    SetRate(state, bytes);
}

void BM_ReadObjects(benchmark::State& state) {
    const auto items = MakeItems();
    CMemFile mf(1 << 20);
    {
        CArchive ar(&mf, CArchive::store);
        for (const auto& p : items) ar << p.get();
    }
    const size_t bytes = size_t(mf.GetLength());
    for (auto _ : state) {
        mf.SeekToBegin();
        std::vector<std::unique_ptr<CObject>> owned;
        owned.reserve(kCount);
        CArchive ar(&mf, CArchive::load);
        for (int i = 0; i < kCount; ++i) owned.emplace_back(ar.ReadObject(RUNTIME_CLASS(CBenchItem)));
        if (static_cast<CBenchItem*>(owned.back().get())->m_id != kCount - 1)
            state.SkipWithError("read back a different object");
    }
    SetRate(state, bytes);
}

} // namespace

BENCHMARK(BM_WriteStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadObjects)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
