#include "platform/system/Process.h"

#include "platform/system/Paths.h"
#include "platform/system/SysErrors.h"

#include <QtCore/QFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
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

    // Asks a keeper (RunProcess) to end its command with everything the command started; the
    // keeper then ends itself.
    bool Stop(UINT code) {
        {
            std::lock_guard<std::mutex> lock(m_mu);
            if (m_done) return false;
            m_terminated = true;
            m_terminateCode = code;
        }
        return ::kill(m_pid, SIGTERM) == 0;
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

// ---- the keeper of a command run by RunProcess
//
// RunProcess does not start the command itself: it forks a keeper, a process of its own group
// that is the subreaper of everything below it (PR_SET_CHILD_SUBREAPER), so that whatever the
// command starts, also in the background or in a session of its own (setsid), stays below it
// and comes back to it when its parent ends. The keeper starts the command and waits; when the
// command ends, or the engine asks it to stop (SIGTERM, on time-out or when the engine goes),
// it kills every process below it until none is left, then ends with the command's exit code
// (128 + the signal for a command killed by a signal). Everything the keeper does after the
// fork is async-signal-safe: the engine may have other threads.

volatile sig_atomic_t g_keeperStop = 0;
volatile pid_t g_keeperChild = 0;

void KeeperOnStop(int) {
    g_keeperStop = 1;
    if (g_keeperChild > 0) ::kill(g_keeperChild, SIGKILL);
}

// Writes n in decimal at out (at least 12 bytes); the end of the digits.
char* PutNumber(char* out, long n) {
    char digits[24];
    int k = 0;
    do {
        digits[k++] = char('0' + n % 10);
        n /= 10;
    } while (n > 0 && k < 23);
    while (k > 0) *out++ = digits[--k];
    return out;
}

// Reads a small /proc file into buf (NUL-ended); its length, or -1.
long ReadSmall(const char* path, char* buf, size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t got = 0;
    while (got + 1 < size) {
        const ssize_t r = ::read(fd, buf + got, size - 1 - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += size_t(r);
    }
    ::close(fd);
    buf[got] = '\0';
    return long(got);
}

// Kills the keeper's own children; how many were found. From the kernel's list of children
// when it keeps one, else by the parent of every process in /proc.
int KillChildren(pid_t self) {
    char path[64] = "/proc/self/task/";
    char* end = PutNumber(path + 16, self);
    std::memcpy(end, "/children", 10);
    char list[8192];
    int found = 0;
    if (ReadSmall(path, list, sizeof list) >= 0) {
        long n = -1;
        for (const char* c = list;; ++c) {
            if (*c >= '0' && *c <= '9') {
                n = (n < 0 ? 0 : n * 10) + (*c - '0');
            } else {
                // The kernel ends every number with a space: a number the buffer's end cut off
                // (at the terminating NUL) is not a whole process number; the next round finds it.
                if (n > 0 && *c) {
                    ::kill(pid_t(n), SIGKILL);
                    ++found;
                }
                n = -1;
                if (!*c) break;
            }
        }
        if (found) return found;
    }
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return found;
    char entries[8192];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (got <= 0) break;
        for (long off = 0; off < got;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(entries + off);
            off += d->d_reclen;
            long pid = 0;
            const char* c = d->d_name;
            for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
            if (*c || pid <= 0 || pid == self) continue;
            char stat[64] = "/proc/";
            std::memcpy(PutNumber(stat + 6, pid), "/stat", 6);
            char text[1024];
            if (ReadSmall(stat, text, sizeof text) <= 0) continue;
            // "pid (name) state ppid ...": the name may hold anything, so look from its last ')'.
            const char* close = nullptr;
            for (const char* t = text; *t; ++t)
                if (*t == ')') close = t;
            if (!close || !close[1] || !close[2] || !close[3]) continue;
            long ppid = 0;
            for (c = close + 4; *c >= '0' && *c <= '9'; ++c) ppid = ppid * 10 + (*c - '0');
            if (ppid == self) {
                ::kill(pid_t(pid), SIGKILL);
                ++found;
            }
        }
    }
    ::close(dir);
    return found;
}

// Kills everything below the keeper, reaping as it goes, until nothing is left: a process
// killed hands its own children to the keeper, whose next round kills them.
void KillEverythingBelow(pid_t self) {
    for (;;) {
        int status;
        pid_t r;
        while ((r = ::waitpid(-1, &status, WNOHANG)) > 0) {}
        if (r < 0 && errno != EINTR) return; // no child left
        KillChildren(self);
        while ((r = ::waitpid(-1, &status, 0)) < 0 && errno == EINTR) {}
        if (r < 0) return;
    }
}

[[noreturn]] void RunKeeper(pid_t engine, const char* program, char* const* argv, const char* dir, int errorPipe) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    struct sigaction stop = {};
    stop.sa_handler = KeeperOnStop;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTERM, &stop, nullptr);
    // The command shares the keeper's process group: a signal it sends its group (kill -HUP 0)
    // must not end the keeper, or the command's children would outlive it. Only the engine's
    // SIGTERM stops a keeper; the command gets its signals' default handling back below.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTSTP, SIGTTIN, SIGTTOU,
                    SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR})
        ::sigaction(sig, &ignore, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::getppid() != engine) g_keeperStop = 1; // the engine went before the death signal was set
    const pid_t self = ::getpid();
    const pid_t child = g_keeperStop ? -1 : ::fork();
    if (child == 0) {
        // The command: default signal handling, nothing blocked, the engine's descriptors.
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
        int e = 0;
        if (dir && ::chdir(dir) != 0) {
            e = errno;
        } else {
            ::execv(program, argv);
            e = errno;
        }
        (void)!::write(errorPipe, &e, sizeof e);
        ::_exit(127);
    }
    if (child < 0) {
        const int e = g_keeperStop ? EINTR : errno;
        (void)!::write(errorPipe, &e, sizeof e);
        ::_exit(127);
    }
    g_keeperChild = child;
    if (g_keeperStop) ::kill(child, SIGKILL);
    ::close(errorPipe);
    int status = 0;
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(-1, &st, 0); // orphans handed over meanwhile are reaped too
        if (r == child) {
            status = st;
            break;
        }
        if (r < 0 && errno != EINTR) break;
    }
    g_keeperChild = 0;
    KillEverythingBelow(self);
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) ::_exit(128 + WTERMSIG(status));
    ::_exit(127);
}

// The file a program name stands for: a path as it is, a bare name looked up in PATH as
// posix_spawnp would. Empty when there is none.
QByteArray ResolveProgram(const QByteArray& program) {
    if (program.contains('/')) return program;
    QByteArray path = qgetenv("PATH");
    if (path.isEmpty()) path = "/usr/local/bin:/usr/bin:/bin";
    for (const QByteArray& folder : path.split(':')) {
        const QByteArray file = (folder.isEmpty() ? QByteArray(".") : folder) + '/' + program;
        struct stat st;
        if (::stat(file.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.constData(), X_OK) == 0)
            return file;
    }
    return QByteArray();
}

// Starts argv under a keeper; the keeper's process object (its exit code is the command's),
// or NULL with error set when the command cannot be started.
ProcessObject* SpawnKept(const std::vector<CString>& argv, const CString& folder, DWORD* error) {
    if (argv.empty() || argv[0].IsEmpty()) {
        *error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    const QByteArray program = ResolveProgram(ProgramPath(argv[0]));
    if (program.isEmpty()) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    std::vector<QByteArray> args;
    for (const CString& a : argv) args.push_back(a.qstr().toLocal8Bit());
    std::vector<char*> cargs;
    for (QByteArray& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    QByteArray dir;
    if (!folder.IsEmpty()) {
        dir = QFile::encodeName(NativePath(folder));
        if (dir.isEmpty()) {
            *error = ERROR_DIRECTORY;
            return nullptr;
        }
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        *error = ErrnoToWinError(errno);
        return nullptr;
    }
    const pid_t engine = ::getpid();
    const pid_t keeper = ::fork();
    if (keeper == 0) {
        ::close(pipeFds[0]);
        RunKeeper(engine, program.constData(), cargs.data(), dir.isEmpty() ? nullptr : dir.constData(), pipeFds[1]);
    }
    const int forkError = errno;
    ::close(pipeFds[1]);
    if (keeper < 0) {
        ::close(pipeFds[0]);
        *error = ErrnoToWinError(forkError);
        return nullptr;
    }
    // The pipe closes when the command's program has started; a number on it is why it did not.
    int e = 0;
    ssize_t got;
    while ((got = ::read(pipeFds[0], &e, sizeof e)) < 0 && errno == EINTR) {}
    ::close(pipeFds[0]);
    auto* p = new ProcessObject(keeper);
    if (got == ssize_t(sizeof e)) {
        p->Reap(true);
        delete p;
        *error = e == ENOENT ? DWORD(ERROR_FILE_NOT_FOUND) : e == ENOTDIR && !dir.isEmpty() ? DWORD(ERROR_DIRECTORY)
                                                                                           : ErrnoToWinError(e);
        return nullptr;
    }
    *error = 0;
    return p;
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
    ProcessObject* p = SpawnKept(argv, folder, &result.error);
    if (!p) return result;
    result.started = true;
    if (p->Wait(timeoutMs) == WAIT_TIMEOUT) {
        result.timedOut = true;
        p->Stop(WAIT_TIMEOUT);
        // The keeper ends once everything below it has gone; one that cannot (a process that
        // does not die) is killed with its group after a while.
        if (p->Wait(10000) == WAIT_TIMEOUT)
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
