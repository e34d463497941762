// The automation transport driven by real foreign clients: the test server program serves a
// test class over D-Bus; Python (jeepney, through Debian's interpreter) and gdbus call it.
#include "platform/automation/dbus/CMarloClient.h"
#include "platform/automation/dbus/DBusPeer.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QPointF>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVariant>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <ostream>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kHangGuardMs = 60000;

QString ClientScript() { return QStringLiteral(MARLO_SOURCE_DIR "/tests/platform/automation_dbus/client.py"); }

// One server process of the test class.
class Engine {
public:
    explicit Engine(QStringList args, const QString& runAs = QString()) {
        m_dir.setAutoRemove(true);
        QString program = QStringLiteral(MARLO_TEST_DBUS_SERVER);
        if (args.indexOf(QStringLiteral("--socket")) < 0) args << QStringLiteral("--folder") << m_dir.path();
        if (!runAs.isEmpty()) {
            args.prepend(program);
            args = QStringList{QStringLiteral("--reuid=") + runAs, QStringLiteral("--regid=") + runAs,
                               QStringLiteral("--clear-groups")} + args;
            program = QStringLiteral("setpriv");
        }
        m_process.start(program, args);
        while (m_process.state() != QProcess::NotRunning && !m_process.canReadLine())
            m_process.waitForReadyRead(kHangGuardMs);
        m_address = QString::fromUtf8(m_process.readLine()).trimmed();
    }
    ~Engine() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kHangGuardMs);
        }
    }
    const QString& Address() const { return m_address; }
    QString SocketPath() const {
        return m_address.section(u',', 0, 0).section(u'=', 1);
    }
    // Waits for the engine to end; its exit status (-1: it did not end in time).
    int Finish(QString* rest = nullptr) {
        if (!m_process.waitForFinished(kHangGuardMs)) return -1;
        if (rest) *rest = QString::fromUtf8(m_process.readAll());
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
    }
    QString TempPath() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_address;
};

int RunClient(const QString& address, const QString& scenario, QString* output) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/usr/bin/python3"), {ClientScript(), address, scenario});
    if (!p.waitForFinished(kHangGuardMs)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    *output = QString::fromUtf8(p.readAll());
    return p.exitCode();
}

struct Scenario {
    const char* name;
    QStringList serverArgs;
};

// A failing case names its scenario and the server's arguments ("sink_timeout --sink-timeout 300").
void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
    for (const QString& arg : s.serverArgs) *os << ' ' << arg.toStdString();
}

class ForeignClient : public ::testing::TestWithParam<Scenario> {};

// Each scenario ends with its client hanging up: the engine then releases everything the client
// held and exits 0.
TEST_P(ForeignClient, RunsAndTheEngineEndsCleanly) {
    Engine engine(GetParam().serverArgs);
    ASSERT_TRUE(engine.Address().startsWith(u"unix:path=")) << qPrintable(engine.Address());
    QString output;
    EXPECT_EQ(RunClient(engine.Address(), QString::fromLatin1(GetParam().name), &output), 0) << qPrintable(output);
    QString rest;
    EXPECT_EQ(engine.Finish(&rest), 0);
    EXPECT_TRUE(rest.contains(u"objects left: 0")) << qPrintable(rest);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ForeignClient,
    ::testing::Values(Scenario{"calls", {}}, Scenario{"events", {}}, Scenario{"busy", {}}, Scenario{"bystander", {}}, Scenario{"unadvise", {}},
                      Scenario{"sink_timeout", {QStringLiteral("--sink-timeout"), QStringLiteral("300")}},
                      Scenario{"threads", {}}, Scenario{"flood", {}}, Scenario{"hangup", {}},
                      Scenario{"slow_reader", {}}, Scenario{"too_large", {}}, Scenario{"flood_hangup", {}},
                      Scenario{"flood_alone", {}}, Scenario{"large_arguments", {}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

TEST(AutomationSocket, LivesInAPrivateFolderAndGoesWithTheEngine) {
    Engine engine({});
    const QString socket = engine.SocketPath();
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(socket).path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    QString output;
    ASSERT_EQ(RunClient(engine.Address(), QStringLiteral("threads"), &output), 0) << qPrintable(output);
    EXPECT_EQ(engine.Finish(), 0);
    EXPECT_FALSE(QFile::exists(socket));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(socket).path()));
}

// A socket path a user names: whatever is there already is left as it was and the start fails
// at once with the reason, except a socket nobody listens on any more (an engine that died),
// which the new engine takes over. Nothing there is opened, so a FIFO does not block the start.
TEST(AutomationSocket, WhatIsAtTheNamedPathIsLeftAlone) {
    QTemporaryDir dir;
    // No linger: an engine ends as its last client leaves, so a start that looked at its socket
    // by connecting to it would end it.
    Engine live({QStringLiteral("--socket"), dir.filePath(QStringLiteral("live"))});
    ASSERT_TRUE(live.Address().startsWith(u"unix:path=")) << qPrintable(live.Address());
    const QByteArray notes = "notes a user keeps\n";
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
        bool started;
        const char* why;   // in the message of a start that fails
    } cases[] = {
        {"notes.txt", [&](const QString& p) { QFile f(p); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); f.write(notes); },
         false, "is not a socket"},
        {"fifo", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); }, false,
         "is not a socket"},
        {"folder", [](const QString& p) { ASSERT_TRUE(QDir().mkdir(p)); }, false, "is not a socket"},
        {"dangling", [](const QString& p) { ASSERT_TRUE(QFile::link(p + QStringLiteral(".nothing"), p)); }, false,
         "is not a socket"},
        {"live", [](const QString&) {}, false, "a server listens on it"},
        {"stale",
         [](const QString& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             std::strncpy(a.sun_path, QFile::encodeName(p).constData(), sizeof(a.sun_path) - 1);
             ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)), 0);
             ::close(fd);   // bound, never listened on: what a dead engine leaves
         },
         true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        c.make(path);
        struct stat before {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &before), 0);
        QProcess p;
        p.start(QStringLiteral(MARLO_TEST_DBUS_SERVER), {QStringLiteral("--socket"), path, QStringLiteral("--linger"),
                                                         QStringLiteral("500")});
        ASSERT_TRUE(p.waitForFinished(kHangGuardMs)) << "the start did not end";
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        if (c.started) {
            // Served, then gone after its linger: the socket it made went with it.
            EXPECT_EQ(p.exitCode(), 0) << qPrintable(err);
            EXPECT_TRUE(out.startsWith(u"unix:path=")) << qPrintable(out);
            EXPECT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink());
            continue;
        }
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_TRUE(err.contains(path) && err.contains(QString::fromLatin1(c.why))) << qPrintable(err);
        struct stat after {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &after), 0) << "removed";
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    QFile kept(dir.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), notes);
    // The engine on the live socket still serves its clients.
    QString output;
    EXPECT_EQ(RunClient(live.Address(), QStringLiteral("calls"), &output), 0) << qPrintable(output);
}

// An engine that ends removes its socket only: a file put at the socket's path in the meantime
// (the socket removed by someone else) stays as it is.
TEST(AutomationSocket, AnEngineEndingLeavesAFilePutAtItsPathAlone) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("engine.sock"));
    Engine engine({QStringLiteral("--socket"), path, QStringLiteral("--linger"), QStringLiteral("1500")});
    ASSERT_TRUE(engine.Address().startsWith(u"unix:path=")) << qPrintable(engine.Address());
    ASSERT_TRUE(QFile::remove(path));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("notes a user keeps\n");
    }
    EXPECT_EQ(engine.Finish(), 0);
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("notes a user keeps\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden), QStringList{QStringLiteral("engine.sock")});
}

// An engine that no client reaches ends after its linger time, counted from its start, and
// leaves no socket behind; so does one that marlo-client started for a client that never came.
TEST(AutomationSocket, AnEngineNeverReachedEndsAfterItsLinger) {
    Engine engine({QStringLiteral("--linger"), QStringLiteral("1500")});
    ASSERT_TRUE(engine.Address().startsWith(u"unix:path=")) << qPrintable(engine.Address());
    const QString socket = engine.SocketPath();
    EXPECT_TRUE(QFileInfo::exists(socket));
    EXPECT_EQ(engine.Finish(), 0);
    EXPECT_FALSE(QFileInfo::exists(socket));

    QTemporaryDir dir;
    QProcess start;
    start.start(QStringLiteral(MARLO_CLIENT_PROGRAM),
                {QStringLiteral("start"), QStringLiteral("--linger"), QStringLiteral("1500"), QStringLiteral("--engine"),
                 QStringLiteral(MARLO_TEST_DBUS_SERVER), QStringLiteral("--folder"), dir.path()});
    ASSERT_TRUE(start.waitForFinished(kHangGuardMs));
    const QString address = QString::fromUtf8(start.readAllStandardOutput()).trimmed();
    ASSERT_TRUE(address.startsWith(u"unix:path=")) << qPrintable(address);
    const QString started = address.section(u',', 0, 0).section(u'=', 1);
    bool gone = false;
    for (int i = 0; i < kHangGuardMs / 100 && !gone; ++i) {
        gone = !QFileInfo::exists(started);
        if (!gone) QThread::msleep(100);
    }
    EXPECT_TRUE(gone) << "the engine marlo-client started for nobody still runs";
}

TEST(AutomationSocket, AnUnknownProgIdStopsTheStart) {
    QProcess p;
    QTemporaryDir dir;
    p.start(QStringLiteral(MARLO_TEST_DBUS_SERVER),
            {QStringLiteral("--folder"), dir.path(), QStringLiteral("--progid"), QStringLiteral("No.Such")});
    ASSERT_TRUE(p.waitForFinished(kHangGuardMs));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(p.readAllStandardError().contains("No.Such"));
}

// gdbus: typed calls on the root object and introspection, one connection per command (the
// engine lingers between them).
TEST(GdbusClient, CallsAndIntrospects) {
    Engine engine({QStringLiteral("--linger"), QStringLiteral("2000")});
    // gdbus <command> on the root object, with a typed member of the test class.
    auto gdbus = [&](const char* command, const char* member, std::initializer_list<const char*> args) {
        QStringList a{QString::fromLatin1(command), QStringLiteral("--address"), engine.Address(),
                      QStringLiteral("--dest"), QStringLiteral("org.marlo.Engine"), QStringLiteral("--object-path"),
                      QStringLiteral("/root")};
        if (member) a << QStringLiteral("--method") << QStringLiteral("org.marlo.Automation.CTestWidget.") + QString::fromLatin1(member);
        for (const char* x : args) a << QString::fromUtf8(x);
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("gdbus"), a);
        p.waitForFinished(kHangGuardMs);
        return QString::fromUtf8(p.readAll()).trimmed();
    };
    EXPECT_EQ(gdbus("call", "SetName", {"é ü"}), QStringLiteral("()"));
    EXPECT_EQ(gdbus("call", "GetName", {}), QString::fromUtf8("('é ü',)"));
    EXPECT_EQ(gdbus("call", "Swap", {"x", "4"}), QStringLiteral("(true, 'was x', 8)"));
    EXPECT_EQ(gdbus("call", "Matrix", {"1", "2"}), QStringLiteral("(<[<[<'0,0'>, <'0,1'>]>]>,)"));
    EXPECT_TRUE(gdbus("call", "Fail", {}).contains(u"org.marlo.Automation.Error.Exception: 1500: Object not found"));
    const QString xml = gdbus("introspect", nullptr, {"--xml"});
    EXPECT_TRUE(xml.contains(u"<interface name=\"org.marlo.Automation.CTestWidget\">")) << qPrintable(xml);
    EXPECT_TRUE(xml.contains(u"<method name=\"Invoke\">"));
    EXPECT_EQ(engine.Finish(), 0);
}

// The engine answers a table of calls (every D-Bus type as a value, exact forms, objects handed
// out and released, errors, introspection and the standard interfaces) as recorded in
// answers.expected, byte for byte; the machine id stands there as MACHINE_ID.
TEST(Transports, AnswerATableOfCallsAsExpected) {
    Engine engine({});
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(MARLO_SOURCE_DIR "/tests/platform/automation_dbus/answers.py"), engine.Address()});
    p.waitForFinished(kHangGuardMs);
    QString rest;
    EXPECT_EQ(engine.Finish(&rest), 0);
    EXPECT_TRUE(rest.contains(u"objects left: 0")) << qPrintable(rest);
    const QStringList got = QString::fromUtf8(p.readAll()).split(u'\n');

    QFile file(QStringLiteral(MARLO_SOURCE_DIR "/tests/platform/automation_dbus/answers.expected"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString machineId;
    for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
        QFile id(QString::fromLatin1(path));
        if (id.open(QIODevice::ReadOnly)) {
            machineId = QString::fromLatin1(id.readAll()).trimmed();
            break;
        }
    }
    QStringList expected =
        QString::fromUtf8(file.readAll()).replace(QStringLiteral("MACHINE_ID"), machineId).split(u'\n');
    QStringList answers = got;
    if (machineId.isEmpty()) {
        // A machine without a machine id (a bare container) answers that call with an error.
        const auto isMachineIdCall = [](const QString& line) { return line.contains(u"'GetMachineId') =>"); };
        expected.removeIf(isMachineIdCall);
        answers.removeIf(isMachineIdCall);
    }
    ASSERT_GT(expected.size(), 99);
    ASSERT_EQ(answers.size(), expected.size()) << qPrintable(got.join(u'\n'));
    for (qsizetype i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], expected[i]) << "line " << i + 1;
    EXPECT_FALSE(got.join(u'\n').contains(u"EXC")) << qPrintable(got.join(u'\n'));
}

// The check each connection passes before it is served.
TEST(PeerCheck, OnlyTheEnginesOwnUserIsServed) {
    struct Case {
        uid_t peer, self;
        bool allowed;
    } cases[] = {{1000, 1000, true}, {0, 0, true}, {0, 1000, false}, {1001, 1000, false}, {1000, 0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(marlo::dbus::IsPeerAllowed(c.peer, c.self), c.allowed) << c.peer << " " << c.self;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    uid_t uid = 12345;
    EXPECT_TRUE(marlo::dbus::PeerUserOfSocket(fds[0], &uid));
    EXPECT_EQ(uid, ::geteuid());
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_FALSE(marlo::dbus::PeerUserOfSocket(-1, &uid));
}

// An engine of another user refuses us, even as root (whom the D-Bus library itself lets in).
TEST(PeerCheck, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "needs root and setpriv to run the engine as another user";
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    Engine engine({QStringLiteral("--socket"), folder + QStringLiteral("/engine"), QStringLiteral("--linger"),
                   QStringLiteral("1000")},
                  QStringLiteral("65534"));
    ASSERT_TRUE(engine.Address().startsWith(u"unix:path=")) << "the engine did not start as user 65534";
    QString output;
    EXPECT_EQ(RunClient(engine.Address(), QStringLiteral("refused"), &output), 0) << qPrintable(output);
}

} // namespace

namespace {

// The command of the C++ client library: start an engine, run one call per command.
TEST(MarloClient, StartsAnEngineAndRunsCalls) {
    auto run = [](const QStringList& args, QString* err = nullptr) {
        QProcess p;
        p.start(QStringLiteral(MARLO_CLIENT_PROGRAM), args);
        p.waitForFinished(kHangGuardMs);
        if (err) *err = QString::fromUtf8(p.readAllStandardError());
        return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()).trimmed());
    };
    QTemporaryDir dir;
    const auto [started, address] = run({QStringLiteral("start"), QStringLiteral("--linger"), QStringLiteral("1500"),
                                         QStringLiteral("--engine"), QStringLiteral(MARLO_TEST_DBUS_SERVER),
                                         QStringLiteral("--folder"), dir.path()});
    ASSERT_EQ(started, 0);
    ASSERT_TRUE(address.startsWith(u"unix:path=")) << qPrintable(address);
    const QString root = QStringLiteral("/root");
    EXPECT_EQ(run({QStringLiteral("call"), address, root, QStringLiteral("SetName"), QStringLiteral("tag")}).first, 0);
    EXPECT_EQ(run({QStringLiteral("call"), address, root, QStringLiteral("GetName")}).second, QStringLiteral("'tag'"));
    EXPECT_EQ(run({QStringLiteral("call"), address, root, QStringLiteral("Swap"), QStringLiteral("a"), QStringLiteral("3")}).second,
              QStringLiteral("true\n'was a'\n6"));
    QString err;
    EXPECT_EQ(run({QStringLiteral("call"), address, root, QStringLiteral("Fail")}, &err).first, 1);
    EXPECT_TRUE(err.contains(u"1500: Object not found")) << qPrintable(err);
    EXPECT_EQ(run({QStringLiteral("call"), address, root, QStringLiteral("Swap"), QStringLiteral("a"), QStringLiteral("x")}, &err).first, 1);
    EXPECT_TRUE(err.contains(u"TypeMismatch")) << qPrintable(err);
    const QString md = run({QStringLiteral("interfaces"), address}).second;
    EXPECT_TRUE(md.contains(u"### org.marlo.Automation.CTestWidget")) << qPrintable(md);
    EXPECT_TRUE(md.contains(QString::fromUtf8("- `Swap(s, i)` → `b, s, i`"))) << qPrintable(md);
}

// The client library in process: members called by their name alone are looked up once per
// path, and what it learnt never outlives the object: a released path answers UnknownObject,
// and a member that is not there stays not there.
TEST(MarloClient, LooksMembersUpOnceAndNeverPastTheirObject) {
    static int argc = 1;
    static char name[] = "test_automation_dbus";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    marlo::dbus::CMarloClient client;
    QString error;
    ASSERT_TRUE(client.Start({QStringLiteral(MARLO_TEST_DBUS_SERVER), QStringLiteral("--folder"), dir.path()}, &error))
        << qPrintable(error);
    QVariantList out;
    ASSERT_TRUE(client.Call(QStringLiteral("/root"), QStringLiteral("Child"), {QStringLiteral("kid")}, &out, &error))
        << qPrintable(error);
    const QString child = out.value(0).value<QDBusObjectPath>().path();
    ASSERT_TRUE(child.startsWith(u"/obj/")) << qPrintable(child);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(client.CallWithTexts(child, QStringLiteral("SetName"), {QStringLiteral("kid %1").arg(round)}, &out, &error))
            << qPrintable(error);
        ASSERT_TRUE(client.Call(child, QStringLiteral("GetName"), {}, &out, &error)) << qPrintable(error);
        EXPECT_EQ(out.value(0).toString(), QStringLiteral("kid %1").arg(round));
        EXPECT_FALSE(client.Call(child, QStringLiteral("NoSuchMember"), {}, &out, &error));
        EXPECT_TRUE(error.startsWith(u"UnknownMethod")) << qPrintable(error);
    }
    ASSERT_TRUE(client.Call(child, QStringLiteral("org.marlo.Automation.Object.Release"), {}, &out, &error))
        << qPrintable(error);
    EXPECT_EQ(out.value(0).toUInt(), 0u);
    EXPECT_FALSE(client.Call(child, QStringLiteral("GetName"), {}, &out, &error));
    EXPECT_TRUE(error.contains(u"UnknownObject")) << qPrintable(error);
    EXPECT_FALSE(client.CallWithTexts(child, QStringLiteral("SetName"), {QStringLiteral("gone")}, &out, &error));
    EXPECT_TRUE(error.contains(u"UnknownObject")) << qPrintable(error);
    ASSERT_TRUE(client.Call(QStringLiteral("/root"), QStringLiteral("GetName"), {}, &out, &error)) << qPrintable(error);
}

} // namespace

namespace {

// The client library's values on the wire: what each argument type becomes in the engine comes
// back as the type QtDBus gives for it; a type it cannot send is refused and the connection goes on.
TEST(MarloClient, SendsAndReadsEveryValueType) {
    QTemporaryDir dir;
    marlo::dbus::CMarloClient client;
    QString error;
    ASSERT_TRUE(client.Start({QStringLiteral(MARLO_TEST_DBUS_SERVER), QStringLiteral("--folder"), dir.path()}, &error))
        << qPrintable(error);
    const QString echo = QStringLiteral("org.marlo.Automation.CTestWidget.Echo");
    auto v = [](const QVariant& x) { return QVariant::fromValue(QDBusVariant(x)); };
    struct Case {
        QVariant sent;
        QString text;   // the answer as CMarloClient::Text writes it
    } cases[] = {
        {v(5), QStringLiteral("<5>")},
        {v(QString::fromUtf8("é \U0001F600")), QString::fromUtf8("<'é \U0001F600'>")},
        {v(2.5), QStringLiteral("<2.5>")},
        {v(true), QStringLiteral("<true>")},
        {v(qlonglong(-1) << 40), QStringLiteral("<-1099511627776>")},
        {v(QVariant::fromValue(ushort(7))), QStringLiteral("<7>")},
        {v(QByteArray("\x00\x01z", 3)), QString()},   // compared as bytes below
        {v(QStringList{QStringLiteral("a"), QStringLiteral("b")}), QStringLiteral("<[<'a'>, <'b'>]>")},
        {v(QVariantList{1, QStringLiteral("x"), QVariantList{true}}), QStringLiteral("<[<1>, <'x'>, <[<true>]>]>")},
        {v(v(3)), QStringLiteral("<3>")},
        {v(QVariant::fromValue(QDBusObjectPath(QStringLiteral("/root")))), QStringLiteral("</root>")},
        {v(QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))), QStringLiteral("</>")},
        // Exact forms: a null string and a date stay what they are.
        {v(QVariant::fromValue(marlo::dbus::DBusStructure{{QVariant::fromValue(ushort(8)), v(QVariant::fromValue(uchar(0)))}})),
         QStringLiteral("<(8, <") + QChar(0) + QStringLiteral(">)>")},   // the payload byte 0 as a character
        {v(QVariant::fromValue(marlo::dbus::DBusStructure{{QVariant::fromValue(ushort(7)), v(40000.5)}})),
         QStringLiteral("<(7, <40000.5>)>")},
    };
    QVariantList out;
    for (const Case& c : cases) {
        ASSERT_TRUE(client.Call(QStringLiteral("/root"), echo, {c.sent}, &out, &error)) << qPrintable(error);
        ASSERT_EQ(out.size(), 1);
        if (c.sent.value<QDBusVariant>().variant().metaType().id() == QMetaType::QByteArray) {
            EXPECT_EQ(out[0].value<QDBusVariant>().variant().toByteArray(), QByteArray("\x00\x01z", 3));
            continue;
        }
        EXPECT_EQ(marlo::dbus::CMarloClient::Text(out[0]), c.text);
    }
    ASSERT_TRUE(client.Call(QStringLiteral("/root"), echo, {v(5)}, &out, &error));
    EXPECT_EQ(out[0].value<QDBusVariant>().variant().metaType().id(), QMetaType::Int);
    ASSERT_TRUE(client.Call(QStringLiteral("/root"), QStringLiteral("Matrix"), {2, 2}, &out, &error)) << qPrintable(error);
    EXPECT_EQ(marlo::dbus::CMarloClient::Text(out.value(0)),
              QStringLiteral("<[<[<'0,0'>, <'0,1'>]>, <[<'1,0'>, <'1,1'>]>]>"));
    ASSERT_TRUE(client.Call(QStringLiteral("/root"), QStringLiteral("Swap"), {QStringLiteral("a"), 21}, &out, &error));
    EXPECT_EQ(out, (QVariantList{true, QStringLiteral("was a"), 42}));
    // Refused before anything is sent; the connection serves the next call.
    EXPECT_FALSE(client.Call(QStringLiteral("/root"), echo, {QVariant::fromValue(QPointF(1, 2))}, &out, &error));
    EXPECT_TRUE(error.startsWith(u"TypeMismatch")) << qPrintable(error);
    QVariant deep = 1;   // deeper than D-Bus lets containers nest
    for (int i = 0; i < 40; ++i) deep = QVariantList{deep};
    EXPECT_FALSE(client.Call(QStringLiteral("/root"), echo, {v(deep)}, &out, &error));
    EXPECT_TRUE(error.startsWith(u"TypeMismatch")) << qPrintable(error);
    EXPECT_FALSE(client.Call(QStringLiteral("not a path"), echo, {v(1)}, &out, &error));
    ASSERT_TRUE(client.Call(QStringLiteral("/root"), QStringLiteral("GetCount"), {}, &out, &error)) << qPrintable(error);
}

// The engine's calls to the client (events for a sink it named) while a call of the client's
// runs are answered at once, as an object the client does not have: the engine drops the sink
// and the call ends without waiting for the sink's time-out (ten minutes here).
TEST(MarloClient, AnswersTheEnginesCallsWhileItWaits) {
    std::optional<Engine> engine(std::in_place, QStringList{QStringLiteral("--sink-timeout"), QStringLiteral("600000")});
    marlo::dbus::CMarloClient client;
    QString error;
    ASSERT_TRUE(client.Connect(engine->Address(), &error)) << qPrintable(error);
    QVariantList out;
    ASSERT_TRUE(client.Call(QStringLiteral("/root"), QStringLiteral("org.marlo.Automation.Object.Advise"),
                            {QString(), QVariant::fromValue(QDBusObjectPath(QStringLiteral("/sink")))}, &out, &error))
        << qPrintable(error);
    const QVariant cookie = out.value(0);
    auto printed = std::async(std::launch::async, [&] {
        QVariantList result;
        QString why;
        return client.Call(QStringLiteral("/root"), QStringLiteral("Print"), {3, 0}, &result, &why) ? result.value(0).toInt() : -1;
    });
    if (printed.wait_for(std::chrono::milliseconds(kHangGuardMs)) != std::future_status::ready) {
        engine.reset();   // ends the call that hangs
        ADD_FAILURE() << "the print waited for the client's answer";
    }
    EXPECT_EQ(printed.get(), 3);
    // The engine did call the sink, and dropped it for its answer.
    EXPECT_FALSE(client.Call(QStringLiteral("/root"), QStringLiteral("org.marlo.Automation.Object.Unadvise"), {cookie},
                             &out, &error));
    EXPECT_TRUE(error.contains(u"NoConnection")) << qPrintable(error);
}

} // namespace
