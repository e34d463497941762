// A private print server for tests: cupsd on its own socket, with its own configuration, spool,
// state and log folders, and a capture backend ("marlo:<folder>") that copies every job it gets
// into a folder ("marlo:<anything>.fail": fails every job, out of labels). Queues are added
// raw or with a PPD text; CUPS's client programs can be run
// against it (ipptool, lpoptions, cupsdisable) to compare what they see with what the engine sees.
#pragma once

#include "platform/graphics/Spooler.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/stat.h>

namespace marlo_test {

inline bool WriteFile(const QString& path, const QByteArray& text, QFile::Permissions perms = {})
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(text);
    f.close();
    return perms ? f.setPermissions(perms) : true;
}

// Points the engine at a print server (none: the default one stays) for the life of the object;
// the default server after.
class UsePrintServer {
public:
    explicit UsePrintServer(const QString& socket = QString())
    {
        if (!socket.isEmpty())
            marlo::gfx::SetPrintServer(CString(socket));
    }
    ~UsePrintServer() { marlo::gfx::SetPrintServer(CString()); }
    UsePrintServer(const UsePrintServer&) = delete;
    UsePrintServer& operator=(const UsePrintServer&) = delete;
};

class PrivateCupsd {
public:
    // Empty when the server runs; otherwise why it cannot. conf: more lines of cupsd.conf.
    QString Start(const QString& conf = QString())
    {
        const QString cupsd = QStandardPaths::findExecutable("cupsd", {"/usr/sbin", "/sbin"});
        const QString lpadmin = QStandardPaths::findExecutable("lpadmin", {"/usr/sbin", "/usr/bin"});
        if (cupsd.isEmpty() || lpadmin.isEmpty())
            return "cupsd or lpadmin not installed";
        if (!QDir("/usr/lib/cups/filter").exists())
            return "no CUPS filter folder";
        if (!m_dir.isValid())
            return "no temporary folder";
        // cupsd runs its backend as the user "lp": every folder on the way must be open to it.
        const QString d = m_dir.path();
        ::chmod(QFile::encodeName(d).constData(), 0755);
        for (const char* sub : {"root", "bin", "bin/backend", "cache", "state", "spool", "tmp", "log", "out"})
            QDir(d).mkpath(sub);
        ::chmod(QFile::encodeName(d + "/out").constData(), 0777);
        ::chmod(QFile::encodeName(d + "/spool").constData(), 0710);
        ::chmod(QFile::encodeName(d + "/tmp").constData(), 01777);
        for (const char* link : {"filter", "daemon", "cgi-bin", "notifier", "monitor", "driver"})
            QFile::link(QString("/usr/lib/cups/") + link, d + "/bin/" + link);
        const QByteArray backend = "#!/bin/sh\n"
                                   "if [ $# -eq 0 ]; then echo 'direct marlo \"Unknown\" \"Marlo test\"'; exit 0; fi\n"
                                   "out=\"${DEVICE_URI#marlo:}\"\n"
                                   // A device ending in ".fail" is a printer that fails every job.
                                   "case \"$out\" in *.fail) echo 'ERROR: the printer is out of labels' >&2; exit 1;; esac\n"
                                   "if [ -n \"$6\" ]; then cat \"$6\" > \"$out/job-$1.pdf\"; else cat > \"$out/job-$1.pdf\"; fi\n"
                                   "exit 0\n";
        if (!WriteFile(d + "/bin/backend/marlo", backend,
                       QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                           QFile::ReadOther | QFile::ExeOther))
            return "cannot write the backend";
        m_socket = d + "/cups.sock";
        WriteFile(d + "/cupsd.conf", QString("Listen %1\nLogLevel info\nWebInterface No\nBrowsing No\n"
                                             "DefaultAuthType None\n<Location />\nOrder allow,deny\nAllow all\n"
                                             "</Location>\n<Location /admin>\nOrder allow,deny\nAllow all\n</Location>\n%2")
                                         .arg(m_socket, conf)
                                         .toUtf8());
        WriteFile(d + "/cups-files.conf",
                  QString("ServerRoot %1/root\nServerBin %1/bin\nDataDir /usr/share/cups\nCacheDir %1/cache\n"
                          "StateDir %1/state\nRequestRoot %1/spool\nTempDir %1/tmp\nErrorLog %1/log/error_log\n"
                          "AccessLog %1/log/access_log\nPageLog %1/log/page_log\n"
                          "User lp\nGroup lp\nSystemGroup root\nFileDevice Yes\n")
                      .arg(d)
                      .toUtf8());
        m_server.setProgram(cupsd);
        m_server.setArguments({"-f", "-c", d + "/cupsd.conf", "-s", d + "/cups-files.conf"});
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start();
        if (!m_server.waitForStarted(30000))
            return "cupsd did not start";
        for (int i = 0; i < 600 && !QFile::exists(m_socket); ++i) { // up to 30 s
            if (m_server.state() != QProcess::Running)
                return "cupsd stopped: " + QString::fromUtf8(m_server.readAll()) + Log();
            QThread::msleep(50);
        }
        if (!QFile::exists(m_socket))
            return "cupsd opened no socket: " + QString::fromUtf8(m_server.readAll()) + Log();
        return AddQueue("marlotest");
    }
    // A queue whose device is the capture backend: raw without a PPD, else with that PPD text.
    // Empty when it was made; otherwise why not.
    QString AddQueue(const QString& name, const QByteArray& ppd = QByteArray())
    {
        QStringList args{"-h", m_socket, "-p", name, "-E", "-v", "marlo:" + Out()};
        if (ppd.isEmpty()) {
            args << "-m" << "raw";
        } else {
            const QString file = m_dir.path() + "/" + name + ".ppd";
            if (!WriteFile(file, ppd))
                return "cannot write the PPD";
            args << "-P" << file;
        }
        int code = 0;
        const QString out = Run("lpadmin", args, &code);
        return code == 0 ? QString() : "lpadmin failed: " + out + Log();
    }
    // Runs a CUPS client program against this server; its output (standard and error).
    QString Run(const QString& program, const QStringList& args, int* exitCode = nullptr) const
    {
        const QString path = QStandardPaths::findExecutable(program, {"/usr/sbin", "/usr/bin", "/sbin"});
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CUPS_SERVER", m_socket);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(path.isEmpty() ? program : path, args);
        const bool done = p.waitForFinished(30000);
        if (exitCode)
            *exitCode = done && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return QString::fromUtf8(p.readAll());
    }
    // Stops the server process without ending it (it keeps its socket and answers nothing), and
    // lets it go on again.
    void Freeze() { ::kill(pid_t(m_server.processId()), SIGSTOP); }
    void Thaw() { ::kill(pid_t(m_server.processId()), SIGCONT); }
    ~PrivateCupsd()
    {
        if (m_server.state() == QProcess::Running) {
            Thaw();
            m_server.terminate();
            if (!m_server.waitForFinished(5000))
                m_server.kill();
            m_server.waitForFinished(2000);
        }
    }
    QString Log() const
    {
        QFile f(m_dir.path() + "/log/error_log");
        return f.open(QIODevice::ReadOnly) ? "\n" + QString::fromUtf8(f.readAll()) : QString();
    }
    QString Socket() const { return m_socket; }
    QString Out() const { return m_dir.path() + "/out"; }

private:
    QTemporaryDir m_dir{QDir::tempPath() + "/marlo-cups-XXXXXX"};
    QProcess m_server;
    QString m_socket;
};

} // namespace marlo_test
