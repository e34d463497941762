// Paragraph layout arithmetic: line metrics, pitch, alignment, justification and the fit
// search that scales a text into its frame.
#include "drawing/TextLayout.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(TextLayout, LineHeightIsTheSameWhicheverFontComesFirst)
{
    // (ascent, height): a small font and a tall one, merged in either order.
    for (bool tallFirst : {false, true}) {
        CLineMetrics m;
        if (tallFirst) {
            m.Merge(300, 320, 280, 90);
            m.Merge(100, 200, 150, 60);
        } else {
            m.Merge(100, 200, 150, 60);
            m.Merge(300, 320, 280, 90);
        }
        EXPECT_EQ(m.lineHeight, 320) << tallFirst;
        EXPECT_EQ(m.maxAscent, 300);
        EXPECT_EQ(m.maxCharHeight, 280);
        EXPECT_EQ(m.minWidth, 90);
    }
    // A lower font no taller than the line leaves it as it is.
    CLineMetrics low;
    low.Merge(300, 320, 0, 0);
    low.Merge(50, 300, 0, 0);
    EXPECT_EQ(low.lineHeight, 320);
}

TEST(TextLayout, PitchHeightOffsetsAndJustification)
{
    EXPECT_EQ(LinePitch(1, 400, 150), 400);
    EXPECT_EQ(LinePitch(2, 400, 150), 600);
    EXPECT_EQ(LinePitch(2, 333, 150), 500); // 499.5 rounds away from zero
    EXPECT_EQ(TextHeight(2, 400, 150), 1000); // 2.5 line heights
    EXPECT_EQ(TextHeight(1, 400, 400), 400);

    struct { BYTE align; LONG frame, line, x; } offsets[] = {
        {kAlignLeft, 1000, 301, 0}, {kAlignCentre, 1000, 301, 349}, {kAlignRight, 1000, 301, 699},
        {kAlignJustified, 1000, 301, 0}, {kAlignCentre, 300, 301, 0}, {kAlignRight, 300, 301, -1},
    };
    for (const auto& c : offsets)
        EXPECT_EQ(AlignedLineOffset(c.align, c.frame, c.line), c.x) << int(c.align) << " " << c.line;

    struct { LONG frame, line; int spaces; BOOL fit; LONG extra; } justify[] = {
        {1000, 700, 3, FALSE, 96},  // (1000 - 10 - 700) / 3
        {1000, 700, 3, TRUE, 83},   // (1000 - 50 - 700) / 3
        {40, 20, 1, TRUE, 10},      // a fitted frame of 0.4 mm keeps 0.1 mm
        {1000, 700, 0, FALSE, 0},   // no spaces
        {1000, 995, 2, FALSE, 0},   // longer than the frame allows
    };
    for (const auto& c : justify)
        EXPECT_EQ(JustifiedSpaceExtra(c.frame, c.line, c.spaces, c.fit), c.extra) << c.frame << " " << c.line;
}

TEST(TextLayout, FirstScalesOfFittedTexts)
{
    EXPECT_DOUBLE_EQ(WrappedFitScale(2000, 1000, 500000), 2.0);
    EXPECT_DOUBLE_EQ(WrappedFitScale(2000, 1000, 0), 1.0);
    EXPECT_DOUBLE_EQ(WrappedFitScale(2000, -1000, 500), 1.0);
    EXPECT_DOUBLE_EQ(UnwrappedFitScale(2000, 1000, 500, 400), 2.5);
    EXPECT_DOUBLE_EQ(UnwrappedFitScale(2000, 1000, 0, 400), 1.0);
}

namespace {

// A text of `lines` lines of `chars` characters whose characters are as wide as 0.6 of their
// height, at a base character height; the height of the laid-out text follows the scale.
struct FakeText {
    double baseHeight;
    int lines;
    int chars;
    LONG capHeight = 100000; // a font never grows past this
    CFitTry Try(double k) const
    {
        const double h = std::min<double>(std::trunc(baseHeight * k), capHeight);
        return {LONG(h * 0.6 * chars), LONG(h * lines * 1.2)};
    }
};

} // namespace

TEST(TextLayout, FitSearchFillsTheFrameWithoutOverflowing)
{
    struct Case { BOOL wrapped; LONG W, H; double base; } cases[] = {
        {TRUE, 5000, 3000, 300},  // grows
        {TRUE, 800, 300, 400},    // shrinks
        {FALSE, 5000, 3000, 300},
        {FALSE, 800, 300, 400},
    };
    for (const auto& c : cases) {
        FakeText text{c.base, 3, 10};
        CFitSearch search;
        search.bWrapped = c.wrapped;
        search.maxCharHeight = LONG(c.base);
        search.start = text.Try(1.0);
        search.frameWidth = c.W;
        search.frameHeight = c.H;
        CFitTry last{};
        const int tries = search.Run([&](double k) { return last = text.Try(k); });
        EXPECT_GT(tries, 0);
        EXPECT_LT(tries, 200);
        // The fonts stay as the last try set them: inside the frame, and within a few steps
        // of the largest size that is.
        EXPECT_LE(last.height, c.H) << c.wrapped << " " << c.W;
        EXPECT_LE(last.width, c.W) << c.wrapped << " " << c.W;
        const CFitTry bigger = text.Try((search.GetChange() + 3 + 0.5) / c.base + 1.0);
        EXPECT_TRUE(bigger.height > c.H || bigger.width > c.W) << c.wrapped << " " << c.W;
    }
}

TEST(TextLayout, FitSearchWithoutCharacterHeightMakesNoTry)
{
    for (LONG m : {0, -5}) {
        CFitSearch search;
        search.maxCharHeight = m;
        search.start = {100, 100};
        search.frameWidth = 1000;
        search.frameHeight = 1000;
        int calls = 0;
        EXPECT_EQ(search.Run([&](double) { ++calls; return CFitTry{100, 100}; }), 0);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(search.GetChange(), 0);
    }
}

TEST(TextLayout, FitSearchGivesUpWhenTheHeightNeverChanges)
{
    // A font that cannot grow (a fixed-size device font): the wrapped search stops after its
    // limit of unchanged tries instead of growing for ever.
    for (BOOL wrapped : {TRUE, FALSE}) {
        CFitSearch search;
        search.bWrapped = wrapped;
        search.maxCharHeight = 200;
        search.start = {100, 100};
        search.frameWidth = 100000;
        search.frameHeight = 100000;
        const int tries = search.Run([](double) { return CFitTry{100, 100}; });
        EXPECT_LE(tries, wrapped ? 500 + 16 : 50 + 16) << wrapped;
    }
}
