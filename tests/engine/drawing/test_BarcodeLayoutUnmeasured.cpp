// What a barcode keeps of its layout while no printer can measure it: changes made then
// (a new value, a turn) must not leave text of other data, or a font other than its own, behind.
#include "DrawingFixture.h"
#include "engine/printing/PrintingFixture.h"

#include "document/PrintServices.h"
#include "drawing/CDrawBarcode.h"
#include "drawing/CDrawString.h"
#include "drawing/CDrawText.h"
#include "drawing/QnBarcode.h"
#include "drawing/QnFont.h"
#include "printing/QnCodeBinding.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

using namespace drawing_test;

namespace {

class BarcodeLayoutUnmeasured : public PrintingTest {
protected:
    void SetUp() override
    {
        PrintingTest::SetUp();
        InstallQnCodeLibrary();
        printer = MakePrinter(marlo::gfx::kPngPrinterName, 300, 600, 600);
        services.printer = printer.get();
        services.environment = &env;
        doc.SetPrintServices(&services);
    }
    void TearDown() override
    {
        doc.GetObjectList()->DeleteAll();
        doc.SetPrintServices(nullptr);
    }
    // A Code 128 with its text drawn by the engine below the bars.
    CDrawBarcode* Make(const char16_t* data)
    {
        auto* b = new CDrawBarcode(&doc, POINT{3000, 3000});
        doc.AddObject(b);
        QnCodeBlock block{};
        block.wSymbology = 60;
        b->ChangeDescription([&](QnBarcode& d) {
            d.SetSymbology(block);
            d.SetHumanReadable(1);
            d.SetHRDevice(FALSE);
        });
        b->SetData(CString(data));
        b->Recalc();
        return b;
    }
    static CString LinesText(CDrawBarcode* b)
    {
        CString all;
        for (CDrawString* run : b->GetHumanLines())
            all += run->GetText();
        return all;
    }
    std::unique_ptr<QnPrinter> printer;
    CDocPrintServices services;
    TestEnvironment env;
    CLabelDoc doc;
};

} // namespace

// A value put while no printer is there cannot be measured; the lines of text under the bars must
// not go on showing the value before it, neither then nor once a printer draws the barcode.
TEST_F(BarcodeLayoutUnmeasured, ValuePutWithoutAPrinterLeavesNoTextOfTheValueBefore)
{
    CDrawBarcode* b = Make(u"OLD 111");
    ASSERT_EQ(LinesText(b), CString(u"OLD 111"));
    doc.SetPrintServices(nullptr);
    b->AutoSetValue(u"NEW 222");
    EXPECT_NE(LinesText(b), CString(u"OLD 111"));
    // A printer is there again: what it draws is the new value's layout.
    doc.SetPrintServices(&services);
    const std::u16string out = (dir.filePath("v") + ".png").toStdU16String();
    DOCINFO info;
    info.lpszDocName = u"v";
    info.lpszOutput = out.c_str();
    ASSERT_EQ(printer->StartDoc(&info), 1);
    ASSERT_EQ(printer->StartPage(), 1);
    const POINT zero{0, 0};
    b->Draw(printer.get(), 1, &zero, 1, 0);
    printer->EndPage();
    printer->EndDoc();
    EXPECT_EQ(LinesText(b), CString(u"NEW 222"));
}

// A turn without a printer keeps the barcode's own human-readable font: it is written with the
// label, not dropped (a null font in the file) or replaced by the document's default.
TEST_F(BarcodeLayoutUnmeasured, TurnKeepsTheBarcodesOwnTextFont)
{
    for (const bool withPrinter : {true, false}) {
        SCOPED_TRACE(withPrinter ? "printer" : "no printer");
        CDrawBarcode* b = Make(u"Hello 123");
        CDrawBarcode* other = Make(u"Other");
        ASSERT_NE(b->GetHRFont(), nullptr);
        // The other barcode's font changes, and with it the document's default: b's font is its own.
        const LONG weight = b->GetHRFont()->GetLogFont().lfWeight;
        const LONG otherWeight = weight == 700 ? 400 : 700;
        LOGFONTW lf;
        BYTE first = 1;
        other->GetCommonFont(&lf, &first);
        lf.lfWeight = otherWeight;
        other->SetCommonFont(&lf, TRUE);
        ASSERT_EQ(doc.GetDefaultHRFont()->GetLogFont().lfWeight, otherWeight);
        ASSERT_EQ(b->GetHRFont()->GetLogFont().lfWeight, weight);
        if (!withPrinter)
            doc.SetPrintServices(nullptr);
        b->Rotate(900, FALSE, nullptr);
        ASSERT_NE(b->GetHRFont(), nullptr);
        EXPECT_EQ(b->GetHRFont()->GetLogFont().lfWeight, weight);
        doc.SetPrintServices(&services);
        doc.GetObjectList()->DeleteAll();
    }
}

// A stored gap between the bars and their text outside what the gap's setter takes (below 0, or
// far beyond the bars' height) is kept in the file but must not lay the text over the bars or
// push the box out of the range a label file can hold: the label saved again opens again.
TEST_F(BarcodeLayoutUnmeasured, StoredTextGapOutsideItsRangeKeepsTextOffTheBarsAndTheLabelOpenable)
{
    CDrawBarcode* b = Make(u"Hello 123");
    const QByteArray bytes = Store(&doc, [&](CArchive& ar) { doc.GetObjectList()->Serialize(ar); });
    const QByteArray desc = Store(&doc, [&](CArchive& ar) { b->GetDescription()->Serialize(ar); });
    const qsizetype at = bytes.indexOf(desc);
    ASSERT_GE(at, 0);
    // After the reference count, the 74-byte record and width, height, narrow bar and module Y.
    const qsizetype gapAt = at + 2 + 74 + 16;
    doc.GetObjectList()->DeleteAll();
    for (const int gap : {-600, -2000000000, 90000000, 2000000000}) {
        SCOPED_TRACE(gap);
        QByteArray patched = bytes;
        for (int i = 0; i < 4; ++i)
            patched[gapAt + i] = char((unsigned(gap) >> (8 * i)) & 0xFF);
        CLabelDoc other;
        other.SetPrintServices(&services);
        ASSERT_TRUE(other.LoadObjectsFromBytes(patched));
        CDrawBarcode* lb = nullptr;
        other.GetObjectList()->ForEach([&](CDrawObject* o) {
            if (auto* x = dynamic_cast<CDrawBarcode*>(o))
                lb = x;
            return false;
        });
        ASSERT_NE(lb, nullptr);
        // Kept, but for the rounding of its trip through the printer's dots.
        EXPECT_NEAR(double(lb->GetDescription()->GetHRGap()), double(gap), 8.0);
        ASSERT_FALSE(lb->GetHumanLines().empty());
        // The text starts below the bars, and the box is where a file can hold it.
        EXPECT_GE(lb->GetHumanLines()[0]->GetLineRect(0).top, lb->GetSymbolRect().bottom);
        const QByteArray again = Store(&other, [&](CArchive& ar) { other.GetObjectList()->Serialize(ar); });
        CLabelDoc reopened;
        reopened.SetPrintServices(&services);
        EXPECT_TRUE(reopened.LoadObjectsFromBytes(again));
        reopened.GetObjectList()->DeleteAll();
        reopened.SetPrintServices(nullptr);
        other.GetObjectList()->DeleteAll();
        other.SetPrintServices(nullptr);
    }
}

namespace {

// Dark pixels of an object drawn alone on a page of the PNG printer.
int DarkPixelsDrawn(QnPrinter* printer, CDrawObject* o, LONG pass, const QString& base)
{
    const std::u16string out = (base + ".png").toStdU16String();
    DOCINFO info;
    info.lpszDocName = u"p";
    info.lpszOutput = out.c_str();
    EXPECT_EQ(printer->StartDoc(&info), 1);
    EXPECT_EQ(printer->StartPage(), 1);
    const POINT zero{0, 0};
    o->Draw(printer, 1, &zero, pass, 0);
    printer->EndPage();
    printer->EndDoc();
    QImage img;
    EXPECT_TRUE(img.load(base + "-0001.png"));
    int dark = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            dark += qGray(img.pixel(x, y)) < 128;
    return dark;
}

} // namespace

// A paragraph and a free text barcode read while no printer is there, drawn once one is: they
// show what they showed before the save.
TEST_F(BarcodeLayoutUnmeasured, ObjectsReadWithoutAPrinterAreDrawnOnceOneIsThere)
{
    const POINT at{1000, 1000};
    auto* text = new CDrawText(&doc, &at);
    doc.AddObject(text);
    text->SetSingleText(CString(u"Paragraph 42"));
    text->Recalc();
    CDrawBarcode* b = Make(u"FREE 7");
    b->ChangeDescription([](QnBarcode& d) { d.SetHumanReadable(3); });
    b->Recalc();
    ASSERT_NE(b->GetFreeText(), nullptr);
    const int textDark = DarkPixelsDrawn(printer.get(), text, -1, dir.filePath("t0"));
    const int barcodeDark = DarkPixelsDrawn(printer.get(), b, 1, dir.filePath("b0"));
    ASSERT_GT(textDark, 0);
    const QByteArray bytes = Store(&doc, [&](CArchive& ar) { doc.GetObjectList()->Serialize(ar); });

    CLabelDoc other;
    ASSERT_TRUE(other.LoadObjectsFromBytes(bytes));
    CDrawText* lt = nullptr;
    CDrawBarcode* lb = nullptr;
    other.GetObjectList()->ForEach([&](CDrawObject* o) {
        if (auto* x = dynamic_cast<CDrawBarcode*>(o))
            lb = x;
        else if (auto* t = dynamic_cast<CDrawText*>(o); t && !t->HasOwnerBarcode())
            lt = t;
        return false;
    });
    ASSERT_NE(lt, nullptr);
    ASSERT_NE(lb, nullptr);
    other.SetPrintServices(&services);
    EXPECT_EQ(DarkPixelsDrawn(printer.get(), lt, -1, dir.filePath("t1")), textDark);
    EXPECT_EQ(DarkPixelsDrawn(printer.get(), lb, 1, dir.filePath("b1")), barcodeDark);
    other.GetObjectList()->DeleteAll();
    other.SetPrintServices(nullptr);
}

// A client's origin far outside what a label file holds (1 km either way) is refused: the label
// saved afterwards opens again and the barcode is where it was.
TEST_F(BarcodeLayoutUnmeasured, OriginOutsideWhatAFileHoldsIsRefused)
{
    for (const long v : {150000000L, -150000000L, 2147483647L, -2147483647L - 1}) {
        SCOPED_TRACE(v);
        CDrawBarcode* b = Make(u"Far 1");
        const CRect before = b->GetObjectRect();
        b->AutoSetLeft(v);
        b->AutoSetTop(v);
        EXPECT_EQ(b->GetObjectRect(), before);
        const QByteArray bytes = Store(&doc, [&](CArchive& ar) { doc.GetObjectList()->Serialize(ar); });
        CLabelDoc other;
        EXPECT_TRUE(other.LoadObjectsFromBytes(bytes));
        other.GetObjectList()->DeleteAll();
        doc.GetObjectList()->DeleteAll();
    }
}
