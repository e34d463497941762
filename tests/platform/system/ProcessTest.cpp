#include "platform/system/Module.h"
#include "platform/system/Process.h"
#include "platform/system/SysErrors.h"

#include "platform/system/TestUtil.h"

#include <QDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <thread>

using namespace testutil;

namespace {

TEST(ProcessTest, CommandLinesSplitAsWindowsProgramsDo) {
    struct Case {
        const char16_t* line;
        std::vector<const char16_t*> args;
    } cases[] = {
        {u"prog a  b", {u"prog", u"a", u"b"}},
        {u"\"C:\\Program Files\\x.exe\" \"two words\"", {u"C:\\Program Files\\x.exe", u"two words"}},
        {u"a\\\\b c\\d", {u"a\\\\b", u"c\\d"}},       // backslashes not before a quote stay
        {u"a\\\"b", {u"a\"b"}},                       // \" is a quote
        {u"\"a\\\\\" b", {u"a\\", u"b"}},             // \\" is a backslash, then the quote acts
        {u"\"say \"\"hi\"\"\"", {u"say \"hi\""}},      // "" inside quotes
        {u"\"\" x", {u"", u"x"}},
        {u"   ", {}},
        {u"cmd %POFNAME%;rm -rf x", {u"cmd", u"%POFNAME%;rm", u"-rf", u"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.line).toStdString());
        std::vector<CString> expected;
        for (const char16_t* a : c.args) expected.emplace_back(a);
        EXPECT_EQ(marlo::CommandLineToArgv(c.line), expected);
    }
}

TEST(ProcessTest, CreateProcessWaitAndExitCodes) {
    QTemporaryDir dir;
    const CString folder(dir.path());
    STARTUPINFO si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};

    // no shell: ";" and the rest stay one argument, so only one oddly named file appears
    char16_t cmd1[] = u"/usr/bin/touch \"a;touch b\"";
    ASSERT_TRUE(CreateProcess(nullptr, cmd1, nullptr, nullptr, FALSE, 0, nullptr, folder, &si, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), DWORD(WAIT_OBJECT_0));
    DWORD code = 99;
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(CloseHandle(pi.hProcess));
    EXPECT_FALSE(CloseHandle(pi.hThread));
    EXPECT_TRUE(QFile::exists(dir.path() + "/a;touch b"));
    EXPECT_FALSE(QFile::exists(dir.path() + "/b"));

    // a program path in Windows form, its exit status
    char16_t cmd2[] = u"\\bin\\sh -c \"exit 3\"";
    ASSERT_TRUE(CreateProcess(nullptr, cmd2, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), DWORD(WAIT_OBJECT_0));
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 3u);
    CloseHandle(pi.hProcess);

    // time-out, still running, then terminated with a code
    char16_t cmd3[] = u"sleep 30";
    ASSERT_TRUE(CreateProcess(nullptr, cmd3, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 100), DWORD(WAIT_TIMEOUT));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30)); // a hang guard
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, DWORD(STILL_ACTIVE));
    EXPECT_TRUE(TerminateProcess(pi.hProcess, 7));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), DWORD(WAIT_OBJECT_0));
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 7u);
    CloseHandle(pi.hProcess);

    // a program that does not exist is not started
    char16_t cmd4[] = u"/nonexistent/program arg";
    EXPECT_FALSE(CreateProcess(nullptr, cmd4, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(&si), 0), WAIT_FAILED);
}

TEST(ProcessTest, RunProcessKillsTheWholeGroupOnTimeOut) {
    QTemporaryDir dir;
    const QString pidFile = dir.path() + "/child.pid";
    auto r = marlo::RunProcess({CString(u"/bin/sh"), CString(u"-c"), CString(u"sleep 30 & echo $! > child.pid; wait")}, 300,
                               CString(dir.path()));
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    const pid_t child = pid_t(ReadBytes(pidFile).trimmed().toInt());
    ASSERT_GT(child, 0);
    bool gone = false;
    for (int i = 0; i < 3000 && !gone; ++i) { // up to 30 s
        // killed: gone, or a zombie waiting for whoever adopted it
        const QByteArray stat = ReadBytes(QStringLiteral("/proc/%1/stat").arg(child));
        gone = ::kill(child, 0) != 0 || stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the background child survived";

    r = marlo::RunProcess({CString(u"sh"), CString(u"-c"), CString(u"exit 5")}, 30000);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 5u);
    r = marlo::RunProcess({CString(u"no-such-program-here")}, 1000);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.error, DWORD(ERROR_FILE_NOT_FOUND));
}

// The processes whose process group or session is id, found through /proc.
std::vector<pid_t> ProcessesOf(pid_t group, pid_t session) {
    std::vector<pid_t> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number) continue;
        const QByteArray stat = ReadBytes(QStringLiteral("/proc/%1/stat").arg(pid));
        // "pid (name) state ppid pgrp session ...", the name may hold anything
        const QList<QByteArray> f = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 3 && ((group > 0 && f[2].toInt() == group) || (session > 0 && f[3].toInt() == session)))
            found.push_back(pid);
    }
    return found;
}

// A command that leaves a child running in the background, or one in a session of its own
// (setsid), leaves nothing behind: not when it ends by itself, not when its time runs out. What
// it started is gone when RunProcess returns, so that nothing holds the engine's output.
TEST(ProcessTest, RunProcessLeavesNoProcessOfTheCommandBehind) {
    struct Case {
        const char* name;
        const char16_t* script;
        DWORD timeoutMs;
        bool timesOut;
    } cases[] = {
        {"background child, command ends", u"sleep 611 & echo $! > child.pid; cut -d' ' -f5 /proc/$$/stat > group; exit 4", 30000, false},
        {"setsid child, command ends",
         u"setsid sh -c 'echo $$ > child.pid; sleep 612' & cut -d' ' -f5 /proc/$$/stat > group; while [ ! -s child.pid ]; do sleep 0.05; done; exit 4",
         30000, false},
        {"background child, time-out", u"sleep 613 & echo $! > child.pid; cut -d' ' -f5 /proc/$$/stat > group; sleep 614", 3000, true},
        {"setsid child, time-out",
         u"setsid sh -c 'echo $$ > child.pid; sleep 615' & cut -d' ' -f5 /proc/$$/stat > group; while [ ! -s child.pid ]; do sleep 0.05; done; sleep 616",
         3000, true},
        {"setsid child that double-forks, command ends",
         u"setsid sh -c '(sleep 617 & echo $! > child.pid) & wait' & cut -d' ' -f5 /proc/$$/stat > group; while [ ! -s child.pid ]; do sleep 0.05; done; exit 4",
         30000, false},
        // a signal the command sends its own process group ends neither the keeper's watch nor
        // the command's children
        {"command hangs up its group",
         u"trap '' HUP; sleep 618 & echo $! > child.pid; cut -d' ' -f5 /proc/$$/stat > group; kill -HUP 0; exit 4", 30000,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const auto start = std::chrono::steady_clock::now();
        const auto r = marlo::RunProcess({CString(u"/bin/sh"), CString(u"-c"), CString(c.script)}, c.timeoutMs,
                                         CString(dir.path()));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)); // a hang guard
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.timedOut, c.timesOut);
        if (!c.timesOut) {
            EXPECT_EQ(r.exitCode, 4u);
        }
        const pid_t child = pid_t(ReadBytes(dir.path() + "/child.pid").trimmed().toInt());
        const pid_t group = pid_t(ReadBytes(dir.path() + "/group").trimmed().toInt());
        ASSERT_GT(child, 0);
        ASSERT_GT(group, 0);
        EXPECT_NE(group, ::getpgrp());
        // Gone at once, not a zombie waiting for someone: nothing of the command's group or of
        // the child's session is left.
        EXPECT_NE(::kill(child, 0), 0) << "the child " << child << " survived";
        EXPECT_EQ(ProcessesOf(group, child), std::vector<pid_t>{});
        if (::kill(child, 0) == 0) ::kill(child, SIGKILL);
    }
}

TEST(ModuleTest, LoadLibraryGetProcAddressFreeLibrary) {
    HMODULE m = LoadLibrary(u"libm.so.6");
    ASSERT_NE(m, nullptr);
    auto cosine = marlo::GetProcAddressAs<double (*)(double)>(m, "cos");
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(GetProcAddress(m, "no_such_export"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(m, reinterpret_cast<LPCSTR>(1)), nullptr); // ordinals are not supported
    EXPECT_EQ(GetModuleHandle(u"libm.so.6"), m);
    // its file, in Windows form, loads the same library
    const CString file = marlo::ModuleFileName(m);
    EXPECT_TRUE(file.qstr().startsWith(u'\\')) << file;
    HMODULE again = LoadLibraryEx(file, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    EXPECT_EQ(again, m);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_TRUE(FreeLibrary(m));

    EXPECT_EQ(LoadLibrary(u"\\nowhere\\QnFormulu.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    EXPECT_FALSE(marlo::GetLastModuleError().IsEmpty());
    EXPECT_EQ(GetModuleHandle(u"kernel32.dll"), nullptr);
}

} // namespace
