// Paragraph texts against hostile automation clients: runs brought in from a text of another
// document, run objects a client keeps while the text replaces its runs, and a client font
// object that deletes the text while it is being read.
#include "Growth.h"
#include "TextFixture.h"

#include "drawing/CDrawBarcode.h"
#include "printing/QnCodeBinding.h"

#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"

#include <climits>
#include <memory>

using namespace drawing_test;

namespace {

class TextClientRuns : public TextDocTest {
protected:
    // A second document on its own printer, as a client with two labels open has.
    struct OtherDoc {
        std::unique_ptr<QnPrinter> printer;
        CDocPrintServices services;
        std::unique_ptr<CLabelDoc> doc = std::make_unique<CLabelDoc>();
        ~OtherDoc() { Close(); }
        void Close()
        {
            if (doc)
                doc->SetPrintServices(nullptr);
            doc.reset();
        }
    };
    void Open(OtherDoc& o)
    {
        o.printer = MakePrinter(marlo::gfx::kPngPrinterName, 300, 2000, 2000);
        o.services.printer = o.printer.get();
        o.doc->SetPrintServices(&o.services);
    }
};

} // namespace

// A text of another document appended or inserted: the copies of its runs, plain or showing a
// variable of that document, stay usable after that document is closed (they used to keep its
// font pool and variable, and laying the text out afterwards read freed memory).
TEST_F(TextClientRuns, RunsTakenFromAnotherDocumentOutliveIt)
{
    struct Case {
        const char* what;
        bool bound;     // the other text's run shows a variable of its document
        LONG position;  // 0: appended
        bool shownFirst; // the other text's value comes before "mine "
    } cases[] = {
        {"a plain run appended", false, 0, false},
        {"a plain run inserted at 1", false, 1, true},
        {"a run showing a variable, appended", true, 0, false},
        {"a run showing a variable, inserted at 1", true, 1, true},
    };
    for (const Case& c : cases) {
        CDrawText* t = NewText({{u"mine ", 350}});
        std::string expected;
        {
            OtherDoc other;
            Open(other);
            const POINT origin{500, 500};
            auto* u = new CDrawText(other.doc.get(), &origin);
            other.doc->AddObject(u);
            QnFont f(other.doc.get());
            LOGFONTW lf{};
            lf.lfWeight = 700;
            const char16_t* face = u"DejaVu Sans";
            for (int i = 0; face[i]; ++i)
                lf.lfFaceName[i] = WCHAR(face[i]);
            f.SetLogFont(&lf, 500, 0, TRUE);
            CVariableField* slot = nullptr;
            if (c.bound) {
                slot = other.doc->GetVariableManager()->CreateVariable(kVarTypeImport, u"Code", 10, FALSE, -1, FALSE);
                slot->GetVariable()->SetValueText(u"VALUE");
            }
            auto* run = new CDrawString(other.doc.get(), u, &f, c.bound ? CString() : CString(u"theirs"), slot);
            u->AppendRun(run);
            if (c.bound) {
                CString shown;
                slot->GetDisplayText(&shown);
                run->SetValueText(shown);
            }
            u->Recalc();
            const std::string shown = u->GetValue().ToUtf8();
            ASSERT_FALSE(shown.empty()) << c.what;
            expected = c.shownFirst ? shown + "mine " : "mine " + shown;
            if (c.position == 0)
                t->AutoAppendTextObject(u->GetIDispatch(FALSE));
            else
                t->AutoInsertTextObject(u->GetIDispatch(FALSE), I4(c.position));
            for (int i = 0; i < t->GetRunCount(); ++i) {
                CDrawString* mine = t->GetRunAt(i);
                EXPECT_EQ(mine->GetDocument(), &doc) << c.what;
                EXPECT_EQ(mine->GetFont()->GetOwner(), &doc) << c.what;
                EXPECT_EQ(mine->GetSlot(), nullptr) << c.what;
            }
        }
        // The other document is closed: the text lays out, reads, stores and draws as before.
        t->Recalc();
        EXPECT_EQ(t->GetValue().ToUtf8(), expected) << c.what;
        const QByteArray bytes = Store(&doc, [&](CArchive& ar) { t->Serialize(ar); });
        EXPECT_FALSE(bytes.isEmpty());
        POINT offset{0, 0};
        t->Draw(printer.get(), 0, &offset, -1, 0);
        delete t;
    }
}

namespace {

// A client's font object (an OLE font as far as the engine can tell) that deletes the text it
// is handed to as soon as the engine reads it.
struct DeletingFont final : IDispatch {
    CDrawObject** victim;
    explicit DeletingFont(CDrawObject** v) : victim(v) {}
    HRESULT QueryInterface(REFIID, void** p) override
    {
        *p = this;
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT* n) override
    {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* r, EXCEPINFO*, UINT*) override
    {
        if (*victim) {
            CDrawObject* o = *victim;
            *victim = nullptr;
            delete o;
        }
        if (r && id == 2) { // Size: 12 points
            r->vt = VT_CY;
            r->cyVal.int64 = 120000;
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }
};

} // namespace

// The text is gone when the engine comes back from the client: nothing more is done to it
// (the insertion and the Font put used to go on with the deleted text and its Font object).
TEST_F(TextClientRuns, FontObjectThatDeletesTheTextWhileReadLeavesNothingBehind)
{
    struct Case {
        const char* what;
        std::function<void(CDrawText*, LPDISPATCH)> call;
    } cases[] = {
        {"InsertString with the font", [](CDrawText* t, LPDISPATCH f) { t->AutoInsertString(u"x", I4(2), Disp(f)); }},
        {"AppendString with the font", [](CDrawText* t, LPDISPATCH f) { t->AutoAppendString(u"x", Disp(f)); }},
        {"InsertCRLF with the font", [](CDrawText* t, LPDISPATCH f) { t->AutoInsertCRLF(I4(1), Disp(f)); }},
        {"Font put", [](CDrawText* t, LPDISPATCH f) { t->AutoSetFont(f); }},
        {"Font put on a run held by the client", [](CDrawText* t, LPDISPATCH f) {
             LPDISPATCH run = t->GetRunAt(0)->GetIDispatch(TRUE);
             Put(run, 1, Disp(f));
             run->Release();
         }},
        {"Font put on the range object", [](CDrawText* t, LPDISPATCH f) {
             LPDISPATCH range = t->AutoGetSelText();
             VARIANT args[2] = {I4(2), I4(1)};
             DISPPARAMS select{args, nullptr, 2, 0};
             range->Invoke(6, IID_NULL, 0, DISPATCH_METHOD, &select, nullptr, nullptr, nullptr);
             Put(range, 1, Disp(f));
             range->Release();
         }},
    };
    for (const Case& c : cases) {
        CDrawText* t = NewText({{u"abc", 350}});
        const INT_PTR objects = doc.GetObjectList()->GetCount();
        CDrawObject* victim = t;
        DeletingFont font(&victim);
        c.call(t, &font);
        EXPECT_EQ(victim, nullptr) << c.what;
        EXPECT_EQ(doc.GetObjectList()->GetCount(), objects - 1) << c.what;
    }
    // The same for a barcode's human-readable Font put.
    {
        InstallQnCodeLibrary();
        CDrawObject* barcode = new CDrawBarcode(&doc, POINT{1000, 1000});
        doc.AddObject(barcode);
        const INT_PTR objects = doc.GetObjectList()->GetCount();
        DeletingFont font(&barcode);
        Put(barcode->GetIDispatch(FALSE), 271, Disp(&font)); // HRFont
        EXPECT_EQ(barcode, nullptr);
        EXPECT_EQ(doc.GetObjectList()->GetCount(), objects - 1);
    }
    // A font object that leaves the text alone still gives the inserted run its size.
    CDrawText* t = NewText({{u"abc", 350}});
    CDrawObject* none = nullptr;
    DeletingFont font(&none);
    t->AutoAppendString(u"x", Disp(&font));
    ASSERT_EQ(t->GetRunCount(), 2);
    EXPECT_EQ(t->GetRunAt(1)->GetFont()->GetCharHeight(), 423);
    delete t;
}

// A client that keeps a run object (an item of the text's Strings collection) while the text
// replaces or deletes its runs by other ways than Strings.Remove: the held object answers
// nothing from then on (each of these paths used to free the run under the client's reference).
TEST_F(TextClientRuns, RunObjectKeptByAClientAnswersNothingOnceItsRunIsGone)
{
    struct Case {
        const char* what;
        std::function<void(CDrawText*&)> change;
    } cases[] = {
        {"Value put", [](CDrawText*& t) { t->AutoSetValue(u"replaced"); }},
        {"whole text selected and cut", [](CDrawText*& t) { t->SelectAll(); t->DeleteSelection(); }},
        {"runs merged by a font change of the whole text", [](CDrawText*& t) {
             t->SelectAll();
             t->ApplyRunAttribute(0, nullptr, FALSE);
         }},
        {"the text deleted", [](CDrawText*& t) { delete t; t = nullptr; }},
    };
    for (const Case& c : cases) {
        CDrawText* t = NewText({{u"abc", 350}, {u"def", 500}});
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        VARIANT r;
        VariantInit(&r);
        ASSERT_EQ(t->GetIDispatch(FALSE)->Invoke(277, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr),
                  S_OK);
        LPDISPATCH strings = r.pdispVal;
        VARIANT index = I4(2);
        DISPPARAMS one{&index, nullptr, 1, 0};
        VARIANT item;
        VariantInit(&item);
        ASSERT_EQ(strings->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &one, &item, nullptr, nullptr), S_OK);
        LPDISPATCH run = item.pdispVal;
        ASSERT_NE(run, nullptr);
        c.change(t);
        VARIANT data;
        VariantInit(&data);
        const HRESULT hr = run->Invoke(4, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &data, nullptr, nullptr);
        EXPECT_TRUE(FAILED(hr) || data.vt != VT_BSTR || SysStringLen(data.bstrVal) == 0) << c.what;
        VariantClear(&data);
        run->Release();
        strings->Release();
        delete t;
    }
}

// A range that ends with the text's last run and leaves no part of the runs it touches: the
// caret stays where the cut was, so the replacing text goes in there (it used to be dropped
// without a word whenever a run was left before the range).
TEST_F(TextClientRuns, ReplacingARangeOfWholeRunsKeepsTheNewText)
{
    struct Case {
        const char* what;
        LONG from, to;
        const char* value;
        int runs;
    } cases[] = {
        {"a run in the middle", 5, 7, "abc XYghi", 1},
        {"the last two runs", 5, 10, "abc XY", 1},
        {"the whole text", 1, 10, "XY", 1},
    };
    for (const Case& c : cases) {
        CDrawText* t = NewText({{u"abc ", 350}, {u"def", 500}, {u"ghi", 350}});
        VARIANT a = I4(c.from), b = I4(c.to);
        t->Select(a, b);
        ASSERT_TRUE(t->HasSelection()) << c.what;
        t->ReplaceSelection(CString(u"XY"));
        EXPECT_EQ(t->GetValue().ToUtf8(), std::string(c.value)) << c.what;
        EXPECT_EQ(t->GetRunCount(), c.runs) << c.what;
        delete t;
    }
    // The last run alone, replaced through the text's range object as a client does it.
    CDrawText* t = NewText({{u"abc ", 350}, {u"def", 500}});
    LPDISPATCH range = t->AutoGetSelText();
    VARIANT args[2] = {I4(7), I4(5)}; // end, start: the last argument comes first
    DISPPARAMS select{args, nullptr, 2, 0};
    ASSERT_EQ(range->Invoke(6, IID_NULL, 0, DISPATCH_METHOD, &select, nullptr, nullptr, nullptr), S_OK);
    VARIANT value = Str(u"XY");
    EXPECT_EQ(Put(range, 2, value), S_OK);
    VariantClear(&value);
    EXPECT_EQ(t->GetValue().ToUtf8(), "abc XY");
    range->Release();
    delete t;
}

// A fitted text whose stored font has a character height beyond any size the engine gives
// (cell height 2^31 - 1, or an internal leading of -2^31): opening it fits the text to the same
// size as an ordinary one, in about the same processor time (well under eight times as long).
// The fit used to scale from the stored height, never reached it, and searched down to the frame
// in thousands of small steps (hundreds of times as long as an ordinary text).
TEST_F(TextClientRuns, FittedTextWithAnOversizedStoredFontOpensQuickly)
{
    CDrawText* t = NewText({{u"Hello world", 350}});
    t->SetFitToFrame(TRUE);
    t->SetBounds(0, 0, 3000, 1000);
    const QByteArray stored = Store(&doc, [&](CArchive& ar) { t->Serialize(ar); });
    delete t;
    const int face = stored.indexOf("DejaVu Sans");
    ASSERT_GT(face, 0);
    // The font record: the face field (32 bytes), then the cell height and the internal leading.
    struct Case {
        const char* what;
        int offset;
        int value;
    } cases[] = {{"as stored", -1, 0}, {"cell height 2^31 - 1", 32, INT_MAX}, {"leading -2^31", 36, INT_MIN}};
    LONG fitted = 0;
    double ordinary = 0;
    for (const Case& c : cases) {
        QByteArray bytes = stored;
        for (int i = 0; c.offset >= 0 && i < 4; ++i)
            bytes[face + c.offset + i] = char((unsigned(c.value) >> (8 * i)) & 0xFF);
        auto* back = new CDrawText(&doc, FALSE);
        const double cpu = marlo::test::LeastCpuSeconds([&] {
            delete back;
            back = new CDrawText(&doc, FALSE);
            ASSERT_TRUE(Load(&doc, bytes, [&](CArchive& ar) { back->Serialize(ar); })) << c.what;
        });
        if (c.offset < 0)
            ordinary = cpu;
        EXPECT_LT(cpu, 8 * std::max(ordinary, 1e-3)) << c.what;
        const LONG cell = back->GetRunAt(0)->GetFont()->GetCellHeight();
        if (!fitted)
            fitted = cell;
        EXPECT_EQ(cell, fitted) << c.what;
        EXPECT_LE(back->GetWidestLine(), 3000) << c.what;
        EXPECT_LE(back->GetTextHeight(), 1000) << c.what;
        delete back;
    }
}

// A face name longer than a LOGFONT holds keeps its first 31 units, but never the first half of
// a character beyond the basic plane (a lone surrogate would name no face and be stored as '?').
TEST_F(TextClientRuns, LongFaceNamesAreCutBetweenCharacters)
{
    const CString a30(QString(30, u'A'));
    const CString emoji = CString(u"\U0001F600");
    struct Case {
        const char* what;
        CString face;
        CString kept;
    } cases[] = {
        {"a pair across the limit", a30 + emoji + u"B", a30},
        {"a pair just inside", CString(QString(29, u'A')) + emoji + u"B", CString(QString(29, u'A')) + emoji},
        {"40 plain characters", CString(QString(40, u'C')), CString(QString(31, u'C'))},
    };
    for (const Case& c : cases) {
        QnFont font(&doc);
        font.SetFaceName(c.face);
        EXPECT_EQ(font.GetFaceName(), c.kept) << c.what;
        // The same through a text's Font object, as a client names the face.
        CDrawText* t = NewText({{u"abc", 350}});
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        VARIANT r;
        VariantInit(&r);
        ASSERT_EQ(t->GetIDispatch(FALSE)->Invoke(257, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), S_OK);
        LPDISPATCH fontObject = r.pdispVal;
        VARIANT name = Str(c.face.GetString());
        EXPECT_EQ(Put(fontObject, 0, name), S_OK);
        VariantClear(&name);
        VARIANT back;
        VariantInit(&back);
        ASSERT_EQ(fontObject->Invoke(0, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &back, nullptr, nullptr), S_OK);
        EXPECT_EQ(CString(back.bstrVal), c.kept) << c.what;
        VariantClear(&back);
        fontObject->Release();
        delete t;
    }
}

// Replacing the characters next to a typed line break ("ab", break, "cd"): the new text takes
// the place of the characters, on their side of the break. The caret left by the deletion
// stood after the break whenever the remaining parts were joined or began with the break, so
// the text went onto the next line.
TEST_F(TextClientRuns, ReplacingNextToALineBreakStaysOnItsSide)
{
    struct Case {
        LONG from, to;
        const char* value; // line breaks shown as |
    } cases[] = {
        {2, 2, "aZ|cd"}, {1, 2, "Z|cd"}, {1, 1, "Zb|cd"}, {3, 3, "abZcd"}, {4, 4, "ab|Zd"}, {2, 4, "aZd"},
    };
    for (const Case& c : cases) {
        CDrawText* t = NewText({{u"ab", 350}});
        t->GetRunAt(0)->AutoSetData(u"ab\\ncd");
        ASSERT_EQ(t->GetTextLength(), 5);
        VARIANT a = I4(c.from), b = I4(c.to);
        t->Select(a, b);
        t->ReplaceSelection(CString(u"Z"));
        QString value = t->GetValue().qstr();
        value.replace(u"\r\n"_qs, u"|"_qs);
        EXPECT_EQ(value.toStdString(), c.value) << c.from << ".." << c.to;
        // Typing goes on where the replacement ended.
        t->AutoInsertString(u"+", VARIANT{}, VARIANT{});
        value = t->GetValue().qstr();
        value.replace(u"\r\n"_qs, u"|"_qs);
        EXPECT_EQ(value.toStdString(), std::string(c.value).replace(std::string(c.value).find('Z'), 1, "Z+"))
            << c.from << ".." << c.to;
        delete t;
    }
}
