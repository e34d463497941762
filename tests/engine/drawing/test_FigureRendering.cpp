// Figures drawn through the printer core onto PNG pages: every kind at every quarter turn and
// anchor point lands on the dots its rectangle gives, within one dot.
#include "DrawingFixture.h"
#include "engine/printing/PrintingFixture.h"

#include "drawing/CDrawEllipse.h"
#include "drawing/CDrawLine.h"
#include "drawing/CDrawPolygon.h"
#include "drawing/CDrawRectangle.h"

#include <QtGui/QImage>

using namespace drawing_test;

namespace {

constexpr BYTE kAnchors[9] = {0x11, 0x12, 0x14, 0x21, 0x22, 0x24, 0x41, 0x42, 0x44};
constexpr LONG kCell = 5000;  // 50 mm cells, 3 x 3 on the page
constexpr LONG kFigureWidth = 1600; // unrotated size of every object
constexpr LONG kFigureHeight = 800;

// Places an object of the kind with its anchor at the centre of its cell.
CDrawObject* MakeFigure(CLabelDoc* doc, int kind, BYTE anchor, LONG rotation, POINT centre)
{
    CDrawObject* probe = nullptr;
    RECT r;
    auto place = [&](CDrawObject* o, LONG w, LONG h) {
        o->SetAnchorCode(anchor);
        o->SetRotationValue(rotation);
        o->SetOrigin(centre);
        o->PlaceByAnchor(&r, w, h);
        CRect n(r);
        n.NormalizeRect();
        r = n;
    };
    switch (kind) {
    case 0: {
        auto* line = new CDrawLine(doc);
        line->SetLineWidth(100);
        place(line, kFigureWidth, 0);
        // Along the turned length, through the middle of the placed box.
        const LONG cy = r.top, cx = r.left;
        if (rotation == 0 || rotation == 1800)
            line->SetLinePoints(CPoint(r.left, cy), CPoint(r.right, cy), FALSE);
        else
            line->SetLinePoints(CPoint(cx, r.top), CPoint(cx, r.bottom), FALSE);
        line->Recalc();
        probe = line;
        break;
    }
    case 1:
    case 2: {
        CDrawBase* shape = kind == 1 ? static_cast<CDrawBase*>(new CDrawRectangle(doc)) : new CDrawEllipse(doc);
        shape->SetLineWidth(50);
        place(shape, kFigureWidth, kFigureHeight);
        shape->SetRect(&r);
        probe = shape;
        break;
    }
    default: {
        // A polygon's pen is centred on its outline (no inside frame): the thinnest pen keeps
        // its dots on the box.
        auto* polygon = new CDrawPolygon(doc);
        polygon->SetLineWidth(10);
        polygon->ClearPoints();
        for (POINT p : {POINT{0, 0}, POINT{kFigureWidth, kFigureHeight / 2}, POINT{0, kFigureHeight}, POINT{0, 0}})
            polygon->AddPoint(p);
        polygon->SetClosed(TRUE);
        polygon->Recalc();
        place(polygon, kFigureWidth, kFigureHeight);
        polygon->SetRect(&r);
        probe = polygon;
        break;
    }
    }
    doc->AddObject(probe);
    return probe;
}

// The box of the dark dots inside a cell of the page.
} // namespace

class FigureRendering : public PrintingTest {};

TEST_F(FigureRendering, EveryKindAtEveryQuarterTurnAndAnchor)
{
    auto printer = MakePrinter(marlo::gfx::kPngPrinterName, 200, 1500, 1500);
    ASSERT_TRUE(printer->IsValid());
    const CUnitScaler& scaler = printer->GetScaler();
    const QString base = dir.filePath("figures");
    const std::u16string out = (base + ".png").toStdU16String();
    DOCINFO info;
    info.lpszDocName = u"figures";
    info.lpszOutput = out.c_str();
    ASSERT_EQ(printer->StartDoc(&info), 1);

    struct Expect {
        int page;
        int kind;
        LONG rotation;
        BYTE anchor;
        RECT device;
        RECT cell;
    };
    std::vector<Expect> expects;
    int page = 0;
    for (int kind = 0; kind < 4; ++kind) {
        for (LONG rotation : {0, 900, 1800, 2700}) {
            ++page;
            CLabelDoc doc;
            ASSERT_EQ(printer->StartPage(), 1);
            for (int i = 0; i < 9; ++i) {
                const POINT centre{kCell / 2 + (i % 3) * kCell, kCell / 2 + (i / 3) * kCell};
                CDrawObject* o = MakeFigure(&doc, kind, kAnchors[i], rotation, centre);
                RECT rect;
                o->GetRect(&rect, TRUE);
                if (kind != 0) {
                    // The anchor point of the turned box is where it was placed.
                    POINT anchor;
                    o->GetAnchorPosition(&anchor);
                    EXPECT_EQ(CPoint(anchor), CPoint(centre)) << kind << " " << rotation << " " << int(kAnchors[i]);
                    EXPECT_EQ(o->GetWidth(), kFigureWidth);
                    EXPECT_EQ(o->GetHeight(), kFigureHeight);
                }
                const POINT offset{0, 0};
                EXPECT_FALSE(o->Draw(printer.get(), 1, &offset, 1, 0));
                RECT device = rect;
                scaler.RectToDevice(device);
                RECT cell{(i % 3) * kCell, (i / 3) * kCell, (i % 3 + 1) * kCell, (i / 3 + 1) * kCell};
                scaler.RectToDevice(cell);
                expects.push_back({page, kind, rotation, kAnchors[i], device, cell});
            }
            ASSERT_EQ(printer->EndPage(), 1);
        }
    }
    ASSERT_EQ(printer->EndDoc(), 1);

    int checked = 0;
    QImage image;
    int loaded = 0;
    for (const Expect& e : expects) {
        if (e.page != loaded) {
            ASSERT_TRUE(image.load(QStringLiteral("%1-%2.png").arg(base).arg(e.page, 4, 10, QLatin1Char('0'))))
                << e.page;
            loaded = e.page;
        }
        const QRect cell(QPoint(e.cell.left, e.cell.top), QPoint(e.cell.right - 1, e.cell.bottom - 1));
        const QRect box = DarkBox(image, cell);
        SCOPED_TRACE(testing::Message() << "kind " << e.kind << " rotation " << e.rotation << " anchor 0x" << std::hex
                                        << int(e.anchor));
        ASSERT_FALSE(box.isNull());
        // The drawn dots cover the object's rectangle. Shapes take right and bottom one past
        // their last dot; a polygon's points are fitted into that rectangle, and its outline
        // includes its points, so it reaches one dot further.
        const int past = e.kind == 3 ? 0 : 1;
        EXPECT_NEAR(box.left(), e.device.left, 1);
        EXPECT_NEAR(box.top(), e.device.top, 1);
        EXPECT_NEAR(box.right() + past, e.device.right, 1);
        EXPECT_NEAR(box.bottom() + past, e.device.bottom, 1);
        ++checked;
    }
    EXPECT_EQ(checked, 4 * 4 * 9);
}
