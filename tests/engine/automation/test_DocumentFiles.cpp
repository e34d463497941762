// A client's label files through the Application and Document objects, printed to the PDF
// printer: a text form with its variables opens, prints and saves as a label file that reopens
// the same; variables are computed as the file is read; the summary counts are written with
// every save; a closed document has no file to save over; an edit that a label file's kept
// stream would drop is refused, and the file stays as it was.
#include "engine/automation/AppFixture.h"

#include "automation/ILabelDoc.h"
#include "variables/CFormulaField.h"

#include <QFile>

using namespace apptest;

namespace {

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Runs a python3 script with olefile on a compound file; answers its standard output.
QString Olefile(const QString& script, const QStringList& args)
{
    return RunTool("/usr/bin/python3", QStringList{"-c", "import olefile, sys\n" + script} + args).trimmed();
}

// Overwrites the first 16-bit word of a stream in place (same size: olefile writes it).
void SetFirstWord(const QString& file, const QString& stream, int word)
{
    const QString script = "o = olefile.OleFileIO(sys.argv[1], write_mode=True)\n"
                           "d = bytearray(o.openstream(sys.argv[2]).read())\n"
                           "d[0:2] = int(sys.argv[3]).to_bytes(2, 'little')\n"
                           "o.write_stream(sys.argv[2], bytes(d))\n"
                           "o.close()\n"
                           "print('ok')\n";
    ASSERT_EQ(Olefile(script, {file, stream, QString::number(word)}), "ok");
}

int FirstWord(const QString& file, const QString& stream)
{
    return Olefile("print(int.from_bytes(olefile.OleFileIO(sys.argv[1]).openstream(sys.argv[2]).read()[0:2], 'little'))",
                   {file, stream})
        .toInt();
}

QString ValueOf(IDispatch* document, const char* name)
{
    IDispatch* vars = Get(document, u"Variables").TakeDispatch();
    if (!vars)
        return "(no variables)";
    IDispatch* item = Call(vars, u"Item", {Str(name)}).TakeDispatch();
    vars->Release();
    if (!item)
        return "(no variable)";
    const QString value = Get(item, u"Value").Text();
    item->Release();
    return value;
}

LONG VariableCount(IDispatch* document)
{
    IDispatch* vars = Get(document, u"Variables").TakeDispatch();
    const LONG n = vars ? Get(vars, u"Count").Long() : -1;
    if (vars)
        vars->Release();
    return n;
}

// A text form as a converter hands it over: two variables (a free value and a formula over it)
// in the sections "Variable1" and "Variable2", and a text bound to each.
const char kTextForm[] = "[General]\r\nIdentification=32320\r\nUnit=0\r\n"
                         "[Label]\r\nLabelWidth=10000\r\nLabelHeight=5000\r\nPageWidth=10000\r\nPageHeight=5000\r\n"
                         "[Variable1]\r\nType=3\r\nName=PRODUCT\r\nValue=Apple juice\r\nMaxLength=30\r\n"
                         "[Variable2]\r\nType=4\r\nName=LOT\r\nFormat=\"\"L-\" & PRODUCT\"\r\nMaxLength=40\r\n"
                         "[ObjList]\r\n1=Paragraph1\r\n2=Paragraph2\r\n"
                         "[Paragraph1]\r\nxOrigin=500\r\nyOrigin=500\r\n"
                         "[Text1.1]\r\nFont=F\r\nVariable=Variable1\r\n"
                         "[Paragraph2]\r\nxOrigin=500\r\nyOrigin=2500\r\n"
                         "[Text2.1]\r\nFont=F\r\nVariable=Variable2\r\n"
                         "[F]\r\nFaceName=Liberation Sans\r\nHeight=500\r\n";

} // namespace

TEST_F(AppTest, ATextFormWithTwoVariablesOpensPrintsThemAndSavesALabelFileThatReopensTheSame)
{
    if (!HaveTool("pdftotext"))
        GTEST_SKIP() << "poppler-utils not installed";
    const QString form = dir.filePath("converted.txt");
    ASSERT_TRUE(WriteBytes(form, kTextForm));
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    IDispatch* document = Call(application, u"OpenDocument", {Str(form), Bool(false)}).TakeDispatch();
    ASSERT_NE(document, nullptr);

    const QString label = dir.filePath("converted.lab");
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "text form" : "label file saved from it");
        EXPECT_EQ(VariableCount(document), 2);
        // Computed as the file is read, before any print.
        EXPECT_EQ(ValueOf(document, "LOT"), "L-Apple juice");
        const QString pdf = dir.filePath(QString("printed%1.pdf").arg(pass));
        EXPECT_EQ(Call(document, u"PrintLabel", {I4(1), Missing(), Missing(), Missing(), Missing(), Str(pdf)}).Long(), 1);
        EXPECT_EQ(Call(document, u"FormFeed").Long(), 1);
        const QString text = PdfText(pdf);
        EXPECT_TRUE(text.contains("L-Apple juice")) << text.toStdString();
        EXPECT_EQ(text.count("Apple juice"), 2) << text.toStdString();
        if (pass == 0) {
            EXPECT_EQ(Call(document, u"SaveAs", {Str(label)}).Long(), 1);
            EXPECT_EQ(Olefile("print(olefile.isOleFile(sys.argv[1]))", {label}), "True");
            EXPECT_EQ(Call(document, u"Close", {Bool(false)}).Long(), 1);
            document->Release();
            document = Call(application, u"OpenDocument", {Str(label), Bool(false)}).TakeDispatch();
            ASSERT_NE(document, nullptr);
        }
    }
    // Saved over its own text form, the label keeps its variables too.
    IDispatch* again = Call(application, u"OpenDocument", {Str(form), Bool(false)}).TakeDispatch();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Call(again, u"Save").Long(), 1);
    EXPECT_EQ(Call(again, u"Close", {Bool(false)}).Long(), 1);
    IDispatch* over = Call(application, u"OpenDocument", {Str(form), Bool(false)}).TakeDispatch();
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(VariableCount(over), 2);
    EXPECT_EQ(ValueOf(over, "LOT"), "L-Apple juice");
    over->Release();
    again->Release();
    document->Release();
    application->Release();
}

// A text form whose variable sections leave a number out ("Variable1", "Variable3") opens with
// both variables, prints both and keeps both through a save as a label file and a reopen.
TEST_F(AppTest, ATextFormWithAGapInItsVariableNumbersKeepsEveryVariable)
{
    if (!HaveTool("pdftotext"))
        GTEST_SKIP() << "poppler-utils not installed";
    const QString form = dir.filePath("gap.txt");
    ASSERT_TRUE(WriteBytes(form, QByteArray(kTextForm).replace("Variable2", "Variable3")));
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    IDispatch* document = Call(application, u"OpenDocument", {Str(form), Bool(false)}).TakeDispatch();
    ASSERT_NE(document, nullptr);
    const QString label = dir.filePath("gap.lab");
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "text form" : "label file saved from it");
        EXPECT_EQ(VariableCount(document), 2);
        EXPECT_EQ(ValueOf(document, "LOT"), "L-Apple juice");
        const QString pdf = dir.filePath(QString("gap%1.pdf").arg(pass));
        EXPECT_EQ(Call(document, u"PrintLabel", {I4(1), Missing(), Missing(), Missing(), Missing(), Str(pdf)}).Long(), 1);
        EXPECT_EQ(Call(document, u"FormFeed").Long(), 1);
        const QString text = PdfText(pdf);
        EXPECT_TRUE(text.contains("L-Apple juice")) << text.toStdString();
        EXPECT_EQ(text.count("Apple juice"), 2) << text.toStdString();
        if (pass == 0) {
            EXPECT_EQ(Call(document, u"SaveAs", {Str(label)}).Long(), 1);
            EXPECT_EQ(Call(document, u"Close", {Bool(false)}).Long(), 1);
            document->Release();
            document = Call(application, u"OpenDocument", {Str(label), Bool(false)}).TakeDispatch();
            ASSERT_NE(document, nullptr);
        }
    }
    document->Release();
    application->Release();
}

// A formula over the label's own name reads the name of the file it was opened from as soon as
// the file is read.
TEST_F(AppTest, VariablesAreComputedAsTheLabelIsRead)
{
    const QString made = MakeLabel("made.lab");
    // A formula over LABNAME, shown by a text: its value stored is that of the file made.
    {
        IDispatch* application = CreateApplication();
        ASSERT_NE(application, nullptr);
        IDispatch* document = Call(application, u"OpenDocument", {Str(made), Bool(false)}).TakeDispatch();
        ASSERT_NE(document, nullptr);
        CLabelDoc* doc = static_cast<IMarlo*>(CCmdTarget::FromIDispatch(application))->GetDocument();
        CVariableField* where = doc->GetVariableManager()->CreateVariable(kVarTypeFormula, u"WHERE", 255, FALSE, -1, FALSE);
        ASSERT_NE(where, nullptr);
        static_cast<CFormulaField*>(where->GetVariable())->SetExpression(u"\"at \" & LABNAME");
        mergelabel::AddValueText(doc, POINT{500, 4000}, where, u"Liberation Sans", 6000, 900);
        where->GetVariable()->SetComputing(FALSE);
        where->GetVariable()->Compute(TRUE);
        ASSERT_EQ(ValueOf(document, "WHERE"), "at " + made);
        EXPECT_EQ(Call(document, u"Save").Long(), 1);
        document->Release();
        application->Release();
    }
    for (int version : {704}) {
        SCOPED_TRACE(version);
        const QString copy = dir.filePath(QString("copy%1.lab").arg(version));
        ASSERT_TRUE(QFile::copy(made, copy));
        SetFirstWord(copy, "Contents", version);
        ASSERT_EQ(FirstWord(copy, "Contents"), version);
        IDispatch* application = CreateApplication();
        ASSERT_NE(application, nullptr);
        IDispatch* document = Call(application, u"OpenDocument", {Str(copy), Bool(true)}).TakeDispatch();
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(ValueOf(document, "WHERE"), "at " + copy);
        document->Release();
        application->Release();
    }
}

// The summary counts: objects, variables, OLE items, images, figures, texts, barcodes.
TEST_F(AppTest, EverySaveWritesTheDocumentCountsIntoTheSummaryProperties)
{
    const QString label = MakeLabel("counts.lab");
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    IDispatch* document = Call(application, u"OpenDocument", {Str(label), Bool(false)}).TakeDispatch();
    ASSERT_NE(document, nullptr);
    IDispatch* objects = Get(document, u"DocObjects").TakeDispatch();
    ASSERT_NE(objects, nullptr);
    for (short type : {2, 4, 5}) { // a barcode, a line, a rectangle
        IDispatch* added = Call(objects, u"Add", {I2(type), Missing()}).TakeDispatch();
        ASSERT_NE(added, nullptr) << type;
        added->Release();
    }
    objects->Release();
    EXPECT_EQ(Call(document, u"Save").Long(), 1);
    const QString counts =
        Olefile("p = olefile.OleFileIO(sys.argv[1]).getproperties('\\x05SummaryInformation')\n"
                "print(' '.join('%x=%s' % (i, p.get(i)) for i in range(0x1100, 0x1107)))",
                {label});
    EXPECT_EQ(counts, "1100=5 1101=2 1102=0 1103=0 1104=2 1105=2 1106=1");
    document->Release();
    application->Release();
}

// A closed document has no file behind it: Save and IPersistFile::Save without a name answer a
// failure and the closed file keeps every byte.
TEST_F(AppTest, ASaveAfterCloseAnswersFalseAndLeavesTheClosedFileAsItWas)
{
    const QString label = MakeLabel("closed.lab");
    const QByteArray before = FileBytes(label);
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    IDispatch* document = Call(application, u"OpenDocument", {Str(label), Bool(false)}).TakeDispatch();
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(Call(document, u"Close", {Bool(false)}).Long(), 1);
    IDispatch* objects = Get(document, u"DocObjects").TakeDispatch();
    ASSERT_NE(objects, nullptr);
    IDispatch* added = Call(objects, u"Add", {I2(1), Str("AfterClose")}).TakeDispatch();
    if (added)
        added->Release();
    objects->Release();
    EXPECT_EQ(Call(document, u"Save").Long(), 0);
    IPersistFile* persist = nullptr;
    ASSERT_EQ(document->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)), S_OK);
    EXPECT_EQ(persist->Save(nullptr, TRUE), E_FAIL);
    persist->Release();
    EXPECT_EQ(FileBytes(label), before);
    // The file opens with what it held.
    IDispatch* reopened = Call(application, u"OpenDocument", {Str(label), Bool(true)}).TakeDispatch();
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(VariableCount(reopened), 2);
    reopened->Release();
    document->Release();
    application->Release();
}

// A label file whose "Objects" stream holds more than its reader takes (its object count
// lowered: the second text is not read) keeps the stream as read. A print and a save without
// an edit write it back; once a client changed the objects, a save is refused and the file keeps
// every byte, rather than answering TRUE and dropping the change.
TEST_F(AppTest, AnEditThatAKeptObjectsStreamWouldDropIsRefusedAndTheFileStaysAsItWas)
{
    if (!HaveTool("pdftotext"))
        GTEST_SKIP() << "poppler-utils not installed";
    const QString label = MakeLabel("kept.lab");
    ASSERT_EQ(FirstWord(label, "Objects"), 2);
    SetFirstWord(label, "Objects", 1);
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    IDispatch* document = Call(application, u"OpenDocument", {Str(label), Bool(false)}).TakeDispatch();
    ASSERT_NE(document, nullptr);
    CLabelDoc* doc = static_cast<IMarlo*>(CCmdTarget::FromIDispatch(application))->GetDocument();
    ASSERT_TRUE(doc->IsObjectStreamKept());

    // Printing and changing a variable's value are no edits of the objects.
    const QString pdf = dir.filePath("kept.pdf");
    EXPECT_EQ(Call(document, u"WriteVariables", {Pairs({{"NAME", Str("Printed Name")}})}).Long(), 1);
    EXPECT_EQ(Call(document, u"PrintLabel", {I4(1), Missing(), Missing(), Missing(), Missing(), Str(pdf)}).Long(), 1);
    EXPECT_EQ(Call(document, u"FormFeed").Long(), 1);
    EXPECT_TRUE(PdfText(pdf).contains("Printed Name"));
    EXPECT_EQ(Call(document, u"Save").Long(), 1);
    EXPECT_EQ(FirstWord(label, "Objects"), 1) << "the stream went back as it was read";
    const QByteArray saved = FileBytes(label);

    // An object moved, an object added: each save is refused and the file keeps every byte.
    IDispatch* objects = Get(document, u"DocObjects").TakeDispatch();
    ASSERT_NE(objects, nullptr);
    IDispatch* first = Call(objects, u"Item", {I4(1)}).TakeDispatch();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(Put(first, u"Left", I4(1500)).hr, S_OK);
    EXPECT_EQ(Call(document, u"Save").Long(), 0);
    EXPECT_EQ(FileBytes(label), saved);
    const QString elsewhere = dir.filePath("elsewhere.lab");
    EXPECT_EQ(Call(document, u"SaveAs", {Str(elsewhere)}).Long(), 0);
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
    first->Release();
    objects->Release();
    EXPECT_EQ(Call(document, u"Close", {Missing()}).Long(), 0) << "closing with a save that is refused keeps the document";
    EXPECT_EQ(Call(document, u"Close", {Bool(false)}).Long(), 1);
    EXPECT_EQ(FileBytes(label), saved);
    document->Release();
    application->Release();
}
