// Geometry that a label file holds: the automation setters refuse coordinates the label's
// reader would refuse, and the layout keeps a frame within them, so that a label saved after
// any of them opens again with every object. Sizes near the ends of LONG are computed without
// overflow.
#include "TextFixture.h"

#include "drawing/CDrawImage.h"
#include "drawing/CDrawLine.h"
#include "drawing/CDrawPolygon.h"
#include "drawing/CDrawRectangle.h"
#include "drawing/StoredGeometry.h"

#include <QFile>
#include <QTemporaryDir>

#include <climits>
#include <functional>
#include <string>
#include <vector>

using namespace drawing_test;

namespace {

enum : DISPID { kTop = 2, kWidth = 3, kHeight = 4, kAnchorPoint = 11, kRotation = 12, kBound = 16, kSetPoints = 258, kTextValue = 258 };

HRESULT Call(CDrawObject* o, DISPID id, std::vector<VARIANT> args)
{
    std::reverse(args.begin(), args.end());
    DISPPARAMS dp{args.data(), nullptr, UINT(args.size()), 0};
    VARIANT r;
    VariantInit(&r);
    const HRESULT hr = o->GetIDispatch(FALSE)->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr);
    VariantClear(&r);
    return hr;
}

// A 1-D VARIANT array of numbers; the caller clears it.
bool Storable(CDrawObject* o)
{
    return marlo::drawing::IsStorableRect(o->GetObjectRect()) && marlo::drawing::IsStorablePoint(o->GetOrigin());
}

} // namespace

class StorableGeometry : public TextDocTest {
protected:
    // The number of objects of the document's list that a save and a reopen give back.
    int Reopened()
    {
        const QByteArray bytes = Store(&doc, [&](CArchive& ar) { doc.GetObjectList()->Serialize(ar); });
        CLabelDoc other;
        other.SetPrintServices(&services);
        const bool read = Load(&other, bytes, [&](CArchive& ar) { other.GetObjectList()->Serialize(ar); });
        const int n = read ? int(other.GetObjectList()->GetCount()) : -1;
        other.SetPrintServices(nullptr);
        return n;
    }

    CDrawObject* Figure(int kind)
    {
        CDrawObject* o = nullptr;
        if (kind == 0) {
            auto* line = new CDrawLine(&doc, POINT{1000, 1000}, FALSE);
            line->SetLinePoints(CPoint(1000, 1000), CPoint(3000, 1000), FALSE);
            line->Recalc();
            o = line;
        } else if (kind == 1) {
            auto* r = new CDrawRectangle(&doc);
            r->SetBaseRect(CRect(1000, 1000, 3000, 2000));
            r->Recalc();
            o = r;
        } else {
            auto* p = new CDrawPolygon(&doc, POINT{1000, 1000});
            p->ClearPoints();
            for (POINT pt : {POINT{1000, 1000}, POINT{3000, 1000}, POINT{2000, 2000}})
                p->AddPoint(pt);
            p->Recalc();
            o = p;
        }
        doc.AddObject(o);
        return o;
    }
};

TEST_F(StorableGeometry, FigureSettersRefuseWhatAFileCannotHold)
{
    struct Case {
        const char* name;
        std::function<void(CDrawObject*)> set;
    };
    const Case cases[] = {
        {"Bound 2e8", [](CDrawObject* o) { Call(o, kBound, {I4(0), I4(0), I4(200000000), I4(100)}); }},
        {"SetPoints 2e8",
         [](CDrawObject* o) {
             VARIANT v = Numbers({0, 0, 200000000, 100, 50, 50});
             Call(o, kSetPoints, {v});
             VariantClear(&v);
         }},
        {"Width 2e8", [](CDrawObject* o) { Put(o->GetIDispatch(FALSE), kWidth, I4(200000000)); }},
        {"Width INT_MAX", [](CDrawObject* o) { Put(o->GetIDispatch(FALSE), kWidth, I4(INT_MAX)); }},
        {"Height -2e8", [](CDrawObject* o) { Put(o->GetIDispatch(FALSE), kHeight, I4(-200000000)); }},
        {"Width INT_MAX anchored right",
         [](CDrawObject* o) {
             Put(o->GetIDispatch(FALSE), kAnchorPoint, I4(3));
             Put(o->GetIDispatch(FALSE), kWidth, I4(INT_MAX));
         }},
        {"AnchorPoint across a wide box",
         [](CDrawObject* o) {
             Put(o->GetIDispatch(FALSE), kWidth, I4(99000000));
             Put(o->GetIDispatch(FALSE), kAnchorPoint, I4(3));
         }},
        {"Rotation of a wide box near the edge",
         [](CDrawObject* o) {
             Put(o->GetIDispatch(FALSE), kTop, I4(90000000));
             Put(o->GetIDispatch(FALSE), kWidth, I4(40000000));
             Put(o->GetIDispatch(FALSE), kRotation, I4(900));
         }},
    };
    int objects = 0;
    for (const Case& c : cases)
        for (int kind = 0; kind < 3; ++kind) {
            CDrawObject* o = Figure(kind);
            ++objects;
            c.set(o);
            EXPECT_TRUE(Storable(o)) << c.name << " kind " << kind;
            EXPECT_EQ(Reopened(), objects) << c.name << " kind " << kind;
        }
}

TEST_F(StorableGeometry, SizesNearTheEndsOfLongDoNotWrap)
{
    // A box placed right of its origin with the largest width reaches as far as a file holds,
    // on the left of the origin, not around the other side of the number range.
    CDrawObject* r = Figure(1);
    r->SetAnchorCode(0x14);
    RECT placed;
    r->PlaceByAnchor(&placed, INT_MAX, 100);
    EXPECT_EQ(placed.left, -marlo::drawing::kMaxStoredCoordinate);
    EXPECT_EQ(placed.right, r->GetOrigin().x);
    EXPECT_FALSE(r->PlacesStorably(INT_MAX, 100));
    EXPECT_TRUE(r->PlacesStorably(1000, 100));
    // The setters refuse such widths and leave the object as it was.
    const CRect before = r->GetObjectRect();
    EXPECT_FALSE(r->SetWidth(INT_MAX));
    EXPECT_EQ(r->GetObjectRect(), before);
    auto* line = static_cast<CDrawLine*>(Figure(0));
    EXPECT_FALSE(line->SetWidth(INT_MAX));
    EXPECT_EQ(line->GetEnd(), CPoint(3000, 1000));
    EXPECT_FALSE(line->SetWidth(-INT_MAX));
    EXPECT_EQ(line->GetEnd(), CPoint(3000, 1000));
    EXPECT_TRUE(line->SetWidth(5000));
    EXPECT_EQ(line->GetEnd(), CPoint(6000, 1000));
}

TEST_F(StorableGeometry, TextFramesStayWhereAFileHoldsThem)
{
    // A wrapped text refuses a frame wider than a file holds.
    CDrawText* wrapped = NewText({{u"Some words to wrap", 350}});
    wrapped->SetWordWrap(TRUE);
    const LONG width = wrapped->GetWidth();
    Put(wrapped->GetIDispatch(FALSE), kWidth, I4(200000000));
    EXPECT_EQ(wrapped->GetWidth(), width);
    EXPECT_TRUE(Storable(wrapped));
    EXPECT_EQ(Reopened(), 1);
    // A text in a 20 mm font given 60,000 "W" is far wider than that: its frame is cut to what
    // a file holds, and the label opens again with it.
    CDrawText* wide = NewText({{u"x", 2000}});
    const std::u16string ws(60000, u'W');
    VARIANT v = Str(ws.c_str());
    EXPECT_EQ(Put(wide->GetIDispatch(FALSE), kTextValue, v), S_OK);
    VariantClear(&v);
    EXPECT_GT(wide->GetTextWidth(), marlo::drawing::kMaxStoredCoordinate);
    EXPECT_TRUE(Storable(wide));
    EXPECT_EQ(Reopened(), 2);
}

TEST_F(StorableGeometry, AFittedTextOfAVeryLongLineIsScaledWithoutOverflow)
{
    // The first scale of a wrapped fitted text adds up line width x pitch over its lines; a
    // line of 5,000 "W" in a 20 mm font (about 10 m) times a pitch of 24 mm is far beyond 32
    // bits (the sanitizer build reports the overflow of a 32-bit product).
    const std::u16string ws(5000, u'W');
    CDrawText* t = NewText({{ws.c_str(), 2000}});
    t->SetWordWrap(TRUE);
    t->SetFitToFrame(TRUE);
    t->SetBounds(0, 0, 20000000, 6000);
    EXPECT_TRUE(Storable(t));
    ASSERT_NE(t->GetRunAt(0)->GetFont(), nullptr);
    EXPECT_GT(t->GetRunAt(0)->GetFont()->GetCellHeight(), 0);
}

TEST_F(StorableGeometry, ObjectsReadFromTheTextFormOpenAgainFromTheLabelFile)
{
    // The label text form is outside input: an object it places beyond what a label file holds
    // is not taken (the list counts it skipped, which keeps the text file from being saved
    // over); every object it does take comes back from the label file the document is saved to.
    QTemporaryDir dir;
    const QString path = dir.filePath("label.txt");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[ObjList]\n1=Figure1\n2=Figure2\n3=Figure3\n4=Figure4\n5=Paragraph5\n6=Paragraph6\n7=Figure7\n"
            "[Figure1]\nShape=2\nxOrigin=200000000\nyOrigin=100\nWidth=1000\nHeight=500\n"
            "[Figure2]\nShape=5\nxOrigin=100\nyOrigin=100\nWidth=0\nHeight=0\nxPoint1=2000000000\nyPoint1=100\n"
            "[Figure3]\nShape=6\nxOrigin=0\nyOrigin=0\nxPoint1=200000000\nyPoint1=0\nxPoint2=100\nyPoint2=100\n"
            "[Figure4]\nShape=2\nxOrigin=100\nyOrigin=100\nWidth=-2000000000\nHeight=500\n"
            "[Paragraph5]\nxOrigin=100\nyOrigin=-200000000\n[Text5.1]\nFont=F\nText1=Words\n"
            "[Paragraph6]\nxOrigin=500\nyOrigin=500\nLineWidth=2000000000\n[Text6.1]\nFont=F\nText1=Words\n"
            "[F]\nFaceName=DejaVu Sans\nHeight=350\n"
            "[Figure7]\nShape=2\nxOrigin=100\nyOrigin=100\nWidth=1000\nHeight=500\n");
    f.close();
    const std::u16string file = path.toStdU16String();
    CDrawObList* list = doc.GetObjectList();
    list->ReadWrite(&doc, file.c_str(), u"ObjList", TRUE);
    const int taken = int(list->GetCount());
    EXPECT_GE(taken, 1);
    EXPECT_EQ(taken + list->GetSkippedCount(), 7);
    for (POSITION pos = list->GetHeadPosition(); pos;) {
        auto* o = static_cast<CDrawObject*>(list->GetNext(pos));
        EXPECT_TRUE(Storable(o)) << o->GetObjectRect().left << " " << o->GetObjectRect().right;
    }
    EXPECT_EQ(Reopened(), taken);
}

TEST_F(StorableGeometry, AnImageTurnedAboutItsAnchorStaysWhereAFileHoldsIt)
{
    // An image turns about its anchor, not its centre: a wide image anchored at its left edge,
    // turned half round, would reach a full width beyond that edge.
    auto* image = new CDrawImage(&doc);
    doc.AddObject(image);
    const CRect wide(-50000000, 0, 50000000, 1000);
    image->SetRect(&wide);
    ASSERT_EQ(image->GetOrigin(), CPoint(-50000000, 0));
    EXPECT_EQ(Put(image->GetIDispatch(FALSE), kRotation, I4(1800)), S_OK);
    EXPECT_EQ(image->GetRotation(), 0);
    EXPECT_EQ(image->GetObjectRect(), wide);
    EXPECT_TRUE(Storable(image));
    EXPECT_EQ(Reopened(), 1);
    // Where the turn stays within the range it is made, about the anchor.
    const CRect small(1000, 1000, 3000, 2000);
    image->SetRect(&small);
    EXPECT_EQ(Put(image->GetIDispatch(FALSE), kRotation, I4(1800)), S_OK);
    EXPECT_EQ(image->GetRotation(), 1800);
    EXPECT_EQ(image->GetOrigin(), CPoint(1000, 1000));
    EXPECT_EQ(Reopened(), 1);
}
