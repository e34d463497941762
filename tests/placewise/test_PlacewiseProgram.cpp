// The wizard program itself: its server switches (driven by a designer over D-Bus), and a start by hand that registers the class
// and shows the wizard over the settings file the environment names.
#include "PlacewiseTest.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

constexpr int kHangGuardMs = 60000;

// A wizard server process (the program, or its stand-in with a scripted user), offscreen, with
// its private folder under a runtime folder of the test's.
class Server {
public:
    Server(const QString& program, const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("MARLO_REGISTRY_USER"), m_dir.path() + QStringLiteral("/user.reg.ini"));
        env.insert(QStringLiteral("MARLO_REGISTRY_MACHINE"), m_dir.path() + QStringLiteral("/machine.reg.ini"));
        // The access word the clients' Connect passes (placewise_client.py's WORD).
        const QString ini = m_dir.path() + QStringLiteral("/Placewise.ini");
        QFile file(ini);
        if (file.open(QIODevice::WriteOnly)) file.write("[Automation]\nAccessWord=Osprey-42\n");
        file.close();
        env.insert(QStringLiteral("MARLO_PLACEWISE_INI"), ini);
        m_process.setProcessEnvironment(env);
        m_process.start(program, args);
        while (m_process.state() != QProcess::NotRunning && !m_process.canReadLine())
            m_process.waitForReadyRead(kHangGuardMs);
        m_address = QString::fromUtf8(m_process.readLine()).trimmed();
    }
    ~Server() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kHangGuardMs);
        }
    }
    const QString& Address() const { return m_address; }
    QString RuntimeFolder() const { return m_dir.path(); }
    // The exit status once the process has ended (-1: still running after the guard).
    int Finish() {
        if (!m_process.waitForFinished(kHangGuardMs)) return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
    }
    QString Errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_address;
};

int RunClient(const QString& address, const QString& scenario, const QString& folder, QString* output) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(MARLO_SOURCE_DIR "/tests/placewise_dbus/placewise_client.py"), address, scenario, folder});
    if (!p.waitForFinished(kHangGuardMs)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    *output = QString::fromUtf8(p.readAll());
    return p.exitCode();
}

// Each server switch serves IPlacewise over D-Bus: the address comes first, on a socket in a
// new folder only the user can enter. Two designers share the one process, each with an object
// of its own; the one that hangs up with its wizard open has that wizard ended, and the server
// exits 0 once the last has gone.
TEST(PlacewiseProgram, ServerSwitchesServeEveryClientInOneProcess) {
    for (const char* sw : {"--automation", "/Embedding", "/Automation", "-embedding"}) {
        Server server(QStringLiteral(MARLO_PLACEWISE_PROGRAM), {QString::fromLatin1(sw)});
        ASSERT_TRUE(server.Address().startsWith(QStringLiteral("unix:path=") + server.RuntimeFolder() + u'/'))
            << sw << ": " << server.Address().toStdString() << server.Errors().toStdString();
        const QString socket = server.Address().section(u',', 0, 0).section(u'=', 1);
        struct stat folder {};
        ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(socket).path()).constData(), &folder), 0) << sw;
        EXPECT_EQ(folder.st_mode & 0777, 0700u) << sw;
        QString out;
        EXPECT_EQ(RunClient(server.Address(), QStringLiteral("two_clients"), QString(), &out), 0)
            << sw << ": " << out.toStdString();
        EXPECT_EQ(server.Finish(), 0) << sw << ": " << server.Errors().toStdString();
        EXPECT_FALSE(QFile::exists(socket)) << sw;
    }
}

// Connect over D-Bus runs the wizard over the designer's own objects: the answers are read from
// its host and, at Finish, put back into it; Cancel and a missing host put nothing.
TEST(PlacewiseProgram, ConnectRunsTheWizardOverADesignerOnTheBus) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("settings")) && QDir(dir.path()).mkpath(QStringLiteral("shared")));
    Server server(QStringLiteral(MARLO_PLACEWISE_SERVER), {QStringLiteral("--wizard"), QStringLiteral("finish,cancel,cancel")});
    ASSERT_FALSE(server.Address().isEmpty()) << server.Errors().toStdString();
    QString out;
    EXPECT_EQ(RunClient(server.Address(), QStringLiteral("connect"), dir.path(), &out), 0) << out.toStdString();
    EXPECT_EQ(server.Finish(), 0);
    EXPECT_EQ(server.Errors().count(QStringLiteral("wizard: ")), 3) << server.Errors().toStdString();
}

// A designer that asks for the icon again and again costs the server next to nothing: icons of
// one size share their pixels, and a client's handles go when it hangs up.
TEST(PlacewiseProgram, IconsCostTheServerNextToNothing) {
    Server server(QStringLiteral(MARLO_PLACEWISE_PROGRAM), {QStringLiteral("--automation")});
    ASSERT_FALSE(server.Address().isEmpty()) << server.Errors().toStdString();
    QString out;
    EXPECT_EQ(RunClient(server.Address(), QStringLiteral("icons"), QString(), &out), 0) << out.toStdString();
    EXPECT_EQ(server.Finish(), 0) << server.Errors().toStdString();
}

// A designer that hangs up in the middle of a Connect leaves no wizard and no box behind: before
// its host has answered the wizard's first question, with a second wizard open over the first,
// while Finish puts the answers into it, or after it let go of the object whose wizard is open.
// The server ends once it has gone.
TEST(PlacewiseProgram, ServerEndsWhenADesignerHangsUpMidConnect) {
    QTemporaryDir dir;
    const struct {
        const char* scenario;
        QString program;
        QStringList args;
    } cases[] = {
        {"hang_up_mid_connect", QStringLiteral(MARLO_PLACEWISE_PROGRAM), {QStringLiteral("--automation")}},
        {"hang_up_nested_connects", QStringLiteral(MARLO_PLACEWISE_PROGRAM), {QStringLiteral("--automation")}},
        {"hang_up_mid_finish", QStringLiteral(MARLO_PLACEWISE_SERVER), {QStringLiteral("--wizard"), QStringLiteral("finish")}},
        {"release_root_mid_connect", QStringLiteral(MARLO_PLACEWISE_PROGRAM), {QStringLiteral("--automation")}},
    };
    for (const auto& c : cases) {
        Server server(c.program, c.args);
        ASSERT_FALSE(server.Address().isEmpty()) << c.scenario << ": " << server.Errors().toStdString();
        QString out;
        EXPECT_EQ(RunClient(server.Address(), QString::fromLatin1(c.scenario), dir.path(), &out), 0)
            << c.scenario << ": " << out.toStdString();
        EXPECT_EQ(server.Finish(), 0) << c.scenario << ": " << server.Errors().toStdString();
    }
}

// Help, version and --ini without its file are answered on the terminal, with no display needed
// (an administrator over ssh asks for --help first).
TEST(PlacewiseProgram, CommandLineAnsweredWithoutADisplay) {
    const struct {
        QStringList args;
        int exitCode;
        const char* says;
    } cases[] = {
        {{QStringLiteral("--help")}, 0, "MARLO_PLACEWISE_INI"},
        {{QStringLiteral("--version")}, 0, "placewise"},
        {{QStringLiteral("--ini")}, 1, "--ini"},
    };
    for (const auto& c : cases) {
        const std::string name = c.args.join(u' ').toStdString();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* var : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(QString::fromLatin1(var));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(MARLO_PLACEWISE_PROGRAM), c.args);
        ASSERT_TRUE(p.waitForFinished(30000)) << name;
        const QByteArray out = p.readAll();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << name << ": " << out.toStdString();
        EXPECT_EQ(p.exitCode(), c.exitCode) << name << ": " << out.toStdString();
        EXPECT_TRUE(out.contains(c.says)) << name << ": " << out.toStdString();
    }
}

// Started by hand: the class registration is written, the wizard opens (over the file the
// environment names) and the program runs until it closes. Any argument but the server
// switches and the program's own options starts it the same way.
TEST(PlacewiseProgram, StartedByHandRegistersAndShowsTheWizard) {
  for (const QStringList& args : {QStringList(), QStringList{QStringLiteral("/Register")}, QStringList{QStringLiteral("foo")},
                                  QStringList{QStringLiteral("--bogus"), QStringLiteral("-x")}}) {
    SCOPED_TRACE(args.join(u' ').toStdString());
    QTemporaryDir dir;
    const QString machine = dir.path() + QStringLiteral("/machine.reg.ini");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("MARLO_REGISTRY_USER"), dir.path() + QStringLiteral("/user.reg.ini"));
    env.insert(QStringLiteral("MARLO_REGISTRY_MACHINE"), machine);
    env.insert(QStringLiteral("MARLO_PLACEWISE_INI"), dir.path() + QStringLiteral("/Placewise.ini"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(MARLO_PLACEWISE_PROGRAM), args);
    ASSERT_TRUE(p.waitForStarted(30000));
    QDeadlineTimer deadline(30000);
    while (!pwtest::ReadText(machine).contains(QStringLiteral("VokPlacewise.Application")) && !deadline.hasExpired() &&
           p.state() == QProcess::Running)
        QThread::msleep(20);
    EXPECT_TRUE(pwtest::ReadText(machine).contains(QStringLiteral("VokPlacewise.Application")));
    // Still running: the wizard is open and waits for its user.
    EXPECT_FALSE(p.waitForFinished(300));
    p.kill();
    p.waitForFinished(30000);
  }
}

} // namespace
