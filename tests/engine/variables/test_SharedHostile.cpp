// Hostile inputs against shared values: stored records, value files and pick-list files that
// other stations or older versions wrote.
#include "engine/variables/SharedFolderFixture.h"

#include "variables/CInputFormat.h"
#include "variables/CShared.h"
#include "variables/CSharedCollection.h"
#include "variables/CSharedCounter.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using sharedtest::FileBytes;

class SharedHostile : public sharedtest::SharedFolderTest {};

void Put(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray Content(CMemFile& mem)
{
    QByteArray out(qsizetype(mem.GetLength()), '\0');
    mem.SeekToBegin();
    mem.Read(out.data(), UINT(out.size()));
    return out;
}

} // namespace

// The extension comes back from a stored document: it must not lead the file out of the folder,
// and the record itself must still store back as it was read.
TEST_F(SharedHostile, StoredExtensionCannotLeadOutOfTheFolder)
{
    QDir(m_folder).mkdir(u"z"_qs);
    CMemFile mem;
    {
        CSharedForm forged(u"y", FALSE, u"/../../outside.txt");
        forged.SetValue(u"pwned");
        CArchive ar(&mem, CArchive::store);
        forged.Serialize(ar);
    }
    const QByteArray stored = Content(mem);
    mem.SeekToBegin();
    CSharedForm loaded(u"x", FALSE, u".fom");
    {
        CArchive ar(&mem, CArchive::load);
        loaded.Serialize(ar);
    }
    loaded.SetName(u"z");
    loaded.Write();
    loaded.Read();
    EXPECT_FALSE(QFile::exists(m_dir.filePath(u"outside.txt"_qs)));
    EXPECT_TRUE(loaded.GetPath().IsEmpty() || loaded.GetPath().qstr().startsWith(m_folder + u'/'));
    EXPECT_FALSE(loaded.GetPath().qstr().contains(u"/../"_qs));

    CMemFile again;
    {
        CArchive ar(&again, CArchive::store);
        loaded.SetName(u"y");
        loaded.Serialize(ar);
    }
    EXPECT_EQ(Content(again), stored);
}

// A value file read and written back unchanged keeps its bytes, whatever odd content it holds.
TEST_F(SharedHostile, HostileValueFilesReadAndWriteBackUnchanged)
{
    const QByteArray cases[] = {
        QByteArray("ab\0cd", 5),                 // embedded NUL in ANSI
        QByteArray("\xFF\xFE\x00\xD8", 4),       // mark and a lone high surrogate
        QByteArray("\xFF\xFE" "a", 3),            // mark with an odd length
        QByteArray("a\0b\0c", 5),                // UTF-16 look-alike of odd length
        QByteArray("\xFE\xFF\x00" "A\x00" "B", 6), // big-endian with a mark
        QByteArray("a\0\0\0", 4),                // UTF-16 look-alike with a NUL character
        QByteArray("\x90\x81" "a\x8D\x8F\x9D", 6),   // bytes Windows-1252 leaves undefined
        QByteArray("\0\0\0\x08\xFF\x90\x0C\0\0\0\0\"\0\0", 14), // the same among NULs
    };
    int i = 0;
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(i);
        const QString name = u"v"_qs + QString::number(i++);
        Put(InFolder(name + u".fre"_qs), bytes);
        CSharedFree v(CString(name), TRUE);
        ASSERT_TRUE(v.Write());
        EXPECT_EQ(FileBytes(InFolder(name + u".fre"_qs)), bytes);
    }
}

// A list whose name holds a closing bracket still finds its own section when read back.
TEST_F(SharedHostile, ListNamedWithBracketReadsBackItsValues)
{
    for (const char16_t* name : {u"a]b", u"[x]", u"plain"}) {
        SCOPED_TRACE(QString::fromUtf16(name).toStdString());
        {
            CSharedLists list(name, u".lst", nullptr);
            ASSERT_TRUE(list.Edit([](CSharedLists& l) { l.AddValue(u"one"); }));
        }
        CSharedLists again(name, u".lst", nullptr);
        ASSERT_EQ(again.GetValueCount(), 1);
        EXPECT_EQ(again.GetValueAt(0)->GetValue(), CString(u"one"));
    }
    // An older file's plain section reads as before.
    Put(InFolder(u"old.lst"_qs), QByteArray("[old]\r\ndefaultvalue=\"d\"\r\n1=\"x\"\r\n2=y\r\n"));
    CSharedLists old(u"old", u".lst", nullptr);
    EXPECT_EQ(old.GetDefaultValue(), CString(u"d"));
    ASSERT_EQ(old.GetValueCount(), 2);
    EXPECT_EQ(old.GetValueAt(1)->GetValue(), CString(u"y"));
}

// Values made of quotes, line ends and the escape sequences themselves cannot forge entries.
TEST_F(SharedHostile, ForgedPickListValuesStayOneEntry)
{
    const char16_t* values[] = {u"x\"\n2=\"forged", u"{qs}{lf}{lb}", u"}{", u"\r\n[other]\r\n", u"\"", u"a{cr}b"};
    {
        CSharedLists list(u"forge", u".lst", nullptr);
        ASSERT_TRUE(list.Edit([&](CSharedLists& l) {
            LONG n = 1;
            for (const char16_t* v : values)
                l.AddNumbered(v, n++);
        }));
    }
    CSharedLists again(u"forge", u".lst", nullptr);
    ASSERT_EQ(again.GetValueCount(), LONG(std::size(values)));
    for (LONG i = 0; i < LONG(std::size(values)); ++i)
        EXPECT_EQ(again.GetValueAt(i)->GetValue(), CString(values[i])) << i;
}

// Links and FIFOs planted as list files are neither followed nor waited on, and a failed open
// leaves no hold behind.
TEST_F(SharedHostile, PlantedListFilesAreRefusedAtOnce)
{
    const QString target = m_dir.filePath(u"target.txt"_qs);
    Put(target, "[l]\n1=\"secret\"\n");
    ASSERT_TRUE(QFile::link(target, InFolder(u"l.lst"_qs)));
    ASSERT_EQ(::mkfifo(QFile::encodeName(InFolder(u"f.lst"_qs)).constData(), 0664), 0);
    for (const char16_t* name : {u"l", u"f"}) {
        CSharedLists list(name, u".lst", nullptr);
        EXPECT_EQ(list.GetValueCount(), 0);
        EXPECT_FALSE(list.Edit([](CSharedLists& l) { l.AddValue(u"x"); }));
        EXPECT_FALSE(list.IsOpen());
        EXPECT_EQ(list.GetOpenCount(), 0);
    }
    EXPECT_EQ(FileBytes(target), QByteArray("[l]\n1=\"secret\"\n"));
    CSharedListsCollection all;
    EXPECT_EQ(all.GetCount(), 0);
}

// Value-file names of form and free variables from a label stay inside the data and shared
// folders; links are refused.
TEST_F(SharedHostile, ValueFileNamesFromALabelStayConfined)
{
    QDir(m_dir.path()).mkdir(u"data"_qs);
    const QString data = m_dir.filePath(u"data"_qs);
    CInputFormat::SetDefaultDataFolder(CString(data));
    Put(m_dir.filePath(u"secret.txt"_qs), "s");
    ASSERT_TRUE(QFile::link(m_dir.filePath(u"secret.txt"_qs), data + u"/link.txt"_qs));
    ASSERT_TRUE(QFile::link(m_dir.path(), data + u"/up"_qs));
    const QString cases[] = {
        u"../../etc/passwd"_qs, u"..\\secret.txt"_qs, u"/etc/passwd"_qs, m_dir.filePath(u"secret.txt"_qs),
        u"link.txt"_qs, u"up/secret.txt"_qs, data + u"/../secret.txt"_qs, u"a\0b"_qs,
    };
    for (const QString& name : cases) {
        SCOPED_TRACE(name.toStdString());
        BOOL refused = FALSE;
        EXPECT_TRUE(CInputFormat::ResolveValueFilePath(CString(name), &refused).IsEmpty());
        EXPECT_TRUE(refused);
    }
    EXPECT_FALSE(CInputFormat::ResolveValueFilePath(CString(u"fine.txt"_qs)).IsEmpty());
    EXPECT_FALSE(CInputFormat::ResolveValueFilePath(CString(InFolder(u"fine.fre"_qs))).IsEmpty());
    CInputFormat::SetDefaultDataFolder(CString());
}
