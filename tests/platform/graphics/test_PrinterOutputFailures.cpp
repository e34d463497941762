// Printer output under hostile conditions: a disk that fills up while the document is written,
// document names that do not fit a file name, and device modes with a larger standard part.
#include "GuiApp.h"
#include "platform/graphics/CBitmapImage.h"
#include "platform/graphics/CDC.h"
#include "platform/graphics/Spooler.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

using graphicstest::EnsureApp;

// Limits the size of every file this process writes while it lives; writes beyond it fail
// with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = m_old;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// A page heavy enough to pass a few kilobytes in any output format.
void DrawBusyPage(CDC& dc)
{
    LOGFONTW lf{};
    lf.lfHeight = -40;
    const char16_t face[] = u"Liberation Sans";
    for (int i = 0; face[i]; ++i)
        lf.lfFaceName[i] = face[i];
    dc.SelectFont(&lf);
    for (int row = 0; row < 40; ++row) {
        const CString s = CString::FromUtf8(("Line of label text number " + std::to_string(row)).c_str());
        dc.TextOut(20, 20 + row * 50, s.GetString(), s.GetLength());
    }
    LOGBRUSH black{BS_SOLID, RGB(0, 0, 0), 0};
    dc.SelectBrush(&black);
    for (int i = 0; i < 200; ++i)
        dc.Ellipse(700 + (i % 20) * 30, 20 + (i / 20) * 30, 720 + (i % 20) * 30, 40 + (i / 20) * 30);
}

class PrinterOutputFailures : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        ASSERT_TRUE(dir.isValid());
    }
    QStringList Files() const { return QDir(dir.path()).entryList(QDir::Files); }
    QTemporaryDir dir;
};

// Prints a document of busy pages on a printer while files are limited to 4 KB; the result of
// its end.
int PrintOnFullDisk(const CString& printer, const QString& output, int pages)
{
    CDC dc;
    EXPECT_TRUE(dc.CreatePrinterDC(printer, nullptr));
    const std::u16string out = output.toStdU16String();
    DOCINFO info;
    info.lpszDocName = u"full";
    info.lpszOutput = out.c_str();
    FileSizeLimit limit(4096);
    if (dc.StartDoc(&info) <= 0)
        return 0;
    for (int page = 0; page < pages; ++page) {
        if (dc.StartPage() <= 0)
            break;
        DrawBusyPage(dc);
        dc.EndPage();
    }
    return dc.EndDoc();
}

// A disk that fills up while a PDF is written must fail the document and leave no file behind,
// neither a truncated PDF under the asked name nor its partial file.
TEST_F(PrinterOutputFailures, FullDiskFailsThePdfAndLeavesNoFile)
{
    EXPECT_EQ(PrintOnFullDisk(marlo::gfx::kPdfPrinterName, dir.path() + "/full.pdf", 3), SP_ERROR);
    EXPECT_TRUE(Files().isEmpty()) << Files().join(u',').toStdString();
}

// The last page of a PNG document is written when the document ends, the others while the
// next page is drawn: a full disk fails the document either way.
TEST_F(PrinterOutputFailures, FullDiskFailsThePngPagesAndLeavesNoFile)
{
    for (const int pages : {1, 2, 3}) {
        EXPECT_EQ(PrintOnFullDisk(marlo::gfx::kPngPrinterName, dir.path() + "/full", pages), SP_ERROR) << pages;
        EXPECT_TRUE(Files().isEmpty()) << pages << ": " << Files().join(u',').toStdString();
    }
}

// The output folder of a PNG document is replaced by an empty one after its first page was
// written: the document lost that page and fails, and the pages written into the new folder
// go too, so that no part of it passes for the whole.
TEST_F(PrinterOutputFailures, PngPagesThatWentAwayFailTheDocument)
{
    const QString out = dir.path() + "/out";
    QDir().mkpath(out);
    CDC dc;
    ASSERT_TRUE(dc.CreatePrinterDC(marlo::gfx::kPngPrinterName, nullptr));
    const std::u16string base = (out + "/label").toStdU16String();
    DOCINFO info;
    info.lpszDocName = u"label";
    info.lpszOutput = base.c_str();
    ASSERT_GT(dc.StartDoc(&info), 0);
    for (int page = 1; page <= 3; ++page) {
        ASSERT_GT(dc.StartPage(), 0);
        if (page == 2) {
            // the first page is written while the second is drawn
            for (int i = 0; i < 600 && !QFile::exists(out + "/label-0001.png"); ++i)
                QThread::msleep(50);
            ASSERT_TRUE(QFile::exists(out + "/label-0001.png"));
            QDir(out).removeRecursively();
            QDir().mkpath(out);
        }
        DrawBusyPage(dc);
        ASSERT_GT(dc.EndPage(), 0);
    }
    EXPECT_EQ(dc.EndDoc(), SP_ERROR);
    EXPECT_TRUE(QDir(out).entryList(QDir::Files).isEmpty()) << QDir(out).entryList(QDir::Files).join(u',').toStdString();
}

// A run that prints no page (an empty merge: the document is abandoned, or ended without a
// page) fails and leaves no file under its name: the file of an older run of that name goes, as
// do the PNG pages of one.
TEST_F(PrinterOutputFailures, ARunWithoutAPageLeavesNoOlderFile)
{
    for (const bool abandoned : {true, false}) {
        for (const CString& printer : {marlo::gfx::kPdfPrinterName, marlo::gfx::kPngPrinterName}) {
            SCOPED_TRACE(printer.ToUtf8() + (abandoned ? " abandoned" : " ended"));
            const bool png = printer == marlo::gfx::kPngPrinterName;
            const QString base = dir.path() + "/labels";
            const QStringList older = png ? QStringList{base + "-0001.png", base + "-0002.png"} : QStringList{base + ".pdf"};
            for (const QString& f : older) {
                QFile file(f);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("an older run's output");
            }
            CDC dc;
            ASSERT_TRUE(dc.CreatePrinterDC(printer, nullptr));
            const std::u16string out = (png ? base : base + ".pdf").toStdU16String();
            DOCINFO info;
            info.lpszDocName = u"labels";
            info.lpszOutput = out.c_str();
            ASSERT_GT(dc.StartDoc(&info), 0);
            if (abandoned)
                EXPECT_EQ(dc.AbortDoc(), 1);
            else
                EXPECT_EQ(dc.EndDoc(), SP_ERROR);
            for (const QString& f : older)
                EXPECT_FALSE(QFile::exists(f)) << f.toStdString();
            EXPECT_TRUE(Files().isEmpty()) << Files().join(u',').toStdString();
        }
    }
}

// A PDF is written only to a file: a device at the output's path (even one that would take the
// document, like /dev/null) fails the document with a clear reason and is left as it is; no file
// appears beside it.
TEST_F(PrinterOutputFailures, APdfIsNeverWrittenIntoOrOverADevice)
{
    for (unsigned minor : {3u, 7u}) { // of the memory devices: 3 null, 7 full
        SCOPED_TRACE(minor);
        const QString device = dir.path() + "/device";
        // A node of the test's own (the system's /dev nodes are never put at risk).
        if (mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, minor)) != 0)
            GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
        CDC dc;
        ASSERT_TRUE(dc.CreatePrinterDC(marlo::gfx::kPdfPrinterName, nullptr));
        const std::u16string out = device.toStdU16String();
        DOCINFO info;
        info.lpszDocName = u"device";
        info.lpszOutput = out.c_str();
        bool printed = dc.StartDoc(&info) > 0 && dc.StartPage() > 0;
        if (printed) {
            DrawBusyPage(dc);
            printed = dc.EndPage() > 0 && dc.EndDoc() > 0;
        } else {
            dc.AbortDoc();
        }
        EXPECT_FALSE(printed);
        EXPECT_TRUE(marlo::gfx::LastSpoolerError().qstr().contains(QStringLiteral("not a regular file")))
            << marlo::gfx::LastSpoolerError().qstr().toStdString();
        struct stat st {};
        ASSERT_EQ(lstat(QFile::encodeName(device).constData(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
        const QStringList all = QDir(dir.path()).entryList(QDir::Files | QDir::System);
        EXPECT_EQ(all, QStringList{QStringLiteral("device")}) << all.join(u',').toStdString();
        QFile::remove(device);
    }
}

// A document name becomes the file name in the output folder: a long name in a script of
// three UTF-8 bytes a character must still give a name the file system takes, and names with
// folder parts or shell characters stay inside the folder.
TEST_F(PrinterOutputFailures, DocumentNamesGiveFilesInsideTheOutputFolder)
{
    qputenv("MARLO_PRINT_OUTPUT", dir.path().toUtf8());
    const std::u16string longName(180, u'\u6F22');
    const std::u16string names[] = {longName, u"../../escape", u"a/b\\c:d", u"$(touch x); `id` | & > y", u"...."};
    for (const std::u16string& name : names) {
        CDC dc;
        ASSERT_TRUE(dc.CreatePrinterDC(marlo::gfx::kPdfPrinterName, nullptr));
        DOCINFO info;
        info.lpszDocName = name.c_str();
        ASSERT_GT(dc.StartDoc(&info), 0);
        ASSERT_GT(dc.StartPage(), 0);
        DrawBusyPage(dc);
        ASSERT_GT(dc.EndPage(), 0);
        EXPECT_GT(dc.EndDoc(), 0) << QString::fromStdU16String(name).toStdString();
        const QString written = dc.GetLastOutput().qstr();
        EXPECT_TRUE(QFileInfo::exists(written)) << written.toStdString();
        EXPECT_EQ(QFileInfo(written).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    }
    EXPECT_EQ(Files().size(), 5) << Files().join(u',').toStdString();
    qunsetenv("MARLO_PRINT_OUTPUT");
}

// A block whose standard part is larger than the one known here (a newer layout) keeps its
// unknown fields and its private bytes where its own size says they are.
TEST(DevModeCopy, LargerStandardPartKeepsUnknownFieldsAndPrivateBytes)
{
    EnsureApp();
    HANDLE h = marlo::gfx::OpenPrinter(marlo::gfx::kPdfPrinterName);
    ASSERT_TRUE(h);
    constexpr WORD kSize = sizeof(DEVMODEA) + 8, kExtra = 6;
    std::vector<BYTE> block(kSize + kExtra, 0);
    DEVMODEA* dm = reinterpret_cast<DEVMODEA*>(block.data());
    marlo::gfx::DocumentProperties(h, dm, nullptr, DM_OUT_BUFFER);
    dm->dmSize = kSize;
    dm->dmDriverExtra = kExtra;
    for (size_t i = sizeof(DEVMODEA); i < block.size(); ++i)
        block[i] = BYTE(0x50 + i);
    const std::vector<BYTE> tail(block.begin() + sizeof(DEVMODEA), block.end());
    dm->dmCopies = 3;
    dm->dmFields = DM_COPIES;
    EXPECT_EQ(marlo::gfx::DocumentProperties(h, dm, dm, DM_IN_BUFFER | DM_OUT_BUFFER), 1);
    EXPECT_EQ(dm->dmCopies, 3);
    EXPECT_EQ(dm->dmSize, kSize);
    EXPECT_EQ(dm->dmDriverExtra, kExtra);
    EXPECT_EQ(std::vector<BYTE>(block.begin() + sizeof(DEVMODEA), block.end()), tail);
    marlo::gfx::ClosePrinter(h);
}

// An older, shorter standard part merged in place: no field is written past it and its private
// bytes stay where its size says they are.
TEST(DevModeCopy, ShorterStandardPartMergedInPlaceKeepsPrivateBytes)
{
    EnsureApp();
    HANDLE h = marlo::gfx::OpenPrinter(marlo::gfx::kPdfPrinterName);
    ASSERT_TRUE(h);
    constexpr WORD kSize = 60, kExtra = 8;
    std::vector<BYTE> block(sizeof(DEVMODEA) + 16, 0xEE); // room to spare: the block is 68 bytes
    DEVMODEA* dm = reinterpret_cast<DEVMODEA*>(block.data());
    std::memset(dm, 0, kSize);
    dm->dmSpecVersion = 0x0300;
    dm->dmSize = kSize;
    dm->dmDriverExtra = kExtra;
    dm->dmFields = DM_ORIENTATION | DM_COPIES | DM_FORMNAME | DM_YRESOLUTION;
    dm->dmOrientation = DMORIENT_LANDSCAPE;
    dm->dmCopies = 2;
    for (int i = 0; i < kExtra; ++i)
        block[kSize + i] = BYTE(0xC0 + i);
    const std::vector<BYTE> after(block.begin() + kSize + kExtra, block.end());
    marlo::gfx::DocumentProperties(h, dm, dm, DM_IN_BUFFER | DM_OUT_BUFFER);
    EXPECT_EQ(dm->dmOrientation, DMORIENT_LANDSCAPE);
    EXPECT_EQ(dm->dmCopies, 2);
    ASSERT_LE(DevModeBlockSize(dm), size_t(kSize + kExtra)) << "the block now claims bytes it does not have";
    for (int i = 0; i < kExtra; ++i)
        EXPECT_EQ(block[dm->dmSize + i], BYTE(0xC0 + i));
    EXPECT_EQ(std::vector<BYTE>(block.begin() + kSize + kExtra, block.end()), after) << "written past the block";
    marlo::gfx::ClosePrinter(h);
}

} // namespace

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// With no print server, or one that takes connections and never answers, the printer list,
// the default printer and the file printers answer at once: a print run must not hang.
TEST(PrintServerFailures, NoOrSilentServerDoesNotHang)
{
    EnsureApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray missing = (dir.path() + "/none.sock").toUtf8();
    const QByteArray silent = (dir.path() + "/silent.sock").toUtf8();
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(size_t(silent.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, silent.constData(), size_t(silent.size()));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 16), 0);
    struct Restore {
        ~Restore() { marlo::gfx::SetPrintServer(CString()); }
    } restore;
    for (const QByteArray& server : {missing, silent}) {
        marlo::gfx::SetPrintServer(CString::FromUtf8(server.constData()));
        const auto start = std::chrono::steady_clock::now();
        const auto printers = marlo::gfx::EnumPrinters();
        ASSERT_GE(printers.size(), 2u);
        marlo::gfx::PrinterEntry def;
        EXPECT_TRUE(marlo::gfx::GetDefaultPrinter(&def));
        EXPECT_FALSE(marlo::gfx::FindPrinter(CString(u"no such queue"), nullptr));
        EXPECT_EQ(marlo::gfx::SendRawJob(CString(u"no such queue"), "x", 1, CString(u"t"), 1), 0);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(30)) << server.constData(); // a hang guard
    }
    close(fd);
}

} // namespace
