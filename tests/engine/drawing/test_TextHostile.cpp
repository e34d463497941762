// Paragraph texts against hostile input: the archive form read back byte for byte and across
// truncation, archives whose run list names one run twice or that bring a barcode of their
// own, text-form keys with extreme values, and editing calls with positions far outside the
// text.
#include "TextFixture.h"

#include "drawing/CDrawBarcode.h"
#include "drawing/QnBarcode.h"
#include "printing/QnCodeBinding.h"

#include <QtCore/QFile>

using namespace drawing_test;

namespace {

class TextHostile : public TextDocTest {
protected:
    // A label text of two runs in two fonts.
    CDrawText* MakeText() { return NewText({{u"first ", 350}, {u"second", 500}}); }
};

} // namespace

TEST_F(TextHostile, ArchiveFormRoundTripsAndHonoursItsVersionGates)
{
    CDrawText* t = MakeText();
    t->SetAlignment(kAlignJustified);
    t->SetLineSpacing(150);
    t->SetWordWrap(TRUE);
    t->SetFitToFrame(TRUE);
    t->SetWordHyphenation(FALSE);
    const QByteArray bytes = Store(&doc, [&](CArchive& ar) { t->Serialize(ar); });

    CDrawText back;
    ASSERT_TRUE(Load(&doc, bytes, [&](CArchive& ar) { back.Serialize(ar); }));
    EXPECT_EQ(back.GetRunCount(), 2);
    EXPECT_EQ(back.GetValue(), CString(u"first second"));
    EXPECT_EQ(back.GetAlignment(), kAlignJustified);
    EXPECT_EQ(back.GetLineSpacing(), 150);
    EXPECT_TRUE(back.IsFitToFrame());
    EXPECT_FALSE(back.IsHyphenation());
    for (int i = 0; i < back.GetRunCount(); ++i)
        EXPECT_EQ(back.GetRunAt(i)->GetParent(), &back);

    // Truncated anywhere, the reader throws and leaves nothing behind.
    for (int cut = 0; cut < bytes.size(); cut += 3) {
        CDrawText part;
        EXPECT_FALSE(Load(&doc, bytes.left(cut), [&](CArchive& ar) { part.Serialize(ar); })) << cut;
    }
    delete t;
}

TEST_F(TextHostile, ArchiveNamingOneRunTwiceIsRefused)
{
    CDrawText* t = MakeText();
    // The run list written with its first run twice: the second is a back reference.
    CDrawString* first = t->GetRunAt(0);
    t->GetRuns()->AddTail(first);
    const QByteArray bytes = Store(&doc, [&](CArchive& ar) { t->Serialize(ar); });
    t->GetRuns()->RemoveTail();
    {
        CDrawText back;
        EXPECT_FALSE(Load(&doc, bytes, [&](CArchive& ar) { back.Serialize(ar); }));
    }
    // Two texts in one archive, the second naming a run of the first.
    CDrawText* u = MakeText();
    u->GetRuns()->AddTail(first);
    const QByteArray pair = Store(&doc, [&](CArchive& ar) {
        t->Serialize(ar);
        u->Serialize(ar);
    });
    u->GetRuns()->RemoveTail();
    {
        CDrawText a, b;
        EXPECT_FALSE(Load(&doc, pair, [&](CArchive& ar) {
            a.Serialize(ar);
            b.Serialize(ar);
        }));
    }
    delete u;
    delete t;
}

TEST_F(TextHostile, ReversedRangeNeverDuplicatesText)
{
    CDrawText* t = NewText({{u"ABCDEFG", 350}});
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = b.vt = VT_I4;
    // Start after end, and positions far outside the text.
    for (auto [from, to] : {std::pair<LONG, LONG>{5, 2}, {7, 1}, {-5, 3}, {INT_MAX, 2}, {2, INT_MAX}, {2, -1}}) {
        CDrawText::ClearSelection();
        a.lVal = from;
        b.lVal = to;
        t->Select(a, b);
        t->DeleteSelection();
        t->ReplaceSelection(CString());
        EXPECT_EQ(t->GetValue(), CString(u"ABCDEFG")) << from << " " << to;
    }
    // A forward range still works: characters 2 to 4.
    a.lVal = 2;
    b.lVal = 4;
    t->Select(a, b);
    EXPECT_TRUE(t->DeleteSelection());
    EXPECT_EQ(t->GetValue(), CString(u"AEFG"));
    // Insertions at hostile positions go somewhere inside the text, never outside it.
    for (LONG p : {0L, -1L, long(INT_MIN), long(INT_MAX), 99L}) {
        VARIANT pos;
        VariantInit(&pos);
        pos.vt = VT_I4;
        pos.lVal = p;
        t->AutoInsertString(u"x", pos, VARIANT{});
    }
    EXPECT_EQ(t->GetValue().GetLength(), 9);
    // Deleting everything leaves a text that still takes an append.
    t->SelectAll();
    EXPECT_TRUE(t->DeleteSelection());
    EXPECT_TRUE(t->GetValue().IsEmpty());
    t->AutoAppendString(u"end", VARIANT{});
    EXPECT_EQ(t->GetValue(), CString(u"end"));
}

TEST_F(TextHostile, TextFormWithExtremeValuesStaysBounded)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("label.txt");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Object   1]\nAlignment=8\nLineHeight=-2147483648\nLineWidth=-2147483648\n"
            "FrameWidth=2147483647\nFrameHeight=2147483647\n"
            "[Text1.1]\nFont=F\nText1=Hello world again\n"
            "[Object   2]\nLineHeight=99999999999\nLineHeight%=-5\n"
            "[Text2.1]\nFont=F\nText1=Hi\n[F]\nFaceName=DejaVu Sans\nHeight=300\n");
    f.close();
    const std::u16string file = path.toStdU16String();
    CDrawText one(&doc, FALSE);
    one.ReadWrite(&doc, file.c_str(), u"Object   1", TRUE);
    EXPECT_GE(one.GetLineSpacing(), 10);
    EXPECT_LE(one.GetLineSpacing(), 400);
    EXPECT_EQ(one.GetAlignment(), kAlignJustified);
    CDrawText two(&doc, FALSE);
    two.ReadWrite(&doc, file.c_str(), u"Object   2", TRUE);
    EXPECT_GE(two.GetLineSpacing(), 10);
    EXPECT_LE(two.GetLineSpacing(), 400);
    // A section name shorter than its prefix reads runs of no number without harm.
    CDrawText three(&doc, FALSE);
    three.ReadWrite(&doc, file.c_str(), u"Obj", TRUE);
}

TEST_F(TextHostile, FontObjectTakesHostileValuesAndOutlivesItsText)
{
    CDrawText* t = MakeText();
    LPDISPATCH disp = t->GetIDispatch(FALSE);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(disp->Invoke(257, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), S_OK);
    LPDISPATCH font = r.pdispVal;
    VARIANT huge;
    VariantInit(&huge);
    huge.vt = VT_CY;
    huge.cyVal.int64 = LLONG_MAX;
    for (auto [id, v] : std::vector<std::pair<DISPID, VARIANT>>{
             {13, I4(INT_MIN)}, {13, I4(INT_MAX)}, {13, I4(0)}, {15, I4(INT_MIN)}, {15, I4(INT_MAX)},
             {2, huge}, {7, I4(-32768)}, {14, I4(INT_MAX)}, {14, I4(-1)}, {8, I4(300)}}) {
        Put(font, id, v);
        for (int i = 0; i < t->GetRunCount(); ++i) {
            QnFont* f = t->GetRunAt(i)->GetFont();
            ASSERT_NE(f, nullptr);
            EXPECT_GT(f->GetCellHeight(), 0) << id;
        }
    }
    // Wrong types and missing arguments are refused, not read.
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"not a number");
    EXPECT_NE(Put(font, 13, text), S_OK);
    VariantClear(&text);
    EXPECT_NE(font->Invoke(13, IID_NULL, 0, DISPATCH_PROPERTYPUT, &none, nullptr, nullptr, nullptr), S_OK);
    // A client that keeps the Font object after the text is gone reaches nothing.
    delete t;
    VARIANT bold;
    VariantInit(&bold);
    bold.vt = VT_BOOL;
    bold.boolVal = VARIANT_TRUE;
    Put(font, 3, bold);
    font->Release();
}

TEST_F(TextHostile, PooledFontsAreAllReleasedWithTheirTexts)
{
    {
        CDrawText* t = MakeText();
        CDrawText* u = MakeText();
        u->CopyFrom(t);
        u->AutoSetValue(u"replaced");
        t->AutoInsertTextObject(u->GetIDispatch(FALSE), I4(3));
        t->SelectAll();
        t->ApplyRunAttribute(0, nullptr, FALSE);
        const QByteArray bytes = Store(&doc, [&](CArchive& ar) { t->Serialize(ar); });
        auto* back = new CDrawText(&doc, FALSE);
        ASSERT_TRUE(Load(&doc, bytes, [&](CArchive& ar) { back->Serialize(ar); }));
        back->SelectAll();
        back->DeleteSelection();
        delete back;
        delete u;
        delete t;
    }
    for (QnFont* f : doc.GetFontPool().GetShared())
        ADD_FAILURE() << "font still shared " << f->GetRefCount() << " times";
}

TEST_F(TextHostile, InsertingWithAnObjectThatIsNoFontKeepsTheTextsFont)
{
    CDrawText* t = MakeText();
    const QnFont before = *t->GetRunAt(1)->GetFont();
    VARIANT notFont;
    VariantInit(&notFont);
    notFont.vt = VT_DISPATCH;
    notFont.pdispVal = t->GetIDispatch(FALSE);
    t->AutoAppendString(u"!", notFont);
    CDrawString* last = t->GetRunAt(t->GetRunCount() - 1);
    EXPECT_TRUE(last->GetText().Find(u"!") >= 0);
    EXPECT_EQ(last->GetFont()->GetFaceName(), before.GetFaceName());
    EXPECT_EQ(last->GetFont()->GetCellHeight(), before.GetCellHeight());
    delete t;
}

TEST_F(TextHostile, OwnerBarcodeOfAnArchiveIsOwnedOrRefused)
{
    InstallQnCodeLibrary();
    // A barcode whose free text is a paragraph of its own.
    auto* barcode = new CDrawBarcode(&doc, POINT{1000, 1000});
    doc.AddObject(barcode);
    barcode->SetData(u"12345");
    barcode->ChangeDescription([](QnBarcode& d) { d.SetHumanReadable(3); });
    barcode->Recalc();
    CDrawText* freeText = barcode->GetFreeText();
    ASSERT_NE(freeText, nullptr);
    CDrawText* t = MakeText();
    const INT_PTR objects = doc.GetObjectList()->GetCount();
    struct Case {
        const char* what;
        CDrawBarcode* owner;
        size_t freed;
    } cases[] = {
        // The barcode named by a text is written whole: a barcode that is not this text's, and
        // one that brings its own free text along (with its run).
        {"a barcode without free text", new CDrawBarcode(&doc, POINT{2000, 2000}), 1},
        {"a barcode with a free text of its own", barcode, 3},
    };
    for (const Case& c : cases) {
        t->SetOwnerBarcode(c.owner);
        const QByteArray bytes = Store(&doc, [&](CArchive& ar) { t->Serialize(ar); });
        t->SetOwnerBarcode(nullptr);
        auto* back = new CDrawText(&doc, FALSE);
        // What goes with a refused barcode (its free text and that text's runs) leaves the
        // archive's map with it.
        bool read = false;
        const size_t freed = LoadNotingFrees(&doc, bytes, [&](CArchive& ar, const CFreedObjects&) {
            back->Serialize(ar);
            read = true;
        });
        ASSERT_TRUE(read) << c.what;
        EXPECT_GE(freed, c.freed) << c.what;
        EXPECT_FALSE(back->HasOwnerBarcode()) << c.what;
        EXPECT_EQ(back->GetValue(), CString(u"first second")) << c.what;
        EXPECT_EQ(doc.GetObjectList()->GetCount(), objects) << c.what;
        delete back;
    }
    delete cases[0].owner;
    EXPECT_EQ(barcode->GetFreeText(), freeText);
    delete t;
}
