// Paths of a client that name something other than a regular file: a FIFO without a writer or a
// folder as the label to open, print or insert, and a FIFO or a folder as the print's output
// file. Each is refused at once with the document unchanged, nothing at the path is replaced or
// removed, nothing is left beside it, and the engine goes on answering. A hang guard opens the
// FIFO's writing end after 30 s, which lets an open stuck on it go: the test then fails instead
// of hanging.
#include "engine/automation/AppFixture.h"
#include "platform/automation/Moniker.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace apptest;

namespace {

// Releases an open stuck on the FIFO after the guard time.
class FifoHangGuard {
public:
    explicit FifoHangGuard(const QString& fifo) : m_fifo(QFile::encodeName(fifo))
    {
        m_thread = std::thread([this] {
            for (int i = 0; i < 300 && !m_done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            while (!m_done) {
                const int fd = ::open(m_fifo.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
                const int rd = ::open(m_fifo.constData(), O_RDONLY | O_NONBLOCK);
                if (rd >= 0)
                    ::close(rd);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~FifoHangGuard()
    {
        m_done = true;
        m_thread.join();
    }

private:
    QByteArray m_fifo;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

bool IsFifo(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden, QDir::Name);
}

} // namespace

TEST_F(AppTest, AFifoOrAFolderAsTheLabelIsRefusedAtOnce)
{
    const QString label = MakeLabel("plain.lab");
    QTemporaryDir odd;
    const QString fifo = odd.filePath("pipe.lab");
    const QString folder = odd.filePath("folder.lab");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkdir(folder));
    FifoHangGuard guard(fifo);

    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    IDispatch* document = Call(application, u"OpenDocument", {Str(label), Bool(true)}).TakeDispatch();
    ASSERT_NE(document, nullptr);
    for (const QString& path : {fifo, folder}) {
        SCOPED_TRACE(path.toStdString());
        const auto started = std::chrono::steady_clock::now();
        IDispatch* opened = Call(application, u"OpenDocument", {Str(path), Bool(true)}).TakeDispatch();
        EXPECT_EQ(opened, nullptr);
        if (opened)
            opened->Release();
        Call(application, u"PrintDocument", {Str(path), Bool(true)});
        // The document in hand is what the label was: an insert or a load of the path fails.
        IDispatch* again = Call(application, u"OpenDocument", {Str(label), Bool(true)}).TakeDispatch();
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(Call(again, u"Insert", {Str(path)}).Long(), 0);
        IPersistFile* persist = nullptr;
        ASSERT_EQ(again->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)), S_OK);
        EXPECT_EQ(persist->Load(reinterpret_cast<LPCOLESTR>(path.utf16()), STGM_READ), E_FAIL);
        persist->Release();
        IDispatch* objects = Get(again, u"DocObjects").TakeDispatch();
        ASSERT_NE(objects, nullptr);
        EXPECT_EQ(Get(objects, u"Count").Long(), 2);
        objects->Release();
        again->Release();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)); // a hang guard
    }
    EXPECT_TRUE(IsFifo(fifo));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(Entries(odd.path()), (QStringList{QStringLiteral("folder.lab"), QStringLiteral("pipe.lab")}));
    // The engine answers and prints.
    EXPECT_EQ(Call(document, u"PrintLabel", {I4(1), Missing(), Missing(), Missing(), Missing(), Str(dir.filePath("after.pdf"))})
                  .Long(),
              1);
    EXPECT_EQ(Call(document, u"FormFeed").Long(), 1);
    EXPECT_GT(QFileInfo(dir.filePath("after.pdf")).size(), 0);
    document->Release();
    application->Release();
}

TEST_F(AppTest, AFifoOrAFolderAsThePrintOutputFailsAndStaysAsItWas)
{
    const QString label = MakeLabel("out.lab");
    QTemporaryDir odd;
    const QString fifo = odd.filePath("pipe.pdf");
    const QString folder = odd.filePath("folder.pdf");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkdir(folder));
    FifoHangGuard guard(fifo);

    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    IDispatch* document = Call(application, u"OpenDocument", {Str(label), Bool(true)}).TakeDispatch();
    ASSERT_NE(document, nullptr);
    for (const QString& path : {fifo, folder}) {
        SCOPED_TRACE(path.toStdString());
        const auto started = std::chrono::steady_clock::now();
        const LONG printed = Call(document, u"PrintLabel", {I4(1), Missing(), Missing(), Missing(), Missing(), Str(path)}).Long();
        const LONG fed = Call(document, u"FormFeed").Long();
        EXPECT_FALSE(printed == 1 && fed == 1) << "the print reported success";
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)); // a hang guard
    }
    EXPECT_TRUE(IsFifo(fifo));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(Entries(folder).isEmpty());
    // No partial file beside them.
    EXPECT_EQ(Entries(odd.path()), (QStringList{QStringLiteral("folder.pdf"), QStringLiteral("pipe.pdf")}));
    // A regular file at the path is still replaced, and the engine prints on.
    const QString plain = odd.filePath("plain.pdf");
    {
        QFile old(plain);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an earlier run");
    }
    EXPECT_EQ(Call(document, u"PrintLabel", {I4(1), Missing(), Missing(), Missing(), Missing(), Str(plain)}).Long(), 1);
    EXPECT_EQ(Call(document, u"FormFeed").Long(), 1);
    QFile done(plain);
    ASSERT_TRUE(done.open(QIODevice::ReadOnly));
    EXPECT_TRUE(done.read(5).startsWith("%PDF"));
    document->Release();
    application->Release();
}
