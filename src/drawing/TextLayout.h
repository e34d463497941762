// The arithmetic of paragraph layout that does not depend on the runs themselves: how the
// fonts of a line add up to its height, the line pitch, the offsets of aligned lines, the
// extra width justification gives each space, the first scale of a fitted text and the
// search that scales a text's fonts until it fills its frame.
//
// All lengths are hundredths of a millimetre along the text direction.
#pragma once
#include "platform/foundation/WinTypes.h"

#include <cstdint>
#include <functional>

// Alignment codes of a paragraph.
enum : BYTE {
    kAlignLeft = 0,
    kAlignCentre = 1,
    kAlignRight = 2,
    kAlignJustified = 3,
};

// What the fonts of a paragraph give its lines: the merge of every run font's measured
// ascent and height into one line height under the highest ascent.
struct CLineMetrics {
    LONG lineHeight = 0;
    LONG maxAscent = 0;
    LONG maxCharHeight = 0;
    LONG minWidth = 0;

    // One font: measured ascent, measured height, character height, maximum width.
    void Merge(LONG ascent, LONG height, LONG charHeight, LONG maxWidth);
};

// The distance between line tops: the line height for one line, else spacing percent of it
// (rounded half away from zero).
LONG LinePitch(ULONG lineCount, LONG lineHeight, LONG spacing);
// The height of lineCount lines.
LONG TextHeight(ULONG lineCount, LONG lineHeight, LONG spacing);
// The x offset of a line in a frame by alignment (justified lines start at 0).
LONG AlignedLineOffset(BYTE alignment, LONG frameWidth, LONG lineWidth);
// The extra width per space of a justified line; 0 for a line without spaces or one that
// does not fit. A fitted frame wider than 0.5 mm is filled to 0.5 mm short of its edge,
// any other to 0.1 mm short.
LONG JustifiedSpaceExtra(LONG frameWidth, LONG lineWidth, int spaces, BOOL bFitToFrame);

// The first scale of a wrapped fitted text: the frame's area over the text's (the sum of
// segment width x pitch); 1.0 when either area is not positive.
double WrappedFitScale(LONG frameWidth, LONG frameHeight, int64_t textArea);
// The first scale of an unwrapped fitted text: the smaller of the two frame-to-text ratios;
// 1.0 when the text or the frame has no extent.
double UnwrappedFitScale(LONG frameWidth, LONG frameHeight, LONG textWidth, LONG textHeight);

// The size a try of the fit search gave.
struct CFitTry {
    LONG width = 0;
    LONG height = 0;
};

// The search for the change n (0.01 mm) of the tallest font's character height that makes a
// text fill its frame. Every try calls scaleAndMeasure with the factor (n + 0.5) / M + 1,
// which scales every run font from the text as it stood and answers the laid-out size.
// The search grows in halving steps while the text stays inside the frame, then shrinks in
// halving steps while it overflows; the fonts stay as the last try left them.
//
// A wrapped search starts with steps of 128 and gives up growing after 500 tries that left
// the height unchanged; an unwrapped one starts with 16, stops growing at the frame's width
// as well and gives up after 50, and shrinks only when the last try overflows.
struct CFitSearch {
    BOOL bWrapped = TRUE;
    // The largest character height M of the run fonts. A text whose fonts have no height
    // cannot be scaled by it: the search then makes no try at all.
    LONG maxCharHeight = 0;
    CFitTry start;
    LONG frameWidth = 0;
    LONG frameHeight = 0;

    // The number of tries made.
    int Run(const std::function<CFitTry(double)>& scaleAndMeasure);
    // n after the search.
    LONG GetChange() const { return m_n; }

private:
    LONG m_n = 0;
};
