// Compound files: writing and reading a 100 MB file of 2,000 streams against a plain file copy, and
// reading one 4 KB stream out of it (which must touch only a small part of the file).
#include "platform/storage/Storage.h"

#include <benchmark/benchmark.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Writer, reader and size table all loop over this count, so a sample file matches its readers
// only while they share it.
constexpr int kStreams = 2000;
constexpr size_t kTotal = 100u << 20;
// Compound file streams are opened with exclusive sharing. STGM_CREATE replaces an element that
// already has the name.
constexpr DWORD kStreamMode = STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE;

// Stream sizes: mostly around 50 KB, every tenth one small (in the mini stream), summing to 100 MB.
std::vector<size_t> streamSizes()
{
    std::vector<size_t> sizes(kStreams);
    size_t used = 0;
    for (int i = 0; i < kStreams; ++i) {
        // Small streams run from 100 to 2,090 bytes, under the 4,096-byte mini stream cutoff; the
        // others from 52,000 to 53,999.
        sizes[i] = i % 10 == 0 ? 100 + i : 52000 + (i * 37) % 2000;
        used += sizes[i];
    }
    // The last stream takes up the slack: the formula sums to 95,619,000 bytes, so 9,238,600 are
    // added to its 53,963, giving 9,292,563. The sum must stay below kTotal, or the unsigned
    // subtraction wraps.
    sizes.back() += kTotal - used;
    return sizes;
}

std::u16string streamName(int i)
{
    std::u16string n = u"Stream ";
    for (char c : std::to_string(i))
        n += char16_t(c);
    return n;
}

// The result owns its characters, so the c_str() of a temporary lasts until the call that uses it
// returns.
std::u16string u16(const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size()); }

QTemporaryDir& workDir()
{
    // Created on first use under the current directory, so the timings are those of its file
    // system; removed when the program exits.
    static QTemporaryDir dir(QDir::currentPath() + "/bench_storage_XXXXXX");
    return dir;
}

const std::vector<uint8_t>& payload()
{
    static std::vector<uint8_t> p = [] {
        std::vector<uint8_t> v(1 << 20);
        uint32_t x = 1;
        for (auto& b : v) {
            // A fixed seed gives the same bytes on each run; the top byte is taken because the low
            // bits of such a generator repeat quickly.
            x = x * 1664525 + 1013904223;
            b = uint8_t(x >> 24);
        }
        return v;
    }();
    return p;
}

void writeFile(const QString& path)
{
    const auto sizes = streamSizes();
    IStorage* root = nullptr;
    if (FAILED(StgCreateDocfile(u16(path).c_str(), STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE,
                                0, &root)))
        std::abort();
    size_t offset = 0;
    for (int i = 0; i < kStreams; ++i) {
        IStream* s = nullptr;
        root->CreateStream(streamName(i).c_str(), kStreamMode, 0, 0, &s);
        for (size_t left = sizes[i]; left > 0;) {
            // The payload is used as a ring: a write stops at its end and the next starts at its
            // beginning, so a stream crossing the 1 MB mark takes two writes or more.
            size_t n = std::min(left, payload().size() - offset % payload().size());
            s->Write(payload().data() + offset % payload().size(), ULONG(n), nullptr);
            left -= n;
            offset += n;
        }
        s->Release();
    }
    // The root is transacted: without this commit, releasing it would discard the streams.
    if (FAILED(root->Commit(STGC_DEFAULT)))
        std::abort();
    root->Release();
}

const QString& sampleFile()
{
    // Built once, by the first benchmark that asks, before its timed loop starts.
    static QString path = [] {
        QString p = workDir().filePath("sample.lab");
        writeFile(p);
        return p;
    }();
    return path;
}

// Bytes this process has read through system calls so far.
long long bytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    // The file holds pairs such as "rchar: 1234". This counter includes reads served from the page
    // cache, but not access through a memory mapping.
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

void BM_Write2000Streams(benchmark::State& state)
{
    const QString path = workDir().filePath("write.lab");
    for (auto _ : state) {
        // Removing the previous file is part of the measured time.
        QFile::remove(path);
        writeFile(path);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}

void BM_Read2000Streams(benchmark::State& state)
{
    const QString path = sampleFile();
    const auto sizes = streamSizes();
    std::vector<uint8_t> buf(64 << 10);
    for (auto _ : state) {
        IStorage* root = nullptr;
        if (FAILED(StgOpenStorage(u16(path).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root)))
            std::abort();
        size_t total = 0;
        for (int i = 0; i < kStreams; ++i) {
            IStream* s = nullptr;
            root->OpenStream(streamName(i).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s);
            ULONG n = 0;
            // The end of a stream is a successful read of zero bytes. A 52,000-byte stream fits
            // the 64 KB buffer in one read, the last stream needs 142.
            while (SUCCEEDED(s->Read(buf.data(), ULONG(buf.size()), &n)) && n > 0)
                total += n;
            s->Release();
        }
        root->Release();
        if (total != kTotal)
            std::abort();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}

// The yardstick: copying the same 100 MB with read/write and fsync, as a save does.
void BM_PlainFileCopy(benchmark::State& state)
{
    const QString src = sampleFile();
    const QString dst = workDir().filePath("copy.bin");
    std::vector<char> buf(1 << 20);
    for (auto _ : state) {
        int in = ::open(src.toLocal8Bit().constData(), O_RDONLY);
        int out = ::open(dst.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ssize_t n;
        while ((n = ::read(in, buf.data(), buf.size())) > 0)
            if (::write(out, buf.data(), size_t(n)) != n)
                std::abort();
        ::fsync(out);
        ::close(in);
        ::close(out);
    }
    // Counts the container's real size, which is larger than kTotal by its headers and tables.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(QFile(src).size()));
}

// Open the 100 MB file and read one 4 KB stream; counts the bytes read from the file.
void BM_ReadOne4KStreamOf100MB(benchmark::State& state)
{
    const QString path = workDir().filePath("one.lab");
    // The library may call this function several times while it settles the iteration count; the
    // file is prepared only once. It is a copy, so the shared sample keeps its size.
    if (!QFile::exists(path)) {
        QFile::copy(sampleFile(), path);
        IStorage* root = nullptr;
        StgOpenStorage(u16(path).c_str(), nullptr, STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                       &root);
        IStream* s = nullptr;
        root->CreateStream(u"Four K", kStreamMode, 0, 0, &s);
        // Exactly 4,096 bytes is no longer below the cutoff, so this stream lies in ordinary
        // sectors.
        s->Write(payload().data(), 4096, nullptr);
        s->Release();
        root->Commit(STGC_DEFAULT);
        root->Release();
    }
    std::vector<uint8_t> buf(4096);
    long long readBytes = 0;
    for (auto _ : state) {
        long long before = bytesReadSoFar();
        IStorage* root = nullptr;
        if (FAILED(StgOpenStorage(u16(path).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root)))
            std::abort();
        IStream* s = nullptr;
        root->OpenStream(u"Four K", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s);
        ULONG n = 0;
        s->Read(buf.data(), 4096, &n);
        s->Release();
        root->Release();
        if (n != 4096)
            std::abort();
        // Taken after the root is released, so opening, reading and closing all count.
        readBytes += bytesReadSoFar() - before;
    }
    state.counters["file_bytes_read"] = benchmark::Counter(double(readBytes) / double(state.iterations()));
    state.counters["file_size"] = double(QFile(path).size());
}

}  // namespace

// Wall time is used because waiting for the disk does not show up as processor time.
BENCHMARK(BM_Write2000Streams)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Read2000Streams)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PlainFileCopy)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ReadOne4KStreamOf100MB)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
