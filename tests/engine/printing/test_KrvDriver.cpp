// The binding of thermal-printer driver libraries, with the test drivers the build makes
// (complete, without the optional entry points, without D_Escape).
#include "printing/CKrvDriver.h"
#include "printing/CKrvEventRelay.h"
#include "PrintingFixture.h"

#include "platform/system/Module.h"

#include <QFile>
#include <QThread>
#include <QElapsedTimer>

#include <atomic>
#include <thread>

namespace {

// A devices folder of this test's own holding copies of the built drivers.
class KrvDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureGuiApplication();
        CKrvEventRelay::Install();
        ASSERT_TRUE(dir.isValid());
        for (const char* name : {"krv_full", "krv_nooptional", "krv_noescape", "krv_nodisable", "krv_noenable",
                                 "krv_nosetspecific"})
            ASSERT_TRUE(QFile::copy(QString(MARLO_KRV_DEVICES) + name + ".prn", dir.filePath(QString(name) + ".prn")));
    }
    void TearDown() override { CKrvEventRelay::SetWaitLimit(std::chrono::milliseconds(30000)); }
    CString Devices() const { return CString(dir.path()) + u"/"; }
    std::unique_ptr<CKrvDriver> MakeDriver() const
    {
        auto driver = std::make_unique<CKrvDriver>();
        driver->SetFolders(Devices(), Devices());
        return driver;
    }
    template <class F> F Extra(CKrvDriver& driver, const char* name)
    {
        return marlo::GetProcAddressAs<F>(driver.GetHandle(), name);
    }
    QTemporaryDir dir;
};

TEST_F(KrvDriverTest, LoadsCompleteDriversAndRefusesOnesLackingARequiredEntryPoint)
{
    struct Case {
        const char* name;
        BOOL loads;
        bool optionalBound;
    } cases[] = {{"krv_full", TRUE, true},       {"krv_nooptional", TRUE, false}, {"krv_noescape", FALSE, false},
                 {"krv_nodisable", FALSE, false}, {"krv_noenable", FALSE, false},  {"krv_nosetspecific", FALSE, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto driver = MakeDriver();
        EXPECT_EQ(driver->Load(CString(c.name)), c.loads);
        EXPECT_EQ(driver->GetFileName(), CString(c.name));
        EXPECT_EQ(driver->IsLoaded(), c.loads);
        for (const CKrvDriver::EntryPoint& e : CKrvDriver::EntryPoints()) {
            const bool bound = driver->GetEntry(e.position) != nullptr;
            EXPECT_EQ(bound, c.loads && (e.required || c.optionalBound)) << e.name;
        }
    }
}

TEST_F(KrvDriverTest, EmptyOrMissingNamesAndASecondLoad)
{
    auto driver = MakeDriver();
    EXPECT_FALSE(driver->Load(u""));
    EXPECT_EQ(driver->GetFileName(), CString());
    EXPECT_FALSE(driver->Load(u"absent"));
    EXPECT_EQ(driver->GetFileName(), CString(u"absent"));
    // A driver name comes from printer settings a label file carries: it names a file of the
    // devices folder, never a path that leads a library loader elsewhere (here back to a real one).
    for (const char16_t* path : {u"../krvdevices/krv_full", u"..\\krvdevices\\krv_full", u"/tmp/krv_full"})
        EXPECT_FALSE(driver->Load(path)) << CString(path).qstr().toStdString();
    EXPECT_EQ(driver->GetHandle(), nullptr);
    ASSERT_TRUE(driver->Load(u"krv_full"));
    void* handle = driver->GetHandle();
    EXPECT_TRUE(driver->Load(u"krv_nooptional"));
    EXPECT_EQ(driver->GetHandle(), handle);
    EXPECT_EQ(driver->GetFileName(), CString(u"krv_full"));
    // The entry points reach the library.
    EXPECT_EQ(driver->D_GetDrvCaps_()(1, 4, 1), 9999);
}

TEST_F(KrvDriverTest, FontFileIsRegisteredOnlyWhenItExists)
{
    QString font;
    for (const char* candidate : {"/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
                                  "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
                                  "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"})
        if (QFile::exists(candidate))
            font = candidate;
    if (font.isEmpty())
        GTEST_SKIP() << "no TrueType font to stand in for a driver's font file";
    auto without = MakeDriver();
    ASSERT_TRUE(without->Load(u"krv_full"));
    EXPECT_FALSE(without->HasFontRegistered());
    EXPECT_EQ(without->FontFileName(u"krv_full"), Devices() + u"krv_full.FNT");

    ASSERT_TRUE(QFile::copy(font, dir.filePath("krv_nooptional.FNT")));
    auto with = MakeDriver();
    ASSERT_TRUE(with->Load(u"krv_nooptional"));
    EXPECT_TRUE(with->HasFontRegistered());
    with->Unload();
    EXPECT_FALSE(with->HasFontRegistered());
}

TEST_F(KrvDriverTest, SupportLibrariesLoadOnceAndOnlyFromTheProgramFolder)
{
    EXPECT_EQ(CKrvDriver::PreloadDriverHelpers(Devices()), 0); // none there
    ASSERT_TRUE(QFile::copy(QString(MARLO_KRV_DEVICES) + "krv_full.prn", dir.filePath("IMGMAN32.DLL")));
    EXPECT_EQ(CKrvDriver::PreloadDriverHelpers(Devices()), 1);
    EXPECT_EQ(CKrvDriver::PreloadDriverHelpers(Devices()), 0);
}

// A driver-event target that records where and what it was asked.
class RecordingTarget : public IDriverEventTarget {
public:
    BOOL FireDriverEvent(LONG documentId, SHORT eventKind, int* answer) override
    {
        askedOn = std::this_thread::get_id();
        context = documentId;
        kind = eventKind;
        *answer = reply;
        return TRUE;
    }
    std::atomic<std::thread::id> askedOn{};
    LONG context = 0;
    SHORT kind = 0;
    int reply = 0;
};

class KrvEventTest : public KrvDriverTest {
protected:
    void SetUp() override
    {
        KrvDriverTest::SetUp();
        previous = GetDriverEventTarget();
        SetDriverEventTarget(&target);
        driver = MakeDriver();
        ASSERT_TRUE(driver->Load(u"krv_full"));
        driver->D_SetPFAppEventMT_()(1, &CKrvEventRelay::DriverMessageBoxCallback, nullptr);
        threadAnswer = Extra<int32_t (*)()>(*driver, "krvtest_thread_answer");
        ASSERT_TRUE(threadAnswer);
    }
    void TearDown() override
    {
        SetDriverEventTarget(previous);
        KrvDriverTest::TearDown();
    }
    // The driver asks from a thread of its own with that button set.
    void AskFromDriverThread(uint32_t buttons) { ASSERT_EQ(driver->D_Escape_()(1, 0x7001, int32_t(buttons), nullptr, 0), 1); }
    RecordingTarget target;
    IDriverEventTarget* previous = nullptr;
    std::unique_ptr<CKrvDriver> driver;
    int32_t (*threadAnswer)() = nullptr;
};

// A question from the driver's own thread is answered on the engine's thread while the
// driver's thread waits for it.
TEST_F(KrvEventTest, QuestionsFromADriverThreadAreAnsweredOnTheEngineThread)
{
    // buttons, the document's answer -> the driver's answer
    struct Case {
        uint32_t buttons;
        int reply;
        int32_t expected;
    } cases[] = {{4, 0, 6}, {4, -1, 7}, {2, -1, 3}, {2, 0, 4}, {1, -1, 2}};
    for (const Case& c : cases) {
        target.askedOn = std::thread::id();
        target.reply = c.reply;
        AskFromDriverThread(c.buttons);
        QElapsedTimer timer;
        timer.start();
        while (target.askedOn.load() == std::thread::id() && timer.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(target.askedOn.load(), std::this_thread::get_id());
        EXPECT_EQ(target.context, 0x4B52);
        EXPECT_EQ(target.kind, 5);
        EXPECT_EQ(threadAnswer(), c.expected) << c.buttons << " " << c.reply;
    }
}

// An engine that does not come to the question in time: the driver's thread goes on with the
// answer for an unanswered question; the late question still runs safely afterwards.
TEST_F(KrvEventTest, ADriverThreadDoesNotWaitForeverForTheEngine)
{
    CKrvEventRelay::SetWaitLimit(std::chrono::milliseconds(100));
    target.reply = 0; // would be Yes
    AskFromDriverThread(4);
    EXPECT_EQ(threadAnswer(), 7); // No: nobody answered
    EXPECT_EQ(target.askedOn.load(), std::thread::id());
    QCoreApplication::processEvents();
    EXPECT_EQ(target.askedOn.load(), std::this_thread::get_id());
}

// A question about no printer in particular names no document: it is answered at once on the
// driver's thread, also while the engine is too busy to come to it, with the answer for a
// question without a document (Retry, Yes or OK), never the one for a question left unanswered.
TEST_F(KrvEventTest, QuestionsWithoutAPrinterAreAnsweredAtOnce)
{
    CKrvEventRelay::SetWaitLimit(std::chrono::milliseconds(100));
    // buttons -> answer
    const std::pair<uint32_t, int32_t> cases[] = {{4, 6}, {3, 6}, {2, 4}, {5, 4}, {1, 1}, {0, 1}};
    for (const auto& [buttons, expected] : cases) {
        int32_t noDoc = -100, noContext = -100;
        std::thread([&, buttons = buttons] {
            noDoc = CKrvEventRelay::DriverMessageBoxCallbackNoDoc(0, 0, buttons, 5);
            noContext = CKrvEventRelay::DriverMessageBoxCallback(0, 0, buttons, 5, 0);
        }).join(); // the engine's thread processes no events meanwhile
        EXPECT_EQ(noDoc, expected) << buttons;
        EXPECT_EQ(noContext, expected) << buttons;
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(target.askedOn.load(), std::thread::id()); // no document was asked
}

TEST_F(KrvEventTest, MessageBoxAnswersZeroAndJobsFindTheirDocuments)
{
    EXPECT_EQ(Extra<int32_t (*)()>(*driver, "krvtest_message_box")(), -1); // not registered here
    EXPECT_EQ(CKrvEventRelay::MessageBoxCallback(1, 2, 3), 0);
    CKrvEventRelay& relay = CKrvEventRelay::Instance();
    int answer = 5;
    EXPECT_FALSE(relay.FireDriverEvent(77, 3, &answer));
    EXPECT_EQ(answer, 5);
    auto* doc = reinterpret_cast<CLabelDoc*>(0x1000);
    relay.AddJob(77, doc);
    EXPECT_EQ(relay.FindDocumentByJobId(77), doc);
    EXPECT_EQ(relay.FindDocumentByJobId(78), nullptr);
    relay.RemoveJob(77, doc);
    EXPECT_EQ(relay.FindDocumentByJobId(77), nullptr);
}

} // namespace
