// Geometry of the object base and the figures, and the unit scaler of drawing targets.
#include "DrawingFixture.h"

#include "drawing/CDrawLine.h"
#include "drawing/CDrawPolygon.h"
#include "drawing/CDrawRectangle.h"
#include "printing/CUnitScaler.h"

#include <gtest/gtest.h>

using namespace drawing_test;

TEST(CDrawObject, PlaceByAnchorAndAnchorPosition)
{
    const struct {
        LONG rotation;
        RECT expected;
    } cases[] = {
        {0, {4000, 4600, 5000, 5000}},
        {900, {4600, 5000, 5000, 6000}},
        {1800, {5000, 5000, 6000, 5400}},
        {2700, {5000, 4000, 5400, 5000}},
    };
    for (const auto& c : cases) {
        CDrawRectangle r(nullptr);
        r.SetAnchorCode(0x44);
        r.SetRotationValue(c.rotation);
        r.SetOrigin(POINT{5000, 5000});
        RECT placed;
        r.PlaceByAnchor(&placed, 1000, 400);
        CRect n(placed);
        n.NormalizeRect();
        EXPECT_EQ(n, CRect(c.expected)) << c.rotation;
        r.SetBaseRect(n);
        r.Recalc();
        EXPECT_EQ(r.GetOrigin(), CPoint(5000, 5000)) << c.rotation;
        EXPECT_EQ(r.GetWidth(), 1000);
        EXPECT_EQ(r.GetHeight(), 400);
    }
}

TEST(CDrawObject, LineGeometry)
{
    CDrawLine line(nullptr);
    line.SetLineWidth(50);
    line.SetLinePoints(CPoint(1000, 1000), CPoint(1000, 3000), FALSE);
    line.Recalc();
    EXPECT_EQ(line.GetObjectRect(), CRect(975, 1000, 1025, 3000));
    EXPECT_TRUE(line.SetWidth(500));
    EXPECT_EQ(line.GetEnd(), CPoint(1000, 1500));
    CDrawLine slanted(nullptr);
    slanted.SetLinePoints(CPoint(0, 0), CPoint(300, 400), TRUE);
    EXPECT_EQ(slanted.GetWidth(), 500);
    // Line widths are kept within 10..32767.
    EXPECT_FALSE(line.SetLineWidth(5));
    EXPECT_EQ(line.GetLineWidth(), 10);
    EXPECT_FALSE(line.SetLineWidth(40000));
    EXPECT_EQ(line.GetLineWidth(), 32767);
    EXPECT_TRUE(line.SetLineWidth(10));
}

TEST(CDrawObject, RectangleCorner)
{
    CDrawRectangle r(nullptr);
    r.SetBaseRect(CRect(0, 0, 4000, 2000));
    r.Recalc();
    r.SetLineWidth(10);
    const struct {
        LONG size, ratio;
    } cases[] = {{600, 600}, {1500, 1000}, {5, 10}};
    for (const auto& c : cases) {
        r.SetCornerSizeMetric(c.size);
        EXPECT_EQ(r.GetCornerRatio(), c.ratio) << c.size;
    }
    // The ratio set is kept through a recalculation.
    r.SetCornerSizeMetric(600);
    r.Recalc();
    EXPECT_EQ(r.GetCornerRatio(), 600);
    // Ratio 500 on a 4000 x 2000 rectangle: a corner of 1000 less the line width / 100.
    CDrawRectangle d(nullptr);
    d.SetLineWidth(300);
    EXPECT_EQ(d.GetCornerRatio(), 500);
    EXPECT_EQ(d.GetCornerSize(RECT{0, 0, 4000, 2000}, TRUE), 997);
    // Rectangles as large as a stored bound allows: the side times the ratio does not fit in
    // 32 bits, nor does the side of one spanning the whole coordinate range.
    const struct {
        RECT r;
        LONG corner;
    } large[] = {
        {{0, 0, 11809844, 11809844}, 5904922},
        {{0, 0, 99990000, 99990000}, 49995000},
        {{-2000000000, -2000000000, 2000000000, 2000000000}, 2000000000},
    };
    for (const auto& c : large)
        EXPECT_EQ(d.GetCornerSize(c.r, FALSE), c.corner) << c.r.right;
}

TEST(CDrawObject, PolygonPointsAndTurns)
{
    CDrawPolygon p(nullptr);
    p.ClearPoints();
    p.AddPoint(POINT{100, 100});
    EXPECT_TRUE(p.IsEmpty()); // one point is not drawn
    p.AddPoint(POINT{300, 100});
    p.AddPoint(POINT{300, 200});
    std::vector<POINT> pts{{100, 100}, {300, 100}, {300, 200}};
    CDrawPolygon::RotatePoints(pts, 1800);
    EXPECT_EQ(pts[0], (POINT{300, 200}));
    EXPECT_EQ(pts[2], (POINT{100, 100}));
    CDrawPolygon::RotatePoints(pts, 900);
    const RECT b = CDrawPolygon::PointBounds(pts, 0);
    EXPECT_EQ(b.right - b.left, 100); // turned: the extents are exchanged
    EXPECT_EQ(b.bottom - b.top, 200);
    EXPECT_EQ(p.GetPointAt(5), (POINT{0, 0}));
}

TEST(CUnitScaler, LetterPageConversions)
{
    CUnitScaler s;
    s.SetExtent(2550, 3300);
    s.SetPhysicalSize(21590, 27940);
    s.SetResolution(300, 300);
    POINT p{1000, 1000};
    s.ToDevice(p);
    EXPECT_EQ(p.x, 118);
    EXPECT_EQ(p.y, 118);
    POINT d{300, 300};
    s.ToMetric(d);
    EXPECT_EQ(d.x, 2540);
    // A rectangle whose right lies left of its left keeps a negative width.
    RECT r{1000, 0, 0, 1000};
    s.RectToDevice(r);
    EXPECT_EQ(r.left, 118);
    EXPECT_EQ(r.right - r.left, -118);
    float x = 300, y = 150;
    s.ToPoints(x, y);
    EXPECT_FLOAT_EQ(x, 72.0f);
    EXPECT_FLOAT_EQ(y, 36.0f);
    s.PointsToDots(x, y);
    EXPECT_FLOAT_EQ(x, 300.0f);
    EXPECT_EQ(s.GetMetricPerDot(), CSize(8, 8));
}
