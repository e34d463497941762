// A saved compound file keeps what it could not name: an element with an empty name is left
// out of the tree while reading, but its bytes belong to the file and a save must not drop them.
#include "StorageTestUtil.h"

using namespace stgtest;

namespace {

TEST(Review14Storage, DISABLED_ASaveKeepsAnElementWithAnEmptyName)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.lab");
    const std::u16string name = pathU16(path);
    const QByteArray theirs = pattern(5000, 7);
    {
        StgPtr<IStorage> root;
        ASSERT_EQ(StgCreateDocfile(name.c_str(), STGM_TRANSACTED | kRW | STGM_CREATE, 0, &root), S_OK);
        build(root.get(), {{"Keep", pattern(5000, 1)}, {"Zzzz", theirs}});
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    // blank the name of "Zzzz" in its directory entry, as another program's writer may leave it
    QByteArray bytes = fileBytes(path);
    const QByteArray zname("Z\0z\0z\0z\0\0\0", 10);
    const qsizetype at = bytes.indexOf(zname);
    ASSERT_GE(at, 0);
    ASSERT_EQ(at % 128, 0);
    bytes.replace(at, 8, QByteArray(8, '\0'));
    bytes[at + 0x40] = 0;
    bytes[at + 0x41] = 0;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    StgPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READWRITE,
                             nullptr, 0, &root),
              S_OK);
    EXPECT_EQ(readStream(root.get(), "Keep"), pattern(5000, 1)) << "the rest of the file is read";
    writeStream(root.get(), "Keep", "ours");
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    EXPECT_TRUE(fileBytes(path).contains(theirs.left(512))) << "the unnamed element's data was dropped";
}

} // namespace
