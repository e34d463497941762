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
