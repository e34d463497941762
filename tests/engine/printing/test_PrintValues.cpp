// The value classes of the print path: jobs, page positions, multiplier ranges, the base
// device context's answers and the unit scaler.
#include "document/CFormat.h"
#include "printing/CLabelJob.h"
#include "printing/CMultiplierRange.h"
#include "printing/CPageDesc.h"
#include "printing/CUnitScaler.h"
#include "printing/QnPrintDC.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Checks print arithmetic on plain objects, with no printer: label counts, where runs fall on a
// sheet, allowed multipliers, default device answers and unit conversion. The page tests step a
// position object through the same cycle a print loop needs: compute a run, read its last
// position, then move on. The device context tests hand a job or a stock to a context built on a
// null device and read the result back from a device mode block in memory. Each test builds its
// own objects, so none depends on another having run.
TEST(CLabelJob, TotalIsTheProductInSixtyFourBits)
{
    // The total is 3 x 2 x 4 = 24; the third argument, 0, is not a factor.
    CLabelJob job(3, 2, 0, 4);
    EXPECT_EQ(job.GetTotal(), 24u);
    // Recomputing would give 5 x 2 x 4 = 40, so callers must not expect the total to follow a
    // changed quantity.
    job.SetQuantity(5);
    EXPECT_EQ(job.GetTotal(), 24u); // setters do not recompute
    EXPECT_EQ(job.GetUpdateFlags(), 1u);
    CLabelJob large(100000, 100000, 0, 1000);
    EXPECT_EQ(large.GetTotal(), 10000000000000ull);
}

// The runs of a job on pages of perPage labels from a start position: "page:first-last".
std::string Runs(DWORD perPage, DWORD start, ULONGLONG total)
{
    CPageDesc page;
    page.SetFirstPosition(start);
    page.Reset(perPage);
    std::ostringstream out;
    ULONGLONG done = 0;
    DWORD pageNo = 1;
    while (done < total) {
        // ComputeRun also sets the last position, so it has to come before the positions are read.
        // With 4 a page, start 3 and total 7 the runs are 2, 4 and 1 labels long.
        const ULONGLONG n = page.ComputeRun(total, done, perPage);
        out << (done ? " " : "") << pageNo << ":" << page.GetFirstPosition() << "-" << page.GetLastPosition();
        done += n;
        // A run that stops short of the last position leaves its page open, so the page number
        // stays.
        if (perPage <= 1 || page.GetLastPosition() == perPage)
            ++pageNo;
        page.NextPosition(perPage);
        if (perPage <= 1)
            break;
    }
    return out.str();
}

TEST(CPageDesc, RunsOfFourStockLayouts)
{
    struct Case {
        const char* stock;
        DWORD perPage, start;
        ULONGLONG total;
        const char* runs;
    } cases[] = {
        {"roll, one label a page", 1, 1, 10, "1:1-1"},
        {"2 x 2 sheet from position 3", 4, 3, 7, "1:3-4 2:1-4 3:1-1"},
        {"3 x 2 sheet from position 5", 6, 5, 10, "1:5-6 2:1-6 3:1-2"},
        {"3 x 8 sheet, 50 labels", 24, 1, 50, "1:1-24 2:1-24 3:1-2"},
        {"3 x 8 sheet, start beyond the page", 24, 30, 3, "1:24-24 2:1-2"},
        {"2 x 2 sheet, exactly one page", 4, 1, 4, "1:1-4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Runs(c.perPage, c.start, c.total), c.runs) << c.stock;
}

TEST(CPageDesc, PositionsAndResets)
{
    CPageDesc page;
    // With one label a page the whole count is a single run, and the position stays at 1.
    EXPECT_EQ(page.ComputeRun(10, 0, 1), 10u);
    EXPECT_EQ(page.GetLastPosition(), 1u);
    page.SetFirstPosition(5);
    // From position 5 of 6 only positions 5 and 6 are left, so the run is 2 although 10 labels are
    // wanted.
    EXPECT_EQ(page.ComputeRun(10, 0, 6), 2u);
    EXPECT_EQ(page.GetLastPosition(), 6u);
    page.NextPosition(6);
    EXPECT_EQ(page.GetFirstPosition(), 1u);
    // The next position is always derived from the last one: 5 leads to 6, while 6 of 6 above
    // wrapped to 1.
    page.SetLastPosition(5);
    page.NextPosition(6);
    EXPECT_EQ(page.GetFirstPosition(), 6u);
    // Positions count from 1, so 0 is ignored and 6 stays.
    page.SetFirstPosition(0);
    EXPECT_EQ(page.GetFirstPosition(), 6u);
    page.SetFirstPosition(3);
    // Reset keeps the chosen start position and marks a new page as pending; ResetAfterRun goes
    // back to 1 and clears the mark.
    page.Reset();
    EXPECT_EQ(page.GetFirstPosition(), 3u);
    EXPECT_TRUE(page.GetNewPagePending());
    page.ResetAfterRun();
    EXPECT_EQ(page.GetFirstPosition(), 1u);
    EXPECT_FALSE(page.GetNewPagePending());
    // Counts beyond 32 bits, and more done than asked, never wrap.
    EXPECT_EQ(page.ComputeRun(1ull << 40, 0, 1), 1ull << 40);
    EXPECT_EQ(page.ComputeRun(5, 9, 4), 0u);
}

TEST(CMultiplierRange, SetsAndRanges)
{
    // In the set form bit n stands for multiplier n + 1, so 0x0007 allows 1, 2 and 3. When a
    // search finds nothing it answers just outside 1 to 16: 17 upwards, 0 downwards.
    const CMultiplierRange set123(0x0007);
    EXPECT_EQ(set123.Minimum(), 1u);
    EXPECT_EQ(set123.Maximum(), 3u);
    EXPECT_EQ(set123.Next(3), 17u);
    EXPECT_EQ(set123.Previous(1), 0u);
    EXPECT_EQ(set123.Nearest(8), 3u);
    const CMultiplierRange set26((1u << 1) | (1u << 5));
    // 4 is equally far from 2 and 6, and the larger one wins.
    EXPECT_EQ(set26.Nearest(4), 6u);
    EXPECT_EQ(set26.Nearest(0), 2u);
    EXPECT_EQ(set26.Nearest(20), 6u);
    // Two negative words give a continuous range, the minimum in the low word and the maximum in
    // the high word. Here Next and Previous stop at the ends instead of answering 17 or 0.
    const CMultiplierRange range25(DWORD(MAKELONG(-2, -5)));
    EXPECT_EQ(range25.Minimum(), 2u);
    EXPECT_EQ(range25.Maximum(), 5u);
    EXPECT_EQ(range25.Next(5), 5u);
    EXPECT_EQ(range25.Previous(2), 2u);
    EXPECT_EQ(range25.Nearest(9), 5u);
    // An empty mask places no limit: the full 1 to 16 applies.
    const CMultiplierRange empty(0);
    EXPECT_EQ(empty.Minimum(), 1u);
    EXPECT_EQ(empty.Maximum(), 16u);
}

TEST(QnPrintDC, BaseAnswersThatThePrinterCannot)
{
    QnPrintDC dc(nullptr);
    EXPECT_EQ(dc.SetAnchorPoint(3), -1);
    EXPECT_EQ(dc.SetStretchMode(4), -1);
    // The setters answer with a previous value as GDI does, here the defaults of a fresh context:
    // black text, white opaque background, SRCCOPY.
    EXPECT_EQ(dc.SetTextColor(0xFF), 0u);
    EXPECT_EQ(dc.SetBkColor(0), 0xFFFFFFu);
    EXPECT_EQ(dc.SetBkMode(1), 2);
    EXPECT_EQ(dc.SetRop(SRCAND), SRCCOPY);
    EXPECT_EQ(dc.GetDeviceCaps(HORZRES), -1);
    EXPECT_EQ(dc.GetDriverCaps(0, 2), -1);
    EXPECT_FALSE(dc.Rectangle(RECT{0, 0, 1, 1}));
    EXPECT_FALSE(dc.TextOut(0, 0, u"x", 1));
    EXPECT_EQ(dc.GetTextExtent(u"x", 1), CSize(0, 0));
    EXPECT_EQ(dc.GetCodeExtent(u"x", 1), CSize(0, 0));
    EXPECT_TRUE(dc.RFIDGetNames().IsEmpty());
    EXPECT_TRUE(dc.SetVarInfo(nullptr, nullptr, 0, FALSE));
    EXPECT_FALSE(dc.IsValid());
    EXPECT_EQ(dc.SelectPen(nullptr), -1);
}

TEST(QnPrintDC, ApplyFormatAndJobWriteTheThermalFieldsOnlyWithTheSignature)
{
    QnPrintDC dc(nullptr);
    std::vector<BYTE> block(372, 0);
    DEVMODEA* dm = reinterpret_cast<DEVMODEA*>(block.data());
    dm->dmSize = 148;
    // The block is 148 public bytes followed by 224 driver bytes, so offsets from 148 up are
    // private.
    dm->dmDriverExtra = 372 - 148;
    dm->dmFields = DM_COPIES;
    dm->dmCopies = 1;
    CLabelJob job(100000, 100000, 7, 1000);
    EXPECT_TRUE(dc.ApplyJob(dm, 0x5, &job, FALSE)); // copies changed
    EXPECT_EQ(dm->dmCopies, 1000);
    EXPECT_EQ(block[160], 0); // no signature: no private fields
    // The first two driver bytes are the signature that allows the private fields to be written.
    block[148] = 0x40;
    block[149] = 0x7E;
    EXPECT_TRUE(dc.ApplyJob(dm, 0x5, &job, FALSE));
    // Reads a little-endian DWORD. The top byte is widened before the shift so that a value of
    // 0x80 or more does not land in the sign bit of an int.
    auto rd = [&](size_t o) { return DWORD(block[o] | block[o + 1] << 8 | block[o + 2] << 16 | DWORD(block[o + 3]) << 24); };
    EXPECT_EQ(rd(156), 1000u);
    EXPECT_EQ(rd(160), 100000u);
    EXPECT_EQ(rd(164), 0xFFFFFFFFu); // the 32-bit field saturates
    EXPECT_EQ(rd(172), 7u);
    EXPECT_EQ(rd(316), 5u);
    // A block too short for the private fields is left alone.
    std::vector<BYTE> shortBlock(200, 0);
    DEVMODEA* s = reinterpret_cast<DEVMODEA*>(shortBlock.data());
    s->dmSize = 148;
    // This block ends at byte 200, before the field at offset 316 checked above.
    s->dmDriverExtra = 52;
    shortBlock[148] = 0x41;
    shortBlock[149] = 0x7E;
    EXPECT_FALSE(dc.ApplyJob(s, 1, &job, FALSE));
}

// The stock's page goes into the device mode's paper fields in tenths of a millimetre; a length
// the 16-bit field cannot hold stays at its largest value instead of wrapping to a negative one.
TEST(QnPrintDC, ApplyFormatKeepsAnOverLongPageAtTheFieldsLargest)
{
    const struct {
        LONG width, height; // hundredths of a millimetre
        SHORT paperWidth, paperLength;
    } cases[] = {{10000, 5000, 1000, 500}, {10009, 4999, 1000, 499}, {21000, 29700, 2100, 2970},
                 {327670, 327679, 32767, 32767}, {400000, 10, 32767, 1}};
    // Division by ten drops the remainder: 10009 gives 1000. 327679 still fits as 32767, while
    // 400000 would be 40000 and is held at 32767.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        QnPrintDC dc(nullptr);
        DEVMODEA dm{};
        dm.dmSize = sizeof dm;
        CFormat stock;
        stock.m_nPageWidth = c.width;
        stock.m_nPageHeight = c.height;
        EXPECT_TRUE(dc.ApplyFormat(&dm, &stock));
        EXPECT_EQ(dm.dmPaperWidth, c.paperWidth);
        EXPECT_EQ(dm.dmPaperLength, c.paperLength);
    }
}

// The job's total (quantity x label copies x page copies) is held at the field's largest value
// however large the three counts are: the product of three 32-bit counts does not fit 64 bits.
TEST(QnPrintDC, TheJobTotalNeverWrapsAround)
{
    // The second row multiplies to exactly 2^64, which would wrap to 0 in 64 bits. In the last row
    // the first two counts already exceed the field, yet a zero count must still give 0.
    const struct {
        DWORD quantity, labelCopies, pageCopies, total;
    } cases[] = {{3, 5, 7, 105},
                 {0x80000000u, 0x80000000u, 4, 0xFFFFFFFFu},
                 {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
                 {0x80000000u, 2, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quantity);
        QnPrintDC dc(nullptr);
        std::vector<BYTE> block(372, 0);
        DEVMODEA* dm = reinterpret_cast<DEVMODEA*>(block.data());
        dm->dmSize = 148;
        dm->dmDriverExtra = 372 - 148;
        block[148] = 0x40;
        block[149] = 0x7E;
        CLabelJob job(c.quantity, c.labelCopies, 0, c.pageCopies);
        dc.ApplyJob(dm, 0, &job, FALSE);
        EXPECT_EQ(DWORD(block[164] | block[165] << 8 | block[166] << 16 | DWORD(block[167]) << 24), c.total);
    }
}

TEST(CUnitScaler, LetterPageAt300Dpi)
{
    CUnitScaler s;
    // All three settings describe one page: 2550 dots at 300 dpi are 8.5 inches, or 21590
    // hundredths of a millimetre. So 1000 becomes 1000 x 300 / 2540 = 118.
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
    RECT r{1000, 0, 0, 1000};
    s.RectToDevice(r);
    EXPECT_LT(r.right, r.left); // a negative width stays negative
    float x = 300, y = 300;
    s.ToPoints(x, y);
    EXPECT_FLOAT_EQ(x, 72.0f);
}

} // namespace
