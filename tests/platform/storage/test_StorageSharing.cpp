// Compound files shared with programs that do not take our share locks: a save never replaces
// a file changed since it was read, a reader never mixes two versions, a save keeps the file's
// permissions and extended attributes; and files with unusual names open.
#include "StorageTestUtil.h"

#include <QtCore/QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace stgtest;

namespace {

// Another program saving the file the way most do: a new file renamed over the old one.
void replaceByOther(const TempFile& f, const Tree& tree)
{
    TempFile other;
    makeFile(other, tree);
    ASSERT_EQ(::rename(other.path.toLocal8Bit().constData(), f.path.toLocal8Bit().constData()), 0);
}

// Another program writing into the file in place (as a Windows station does over a share).
void appendInPlace(const TempFile& f)
{
    const int fd = ::open(f.path.toLocal8Bit().constData(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const QByteArray more(512, '\0');
    ASSERT_EQ(::write(fd, more.constData(), size_t(more.size())), ssize_t(more.size()));
    ::close(fd);
}

// Another program rewriting bytes in place without changing the size, then putting the file's
// times back. The change time moves on regardless; it is repeated until the clock has ticked
// past the change time it found (file times advance in steps of a few milliseconds).
void rewriteInPlaceKeepingTimes(const TempFile& f)
{
    const QByteArray path = f.path.toLocal8Bit();
    struct stat before;
    ASSERT_EQ(::stat(path.constData(), &before), 0);
    const int fd = ::open(path.constData(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const QByteArray bytes(16, 'X');
    ASSERT_EQ(::pwrite(fd, bytes.constData(), size_t(bytes.size()), before.st_size - 16), ssize_t(bytes.size()));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    struct stat after;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(::futimens(fd, times), 0);
        ASSERT_EQ(::fstat(fd, &after), 0);
        if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) break;
        ::usleep(1000);
    }
    ::close(fd);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

TEST(StorageSharing, ASaveNeverOverwritesAFileChangedSinceItWasRead)
{
    struct Case {
        const char* what;
        void (*change)(const TempFile&);
    } cases[] = {
        {"replaced by rename", [](const TempFile& f) { replaceByOther(f, {{"Contents", "theirs"}}); }},
        {"written in place", appendInPlace},
        {"rewritten in place with its size and times kept", rewriteInPlaceKeepingTimes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile f;
        makeFile(f, {{"Contents", "base"}});
        StgPtr<IStorage> root;
        ASSERT_EQ(StgOpenStorage(f.c(), nullptr, kDocOpen, nullptr, 0, &root), S_OK);
        writeStream(root.get(), "Contents", "ours");
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK) << "nobody else changed it yet";
        writeStream(root.get(), "Contents", "ours again");
        c.change(f);
        const QByteArray theirs = fileBytes(f.path);
        EXPECT_EQ(root->Commit(STGC_DEFAULT), STG_E_NOTCURRENT);
        EXPECT_EQ(fileBytes(f.path), theirs) << "their save is kept";
        EXPECT_EQ(readStream(root.get(), "Contents"), "ours again") << "our changes stay in memory";
        QDir dir(f.dir.path());
        EXPECT_EQ(dir.entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";
    }
}

TEST(StorageSharing, AReaderFailsRatherThanMixContents)
{
    TempFile f;
    makeFile(f, {{"One", pattern(9000, 1)}, {"Two", pattern(9000, 2)}});
    StgPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(f.c(), nullptr, STGM_READ | STGM_SHARE_DENY_NONE, nullptr, 0, &root), S_OK);
    EXPECT_EQ(readStream(root.get(), "One"), pattern(9000, 1));
    appendInPlace(f);
    StgPtr<IStream> two;
    ASSERT_EQ(root->OpenStream(u"Two", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &two), S_OK);
    QByteArray buf(9000, '\0');
    ULONG n = 0;
    EXPECT_EQ(two->Read(buf.data(), ULONG(buf.size()), &n), STG_E_NOTCURRENT);
    EXPECT_EQ(n, 0u);

    // a file replaced by rename leaves our descriptor on the old, complete file
    TempFile g;
    makeFile(g, {{"One", pattern(9000, 1)}});
    StgPtr<IStorage> second;
    ASSERT_EQ(StgOpenStorage(g.c(), nullptr, STGM_READ | STGM_SHARE_DENY_NONE, nullptr, 0, &second), S_OK);
    replaceByOther(g, {{"One", pattern(9000, 3)}});
    EXPECT_EQ(readStream(second.get(), "One"), pattern(9000, 1));
}

TEST(StorageSharing, ASaveKeepsPermissionsAndExtendedAttributes)
{
    TempFile f;
    makeFile(f, {{"Contents", "v1"}});
    const QByteArray native = f.path.toLocal8Bit();
    ASSERT_EQ(::chmod(native.constData(), 0640), 0);
    const bool xattrs = ::setxattr(native.constData(), "user.marlo.acl", "kept", 4, 0) == 0;
    StgPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(f.c(), nullptr, kDocOpen, nullptr, 0, &root), S_OK);
    writeStream(root.get(), "Contents", "v2");
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    struct stat st;
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (!xattrs)
        GTEST_SKIP() << "the temporary folder takes no user extended attributes";
    char value[16] = {};
    EXPECT_EQ(::getxattr(native.constData(), "user.marlo.acl", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
}

TEST(StorageSharing, UnusualNamesOpenAndAreKept)
{
    // an element whose name is empty: the rest of the file is read
    TempFile f;
    makeFile(f, {{"A", "a"}, {"B", "b"}, {"C", "c"}});
    QByteArray bytes = fileBytes(f.path);
    bool patched = false;
    for (qsizetype off = 512; off + 128 <= bytes.size(); off += 128) {
        if (bytes.mid(off, 4) == QByteArray("B\0\0\0", 4) && bytes[off + 0x40] == 4 && bytes[off + 0x42] == 2) {
            bytes[off] = 0;
            bytes[off + 0x40] = 0;
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    {
        QFile out(f.path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    }
    {
        StgPtr<IStorage> root;
        ASSERT_EQ(StgOpenStorage(f.c(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root), S_OK);
        EXPECT_EQ(readStream(root.get(), "A"), "a");
        EXPECT_EQ(readStream(root.get(), "C"), "c");
    }

    // names that differ only in the case of a non-ASCII letter are two elements
    TempFile g;
    makeFile(g, {{"\xC3\x84rger", "upper"}, {"\xC3\xA4rger", "lower"}, {"Name", "n"}});
    StgPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(g.c(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root), S_OK);
    EXPECT_TRUE(sameTree(readTree(root.get()),
                         Tree{{"\xC3\x84rger", "upper"}, {"\xC3\xA4rger", "lower"}, {"Name", "n"}}));
    EXPECT_EQ(readStream(root.get(), "NAME"), "n") << "ASCII letters still match without regard to case";
}

}  // namespace
