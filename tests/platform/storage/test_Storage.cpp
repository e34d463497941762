// Storage and stream semantics: names, result codes, transactions, saving, memory and temporary files.
#include "StorageTestUtil.h"

#include "platform/storage/CompoundFile.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <atomic>
#include <chrono>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace stgtest;

namespace {

// Checks the storage functions and their streams by result code and by what is left in the file
// afterwards. A typical test makes a document with makeFile, opens it in one of these modes,
// changes it, and compares the outcome with a tree from a fresh open or with raw file bytes taken
// earlier. Releases come before reopens throughout, because an open root or stream keeps its share
// lock on the file. Two tests fork, so that share modes and broken-off commits are seen between
// real processes.
constexpr DWORD kDocReadOnly = STGM_TRANSACTED | STGM_READ;                           // 0x10000
constexpr DWORD kStreamCreate = STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE;     // 0x1011
constexpr DWORD kStreamOpen = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;                 // 0x12

// Opens the file afresh, so the tree shows what is on disk and not the uncommitted state of some
// open root. A failed open is recorded with EXPECT, since ASSERT cannot leave a function that
// returns a value, and answered with an empty tree. The default mode denies writers and so fails
// while a writable root is still open; pass plain STGM_READ in that case.
Tree openAndRead(const TempFile& f, DWORD mode = STGM_READ | STGM_SHARE_DENY_WRITE)
{
    StgPtr<IStorage> root;
    EXPECT_EQ(StgOpenStorage(f.c(), nullptr, mode, nullptr, 0, &root), S_OK);
    return root ? readTree(root.get()) : Tree{};
}

}  // namespace

TEST(Storage, NamesAreCaseInsensitiveAndChecked)
{
    StgPtr<ILockBytes> lb;
    ASSERT_EQ(CreateILockBytesOnMemory(nullptr, 0, &lb), S_OK);
    StgPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(lb.get(), kRW | STGM_CREATE, 0, &root), S_OK);
    writeStream(root.get(), "Contents", "abc");
    EXPECT_EQ(readStream(root.get(), "CONTENTS"), "abc");
    EXPECT_EQ(readStream(root.get(), "contents"), "abc");
    StgPtr<IStream> s;
    // Taking STGM_CREATE out turns "replace" into "must not exist yet", so this shows that
    // creation also matches names without regard to case.
    EXPECT_EQ(root->CreateStream(u"cOnTeNtS", kStreamCreate & ~DWORD(STGM_CREATE), 0, 0, &s),
              STG_E_FILEALREADYEXISTS);

    // The longest accepted name is 31 UTF-16 units, with 32 refused. The four separators are
    // refused anywhere in a name, while a leading control character is allowed, as property set
    // streams need it.
    const struct {
        std::u16string name;
        HRESULT hr;
    } cases[] = {
        {u"", STG_E_INVALIDNAME},
        {std::u16string(31, u'x'), S_OK},
        {std::u16string(32, u'x'), STG_E_INVALIDNAME},
        {u"a/b", STG_E_INVALIDNAME},
        {u"a\\b", STG_E_INVALIDNAME},
        {u"a:b", STG_E_INVALIDNAME},
        {u"a!b", STG_E_INVALIDNAME},
        {u"\x05SummaryInformation", S_OK},
    };
    for (const auto& c : cases) {
        StgPtr<IStream> t;
        EXPECT_EQ(root->CreateStream(c.name.c_str(), kStreamCreate, 0, 0, &t), c.hr)
            << QString::fromStdU16String(c.name).toStdString();
    }
}

TEST(Storage, ResultCodes)
{
    TempFile f;
    makeFile(f, {{"Contents", "x"}, {"Sub/", {}}});
    StgPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(f.c(), nullptr, kDocOpen, nullptr, 0, &root), S_OK);
    StgPtr<IStream> open;
    // Held open on purpose: the access-denied answers below for opening, replacing and renaming
    // "Contents" all depend on this stream being alive.
    ASSERT_EQ(root->OpenStream(u"Contents", nullptr, kStreamOpen, 0, &open), S_OK);

    StgPtr<IStream> s;
    StgPtr<IStorage> g;
    EXPECT_EQ(root->OpenStream(u"Missing", nullptr, kStreamOpen, 0, &s), STG_E_FILENOTFOUND);
    // A storage asked for as a stream counts as not found; there is no separate answer for the
    // wrong type.
    EXPECT_EQ(root->OpenStream(u"Sub", nullptr, kStreamOpen, 0, &s), STG_E_FILENOTFOUND);
    EXPECT_EQ(root->OpenStream(u"Contents", nullptr, kStreamOpen, 0, &s), STG_E_ACCESSDENIED);  // already open
    // The share mode is checked before the fact that the stream is already open, so this gives a
    // flag error and not access denied. Elements inside a file are opened exclusively.
    EXPECT_EQ(root->OpenStream(u"Contents", nullptr, STGM_READ | STGM_SHARE_DENY_NONE, 0, &s), STG_E_INVALIDFLAG);
    EXPECT_EQ(root->CreateStream(u"Contents", kStreamCreate, 0, 0, &s), STG_E_ACCESSDENIED);  // open: not replaced
    EXPECT_EQ(root->CreateStorage(u"Sub", kRW, 0, 0, &g), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(root->DestroyElement(u"Missing"), STG_E_FILENOTFOUND);
    EXPECT_EQ(root->RenameElement(u"Missing", u"New"), STG_E_FILENOTFOUND);
    // The clash is found without regard to case: "CONTENTS" is taken by "Contents".
    EXPECT_EQ(root->RenameElement(u"Sub", u"CONTENTS"), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(root->RenameElement(u"Contents", u"New"), STG_E_ACCESSDENIED);  // open
    EXPECT_EQ(root->RenameElement(u"Sub", u"a/b"), STG_E_INVALIDNAME);

    StgPtr<IStream> ro;
    // The writing stream must go first, or the exclusive read-only open that follows would be
    // refused.
    open.reset();
    ASSERT_EQ(root->OpenStream(u"Contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &ro), S_OK);
    EXPECT_EQ(ro->Write("y", 1, nullptr), STG_E_ACCESSDENIED);
    EXPECT_EQ(ro->SetSize(0), STG_E_ACCESSDENIED);
    ULONGLONG pos = 0;
    EXPECT_EQ(ro->Seek(-1, STREAM_SEEK_SET, &pos), STG_E_INVALIDFUNCTION);
    // Both have to be released, since a stream alone keeps the file open. Otherwise the deny-write
    // open further down would meet this test's own writable root.
    root.reset();
    ro.reset();

    StgPtr<IStorage> other;
    // Without STGM_CREATE an existing file is refused, not overwritten.
    EXPECT_EQ(StgCreateDocfile(f.c(), STGM_TRANSACTED | kRW, 0, &other), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(StgOpenStorage(u"/nonexistent/dir/x.lab", nullptr, STGM_READ, nullptr, 0, &other), STG_E_FILENOTFOUND);
    EXPECT_EQ(StgIsStorageFile(f.c()), S_OK);
    EXPECT_EQ(StgIsStorageFile(u"/nonexistent/x.lab"), STG_E_FILENOTFOUND);
    QFile plain(f.dir.filePath("plain.txt"));
    plain.open(QIODevice::WriteOnly);
    // 1024 bytes is more than the 512-byte header of a compound file, so the refusal comes from
    // the contents and not from the file being too short.
    plain.write(QByteArray(1024, 'a'));
    plain.close();
    const std::u16string plainName = pathU16(plain.fileName());
    // S_FALSE is a success code, so callers must compare with S_OK; SUCCEEDED would take this text
    // file for a storage.
    EXPECT_EQ(StgIsStorageFile(plainName.c_str()), S_FALSE);
    EXPECT_EQ(StgOpenStorage(plainName.c_str(), nullptr, STGM_READ, nullptr, 0, &other), STG_E_INVALIDHEADER);

    // A direct read-only root refuses changes.
    ASSERT_EQ(StgOpenStorage(f.c(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &other), S_OK);
    EXPECT_EQ(other->CreateStream(u"New", kStreamCreate, 0, 0, &s), STG_E_ACCESSDENIED);
    EXPECT_EQ(other->DestroyElement(u"Contents"), STG_E_ACCESSDENIED);
    // Asking for write access already fails at the open here. A transacted read-only root differs:
    // it grants such access, because the changes stay in memory or scratch space until a commit.
    EXPECT_EQ(other->OpenStream(u"Contents", nullptr, kStreamOpen, 0, &s), STG_E_ACCESSDENIED);
    EXPECT_EQ(other->Commit(STGC_DEFAULT), STG_E_ACCESSDENIED);
}

TEST(Storage, StreamReadWriteSeekSizeCloneCopy)
{
    StgPtr<ILockBytes> lb;
    ASSERT_EQ(CreateILockBytesOnMemory(nullptr, 0, &lb), S_OK);
    StgPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(lb.get(), kRW | STGM_CREATE, 0, &root), S_OK);
    StgPtr<IStream> s;
    ASSERT_EQ(root->CreateStream(u"S", kRW, 0, 0, &s), S_OK);
    ASSERT_EQ(s->Write("hello", 5, nullptr), S_OK);
    ULONGLONG pos = 0;
    // The position goes from 5 to 15 and the file does not grow yet. The one-byte write then lands
    // at offset 15, which makes the size 16 with ten zero bytes between "hello" and "!".
    ASSERT_EQ(s->Seek(10, STREAM_SEEK_CUR, &pos), S_OK);  // past the end: a later write fills with zeros
    EXPECT_EQ(pos, 15u);
    ASSERT_EQ(s->Write("!", 1, nullptr), S_OK);
    STATSTG st;
    ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(st.cbSize, 16u);
    EXPECT_EQ(st.type, DWORD(STGTY_STREAM));
    EXPECT_EQ(st.pwcsName, CString(u"S"));

    // The stream is an IUnknown for the code that hands it on as one.
    IUnknown* unk = nullptr;
    // A successful query adds a reference, which the Release below gives back. Left out, it would
    // keep the stream open and "S" locked.
    ASSERT_EQ(s->QueryInterface(IID_IStream, reinterpret_cast<void**>(&unk)), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(s.get()), unk);
    unk->Release();
    IStorage* notStorage = nullptr;
    EXPECT_EQ(s->QueryInterface(IID_IStorage, reinterpret_cast<void**>(&notStorage)), E_NOINTERFACE);

    StgPtr<IStream> c;
    ASSERT_EQ(s->Clone(&c), S_OK);
    // 16 back from the end of a 16-byte stream is offset 0, so the read below asks for 32 bytes
    // and gets the whole 16. A short read at the end is still S_OK; only the count tells.
    ASSERT_EQ(c->Seek(-16, STREAM_SEEK_END, nullptr), S_OK);
    char buf[32] = {};
    ULONG n = 0;
    ASSERT_EQ(c->Read(buf, sizeof buf, &n), S_OK);
    EXPECT_EQ(QByteArray(buf, int(n)), QByteArray("hello\0\0\0\0\0\0\0\0\0\0!", 16));
    ASSERT_EQ(s->Seek(0, STREAM_SEEK_CUR, &pos), S_OK);  // the clone has its own position
    EXPECT_EQ(pos, 16u);

    ASSERT_EQ(s->SetSize(3), S_OK);
    ASSERT_EQ(c->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);  // the clone sees the same contents
    ASSERT_EQ(c->Read(buf, sizeof buf, &n), S_OK);
    EXPECT_EQ(QByteArray(buf, int(n)), "hel");

    StgPtr<IStream> dst;
    ASSERT_EQ(root->CreateStream(u"D", kRW, 0, 0, &dst), S_OK);
    ASSERT_EQ(c->Seek(1, STREAM_SEEK_SET, nullptr), S_OK);
    ULONGLONG rd = 0, wr = 0;
    // The copy starts at the source's own position, 1, and stops at its end: of the 100 bytes
    // asked for, "hel" has 2 left, and both counters say so.
    ASSERT_EQ(c->CopyTo(dst.get(), 100, &rd, &wr), S_OK);
    EXPECT_EQ(rd, 2u);
    EXPECT_EQ(wr, 2u);
    // "D" must be closed before readStream can open it exclusively.
    s.reset();
    c.reset();
    dst.reset();
    EXPECT_EQ(readStream(root.get(), "D"), "el");
}

TEST(Storage, StreamKeepsItsFileAlive)
{
    TempFile f;
    makeFile(f, {{"Contents", pattern(5000, 1)}});
    StgPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(f.c(), nullptr, kDocOpen, nullptr, 0, &root), S_OK);
    StgPtr<IStream> s;
    ASSERT_EQ(root->OpenStream(u"Contents", nullptr, kStreamOpen, 0, &s), S_OK);
    // The stream is now the only thing that holds the file, and its data still has to be readable.
    root.reset();
    QByteArray b(5000, '\0');
    ULONG n = 0;
    ASSERT_EQ(s->Read(b.data(), 5000, &n), S_OK);
    EXPECT_EQ(b, pattern(5000, 1));
}

TEST(Storage, TransactedRevertLeavesFileAndCommitPersists)
{
    TempFile f;
    const Tree before{{"Contents", pattern(10, 1)}, {"Objects", pattern(9000, 2)}, {"Sub/", {}}, {"Sub/X", "x"}};
    makeFile(f, before);
    // The raw bytes, and not only the tree, are kept for comparison, so that even a rewrite with
    // equal contents would be noticed before a commit.
    const QByteArray bytes = fileBytes(f.path);

    StgPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(f.c(), nullptr, kDocOpen, nullptr, 0, &root), S_OK);
    StgPtr<IStream> kept;
    // Stays open across the revert below, to show what becomes of streams that were opened before
    // it.
    ASSERT_EQ(root->OpenStream(u"Objects", nullptr, kStreamOpen, 0, &kept), S_OK);
    writeStream(root.get(), "Contents", "changed");
    writeStream(root.get(), "New", pattern(5000, 3));
    ASSERT_EQ(root->DestroyElement(u"Sub"), S_OK);
    ASSERT_EQ(kept->Write("zz", 2, nullptr), S_OK);
    EXPECT_EQ(fileBytes(f.path), bytes);  // nothing reaches the file before a commit

    ASSERT_EQ(root->Revert(), S_OK);
    // A revert cuts off streams opened earlier: they answer STG_E_REVERTED and have to be opened
    // again, while the root itself goes on working.
    EXPECT_EQ(kept->Write("zz", 2, nullptr), STG_E_REVERTED);
    EXPECT_TRUE(sameTree(readTree(root.get()), before));
    EXPECT_EQ(fileBytes(f.path), bytes);

    // Changes dropped by releasing without a commit leave the file as it was, too.
    writeStream(root.get(), "Contents", "dropped");
    root.reset();
    // The reverted stream is released as well before the file is opened again for writing.
    kept.reset();
    EXPECT_EQ(fileBytes(f.path), bytes);

    ASSERT_EQ(StgOpenStorage(f.c(), nullptr, kDocOpen, nullptr, 0, &root), S_OK);
    writeStream(root.get(), "Contents", "committed");
    ASSERT_EQ(root->RenameElement(u"Objects", u"Renamed"), S_OK);
    const CLSID clsid{0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_EQ(root->SetClass(clsid), S_OK);
    // The second argument is the mask of bits to change: of the low eight, the upper four are set
    // and the lower four cleared, giving 0xF0.
    ASSERT_EQ(root->SetStateBits(0xF0, 0xFF), S_OK);
    ASSERT_EQ(root->Commit(STGC_ONLYIFCURRENT), S_OK);
    writeStream(root.get(), "AfterCommit", "later");  // the storage stays usable after a commit
    // Goes back to the last commit, not to the state at opening. The tree compared below therefore
    // has the committed changes but no "AfterCommit".
    ASSERT_EQ(root->Revert(), S_OK);
    root.reset();

    Tree after = before;
    after["Contents"] = "committed";
    after["Renamed"] = after["Objects"];
    after.erase("Objects");
    EXPECT_TRUE(sameTree(openAndRead(f), after));
    StgPtr<IStorage> check;
    ASSERT_EQ(StgOpenStorage(f.c(), nullptr, STGM_READ, nullptr, 0, &check), S_OK);
    STATSTG st;
    ASSERT_EQ(check->Stat(&st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(st.clsid, clsid);
    EXPECT_EQ(st.grfStateBits, 0xF0u);
    // The storage reports its path with symbolic links resolved, so the expected path is made
    // canonical too; a temporary folder reached through a link would not match otherwise.
    EXPECT_EQ(st.pwcsName, CString(QFileInfo(f.path).canonicalFilePath()));
}

TEST(Storage, CommitOnlyIfCurrent)
{
    TempFile f;
    makeFile(f, {{"Contents", "v1"}});
    // Denying nothing is what lets two writable roots hold the same file, which the stale commit
    // needs.
    constexpr DWORD shared = STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_DENY_NONE;
    StgPtr<IStorage> a, b;
    ASSERT_EQ(StgOpenStorage(f.c(), nullptr, shared, nullptr, 0, &a), S_OK);
    ASSERT_EQ(StgOpenStorage(f.c(), nullptr, shared, nullptr, 0, &b), S_OK);
    writeStream(a.get(), "Contents", "from a");
    writeStream(b.get(), "Contents", "from b");
    ASSERT_EQ(a->Commit(STGC_ONLYIFCURRENT), S_OK);
    // Root b was opened on the state before a's commit, so its save would silently undo a's.
    EXPECT_EQ(b->Commit(STGC_ONLYIFCURRENT), STG_E_NOTCURRENT);
    // Plain STGM_READ, since a and b are still open for writing and the helper's deny-write
    // default would be refused.
    EXPECT_EQ(openAndRead(f, STGM_READ)["Contents"], "from a");
    // a plain commit does not overwrite the other save either
    EXPECT_EQ(b->Commit(STGC_DEFAULT), STG_E_NOTCURRENT);
    EXPECT_EQ(openAndRead(f, STGM_READ)["Contents"], "from a");
}

TEST(Storage, NamedFilesAreNotWrittenInDirectMode)
{
    // A direct root would write its changes at its last Release, where a failure reaches
    // nobody: writing a named file takes transacted mode, whose Commit reports failures.
    TempFile f;
    StgPtr<IStorage> root;
    EXPECT_EQ(StgCreateDocfile(f.c(), STGM_DIRECT | kRW | STGM_CREATE, 0, &root), STG_E_INVALIDFLAG);
    // The mode is refused before anything is created on disk.
    EXPECT_FALSE(QFileInfo::exists(f.path));
    makeFile(f, {{"A/", {}}, {"A/B", "b"}});
    EXPECT_EQ(StgOpenStorage(f.c(), nullptr, STGM_DIRECT | kRW, nullptr, 0, &root), STG_E_INVALIDFLAG);
    // reading directly, and scratch files without a name, stay as they are
    EXPECT_TRUE(sameTree(openAndRead(f), Tree{{"A/", {}}, {"A/B", "b"}}));
    ASSERT_EQ(StgCreateDocfile(nullptr, kRW | STGM_CREATE | STGM_DELETEONRELEASE, 0, &root), S_OK);
}

// The document's save: destroy the streams, write them again, commit. Freed space never stays.
TEST(Storage, SavingRepeatedlyDoesNotGrow)
{
    TempFile f;
    makeFile(f, {{"Contents", "v"}});
    qint64 firstSize = 0;
    // Each round opens, saves twice and closes: once with the old streams gone, once with the new
    // ones written. Space freed by the first commit must not pile up over 100 rounds.
    for (int i = 0; i < 100; ++i) {
        StgPtr<IStorage> root;
        ASSERT_EQ(StgOpenStorage(f.c(), nullptr, kDocOpen, nullptr, 0, &root), S_OK);
        // The results are ignored because in the first round, and for "Big" in nearly every round,
        // there is nothing to destroy.
        for (const char16_t* name : {u"General", u"Printer", u"Objects", u"Big"})
            root->DestroyElement(name);
        ASSERT_EQ(root->Commit(STGC_ONLYIFCURRENT), S_OK);
        writeStream(root.get(), "General", QByteArray());
        writeStream(root.get(), "Printer", pattern(700 + i % 7, unsigned(i)));
        // The size cycles through 20000, 21000 and 22000 bytes, so rounds with the same i % 3 are
        // comparable.
        writeStream(root.get(), "Objects", pattern(20000 + (i % 3) * 1000, unsigned(i)));
        if (i == 50)
            writeStream(root.get(), "Big", pattern(3 << 20, 9));  // one large save, then gone again
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
        root.reset();
        if (i == 2)
            firstSize = QFileInfo(f.path).size();
        // Only rounds with i % 3 == 2 have the same 22000-byte "Objects" as round 2, where the
        // size was noted. Round 50 is one of them (50 % 3 == 2) but carries the 3 MiB "Big", so it
        // is left out; round 53 shows that this space is given back.
        if (i > 2 && i != 50 && i % 3 == 2) {
            ASSERT_EQ(QFileInfo(f.path).size(), firstSize) << "save " << i;
        }
    }
    EXPECT_LT(QFileInfo(f.path).size(), 64 * 1024);
    QDir d(f.dir.path());
    EXPECT_EQ(d.entryList(QDir::Files | QDir::Hidden).size(), 1) << "temporary files left behind";
}

TEST(Storage, CommitKeepsPermissions)
{
    TempFile f;
    makeFile(f, {{"Contents", "v"}});
    // A commit puts a new file in place of the old one, so the permissions have to be carried
    // over. 0640 is neither the usual 0600 of temporary files nor the 0644 a umask of 022 gives,
    // so a match is unlikely to be chance.
    ASSERT_EQ(::chmod(f.path.toLocal8Bit().constData(), 0640), 0);
    StgPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(f.c(), nullptr, kDocOpen, nullptr, 0, &root), S_OK);
    writeStream(root.get(), "Contents", "w");
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    struct stat st;
    ASSERT_EQ(::stat(f.path.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(Storage, MemoryCompoundFile)
{
    QByteArray bytes;
    const Tree tree{{"Contents", "abc"}, {"Item/", {}}, {"Item/Data", pattern(10000, 4)}};
    {
        StgPtr<ILockBytes> lb;
        ASSERT_EQ(CreateILockBytesOnMemory(nullptr, 0, &lb), S_OK);
        StgPtr<IStorage> root;
        ASSERT_EQ(StgCreateDocfileOnILockBytes(lb.get(), STGM_TRANSACTED | kRW | STGM_CREATE, 0, &root), S_OK);
        build(root.get(), tree);
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
        // Taken after the commit, as the transacted root writes its changes to the byte array only
        // then.
        ASSERT_EQ(GetLockBytesContents(lb.get(), &bytes), S_OK);
    }
    StgPtr<ILockBytes> lb;
    // bytes is declared ahead of this object and so outlives it.
    ASSERT_EQ(CreateILockBytesOnMemory(bytes.constData(), size_t(bytes.size()), &lb), S_OK);
    EXPECT_EQ(StgIsStorageILockBytes(lb.get()), S_OK);
    StgPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorageOnILockBytes(lb.get(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root),
              S_OK);
    EXPECT_TRUE(sameTree(readTree(root.get()), tree));
}

TEST(Storage, TemporaryCompoundFileGoesOnRelease)
{
    // The read-only document's scratch storage: no name, deleted on release.
    constexpr DWORD mode = STGM_DELETEONRELEASE | STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
    StgPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(nullptr, mode, 0, &root), S_OK);
    STATSTG st;
    ASSERT_EQ(root->Stat(&st, STATFLAG_DEFAULT), S_OK);
    // The name is made up by the storage, so Stat is the only way to learn it, and it must be
    // asked before the release.
    const QString path = st.pwcsName.qstr();
    EXPECT_TRUE(QFileInfo::exists(path));
    build(root.get(), {{"Contents", pattern(9000, 1)}});
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    EXPECT_EQ(readStream(root.get(), "Contents"), pattern(9000, 1));
    root.reset();
    EXPECT_FALSE(QFileInfo::exists(path));
}

// Share modes hold between processes, and still after the holder has committed (a new file).
TEST(Storage, ShareModesBetweenProcesses)
{
    // Each row is checked both ways: the opener's access against what the holder denies, and the
    // holder's access against what the opener denies. In the fifth row the holder denies nothing
    // but writes, which the opener does not allow, hence the violation.
    const struct {
        DWORD holder, opener;
        bool holderCommits;
        HRESULT expected;
    } cases[] = {
        {kDocOpen, kDocOpen, false, STG_E_SHAREVIOLATION},
        {kDocOpen, kDocOpen, true, STG_E_SHAREVIOLATION},
        {kDocOpen, kDocReadOnly, true, S_OK},
        {STGM_READ | STGM_SHARE_DENY_NONE, kDocOpen, false, S_OK},
        {STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_DENY_NONE, STGM_READ | STGM_SHARE_DENY_WRITE, false,
         STG_E_SHAREVIOLATION},
        {STGM_READ | STGM_SHARE_EXCLUSIVE, STGM_READ | STGM_SHARE_DENY_NONE, false, STG_E_SHAREVIOLATION},
        {STGM_READ | STGM_SHARE_DENY_WRITE, STGM_READ | STGM_SHARE_DENY_WRITE, false, S_OK},
    };
    for (const auto& c : cases) {
        TempFile f;
        makeFile(f, {{"Contents", "v"}});
        // ready carries the child's report that it holds the file; done tells the child that the
        // parent has tried its open. Without both, the two opens would race.
        int ready[2], done[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(done), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            // A raw pointer that is never released: the child must hold the file until it ends. It
            // leaves through _exit, which runs no destructors, so its copy of TempFile does not
            // delete the folder under the parent.
            IStorage* stg = nullptr;
            char ok = StgOpenStorage(f.c(), nullptr, c.holder, nullptr, 0, &stg) == S_OK ? 1 : 0;
            if (ok && c.holderCommits) {
                StgPtr<IStream> s;
                stg->CreateStream(u"Contents", kStreamCreate, 0, 0, &s);
                s->Write("w", 1, nullptr);
                ok = stg->Commit(STGC_DEFAULT) == S_OK ? 1 : 0;
            }
            (void)!::write(ready[1], &ok, 1);
            (void)!::read(done[0], &ok, 1);
            ::_exit(0);
        }
        char ok = 0;
        ASSERT_EQ(::read(ready[0], &ok, 1), 1);
        ASSERT_EQ(ok, 1) << "holder could not open";
        StgPtr<IStorage> stg;
        // EXPECT and not ASSERT, because the child still has to be told to finish and be reaped
        // after a mismatch.
        EXPECT_EQ(StgOpenStorage(f.c(), nullptr, c.opener, nullptr, 0, &stg), c.expected)
            << std::hex << c.holder << " then " << c.opener;
        (void)!::write(done[1], &ok, 1);
        int status = 0;
        ::waitpid(pid, &status, 0);
        for (int fd : {ready[0], ready[1], done[0], done[1]})
            ::close(fd);
    }
}

// A save that dies half-way, or runs out of room, leaves the previous file whole.
TEST(Storage, InterruptedSaveKeepsOldFile)
{
    TempFile f;
    const Tree before{{"Contents", pattern(100, 1)}, {"Objects", pattern(50000, 2)}};
    makeFile(f, before);
    const QByteArray bytes = fileBytes(f.path);

    // Killed goes first: the check for two files in the folder counts on exactly one leftover so
    // far.
    enum { Killed, FileTooLarge };
    for (int how : {Killed, FileTooLarge}) {
        pid_t pid = ::fork();
        if (pid == 0) {
            IStorage* stg = nullptr;
            // Exit codes tell the parent what happened: 10 for a failed open, 20 for the expected
            // medium-full answer, 30 for any other commit result.
            if (StgOpenStorage(f.c(), nullptr, kDocOpen, nullptr, 0, &stg) != S_OK)
                ::_exit(10);
            StgPtr<IStream> s;
            stg->CreateStream(u"Objects", kStreamCreate, 0, 0, &s);
            QByteArray big = pattern(8 << 20, 3);
            s->Write(big.constData(), ULONG(big.size()), nullptr);
            if (how == Killed) {
                // Set in the child only, so the parent's copy stays unset. SIGKILL cannot be
                // caught, so no clean-up runs; it strikes after 2 MiB of a save that holds an 8
                // MiB stream, well before the end.
                marlo::stg::g_commitProgressHook = [](ULONGLONG written) {
                    if (written > (2u << 20))
                        ::raise(SIGKILL);
                };
            } else {
                ::signal(SIGXFSZ, SIG_IGN);
                // Caps files at 1 MiB, far below the 8 MiB to be saved. With SIGXFSZ ignored, the
                // write that crosses the limit fails with an error instead of ending the process,
                // and the commit can report it.
                struct rlimit rl{1 << 20, 1 << 20};
                ::setrlimit(RLIMIT_FSIZE, &rl);
            }
            HRESULT hr = stg->Commit(STGC_DEFAULT);
            ::_exit(hr == STG_E_MEDIUMFULL ? 20 : 30);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (how == Killed) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        } else
            EXPECT_EQ(WEXITSTATUS(status), 20);
        EXPECT_EQ(fileBytes(f.path), bytes);
        EXPECT_TRUE(sameTree(openAndRead(f), before));
        if (how == Killed) {  // its temporary file is left until the next save
            EXPECT_EQ(QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
        }
    }
    QDir d(f.dir.path());
    StgPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(f.c(), nullptr, kDocOpen, nullptr, 0, &root), S_OK);
    // A commit with no changes of its own must still clear what the killed save left, so that
    // doc.lab is alone in the folder.
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    EXPECT_EQ(d.entryList(QDir::Files | QDir::Hidden), QStringList{"doc.lab"});
}

// A storage opened transacted inside the file keeps its changes apart until it commits them.
TEST(Storage, TransactedSubStorage)
{
    TempFile f;
    makeFile(f, {{"Item/", {}}, {"Item/Data", pattern(6000, 1)}});
    constexpr DWORD sub = STGM_TRANSACTED | kRW;
    StgPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(f.c(), nullptr, kDocOpen, nullptr, 0, &root), S_OK);
    {
        StgPtr<IStorage> item;
        // Two levels of transaction now: the item's commit hands its changes to the root, and only
        // the root's commit puts them into the file.
        ASSERT_EQ(root->OpenStorage(u"Item", nullptr, sub, nullptr, 0, &item), S_OK);
        writeStream(item.get(), "Data", "reverted");
        ASSERT_EQ(item->Revert(), S_OK);
        EXPECT_EQ(readStream(item.get(), "Data"), pattern(6000, 1));
        writeStream(item.get(), "Data", "kept");
        ASSERT_EQ(item->Commit(STGC_DEFAULT), S_OK);
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);  // the file changes under the item
        // The item has to stay usable after the root's commit. The stream is written twice, once
        // undone by an explicit Revert and once by releasing the item at the end of the block.
        writeStream(item.get(), "Extra", "dropped on release");
        ASSERT_EQ(item->Revert(), S_OK);
        writeStream(item.get(), "Extra", "dropped on release");
    }
    StgPtr<IStorage> item;
    ASSERT_EQ(root->OpenStorage(u"Item", nullptr, kRW, nullptr, 0, &item), S_OK);
    HRESULT hr = S_OK;
    // Only the result code matters here; the returned bytes are empty on failure.
    readStream(item.get(), "Extra", &hr);
    EXPECT_EQ(hr, STG_E_FILENOTFOUND);
    item.reset();
    // Commits the root once more, so a change that had leaked out of the released item would show
    // up in the file.
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    root.reset();
    EXPECT_TRUE(sameTree(openAndRead(f), Tree{{"Item/", {}}, {"Item/Data", "kept"}}));
}

// A saved compound file keeps what it could not name: an element with an empty name, or with a
// name an earlier sibling already took, is left out of the tree while reading, but its bytes
// belong to the file and a save must not drop them.
using namespace stgtest;

namespace {

// One way to make a directory entry unreachable by patching its name in place.
struct Unreachable {
    const char* what;
    QByteArray newName;  // what the directory entry of "Zzzz" is changed to (UTF-16LE, 8 bytes)
    // Length in bytes as the entry stores it, with the two-byte terminator counted: "KEEP" is 4 *
    // 2 + 2 = 10, and an empty name is 0.
    uint16_t newNameBytes;
};

// Saves a document with two streams, patches the directory entry of one in the raw file so that no
// lookup finds it, then changes the document through the storage functions and searches the saved
// bytes for the lost stream's data.
TEST(Storage, ASaveKeepsAnElementNoNameReaches)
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
        // Streams under 4096 bytes are packed into 64-byte pieces by the format. At 5000 bytes the
        // data lies in ordinary sectors of at least 512 bytes, so its first 512 are in one run and
        // can be searched for.
        const QByteArray theirs = pattern(5000, 7);
        {
            StgPtr<IStorage> root;
            ASSERT_EQ(StgCreateDocfile(name.c_str(), STGM_TRANSACTED | kRW | STGM_CREATE, 0, &root), S_OK);
            build(root.get(), {{"Keep", keep}, {"Zzzz", theirs}});
            ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
        }
        // change the name of "Zzzz" in its directory entry, as another program's writer may leave it
        QByteArray bytes = fileBytes(path);
        // The explicit length is needed because the literal contains zero bytes; the last two are
        // the name's terminator.
        const QByteArray zname("Z\0z\0z\0z\0\0\0", 10);
        const qsizetype at = bytes.indexOf(zname);
        ASSERT_GE(at, 0);
        // Directory entries are 128 bytes long, lie on multiples of 128 and begin with the name,
        // so a hit elsewhere would be something other than an entry.
        ASSERT_EQ(at % 128, 0);
        // Eight bytes replace eight, so nothing behind them in the file moves.
        bytes.replace(at, 8, c.newName);
        // The name length sits at offset 0x40 of the entry, low byte first: 10 is stored as 0x0A,
        // 0x00.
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
            // Just "Keep" is listed. In the second case "KEEP" equals it when case is ignored, and
            // the earlier entry wins.
            EXPECT_EQ(readTree(root.get()).size(), 1u) << "the unreachable element is not listed";
            writeStream(root.get(), "New", "ours");
            ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
        }
        const QByteArray saved = fileBytes(path);
        // Searched in the raw file, as no name leads to this data through the storage functions.
        EXPECT_TRUE(saved.contains(theirs.left(512))) << "the unreachable element's data was dropped";
        EXPECT_TRUE(saved.contains(keep.left(512)));
        StgPtr<IStorage> root;
        ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root), S_OK);
        EXPECT_EQ(readStream(root.get(), "New"), QByteArray("ours"));
        // "Keep" and "New"; the save has not made the patched entry visible.
        EXPECT_EQ(readTree(root.get()).size(), 2u);
    }
}

} // namespace

// A FIFO (no writer), a folder or a device named as a compound file: answered at once as not a
// regular file, never waited on, read, replaced or removed. A hang guard opens the FIFO's writing
// end after 30 s, which lets a stuck open go so that the test fails instead of hanging.
TEST(Storage, NonRegularFilesAreRefusedWithoutWaiting)
{
    TempFile f;
    const QString fifo = f.dir.filePath("pipe.lab");
    const QString folder = f.dir.filePath("folder.lab");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkdir(folder));
    std::atomic<bool> done{false};
    // Polls every 100 ms, 300 times, so that it ends soon after done is set and not after the full
    // 30 s.
    std::thread guard([&] {
        for (int i = 0; i < 300 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (done)
            return;
        // With O_NONBLOCK this open fails at once if nobody is reading the FIFO. If a reader is
        // stuck in its open, it succeeds and frees it, and the close then gives that reader end of
        // file.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
    struct stat st {};
    for (const QString& path : {fifo, folder, QStringLiteral("/dev/null")}) {
        SCOPED_TRACE(path.toStdString());
        const std::u16string name = pathU16(path);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(StgIsStorageFile(name.c_str()), STG_E_ACCESSDENIED);
        StgPtr<IStorage> stg;
        EXPECT_EQ(StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &stg),
                  STG_E_ACCESSDENIED);
        // The device is left out of the writing and creating attempts, so a wrong answer could not
        // replace it on a system where the test has the rights. For the other two just failure is
        // required, not a particular code.
        if (path != QStringLiteral("/dev/null")) {
            EXPECT_TRUE(FAILED(StgOpenStorage(name.c_str(), nullptr, STGM_READWRITE | STGM_TRANSACTED | STGM_SHARE_DENY_WRITE,
                                              nullptr, 0, &stg)));
            EXPECT_TRUE(FAILED(StgCreateDocfile(name.c_str(), STGM_CREATE | STGM_TRANSACTED | kRW, 0, &stg)));
        }
        // A stuck open is let go only once the guard's 30 s are over, so this is where it shows as
        // a failure.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)); // a hang guard
        EXPECT_FALSE(stg);
    }
    // Set before the join, which would otherwise wait for the guard to run its full time.
    done = true;
    guard.join();
    // stat looks at the FIFO without opening it, so this check cannot block either.
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // Nothing was made beside them.
    EXPECT_EQ(QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
              (QStringList{QStringLiteral("folder.lab"), QStringLiteral("pipe.lab")}));
}
