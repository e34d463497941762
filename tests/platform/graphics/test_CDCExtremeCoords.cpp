// Figures with coordinates near the ends of the 32-bit range: their sizes are computed without
// overflow, so a figure that covers the page is drawn instead of vanishing.
#include "platform/graphics/CBitmapImage.h"
#include "platform/graphics/CDC.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <gtest/gtest.h>

#include <climits>

namespace {

void EnsureApp()
{
    // Qt allows one application object per process, so one that another test has made is kept.
    if (QCoreApplication::instance())
        return;
    // QGuiApplication refers to argc and argv for as long as it lives, so these are static rather
    // than locals that die on return.
    static int argc = 1;
    static char arg0[] = "test_graphics";
    static char* argv[] = {arg0, nullptr};
    new QGuiApplication(argc, argv);
}

bool CentreDark(const CDC& dc) { return qGray(dc.GetImage()->pixel(50, 50)) < 128; }

TEST(ReviewPrinterDraw, FiguresCoveringThePageAtExtremeCoordinatesAreDrawn)
{
    EnsureApp();
    // Each end fits in an int but the distance between them does not: kFar - (-kFar) is
    // 4000000000, past INT_MAX (2147483647), and would wrap to -294967296 in 32 bits.
    constexpr int kFar = 2000000000;
    LOGBRUSH black{BS_SOLID, RGB(0, 0, 0), 0};
    // Without an outline, the dark centre of the three shapes can come only from their fill.
    LOGPEN none{PS_NULL, POINT{0, 0}, 0};
    struct Case {
        const char* what;
        BOOL (*draw)(CDC&);
    };
    const Case cases[] = {
        {"rectangle", [](CDC& dc) { return dc.Rectangle(-kFar, -kFar, kFar, kFar); }},
        {"ellipse", [](CDC& dc) { return dc.Ellipse(-kFar, -kFar, kFar, kFar); }},
        {"round rectangle", [](CDC& dc) { return dc.RoundRect(-kFar, -kFar, kFar, kFar, INT_MIN, INT_MIN); }},
        {"bitmap", [](CDC& dc) {
             CBitmapImage bitmap;
             if (!bitmap.Create(1, 1))
                 return BOOL(FALSE);
             bitmap.SetPixel(0, 0, 0xFF000000);
             return dc.DrawBitmap(bitmap, RECT{-kFar, -kFar, kFar, kFar}, nullptr, SRCCOPY);
         }},
    };
    for (const Case& c : cases) {
        // A new page for each case, so ink left by one figure cannot make the next one pass.
        CDC dc;
        ASSERT_TRUE(dc.CreateImageDC(100, 100, 96));
        dc.SelectBrush(&black);
        dc.SelectPen(&none);
        EXPECT_TRUE(c.draw(dc)) << c.what;
        EXPECT_TRUE(CentreDark(dc)) << c.what;
    }
}

} // namespace
