// Hostile "Objects" streams: back references at the top of the list to objects the reader
// dropped or does not own must neither be used after they were freed nor freed twice, and
// what a dropped object held must not be left unowned.
#include "DrawingFixture.h"
#include "engine/printing/PrintingFixture.h"

#include "drawing/CDrawBarcode.h"
#include "drawing/CDrawEllipse.h"
#include "drawing/CDrawLine.h"
#include "drawing/CDrawRectangle.h"
#include "drawing/CDrawText.h"
#include "drawing/QnBarcode.h"
#include "drawing/QnFont.h"
#include "printing/QnCodeBinding.h"
#include "variables/CDateField.h"
#include "variables/CImportField.h"
#include "variables/CVariableField.h"
#include "variables/CVariableFieldManager.h"
#include "variables/VariableKinds.h"

#include <gtest/gtest.h>

#include <memory>

using namespace drawing_test;

namespace {

void OldForm(Bytes& b, unsigned type, RECT r)
{
    b.s("old");
    b.d(r.left).d(r.top).d(r.left).d(r.top).d(r.right).d(r.bottom);
    b.w(0).by(0x11).w(1).w(13).by(0x01);
    b.w(type).w(30).by(0).by(5).d(0x0000FF).d(0x00FF00);
}

} // namespace

// Slot 1 is the class, slot 2 the first object: a back reference (tag 2) to an object the
// list dropped after reading it.
TEST(ObjectsStreamBackRefs, BackReferenceToDroppedObjectIsSkipped)
{
    {
        // A registered class that is no drawing object, then the same object again.
        Bytes b;
        b.w(3).cls("CSpecificOption").w(0x0002).w(0x0002);
        CLabelDoc doc;
        doc.LoadObjectsFromBytes(b.b);
        EXPECT_EQ(doc.GetObjectList()->GetCount(), 0);
    }
    {
        // An old figure of a version 404 file is replaced by its converted line; a back
        // reference to the replaced figure follows.
        Bytes b;
        b.w(3).cls("CDrawForm");
        OldForm(b, 3, RECT{1000, 2000, 5000, 2030});
        b.w(0x0002);
        b.w(0x8001);
        OldForm(b, 8, RECT{0, 0, 3000, 1000});
        CLabelDoc doc;
        doc.SetFileVersion(404);
        EXPECT_TRUE(doc.LoadObjectsFromBytes(b.b));
        CDrawObList* list = doc.GetObjectList();
        ASSERT_EQ(list->GetCount(), 2);
        EXPECT_NE(dynamic_cast<CDrawLine*>(list->GetAt(1)), nullptr);
        EXPECT_NE(dynamic_cast<CDrawRectangle*>(list->GetAt(2)), nullptr);
    }
}

// More bytes than the declared objects use (a later writer's objects past the count): the
// stream was not read entirely, so it is kept and written back as read.
TEST(ObjectsStreamBackRefs, BytesPastTheDeclaredObjectsKeepTheStream)
{
    CLabelDoc source;
    auto* line = new CDrawLine(&source);
    line->SetLinePoints(CPoint(0, 0), CPoint(2000, 0), FALSE);
    line->Recalc();
    source.AddObject(line);
    QByteArray bytes = Store(&source, [&](CArchive& ar) { source.GetObjectList()->Serialize(ar); });
    bytes += QByteArray("\x01\x80more", 6);
    CLabelDoc doc;
    EXPECT_FALSE(doc.LoadObjectsFromBytes(bytes));
    EXPECT_TRUE(doc.IsObjectStreamKept());
    EXPECT_EQ(doc.GetObjectList()->GetCount(), 1);
    ASSERT_NE(doc.GetKeptStream(u"Objects"), nullptr);
    EXPECT_EQ(doc.GetKeptStream(u"Objects")->GetBytes(), bytes);
}

namespace {

// A list of `count` ellipses as the engine writes it; each ellipse ends with its fill picture
// tag and then its base rectangle (16 bytes).
QByteArray Ellipses(int count)
{
    CLabelDoc source;
    for (int i = 0; i < count; ++i) {
        auto* e = new CDrawEllipse(&source);
        const RECT r{100 * i, 0, 100 * i + 500, 400};
        e->SetRect(&r);
        e->Recalc();
        source.AddObject(e);
    }
    return Store(&source, [&](CArchive& ar) { source.GetObjectList()->Serialize(ar); });
}

// Replaces the fill picture tag of the last ellipse.
QByteArray WithLastPicture(QByteArray bytes, const QByteArray& picture)
{
    const int at = int(bytes.size()) - 16 - 2;
    EXPECT_EQ(bytes.mid(at, 2), QByteArray("\0\0", 2));
    return bytes.replace(at, 2, picture);
}

} // namespace

// The fill picture is read as any object: a back reference there names an object owned
// elsewhere (the figure itself, or one in the list), which the figure must not take.
TEST(ObjectsStreamBackRefs, FillPictureBackReferenceIsNotTakenOver)
{
    const struct {
        int ellipses;
        const char* tag;
    } cases[] = {{1, "\x02\x00"}, {2, "\x02\x00"}};
    for (const auto& c : cases) {
        const QByteArray bytes = WithLastPicture(Ellipses(c.ellipses), QByteArray(c.tag, 2));
        auto doc = std::make_unique<CLabelDoc>();
        EXPECT_FALSE(doc->LoadObjectsFromBytes(bytes));
        EXPECT_TRUE(doc->IsObjectStreamKept());
        ASSERT_NE(doc->GetKeptStream(u"Objects"), nullptr);
        EXPECT_EQ(doc->GetKeptStream(u"Objects")->GetBytes(), bytes);
        doc.reset(); // frees every object once
    }
}

// A fill picture the engine reads but never writes: the stream is kept so that a save does
// not drop it.
TEST(ObjectsStreamBackRefs, FillPictureKeepsTheStream)
{
    Bytes picture;
    picture.cls("CSpecificOption");
    const QByteArray bytes = WithLastPicture(Ellipses(1), picture.b);
    CLabelDoc doc;
    doc.LoadObjectsFromBytes(bytes);
    EXPECT_EQ(doc.GetObjectList()->GetCount(), 1);
    EXPECT_TRUE(doc.IsObjectStreamKept());
    ASSERT_NE(doc.GetKeptStream(u"Objects"), nullptr);
    EXPECT_EQ(doc.GetKeptStream(u"Objects")->GetBytes(), bytes);
}

// A font or barcode description as the fill picture is the figure's alone: the document's pools,
// which keep every one read with the document, let go of it (else the document frees it twice).
TEST(ObjectsStreamBackRefs, PooledKindAsFillPictureIsFreedOnce)
{
    CLabelDoc source;
    QnFont font(&source);
    QnBarcode description(&source);
    for (const CObject* picture : {static_cast<const CObject*>(&font), static_cast<const CObject*>(&description)}) {
        const QByteArray pictureBytes = Store(&source, [&](CArchive& ar) { ar.WriteObject(picture); });
        auto doc = std::make_unique<CLabelDoc>();
        doc->LoadObjectsFromBytes(WithLastPicture(Ellipses(1), pictureBytes));
        EXPECT_EQ(doc->GetObjectList()->GetCount(), 1);
        EXPECT_TRUE(doc->GetFontPool().GetLoaded().empty());
        EXPECT_TRUE(doc->GetBarcodePool().GetLoaded().empty());
        doc.reset(); // frees the picture once
    }
}

// Coordinates far beyond any label (a forged or damaged file) make the object unreadable: the
// stream is kept and written back as read, and no corner arithmetic runs on them. The largest
// accepted coordinates still read.
TEST(ObjectsStreamBackRefs, CoordinatesBeyondAnyLabelKeepTheStream)
{
    struct Case {
        const char* what;
        LONG x1, x2;
        bool read;
    } cases[] = {
        {"within a kilometre", -100000000, 100000000, true},
        {"corners a whole 32-bit range apart", -2073165719, 1701732688, false},
        {"one corner past a kilometre", 0, 100000001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // an old figure converted into a line while it is read
            Bytes b;
            b.w(1).cls("CDrawForm");
            OldForm(b, 3, RECT{c.x1, 2000, c.x2, 2030});
            CLabelDoc doc;
            doc.SetFileVersion(404);
            EXPECT_EQ(doc.LoadObjectsFromBytes(b.b) != FALSE, c.read);
            EXPECT_EQ(doc.GetObjectList()->GetCount(), c.read ? 1 : 0);
        }
        {
            // a line with its end points
            CLabelDoc source;
            auto* line = new CDrawLine(&source);
            line->SetLinePoints(CPoint(0, 0), CPoint(2000, 0), FALSE);
            line->Recalc();
            source.AddObject(line);
            QByteArray bytes = Store(&source, [&](CArchive& ar) { source.GetObjectList()->Serialize(ar); });
            // the end points are the last 16 bytes
            const qint32 xs[2] = {qint32(c.x1), qint32(c.x2)};
            bytes.replace(bytes.size() - 16, 4, reinterpret_cast<const char*>(&xs[0]), 4);
            bytes.replace(bytes.size() - 8, 4, reinterpret_cast<const char*>(&xs[1]), 4);
            CLabelDoc doc;
            EXPECT_EQ(doc.LoadObjectsFromBytes(bytes) != FALSE, c.read);
            if (!c.read) {
                ASSERT_NE(doc.GetKeptStream(u"Objects"), nullptr);
                EXPECT_EQ(doc.GetKeptStream(u"Objects")->GetBytes(), bytes);
            }
        }
    }
}

// A barcode description at the top of the list is no drawing object: the list drops it, and
// the document's pool, which keeps every description read with the document, lets go of it
// first (else the document would free it a second time).
TEST(ObjectsStreamBackRefs, DroppedBarcodeDescriptionLeavesThePool)
{
    CLabelDoc source;
    QnBarcode description(&source);
    QByteArray bytes = Store(&source, [&](CArchive& ar) {
        ar << WORD(1);
        ar.WriteObject(&description);
    });
    auto doc = std::make_unique<CLabelDoc>();
    doc->LoadObjectsFromBytes(bytes);
    EXPECT_EQ(doc->GetObjectList()->GetCount(), 0);
    EXPECT_TRUE(doc->GetBarcodePool().GetLoaded().empty());
    doc.reset();
}

namespace {

// Reads an objects stream into the document's list: nothing freed stays in the archive's map,
// and no variable or slot is left alive (the objects stream keeps none: what a damaged one
// holds is freed). Answers how many objects were freed.
size_t LoadCheckingTheMap(CLabelDoc& doc, const QByteArray& bytes)
{
    return LoadNotingFrees(&doc, bytes, [&](CArchive& ar, const CFreedObjects& freed) {
        struct CheckVariables {
            CArchive& ar;
            const CFreedObjects& freed;
            ~CheckVariables()
            {
                for (DWORD i = 0; i < ar.GetLoadedCount(); ++i) {
                    const CObject* o = ar.GetLoadedObject(i);
                    if (!freed.Contains(o)) {
                        EXPECT_FALSE(dynamic_cast<const CVariableObject*>(o) || dynamic_cast<const CVariableField*>(o))
                            << "slot " << i << " holds a variable";
                    }
                }
            }
        } checkVariables{ar, freed};
        doc.GetObjectList()->Serialize(ar);
    });
}

} // namespace

// Variables at the top of the list are no drawing objects: the list drops them. What goes with
// them (a slot's variable) and the variables read inside their lists, which nothing else holds,
// are freed too, and a later back reference to any of them is refused as a broken archive.
TEST(ObjectsStreamBackRefs, VariablesTheListDropsGoWithWhatWasReadInside)
{
    RegisterVariableKinds();
    CLabelDoc source;
    // Tags: 1 the slot's class, 2 the slot, 3 the variable's class, 4 its variable.
    auto slot = std::make_unique<CVariableField>(&source, 0, nullptr, FALSE);
    // Tags: 1 the class, 2 the variable, 3 the variable in its list of dependants.
    auto variable = std::make_unique<CImportField>(&source, FALSE);
    auto dependant = std::make_unique<CImportField>(&source, FALSE);
    variable->GetDependants().AddTail(dependant.get());
    const struct {
        const char* what;
        const CObject* top;
        WORD freedChild;
    } cases[] = {
        {"a slot with its variable", slot.get(), 4},
        {"a variable with a dependant", variable.get(), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray one = Store(&source, [&](CArchive& ar) {
            ar << WORD(1);
            ar.WriteObject(c.top);
        });
        CLabelDoc doc;
        EXPECT_GE(LoadCheckingTheMap(doc, one), 2u);
        EXPECT_EQ(doc.GetObjectList()->GetCount(), 0);

        // The same object, then a back reference to what was read inside it.
        QByteArray withBackReference = one;
        withBackReference[0] = 2;
        withBackReference.append(char(c.freedChild)).append(char(0));
        EXPECT_FALSE(doc.LoadObjectsFromBytes(withBackReference));
        EXPECT_TRUE(doc.IsObjectStreamKept());
        EXPECT_EQ(doc.GetObjectList()->GetCount(), 0);

        // Cut short inside the object, after what was read inside it: the failed read frees the
        // object, and the variables read inside it that it does not own are freed as well
        // (LeakSanitizer reports them otherwise).
        CLabelDoc cutDoc;
        const size_t whole = LoadCheckingTheMap(cutDoc, one);
        EXPECT_GE(LoadCheckingTheMap(cutDoc, one.left(one.size() - 1)), whole);
    }
    variable->GetDependants().CObList::RemoveAll();
}

// A list written as an entry of the list (a registered class that is no drawing object)
// is dropped; the figures it read into itself must go with it (leaks are reported by the
// sanitizer builds), and nothing of it lands in the document.
TEST(ObjectsStreamBackRefs, AListReadAsAnEntryFreesTheObjectsItHolds)
{
    Bytes b;
    b.w(1).cls("CDrawObList");
    b.b += Ellipses(1);
    CLabelDoc doc;
    doc.LoadObjectsFromBytes(b.b);
    EXPECT_EQ(doc.GetObjectList()->GetCount(), 0);
}

// A "Variables" stream whose map entry is a barcode (no slot) that read a variable in
// full where its human-readable font belongs. The entry is refused; the barcode goes, and so
// must the variable it read and does not hold (leaks are reported by the sanitizer builds).
TEST(ObjectsStreamBackRefs, AMapEntryOfAnotherClassFreesTheVariableReadInsideIt)
{
    RegisterVariableKinds();
    CLabelDoc source;
    auto* barcode = new CDrawBarcode(&source, POINT{3000, 3000});
    source.AddObject(barcode);
    barcode->SetData(CString(u"123"));
    barcode->Recalc();
    QByteArray entry = Store(&source, [&](CArchive& ar) { ar.WriteObject(barcode); });
    // The barcode ends with its font and free text tags, both none.
    ASSERT_EQ(entry.right(4), QByteArray(4, '\0'));
    CDateField date(&source);
    date.SetName(u"Inner");
    const QByteArray variable = Store(&source, [&](CArchive& ar) { ar.WriteObject(&date); });
    entry.replace(entry.size() - 4, 2, variable);
    Bytes b;
    b.w(1);
    b.b += QByteArray::fromHex("fffeff014200"); // the key "B"
    b.b += entry;
    CLabelDoc doc;
    EXPECT_FALSE(Load(&doc, b.b, [&](CArchive& ar) { doc.GetVariableManager()->Serialize(ar); }));
    EXPECT_EQ(doc.GetVariableManager()->GetCount(), 0);
}

// A figure's fill picture is a variable read in full; the next entry of the list is a
// slot whose variable is a back reference to that very picture. The slot is no drawing object
// and goes, and must not take the figure's picture with it: the figure holds it and frees it
// once (a double free is reported by the sanitizer builds). Both the drop of the entry and the
// end-of-list sweep (the slot read inside a second figure's fill picture) are tried.
TEST(ObjectsStreamBackRefs, ASlotNamingAFiguresPictureLeavesThePictureToTheFigure)
{
    CLabelDoc source;
    CDateField date(&source);
    date.SetName(u"Picture");
    const QByteArray variable = Store(&source, [&](CArchive& ar) { ar.WriteObject(&date); });
    // Slots: 1 the ellipse class, 2 the ellipse, 3 the date class, 4 the date.
    QByteArray figure = WithLastPicture(Ellipses(1), variable);
    Bytes slot;
    slot.cls("CVariableField").d(0).w(kVarTypeDate).w(0x0004).d(0).d(0).d(0).d(0);
    for (int where : {1, 0}) {
        SCOPED_TRACE(where);
        QByteArray bytes = figure;
        bytes[0] = 2;
        if (where == 0) {
            bytes += slot.b; // the list's second entry
        } else {
            // a second ellipse (its class is slot 1) whose fill picture is the slot
            QByteArray second = WithLastPicture(Ellipses(1), slot.b).mid(2);
            second.replace(0, 2 + 2 + 2 + int(strlen("CDrawEllipse")), QByteArray("\x01\x80", 2));
            bytes += second;
        }
        auto doc = std::make_unique<CLabelDoc>();
        doc->LoadObjectsFromBytes(bytes);
        EXPECT_EQ(doc->GetObjectList()->GetCount(), where == 0 ? 1 : 2);
        doc.reset(); // frees the picture once
    }
}

// A barcode's free text paragraph is written whole inside the barcode and named again by the
// list. A list that ends before naming it (a damaged stream) still leaves the paragraph held:
// it follows its barcode in the list, and goes with the document.
TEST(ObjectsStreamBackRefs, FreeTextTheListDoesNotNameFollowsItsBarcode)
{
    EnsureGuiApplication();
    InstallQnCodeLibrary();
    CLabelDoc source;
    auto* barcode = new CDrawBarcode(&source, POINT{1000, 1000});
    source.AddObject(barcode);
    barcode->SetData(u"12345");
    barcode->ChangeDescription([](QnBarcode& d) { d.SetHumanReadable(3); });
    barcode->Recalc();
    ASSERT_NE(barcode->GetFreeText(), nullptr);
    const CString freeText = barcode->GetFreeText()->GetValue();
    struct Case {
        const char* what;
        WORD declared;
    } cases[] = {
        {"the list names the paragraph after its barcode", 2},
        {"the list ends with the barcode", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes = Store(&source, [&](CArchive& ar) {
            ar << c.declared;
            ar.WriteObject(barcode);
            if (c.declared == 2)
                ar.WriteObject(barcode->GetFreeText());
        });
        CLabelDoc doc;
        doc.LoadObjectsFromBytes(bytes);
        CDrawObList* list = doc.GetObjectList();
        ASSERT_EQ(list->GetCount(), 2);
        auto* read = dynamic_cast<CDrawBarcode*>(list->GetAt(1));
        ASSERT_NE(read, nullptr);
        ASSERT_NE(read->GetFreeText(), nullptr);
        EXPECT_EQ(list->GetAt(2), static_cast<CDrawObject*>(read->GetFreeText()));
        EXPECT_EQ(read->GetFreeText()->GetValue(), freeText);
    }
}
