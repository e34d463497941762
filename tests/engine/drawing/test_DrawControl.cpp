// The OLE object: the item's record inside "Objects" is kept as opaque bytes whose end is found
// by reading the rest of the list; the objects after it are shown, its snapshot picture is drawn
// into its rectangle on a 300-dpi PNG page, and a save writes the record, the item storage and
// the snapshot back byte for byte (read back with olefile).
#include "DrawingFixture.h"
#include "engine/document/DispHelpers.h"
#include "engine/document/LabelDocFixture.h"
#include "engine/printing/PrintingFixture.h"

#include "components/picture/CVokPicture.h"
#include "document/PrintServices.h"
#include "drawing/CDrawBarcode.h"
#include "drawing/CDrawControl.h"
#include "drawing/CDrawLine.h"
#include "drawing/CDrawText.h"
#include "drawing/QnBarcode.h"
#include "printing/QnCodeBinding.h"

#include <QtCore/QBuffer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QtEndian>
#include <QtGui/QImage>

using namespace drawing_test;

namespace {

constexpr LONG kInch = 2540;

// The record of a line after its class tag, as the engine writes it.
QByteArray LineBody(CLabelDoc& doc, LONG y)
{
    CDrawLine line(&doc);
    line.SetLinePoints(CPoint(0, y), CPoint(3000, y), FALSE);
    line.Recalc();
    const QByteArray all = Store(&doc, [&](CArchive& ar) { ar.WriteObject(&line); });
    return all.mid(6 + 9); // 0xFFFF, schema, name length, "CDrawLine"
}

// The common object part of an OLE object placed at (x, y) inches, w x h inches.
QByteArray ControlPart(CLabelDoc& doc, double x, double y, double w, double h)
{
    CDrawControl control(&doc);
    const CRect r(LONG(x * kInch), LONG(y * kInch), LONG((x + w) * kInch), LONG((y + h) * kInch));
    control.SetOrigin(r.TopLeft());
    control.SetRect(&r);
    return Store(&doc, [&](CArchive& ar) { control.CDrawObject::Serialize(ar); });
}

// An "Objects" stream: a line, OLE objects with the given item records, and a line (or none).
QByteArray ObjectsStream(CLabelDoc& doc, const std::vector<QByteArray>& records, bool lineAfter)
{
    Bytes b;
    b.w(unsigned(1 + records.size() + (lineAfter ? 1 : 0)));
    b.cls("CDrawLine").b.append(LineBody(doc, 100));
    // Slots: 1 the line class, 2 the line, 3 the OLE object class, 4 the object, 5 the item
    // class, 6 the item; later objects name the classes by slot.
    for (size_t i = 0; i < records.size(); ++i) {
        if (i == 0)
            b.cls("CDrawControl");
        else
            b.w(0x8003);
        b.b.append(ControlPart(doc, 0.5 + double(i), 0.5, 1, 0.5));
        if (i == 0)
            b.cls("COleQNCntrItem", 0);
        else
            b.w(0x8005);
        b.b.append(records[i]);
    }
    if (lineAfter)
        b.w(0x8001).b.append(LineBody(doc, 2000));
    return b.b;
}

QByteArray BmpBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

// 40 x 20 pixels: the left half blue, the right half red.
QImage Snapshot()
{
    QImage image(40, 20, QImage::Format_RGB32);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            image.setPixel(x, y, x < 20 ? qRgb(0, 0, 255) : qRgb(255, 0, 0));
    return image;
}

QByteArray PictureHeaderForm(const QByteArray& picture, quint32 count)
{
    QByteArray b("lt\0\0", 4);
    quint32 le = qToLittleEndian(count);
    b.append(reinterpret_cast<const char*>(&le), 4);
    return b + picture;
}

CDrawControl* ControlAt(CLabelDoc& doc, LONG i) { return dynamic_cast<CDrawControl*>(doc.GetObjectList()->GetAt(i)); }

} // namespace

// Item records that tempt the search for their end: bytes that begin a drawing object, a whole
// line record inside the item, zeros (null objects), no bytes at all. Each is delimited, the
// objects after it are read, and storing the list gives the stream back byte for byte.
TEST(DrawControl, ItemRecordEndIsFoundByReadingTheRestOfTheList)
{
    CLabelDoc scratch;
    const QByteArray line2 = LineBody(scratch, 2000);
    Bytes fakeTags;
    fakeTags.w(0x8001).b.append(line2.left(7));
    fakeTags.cls("CDrawLine").b.append("zz");
    fakeTags.w(0x8003).w(0x8005);
    struct Case {
        const char* name;
        std::vector<QByteArray> records;
        bool lineAfter;
    } cases[] = {
        {"plain", {QByteArray(40, 'x')}, true},
        {"empty", {QByteArray()}, true},
        {"drawing-object tags inside", {fakeTags.b}, true},
        {"a whole line inside", {QByteArray("\x01\x80", 2) + line2 + "tail"}, true},
        {"zeros", {QByteArray(64, '\0')}, true},
        {"last in the list", {fakeTags.b + QByteArray(10, '\xFF')}, false},
        {"two items", {fakeTags.b, QByteArray(30, '\x05')}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLabelDoc doc;
        const QByteArray stream = ObjectsStream(doc, c.records, c.lineAfter);
        ASSERT_TRUE(doc.LoadObjectsFromBytes(stream));
        EXPECT_FALSE(doc.IsObjectStreamKept());
        CDrawObList* list = doc.GetObjectList();
        ASSERT_EQ(list->GetCount(), INT_PTR(1 + c.records.size() + (c.lineAfter ? 1 : 0)));
        for (size_t i = 0; i < c.records.size(); ++i) {
            CDrawControl* control = ControlAt(doc, LONG(2 + i));
            ASSERT_NE(control, nullptr);
            ASSERT_NE(control->GetItem(), nullptr);
            EXPECT_EQ(control->GetItem()->GetRecord().toHex(), c.records[i].toHex());
            EXPECT_EQ(control->GetObjectRect(), CRect(LONG((0.5 + double(i)) * kInch), kInch / 2,
                                                      LONG((1.5 + double(i)) * kInch), kInch));
        }
        if (c.lineAfter) {
            auto* line = dynamic_cast<CDrawLine*>(list->GetAt(list->GetCount()));
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->GetStart(), CPoint(0, 2000));
        }
        const QByteArray stored = Store(&doc, [&](CArchive& ar) { list->Serialize(ar); });
        EXPECT_EQ(stored.toHex().toStdString(), stream.toHex().toStdString());
    }
}

// No end reads: the rest of the list is cut short, or the record is longer than the search
// goes. The stream is kept as read, the objects before the OLE object stay, nothing leaks into
// the list from the tries.
TEST(DrawControl, ItemRecordWithoutEndKeepsTheStream)
{
    CLabelDoc scratch;
    const QByteArray whole = ObjectsStream(scratch, {QByteArray(20, 'x')}, true);
    const QByteArray cut = whole.left(whole.size() - 3);
    const QByteArray longRecord =
        ObjectsStream(scratch, {QByteArray(int(COleQNCntrItem::kMaxRecord) + 10, 'x')}, true);
    for (const QByteArray& stream : {cut, longRecord}) {
        CLabelDoc doc;
        EXPECT_FALSE(doc.LoadObjectsFromBytes(stream));
        EXPECT_TRUE(doc.IsObjectStreamKept());
        ASSERT_EQ(doc.GetObjectList()->GetCount(), 1);
        EXPECT_NE(dynamic_cast<CDrawLine*>(doc.GetObjectList()->GetAt(1)), nullptr);
        ASSERT_NE(doc.GetKeptStream(u"Objects"), nullptr);
        EXPECT_EQ(doc.GetKeptStream(u"Objects")->GetBytes(), stream);
    }
}

class DrawControlFile : public PrintingTest {
protected:
    void SetUp() override
    {
        PrintingTest::SetUp();
        marlo::pic::RegisterPictureClasses();
    }

    // A label file: a line, an OLE object at (1, 0.5) inch of 2 x 1 inch, a line; the item's
    // storage and its snapshot.
    QString MakeFile(const QString& name, const QByteArray& snapshot)
    {
        CLabelDoc scratch;
        Bytes b;
        b.w(3).cls("CDrawLine").b.append(LineBody(scratch, 100));
        b.cls("CDrawControl").b.append(ControlPart(scratch, 1, 0.5, 2, 1));
        b.cls("COleQNCntrItem", 0).b.append(record);
        b.w(0x8001).b.append(LineBody(scratch, 2000));
        objects = b.b;
        const QString path = dir.filePath(name);
        EXPECT_TRUE(labeldoc_test::makeOle(path, {{u"Contents"_qs, labeldoc_test::contentsRecord(704)},
                                                   {u"General"_qs, QByteArray()},
                                                   {u"Format"_qs, labeldoc_test::formatRecord(10160, 5080)},
                                                   {u"Objects"_qs, objects},
                                                   {u"Embedding 1/CONTENTS"_qs, contents},
                                                   {u"Embedding 1/OlePres000"_qs, presentation},
                                                   {u"COleClientItem_Bitmaps/Embedding 1_bmp"_qs, snapshot}}));
        return path;
    }

    // Draws the document's objects on a colour 300-dpi page of 4 x 2 inches.
    QImage DrawPage(CLabelDoc& doc, const QString& name)
    {
        auto printer = MakePrinter(marlo::gfx::kPngPrinterName, 300, 1016, 508);
        DEVMODEA* dm = printer->GetDevMode();
        dm->dmColor = DMCOLOR_COLOR;
        dm->dmFields |= DM_COLOR;
        printer->RealizeDevMode(nullptr);
        const QString base = dir.filePath(name);
        const std::u16string out = (base + ".png").toStdU16String();
        DOCINFO info;
        info.lpszDocName = u"ole";
        info.lpszOutput = out.c_str();
        EXPECT_EQ(printer->StartDoc(&info), 1);
        EXPECT_EQ(printer->StartPage(), 1);
        const POINT offset{0, 0};
        doc.GetObjectList()->ForEach([&](CDrawObject* o) {
            o->Draw(printer.get(), 1, &offset, 1, 0);
            return false;
        });
        EXPECT_EQ(printer->EndPage(), 1);
        EXPECT_EQ(printer->EndDoc(), 1);
        QImage page;
        EXPECT_TRUE(page.load(base + "-0001.png"));
        return page;
    }

    const QByteArray record = QByteArray("\x01\x00\x00\x00\xFF\xFF\x02\x00", 8) + QByteArray(50, 'r');
    const QByteArray contents = QByteArray(9000, 'E');
    const QByteArray presentation = QByteArray(5000, 'P');
    QByteArray objects;
};

// The snapshot in the forms the picture server reads (a bitmap file, the stored picture header
// form) lands in the object's rectangle, its left half on the left; turned twice by a quarter
// it is drawn upside down. Forms the server cannot read are refused with a reason and draw
// nothing; the objects after the OLE object are there either way.
TEST_F(DrawControlFile, SnapshotIsDrawnIntoTheObjectsRectangle)
{
    const QByteArray bmp = BmpBytes(Snapshot());
    struct Form {
        const char* name;
        QByteArray bytes;
        bool drawn;
    } forms[] = {
        {"bitmap file", bmp, true},
        {"picture header", PictureHeaderForm(bmp, quint32(bmp.size())), true},
        {"header counting past the stream", PictureHeaderForm(bmp, quint32(bmp.size() + 1)), false},
        {"not a picture", QByteArray(300, 'q'), false},
        {"metafile", QByteArray("\xD7\xCD\xC6\x9A", 4) + QByteArray(60, '\0'), false},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        labeldoc_test::TestLabelDoc doc;
        ASSERT_TRUE(doc.Open(MakeFile(QString::fromLatin1(f.name) + QStringLiteral(".lab"), f.bytes)));
        ASSERT_EQ(doc.GetObjectList()->GetCount(), 3);
        EXPECT_NE(dynamic_cast<CDrawLine*>(doc.GetObjectList()->GetAt(3)), nullptr);
        CDrawControl* control = ControlAt(doc, 2);
        ASSERT_NE(control, nullptr);
        ASSERT_NE(control->GetItem(), nullptr);
        EXPECT_EQ(control->GetItem()->GetSnapshotName(), CString(u"Embedding 1_bmp"));
        EXPECT_EQ(control->GetItem()->GetSnapshot() != nullptr, f.drawn);
        EXPECT_EQ(control->GetItem()->GetSnapshotError().IsEmpty(), f.drawn);
        // The rectangle is 300..900 x 150..450 dots.
        QImage page = DrawPage(doc, QString::fromLatin1(f.name).replace(u' ', u'_'));
        ASSERT_FALSE(page.isNull());
        const QRgb left = page.pixel(450, 300), right = page.pixel(750, 300);
        EXPECT_EQ(page.pixel(200, 300), qRgb(255, 255, 255));
        EXPECT_EQ(page.pixel(950, 300), qRgb(255, 255, 255));
        if (!f.drawn) {
            EXPECT_EQ(left, qRgb(255, 255, 255));
            continue;
        }
        EXPECT_EQ(left, qRgb(0, 0, 255));
        EXPECT_EQ(right, qRgb(255, 0, 0));
        // Corners just inside the rectangle are painted.
        EXPECT_EQ(page.pixel(302, 152), qRgb(0, 0, 255));
        EXPECT_EQ(page.pixel(897, 447), qRgb(255, 0, 0));

        control->Rotate(900, FALSE, nullptr);
        control->Rotate(900, FALSE, nullptr);
        EXPECT_EQ(control->GetRotation(), 1800);
        EXPECT_EQ(control->GetObjectRect(), CRect(kInch, kInch / 2, 3 * kInch, 3 * kInch / 2));
        page = DrawPage(doc, QString::fromLatin1(f.name).replace(u' ', u'_') + QStringLiteral("_turned"));
        EXPECT_EQ(page.pixel(450, 300), qRgb(255, 0, 0));
        EXPECT_EQ(page.pixel(750, 300), qRgb(0, 0, 255));
    }
}

// Saved and opened again twice: the "Objects" stream, the item's storage and its snapshot are
// the file's bytes, read back with olefile; the item record read again is the same.
TEST_F(DrawControlFile, SaveKeepsRecordStorageAndSnapshotByteForByte)
{
    const QByteArray bmp = BmpBytes(Snapshot());
    const QByteArray snapshot = PictureHeaderForm(bmp, quint32(bmp.size()));
    QString from = MakeFile(u"source.lab"_qs, snapshot);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        labeldoc_test::TestLabelDoc doc;
        ASSERT_TRUE(doc.Open(from));
        ASSERT_EQ(doc.GetObjectList()->GetCount(), 3);
        ASSERT_NE(ControlAt(doc, 2), nullptr);
        EXPECT_EQ(ControlAt(doc, 2)->GetItem()->GetRecord(), record);
        const QString to = dir.filePath(QStringLiteral("saved%1.lab").arg(round));
        ASSERT_TRUE(doc.Save(CString(to)));
        const auto s = labeldoc_test::oleStreams(to);
        ASSERT_TRUE(s.count(u"Objects"_qs));
        EXPECT_EQ(s.at(u"Objects"_qs).toHex().toStdString(), objects.toHex().toStdString());
        ASSERT_TRUE(s.count(u"Embedding 1/CONTENTS"_qs) && s.count(u"Embedding 1/OlePres000"_qs));
        EXPECT_EQ(s.at(u"Embedding 1/CONTENTS"_qs), contents);
        EXPECT_EQ(s.at(u"Embedding 1/OlePres000"_qs), presentation);
        ASSERT_TRUE(s.count(u"COleClientItem_Bitmaps/Embedding 1_bmp"_qs));
        EXPECT_EQ(s.at(u"COleClientItem_Bitmaps/Embedding 1_bmp"_qs), snapshot);
        from = to;
    }
}

// The automation face of an OLE object: no server runs here, so no object dispatch; the
// methods that would embed, link or connect answer FALSE and change nothing; the server and
// link names are empty; the puts are ignored.
TEST(DrawControl, AutomationMembers)
{
    CLabelDoc doc;
    auto* control = new CDrawControl(&doc);
    doc.AddObject(control);
    EXPECT_EQ(control->GetTypeName(), CString(u"Control"));
    EXPECT_EQ(control->GetAutomationType(), 10);
    EXPECT_EQ(control->GetType(), kDrawControl);
    EXPECT_TRUE(control->IsEmpty());
    control->SetItem(new COleQNCntrItem(&doc));
    EXPECT_FALSE(control->IsEmpty());
    VARIANT v;
    ASSERT_EQ(doctest::Get(control, 257, &v), S_OK);
    EXPECT_EQ(v.vt, VT_DISPATCH);
    EXPECT_EQ(v.pdispVal, nullptr);
    for (DISPID id : {258, 259, 260}) {
        ASSERT_EQ(doctest::Call(control, id, doctest::Str(u"/tmp/any.doc"), &v), S_OK) << id;
        EXPECT_EQ(v.vt, VT_BOOL);
        EXPECT_EQ(v.boolVal, 0);
    }
    for (DISPID id : {261, 262}) {
        EXPECT_EQ(doctest::Put(control, id, doctest::Str(u"Word.Document")), S_OK);
        ASSERT_EQ(doctest::Get(control, id, &v), S_OK);
        ASSERT_EQ(v.vt, VT_BSTR);
        EXPECT_EQ(SysStringLen(v.bstrVal), 0u);
        VariantClear(&v);
    }
    EXPECT_NE(doctest::Put(control, 257, doctest::I4(0)), S_OK);
}

// Item records holding many things that look like further OLE objects (each starting a search
// of its own inside the search for the outer record's end), in a list that declares more
// objects than it holds and cannot be read to its end: the search gives up in bounded time and the stream is kept.
TEST(DrawControl, ItemRecordSearchStaysBoundedWithNestedLookalikes)
{
    CLabelDoc scratch;
    Bytes fake;
    for (int i = 0; i < 24; ++i)
        fake.w(0x8003).b.append(ControlPart(scratch, 0.5, 0.5, 1, 0.5)), fake.w(0x8005).b.append("ab");
    QByteArray stream = ObjectsStream(scratch, {fake.b, fake.b}, true);
    // More objects declared than the stream holds, and a tail no item record can run to: no
    // way of reading the list ends right at the end of the stream.
    stream[0] = char(40);
    stream.append(QByteArray(int(COleQNCntrItem::kMaxRecord) + 10, 'x'));
    CLabelDoc doc;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(doc.LoadObjectsFromBytes(stream));
    EXPECT_LT(timer.elapsed(), 30000); // a hang guard: the search ends
    EXPECT_TRUE(doc.IsObjectStreamKept());
}

// Objects read on trial while the end of an item's record is looked for belong to the try: a
// paragraph read there brings its owner barcode along, which must not stay in the document's
// list when the try fails (the label would show and save barcodes the stream does not hold).
TEST_F(DrawControlFile, ObjectsOfAFailedTryStayOutOfTheList)
{
    InstallQnCodeLibrary();
    auto printer = MakePrinter(marlo::gfx::kPngPrinterName, 300, 600, 600);
    PrintErrors env;
    CDocPrintServices services;
    services.printer = printer.get();
    services.environment = &env;
    // A line and an OLE object, then a paragraph named before the barcode whose free text it is:
    // the paragraph's record holds the barcode, and the list names the barcode back.
    CLabelDoc source;
    source.SetPrintServices(&services);
    ASSERT_TRUE(source.LoadObjectsFromBytes(ObjectsStream(source, {QByteArray(20, 'x')}, false)));
    auto* barcode = new CDrawBarcode(&source, POINT{1000, 1000});
    source.AddObject(barcode);
    barcode->ChangeDescription([](QnBarcode& d) {
        QnCodeBlock block{};
        block.wSymbology = 60;
        d.SetSymbology(block);
    });
    barcode->SetData(CString(u"Hello 123"));
    barcode->Recalc();
    barcode->AutoSetHRPosition(3);
    CDrawText* paragraph = barcode->GetFreeText();
    ASSERT_NE(paragraph, nullptr);
    CDrawObList* list = source.GetObjectList();
    ASSERT_EQ(list->GetCount(), 4);
    list->RemoveAt(list->Find(paragraph));
    list->InsertBefore(list->Find(barcode), paragraph);
    const QByteArray whole = Store(&source, [&](CArchive& ar) { list->Serialize(ar); });
    // No try reads the rest of the list (a back reference at its top ends each), whole or cut
    // short: only the line before the OLE object stays.
    for (const QByteArray& stream : {whole, whole.left(whole.size() - 2)}) {
        CLabelDoc doc;
        doc.SetPrintServices(&services);
        EXPECT_FALSE(doc.LoadObjectsFromBytes(stream));
        EXPECT_TRUE(doc.IsObjectStreamKept());
        ASSERT_EQ(doc.GetObjectList()->GetCount(), 1);
        EXPECT_NE(dynamic_cast<CDrawLine*>(doc.GetObjectList()->GetAt(1)), nullptr);
        doc.SetPrintServices(nullptr);
    }
    source.SetPrintServices(nullptr);
}
