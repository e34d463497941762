// The variables' print-time protocol as the document's print path drives it: the order of the
// steps around each print request, what a test print restores, shared counters that never go
// back, and the per-label counts kept within their fields.
#include "PrintFakes.h"
#include "engine/ChildTest.h"

#include "platform/system/Profile.h"
#include "variables/CCounter.h"
#include "variables/CCounterField.h"
#include "variables/CFormulaField.h"
#include "variables/CImportField.h"
#include "variables/CInputFormat.h"
#include "variables/CShared.h"
#include "variables/CSharedCounter.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

using namespace printfakes;
using Calls = std::vector<std::string>;

namespace {

// A document print through the document's own variable manager; the fake record manager runs
// the print loop's steps for the request's labels.
struct ProtocolRig : PrintRig {
    ProtocolRig()
    {
        RegisterVariableKinds();
        services.variables = nullptr;
        printer.krv = FALSE;
        manager()->SetProtocolObserver([this](const char* step) { log.push_back(std::string("vars.") + step); });
        prm.describeRecord = [this] {
            IVariableFieldServices* v = doc->GetVariableServices();
            v->PrintRun(LONG(lastJob->GetQuantity()), LONG(lastJob->GetLabelCopies()));
            return std::string();
        };
    }
    CVariableFieldManager* manager() { return doc->GetVariableManager(); }
    CCounterField* Counter(const char16_t* name, const char16_t* start)
    {
        CVariableField* slot = manager()->CreateVariable(kVarTypeCounter, name, 255, FALSE, -1, FALSE);
        auto* c = dynamic_cast<CCounterField*>(slot ? slot->GetVariable() : nullptr);
        if (c)
            c->SetValueText(start);
        return c;
    }
    TestJob* lastJob = nullptr;
};

std::vector<std::string> Only(const Calls& log, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& entry : log)
        if (entry.rfind(prefix, 0) == 0 || entry.rfind("prm.", 0) == 0)
            out.push_back(entry);
    return out;
}

} // namespace

TEST(PrintProtocol, EveryRequestRunsTheStepsInOrder)
{
    ProtocolRig rig;
    CCounterField* serial = rig.Counter(u"SERIAL", u"1");
    ASSERT_NE(serial, nullptr);
    TestJob job;
    job.SetQuantity(3);
    job.SetUpdateFlags(0x100); // keeps its values: the after-print step runs
    rig.lastJob = &job;
    ASSERT_TRUE(rig.doc->PrintDocument(&job, FALSE, FALSE, CString()));
    const Calls expected = {"prm.StartJob(0,0,256)",     "vars.LockShared",     "vars.ComputeAll",
                            "vars.SaveValues",           "vars.BeforeJob",      "vars.ResetCounterRepeats",
                            "vars.ClearJobValues",       "vars.SizeJobValues",  "vars.AdvanceCopies",
                            "prm.PrintRecord(q3 lc1 pc1 cut0)", "vars.UnlockShared", "vars.AfterJob",
                            "vars.AfterPrintAll",        "prm.EndJob"};
    EXPECT_EQ(Only(rig.log, "vars."), expected);
    // Three labels stepped the counter three times, and the run keeps it.
    EXPECT_EQ(serial->GetValueText(), CString(u"4"));
}

TEST(PrintProtocol, TestPrintRestoresWhatItSavedButNoSharedCounterGoesBack)
{
    QTemporaryDir dir;
    CShared::SetDefaultFolder(CString(dir.path()));
    {
        ProtocolRig rig;
        CCounterField* local = rig.Counter(u"LOCAL", u"10");
        CCounterField* shared = rig.Counter(u"STATION", u"100");
        ASSERT_TRUE(local && shared);
        shared->GetCounter()->SetShared(TRUE);
        ASSERT_NE(shared->GetCounter()->GetSharedCounter(), nullptr);
        shared->GetCounter()->GetSharedCounter()->SetValue(u"100");
        shared->GetCounter()->GetSharedCounter()->Write();

        TestJob job;
        job.SetQuantity(5);
        job.SetUpdateFlags(0); // a test print: values go back at the end of the run
        rig.lastJob = &job;
        ASSERT_TRUE(rig.doc->PrintDocument(&job, FALSE, FALSE, CString()));
        EXPECT_EQ(Only(rig.log, "vars.").back(), "vars.RestoreSavedValues");
        // The local counter is back where it was; the shared file keeps the numbers handed
        // out, so no other station prints them again.
        EXPECT_EQ(local->GetValueText(), CString(u"10"));
        QFile f(dir.filePath(u"station.cpt"_qs));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("105"));
    }
    CShared::SetDefaultFolder(CString());
}

// What a run saves is that run's own: a test print restores the values it found, never those
// an earlier run (a real print, or a test print that failed) saved.
TEST(PrintProtocol, ATestPrintRestoresTheValuesItFound)
{
    ProtocolRig rig;
    CCounterField* local = rig.Counter(u"LOCAL", u"10");
    CVariableField* slot = rig.manager()->CreateImportVariable(CString(u"LOT"));
    ASSERT_TRUE(local && slot);
    CVariableObject* lot = slot->GetVariable();
    lot->SetValueText(u"A");
    TestJob job;
    rig.lastJob = &job;
    struct Run {
        DWORD flags;          // 0: a test print
        BOOL fails;           // the printer fails the request
        const char16_t* lot;  // the form value set before the run
        const char16_t* lotAfter;
        const char16_t* localAfter;
    };
    const Run runs[] = {{0x100, FALSE, u"A", u"A", u"12"}, // a real print keeps what it printed
                        {0, FALSE, u"B", u"B", u"12"},     // the test print finds B and 12
                        {0, TRUE, u"C", u"C", u"14"},      // a failed test print restores nothing
                        {0, FALSE, u"D", u"D", u"14"}};    // the next one restores what it found
    for (const Run& r : runs) {
        SCOPED_TRACE(QString::fromUtf16(r.lot).toStdString());
        lot->SetValueText(r.lot);
        job.SetQuantity(2);
        job.SetUpdateFlags(r.flags);
        if (r.fails)
            rig.prm.printAnswers = {FALSE};
        EXPECT_EQ(rig.doc->PrintDocument(&job, FALSE, FALSE, CString()), !r.fails);
        EXPECT_EQ(lot->GetValueText(), CString(r.lotAfter));
        EXPECT_EQ(local->GetValueText(), CString(r.localAfter));
    }
}

// A client may delete a variable while a request prints (from an event of the print loop): the
// steps after it and the end of the run pass over it.
TEST(PrintProtocol, AVariableDeletedDuringARequestIsPassedOver)
{
    ProtocolRig rig;
    CCounterField* serial = rig.Counter(u"SERIAL", u"1");
    ASSERT_NE(serial, nullptr);
    for (const char16_t* name : {u"NOTE", u"LOT", u"BATCH"})
        ASSERT_NE(rig.manager()->CreateImportVariable(CString(name)), nullptr);
    TestJob job;
    job.SetQuantity(2);
    job.SetUpdateFlags(0);
    rig.lastJob = &job;
    rig.prm.describeRecord = [&] {
        rig.manager()->GetPrintServices()->PrintRun(2, 1);
        EXPECT_TRUE(rig.manager()->DeleteVariable(u"LOT", FALSE));
        return std::string();
    };
    ASSERT_TRUE(rig.doc->PrintDocument(&job, FALSE, FALSE, CString()));
    EXPECT_EQ(rig.manager()->FindVariable(u"LOT"), nullptr);
    EXPECT_EQ(serial->GetValueText(), CString(u"1"));
}

// A step of the request's beginning that throws (a compute that runs out of memory) ends the
// request there: the shared counter's file is let go and the next request prints.
TEST(PrintProtocol, AThrowWhileTheRequestBeginsLeavesNothingLocked)
{
    QTemporaryDir dir;
    CShared::SetDefaultFolder(CString(dir.path()));
    CShared::SetDefaultTimeOut(50);
    {
        ProtocolRig rig;
        CCounterField* station = rig.Counter(u"STATION", u"1");
        ASSERT_NE(station, nullptr);
        station->GetCounter()->SetShared(TRUE);
        TestJob job;
        job.SetQuantity(1);
        rig.lastJob = &job;
        for (const char* failing : {"ComputeAll", "ResetCounterRepeats"}) {
            SCOPED_TRACE(failing);
            rig.manager()->SetProtocolObserver([failing](const char* step) {
                if (std::string(step) == failing)
                    throw std::bad_alloc();
            });
            EXPECT_THROW(rig.doc->PrintDocument(&job, FALSE, FALSE, CString()), std::bad_alloc);
            EXPECT_FALSE(rig.manager()->IsRequestOpen());
            CShared other(u"STATION", FALSE, u".cpt");
            EXPECT_TRUE(other.Open(CShared::modeReadWrite));
            other.Close();
        }
        rig.manager()->SetProtocolObserver(nullptr);
        EXPECT_TRUE(rig.doc->PrintDocument(&job, FALSE, FALSE, CString()));
    }
    CShared::SetDefaultFolder(CString());
    CShared::SetDefaultTimeOut(5000);
}

TEST(PrintProtocol, AFailedRecordStillEndsTheRequest)
{
    ProtocolRig rig;
    rig.Counter(u"SERIAL", u"1");
    TestJob job;
    job.SetQuantity(2);
    rig.lastJob = &job;
    rig.prm.throwOnPrint = true;
    EXPECT_THROW(rig.doc->PrintDocument(&job, FALSE, FALSE, CString()), std::runtime_error);
    // The throw passed through the request: the shared files are unlocked and the formulas
    // and dates leave their job state.
    const Calls calls = Only(rig.log, "vars.");
    const Calls tail(calls.end() - 4, calls.end());
    EXPECT_EQ(tail, (Calls{"prm.PrintRecord(q2 lc1 pc1 cut0)", "vars.UnlockShared", "vars.AfterJob", "prm.EndJob"}));
    EXPECT_FALSE(rig.manager()->IsRequestOpen());
}

TEST(PrintProtocol, CountsStayWithinTheirFields)
{
    ProtocolRig rig;
    CCounterField* c = rig.Counter(u"SERIAL", u"1");
    c->GetCounter()->SetRepeat(100000);
    rig.manager()->ResetCounterRepeats(100000); // 10^10 does not fit 32 bits
    EXPECT_EQ(c->GetCounter()->GetRepeatsLeft(), 0x7FFFFFFF);
    EXPECT_FALSE(rig.manager()->PrintRun(32000, 1));
    EXPECT_FALSE(rig.manager()->PrintRun(-1, 1));
    EXPECT_TRUE(rig.manager()->AdvanceCopies(1, 5, 4)); // nothing to do
    EXPECT_EQ(c->GetValueText(), CString(u"1"));
}

namespace {

// One station printing requests of three labels from a label with a shared counter; every
// serial a label received is appended to the file given. With abortAt > 0 the station's
// printer fails the request of that number (the run ends and its values go back), and the
// station dies in the middle of the request after it, holding the shared file.
int RunStation(const QString& folder, const QString& takenFile, int requests, int abortAt)
{
    CShared::SetDefaultFolder(CString(folder));
    CShared::SetDefaultTimeOut(20000);
    ProtocolRig rig;
    CCounterField* serial = rig.Counter(u"STATION", u"0");
    if (!serial)
        return 2;
    serial->GetCounter()->SetMaxValue(u"99999999");
    serial->GetCounter()->SetShared(TRUE);
    QFile taken(takenFile);
    if (!taken.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return 3;
    TestJob job;
    rig.lastJob = &job;
    int request = 0;
    rig.prm.describeRecord = [&] {
        IVariableFieldServices* v = rig.doc->GetVariableServices();
        v->PrintRun(LONG(job.GetQuantity()), LONG(job.GetLabelCopies()));
        for (int i = 1; i <= int(job.GetQuantity()); ++i) {
            CString text;
            serial->GetJobValueAt(&text, i);
            taken.write((text.ToUtf8() + "\n").c_str());
        }
        if (abortAt > 0 && request == abortAt + 1)
            ::_exit(0); // killed in the middle of a request
        return std::string();
    };
    for (request = 1; request <= requests; ++request) {
        job.SetQuantity(3);
        // Test prints: the end of each run restores what the run saved.
        job.SetUpdateFlags(abortAt > 0 ? 0 : 0x100);
        if (request == abortAt)
            rig.prm.printAnswers = {FALSE};
        const BOOL printed = rig.doc->PrintDocument(&job, FALSE, FALSE, CString());
        if (!printed && request != abortAt)
            return 4;
    }
    return 0;
}

} // namespace

// Run in a child process by the test below: one station of MARLO_STATION_FOLDER.
TEST(PrintProtocolStation, PrintsItsRequests)
{
    const char* folder = std::getenv("MARLO_STATION_FOLDER");
    if (!folder)
        GTEST_SKIP() << "runs as a child of TwoStationsNeverRepeatASerial";
    const int abortAt = std::atoi(std::getenv("MARLO_STATION_ABORT_AT"));
    ::_exit(RunStation(QString::fromUtf8(folder), QString::fromUtf8(std::getenv("MARLO_STATION_TAKEN")),
                       std::atoi(std::getenv("MARLO_STATION_REQUESTS")), abortAt));
}

// Two stations (two processes of their own) print from the same label with a shared counter
// while one of them has a failed request and then dies in the middle of one: no serial is
// printed twice, and the shared file holds a number past every serial taken and opens again.
TEST(PrintProtocol, TwoStationsNeverRepeatASerial)
{
    QTemporaryDir dir;
    constexpr int kRequests = 60;
    const int abortAt[2] = {0, kRequests / 2};
    QProcess children[2];
    for (int p = 0; p < 2; ++p) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"MARLO_STATION_FOLDER"_qs, dir.path());
        env.insert(u"MARLO_STATION_TAKEN"_qs, dir.filePath(QString(u"taken%1"_qs).arg(p)));
        env.insert(u"MARLO_STATION_REQUESTS"_qs, QString::number(kRequests));
        env.insert(u"MARLO_STATION_ABORT_AT"_qs, QString::number(abortAt[p]));
        engine_test::StartChildTest(children[p], env, u"PrintProtocolStation.PrintsItsRequests"_qs);
    }
    for (QProcess& child : children) {
        ASSERT_TRUE(child.waitForFinished(120000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    }
    std::vector<long> serials;
    for (int p = 0; p < 2; ++p) {
        QFile f(dir.filePath(QString(u"taken%1"_qs).arg(p)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty())
                serials.push_back(line.toLong());
    }
    // The station that ran to the end printed all its labels, the other at least half.
    EXPECT_GE(serials.size(), size_t(kRequests * 3 + kRequests / 2 * 3));
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(std::adjacent_find(serials.begin(), serials.end()), serials.end()) << "a serial was printed twice";
    QFile shared(dir.filePath(u"station.cpt"_qs));
    ASSERT_TRUE(shared.open(QIODevice::ReadOnly));
    bool isNumber = false;
    const long last = shared.readAll().trimmed().toLong(&isNumber);
    ASSERT_TRUE(isNumber);
    EXPECT_GE(last, serials.back());
    // The dead station's lock went with it.
    CShared::SetDefaultFolder(CString(dir.path()));
    CShared file(u"STATION", FALSE, u".cpt");
    EXPECT_TRUE(file.Open(CShared::modeReadWrite));
    EXPECT_TRUE(file.Close());
    CShared::SetDefaultFolder(CString());
}

namespace {

// Shared files in a folder of their own for the life of a test.
struct SharedFolder {
    SharedFolder()
    {
        CShared::SetDefaultFolder(CString(dir.path()));
        CShared::SetDefaultTimeOut(50);
    }
    ~SharedFolder()
    {
        CShared::SetDefaultFolder(CString());
        CShared::SetDefaultTimeOut(5000);
    }
    void Put(const QString& name, const QByteArray& bytes)
    {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QTemporaryDir dir;
};

CImportField* SharedImport(CVariableFieldManager* m, const char16_t* name, BOOL shownInForm)
{
    CVariableField* slot = m->CreateImportVariable(CString(name));
    auto* v = dynamic_cast<CImportField*>(slot ? slot->GetVariable() : nullptr);
    if (v) {
        v->SetShowInForm(shownInForm);
        v->GetInputFormat()->SetShared(CInputFormat::kSourceShared);
    }
    return v;
}

} // namespace

// The request locks the shared form and free values with the shared counters; a lock that
// fails part-way leaves nothing locked.
TEST(PrintProtocol, SharedFormValuesAreLockedWithTheCounters)
{
    SharedFolder folder;
    ProtocolRig rig;
    CVariableFieldManager* m = rig.manager();
    CImportField* batch = SharedImport(m, u"Batch", TRUE);
    CImportField* lot = SharedImport(m, u"Lot", FALSE);
    CCounterField* station = rig.Counter(u"Station", u"1");
    ASSERT_TRUE(batch && lot && station);
    station->GetCounter()->SetShared(TRUE);
    ASSERT_NE(batch->GetInputFormat()->GetSharedForm(), nullptr);
    ASSERT_NE(lot->GetInputFormat()->GetSharedFree(), nullptr);

    auto heldElsewhere = [](const char16_t* name, const char16_t* extension) {
        CShared other(name, FALSE, extension);
        if (!other.Open(CShared::modeRead))
            return true;
        other.Close();
        return false;
    };
    ASSERT_TRUE(m->LockShared(CShared::modeReadWrite));
    EXPECT_TRUE(heldElsewhere(u"Batch", u".fom"));
    EXPECT_TRUE(heldElsewhere(u"Lot", u".fre"));
    EXPECT_TRUE(heldElsewhere(u"Station", u".cpt"));
    EXPECT_TRUE(m->UnlockShared());
    EXPECT_FALSE(heldElsewhere(u"Batch", u".fom"));

    // Another station holds the free value: the lock fails and the form value is let go.
    {
        CShared holder(u"Lot", FALSE, u".fre");
        ASSERT_TRUE(holder.Open(CShared::modeReadWrite));
        EXPECT_FALSE(m->LockShared(CShared::modeReadWrite));
        EXPECT_FALSE(heldElsewhere(u"Batch", u".fom"));
        holder.Close();
    }
    // A shared value without its file (shown in the form only now) fails the lock too.
    lot->GetInputFormat()->SetShowInFiller(TRUE);
    ASSERT_EQ(lot->GetInputFormat()->GetSharedForm(), nullptr);
    EXPECT_FALSE(m->LockShared(CShared::modeReadWrite));
    EXPECT_FALSE(heldElsewhere(u"Batch", u".fom"));
    EXPECT_FALSE(heldElsewhere(u"Station", u".cpt"));
}

// A text form's shared and file-fed variables start from their files once loaded, and the
// variables shown in the form take their form order in section order.
TEST(PrintProtocol, TextFormLoadReadsSharedValuesAndNumbersTheForm)
{
    SharedFolder folder;
    QTemporaryDir data;
    CInputFormat::SetDefaultDataFolder(CString(data.path()));
    folder.Put(u"batch.fom"_qs, "B-42");
    {
        QFile f(QDir(data.path()).filePath(u"lot.txt"_qs));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("L-7");
    }
    const CString ini(folder.dir.filePath(u"label.ini"_qs));
    struct Section {
        const char16_t* type;
        const char16_t* name;
        const char16_t* shown;
        const char16_t* global;
    };
    const Section sections[] = {{u"1", u"Serial", nullptr, nullptr},
                                {u"3", u"Batch", u"1", u"1"},
                                {u"3", u"Note", u"0", u"0"},
                                {u"4", u"Total", nullptr, nullptr},
                                {u"3", u"Lot", u"1", u"2"}};
    int n = 1;
    for (const Section& s : sections) {
        const CString section = CVariableFieldManager::ProfileSection(n++);
        WritePrivateProfileString(section, u"Type", s.type, ini);
        WritePrivateProfileString(section, u"Name", s.name, ini);
        if (s.shown)
            WritePrivateProfileString(section, u"ShowInFiller", s.shown, ini);
        if (s.global)
            WritePrivateProfileString(section, u"Global", s.global, ini);
    }
    WritePrivateProfileString(u"Variable5", u"FileName", u"lot.txt", ini);
    WritePrivateProfileString(u"Variable4", u"Format", u"1 + 2", ini);

    ProtocolRig rig;
    CVariableFieldManager* m = rig.manager();
    m->ExchangeProfile(rig.doc.get(), ini, FALSE, TRUE);
    auto form = [&](const char16_t* name) { return dynamic_cast<CImportField*>(m->FindVariableObject(name)); };
    ASSERT_TRUE(form(u"Batch") && form(u"Note") && form(u"Lot"));
    EXPECT_EQ(form(u"Batch")->GetValueText(), CString(u"B-42"));
    EXPECT_EQ(form(u"Lot")->GetValueText(), CString(u"L-7"));
    EXPECT_EQ(form(u"Batch")->CVariableObject::GetFormOrder(), 0);
    EXPECT_EQ(form(u"Lot")->CVariableObject::GetFormOrder(), 1);
    // The shared value is there to be locked.
    EXPECT_TRUE(m->LockShared(CShared::modeReadWrite));
    EXPECT_TRUE(m->UnlockShared());
    CInputFormat::SetDefaultDataFolder(CString());
}

// The quantity variables give whole numbers cut toward zero; what is no count at all gives 0,
// and what is beyond the job's fields is held at their largest value.
TEST(PrintProtocol, QuantityVariablesAreCutAndClamped)
{
    const struct {
        const char16_t* name;
        const char16_t* value;
        DWORD labelCopies;
    } cases[] = {{u"@LABELCPY", u"2.9", 2},         {u"LABELCPY", u"3", 3},         {u"LABELCPY", u"-4", 0},
                 {u"LABELCPY", u"-0.5", 0},         {u"LABELCPY", u"1e300", 0xFFFFFFFFu},
                 {u"LABELCPY", u"4294967296", 0xFFFFFFFFu}, {u"LABELCPY", u"abc", 0},
                 {u"LABELCPY", u"nan", 0},          {u"LABELCPY", u"-inf", 0},      {u"LABELCPY", u"0", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.value).toStdString());
        ProtocolRig rig;
        CVariableField* slot = rig.manager()->CreateImportVariable(CString(c.name));
        ASSERT_NE(slot, nullptr);
        slot->GetVariable()->SetValueText(c.value);
        TestJob job;
        job.SetLabelCopies(7);
        rig.manager()->TakeQuantitiesFromVariables(&job);
        EXPECT_EQ(job.GetLabelCopies(), c.labelCopies);
    }
}

// The two stations forked straight from this process (no new program), 20 times over or
// MARLO_FORK_ROUNDS times: MARLO_FORK_ROUNDS=200 test_engine --gtest_filter='PrintProtocolFork*'
TEST(PrintProtocolForkStress, ForkedStationsNeverRepeatASerial)
{
    // Stations started at the same moment overlap their requests; a station whose counter value
    // was set back by a test print, or stepped by the other station meanwhile, must print from
    // the file. 20 rounds found a repeated serial every time while that was not so.
    const char* roundsText = std::getenv("MARLO_FORK_ROUNDS");
    const int rounds = roundsText ? std::atoi(roundsText) : 20;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir dir;
        constexpr int kRequests = 60;
        const int abortAt[2] = {0, kRequests / 2};
        std::vector<pid_t> children;
        for (int p = 0; p < 2; ++p) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0)
                ::_exit(RunStation(dir.path(), dir.filePath(QString(u"taken%1"_qs).arg(p)), kRequests, abortAt[p]));
            children.push_back(pid);
        }
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
        }
        std::vector<long> serials;
        for (int p = 0; p < 2; ++p) {
            QFile f(dir.filePath(QString(u"taken%1"_qs).arg(p)));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            for (const QByteArray& line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    serials.push_back(line.toLong());
        }
        std::vector<long> sorted = serials;
        std::sort(sorted.begin(), sorted.end());
        auto dup = std::adjacent_find(sorted.begin(), sorted.end());
        ASSERT_EQ(dup, sorted.end()) << "round " << round << " serial " << *dup << " printed twice; files in "
                                     << (dir.setAutoRemove(false), dir.path().toStdString());
    }
}

// The print-time protocol: a print asked while a request is printing, and a shared
// file that cannot be released at the end of a request (the after-job step still runs).
using namespace printfakes;

namespace {

// A document print through the document's own variables, with the protocol's steps logged and
// one counter starting at 1.
struct StepRig : PrintRig {
    explicit StepRig(const char16_t* counterName)
    {
        RegisterVariableKinds();
        services.variables = nullptr;
        printer.krv = FALSE;
        manager()->SetProtocolObserver([this](const char* step) { steps.push_back(step); });
        CVariableField* slot = manager()->CreateVariable(kVarTypeCounter, counterName, 255, FALSE, -1, FALSE);
        counter = slot ? dynamic_cast<CCounterField*>(slot->GetVariable()) : nullptr;
        if (counter)
            counter->SetValueText(u"1");
    }
    CVariableFieldManager* manager() { return doc->GetVariableManager(); }
    std::vector<std::string> steps;
    CCounterField* counter = nullptr;
};

} // namespace

TEST(PrintProtocol, AFailedUnlockStillRunsTheAfterJobStep)
{
    QTemporaryDir dir;
    CShared::SetDefaultFolder(CString(dir.path()));
    {
        StepRig rig(u"STATION");
        CVariableFieldManager* m = rig.manager();
        std::vector<std::string>& steps = rig.steps;
        CCounterField* counter = rig.counter;
        ASSERT_NE(counter, nullptr);
        counter->GetCounter()->SetShared(TRUE);
        CSharedCounter* shared = counter->GetCounter()->GetSharedCounter();
        ASSERT_NE(shared, nullptr);
        shared->SetValue(u"1");
        shared->Write();
        const QString path = QString::fromUtf16(shared->GetPath().GetString());
        // While the record prints, the shared file is replaced by a folder: it cannot be marked
        // released.
        rig.prm.describeRecord = [&] {
            rig.doc->GetVariableServices()->PrintRun(2, 1);
            QFile::rename(path, path + ".away");
            QDir().mkdir(path);
            return std::string();
        };
        TestJob job;
        job.SetQuantity(2);
        job.SetUpdateFlags(0x100);
        EXPECT_FALSE(rig.doc->PrintDocument(&job, FALSE, FALSE, CString()));
        const auto unlock = std::find(steps.begin(), steps.end(), std::string("UnlockShared"));
        ASSERT_NE(unlock, steps.end());
        ASSERT_NE(unlock + 1, steps.end());
        EXPECT_EQ(*(unlock + 1), "AfterJob");
        EXPECT_FALSE(m->IsRequestOpen());
        QDir().rmdir(path);
        QFile::rename(path + ".away", path);
        // The next request prints from the file's value on.
        steps.clear();
        rig.prm.describeRecord = [&] {
            rig.doc->GetVariableServices()->PrintRun(2, 1);
            return std::string();
        };
        EXPECT_TRUE(rig.doc->PrintDocument(&job, FALSE, FALSE, CString()));
        EXPECT_FALSE(m->IsRequestOpen());
    }
    CShared::SetDefaultFolder(CString());
}

// A client that asks for another print while a request is printing (from an event of the
// print) must not end the request under way: the outer print keeps its counter steps, its
// after-job step and its answer.
TEST(PrintProtocol, APrintAskedDuringARequestLeavesThatRequestWhole)
{
    // Each way a client can ask for a print from inside the one under way.
    const std::vector<std::pair<const char*, std::function<BOOL(CLabelDoc*)>>> nested = {
        {"PrintDocument", [](CLabelDoc* d) { TestJob other; other.SetQuantity(1); other.SetUpdateFlags(0x100);
                                             return d->PrintDocument(&other, FALSE, FALSE, CString()); }},
        {"PrintLabel", [](CLabelDoc* d) { TestJob other; other.SetQuantity(1); other.SetUpdateFlags(0x100);
                                          return d->PrintLabel(&other, FALSE, FALSE, CString()); }},
        {"FormFeed", [](CLabelDoc* d) { return d->FormFeed(); }},
    };
    for (const auto& [name, call] : nested) {
        SCOPED_TRACE(name);
        StepRig rig(u"SERIAL");
        CVariableFieldManager* m = rig.manager();
        const std::vector<std::string>& steps = rig.steps;
        ASSERT_NE(rig.counter, nullptr);
        TestJob job;
        job.SetQuantity(2);
        job.SetUpdateFlags(0x100);
        int depth = 0;
        BOOL inner = -1;
        rig.prm.describeRecord = [&] {
            rig.doc->GetVariableServices()->PrintRun(2, 1);
            if (depth++ == 0) {
                inner = call(rig.doc.get());
                EXPECT_TRUE(m->IsRequestOpen());
            }
            return std::string();
        };
        const BOOL outer = rig.doc->PrintDocument(&job, FALSE, FALSE, CString());
        EXPECT_TRUE(outer);
        EXPECT_FALSE(inner);
        EXPECT_FALSE(m->IsRequestOpen());
        std::string all;
        for (const auto& s : steps)
            all += s + " ";
        EXPECT_EQ(std::count(steps.begin(), steps.end(), std::string("BeforeJob")), 1) << all;
        EXPECT_EQ(std::count(steps.begin(), steps.end(), std::string("AfterJob")), 1) << all;
        // Once it is over, the document prints again.
        rig.prm.describeRecord = [&] { rig.doc->GetVariableServices()->PrintRun(2, 1); return std::string(); };
        EXPECT_TRUE(rig.doc->PrintDocument(&job, FALSE, FALSE, CString()));
    }
}
