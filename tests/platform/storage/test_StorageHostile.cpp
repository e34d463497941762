// Damaged and hostile files: a clean error or the readable part, never a crash, hang or huge allocation.
#include "StorageTestUtil.h"

#include <QtCore/QRandomGenerator>

using namespace stgtest;

namespace {

uint32_t get32(const QByteArray& b, qsizetype off)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uint8_t(b[off + i]);
    return v;
}

void set32(QByteArray& b, qsizetype off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + i] = char(v >> (8 * i));
}

void set16(QByteArray& b, qsizetype off, uint16_t v)
{
    b[off] = char(v);
    b[off + 1] = char(v >> 8);
}

// Root: "A" (regular, 5000 bytes), "B" (mini, 100 bytes), storage "S" holding "C" (mini, 10 bytes).
// Directory ids in our layout: 0 root, 1 A, 2 B, 3 S, 4 C.
const Tree kSample{{"A", pattern(5000, 1)}, {"B", pattern(100, 2)}, {"S/", {}}, {"S/C", pattern(10, 3)}};

QByteArray sampleFile()
{
    StgPtr<ILockBytes> lb;
    CreateILockBytesOnMemory(nullptr, 0, &lb);
    StgPtr<IStorage> root;
    StgCreateDocfileOnILockBytes(lb.get(), kRW | STGM_CREATE, 0, &root);
    build(root.get(), kSample);
    root->Commit(STGC_DEFAULT);
    QByteArray b;
    GetLockBytesContents(lb.get(), &b);
    return b;
}

qsizetype dirEntry(const QByteArray& f, uint32_t id) { return (qsizetype(get32(f, 0x30)) + 1) * 512 + id * 128; }
qsizetype fatEntry(const QByteArray& f, uint32_t sector) { return (qsizetype(get32(f, 0x4C)) + 1) * 512 + sector * 4; }

struct Opened {
    HRESULT hr;
    Tree tree;
};

// Opens bytes and reads everything that can be read.
Opened openBytes(const QByteArray& bytes)
{
    StgPtr<ILockBytes> lb;
    CreateILockBytesOnMemory(bytes.constData(), size_t(bytes.size()), &lb);
    StgPtr<IStorage> root;
    Opened o{StgOpenStorageOnILockBytes(lb.get(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root), {}};
    if (root)
        o.tree = readTree(root.get());
    return o;
}

}  // namespace

TEST(StorageHostile, BrokenHeadersAndTables)
{
    const QByteArray good = sampleFile();
    ASSERT_EQ(openBytes(good).hr, S_OK);
    ASSERT_TRUE(sameTree(openBytes(good).tree, kSample));

    const struct {
        const char* what;
        std::function<void(QByteArray&)> damage;
        HRESULT hr;
    } cases[] = {
        {"signature", [](QByteArray& f) { f[0] = 'X'; }, STG_E_INVALIDHEADER},
        {"too short", [](QByteArray& f) { f.truncate(300); }, STG_E_INVALIDHEADER},
        {"empty", [](QByteArray& f) { f.clear(); }, STG_E_INVALIDHEADER},
        {"byte order", [](QByteArray& f) { set16(f, 0x1C, 0xFEFF); }, STG_E_INVALIDHEADER},
        {"sector shift 10", [](QByteArray& f) { set16(f, 0x1E, 10); }, STG_E_INVALIDHEADER},
        {"sector shift 30", [](QByteArray& f) { set16(f, 0x1E, 30); }, STG_E_INVALIDHEADER},
        {"version 4 with 512", [](QByteArray& f) { set16(f, 0x1A, 4); }, STG_E_INVALIDHEADER},
        {"mini shift", [](QByteArray& f) { set16(f, 0x20, 12); }, STG_E_INVALIDHEADER},
        {"mini cut-off", [](QByteArray& f) { set32(f, 0x38, 0xFFFFFFFF); }, STG_E_INVALIDHEADER},
        {"no FAT", [](QByteArray& f) { set32(f, 0x2C, 0); }, STG_E_DOCFILECORRUPT},
        {"huge FAT count", [](QByteArray& f) { set32(f, 0x2C, 0xFFFFFFFF); }, STG_E_DOCFILECORRUPT},
        {"FAT sector out of range", [](QByteArray& f) { set32(f, 0x4C, 0x00FFFFFF); }, STG_E_DOCFILECORRUPT},
        {"DIFAT chain loops",
         [](QByteArray& f) {
             // Claims 110 FAT sectors with a DIFAT sector pointing at itself.
             set32(f, 0x2C, 110);
             for (int i = 1; i < 109; ++i)
                 set32(f, 0x4C + 4 * i, get32(f, 0x4C));
             set32(f, 0x44, 0);
             set32(f, 0x48, 1);
             QByteArray self(512, '\0');
             set32(self, 508, 0);
             f.append(self);  // a sector more so that sector 0 cannot be the end
             f.replace(512, 512, self);
         },
         STG_E_DOCFILECORRUPT},
        {"directory start out of range", [](QByteArray& f) { set32(f, 0x30, 0x7FFFFFFF); }, STG_E_DOCFILECORRUPT},
        {"root entry not a root", [](QByteArray& f) { f[dirEntry(f, 0) + 0x42] = 1; }, STG_E_DOCFILECORRUPT},
        {"child out of range", [](QByteArray& f) { set32(f, dirEntry(f, 0) + 0x4C, 5000); }, STG_E_DOCFILECORRUPT},
        {"sibling loops to itself", [](QByteArray& f) { set32(f, dirEntry(f, 1) + 0x44, 1); }, STG_E_DOCFILECORRUPT},
        {"storage contains its parent", [](QByteArray& f) { set32(f, dirEntry(f, 3) + 0x4C, 3); },
         STG_E_DOCFILECORRUPT},
        {"child is the root", [](QByteArray& f) { set32(f, dirEntry(f, 3) + 0x4C, 0); }, STG_E_DOCFILECORRUPT},
        {"unknown entry type", [](QByteArray& f) { f[dirEntry(f, 2) + 0x42] = 7; }, STG_E_DOCFILECORRUPT},
    };
    for (const auto& c : cases) {
        QByteArray f = good;
        c.damage(f);
        EXPECT_EQ(openBytes(f).hr, c.hr) << c.what;
    }
}

TEST(StorageHostile, DamagedStreamsKeepTheReadablePart)
{
    const QByteArray good = sampleFile();
    const uint32_t aStart = get32(good, dirEntry(good, 1) + 0x74);

    const struct {
        const char* what;
        std::function<void(QByteArray&)> damage;
        qsizetype aSize;  // bytes of "A" still readable
    } cases[] = {
        // Size far beyond the file: only what the chain holds.
        {"huge size", [](QByteArray& f) { set32(f, dirEntry(f, 1) + 0x78, 0xFFFFFFF0); }, 5120},
        {"chain loops back",
         [&](QByteArray& f) { set32(f, fatEntry(f, aStart + 2), aStart); }, 3 * 512},
        {"chain leaves the file",
         [&](QByteArray& f) { set32(f, fatEntry(f, aStart + 4), 0x00FFFFFF); }, 5 * 512},
        {"chain ends early", [&](QByteArray& f) { set32(f, fatEntry(f, aStart), 0xFFFFFFFE); }, 512},
        {"start out of range", [](QByteArray& f) { set32(f, dirEntry(f, 1) + 0x74, 0xFFFFFF00); }, 0},
    };
    for (const auto& c : cases) {
        QByteArray f = good;
        c.damage(f);
        Opened o = openBytes(f);
        ASSERT_EQ(o.hr, S_OK) << c.what;
        // The readable part ends with the padding of its last sector when the size was wrong.
        EXPECT_EQ(o.tree["A"].size(), c.aSize) << c.what;
        EXPECT_EQ(o.tree["A"].left(5000), kSample.at("A").left(c.aSize)) << c.what;
        EXPECT_EQ(o.tree["B"], kSample.at("B")) << c.what;
        EXPECT_EQ(o.tree["S/C"], kSample.at("S/C")) << c.what;
    }

    // A mini stream whose mini chain loops keeps its first mini sector.
    QByteArray f = good;
    set32(f, dirEntry(f, 2) + 0x78, 3000);
    const qsizetype miniFat = (qsizetype(get32(f, 0x3C)) + 1) * 512;
    const uint32_t bStart = get32(f, dirEntry(f, 2) + 0x74);
    set32(f, miniFat + 4 * (bStart + 1), bStart);
    EXPECT_EQ(openBytes(f).tree["B"].size(), 128);
}

TEST(StorageHostile, RandomDamageNeverCrashes)
{
    const QByteArray good = sampleFile();
    QRandomGenerator rng(1234);
    int opened = 0;
    for (int i = 0; i < 3000; ++i) {
        QByteArray f = good;
        const int flips = 1 + int(rng.bounded(8));
        for (int k = 0; k < flips; ++k) {
            // Aim at the header and the tables at the end, where damage matters most.
            qsizetype pos = rng.bounded(2) ? rng.bounded(qsizetype(512)) : f.size() - 1 - rng.bounded(qsizetype(2048));
            f[pos] = char(rng.bounded(256));
        }
        if (rng.bounded(10) == 0)
            f.truncate(rng.bounded(f.size()));
        Opened o = openBytes(f);
        opened += SUCCEEDED(o.hr);
        for (const auto& [path, data] : o.tree)
            ASSERT_LE(data.size(), f.size()) << path;
    }
    EXPECT_GT(opened, 100);
}

// A sparse file may claim tables of any size without holding them: refused before allocating.
TEST(StorageHostile, SparseFileClaimingHugeTables)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sparse.lab");
    QByteArray f = sampleFile();
    set32(f, 0x2C, 0x00200000);  // two million FAT sectors: a 1 GB FAT
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(f);
    if (!out.resize(qint64(1) << 31 << 9))  // 1 TB, nothing of it on disk
        GTEST_SKIP() << "no sparse files here";
    out.close();
    StgPtr<IStorage> root;
    EXPECT_EQ(StgOpenStorage(pathU16(path).c_str(), nullptr, STGM_READ, nullptr, 0, &root), STG_E_INSUFFICIENTMEMORY);
}
