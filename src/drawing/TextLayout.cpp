/*
 * Computes line and block heights, horizontal line placement, and the scale that fits text into a
 * frame. Merged font metrics give the line height from which pitch and total height follow. Two
 * functions estimate a scale from a single measurement; the search instead tries sizes through a
 * callback, growing, then shrinking, with steps that halve down to 1.
 */
#include "drawing/TextLayout.h"

#include "core/Units.h"

#include <algorithm>
#include <cmath>

void CLineMetrics::Merge(LONG ascent, LONG height, LONG charHeight, LONG maxWidth)
{
    // A font with a higher ascent moves every line's baseline down: what lay below the old
    // baseline keeps its depth, so the height loses the difference first and gains it back
    // below when a taller font is merged.
    if (ascent > maxAscent) {
        lineHeight += maxAscent - ascent;
        maxAscent = ascent;
    }
    if (height > lineHeight) {
        lineHeight = height;
        if (ascent < maxAscent)
            lineHeight += maxAscent - ascent;
    }
    maxCharHeight = std::max(maxCharHeight, charHeight);
    minWidth = std::max(minWidth, maxWidth);
}

LONG LinePitch(ULONG lineCount, LONG lineHeight, LONG spacing)
{
    if (lineCount <= 1)
        return lineHeight;
    return LONG(DivRound64(int64_t(spacing) * lineHeight, 100));
}

LONG TextHeight(ULONG lineCount, LONG lineHeight, LONG spacing)
{
    // The last line adds its full height, not a pitch: 3 lines of 400 at 150 percent give 2 * 600
    // + 400 = 1600. Zero lines measure as one.
    const int64_t lines = lineCount ? int64_t(lineCount) - 1 : 0;
    const int64_t h = lines * LinePitch(lineCount, lineHeight, spacing) + lineHeight;
    return LONG(std::clamp<int64_t>(h, INT32_MIN, INT32_MAX));
}

LONG AlignedLineOffset(BYTE alignment, LONG frameWidth, LONG lineWidth)
{
    switch (alignment) {
    case kAlignCentre: return (frameWidth - lineWidth) / 2;
    case kAlignRight: return frameWidth - lineWidth;
    default: return 0;
    }
}

LONG JustifiedSpaceExtra(LONG frameWidth, LONG lineWidth, int spaces, BOOL bFitToFrame)
{
    const LONG margin = (bFitToFrame && frameWidth > 50) ? 50 : 10;
    const LONG free = frameWidth - margin - lineWidth;
    if (spaces <= 0 || free < 0)
        return 0;
    return free / spaces;
}

double WrappedFitScale(LONG frameWidth, LONG frameHeight, int64_t textArea)
{
    const double frameArea = double(frameWidth) * double(frameHeight);
    if (textArea <= 0 || frameArea <= 0)
        return 1.0;
    // Scaling changes width and height alike, so area grows with the square: a frame four times
    // the text area gives 2.
    return std::sqrt(frameArea / double(textArea));
}

double UnwrappedFitScale(LONG frameWidth, LONG frameHeight, LONG textWidth, LONG textHeight)
{
    if (textWidth == 0 || textHeight == 0 || frameWidth == 0 || frameHeight == 0)
        return 1.0;
    return std::min(double(frameWidth) / textWidth, double(frameHeight) / textHeight);
}

int CFitSearch::Run(const std::function<CFitTry(double)>& scaleAndMeasure)
{
    m_n = 0;
    const LONG M = maxCharHeight;
    if (M <= 0)
        return 0;
    const LONG firstStep = bWrapped ? 128 : 16;
    const int unchangedLimit = bWrapped ? 500 : 50;
    const LONG W = frameWidth, H = frameHeight;

    int tries = 0;
    int unchanged = 0;
    BOOL going = TRUE;
    CFitTry last = start;
    auto attempt = [&](LONG n) {
        // n is the change in character height from M: with M 200 and n 16 the factor is 1.0825, a
        // height of 216.5 that truncates to 216.
        const double k = (double(n) + 0.5) / double(M) + 1.0;
        const CFitTry t = scaleAndMeasure(k);
        ++tries;
        if (t.height == last.height) {
            // Without this limit, text whose height no longer responds to the scale could keep the
            // growing loop running.
            if (++unchanged >= unchangedLimit)
                going = FALSE;
        } else {
            unchanged = 0;
        }
        last = t;
    };

    LONG n = 0;
    LONG step = firstStep;
    BOOL grew = FALSE;
    if (start.height < H && start.width < W) {
        grew = TRUE;
        do {
            do {
                n += step;
                attempt(n);
            } while (last.height < H && (bWrapped || last.width < W) && going);
            n -= step;
            step /= 2;
        } while (step != 0);
    }

    // An exact fit ends growth but is no overflow.
    auto overflows = [&]() { return last.height > H || last.width > W; };
    if (bWrapped || overflows()) {
        // Wrapped growth tests height alone, so shrinking always follows and checks the width too.
        if (bWrapped || !grew) {
            step = firstStep;
            going = TRUE;
        } else {
            step = 1;
        }
        do {
            n -= step;
            // Keeps M + n at 1 or more, so the factor stays positive.
            if (n > -M) {
                attempt(n);
                while (overflows() && going && n - step > -M) {
                    n -= step;
                    attempt(n);
                }
            }
            n += step;
            step /= 2;
        } while (step != 0);
    }
    m_n = n;
    return tries;
}
