// GetPrivateProfileString on an unchanged 500-key file: the parse cache answers every call
// after the first, while each call still checks the file so that another process's change
// is seen at once.
#include "platform/system/Profile.h"

#include <benchmark/benchmark.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QString>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSections = 10;
constexpr int kKeysPerSection = 50;

struct Fixture {
    QString path;
    std::vector<QString> sections, keys;

    Fixture() {
        path = QDir::tempPath() + QStringLiteral("/bench_profile_%1.ini").arg(::getpid());
        Write();
        for (int s = 0; s < kSections; ++s) sections.push_back(QStringLiteral("Section%1").arg(s));
        for (int k = 0; k < kKeysPerSection; ++k) keys.push_back(QStringLiteral("Key%1").arg(k));
    }
    void Write() {
        QByteArray text;
        for (int s = 0; s < kSections; ++s) {
            text += "[Section" + QByteArray::number(s) + "]\r\n";
            for (int k = 0; k < kKeysPerSection; ++k)
                text += "Key" + QByteArray::number(k) + "=value " + QByteArray::number(s * 100 + k) + "\r\n";
            text += "\r\n";
        }
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
        f.close();
    }
    ~Fixture() { QFile::remove(path); }
    // The settings files of a station change rarely: date the file a minute back, as an
    // unchanged file is.
    void Age() {
        struct timespec t[2];
        clock_gettime(CLOCK_REALTIME, &t[0]);
        t[0].tv_sec -= 60;
        t[1] = t[0];
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), t, 0);
    }
    const char16_t* File() const { return reinterpret_cast<const char16_t*>(path.utf16()); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void Read(benchmark::State& state, bool aged) {
    Fixture& f = fixture();
    if (aged)
        f.Age();
    else
        f.Write();
    char16_t buf[256];
    int i = 0;
    for (auto _ : state) {
        const QString& s = f.sections[size_t(i % kSections)];
        const QString& k = f.keys[size_t((i / kSections) % kKeysPerSection)];
        DWORD n = GetPrivateProfileString(reinterpret_cast<const char16_t*>(s.utf16()),
                                          reinterpret_cast<const char16_t*>(k.utf16()), u"", buf, 256, f.File());
        benchmark::DoNotOptimize(n);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GetPrivateProfileString_Unchanged(benchmark::State& state) { Read(state, true); }
// A file written moments ago: until it is two seconds old its bytes are compared at
// every call (file times are too coarse to tell two quick rewrites apart).
void BM_GetPrivateProfileString_JustWritten(benchmark::State& state) { Read(state, false); }

BENCHMARK(BM_GetPrivateProfileString_Unchanged)->Iterations(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetPrivateProfileString_JustWritten)->Iterations(100000)->Unit(benchmark::kMicrosecond);

// Times 100,000 calls directly, then lets another process change the file and checks that
// the very next call sees the change.
void Summary() {
    Fixture& f = fixture();
    f.Age();
    char16_t buf[256];
    GetPrivateProfileString(u"Section3", u"Key7", u"", buf, 256, f.File());
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 100000; ++i) {
        const QString& s = f.sections[size_t(i % kSections)];
        const QString& k = f.keys[size_t((i / kSections) % kKeysPerSection)];
        GetPrivateProfileString(reinterpret_cast<const char16_t*>(s.utf16()),
                                reinterpret_cast<const char16_t*>(k.utf16()), u"", buf, 256, f.File());
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("100000 GetPrivateProfileString calls on a 500-key file: %.0f calls/s\n", 100000 / secs);

    const pid_t pid = fork();
    if (pid == 0) {
        _exit(WritePrivateProfileString(u"Section3", u"Key7", u"changed elsewhere", f.File()) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    GetPrivateProfileString(u"Section3", u"Key7", u"", buf, 256, f.File());
    const bool seen = QString::fromUtf16(buf) == QStringLiteral("changed elsewhere");
    std::printf("change made by another process seen by the next call: %s\n", seen ? "yes" : "NO");
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Summary();
    return 0;
}
