// What the engine learns of CUPS queues, checked against a private cupsd with two queues: a
// label queue with a PPD (100 x 50 mm and two smaller papers, 203 and 600 dpi, monochrome, 2 mm
// and 1 mm margins) and a raw queue. Its papers, resolutions, colour and copies are compared with
// what ipptool reads of the same queues; a stopped queue, a queue refusing jobs and a server that
// stops answering each fail the print with CUPS's reason.
#include "GuiApp.h"
#include "platform/graphics/CDC.h"
#include "platform/graphics/CupsConnection.h"
#include "platform/graphics/PrivateCupsd.h"
#include "platform/graphics/Spooler.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QUrl>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <clocale>
#include <cmath>
#include <map>

namespace {

using marlo_test::PrivateCupsd;

const QByteArray kLabelPpd = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "LABEL.PPD"
*Manufacturer: "Marlo"
*Product: "(Label Test)"
*ModelName: "Marlo Label Test"
*ShortNickName: "Marlo Label Test"
*NickName: "Marlo Label Test"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*cupsFilter2: "application/pdf application/pdf 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: w283h142
*PageSize w283h142/100 x 50 mm: "<</PageSize[283.46 141.73]>>setpagedevice"
*PageSize w162h90/57 x 32 mm: "<</PageSize[161.57 90.71]>>setpagedevice"
*PageSize A6/A6: "<</PageSize[298 420]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: w283h142
*PageRegion w283h142/100 x 50 mm: "<</PageSize[283.46 141.73]>>setpagedevice"
*PageRegion w162h90/57 x 32 mm: "<</PageSize[161.57 90.71]>>setpagedevice"
*PageRegion A6/A6: "<</PageSize[298 420]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: w283h142
*ImageableArea w283h142/100 x 50 mm: "5.67 2.83 277.80 138.90"
*ImageableArea w162h90/57 x 32 mm: "5.67 2.83 155.90 87.88"
*ImageableArea A6/A6: "5.67 2.83 292.33 417.17"
*DefaultPaperDimension: w283h142
*PaperDimension w283h142/100 x 50 mm: "283.46 141.73"
*PaperDimension w162h90/57 x 32 mm: "161.57 90.71"
*PaperDimension A6/A6: "298 420"
*OpenUI *Resolution/Resolution: PickOne
*OrderDependency: 10 AnySetup *Resolution
*DefaultResolution: 203dpi
*Resolution 203dpi/203 dpi: "<</HWResolution[203 203]>>setpagedevice"
*Resolution 600dpi/600 dpi: "<</HWResolution[600 600]>>setpagedevice"
*CloseUI: *Resolution
*DefaultFont: Courier
)ppd";

const char kAttributesTest[] = R"ipp({
  OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes media-supported,media-default,media-col-database,printer-resolution-supported,printer-resolution-default,color-supported,copies-supported
}
)ipp";

using graphicstest::EnsureApp;

class CupsQueueProperties : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        EnsureApp();
        s_cups = new PrivateCupsd;
        s_why = s_cups->Start();
        if (s_why.isEmpty())
            s_why = s_cups->AddQueue("label", kLabelPpd);
        if (s_why.isEmpty())
            s_why = s_cups->AddQueue("rawq");
    }
    static void TearDownTestSuite()
    {
        marlo::gfx::SetPrintServer(CString());
        delete s_cups;
        s_cups = nullptr;
    }
    void SetUp() override
    {
        if (!s_why.isEmpty())
            GTEST_SKIP() << "private cupsd cannot run here: " << s_why.toStdString();
        // Each test asks the server anew.
        marlo::gfx::SetPrintServer(CString(s_cups->Socket()));
    }

    // The attributes ipptool reads of a queue: name -> value text.
    static std::map<QString, QString> Ipptool(const QString& queue)
    {
        const QString test = s_cups->Out() + "/../attributes.test";
        marlo_test::WriteFile(test, kAttributesTest);
        const QString uri = "ipp://" + QString::fromUtf8(QUrl::toPercentEncoding(s_cups->Socket())) + "/printers/" + queue;
        const QString out = s_cups->Run("ipptool", {"-tv", uri, test});
        std::map<QString, QString> values;
        static const QRegularExpression line(R"(^\s+([a-z-]+) \([^)]*\) = (.*)$)");
        for (const QString& l : out.split('\n')) {
            const auto m = line.match(l);
            if (m.hasMatch())
                values[m.captured(1)] = m.captured(2).trimmed();
        }
        return values;
    }

    static QString LastError() { return marlo::gfx::LastSpoolerError().qstr(); }

    static PrivateCupsd* s_cups;
    static QString s_why;
};

PrivateCupsd* CupsQueueProperties::s_cups = nullptr;
QString CupsQueueProperties::s_why;

struct Papers {
    std::vector<WORD> codes;
    std::vector<QString> names;
    std::vector<POINT> sizes;
};

Papers PapersOf(const CString& queue)
{
    Papers p;
    const LONG n = marlo::gfx::DeviceCapabilities(queue, CString(), DC_PAPERS, nullptr, nullptr);
    if (n <= 0)
        return p;
    p.codes.resize(size_t(n));
    marlo::gfx::DeviceCapabilities(queue, CString(), DC_PAPERS, p.codes.data(), nullptr);
    std::vector<WCHAR> names(size_t(n) * 64);
    marlo::gfx::DeviceCapabilities(queue, CString(), DC_PAPERNAMES, names.data(), nullptr);
    for (LONG i = 0; i < n; ++i)
        p.names.push_back(QString::fromUtf16(names.data() + i * 64));
    p.sizes.resize(size_t(n));
    marlo::gfx::DeviceCapabilities(queue, CString(), DC_PAPERSIZE, p.sizes.data(), nullptr);
    return p;
}

DEVMODEA DefaultMode(const CString& queue)
{
    DEVMODEA dm{};
    HANDLE h = marlo::gfx::OpenPrinter(queue);
    EXPECT_NE(h, nullptr);
    if (h) {
        EXPECT_EQ(marlo::gfx::DocumentProperties(h, &dm, nullptr, DM_OUT_BUFFER), 1);
        marlo::gfx::ClosePrinter(h);
    }
    return dm;
}

// The papers, default paper, resolution, colour and copies of both queues are the queue's, as
// ipptool reads them; nothing is made up.
TEST_F(CupsQueueProperties, PapersResolutionColourAndCopiesAreTheQueues)
{
    // The label queue.
    const auto label = Ipptool("label");
    ASSERT_EQ(label.count("media-supported"), 1u) << s_cups->Log().toStdString();
    const QStringList media = label.at("media-supported").split(',');
    const Papers papers = PapersOf(u"label");
    ASSERT_EQ(papers.codes.size(), size_t(media.size()));
    // ipptool: custom_100x50mm_100x50mm, custom_57x32mm_57x32mm, iso_a6_105x148mm.
    const std::vector<std::pair<LONG, LONG>> sizes{{1000, 500}, {570, 320}, {1050, 1480}};
    for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(papers.sizes[i].x, sizes[i].first) << i;
        EXPECT_EQ(papers.sizes[i].y, sizes[i].second) << i;
        EXPECT_TRUE(media[int(i)].endsWith(QString("%1x%2mm").arg(sizes[i].first / 10).arg(sizes[i].second / 10)))
            << media[int(i)].toStdString();
    }
    EXPECT_EQ(papers.names[0], "100 x 50 mm");
    EXPECT_EQ(papers.names[2], "A6");
    EXPECT_EQ(papers.codes[2], WORD(DMPAPER_A6));
    EXPECT_GT(papers.codes[0], WORD(DMPAPER_USER));
    EXPECT_NE(papers.codes[0], papers.codes[1]);
    EXPECT_EQ(label.at("media-default"), media[0]);
    EXPECT_EQ(label.at("printer-resolution-supported"), "203dpi,600dpi");
    EXPECT_EQ(label.at("printer-resolution-default"), "203dpi");
    EXPECT_EQ(label.at("color-supported"), "false");
    EXPECT_EQ(label.at("copies-supported"), "1-9999");

    const DEVMODEA dm = DefaultMode(u"label");
    EXPECT_EQ(dm.dmPaperSize, SHORT(papers.codes[0]));
    EXPECT_EQ(dm.dmPaperWidth, 1000);
    EXPECT_EQ(dm.dmPaperLength, 500);
    EXPECT_EQ(dm.dmPrintQuality, 203);
    EXPECT_EQ(dm.dmYResolution, 203);
    EXPECT_EQ(dm.dmColor, DMCOLOR_MONOCHROME);
    EXPECT_STREQ(reinterpret_cast<const char*>(dm.dmFormName), "100 x 50 mm");
    EXPECT_EQ(marlo::gfx::DeviceCapabilities(u"label", CString(), DC_COPIES, nullptr, nullptr), 9999);
    const QString options = s_cups->Run("lpoptions", {"-p", "label"});
    EXPECT_TRUE(options.contains("print-color-mode=monochrome")) << options.toStdString();

    // Choosing another paper of the queue by its code alone gives that paper's size.
    HANDLE h = marlo::gfx::OpenPrinter(u"label");
    ASSERT_NE(h, nullptr);
    DEVMODEA in = dm;
    in.dmFields = DM_PAPERSIZE;
    in.dmPaperSize = SHORT(papers.codes[1]);
    DEVMODEA out{};
    EXPECT_EQ(marlo::gfx::DocumentProperties(h, &out, &in, DM_OUT_BUFFER | DM_IN_BUFFER), 1);
    marlo::gfx::ClosePrinter(h);
    const marlo::gfx::PageGeometry g = marlo::gfx::GeometryOf(&out);
    EXPECT_EQ(g.widthTenths, 570);
    EXPECT_EQ(g.heightTenths, 320);

    // A printer context made without a device mode takes the queue's own, with its margins as
    // the printing offset (2 mm and 1 mm at 203 dpi).
    CDC dc;
    ASSERT_TRUE(dc.CreatePrinterDC(u"label", nullptr));
    EXPECT_EQ(dc.GetDeviceCaps(LOGPIXELSX), 203);
    EXPECT_EQ(dc.GetDeviceCaps(PHYSICALWIDTH), 799);
    EXPECT_EQ(dc.GetDeviceCaps(PHYSICALHEIGHT), 400);
    EXPECT_EQ(dc.GetDeviceCaps(PHYSICALOFFSETX), 16);
    EXPECT_EQ(dc.GetDeviceCaps(PHYSICALOFFSETY), 8);
    POINT offset{};
    EXPECT_EQ(dc.Escape(GETPRINTINGOFFSET, 0, nullptr, &offset), 1);
    EXPECT_EQ(offset.x, 16);
    EXPECT_EQ(offset.y, 8);

    // The raw queue names no paper or resolution: the paper table and the usual defaults stay,
    // its copies are its own, and it has no margins.
    const auto raw = Ipptool("rawq");
    EXPECT_EQ(raw.count("media-supported"), 0u);
    EXPECT_EQ(raw.at("copies-supported"), "1-9999");
    EXPECT_EQ(PapersOf(u"rawq").codes.size(), marlo::gfx::PaperForms().size());
    EXPECT_EQ(marlo::gfx::DeviceCapabilities(u"rawq", CString(), DC_COPIES, nullptr, nullptr), 9999);
    const DEVMODEA rawMode = DefaultMode(u"rawq");
    EXPECT_EQ(rawMode.dmPaperSize, DMPAPER_A4);
    EXPECT_EQ(rawMode.dmPrintQuality, 300);
    CDC rawDc;
    ASSERT_TRUE(rawDc.CreatePrinterDC(u"rawq", nullptr));
    EXPECT_EQ(rawDc.GetDeviceCaps(PHYSICALOFFSETX), 0);
    EXPECT_EQ(rawDc.GetDeviceCaps(PHYSICALOFFSETY), 0);
}

// A device mode of a paper of its own size (tenths of a millimetre) at 203 dpi, in an orientation
// (0: none given, the paper code says user-defined instead).
DEVMODEA Paper203(SHORT width, SHORT length, SHORT orientation = 0)
{
    DEVMODEA dm{};
    dm.dmSize = sizeof dm;
    dm.dmFields = DM_PAPERWIDTH | DM_PAPERLENGTH | DM_PRINTQUALITY | DM_YRESOLUTION;
    dm.dmFields |= orientation ? DM_ORIENTATION : DM_PAPERSIZE;
    dm.dmOrientation = orientation;
    dm.dmPaperSize = orientation ? 0 : DMPAPER_USER;
    dm.dmPaperWidth = width;
    dm.dmPaperLength = length;
    dm.dmPrintQuality = 203;
    dm.dmYResolution = 203;
    return dm;
}

// Selects Liberation Sans of a height in dots.
void SelectSans(CDC& dc, LONG height)
{
    LOGFONTW lf{};
    lf.lfHeight = -height;
    const CString face(u"Liberation Sans");
    std::copy(face.GetString(), face.GetString() + face.GetLength(), lf.lfFaceName);
    dc.SelectFont(&lf);
}

// Prints pages on a queue, "Page" at the origin of each; EndDoc's answer.
int PrintPages(CDC& dc, const CString& queue, int pages = 1)
{
    if (!dc.CreatePrinterDC(queue, nullptr))
        return -100;
    DOCINFO info;
    info.lpszDocName = u"label job";
    if (dc.StartDoc(&info) <= 0)
        return -101;
    for (int page = 0; page < pages; ++page) {
        if (dc.StartPage() <= 0)
            return -101;
        SelectSans(dc, 40);
        // At the origin of the page, which is the corner of the printable area.
        const CString t(u"Page");
        dc.TextOut(0, 0, t.GetString(), t.GetLength());
        if (dc.EndPage() <= 0)
            return -102;
    }
    return dc.EndDoc();
}

QString WaitForJob(const QString& file)
{
    for (int i = 0; i < 200 && !QFile::exists(file); ++i)
        QThread::msleep(50);
    QThread::msleep(200); // the backend may still be writing
    return file;
}

// A job on the label queue is a 100 x 50 mm page sent with the queue's media and resolution;
// the page's origin is the corner of the printable area, 2 mm (5.67 pt) from the left edge.
TEST_F(CupsQueueProperties, LabelJobHasTheQueuesPaper)
{
    CDC dc;
    ASSERT_EQ(PrintPages(dc, u"label", 2), 1) << LastError().toStdString() << s_cups->Log().toStdString();
    const QString file = WaitForJob(s_cups->Out() + QString("/job-%1.pdf").arg(dc.GetLastJobId()));
    ASSERT_TRUE(QFile::exists(file)) << s_cups->Log().toStdString();
    QProcess pdfinfo;
    pdfinfo.start("pdfinfo", {file});
    ASSERT_TRUE(pdfinfo.waitForFinished());
    const QString info = QString::fromUtf8(pdfinfo.readAllStandardOutput());
    const auto size = QRegularExpression(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)").match(info);
    ASSERT_TRUE(size.hasMatch()) << info.toStdString();
    EXPECT_NEAR(size.captured(1).toDouble(), 283.46, 1.0);
    EXPECT_NEAR(size.captured(2).toDouble(), 141.73, 1.0);
    QProcess words;
    words.start("pdftotext", {"-bbox", file, "-"});
    ASSERT_TRUE(words.waitForFinished());
    // On every page, not only the first.
    auto word = QRegularExpression(R"re(xMin="([\d.]+)" yMin="([\d.]+)"[^>]*>Page<)re")
                    .globalMatch(QString::fromUtf8(words.readAllStandardOutput()));
    int pages = 0;
    for (; word.hasNext(); ++pages)
        EXPECT_NEAR(word.next().captured(1).toDouble(), 5.67, 1.5) << pages;
    EXPECT_EQ(pages, 2);
    // The job went with the queue's media and resolution.
    const QString uri = "ipp://" + QString::fromUtf8(QUrl::toPercentEncoding(s_cups->Socket())) + "/jobs/" +
                        QString::number(dc.GetLastJobId());
    const QString test = s_cups->Out() + "/../job.test";
    marlo_test::WriteFile(test, "{\n OPERATION Get-Job-Attributes\n GROUP operation-attributes-tag\n"
                                " ATTR charset attributes-charset utf-8\n"
                                " ATTR naturalLanguage attributes-natural-language en\n"
                                " ATTR uri job-uri $uri\n ATTR name requesting-user-name root\n}\n");
    const QString job = s_cups->Run("ipptool", {"-tv", uri, test});
    EXPECT_TRUE(job.contains("custom_100x50mm_100x50mm")) << job.toStdString();
    EXPECT_TRUE(job.contains("printer-resolution (resolution) = 203dpi")) << job.toStdString();
}

// A page of a size the queue does not list goes to a queue that takes sizes of its own with its
// size as the job's media, whatever the process's locale writes numbers with (a decimal comma
// would split the size into three values).
TEST_F(CupsQueueProperties, PageOfItsOwnSizeGoesWithItsSizeInAnyLocale)
{
    // A locale that writes a decimal comma, made for this test in its own folder.
    const QString locales = s_cups->Out() + "/../locales";
    QDir().mkpath(locales);
    QProcess make;
    make.start("localedef", {"-i", "de_DE", "-f", "UTF-8", locales + "/de_DE.UTF-8"});
    make.waitForFinished(60000);
    qputenv("LOCPATH", QFile::encodeName(locales));
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        qunsetenv("LOCPATH");
        GTEST_SKIP() << "no locale with a decimal comma can be made here";
    }
    QByteArray ppd = kLabelPpd;
    ppd += "*VariablePaperSize: True\n*MaxMediaWidth: \"576\"\n*MaxMediaHeight: \"1000\"\n"
           "*HWMargins: 0 0 0 0\n"
           "*CustomPageSize True: \"pop pop pop <</PageSize[5 -2 roll]/ImagingBBox null>>setpagedevice\"\n"
           "*ParamCustomPageSize Width: 1 points 36 576\n*ParamCustomPageSize Height: 2 points 36 1000\n"
           "*ParamCustomPageSize WidthOffset: 3 points 0 0\n*ParamCustomPageSize HeightOffset: 4 points 0 0\n"
           "*ParamCustomPageSize Orientation: 5 int 0 0\n";
    ASSERT_TRUE(s_cups->AddQueue("custom", ppd).isEmpty());
    marlo::gfx::SetPrintServer(CString(s_cups->Socket()));
    DEVMODEA dm = Paper203(805, 405);
    CDC dc;
    ASSERT_TRUE(dc.CreatePrinterDC(u"custom", &dm));
    DOCINFO info;
    info.lpszDocName = u"own size";
    ASSERT_GT(dc.StartDoc(&info), 0);
    ASSERT_GT(dc.StartPage(), 0);
    dc.Rectangle(10, 10, 100, 100);
    ASSERT_GT(dc.EndPage(), 0);
    const int ended = dc.EndDoc();
    std::setlocale(LC_NUMERIC, before.c_str());
    qunsetenv("LOCPATH");
    ASSERT_EQ(ended, 1) << LastError().toStdString();
    const QString uri = "ipp://" + QString::fromUtf8(QUrl::toPercentEncoding(s_cups->Socket())) + "/jobs/" +
                        QString::number(dc.GetLastJobId());
    const QString test = s_cups->Out() + "/../job.test";
    marlo_test::WriteFile(test, "{\n OPERATION Get-Job-Attributes\n GROUP operation-attributes-tag\n"
                                " ATTR charset attributes-charset utf-8\n"
                                " ATTR naturalLanguage attributes-natural-language en\n"
                                " ATTR uri job-uri $uri\n ATTR name requesting-user-name root\n}\n");
    const QString job = s_cups->Run("ipptool", {"-tv", uri, test});
    EXPECT_TRUE(job.contains(QRegularExpression("media \\([^)]*\\) = [^\\n]*80\\.5x40\\.5mm"))) << job.toStdString();
}

// On a queue offering 4 x 2 in and 2 x 4 in, a 2 x 4 in portrait label goes out on the 2 x 4 in
// paper, not on the other one turned, and its printing offset is that paper's margins as
// ipptool reads them.
TEST_F(CupsQueueProperties, ALabelGoesOnThePaperOfItsOwnOrientation)
{
    QByteArray ppd = kLabelPpd;
    for (const char* key : {"PageSize", "PageRegion", "ImageableArea", "PaperDimension"}) {
        // Drop the three papers of the label queue.
        QByteArray kept;
        for (const QByteArray& line : ppd.split('\n'))
            if (!line.startsWith(QByteArray("*") + key + " ") && !line.startsWith(QByteArray("*Default") + key + ":"))
                kept += line + '\n';
        ppd = kept;
    }
    ppd.replace("*CloseUI: *PageSize", "*PageSize w288h144/4 x 2 in: \"<</PageSize[288 144]>>setpagedevice\"\n"
                                       "*PageSize w144h288/2 x 4 in: \"<</PageSize[144 288]>>setpagedevice\"\n"
                                       "*DefaultPageSize: w288h144\n*CloseUI: *PageSize");
    ppd.replace("*CloseUI: *PageRegion", "*PageRegion w288h144/4 x 2 in: \"<</PageSize[288 144]>>setpagedevice\"\n"
                                         "*PageRegion w144h288/2 x 4 in: \"<</PageSize[144 288]>>setpagedevice\"\n"
                                         "*DefaultPageRegion: w288h144\n*CloseUI: *PageRegion");
    ppd += "*DefaultImageableArea: w288h144\n"
           "*ImageableArea w288h144/4 x 2 in: \"6 0 288 117.4\"\n"
           "*ImageableArea w144h288/2 x 4 in: \"4.6 0 144 234.8\"\n"
           "*DefaultPaperDimension: w288h144\n"
           "*PaperDimension w288h144/4 x 2 in: \"288 144\"\n"
           "*PaperDimension w144h288/2 x 4 in: \"144 288\"\n";
    ASSERT_TRUE(s_cups->AddQueue("turned", ppd).isEmpty());
    marlo::gfx::SetPrintServer(CString(s_cups->Socket()));

    // The 2 x 4 in paper's margins, as ipptool reads the queue's media database.
    const QString database = Ipptool("turned")["media-col-database"];
    const auto entry = QRegularExpression(R"(media-size=\{x-dimension=5080 y-dimension=10160\}([^}]*))").match(database);
    ASSERT_TRUE(entry.hasMatch()) << database.toStdString();
    const auto margin = [&](const char* side) {
        const auto m = QRegularExpression(QString("media-%1-margin=(\\d+)").arg(side)).match(entry.captured(1));
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    ASSERT_GE(margin("left"), 0) << entry.captured(1).toStdString();
    ASSERT_GE(margin("top"), 0) << entry.captured(1).toStdString();
    const long left = std::lround(margin("left") * 203 / 2540.0), top = std::lround(margin("top") * 203 / 2540.0);
    EXPECT_EQ(left, 13);
    EXPECT_EQ(top, 150);

    DEVMODEA dm = Paper203(508, 1016, DMORIENT_PORTRAIT);
    CDC dc;
    ASSERT_TRUE(dc.CreatePrinterDC(u"turned", &dm));
    EXPECT_EQ(dc.GetDeviceCaps(PHYSICALOFFSETX), left);
    EXPECT_EQ(dc.GetDeviceCaps(PHYSICALOFFSETY), top);
    DOCINFO info;
    info.lpszDocName = u"portrait label";
    ASSERT_GT(dc.StartDoc(&info), 0);
    ASSERT_GT(dc.StartPage(), 0);
    dc.Rectangle(10, 10, 100, 100);
    ASSERT_GT(dc.EndPage(), 0);
    ASSERT_EQ(dc.EndDoc(), 1) << LastError().toStdString();
    const QString uri = "ipp://" + QString::fromUtf8(QUrl::toPercentEncoding(s_cups->Socket())) + "/jobs/" +
                        QString::number(dc.GetLastJobId());
    const QString test = s_cups->Out() + "/../job.test";
    marlo_test::WriteFile(test, "{\n OPERATION Get-Job-Attributes\n GROUP operation-attributes-tag\n"
                                " ATTR charset attributes-charset utf-8\n"
                                " ATTR naturalLanguage attributes-natural-language en\n"
                                " ATTR uri job-uri $uri\n ATTR name requesting-user-name root\n}\n");
    const QString job = s_cups->Run("ipptool", {"-tv", uri, test});
    const auto media = QRegularExpression(R"(\n\s*media \([^)]*\) = ([^\n]*))").match(job);
    ASSERT_TRUE(media.hasMatch()) << job.toStdString();
    EXPECT_TRUE(media.captured(1).endsWith("_2x4in")) << media.captured(1).toStdString();
}

// The papers a caller counted are the papers it then gets, even when the queue gained papers
// and its answer grew old in between: the caller's buffer has room for the count only.
TEST_F(CupsQueueProperties, PaperListFillsWhatItCounted)
{
    ASSERT_TRUE(s_cups->AddQueue("grow", kLabelPpd).isEmpty());
    marlo::gfx::SetPrintServer(CString(s_cups->Socket()));
    const LONG n = marlo::gfx::DeviceCapabilities(u"grow", CString(), DC_PAPERS, nullptr, nullptr);
    ASSERT_EQ(n, 3);
    QByteArray more = kLabelPpd;
    more.replace("*CloseUI: *PageSize\n", "*PageSize A5/A5: \"<</PageSize[420 595]>>setpagedevice\"\n"
                                          "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
                                          "*CloseUI: *PageSize\n");
    more.replace("*PaperDimension A6/A6: \"298 420\"\n", "*PaperDimension A6/A6: \"298 420\"\n"
                                                        "*PaperDimension A5/A5: \"420 595\"\n"
                                                        "*PaperDimension A4/A4: \"595 842\"\n");
    more.replace("*ImageableArea A6/A6: \"5.67 2.83 292.33 417.17\"\n",
                 "*ImageableArea A6/A6: \"5.67 2.83 292.33 417.17\"\n"
                 "*ImageableArea A5/A5: \"5.67 2.83 414.33 592.17\"\n"
                 "*ImageableArea A4/A4: \"5.67 2.83 589.33 839.17\"\n");
    ASSERT_TRUE(s_cups->AddQueue("grow", more).isEmpty());
    QThread::msleep(5500); // past the age a queue's answer is kept
    constexpr WORD kUntouched = 0xBEEF;
    std::vector<WORD> codes(size_t(n) + 8, kUntouched);
    EXPECT_EQ(marlo::gfx::DeviceCapabilities(u"grow", CString(), DC_PAPERS, codes.data(), nullptr), n);
    std::vector<POINT> sizes(size_t(n) + 8, POINT{-7, -7});
    EXPECT_EQ(marlo::gfx::DeviceCapabilities(u"grow", CString(), DC_PAPERSIZE, sizes.data(), nullptr), n);
    for (size_t i = size_t(n); i < codes.size(); ++i) {
        EXPECT_EQ(codes[i], kUntouched) << i;
        EXPECT_EQ(sizes[i].x, -7) << i;
    }
    // A new count sees the new papers.
    EXPECT_EQ(marlo::gfx::DeviceCapabilities(u"grow", CString(), DC_PAPERS, nullptr, nullptr), 5);
}

// A stopped queue, or one refusing jobs, fails the print with the queue's reason; the raw path
// too. Once enabled again, the queue prints.
TEST_F(CupsQueueProperties, StoppedOrRefusingQueueFailsWithItsReason)
{
    struct Case {
        const char* stop;
        const char* start;
        const char* expected;
    };
    for (const Case& c : {Case{"cupsdisable", "cupsenable", "is stopped"},
                          Case{"cupsreject", "cupsaccept", "is not accepting jobs"}}) {
        int code = 0;
        s_cups->Run(c.stop, {"-r", "out of labels", "label"}, &code);
        ASSERT_EQ(code, 0) << c.stop;
        marlo::gfx::SetPrintServer(CString(s_cups->Socket()));
        marlo::gfx::ClearSpoolerError();
        CDC dc;
        EXPECT_EQ(PrintPages(dc, u"label"), SP_ERROR) << c.stop;
        EXPECT_TRUE(LastError().contains(c.expected)) << LastError().toStdString();
        EXPECT_TRUE(LastError().contains("out of labels")) << LastError().toStdString();
        marlo::gfx::ClearSpoolerError();
        EXPECT_EQ(marlo::gfx::SendRawJob(u"label", "x", 1, u"raw"), 0);
        EXPECT_TRUE(LastError().contains("out of labels")) << LastError().toStdString();
        s_cups->Run(c.start, {"label"}, &code);
        ASSERT_EQ(code, 0) << c.start;
    }
    marlo::gfx::SetPrintServer(CString(s_cups->Socket()));
    CDC dc;
    EXPECT_EQ(PrintPages(dc, u"label"), 1) << LastError().toStdString();
}

// A queue whose backend fails (the printer is out of labels) does not take the job, whatever
// the queue does on errors (stops, aborts the job, holds it to try again later): the print
// fails with CUPS's reason within the job's limits, and no job is left in the queue to come out
// later. (A queue set to retry-current-job keeps the job processing: CUPS has taken it.)
TEST_F(CupsQueueProperties, AFailingBackendFailsThePrintWithItsReason)
{
    ASSERT_TRUE(s_cups->AddQueue("broken", kLabelPpd).isEmpty());
    int code = 0;
    s_cups->Run("lpadmin", {"-p", "broken", "-v", "marlo:" + s_cups->Out() + "/broken.fail"}, &code);
    ASSERT_EQ(code, 0);
    for (const char* policy : {"stop-printer", "abort-job", "retry-job"}) {
        SCOPED_TRACE(policy);
        s_cups->Run("lpadmin", {"-p", "broken", "-o", QString("printer-error-policy=") + policy}, &code);
        ASSERT_EQ(code, 0);
        s_cups->Run("cupsenable", {"broken"}, &code);
        ASSERT_EQ(code, 0);
        marlo::gfx::SetPrintServer(CString(s_cups->Socket()));
        for (const bool raw : {false, true}) {
            SCOPED_TRACE(raw ? "raw job" : "PDF job");
            s_cups->Run("cupsenable", {"broken"});
            marlo::gfx::SetPrintServer(CString(s_cups->Socket()));
            marlo::gfx::ClearSpoolerError();
            const auto start = std::chrono::steady_clock::now();
            CDC dc;
            if (raw)
                EXPECT_EQ(marlo::gfx::SendRawJob(u"broken", "^XA^XZ", 6, u"raw"), 0);
            else
                EXPECT_EQ(PrintPages(dc, u"broken"), SP_ERROR);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)); // a hang guard
            EXPECT_TRUE(LastError().contains("out of labels at the printer") ||
                        LastError().contains("out of labels")) << LastError().toStdString();
            EXPECT_TRUE(LastError().contains("broken")) << LastError().toStdString();
            const QString left = s_cups->Run("lpstat", {"-o", "broken"});
            EXPECT_TRUE(left.trimmed().isEmpty()) << left.toStdString();
        }
    }
    // A queue that prints takes its jobs as before.
    s_cups->Run("lpadmin", {"-p", "broken", "-v", "marlo:" + s_cups->Out()}, &code);
    s_cups->Run("cupsenable", {"broken"}, &code);
    marlo::gfx::SetPrintServer(CString(s_cups->Socket()));
    CDC dc;
    EXPECT_EQ(PrintPages(dc, u"broken"), 1) << LastError().toStdString();
    EXPECT_GT(marlo::gfx::SendRawJob(u"broken", "^XA^XZ", 6, u"raw"), 0) << LastError().toStdString();
}

// A server that keeps no job history forgets a job as soon as it has printed it: the print
// answers success, not that the job's state cannot be had.
TEST(CupsJobHistory, AJobTheServerForgotOnceItPrintedIsAPrintedJob)
{
    PrivateCupsd cups;
    const QString why = cups.Start(QStringLiteral("PreserveJobHistory No\n"));
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(cups.AddQueue(QStringLiteral("forgets")).isEmpty());
    marlo_test::UsePrintServer server(cups.Socket());
    marlo::gfx::ClearSpoolerError();
    EXPECT_GT(marlo::gfx::SendRawJob(u"forgets", "^XA^XZ", 6, u"raw"), 0)
        << marlo::gfx::LastSpoolerError().ToUtf8();
}

// With no server at the socket, a job fails with the reason the server could not be reached,
// on the raw path and on the PDF path.
TEST_F(CupsQueueProperties, NoServerGivesTheReason)
{
    const QString none = s_cups->Out() + "/../no-server.sock";
    marlo::gfx::SetPrintServer(CString(none));
    marlo::gfx::ClearSpoolerError();
    EXPECT_EQ(marlo::gfx::SendRawJob(u"label", "x", 1, u"raw"), 0);
    EXPECT_TRUE(LastError().contains("cannot be reached")) << LastError().toStdString();
    marlo::gfx::ClearSpoolerError();
    marlo::gfx::PrinterEntry queue{CString(u"label"), CString(u"CUPS"), CString(u"CUPS:"), marlo::gfx::PrinterKind::Cups};
    EXPECT_EQ(marlo::gfx::SubmitPdfJob(queue, CString(s_cups->Out() + "/none.pdf"), CString(u"job"),
                                       marlo::gfx::PageGeometry(), 1),
              0);
    EXPECT_TRUE(LastError().contains("cannot be reached")) << LastError().toStdString();
    marlo::gfx::SetPrintServer(CString(s_cups->Socket()));
}

// A server that stops answering in the middle of a print run fails the job within the
// connection's limits, saying so, instead of holding the print for minutes; the printer list
// answers too. Once the server goes on, the next print works.
TEST_F(CupsQueueProperties, SilentServerFailsThePrintInTime)
{
    CDC dc;
    ASSERT_TRUE(dc.CreatePrinterDC(u"label", nullptr));
    DOCINFO info;
    info.lpszDocName = u"held job";
    ASSERT_GT(dc.StartDoc(&info), 0);
    ASSERT_GT(dc.StartPage(), 0);
    dc.Rectangle(10, 10, 100, 100);
    ASSERT_GT(dc.EndPage(), 0);
    s_cups->Freeze();
    marlo::gfx::ClearSpoolerError();
    const auto start = std::chrono::steady_clock::now();
    const int ended = dc.EndDoc();
    const QString why = LastError();
    const auto ended_at = std::chrono::steady_clock::now();
    const auto printers = marlo::gfx::EnumPrinters();
    const auto listed_at = std::chrono::steady_clock::now();
    const int raw = marlo::gfx::SendRawJob(u"label", "x", 1, u"raw");
    const auto took = std::chrono::steady_clock::now() - start;
    s_cups->Thaw();
    EXPECT_EQ(ended, SP_ERROR);
    EXPECT_TRUE(why.contains("did not answer")) << why.toStdString();
    EXPECT_GE(printers.size(), 2u);
    EXPECT_EQ(raw, 0);
    EXPECT_TRUE(LastError().contains("did not answer")) << LastError().toStdString();
    std::printf("On a silent server: EndDoc %.1f s (%s), printer list %.1f s, raw job after them %.1f s\n",
                std::chrono::duration<double>(ended_at - start).count(), why.toUtf8().constData(),
                std::chrono::duration<double>(listed_at - ended_at).count(),
                std::chrono::duration<double>(took - (listed_at - start)).count());
    EXPECT_LT(took, std::chrono::seconds(30)); // a hang guard: the limits are 2 s each
    marlo::gfx::SetPrintServer(CString(s_cups->Socket()));
    CDC again;
    EXPECT_EQ(PrintPages(again, u"label"), 1) << LastError().toStdString();
}

// A server's resolutions are any 32-bit numbers: negative and huge ones, in dots per centimetre
// or per inch, are left out of the queue's list and never taken as its default; the sound ones
// beside them are kept.
TEST(CupsQueueAnswer, NegativeAndHugeResolutionsAreLeftOut)
{
    struct Resolution {
        int x, y;
        ipp_res_t units;
    };
    struct Case {
        const char* what;
        std::vector<Resolution> supported;
        Resolution byDefault;
        std::vector<std::pair<int, int>> resolutions; // dots per inch, as read
        int defaultResolution;
    };
    const Case cases[] = {
        {"negative per cm", {{-889192448, -889192448, IPP_RES_PER_CM}, {118, 118, IPP_RES_PER_CM}},
         {-889192448, 300, IPP_RES_PER_CM}, {{300, 300}}, 0},
        {"extremes per cm", {{INT_MAX, INT_MIN, IPP_RES_PER_CM}, {INT_MIN, INT_MAX, IPP_RES_PER_CM}, {80, 80, IPP_RES_PER_CM}},
         {INT_MIN, INT_MIN, IPP_RES_PER_CM}, {{203, 203}}, 0},
        {"negative per inch", {{-300, -300, IPP_RES_PER_INCH}, {203, 203, IPP_RES_PER_INCH}},
         {-300, -300, IPP_RES_PER_INCH}, {{203, 203}}, 0},
        {"huge per inch", {{300, 300, IPP_RES_PER_INCH}, {INT_MAX, 300, IPP_RES_PER_INCH}, {600, 600, IPP_RES_PER_INCH}},
         {600, 600, IPP_RES_PER_INCH}, {{300, 300}, {600, 600}}, 1},
        {"only unsound ones", {{-1, -1, IPP_RES_PER_CM}, {0, 300, IPP_RES_PER_INCH}}, {-1, -1, IPP_RES_PER_CM}, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ipp_t* response = ippNew();
        ipp_attribute_t* supported = nullptr;
        for (const Resolution& r : c.supported)
            if (!supported)
                supported = ippAddResolution(response, IPP_TAG_PRINTER, "printer-resolution-supported", r.units, r.x, r.y);
            else
                ippSetResolution(response, &supported, ippGetCount(supported), r.units, r.x, r.y);
        ippAddResolution(response, IPP_TAG_PRINTER, "printer-resolution-default", c.byDefault.units, c.byDefault.x,
                         c.byDefault.y);
        const marlo::gfx::CupsQueueInfo info = marlo::gfx::QueueInfoFromAttributes(response);
        ippDelete(response);
        EXPECT_EQ(info.resolutions, c.resolutions);
        EXPECT_EQ(info.defaultResolution, c.defaultResolution);
    }
}

// A server's answer of very many papers and as many entries of its media database, none of the
// same size, is read in a moment: each paper is not looked for through the whole database.
TEST(CupsQueueAnswer, ManyPapersAndDatabaseEntriesAreReadInTime)
{
    constexpr int kCount = 30000;
    ipp_t* response = ippNew();
    std::vector<std::string> names;
    for (int i = 0; i < kCount; ++i)
        names.push_back("custom_p" + std::to_string(i) + "_" + std::to_string(10 + i % 500) + "x" +
                        std::to_string(10 + i / 500) + "mm");
    std::vector<const char*> values;
    for (const std::string& n : names)
        values.push_back(n.c_str());
    ippAddStrings(response, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-supported", kCount, nullptr, values.data());
    ipp_attribute_t* database = nullptr;
    for (int i = 0; i < kCount; ++i) {
        ipp_t* size = ippNew();
        ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", 900000 + i);
        ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", 900000);
        ipp_t* col = ippNew();
        ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
        ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-left-margin", 100);
        ippDelete(size);
        if (!database)
            database = ippAddCollection(response, IPP_TAG_PRINTER, "media-col-database", col);
        else
            ippSetCollection(response, &database, ippGetCount(database), col);
        ippDelete(col);
    }
    const auto start = std::chrono::steady_clock::now();
    const marlo::gfx::CupsQueueInfo info = marlo::gfx::QueueInfoFromAttributes(response);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ippDelete(response);
    std::printf("%d papers, %d database entries: %.2f s\n", kCount, kCount, took);
    EXPECT_FALSE(info.media.empty());
    EXPECT_LT(took, 30.0); // a hang guard
}

} // namespace
