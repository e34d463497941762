// Counted form and free variables whose value lives in a value file: every step is written to
// the file, the file is held while a request steps it, and two stations printing from one file
// never take the same value.
#include "PrintFakes.h"
#include "engine/ChildTest.h"

#include "variables/CCounter.h"
#include "variables/CImportField.h"
#include "variables/CInputFormat.h"
#include "variables/CShared.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace printfakes;

namespace {

struct ValueFileRig : PrintRig {
    explicit ValueFileRig(const QString& dataFolder)
    {
        RegisterVariableKinds();
        services.variables = nullptr;
        CInputFormat::SetDefaultDataFolder(CString(dataFolder));
        CShared::SetDefaultTimeOut(50);
    }
    ~ValueFileRig()
    {
        CInputFormat::SetDefaultDataFolder(CString());
        CShared::SetDefaultTimeOut(5000);
    }
    CVariableFieldManager* manager() { return doc->GetVariableManager(); }
    // A free variable with FromAFile on, its value file `file`, counting with CounterUse.
    CImportField* CountedFromFile(const char16_t* name, const char16_t* file, BOOL bUpdateAfterPrinting)
    {
        CVariableField* slot = manager()->CreateImportVariable(CString(name));
        auto* v = dynamic_cast<CImportField*>(slot ? slot->GetVariable() : nullptr);
        if (!v)
            return nullptr;
        v->SetCounterUse(TRUE);
        v->GetCounter()->SetMaxValue(u"99999999");
        CInputFormat* in = v->GetInputFormat();
        in->SetUpdateAfterPrinting(bUpdateAfterPrinting);
        // as the automation members set them: the file's value is read at once
        v->SetFromAFileProp(TRUE);
        v->SetFileNameProp(file);
        return v;
    }
    // One request of `labels` labels; the values the labels received.
    std::vector<CString> Request(CImportField* v, int labels)
    {
        std::vector<CString> values;
        TestJob job;
        job.SetQuantity(DWORD(labels));
        if (!manager()->BeginRequest(&job, FALSE, FALSE, TRUE))
            return values;
        if (manager()->PrintRun(labels, 1))
            for (int i = 1; i <= labels; ++i) {
                CString text;
                v->GetJobValueAt(&text, i);
                values.push_back(text);
            }
        manager()->EndRequest(&job, TRUE);
        return values;
    }
};

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void PutFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

// Whatever UpdateAfterPrinting says, each step goes to the value file, and the next request
// (and the next read of the file) counts on from it.
TEST(ValueFileCounters, EveryStepIsWrittenToTheValueFile)
{
    for (BOOL update : {FALSE, TRUE}) {
        SCOPED_TRACE(update ? "UpdateAfterPrinting on" : "UpdateAfterPrinting off");
        QTemporaryDir dir;
        ValueFileRig rig(dir.path());
        const QString file = dir.filePath(u"ctr.txt"_qs);
        PutFile(file, "5");
        CImportField* v = rig.CountedFromFile(u"CTR", u"ctr.txt", update);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(rig.Request(v, 4), (std::vector<CString>{u"5", u"6", u"7", u"8"}));
        EXPECT_EQ(FileBytes(file), QByteArray("9"));
        EXPECT_EQ(rig.Request(v, 2), (std::vector<CString>{u"9", u"10"}));
        EXPECT_EQ(FileBytes(file), QByteArray("11"));
        // Another station moved the file on: the next request starts from the file.
        PutFile(file, "40");
        EXPECT_EQ(rig.Request(v, 1), (std::vector<CString>{u"40"}));
        EXPECT_EQ(FileBytes(file), QByteArray("41"));
        EXPECT_FALSE(v->GetCounter()->HasStoreError());
    }
}

// FromAFile without a file name has no file to hold: the request prints and the variable
// counts on its own value.
TEST(ValueFileCounters, WithoutAFileNameTheValueCountsOnItsOwn)
{
    QTemporaryDir dir;
    ValueFileRig rig(dir.path());
    CImportField* v = rig.CountedFromFile(u"CTR", u"", FALSE);
    ASSERT_NE(v, nullptr);
    v->SetValueText(u"3");
    const std::vector<CString> values = rig.Request(v, 2);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1], CString(u"4"));
    EXPECT_FALSE(v->GetCounter()->HasStoreError());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

// A value file that another station holds is not stepped: the request fails as for a held
// shared file, and a step outside a request is not taken (nor its value printed).
TEST(ValueFileCounters, AHeldValueFileIsNotStepped)
{
    QTemporaryDir dir;
    ValueFileRig rig(dir.path());
    const QString file = dir.filePath(u"ctr.txt"_qs);
    PutFile(file, "5");
    CImportField* v = rig.CountedFromFile(u"CTR", u"ctr.txt", FALSE);
    ASSERT_NE(v, nullptr);
    const int other = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &fl), 0);

    TestJob job;
    job.SetQuantity(1);
    EXPECT_FALSE(rig.manager()->BeginRequest(&job, FALSE, FALSE, TRUE));
    EXPECT_FALSE(rig.manager()->IsRequestOpen());
    CCounter* c = v->GetCounter();
    c->SetRepeatsLeft(1);
    c->SetAdvanced(FALSE);
    c->Advance(1, FALSE);
    EXPECT_TRUE(c->HasStoreError());
    c->ClearStoreError();
    EXPECT_EQ(FileBytes(file), QByteArray("5"));
    EXPECT_EQ(v->GetValueText(), CString(u"5"));

    ::close(other); // the other station lets go
    c->SetRepeatsLeft(1);
    c->SetAdvanced(FALSE);
    c->Advance(1, FALSE);
    EXPECT_FALSE(c->HasStoreError());
    EXPECT_EQ(FileBytes(file), QByteArray("6"));
    EXPECT_FALSE(v->GetInputFormat()->IsValueFileLocked()); // the step let go of what it took
}

// Run in a child process by the test below: one station printing requests of three labels.
TEST(ValueFileCounterStation, PrintsItsRequests)
{
    const char* folder = std::getenv("MARLO_VALUE_FILE_FOLDER");
    if (!folder)
        GTEST_SKIP() << "runs as a child of TwoStationsNeverRepeatAValue";
    ValueFileRig rig(QString::fromUtf8(folder));
    CShared::SetDefaultTimeOut(20000);
    CImportField* v = rig.CountedFromFile(u"CTR", u"ctr.txt", TRUE);
    QFile taken(QString::fromUtf8(std::getenv("MARLO_VALUE_FILE_TAKEN")));
    if (!v || !taken.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        ::_exit(2);
    const int requests = std::atoi(std::getenv("MARLO_VALUE_FILE_REQUESTS"));
    for (int r = 0; r < requests; ++r) {
        const std::vector<CString> values = rig.Request(v, 3);
        if (values.size() != 3)
            ::_exit(3);
        for (const CString& value : values)
            taken.write((value.ToUtf8() + "\n").c_str());
    }
    ::_exit(0);
}

// Two stations (two processes) print from one value file at the same time: no value is
// printed twice, and the file ends one step past every value taken.
TEST(ValueFileCounters, TwoStationsNeverRepeatAValue)
{
    QTemporaryDir dir;
    PutFile(dir.filePath(u"ctr.txt"_qs), "100");
    constexpr int kRequests = 40;
    QProcess children[2];
    for (int p = 0; p < 2; ++p) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"MARLO_VALUE_FILE_FOLDER"_qs, dir.path());
        env.insert(u"MARLO_VALUE_FILE_TAKEN"_qs, dir.filePath(QString(u"taken%1"_qs).arg(p)));
        env.insert(u"MARLO_VALUE_FILE_REQUESTS"_qs, QString::number(kRequests));
        engine_test::StartChildTest(children[p], env, u"ValueFileCounterStation.PrintsItsRequests"_qs);
    }
    for (QProcess& child : children) {
        ASSERT_TRUE(child.waitForFinished(120000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    }
    std::vector<long> values;
    for (int p = 0; p < 2; ++p)
        for (const QByteArray& line : FileBytes(dir.filePath(QString(u"taken%1"_qs).arg(p))).split('\n'))
            if (!line.isEmpty())
                values.push_back(line.toLong());
    ASSERT_EQ(values.size(), size_t(2 * kRequests * 3));
    std::sort(values.begin(), values.end());
    EXPECT_EQ(std::adjacent_find(values.begin(), values.end()), values.end()) << "a value was printed twice";
    EXPECT_EQ(values.front(), 100);
    EXPECT_EQ(values.back(), 100 + 2 * kRequests * 3 - 1);
    EXPECT_EQ(FileBytes(dir.filePath(u"ctr.txt"_qs)), QByteArray::number(100 + 2 * kRequests * 3));
}

// Two counted variables of one document that keep their value in one value file: the
// document does not hold the file against itself, so its requests print and every step
// reaches the file.
TEST(ValueFileCounters, TwoVariablesOfOneDocumentShareTheirValueFile)
{
    QTemporaryDir dir;
    ValueFileRig rig(dir.path());
    CShared::SetDefaultTimeOut(2000);
    const QString file = dir.filePath(u"ctr.txt"_qs);
    PutFile(file, "5");
    CImportField* a = rig.CountedFromFile(u"A", u"ctr.txt", FALSE);
    CImportField* b = rig.CountedFromFile(u"B", u"ctr.txt", FALSE);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    TestJob job;
    job.SetQuantity(2);
    ASSERT_TRUE(rig.manager()->BeginRequest(&job, FALSE, FALSE, TRUE));
    EXPECT_TRUE(rig.manager()->PrintRun(2, 1));
    EXPECT_TRUE(rig.manager()->EndRequest(&job, TRUE));
    EXPECT_FALSE(a->GetCounter()->HasStoreError());
    EXPECT_FALSE(b->GetCounter()->HasStoreError());
    // four steps in all, each from the value the other one wrote
    EXPECT_EQ(FileBytes(file), QByteArray("9"));
    EXPECT_FALSE(a->GetInputFormat()->IsValueFileLocked());
    EXPECT_FALSE(b->GetInputFormat()->IsValueFileLocked());
}

// A counted value file that is not there yet when the request holds it (a label read in
// without creating anything) is made as its first synchronisation makes it: holding the
// variable's value, in the data folder when its own folder does not exist here. The request
// prints from that value and counts on in the file. (A name refused here, such as a drive
// letter with no folder mapped to it, fails the request instead.)
TEST(ValueFileCounters, AMissingValueFileIsMadeWithTheValue)
{
    const struct {
        const char16_t* name;
        const char16_t* made;
    } cases[] = {{u"ctr.txt", u"ctr.txt"}, {u"LABELS/CTR.TXT", u"CTR.TXT"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.name).toStdString());
        QTemporaryDir dir;
        ValueFileRig rig(dir.path());
        CVariableField* slot = rig.manager()->CreateImportVariable(CString(u"CTR"));
        auto* v = dynamic_cast<CImportField*>(slot ? slot->GetVariable() : nullptr);
        ASSERT_NE(v, nullptr);
        v->SetCounterUse(TRUE);
        v->GetCounter()->SetMaxValue(u"99999999");
        v->SetValueText(u"7");
        // as a document load leaves it: the rules set, no file made or read
        CInputFormat* in = v->GetInputFormat();
        in->SetFromAFile(TRUE);
        in->SetFileName(c.name);
        EXPECT_EQ(rig.Request(v, 2), (std::vector<CString>{u"7", u"8"}));
        EXPECT_FALSE(v->GetCounter()->HasStoreError());
        EXPECT_EQ(FileBytes(dir.filePath(QString::fromUtf16(c.made))), QByteArray("9"));
    }
}

// A value file that ends with a line break (as editors and scripts write it) still counts:
// the line break is no digit of the value.
TEST(ValueFileCounters, ALineBreakAtTheEndOfTheValueFileIsNoDigit)
{
    for (const char* start : {"5\n", "5\r\n"}) {
        SCOPED_TRACE(QByteArray(start).toHex().toStdString());
        QTemporaryDir dir;
        ValueFileRig rig(dir.path());
        const QString file = dir.filePath(u"ctr.txt"_qs);
        PutFile(file, start);
        CImportField* v = rig.CountedFromFile(u"CTR", u"ctr.txt", FALSE);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(rig.Request(v, 3), (std::vector<CString>{u"5", u"6", u"7"}));
        EXPECT_EQ(FileBytes(file), QByteArray("8"));
    }
}
