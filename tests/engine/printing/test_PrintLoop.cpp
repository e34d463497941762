// The print loop end to end through the document's own print calls: a label of two texts (a
// merge value and a counter) and a Code 128 of the merge value on a sheet of 2 x 3 labels, merged from a few records into the
// PDF file printer and read back with pdfinfo and pdftotext; a client's cancel from the
// progress event; a document the printer could not write; the abort procedure's manager.
#include "engine/printing/MergeLabel.h"
#include "engine/printing/PrintingFixture.h"

#include "core/CAppData.h"
#include "document/CFillerGrid.h"
#include "document/CFormat.h"
#include "document/CLabelDoc.h"
#include "document/PrintServices.h"
#include "drawing/CDrawBarcode.h"
#include "drawing/CDrawRectangle.h"
#include "drawing/CDrawString.h"
#include "drawing/QnBarcode.h"
#include "printing/QnCodeBinding.h"
#include "drawing/CDrawText.h"
#include "drawing/QnFont.h"
#include "printing/CLabelJob.h"
#include "printing/CPrintRecordManager.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"
#include "variables/VariableKinds.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <functional>
#include <string>
#include <vector>

namespace {

// The merge source: each move puts the record's name into the NAME variable.
struct NameRecords : IMergeDatabase {
    std::vector<CString> names;
    CVariableObject* target = nullptr;
    size_t current = 0;
    BOOL HasOpenRecordset() override { return TRUE; }
    BOOL MoveFirst() override
    {
        current = 0;
        return Copy();
    }
    BOOL MoveNext(BOOL) override
    {
        if (current + 1 >= names.size())
            return FALSE;
        ++current;
        return Copy();
    }
    BOOL Copy()
    {
        if (current >= names.size())
            return FALSE;
        target->SetValueText(names[current]);
        target->SetComputing(FALSE);
        target->Compute(FALSE);
        return TRUE;
    }
};

// The Document object's events as a client sees them: "n" or "n(value)"; the progress event
// may answer a cancel.
struct EventLog : ILabelDocEvents {
    std::vector<std::string> events;
    int cancelAtProgress = 0; // the progress report that answers cancel (0: none)
    int progressReports = 0;
    std::function<void(int)> onProgress; // a client's call made from the progress event
    void FireDocumentEvent(DISPID event, const char*, const marlo::DispArg* args, size_t count) override
    {
        std::string entry = std::to_string(event);
        if (event == 3 && count == 2) {
            ++progressReports;
            if (onProgress)
                onProgress(progressReports);
            if (cancelAtProgress && progressReports == cancelAtProgress)
                *static_cast<short*>(args[1].ptr) = 1;
            return; // progress is counted, not listed
        }
        if (event == 4 && count == 1)
            entry += "(" + std::to_string(args[0].i) + ")";
        events.push_back(entry);
    }
};

QString ToolOutput(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

class PrintLoop : public PrintingTest {
protected:
    void SetUp() override
    {
        PrintingTest::SetUp();
        if (QStandardPaths::findExecutable("pdftotext").isEmpty() || QStandardPaths::findExecutable("pdfinfo").isEmpty())
            GTEST_SKIP() << "poppler-utils not installed";
        RegisterVariableKinds();
        previousAppData = g_pAppData;
        g_pAppData = &appData;
        doc = std::make_unique<CLabelDoc>(nullptr, &manager, &models, nullptr);
        doc->GetFillerGrid()->PromptMode = 0;
        // A4 sheet of 2 x 3 labels of 70 x 29.7 mm.
        mergelabel::SetStock(doc.get(), 21000, 29700, 7000, 2970, 2, 3);
        CFormat* stock = doc->GetFormat();
        stock->m_nMarginLeft = 1000;
        stock->m_nMarginTop = 1000;
        stock->m_nHorzGap = 500;
        stock->m_nVertGap = 500;

        printer = std::make_unique<QnPrinter>(doc.get());
        printer->SetDriverModels(&models);
        ASSERT_TRUE(printer->SelectPrinter(marlo::gfx::kPdfPrinterName + u",PDF:", nullptr, nullptr, FALSE));
        services.printer = printer.get();
        services.database = &records;
        services.documentObject = &events;
        services.environment = &errors;
        doc->SetPrintServices(&services);

        CVariableFieldManager* vars = doc->GetVariableManager();
        name = vars->CreateVariable(kVarTypeImport, u"NAME", 255, FALSE, -1, FALSE);
        serial = vars->CreateVariable(kVarTypeCounter, u"SERIAL", 255, FALSE, -1, FALSE);
        serial->GetVariable()->SetValueText(u"1001");
        records.target = name->GetVariable();
        MakeText(POINT{300, 300}, name);
        MakeText(POINT{300, 1500}, serial);
        // A Code 128 of the name with its human-readable line.
        InstallQnCodeLibrary();
        auto* b = barcode = new CDrawBarcode(doc.get(), POINT{3500, 300});
        doc->AddObject(b);
        QnCodeBlock block{};
        block.wSymbology = 60;
        b->ChangeDescription([&](QnBarcode& d) {
            d.SetSymbology(block);
            d.SetModuleXDots(3);
            d.SetModuleYDots(3);
            d.SetHeight(1000);
            d.SetHumanReadable(1);
        });
        b->SetData(CString(u"0"));
        b->SetVariable(name, TRUE);
        b->Recalc();
    }
    void TearDown() override
    {
        if (doc)
            doc->SetPrintServices(nullptr);
        doc.reset();
        printer.reset();
        if (previousAppData || g_pAppData == &appData)
            g_pAppData = previousAppData;
    }
    void MakeText(POINT origin, CVariableField* slot)
    {
        mergelabel::AddValueText(doc.get(), origin, slot, u"DejaVu Sans", 6000, 1000);
    }
    void AddRecords(int n)
    {
        for (int i = 0; i < n; ++i)
            records.names.push_back(CString(u"Item-") +
                                    CString(std::u16string{char16_t(u'A' + i / 26), char16_t(u'A' + i % 26)}.c_str()));
    }
    // updateFlags 0: every variable saves its value before each record, for the end of the run.
    BOOL Merge(const QString& file, DWORD updateFlags = 1)
    {
        struct Job : CLabelJob {
            explicit Job(DWORD flags) : CLabelJob(1, 1, 0, 1, 1, 0) { UpdateFlags = flags; }
        } job(updateFlags);
        return doc->PrintDocument(&job, TRUE, TRUE, CString(file.toStdU16String().c_str()));
    }

    CAppData appData;
    CAppData* previousAppData = nullptr;
    CPrintRecordManager manager;
    NameRecords records;
    EventLog events;
    PrintErrors errors;
    CDocPrintServices services;
    std::unique_ptr<CLabelDoc> doc;
    std::unique_ptr<QnPrinter> printer;
    CVariableField* name = nullptr;
    CVariableField* serial = nullptr;
    CDrawBarcode* barcode = nullptr;
};

// Eight records on sheets of six: two pages, every record's name in its text and under its
// barcode (the barcode shows the value, not the variable's name) and in order, the
// counter from 1001 to 1008 without gap or repeat, the names mode of the variables back after
// the run, and the run's events: start, then the end with a normal state.
TEST_F(PrintLoop, MergeToPdfPrintsEveryRecordOnceInOrder)
{
    AddRecords(8);
    const QString file = dir.filePath("merge.pdf");
    const UINT modeBefore = doc->GetVariableManager()->GetDisplayMode();
    events.events.clear(); // the label's making marked the document modified
    doc->SetModifiedFlag(FALSE);
    ASSERT_TRUE(Merge(file));
    EXPECT_TRUE(ToolOutput("pdfinfo", {file}).contains(QRegularExpression("Pages:\\s+2\\b")));
    const QString text = ToolOutput("pdftotext", {"-raw", file, "-"});
    qsizetype at = -1;
    for (const CString& n : records.names) {
        const QString s = QString::fromStdU16String(n.GetString());
        // the text and the barcode's human-readable line
        EXPECT_EQ(text.count(s), 2) << s.toStdString() << "\n" << text.toStdString();
        const qsizetype next = text.indexOf(s);
        EXPECT_GT(next, at) << s.toStdString();
        at = next;
    }
    for (int v = 1001; v <= 1008; ++v)
        EXPECT_EQ(text.count(QString::number(v)), 1) << v << "\n" << text.toStdString();
    EXPECT_EQ(text.count("1009"), 0);
    EXPECT_EQ(doc->GetVariableManager()->GetDisplayMode(), modeBefore);
    // printing is no edit: no change event while the barcodes take their labels' data
    EXPECT_EQ(events.events, (std::vector<std::string>{"2", "8", "4(1)"}));
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(events.progressReports, 24); // three objects, eight labels
    EXPECT_EQ(manager.GetLastPercent(), 100);
}

// A client's cancel from the progress event ends the run: the print answers FALSE, the end
// event carries 2, no output file stays, and the variables get back their values saved for
// the run (a job that saves every value: the counter is 1001 again).
TEST_F(PrintLoop, CancelFromTheProgressEventLeavesNoFile)
{
    AddRecords(8);
    // the first report, one inside the run, the last one (three objects, eight labels)
    for (const int at : {1, 5, 24}) {
        SCOPED_TRACE(at);
        events.events.clear();
        events.progressReports = 0;
        events.cancelAtProgress = at;
        const QString file = dir.filePath(QStringLiteral("cancelled%1.pdf").arg(at));
        EXPECT_FALSE(Merge(file, 0));
        EXPECT_FALSE(QFile::exists(file));
        ASSERT_FALSE(events.events.empty());
        EXPECT_EQ(events.events.back(), "4(2)");
        EXPECT_EQ(serial->GetVariable()->GetValueText(), CString(u"1001"));
        EXPECT_TRUE(errors.codes.empty());
    }
}

// A client's cancel that reaches the manager while the request runs (over the automation
// transport: its Cancel or its hang-up) ends the run as a cancel from the progress event does;
// outside a request it changes nothing.
TEST_F(PrintLoop, ACancelOfTheManagerDuringARequestEndsTheRun)
{
    AddRecords(8);
    manager.CancelRun();   // no request runs: nothing to cancel
    events.onProgress = [this](int report) {
        if (report == 5)
            manager.CancelRun();
    };
    const QString file = dir.filePath(QStringLiteral("cancelled.pdf"));
    EXPECT_FALSE(Merge(file, 0));
    EXPECT_FALSE(QFile::exists(file));
    ASSERT_FALSE(events.events.empty());
    EXPECT_EQ(events.events.back(), "4(2)");
    EXPECT_EQ(events.progressReports, 5);
    events.onProgress = nullptr;
    EXPECT_TRUE(Merge(dir.filePath(QStringLiteral("after.pdf")), 0));
}

// A PDF the printer cannot write answers FALSE, never success.
TEST_F(PrintLoop, UnwritableOutputIsAFailure)
{
    AddRecords(3);
    EXPECT_FALSE(Merge(dir.filePath("no/such/folder/out.pdf")));
    EXPECT_FALSE(QFile::exists(dir.filePath("no/such/folder/out.pdf")));
    EXPECT_EQ(errors.codes, std::vector<WORD>{1300});
}

// A barcode whose symbology refuses its label's value would leave the label without it: the
// print fails with the code of a value its symbology refuses, the run ends (event 4 with 1), and
// no output file stays with the wrong label or the labels before it, whether the first record
// is refused (letters in an EAN-13) or the last one (a field too long for a Code 128).
TEST_F(PrintLoop, AValueABarcodeCannotDrawFailsThePrint)
{
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first record" : "last record");
        records.names.clear();
        AddRecords(7);
        QnCodeBlock block{};
        block.wSymbology = first ? 56 : 60;
        barcode->ChangeDescription([&](QnBarcode& d) { d.SetSymbology(block); });
        if (!first)
            records.names.push_back(CString(std::u16string(20000, u'W').c_str()));
        errors.codes.clear();
        events.events.clear();
        const QString file = dir.filePath(first ? "refused-first.pdf" : "refused-last.pdf");
        EXPECT_FALSE(Merge(file));
        EXPECT_EQ(errors.codes, std::vector<WORD>{1413});
        ASSERT_FALSE(events.events.empty());
        EXPECT_EQ(events.events.back(), "4(1)");
        EXPECT_FALSE(QFile::exists(file));
    }
}

// A failing request of a run that earlier requests printed into (PrintLabel calls that go on on
// the same sheet) ends the run normally: the labels of the requests that answered TRUE are
// printed.
TEST_F(PrintLoop, AFailingRequestKeepsTheLabelsOfTheRunsEarlierRequests)
{
    const QString file = dir.filePath("labels.pdf");
    const CString output(file.toStdU16String().c_str());
    name->GetVariable()->SetValueText(u"Kept");
    CLabelJob job(2, 1, 0, 1, 1, 0);
    ASSERT_TRUE(doc->PrintLabel(&job, FALSE, TRUE, output));
    QnCodeBlock block{};
    block.wSymbology = 56; // an EAN-13 refuses the letters
    barcode->ChangeDescription([&](QnBarcode& d) { d.SetSymbology(block); });
    EXPECT_FALSE(doc->PrintLabel(&job, FALSE, TRUE, output));
    EXPECT_EQ(errors.codes, std::vector<WORD>{1413});
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_GE(ToolOutput("pdftotext", {"-raw", file, "-"}).count("Kept"), 4);
}

// A request that asks the output-file question (update flags 0x100) gets the question's answer,
// unless the printer driver's settings file in the devices folder says NoPrompt. Either way the
// named file is written as named: a name without an extension gets none.
TEST_F(PrintLoop, TheDriversNoPromptKeyTurnsTheOutputQuestionOff)
{
    AddRecords(2);
    printer->SetDevicesPath(CString(dir.path()));
    const QString ini = dir.filePath(QString::fromStdString(printer->GetDriverName().ToUtf8()) + ".ini");
    for (const int noPrompt : {0, 1}) {
        SCOPED_TRACE(noPrompt);
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral("[general]\nNoPrompt=%1\n").arg(noPrompt).toUtf8());
        f.close();
        const QString file = dir.filePath(QStringLiteral("label%1").arg(noPrompt));
        ASSERT_TRUE(Merge(file, 0x101));
        EXPECT_TRUE(QFile::exists(file));
        EXPECT_FALSE(QFile::exists(file + ".txt"));
    }
}

// The print-record manager serves every document: a client printing or ending another
// document's print from the progress event of a run under way is refused (FALSE, no file),
// and the run goes on to its end unharmed, in place of a run rebound or ended in the middle
// of a record.
TEST_F(PrintLoop, APrintOfAnotherDocumentFromTheProgressEventIsRefused)
{
    AddRecords(8);
    auto other = std::make_unique<CLabelDoc>(nullptr, &manager, &models, nullptr);
    other->GetFillerGrid()->PromptMode = 0;
    CFormat* stock = other->GetFormat();
    stock->m_nPageWidth = 21000;
    stock->m_nPageHeight = 29700;
    stock->m_nLabelWidth = 7000;
    stock->m_nLabelHeight = 2970;
    other->SetWorkRect(7000, 2970);
    QnPrinter otherPrinter(other.get());
    otherPrinter.SetDriverModels(&models);
    ASSERT_TRUE(otherPrinter.SelectPrinter(marlo::gfx::kPdfPrinterName + u",PDF:", nullptr, nullptr, FALSE));
    CDocPrintServices otherServices;
    PrintErrors otherErrors;
    otherServices.printer = &otherPrinter;
    otherServices.environment = &otherErrors;
    other->SetPrintServices(&otherServices);
    {
        auto* box = new CDrawRectangle(other.get(), POINT{100, 100}, FALSE);
        other->AddObject(box);
        CRect r(100, 100, 2000, 1000);
        box->SetRect(&r);
    }
    const QString otherFile = dir.filePath("other.pdf");
    std::vector<BOOL> answers;
    events.onProgress = [&](int n) {
        if (n != 3 && n != 20)
            return;
        CLabelJob job(1, 1, 0, 1, 1, 0);
        answers.push_back(other->PrintDocument(&job, FALSE, TRUE, CString(otherFile.toStdU16String().c_str())));
        answers.push_back(other->FormFeed());
    };
    const QString file = dir.filePath("outer.pdf");
    ASSERT_TRUE(Merge(file));
    other->SetPrintServices(nullptr);
    EXPECT_EQ(answers, (std::vector<BOOL>{FALSE, FALSE, FALSE, FALSE}));
    EXPECT_FALSE(QFile::exists(otherFile));
    EXPECT_TRUE(ToolOutput("pdfinfo", {file}).contains(QRegularExpression("Pages:\\s+2\\b")));
    const QString text = ToolOutput("pdftotext", {"-raw", file, "-"});
    for (const CString& n : records.names)
        EXPECT_EQ(text.count(QString::fromStdU16String(n.GetString())), 2) << n.ToUtf8();
}

TEST(PrintRecordManager, TheAbortProcedureNeverReachesAManagerThatIsGone)
{
    {
        CPrintRecordManager manager;
        EXPECT_EQ(CPrintRecordManager::GetCurrent(), &manager);
        EXPECT_TRUE(CPrintRecordManager::PrintAbortProc(nullptr, 0));
    }
    EXPECT_EQ(CPrintRecordManager::GetCurrent(), nullptr);
    EXPECT_FALSE(CPrintRecordManager::PrintAbortProc(nullptr, 0));
}

} // namespace
