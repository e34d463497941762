// Barcode encoding on the print path: 10,000 labels, each with one Code 128 and one QR Code at
// 300 dpi, encoded and rendered into the symbol image the drawing objects blit. After the Google
// Benchmark runs, the same 10,000 labels are timed once more and compared with the zint command
// line (batch mode, one process per symbology, writing BMP files) on the same data.
#include "ZintCli.h"
#include "components/barcode/QnCode.h"

#include <benchmark/benchmark.h>

#include <QtCore/QString>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kLabels = 10000;
constexpr LONG kDpcm300 = 118;
constexpr LONG kModule = 4;          // 0.34 mm at 300 dpi
constexpr LONG kBarHeight = 177;     // 15 mm at 300 dpi

std::u16string linearData(int i)
{
    return QString::asprintf("LBL-%06d-ABC", i).toStdU16String();
}

std::u16string qrData(int i)
{
    return QString::asprintf("https://example.com/item/%06d?lot=42", i).toStdU16String();
}

QnCodeBlock block(int code)
{
    QnCodeBlock b{};
    b.wSymbology = WORD(code);
    b.lModuleX = b.lModuleY = kModule;
    b.lHeight = kBarHeight;
    b.bHumanReadable = 5;
    return b;
}

struct Encoder {
    HQNCODE ctx = QnCodeOpen();
    QnCodeBlock code128 = block(60);
    QnCodeBlock qr = block(123);
    Encoder() { ctx->lDpcmX = ctx->lDpcmY = kDpcm300; }
    ~Encoder() { QnCodeClose(ctx); }

    // What the drawing object asks per label: validity, extent and the rendered image.
    size_t label(const std::u16string& linear, const std::u16string& matrix)
    {
        size_t bytes = 0;
        for (auto [b, d] : {std::pair{&code128, &linear}, std::pair{&qr, &matrix}}) {
            QnCodeSelect(ctx, b);
            if (QnCodeIsValidData(ctx, d->c_str()) <= 0)
                return 0;
            QnCodeGetExtent(ctx, d->c_str());
            HGLOBAL h = QnCodeRender(ctx, d->c_str(), 0, 0xFFFFFF);
            bytes += GlobalSize(h);
            GlobalFree(h);
        }
        return bytes;
    }
};

std::vector<std::pair<std::u16string, std::u16string>> labels()
{
    std::vector<std::pair<std::u16string, std::u16string>> v;
    v.reserve(kLabels);
    for (int i = 0; i < kLabels; ++i)
        v.emplace_back(linearData(i), qrData(i));
    return v;
}

void BM_EncodeAndRender10000Labels(benchmark::State& state)
{
    const auto data = labels();
    Encoder enc;
    for (auto _ : state) {
        size_t bytes = 0;
        for (const auto& [l, q] : data)
            bytes += enc.label(l, q);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["labels/s"] = benchmark::Counter(double(kLabels) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeAndRender10000Labels)->Unit(benchmark::kMillisecond)->UseRealTime();

double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto data = labels();
    Encoder enc;
    const auto t0 = std::chrono::steady_clock::now();
    size_t bytes = 0;
    for (const auto& [l, q] : data)
        bytes += enc.label(l, q);
    const double ours = secondsSince(t0);
    std::printf("\nencoder library: %d labels (Code 128 + QR, 300 dpi) in %.3f s: %.0f labels/s (%zu image bytes)\n",
                kLabels, ours, kLabels / ours, bytes);
    const double zint = ZintCliSeconds(
        kLabels, [](int i) { return QString::fromStdU16String(linearData(i)); },
        [](int i) { return QString::fromStdU16String(qrData(i)); });
    if (zint > 0)
        std::printf("zint command line: %d labels in %.3f s: %.0f labels/s; ratio ours / zint = %.1f\n", kLabels,
                    zint, kLabels / zint, zint / ours);
    else
        std::printf("zint command line not available (scripts/setup.sh installs package zint)\n");
    return 0;
}
