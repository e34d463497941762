// Opening and saving a label document whose kept streams hold 20 MB, against a plain copy of
// the same file. Prints milliseconds per operation.
#include "document/CLabelDoc.h"
#include "document/KeptStream.h"

#include <benchmark/benchmark.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

namespace {

// The pattern differs between kilobytes: i * 13 comes round every 256 bytes, and i >> 10 shifts it
// by one each 1,024. With seed 'v', byte 0 is 'v' and byte 1024 is 'w', since 1024 * 13 is a
// multiple of 256.
QByteArray filled(int size, char seed)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char(seed + i * 13 + (i >> 10));
    return b;
}

// The dir member must stay declared before source, whose initializer asks it for the path.
struct Files {
    QTemporaryDir dir;
    QString source = dir.filePath(QStringLiteral("big.lab"));
    Files()
    {
        CLabelDoc doc;
        doc.GetKeptStream(u"Variables")->SetBytes(filled(8 << 20, 'v'));
        doc.GetKeptStream(u"Objects")->SetBytes(filled(12 << 20, 'o'));
        doc.GetKeptStream(u"Printer")->SetBytes(filled(4096, 'p'));
        // No benchmark state is at hand here to carry an error, so a failed save ends the program.
        if (!doc.OnSaveDocument(CString(source)))
            std::abort();
    }
};

// Built at the first call and shared by all the benchmarks, so none of them may write to source.
Files& files()
{
    static Files f;
    return f;
}

void BM_CopyFile(benchmark::State& state)
{
    const QString target = files().dir.filePath(QStringLiteral("copy.lab"));
    for (auto _ : state) {
        // QFile::copy refuses an existing target, so each pass deletes the last copy first, and
        // that deletion is timed too.
        QFile::remove(target);
        if (!QFile::copy(files().source, target))
            state.SkipWithError("copy failed");
    }
}

void BM_OpenDocument(benchmark::State& state)
{
    CLabelDoc doc;
    for (auto _ : state)
        if (!doc.OnOpenDocument(CString(files().source)))
            state.SkipWithError("open failed");
}

void BM_SaveDocument(benchmark::State& state)
{
    CLabelDoc doc;
    if (!doc.OnOpenDocument(CString(files().source)))
        state.SkipWithError("open failed");
    // The document's own path and the save target differ here, whereas BM_SaveOverItself makes
    // them the same file.
    doc.SetPathName(CString(files().source));
    const CString target(files().dir.filePath(QStringLiteral("saved.lab")));
    for (auto _ : state)
        if (!doc.OnSaveDocument(target))
            state.SkipWithError("save failed");
}

void BM_SaveOverItself(benchmark::State& state)
{
    // Saving goes to a private copy, which leaves the shared source as it was. An earlier run's
    // copy is removed first because QFile::copy does not overwrite.
    const QString own = files().dir.filePath(QStringLiteral("own.lab"));
    QFile::remove(own);
    QFile::copy(files().source, own);
    CLabelDoc doc;
    if (!doc.OnOpenDocument(CString(own)))
        state.SkipWithError("open failed");
    doc.SetPathName(CString(own));
    for (auto _ : state)
        if (!doc.OnSaveDocument(CString(own)))
            state.SkipWithError("save failed");
}

} // namespace

BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOverItself)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
