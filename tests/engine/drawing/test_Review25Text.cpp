// Paragraph texts against hostile automation clients: runs brought in from a text of another
// document, run objects a client keeps while the text replaces its runs, and a client font
// object that deletes the text while it is being read.
#include "TextFixture.h"

#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/CVariableObject.h"

#include <memory>

using namespace drawing_test;

namespace {

class ReviewText : public TextDocTest {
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

VARIANT Disp(LPDISPATCH d)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = d;
    return v;
}

} // namespace

// A text of another document appended or inserted: the copies of its runs, plain or showing a
// variable of that document, stay usable after that document is closed (they used to keep its
// font pool and variable, and laying the text out afterwards read freed memory).
TEST_F(ReviewText, RunsTakenFromAnotherDocumentOutliveIt)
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
