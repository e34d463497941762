/*
 * Exercises file access against real files under /tmp, then the in-memory variant against a heap
 * buffer and a caller's array. The statements of a test form one sequence on a shared file
 * position, so moving a read, write or seek changes the later expectations. Failures surface in
 * two ways: Open returns false and can fill a CFileException passed to it, while the constructor
 * taking a path, and calls such as Seek, throw.
 */
#include "platform/foundation/afx.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace {

// A fresh temporary file name, removed when the test ends.
struct TempPath {
    CString name;
    TempPath() {
        char p[] = "/tmp/marlo_cfileXXXXXX";
        // mkstemp replaces the X characters in place, which is why p is a writable array and is
        // copied to name only afterwards. The file already exists, empty, when a test opens it.
        int fd = mkstemp(p);
        ::close(fd);
        name = CString::FromUtf8(p);
    }
    ~TempPath() { ::unlink(name.ToUtf8().c_str()); }
};

} // namespace

TEST(CFile, OpenReadWriteSeek) {
    TempPath t;
    CFile f;
    ASSERT_TRUE(f.Open(t.name, CFile::modeCreate | CFile::modeReadWrite | CFile::typeBinary));
    EXPECT_EQ(f.GetFilePath(), t.name);
    EXPECT_EQ(f.GetFileName(), t.name.Mid(5));
    f.Write("hello world", 11);
    EXPECT_EQ(f.GetLength(), 11u);
    // Five back from the end of 11 bytes is offset 6, the w of world.
    EXPECT_EQ(f.Seek(-5, CFile::end), 6u);
    char buf[16] = {};
    EXPECT_EQ(f.Read(buf, 16), 5u);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(f.Read(buf, 16), 0u);
    f.SetLength(5);
    EXPECT_EQ(f.SeekToEnd(), 5u);
    EXPECT_THROW(f.Seek(-10, CFile::begin), CFileException);
    f.Close();
    EXPECT_EQ(f.m_hFile, CFile::hFileNull);

    // modeNoTruncate keeps the content; plain modeCreate empties the file.
    CFile g(t.name, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeRead);
    EXPECT_EQ(g.GetLength(), 5u);
    g.Close();
    CFile h(t.name, CFile::modeCreate | CFile::modeWrite);
    EXPECT_EQ(h.GetLength(), 0u);
}

TEST(CFile, FailuresFillTheException) {
    CFileException e;
    CFile f;
    EXPECT_FALSE(f.Open(_T("/nonexistent-dir/x.lab"), CFile::modeRead, &e));
    EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
    EXPECT_EQ(e.m_lOsError, ENOENT);
    EXPECT_EQ(e.m_strFileName, _T("/nonexistent-dir/x.lab"));
    // POSIX open() accepts a directory for reading, yet CFile must refuse one. Reusing e also
    // shows that the earlier cause is replaced.
    EXPECT_FALSE(f.Open(_T("/tmp"), CFile::modeRead, &e));
    EXPECT_EQ(e.m_cause, CFileException::accessDenied);
    try {
        CFile g(_T("/nonexistent-dir/x.lab"), CFile::modeRead);
        FAIL();
    } catch (CFileException& ex) {
        EXPECT_EQ(ex.m_cause, CFileException::fileNotFound);
    }
}

TEST(CFile, ShareModesBetweenOpens) {
    TempPath t;
    struct Row {
        UINT first, second;
        bool secondOpens;
    } rows[] = {
        {CFile::modeRead | CFile::shareDenyNone, CFile::modeReadWrite | CFile::shareDenyNone, true},
        {CFile::modeRead | CFile::shareExclusive, CFile::modeRead | CFile::shareDenyNone, false},
        {CFile::modeRead | CFile::shareDenyWrite, CFile::modeRead | CFile::shareDenyNone, true},
        {CFile::modeRead | CFile::shareDenyWrite, CFile::modeWrite | CFile::shareDenyNone, false},
        {CFile::modeWrite | CFile::shareDenyNone, CFile::modeRead | CFile::shareDenyWrite, false},
        {CFile::modeRead | CFile::shareDenyRead, CFile::modeWrite | CFile::shareDenyNone, true},
        {CFile::modeRead, CFile::modeRead | CFile::shareDenyNone, false},   // compatibility = exclusive
    };
    for (const Row& r : rows) {
        CFile a;
        ASSERT_TRUE(a.Open(t.name, r.first));
        CFile b;
        CFileException e;
        // The check runs both ways: in the fifth row a is already writing and denies nothing, yet
        // b is refused because it asks to deny writers.
        EXPECT_EQ(bool(b.Open(t.name, r.second, &e)), r.secondOpens) << std::hex << r.first << " " << r.second;
        if (!r.secondOpens) {
            EXPECT_EQ(e.m_cause, CFileException::sharingViolation);
        }
    }
    // A refused open with modeCreate leaves the holder's content alone.
    CFile a(t.name, CFile::modeWrite | CFile::shareExclusive);
    a.Write("keep", 4);
    CFile b;
    // The share check has to come before truncation, or the four bytes of keep would be lost
    // although the open fails.
    EXPECT_FALSE(b.Open(t.name, CFile::modeCreate | CFile::modeWrite | CFile::shareDenyNone));
    EXPECT_EQ(a.GetLength(), 4u);
}

TEST(CMemFile, GrowsSeeksAndAttaches) {
    CMemFile m(16);
    m.Write("abc", 3);
    m.Seek(6, CFile::begin);
    m.Write("x", 1);   // the gap reads as zeros
    EXPECT_EQ(m.GetLength(), 7u);
    m.SeekToBegin();
    // Filled with question marks so that zeros found in the gap must come from the file.
    char buf[8] = {'?', '?', '?', '?', '?', '?', '?', '?'};
    EXPECT_EQ(m.Read(buf, 8), 7u);
    EXPECT_EQ(std::string(buf, 7), std::string("abc\0\0\0x", 7));
    std::string big(100000, 'z');
    // Reading left the position at 7, so the length becomes 7 + 100000.
    m.Write(big.data(), UINT(big.size()));
    EXPECT_EQ(m.GetLength(), 100007u);
    EXPECT_THROW(m.Seek(-1, CFile::begin), CFileException);
    BYTE* p = m.Detach();
    EXPECT_EQ(p[100006], 'z');
    std::free(p);
    EXPECT_EQ(m.GetLength(), 0u);

    // A fixed buffer is the file's content and never grows.
    BYTE fixed[4] = {1, 2, 3, 4};
    CMemFile f(fixed, 4);
    EXPECT_EQ(f.GetLength(), 4u);
    BYTE b2[2];
    f.Seek(2, CFile::begin);
    EXPECT_EQ(f.Read(b2, 2), 2u);
    EXPECT_EQ(b2[1], 4);
    f.SeekToBegin();
    f.Write("\x09", 1);
    EXPECT_EQ(fixed[0], 9);
    f.SeekToEnd();
    EXPECT_THROW(f.Write("y", 1), CMemoryException);
    EXPECT_EQ(f.Detach(), fixed);
}
