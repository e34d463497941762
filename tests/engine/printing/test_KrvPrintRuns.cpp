// Print runs on a thermal printer, through the document's own print calls into the ZPL driver's
// file port: the printer repeats labels (^PQ) and counts counters (^SF) where the run lets it,
// and what it prints, label by label, is what the engine prints when it draws every label.
#include "KrvLabel.h"
#include "engine/core/TraceCapture.h"

#include "drawing/CDrawImage.h"
#include "variables/CCounterField.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <dlfcn.h>
#include <sys/stat.h>

#include <optional>

namespace {

// The labels a ZPL stream prints, each as its field data in order: ^PQ repeats a label, ^SF
// steps its serial fields (decimal digits) every "replicates" labels. As the printer does, the
// mask lies over the field from its last character and the step is added to the digits under
// it only: a carry past its first digit is lost (9 goes on to 0).
QStringList ExpandLabels(const QByteArray& zpl)
{
    QStringList labels;
    const QString text = QString::fromLatin1(zpl);
    static const QRegularExpression format("\\^XA(.*?)\\^XZ", QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression field("\\^FD(.*?)(?:\\^SF([^,^]*),([0-9]+))?\\^FS");
    static const QRegularExpression quantity("\\^PQ([0-9]+)(?:,([0-9]+),([0-9]+))?");
    for (auto f = format.globalMatch(text); f.hasNext();) {
        const QString body = f.next().captured(1);
        struct Field {
            QString data, mask;
            qulonglong step = 0;
        };
        std::vector<Field> fields;
        for (auto m = field.globalMatch(body); m.hasNext();) {
            const auto fm = m.next();
            QString data = fm.captured(1);
            static const QRegularExpression hex("_([0-9A-F]{2})");
            for (auto h = hex.globalMatch(data); h.hasNext();) {
                const auto hm = h.next();
                data.replace(hm.captured(0), QChar(hm.captured(1).toInt(nullptr, 16)));
            }
            fields.push_back({data, fm.captured(2), fm.captured(3).toULongLong()});
        }
        const auto q = quantity.match(body);
        const int count = q.hasMatch() ? q.captured(1).toInt() : 1;
        const int replicates = q.hasMatch() && !q.captured(3).isEmpty() ? std::max(1, q.captured(3).toInt()) : 1;
        for (int i = 0; i < count; ++i) {
            QStringList values;
            for (const Field& fd : fields) {
                QString v = fd.data;
                if (!fd.mask.isEmpty() && fd.mask.size() <= v.size()) {
                    const int offset = int(v.size() - fd.mask.size());
                    const int first = int(fd.mask.indexOf('d')), last = int(fd.mask.lastIndexOf('d'));
                    const int digits = last - first + 1;
                    qulonglong modulus = 1;
                    for (int d = 0; d < digits; ++d)
                        modulus *= 10;
                    const qulonglong n =
                        (v.mid(offset + first, digits).toULongLong() + fd.step * qulonglong(i / replicates)) % modulus;
                    v.replace(offset + first, digits, QString::number(n).rightJustified(digits, '0'));
                }
                values << v;
            }
            labels << values.join('|');
        }
    }
    return labels;
}

// The same, one label a line, for readable failures.
std::string ExpandZpl(const QByteArray& zpl) { return ExpandLabels(zpl).join('\n').toStdString(); }

class KrvPrintRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureGuiApplication();
        ASSERT_TRUE(dir.isValid());
    }
    // A text in the printer's scalable font at the place given, one run per text, each showing
    // the variable paired with it (none: null).
    CDrawText* AddPrinterText(POINT at, std::initializer_list<std::pair<const char16_t*, CVariableField*>> runs)
    {
        auto* text = new CDrawText(doc, &at);
        doc->AddObject(text);
        for (const auto& [run, variable] : runs)
            AppendPrinterRun(text, run, variable);
        return text;
    }
    void AppendPrinterRun(CDrawText* text, const char16_t* run, CVariableField* variable)
    {
        QnFont font(doc);
        LOGFONTW lf{};
        lf.lfWeight = 400;
        std::copy_n(u"ZPL 0", 6, lf.lfFaceName);
        font.SetLogFont(&lf, 500, 0, TRUE);
        text->AppendRun(new CDrawString(doc, text, &font, CString(run), variable));
    }
    // A Code 128 the printer draws at the place given, of the height given (0.01 mm), showing the
    // data given.
    CDrawBarcode* AddPrinterCode128(POINT at, LONG height, const char16_t* data)
    {
        auto* b = new CDrawBarcode(doc, at);
        doc->AddObject(b);
        QnCodeBlock block{};
        block.wSymbology = 60;
        block.bDevice = 1;
        b->ChangeDescription([&](QnBarcode& d) {
            d.SetSymbology(block);
            d.SetHeight(height);
        });
        b->SetData(CString(data));
        return b;
    }
    void Build(int records, bool withCounter = true, const char16_t* counterFace = u"ZPL 0")
    {
        label = std::make_unique<krvlabel::KrvLabel>();
        ASSERT_TRUE(label->Build(dir.path(), records, withCounter, counterFace));
        doc = label->doc.get();
        serial = label->serial;
        counter = label->counter;
        QFile::remove(label->output);
    }

    // The labels the engine means: each record's labels, each label's copies showing the same
    // serial value (none when serial is 0), the serial counting on every "repeat" labels.
    static std::string Expected(int records, int labels, int copies, int serial, int step = 1, int repeat = 1)
    {
        QStringList out;
        for (int r = 1; r <= records; ++r)
            for (int l = 0; l < labels; ++l, serial = serial && l % repeat == 0 ? serial + step : serial)
                for (int c = 0; c < copies; ++c)
                    out << mergelabel::Name(r) + (serial ? "|" + QString::number(serial) : QString()) + "|" +
                               mergelabel::Code(r);
        return out.join('\n').toStdString();
    }

    // Prints the current record with those quantities; the ZPL written.
    QByteArray Print(DWORD quantity, DWORD labelCopies, DWORD pageCopies, LONG cut = 0)
    {
        QFile::remove(label->output);
        struct Job : CLabelJob {
            Job(DWORD q, DWORD lc, DWORD pc, LONG cut) : CLabelJob(q, lc, cut, pc, 1, 0) { UpdateFlags = 1; }
        } job(quantity, labelCopies, pageCopies, cut);
        EXPECT_TRUE(doc->PrintLabel(&job, FALSE, TRUE, CString()));
        EXPECT_TRUE(doc->FormFeed());
        return label->Written();
    }

    QTemporaryDir dir;
    std::unique_ptr<krvlabel::KrvLabel> label;
    CLabelDoc* doc = nullptr;
    CVariableField* serial = nullptr;
    CCounter* counter = nullptr;
};

TEST_F(KrvPrintRuns, AMergeOfAHundredRecordsPrintsEachRecordsLabel)
{
    Build(100);
    ASSERT_TRUE(label->Merge());
    const QByteArray zpl = label->Written();
    EXPECT_EQ(zpl.count("^XA"), 100);
    EXPECT_EQ(ExpandZpl(zpl), Expected(100, 1, 1, mergelabel::kFirstSerial)) << zpl.left(2000).toStdString();

    // Rendered by a real ZPL renderer, each label's barcode reads back its record's code.
    if (QStandardPaths::findExecutable("node").isEmpty() || QStandardPaths::findExecutable("ZXingReader").isEmpty() ||
        !QDir(QString(MARLO_ZPL_RENDERER_DIR) + "/node_modules/zpl-renderer-js").exists())
        GTEST_SKIP() << "node, zpl-renderer-js or ZXingReader missing: the labels were checked as written";
    QProcess node;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NODE_PATH", QString(MARLO_ZPL_RENDERER_DIR) + "/node_modules");
    node.setProcessEnvironment(env);
    const QString prefix = dir.filePath("label");
    node.start("node", {MARLO_ZPL_RENDER_SCRIPT, label->output, prefix, "8", "50", "30"});
    ASSERT_TRUE(node.waitForFinished(300000)) << "renderer hangs";
    ASSERT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();
    ASSERT_EQ(node.readAllStandardOutput().trimmed().toInt(), 100);
    for (int r : {1, 50, 100}) {
        QProcess reader;
        reader.start("ZXingReader", {prefix + "-" + QString::number(r - 1) + ".png"});
        ASSERT_TRUE(reader.waitForFinished(60000));
        EXPECT_TRUE(reader.readAllStandardOutput().contains(("Text:       \"" + mergelabel::Code(r) + "\"").toLatin1()))
            << r;
    }
}

// Quantities, label copies and page copies of one label: the printer repeats what does not
// differ and counts the serial itself; what it prints, label by label, is what the engine
// prints when it must draw every label (a counter whose maximum the printer cannot keep).
TEST_F(KrvPrintRuns, ThePrinterRepeatsAndCountsWhatTheEngineWouldDraw)
{
    struct Case {
        bool counter;
        DWORD quantity, labelCopies, pageCopies;
        int formats; // ^XA written when the printer repeats and counts
    };
    const Case cases[] = {
        {false, 7, 1, 1, 1}, {false, 3, 2, 2, 1}, {true, 5, 1, 1, 1}, {true, 3, 2, 1, 1}, {true, 2, 1, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.counter << " q" << c.quantity << " lc" << c.labelCopies << " pc"
                                        << c.pageCopies);
        Build(1, c.counter);
        ASSERT_TRUE(doc->GetDatabase()->MoveFirst());
        const std::string expected = Expected(1, int(c.quantity), int(c.labelCopies * c.pageCopies),
                                              c.counter ? mergelabel::kFirstSerial : 0);
        const QByteArray byPrinter = Print(c.quantity, c.labelCopies, c.pageCopies);
        EXPECT_EQ(byPrinter.count("^XA"), c.formats) << byPrinter.toStdString();
        EXPECT_EQ(byPrinter.contains("^SF"), c.counter);
        EXPECT_EQ(ExpandZpl(byPrinter), expected) << byPrinter.toStdString();
        if (!c.counter)
            continue;
        // The counter's next value follows the labels the printer counted.
        EXPECT_EQ(serial->GetVariable()->GetValueText(),
                  CString(QString::number(mergelabel::kFirstSerial + int(c.quantity))));
        serial->GetVariable()->SetValueText(CString(QString::number(mergelabel::kFirstSerial)));
        counter->SetMaxValue(u"999990");
        const QByteArray byEngine = Print(c.quantity, c.labelCopies, c.pageCopies);
        EXPECT_FALSE(byEngine.contains("^SF"));
        // One page a label: its label copies are page copies the printer makes.
        EXPECT_EQ(byEngine.count("^XA"), int(c.quantity)) << byEngine.toStdString();
        EXPECT_EQ(ExpandZpl(byEngine), expected) << byEngine.toStdString();
    }
}

// The pictures (^GFA) of a ZPL stream, in order.
QStringList Pictures(const QByteArray& zpl)
{
    QStringList out;
    static const QRegularExpression picture("\\^GFA([^\\^]*)");
    for (auto m = picture.globalMatch(QString::fromLatin1(zpl)); m.hasNext();)
        out << m.next().captured(1);
    return out;
}

// A counter the printer cannot step (shown in a font the printer does not hold, so sent as a
// picture) makes the engine draw every label with its own value; in the printer's font the
// printer steps it (^SF) from one drawn label. Either way the labels equal those the engine
// draws when it must draw every label.
TEST_F(KrvPrintRuns, ACounterThePrinterCannotStepIsDrawnOnEveryLabel)
{
    struct Case {
        const char16_t* face;
        bool byPrinter; // one label drawn, the printer counts
    };
    for (const Case& c : {Case{u"ZPL 0", true}, Case{u"Liberation Sans", false}}) {
        SCOPED_TRACE(QString::fromUtf16(c.face).toStdString());
        Build(1, true, c.face);
        ASSERT_TRUE(doc->GetDatabase()->MoveFirst());
        const QByteArray zpl = Print(3, 1, 1);
        EXPECT_EQ(zpl.contains("^SF"), c.byPrinter) << zpl.toStdString();
        EXPECT_EQ(zpl.count("^XA"), c.byPrinter ? 1 : 3) << zpl.toStdString();
        EXPECT_EQ(serial->GetVariable()->GetValueText(), CString(QString::number(mergelabel::kFirstSerial + 3)));

        serial->GetVariable()->SetValueText(CString(QString::number(mergelabel::kFirstSerial)));
        counter->SetMaxValue(u"999990"); // a maximum the printer cannot keep: the engine draws all
        const QByteArray byEngine = Print(3, 1, 1);
        ASSERT_EQ(byEngine.count("^XA"), 3);
        if (c.byPrinter) {
            EXPECT_EQ(ExpandZpl(zpl), Expected(1, 3, 1, mergelabel::kFirstSerial)) << zpl.toStdString();
            EXPECT_EQ(ExpandZpl(byEngine), ExpandZpl(zpl));
            continue;
        }
        // The serial is a picture on each label: three different pictures, the engine's own.
        const QStringList pictures = Pictures(zpl);
        ASSERT_EQ(pictures.size(), 3) << zpl.toStdString();
        EXPECT_NE(pictures[0], pictures[1]);
        EXPECT_NE(pictures[1], pictures[2]);
        EXPECT_NE(pictures[0], pictures[2]);
        EXPECT_EQ(zpl, byEngine);
        EXPECT_EQ(ExpandZpl(zpl), Expected(1, 3, 1, 0));
    }
}

// A counter in a printer text or printer barcode hanging over the label's top or left edge is
// drawn by the engine as a picture (the printer would move it onto the label): the printer
// cannot step it, so the engine draws every label, each with its own value.
TEST_F(KrvPrintRuns, ACounterHangingOverTheLabelsEdgeIsDrawnOnEveryLabel)
{
    struct Case {
        const char* name;
        POINT shift; // of the counter's text, 0.01 mm (13: one dot at 203 dpi)
        bool barcode; // the counter shown in a printer Code 128 over the top edge (the text inside)
    };
    for (const Case& c : {Case{"text over the left edge", {-213, 0}, false},
                          Case{"Code 128 over the top edge", {0, 0}, true}}) {
        SCOPED_TRACE(c.name);
        Build(1);
        ASSERT_TRUE(doc->GetDatabase()->MoveFirst());
        auto* run = static_cast<CDrawString*>(static_cast<CDrawVariable*>(serial->GetLinks().GetHead()));
        CDrawObject* text = run->GetParent();
        RECT r;
        text->GetRect(&r, TRUE);
        text->SetBounds(r.left + c.shift.x, r.top + c.shift.y, r.right + c.shift.x, r.bottom + c.shift.y);
        text->Recalc();
        if (c.barcode)
            AddPrinterCode128(POINT{200, -100}, 600, u"0")->SetVariable(serial, TRUE);
        const QByteArray zpl = Print(5, 1, 1);
        EXPECT_FALSE(zpl.contains("^SF")) << zpl.toStdString();
        EXPECT_EQ(zpl.count("^XA"), 5) << zpl.toStdString();
        // The text in the printer's font shows each label's value; so do the pictures (each
        // label's own, none repeated).
        EXPECT_EQ(ExpandZpl(zpl), Expected(1, 5, 1, c.barcode ? mergelabel::kFirstSerial : 0)) << zpl.toStdString();
        const QStringList pictures = Pictures(zpl);
        EXPECT_GE(pictures.size(), 5);
        EXPECT_EQ(QSet<QString>(pictures.begin(), pictures.end()).size(), pictures.size()) << zpl.toStdString();
        EXPECT_EQ(serial->GetVariable()->GetValueText(), CString(QString::number(mergelabel::kFirstSerial + 5)));
    }
}

// A run longer than the engine keeps values for (31,999 printed labels) goes to the printer as
// several requests of whole label copies, or of parts of one label's copies, the printer's
// counter of each starting where the one before ended: the printer prints the same labels as
// one request would.
TEST_F(KrvPrintRuns, ALongRunGoesToThePrinterInRequestsThatCountOn)
{
    const struct {
        DWORD quantity, labelCopies, pageCopies;
        int formats;
        int records = 1, step = 1;
        LONG cut = 0; // labels between cuts
        const char16_t *prefix = u"", *suffix = u"";
        int repeat = 1; // labels each counter value shows on
    } cases[] = {{40000, 1, 1, 2}, {12000, 3, 1, 2}, {31999, 1, 1, 1}, {70000, 1, 1, 3},
                 {40000, 1, 2, 2}, {16000, 2, 3, 2},
                 // More copies of one label than one request holds: the label's copies go out
                 // in several requests, all showing the label's value.
                 {1, 40000, 1, 2}, {2, 20000, 1, 2}, {2, 32000, 2, 4}, {3, 64000, 1, 9},
                 // At and just above the limit of one request, and of two.
                 {1, 31999, 1, 1}, {2, 31999, 1, 2}, {1, 32000, 1, 2}, {1, 63998, 1, 2}, {1, 63999, 1, 3},
                 {1, 32000, 3, 2},
                 // Several records, each with the label's copies in several requests; a counter
                 // stepping by 5.
                 {2, 32000, 1, 8, 2}, {2, 32000, 1, 4, 1, 5}, {40000, 1, 1, 2, 1, 5},
                 // Cuts every few labels: each request but the last ends on a cut.
                 {40000, 1, 1, 2, 1, 1, 3}, {1, 40000, 1, 2, 1, 1, 7}, {8000, 5, 1, 2, 1, 1, 4},
                 // A counter with a prefix and a suffix.
                 {2, 32000, 1, 4, 1, 2, 0, u"No ", u"/B"}, {40000, 1, 1, 2, 1, 1, 0, u"A-", u""},
                 // Each counter value on several labels, with label and page copies, a step, a
                 // cut, and split requests (each must start on a new value).
                 {5, 1, 1, 1, 1, 1, 0, u"", u"", 2}, {7, 2, 1, 1, 1, 1, 0, u"", u"", 3},
                 {4, 1, 3, 1, 1, 5, 0, u"", u"", 2}, {40000, 1, 1, 2, 1, 1, 0, u"", u"", 2},
                 {20000, 2, 1, 2, 1, 1, 0, u"", u"", 4}, {40000, 1, 1, 2, 1, 1, 3, u"", u"", 2},
                 {1, 40000, 1, 2, 1, 1, 0, u"", u"", 2}, {3, 20000, 1, 3, 1, 1, 0, u"", u"", 2},
                 // Every record starts with a fresh value, shown on its repeat of labels.
                 {3, 1, 1, 2, 2, 1, 0, u"", u"", 2},
                 // A value shown on nearly as many labels as a request holds.
                 {50000, 1, 1, 2, 1, 1, 0, u"", u"", 30000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "q" << c.quantity << " lc" << c.labelCopies << " pc" << c.pageCopies
                                        << " records " << c.records << " step " << c.step << " cut " << c.cut
                                        << " repeat " << c.repeat);
        Build(c.records);
        counter->SetIncrement(CString(QString::number(c.step)));
        counter->SetRepeatValue(c.repeat);
        auto* counted = static_cast<CCounterField*>(serial->GetVariable());
        counted->SetPrefix(c.prefix);
        counted->SetSuffix(c.suffix);
        ASSERT_TRUE(doc->GetDatabase()->MoveFirst());
        QByteArray zpl;
        if (c.records == 1) {
            zpl = Print(c.quantity, c.labelCopies, c.pageCopies, c.cut);
        } else {
            struct Job : CLabelJob {
                Job(DWORD q, DWORD lc, DWORD pc, LONG cut) : CLabelJob(q, lc, cut, pc, 1, 0) { UpdateFlags = 1; }
            } job(c.quantity, c.labelCopies, c.pageCopies, c.cut);
            EXPECT_TRUE(doc->PrintDocument(&job, TRUE, TRUE, CString()));
            zpl = label->Written();
        }
        EXPECT_EQ(zpl.count("^XA"), c.formats);
        EXPECT_EQ(zpl.count("^SF"), c.formats);
        QString expected = QString::fromStdString(Expected(c.records, int(c.quantity), int(c.labelCopies * c.pageCopies),
                                                           mergelabel::kFirstSerial, c.step, c.repeat));
        const QString prefix = QString::fromUtf16(c.prefix), suffix = QString::fromUtf16(c.suffix);
        if (!prefix.isEmpty() || !suffix.isEmpty())
            expected.replace(QRegularExpression("\\|([0-9]+)\\|"), "|" + prefix + "\\1" + suffix + "|");
        EXPECT_TRUE(ExpandZpl(zpl) == expected.toStdString()) << zpl.left(300).toStdString();
        // A value shown on fewer labels than its repeat is where the next job starts.
        const CString next(QString::number(mergelabel::kFirstSerial + int(c.quantity) / c.repeat * c.records * c.step));
        EXPECT_EQ(serial->GetVariable()->GetValueText(), next);
        if (c.repeat > 1 && c.records == 1 && c.quantity * c.labelCopies * c.pageCopies < 100) {
            // The same labels and next value as the engine drawing every label.
            serial->GetVariable()->SetValueText(CString(QString::number(mergelabel::kFirstSerial)));
            counter->SetMaxValue(u"999990"); // a maximum the printer cannot keep
            const QByteArray byEngine = Print(c.quantity, c.labelCopies, c.pageCopies, c.cut);
            EXPECT_FALSE(byEngine.contains("^SF"));
            EXPECT_EQ(ExpandZpl(byEngine), ExpandZpl(zpl)) << byEngine.toStdString();
            EXPECT_EQ(serial->GetVariable()->GetValueText(), next);
        }
        if (c.cut == 0)
            continue;
        static const QRegularExpression request("\\^PQ([0-9]+),([0-9]+),");
        QList<qulonglong> printed;
        for (auto m = request.globalMatch(QString::fromLatin1(zpl)); m.hasNext();) {
            const auto rm = m.next();
            EXPECT_EQ(rm.captured(2).toLong(), c.cut);
            printed << rm.captured(1).toULongLong();
        }
        ASSERT_EQ(printed.size(), c.formats);
        for (qsizetype i = 0; i + 1 < printed.size(); ++i)
            EXPECT_EQ(printed[i] % qulonglong(c.cut), 0u) << "request " << i << " of " << printed[i];
    }
}

// A counter that counts every printed copy: page copies are drawn as labels of their own, each
// with its own value, and the request the caller handed in keeps its numbers.
TEST_F(KrvPrintRuns, ACounterOfEveryCopyGetsAValueOnEachCopy)
{
    Build(1);
    ASSERT_TRUE(doc->GetDatabase()->MoveFirst());
    counter->SetCountAlways(TRUE);
    struct Job : CLabelJob {
        Job() : CLabelJob(2, 1, 0, 2, 1, 0) { UpdateFlags = 1; }
    } job;
    ASSERT_TRUE(doc->PrintLabel(&job, FALSE, TRUE, CString()));
    ASSERT_TRUE(doc->FormFeed());
    EXPECT_EQ(job.GetLabelCopies(), 1u);
    EXPECT_EQ(job.GetPageCopies(), 2u);
    const QByteArray zpl = label->Written();
    EXPECT_FALSE(zpl.contains("^SF"));
    EXPECT_EQ(ExpandZpl(zpl), Expected(1, 4, 1, mergelabel::kFirstSerial)) << zpl.toStdString();
}

// Whether a label's layout can change from label to label: only a text of several runs showing
// a variable, or an image from a variable placed by another anchor than its top left corner and
// not stretched to its frame.
TEST_F(KrvPrintRuns, ALayoutVariesOnlyWithRunsOrPlacedImagesShowingVariables)
{
    Build(1, false);
    CVariableField* name = doc->GetVariableManager()->FindVariable(u"NAME");
    ASSERT_NE(name, nullptr);
    EXPECT_FALSE(CPrintRecordManager::HasVaryingLayout(doc)); // single-run texts and a barcode

    CDrawText* text = AddPrinterText(POINT{200, 2000}, {{u"Lot ", nullptr}, {u"A", nullptr}});
    EXPECT_FALSE(CPrintRecordManager::HasVaryingLayout(doc)); // several runs, none a variable
    auto* image = new CDrawImage(doc);
    doc->AddObject(image);
    image->SetVariable(name, TRUE);
    struct Case {
        BYTE anchor;
        LONG ratio;
        bool varying;
    } cases[] = {{0x11, 0, false}, {0x22, 0, true}, {0x22, 1, false}, {0x22, 2, true}};
    for (const Case& c : cases) {
        image->SetAnchorCode(c.anchor);
        image->SetRatio(c.ratio);
        EXPECT_EQ(CPrintRecordManager::HasVaryingLayout(doc), c.varying) << int(c.anchor) << " " << c.ratio;
    }
    image->SetVariable(nullptr, TRUE);
    EXPECT_FALSE(CPrintRecordManager::HasVaryingLayout(doc)); // the image shows no variable
    AppendPrinterRun(text, u"?", name);
    EXPECT_TRUE(CPrintRecordManager::HasVaryingLayout(doc));
}

// A driver that takes the layout hint is asked once at the start of every pass over a record,
// before the pass's first page, and told 1 while the layout cannot vary, 0 once it can.
TEST_F(KrvPrintRuns, TheDriverIsToldAtEveryPassWhetherTheLayoutVaries)
{
    label = std::make_unique<krvlabel::KrvLabel>();
    ASSERT_TRUE(label->Build(dir.path(), 1, false, u"ZPL 0", QString(MARLO_KRV_DEVICES) + "krv_full.prn"));
    doc = label->doc.get();
    ASSERT_TRUE(doc->GetDatabase()->MoveFirst());
    void* handle = dlopen(dir.filePath("zpl.prn").toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto calls = reinterpret_cast<const char* (*)()>(dlsym(handle, "krvtest_calls"));
    auto reset = reinterpret_cast<void (*)()>(dlsym(handle, "krvtest_reset"));
    ASSERT_TRUE(calls && reset);
    // The hint calls and the page starts of a print, in order.
    auto print = [&](DWORD quantity, DWORD pageCopies) {
        reset();
        struct Job : CLabelJob {
            Job(DWORD q, DWORD pc) : CLabelJob(q, 1, 0, pc, 1, 0) { UpdateFlags = 1; }
        } job(quantity, pageCopies);
        EXPECT_TRUE(doc->PrintLabel(&job, FALSE, TRUE, CString()));
        EXPECT_TRUE(doc->FormFeed());
        QStringList out;
        for (const QString& call : QString::fromUtf8(calls()).split('\n', Qt::SkipEmptyParts))
            if (call.contains(" 0x2001 ") || call.startsWith("D_StartMultiplePage"))
                out << call.section(' ', 0, 0) + (call.contains(" 0x2001 ") ? " " + call.section(' ', 3, 3) : "");
        return out.join(',').toStdString();
    };
    const std::string fixed = "D_Escape -1,D_Escape 1,D_StartMultiplePage";
    // One pass; then page copies the driver makes one at a time: a pass, and a hint, each.
    EXPECT_EQ(print(1, 1), fixed);
    EXPECT_EQ(print(1, 3), fixed + "," + fixed + "," + fixed);

    AddPrinterText(POINT{200, 2000}, {{u"Lot ", nullptr}, {u"?", doc->GetVariableManager()->FindVariable(u"NAME")}})
        ->Recalc();
    EXPECT_EQ(print(1, 1), "D_Escape -1,D_Escape 0,D_StartMultiplePage");
    dlclose(handle);
}

// A stock the printer cannot lay out (no rows) is refused with the printer's error code, and
// nothing reaches the port.
TEST_F(KrvPrintRuns, AStockWithoutLabelPositionsIsRefused)
{
    Build(1, false);
    ASSERT_TRUE(doc->GetDatabase()->MoveFirst());
    doc->GetFormat()->m_nRows = 0;
    CLabelJob job(3, 1, 0, 1, 1, 0);
    EXPECT_FALSE(doc->PrintLabel(&job, FALSE, TRUE, CString()));
    EXPECT_EQ(label->errors.codes, std::vector<WORD>{1300});
    EXPECT_EQ(label->Written().count("^XA"), 0);
}

// A label text no code page holds (a lone surrogate) fails the print with the printer's error
// code; the label does not reach the port without it.
TEST_F(KrvPrintRuns, ALabelWithATextThePrinterCannotTakeFails)
{
    Build(1, false);
    ASSERT_TRUE(doc->GetDatabase()->MoveFirst());
    CVariableField* note = doc->GetVariableManager()->CreateVariable(kVarTypeImport, u"NOTE", 255, FALSE, -1, FALSE);
    ASSERT_TRUE(note);
    const char16_t broken[] = {u'a', 0xD800, u'b', 0};
    note->GetVariable()->SetValueText(CString(broken));
    mergelabel::AddValueText(doc, POINT{200, 2000}, note, u"ZPL 0", 3000, 500);
    QFile::remove(label->output);
    CLabelJob job(1, 1, 0, 1, 1, 0);
    const BOOL printed = doc->PrintLabel(&job, FALSE, TRUE, CString());
    const BOOL fed = doc->FormFeed();
    EXPECT_FALSE(printed && fed);
    EXPECT_EQ(label->errors.codes, std::vector<WORD>{1300});
    EXPECT_EQ(label->Written().count("^XA"), 0) << label->Written().toStdString();
}

} // namespace

// On a stock of several labels a page the printer steps its counter by whole pages: each value
// on whole pages, or each page showing as many values; any other layout, a last page the labels
// do not fill, and a long run whose label copies do not fill whole pages are drawn label by
// label. Either way the pages and the counter's next value are those of the engine drawing
// every label.
TEST_F(KrvPrintRuns, AStockOfSeveralLabelsAPagePrintsWhatTheEngineWouldDraw)
{
    const struct {
        int columns;
        DWORD quantity, labelCopies, pageCopies;
        int repeat;
        bool byPrinter; // the printer counts (^SF)
    } cases[] = {{2, 3, 2, 1, 1, true},      {2, 4, 1, 1, 1, true},  {4, 4, 2, 1, 1, true},  {2, 2, 2, 2, 1, true},
                 {2, 6, 1, 1, 2, true},      {4, 8, 1, 1, 2, true},  {4, 4, 1, 3, 4, true},  {2, 3, 1, 1, 1, false},
                 {4, 4, 3, 1, 1, false},     {2, 4, 1, 1, 3, false}, {2, 5, 2, 1, 3, true},
                 {4, 16002, 2, 1, 8000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << " columns q" << c.quantity << " lc" << c.labelCopies << " pc"
                                        << c.pageCopies << " repeat " << c.repeat);
        Build(1);
        doc->GetFormat()->m_nColumns = c.columns;
        counter->SetRepeatValue(c.repeat);
        ASSERT_TRUE(doc->GetDatabase()->MoveFirst());
        const QByteArray byPrinter = Print(c.quantity, c.labelCopies, c.pageCopies);
        EXPECT_EQ(byPrinter.contains("^SF"), c.byPrinter) << byPrinter.left(1000).toStdString();
        const CString next = serial->GetVariable()->GetValueText();
        EXPECT_EQ(next, CString(QString::number(mergelabel::kFirstSerial + int(c.quantity) / c.repeat)));

        serial->GetVariable()->SetValueText(CString(QString::number(mergelabel::kFirstSerial)));
        counter->SetMaxValue(u"999990"); // a maximum the printer cannot keep: the engine draws all
        const QByteArray byEngine = Print(c.quantity, c.labelCopies, c.pageCopies);
        ASSERT_FALSE(byEngine.contains("^SF"));
        EXPECT_TRUE(ExpandZpl(byPrinter) == ExpandZpl(byEngine))
            << byPrinter.left(1000).toStdString() << "\n---\n" << byEngine.left(1000).toStdString();
        EXPECT_EQ(serial->GetVariable()->GetValueText(), next);
    }
}

// Two counters on one label, each showing its value on its own number of labels (label copies,
// page copies, several labels a page, a repeat longer than the run, a merge): whether the
// printer counts them (alike repeats) or the engine draws every label (different repeats), each
// label shows each counter's value of that label, the engine's own when it draws every label,
// and both counters go on from where the labels leave them.
TEST_F(KrvPrintRuns, TwoCountersEachRepeatingItsValueShowTheirValuesOnEveryLabel)
{
    const struct {
        int columns;
        DWORD quantity, labelCopies, pageCopies;
        int repeat, repeat2, records;
    } cases[] = {{1, 7, 1, 1, 2, 3, 1}, {1, 5, 2, 2, 2, 3, 1}, {1, 5, 2, 1, 2, 2, 1}, {1, 3, 2, 2, 5, 5, 1},
                 {1, 3, 1, 1, 5, 2, 1}, {2, 6, 1, 1, 2, 3, 1}, {2, 8, 1, 1, 2, 2, 1}, {2, 4, 2, 1, 3, 3, 1},
                 {2, 4, 1, 2, 2, 2, 1}, {2, 4, 1, 1, 2, 2, 2}, {1, 3, 1, 1, 2, 2, 2}, {1, 4, 2, 1, 2, 3, 2}};
    constexpr int kFirstLot = 500001;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << " columns q" << c.quantity << " lc" << c.labelCopies << " pc"
                                        << c.pageCopies << " repeats " << c.repeat << "," << c.repeat2 << " records "
                                        << c.records);
        Build(c.records);
        doc->GetFormat()->m_nColumns = c.columns;
        counter->SetRepeatValue(c.repeat);
        CVariableField* lot =
            doc->GetVariableManager()->CreateVariable(kVarTypeCounter, u"LOT", 255, FALSE, -1, FALSE);
        ASSERT_TRUE(lot && lot->GetVariable()->GetCounter());
        CCounter* counter2 = lot->GetVariable()->GetCounter();
        counter2->SetMaxValue(u"999999");
        counter2->SetResetValue(u"0");
        counter2->SetRepeatValue(c.repeat2);
        mergelabel::AddValueText(doc, POINT{200, 2500}, lot, u"ZPL 0", 3000, 400);

        // The pages the engine means: each record's labels, each counter stepping after every
        // "repeat" labels of the record, a label's copies side by side, a page's copies in a row;
        // a page writes each object of its labels in turn.
        std::vector<QStringList> labels;
        int v1 = mergelabel::kFirstSerial, v2 = kFirstLot;
        for (int r = 1; r <= c.records; ++r)
            for (int l = 1; l <= int(c.quantity); ++l) {
                for (DWORD k = 0; k < c.labelCopies; ++k)
                    labels.push_back(
                        {mergelabel::Name(r), QString::number(v1), mergelabel::Code(r), QString::number(v2)});
                v1 += l % c.repeat == 0 ? 1 : 0;
                v2 += l % c.repeat2 == 0 ? 1 : 0;
            }
        QStringList pages;
        for (size_t at = 0; at < labels.size(); at += size_t(c.columns)) {
            QStringList page;
            for (qsizetype object = 0; object < 4; ++object)
                for (size_t l = at; l < std::min(labels.size(), at + size_t(c.columns)); ++l)
                    page << labels[l][object];
            for (DWORD k = 0; k < c.pageCopies; ++k)
                pages << page.join('|');
        }
        const std::string expected = pages.join('\n').toStdString();

        auto print = [&] {
            serial->GetVariable()->SetValueText(CString(QString::number(mergelabel::kFirstSerial)));
            lot->GetVariable()->SetValueText(CString(QString::number(kFirstLot)));
            ASSERT_TRUE(doc->GetDatabase()->MoveFirst());
            QFile::remove(label->output);
            struct Job : CLabelJob {
                Job(DWORD q, DWORD lc, DWORD pc) : CLabelJob(q, lc, 0, pc, 1, 0) { UpdateFlags = 1; }
            } job(c.quantity, c.labelCopies, c.pageCopies);
            if (c.records == 1) {
                EXPECT_TRUE(doc->PrintLabel(&job, FALSE, TRUE, CString()));
                EXPECT_TRUE(doc->FormFeed());
            } else {
                EXPECT_TRUE(doc->PrintDocument(&job, TRUE, TRUE, CString()));
            }
        };
        const CString next1(QString::number(mergelabel::kFirstSerial + int(c.quantity) / c.repeat * c.records));
        const CString next2(QString::number(kFirstLot + int(c.quantity) / c.repeat2 * c.records));
        print();
        const QByteArray byPrinter = label->Written();
        EXPECT_TRUE(label->errors.codes.empty());
        EXPECT_EQ(ExpandZpl(byPrinter), expected) << byPrinter.left(1500).toStdString();
        EXPECT_EQ(serial->GetVariable()->GetValueText(), next1);
        EXPECT_EQ(lot->GetVariable()->GetValueText(), next2);

        counter->SetMaxValue(u"999990"); // a maximum the printer cannot keep: the engine draws all
        print();
        const QByteArray byEngine = label->Written();
        EXPECT_FALSE(byEngine.contains("^SF"));
        EXPECT_EQ(ExpandZpl(byEngine), expected) << byEngine.left(1500).toStdString();
        EXPECT_EQ(serial->GetVariable()->GetValueText(), next1);
        EXPECT_EQ(lot->GetVariable()->GetValueText(), next2);
    }
}

// A counter whose value gains a digit in the run (no zeros in front): the printer's serial number
// steps only the digits its field has, so the run goes out in a format of its own from each value
// that needs more digits. Every label, its text and its barcode, shows the engine's value.
TEST_F(KrvPrintRuns, ACounterGainingADigitKeepsItsCarryOnEveryLabel)
{
    const struct {
        int first, step, columns;
        DWORD quantity;
        int formats; // ^XA written: each request split where a value gains a digit
    } cases[] = {{8, 1, 1, 5, 2}, {95, 5, 1, 4, 2}, {98, 1, 3, 9, 2}, {1, 1, 1, 100000, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.first << " step " << c.step << " columns " << c.columns
                                        << " q" << c.quantity);
        Build(1);
        doc->GetFormat()->m_nColumns = c.columns;
        counter->SetIncrement(CString(QString::number(c.step)));
        serial->GetVariable()->SetValueText(CString(QString::number(c.first)));
        // The counter as a barcode the printer draws, beside its text.
        CDrawBarcode* b = AddPrinterCode128(POINT{2600, 1400}, 800, u"0");
        b->SetVariable(serial, TRUE);
        b->Recalc();
        ASSERT_TRUE(doc->GetDatabase()->MoveFirst());
        const QByteArray zpl = Print(c.quantity, 1, 1);
        EXPECT_TRUE(label->errors.codes.empty());
        EXPECT_GT(zpl.count("^SF"), 0);
        EXPECT_EQ(zpl.count("^XA"), c.formats) << zpl.left(3000).toStdString();
        // The engine's labels: a page writes each object of its labels in turn.
        QStringList pages;
        for (int at = 0; at < int(c.quantity); at += c.columns) {
            QStringList values;
            for (int l = at; l < std::min(int(c.quantity), at + c.columns); ++l)
                values << QString::number(c.first + l * c.step);
            QStringList page;
            for (int k = 0; k < values.size(); ++k)
                page << mergelabel::Name(1);
            page << values;
            for (int k = 0; k < values.size(); ++k)
                page << mergelabel::Code(1);
            page << values;
            pages << page.join('|');
        }
        const QStringList printed = ExpandLabels(zpl);
        ASSERT_EQ(printed.size(), pages.size());
        for (qsizetype i = 0; i < pages.size(); ++i)
            ASSERT_EQ(printed[i].toStdString(), pages[i].toStdString()) << "label " << i;
        EXPECT_EQ(serial->GetVariable()->GetValueText(),
                  CString(QString::number(c.first + int(c.quantity) * c.step)));
    }
}

namespace {

// Where ZXingReader finds the symbol holding the text in the image: the centre of its corners
// and its first corner (which shows the way it reads); empty when it finds none.
std::optional<std::pair<QPointF, QPointF>> SymbolPlace(const QString& png, const QString& text)
{
    QProcess reader;
    reader.start("ZXingReader", {png});
    if (!reader.waitForFinished(60000))
        return std::nullopt;
    bool found = false;
    for (const QString& line : QString::fromUtf8(reader.readAllStandardOutput()).split('\n')) {
        if (line.startsWith("Text:"))
            found = line.section('"', 1, -2) == text;
        if (found && line.startsWith("Position:")) {
            QList<QPointF> corners;
            for (const QString& corner : line.section(':', 1).split(' ', Qt::SkipEmptyParts))
                corners << QPointF(corner.section('x', 0, 0).toDouble(), corner.section('x', 1, 1).toDouble());
            if (corners.size() != 4)
                return std::nullopt;
            const QPointF centre = (corners[0] + corners[1] + corners[2] + corners[3]) / 4.0;
            return std::make_pair(centre, corners[0]);
        }
    }
    return std::nullopt;
}

} // namespace

// A barcode the printer draws, turned by 90, 180 and 270 degrees: the engine keeps the turn (the
// driver says its barcodes turn), the printer turns it (^B?B, I, R) and it reads back from the
// rendered label.
TEST_F(KrvPrintRuns, TurnedPrinterBarcodesKeepTheirTurn)
{
    const bool render = !QStandardPaths::findExecutable("node").isEmpty() &&
                        !QStandardPaths::findExecutable("ZXingReader").isEmpty() &&
                        QDir(QString(MARLO_ZPL_RENDERER_DIR) + "/node_modules/zpl-renderer-js").exists();
    const struct {
        LONG rotation;
        const char* command;
    } cases[] = {{900, "^BCB,"}, {1800, "^BCI,"}, {2700, "^BCR,"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotation);
        Build(1, false);
        // The turned barcode with its box's top left corner at the point given.
        auto add = [&](POINT at) {
            CDrawBarcode* b = AddPrinterCode128(at, 600, u"T42");
            b->Recalc();
            b->Rotate(c.rotation, FALSE, nullptr);
            b->Recalc();
            return b;
        };
        CDrawBarcode* b = add(POINT{3400, 400});
        RECT box;
        b->GetRect(&box, TRUE);
        doc->RemoveObject(b);
        delete b;
        // On the label, right of its other objects: a barcode over the label's edge is drawn by
        // the engine.
        b = add(POINT{3400 + 3300 - box.left, 400 + 300 - box.top});
        ASSERT_EQ(b->GetRotation(), c.rotation) << "the turn was refused";
        ASSERT_TRUE(doc->GetDatabase()->MoveFirst());
        const QByteArray zpl = Print(1, 1, 1);
        ASSERT_TRUE(zpl.contains(c.command)) << zpl.toStdString();
        if (!render)
            continue;
        QProcess node;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NODE_PATH", QString(MARLO_ZPL_RENDERER_DIR) + "/node_modules");
        node.setProcessEnvironment(env);
        const QString prefix = dir.filePath(QString("turned%1").arg(c.rotation));
        node.start("node", {MARLO_ZPL_RENDER_SCRIPT, label->output, prefix, "8", "50", "30"});
        ASSERT_TRUE(node.waitForFinished(120000)) << "renderer hangs";
        ASSERT_EQ(node.readAllStandardOutput().trimmed().toInt(), 1);
        EXPECT_TRUE(SymbolPlace(prefix + "-0.png", "C00001")) << "the label's other barcode does not read back";
    }
}

// A merge of an empty source prints nothing and fails, and leaves no file under the output's
// name: the file an older run left there goes (it would pass for this run's labels).
TEST_F(KrvPrintRuns, AnEmptyMergeLeavesNoOlderFile)
{
    Build(0);
    QFile older(label->output);
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("^XA^FDan older run^FS^XZ\n");
    older.close();
    EXPECT_FALSE(label->Merge());
    EXPECT_FALSE(QFile::exists(label->output));
}

// An output file named by the request is used as named: a device such as /dev/full is written
// and fails with its own error (no space); no file with another extension appears for it.
TEST_F(KrvPrintRuns, AnOutputDeviceIsWrittenAsNamed)
{
    QFile::remove("/dev/full.txt");
    ASSERT_FALSE(QFile::exists("/dev/full.txt"));
    Build(1);
    ASSERT_TRUE(doc->GetDatabase()->MoveFirst());
    struct Job : CLabelJob {
        Job() : CLabelJob(1, 1, 0, 1, 1, 0) { UpdateFlags = 0x101; } // the output-file question asked
    } job;
    const BOOL printed = doc->PrintLabel(&job, FALSE, TRUE, CString(u"/dev/full"));
    const BOOL fed = printed && doc->FormFeed();
    const bool stray = QFile::exists("/dev/full.txt");
    QFile::remove("/dev/full.txt");
    EXPECT_FALSE(printed && fed) << "a print into a full device reported success";
    EXPECT_FALSE(stray) << "/dev/full.txt was written instead of the device";
    struct stat st {};
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// An output file whose name is not ASCII is written under that exact name (the file system's
// UTF-8): two names of one length in another script stay two files.
TEST_F(KrvPrintRuns, AnOutputNameOutsideAsciiIsWrittenAsNamed)
{
    Build(1);
    struct Job : CLabelJob {
        Job() : CLabelJob(1, 1, 0, 1, 1, 0) { UpdateFlags = 0x101; }
    } job;
    const char* names[] = {"café.zpl", "ярлык.zpl", "ящики.zpl"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromUtf8(name));
        ASSERT_TRUE(doc->GetDatabase()->MoveFirst());
        EXPECT_TRUE(doc->PrintLabel(&job, FALSE, TRUE, CString(path)));
        EXPECT_TRUE(doc->FormFeed());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "no file under the name asked for";
        EXPECT_TRUE(f.readAll().contains("^XA"));
    }
    for (const char* name : names)
        EXPECT_TRUE(QFile::exists(dir.filePath(QString::fromUtf8(name)))) << name;
}

// The driver's reason for an output it could not write reads in the trace as one line, the
// output's name as it was given, whatever characters it holds.
TEST_F(KrvPrintRuns, TheReasonOfAFailedOutputIsOneTraceLineWithTheName)
{
    TraceCapture trace;
    Build(1);
    struct Job : CLabelJob {
        Job() : CLabelJob(1, 1, 0, 1, 1, 0) { UpdateFlags = 0x101; }
    } job;
    const QString path = dir.filePath(QString::fromUtf8("nö ящик\nQNKrvDC: forged/x.zpl"));
    ASSERT_TRUE(doc->GetDatabase()->MoveFirst());
    const BOOL printed = doc->PrintLabel(&job, FALSE, TRUE, CString(path));
    EXPECT_FALSE(printed && doc->FormFeed());
    const QString text = trace.Text();
    EXPECT_TRUE(text.contains(QString::fromUtf8("nö ящик QNKrvDC: forged/x.zpl: "))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("\nQNKrvDC: forged"))) << text.toStdString();
}
