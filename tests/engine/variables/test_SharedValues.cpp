// Values shared between stations: file names, encodings, refusals, the lock, and several
// processes stepping one counter.
#include "engine/variables/SharedFolderFixture.h"

#include "variables/CCounter.h"
#include "variables/CCounterField.h"
#include "variables/CShared.h"
#include "variables/CSharedCounter.h"
#include "platform/foundation/CArchive.h"
#include "platform/foundation/CMemFile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using sharedtest::FileBytes;
using sharedtest::PutFileBytes;

class SharedValues : public sharedtest::SharedFolderTest {};

} // namespace

TEST(SharedNames, EscapesFollowTheirOrderAndComeBack)
{
    struct Case {
        const char16_t* name;
        const char16_t* escaped;
    } cases[] = {
        {u"Total:Price", u"Total{cn}Price"},
        {u"{", u"{lb{rb}"},
        {u"{x}", u"{lb{rb}x{rb}"},
        {u"a{cn}b", u"a{lb{rb}cn{rb}b"},
        {u"\\/:*?\"<>|", u"{bh}{sh}{cn}{ak}{qk}{qs}{ls}{gr}{vr}"},
        {u"../../etc/passwd", u"..{sh}..{sh}etc{sh}passwd"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeSharedName(CString(c.name)), CString(c.escaped)) << CString(c.name).ToUtf8();
        EXPECT_EQ(UnescapeSharedName(CString(c.escaped)), CString(c.name)) << CString(c.name).ToUtf8();
    }
}

TEST_F(SharedValues, NamesPathsAndValues)
{
    CSharedCounter counter(u"Total:Price", FALSE);
    EXPECT_EQ(counter.GetName(), CString(u"total:price"));
    EXPECT_EQ(counter.GetPath(), CString(InFolder(u"total{cn}price.cpt"_qs)));
    // a name given in its file-name form is the same name
    CSharedForm form(u"{lb{rb}X{rb}", FALSE);
    EXPECT_EQ(form.GetName(), CString(u"{x}"));
    EXPECT_EQ(form.GetPath(), CString(InFolder(u"{lb{rb}x{rb}.fom"_qs)));

    CSharedFree v(u"abc", FALSE);
    v.SetName(u"ABC");
    EXPECT_EQ(v.GetPath(), CString(InFolder(u"abc.fre"_qs)));
    v.SetName(u"ABD");
    EXPECT_EQ(v.GetPath(), CString(InFolder(u"abd.fre"_qs)));
    // a change of letter case alone keeps the value; an exact replacement takes it
    v.SetValue(u"YES");
    v.SetValue(u"yes");
    EXPECT_EQ(v.GetValue(), CString(u"YES"));
    v.SetValue(u"no");
    EXPECT_EQ(v.GetValue(), CString(u"no"));
    v.ReplaceValue(u"NO");
    EXPECT_EQ(v.GetValue(), CString(u"NO"));
    // a name that escapes to the folder stays one file inside it
    CSharedFree up(u"../../etc/passwd", u"x", CString(u".fre"));
    EXPECT_TRUE(up.Write());
    EXPECT_TRUE(QFile::exists(InFolder(u"..{sh}..{sh}etc{sh}passwd.fre"_qs)));
}

TEST_F(SharedValues, FileHoldsExactlyTheValueAndIsReadOnlyBetweenOpens)
{
    CSharedCounter c(u"n", FALSE);
    const QString path = InFolder(u"n.cpt"_qs);
    // a missing file is created empty, read as empty and left read-only
    EXPECT_TRUE(c.Read());
    EXPECT_EQ(c.GetValue(), CString());
    ASSERT_TRUE(QFile::exists(path));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IWUSR, 0u);
    EXPECT_EQ(st.st_mode & S_IWGRP, S_IWGRP); // the group's stations still write it

    c.SetValue(u"1000");
    EXPECT_TRUE(c.Write());
    c.SetValue(u"12");
    EXPECT_TRUE(c.Write());
    EXPECT_EQ(FileBytes(path), QByteArray("12"));
    // an empty value empties the file
    c.SetValue(u"");
    EXPECT_TRUE(c.Write());
    EXPECT_EQ(FileBytes(path), QByteArray());
    CSharedCounter again(u"N", TRUE);
    EXPECT_EQ(again.GetValue(), CString());
}

TEST_F(SharedValues, EncodingsAnsiAndUtf16)
{
    const QString path = InFolder(u"e.fom"_qs);
    struct Case {
        QByteArray file;
        const char16_t* value;
        const char16_t* next;
        QByteArray written;
    } cases[] = {
        {QByteArray("plain"), u"plain", u"Ab", QByteArray("Ab")},
        {QByteArray("\xFF\xFE" "A\0b\0", 6), u"Ab", u"Cd", QByteArray("\xFF\xFE" "C\0d\0", 6)},
        {QByteArray("\xFE\xFF\0A\0b", 6), u"Ab", u"Cd", QByteArray("\xFE\xFF\0C\0d", 6)},
        {QByteArray("A\0b\0", 4), u"Ab", u"Cd", QByteArray("C\0d\0", 4)},
        // ANSI cannot hold the new value: UTF-16LE with a mark
        {QByteArray("x"), u"x", u"\u03a9\u4e2d", QByteArray("\xFF\xFE\xA9\x03\x2D\x4E", 6)},
    };
    for (const Case& k : cases) {
        PutFileBytes(path, k.file);
        CSharedForm f(u"e", TRUE);
        EXPECT_EQ(f.GetValue(), CString(k.value));
        f.SetValue(CString(k.next));
        EXPECT_TRUE(f.Write());
        EXPECT_EQ(FileBytes(path), k.written) << CString(k.value).ToUtf8();
        CSharedForm back(u"e", TRUE);
        EXPECT_EQ(back.GetValue(), CString(k.next));
    }
}

TEST_F(SharedValues, RefusesLinksOtherFilesAndOversizedFiles)
{
    // a link in the folder to a file outside it
    const QString outside = m_dir.filePath(u"outside.txt"_qs);
    PutFileBytes(outside, "secret");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(InFolder(u"l.fre"_qs)).constData()), 0);
    CSharedFree l(u"l", TRUE);
    EXPECT_EQ(l.GetValue(), CString());
    l.SetValue(u"overwritten");
    EXPECT_FALSE(l.Write());
    EXPECT_EQ(FileBytes(outside), QByteArray("secret"));
    // a hard link in the folder to that file: neither its content nor its mode changes, by a
    // shared counter's step nor by a shared value's write
    ::chmod(QFile::encodeName(outside).constData(), 0640);
    ASSERT_EQ(::link(QFile::encodeName(outside).constData(), QFile::encodeName(InFolder(u"hard.cpt"_qs)).constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(outside).constData(), QFile::encodeName(InFolder(u"hard.fre"_qs)).constData()), 0);
    {
        CCounterField field(nullptr, TRUE, u"1");
        field.SetName(u"hard");
        CCounter& c = *field.GetCounter();
        c.SetShared(TRUE);
        c.SetRepeatsLeft(0);
        c.Increment();
        EXPECT_TRUE(c.HasStoreError());
        CSharedFree h(u"hard", TRUE);
        EXPECT_EQ(h.GetValue(), CString());
        h.SetValue(u"overwritten");
        EXPECT_FALSE(h.Write());
    }
    EXPECT_EQ(FileBytes(outside), QByteArray("secret"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(outside).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // a FIFO is not opened (no wait for a writer)
    ASSERT_EQ(::mkfifo(QFile::encodeName(InFolder(u"p.fre"_qs)).constData(), 0600), 0);
    CSharedFree p(u"p", FALSE);
    EXPECT_FALSE(p.Read());
    // a file above the cap is refused, not cut, and the value stays
    PutFileBytes(InFolder(u"big.fre"_qs), QByteArray(int(CShared::kMaxFileBytes) + 2, 'a'));
    CSharedFree big(u"big", u"kept", CString(u".fre"));
    EXPECT_FALSE(big.Read());
    EXPECT_EQ(big.GetValue(), CString(u"kept"));
    // a missing folder: no file anywhere
    CShared::SetDefaultFolder(CString(m_dir.filePath(u"absent"_qs)));
    CSharedFree m(u"m", u"v", CString(u".fre"));
    EXPECT_FALSE(m.Write());
    EXPECT_FALSE(QFile::exists(m_dir.filePath(u"absent"_qs)));
}

TEST_F(SharedValues, OpenHoldsTheFileAndTheLockIsPerCall)
{
    CSharedCounter a(u"c", FALSE);
    CSharedCounter b(u"c", FALSE);
    ASSERT_TRUE(a.Open(CShared::modeReadWrite));
    EXPECT_FALSE(a.Open(CShared::modeReadWrite)); // a second open of the same value
    // the process-wide lock is not held between calls: another thread takes it
    bool taken = false;
    std::thread([&] {
        taken = CShared::FilesLock().try_lock();
        if (taken)
            CShared::FilesLock().unlock();
    }).join();
    EXPECT_TRUE(taken);
    // another holder (another station) does not get the file while it is held
    EXPECT_FALSE(b.Open(CShared::modeRead));
    a.SetValue(u"7");
    EXPECT_TRUE(a.Write()); // inside the open: no second open
    EXPECT_TRUE(a.IsOpen());
    EXPECT_TRUE(a.Close());
    EXPECT_FALSE(a.Close());
    EXPECT_TRUE(b.Read());
    EXPECT_EQ(b.GetValue(), CString(u"7"));
    {
        CSharedCounter gone(u"c", FALSE);
        ASSERT_TRUE(gone.Open(CShared::modeReadWrite));
    } // destroyed while open: its file lock goes with it
    EXPECT_TRUE(b.Open(CShared::modeReadWrite));
    EXPECT_TRUE(b.Close());
}

TEST_F(SharedValues, ArchiveFormRoundTrips)
{
    CSharedCounter a(u"Serial", FALSE);
    a.SetValue(u"0042");
    a.SetIndex(3);
    CMemFile mem;
    {
        CArchive ar(&mem, CArchive::store);
        a.Serialize(ar);
    }
    mem.SeekToBegin();
    CSharedCounter b(u"Serial", FALSE);
    {
        CArchive ar(&mem, CArchive::load);
        b.Serialize(ar);
    }
    EXPECT_EQ(b.GetName(), CString(u"serial"));
    EXPECT_EQ(b.GetExtension(), CString(u".cpt"));
    EXPECT_EQ(b.GetValue(), CString(u"0042"));
    EXPECT_EQ(b.GetIndex(), 3);
    EXPECT_EQ(b.GetPath(), a.GetPath());
}

// Four processes step one shared counter 5,000 times each: every value is taken exactly once.
TEST_F(SharedValues, ProcessesShareOneCounterWithoutLossOrRepeat)
{
    constexpr int kProcesses = 4;
    constexpr int kSteps = 5000;
    CShared::SetDefaultTimeOut(5000);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            CCounterField field(nullptr, TRUE, u"0");
            field.SetName(u"Serial");
            CCounter& c = *field.GetCounter();
            c.SetMaxValue(u"99999999");
            c.SetShared(TRUE);
            QFile out(m_dir.filePath(QString(u"taken%1"_qs).arg(p)));
            if (!out.open(QIODevice::WriteOnly))
                ::_exit(2);
            for (int i = 0; i < kSteps; ++i) {
                c.Increment();
                if (c.HasStoreError())
                    ::_exit(3);
                out.write(field.GetValueText().ToUtf8().c_str());
                out.write("\n");
            }
            out.close();
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    std::vector<int> seen(kProcesses * kSteps + 1, 0);
    for (int p = 0; p < kProcesses; ++p) {
        const QList<QByteArray> lines = FileBytes(m_dir.filePath(QString(u"taken%1"_qs).arg(p))).split('\n');
        for (const QByteArray& line : lines) {
            if (line.isEmpty())
                continue;
            const int v = line.toInt();
            ASSERT_TRUE(v >= 1 && v <= kProcesses * kSteps) << line.constData();
            ++seen[size_t(v)];
        }
    }
    for (int v = 1; v <= kProcesses * kSteps; ++v)
        ASSERT_EQ(seen[size_t(v)], 1) << "value " << v;
    EXPECT_EQ(FileBytes(InFolder(u"serial.cpt"_qs)), QByteArray::number(kProcesses * kSteps));
}

// An aborted run sets the variable back, never the shared file: another station may already
// have counted on from it.
TEST_F(SharedValues, RestoringSavedValuesNeverMovesTheSharedCounterBack)
{
    CCounterField field(nullptr, TRUE, u"5");
    field.SetName(u"Back");
    CCounter& c = *field.GetCounter();
    c.SetShared(TRUE);
    c.SetRepeatsLeft(0);
    ASSERT_TRUE(field.SaveCurrentAsSaved());
    c.Increment();
    c.Increment();
    EXPECT_EQ(FileBytes(InFolder(u"back.cpt"_qs)), QByteArray("7"));
    field.RestoreSavedValue();
    EXPECT_EQ(field.GetValueText(), CString(u"5"));
    EXPECT_EQ(FileBytes(InFolder(u"back.cpt"_qs)), QByteArray("7"));
    c.Increment();
    EXPECT_EQ(field.GetValueText(), CString(u"8"));
}

// The letter-case rule of a shared value does not reach a counter's steps: in a custom
// alphabet whose digits differ in case alone, every step reaches the shared file.
TEST_F(SharedValues, ACounterStepThatChangesLetterCaseAloneIsWritten)
{
    CCounterField field(nullptr, TRUE, u"a");
    field.SetName(u"Cased");
    CCounter& c = *field.GetCounter();
    c.SetBase(255);
    c.SetCustomSet(u"aAbB");
    c.SetLimits(u"a", u"BBBB");
    c.SetIncrement(u"+A");
    c.SetShared(TRUE);
    c.SetRepeatsLeft(0);
    c.SetCountAlways(TRUE);
    for (const char* expected : {"A", "b", "B", "Aa"}) {
        c.Increment();
        EXPECT_FALSE(c.HasStoreError());
        EXPECT_EQ(field.GetValueText().ToUtf8(), expected);
        EXPECT_EQ(FileBytes(InFolder(u"cased.cpt"_qs)), QByteArray(expected));
    }
}
