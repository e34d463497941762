#include "platform/system/Process.h"

#include "platform/system/Paths.h"
#include "platform/system/SysErrors.h"

#include <QtCore/QFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace marlo {

namespace {

class ProcessObject : public KernelObject {
public:
    ProcessObject(pid_t pid) : m_pid(pid) {
#ifdef SYS_pidfd_open
        m_pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
#endif
    }
    ~ProcessObject() override {
        if (m_pidfd >= 0) ::close(m_pidfd);
        if (!Reap(false)) {
            // still running: reap it when it ends, so it never lingers as a zombie
            const pid_t pid = m_pid;
            std::thread([pid] {
                int status;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            }).detach();
        }
    }

    DWORD Wait(DWORD ms) override {
        if (Reap(false)) return WAIT_OBJECT_0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int left = -1;
            if (ms != INFINITE) {
                const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
                if (rest <= 0) return Reap(false) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
                left = int(std::min<long long>(rest, 1 << 30));
            }
            if (m_pidfd >= 0) {
                struct pollfd p = {m_pidfd, POLLIN, 0};
                int r = ::poll(&p, 1, left);
                if (r < 0 && errno != EINTR) return WAIT_FAILED;
            } else {
                ::usleep(2000); // no pidfd: look again shortly
            }
            if (Reap(false)) return WAIT_OBJECT_0;
        }
    }

    // Collects the exit status once the process ended; true when it has.
    bool Reap(bool block) {
        std::lock_guard<std::mutex> lock(m_mu);
        if (m_done) return true;
        int status = 0;
        pid_t r;
        while ((r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {}
        if (r == m_pid) {
            m_done = true;
            if (m_terminated)
                m_exit = m_terminateCode;
            else if (WIFEXITED(status))
                m_exit = DWORD(WEXITSTATUS(status));
            else if (WIFSIGNALED(status))
                m_exit = DWORD(128 + WTERMSIG(status));
            return true;
        }
        if (r < 0 && errno == ECHILD) { // reaped elsewhere: the status is lost
            m_done = true;
            return true;
        }
        return false;
    }

    DWORD ExitCode() {
        if (!Reap(false)) return STILL_ACTIVE;
        return m_exit;
    }

    bool Terminate(UINT code, bool group) {
        {
            std::lock_guard<std::mutex> lock(m_mu);
            if (m_done) return false;
            m_terminated = true;
            m_terminateCode = code;
        }
        return ::kill(group ? -m_pid : m_pid, SIGKILL) == 0;
    }

    pid_t Pid() const { return m_pid; }

private:
    std::mutex m_mu;
    pid_t m_pid;
    int m_pidfd = -1;
    bool m_done = false;
    bool m_terminated = false;
    DWORD m_exit = 0;
    UINT m_terminateCode = 0;
};

ProcessObject* AsProcess(HANDLE h) { return dynamic_cast<ProcessObject*>(KernelObject::FromHandle(h)); }

// The program to run: a path (either form) is converted, a bare name is left to PATH.
QByteArray ProgramPath(const CString& program) {
    const QString p = program.qstr();
    if (p.contains(u'\\') || p.contains(u'/')) return QFile::encodeName(NativePath(p));
    return QFile::encodeName(p);
}

ProcessObject* Spawn(const std::vector<CString>& argv, const CString& folder, char** env, bool ownGroup, DWORD* error) {
    if (argv.empty() || argv[0].IsEmpty()) {
        *error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    const QByteArray program = ProgramPath(argv[0]);
    if (program.isEmpty()) {
        *error = GetLastError();
        return nullptr;
    }
    std::vector<QByteArray> args;
    args.reserve(argv.size());
    for (const CString& a : argv) args.push_back(a.qstr().toLocal8Bit());
    std::vector<char*> cargs;
    for (QByteArray& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    QByteArray dir;
    if (!folder.IsEmpty()) {
        dir = QFile::encodeName(NativePath(folder));
        if (dir.isEmpty()) {
            posix_spawn_file_actions_destroy(&actions);
            *error = ERROR_DIRECTORY;
            return nullptr;
        }
        posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    if (ownGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    pid_t pid = 0;
    const int r = program.contains('/')
                      ? posix_spawn(&pid, program.constData(), &actions, &attr, cargs.data(), env ? env : environ)
                      : posix_spawnp(&pid, program.constData(), &actions, &attr, cargs.data(), env ? env : environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) {
        *error = r == ENOENT ? DWORD(ERROR_FILE_NOT_FOUND) : ErrnoToWinError(r);
        return nullptr;
    }
    *error = 0;
    return new ProcessObject(pid);
}

} // namespace

std::vector<CString> CommandLineToArgv(const CString& commandLine) {
    std::vector<CString> out;
    const QString s = commandLine.qstr();
    qsizetype i = 0;
    const qsizetype n = s.size();
    for (;;) {
        while (i < n && (s[i] == u' ' || s[i] == u'\t')) ++i;
        if (i >= n) break;
        QString arg;
        bool quoted = false;
        while (i < n && (quoted || (s[i] != u' ' && s[i] != u'\t'))) {
            if (s[i] == u'\\') {
                qsizetype slashes = 0;
                while (i < n && s[i] == u'\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && s[i] == u'"') {
                    arg += QString(slashes / 2, u'\\');
                    if (slashes % 2) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    arg += QString(slashes, u'\\');
                }
            } else if (s[i] == u'"') {
                if (quoted && i + 1 < n && s[i + 1] == u'"') { // "" inside quotes: one quote
                    arg += u'"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += s[i++];
            }
        }
        out.emplace_back(arg);
    }
    return out;
}

ProcessResult RunProcess(const std::vector<CString>& argv, DWORD timeoutMs, const CString& folder) {
    ProcessResult result;
    ProcessObject* p = Spawn(argv, folder, nullptr, true, &result.error);
    if (!p) return result;
    result.started = true;
    if (p->Wait(timeoutMs) == WAIT_TIMEOUT) {
        result.timedOut = true;
        p->Terminate(WAIT_TIMEOUT, true);
        p->Reap(true);
    }
    result.exitCode = p->ExitCode();
    delete p;
    return result;
}

} // namespace marlo

using namespace marlo;

BOOL CreateProcess(LPCTSTR applicationName, LPTSTR commandLine, void*, void*, BOOL, DWORD creationFlags,
                   LPVOID environment, LPCTSTR currentDirectory, LPSTARTUPINFO, LPPROCESS_INFORMATION pi) {
    std::vector<CString> argv = CommandLineToArgv(CString(commandLine));
    if (applicationName) {
        if (argv.empty())
            argv.emplace_back(applicationName);
        else
            argv[0] = CString(applicationName);
    }
    // the environment block, when given
    std::vector<QByteArray> envStrings;
    std::vector<char*> env;
    if (environment) {
        if (creationFlags & CREATE_UNICODE_ENVIRONMENT) {
            for (auto* p = static_cast<const char16_t*>(environment); *p; p += std::char_traits<char16_t>::length(p) + 1)
                envStrings.push_back(QString::fromUtf16(p).toLocal8Bit());
        } else {
            for (auto* p = static_cast<const char*>(environment); *p; p += strlen(p) + 1) envStrings.emplace_back(p);
        }
        for (QByteArray& e : envStrings) env.push_back(e.data());
        env.push_back(nullptr);
    }
    DWORD error = 0;
    ProcessObject* p = Spawn(argv, currentDirectory ? CString(currentDirectory) : CString(), environment ? env.data() : nullptr,
                             false, &error);
    if (!p) {
        SetLastError(error);
        return FALSE;
    }
    if (pi) {
        pi->hProcess = p->Handle();
        pi->hThread = nullptr;
        pi->dwProcessId = DWORD(p->Pid());
        pi->dwThreadId = 0;
    } else {
        delete p; // nobody can wait for it; it is reaped when it ends
    }
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    ProcessObject* p = AsProcess(process);
    if (!p || !exitCode) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = p->ExitCode();
    return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    ProcessObject* p = AsProcess(process);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!p->Terminate(exitCode, false)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

DWORD GetCurrentProcessId() { return DWORD(::getpid()); }

DWORD GetProcessId(HANDLE process) {
    ProcessObject* p = AsProcess(process);
    return p ? DWORD(p->Pid()) : 0;
}
