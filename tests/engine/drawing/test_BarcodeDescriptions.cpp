// Barcode descriptions and objects against hostile stored files and symbol data: what a
// stored description says must survive an open and a save, and a description whose symbology the
// encoder does not know must never be drawn or measured as another barcode's symbology.
#include "DrawingFixture.h"
#include "engine/printing/PrintingFixture.h"

#include "components/barcode/QnCode.h"
#include "drawing/CDrawBarcode.h"
#include "drawing/QnBarcode.h"
#include "drawing/QnFont.h"
#include "printing/QnCodeBinding.h"

#include <QtCore/QFile>

#include <cstring>

using namespace drawing_test;

namespace {

class BarcodeDescriptions : public PrintingTest {
protected:
    void Bind(SHORT dpi)
    {
        InstallQnCodeLibrary();
        printer = MakePrinter(marlo::gfx::kPngPrinterName, dpi, 600, 600);
        services.printer = printer.get();
        services.environment = &env;
        doc.SetPrintServices(&services);
    }
    CDrawBarcode* Make(int code, const char16_t* data)
    {
        auto* b = new CDrawBarcode(&doc, POINT{3000, 3000});
        doc.AddObject(b);
        QnCodeBlock block{};
        block.wSymbology = WORD(code);
        b->ChangeDescription([&](QnBarcode& d) { d.SetSymbology(block); });
        b->SetData(CString(data));
        b->Recalc();
        return b;
    }
    void TearDown() override { doc.SetPrintServices(nullptr); }
    std::unique_ptr<QnPrinter> printer;
    CDocPrintServices services;
    TestEnvironment env;
    CLabelDoc doc;
};

// A description's archive form (file version 704) with a symbology code and one varied field.
QByteArray StoredDescription(int code, int alignment, int check, int shape)
{
    Bytes b;
    b.w(1);
    QByteArray r(74, '\0');
    auto put16 = [&](int at, int v) {
        r[at] = char(v & 0xFF);
        r[at + 1] = char((v >> 8) & 0xFF);
    };
    r[0x00] = char(code);
    r[0x01] = 0;
    put16(0x02, 150);
    put16(0x04, 150);
    put16(0x06, 3);
    put16(0x08, 3);
    r[0x0A] = 30;
    r[0x12] = char(check);
    r[0x14] = 5;
    r[0x16] = char(alignment);
    // The encoder's name of the symbology, as a save writes it.
    const char* face = code == 51 ? "Code 39" : code == 60 ? "Code 128" : code == 123 ? "QR Code" : "";
    std::memcpy(r.data() + 0x20, face, std::strlen(face));
    put16(0x42, shape);
    b.b.append(r);
    // Width, height, narrow bar, module Y and gap in 0.01 mm: whole dots at 254 dpi.
    b.d(1500).d(1500).d(30).d(30).d(0);
    b.d(0);
    b.d(0).d(0xFFFFFF);
    b.w(2);
    b.by(0xFF).w(0xFFFE).by(0);     // the empty mask in the archive's Unicode string form
    b.d(0);
    return b.b;
}

} // namespace

// A stored description whose symbology the encoder does not know keeps its code through an open
// and a save, whatever symbology the encoder was asked about before; it is neither measured nor
// drawn as that other symbology.
TEST_F(BarcodeDescriptions, UnknownSymbologyKeepsItsCodeAfterAnotherWasSelected)
{
    Bind(300);
    doc.SetFileVersion(704);
    for (int code : {90, 96, 127, 130, 200}) {
        SCOPED_TRACE(code);
        // Another barcode is laid out first: the encoder last saw a QR Code.
        CDrawBarcode* qr = Make(123, u"QR first");
        const QByteArray stored = StoredDescription(code, 1, 0, 0);
        QnBarcode d(&doc);
        ASSERT_TRUE(Load(&doc, stored, [&](CArchive& ar) { d.Serialize(ar); }));
        doc.GetBarcodePool().TakeLoaded(&d);
        EXPECT_EQ(d.GetSymbology(), code);
        EXPECT_EQ(Store(&doc, [&](CArchive& ar) { d.Serialize(ar); }).toHex().toStdString(), stored.toHex().toStdString());
        delete qr;
    }
}

// A description opened and saved without a change writes back the bytes it was read from, also
// for values this printer has no use for (a circular shape, an alignment byte the automation
// members would refuse, a check byte above 3): a label made for another printer keeps them.
TEST_F(BarcodeDescriptions, StoredDescriptionRoundTripsThroughAPrinterByteExact)
{
    Bind(254);
    doc.SetFileVersion(704);
    struct Case {
        int code, alignment, check, shape;
    } cases[] = {
        {60, 1, 0, 0},      // nothing unusual
        {123, 1, 2, 0},
        {60, 3, 0, 0},      // alignment outside 0..2
        {51, 1, 5, 0},      // check byte above 3
        {60, 1, 0, 1},      // a circular shape
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " align " << c.alignment << " check " << c.check << " shape " << c.shape);
        const QByteArray stored = StoredDescription(c.code, c.alignment, c.check, c.shape);
        QnBarcode d(&doc);
        ASSERT_TRUE(Load(&doc, stored, [&](CArchive& ar) { d.Serialize(ar); }));
        doc.GetBarcodePool().TakeLoaded(&d);
        const QByteArray again = Store(&doc, [&](CArchive& ar) { d.Serialize(ar); });
        EXPECT_EQ(again.toHex().toStdString(), stored.toHex().toStdString());
    }
}

// A barcode whose symbology no client set, saved on a printer without printer barcodes, is
// stored as resolved there, as it always was: the engine's symbol (device byte 0) and its line
// of text written by the engine (5). The defaults of a new barcode are no design for a printer.
TEST_F(BarcodeDescriptions, ABarcodeNobodyChoseASymbologyForIsStoredAsResolved)
{
    Bind(300);
    doc.SetFileVersion(704);
    auto* untouched = new CDrawBarcode(&doc, POINT{3000, 3000});
    doc.AddObject(untouched);
    untouched->SetData(CString(u"12345"));
    untouched->Recalc();
    ASSERT_NE(untouched->GetDescription(), nullptr);
    const QByteArray stored = Store(&doc, [&](CArchive& ar) { untouched->GetDescription()->Serialize(ar); });
    ASSERT_GT(stored.size(), 2 + 0x14);
    // After the reference count: the symbology, the device byte, ..., the line-of-text byte.
    EXPECT_EQ(int(BYTE(stored[2])), 51);
    EXPECT_EQ(int(stored[2 + 0x01]), 0);
    EXPECT_EQ(int(stored[2 + 0x14]), 5);
}

// A stored circular shape that this printer cannot make stays in the description, and the symbol
// is laid out as the straight one: the guard bars still reach into the text below them.
TEST_F(BarcodeDescriptions, StoredShapeThePrinterCannotMakeIsLaidOutStraight)
{
    Bind(300);
    doc.SetFileVersion(704);
    LONG straightHeight = -1;
    for (int shape : {0, 1}) {
        SCOPED_TRACE(shape);
        QnBarcode stored(&doc);
        ASSERT_TRUE(Load(&doc, StoredDescription(56, 1, 0, shape), [&](CArchive& ar) { stored.Serialize(ar); }));
        doc.GetBarcodePool().TakeLoaded(&stored);
        CDrawBarcode* b = Make(56, u"590123412345");
        b->ChangeDescription([&](QnBarcode& d) { d = stored; });
        const QnBarcode& d = *b->GetDescription();
        EXPECT_EQ(d.GetShape(), shape);
        ASSERT_NE(b->GetHRFont(), nullptr);
        EXPECT_EQ(d.GetDescenderExtension(), b->GetHRFont()->GetMeasuredHeight() / 2);
        if (straightHeight < 0)
            straightHeight = b->GetSymbolRect().Height();
        EXPECT_EQ(b->GetSymbolRect().Height(), straightHeight);
        delete b;
    }
}

// A barcode whose symbology the encoder refuses shows nothing of the barcode laid out before it:
// no lines of text, no free text paragraph, no check characters, and a box of its own sizes.
TEST_F(BarcodeDescriptions, RefusedSymbologyShowsNothingOfTheBarcodeLaidOutBefore)
{
    Bind(300);
    struct Before {
        int code;
        BYTE check;
    } before[] = {
        {123, 0},   // a QR Code
        {51, 1},    // a Code 39 with its check character
    };
    for (const Before& p : before)
    for (int code : {90, 96, 127, 130, 200})
    for (BYTE mode : {BYTE(1), BYTE(3)}) {
        SCOPED_TRACE(testing::Message() << "after " << p.code << ": code " << code << " mode " << int(mode));
        CDrawBarcode* last = Make(p.code, u"ABC123");
        last->ChangeDescription([&](QnBarcode& d) { d.SetCheck(p.check); });
        if (p.check) {
            ASSERT_FALSE(last->AutoGetCheckValue().IsEmpty());
        }
        CDrawBarcode* b = Make(code, u"ABC123");
        b->ChangeDescription([&](QnBarcode& d) {
            d.SetHumanReadable(mode);
            d.SetHRDevice(FALSE);
        });
        // The printer and the encoder last took the other barcode's description.
        last->Recalc();
        b->Recalc();
        const QnBarcode& d = *b->GetDescription();
        EXPECT_EQ(d.GetSymbology(), code);
        EXPECT_TRUE(b->GetHumanLines().empty());
        EXPECT_EQ(b->GetFreeText(), nullptr);
        EXPECT_EQ(b->GetSymbolRect().left, 0);
        EXPECT_EQ(b->GetSymbolRect().top, 0);
        EXPECT_EQ(b->GetSymbolRect().Width(), d.GetWidth());
        EXPECT_EQ(b->GetSymbolRect().Height(), d.GetHeight());
        last->Recalc();
        EXPECT_EQ(b->AutoGetCheckValue(), CString());
        delete b;
        delete last;
    }
}
