// The object list: the "Objects" stream (byte-exact round trips, older layouts, kinds not
// built), the label text form, counts and look-ups.
#include "DrawingFixture.h"
#include "engine/document/LabelDocFixture.h"

#include "drawing/CDrawEllipse.h"
#include "drawing/CDrawLine.h"
#include "drawing/CDrawPolygon.h"
#include "drawing/CDrawRectangle.h"
#include "printing/QnPrinter.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

using namespace drawing_test;

namespace {

// One object of each figure kind, with values that differ from every default.
void AddEveryFigure(CLabelDoc& doc)
{
    // Order matters to the callers: the round-trip test looks up figures 2, 3, 4 and 6 by
    // position, and the count test expects six objects of which two are rectangles. A figure added
    // in the middle shifts those positions.
    auto* line = new CDrawLine(&doc);
    line->SetLinePoints(CPoint(1000, 1000), CPoint(4000, 1000), FALSE);
    line->SetLineWidth(50);
    line->Recalc();
    doc.AddObject(line);
    auto* slanted = new CDrawLine(&doc);
    // The ends are 300 across and 400 down, so the length is sqrt(300² + 400²) = 500, which the
    // round-trip test reads back as the width. TRUE marks the line as defined by its points.
    slanted->SetLinePoints(CPoint(0, 0), CPoint(300, 400), TRUE);
    slanted->SetForeColor(0x0000FF);
    slanted->Recalc();
    slanted->SetExtra1(7);
    // A negative value shows that the sign survives storing and loading.
    slanted->SetExtra2(-9);
    doc.AddObject(slanted);
    auto* rect = new CDrawRectangle(&doc);
    rect->SetBaseRect(CRect(500, 600, 4500, 2600));
    rect->SetFilled(TRUE);
    rect->SetBackColor(0x00FF00);
    rect->Recalc();
    doc.AddObject(rect);
    auto* rounded = new CDrawRectangle(&doc);
    rounded->SetRounded(TRUE);
    rounded->SetBaseRect(CRect(100, 100, 900, 500));
    rounded->Recalc();
    rounded->SetAnchorCode(0x44);
    // The anchor changed after the first Recalc, so the origin has to be worked out again: with
    // 0x44 and no rotation it is the right bottom corner, here (900, 500).
    rounded->Recalc();
    doc.AddObject(rounded);
    auto* ellipse = new CDrawEllipse(&doc);
    ellipse->SetBaseRect(CRect(0, 0, 2000, 1000));
    // Angles are in tenths of a degree, so 900 is a quarter turn.
    ellipse->Rotate(900, FALSE, nullptr);
    doc.AddObject(ellipse);
    auto* polygon = new CDrawPolygon(&doc);
    // The last point repeats the first on purpose. The binary stream keeps all four, whereas the
    // text form drops such a closing point.
    const std::vector<POINT> pts{{0, 0}, {1000, 0}, {1000, 800}, {0, 0}};
    polygon->ClearPoints();
    for (const POINT& p : pts)
        polygon->AddPoint(p);
    polygon->SetClosed(TRUE);
    polygon->Recalc();
    // The length is passed by hand, so the terminating zero of the literal stays out of the block.
    polygon->GetSpecific().SetData(reinterpret_cast<const BYTE*>("\x01\x02\x03"), 3);
    doc.AddObject(polygon);
}

QByteArray StoreList(CLabelDoc& doc)
{
    // Only the list is serialized, so the bytes start with the object count and can be handed
    // straight to LoadObjectsFromBytes.
    return Store(&doc, [&](CArchive& ar) { doc.GetObjectList()->Serialize(ar); });
}

// The common part of an object in the layout of a file version.
void ObjectPart(Bytes& b, int version, unsigned type, const char* name, RECT r, BYTE flags)
{
    // From 600 on, type and name open the common part. Below 600 both arguments are ignored here,
    // and EllipseList writes the type after the common part instead.
    if (version >= 600)
        b.w(type).s(name);
    b.d(r.left).d(r.top); // origin: the top-left corner
    b.d(r.left).d(r.top).d(r.right).d(r.bottom);
    // 0x11 is the top-left anchor, which is why the origin written above equals left and top. The
    // flags byte comes last in this group.
    b.w(0).by(0x11).w(1).w(13).by(flags);
    if (version >= 704)
        b.d(11).d(22);
    // A size of 2 and then the two bytes. The condition holds for 504 to 599 and again from 601,
    // so a 600 stream goes straight on to the fields of the figure.
    if (version >= 504 && version != 600)
        b.w(2).by(0xAA).by(0xBB);
}

// An ellipse of a file version: class record, the common part, outline, filled, base.
QByteArray EllipseList(int version, BYTE flags)
{
    Bytes b;
    // One object is declared, then its class record. The fields that follow carry no tags, so one
    // written too many or too few shifts everything after it.
    b.w(1).cls("CDrawEllipse");
    const RECT r{100, 200, 1100, 700};
    if (version < 405)
        b.s("old"); // the text older files put first
    ObjectPart(b, version, 5, "E", r, flags);
    // The type, in the place it has below 600; it is the same 5 that ObjectPart writes for newer
    // versions.
    if (version < 600)
        b.w(5);
    b.w(40).by(0);
    if (version < 405)
        b.by(0); // the old fill raster
    b.d(0x112233).d(0xFFFFFF); // outline
    b.w(1).w(0).w(0);                      // filled, raster, no picture
    b.d(r.left).d(r.top).d(r.right).d(r.bottom);
    return b.b;
}

} // namespace

TEST(CDrawObList, EmptyListWritesOnlyItsCount)
{
    CLabelDoc doc;
    // The count is a 16-bit zero. The explicit length is needed because a QByteArray built from
    // the bare literal would end at the first zero byte and be empty.
    EXPECT_EQ(StoreList(doc), QByteArray("\0\0", 2));
}

TEST(CDrawObList, EveryFigureKindRoundTripsByteExact)
{
    CLabelDoc doc;
    AddEveryFigure(doc);
    const QByteArray first = StoreList(doc);
    ASSERT_EQ(doc.GetObjectList()->GetCount(), 6);
    EXPECT_EQ(doc.GetObjectList()->CountFigures(), 6);
    EXPECT_TRUE(first.contains("CDrawLine") && first.contains("CDrawRectangle") && first.contains("CDrawEllipse") &&
                first.contains("CDrawPolygon"));

    CLabelDoc again;
    ASSERT_TRUE(again.LoadObjectsFromBytes(first));
    EXPECT_FALSE(again.IsObjectStreamKept());
    CDrawObList* list = again.GetObjectList();
    ASSERT_EQ(list->GetCount(), 6);
    // Storing the reloaded list must give the same bytes, which catches a field that is written
    // but read wrongly. A field missing from both directions would pass unnoticed, hence the
    // getter checks below.
    EXPECT_EQ(StoreList(again), first);

    // GetAt counts from 1, so 2 is the second figure added.
    auto* slanted = dynamic_cast<CDrawLine*>(list->GetAt(2));
    ASSERT_NE(slanted, nullptr);
    EXPECT_TRUE(slanted->IsPointDefined());
    EXPECT_EQ(slanted->GetWidth(), 500);
    EXPECT_EQ(slanted->GetExtra2(), -9);
    auto* rounded = dynamic_cast<CDrawRectangle*>(list->GetAt(4));
    ASSERT_NE(rounded, nullptr);
    EXPECT_TRUE(rounded->IsRounded());
    EXPECT_EQ(rounded->GetCornerRatio(), 500);
    auto* polygon = dynamic_cast<CDrawPolygon*>(list->GetAt(6));
    ASSERT_NE(polygon, nullptr);
    EXPECT_EQ(polygon->GetPointCount(), 4);
    EXPECT_TRUE(polygon->IsClosed());
    ASSERT_EQ(polygon->GetSpecific().GetSize(), 3);
    EXPECT_EQ(polygon->GetSpecific().GetData()[2], 3);
    // Names come back and stay registered with the document.
    EXPECT_EQ(list->Lookup(list->GetAt(3)->GetName()), list->GetAt(3));
}

TEST(CDrawObList, VersionGatesOfTheCommonPart)
{
    // Comparing rows gives the bits: 0x01 is printable, 0x20 is locked and counts only from 600,
    // and the 0x06 in 0x27 is the view state that loading drops.
    const struct {
        int version;
        BYTE flags;
        bool block;
        bool extras;
        bool printable;
        bool locked;
    } cases[] = {
        {403, 0x20, false, false, false, false}, // before 504 no block; locked cleared
        {504, 0x21, true, false, true, false},
        {599, 0x20, true, false, false, false},
        {600, 0x21, false, false, true, true},   // 600 alone has no block size
        {601, 0x21, true, false, true, true},
        {704, 0x27, true, true, true, true},     // view state cleared
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        CLabelDoc doc;
        // The bytes hold no version of their own, so it has to be set on the document before
        // loading; it decides which fields are expected.
        doc.SetFileVersion(WORD(c.version));
        const QByteArray bytes = EllipseList(c.version, c.flags);
        ASSERT_TRUE(doc.LoadObjectsFromBytes(bytes));
        CDrawObject* o = doc.GetObjectList()->GetAt(1);
        ASSERT_NE(o, nullptr);
        auto* e = dynamic_cast<CDrawEllipse*>(o);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetType(), kDrawEllipse);
        EXPECT_EQ(e->GetSpecific().GetSize(), c.block ? 2 : 0);
        EXPECT_EQ(e->GetExtra1(), c.extras ? 11 : 0);
        EXPECT_EQ(e->IsPrintable(), c.printable);
        EXPECT_EQ((e->GetFlags() & kDrawFlagLocked) != 0, c.locked);
        EXPECT_FALSE(e->HasStateBits());
        EXPECT_EQ(e->GetForeColor(), COLORREF(0x112233));
        EXPECT_TRUE(e->IsFilled());
        EXPECT_EQ(e->GetBaseRect(), CRect(100, 200, 1100, 700));
        EXPECT_EQ(e->GetName().IsEmpty(), false); // older files: a default name is given
    }
    // A file older than 400 makes every object printable.
    CLabelDoc old;
    old.SetFileVersion(399);
    // The flags are 0, so the printable bit is clear, yet the object loads as printable. In the
    // 403 row above the same clear bit gives an object that is not printable.
    ASSERT_TRUE(old.LoadObjectsFromBytes(EllipseList(399, 0)));
    EXPECT_TRUE(old.GetObjectList()->GetAt(1)->IsPrintable());
}

TEST(CDrawObList, OldFigureOfVersion404BecomesLineOrRectangle)
{
    Bytes b;
    b.w(2).cls("CDrawForm");
    auto oldForm = [&](unsigned type, RECT r) {
        b.s("old"); // the name text older files put first
        b.d(r.left).d(r.top).d(r.left).d(r.top).d(r.right).d(r.bottom);
        b.w(0).by(0x11).w(1).w(13).by(0x01);
        // Type, line width 30, raster 5 and the two colours are read back below from the converted
        // objects.
        b.w(type).w(30).by(0).by(5).d(0x0000FF).d(0x00FF00);
    };
    oldForm(3, RECT{1000, 2000, 5000, 2030});
    // In an archive the high bit marks a class reference and the rest is its index: 0x8000 | 1
    // names the first class stored. Writing the class record twice would not be the form an
    // archive produces.
    b.w(0x8001); // the same class again, by reference
    oldForm(8, RECT{0, 0, 3000, 1000});
    CLabelDoc doc;
    doc.SetFileVersion(404);
    ASSERT_TRUE(doc.LoadObjectsFromBytes(b.b));
    CDrawObList* list = doc.GetObjectList();
    ASSERT_EQ(list->GetCount(), 2);
    auto* line = dynamic_cast<CDrawLine*>(list->GetAt(1));
    ASSERT_NE(line, nullptr);
    // The start is the left top corner of the 4000 x 30 rectangle, not the middle of its height,
    // which would be y = 2015.
    EXPECT_EQ(line->GetStart(), CPoint(1000, 2000));
    EXPECT_FALSE(line->IsPointDefined());
    EXPECT_EQ(line->GetLineWidth(), 30);
    EXPECT_EQ(line->GetForeColor(), COLORREF(0x0000FF));
    auto* rect = dynamic_cast<CDrawRectangle*>(list->GetAt(2));
    ASSERT_NE(rect, nullptr);
    EXPECT_TRUE(rect->IsFilled()); // old type 8: a filled rectangle
    EXPECT_EQ(rect->GetFillRaster(), 5);
    EXPECT_EQ(rect->GetObjectRect(), CRect(0, 0, 3000, 1000));
    // No old figure is left in the list; saving writes today's classes.
    const QByteArray saved = StoreList(doc);
    EXPECT_FALSE(saved.contains("CDrawForm"));
}

TEST(CDrawObList, UnknownKindKeepsTheStreamForWritingBack)
{
    // A line, then a text object: texts are not built here.
    CLabelDoc source;
    auto* line = new CDrawLine(&source);
    line->SetLinePoints(CPoint(0, 0), CPoint(2000, 0), FALSE);
    line->Recalc();
    source.AddObject(line);
    QByteArray bytes = StoreList(source);
    // The count is stored low byte first and was 1, so changing the first byte alone is enough.
    bytes[0] = 2; // two objects declared
    Bytes text;
    text.cls("CDrawText").w(0).s("T1").d(1).d(2).d(3);
    bytes += text.b;
    CLabelDoc doc;
    EXPECT_FALSE(doc.LoadObjectsFromBytes(bytes));
    EXPECT_TRUE(doc.IsObjectStreamKept());
    EXPECT_EQ(doc.GetObjectList()->GetCount(), 1); // what was read stays
    ASSERT_NE(doc.GetKeptStream(u"Objects"), nullptr);
    // The whole stream is kept, including the line that was built, not just the part from the
    // unknown object on.
    EXPECT_EQ(doc.GetKeptStream(u"Objects")->GetBytes(), bytes);
    // Saved into a label file, the stream is the bytes read, as another reader sees them.
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.lab");
    ASSERT_TRUE(doc.OnSaveDocument(CString::FromUtf8(path.toStdString())));
    const auto streams = labeldoc_test::oleStreams(path);
    // The name is checked first because at() on a missing one would throw instead of failing the
    // test cleanly.
    ASSERT_TRUE(streams.count(QStringLiteral("Objects")));
    // Writing the list instead would have lost the text object, since only the line is in it.
    EXPECT_EQ(streams.at(QStringLiteral("Objects")), bytes);
}

TEST(CDrawObList, GetAtBoundsAndCounts)
{
    CLabelDoc doc;
    AddEveryFigure(doc);
    CDrawObList* list = doc.GetObjectList();
    const LONG n = LONG(list->GetCount());
    const struct {
        // Valid positions run from 1 to n, here 6. Anything outside gives a null pointer, not a
        // wrapped or clamped position.
        LONG index;
        CObject* expected;
    } cases[] = {{0, nullptr}, {-1, nullptr}, {n + 1, nullptr}, {1, list->GetHead()}, {n, list->GetTail()}};
    for (const auto& c : cases)
        EXPECT_EQ(list->GetAt(c.index), c.expected) << c.index;
    EXPECT_EQ(list->CountTexts() + list->CountBarcodes() + list->CountImages(), 0);
    // The plain and the rounded rectangle: rounding is a property, not a type of its own.
    EXPECT_EQ(list->CountOfType(kDrawRectangle), 2);
}

TEST(CDrawObList, LabelTextForm)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("label.txt");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The list section maps 1, 2, 3 and so on to section names, and reading ends at the first
    // missing number. For a polygon the origin is the first point and xPoint1 onwards are the next
    // ones.
    f.write("[ObjList]\n1=Figure1\n2=OldFigure7\n4=Figure4\n"
            "[Figure1]\nShape=6\nxOrigin=0\nyOrigin=0\nxPoint1=100\nyPoint1=0\nxPoint2=100\nyPoint2=100\n"
            "xPoint3=0\nyPoint3=0\nLineWidth=20\n"
            "[OldFigure7]\nShape=5\nxOrigin=100\nyOrigin=200\nWidth=1000\nHeight=0\nxPoint1=1100\nyPoint1=200\n"
            "LineColor=255,0,0\n"
            "[Figure4]\nShape=2\n"
            "[Figure9]\nShape=2\nPaint=1\nWidth=100\nHeight=50\nRotation=450\nAnchorPoint=19\n"
            "[ObjList2]\n1=OldFigure7\n2=Figure9\n3=Paragraph3\n");
    // QFile buffers its writes, so the file is closed before ReadWrite opens it by name.
    f.close();
    const CString file = CString::FromUtf8(path.toStdString());
    {
        CLabelDoc doc;
        CDrawObList* list = doc.GetObjectList();
        list->ReadWrite(&doc, file, u"ObjList", TRUE);
        ASSERT_EQ(list->GetCount(), 2); // key 4 is never read
        auto* polygon = dynamic_cast<CDrawPolygon*>(list->GetAt(1));
        ASSERT_NE(polygon, nullptr);
        EXPECT_TRUE(polygon->IsClosed()); // the last point equals the first: a closed triangle
        // Four points are given, the origin and three more; the fourth is (0, 0) again, so it
        // closes the figure and is not counted.
        EXPECT_EQ(polygon->GetPointCount(), 3);
        auto* line = dynamic_cast<CDrawLine*>(list->GetAt(2));
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->IsPointDefined());
        // LineColor lists red, green, blue, while a COLORREF has red in its lowest byte: 255,0,0
        // becomes 0x0000FF.
        EXPECT_EQ(line->GetForeColor(), COLORREF(0x0000FF));
    }
    {
        // "OldFigure7" holds the word; with Shape 7 nothing is made. Invalid rotation and
        // anchor load as 0 and 0x11; Shape 2 clears the filled flag.
        QFile g(path);
        // Appending keeps the earlier sections, so Figure9 can still be found from the new list.
        ASSERT_TRUE(g.open(QIODevice::Append));
        g.write("[Figure7]\nShape=7\n[ObjList3]\n1=Figure7\n2=Figure9\n");
        g.close();
        CLabelDoc doc;
        CDrawObList* list = doc.GetObjectList();
        list->ReadWrite(&doc, file, u"ObjList3", TRUE);
        // Figure7 makes no object, but reading goes on to key 2. Only a missing key ends the list,
        // not an entry that yields nothing.
        ASSERT_EQ(list->GetCount(), 1);
        auto* rect = dynamic_cast<CDrawRectangle*>(list->GetAt(1));
        ASSERT_NE(rect, nullptr);
        EXPECT_EQ(rect->GetRotation(), 0);
        // The file says 19, which is 0x13.
        EXPECT_EQ(rect->GetAnchorPoint(), 0x11);
        EXPECT_FALSE(rect->IsFilled());
        // Figure9 has no origin keys, so it sits at (0, 0).
        EXPECT_EQ(rect->GetObjectRect(), CRect(0, 0, 100, 50));
    }
    {
        // A paragraph is read as a text.
        CLabelDoc doc;
        doc.GetObjectList()->ReadWrite(&doc, file, u"ObjList2", TRUE);
        // Paragraph3 counts as an object although the file has no section of that name.
        EXPECT_EQ(doc.GetObjectList()->GetCount(), 3);
        EXPECT_EQ(doc.GetObjectList()->GetSkippedCount(), 0);
    }
}

namespace {
// An object that asks for passes until its third.
class CPassCounter : public CDrawObject {
public:
    explicit CPassCounter(CLabelDoc* doc) : CDrawObject(doc, kDrawImage) { m_rect = CRect(0, 0, 100, 100); }
    BOOL Draw(QnPrinter*, LONG, const POINT*, LONG pass, LONG) override
    {
        passes.push_back(pass);
        // TRUE for passes 1 and 2, FALSE for 3, so the expected record is 1, 2, 3.
        return pass < 3;
    }
    LONG UpdateFromVariable(LONG n, BOOL) override
    {
        updates.push_back(n);
        return 0;
    }
    std::vector<LONG> passes;
    std::vector<LONG> updates;
};
} // namespace

TEST(CDrawObList, EachObjectIsDrawnAgainWhileItAsksForAnotherPass)
{
    // A list of its own (no document, so no label to meet).
    CDrawObList list(nullptr);
    auto* first = new CPassCounter(nullptr);
    auto* second = new CPassCounter(nullptr);
    list.AddTail(first);
    list.AddTail(second);
    QnPrinter printer;
    const POINT offset{0, 0};
    list.DrawLabel(&printer, 4, &offset, FALSE);
    EXPECT_EQ(first->passes, (std::vector<LONG>{1, 2, 3}));
    EXPECT_EQ(second->passes, (std::vector<LONG>{1, 2, 3}));
    // The label number arrives once, although the object was drawn three times: values are updated
    // per label, not per pass.
    EXPECT_EQ(first->updates, std::vector<LONG>{4});
    // The objects were made with new and nothing else in the test frees them. This stays after the
    // last check, since first and second must not be used afterwards.
    list.DeleteAll();
}

TEST(CDrawObList, LabelFileKeepsItsFiguresThroughSaveAndOpen)
{
    QTemporaryDir dir;
    const CString path = CString::FromUtf8(dir.filePath("figures.lab").toStdString());
    QByteArray stored;
    {
        CLabelDoc doc;
        AddEveryFigure(doc);
        stored = StoreList(doc);
        // The block ends right after this, so the saving document is gone before the file is
        // opened and everything compared below comes from disk.
        ASSERT_TRUE(doc.OnSaveDocument(path));
    }
    CLabelDoc reopened;
    ASSERT_TRUE(reopened.OnOpenDocument(path));
    EXPECT_EQ(reopened.GetObjectList()->GetCount(), 6);
    EXPECT_EQ(StoreList(reopened), stored);
    EXPECT_FALSE(reopened.IsObjectStreamKept());
}
