// The PrinterSystem members on CUPS queues, against a private print server: what the engine
// lists and changes is what CUPS's own client programs see; a server that cannot be reached
// answers an error.
#include "engine/printing/PrinterSystemFixture.h"
#include "engine/printing/PrintingFixture.h"
#include "platform/graphics/PrivateCupsd.h"

#include "platform/graphics/CupsConnection.h"
#include "platform/graphics/Spooler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace printersys_test;

namespace {

// Stands between the engine and the print server on a socket of its own and passes everything
// on, except that it holds back the answer to the nth request of one operation for a while,
// past the engine's wait for it: the server has carried the request out, the engine hears of it
// late.
class LateAnswer {
public:
    LateAnswer(const QString& server, const QString& socket, int operation, int nth, int holdMs)
        : m_server(Address(server)), m_operation(operation), m_nth(nth), m_hold(holdMs)
    {
        const sockaddr_un own = Address(socket);
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(m_listen, reinterpret_cast<const sockaddr*>(&own), sizeof own) == 0 && ::listen(m_listen, 16) == 0)
            m_accepting = std::thread([this] { Accept(); });
    }
    ~LateAnswer()
    {
        m_stop = true;
        if (m_accepting.joinable())
            m_accepting.join();
        for (std::thread& t : m_links)
            t.join();
        ::close(m_listen);
    }
    bool Listening() const { return m_accepting.joinable(); }
    bool Held() const { return m_held; }

private:
    static sockaddr_un Address(const QString& path)
    {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::copy_n(p.constData(), std::min<size_t>(size_t(p.size()), sizeof a.sun_path - 1), a.sun_path);
        return a;
    }
    static bool WriteAll(int fd, const char* data, ssize_t n)
    {
        for (ssize_t w; n > 0; data += w, n -= w)
            if ((w = ::write(fd, data, size_t(n))) <= 0)
                return false;
        return true;
    }
    void Accept()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                m_links.emplace_back([this, client] { Link(client); });
        }
    }
    void Link(int client)
    {
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(server, reinterpret_cast<const sockaddr*>(&m_server), sizeof m_server) != 0)
            m_stop = true;
        std::string sent; // what the client sent, to find each request's operation
        size_t scanned = 0;
        auto holdUntil = std::chrono::steady_clock::now();
        char buffer[65536];
        while (!m_stop) {
            const bool holding = std::chrono::steady_clock::now() < holdUntil;
            pollfd p[2] = {{client, POLLIN, 0}, {server, short(holding ? 0 : POLLIN), 0}};
            if (::poll(p, 2, 50) <= 0)
                continue;
            if (p[0].revents) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0 || !WriteAll(server, buffer, n))
                    break;
                sent.append(buffer, size_t(n));
                // A request's message follows the blank line that ends its header: two bytes of
                // version, then two of operation.
                for (size_t at; (at = sent.find("\r\n\r\n", scanned)) != std::string::npos && at + 8 <= sent.size();
                     scanned = at + 4) {
                    const int operation = (static_cast<unsigned char>(sent[at + 6]) << 8) |
                                          static_cast<unsigned char>(sent[at + 7]);
                    if (operation == m_operation && ++m_seen == m_nth) {
                        holdUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_hold);
                        m_held = true;
                    }
                }
            }
            if (p[1].revents) {
                const ssize_t n = ::read(server, buffer, sizeof buffer);
                if (n <= 0 || !WriteAll(client, buffer, n))
                    break;
            }
        }
        ::close(server);
        ::close(client);
    }

    const sockaddr_un m_server;
    const int m_operation, m_nth, m_hold;
    int m_listen = -1;
    std::atomic<bool> m_stop{false}, m_held{false};
    std::atomic<int> m_seen{0};
    std::thread m_accepting;
    std::vector<std::thread> m_links;
};

class PrinterSystemCupsTest : public PrinterSystemTest {
protected:
    void SetUp() override
    {
        EnsureGuiApplication();
        PrinterSystemTest::SetUp();
        const QString why = cups.Start();
        if (!why.isEmpty())
            GTEST_SKIP() << "private cupsd cannot run here: " << why.toStdString();
        marlo::gfx::SetPrintServer(CString(cups.Socket()));
    }
    void TearDown() override { marlo::gfx::SetPrintServer(CString()); }
    QString Lpstat() { return cups.Run(u"lpstat"_qs, {u"-v"_qs}); }

    marlo_test::PrivateCupsd cups;
};

TEST_F(PrinterSystemCupsTest, QueuesAreListedRenamedMovedAndRemovedAsLpstatSees)
{
    ASSERT_TRUE(cups.AddQueue(u"shelf"_qs).isEmpty());
    VARIANT r;
    ASSERT_EQ(Invoke(&manager, 3, DISPATCH_METHOD, {Int(2)}, &r), S_OK);
    const std::vector<CString> listed = Strings(r.pdispVal);
    VariantClear(&r);
    const CString shelf = u"shelf,marlo:" + CString(cups.Out());
    EXPECT_NE(std::find(listed.begin(), listed.end(), shelf), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), u"marlotest,marlo:" + CString(cups.Out())), listed.end());

    // Rename: the queue is there under the new name with its device, and gone under the old.
    CString error;
    ASSERT_EQ(Invoke(&manager, 7, DISPATCH_METHOD, {Str(shelf.GetString()), Str(u"shelf2")}, &r, &error), S_OK)
        << error.ToUtf8() << cups.Log().toStdString();
    QString out = Lpstat();
    EXPECT_TRUE(out.contains(u"device for shelf2: marlo:"_qs + cups.Out())) << out.toStdString();
    EXPECT_FALSE(out.contains(u"device for shelf:"_qs)) << out.toStdString();

    // ChangePort: the queue takes another device of the port list.
    const QString spare = u"marlo:"_qs + cups.Out() + u"2"_qs;
    cups.Run(u"lpadmin"_qs, {u"-h"_qs, cups.Socket(), u"-p"_qs, u"spare"_qs, u"-E"_qs, u"-v"_qs, spare, u"-m"_qs, u"raw"_qs});
    ASSERT_TRUE(Lpstat().contains(u"device for spare: "_qs + spare));
    ASSERT_EQ(Invoke(&manager, 8, DISPATCH_METHOD, {Str(u"shelf2,x"), Str(CString(spare).GetString())}, &r, &error), S_OK)
        << error.ToUtf8();
    out = Lpstat();
    EXPECT_TRUE(out.contains(u"device for shelf2: "_qs + spare)) << out.toStdString();
    // A port that is not one of this station's is refused before the server hears of it.
    COLEErrorManager::Get().SetError(0);
    ASSERT_EQ(Invoke(&manager, 8, DISPATCH_METHOD, {Str(u"shelf2,x"), Str(u"localhost:9100 -E")}, &r), S_OK);
    EXPECT_EQ(Error(), 1300);
    EXPECT_TRUE(Lpstat().contains(u"device for shelf2: "_qs + spare));

    // Remove.
    ASSERT_EQ(Invoke(&manager, 6, DISPATCH_METHOD, {Str(u"shelf2")}, &r, &error), S_OK) << error.ToUtf8();
    out = Lpstat();
    EXPECT_FALSE(out.contains(u"shelf2"_qs)) << out.toStdString();
    EXPECT_TRUE(out.contains(u"device for marlotest:"_qs));
    ASSERT_EQ(Invoke(&manager, 3, DISPATCH_METHOD, {Int(2)}, &r), S_OK);
    const std::vector<CString> after = Strings(r.pdispVal);
    VariantClear(&r);
    EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const CString& s) { return s.Left(5) == u"shelf"; }));
}

// A name without a device entry, with no print server to ask: Remove, Rename and ChangePort
// answer normally with error 1300, as for any name that is not a printer here.
TEST_F(PrinterSystemCupsTest, AnUnreachableServerAnswersError1300)
{
    marlo::gfx::SetPrintServer(CString(dir.filePath(u"no-server.sock"_qs)));
    for (DISPID member : {6, 7, 8}) {
        SCOPED_TRACE(member);
        COLEErrorManager::Get().SetError(0);
        VARIANT r;
        CString error;
        std::vector<VARIANT> args{Str(u"marlotest,x")};
        if (member == 7)
            args.push_back(Str(u"other"));
        if (member == 8)
            args.push_back(Str(u"127.0.0.1:9100"));
        EXPECT_EQ(Invoke(&manager, member, DISPATCH_METHOD, args, &r, &error), S_OK) << error.ToUtf8();
        EXPECT_EQ(Error(), 1300);
    }
    marlo::gfx::SetPrintServer(CString(cups.Socket()));
    EXPECT_TRUE(Lpstat().contains(u"device for marlotest:"_qs));
}

// CUPS compares queue names without regard to case: a rename onto another queue's name, in any
// case, or onto the same name in another case, is refused with error 1300 and both queues stay
// as they were.
TEST_F(PrinterSystemCupsTest, RenameOntoAnExistingQueueNameIsRefused)
{
    ASSERT_TRUE(cups.AddQueue(u"moveme"_qs).isEmpty());
    const QString other = u"marlo:"_qs + cups.Out() + u"/other"_qs;
    cups.Run(u"lpadmin"_qs, {u"-h"_qs, cups.Socket(), u"-p"_qs, u"keepme"_qs, u"-E"_qs, u"-v"_qs, other, u"-m"_qs, u"raw"_qs});
    const QString before = Lpstat();
    ASSERT_TRUE(before.contains(u"device for keepme: "_qs + other)) << before.toStdString();
    ASSERT_TRUE(before.contains(u"device for moveme: marlo:"_qs + cups.Out() + u"\n"_qs)) << before.toStdString();
    for (const char16_t* target : {u"keepme", u"KEEPME", u"KeepMe", u"MOVEME", u"Moveme", u"marlotest"}) {
        SCOPED_TRACE(CString(target).ToUtf8());
        COLEErrorManager::Get().SetError(0);
        VARIANT r;
        CString error;
        EXPECT_EQ(Invoke(&manager, 7, DISPATCH_METHOD, {Str(u"moveme"), Str(target)}, &r, &error), S_OK)
            << error.ToUtf8();
        EXPECT_EQ(Error(), 1300);
        EXPECT_EQ(Lpstat(), before);
    }
}

// A class of queues is not renamed: made again as a queue it would throw its jobs away. The
// rename is refused with 1300 and the class keeps its members.
TEST_F(PrinterSystemCupsTest, AClassIsNotRenamed)
{
    ASSERT_TRUE(cups.AddQueue(u"member1"_qs).isEmpty());
    int code = 0;
    cups.Run(u"lpadmin"_qs, {u"-h"_qs, cups.Socket(), u"-p"_qs, u"member1"_qs, u"-c"_qs, u"shelves"_qs}, &code);
    ASSERT_EQ(code, 0);
    const QString before = cups.Run(u"lpstat"_qs, {u"-h"_qs, cups.Socket(), u"-c"_qs});
    ASSERT_TRUE(before.contains(u"shelves"_qs)) << before.toStdString();
    COLEErrorManager::Get().SetError(0);
    VARIANT r;
    CString error;
    EXPECT_EQ(Invoke(&manager, 7, DISPATCH_METHOD, {Str(u"shelves"), Str(u"racks")}, &r, &error), S_OK)
        << error.ToUtf8();
    EXPECT_EQ(Error(), 1300);
    EXPECT_EQ(cups.Run(u"lpstat"_qs, {u"-h"_qs, cups.Socket(), u"-c"_qs}), before);
    EXPECT_FALSE(Lpstat().contains(u"racks"_qs));
}

// A queue keeps its state and its reason (stopped stays stopped), its description, location
// and default options through Rename and ChangePort, as lpstat and lpoptions read them.
TEST_F(PrinterSystemCupsTest, AStoppedQueueStaysStoppedThroughRenameAndChangePort)
{
    ASSERT_TRUE(cups.AddQueue(u"held"_qs).isEmpty());
    int code = 0;
    cups.Run(u"lpadmin"_qs, {u"-p"_qs, u"held"_qs, u"-D"_qs, u"Shelf printer"_qs, u"-L"_qs, u"Hall 2"_qs, u"-o"_qs,
                            u"labelstock-default=thick"_qs, u"-o"_qs, u"job-priority-default=80"_qs},
             &code);
    ASSERT_EQ(code, 0);
    cups.Run(u"cupsdisable"_qs, {u"-r"_qs, u"out of labels"_qs, u"held"_qs}, &code);
    ASSERT_EQ(code, 0);
    // A job waiting in the stopped queue.
    cups.Run(u"lp"_qs, {u"-d"_qs, u"held"_qs, u"/etc/hostname"_qs}, &code);
    ASSERT_EQ(code, 0);
    cups.Run(u"cupsreject"_qs, {u"-r"_qs, u"out of labels"_qs, u"held"_qs}, &code);
    ASSERT_EQ(code, 0);
    auto state = [&](const QString& queue) {
        const QString p = cups.Run(u"lpstat"_qs, {u"-l"_qs, u"-p"_qs, queue});
        const QString a = cups.Run(u"lpstat"_qs, {u"-a"_qs, queue});
        const QStringList options = cups.Run(u"lpoptions"_qs, {u"-p"_qs, queue}).split(u' ');
        QStringList kept;
        for (const QString& o : options)
            if (o.startsWith(u"labelstock="_qs) || o.startsWith(u"job-priority="_qs))
                kept << o;
        return QStringList{p.contains(u"disabled"_qs) ? u"disabled"_qs : u"enabled"_qs,
                           p.contains(u"out of labels"_qs) ? u"reason"_qs : u"no reason"_qs,
                           a.contains(u"not accepting"_qs) ? u"rejecting"_qs : u"accepting"_qs,
                           p.contains(u"Description: Shelf printer"_qs) ? u"description"_qs : u"no description"_qs,
                           p.contains(u"Location: Hall 2"_qs) ? u"location"_qs : u"no location"_qs, kept.join(u' ')};
    };
    const QStringList expected{u"disabled"_qs, u"reason"_qs, u"rejecting"_qs, u"description"_qs, u"location"_qs,
                               u"job-priority=80 labelstock=thick"_qs};
    ASSERT_EQ(state(u"held"_qs), expected);

    VARIANT r;
    CString error;
    ASSERT_EQ(Invoke(&manager, 7, DISPATCH_METHOD, {Str(u"held"), Str(u"held2")}, &r, &error), S_OK)
        << error.ToUtf8() << cups.Log().toStdString();
    ASSERT_TRUE(Lpstat().contains(u"device for held2: marlo:"_qs)) << Lpstat().toStdString();
    EXPECT_FALSE(Lpstat().contains(u"device for held:"_qs));
    EXPECT_EQ(state(u"held2"_qs), expected);
    // Its job waits there still.
    EXPECT_EQ(cups.Run(u"lpstat"_qs, {u"-o"_qs, u"held2"_qs}).count(u"held2-"_qs), 1)
        << cups.Run(u"lpstat"_qs, {u"-o"_qs}).toStdString() << cups.Log().toStdString();

    const QString spare = u"marlo:"_qs + cups.Out() + u"2"_qs;
    cups.Run(u"lpadmin"_qs, {u"-p"_qs, u"spare"_qs, u"-E"_qs, u"-v"_qs, spare, u"-m"_qs, u"raw"_qs});
    ASSERT_EQ(Invoke(&manager, 8, DISPATCH_METHOD, {Str(u"held2,x"), Str(CString(spare).GetString())}, &r, &error), S_OK)
        << error.ToUtf8();
    EXPECT_TRUE(Lpstat().contains(u"device for held2: "_qs + spare)) << Lpstat().toStdString();
    EXPECT_EQ(state(u"held2"_qs), expected);

    // A queue that takes jobs goes on taking them under its new name.
    ASSERT_EQ(Invoke(&manager, 7, DISPATCH_METHOD, {Str(u"marlotest"), Str(u"open")}, &r, &error), S_OK)
        << error.ToUtf8();
    const QString open = cups.Run(u"lpstat"_qs, {u"-l"_qs, u"-p"_qs, u"open"_qs});
    EXPECT_TRUE(open.contains(u"is idle"_qs)) << open.toStdString();
    EXPECT_TRUE(cups.Run(u"lpstat"_qs, {u"-a"_qs, u"open"_qs}).contains(u"accepting requests"_qs));
}

// The server's default queue is the default under its new name after a rename; renaming
// another queue leaves the default where it is.
TEST_F(PrinterSystemCupsTest, ARenamedDefaultQueueStaysTheDefault)
{
    ASSERT_TRUE(cups.AddQueue(u"other"_qs).isEmpty());
    int code = 0;
    cups.Run(u"lpadmin"_qs, {u"-d"_qs, u"marlotest"_qs}, &code);
    ASSERT_EQ(code, 0);
    const auto defaultQueue = [&] { return cups.Run(u"lpstat"_qs, {u"-d"_qs}).trimmed().toStdString(); };
    ASSERT_EQ(defaultQueue(), "system default destination: marlotest");
    VARIANT r;
    CString error;
    ASSERT_EQ(Invoke(&manager, 7, DISPATCH_METHOD, {Str(u"marlotest"), Str(u"labels")}, &r, &error), S_OK)
        << error.ToUtf8() << cups.Log().toStdString();
    EXPECT_TRUE(Lpstat().contains(u"device for labels: marlo:"_qs)) << Lpstat().toStdString();
    EXPECT_EQ(defaultQueue(), "system default destination: labels");
    ASSERT_EQ(Invoke(&manager, 7, DISPATCH_METHOD, {Str(u"other"), Str(u"other2")}, &r, &error), S_OK)
        << error.ToUtf8();
    EXPECT_EQ(defaultQueue(), "system default destination: labels");
}

// A step of a rename the server carries out but answers late, past the engine's wait: the
// rename fails and no queue is lost or left over. After a late answer to the old queue's
// deletion (the old queue is gone) the new queue stays; after a late answer to the new queue's
// making, or to its taking the default's place, the new queue goes again and the old one stays
// as it was. The server's default queue stays the default, under the name that is left.
TEST_F(PrinterSystemCupsTest, ALateAnswerInARenameLosesNoQueueAndLeavesNoneOver)
{
    struct Case {
        const char* step;
        int operation;
        const char16_t *from, *to;
        bool isDefault, renamed;
    } cases[] = {
        {"the old queue's deletion", IPP_OP_CUPS_DELETE_PRINTER, u"shelf1", u"late1", false, true},
        {"the new queue's making", IPP_OP_CUPS_ADD_MODIFY_PRINTER, u"shelf2", u"late2", false, false},
        {"the default old queue's deletion", IPP_OP_CUPS_DELETE_PRINTER, u"shelf3", u"late3", true, true},
        {"the default's move to the new queue", IPP_OP_CUPS_SET_DEFAULT, u"shelf4", u"late4", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        const QString from = CString(c.from).qstr(), to = CString(c.to).qstr();
        ASSERT_TRUE(cups.AddQueue(from).isEmpty());
        if (c.isDefault) {
            int code = 0;
            cups.Run(u"lpadmin"_qs, {u"-d"_qs, from}, &code);
            ASSERT_EQ(code, 0);
        }
        const QString socket = dir.filePath(from + u".sock"_qs);
        LateAnswer late(cups.Socket(), socket, c.operation, 1, 2 * marlo::gfx::CupsConnection::kAnswerMs);
        ASSERT_TRUE(late.Listening());
        marlo::gfx::SetPrintServer(CString(socket));
        VARIANT r;
        CString error;
        EXPECT_NE(Invoke(&manager, 7, DISPATCH_METHOD, {Str(c.from), Str(c.to)}, &r, &error), S_OK);
        EXPECT_TRUE(late.Held());
        EXPECT_TRUE(error.qstr().contains(u"did not answer"_qs)) << error.ToUtf8();
        marlo::gfx::SetPrintServer(CString(cups.Socket()));
        const QString out = Lpstat();
        const QString device = u": marlo:"_qs + cups.Out() + u"\n"_qs;
        EXPECT_EQ(out.contains(u"device for "_qs + to + device), c.renamed) << out.toStdString();
        EXPECT_EQ(out.contains(u"device for "_qs + from + device), !c.renamed) << out.toStdString();
        EXPECT_TRUE(out.contains(u"device for marlotest"_qs)) << out.toStdString();
        if (c.isDefault) {
            EXPECT_EQ(cups.Run(u"lpstat"_qs, {u"-d"_qs}).trimmed().toStdString(),
                      "system default destination: " + (c.renamed ? to : from).toStdString());
        }
    }
}

} // namespace
