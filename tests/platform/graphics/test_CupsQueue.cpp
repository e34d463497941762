// A print to a real CUPS queue: a private cupsd on its own socket and folders, with a raw queue
// whose backend copies each job into a folder; a two-page job is printed and the PDF it
// received is checked with pdfinfo.
#include "platform/graphics/CDC.h"
#include "platform/graphics/Spooler.h"
#include "platform/graphics/PrivateCupsd.h"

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

using marlo_test::PrivateCupsd;

TEST(CupsQueue, TwoPageJobArrivesAsPdfAndRawJobsByteForByte)
{
    // Static because QGuiApplication refers to argc and argv past the end of this test.
    static int argc = 1;
    static char arg0[] = "test_graphics";
    static char* argv[] = {arg0, nullptr};
    if (!QCoreApplication::instance())
        new QGuiApplication(argc, argv);
    PrivateCupsd cups;
    const QString why = cups.Start();
    // An empty string means the server started; otherwise the text is the reason, and the test is
    // skipped, not failed, where cupsd cannot run.
    if (!why.isEmpty())
        GTEST_SKIP() << "private cupsd cannot run here: " << why.toStdString();
    // Declared after cups, so it is destroyed before it, also when a failed ASSERT returns early.
    marlo_test::UsePrintServer server(cups.Socket());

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
        // The copy brings no terminating zero; the zeroed lf supplies it, as the name's 15
        // characters are fewer than the 32 that lfFaceName holds.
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
    // Waits at most 200 x 50 ms = 10 s; on a timeout the loop just ends and the ASSERT below
    // reports the server's log.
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
    // Appended singly, as building from the literal stops at the first zero. A zero would cut the
    // job short if it were handled as a C string, and 0xFF is never valid in UTF-8, so a text
    // conversion would change it.
    raw.append(char(0));
    raw.append(char(0xFF));
    const int rawJob = marlo::gfx::SendRawJob(u"marlotest", raw.constData(), size_t(raw.size()), u"raw");
    ASSERT_GT(rawJob, 0) << cups.Log().toStdString();
    const QString rawFile = cups.Out() + QString("/job-%1.pdf").arg(rawJob);
    QByteArray got;
    // Existence is not enough here: the file is read again until it is as long as the job, since
    // the backend may be caught in mid-write. If 10 s pass first, the comparison fails on the
    // bytes that did arrive.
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
