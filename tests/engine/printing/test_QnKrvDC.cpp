// The thermal-printer device context over the test driver: selections, paper lists, texts in
// the ANSI code page, document calls, and whether the printer may repeat a job's labels.
#include "printing/KrvText.h"
#include "printing/QnKrvDC.h"
#include "KrvFixture.h"
#include "engine/core/TraceCapture.h"
#include "PrintingFixture.h"

#include "platform/foundation/CodePage.h"
#include "platform/system/Module.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

namespace {

class QnKrvDCTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureGuiApplication();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFile::copy(QString(MARLO_KRV_DEVICES) + "krv_full.prn", dir.filePath("krv_full.prn")));
        const CString folder = CString(dir.path()) + u"/";
        InstallKrvMakers(folder);
    }
    void TearDown() override
    {
        CDriverModels::SetKrvMakers({}, {});
        marlo::SetAnsiCodePage(codePage);
    }
    std::unique_ptr<QnKrvDC> Connect(const CString& port)
    {
        auto dc = std::make_unique<QnKrvDC>(nullptr);
        dc->SetDriverModels(&models);
        EXPECT_TRUE(dc->Setup(u"krv_full", u"Thermal " + port, port));
        EXPECT_TRUE(dc->SetDevMode(nullptr));
        return dc;
    }
    CKrvDriver& Driver(QnKrvDC& dc) { return *static_cast<CKrvDriver*>(dc.GetPrinterDriver()); }
    QStringList Calls(QnKrvDC& dc)
    {
        auto calls = marlo::GetProcAddressAs<const char* (*)()>(Driver(dc).GetHandle(), "krvtest_calls");
        return QString::fromUtf8(calls()).split('\n', Qt::SkipEmptyParts);
    }
    void Reset(QnKrvDC& dc) { marlo::GetProcAddressAs<void (*)()>(Driver(dc).GetHandle(), "krvtest_reset")(); }
    QTemporaryDir dir;
    CDriverModels models;
    UINT codePage = marlo::GetAnsiCodePage();
};

LOGFONTW KrvFont(const char16_t* face, LONG height)
{
    LOGFONTW font{};
    font.lfHeight = height;
    marlo::krv::CopyToWide(CString(face), font.lfFaceName, LF_FACESIZE);
    return font;
}

// A selection is skipped only when the same printer connection last received it: a font chosen
// on another printer in between does not make this one skip what it never saw.
TEST_F(QnKrvDCTest, SelectionsAreRememberedPerPrinterConnection)
{
    auto first = Connect(u"FILE:a");
    auto second = Connect(u"FILE:b");
    ASSERT_NE(first->GetDriverContext(), second->GetDriverContext());
    const LOGFONTW f = KrvFont(u"FontA", 30), g = KrvFont(u"FontB", 40);
    Reset(*first);
    EXPECT_TRUE(second->SelectFont(&g));
    EXPECT_TRUE(first->SelectFont(&f));
    EXPECT_TRUE(second->SelectFont(&f)); // the second printer has FontB: FontA must reach it
    EXPECT_TRUE(second->SelectFont(&f)); // now a repeat
    const QString secondContext = QString::number(second->GetDriverContext());
    EXPECT_EQ(Calls(*first).filter("D_SelectFont " + secondContext + " ").size(), 2);
    second->ReleaseObjects();
    EXPECT_TRUE(second->SelectFont(&f));
    EXPECT_EQ(Calls(*first).filter("D_SelectFont " + secondContext + " ").size(), 3);
}

TEST_F(QnKrvDCTest, PaperListsNeverReadPastWhatWasAskedFor)
{
    auto dc = Connect(u"FILE:a");
    CWordArray codes;
    dc->GetPaperCodes(codes, nullptr);
    ASSERT_EQ(codes.GetSize(), 3); // the driver claims 50 on the second call
    EXPECT_EQ(codes[2], 300);
    CStringArray names;
    dc->GetPaperNames(names, nullptr);
    ASSERT_EQ(names.GetSize(), 2);
    EXPECT_EQ(names[0], CString(QString(64, 'N')));
    EXPECT_EQ(names[1], CString(u"100 x 50 mm"));
}

// A driver with more papers than any printer has would write them all into the list buffer: its
// list is not asked for at all, rather than handed a buffer smaller than its own count.
TEST_F(QnKrvDCTest, ADriverCountingMorePapersThanBelievableIsNotHandedABuffer)
{
    auto dc = Connect(u"FILE:a");
    auto set = marlo::GetProcAddressAs<void (*)(const char*, int32_t)>(Driver(*dc).GetHandle(), "krvtest_set");
    for (int32_t count : {5000, 0x7FFFFFFF}) {
        SCOPED_TRACE(count);
        set("papers", count);
        Reset(*dc);
        CWordArray codes;
        dc->GetPaperCodes(codes, nullptr);
        EXPECT_EQ(codes.GetSize(), 0);
        EXPECT_TRUE(Calls(*dc).filter(" buffer").isEmpty()) << Calls(*dc).join(" | ").toStdString();
        EXPECT_TRUE(dc->GetResolutionCaps(nullptr).empty());
    }
    set("papers", 40);
    CWordArray codes;
    dc->GetPaperCodes(codes, nullptr);
    ASSERT_EQ(codes.GetSize(), 40);
    EXPECT_EQ(codes[39], 40);
    set("papers", -1);
}

// A driver that writes other sizes into the device mode it is given to realize or to reset
// cannot make the block claim bytes it does not have (the printer record a save writes, and the
// client's copy, are as long as the block says): the block keeps its own sizes.
TEST_F(QnKrvDCTest, TheDriverCannotResizeTheDeviceModeItIsGiven)
{
    auto dc = Connect(u"FILE:a");
    DEVMODEA* dm = dc->GetDevMode(CString(), FALSE);
    ASSERT_NE(dm, nullptr);
    const size_t size = DevModeBlockSize(dm);
    auto set = marlo::GetProcAddressAs<void (*)(const char*, int32_t)>(Driver(*dc).GetHandle(), "krvtest_set");
    for (int32_t extra : {60000, 0}) {
        SCOPED_TRACE(extra);
        set("rewrite_extra", extra);
        Reset(*dc);
        EXPECT_TRUE(dc->RealizeDevMode(dm, dm));
        EXPECT_EQ(DevModeBlockSize(dm), size);
        EXPECT_TRUE(dc->ResetDC(dm));
        EXPECT_EQ(DevModeBlockSize(dm), size);
        EXPECT_EQ(Calls(*dc).filter(QRegularExpression("^D_(RealizeDM|ResetDriver) ")).size(), 2);
    }
    set("rewrite_extra", -1);
}

// Lengths reach the driver in bytes of the code page; a text it cannot hold is refused.
TEST_F(QnKrvDCTest, TextsGoOutInTheCodePageWithTheirByteLengths)
{
    auto dc = Connect(u"FILE:a");
    const QString ctx = QString::number(dc->GetDriverContext());
    struct Case {
        UINT codePage;
        const char16_t* text;
        BOOL sent;
        const char* call; // the driver's record of the text and its length
    } cases[] = {
        {1252, u"Gr\u00f6\u00dfe", TRUE, "Gr\xf6\xdf" "e 5"},
        {CP_UTF8, u"Gr\u00f6\u00dfe", TRUE, "Gr\u00f6\u00dfe 7"},
        {1252, u"\u0416uk", FALSE, nullptr},
        {CP_UTF8, u"\u0416uk", TRUE, "\u0416uk 4"},
    };
    for (const Case& c : cases) {
        marlo::SetAnsiCodePage(c.codePage);
        Reset(*dc);
        const CString text(c.text);
        EXPECT_EQ(dc->TextOut(10, 20, text.GetString(), text.GetLength()), c.sent) << c.codePage;
        const QStringList outs = Calls(*dc).filter("D_TextOut");
        if (!c.sent) {
            EXPECT_TRUE(outs.isEmpty());
            EXPECT_EQ(dc->GetRefusedText(), text);
            EXPECT_EQ(dc->GetTextExtent(text.GetString(), text.GetLength()).cx, 0);
            continue;
        }
        ASSERT_EQ(outs.size(), 1);
        // The driver's record is bytes of the code page; compared as such.
        const QByteArray expected = QByteArray("D_TextOut ") + ctx.toLatin1() + " 10,20 " + c.call;
        const char* all = marlo::GetProcAddressAs<const char* (*)()>(Driver(*dc).GetHandle(), "krvtest_calls")();
        EXPECT_TRUE(QByteArray(all).contains(expected)) << all;
    }
}

// A label whose text the code page cannot hold, or whose text or barcode the driver refuses
// (answers 0), is not printed without it: the page fails, never reaches the driver, and the
// trace says why; the next label prints. A barcode of no data is none to miss: its label prints.
TEST_F(QnKrvDCTest, ALabelWithARefusedTextFails)
{
    marlo::SetAnsiCodePage(1252);
    TraceCapture trace;
    auto dc = Connect(u"FILE:a");
    auto set = marlo::GetProcAddressAs<void (*)(const char*, int32_t)>(Driver(*dc).GetHandle(), "krvtest_set");
    DOCINFO info;
    info.lpszDocName = u"Labels";
    ASSERT_EQ(dc->StartDoc(&info), 1);
    Reset(*dc);
    const CString refused(u"\u0416uk"), fine(u"Gr\u00f6\u00dfe"), empty;
    struct Case {
        const CString& text;
        bool barcode;
        int32_t driverAnswer;
        const char* trace; // why the page failed; none: it printed
    } cases[] = {{refused, false, 1, "not in the printer's code page: \u0416uk"},
                 {fine, false, 0, "the printer refused the text: Gr\u00f6\u00dfe"},
                 {fine, true, 0, "the printer refused the barcode data: Gr\u00f6\u00dfe"},
                 {refused, true, 1, "not in the printer's code page: \u0416uk"},
                 {fine, false, 1, nullptr},
                 {fine, true, 1, nullptr},
                 {empty, true, 0, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text.qstr().toStdString() << " barcode " << c.barcode << " answer "
                                        << c.driverAnswer);
        set(c.barcode ? "code_out_answer" : "text_out_answer", c.driverAnswer);
        ASSERT_EQ(dc->StartPage(), 1);
        const BOOL drawn = c.barcode ? dc->CodeOut(10, 20, c.text.GetString(), c.text.GetLength())
                                     : dc->TextOut(10, 20, c.text.GetString(), c.text.GetLength());
        set(c.barcode ? "code_out_answer" : "text_out_answer", 1);
        EXPECT_EQ(drawn, !c.trace && c.driverAnswer);
        if (!c.trace) {
            EXPECT_EQ(dc->EndPage(), 1);
            continue;
        }
        EXPECT_LT(dc->EndPage(), 0);
        EXPECT_TRUE(trace.Text().contains(QString("QnKrvDC::EndPage Fail: ") + QString::fromUtf8(c.trace)))
            << trace.Text().toStdString();
    }
    EXPECT_EQ(Calls(*dc).filter("D_EndMultiplePage").size(), 3);
    EXPECT_EQ(dc->AbortDoc(), 1);
}

// Only a driver that takes UTF-8 (a positive answer to the code page question) gets label texts
// in UTF-8; one answering with an error keeps the ANSI code page, as one that does not know it.
TEST_F(QnKrvDCTest, OnlyADriverTakingUtf8GetsUtf8Texts)
{
    marlo::SetAnsiCodePage(1252);
    const CString text(u"Gr\u00f6\u00dfe");
    const struct {
        int32_t answer;
        int bytes; // "Größe": 5 in Windows-1252, 7 in UTF-8
    } cases[] = {{0, 5}, {-1, 5}, {-2147483647 - 1, 5}, {1, 7}, {0x7FFFFFFF, 7}};
    int port = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        auto probe = Connect(u"FILE:probe");
        auto set = marlo::GetProcAddressAs<void (*)(const char*, int32_t)>(Driver(*probe).GetHandle(), "krvtest_set");
        set("code_page_answer", c.answer);
        // A connection of its own: the question is asked once per connection.
        auto dc = Connect(CString(u"FILE:cp") + CString(QString::number(++port)));
        set("code_page_answer", 0);
        Reset(*dc);
        EXPECT_TRUE(dc->TextOut(1, 2, text.GetString(), text.GetLength()));
        const QStringList out = Calls(*dc).filter("D_TextOut");
        ASSERT_EQ(out.size(), 1);
        EXPECT_TRUE(out[0].endsWith(" " + QString::number(c.bytes))) << out[0].toStdString();
    }
}

// Before a job the engine asks whether the printer can step a counter in a barcode it draws
// (0x2031, the barcode's code record as the value). A driver built without that question answers
// 0, as to every command it does not know: the printer keeps counting, as before the question
// existed. The question changes nothing the driver has selected.
TEST_F(QnKrvDCTest, ADriverThatDoesNotKnowTheCountedBarcodeQuestionKeepsCounting)
{
    auto dc = Connect(u"FILE:a");
    const QString ctx = QString::number(dc->GetDriverContext());
    Reset(*dc);
    BYTE block[144] = {};
    block[0] = 11;
    block[2] = 1;
    EXPECT_TRUE(dc->CanCountInCode(block));
    const QStringList calls = Calls(*dc);
    ASSERT_EQ(calls.size(), 1) << calls.join('\n').toStdString();
    EXPECT_TRUE(calls[0].startsWith("D_Escape " + ctx + " 0x2031 0 - ")) << calls[0].toStdString();
    EXPECT_NE(calls[0].section(' ', 5, 5), "0"); // a record, not nothing
    EXPECT_TRUE(dc->CanCountInCode(nullptr));
    EXPECT_EQ(Calls(*dc).size(), 1);
}

TEST_F(QnKrvDCTest, DocumentCallsAndCommands)
{
    auto dc = Connect(u"FILE:a");
    const QString ctx = QString::number(dc->GetDriverContext());
    Reset(*dc);
    DOCINFO info;
    info.lpszDocName = u"Labels";
    EXPECT_EQ(dc->StartDoc(&info), 1);
    EXPECT_EQ(dc->StartPage(), 1);
    RECT box{200, 50, 10, 10};
    EXPECT_TRUE(dc->Rectangle(box));
    EXPECT_TRUE(dc->RoundRect(box, POINT{3, 3}));
    EXPECT_EQ(dc->EndPage(), 1);
    EXPECT_EQ(dc->EndDoc(), 1);
    const QStringList expected = {
        "D_Escape " + ctx + " 0x201C 0 Thermal FILE:a 0",
        "D_StartDoc " + ctx + " Labels " + QString::number(sizeof(KRV_DOCINFOA)),
        "D_StartMultiplePage " + ctx,
        "D_Output " + ctx + " 6 2 13369376",
        "D_Output " + ctx + " 72 3 13369376",
        "D_EndMultiplePage " + ctx,
        "D_EndDoc " + ctx,
    };
    EXPECT_EQ(Calls(*dc), expected);
}

// Whether the printer may repeat the labels itself (bit 0 clear) or the engine draws each one.
TEST(KrvVariationFlags, CopiesLabelPositionsAndCapabilities)
{
    struct Case {
        LONG labelCopies, rows, columns;
        BOOL several;
        DWORD caps;
        DWORD expected;
    } cases[] = {
        {1, 1, 1, FALSE, 0, 0},
        {2, 1, 3, TRUE, 0x200, 1},       // 3 mod 2: not aligned
        {3, 1, 3, TRUE, 0x200, 0},       // aligned
        {3, 1, 3, TRUE, 0, 1},           // several per page without the capability
        {1, 0, 3, FALSE, 0, QnKrvDC::kJobRefused}, // no rows: nothing to divide by
        {1, 3, 0, FALSE, 0, QnKrvDC::kJobRefused}, // no columns
        {0, 1, 1, FALSE, 0, 0},
    };
    for (const Case& c : cases) {
        KrvJobFacts job;
        job.labelCopies = c.labelCopies;
        job.rows = c.rows;
        job.columns = c.columns;
        job.severalPerPage = c.several;
        EXPECT_EQ(QnKrvDC::VariationFlags(job, c.caps, 1000), c.expected)
            << c.labelCopies << " " << c.rows << "x" << c.columns;
        // A refused job is never one the printer repeats: a caller that reads bit 0 draws it.
        if (c.expected == QnKrvDC::kJobRefused)
            EXPECT_EQ(QnKrvDC::VariationFlags(job, c.caps, 1000) & 1u, 1u);
    }
    KrvJobFacts counters;
    counters.base16 = 1;
    EXPECT_EQ(QnKrvDC::VariationFlags(counters, 0, 1000), 1u);
    EXPECT_EQ(QnKrvDC::VariationFlags(counters, 0x10, 1000), 0u);
    KrvJobFacts pages;
    pages.maxRepeat = 10;
    EXPECT_EQ(QnKrvDC::VariationFlags(pages, 0, 5), 1u); // more pages than the printer repeats
    // Counts whose product leaves 32 bits are still more pages than the printer repeats.
    KrvJobFacts huge;
    huge.maxRepeat = 2;
    huge.labelCopies = 0x7FFFFFFF;
    EXPECT_EQ(QnKrvDC::VariationFlags(huge, 0, 1000), 1u);
    huge.maxRepeat = 1;
    huge.labelCopies = 0x10000;
    huge.pageCopies = 0x10000;
    EXPECT_EQ(QnKrvDC::VariationFlags(huge, 0, 1000), 1u);
}

} // namespace
