// The document's own printer as a client meets it: the printer's name and port in a formula
// (PRINTERNAME, PORTNAME), a station whose last printer cannot be made, switches to printers
// whose device context cannot be made (the station keeps its printer and nothing is stored),
// the device mode a label's printer record applied surviving the open, and the driver commands a
// thermal driver hears from the document (0x2009 stock changed, 0x200D a counter's start).
#include "engine/automation/AppFixture.h"
#include "engine/core/TraceCapture.h"
#include "engine/document/LabelDocFixture.h"
#include "engine/printing/KrvFixture.h"

#include "automation/IMarlo.h"
#include "drawing/CDrawBarcode.h"
#include "drawing/QnBarcode.h"
#include "core/EngineSettings.h"
#include "printing/CKrvDriver.h"
#include "printing/CLabelJob.h"
#include "printing/CPrintRecordManager.h"
#include "printing/CPrintersManager.h"
#include "printing/QnKrvDC.h"
#include "printing/QnPrinter.h"
#include "platform/system/Module.h"
#include "platform/system/Profile.h"
#include "variables/CFormulaField.h"
#include "../../../drivers/zpl/ZplSettings.h"

#include <QFile>

#include <initializer_list>

using namespace apptest;

namespace {

constexpr LONG kSettingLastPrinter = 56;

class DocumentPrinterTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        devices = QDir(tmp.path()).filePath("devices") + "/";
        ASSERT_TRUE(QDir().mkpath(devices));
    }
    void TearDown() override
    {
        CDriverModels::SetKrvMakers({}, {});
        InstallKrvPrinting();
        AppTest::TearDown();
    }

    // A devices folder of the test's own: the definitions file lists the models given
    // ("model=driver,model" lines of one family "THERM"), the drivers are the files copied in.
    void InstallDevices(const QByteArray& models)
    {
        WriteText(devices + "DEVICES.DEF", "[THERM]\r\n" + models);
        WriteText(devices + "PRINTERS.INF", "[PRINTERS]\r\n1=THERM\r\n");
        app->GetPrintersManager()->Init(CString(devices + "DEVICES.DEF"), CString(devices + "PRINTERS.INF"));
        InstallKrvMakers(CString(devices));
    }
    static void WriteText(const QString& file, const QByteArray& text)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // A device entry of the user settings file ("driver,model,port").
    void AddDeviceEntry(const char16_t* name, const char16_t* value)
    {
        WritePrivateProfileString(u"DEVICES", name, value, app->GetPrintersManager()->GetSettingsFile());
    }
    std::vector<CString> DeviceNames()
    {
        std::vector<CString> out;
        app->GetPrintersManager()->ListDevices(out, TRUE);
        return out;
    }
    static CString LastPrinter()
    {
        IEngineSettings* settings = GetEngineSettings();
        return settings ? settings->GetStrValue(kSettingLastPrinter) : CString();
    }
    static void SetLastPrinter(const CString& spec)
    {
        if (IEngineSettings* settings = GetEngineSettings())
            settings->SetStrValue(kSettingLastPrinter, spec);
    }
    // The Application's document and its printer; the printer looks for its driver files in the
    // test's devices folder.
    static IMarlo* Engine(IDispatch* application)
    {
        return dynamic_cast<IMarlo*>(CCmdTarget::FromIDispatch(application));
    }
    QnPrinter* PrinterOf(IDispatch* application)
    {
        QnPrinter* printer = Engine(application)->GetDocument()->GetPrinter();
        printer->SetDevicesPath(CString(devices));
        return printer;
    }

    // A 50 x 30 mm label of one text in the printer font "ZPL 0", showing the variable NAME
    // with the value given.
    static void AddPrinterFontText(CLabelDoc* doc, const char16_t* value)
    {
        mergelabel::SetStock(doc, 5000, 3000, 5000, 3000, 1, 1);
        CVariableField* name = doc->GetVariableManager()->CreateVariable(kVarTypeImport, u"NAME", 255, FALSE, -1, FALSE);
        ASSERT_NE(name, nullptr);
        name->GetVariable()->SetValueText(value);
        mergelabel::AddValueText(doc, POINT{200, 200}, name, u"ZPL 0", 3000, 500);
    }

    // Starts the engine with its document on the recording thermal printer "Recorder" on FILE:
    // (the application, its document and the document's printer object, each to be released).
    void StartOnRecorder(IDispatch** application, IDispatch** document, IDispatch** printer)
    {
        InstallDevices("Recorder 203=krv_full,REC\r\n");
        ASSERT_TRUE(QFile::copy(QString(MARLO_KRV_DEVICES) + "krv_full.prn", devices + "krv_full.prn"));
        AddDeviceEntry(u"Recorder", u"krv_full,REC,FILE:");
        app->SetLoadPrinter(FALSE, FALSE);
        *application = CreateApplication();
        ASSERT_NE(*application, nullptr);
        PrinterOf(*application);
        *document = Get(*application, u"ActiveDocument").TakeDispatch();
        *printer = Get(*document, u"Printer").TakeDispatch();
        ASSERT_TRUE(Call(*printer, u"SwitchTo", {Str("Recorder,FILE:")}).True());
    }

    // A label whose text shows the formula of the printer's name and port.
    QString MakePrinterFormulaLabel(const QString& name)
    {
        IVokWorkspace workspace;
        CPrintRecordManager manager;
        CDriverModels models;
        auto doc = std::make_unique<CLabelDoc>(nullptr, &manager, &models, &workspace);
        mergelabel::SetStock(doc.get(), 10000, 5000, 10000, 5000, 1, 1);
        CVariableField* slot =
            doc->GetVariableManager()->CreateVariable(kVarTypeFormula, u"WHERE", 255, FALSE, -1, FALSE);
        auto* formula = dynamic_cast<CFormulaField*>(slot ? slot->GetVariable() : nullptr);
        EXPECT_NE(formula, nullptr);
        if (formula)
            EXPECT_TRUE(formula->SetExpression(u"\"P=[\" & PRINTERNAME & \"] PORT=[\" & PORTNAME & \"]\""));
        mergelabel::AddValueText(doc.get(), POINT{500, 1500}, slot, u"Liberation Sans", 9000, 700);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(doc->Save(CString(path)));
        return path;
    }

    // The value of one of the document's variables, as a client reads it.
    static QString ValueOfVariable(IDispatch* document, const char* name)
    {
        IDispatch* variables = Get(document, u"Variables").TakeDispatch();
        if (!variables)
            return "(no variables)";
        IDispatch* item = Call(variables, u"Item", {Str(name)}).TakeDispatch();
        variables->Release();
        if (!item)
            return "(no variable)";
        const QString value = Get(item, u"Value").Text();
        item->Release();
        return value;
    }

    QString devices;
};

// The formula of PRINTERNAME and PORTNAME prints the PDF printer's name and port, on the label
// as opened and on the label saved and opened again.
TEST_F(DocumentPrinterTest, AFormulaOfThePrinterNameAndPortPrintsThemBeforeAndAfterSavingAndReopening)
{
    if (!HaveTool("pdftotext"))
        GTEST_SKIP() << "poppler-utils not installed";
    const QString label = MakePrinterFormulaLabel("where.lab");
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    const QString expected = "P=[" + marlo::gfx::kPdfPrinterName.qstr() + "] PORT=[PDF:]";
    QString current = label;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        IDispatch* document = Call(application, u"OpenDocument", {Str(current), Bool(false)}).TakeDispatch();
        ASSERT_NE(document, nullptr);
        const QString pdf = dir.filePath(QString("where-%1.pdf").arg(round));
        EXPECT_EQ(Call(document, u"PrintLabel", {I4(1), Missing(), Missing(), Missing(), Missing(), Str(pdf)}).Long(), 1);
        EXPECT_EQ(Call(document, u"FormFeed").Long(), 1);
        EXPECT_TRUE(PdfText(pdf).contains(expected)) << PdfText(pdf).toStdString();
        current = dir.filePath("where-saved.lab");
        if (round == 0)
            EXPECT_EQ(Call(document, u"SaveAs", {Str(current)}).Long(), 1);
        document->Release();
    }
    EXPECT_EQ(application->Release(), 0u);
}

// The stored last printer names a thermal printer whose driver this station does not have: the
// engine starts on the default printer (with a trace line), prints there, and can switch.
TEST_F(DocumentPrinterTest, AStationWhoseLastPrinterCannotBeMadeStartsOnTheDefaultPrintsAndSwitches)
{
    if (!HaveTool("pdftotext"))
        GTEST_SKIP() << "poppler-utils not installed";
    InstallDevices("Shelf 203=NODRV,SHELF\r\n");
    AddDeviceEntry(u"Shelf", u"NODRV,SHELF,FILE:");
    SetLastPrinter(u"Shelf,FILE:");
    TraceCapture trace;
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    IDispatch* document = Get(application, u"ActiveDocument").TakeDispatch();
    ASSERT_NE(document, nullptr);
    IDispatch* printer = Get(document, u"Printer").TakeDispatch();
    ASSERT_NE(printer, nullptr);
    marlo::gfx::PrinterEntry standard;
    ASSERT_TRUE(marlo::gfx::GetDefaultPrinter(&standard));
    EXPECT_EQ(Get(printer, u"FullName").Text(), (standard.name + u"," + standard.port).qstr());
    EXPECT_TRUE(trace.Text().contains("Shelf,FILE:")) << trace.Text().toStdString();

    const QString label = MakeLabel("fallback.lab");
    ASSERT_NE(Call(application, u"OpenDocument", {Str(label), Bool(false)}).Dispatch(), nullptr);
    if (standard.name == marlo::gfx::kPdfPrinterName) {
        const QString pdf = dir.filePath("fallback.pdf");
        EXPECT_EQ(Call(document, u"PrintLabel", {I4(1), Missing(), Missing(), Missing(), Missing(), Str(pdf)}).Long(), 1);
        EXPECT_EQ(Call(document, u"FormFeed").Long(), 1);
        EXPECT_TRUE(PdfText(pdf).contains("nobody"));
    }
    const QString png = marlo::gfx::kPngPrinterName.qstr() + ",PNG:";
    EXPECT_TRUE(Call(printer, u"SwitchTo", {Str(png)}).True());
    EXPECT_EQ(Get(printer, u"FullName").Text(), png);
    EXPECT_EQ(LastPrinter().qstr(), png);
    printer->Release();
    document->Release();
    EXPECT_EQ(application->Release(), 0u);
}

// A switch to a printer whose device context cannot be made answers FALSE with its reason in
// the trace; the printer in use stays, the last printer stored and the device entries are as
// they were. The working driver of the same folder switches.
TEST_F(DocumentPrinterTest, ASwitchToAPrinterThatCannotBeMadeAnswersFalseAndChangesNothing)
{
    InstallDevices("Shelf 203=NODRV,SHELF\r\nText 203=TEXTDRV,TEXT\r\nPartial 203=PARTDRV,PART\r\n"
                   "Recorder 203=krv_full,REC\r\n");
    WriteText(devices + "TEXTDRV.prn", "not a library\n");
    ASSERT_TRUE(QFile::copy(QString(MARLO_KRV_DEVICES) + "krv_nodisable.prn", devices + "PARTDRV.prn"));
    ASSERT_TRUE(QFile::copy(QString(MARLO_KRV_DEVICES) + "krv_full.prn", devices + "krv_full.prn"));
    AddDeviceEntry(u"Text", u"TEXTDRV,TEXT,FILE:");
    AddDeviceEntry(u"Partial", u"PARTDRV,PART,FILE:");
    AddDeviceEntry(u"Pathed", u"../TEXTDRV,TEXT,FILE:");
    AddDeviceEntry(u"Recorder", u"krv_full,REC,FILE:");
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    PrinterOf(application);
    IDispatch* document = Get(application, u"ActiveDocument").TakeDispatch();
    IDispatch* printer = Get(document, u"Printer").TakeDispatch();
    ASSERT_NE(printer, nullptr);
    const QString before = Get(printer, u"FullName").Text();
    const CString lastBefore = LastPrinter();
    const std::vector<CString> devicesBefore = DeviceNames();
    struct Case {
        const char16_t* spec;
        const char* reason; // in the trace
    } cases[] = {
        {u"Shelf 203,FILE:", "cannot be made"},                  // a model whose driver is not there
        {u"Text,FILE:", "cannot be loaded"},                      // a driver file that is no library
        {u"Partial,FILE:", "lacks the entry point D_Disable"},    // a required entry point missing
        {u"Pathed,FILE:", "cannot be made"},                      // a driver named by a path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CString(c.spec).ToUtf8());
        TraceCapture trace;
        EXPECT_FALSE(Call(printer, u"SwitchTo", {Str(CString(c.spec).qstr())}).True());
        EXPECT_EQ(COLEErrorManager::Get().GetError(), 1300);
        EXPECT_EQ(Get(printer, u"FullName").Text(), before);
        EXPECT_EQ(LastPrinter(), lastBefore);
        EXPECT_EQ(DeviceNames(), devicesBefore);
        EXPECT_TRUE(trace.Text().contains(c.reason)) << trace.Text().toStdString();
    }
    // The printer in use still prints.
    EXPECT_FALSE(PrinterOf(application)->ReportPrinterError(FALSE));
    EXPECT_TRUE(PrinterOf(application)->IsValid());
    EXPECT_TRUE(Call(printer, u"SwitchTo", {Str("Recorder,FILE:")}).True());
    EXPECT_EQ(Get(printer, u"FullName").Text(), "Recorder,FILE:");
    EXPECT_EQ(LastPrinter(), CString(u"Recorder,FILE:"));
    printer->Release();
    document->Release();
    EXPECT_EQ(application->Release(), 0u);
}

// A switch to a printer that cannot be made leaves the printer in use as it was: the labels of
// the run open on it stay in that run (one output file holds both), and the device context with
// the device mode it holds stays too.
TEST_F(DocumentPrinterTest, AFailedSwitchLeavesTheOpenRunAndTheDeviceModeAsTheyWere)
{
    if (!HaveTool("pdftotext"))
        GTEST_SKIP() << "poppler-utils not installed";
    InstallDevices("Shelf 203=NODRV,SHELF\r\nRecorder 203=krv_full,REC\r\n");
    ASSERT_TRUE(QFile::copy(QString(MARLO_KRV_DEVICES) + "krv_full.prn", devices + "krv_full.prn"));
    AddDeviceEntry(u"Recorder", u"krv_full,REC,FILE:");
    const QString label = MakeLabel("run.lab");
    app->SetLoadPrinter(FALSE, FALSE);
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    QnPrinter* engine = PrinterOf(application);
    IDispatch* document = Get(application, u"ActiveDocument").TakeDispatch();
    IDispatch* printer = Get(document, u"Printer").TakeDispatch();
    const QString pdfSpec = marlo::gfx::kPdfPrinterName.qstr() + ",PDF:";
    Call(printer, u"SwitchTo", {Str(pdfSpec)}); // FALSE when it is the printer in use already
    ASSERT_EQ(Get(printer, u"FullName").Text(), pdfSpec);
    ASSERT_NE(Call(application, u"OpenDocument", {Str(label), Bool(false)}).Dispatch(), nullptr);

    // The run open on the PDF printer.
    const QString pdf = dir.filePath("run.pdf");
    auto printOne = [&] {
        return Call(document, u"PrintLabel", {I4(1), Missing(), Missing(), Missing(), Missing(), Str(pdf)}).Long();
    };
    EXPECT_EQ(printOne(), 1);
    EXPECT_FALSE(Call(printer, u"SwitchTo", {Str("Shelf 203,FILE:")}).True());
    EXPECT_EQ(printOne(), 1);
    EXPECT_EQ(Call(document, u"FormFeed").Long(), 1);
    EXPECT_EQ(PdfText(pdf).count("nobody"), 2) << PdfText(pdf).toStdString();

    // The thermal printer's device mode, changed by the client.
    ASSERT_TRUE(Call(printer, u"SwitchTo", {Str("Recorder,FILE:")}).True());
    ASSERT_TRUE(engine->IsKrvPrinter());
    DEVMODEA* block = engine->GetDevMode();
    ASSERT_NE(block, nullptr);
    block->dmOrientation = DMORIENT_LANDSCAPE;
    block->dmCopies = 7;
    const QnPrintDC* context = engine->GetDC();
    EXPECT_FALSE(Call(printer, u"SwitchTo", {Str("Shelf 203,FILE:")}).True());
    EXPECT_EQ(engine->GetDC(), context);
    block = engine->GetDevMode();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->dmOrientation, DMORIENT_LANDSCAPE);
    EXPECT_EQ(block->dmCopies, 7);
    EXPECT_EQ(Get(printer, u"FullName").Text(), "Recorder,FILE:");
    printer->Release();
    document->Release();
    EXPECT_EQ(application->Release(), 0u);
}

// A switch that ends a run which cannot be printed (its output a device without space) answers
// FALSE and keeps the printer in use, and records the run's loss as a failed end of a run does.
TEST_F(DocumentPrinterTest, ASwitchEndingARunThatCannotBePrintedFailsAndKeepsThePrinter)
{
    InstallDevices("ZPL 203=zpl,ZPL 203\r\n");
    ASSERT_TRUE(QFile::copy(MARLO_ZPL_DRIVER, devices + "zpl.prn"));
    const QString zplSpec = "ZPL 203,FILE:" + dir.filePath("unused.zpl");
    AddDeviceEntry(u"ZPL 203", (u"zpl," + CString(zplSpec)).GetString());
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    PrinterOf(application);
    IDispatch* document = Get(application, u"ActiveDocument").TakeDispatch();
    IDispatch* printer = Get(document, u"Printer").TakeDispatch();
    ASSERT_TRUE(Call(printer, u"SwitchTo", {Str(zplSpec)}).True());
    AddPrinterFontText(Engine(application)->GetDocument(), u"Lost");
    // The driver writes the label when its run ends: the run stays open with the label unwritten.
    ASSERT_EQ(Call(document, u"PrintLabel", {I4(1), Missing(), Missing(), Missing(), Missing(), Str("/dev/full")}).Long(), 1);
    COLEErrorManager::Get().SetError(0);
    const QString pdf = marlo::gfx::kPdfPrinterName.qstr() + ",PDF:";
    TraceCapture trace;
    EXPECT_FALSE(Call(printer, u"SwitchTo", {Str(pdf)}).True());
    EXPECT_EQ(Get(printer, u"FullName").Text(), zplSpec);
    EXPECT_EQ(COLEErrorManager::Get().GetError(), 1300);
    EXPECT_TRUE(trace.Text().contains("the print run left open on " + zplSpec + " was not printed"))
        << trace.Text().toStdString();
    // The run is over: the switch asked again takes the printer.
    EXPECT_TRUE(Call(printer, u"SwitchTo", {Str(pdf)}).True());
    EXPECT_EQ(Get(printer, u"FullName").Text(), pdf);
    printer->Release();
    document->Release();
    EXPECT_EQ(application->Release(), 0u);
}

// The thermal settings a label stores with its printer (the ZPL printer's darkness) reach the
// labels it prints: the start of a job keeps the label's device mode.
TEST_F(DocumentPrinterTest, ALabelsThermalSettingsReachThePrint)
{
    InstallDevices("ZPL 203=zpl,ZPL 203\r\n");
    ASSERT_TRUE(QFile::copy(MARLO_ZPL_DRIVER, devices + "zpl.prn"));
    const QString zpl = dir.filePath("dark.zpl");
    AddDeviceEntry(u"ZPL 203", (CString(u"zpl,ZPL 203,FILE:") + CString(zpl)).GetString());
    const QString zplSpec = "ZPL 203,FILE:" + zpl;
    app->SetLoadPrinter(TRUE, FALSE);
    app->SetLoadPrinterSetup(TRUE, FALSE);
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    QnPrinter* engine = PrinterOf(application);
    IDispatch* document = Get(application, u"ActiveDocument").TakeDispatch();
    IDispatch* printer = Get(document, u"Printer").TakeDispatch();
    ASSERT_TRUE(Call(printer, u"SwitchTo", {Str(zplSpec)}).True());

    // The label, made on the ZPL printer with the darkness 20.
    CLabelDoc* doc = Engine(application)->GetDocument();
    AddPrinterFontText(doc, u"Dark");
    DEVMODEA* block = engine->GetDevMode();
    ASSERT_NE(block, nullptr);
    ASSERT_GE(DevModeBlockSize(block), zpl::kDmBlockSize);
    const int32_t darkness = 20;
    std::memcpy(reinterpret_cast<BYTE*>(block) + zpl::kDmDarkness, &darkness, 4);
    const QString label = dir.filePath("dark.lab");
    ASSERT_TRUE(doc->Save(CString(label)));

    // Another printer, then the label opened: its record takes the ZPL printer and its settings.
    ASSERT_TRUE(Call(printer, u"SwitchTo", {Str(marlo::gfx::kPdfPrinterName.qstr() + ",PDF:")}).True());
    IDispatch* opened = Call(application, u"OpenDocument", {Str(label), Bool(false)}).TakeDispatch();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(Get(printer, u"FullName").Text(), zplSpec);
    QFile::remove(zpl);
    EXPECT_EQ(Call(opened, u"PrintLabel", {I4(1), Missing(), Missing(), Missing(), Missing(), Missing()}).Long(), 1);
    EXPECT_EQ(Call(opened, u"FormFeed").Long(), 1);
    QFile f(zpl);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    EXPECT_TRUE(written.contains("~SD20")) << written.toStdString();
    opened->Release();
    printer->Release();
    document->Release();
    EXPECT_EQ(application->Release(), 0u);
}

// A label whose "Variables" stream holds bytes its reader does not take keeps the stream as
// read. A switch of printer (which recomputes the variables over the printer's name) is no
// change of the client's: the label saves and the stream goes back as it was read. A change the
// client makes is still refused.
TEST_F(DocumentPrinterTest, APrinterSwitchIsNoEditOfAKeptVariablesStream)
{
    const QString made = MakePrinterFormulaLabel("kept-made.lab");
    std::map<QString, QByteArray> streams = labeldoc_test::oleStreams(made);
    ASSERT_TRUE(streams.count("Variables"));
    const QByteArray kept = streams["Variables"] + QByteArray("\x01\x02\x03", 3);
    streams["Variables"] = kept;
    const QString label = dir.filePath("kept.lab");
    ASSERT_TRUE(labeldoc_test::makeOle(label, {streams.begin(), streams.end()}));
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    IDispatch* document = Call(application, u"OpenDocument", {Str(label), Bool(false)}).TakeDispatch();
    ASSERT_NE(document, nullptr);
    ASSERT_TRUE(Engine(application)->GetDocument()->GetKeptStream(u"Variables")->IsPresent());
    IDispatch* printer = Get(document, u"Printer").TakeDispatch();
    ASSERT_NE(printer, nullptr);
    const QString png = marlo::gfx::kPngPrinterName.qstr() + ",PNG:";
    ASSERT_TRUE(Call(printer, u"SwitchTo", {Str(png)}).True());
    EXPECT_EQ(ValueOfVariable(document, "WHERE"), "P=[" + marlo::gfx::kPngPrinterName.qstr() + "] PORT=[PNG:]");
    EXPECT_EQ(Call(document, u"Save").Long(), 1);
    EXPECT_EQ(labeldoc_test::oleStreams(label)["Variables"], kept);

    // The client's own change: refused, the file as it was.
    const QByteArray before = labeldoc_test::readFile(label);
    IDispatch* variables = Get(document, u"Variables").TakeDispatch();
    ASSERT_NE(variables, nullptr);
    IDispatch* added = Call(variables, u"Add", {Str("EXTRA")}).TakeDispatch();
    ASSERT_NE(added, nullptr);
    EXPECT_NE(Call(document, u"Save").Long(), 1);
    EXPECT_EQ(labeldoc_test::readFile(label), before);
    added->Release();
    variables->Release();
    printer->Release();
    document->Release();
    EXPECT_EQ(application->Release(), 0u);
}

// A printer taken away by PrinterSystem.Remove while a label is on it: the label goes on on the
// placeholder printer, and a formula over PRINTERNAME and PORTNAME reads the placeholder's.
TEST_F(DocumentPrinterTest, ARemovedPrintersLabelReadsThePlaceholdersNameAndPort)
{
    if (!HaveTool("pdftotext"))
        GTEST_SKIP() << "poppler-utils not installed";
    const QString label = MakePrinterFormulaLabel("removed.lab");
    IDispatch *application = nullptr, *document = nullptr, *printer = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartOnRecorder(&application, &document, &printer));
    ASSERT_NE(Call(application, u"OpenDocument", {Str(label), Bool(false)}).Dispatch(), nullptr);
    EXPECT_EQ(ValueOfVariable(document, "WHERE"), "P=[Recorder] PORT=[FILE:]");

    IDispatch* system = Get(application, u"PrinterSystem").TakeDispatch();
    ASSERT_NE(system, nullptr);
    Call(system, u"Remove", {Str("Recorder,FILE:")});
    const QString expected = "P=[" + marlo::gfx::kPdfPrinterName.qstr() + "] PORT=[PDF:]";
    EXPECT_EQ(Get(printer, u"FullName").Text(), marlo::gfx::kPdfPrinterName.qstr() + ",PDF:");
    EXPECT_EQ(ValueOfVariable(document, "WHERE"), expected);
    const QString pdf = dir.filePath("removed.pdf");
    EXPECT_EQ(Call(document, u"PrintLabel", {I4(1), Missing(), Missing(), Missing(), Missing(), Str(pdf)}).Long(), 1);
    EXPECT_EQ(Call(document, u"FormFeed").Long(), 1);
    EXPECT_TRUE(PdfText(pdf).contains(expected)) << PdfText(pdf).toStdString();
    system->Release();
    printer->Release();
    document->Release();
    EXPECT_EQ(application->Release(), 0u);
}

// A label whose printer is renamed reads the new name, as after a switch; the printer removed
// then by its name alone (no port) is gone for the document too, which goes on with the
// placeholder printer.
TEST_F(DocumentPrinterTest, ARenamedPrinterAndThenOneRemovedByItsNameReachTheLabel)
{
    const QString label = MakePrinterFormulaLabel("renamed.lab");
    IDispatch *application = nullptr, *document = nullptr, *printer = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartOnRecorder(&application, &document, &printer));
    ASSERT_NE(Call(application, u"OpenDocument", {Str(label), Bool(false)}).Dispatch(), nullptr);
    IDispatch* system = Get(application, u"PrinterSystem").TakeDispatch();
    ASSERT_NE(system, nullptr);
    Call(system, u"Rename", {Str("Recorder"), Str("Shelf")});
    EXPECT_EQ(Get(printer, u"FullName").Text(), QString("Shelf,FILE:"));
    EXPECT_EQ(ValueOfVariable(document, "WHERE"), "P=[Shelf] PORT=[FILE:]");
    Call(system, u"Remove", {Str("Shelf")});
    EXPECT_EQ(Get(printer, u"FullName").Text(), marlo::gfx::kPdfPrinterName.qstr() + ",PDF:");
    EXPECT_EQ(ValueOfVariable(document, "WHERE"), "P=[" + marlo::gfx::kPdfPrinterName.qstr() + "] PORT=[PDF:]");
    system->Release();
    printer->Release();
    document->Release();
    EXPECT_EQ(application->Release(), 0u);
}

// The recording driver hears driver command 0x2009 (stock changed, with the stock's change
// flag) when the stock changes and after an open, and is asked 0x200D (a counter's start value)
// when a counter is added.
TEST_F(DocumentPrinterTest, AThermalDriverHearsStockChangesAndOpensAndIsAskedANewCountersStart)
{
    InstallDevices("Recorder 203=krv_full,REC\r\n");
    ASSERT_TRUE(QFile::copy(QString(MARLO_KRV_DEVICES) + "krv_full.prn", devices + "krv_full.prn"));
    AddDeviceEntry(u"Recorder", u"krv_full,REC,FILE:");
    const QString label = MakeLabel("recorded.lab");
    app->SetLoadPrinter(FALSE, FALSE); // the label opens on the recording printer
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    QnPrinter* engine = PrinterOf(application);
    IDispatch* document = Get(application, u"ActiveDocument").TakeDispatch();
    IDispatch* printer = Get(document, u"Printer").TakeDispatch();
    ASSERT_TRUE(Call(printer, u"SwitchTo", {Str("Recorder,FILE:")}).True());
    ASSERT_TRUE(engine->IsKrvPrinter());
    const auto driver = static_cast<CKrvDriver*>(engine->GetDC()->GetPrinterDriver())->GetHandle();
    auto calls = [driver] {
        return QString::fromUtf8(marlo::GetProcAddressAs<const char* (*)()>(driver, "krvtest_calls")());
    };
    auto reset = [driver] { marlo::GetProcAddressAs<void (*)()>(driver, "krvtest_reset")(); };

    reset();
    IDispatch* format = Get(document, u"Format").TakeDispatch();
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(Put(format, u"LabelWidth", I4(4000)).hr, S_OK);
    EXPECT_TRUE(calls().contains("0x2009 1 ")) << calls().toStdString();

    reset();
    IDispatch* opened = Call(application, u"OpenDocument", {Str(label), Bool(false)}).TakeDispatch();
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(calls().contains(" 0x2009 ")) << calls().toStdString();

    reset();
    IDispatch* variables = Get(opened, u"Variables").TakeDispatch();
    ASSERT_NE(variables, nullptr);
    IDispatch* counters = Get(variables, u"Counters").TakeDispatch();
    ASSERT_NE(counters, nullptr);
    IDispatch* counter = Call(counters, u"Add", {Str("SERIAL")}).TakeDispatch();
    EXPECT_NE(counter, nullptr);
    EXPECT_TRUE(calls().contains(" 0x200D ")) << calls().toStdString();
    if (counter)
        counter->Release();
    counters->Release();
    variables->Release();
    opened->Release();
    format->Release();
    printer->Release();
    document->Release();
    EXPECT_EQ(application->Release(), 0u);
}

// The ZPL printer "ZPL 203" of the test's devices folder, printing into labels.zpl, and the
// engine started with its document on it (the application, its document and the document's
// printer object, each to be released). A label opens on the printer in use.
class ZplLabelTest : public DocumentPrinterTest {
protected:
    void StartOnZpl(IDispatch** application, IDispatch** document, IDispatch** printer)
    {
        InstallDevices("ZPL 203=zpl,ZPL 203\r\n");
        ASSERT_TRUE(QFile::copy(MARLO_ZPL_DRIVER, devices + "zpl.prn"));
        zpl = dir.filePath("labels.zpl");
        AddDeviceEntry(u"ZPL 203", (CString(u"zpl,ZPL 203,FILE:") + CString(zpl)).GetString());
        zplSpec = "ZPL 203,FILE:" + zpl;
        app->SetLoadPrinter(FALSE, FALSE);
        *application = CreateApplication();
        ASSERT_NE(*application, nullptr);
        PrinterOf(*application);
        *document = Get(*application, u"ActiveDocument").TakeDispatch();
        *printer = Get(*document, u"Printer").TakeDispatch();
        ASSERT_TRUE(Call(*printer, u"SwitchTo", {Str(zplSpec)}).True());
    }
    // A label made on the printer in use, saved as the file named: a text in the printer's font 0
    // and a Code 128 for each device byte given, the printer's own (1) or the engine's (0).
    QString MakeZplLabel(IDispatch* application, const QString& file, std::initializer_list<BYTE> devices)
    {
        CLabelDoc* doc = Engine(application)->GetDocument();
        mergelabel::SetStock(doc, 5000, 3000, 5000, 3000, 1, 1);
        CVariableField* name =
            doc->GetVariableManager()->CreateVariable(kVarTypeImport, u"NAME", 255, FALSE, -1, FALSE);
        EXPECT_NE(name, nullptr);
        if (!name)
            return QString();
        name->GetVariable()->SetValueText(u"Parcel 42");
        mergelabel::AddValueText(doc, POINT{200, 200}, name, u"ZPL 0", 3000, 500);
        LONG y = 1000;
        for (const BYTE device : devices) {
            auto* barcode = new CDrawBarcode(doc, POINT{200, y});
            doc->AddObject(barcode);
            QnCodeBlock block{};
            block.wSymbology = 60;
            block.bDevice = device;
            barcode->ChangeDescription([&](QnBarcode& d) {
                d.SetSymbology(block);
                d.SetHeight(600);
            });
            barcode->SetData(CString(u"0123456789"));
            barcode->Recalc();
            y += 1000;
        }
        const QString label = dir.filePath(file);
        EXPECT_TRUE(doc->Save(CString(label)));
        return label;
    }
    // The label opened printed once on the ZPL printer: what the printer got.
    QByteArray PrintOnce(IDispatch* opened)
    {
        QFile::remove(zpl);
        EXPECT_EQ(Call(opened, u"PrintLabel", {I4(1), Missing(), Missing(), Missing(), Missing(), Missing()}).Long(), 1);
        EXPECT_EQ(Call(opened, u"FormFeed").Long(), 1);
        QFile f(zpl);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The label file opened on the printer in use and printed on the ZPL printer.
    QByteArray OpenAndPrint(IDispatch* application, const QString& label)
    {
        IDispatch* opened = Call(application, u"OpenDocument", {Str(label), Bool(false)}).TakeDispatch();
        EXPECT_NE(opened, nullptr);
        if (!opened)
            return QByteArray();
        const QByteArray written = PrintOnce(opened);
        opened->Release();
        return written;
    }

    QString zpl, zplSpec;
    const QString pdfSpec = marlo::gfx::kPdfPrinterName.qstr() + ",PDF:";
};

// A label made for the ZPL printer, opened on the PDF printer and then switched to the ZPL
// printer, writes the same printer fonts (^A) and printer barcodes (^B, with their line of text)
// as when it is opened on the ZPL printer: the switch resolves them against the new printer.
TEST_F(ZplLabelTest, ALabelSwitchedToTheZplPrinterWritesWhatItWritesOpenedThere)
{
    IDispatch *application = nullptr, *document = nullptr, *printer = nullptr;
    StartOnZpl(&application, &document, &printer);
    const QString label = MakeZplLabel(application, "zpl.lab", {1});
    const QByteArray onZpl = OpenAndPrint(application, label);
    // Opened on the PDF printer, then switched.
    ASSERT_TRUE(Call(printer, u"SwitchTo", {Str(pdfSpec)}).True());
    IDispatch* opened = Call(application, u"OpenDocument", {Str(label), Bool(false)}).TakeDispatch();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(Get(printer, u"FullName").Text(), pdfSpec);
    ASSERT_TRUE(Call(printer, u"SwitchTo", {Str(zplSpec)}).True());
    const QByteArray switched = PrintOnce(opened);
    opened->Release();

    EXPECT_TRUE(onZpl.contains("^A0")) << onZpl.toStdString();
    EXPECT_TRUE(onZpl.contains("^BC")) << onZpl.toStdString();
    EXPECT_FALSE(onZpl.contains("^GF")) << onZpl.toStdString();
    EXPECT_EQ(switched, onZpl);
    printer->Release();
    document->Release();
    EXPECT_EQ(application->Release(), 0u);
}

// A label made for the ZPL printer, opened and saved while another printer (PDF) is in use, keeps
// its printer barcode: reopened on the ZPL printer it writes the same ^B field and line of text
// as the label never saved elsewhere, and its barcode that the engine draws stays the engine's.
TEST_F(ZplLabelTest, ALabelSavedOnAnotherPrinterKeepsItsPrinterBarcodes)
{
    IDispatch *application = nullptr, *document = nullptr, *printer = nullptr;
    StartOnZpl(&application, &document, &printer);
    const QString label = MakeZplLabel(application, "zpl.lab", {1, 0});
    const QByteArray onZpl = OpenAndPrint(application, label);
    EXPECT_EQ(onZpl.count("^BC"), 1) << onZpl.toStdString();
    EXPECT_TRUE(onZpl.contains("^GF")) << onZpl.toStdString(); // the engine's barcode

    // Opened and saved on the PDF printer, the printer barcode's (the first one's) line of text
    // placed below its bars again there.
    ASSERT_TRUE(Call(printer, u"SwitchTo", {Str(pdfSpec)}).True());
    const QString saved = dir.filePath("saved-on-pdf.lab");
    IDispatch* opened = Call(application, u"OpenDocument", {Str(label), Bool(false)}).TakeDispatch();
    ASSERT_NE(opened, nullptr);
    Engine(application)->GetDocument()->GetObjectList()->ForEach([](CDrawObject* object) {
        auto* code = dynamic_cast<CDrawBarcode*>(object);
        if (code)
            code->ChangeDescription([](QnBarcode& d) { d.SetHumanReadable(1); });
        return code != nullptr;
    });
    EXPECT_EQ(Call(opened, u"SaveAs", {Str(saved)}).Long(), 1);
    opened->Release();

    ASSERT_TRUE(Call(printer, u"SwitchTo", {Str(zplSpec)}).True());
    EXPECT_EQ(OpenAndPrint(application, saved), onZpl);
    printer->Release();
    document->Release();
    EXPECT_EQ(application->Release(), 0u);
}

// Texts in the printer's font 0 made by a client print the same when made and after their label
// is saved and reopened: a wrapped text keeps its line pitch and a turned line its place, both
// measured with the printer's own font metrics each time.
TEST_F(ZplLabelTest, PrinterFontTextsPrintTheSameMadeAndReopened)
{
    IDispatch *application = nullptr, *document = nullptr, *printer = nullptr;
    StartOnZpl(&application, &document, &printer);
    IDispatch* objects = Get(document, u"DocObjects").TakeDispatch();
    ASSERT_NE(objects, nullptr);
    struct Case {
        QString name, value;
        LONG top, rotation;
        bool wrap;
    };
    for (const Case& c : {Case{"WRAPPED", "ONE TWO THREE FOUR", 300, 0, true},
                          Case{"TURNED", "ONE", 2000, 900, false}}) {
        IDispatch* text = Call(objects, u"Add", {I4(1), Str(c.name)}).TakeDispatch();
        ASSERT_NE(text, nullptr) << c.name.toStdString();
        Call(text, u"Bound", {I4(2000), I4(c.top), I4(3000), I4(1200)});
        IDispatch* font = Get(text, u"Font").TakeDispatch();
        ASSERT_NE(font, nullptr);
        Put(font, u"Name", Str("ZPL 0"));
        Put(font, u"Size", I4(10));
        font->Release();
        Put(text, u"WordWrap", Bool(c.wrap));
        Put(text, u"Value", Str(c.value));
        Put(text, u"Rotation", I4(c.rotation));
        text->Release();
    }
    objects->Release();
    const QByteArray made = PrintOnce(document);
    const QString label = dir.filePath("made.lab");
    ASSERT_EQ(Call(document, u"SaveAs", {Str(label)}).Long(), 1);

    EXPECT_TRUE(made.contains("^A0N")) << made.toStdString();
    EXPECT_TRUE(made.contains("^A0R")) << made.toStdString();
    EXPECT_GE(made.count("^FD"), 3) << made.toStdString(); // the wrapped text has several lines
    EXPECT_EQ(OpenAndPrint(application, label).toStdString(), made.toStdString());
    printer->Release();
    document->Release();
    EXPECT_EQ(application->Release(), 0u);
}

// A label opened on the printer it was made for keeps that printer's device context and the
// device mode its record applied; opened on another printer (the load option off) it is
// modified, as the printer's device-mode flag says.
TEST_F(DocumentPrinterTest, TheSamePrinterKeepsTheLabelsDeviceModeAndAnotherPrinterModifiesTheLabel)
{
    const QString label = MakeLabel("landscape.lab");
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    CLabelDoc* doc = Engine(application)->GetDocument();
    QnPrinter* engine = PrinterOf(application);
    IDispatch* document = Get(application, u"ActiveDocument").TakeDispatch();
    // The label stored with a landscape device mode on the PDF printer.
    ASSERT_NE(Call(application, u"OpenDocument", {Str(label), Bool(false)}).Dispatch(), nullptr);
    DEVMODEA* block = engine->GetDevMode();
    ASSERT_NE(block, nullptr);
    const short before = block->dmOrientation;
    block->dmOrientation = before == DMORIENT_LANDSCAPE ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE;
    block->dmFields |= DM_ORIENTATION;
    const short stored = block->dmOrientation;
    EXPECT_EQ(Call(document, u"Save").Long(), 1);
    // A fresh device mode in use, then the label opened again on the same printer.
    engine->ReloadDevMode();
    ASSERT_NE(engine->GetDevMode(), nullptr);
    engine->GetDevMode()->dmOrientation = before;
    const QnPrintDC* context = engine->GetDC();
    ASSERT_NE(Call(application, u"OpenDocument", {Str(label), Bool(false)}).Dispatch(), nullptr);
    EXPECT_EQ(engine->GetDC(), context);
    ASSERT_NE(engine->GetDevMode(), nullptr);
    EXPECT_EQ(engine->GetDevMode()->dmOrientation, stored);
    EXPECT_FALSE(Get(document, u"IsModified").True());

    // Opened on the PNG printer with the load option off: another printer is in use.
    app->SetLoadPrinter(FALSE, FALSE);
    const QString png = marlo::gfx::kPngPrinterName.qstr() + ",PNG:";
    IDispatch* printer = Get(document, u"Printer").TakeDispatch();
    ASSERT_TRUE(Call(printer, u"SwitchTo", {Str(png)}).True());
    ASSERT_NE(Call(application, u"OpenDocument", {Str(label), Bool(false)}).Dispatch(), nullptr);
    EXPECT_EQ(Get(printer, u"FullName").Text(), png);
    EXPECT_TRUE(engine->IsSaveDevMode());
    EXPECT_TRUE(Get(document, u"IsModified").True());
    EXPECT_TRUE(doc->IsModified());
    // A label without a printer record opened next is not modified: what the printer noted of
    // the last label is not its (a Close(TRUE) would rewrite a file nobody changed).
    const QString plain = dir.filePath("plain.txt");
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\r\nIdentification=32320\r\nUnit=0\r\n"
                "[Label]\r\nLabelWidth=10000\r\nLabelHeight=5000\r\nPageWidth=10000\r\nPageHeight=5000\r\n");
    }
    ASSERT_NE(Call(application, u"OpenDocument", {Str(plain), Bool(false)}).Dispatch(), nullptr);
    EXPECT_FALSE(Get(document, u"IsModified").True());
    printer->Release();
    document->Release();
    EXPECT_EQ(application->Release(), 0u);
}

// A merge run open on one printer goes on on the printer an open switches to (the label's own):
// loading ends the run with the old printer's device context and starts it again on the new one.
TEST_F(DocumentPrinterTest, AMergeRunGoesOnOnThePrinterAnOpenSwitchesTo)
{
    const QString csv = dir.filePath("records.csv");
    ASSERT_TRUE(mergelabel::WriteCsv(csv, 3));
    const QString merge = MakeLabel("merge.lab", csv);
    const QString onPng = MakeLabel("png.lab");
    app->SetLoadPrinter(FALSE, FALSE);
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    CLabelDoc* doc = Engine(application)->GetDocument();
    QnPrinter* engine = PrinterOf(application);
    IDispatch* document = Get(application, u"ActiveDocument").TakeDispatch();
    IDispatch* printer = Get(document, u"Printer").TakeDispatch();
    // png.lab is stored for the PNG printer: switched there after its open (a label saved on
    // the printer it was opened on keeps the record it was read with).
    const QString png = marlo::gfx::kPngPrinterName.qstr() + ",PNG:";
    const QString pdf = marlo::gfx::kPdfPrinterName.qstr() + ",PDF:";
    Call(printer, u"SwitchTo", {Str(pdf)});
    ASSERT_NE(Call(application, u"OpenDocument", {Str(onPng), Bool(false)}).Dispatch(), nullptr);
    ASSERT_TRUE(Call(printer, u"SwitchTo", {Str(png)}).True());
    EXPECT_EQ(Call(document, u"Save").Long(), 1);
    ASSERT_TRUE(Call(printer, u"SwitchTo", {Str(pdf)}).True());

    ASSERT_NE(Call(application, u"OpenDocument", {Str(merge), Bool(false)}).Dispatch(), nullptr);
    CLabelJob job(1, 1, 0, 1, 1, 0);
    ASSERT_TRUE(doc->PrintLabel(&job, TRUE, TRUE, CString(dir.filePath("merge.pdf"))));
    IPrintRecordManager* manager = doc->GetPrintRecordManager();
    ASSERT_EQ(manager->GetRunFlag(), 0);
    ASSERT_TRUE(manager->IsMergeRunning());

    app->SetLoadPrinter(TRUE, FALSE);
    ASSERT_NE(Call(application, u"OpenDocument", {Str(onPng), Bool(false)}).Dispatch(), nullptr);
    EXPECT_EQ(Get(printer, u"FullName").Text(), png);
    EXPECT_TRUE(engine->IsSaveSettings());
    EXPECT_EQ(manager->GetRunFlag(), 0);
    doc->FormFeed();
    printer->Release();
    document->Release();
    EXPECT_EQ(application->Release(), 0u);
}

} // namespace
