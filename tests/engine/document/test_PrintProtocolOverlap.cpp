// Review of the print-time protocol: a print asked while a request is printing, and a shared
// file that cannot be released at the end of a request (the after-job step still runs).
#include "PrintFakes.h"

#include "variables/CCounter.h"
#include "variables/CCounterField.h"
#include "variables/CShared.h"
#include "variables/CSharedCounter.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

#include <gtest/gtest.h>

#include <functional>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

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

TEST(ProtocolReview21, AFailedUnlockStillRunsTheAfterJobStep)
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
TEST(ProtocolReview21, APrintAskedDuringARequestLeavesThatRequestWhole)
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
