// Fonts and text runs: the stored font record and its text form, line-break records and the
// line model of a run, soft breaks, caret moves, measuring on the screen target and the printer,
// runs showing variables, and the sharing of descriptions through the document's pool.
#include "DrawingFixture.h"
#include "TextFixture.h"
#include "engine/printing/PrintingFixture.h"
#include "engine/variables/TestKind.h"

#include "core/EngineSettings.h"
#include "drawing/CCrlf.h"
#include "drawing/CDrawString.h"
#include "drawing/DrawingPrototypes.h"
#include "drawing/QnFont.h"
#include "printing/QnDisplay.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <tuple>

using namespace drawing_test;

namespace {

struct Rec {
    LONG position, ordinal;
    DWORD kind;
    bool operator==(const Rec&) const = default;
};

std::vector<Rec> Records(const CDrawString& run)
{
    std::vector<Rec> out;
    const CCrlfList* list = run.GetBreaks();
    for (POSITION pos = list->GetHeadPosition(); pos;) {
        const CCrlf* r = list->GetRecord(pos);
        const_cast<CCrlfList*>(list)->GetNext(pos);
        out.push_back({r->m_nPosition, r->m_nOrdinal, r->m_nKind});
    }
    return out;
}

constexpr Rec kEnd{-1, -1, CRLF_END};

std::string Lines(const CDrawString& run)
{
    std::string out;
    for (LONG n = 0; n < run.GetLineCount(); ++n)
        out += (n ? "|" : "") + run.GetLine(n).ToUtf8();
    return out;
}

// A document whose printer is a file printer of the spooler, with fonts measured on it.
class TextRunTest : public PngPrinterDocTest {
protected:
    // A TrueType face measured on the printer (cell height in 0.01 mm).
    QnFont MakeFont(const char16_t* face = u"DejaVu Sans", LONG cell = 400) { return TrueTypeFont(&doc, cell, face); }
};

} // namespace

// ---------------------------------------------------------------- stored font record

TEST(QnFontRecord, RoundTripsByteExactWithAnAnsiFace)
{
    // 74 bytes: count, LOGFONT words and bytes, the face "Café Ü" in CP1252 with bytes left
    // after its terminating zero, cell height, leading, width, colours, back mode.
    Bytes rec;
    rec.w(2).w(0xFFE2).w(12).w(900).w(900).w(700);
    rec.by(1).by(0).by(1).by(0).by(0).by(2).by(1).by(0x22);
    QByteArray face("Caf\xE9 \xDC", 6);
    face.append('\0');
    face.append("junk");
    face.append(QByteArray(32 - face.size(), '\0'));
    rec.b.append(face);
    rec.d(423).d(35).d(180).d(0x0000FF).d(0xFFFFFF).w(1);
    ASSERT_EQ(rec.b.size(), QnFont::kRecordSize);

    CLabelDoc doc;
    QnFont font(&doc);
    ASSERT_TRUE(Load(&doc, rec.b, [&](CArchive& ar) { font.ReadRecord(ar, 704); }));
    EXPECT_EQ(font.GetFaceName(), CString(u"Caf\u00E9 \u00DC"));
    EXPECT_EQ(font.GetLogFont().lfHeight, -30);
    EXPECT_EQ(font.GetLogFont().lfEscapement, 900);
    EXPECT_EQ(font.GetCellHeight(), 423);
    EXPECT_EQ(font.GetForeColor(), COLORREF(0xFF));
    EXPECT_EQ(font.GetBackMode(), 1);
    EXPECT_EQ(Store(&doc, [&](CArchive& ar) { font.WriteRecord(ar); }), rec.b);

    // A changed face is written afresh, zero-padded.
    font.SetFaceName(u"Arial");
    const QByteArray changed = Store(&doc, [&](CArchive& ar) { font.WriteRecord(ar); });
    EXPECT_EQ(changed.mid(20, 32), QByteArray("Arial").append(QByteArray(27, '\0')));

    // Before version 411 the record ends before the back mode, which reads as opaque.
    QnFont old(&doc);
    ASSERT_TRUE(Load(&doc, rec.b.left(72), [&](CArchive& ar) { old.ReadRecord(ar, 410); }));
    EXPECT_EQ(old.GetBackMode(), 2);

    // A face field without a terminating zero is refused.
    QByteArray bad = rec.b;
    bad.replace(20, 32, QByteArray(32, 'A'));
    QnFont refused(&doc);
    EXPECT_FALSE(Load(&doc, bad, [&](CArchive& ar) { refused.ReadRecord(ar, 704); }));
}

TEST(QnFontRecord, ArchivedOnceAndLoadedIntoThePool)
{
    CLabelDoc doc;
    QnFont font(&doc);
    font.SetFaceName(u"Courier New");
    font.SetCellHeightValue(300);
    // Written twice: the second is a back reference.
    const QByteArray bytes = Store(&doc, [&](CArchive& ar) { ar << &font << &font; });
    EXPECT_EQ(bytes.size(), 2 + 2 + 2 + int(strlen("QnFont")) + QnFont::kRecordSize + 2);
    QnFont* a = nullptr;
    QnFont* b = nullptr;
    ASSERT_TRUE(Load(&doc, bytes, [&](CArchive& ar) { ar >> a >> b; }));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->GetFaceName(), CString(u"Courier New"));
    ASSERT_EQ(doc.GetFontPool().GetLoaded().size(), 1u);
    EXPECT_EQ(doc.GetFontPool().GetLoaded()[0], a);
}

// ---------------------------------------------------------------- text form keys

TEST_F(TextRunTest, FontTextFormHeightAndWidthInUnitsAndPrinterDots)
{
    const QString ini = dir.filePath("form.ini");
    struct Case {
        const char* height;
        const char* width;
        int rotation;
        LONG cell, width100;
    } cases[] = {
        {"-40", "-20", 0, 338, 169},    // 300 dpi: 40 dots = 3.39 mm, 20 dots = 1.69 mm
        {"-40", "0", 900, 338, 0},      // turned: still the printer's dots, other axis
        {"250", "120", 0, 250, 120},    // document unit (hundredths of a millimetre)
        {"0", "0", 0, 1, 0},            // one or less counts as one
        {"", "", 0, 1, 0},              // defaults
    };
    for (const Case& c : cases) {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray text = "[F]\nFaceName=DejaVu Sans\n";
        if (*c.height)
            text += QByteArray("Height=") + c.height + "\n";
        if (*c.width)
            text += QByteArray("Width=") + c.width + "\n";
        text += "Rotation=" + QByteArray::number(c.rotation) + "\n";
        f.write(text);
        f.close();
        auto* font = new QnFont(&doc);
        font->ReadWrite(&doc, CString(ini), u"F", TRUE);
        SCOPED_TRACE(std::string(c.height) + "/" + c.width);
        EXPECT_NEAR(font->GetCellHeight(), c.cell, 1);
        if (c.width100) {
            EXPECT_NEAR(font->GetWidth(), c.width100, 1);
        }
        EXPECT_EQ(font->GetFaceName(), CString(u"DejaVu Sans"));
        EXPECT_EQ(font->GetLogFont().lfEscapement, c.rotation);
        // The reader's description waits in the pool's loaded list.
        EXPECT_EQ(doc.GetFontPool().GetLoaded().back(), font);
    }
}

TEST_F(TextRunTest, FontRecordWithExtremeSizesIsMeasuredWithoutOverflow)
{
    // Cell heights and leadings at the ends of their range: the character height and the
    // device height asked of the printer saturate instead of overflowing.
    for (auto [cell, leading] : {std::pair<int, int>{INT_MIN, 1}, {INT_MAX, -1}, {INT_MIN, 0}}) {
        Bytes rec;
        rec.w(1).w(0).w(0).w(0).w(0).w(400);
        rec.by(0).by(0).by(0).by(0).by(0).by(0).by(1).by(0);
        rec.b.append(QByteArray("DejaVu Sans").append(QByteArray(32 - 11, '\0')));
        rec.d(cell).d(leading).d(0).d(0).d(0xFFFFFF).w(2);
        const QByteArray bytes = Bytes().cls("QnFont").b + rec.b;
        QnFont* font = nullptr;
        ASSERT_TRUE(Load(&doc, bytes, [&](CArchive& ar) { ar >> font; }));
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->GetCellHeight(), cell);
        EXPECT_EQ(Store(&doc, [&](CArchive& ar) { font->WriteRecord(ar); }).mid(52, 8), rec.b.mid(52, 8));
        if (cell < 0) {
            EXPECT_LT(font->GetCharHeight(), 0);
        } else
            EXPECT_GT(font->GetCharHeight(), 0);
    }
}

TEST_F(TextRunTest, SubstitutedFaceIsKeptAsAskedAndMeasured)
{
    QnFont font = MakeFont(u"No Such Face Anywhere", 500);
    EXPECT_EQ(font.GetFaceName(), CString(u"No Such Face Anywhere"));
    EXPECT_GT(font.GetMeasuredHeight(), 0);
    const LONG before = font.GetMeasuredHeight();
    // A size change measures the substitute again and still keeps the face.
    EXPECT_TRUE(font.SetSize(1000, TRUE));
    EXPECT_EQ(font.GetFaceName(), CString(u"No Such Face Anywhere"));
    EXPECT_GT(font.GetMeasuredHeight(), before);
}

TEST_F(TextRunTest, FontSetterLimits)
{
    QnFont font = MakeFont();
    EXPECT_TRUE(font.IsTrueType());
    EXPECT_FALSE(font.IsRotationAllowed(450));
    EXPECT_TRUE(font.IsRotationAllowed(900));
    font.SetSize(20, TRUE);
    EXPECT_EQ(font.GetCellHeight(), 50);
    font.SetSize(200000, TRUE);
    EXPECT_EQ(font.GetCellHeight(), 100000);
    EXPECT_FALSE(font.SetWidthRatio(900));
    EXPECT_EQ(font.GetWidthRatio(), 800);
    font.SetBackMode(1);
    font.SetBackColor(0x00FF00);
    EXPECT_EQ(font.GetBackColor(), COLORREF(0xFFFFFF));
    // Equality ignores the measured ascent.
    QnFont copy(font);
    EXPECT_TRUE(copy == font);
    copy.SetWeight(700);
    EXPECT_TRUE(copy.Differs(font));
}

// ---------------------------------------------------------------- line-break records

TEST(LineBreaks, TextToRecordsTable)
{
    struct Case {
        const char16_t* in;
        const char* text;
        std::vector<Rec> records;
        const char* lines;
    } cases[] = {
        {u"A\r\nB", "AB", {{1, 0, 0}, kEnd}, "A|B"},
        {u"A\n\nB", "AB", {{1, 0, 0}, {1, 1, 0}, kEnd}, "A||B"},
        {u"A\\nB", "AB", {{1, 0, 0}, kEnd}, "A|B"},
        {u"A\n\rB", "AB", {{1, 0, 0}, kEnd}, "A|B"},
        {u"A\\r\\nB", "AB", {{1, 0, 0}, kEnd}, "A|B"},
        {u"\nAB\n", "AB", {{0, 0, 0}, {2, 0, 0}, kEnd}, "|AB|"},
        {u"plain", "plain", {kEnd}, "plain"},
    };
    CLabelDoc doc;
    for (const Case& c : cases) {
        CDrawString run(&doc);
        run.SetText(CString(c.in), CRLF_HARD);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(run.GetText().ToUtf8(), c.text);
        EXPECT_EQ(Records(run), c.records);
        EXPECT_EQ(Lines(run), c.lines);
    }
    // A variable's text gets value breaks.
    CDrawString value(&doc);
    value.SetValueText(u"x\ny");
    EXPECT_EQ(Records(value), (std::vector<Rec>{{1, 0, CRLF_VALUE}, kEnd}));
}

TEST(LineBreaks, InsertRemoveShiftKeepOrdinals)
{
    CLabelDoc doc;
    CCrlfList list(&doc);
    list.AddEnd();
    auto dump = [&] {
        std::vector<std::pair<LONG, LONG>> out;
        for (POSITION pos = list.GetHeadPosition(); pos;) {
            const CCrlf* r = list.GetRecord(pos);
            list.GetNext(pos);
            out.emplace_back(r->m_nPosition, r->m_nOrdinal);
        }
        return out;
    };
    using V = std::vector<std::pair<LONG, LONG>>;
    list.Insert(5, 0, CRLF_HARD);
    list.Insert(2, 0, CRLF_HARD);
    list.Insert(5, 0, CRLF_SOFT); // before the old (5, 0), which becomes (5, 1)
    EXPECT_EQ(dump(), (V{{2, 0}, {5, 0}, {5, 1}, {-1, -1}}));
    EXPECT_TRUE(list.IsSoftBreak(5, 0));
    EXPECT_TRUE(list.IsHardBreak(5, 1));
    EXPECT_EQ(list.GetLastOrdinal(5), 1);
    EXPECT_EQ(list.GetLineOfPosition(5, -1), 3);
    EXPECT_EQ(list.GetLineOfPosition(5, 0), 1);
    EXPECT_EQ(list.GetLineOfPosition(0, -1), 0);
    EXPECT_EQ(list.CountBefore(5, 1), 2);
    list.Shift(5, 1, 3); // the moved record starts its own numbering at 8
    EXPECT_EQ(dump(), (V{{2, 0}, {5, 0}, {8, 0}, {-1, -1}}));
    list.Shift(8, 0, -3); // moved back onto 5: continues that numbering
    EXPECT_EQ(dump(), (V{{2, 0}, {5, 0}, {5, 1}, {-1, -1}}));
    EXPECT_TRUE(list.Remove(5, 0));
    EXPECT_EQ(dump(), (V{{2, 0}, {5, 0}, {-1, -1}}));
    EXPECT_FALSE(list.Remove(9, 0));
    list.DeleteAll();
}

TEST(LineBreaks, ArchiveFormAndSixteenBitPositions)
{
    CLabelDoc doc;
    // Version 404 stored no end record; 405 keeps what is stored.
    const QByteArray bytes = Bytes().w(1).cls("CCrlf").w(0).w(3).w(0).b;
    for (auto [version, count] : {std::pair<WORD, int>{404, 2}, {405, 1}}) {
        doc.SetFileVersion(version);
        CCrlfList list;
        ASSERT_TRUE(Load(&doc, bytes, [&](CArchive& ar) { list.Serialize(ar); }));
        EXPECT_EQ(list.GetCount(), count);
        EXPECT_EQ(list.GetRecord(list.GetTailPosition())->m_nKind, count == 2 ? CRLF_END : CRLF_HARD);
        list.DeleteAll();
    }
    doc.SetFileVersion(CLabelDoc::kCurrentFileVersion);

    // A long run stores while no break lies past the 16-bit range; a break there is refused,
    // never written as another position.
    CString longText(u'a', 40000);
    CDrawString run(&doc);
    run.SetText(longText, CRLF_HARD);
    EXPECT_NO_THROW(Store(&doc, [&](CArchive& ar) { run.GetBreaks()->Serialize(ar); }));
    run.SetText(longText.Left(35000) + u"\n" + longText.Mid(35000), CRLF_HARD);
    EXPECT_THROW(Store(&doc, [&](CArchive& ar) { run.GetBreaks()->Serialize(ar); }), CArchiveException);
}

TEST(LineBreaks, ArchiveRefusesARecordReadTwice)
{
    // Tag 2 names the record read first: one record would get two owning lists (or one list
    // would hold it twice) and be deleted twice.
    CLabelDoc doc;
    {
        const QByteArray twice = Bytes().w(2).cls("CCrlf").w(0).w(1).w(0).w(2).b;
        CCrlfList list;
        EXPECT_FALSE(Load(&doc, twice, [&](CArchive& ar) { list.Serialize(ar); }));
        list.DeleteAll();
    }
    {
        const QByteArray shared = Bytes().w(1).cls("CCrlf").w(0).w(1).w(0).w(1).w(2).b;
        CCrlfList first, second;
        EXPECT_FALSE(Load(&doc, shared, [&](CArchive& ar) {
            first.Serialize(ar);
            second.Serialize(ar);
        }));
        first.DeleteAll();
        second.DeleteAll();
    }
    // The same holds for the runs of a paragraph.
    CDrawStringList list;
    list.AddTail(new CDrawString(&doc, nullptr, doc.GetDefaultTextFont(), u"ab", nullptr));
    QByteArray runs = Store(&doc, [&](CArchive& ar) { list.Serialize(ar); });
    list.DeleteAll();
    runs[0] = 2;
    runs.append(Bytes().w(2).b);
    CDrawStringList back;
    EXPECT_FALSE(Load(&doc, runs, [&](CArchive& ar) { back.Serialize(ar); }));
    EXPECT_LE(back.GetCount(), 1);
    back.DeleteAll();
}

TEST(LineBreaks, NoSoftBreakForAnEmptyLastLine)
{
    CLabelDoc doc;
    CDrawString run(&doc);
    run.SetText(u"ab\n", CRLF_HARD);
    EXPECT_EQ(run.FindLineBreak(1, 0, TRUE, TRUE), 0);
    EXPECT_EQ(Records(run), (std::vector<Rec>{{2, 0, CRLF_HARD}, kEnd}));
}

TEST(LineBreaks, RunArchiveRefusesRecordsOutsideItsText)
{
    CLabelDoc doc;
    CDrawString run(&doc, nullptr, doc.GetDefaultTextFont(), u"ab\ncd", nullptr);
    const QByteArray good = Store(&doc, [&](CArchive& ar) { run.Serialize(ar); });
    CDrawString back(&doc);
    ASSERT_TRUE(Load(&doc, good, [&](CArchive& ar) { back.Serialize(ar); }));
    EXPECT_EQ(back.GetText(), CString(u"abcd"));
    EXPECT_EQ(Records(back), Records(run));
    EXPECT_EQ(back.GetFont(), run.GetFont()); // the pool's shared description

    // The break record (kind, position, ordinal) follows the variable name, the count and the
    // class record: point it past the text.
    QByteArray bad = good;
    const int at = bad.indexOf("CCrlf") + 5;
    bad[at + 2] = char(50);
    CDrawString refused(&doc);
    EXPECT_FALSE(Load(&doc, bad, [&](CArchive& ar) { refused.Serialize(ar); }));
}

// ---------------------------------------------------------------- runs: data text, carets, text form

TEST(TextRun, DataTextAndCaretMoves)
{
    CLabelDoc doc;
    CDrawString run(&doc);
    run.SetText(u"a\nb", CRLF_HARD);
    EXPECT_EQ(run.GetDataText(), CString(u"a\\nb"));
    EXPECT_EQ(run.GetTextWithBreaks(), CString(u"a\r\nb"));
    run.AutoSetData(run.GetDataText());
    EXPECT_EQ(Records(run), (std::vector<Rec>{{1, 0, 0}, kEnd}));

    // Walk forward through "a", the break, "b" and back again.
    LONG p = 0, o = -1;
    std::vector<std::pair<LONG, LONG>> forward{{p, o}};
    for (int i = 0; i < 4; ++i) {
        run.MoveForward(p, o, TRUE);
        forward.emplace_back(p, o);
    }
    EXPECT_EQ(forward, (std::vector<std::pair<LONG, LONG>>{{0, -1}, {1, 0}, {1, -1}, {2, -1}, {2, -1}}));
    EXPECT_EQ(run.GetCharAt(1, 0), WCHAR(10));
    EXPECT_EQ(run.GetCharAt(1, -1), WCHAR(u'b'));
    EXPECT_EQ(run.GetCharAt(2, -1), WCHAR(0));
    run.MoveBack(p, o);
    EXPECT_EQ(std::make_pair(p, o), std::make_pair(LONG(1), LONG(-1)));
    run.MoveBack(p, o);
    EXPECT_EQ(std::make_pair(p, o), std::make_pair(LONG(1), LONG(0)));

    // Inserting before the break moves it; deleting the inserted text moves it back.
    CDrawString ins(&doc);
    ins.SetText(u"XY\n", CRLF_HARD);
    run.InsertRun(1, 0, ins);
    EXPECT_EQ(run.GetText(), CString(u"aXYb"));
    EXPECT_EQ(Records(run), (std::vector<Rec>{{3, 0, 0}, {3, 1, 0}, kEnd}));
    LONG dp = 1, dord = -1;
    run.DeleteAt(dp, dord);
    run.DeleteAt(dp, dord);
    EXPECT_EQ(run.GetText(), CString(u"ab"));
    EXPECT_EQ(Records(run), (std::vector<Rec>{{1, 0, 0}, {1, 1, 0}, kEnd}));
    dp = 1, dord = 0;
    run.DeleteAt(dp, dord); // a break: the other one renumbers to 0
    EXPECT_EQ(Records(run), (std::vector<Rec>{{1, 0, 0}, kEnd}));

    // Left, Right and Middle split the text and its records.
    run.SetText(u"ab\ncd\nef", CRLF_HARD);
    std::unique_ptr<CDrawString> left(run.Left(2, 0)), right(run.Right(2, 0)), mid(run.Middle(2, 0, 4, 0));
    EXPECT_EQ(Lines(*left), "ab");
    EXPECT_EQ(Lines(*right), "|cd|ef");
    EXPECT_EQ(Records(*right), (std::vector<Rec>{{0, 0, 0}, {2, 0, 0}, kEnd}));
    EXPECT_EQ(Lines(*mid), "|cd");
    EXPECT_EQ(mid->GetFont(), run.GetFont());

    std::unique_ptr<CDrawString> joined(CDrawString::MakeJoined(*left, *right));
    EXPECT_EQ(joined->GetText(), CString(u"abcdef"));
    EXPECT_EQ(Records(*joined), (std::vector<Rec>{{2, 0, 0}, {4, 0, 0}, kEnd}));
}

TEST(TextRun, TextFormOfRunsAndQuotes)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("label.ini");
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[P.1]\nFont=F\nText1=first\nText2=second<CRLF>\nColor=255,0,0\n"
            "[P.2]\nFont=F\nText1=\"\"\"\n"
            "[P.3]\nFont=F\n"
            "[P.5]\nFont=F\nText1=never read\n"
            "[F]\nFaceName=DejaVu Sans\nHeight=300\n");
    f.close();
    CLabelDoc doc;
    CDrawStringList list;
    list.ReadWrite(&doc, CString(ini), u"P", TRUE);
    ASSERT_EQ(list.GetCount(), 3);
    POSITION pos = list.GetHeadPosition();
    CDrawString* first = list.GetRun(pos);
    list.GetNext(pos);
    CDrawString* second = list.GetRun(pos);
    list.GetNext(pos);
    CDrawString* third = list.GetRun(pos);
    EXPECT_EQ(Lines(*first), "first|second|");
    EXPECT_EQ(first->GetForeColor(), COLORREF(0x0000FF));
    // A lone quote character is text, not an empty pair of quotes.
    EXPECT_EQ(second->GetText(), CString(u"\""));
    EXPECT_EQ(third->GetText(), CString(u" "));
    // Equal fonts in three sections: one shared description.
    EXPECT_EQ(second->GetFont(), third->GetFont());
    EXPECT_EQ(second->GetFont()->GetRefCount(), 2);
    EXPECT_EQ(list.GetText(), CString(u"first\r\nsecond\r\n\" "));
    EXPECT_FALSE(list.IsSingleVariableRun());
    list.DeleteAll();
}

TEST(TextRun, ShowsTheVariableByDisplayMode)
{
    CTestKind::RegisterForAllTypes();
    CLabelDoc doc;
    CVariableField* slot = doc.GetVariableManager()->CreateVariable(kVarTypeImport, u"Code", 4, FALSE, -1, FALSE);
    ASSERT_NE(slot, nullptr);
    slot->GetVariable()->SetDisplayValue(u"12\n34");
    struct Case {
        UINT mode;
        const char* lines;
    } cases[] = {{0x801A, "Code"}, {0x801B, "XXXX"}, {0x801C, "12|34"}};
    for (const Case& c : cases) {
        doc.GetVariableManager()->SetDisplayMode(c.mode);
        CDrawString run(&doc, nullptr, doc.GetDefaultTextFont(), u"ignored", slot);
        EXPECT_EQ(Lines(run), c.lines) << std::hex << c.mode;
        EXPECT_EQ(run.GetSlot(), slot);
        EXPECT_EQ(run.AutoGetVariableName(), CString(u"Code"));
    }
    // A new value rebuilds the records as value breaks; the same value changes nothing.
    CDrawString run(&doc, nullptr, doc.GetDefaultTextFont(), u"", slot);
    EXPECT_TRUE(run.SetValue(u"a\nb", 0));
    EXPECT_EQ(Records(run), (std::vector<Rec>{{1, 0, CRLF_VALUE}, kEnd}));
    EXPECT_FALSE(run.SetValue(run.GetText(), 0));
    // A barcode's run keeps the given text and holds the slot without a link.
    CDrawObject barcode(&doc, kDrawBarcode);
    const int links = slot->GetLinkCount();
    {
        CDrawString human(&doc, &barcode, doc.GetDefaultHRFont(), u"given", slot);
        EXPECT_EQ(human.GetText(), CString(u"given"));
        EXPECT_EQ(slot->GetLinkCount(), links);
    }
    EXPECT_EQ(slot->GetLinkCount(), links);
}

// ---------------------------------------------------------------- measuring and soft breaks

TEST_F(TextRunTest, ScreenAndPrinterExtentsAgree)
{
    QnFont font = MakeFont(u"DejaVu Sans", 500);
    CDrawString run(&doc, nullptr, &font, u"Label 42\nWWW iii", nullptr);
    run.MeasureAll();
    const LONG screenDot = LONG(2540 / QnDisplay::GetDefaultResolution()) + 1;
    for (LONG n = 0; n < run.GetLineCount(); ++n) {
        const CCrlf* r = run.GetBreaks()->GetRecordAt(n);
        SCOPED_TRACE(n);
        EXPECT_GT(r->m_nWidth, 0);
        EXPECT_LE(std::abs(r->m_nWidth - r->m_nNaturalWidth), screenDot);
        EXPECT_LE(std::abs(r->m_nHeight - r->m_nNaturalHeight), screenDot);
        EXPECT_FALSE(r->m_bDirty);
    }
}

TEST_F(TextRunTest, SoftBreaksAndCuts)
{
    QnFont font = MakeFont(u"DejaVu Sans Mono", 400);
    CDrawString run(&doc, nullptr, &font, u"abc def", nullptr);
    run.MeasureAll();
    const LONG full = run.GetLineSize(0).cx;
    const LONG perChar = full / 7;
    ASSERT_GT(perChar, 0);

    // A cut where everything fits never steps past the line's last character.
    LONG p, o;
    run.FindCutByWidth(0, full * 10, p, o, TRUE);
    EXPECT_EQ(p, 7);
    run.FindCutByWidth(0, perChar * 5 + perChar / 2, p, o, TRUE);
    EXPECT_EQ(p, 5);
    run.FindCutByWidth(0, perChar * 5 + perChar / 3, p, o, FALSE);
    EXPECT_EQ(p, 5);

    // Overflowing into the second word: the break goes after the space; the first line
    // leaves the space out.
    EXPECT_EQ(run.FindLineBreak(0, full - perChar * 5 - perChar / 2, TRUE, TRUE), 1);
    EXPECT_EQ(Records(run), (std::vector<Rec>{{4, 0, CRLF_SOFT}, kEnd}));
    EXPECT_EQ(Lines(run), "abc|def");
    EXPECT_FALSE(run.GetBreaks()->GetRecordAt(1)->m_bDirty);
    run.RemoveSoftBreaks();
    EXPECT_EQ(Lines(run), "abc def");

    // One word wider than the frame: no break unless cutting is allowed.
    CDrawString word(&doc, nullptr, &font, u"abcdefgh", nullptr);
    word.MeasureAll();
    const LONG wfull = word.GetLineSize(0).cx;
    EXPECT_EQ(word.FindLineBreak(0, wfull / 2, TRUE, FALSE), 0);
    EXPECT_EQ(Records(word), (std::vector<Rec>{kEnd}));
    EXPECT_EQ(word.FindLineBreak(0, wfull / 2, TRUE, TRUE), 1);
    EXPECT_EQ(word.GetLineCount(), 2);

    // "!" may not begin a line: the break moves back to the space before it.
    CDrawString bang(&doc, nullptr, &font, u"abc !def", nullptr);
    bang.MeasureAll();
    const LONG bfull = bang.GetLineSize(0).cx;
    const LONG bchar = bfull / 8;
    EXPECT_EQ(bang.FindLineBreak(0, bfull - bchar * 6 - bchar / 2, TRUE, TRUE), 1);
    EXPECT_EQ(Records(bang), (std::vector<Rec>{{3, 0, CRLF_SOFT}, kEnd}));
    EXPECT_EQ(Lines(bang), "abc| !def");
    CDrawString::SetLineBreakSets(u"([{'", u"");
    bang.RemoveSoftBreaks();
    bang.MeasureAll();
    EXPECT_EQ(bang.FindLineBreak(0, bfull - bchar * 6 - bchar / 2, TRUE, TRUE), 1);
    EXPECT_EQ(Lines(bang), "abc|!def");
    CDrawString::SetLineBreakSets(u"([{'", u")]},.:;%\u00B0!?");
}

// ---------------------------------------------------------------- pools

TEST_F(TextRunTest, RunsShareFontsAndChangeThemByCopy)
{
    const int baseline = QnFont::CountLive();
    {
        QnFont font = MakeFont();
        auto* a = new CDrawString(&doc, nullptr, &font, u"a", nullptr);
        auto* b = new CDrawString(&doc, nullptr, &font, u"b", nullptr);
        QnFont* shared = a->GetFont();
        EXPECT_EQ(shared, b->GetFont());
        EXPECT_NE(shared, &font);
        EXPECT_EQ(shared->GetRefCount(), 2);

        b->SetForeColor(0x0000FF);
        EXPECT_NE(b->GetFont(), shared);
        EXPECT_EQ(shared->GetRefCount(), 1);
        EXPECT_EQ(shared->GetForeColor(), COLORREF(0));
        EXPECT_EQ(a->GetFont()->GetForeColor(), COLORREF(0));
        EXPECT_EQ(doc.GetFontPool().GetShared().size(), 2u);

        // Taking back the colour shares the first description again.
        b->SetForeColor(0);
        EXPECT_EQ(b->GetFont(), shared);
        EXPECT_EQ(shared->GetRefCount(), 2);
        EXPECT_EQ(doc.GetFontPool().GetShared().size(), 1u);

        // Handing a run its own pooled description keeps it alive.
        delete b;
        a->SetFont(a->GetFont());
        EXPECT_EQ(a->GetFont(), shared);
        EXPECT_EQ(shared->GetRefCount(), 1);
        a->GrowFont();
        EXPECT_GT(a->GetFont()->GetCellHeight(), font.GetCellHeight());
        EXPECT_EQ(doc.GetFontPool().GetShared().size(), 1u);
        delete a;
        EXPECT_TRUE(doc.GetFontPool().GetShared().empty());
    }
    EXPECT_EQ(QnFont::CountLive(), baseline);
}

TEST(TextRun, CopyFromAnotherDocumentReleasesTheOldFont)
{
    const int baseline = QnFont::CountLive();
    {
        CLabelDoc first, second;
        CDrawString run(&first, nullptr, first.GetDefaultTextFont(), u"a", nullptr);
        CDrawString other(&second, nullptr, second.GetDefaultTextFont(), u"b", nullptr);
        run.CopyFrom(other);
        EXPECT_TRUE(first.GetFontPool().GetShared().empty());
        EXPECT_EQ(run.GetFont(), other.GetFont());
        EXPECT_EQ(other.GetFont()->GetRefCount(), 2);
    }
    EXPECT_EQ(QnFont::CountLive(), baseline);
}

TEST(TextRun, FontOfAnotherDocumentIsPooledForTheRunsOwn)
{
    auto* origin = new CLabelDoc;
    QnFont font(origin);
    font.SetFaceName(u"DejaVu Sans");
    CLabelDoc doc;
    CDrawString run(&doc, nullptr, &font, u"x", nullptr);
    EXPECT_EQ(run.GetFont()->GetOwner(), &doc);
    font.SetOwner(nullptr);
    delete origin;
    run.GrowFont(); // measures with the run's document, not the one that went
    EXPECT_EQ(run.GetFont()->GetOwner(), &doc);
}

// ---------------------------------------------------------------- drawing

TEST_F(TextRunTest, DrawsEachLineInsideItsMeasuredBox)
{
    QnFont font = MakeFont(u"DejaVu Sans", 500);
    CDrawString run(&doc, nullptr, &font, u"HHHH\nHH", nullptr);
    run.MeasureAll();
    POINT at{500, 500};
    for (LONG n = 0; n < run.GetLineCount(); ++n) {
        POINT p = at;
        run.PlaceLine(n, p);
        at.y += run.GetLineSize(n).cy;
    }
    const QString base = dir.filePath("run");
    const std::u16string out = (base + ".png").toStdU16String();
    DOCINFO info;
    info.lpszDocName = u"run";
    info.lpszOutput = out.c_str();
    ASSERT_EQ(printer->StartDoc(&info), 1);
    ASSERT_EQ(printer->StartPage(), 1);
    POINT origin{0, 0};
    LONG limit = 0;
    run.DrawRun(printer.get(), 1, origin, limit);
    ASSERT_EQ(printer->EndPage(), 1);
    ASSERT_EQ(printer->EndDoc(), 1);
    QImage image;
    ASSERT_TRUE(image.load(base + "-0001.png"));
    const CUnitScaler& scaler = printer->GetScaler();
    for (LONG n = 0; n < run.GetLineCount(); ++n) {
        RECT rc = run.GetLineRect(n);
        scaler.RectToDevice(rc);
        int l = INT_MAX, r = -1, t = INT_MAX, b = -1;
        for (int y = std::max<int>(0, rc.top); y < std::min<int>(image.height(), rc.bottom); ++y)
            for (int x = std::max<int>(0, rc.left - 20); x < std::min<int>(image.width(), rc.right + 20); ++x)
                if (qGray(image.pixel(x, y)) < 128) {
                    l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
                }
        SCOPED_TRACE(testing::Message() << n << " box " << rc.left << "," << rc.top << "," << rc.right << ","
                                        << rc.bottom << " ink " << l << "," << t << "," << r << "," << b);
        ASSERT_GE(r, 0);
        // The capitals lie inside the line's box and fill most of its width and height.
        EXPECT_GE(l, rc.left - 1);
        EXPECT_LE(r, rc.right + 1);
        EXPECT_GT(t, rc.top);
        EXPECT_LT(b, rc.bottom);
        EXPECT_GT(r - l, (rc.right - rc.left) * 3 / 4);
        EXPECT_GT(b - t, (rc.bottom - rc.top) / 2);
    }
}

// ---------------------------------------------------------------- the paragraph seen by its runs

namespace {

class FakeParagraph : public CDrawObject, public ITextRunParent {
public:
    explicit FakeParagraph(CLabelDoc* doc) : CDrawObject(doc, kDrawText) {}
    BOOL WrapsText() override { return wraps; }
    BOOL FitsTextToFrame() override { return fits; }
    void SetFitPending() override { ++fitMarks; }
    void ResetSelectionState() override { ++resets; }
    void Recalc() override { ++recalcs; }
    BOOL wraps = FALSE, fits = TRUE;
    int fitMarks = 0, resets = 0, recalcs = 0;
};

} // namespace

TEST(TextRun, AsksItsParagraphAboutWrapAndFit)
{
    CTestKind::RegisterForAllTypes();
    CLabelDoc doc;
    CVariableField* slot = doc.GetVariableManager()->CreateVariable(kVarTypeImport, u"V", 10, FALSE, -1, FALSE);
    FakeParagraph paragraph(&doc);
    CDrawString run(&doc, &paragraph, doc.GetDefaultTextFont(), u"", slot);
    EXPECT_EQ(slot->GetLinkCount(), 1);
    EXPECT_FALSE(run.IsWordWrapped());
    paragraph.wraps = TRUE;
    EXPECT_TRUE(run.IsWordWrapped());
    EXPECT_TRUE(run.NeedsEngineRendering());

    EXPECT_TRUE(run.SetValue(u"new", 1));
    EXPECT_EQ(paragraph.resets, 1);
    EXPECT_EQ(paragraph.fitMarks, 1);
    EXPECT_EQ(paragraph.recalcs, 1);
    run.AutoSetData(u"typed");
    EXPECT_EQ(paragraph.fitMarks, 2);
    EXPECT_EQ(paragraph.recalcs, 2);
}

// ---------------------------------------------------------------- defaults

namespace {

struct MapSettings : IEngineSettings {
    std::map<long, CString> values;
    long GetLngValue(long id) override
    {
        auto it = values.find(id);
        return it == values.end() ? 0 : std::atol(it->second.ToUtf8().c_str());
    }
    CString GetStrValue(long id) override
    {
        auto it = values.find(id);
        return it == values.end() ? CString() : it->second;
    }
    void SetStrValue(long id, const CString& v) override { values[id] = v; }
};

} // namespace

TEST(QnFontDefaults, KindsReadAndWriteTheirNumberedSettings)
{
    // Without settings: the built-in defaults of both kinds.
    {
        CLabelDoc doc;
        EXPECT_EQ(doc.GetDefaultTextFont()->GetFaceName(), CString(u"System"));
        EXPECT_EQ(doc.GetDefaultHRFont()->GetFaceName(), CString(u"Arial"));
        // The stored height (1, less an internal leading of at least 1) leaves no text: the
        // document's human-readable font starts at 2.80 mm, as the barcode prototype does.
        EXPECT_EQ(doc.GetDefaultHRFont()->GetCellHeight(), 280);
        EXPECT_EQ(doc.GetDefaultHRFont()->GetCharHeight(), 280);
        QnFont hr(nullptr);
        hr.LoadDefaults(1);
        EXPECT_EQ(hr.GetCellHeight(), 1);
        EXPECT_EQ(hr.GetInternalLeading(), 1); // at least 1
    }
    MapSettings settings;
    settings.values = {{144, u"DejaVu Serif"}, {142, u"255,0,0"}, {146, u"420"}, {155, u"700"}, {156, u"1"},
                       {137, u"400"},          {136, u"0"}};
    SetPrototypeSettings(&settings);
    QnFont text(nullptr);
    text.LoadDefaults(0);
    EXPECT_EQ(text.GetFaceName(), CString(u"DejaVu Serif"));
    EXPECT_EQ(text.GetForeColor(), COLORREF(0x0000FF));
    EXPECT_EQ(text.GetCellHeight(), 420);
    EXPECT_EQ(text.GetMeasuredHeight(), 420);
    EXPECT_EQ(text.GetLogFont().lfWeight, 700); // setting 155 is the text font's weight
    EXPECT_EQ(text.GetLogFont().lfUnderline, 1);
    // Saving writes into the other kind's rows.
    text.SaveDefaults(1);
    EXPECT_EQ(settings.values[125], CString(u"DejaVu Serif"));
    EXPECT_EQ(settings.values[137], CString(u"700"));
    EXPECT_EQ(settings.values[136], CString(u"1"));
    EXPECT_EQ(settings.values[123], CString(u"255,0,0"));
    QnFont none(nullptr);
    none.LoadDefaults(2); // no such kind: unchanged
    EXPECT_EQ(none.GetFaceName(), CString(u"System"));
    SetPrototypeSettings(nullptr);
}
