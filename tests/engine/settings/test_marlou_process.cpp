// The engine program end to end: started against a copy of the shipped product folder with
// a temporary registry, it registers itself, traces when asked, and on SIGTERM or SIGINT
// shuts down with exit code 0, leaving its settings files as they were but for puts.
#include "engine/settings/SettingsFixture.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

using namespace settings_test;

namespace {

#define CLSID_KEY "SOFTWARE\\CLASSES\\CLSID\\{ED975C6A-DED4-4557-9108-E9191D5E0C08}"
const char kProgIdValue[] = CLSID_KEY "\\PROGID/@";
const char kServerValue[] = CLSID_KEY "\\LOCALSERVER32/@";

struct Installation {
    QTemporaryDir dir;
    QString folder; // the product folder with the program in it
    QString userReg, machineReg;

    Installation() {
        folder = dir.path() + "/Marlo/";
        std::filesystem::copy(MARLO_SOURCE_DIR "/product", folder.toStdString(), std::filesystem::copy_options::recursive);
        std::filesystem::copy_file(MARLO_BINARY_DIR "/apps/marlou", (folder + "marlou").toStdString());
        userReg = dir.path() + "/user.reg.ini";
        machineReg = dir.path() + "/machine.reg.ini";
        writeFile(userReg, "[Software\\Vok.Applications\\Current Vare]\nProduct Path=sz:" + folder.toUtf8() + "\n");
    }

    void start(QProcess& p, const QStringList& args = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MARLO_REGISTRY_USER", userReg);
        env.insert("MARLO_REGISTRY_MACHINE", machineReg);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(folder + "marlou", args);
        ASSERT_TRUE(p.waitForStarted(10000));
    }

    QString traceFile(qint64 pid) const { return folder + QString::asprintf("DbgReport.(%llx).log", (long long)pid); }
};

QString utf16File(const QString& path) {
    const QByteArray b = readFile(path);
    if (!b.startsWith("\xFF\xFE"))
        return QString();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData() + 2), (b.size() - 2) / 2);
}

template <class F> bool waitFor(F ready, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!ready()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// The settings files whose content a run must keep.
std::map<QString, QByteArray> settingsFiles(const QString& folder) {
    std::map<QString, QByteArray> out;
    for (const char* f : {"Qn.ini", "Version.inf", "User.ini", "System/Users/USER.INI", "PRINTERS.INF",
                          "Devices/DEVICES.DEF", "Lfm/CUSTOM.LFM", "Tools/Converter/Filters.inf"})
        out[f] = readFile(folder + f);
    return out;
}

void stop(QProcess& p, int sig) {
    ::kill(pid_t(p.processId()), sig);
    ASSERT_TRUE(p.waitForFinished(15000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

} // namespace

TEST(MarlouProgram, StartsRegistersTracesAndShutsDownOnSigterm) {
    ASSERT_TRUE(QFile::exists(MARLO_BINARY_DIR "/apps/marlou")) << "build the marlou target first";
    Installation inst;
    // Tracing on, set as an administrator would.
    QByteArray qn = readFile(inst.folder + "Qn.ini");
    qn.replace("DbgReport=0", "DbgReport=1");
    writeFile(inst.folder + "Qn.ini", qn);
    const auto before = settingsFiles(inst.folder);

    QProcess p;
    inst.start(p);
    const QString trace = inst.traceFile(p.processId());
    ASSERT_TRUE(waitFor([&] { return utf16File(trace).contains("<< EXIT"); })) << trace.toStdString();

    auto reg = readIni(inst.machineReg);
    EXPECT_EQ(reg["SOFTWARE\\CLASSES\\MARLO.APPLICATION\\CLSID/@"], "sz:{ED975C6A-DED4-4557-9108-E9191D5E0C08}");
    EXPECT_EQ(reg[kProgIdValue], "sz:Marlo.Application");
    EXPECT_EQ(reg[kServerValue], "sz:" + (inst.folder + "marlou").toStdString());

    stop(p, SIGTERM);
    const QString log = utf16File(trace);
    for (const char* line : {"CMarloApp::ExitInstance 1", "CMarloApp::ExitInstance 2", "CMarloApp::ExitInstance 3"})
        EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_TRUE(log.split('\n')[0].contains(QString::number(QDate::currentDate().year()))) << "header line";

    // Only what was put reached the files: the measurement system that the locale gave the
    // unset label unit.
    auto after = settingsFiles(inst.folder);
    for (const auto& [name, text] : before)
        if (name != "System/Users/USER.INI") {
            EXPECT_EQ(after[name], text) << name.toStdString();
        }
    auto userBefore = readIni(inst.folder + "User.ini");
    auto userAfter = readIni(inst.folder + "System/Users/USER.INI");
    ASSERT_TRUE(userAfter.count("INITIALIZE/LabelUnit"));
    EXPECT_TRUE(userAfter["INITIALIZE/LabelUnit"] == "0" || userAfter["INITIALIZE/LabelUnit"] == "1");
    userAfter.erase("INITIALIZE/LabelUnit");
    EXPECT_EQ(userAfter, userBefore);
}

TEST(MarlouProgram, EveryStartRewritesItsRegistrationAndSigintStopsIt) {
    ASSERT_TRUE(QFile::exists(MARLO_BINARY_DIR "/apps/marlou")) << "build the marlou target first";
    Installation inst;
    for (const QStringList& args : {QStringList{}, QStringList{"/Unregister", "-Embedding"}}) {
        QFile::remove(inst.machineReg);
        QProcess p;
        inst.start(p, args);
        ASSERT_TRUE(waitFor([&] {
            return readIni(inst.machineReg)[kProgIdValue] == "sz:Marlo.Application";
        }));
        QThread::msleep(200);
        stop(p, SIGINT);
        EXPECT_FALSE(QFile::exists(inst.traceFile(p.processId()))) << "tracing is off by default";
    }
}

// What the program answers on its command line, before any start-up work.
TEST(MarlouProgram, CommandLineIsAnsweredOrRefused) {
    ASSERT_TRUE(QFile::exists(MARLO_BINARY_DIR "/apps/marlou")) << "build the marlou target first";
    Installation inst;
    struct Case {
        QStringList args;
        int exit;
        const char* out; // expected on standard output
        const char* err; // expected on standard error
    } cases[] = {
        {{"--help"}, 0, "Usage:", ""},
        {{"-h"}, 0, "/Embedding", ""},
        {{"--help-all"}, 0, "Usage:", ""},
        {{"--version"}, 0, "marlou " MARLO_TEST_VERSION, ""},
        {{"-v"}, 0, "marlou " MARLO_TEST_VERSION, ""},
        {{"--frobnicate"}, 2, "", "frobnicate"},
        {{"/Embedding", "label.lab"}, 2, "", "label.lab"},
    };
    for (const Case& c : cases) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MARLO_REGISTRY_USER", inst.userReg);
        env.insert("MARLO_REGISTRY_MACHINE", inst.machineReg);
        p.setProcessEnvironment(env);
        p.start(inst.folder + "marlou", c.args);
        ASSERT_TRUE(p.waitForFinished(30000)) << c.args.join(' ').toStdString();
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), c.exit) << c.args.join(' ').toStdString();
        EXPECT_TRUE(out.contains(c.out)) << out.toStdString();
        EXPECT_TRUE(err.contains(c.err)) << err.toStdString();
        EXPECT_FALSE(QFile::exists(inst.machineReg)) << "nothing registered for " << c.args.join(' ').toStdString();
    }
}

// A stop signal that arrives while the engine is still starting ends it through its
// shut-down steps, not by the signal's default action.
TEST(MarlouProgram, SigtermDuringStartUpShutsDownCleanly) {
    ASSERT_TRUE(QFile::exists(MARLO_BINARY_DIR "/apps/marlou")) << "build the marlou target first";
    Installation inst;
    // The signal goes as soon as the process catches SIGTERM (its caught-signal mask says so),
    // then later in start-up.
    auto catchesSigterm = [](qint64 pid) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly)) return false;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("SigCgt:")) return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1) != 0;
        return false;
    };
    for (int delayMs : {0, 20, 60}) {
        QProcess p;
        inst.start(p);
        ASSERT_TRUE(waitFor([&] { return catchesSigterm(p.processId()); }));
        QThread::msleep(delayMs);
        stop(p, SIGTERM);
    }
}
