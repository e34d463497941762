// Files we write are read by python3-olefile and libgsf; files libgsf writes are read by us.
#include "StorageTestUtil.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>

using namespace stgtest;

namespace {

// Nested storages, empty streams, mini and regular streams around the 4096-byte cut-off, and one
// stream over 7 MB, which needs more FAT sectors than the header lists (DIFAT).
Tree sampleTree()
{
    // A trailing slash marks a storage, whose value stays empty; other keys are streams. "Big" is
    // 7340155 bytes, so 14337 sectors of 512 bytes. At 128 entries per FAT sector that takes at
    // least 113 FAT sectors, and the header has room for 109.
    return Tree{
        {"Contents", pattern(6, 1)},
        {"Empty", QByteArray()},
        {"Mini4095", pattern(4095, 2)},
        {"Regular4096", pattern(4096, 3)},
        {"Big", pattern(7 * 1024 * 1024 + 123, 4)},
        {"\x05SummaryInformation", pattern(300, 5)},
        {"Objects/", {}},
        {"Objects/Item 1/", {}},
        {"Objects/Item 1/Data", pattern(70000, 6)},
        {"Objects/Item 1/Empty", QByteArray()},
        {"Objects/Item 1/Deeper/", {}},
        {"Objects/Item 1/Deeper/Leaf", pattern(1, 7)},
        {"Objects/Second", pattern(64, 8)},
        {"EmptyStorage/", {}},
        {"Ünïcødé name", pattern(100, 9)},
    };
}

// olefile's view: path -> contents (hex), storages as "path/" -> "".
constexpr const char* kOlefileDump = R"(
import json, struct, sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
out = {}
for entry in ole.listdir(streams=True, storages=True):
    path = "/".join(entry)
    if ole.get_type(entry) == olefile.STGTY_STORAGE:
        out[path + "/"] = ""
    else:
        out[path] = ole.openstream(entry).read().hex()

# Each storage's children form a valid red-black tree in the format's name order.
def key(e):
    return (len(e.name), e.name.upper())
def check(sid, lo, hi):
    if sid == olefile.NOSTREAM:
        return 1
    e = ole.direntries[sid]
    assert (lo is None or key(lo) < key(e)) and (hi is None or key(e) < key(hi)), "order"
    for kid in (e.sid_left, e.sid_right):
        if e.color == 0 and kid != olefile.NOSTREAM:
            assert ole.direntries[kid].color == 1, "red-red"
    left, right = check(e.sid_left, lo, e), check(e.sid_right, e, hi)
    assert left == right, "black height"
    return left + e.color
for e in ole.direntries:
    if e is not None and e.entry_type in (olefile.STGTY_STORAGE, olefile.STGTY_ROOT):
        if e.sid_child != olefile.NOSTREAM:
            assert ole.direntries[e.sid_child].color == 1, "red root"
        check(e.sid_child, None, None)
with open(sys.argv[1], "rb") as f:
    out["#difat sectors"] = "%08x" % struct.unpack_from("<I", f.read(512), 0x48)[0]
print(json.dumps(out))
)";

// Runs the script with the file as sys.argv[1] and turns its JSON back into a Tree. Contents
// travel as hex because JSON text cannot carry arbitrary bytes. The result also holds the extra
// key "#difat sectors", which callers must erase before comparing trees.
Tree olefileTree(const QString& file)
{
    QByteArray json = run("/usr/bin/python3", {"-c", kOlefileDump, file});
    Tree t;
    // If an assertion in the script fails, it stops before printing; text that is not JSON parses
    // to an empty object, so the caller's comparison then fails.
    QJsonObject obj = QJsonDocument::fromJson(json).object();
    for (auto it = obj.begin(); it != obj.end(); ++it)
        t[it.key().toStdString()] = QByteArray::fromHex(it.value().toString().toLatin1());
    return t;
}

// gsf's view, through "gsf list" and "gsf cat".
Tree gsfTree(const QString& file)
{
    Tree t;
    const QStringList lines = QString::fromUtf8(run("gsf", {"list", file})).split('\n', Qt::SkipEmptyParts);
    // Captures the type letter and the path, allowing two optional columns before the size. For "f
    // 70000 Objects/Item 1/Data" the optional group first takes "70000 Objects/Item", but no space
    // follows the next "1", so the match backs up: 70000 is the size and the path keeps its space.
    static const QRegularExpression re(R"(^([df])\s+(?:\S+\s+\S+\s+)?\d+\s+(.*)$)");
    for (const QString& line : lines) {
        QRegularExpressionMatch m = re.match(line);
        if (!m.hasMatch() || m.captured(2) == "*root*")
            continue;
        // Directories get the trailing slash that Tree keys use for storages, so the result
        // compares directly with trees from build and readTree.
        const QString path = m.captured(2);
        if (m.captured(1) == "d")
            t[path.toStdString() + "/"] = QByteArray();
        else
            t[path.toStdString()] = run("gsf", {"cat", file, path});
    }
    return t;
}

}  // namespace

TEST(StorageInterop, OurFileReadByOlefileAndGsf)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("sample.lab");
    const Tree tree = sampleTree();
    {
        // The inner scope releases the storage before other programs open the file.
        StgPtr<IStorage> root;
        ASSERT_EQ(StgCreateDocfile(pathU16(file).c_str(), STGM_TRANSACTED | kRW | STGM_CREATE, 0, &root), S_OK);
        build(root.get(), tree);
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    EXPECT_GT(QFileInfo(file).size(), 7 * 1024 * 1024);
    Tree viaOlefile = olefileTree(file);
    // The script prints the count as eight hex digits, high byte first, so comparing the decoded
    // bytes in order is the same as comparing numbers. Zero would mean "Big" no longer reaches the
    // DIFAT case.
    EXPECT_GT(viaOlefile["#difat sectors"], QByteArray::fromHex("00000000"));
    viaOlefile.erase("#difat sectors");
    EXPECT_TRUE(sameTree(viaOlefile, tree));
    // "gsf list" shows a storage without children as an empty file, its own files too.
    Tree gsfWant = tree;
    gsfWant.erase("EmptyStorage/");
    gsfWant["EmptyStorage"] = QByteArray();
    EXPECT_TRUE(sameTree(gsfTree(file), gsfWant));

    // And ours reads its own file back.
    StgPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(pathU16(file).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root),
              S_OK);
    EXPECT_TRUE(sameTree(readTree(root.get()), tree));
}

TEST(StorageInterop, GsfFileReadByUs)
{
    QTemporaryDir dir;
    QDir d(dir.path());
    // mkpath also creates the missing parents, "tree" and "tree/sub". "emptydir" gets no file, so
    // it tests a storage without children.
    d.mkpath("tree/sub/deeper");
    d.mkpath("tree/emptydir");
    const Tree files{
        {"a.txt", pattern(6, 1)},
        {"sub/big", pattern(300000, 2)},
        {"sub/empty", QByteArray()},
        {"sub/mini", pattern(4000, 3)},
        {"sub/deeper/y", pattern(4096, 4)},
    };
    for (const auto& [path, data] : files) {
        // The QFile is destroyed at the end of each pass, which flushes and closes it before gsf
        // reads the directory.
        QFile f(dir.filePath("tree/" + QString::fromStdString(path)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    const QString ole = dir.filePath("gsf.ole");
    run("gsf", {"createole", ole, dir.filePath("tree")});

    StgPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(pathU16(ole).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root),
              S_OK);
    Tree got = readTree(root.get());
    // gsf stores the given directory itself as a storage under the root, so the expected paths all
    // start with "tree/".
    Tree want{{"tree/", {}}, {"tree/sub/", {}}, {"tree/sub/deeper/", {}}, {"tree/emptydir/", {}}};
    for (const auto& [path, data] : files)
        want["tree/" + path] = data;
    EXPECT_TRUE(sameTree(got, want));
}

// A version-4 file (4096-byte sectors), made by hand; olefile confirms it is well formed.
TEST(StorageInterop, Version4FileRead)
{
    // One 4096-byte header block plus sectors 0 to 5. The zero fill also supplies the header
    // fields not set below, such as the DIFAT sector count at 0x48.
    QByteArray f(7 * 4096, '\0');
    auto put16 = [&](qsizetype off, uint16_t v) { f[off] = char(v); f[off + 1] = char(v >> 8); };
    auto put32 = [&](qsizetype off, uint32_t v) { for (int i = 0; i < 4; ++i) f[off + i] = char(v >> (8 * i)); };
    // Sector numbers start after the header block, so sector 0 is at offset 4096 and sector 5 at
    // 24576.
    auto sector = [](int s) { return qsizetype(s + 1) * 4096; };
    const char sig[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    f.replace(0, 8, QByteArray(sig, 8));
    put16(0x18, 0x3E);
    put16(0x1A, 4);
    put16(0x1C, 0xFFFE);
    // Sizes are stored as powers of two: 1 << 12 is 4096 for sectors, and 1 << 6 below is 64 for
    // mini sectors.
    put16(0x1E, 12);
    put16(0x20, 6);
    put32(0x28, 1);  // directory sectors
    put32(0x2C, 1);  // FAT sectors
    put32(0x30, 1);  // first directory sector
    put32(0x38, 4096);
    put32(0x3C, 5);  // first mini FAT sector
    put32(0x40, 1);
    // End-of-chain mark: there is no DIFAT sector, as the single FAT sector fits in the header's
    // list.
    put32(0x44, 0xFFFFFFFE);
    for (int i = 0; i < 109; ++i)
        put32(0x4C + 4 * i, i == 0 ? 0 : 0xFFFFFFFF);
    // FAT: 0 FAT, 1 directory, 2-3 "Big", 4 mini stream, 5 mini FAT.
    const uint32_t fat[] = {0xFFFFFFFD, 0xFFFFFFFE, 3, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE};
    for (int i = 0; i < 1024; ++i)
        put32(sector(0) + 4 * i, i < 6 ? fat[i] : 0xFFFFFFFF);
    // "Small" has 100 bytes and so fills two 64-byte mini sectors: entry 0 points to 1, and 1 ends
    // the chain.
    for (int i = 0; i < 1024; ++i)
        put32(sector(5) + 4 * i, i == 0 ? 1 : i == 1 ? 0xFFFFFFFE : 0xFFFFFFFF);
    auto entry = [&](int id, const char16_t* name, int type, int color, uint32_t left, uint32_t right,
                     uint32_t child, uint32_t start, uint32_t size) {
        qsizetype e = sector(1) + id * 128;
        int n = 0;
        for (; name[n]; ++n)
            put16(e + 2 * n, name[n]);
        // The name length counts bytes including the terminating null: "Big" gives 2 * (3 + 1) =
        // 8. The null itself is already there from the zero fill.
        put16(e + 0x40, uint16_t(2 * (n + 1)));
        f[e + 0x42] = char(type);
        f[e + 0x43] = char(color);
        put32(e + 0x44, left);
        put32(e + 0x48, right);
        put32(e + 0x4C, child);
        put32(e + 0x74, start);
        put32(e + 0x78, size);
    };
    // A directory sector holds 4096 / 128 = 32 entries. Links must say "none" explicitly, since 0
    // would name the root entry. This has to run before the entries below, which overwrite their
    // own links.
    for (int id = 0; id < 32; ++id)
        for (int k : {0x44, 0x48, 0x4C})
            put32(sector(1) + id * 128 + k, 0xFFFFFFFF);
    // For the root, start and size describe the mini stream: sector 4, and 128 bytes for two mini
    // sectors.
    entry(0, u"Root Entry", 5, 1, 0xFFFFFFFF, 0xFFFFFFFF, 1, 4, 128);
    // Shorter names sort first, so "Small" is the right sibling of "Big". Black "Big" with red
    // "Small" keeps the black height equal on both sides, as the olefile script checks.
    entry(1, u"Big", 2, 1, 0xFFFFFFFF, 2, 0xFFFFFFFF, 2, 5000);
    entry(2, u"Small", 2, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 100);
    const QByteArray big = pattern(5000, 1), small = pattern(100, 2);
    // 5000 bytes run from sector 2 into sector 3, which are adjacent, so one replace covers the
    // chain.
    f.replace(sector(2), big.size(), big);
    f.replace(sector(4), small.size(), small);

    QTemporaryDir dir;
    const QString file = dir.filePath("v4.cfb");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(f);
    out.close();
    const Tree want{{"Big", big}, {"Small", small}};
    Tree viaOlefile = olefileTree(file);
    viaOlefile.erase("#difat sectors");
    ASSERT_TRUE(sameTree(viaOlefile, want));

    StgPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(pathU16(file).c_str(), nullptr, STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_DENY_WRITE,
                             nullptr, 0, &root), S_OK);
    EXPECT_TRUE(sameTree(readTree(root.get()), want));
    // Saving writes version 3, which both peers still read.
    writeStream(root.get(), "Added", "v3");
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    // Releases the storage before olefile and gsf read the saved file.
    root.reset();
    Tree v3 = want;
    v3["Added"] = "v3";
    viaOlefile = olefileTree(file);
    viaOlefile.erase("#difat sectors");
    EXPECT_TRUE(sameTree(viaOlefile, v3));
    EXPECT_TRUE(sameTree(gsfTree(file), v3));
    // The major version is stored low byte first at 0x1A, so version 3 reads as 03 00.
    EXPECT_EQ(fileBytes(file).mid(0x1A, 2), QByteArray("\x03\x00", 2));
}
