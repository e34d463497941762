// A print to a real CUPS queue: a private cupsd on its own socket and folders, with a raw queue
// whose backend copies each job into a folder; a two-page job is printed and the PDF it
// received is checked with pdfinfo.
#include "platform/graphics/CDC.h"
#include "platform/graphics/Spooler.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

bool WriteFile(const QString& path, const QByteArray& text, QFile::Permissions perms = {})
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(text);
    f.close();
    return perms ? f.setPermissions(perms) : true;
}

class PrivateCupsd {
public:
    // Empty when the server runs; otherwise why it cannot.
    QString Start()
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
                                   "if [ -n \"$6\" ]; then cat \"$6\" > \"$out/job-$1.pdf\"; else cat > \"$out/job-$1.pdf\"; fi\n"
                                   "exit 0\n";
        if (!WriteFile(d + "/bin/backend/marlo", backend,
                       QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                           QFile::ReadOther | QFile::ExeOther))
            return "cannot write the backend";
        m_socket = d + "/cups.sock";
        WriteFile(d + "/cupsd.conf", QString("Listen %1\nLogLevel info\nWebInterface No\nBrowsing No\n"
                                             "DefaultAuthType None\n<Location />\nOrder allow,deny\nAllow all\n"
                                             "</Location>\n<Location /admin>\nOrder allow,deny\nAllow all\n</Location>\n")
                                         .arg(m_socket)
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
        QProcess admin;
        admin.start(lpadmin, {"-h", m_socket, "-p", "marlotest", "-E", "-v", "marlo:" + d + "/out", "-m", "raw"});
        admin.waitForFinished(30000);
        if (admin.exitCode() != 0)
            return "lpadmin failed: " + QString::fromUtf8(admin.readAllStandardError()) + Log();
        return QString();
    }
    ~PrivateCupsd()
    {
        if (m_server.state() == QProcess::Running) {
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

TEST(CupsQueue, TwoPageJobArrivesAsPdfAndRawJobsByteForByte)
{
    static int argc = 1;
    static char arg0[] = "test_graphics";
    static char* argv[] = {arg0, nullptr};
    if (!QCoreApplication::instance())
        new QGuiApplication(argc, argv);
    PrivateCupsd cups;
    const QString why = cups.Start();
    if (!why.isEmpty())
        GTEST_SKIP() << "private cupsd cannot run here: " << why.toStdString();
    marlo::gfx::SetPrintServer(CString(cups.Socket()));
    struct Restore {
        ~Restore() { marlo::gfx::SetPrintServer(CString()); }
    } restore;

    marlo::gfx::PrinterEntry entry;
    ASSERT_TRUE(marlo::gfx::FindPrinter(u"marlotest", &entry)) << cups.Log().toStdString();
    EXPECT_EQ(entry.kind, marlo::gfx::PrinterKind::Cups);

    CDC dc;
    ASSERT_TRUE(dc.CreatePrinterDC(u"marlotest", nullptr));
    DOCINFO info;
    info.lpszDocName = u"cups job";
    ASSERT_GT(dc.StartDoc(&info), 0);
    for (int page = 1; page <= 2; ++page) {
        ASSERT_GT(dc.StartPage(), 0);
        LOGFONTW lf{};
        lf.lfHeight = -80;
        const CString face(u"Liberation Sans");
        std::copy(face.GetString(), face.GetString() + face.GetLength(), lf.lfFaceName);
        dc.SelectFont(&lf);
        const CString text = CString::Formatted(u"Page %d", page);
        dc.TextOut(200, 200, text.GetString(), text.GetLength());
        dc.Rectangle(100, 100, 1000, 600);
        ASSERT_GT(dc.EndPage(), 0);
    }
    ASSERT_GT(dc.EndDoc(), 0) << cups.Log().toStdString();
    const int job = dc.GetLastJobId();
    EXPECT_GT(job, 0);

    const QString received = cups.Out() + QString("/job-%1.pdf").arg(job);
    for (int i = 0; i < 200 && !QFile::exists(received); ++i)
        QThread::msleep(50);
    QThread::msleep(200); // the backend may still be writing
    ASSERT_TRUE(QFile::exists(received)) << cups.Log().toStdString();
    QProcess pdfinfo;
    pdfinfo.start("pdfinfo", {received});
    ASSERT_TRUE(pdfinfo.waitForFinished());
    const QString text = QString::fromUtf8(pdfinfo.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QRegularExpression("Pages:\\s+2"))) << text.toStdString();
    EXPECT_TRUE(text.contains("cups job")) << text.toStdString();
    QProcess words;
    words.start("pdftotext", {received, "-"});
    ASSERT_TRUE(words.waitForFinished());
    const QString body = QString::fromUtf8(words.readAllStandardOutput());
    EXPECT_TRUE(body.contains("Page 1") && body.contains("Page 2")) << body.toStdString();

    // A raw job reaches the queue byte for byte.
    QByteArray raw("^XA^FO50,50^FDraw job^FS^XZ\r\n");
    raw.append(char(0));
    raw.append(char(0xFF));
    const int rawJob = marlo::gfx::SendRawJob(u"marlotest", raw.constData(), size_t(raw.size()), u"raw");
    ASSERT_GT(rawJob, 0) << cups.Log().toStdString();
    const QString rawFile = cups.Out() + QString("/job-%1.pdf").arg(rawJob);
    QByteArray got;
    for (int i = 0; i < 200 && got.size() < raw.size(); ++i) {
        QThread::msleep(50);
        QFile f(rawFile);
        if (f.open(QIODevice::ReadOnly))
            got = f.readAll();
    }
    EXPECT_EQ(got, raw);
    EXPECT_EQ(marlo::gfx::SendRawJob(marlo::gfx::kPdfPrinterName, "x", 1, u"raw"), 0); // not a queue
}

} // namespace
