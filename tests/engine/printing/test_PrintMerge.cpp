// Merges of a 10,000-record CSV through the document's own print calls, read back from what the
// printers made: the PDF file printer (pdfinfo, pdftotext, ZXingReader on sampled pages), the
// PNG printer at 300 dpi and a queue of a private print server. Failures in the middle of a run
// (the output folder goes away, the queue refuses jobs) answer FALSE with an error code and
// leave no output that passes for a finished one.
#include "engine/printing/MergeLabel.h"
#include "engine/printing/PrintingFixture.h"
#include "platform/graphics/PrivateCupsd.h"
#include "variables/CCounter.h"
#include "variables/CShared.h"

#include <QDate>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace mergelabel;

constexpr int kRecords = 10000;
constexpr int kPerPage = 30;
constexpr int kPages = (kRecords + kPerPage - 1) / kPerPage;
constexpr int kShortRecords = 600; // twenty sheets, for runs that fail in the middle

QString RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

bool HaveTools(std::initializer_list<const char*> tools)
{
    for (const char* t : tools)
        if (QStandardPaths::findExecutable(QString::fromLatin1(t)).isEmpty())
            return false;
    return true;
}

// The words of a text that match a pattern, in order.
QStringList Words(const QString& text, const QString& pattern)
{
    QStringList words;
    const QRegularExpression re(QStringLiteral("(?<![\\w-])") + pattern + QStringLiteral("(?![\\w-])"));
    for (auto it = re.globalMatch(text); it.hasNext();)
        words << it.next().captured(0);
    return words;
}

// The Code 128 symbols ZXingReader finds on a sheet's image, as a set. Each label's barcode is
// cut out and read by itself.
std::set<std::string> DecodeCodes(const QString& sheet)
{
    const QImage page(sheet);
    const double dotsPerMm = page.dotsPerMeterX() / 1000.0;
    QStringList crops;
    for (int row = 0; row < 10; ++row)
        for (int column = 0; column < 3; ++column) {
            const QRect area(int((column * 70 + 31) * dotsPerMm), int(row * 29.7 * dotsPerMm), int(39 * dotsPerMm),
                             int(20 * dotsPerMm));
            const QString crop = sheet + QStringLiteral(".%1-%2.png").arg(row).arg(column);
            if (page.copy(area).save(crop))
                crops << crop;
        }
    std::set<std::string> codes;
    const QString out = RunTool("ZXingReader", QStringList{"-format", "Code128", "-1"} + crops);
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
        const auto m = QRegularExpression(QStringLiteral("(C\\d{5})\\b")).match(line);
        if (m.hasMatch())
            codes.insert(m.captured(1).toStdString());
    }
    return codes;
}

std::set<std::string> CodesOfPage(int page)
{
    std::set<std::string> codes;
    for (int r = (page - 1) * kPerPage + 1; r <= std::min(page * kPerPage, kRecords); ++r)
        codes.insert(Code(r).toStdString());
    return codes;
}

// The Document object's events: progress may run a step of the test, the end state is kept.
struct Events : ILabelDocEvents {
    int progressReports = 0;
    std::function<void(int report, short* cancel)> onProgress;
    std::vector<long> endStates;
    void FireDocumentEvent(DISPID event, const char*, const marlo::DispArg* args, size_t count) override
    {
        if (event == 3 && count == 2) {
            ++progressReports;
            if (onProgress)
                onProgress(progressReports, static_cast<short*>(args[1].ptr));
        } else if (event == 4 && count == 1) {
            endStates.push_back(long(args[0].i));
        }
    }
};

class PrintMerge : public PrintingTest {
protected:
    static void SetUpTestSuite()
    {
        s_csv = new QTemporaryDir;
        WriteCsv(s_csv->filePath("records.csv"), kRecords);
        WriteCsv(s_csv->filePath("short.csv"), kShortRecords);
    }
    static void TearDownTestSuite()
    {
        delete s_csv;
        s_csv = nullptr;
    }
    void SetUp() override
    {
        PrintingTest::SetUp();
        if (!HaveTools({"pdfinfo", "pdftotext", "pdftoppm", "ZXingReader"}))
            GTEST_SKIP() << "poppler-utils or ZXingReader not installed";
    }
    // The label on a printer, its events and errors in place.
    void Make(const CString& printerSpec, const char* csv = "records.csv")
    {
        label = std::make_unique<MergeLabel>();
        ASSERT_TRUE(label->Build(s_csv->filePath(csv), printerSpec));
        label->services.documentObject = &events;
        label->services.environment = &errors;
    }
    // The six-digit words of a text are the counter's values: every value once, in order.
    static void ExpectEveryCounterValueOnce(const QString& text, int count)
    {
        const QStringList serials = Words(text, QStringLiteral("\\d{6}"));
        ASSERT_EQ(serials.size(), count);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(serials[i].toInt(), kFirstSerial + i) << "label " << i + 1;
    }

    static inline QTemporaryDir* s_csv = nullptr;
    std::unique_ptr<MergeLabel> label;
    Events events;
    PrintErrors errors;
};

// Ten thousand records to one PDF: a page a sheet, every record's name once and in order, the
// counter from its first value without gap or repeat, today's date on every label, and the
// barcodes of sampled pages decode to their records' codes.
TEST_F(PrintMerge, TenThousandRecordsToPdf)
{
    Make(marlo::gfx::kPdfPrinterName + u",PDF:");
    const QString file = dir.filePath("merge.pdf");
    ASSERT_TRUE(label->Merge(file));
    EXPECT_TRUE(errors.codes.empty());
    EXPECT_EQ(events.endStates, std::vector<long>{1});
    const QString info = RunTool("pdfinfo", {file});
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\b").arg(kPages)))) << info.toStdString();

    // every page has its sheet's exact size, the last one too (the file is long)
    const QString boxes = RunTool("pdfinfo", {"-f", "1", "-l", QString::number(kPages), "-box", file});
    EXPECT_EQ(boxes.count(QRegularExpression(QStringLiteral("MediaBox:\\s+0\\.00\\s+0\\.11\\s+595\\.28\\s+842\\.00"))),
              kPages);
    const QString text = RunTool("pdftotext", {"-raw", file, "-"});
    const QStringList names = Words(text, QStringLiteral("Name-\\d{5}"));
    ASSERT_EQ(names.size(), kRecords);
    for (int r = 1; r <= kRecords; ++r)
        ASSERT_EQ(names[r - 1], Name(r));
    ExpectEveryCounterValueOnce(text, kRecords);
    EXPECT_EQ(Words(text, QDate::currentDate().toString(u"yyyy-MM-dd")).size(), kRecords);

    for (int page : {1, kPages / 2, kPages}) {
        const QString prefix = dir.filePath(QStringLiteral("page%1").arg(page));
        RunTool("pdftoppm", {"-r", "300", "-gray", "-png", "-singlefile", "-f", QString::number(page), "-l",
                             QString::number(page), file, prefix});
        EXPECT_EQ(DecodeCodes(prefix + ".png"), CodesOfPage(page)) << "page " << page;
    }
}

// The same merge to the PNG printer at 300 dpi: one image a sheet at that resolution, the
// barcodes of sampled sheets decode to their records' codes.
TEST_F(PrintMerge, TenThousandRecordsToPngAt300Dpi)
{
    Make(marlo::gfx::kPngPrinterName + u",PNG:");
    if (DEVMODEA* dm = label->printer->GetDevMode()) {
        SetPage(dm, 300, 2100, 2970);
        label->printer->RealizeDevMode(nullptr);
    }
    const QString base = dir.filePath("merge");
    ASSERT_TRUE(label->Merge(base + ".png"));
    EXPECT_TRUE(errors.codes.empty());
    const QStringList pages = QDir(dir.path()).entryList({"merge-*.png"}, QDir::Files, QDir::Name);
    ASSERT_EQ(pages.size(), kPages);
    EXPECT_EQ(pages.front(), "merge-0001.png");
    EXPECT_EQ(pages.back(), QStringLiteral("merge-%1.png").arg(kPages, 4, 10, QLatin1Char('0')));
    const QImage first(dir.filePath(pages.front()));
    EXPECT_NEAR(first.dotsPerMeterX() * 0.0254, 300, 1);
    EXPECT_NEAR(first.width(), 2480, 2);
    EXPECT_NEAR(first.height(), 3508, 2);
    for (int page : {1, kPages / 2, kPages})
        EXPECT_EQ(DecodeCodes(dir.filePath(pages[page - 1])), CodesOfPage(page)) << "page " << page;
}

// The same merge to a queue of a private print server: its device gets one job of a page a
// sheet, the first and the last record on it.
TEST_F(PrintMerge, TenThousandRecordsToACupsQueue)
{
    marlo_test::PrivateCupsd cups;
    const QString why = cups.Start();
    if (!why.isEmpty())
        GTEST_SKIP() << "private cupsd cannot run here: " << why.toStdString();
    marlo_test::UsePrintServer server(cups.Socket());
    Make(u"marlotest,marlotest");
    ASSERT_TRUE(label->Merge(QString())) << cups.Log().toStdString();
    EXPECT_TRUE(errors.codes.empty());
    QStringList jobs;
    for (int i = 0; i < 600 && jobs.isEmpty(); ++i) { // up to 30 s
        QThread::msleep(50);
        jobs = QDir(cups.Out()).entryList({"job-*"}, QDir::Files);
    }
    ASSERT_EQ(jobs.size(), 1) << cups.Log().toStdString();
    const QString job = cups.Out() + "/" + jobs.front();
    QString info;
    for (int i = 0; i < 600 && !info.contains("Pages:"); ++i) { // the backend may still be writing
        QThread::msleep(50);
        info = RunTool("pdfinfo", {job});
    }
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\b").arg(kPages)))) << info.toStdString();
    const QString text = RunTool("pdftotext", {"-raw", job, "-"});
    EXPECT_LT(text.indexOf(Name(1)), text.indexOf(Name(kRecords)));
    ExpectEveryCounterValueOnce(text, kRecords);
}

// Page copies on a queue that makes copies itself are sent as the job's copies, each sheet
// once; with a counter that counts every printed copy they are drawn, each copy with its own
// value.
TEST_F(PrintMerge, PageCopiesOfACountAlwaysCounterAreDrawn)
{
    marlo_test::PrivateCupsd cups;
    const QString why = cups.Start();
    if (!why.isEmpty())
        GTEST_SKIP() << "private cupsd cannot run here: " << why.toStdString();
    marlo_test::UsePrintServer server(cups.Socket());
    constexpr int kSheets = kShortRecords / kPerPage;
    for (const bool countAlways : {false, true}) {
        SCOPED_TRACE(countAlways);
        for (const QString& f : QDir(cups.Out()).entryList(QDir::Files))
            QFile::remove(cups.Out() + "/" + f);
        Make(u"marlotest,marlotest", "short.csv");
        label->serial->GetVariable()->GetCounter()->SetCountAlways(countAlways);
        ASSERT_TRUE(label->Merge(QString(), 1, 3));
        QStringList jobs;
        for (int i = 0; i < 600 && jobs.isEmpty(); ++i) { // up to 30 s
            QThread::msleep(50);
            jobs = QDir(cups.Out()).entryList({"job-*"}, QDir::Files);
        }
        ASSERT_EQ(jobs.size(), 1);
        QString info;
        for (int i = 0; i < 600 && !info.contains("Pages:"); ++i) {
            QThread::msleep(50);
            info = RunTool("pdfinfo", {cups.Out() + "/" + jobs.front()});
        }
        const int sheets = countAlways ? 3 * kSheets : kSheets;
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\b").arg(sheets)))) << info.toStdString();
        const QString text = RunTool("pdftotext", {"-raw", cups.Out() + "/" + jobs.front(), "-"});
        ExpectEveryCounterValueOnce(text, countAlways ? 3 * kShortRecords : kShortRecords);
    }
}

// Page copies on the PDF printer, which makes no copies itself, are drawn: each sheet comes
// twice, and a counter keeps its value over the copies of a label, as copies made by a driver
// would show it.
TEST_F(PrintMerge, PageCopiesDrawnByTheEngineRepeatTheCounter)
{
    Make(marlo::gfx::kPdfPrinterName + u",PDF:", "short.csv");
    const QString file = dir.filePath("copies.pdf");
    ASSERT_TRUE(label->Merge(file, 1, 2));
    const QString text = RunTool("pdftotext", {"-raw", file, "-"});
    const QStringList serials = Words(text, QStringLiteral("\\d{6}"));
    ASSERT_EQ(serials.size(), 2 * kShortRecords);
    std::map<int, int> times;
    for (const QString& s : serials)
        ++times[s.toInt()];
    ASSERT_EQ(times.size(), size_t(kShortRecords));
    for (const auto& [value, n] : times)
        ASSERT_EQ(n, 2) << value;
    EXPECT_EQ(times.begin()->first, kFirstSerial);
}

// A run that fails in the middle answers FALSE and leaves the error code of a printer that
// could not print (1300) for the client, its end event says the run ended, and nothing of it
// passes for a finished output: the output folder goes away and an empty one takes its name
// (PDF, PNG), the queue stops taking jobs (CUPS).
TEST_F(PrintMerge, AFailureInTheMiddleOfARunAnswersFalseWithAnErrorCode)
{
    marlo_test::PrivateCupsd cups;
    const QString why = cups.Start();
    marlo_test::UsePrintServer server(why.isEmpty() ? cups.Socket() : QString());
    const QString out = dir.filePath("out");
    auto replaceFolder = [&] {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
    };
    struct Case {
        const char* name;
        CString printer;
        QString output;
        std::function<void()> fail;
        std::function<QStringList()> left; // what the run left behind
    };
    const Case cases[] = {
        {"PDF, folder replaced", marlo::gfx::kPdfPrinterName + u",PDF:", out + "/merge.pdf", replaceFolder,
         [&] { return QDir(out).entryList(QDir::Files); }},
        {"PNG, folder replaced", marlo::gfx::kPngPrinterName + u",PNG:", out + "/merge.png", replaceFolder,
         [&] { return QDir(out).entryList(QDir::Files); }},
        {"CUPS, queue refuses jobs", u"marlotest,marlotest", QString(),
         [&] { cups.Run("cupsreject", {"marlotest"}); },
         [&] { return QDir(cups.Out()).entryList(QDir::Files); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.output.isEmpty() && !why.isEmpty()) {
            std::cout << "skipped: private cupsd cannot run here: " << why.toStdString() << "\n";
            continue;
        }
        QDir().mkpath(out);
        Make(c.printer, "short.csv");
        // halfway: four objects a label
        events.onProgress = [&](int report, short*) {
            if (report == 2 * kShortRecords)
                c.fail();
        };
        errors.codes.clear();
        events.endStates.clear();
        events.progressReports = 0;
        EXPECT_FALSE(label->Merge(c.output));
        EXPECT_EQ(errors.codes, std::vector<WORD>{1300});
        EXPECT_EQ(events.endStates, std::vector<long>{1});
        QThread::msleep(200); // a job the queue took would be on its way to the device
        EXPECT_EQ(c.left(), QStringList());
    }
}

// Two processes print the same label with its counter shared between stations, at the same
// time: each value is printed once, by one of them, and none is skipped. The stations count on
// from the value the shared file holds or, where no station has counted yet (no file), from the
// label's own value.
TEST_F(PrintMerge, TwoProcessesShareOneCounter)
{
    constexpr int kEach = 1500;
    for (const bool fileFirst : {true, false}) {
        SCOPED_TRACE(fileFirst ? "shared file written first" : "no shared file");
        const QString folder = dir.filePath(fileFirst ? "shared" : "new-shared");
        QDir().mkpath(folder);
        if (fileFirst) {
            QFile shared(folder + "/serial.cpt");
            ASSERT_TRUE(shared.open(QIODevice::WriteOnly));
            shared.write(QByteArray::number(kFirstSerial));
        }
        const auto output = [&](int p) { return folder + QStringLiteral("/station%1.pdf").arg(p); };
        std::vector<std::unique_ptr<QProcess>> children;
        for (int p = 0; p < 2; ++p) {
            auto child = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("MARLO_TEST_SHARED_FOLDER", folder);
            env.insert("MARLO_TEST_SHARED_OUTPUT", output(p));
            env.insert("MARLO_TEST_SHARED_RECORDS", QString::number(kEach));
            child->setProcessEnvironment(env);
            child->setProcessChannelMode(QProcess::MergedChannels);
            child->start(QCoreApplication::applicationFilePath(), {"--gtest_filter=PrintMerge.StationOfASharedCounter"});
            children.push_back(std::move(child));
        }
        for (auto& child : children) {
            ASSERT_TRUE(child->waitForFinished(120000));
            const QString out = QString::fromUtf8(child->readAll());
            ASSERT_EQ(child->exitCode(), 0) << out.toStdString();
            ASSERT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
        }
        std::vector<int> seen;
        for (int p = 0; p < 2; ++p) {
            const QString text = RunTool("pdftotext", {"-raw", output(p), "-"});
            const QStringList serials = Words(text, QStringLiteral("\\d{6}"));
            EXPECT_EQ(serials.size(), kEach) << text.left(400).toStdString();
            for (const QString& s : serials)
                seen.push_back(s.toInt());
        }
        std::sort(seen.begin(), seen.end());
        ASSERT_EQ(seen.size(), size_t(2 * kEach));
        EXPECT_EQ(seen.front(), kFirstSerial);
        for (size_t i = 0; i < seen.size(); ++i)
            ASSERT_EQ(seen[i], seen.front() + int(i)) << "value " << i;
    }
}

// One station of the test above, run in a process of its own.
TEST_F(PrintMerge, StationOfASharedCounter)
{
    const QString folder = qEnvironmentVariable("MARLO_TEST_SHARED_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "a station of TwoProcessesShareOneCounter";
    const int records = qEnvironmentVariableIntValue("MARLO_TEST_SHARED_RECORDS");
    const QString csv = dir.filePath("station.csv");
    ASSERT_TRUE(WriteCsv(csv, records));
    CShared::SetDefaultFolder(CString(folder));
    label = std::make_unique<MergeLabel>();
    ASSERT_TRUE(label->Build(csv, marlo::gfx::kPdfPrinterName + u",PDF:"));
    auto* counter = static_cast<CCounterField*>(label->serial->GetVariable())->GetCounter();
    counter->SetShared(TRUE);
    ASSERT_TRUE(label->Merge(qEnvironmentVariable("MARLO_TEST_SHARED_OUTPUT")));
}

} // namespace
