// A saved compound file keeps what it could not name: an element with an empty name, or with a
// name an earlier sibling already took, is left out of the tree while reading, but its bytes
// belong to the file and a save must not drop them.
#include "StorageTestUtil.h"

using namespace stgtest;

namespace {

struct Unreachable {
    const char* what;
    QByteArray newName;  // what the directory entry of "Zzzz" is changed to (UTF-16LE, 8 bytes)
    uint16_t newNameBytes;
};

TEST(Review14Storage, ASaveKeepsAnElementNoNameReaches)
{
    const Unreachable cases[] = {
        {"an empty name", QByteArray(8, '\0'), 0},
        {"a name an earlier sibling took", QByteArray("K\0E\0E\0P\0", 8), 10},
    };
    for (const Unreachable& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("doc.lab");
        const std::u16string name = pathU16(path);
        const QByteArray keep = pattern(5000, 1);
        const QByteArray theirs = pattern(5000, 7);
        {
            StgPtr<IStorage> root;
            ASSERT_EQ(StgCreateDocfile(name.c_str(), STGM_TRANSACTED | kRW | STGM_CREATE, 0, &root), S_OK);
            build(root.get(), {{"Keep", keep}, {"Zzzz", theirs}});
            ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
        }
        // change the name of "Zzzz" in its directory entry, as another program's writer may leave it
        QByteArray bytes = fileBytes(path);
        const QByteArray zname("Z\0z\0z\0z\0\0\0", 10);
        const qsizetype at = bytes.indexOf(zname);
        ASSERT_GE(at, 0);
        ASSERT_EQ(at % 128, 0);
        bytes.replace(at, 8, c.newName);
        bytes[at + 0x40] = char(c.newNameBytes & 0xFF);
        bytes[at + 0x41] = char(c.newNameBytes >> 8);
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        {
            StgPtr<IStorage> root;
            ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READWRITE,
                                     nullptr, 0, &root),
                      S_OK);
            EXPECT_EQ(readTree(root.get()).size(), 1u) << "the unreachable element is not listed";
            writeStream(root.get(), "New", "ours");
            ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
        }
        const QByteArray saved = fileBytes(path);
        EXPECT_TRUE(saved.contains(theirs.left(512))) << "the unreachable element's data was dropped";
        EXPECT_TRUE(saved.contains(keep.left(512)));
        StgPtr<IStorage> root;
        ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root), S_OK);
        EXPECT_EQ(readStream(root.get(), "New"), QByteArray("ours"));
        EXPECT_EQ(readTree(root.get()).size(), 2u);
    }
}

} // namespace
