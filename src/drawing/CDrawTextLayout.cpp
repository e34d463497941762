// Layout of a paragraph text: measuring the runs, word wrap, fit to frame, justification and
// placing the lines. A run's line n is called a segment here: segment 0 continues the line on
// which the previous run ended, every further segment starts a new line.
#include "drawing/CDrawString.h"
#include "drawing/CDrawText.h"
#include "drawing/LayoutSteps.h"
#include "drawing/QnFont.h"
#include "drawing/StoredGeometry.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {

// The vector holds the list's own pointers in list order. Index access is what lets WrapLines step
// back to an earlier run.
std::vector<CDrawString*> RunsOf(const CDrawText* text)
{
    std::vector<CDrawString*> runs;
    runs.reserve(size_t(text->GetRunCount()));
    CDrawStringList* list = text->GetRuns();
    for (POSITION pos = list->GetHeadPosition(); pos;)
        runs.push_back(static_cast<CDrawString*>(list->GetNext(pos)));
    return runs;
}

// A wrap that keeps jumping back could in principle never end: bound the walk.
constexpr int kMaxWrapSteps = 1 << 20;

} // namespace

// Regroups the runs' segments into whole lines. Runs with 2 and 3 segments give four lines: A0,
// then A1 with B0, then B1, then B2. The result holds at least one line, which is empty when no
// run has a segment.
void CDrawText::CollectLines(std::vector<std::vector<CSegment>>& lines) const
{
    // SetRect can leave a layout owed, so it is settled before any line count is read; otherwise
    // the segments would be those of the previous width.
    SettleLayout();
    lines.clear();
    lines.emplace_back();
    for (CDrawString* run : RunsOf(this)) {
        const LONG k = run->GetLineCount();
        marlo::drawing::CountLayoutSteps(uint64_t(k));
        for (LONG seg = 0; seg < k; ++seg) {
            if (seg > 0)
                lines.emplace_back();
            lines.back().push_back({run, seg});
        }
    }
}

LONG CDrawText::GetLinePitch() const
{
    SettleLayout();
    return LinePitch(m_nLineCount, m_nLineHeight, m_nLineSpacing);
}

LONG CDrawText::GetTextHeight() const
{
    SettleLayout();
    return TextHeight(m_nLineCount, m_nLineHeight, m_nLineSpacing);
}

// Lines are numbered from 1 here and in the other per-line getters. A number outside the text
// gives 0, and each call regroups all the runs, so loops over many lines should call CollectLines
// once instead.
LONG CDrawText::GetLineWidth(ULONG n)
{
    std::vector<std::vector<CSegment>> lines;
    CollectLines(lines);
    if (n < 1 || n > lines.size())
        return 0;
    LONG w = 0;
    for (const CSegment& s : lines[n - 1])
        w += s.run->GetLineSize(s.segment).cx;
    return w;
}

CDrawString* CDrawText::GetLineRun(ULONG n)
{
    std::vector<std::vector<CSegment>> lines;
    CollectLines(lines);
    // A text without segments still has its one line, but with no run on it, so the front element
    // must not be read.
    if (n < 1 || n > lines.size() || lines[n - 1].empty())
        return nullptr;
    return lines[n - 1].front().run;
}

LONG CDrawText::GetLineSegment(ULONG n, CDrawString* run)
{
    std::vector<std::vector<CSegment>> lines;
    CollectLines(lines);
    if (n < 1 || n > lines.size())
        return -1;
    // Every segment after a run's first opens a new line, so a run has at most one segment on a
    // line and the first match is the answer.
    for (const CSegment& s : lines[n - 1])
        if (s.run == run)
            return s.segment;
    return -1;
}

LONG CDrawText::GetWidestLine()
{
    std::vector<std::vector<CSegment>> lines;
    CollectLines(lines);
    LONG widest = 0;
    for (const auto& line : lines) {
        LONG w = 0;
        for (const CSegment& s : line)
            w += s.run->GetLineSize(s.segment).cx;
        widest = std::max(widest, w);
    }
    return widest;
}

LONG CDrawText::GetLineOffset(ULONG n)
{
    if (IsEmpty() && !IsWordWrap())
        return 0;
    // A justified line starts at the left edge, because its spare room goes into the spaces and
    // not in front of the text.
    return AlignedLineOffset(m_bAlignment == kAlignJustified ? BYTE(kAlignLeft) : m_bAlignment, GetWidth(), GetLineWidth(n));
}

// The line metrics of the runs' fonts, and of the caret's font while it is in use.
CLineMetrics CDrawText::FontMetrics(const std::vector<CDrawString*>& runs) const
{
    CLineMetrics metrics;
    // Runs without a font add nothing to the metrics.
    for (CDrawString* run : runs)
        if (QnFont* f = run->GetFont())
            metrics.Merge(f->GetMeasuredAscent(), f->GetMeasuredHeight(), f->GetCharHeight(), f->GetMaxWidth());
    if (m_bCaretFontInUse && m_pCaretFont)
        metrics.Merge(m_pCaretFont->GetMeasuredAscent(), m_pCaretFont->GetMeasuredHeight(),
                      m_pCaretFont->GetCharHeight(), m_pCaretFont->GetMaxWidth());
    return metrics;
}

// Needs only the fonts and no measured lines. SetRect uses it while a layout is owed, when
// m_nMinWidth may still belong to an earlier measuring.
LONG CDrawText::LeastFrameWidth() const
{
    std::vector<CDrawString*> runs;
    for (POSITION pos = m_pRuns->GetHeadPosition(); pos;)
        runs.push_back(static_cast<CDrawString*>(m_pRuns->GetNext(pos)));
    return FontMetrics(runs).minWidth;
}

// Brings the runs back to their unwrapped state and measures them. It has to run after every font
// change and before each WrapLines, which adds its own breaks to the line count set here.
void CDrawText::MeasureRuns()
{
    m_nLineCount = 1;
    const std::vector<CDrawString*> runs = RunsOf(this);
    for (CDrawString* run : runs) {
        // Once the breaks of the last wrap are gone, a run adds one line for each segment after
        // its first: runs with 1 and 3 segments make 1 + 0 + 2 = 3 lines.
        run->RemoveSoftBreaks();
        m_nLineCount += ULONG(std::max<LONG>(0, run->GetLineCount() - 1));
    }
    const CLineMetrics metrics = FontMetrics(runs);
    m_nLineHeight = metrics.lineHeight;
    m_nMaxAscent = metrics.maxAscent;
    m_nMaxCharHeight = metrics.maxCharHeight;
    m_nMinWidth = metrics.minWidth;
    // A second pass is needed because the line height and ascent come from all the fonts together,
    // and every segment is measured against those shared values.
    for (CDrawString* run : runs) {
        run->SetParagraphAscent(m_nMaxAscent);
        for (LONG seg = 0; seg < run->GetLineCount(); ++seg)
            run->MeasureLine(seg, m_nLineHeight);
    }
}

// Walks the segments, summing the width of the current line, and asks for a break as soon as the
// sum passes the wrap width. A break adds a segment to its run, so the inner loop reads
// GetLineCount afresh and meets the remainder as the next segment.
void CDrawText::WrapLines()
{
    m_nTextWidth = GetWidth();
    LONG wrap = m_nTextWidth;
    const std::vector<CDrawString*> runs = RunsOf(this);
    if (runs.empty())
        return;
    LONG running = 0;
    BOOL firstOnLine = TRUE;
    // The run and segment of the latest space known on the current line, or -1 for none. An
    // overflow in a run that cannot be broken itself goes back to this place.
    int spaceRun = -1;
    LONG spaceSeg = -1;
    int steps = 0;
    // Whether a segment holds a space, asked for every line: the rest of a long run without
    // spaces is not searched again for each line broken off it. Per run, the first space at or
    // after a position searched from (the text's length for none); the walk goes forward.
    struct SpaceAhead {
        LONG from = -1;
        LONG at = 0;
    };
    std::vector<SpaceAhead> spaces(runs.size());
    auto hasSpace = [&](int ri, LONG seg) {
        CDrawString* r = runs[size_t(ri)];
        const CString& text = r->GetText();
        const LONG len = text.GetLength();
        LONG start, end;
        r->GetLineBounds(seg, start, end);
        start = std::clamp<LONG>(start, 0, len);
        end = std::min<LONG>(end, len);
        SpaceAhead& s = spaces[size_t(ri)];
        // The stored answer holds as long as start lies between from and at, since no space was
        // found in between. With from 0 and at 40, a segment from 10 to 25 needs no search and has
        // no space; one starting at 41 is searched anew.
        if (s.from < 0 || start < s.from || s.at < start) {
            s.from = start;
            s.at = start;
            while (s.at < len && text.GetAt(s.at) != u' ')
                ++s.at;
            marlo::drawing::CountLayoutSteps(uint64_t(s.at - start) + 1);
        }
        return s.at < end;
    };
    // Makes the running width hold the full width of a segment measured only in part: where
    // the room for a cut depends on more than this segment, and once the segment is done.
    auto settle = [&running](CDrawString* r, LONG s) {
        // The recorded partial width is read before the full measuring, which replaces it. With
        // 120 already counted of a full 300, running grows by 180; a segment already measured in
        // full adds 0.
        const LONG part = r->GetLineSize(s).cx;
        running += r->GetLineWidthWithin(s, std::numeric_limits<LONG>::max()) - part;
    };
    for (int ri = 0; ri < int(runs.size()) && steps < kMaxWrapSteps; ++ri) {
        CDrawString* run = runs[size_t(ri)];
        const BOOL lastRun = ri + 1 == int(runs.size());
        for (LONG seg = 0; seg < run->GetLineCount() && steps < kMaxWrapSteps; ++seg, ++steps) {
            // Only whether the segment overflows the line matters here and a long segment
            // answers a width above the room left as soon as its first characters take more;
            // its record keeps that width, so that the overflow FindLineBreak is given leaves
            // the same room for the cut.
            running += run->GetLineWidthWithin(seg, wrap - running);
            // A segment that opens a new line replaces the remembered space, because a space on an
            // earlier line cannot break this one. Segment 0 continues a line, so a space found
            // earlier on that line is kept as a fallback.
            if (seg != 0 || spaceRun < 0) {
                if (hasSpace(ri, seg)) {
                    spaceRun = ri;
                    spaceSeg = seg;
                } else {
                    spaceRun = -1;
                    spaceSeg = -1;
                }
            }
            if (running > wrap) {
                const LONG overflow = running - wrap;
                // The overflowing segment is tried first, so that the line is filled as far as
                // possible. Only a result of 0 leads on to the fallbacks below; 1 means a break
                // was made and the line is counted.
                const int r = run->FindLineBreak(seg, overflow, firstOnLine, FALSE, TRUE);
                if (r == 1) {
                    ++m_nLineCount;
                } else if (r == 0) {
                    if ((spaceRun >= 0 && spaceRun < ri) || IsHyphenation()) {
                        CDrawString* target = run;
                        LONG targetSeg = seg;
                        if (spaceRun >= 0) {
                            target = runs[size_t(spaceRun)];
                            targetSeg = spaceSeg;
                        }
                        // When the break is sought in an earlier run, that run itself still fits
                        // and is given an overflow of 0. With a wrap width of 100, a run of 60
                        // followed by an unbreakable one of 55 overflows by 15, but the first run
                        // is asked to break with 0.
                        const BOOL here = spaceRun < 0 || spaceRun == ri;
                        int r2 = target->FindLineBreak(targetSeg, here ? overflow : 0, firstOnLine, spaceRun < 0,
                                                       spaceRun >= 0 ? spaceRun + 1 == int(runs.size()) : lastRun);
                        // Hyphenation comes after the break at a space has failed. The overflow is
                        // worked out again from running, because settling the current segment may
                        // just have raised it.
                        if (r2 == 0 && IsHyphenation()) {
                            if (target != run)
                                settle(run, seg);
                            r2 = target->FindLineBreak(targetSeg, running - wrap, firstOnLine, TRUE, lastRun);
                        }
                        if (r2 == 1) {
                            ++m_nLineCount;
                            if (target != run) {
                                // The walk goes on from the run that took the break.
                                ri = spaceRun;
                                run = target;
                                // The loop's own increment then moves to the piece broken off,
                                // which opens the next line; the runs after it are walked again
                                // from there.
                                seg = targetSeg;
                            }
                        }
                    } else if (m_bAutomationChange) {
                        // The wrap width grows here: the overflow needs the segment's full width.
                        settle(run, seg);
                        // With no earlier space to use and no hyphenation, the wrap width grows to
                        // take the longest word. It cannot shrink, because LongestWordWidth starts
                        // from the width stored in m_nTextWidth at the top of this method.
                        wrap = LongestWordWidth();
                        if (running - wrap > 0 &&
                            run->FindLineBreak(seg, running - wrap, firstOnLine, FALSE, FALSE) == 1)
                            ++m_nLineCount;
                    }
                }
            }
            settle(run, seg);
            // Another segment in this run, whether from a break just made or already in the text,
            // means a new line and a fresh sum. After the run's last segment the sum is kept,
            // since the next run continues that line.
            if (seg + 1 < run->GetLineCount()) {
                running = 0;
                firstOnLine = TRUE;
            }
        }
        firstOnLine = FALSE;
        const LONG last = run->GetLineCount() - 1;
        // A space in the run's last segment is later on the line than any remembered before, so it
        // takes over and leaves less text to move down.
        if (hasSpace(ri, last)) {
            spaceRun = ri;
            spaceSeg = last;
        }
    }
    // Segments measured only in part (the walk ended before breaking them) get their widths.
    for (CDrawString* run : runs)
        run->MeasureDirtyLines();
}

// Raises m_nTextWidth to the longest word if that is wider, and returns it. A word can continue
// over several runs, so carried adds up the pieces: "abc" of width 30 followed by a run "def gh",
// with "def" 28 wide, gives 58.
LONG CDrawText::LongestWordWidth()
{
    LONG carried = 0, widest = 0;
    for (CDrawString* run : RunsOf(this)) {
        const CString text = run->GetText();
        if (carried != 0) {
            // Only the text before the first separator belongs to the word carried over. A run
            // without any separator continues the word with its whole text.
            int cut = text.Find(u' ');
            if (cut < 0)
                cut = text.Find(u'-');
            const CString head = cut < 0 ? text : text.Left(cut);
            carried += run->GetTextWidth(head);
        }
        // The longest piece between separators (spaces, else hyphens).
        const QChar sep = text.Find(u' ') >= 0 ? QChar(u' ') : QChar(u'-');
        const QStringList pieces = text.qstr().split(sep);
        QString longest;
        for (const QString& p : pieces)
            if (p.size() > longest.size())
                longest = p;
        const LONG w = run->GetTextWidth(CString(longest));
        carried = std::max(carried, w);
        widest = std::max(widest, carried);
        // A separator in this run ends the carried word, so the next run starts from 0.
        if (pieces.size() > 1)
            carried = 0;
    }
    m_nTextWidth = std::max(m_nTextWidth, widest);
    return m_nTextWidth;
}

// Works on lines that are already wrapped and measured, and sets the width added to the spaces of
// each line.
void CDrawText::JustifyLines()
{
    if (!m_pDocument)
        return;
    std::vector<std::vector<CSegment>> lines;
    if (!IsEmpty()) {
        CollectLines(lines);
        m_nLineCount = ULONG(lines.size());
        m_nTextWidth = std::max(m_nTextWidth, GetWidestLine());
    } else {
        CollectLines(lines);
    }
    const LONG frame = GetWidth();
    for (size_t n = 0; n < lines.size(); ++n) {
        LONG extra = 0;
        // The last line keeps an extra of 0, which also replaces any value it had from an earlier
        // layout.
        if (n + 1 < lines.size()) {
            // The spaces are counted over all runs of the line, so that every run on it gets the
            // same extra.
            QString joined;
            LONG width = 0;
            for (const CSegment& s : lines[n]) {
                joined += s.run->GetLine(s.segment).qstr();
                width += s.run->GetLineSize(s.segment).cx;
            }
            extra = JustifiedSpaceExtra(frame, width, int(joined.count(u' ')), IsFitToFrame());
        }
        for (const CSegment& s : lines[n])
            s.run->SetLineExtra(s.segment + 1, extra);
    }
    // The extras change the segments' widths, so they are measured again before the widest line is
    // read.
    for (CDrawString* run : RunsOf(this))
        for (LONG seg = 0; seg < run->GetLineCount(); ++seg)
            run->MeasureLine(seg, m_nLineHeight);
    m_nTextWidth = IsEmpty() ? 0 : GetWidestLine();
}

// Line n, counted from 0, is placed n pitches down: with a pitch of 20 the third line is at 40.
// Its offset depends on the measured widths and the frame width, so this is the last step of a
// layout.
void CDrawText::PositionLines()
{
    const LONG pitch = GetLinePitch();
    const LONG frame = GetWidth();
    std::vector<std::vector<CSegment>> lines;
    CollectLines(lines);
    for (size_t n = 0; n < lines.size(); ++n) {
        LONG width = 0;
        for (const CSegment& s : lines[n])
            width += s.run->GetLineSize(s.segment).cx;
        POINT p{AlignedLineOffset(m_bAlignment, frame, width), LONG(n) * pitch};
        for (const CSegment& s : lines[n])
            s.run->PlaceLine(s.segment, p);
    }
}

void CDrawText::PrepareRuns()
{
    if (!m_pDocument)
        return;
    // Extras left by an earlier justification would count in the measured widths, so they go
    // first.
    for (CDrawString* run : RunsOf(this))
        run->ClearLineExtras();
    MeasureRuns();
}

// Multiplies each run's present font size by k. The measured widths and line metrics are out of
// date afterwards, so callers follow it with MeasureRuns.
void CDrawText::ApplyFitScale(double k)
{
    for (CDrawString* run : RunsOf(this)) {
        QnFont* f = run->GetFont();
        if (!f)
            continue;
        QnFont scaled(*f);
        run->MakeScaledFont(scaled, k);
        run->SetFont(&scaled);
    }
}

// Lays the text out if bRelayout is set, then sizes the frame and places the lines in it. Without
// bRelayout the stored text width and existing breaks are reused, which is enough after a mere
// move.
void CDrawText::RecalcTextFrame(BOOL bRelayout)
{
    const BOOL empty = IsEmpty();
    LONG H = GetHeight();
    LONG W = GetWidth();
    if (bRelayout && m_pDocument) {
        if (empty) {
            // An empty text has no runs to measure, so its line height and least width come from
            // the caret font.
            if (QnFont* caret = GetCaretFont()) {
                m_nLineHeight = caret->GetMeasuredHeight();
                m_nMaxAscent = caret->GetMeasuredAscent();
                m_nMinWidth = caret->GetMaxWidth();
            }
            m_nLineCount = 1;
            if ((!IsFitToFrame() && !IsWordWrap()) || m_nTextWidth == 0)
                m_nTextWidth = m_nMinWidth;
        } else {
            // The runs are measured once here and wrapped once below: each pass goes over
            // every character of the text.
            PrepareRuns();
            if (IsWordWrap() && IsFitPending()) {
                // Clearing the flag here also keeps the second fit, further down, from running on
                // a text that has just been fitted.
                SetFitPending(FALSE);
                const LONG pitch = GetLinePitch();
                // The area the text covers, as line widths times pitch: lines of 300 and 100 at a
                // pitch of 20 give 8000. The sum is 64 bits wide because long texts can exceed a
                // LONG.
                int64_t area = 0;
                for (CDrawString* run : RunsOf(this))
                    for (LONG seg = 0; seg < run->GetLineCount(); ++seg)
                        area += int64_t(run->GetLineSize(seg).cx) * pitch;
                // This scale is only a starting point. The text is measured and wrapped once with
                // it, and FitTextWrapped searches on from the size that results.
                ApplyFitScale(WrappedFitScale(W, H, area));
                MeasureRuns();
                WrapLines();
                m_nTextWidth = GetWidestLine();
                FitTextWrapped(m_nTextWidth, GetTextHeight(), W, H);
            } else if (IsWordWrap()) {
                WrapLines();
                // WrapLines may have widened the text for a long word in this mode, so the width
                // is taken from the lines and not from the frame.
                if (m_bAutomationChange) {
                    for (CDrawString* run : RunsOf(this))
                        for (LONG seg = 0; seg < run->GetLineCount(); ++seg)
                            run->MeasureLine(seg, m_nLineHeight);
                    m_nTextWidth = GetWidestLine();
                }
            } else {
                m_nTextWidth = GetWidestLine();
            }
        }
    }
    LONG height = GetTextHeight();
    if (IsFitPending()) {
        SetFitPending(FALSE);
        if (bRelayout && m_pDocument && !empty) {
            H = GetHeight();
            W = GetWidth();
            const LONG w = GetWidestLine();
            ApplyFitScale(UnwrappedFitScale(W, H, w, height));
            MeasureRuns();
            m_nTextWidth = GetWidestLine();
            FitTextUnwrapped(m_nTextWidth, GetTextHeight(), W, H);
            height = GetTextHeight();
        }
    }
    // Comes after any fitting, which changes the fonts and so the room left on each line, and
    // before the frame is sized from m_nTextWidth.
    if (bRelayout && !empty && m_bAlignment == kAlignJustified)
        JustifyLines();
    LONG frameW, frameH;
    // For a text of 120 by 40 in a frame of 200 by 100, fitting keeps 200 by 100, word wrap gives
    // 200 by 40, and a plain text gets 120 by 40. The first two never make the frame narrower than
    // it was.
    if (IsFitToFrame()) {
        frameH = std::max(height, GetHeight());
        frameW = std::max(m_nTextWidth, GetWidth());
    } else if (IsWordWrap()) {
        frameH = height;
        frameW = std::max(m_nTextWidth, GetWidth());
    } else {
        frameH = height;
        frameW = m_nTextWidth;
    }
    PlaceByAnchor(&m_rect, frameW, frameH);
    m_rect.NormalizeRect();
    if (!empty)
        PositionLines();
}

namespace {

// The fonts of a text as they stood when a fit search began; every try scales from them.
struct FontSnapshot {
    std::vector<QnFont> fonts;
    explicit FontSnapshot(const std::vector<CDrawString*>& runs)
    {
        fonts.reserve(runs.size());
        // A run without a font still gets an entry, so that index i means the same run in both
        // vectors.
        for (CDrawString* run : runs)
            fonts.push_back(run->GetFont() ? QnFont(*run->GetFont()) : QnFont());
        for (size_t i = 0; i < runs.size(); ++i)
            if (runs[i]->GetFont())
                fonts[i].SetOwner(runs[i]->GetFont()->GetOwner());
    }
    // Each try starts from the stored fonts and not from the previous try: 0.9 followed by 0.8
    // gives 0.8 of the first size, not 0.72.
    void ScaleInto(const std::vector<CDrawString*>& runs, double k)
    {
        for (size_t i = 0; i < runs.size() && i < fonts.size(); ++i) {
            if (!runs[i]->GetFont())
                continue;
            QnFont scaled(fonts[i]);
            scaled.SetOwner(fonts[i].GetOwner());
            scaled.ScaleSize(k);
            runs[i]->SetFont(&scaled);
        }
    }
};

} // namespace

// The width and height passed in describe the text as the caller wrapped it; they are taken before
// MeasureRuns removes those breaks.
void CDrawText::FitTextWrapped(LONG width, LONG height, LONG frameWidth, LONG frameHeight)
{
    MeasureRuns();
    const std::vector<CDrawString*> runs = RunsOf(this);
    FontSnapshot snapshot(runs);
    CFitSearch search;
    search.bWrapped = TRUE;
    search.maxCharHeight = m_nMaxCharHeight;
    search.start = {width, height};
    search.frameWidth = frameWidth;
    search.frameHeight = frameHeight;
    search.Run([&](double k) {
        snapshot.ScaleInto(runs, k);
        // Each try must measure before it wraps, as this resets the line count and drops the
        // breaks of the try before.
        MeasureRuns();
        m_nTextWidth = frameWidth;
        WrapLines();
        m_nTextWidth = GetWidestLine();
        return CFitTry{m_nTextWidth, GetTextHeight()};
    });
}

void CDrawText::FitTextUnwrapped(LONG width, LONG height, LONG frameWidth, LONG frameHeight)
{
    MeasureRuns();
    const std::vector<CDrawString*> runs = RunsOf(this);
    FontSnapshot snapshot(runs);
    CFitSearch search;
    search.bWrapped = FALSE;
    search.maxCharHeight = m_nMaxCharHeight;
    search.start = {width, height};
    search.frameWidth = frameWidth;
    search.frameHeight = frameHeight;
    // No wrapping takes place here, so the line breaks stay the same and only the sizes change
    // with the scale.
    search.Run([&](double k) {
        snapshot.ScaleInto(runs, k);
        MeasureRuns();
        m_nTextWidth = GetWidestLine();
        return CFitTry{m_nTextWidth, GetTextHeight()};
    });
    MeasureRuns();
}

// Returns TRUE only if the text ended up at exactly the width asked for. A width of 50 with a
// least width of 80 stores 80, so unless Recalc changes that the answer is FALSE.
BOOL CDrawText::SetWidth(LONG width)
{
    SettleLayout();
    // A frame that a label file cannot hold is refused, whatever the text's wrap and fit.
    if (IsLocked() || !PlacesStorably(width, GetHeight()))
        return FALSE;
    // A text that neither wraps nor fits takes its frame from its contents, so the base is not
    // given the width.
    if (IsWordWrap() || IsFitToFrame())
        CDrawObject::SetWidth(width);
    if (IsFitToFrame())
        SetFitPending(TRUE);
    m_nTextWidth = std::max(width, m_nMinWidth);
    if (m_pDocument && !IsPrototype())
        Recalc();
    return m_nTextWidth == width;
}

LONG CDrawText::ExtentAlongText(const RECT& rect) const
{
    CRect r(rect);
    r.NormalizeRect();
    // The lines run along the box's width at rotation 0 and 1800, and along its height otherwise:
    // a box of 200 by 50 gives 200 or 50.
    return m_nRotation == 0 || m_nRotation == 1800 ? r.Width() : r.Height();
}

void CDrawText::SetRect(const RECT* rect, BOOL bView)
{
    if (IsLocked() || !rect || !marlo::drawing::IsStorableRect(*rect))
        return;
    if (CanDeferLayout()) {
        // A wrapped text given another width, wide enough for its widest character, is laid
        // out at that width by its first reader; a layout still owed at the old width would
        // be replaced by this one whatever it made of the frame.
        const LONG extent = ExtentAlongText(*rect);
        // While a layout is owed, m_nMinWidth may be stale, so the least width is taken from the
        // fonts. If nothing is owed and the extent is unchanged, there is nothing to put off.
        const BOOL owed = m_nLayoutsOwed != 0;
        if ((owed || extent != ExtentAlongText(m_rect)) &&
            extent >= (owed ? LeastFrameWidth() : m_nMinWidth)) {
            // The box set here is all the base reads of it.
            m_nLayoutsOwed = 0;
            CDrawObject::SetRect(rect, bView);
            m_nTextWidth = extent;
            OweLayout();
            return;
        }
    }
    SettleLayout();
    // Saved before the base call replaces them: the origin for a box that proves too narrow, the
    // rectangle to tell whether the width changed.
    const CPoint oldOrigin = m_ptOrigin;
    const CRect oldRect = m_rect;
    CDrawObject::SetRect(rect, bView);
    if (IsFitToFrame()) {
        SetFitPending(TRUE);
        RecalcTextFrame(TRUE);
        return;
    }
    if (IsWordWrap()) {
        const LONG extent = ExtentAlongText(*rect);
        const LONG oldExtent = ExtentAlongText(oldRect);
        if (extent >= m_nMinWidth) {
            m_nTextWidth = extent;
            // The same extent means the box only moved, so the line breaks still hold and just the
            // frame and line positions are redone.
            RecalcTextFrame(extent != oldExtent);
        } else {
            // The box is narrower than the widest character allows. The text falls back to its
            // least width, anchored at the old origin, and is wrapped again only if it was not at
            // that width already.
            m_ptOrigin = oldOrigin;
            const BOOL changed = m_nTextWidth != m_nMinWidth;
            m_nTextWidth = m_nMinWidth;
            PlaceByAnchor(&m_rect, m_nMinWidth, GetHeight());
            m_rect.NormalizeRect();
            RecalcTextFrame(changed);
        }
        return;
    }
    // A plain text keeps its own size whatever the box asked for, so no new layout is needed.
    RecalcTextFrame(FALSE);
}
