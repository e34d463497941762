// What the lock of a drawing object does not keep: whether it prints, a figure's line width
// given through automation, and the rotation of a shape that is asked to turn (which goes back
// to 0 while the shape stays where it is).
#include "DrawingFixture.h"
#include "TextFixture.h"

#include "drawing/CDrawLine.h"
#include "drawing/CDrawPolygon.h"
#include "drawing/CDrawRectangle.h"

using namespace drawing_test;

namespace {
enum : DISPID { kPrintable = 10, kObjectRotation = 12, kLineWidth = 257 };
} // namespace

class LockedObjectMembers : public TextDocTest {};

TEST_F(LockedObjectMembers, PrintableAndLineWidthChangeOnALockedFigure)
{
    auto* r = new CDrawRectangle(&doc);
    r->SetBaseRect(CRect(1000, 1000, 5000, 3000));
    r->Recalc();
    doc.AddObject(r);
    auto* line = new CDrawLine(&doc, POINT{100, 100}, FALSE);
    doc.AddObject(line);
    for (CDrawForm* f : {static_cast<CDrawForm*>(r), static_cast<CDrawForm*>(line)}) {
        f->SetLocked(TRUE);
        ASSERT_TRUE(f->IsLocked());
        EXPECT_EQ(Put(f->GetIDispatch(FALSE), kPrintable, I4(0)), S_OK);
        EXPECT_FALSE(f->IsPrintable());
        EXPECT_EQ(Put(f->GetIDispatch(FALSE), kPrintable, I4(1)), S_OK);
        EXPECT_TRUE(f->IsPrintable());
        // Stored as given: below the setter's minimum of 10, and on a locked figure.
        EXPECT_EQ(Put(f->GetIDispatch(FALSE), kLineWidth, I4(5)), S_OK);
        EXPECT_EQ(f->GetLineWidth(), 5);
        // The line width goes through the file as it was given.
        const QByteArray bytes = Store(&doc, [&](CArchive& ar) { f->Serialize(ar); });
        CLabelDoc other;
        CDrawForm* back = f == r ? static_cast<CDrawForm*>(new CDrawRectangle(&other))
                                 : static_cast<CDrawForm*>(new CDrawLine(&other));
        ASSERT_TRUE(Load(&other, bytes, [&](CArchive& ar) { back->Serialize(ar); }));
        EXPECT_EQ(back->GetLineWidth(), 5);
        delete back;
        // The setter itself still keeps its range.
        f->SetLocked(FALSE);
        EXPECT_FALSE(f->SetLineWidth(5));
        EXPECT_EQ(f->GetLineWidth(), 10);
    }
}

TEST_F(LockedObjectMembers, TurningALockedShapeSetsItsRotationToZero)
{
    auto* r = new CDrawRectangle(&doc);
    r->SetBaseRect(CRect(1000, 1000, 5000, 3000));
    r->Recalc();
    doc.AddObject(r);
    auto* p = new CDrawPolygon(&doc, POINT{1000, 1000});
    p->ClearPoints();
    for (POINT pt : {POINT{1000, 1000}, POINT{3000, 1000}, POINT{2000, 2000}})
        p->AddPoint(pt);
    p->Recalc();
    doc.AddObject(p);
    for (CDrawObject* o : {static_cast<CDrawObject*>(r), static_cast<CDrawObject*>(p)}) {
        o->Rotate(900, FALSE, nullptr);
        ASSERT_EQ(o->GetRotation(), 900);
        const CRect box = o->GetObjectRect();
        const CPoint origin = o->GetOrigin();
        o->SetLocked(TRUE);
        EXPECT_EQ(Put(o->GetIDispatch(FALSE), kObjectRotation, I4(900)), S_OK); // stored 2700
        EXPECT_EQ(o->GetRotation(), 0);
        EXPECT_EQ(o->GetObjectRect(), box);
        EXPECT_EQ(o->GetOrigin(), origin);
    }
}
