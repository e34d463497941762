// Archives over storage streams: the way every part of a label document is written and read.
#include "StorageTestUtil.h"

#include "platform/foundation/CArchive.h"
#include "platform/storage/COleStreamFile.h"

using namespace stgtest;

// Pushes values through CArchive into a COleStreamFile over a storage stream and reads them back,
// then checks that storage result codes surface as MFC-style file and archive exceptions. On the
// way out the order is archive Close, file Close, root Commit: the root is transacted, so only the
// commit puts the stream into the file. The second half reopens the file by path and so reads what
// was committed.
TEST(COleStreamFile, ArchiveRoundTripThroughAFile)
{
    QTemporaryDir dir;
    const std::u16string path = pathU16(dir.filePath("doc.lab"));
    {
        StgPtr<IStorage> root;
        ASSERT_EQ(StgCreateDocfile(path.c_str(), STGM_TRANSACTED | kRW | STGM_CREATE, 0, &root), S_OK);
        COleStreamFile file;
        ASSERT_TRUE(file.CreateStream(root.get(), u"Contents", CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive));
        CArchive ar(&file, CArchive::store | CArchive::bNoFlushOnDelete);
        ar << WORD(704) << WORD(0x1234) << CString(u"Ünïcødé") << 42;
        ar.Close();
        // Two WORDs take 4 bytes, the string 1 + 2 + 1 bytes of prefix plus 7 UTF-16 units of 2
        // bytes each, and the int 4: 26 in all. Close has to come first, as the archive may still
        // buffer data.
        EXPECT_EQ(file.GetLength(), 2u + 2u + 1u + 2u + 1u + 14u + 4u);
        EXPECT_EQ(file.GetFilePath(), CString(u"Contents"));
        file.Close();
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    StgPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_TRANSACTED | STGM_READ, nullptr, 0, &root), S_OK);
    COleStreamFile file;
    CFileException missing;
    // With an exception object passed in, a failed open answers false and leaves the cause there
    // instead of throwing.
    EXPECT_FALSE(file.OpenStream(root.get(), u"Missing", CFile::modeReadWrite | CFile::shareExclusive, &missing));
    EXPECT_EQ(missing.m_cause, int(CFileException::fileNotFound));
    // The document reads with read-write access even from a read-only transacted open.
    ASSERT_TRUE(file.OpenStream(root.get(), u"Contents", CFile::modeReadWrite | CFile::shareExclusive));
    CArchive ar(&file, CArchive::load | CArchive::bNoFlushOnDelete);
    WORD version = 0, product = 0;
    CString text;
    int n = 0;
    ar >> version >> product >> text >> n;
    EXPECT_EQ(version, 704);
    EXPECT_EQ(product, 0x1234);
    EXPECT_EQ(text, CString(u"Ünïcødé"));
    EXPECT_EQ(n, 42);
    // Past the end: the archive's end-of-file exception, which the document catches per stream.
    try {
        ar >> n;
        ADD_FAILURE() << "read past the end";
    } catch (CArchiveException& e) {
        EXPECT_EQ(e.m_cause, int(CArchiveException::endOfFile));
    }
}

TEST(COleStreamFile, FailuresBecomeFileExceptions)
{
    StgPtr<ILockBytes> lb;
    ASSERT_EQ(CreateILockBytesOnMemory(nullptr, 0, &lb), S_OK);
    StgPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(lb.get(), kRW | STGM_CREATE, 0, &root), S_OK);
    // writeStream releases its stream on return, without which the exclusive open below would be
    // refused.
    writeStream(root.get(), "S", "data");
    COleStreamFile file;
    ASSERT_TRUE(file.OpenStream(root.get(), u"S", CFile::modeRead | CFile::shareExclusive));
    try {
        file.Write("x", 1);
        ADD_FAILURE() << "wrote to a read-only stream";
    } catch (CFileException& e) {
        EXPECT_EQ(e.m_cause, int(CFileException::accessDenied));
        EXPECT_EQ(e.m_lOsError, LONG(STG_E_ACCESSDENIED));
    }
    // A stream destroyed under the file: every later call throws.
    ASSERT_EQ(root->DestroyElement(u"S"), S_OK);
    char buf[4];
    EXPECT_THROW(file.Read(buf, 4), CFileException);
}
