// The variables' print-time protocol as the document's print path drives it: the order of the
// steps around each print request, what a test print restores, shared counters that never go
// back, and the per-label counts kept within their fields.
#include "PrintFakes.h"

#include "variables/CCounter.h"
#include "variables/CCounterField.h"
#include "variables/CFormulaField.h"
#include "variables/CShared.h"
#include "variables/CSharedCounter.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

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
