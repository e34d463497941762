// The print loop's conversation with a thermal driver, read from the calls the recording test
// driver keeps: the job start it answers, the objects it asks to learn, the drawing it gets,
// the settings folder it is told, and the turns of its own barcodes.
#include "KrvLabel.h"

#include "core/CMarloApp.h"
#include "core/KernelClients.h"
#include "drawing/CDrawLine.h"
#include "drawing/CDrawText.h"

#include <QRegularExpression>
#include <QStringList>

#include <dlfcn.h>

namespace {

class KrvPrintLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureGuiApplication();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(engine.Start());
        label = std::make_unique<krvlabel::KrvLabel>();
        ASSERT_TRUE(
            label->Build(dir.path(), 1, false, u"ZPL 0", QString(MARLO_KRV_DEVICES) + "krv_full.prn", &engine));
        doc = label->doc.get();
        ASSERT_TRUE(doc->GetDatabase()->MoveFirst());
        handle = dlopen(dir.filePath("zpl.prn").toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr);
        calls = reinterpret_cast<const char* (*)()>(dlsym(handle, "krvtest_calls"));
        reset = reinterpret_cast<void (*)()>(dlsym(handle, "krvtest_reset"));
        set = reinterpret_cast<void (*)(const char*, int32_t)>(dlsym(handle, "krvtest_set"));
        ASSERT_TRUE(calls && reset && set);
    }
    void TearDown() override
    {
        if (set) {
            // The driver library may stay loaded for the next test: its answers go back.
            set("start_doc_answer", 1);
            set("job_query_answer", 0);
            set("printer_codes", 0);
            set("code_caps", 0);
        }
        label.reset();
        if (handle)
            dlclose(handle);
        engine.Stop();
    }
    QStringList Calls() const { return QString::fromUtf8(calls()).split('\n', Qt::SkipEmptyParts); }
    // One label printed and the run ended; both answers.
    std::pair<BOOL, BOOL> PrintOne()
    {
        reset();
        struct Job : CLabelJob {
            Job() : CLabelJob(1, 1, 0, 1, 1, 0) { UpdateFlags = 1; }
        } job;
        const BOOL printed = doc->PrintLabel(&job, FALSE, TRUE, CString());
        const BOOL fed = doc->FormFeed();
        return {printed, fed};
    }
    template <class T> T* First()
    {
        T* found = nullptr;
        doc->GetObjectList()->ForEach([&](CDrawObject* o) {
            found = dynamic_cast<T*>(o);
            return found != nullptr;
        });
        return found;
    }

    QTemporaryDir dir;
    krvengine::Engine engine;
    std::unique_ptr<krvlabel::KrvLabel> label;
    CLabelDoc* doc = nullptr;
    void* handle = nullptr;
    const char* (*calls)() = nullptr;
    void (*reset)() = nullptr;
    void (*set)(const char*, int32_t) = nullptr;
};

} // namespace

// Only a negative answer to the job start refuses the job: a driver answering 0 took it, and
// its label is printed.
TEST_F(KrvPrintLoop, OnlyANegativeJobStartAnswerRefusesTheJob)
{
    const struct {
        int32_t answer;
        bool printed;
    } cases[] = {{1, true}, {0, true}, {-1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        set("start_doc_answer", c.answer);
        label->errors.codes.clear();
        const auto [printed, fed] = PrintOne();
        EXPECT_EQ(printed != FALSE, c.printed);
        const QStringList made = Calls().filter(QRegularExpression("^D_(StartMultiplePage|EndDoc|AbortDoc)"));
        if (c.printed) {
            EXPECT_TRUE(fed);
            EXPECT_FALSE(made.filter("D_StartMultiplePage").isEmpty()) << made.join(',').toStdString();
            EXPECT_FALSE(made.filter("D_EndDoc").isEmpty()) << made.join(',').toStdString();
            EXPECT_TRUE(label->errors.codes.empty());
        } else {
            EXPECT_TRUE(made.filter("D_StartMultiplePage").isEmpty()) << made.join(',').toStdString();
            EXPECT_FALSE(made.filter("D_AbortDoc").isEmpty()) << made.join(',').toStdString();
            EXPECT_EQ(label->errors.codes, std::vector<WORD>{1300});
        }
    }
}

// A driver answering the job query with non-zero learns every object of the label before it is
// drawn, printable or not, with a text's word-wrap flag and the object's name, on every label;
// a driver answering 0 is told nothing.
TEST_F(KrvPrintLoop, ObjectsAreAnnouncedToADriverThatAsks)
{
    auto* text = First<CDrawText>();
    auto* code = First<CDrawBarcode>();
    ASSERT_TRUE(text && code);
    text->SetNameRaw(u"Name");
    text->SetWordWrap(TRUE);
    text->Recalc();
    code->SetNameRaw(u"Code");
    auto* hidden = new CDrawLine(doc, POINT{200, 2600}, FALSE);
    doc->AddObject(hidden);
    hidden->SetNameRaw(u"Hidden");
    hidden->SetPrintable(FALSE);
    auto announced = [&] {
        QStringList out;
        for (const QString& call : Calls())
            if (call.startsWith("D_Escape ") && call.section(' ', 2, 2) == "0x202A")
                out << call.section(' ', 3, 4);
        return out.join(',').toStdString();
    };
    ASSERT_TRUE(PrintOne().first);
    EXPECT_EQ(announced(), "");
    set("job_query_answer", 1);
    ASSERT_TRUE(PrintOne().first);
    EXPECT_EQ(announced(), "1 Name,0 Code,0 Hidden");
    // Each record's labels: the objects are announced again for the next record.
    reset();
    ASSERT_TRUE(label->Merge(1));
    EXPECT_EQ(announced(), "1 Name,0 Code,0 Hidden");
}

// An object whose computed rectangle is empty still prints on a thermal printer, whose printer
// fonts and barcodes measure themselves: only a spooled printer skips such objects. (A line's
// box holds its pen, so the line here reports the empty box such an object has.)
TEST_F(KrvPrintLoop, AnObjectWithAnEmptyBoxStillReachesTheDriver)
{
    struct EmptyBoxLine : CDrawLine {
        using CDrawLine::CDrawLine;
        BOOL IsComputedRectEmpty() override { return TRUE; }
    };
    auto* line = new EmptyBoxLine(doc, POINT{200, 2600}, FALSE);
    doc->AddObject(line);
    line->SetLinePoints(CPoint(200, 2600), CPoint(4000, 2600), FALSE);
    line->SetLineWidth(100);
    line->Recalc();
    ASSERT_TRUE(PrintOne().first);
    // The line is the label's only block (its text and barcode come as a font and a picture).
    EXPECT_FALSE(Calls().filter(QRegularExpression("^D_PatBlt ")).isEmpty()) << Calls().join('\n').toStdString();
}

// Connecting, the driver is told the folder of the engine's settings file: the name up to its
// last separator, in the form the engine keeps it.
TEST_F(KrvPrintLoop, TheDriverIsToldTheSettingsFolder)
{
    CMarloApp* app = AfxGetMarloApp();
    IVokProfiles* profiles = app ? app->GetProfiles() : nullptr;
    ASSERT_NE(profiles, nullptr);
    const QString settings = profiles->QueryProfileName(0, TRUE).qstr();
    const qsizetype cut = std::max(settings.lastIndexOf('/'), settings.lastIndexOf('\\'));
    ASSERT_GT(cut, 0) << settings.toStdString();
    const QString folder = settings.left(cut + 1);
    ASSERT_NE(folder, settings);
    // The connection the label's printer opened.
    const QStringList told = Calls().filter(QRegularExpression("^D_Escape 0 0x2064 "));
    ASSERT_FALSE(told.isEmpty()) << Calls().join('\n').toStdString();
    EXPECT_EQ(told.last(), QString("D_Escape 0 0x2064 0 %1 0").arg(folder));
}

// A barcode the printer draws, on a printer that reports its turns: a client's turn is taken by
// the box and the symbol alike.
TEST_F(KrvPrintLoop, APrinterBarcodeTurnsAsTheDriverTurnsIt)
{
    auto* code = First<CDrawBarcode>();
    ASSERT_NE(code, nullptr);
    set("printer_codes", 1);
    set("code_caps", 0xF);
    code->UpdateDerived(0);
    code->Recalc();
    ASSERT_TRUE(code->GetDescription()->IsDevice()) << "the driver must draw this barcode";
    for (long angle : {900L, 1800L, 2700L, 0L}) {
        SCOPED_TRACE(angle);
        label->errors.codes.clear();
        code->AutoSetRotation(angle);
        EXPECT_TRUE(label->errors.codes.empty());
        EXPECT_EQ(code->GetRotation(), (3600 - angle) % 3600);
        EXPECT_EQ(code->GetDescription()->GetRotation(), (3600 - angle) % 3600);
    }
}

// A barcode the printer draws, on a printer that reports no turn: a client's turn is refused
// with the angle error, and the box stays where the symbol is.
TEST_F(KrvPrintLoop, APrinterBarcodeRefusesATurnTheDriverCannotMake)
{
    auto* code = First<CDrawBarcode>();
    ASSERT_NE(code, nullptr);
    set("printer_codes", 1);
    set("code_caps", 0);
    code->UpdateDerived(0);
    code->Recalc();
    ASSERT_TRUE(code->GetDescription()->IsDevice()) << "the driver must draw this barcode";
    const CRect box = code->GetObjectRect();
    for (long angle : {900L, 1800L, 2700L}) {
        SCOPED_TRACE(angle);
        label->errors.codes.clear();
        code->AutoSetRotation(angle);
        EXPECT_EQ(label->errors.codes, std::vector<WORD>{1401});
        EXPECT_EQ(code->GetRotation(), 0);
        EXPECT_EQ(code->GetDescription()->GetRotation(), 0);
        EXPECT_EQ(CRect(code->GetObjectRect()), box);
    }
}
