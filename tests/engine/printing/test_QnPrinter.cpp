// The printer object on the built-in file printers: choice of printer, geometry and scaler,
// a printed page read back, measurement on the screen target and on printers of two
// resolutions, device-mode bookkeeping, failures of the printer document.
#include "engine/printing/PrintingFixture.h"
#include "engine/core/TraceCapture.h"

#include "platform/graphics/CBitmapImage.h"
#include "printing/CPrinterDatas.h"
#include "printing/QnDisplay.h"
#include "printing/QnWinDC.h"
#include "platform/graphics/FontEnum.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

LOGFONTW Font(const char16_t* face, LONG height, LONG escapement = 0)
{
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfEscapement = escapement;
    lf.lfWeight = FW_NORMAL;
    for (int i = 0; face[i] && i < 31; ++i)
        lf.lfFaceName[i] = face[i];
    return lf;
}

using QnPrinterTest = PrintingTest;

// A document into a PDF file: the output name lives as long as the document's info.
struct PdfDocument {
    explicit PdfDocument(const QString& file) : path(file), out(file.toStdU16String())
    {
        info.lpszDocName = u"label";
        info.lpszOutput = out.c_str();
    }
    QString Text() const
    {
        QProcess p;
        p.start("pdftotext", {path, "-"});
        p.waitForFinished();
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    QString path;
    std::u16string out;
    DOCINFO info;
};

TEST_F(QnPrinterTest, SelectsAFilePrinterAndFillsItsScaler)
{
    auto printer = MakePrinter(marlo::gfx::kPdfPrinterName, 300, 1000, 500); // 100 x 50 mm
    ASSERT_TRUE(printer->IsValid());
    EXPECT_TRUE(printer->IsWindowsPrinter());
    EXPECT_FALSE(printer->IsKrvPrinter());
    EXPECT_EQ(printer->GetPrinterSpec(), marlo::gfx::kPdfPrinterName + u",PDF:");
    EXPECT_EQ(printer->GetDriverName(), CString(u"MARLO PDF"));
    EXPECT_EQ(printer->GetDeviceCaps(HORZRES), 1181);
    EXPECT_EQ(printer->GetDeviceCaps(VERTRES), 591);
    EXPECT_EQ(printer->GetDeviceCaps(10002), 0);
    POINT p{1000, 1000}; // 10 mm
    printer->GetScaler().ToDevice(p);
    EXPECT_EQ(p.x, 118);
    EXPECT_EQ(p.y, 118);
    POINT d{300, 300};
    printer->GetScaler().ToMetric(d);
    EXPECT_EQ(d.x, 2540);
    EXPECT_EQ(printer->GetPrintingOffset(), CPoint(0, 0));
    EXPECT_GT(printer->GetPaperCodes().GetSize(), 0);
    EXPECT_EQ(printer->GetPaperNames().GetSize(), printer->GetPaperCodes().GetSize());
    // The same choice again is kept; an unknown one fails and keeps the printer.
    EXPECT_TRUE(printer->SelectPrinter(marlo::gfx::kPdfPrinterName + u",PDF:", nullptr, nullptr, FALSE));
    EXPECT_FALSE(printer->SelectPrinter(u"No Such Printer,LPT1:", nullptr, nullptr, FALSE));
    EXPECT_TRUE(printer->IsValid());
    CString name, driver, port;
    EXPECT_FALSE(printer->ParsePrinterSpec(u"no comma", name, driver, port));
}

TEST_F(QnPrinterTest, PrintedPdfCarriesTheExpandedCheckDigitAndTheShapes)
{
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        GTEST_SKIP() << "poppler-utils not installed";
    auto printer = MakePrinter(marlo::gfx::kPdfPrinterName, 300, 1000, 500);
    PdfDocument pdf(dir.path() + "/label.pdf");
    ASSERT_EQ(printer->StartDoc(&pdf.info), 1);
    for (int page = 0; page < 2; ++page) {
        ASSERT_EQ(printer->StartPage(), 1);
        LOGFONTW lf = Font(u"Arial", -50);
        ASSERT_TRUE(printer->SelectFont(&lf));
        EXPECT_TRUE(printer->IsDeviceFont()); // a spooler printer takes every font
        EXPECT_TRUE(printer->TextOut(100, 100, u"123@K", 5));
        LOGPEN pen{PS_SOLID, POINT{3, 0}, 0};
        EXPECT_TRUE(printer->SelectPen(&pen));
        EXPECT_TRUE(printer->Rectangle(RECT{50, 50, 1100, 500}));
        ASSERT_EQ(printer->EndPage(), 1);
    }
    ASSERT_EQ(printer->EndDoc(), 1);
    const QString text = pdf.Text();
    EXPECT_EQ(text.count("1236"), 2) << text.toStdString(); // check digit of 00000000000000123
    QProcess i;
    i.start("pdfinfo", {pdf.path});
    ASSERT_TRUE(i.waitForFinished());
    EXPECT_TRUE(QString::fromUtf8(i.readAllStandardOutput()).contains(QRegularExpression("Pages:\\s+2")));
}

// Chinese and Japanese texts print with the installed CJK font; a character that no installed
// font holds does not stop the print, and the trace names it.
TEST_F(QnPrinterTest, CjkTextsPrintAndCharactersWithoutFontAreTraced)
{
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        GTEST_SKIP() << "poppler-utils not installed";
    TraceCapture trace;
    auto printer = MakePrinter(marlo::gfx::kPdfPrinterName, 300, 1000, 500);
    PdfDocument pdf(dir.path() + "/cjk.pdf");
    ASSERT_EQ(printer->StartDoc(&pdf.info), 1);
    ASSERT_EQ(printer->StartPage(), 1);
    LOGFONTW lf = Font(u"Arial", -50);
    ASSERT_TRUE(printer->SelectFont(&lf));
    const std::u16string text = u"Lot \u6F22\u5B57 \u3072\u3089\u304C\u306A \U0001E900\U0001E900";
    EXPECT_TRUE(printer->TextOut(100, 100, text.c_str(), int(text.size())));
    ASSERT_EQ(printer->EndPage(), 1);
    ASSERT_EQ(printer->EndDoc(), 1);
    const QString printed = pdf.Text();
    EXPECT_TRUE(printed.contains(QString::fromUtf16(u"\u6F22\u5B57 \u3072\u3089\u304C\u306A"))) << printed.toStdString();
    const QString log = trace.Text();
    EXPECT_EQ(log.count("U+1E900"), 1) << log.toStdString();
    EXPECT_FALSE(log.contains("U+6F22")) << log.toStdString();
    EXPECT_EQ(CharactersWithoutFont(u"\u6F22\u5B57\u3072 A\u200D\u00A0\n"), std::u16string());
}

TEST_F(QnPrinterTest, CheckDigitExpansion)
{
    // Modulo 10 of the 17 digits before "@K" (zeros on the left), weights 3 and 1 from the right.
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"123@K", u"1236"},             // 3*3 + 2 + 1*3 = 14 -> 6
        {u"A1B2@K", u"A1B23"},           // 2*3 + 1 = 7 -> 3; letters are passed over
        {u"no placeholder", u"no placeholder"},
        {u"@K", u"0"},
        {u"12@K@K", u"1236"},            // the second placeholder counts the first's digit
        {u"12345678901234567890@K", u"123456789012345678900"}, // the last 17 digits only
    };
    for (const auto& c : cases)
        EXPECT_EQ(QnPrinter::ExpandCheckDigits(CString(c.in)), CString(c.out)) << CString(c.in).ToUtf8();
}

TEST_F(QnPrinterTest, TextMeasurementAgreesOnScreenAnd300And203DpiPrinters)
{
    // A font one inch high is whole dots on every target; the extents, brought back to
    // hundredths of a millimetre, agree within one dot of the coarsest target.
    QnDisplay display;
    const CString text(u"Label 42: quick brown fox, WWW iii");
    LOGFONTW screenFont = Font(u"Liberation Sans", -96);
    ASSERT_TRUE(display.SelectFont(&screenFont));
    POINT screen{display.GetTextExtent(text.GetString(), text.GetLength()).cx, 0};
    display.GetScaler().ToMetric(screen);
    std::vector<LONG> printed;
    for (SHORT dpi : {SHORT(300), SHORT(203)}) {
        auto printer = MakePrinter(marlo::gfx::kPngPrinterName, dpi, 1000, 500);
        LOGFONTW lf = Font(u"Liberation Sans", -dpi);
        ASSERT_TRUE(printer->SelectFont(&lf));
        POINT onPrinter{printer->GetTextExtent(text.GetString(), text.GetLength()).cx, 0};
        printer->GetScaler().ToMetric(onPrinter);
        EXPECT_NEAR(onPrinter.x, screen.x, 2540.0 / 96) << dpi;
        // The difference in hundredths of a millimetre, for the record.
        RecordProperty(("difference_" + std::to_string(dpi)).c_str(), int(onPrinter.x - screen.x));
        printed.push_back(onPrinter.x);
        TEXTMETRICW tm{};
        ASSERT_TRUE(printer->GetTextMetrics(&tm));
        EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, dpi);
    }
    // The two printers agree within one dot of the coarser one.
    EXPECT_NEAR(printed[0], printed[1], 2540.0 / 203);
}

TEST_F(QnPrinterTest, DeviceModeBelongsToItsContextAndGoesWithIt)
{
    auto first = MakePrinter(marlo::gfx::kPdfPrinterName);
    auto second = MakePrinter(marlo::gfx::kPdfPrinterName);
    // Same printer and port: one printer data, two users, one block each.
    CPrinterDatas* data = models.FindPrinterDatas(marlo::gfx::kPdfPrinterName + u",PDF:");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->GetUsers(), 2);
    EXPECT_EQ(data->CountDevModes(), 2u);
    EXPECT_NE(first->GetDevMode(), second->GetDevMode());
    const DWORD firstId = first->GetDC()->GetClientId();
    first->DeleteDC();
    // The block went with its context; a new context never finds it, whatever its address.
    EXPECT_EQ(data->GetUsers(), 1);
    EXPECT_EQ(data->CountDevModes(), 1u);
    EXPECT_EQ(data->CPrinterDatas::GetDevMode(firstId, CString(), FALSE), nullptr);
    auto third = MakePrinter(marlo::gfx::kPdfPrinterName);
    EXPECT_NE(third->GetDC()->GetClientId(), firstId);
    EXPECT_EQ(data->GetUsers(), 2);
}

// Two printer objects on one printer and port draw and print on contexts of their own: the
// second one's resolution and page never become the first one's, and its document ends only
// its own.
TEST_F(QnPrinterTest, PrintersOnOnePrinterAndPortHaveTheirOwnContexts)
{
    auto first = MakePrinter(marlo::gfx::kPdfPrinterName, 300, 1000, 500);
    const std::u16string firstOut = (dir.path() + "/first.pdf").toStdU16String();
    const std::u16string secondOut = (dir.path() + "/second.pdf").toStdU16String();
    DOCINFO info;
    info.lpszOutput = firstOut.c_str();
    ASSERT_EQ(first->StartDoc(&info), 1);
    ASSERT_EQ(first->StartPage(), 1);

    auto second = MakePrinter(marlo::gfx::kPdfPrinterName, 203, 500, 300);
    EXPECT_EQ(first->GetDC()->GetDeviceCaps(LOGPIXELSX), 300);
    EXPECT_EQ(first->GetDC()->GetDeviceCaps(HORZRES), 1181);
    EXPECT_EQ(second->GetDC()->GetDeviceCaps(LOGPIXELSX), 203);
    EXPECT_EQ(second->GetDC()->GetDeviceCaps(HORZRES), 400);
    info.lpszOutput = secondOut.c_str();
    ASSERT_EQ(second->StartDoc(&info), 1);
    ASSERT_EQ(second->StartPage(), 1);
    ASSERT_EQ(second->EndPage(), 1);
    ASSERT_EQ(second->EndDoc(), 1);

    EXPECT_TRUE(static_cast<QnWinDC*>(first->GetDC())->GetInfoDC()->IsDocOpen());
    EXPECT_EQ(first->EndPage(), 1);
    EXPECT_EQ(first->EndDoc(), 1);
    EXPECT_TRUE(QFile::exists(QString::fromStdU16String(firstOut)));
    EXPECT_TRUE(QFile::exists(QString::fromStdU16String(secondOut)));
    // The fonts and symbologies stay shared: one printer data for both.
    CPrinterDatas* data = models.FindPrinterDatas(marlo::gfx::kPdfPrinterName + u",PDF:");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->GetUsers(), 2);
}

TEST_F(QnPrinterTest, FailedDocumentIsReportedAndEndedCleanly)
{
    auto printer = MakePrinter(marlo::gfx::kPngPrinterName);
    const std::u16string out = (dir.path() + "/no/such/folder/page").toStdU16String();
    DOCINFO info;
    info.lpszOutput = out.c_str();
    ASSERT_EQ(printer->StartDoc(&info), 1);
    ASSERT_EQ(printer->StartPage(), 1);
    EXPECT_LT(printer->EndPage(), 0); // the page could not be written
    EXPECT_FALSE(static_cast<QnWinDC*>(printer->GetDC())->GetInfoDC()->IsDocOpen());
    EXPECT_EQ(printer->EndDoc(), -1); // never reported as success

    // A PDF whose file cannot be made fails at its first page and at its end.
    auto pdf = MakePrinter(marlo::gfx::kPdfPrinterName);
    const std::u16string bad = (dir.path() + "/no/such/folder/x.pdf").toStdU16String();
    info.lpszOutput = bad.c_str();
    ASSERT_EQ(pdf->StartDoc(&info), 1);
    EXPECT_EQ(pdf->StartPage(), -1);
    EXPECT_EQ(pdf->EndDoc(), -1);
}

TEST_F(QnPrinterTest, DriverFilesAreLoadedOnlyForListedDriverNames)
{
    QDir(dir.path()).mkpath("Devices");
    const QString devices = dir.path() + "/Devices";
    QFile def(devices + "/DEVICES.DEF");
    ASSERT_TRUE(def.open(QIODevice::WriteOnly));
    def.write("[KRV]\nKRV 203=KRVDRV,KRV203\n");
    def.close();
    for (const char* f : {"/KRVDRV.prn", "/OTHER.prn"}) {
        QFile prn(devices + f);
        ASSERT_TRUE(prn.open(QIODevice::WriteOnly));
    }
    QnPrinter printer;
    printer.SetDevicesPath(CString(devices));
    EXPECT_TRUE(printer.IsKrvDriver(u"KRVDRV"));
    EXPECT_TRUE(printer.IsKrvDriver(u"krvdrv"));
    for (const char16_t* name : {u"OTHER", u"../Devices/KRVDRV", u"KRVDRV/..", u"/tmp/KRVDRV", u"..\\KRVDRV", u""})
        EXPECT_FALSE(printer.IsKrvDriver(name)) << CString(name).ToUtf8();
    // Without its thermal-printer binding such a printer gets no device context.
    printer.SetDriverModels(&models);
    EXPECT_FALSE(printer.CreateDC(u"KRVDRV", u"Thermal", u"LPT1:", nullptr));
    EXPECT_FALSE(printer.CreateDC(u"MARLO PDF", u"KRV 203", u"PDF:", nullptr)); // "KRV" names never
}

TEST_F(QnPrinterTest, WithoutDeviceContextEverythingAnswersEmpty)
{
    QnPrinter printer;
    EXPECT_EQ(printer.Escape(13, 0, nullptr, nullptr), 0);
    EXPECT_EQ(printer.GetDevMode(), nullptr);
    EXPECT_TRUE(printer.RFIDGetNames().IsEmpty());
    EXPECT_FALSE(printer.IsValid());
    EXPECT_FALSE(printer.IsWindowsPrinter());
    EXPECT_FALSE(printer.IsKrvPrinter());
    EXPECT_FALSE(printer.Rectangle(RECT{0, 0, 1, 1}));
    EXPECT_FALSE(printer.ReportPrinterError(FALSE));
}

TEST_F(QnPrinterTest, CodeAndFontFactorsOnASpoolerPrinter)
{
    auto printer = MakePrinter(marlo::gfx::kPdfPrinterName);
    CMultiplierRange r;
    // A spooler printer answers 0x20002 for the odd capability indexes, 0 for the others.
    EXPECT_EQ(printer->GetDriverCaps(0, 1), 0x20002);
    EXPECT_FALSE(printer->GetFontFactors2(r));
    EXPECT_EQ(r.GetValue(), 0u);
    EXPECT_TRUE(printer->GetFontFactors3(r));
    EXPECT_EQ(r.GetValue(), 0x20002u);
    // No barcode library installed: the engine path accepts nothing.
    BYTE block[144] = {};
    block[2] = 1; // asks for printer drawing; a spooler printer has no symbologies
    EXPECT_FALSE(printer->SelectCode(block));
    EXPECT_EQ(printer->GetCodeCapabilities(), 15);
    EXPECT_EQ(printer->GetTextCapabilities(), 15);
}

TEST_F(QnPrinterTest, DisplayMakesOneFontForTheSameDescription)
{
    QnDisplay display;
    EXPECT_EQ(display.GetScaler().GetResolutionX(), 96);
    LOGFONTW lf = Font(u"Liberation Serif", -20);
    EXPECT_TRUE(display.SelectFont(&lf));
    EXPECT_TRUE(display.SelectFont(&lf));
    EXPECT_EQ(display.CountFontsCreated(), 1);
    lf.lfWeight = FW_BOLD;
    EXPECT_TRUE(display.SelectFont(&lf));
    EXPECT_EQ(display.CountFontsCreated(), 2);
    EXPECT_TRUE(display.SelectFont(nullptr));
    TEXTMETRICW tm{};
    EXPECT_FALSE(display.GetTextMetrics(&tm));
    ABC abc[3];
    EXPECT_TRUE(display.GetCharABCWidths('a', 'c', abc));
    EXPECT_GT(abc[0].abcB, 0u);
}

} // namespace

namespace {

TEST_F(QnPrinterTest, SpecificationPortsNamesAndTheDefaultPrinter)
{
    QnPrinter printer;
    printer.SetDriverModels(&models);
    // A port the spooler does not list: the printer's first port.
    ASSERT_TRUE(printer.SelectPrinter(marlo::gfx::kPdfPrinterName + u",LPT9:", nullptr, nullptr, FALSE));
    EXPECT_EQ(printer.GetPort(), CString(u"PDF:"));
    EXPECT_FALSE(printer.ReportPrinterError(TRUE));
    // The same name in other letters is another choice: the context is made again.
    const DWORD before = printer.GetDC()->GetClientId();
    ASSERT_TRUE(printer.SelectPrinter(u"marlo pdf,PDF:", nullptr, nullptr, FALSE));
    EXPECT_NE(printer.GetDC()->GetClientId(), before);
    EXPECT_EQ(printer.GetPrinterName(), CString(u"marlo pdf"));
    // No choice at all: the last one used or the spooler's default printer.
    QnPrinter other;
    other.SetDriverModels(&models);
    ASSERT_TRUE(other.SelectPrinter(u"", u"", nullptr, FALSE));
    EXPECT_TRUE(other.IsValid());
    // An unknown printer with the fallback flag takes the default printer.
    QnPrinter third;
    third.SetDriverModels(&models);
    EXPECT_TRUE(third.SelectPrinter(u"Nobody,LPT1:", nullptr, nullptr, TRUE));
    EXPECT_FALSE(third.SelectPrinter(u"Nobody,LPT1:", nullptr, nullptr, FALSE));
}

TEST_F(QnPrinterTest, OutputFileQuestionIsAnsweredByTheRequest)
{
    auto printer = MakePrinter(marlo::gfx::kPdfPrinterName);
    DOCINFO info;
    EXPECT_FALSE(printer->PromptOutputFile(nullptr, TRUE));
    // Forced without an output file named: no window can ask, so the print is not started.
    EXPECT_FALSE(printer->PromptOutputFile(&info, TRUE));
    // The name is taken as the request gives it, with or without an extension.
    for (const char16_t* name : {u"/tmp/out", u"/tmp/a.b/out", u"/tmp/out.zpl", u"/dev/full"}) {
        info.lpszOutput = name;
        ASSERT_TRUE(printer->PromptOutputFile(&info, TRUE));
        EXPECT_EQ(CString(info.lpszOutput), CString(name));
    }
    DOCINFO plain;
    EXPECT_TRUE(printer->PromptOutputFile(&plain, FALSE)); // the port is not "FILE:": no question
}

} // namespace
