// The wizard program itself: its server switches, and a start by hand that registers the class
// and shows the wizard over the settings file the environment names.
#include "PlacewiseTest.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <gtest/gtest.h>

namespace {

// Until the automation transport exists, a server start says so and fails, with or without a
// display.
TEST(PlacewiseProgram, ServerSwitchesReportTheMissingTransport) {
    for (const char* sw : {"--automation", "/Embedding", "/Automation", "-embedding"}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(MARLO_PLACEWISE_PROGRAM), {QString::fromLatin1(sw)});
        ASSERT_TRUE(p.waitForFinished(30000)) << sw;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << sw;
        EXPECT_EQ(p.exitCode(), 3) << sw;
        EXPECT_TRUE(p.readAllStandardError().contains("automation transport is not available")) << sw;
    }
}

// Help, version and a wrong command line are answered on the terminal, with no display needed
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
        {{QStringLiteral("--bogus")}, 1, "bogus"},
        {{QStringLiteral("extra")}, 2, "extra"},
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
// environment names) and the program runs until it closes.
TEST(PlacewiseProgram, StartedByHandRegistersAndShowsTheWizard) {
    QTemporaryDir dir;
    const QString machine = dir.path() + QStringLiteral("/machine.reg.ini");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("MARLO_REGISTRY_USER"), dir.path() + QStringLiteral("/user.reg.ini"));
    env.insert(QStringLiteral("MARLO_REGISTRY_MACHINE"), machine);
    env.insert(QStringLiteral("MARLO_PLACEWISE_INI"), dir.path() + QStringLiteral("/Placewise.ini"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(MARLO_PLACEWISE_PROGRAM), QStringList());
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

} // namespace
