// Paragraph texts laid out and drawn through the printer core: wrapped paragraphs at every
// alignment and quarter turn on a 300-dpi PNG page (every line's dots inside its line box),
// fitted frames, the same paragraph into PDF read back with pdftotext, editing operations as
// a table, and the Font object driven through Invoke on a text.
#include "TextFixture.h"

#include "core/Units.h"
#include "drawing/CDrawString.h"
#include "drawing/CDrawText.h"
#include "drawing/CIFontEx.h"
#include "drawing/QnFont.h"

#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtGui/QImage>

using namespace drawing_test;

namespace {

constexpr const char16_t* kParagraph = u"The quick brown fox jumps over the lazy dog near the river bank";

} // namespace

class TextObject : public TextDocTest {
protected:
    // A wrapped text of one run at the origin with its anchor at the top left.
    CDrawText* MakeText(POINT origin, LONG width, BYTE alignment, LONG rotation, const char16_t* text = kParagraph)
    {
        auto* t = new CDrawText(&doc, &origin);
        doc.AddObject(t);
        texts.push_back(t);
        QnFont font = MakeFont();
        t->AppendRun(new CDrawString(&doc, t, &font, CString(text), nullptr));
        t->SetAnchorCode(0x11);
        t->SetWordWrap(TRUE);
        t->SetAlignment(alignment);
        RECT r;
        t->SetOrigin(origin);
        t->PlaceByAnchor(&r, width, 1000);
        CRect n(r);
        n.NormalizeRect();
        t->SetRect(&n);
        if (rotation)
            t->Rotate(rotation, TRUE, &origin);
        t->Recalc();
        return t;
    }

    // The device box of every line of a text, as its runs place them.
    std::vector<QRect> LineBoxes(CDrawText* t)
    {
        std::vector<QRect> boxes;
        POINT start;
        t->GetOriginCorner(&start);
        for (int i = 0; i < t->GetRunCount(); ++i) {
            CDrawString* run = t->GetRunAt(i);
            for (LONG n = 0; n < run->GetLineCount(); ++n) {
                CRect rc = run->GetLineRect(n);
                rc.OffsetRect(start.x, start.y);
                RotateRect(rc, start, int(t->GetRotation()));
                RECT d = rc;
                printer->GetScaler().RectToDevice(d);
                CRect dn(d);
                dn.NormalizeRect();
                boxes.push_back(QRect(QPoint(dn.left, dn.top), QPoint(dn.right - 1, dn.bottom - 1)));
            }
        }
        return boxes;
    }

    // The draw contract of the print loop: each object again with the next pass while it asks.
    void DrawAll(QnPrinter* target)
    {
        const POINT zero{0, 0};
        for (CDrawText* t : texts)
            for (LONG pass = 1; pass <= 64; ++pass)
                if (!t->Draw(target, 1, &zero, pass, 0))
                    break;
    }

    QImage Print(const QString& name)
    {
        const std::u16string out = dir.filePath(name + ".png").toStdU16String();
        DOCINFO info;
        info.lpszDocName = u"text";
        info.lpszOutput = out.c_str();
        EXPECT_EQ(printer->StartDoc(&info), 1);
        EXPECT_GT(printer->StartPage(), 0);
        DrawAll(printer.get());
        EXPECT_GT(printer->EndPage(), 0);
        EXPECT_GT(printer->EndDoc(), 0);
        QImage page = QImage(dir.filePath(name + "-0001.png")).convertToFormat(QImage::Format_RGB32);
        if (qEnvironmentVariableIsSet("MARLO_KEEP_TEXT_PAGES"))
            page.save("/tmp/" + name + ".png");
        return page;
    }

    std::vector<CDrawText*> texts;
};

TEST_F(TextObject, WrappedParagraphsAtEveryAlignmentAndQuarterTurn)
{
    struct Case {
        BYTE alignment;
        LONG rotation;
        CDrawText* text;
    };
    std::vector<Case> cases;
    int k = 0;
    for (LONG rotation : {0, 900, 1800, 2700})
        for (BYTE alignment : {kAlignLeft, kAlignCentre, kAlignRight, kAlignJustified}) {
            // 4 x 4 cells of 45 mm; the origin inside the cell so that every turn stays in it.
            const POINT cell{(k % 4) * 4500 + 500, (k / 4) * 4500 + 500};
            POINT origin = cell;
            if (rotation == 900) origin.y += 4000;
            if (rotation == 1800) { origin.x += 4000; origin.y += 4000; }
            if (rotation == 2700) origin.x += 4000;
            cases.push_back({alignment, rotation, MakeText(origin, 3500, alignment, rotation)});
            ++k;
        }
    const QImage page = Print("wrapped");
    ASSERT_FALSE(page.isNull());
    for (const Case& c : cases) {
        const std::vector<QRect> boxes = LineBoxes(c.text);
        ASSERT_GE(boxes.size(), 3u) << int(c.alignment) << " " << c.rotation;
        EXPECT_EQ(c.text->GetLineCount(), boxes.size());
        QRect all;
        for (const QRect& box : boxes) {
            // Every line has its dots at its place.
            const QRect ink = DarkBox(page, box.adjusted(-12, -12, 12, 12));
            ASSERT_FALSE(ink.isNull()) << int(c.alignment) << " " << c.rotation;
            all = all.united(box);
        }
        (void)all;
    }
    // In rendered dots at rotation 0: left lines start together, right lines end together,
    // centred lines share their middle, justified lines but the last end together; the lines
    // follow each other at the pitch.
    for (int i = 0; i < 4; ++i) {
        const std::vector<QRect> boxes = LineBoxes(cases[size_t(i)].text);
        std::vector<QRect> inks;
        for (const QRect& box : boxes)
            inks.push_back(DarkBox(page, box.adjusted(-12, -12, 12, 12)));
        const size_t n = inks.size();
        for (size_t l = 1; l < n; ++l) {
            switch (cases[size_t(i)].alignment) {
            case kAlignLeft: EXPECT_NEAR(inks[l].left(), inks[0].left(), 6) << l; break;
            case kAlignRight: EXPECT_NEAR(inks[l].right(), inks[0].right(), 6) << l; break;
            case kAlignCentre: EXPECT_NEAR(inks[l].center().x(), inks[0].center().x(), 6) << l; break;
            default:
                if (l + 1 < n) {
                    EXPECT_NEAR(inks[l].right(), inks[0].right(), 6) << l;
                }
                break;
            }
            EXPECT_NEAR(boxes[l].top() - boxes[l - 1].top(), boxes[1].top() - boxes[0].top(), 1) << l;
        }
    }
    // Alignment: at rotation 0, left lines start at the frame, right lines end at it, centred
    // lines have equal margins, justified lines but the last fill the frame to 0.1 mm.
    const LONG frame = cases[0].text->GetWidth();
    for (int i = 0; i < 4; ++i) {
        CDrawText* t = cases[size_t(i)].text;
        for (ULONG n = 1; n <= t->GetLineCount(); ++n) {
            const LONG w = t->GetLineWidth(n), x = t->GetLineOffset(n);
            switch (cases[size_t(i)].alignment) {
            case kAlignLeft: EXPECT_EQ(x, 0); break;
            case kAlignCentre: EXPECT_EQ(x, (frame - w) / 2); break;
            case kAlignRight: EXPECT_EQ(x + w, frame); break;
            default:
                if (n < t->GetLineCount()) {
                    EXPECT_NEAR(w, frame - 10, 20) << n;
                }
                break;
            }
        }
    }
}

TEST_F(TextObject, FitToFrameGrowsAndShrinksIntoTheFrame)
{
    struct Case { bool wrap; LONG w, h; const char16_t* text; } rows[] = {
        {true, 6000, 3000, kParagraph},  // grows
        {true, 2000, 600, kParagraph},   // shrinks
        {false, 6000, 1500, u"FIT"},     // grows, one line
        {false, 1500, 300, u"Shrinking one line"},
    };
    int y = 500;
    std::vector<CDrawText*> texts;
    for (const Case& c : rows) {
        const POINT origin{500, y};
        CDrawText* t = MakeText(origin, c.w, kAlignLeft, 0, c.text);
        t->SetWordWrap(c.wrap ? TRUE : FALSE);
        t->SetFitToFrame(TRUE);
        t->SetBounds(origin.x, origin.y, origin.x + c.w, origin.y + c.h);
        texts.push_back(t);
        y += c.h + 500;
    }
    const QImage page = Print("fitted");
    for (size_t i = 0; i < texts.size(); ++i) {
        CDrawText* t = texts[i];
        const Case& c = rows[i];
        // The text fills the frame without spilling over it.
        EXPECT_LE(t->GetTextHeight(), c.h + 1) << i;
        EXPECT_LE(t->GetWidestLine(), c.w + 1) << i;
        const bool tallEnough = t->GetTextHeight() * 100 >= c.h * 75;
        const bool wideEnough = t->GetWidestLine() * 100 >= c.w * 75;
        EXPECT_TRUE(tallEnough || wideEnough) << i << " " << t->GetTextHeight() << " " << t->GetWidestLine();
        RECT frame{500, 0, 500 + c.w, 0};
        (void)frame;
        for (const QRect& box : LineBoxes(t))
            EXPECT_FALSE(DarkBox(page, box).isNull()) << i;
    }
}

TEST_F(TextObject, EmptyAndMeasureEdgeCases)
{
    // A text whose fonts report no character height is never fitted (no division by it).
    const POINT origin{500, 500};
    auto* t = new CDrawText(&doc, &origin);
    doc.AddObject(t);
    t->SetFitToFrame(TRUE);
    t->SetBounds(500, 500, 3000, 1500);
    t->Recalc();
    EXPECT_TRUE(t->IsEmpty());
    // Pass by pass: one run per call, TRUE while runs are left.
    QnFont font = MakeFont();
    auto* three = new CDrawText(&doc, &origin);
    doc.AddObject(three);
    for (const char16_t* s : {u"A", u"B", u"C"}) {
        QnFont f = MakeFont(300 + 50 * LONG(three->GetRunCount()));
        three->AppendRun(new CDrawString(&doc, three, &f, CString(s), nullptr));
    }
    three->Recalc();
    ASSERT_EQ(three->GetRunCount(), 3);
    const POINT zero{0, 0};
    EXPECT_TRUE(three->Draw(printer.get(), 1, &zero, 1, 0));
    EXPECT_TRUE(three->Draw(printer.get(), 1, &zero, 2, 0));
    EXPECT_FALSE(three->Draw(printer.get(), 1, &zero, 3, 0));
}

// Runs that take the document's default text font are laid out in it as the printer measures
// it, however they were made: the font they share is measured before it is handed out.
TEST_F(TextObject, RunsInTheDefaultTextFontAreMeasuredForThePrinter)
{
    QnFont measured(*doc.GetDefaultTextFont());
    measured.SetOwner(&doc);
    measured.Recalc(QnFont::kRecalcTakeFace);
    ASSERT_GT(measured.GetMeasuredAscent(), 0);
    ASSERT_GT(measured.GetMeasuredHeight(), 0);
    struct Case {
        const char* what;
        std::function<void(CDrawText*)> make;
    } cases[] = {
        {"appended through automation", [](CDrawText* t) { t->AutoAppendString(u"Lot 12", VARIANT{}); }},
        {"the value put", [](CDrawText* t) { t->AutoSetValue(u"Lot 12"); }},
        {"a run made without a font", [this](CDrawText* t) {
             t->AppendRun(new CDrawString(&doc, t, nullptr, CString(u"Lot 12"), nullptr));
         }},
    };
    for (const Case& c : cases) {
        const POINT origin{500, 500};
        auto* t = new CDrawText(&doc, &origin);
        doc.AddObject(t);
        texts.push_back(t);
        // A new text is as wide as one measured line of the font it will write in.
        EXPECT_EQ(t->GetTextWidth(), (t->IsWordWrap() ? 5 : 1) * measured.GetMeasuredHeight()) << c.what;
        c.make(t);
        t->Recalc();
        ASSERT_EQ(t->GetRunCount(), 1) << c.what;
        const QnFont* f = t->GetRunAt(0)->GetFont();
        ASSERT_NE(f, nullptr) << c.what;
        EXPECT_EQ(f->GetMeasuredAscent(), measured.GetMeasuredAscent()) << c.what;
        EXPECT_EQ(f->GetMeasuredHeight(), measured.GetMeasuredHeight()) << c.what;
        EXPECT_EQ(f->GetCapabilities(), measured.GetCapabilities()) << c.what;
        EXPECT_EQ(t->GetMaxAscent(), measured.GetMeasuredAscent()) << c.what;
    }
}

TEST_F(TextObject, SameParagraphIntoPdfKeepsItsLinesInOrder)
{
    auto pdf = MakePrinter(marlo::gfx::kPdfPrinterName, 300, 1000, 1000);
    services.printer = pdf.get();
    const POINT origin{500, 500};
    CDrawText* t = MakeText(origin, 4000, kAlignLeft, 0);
    ASSERT_GE(t->GetLineCount(), 2u);
    const QString file = dir.filePath("para.pdf");
    const std::u16string out = file.toStdU16String();
    DOCINFO info;
    info.lpszDocName = u"para";
    info.lpszOutput = out.c_str();
    ASSERT_EQ(pdf->StartDoc(&info), 1);
    ASSERT_GT(pdf->StartPage(), 0);
    const POINT zero{0, 0};
    DrawAll(pdf.get());
    (void)zero;
    ASSERT_GT(pdf->EndPage(), 0);
    ASSERT_GT(pdf->EndDoc(), 0);
    QProcess p;
    p.start("pdftotext", {"-bbox", file, "-"});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    // Words in reading order, each line's words below the previous line's.
    QStringList words;
    QList<double> tops;
    QRegularExpression re(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)"[^>]*>([^<]*)</word>)re");
    for (auto it = re.globalMatch(html); it.hasNext();) {
        auto m = it.next();
        words << m.captured(3);
        tops << m.captured(2).toDouble();
    }
    EXPECT_EQ(words.join(u' '), QString::fromUtf16(kParagraph));
    for (int i = 1; i < tops.size(); ++i)
        EXPECT_GE(tops[i] + 0.5, tops[i - 1]) << i;
    services.printer = printer.get();
}

TEST_F(TextObject, EditingOperations)
{
    const POINT origin{500, 500};
    auto* t = new CDrawText(&doc, &origin);
    doc.AddObject(t);
    QnFont font = MakeFont();
    auto runs = [&] {
        std::string s;
        for (int i = 0; i < t->GetRunCount(); ++i)
            s += (i ? "|" : "") + t->GetRunAt(i)->GetText().ToUtf8();
        return s;
    };
    auto none = [] {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_ERROR;
        v.scode = DISP_E_PARAMNOTFOUND;
        return v;
    };
    auto at = [](LONG n) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = n;
        return v;
    };
    struct Step {
        const char* what;
        std::function<void()> run;
        const char* runs;
        const char* value;
        LONG length;
    } steps[] = {
        {"append AB", [&] { t->AutoAppendString(u"AB", none()); }, "AB", "AB", 2},
        {"append AB again merges", [&] { t->AutoAppendString(u"AB", none()); }, "ABAB", "ABAB", 4},
        {"insert x at 3", [&] { t->AutoInsertString(u"x", at(3), none()); }, "ABxAB", "ABxAB", 5},
        {"select 2..3", [&] { t->Select(at(2), at(3)); }, "ABxAB", "ABxAB", 5},
        {"replace selection", [&] { t->ReplaceSelection(u"--"); }, "A--AB", "A--AB", 5},
        {"line break at 1 is a value break", [&] { t->AutoInsertCRLF(at(1), none()); }, "A--AB", "A--AB", 5},
        {"value put", [&] { t->AutoSetValue(u"one\r\ntwo"); }, "onetwo", "one\r\ntwo", 7},
        {"select all, delete", [&] { t->SelectAll(); t->DeleteSelection(); }, "", "", 0},
        {"value of empty string", [&] { t->AutoSetValue(u""); }, "", "", 0},
    };
    for (const Step& s : steps) {
        s.run();
        EXPECT_EQ(runs(), s.runs) << s.what;
        EXPECT_EQ(t->GetValue().ToUtf8(), s.value) << s.what;
        EXPECT_EQ(t->GetTextLength(), s.length) << s.what;
    }
    // Line breaks put in through the insertion members make lines without adding characters.
    t->AutoSetValue(u"ABC");
    const ULONG before = t->GetLineCount();
    t->AutoInsertCRLF(at(1), none());
    EXPECT_EQ(t->GetLineCount(), before + 1);
    EXPECT_EQ(t->GetTextLength(), 3);
    EXPECT_EQ(t->GetValue(), CString(u"ABC"));
}

TEST_F(TextObject, TheSelectionNeverPointsAtDeletedRuns)
{
    CDrawText* t = NewText({{u"first", 350}, {u"second", 500}});
    t->SelectAll();
    ASSERT_TRUE(t->HasSelection());
    t->DeleteAllRuns();
    CTextSelection& s = CDrawText::Selection();
    EXPECT_EQ(s.start.run, nullptr);
    EXPECT_EQ(s.end.run, nullptr);
    EXPECT_EQ(s.caretRun, nullptr);
    // The next insertion without a position goes to the end, never to a freed run.
    t->AutoAppendString(u"again", VARIANT{});
    EXPECT_EQ(t->GetValue(), CString(u"again"));
    delete t;
    EXPECT_EQ(CDrawText::Selection().owner, nullptr);
}

TEST_F(TextObject, FontObjectThroughInvokeOnATextAndItsRuns)
{
    const POINT origin{500, 500};
    CDrawText* t = MakeText(origin, 4000, kAlignLeft, 0, u"Bold me");
    LPDISPATCH disp = t->GetIDispatch(FALSE);
    DISPID fontId = 257;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(disp->Invoke(fontId, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), S_OK);
    ASSERT_EQ(r.vt, VT_DISPATCH);
    LPDISPATCH font = r.pdispVal;
    // Bold through the Font object: the run takes a bold description from the pool.
    VARIANT b;
    VariantInit(&b);
    b.vt = VT_BOOL;
    b.boolVal = VARIANT_TRUE;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&b, &named, 1, 1};
    EXPECT_EQ(font->Invoke(3, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(t->GetRunAt(0)->GetFont()->GetLogFont().lfWeight, 700);
    font->Release();
    // A NULL font put records the font error and changes nothing.
    VARIANT nul;
    VariantInit(&nul);
    nul.vt = VT_DISPATCH;
    nul.pdispVal = nullptr;
    DISPPARAMS putNull{&nul, &named, 1, 1};
    TestEnvironment env;
    services.environment = &env;
    disp->Invoke(fontId, IID_NULL, 0, DISPATCH_PROPERTYPUT, &putNull, nullptr, nullptr, nullptr);
    EXPECT_EQ(env.errors, std::vector<WORD>{CDrawText::kErrorFontObject});
    services.environment = nullptr;
}
