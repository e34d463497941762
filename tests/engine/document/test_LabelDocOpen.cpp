// Opening label documents by their format: text forms, converter libraries chosen by
// extension, the converter program for older ".lab" files, unreadable files, temporary files.
#include "automation/IVokConnection.h"
#include "automation/IVokConnections.h"
#include "automation/IVokWorkspace.h"
#include "components/database/CVokWorkspace.h"
#include "engine/document/LabelDocFixture.h"
#include "engine/printing/PrintingFixture.h"
#include "platform/automation/COleVariant.h"
#include "platform/system/Handles.h"
#include "drawing/CDrawObList.h"
#include "drawing/CDrawText.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

using namespace labeldoc_test;

namespace {

// Tests write their input into a temporary folder and let a TestLabelDoc open it, with the
// document's temporary and converter folders placed inside that folder. Depending on content and
// extension, a file is read directly, goes through the converter library registered for ".xyz", or
// is passed to the program DADOR.EXE. The tests then look at the imported values, at the path
// name, which is empty after a failed open, and at what is left in the temporary folder. The last
// tests insert a second label into an open one. The text below ends in a line break because
// several tests append further sections to it.
const char kTextForm[] = "[General]\r\nIdentification=32320\r\nScreenRotation=1800\r\nUnit=1\r\n"
                         "xOffset=25\r\nyOffset=7\r\n[Form]\r\nPromptMode=2\r\n";

// GoogleTest builds a new fixture for each test, so folders, filter list and document start fresh.
// The folder is declared before the document, so the document is destroyed first, while its files
// still exist.
struct OpenTest : ::testing::Test {
    QTemporaryDir dir;
    TestLabelDoc doc;
    QString path(const QString& name) const { return dir.filePath(name); }
    void SetUp() override
    {
        // A folder name with a dot: temporary files must be matched on their own name.
        QDir().mkpath(path(u"tmp.d"_qs));
        doc.tempFolder = CString(path(u"tmp.d/"_qs));
        QDir().mkpath(path(u"conv"_qs));
        doc.convertersFolder = CString(path(u"conv/"_qs));
        CDataConverter* c = doc.filters.AddConverter();
        c->SetExtName(u".xyz");
        c->SetFilterName(u"Test labels");
        // The filter holds the bare file name and the library is copied into "conv", so the
        // document has to combine the name with its converters folder.
        c->SetDllName(CString(QFileInfo(QString::fromUtf8(MARLO_TEST_CONVERTER)).fileName()));
        QFile::copy(QString::fromUtf8(MARLO_TEST_CONVERTER),
                    path(u"conv/"_qs) + QFileInfo(QString::fromUtf8(MARLO_TEST_CONVERTER)).fileName());
    }
    // Gives bare file names without the folder, so an empty list means that no temporary file
    // stayed behind.
    QStringList tempEntries() const { return QDir(path(u"tmp.d"_qs)).entryList(QDir::Files); }
    // Installs a shell script as the converter program, replacing the one from an earlier call. In
    // the scripts "$1" is the file to convert and "$2" the file to write the text form to. Without
    // the execute permission set at the end, the script could not be started.
    void writeProgram(const QByteArray& body)
    {
        const QString program = path(u"conv/DADOR.EXE"_qs);
        // "#!" must be the first two bytes, or the system does not start the script with sh.
        writeFile(program, "#!/bin/sh\n" + body);
        ::chmod(program.toLocal8Bit().constData(), 0755);
    }
};

} // namespace

TEST_F(OpenTest, TextFormIsImportedIntoATemporaryDocument)
{
    const QString file = path(u"label.txt"_qs);
    writeFile(file, kTextForm);
    ASSERT_TRUE(doc.Open(file));
    EXPECT_TRUE(doc.IsConverted());
    EXPECT_EQ(doc.GetScreenRotation(), 1800);
    EXPECT_EQ(doc.GetUnit(), 1);
    // The offsets start at 0 and the file has 25 and 7, so neither values left unset nor a swapped
    // pair would pass.
    LONG x = 0, y = 0;
    doc.GetPrintOffset(&x, &y);
    EXPECT_EQ(x, 25);
    EXPECT_EQ(y, 7);
    EXPECT_EQ(doc.GetFillerGrid()->PromptMode, 2);
    ASSERT_NE(doc.Root(), nullptr);
    // The text has no version entry; 704 comes from the import.
    EXPECT_EQ(doc.GetFileVersion(), 704);
    // The system value names the text file the user opened, not the temporary document made from
    // it.
    EXPECT_EQ(doc.GetSystemValue(u"LABNAME"), CString(file));
    EXPECT_TRUE(tempEntries().isEmpty());
}

TEST_F(OpenTest, TextFormNumbersAreReadUpToTheirFirstNonDigit)
{
    const QString file = path(u"numbers.txt"_qs);
    // Each number ends or begins differently: letters directly behind it (900deg gives 900), a
    // space before it (2), a plus sign (25), a minus sign with a comment behind (-7). The
    // identification is 32321 here and 32320 elsewhere; both are accepted as text forms.
    writeFile(file, "[General]\r\nIdentification=32321\r\nScreenRotation=900deg\r\nUnit= 2 (inch)\r\n"
                    "xOffset=+25mm\r\nyOffset=-7 ; comment\r\n");
    ASSERT_TRUE(doc.Open(file));
    EXPECT_EQ(doc.GetScreenRotation(), 900);
    EXPECT_EQ(doc.GetUnit(), 2);
    LONG x = 0, y = 0;
    doc.GetPrintOffset(&x, &y);
    EXPECT_EQ(x, 25);
    EXPECT_EQ(y, -7);
}

TEST_F(OpenTest, TextFormWithPrinterKeysIsNotOverwritten)
{
    const QString file = path(u"printer.txt"_qs);
    const QByteArray text = QByteArray(kTextForm).replace("Unit=1\r\n", "Unit=1\r\nPrinterName=Zebra 4\r\nPort=LPT1:\r\n");
    writeFile(file, text);
    ASSERT_TRUE(doc.Open(file));
    // Save without a name writes to the file that was opened, so it is refused. Saving under a new
    // name is allowed below, because the text file with its printer keys stays as it is.
    EXPECT_FALSE(doc.Save()) << "the printer's keys would be lost";
    EXPECT_EQ(readFile(file), text);
    EXPECT_TRUE(doc.Save(CString(path(u"printer.lab"_qs))));
}

TEST_F(OpenTest, TextFormAddsItsDatabaseConnectionsToTheWorkspace)
{
    // The classes must be registered before CreateDispatch can create them by name.
    marlo::db::RegisterDatabaseClasses();
    IVokWorkspace workspace;
    ASSERT_TRUE(workspace.CreateDispatch(u"VokDAO.VokWorkspace"));
    // A connection of the same name stored before stays the one stored.
    IVokConnection before;
    ASSERT_TRUE(before.CreateDispatch(u"VokDAO.VokConnection"));
    before.Put105(u"DSN=alpha");
    // The kind is read after the connect string is set. It selects the workspace collection, so
    // "stored" is the one in which the connections of the text form are expected.
    const LONG kind = before.Get112();
    IVokConnections stored(workspace.Call111(kind));
    stored.Call101(before.m_lpDispatch);

    const QString file = path(u"connections.txt"_qs);
    writeFile(file, QByteArray(kTextForm) + "[Database connections]\r\nStrConnect1=DSN=alpha\r\n"
                                            "StrConnect2=DSN=beta\r\nStrConnect3=\r\nStrConnect4=DSN=gamma\r\n");
    // The fixture's own document was built without a workspace, so a second one is needed here.
    TestLabelDoc withWorkspace(&workspace);
    ASSERT_TRUE(withWorkspace.Open(file));
    EXPECT_EQ(stored.GetPropertyLong1(), 2); // alpha and beta; the empty third ends the list
    // For alpha the very same object is expected, which shows that the import did not replace it
    // by an equal one. For gamma nothing may be found.
    const std::pair<const char16_t*, LPDISPATCH> names[] = {{u"alpha", before.m_lpDispatch}, {u"gamma", nullptr}};
    for (const auto& [name, expected] : names) {
        // An object found here comes with a reference of its own, which is released after the
        // comparison.
        LPDISPATCH found = stored.Call2(COleVariant(name));
        EXPECT_EQ(found, expected) << CString(name).ToUtf8();
        if (found)
            found->Release();
    }
    LPDISPATCH beta = stored.Call2(COleVariant(u"beta"));
    EXPECT_NE(beta, nullptr);
    if (beta)
        beta->Release();
}

TEST_F(OpenTest, TextFormWithSectionsNotYetImportedIsNotOverwritten)
{
    // A variable of a kind the import does not know: saving over the file would lose it.
    const QString file = path(u"full.txt"_qs);
    const QByteArray text = QByteArray(kTextForm) + "[Variable1]\r\nType=9\r\nName=Odd\r\n";
    writeFile(file, text);
    ASSERT_TRUE(doc.Open(file));
    EXPECT_FALSE(doc.Save());
    EXPECT_EQ(readFile(file), text);
    const QString copy = path(u"full.lab"_qs);
    // A new name is accepted, since the text file keeps the variable that was not imported. The
    // copy is a compound file with a "Form" stream.
    ASSERT_TRUE(doc.Save(CString(copy)));
    EXPECT_EQ(oleStreams(copy).count(u"Form"_qs), 1u);
}

// A query file named ".qnq" gives a connection without a name: it is not added to the
// workspace, however often a text form naming it is read.
TEST_F(OpenTest, TextFormDoesNotStoreAConnectionWithoutAName)
{
    marlo::db::RegisterDatabaseClasses();
    IVokWorkspace workspace;
    ASSERT_TRUE(workspace.CreateDispatch(u"VokDAO.VokWorkspace"));
    // Nothing stands before the extension, so the name taken from the file is empty; the probe
    // below confirms this before the test relies on it.
    const QString query = path(u".qnq"_qs);
    writeFile(query, "[Query]\r\nConnect=DSN=none\r\n");
    IVokConnection probe;
    ASSERT_TRUE(probe.CreateDispatch(u"VokDAO.VokConnection"));
    probe.Put105(CString(query));
    EXPECT_TRUE(probe.Get1().IsEmpty());
    // The probe's kind picks the collection in which the connection would have landed, so a count
    // of 0 there is meaningful.
    IVokConnections stored(workspace.Call111(probe.Get112()));
    const QString file = path(u"unnamed.txt"_qs);
    writeFile(file, QByteArray(kTextForm) + "[Database connections]\r\nStrConnect1=" + query.toUtf8() + "\r\n");
    TestLabelDoc withWorkspace(&workspace);
    // If unnamed connections were added, a lookup by name could not recognise them and the count
    // could grow with each read; hence three rounds.
    for (int read = 1; read <= 3; ++read) {
        ASSERT_TRUE(withWorkspace.Open(file));
        EXPECT_EQ(stored.GetPropertyLong1(), 0) << "read " << read;
    }
}

// A text form with two variables in "Variable1" and "Variable2" and a text bound to each, handed
// over by the converter library and by the converter program: the label opens with both
// variables, its texts bound and the formula computed, and saves as a label file that opens
// the same.
TEST_F(OpenTest, ATextFormFromAConverterOpensWithItsVariablesAndSavesAsALabelFile)
{
    EnsureGuiApplication();   // its texts are measured
    // The formula of LOT is wrapped in an extra pair of quotes. Without them it reads "L-" &
    // PRODUCT, which with the value Apple juice gives L-Apple juice.
    const QByteArray form = "[General]\r\nIdentification=32320\r\n"
                            "[Variable1]\r\nType=3\r\nName=PRODUCT\r\nValue=Apple juice\r\nMaxLength=30\r\n"
                            "[Variable2]\r\nType=4\r\nName=LOT\r\nFormat=\"\"L-\" & PRODUCT\"\r\nMaxLength=40\r\n"
                            "[ObjList]\r\n1=Paragraph1\r\n2=Paragraph2\r\n"
                            "[Paragraph1]\r\nxOrigin=500\r\nyOrigin=500\r\n[Text1.1]\r\nFont=F\r\nVariable=Variable1\r\n"
                            "[Paragraph2]\r\nxOrigin=500\r\nyOrigin=1500\r\n[Text2.1]\r\nFont=F\r\nVariable=Variable2\r\n"
                            "[F]\r\nFaceName=DejaVu Sans\r\nHeight=350\r\n";
    // The program gets a file that is no text form (its section "Xeneral"): it makes one.
    writeProgram("tail -c +6 \"$1\" | sed 's/^\\[Xeneral\\]/[General]/' > \"$2\"\n");
    // Runs on both the converted and the reopened document. A failed ASSERT leaves just this
    // lambda, not the test, so the message names the stage.
    auto check = [&](TestLabelDoc& d, const char* what) {
        CVariableFieldManager* m = d.GetVariableManager();
        EXPECT_EQ(m->GetCount(), 2) << what;
        CVariableObject* lot = m->FindVariableObject(u"LOT");
        ASSERT_NE(lot, nullptr) << what;
        EXPECT_EQ(lot->GetValueText(), CString(u"L-Apple juice")) << what;
        int bound = 0;
        d.GetObjectList()->ForEach([&](CDrawObject* o) {
            if (auto* text = dynamic_cast<CDrawText*>(o); text && text->HasVariable())
                ++bound;
            // Returning false lets the walk go on to the next object; otherwise the count could
            // not reach 2.
            return false;
        });
        EXPECT_EQ(bound, 2) << what;
    };
    // The extension decides the way: ".xyz" goes to the library, ".lab" to the program. Both
    // contents start with the five bytes of "COPY" and a line break, which the script drops by
    // starting at byte 6 before it restores the section name.
    const std::pair<const char*, QByteArray> sources[] = {
        {"old.xyz", "COPY\n" + form},
        {"old.lab", "COPY\n" + QByteArray(form).replace("[General]", "[Xeneral]")},
    };
    for (const auto& [name, content] : sources) {
        SCOPED_TRACE(name);
        const QString file = path(QString::fromUtf8(name));
        writeFile(file, content);
        // The same document opens both sources in turn, so the second open must replace the first
        // one's variables: the count stays 2 and does not become 4.
        ASSERT_TRUE(doc.Open(file));
        EXPECT_TRUE(doc.IsConverted());
        check(doc, "converted");
        const QString saved = path(QString::fromUtf8(name) + u".saved.lab"_qs);
        ASSERT_TRUE(doc.Save(CString(saved)));
        // A new document has nothing left from the conversion, so what it shows was read from the
        // saved file.
        TestLabelDoc reopened;
        ASSERT_TRUE(reopened.Open(saved));
        EXPECT_FALSE(reopened.IsConverted());
        check(reopened, "reopened");
    }
}

TEST_F(OpenTest, ConverterLibraryChosenByExtension)
{
    // Extension in other letter case; the converter writes a text form and a side file.
    const QString file = path(u"old.XYZ"_qs);
    writeFile(file, "anything");
    writeFile(path(u"tmp.d/ovo_foreign.tmp"_qs), "not ours");
    ASSERT_TRUE(doc.Open(file));
    // The source holds just the word "anything", so these values can come from nowhere but the
    // converter's text form.
    EXPECT_EQ(doc.GetUnit(), 2);
    EXPECT_EQ(doc.GetScreenRotation(), 900);
    EXPECT_EQ(doc.GetFillerGrid()->PromptMode, 3);
    // Our temporary file and the converter's side file are gone; a stranger's file stays.
    EXPECT_EQ(tempEntries(), QStringList{u"ovo_foreign.tmp"_qs});

    struct Case {
        const char* content;
        BOOL ok;
    } cases[] = {{"RESULT -1 0", FALSE}, {"RESULT 3 9", FALSE}, {"RESULT 0 0", FALSE}};
    // RESULT 0 writes nothing: the empty temporary file is not a label.
    for (const Case& c : cases) {
        // Each round first opens the file successfully, so the document has a path name that the
        // failing open must clear. This is why the usable content is written back at the end of
        // the round.
        ASSERT_TRUE(doc.Open(file));
        writeFile(file, c.content);
        EXPECT_EQ(doc.Open(file), c.ok) << c.content;
        EXPECT_TRUE(doc.GetPathName().IsEmpty()) << c.content;
        writeFile(file, "anything");
    }
}

TEST_F(OpenTest, MissingConverterLibraryFailsTheOpen)
{
    // This is the entry made in SetUp. Its extension still matches, so the open fails at the
    // library and not at the choice of converter.
    doc.filters.GetConverter(0)->SetDllName(u"nothere.so");
    const QString file = path(u"x.xyz"_qs);
    writeFile(file, "anything");
    EXPECT_FALSE(doc.Open(file));
    EXPECT_TRUE(doc.GetPathName().IsEmpty());
}

TEST_F(OpenTest, ConverterProgramRunsWithArgumentsNotAShell)
{
    // A name a shell would act on: it must reach the program as one argument.
    const QString file = path(u"a b;touch pwned$(id).lab"_qs);
    writeFile(file, "MX9 old label");
    // The script writes a valid text form and stores its first argument in "seen", beside itself.
    // Comparing that with the full path shows that spaces, semicolon and "$(id)" arrived
    // unchanged.
    writeProgram("printf '[General]\\nIdentification=32320\\nUnit=2\\n' > \"$2\"\n"
                 "printf '%s' \"$1\" > \"$(dirname \"$0\")/seen\"\n");
    ASSERT_TRUE(doc.Open(file));
    EXPECT_EQ(doc.GetUnit(), 2);
    EXPECT_EQ(readFile(path(u"conv/seen"_qs)), file.toUtf8());
    EXPECT_FALSE(QFile::exists(path(u"pwned"_qs)));
    EXPECT_TRUE(tempEntries().isEmpty());
}

TEST_F(OpenTest, ConverterProgramFailuresFailTheOpen)
{
    const QString file = path(u"old.lab"_qs);
    writeFile(file, "MX9 old label");
    // The time limit is in milliseconds. The third script writes a valid text form before it
    // sleeps for 300 seconds, so it is the limit of 300 ms that fails the open, not the content.
    struct Case {
        const char* body;
        DWORD timeout;
    } cases[] = {
        {"exit 0\n", 20000},                                                                 // no text form
        {"printf '[General]\\nIdentification=7\\n' > \"$2\"; exit 0\n", 20000},              // not a text form
        {"printf '[General]\\nIdentification=32320\\n' > \"$2\"; sleep 300\n", 300},        // time-out
    };
    for (const Case& c : cases) {
        writeProgram(c.body);
        doc.timeoutMs = c.timeout;
        // A steady clock is not disturbed by changes of the system time. The bound of 30 seconds
        // lies above the longest limit used, 20 seconds, and far below the 300 seconds of the
        // sleep.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(doc.Open(file)) << c.body;
        // a hang guard that still tells the time-out from the program's own end
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.body;
        EXPECT_TRUE(doc.GetPathName().IsEmpty());
    }
    // No program at all.
    QFile::remove(path(u"conv/DADOR.EXE"_qs));
    EXPECT_FALSE(doc.Open(file));
}

TEST_F(OpenTest, ConverterProgramIsJudgedByTheFileItWrote)
{
    const QString file = path(u"old.lab"_qs);
    writeFile(file, "MX9 old label");
    writeProgram("printf '[General]\\nIdentification=32320\\nUnit=2\\n' > \"$2\"; exit 3\n");
    EXPECT_TRUE(doc.Open(file)) << "a non-zero exit status with a valid text form";
    EXPECT_EQ(doc.GetUnit(), 2);

    // The time limit is a setting in seconds, generous when not set, none at 0.
    const QString settings = path(u"Qn.ini"_qs);
    // The settings file does not exist yet, so the default of 600 seconds comes back as 600000 ms;
    // an empty path gives the same. Later 45 becomes 45000, and 0 becomes INFINITE.
    EXPECT_EQ(CLabelDoc::ConverterTimeoutSetting(CString(settings)), 600000u);
    EXPECT_EQ(CLabelDoc::ConverterTimeoutSetting(CString()), 600000u);
    writeFile(settings, "[GENERAL]\r\nConverterTimeout=45\r\n");
    EXPECT_EQ(CLabelDoc::ConverterTimeoutSetting(CString(settings)), 45000u);
    writeFile(settings, "[GENERAL]\r\nConverterTimeout=0\r\n");
    EXPECT_EQ(CLabelDoc::ConverterTimeoutSetting(CString(settings)), INFINITE);
}

TEST_F(OpenTest, UnreadableOrUnknownFilesFailWithoutThrowing)
{
    // A folder with a label's extension exists but cannot be read as a file, which differs from
    // the missing path tried last.
    const QString folder = path(u"folder.lab"_qs);
    QDir().mkpath(folder);
    EXPECT_FALSE(doc.Open(folder));
    const QString other = path(u"notes.csv"_qs);
    writeFile(other, "a;b;c\n");
    EXPECT_FALSE(doc.Open(other));
    EXPECT_FALSE(doc.Open(path(u"missing.lab"_qs)));
    EXPECT_TRUE(doc.GetPathName().IsEmpty());
}

TEST_F(OpenTest, InsertKeepsTheDocumentsOwnFileAndStock)
{
    const QString own = path(u"own.lab"_qs), other = path(u"other.lab"_qs);
    const QByteArray ownDb = databaseRecord(u"own", 2, u"DSN=own", u"SELECT 1");
    ASSERT_TRUE(makeLabelFile(own, "own printer", "own variables", "own objects", ownDb));
    // The inserted label differs from the open one in printer, stock size and database, so
    // whatever is taken over by mistake shows up below.
    ASSERT_TRUE(makeOle(other, {{u"Contents"_qs, contentsRecord(704)},
                                {u"Printer"_qs, "other printer"},
                                {u"Format"_qs, formatRecord(9000, 9000)},
                                {u"Form"_qs, formRecord(3)},
                                {u"Database"_qs, databaseRecord(u"other", 2, u"DSN=other", u"SELECT 2")}}));
    ASSERT_TRUE(doc.Open(own));
    ASSERT_TRUE(doc.InsertFile(CString(other)));
    EXPECT_TRUE(doc.IsModified());
    EXPECT_FALSE(doc.IsReadOnly());
    // The width stays at 5000 and does not become 9000, while the prompt mode 3 does come from the
    // inserted label.
    EXPECT_EQ(doc.GetFormat()->m_nLabelWidth, 5000);
    EXPECT_EQ(doc.GetFillerGrid()->PromptMode, 3);
    // Save without a name must still go to "own.lab", so the insert may not change the document's
    // path. The printer and database streams are then compared with the original ones.
    ASSERT_TRUE(doc.Save());
    EXPECT_EQ(oleStreams(own).at(u"Printer"_qs), QByteArray("own printer"));
    EXPECT_EQ(oleStreams(own).at(u"Database"_qs), ownDb);
}

TEST_F(OpenTest, InsertTakesAnAbsolutePathInEitherSeparatorForm)
{
    const QString own = path(u"own.lab"_qs), other = path(u"sub/other.lab"_qs);
    ASSERT_TRUE(makeLabelFile(own, "p", "v", "o", QByteArray()));
    QDir().mkpath(path(u"sub"_qs));
    ASSERT_TRUE(makeOle(other, {{u"Contents"_qs, contentsRecord(704)}, {u"Form"_qs, formRecord(3)}}));
    ASSERT_TRUE(doc.Open(own));
    for (const QString& form : {other, QString(other).replace(u'/', u'\\')}) {
        // Reset before each insert, so that the 3 checked below comes from this round and not from
        // the one before.
        doc.GetFillerGrid()->PromptMode = 0;
        EXPECT_TRUE(doc.Insert(CString(form))) << form.toStdString();
        EXPECT_EQ(doc.GetFillerGrid()->PromptMode, 3);
    }
}
