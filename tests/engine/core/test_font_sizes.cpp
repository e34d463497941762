/*
 * Tests the list of sizes offered for a font, with a fake font and a fake printer behind the two
 * interfaces. The printer supplies heights in dots and converts them to points and to hundredths
 * of a millimetre; the list under test keeps a display text and a value for each size. Heights are
 * changed between fills, and the next fill picks them up.
 */
#include "document/CFontSizes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
// The defaults describe a font that does not come from the printer. The fromPrinter switch is
// returned inverted, and the allowed heights are handed out without regard to the two numbers
// passed in.
struct Font : IFontSizeFont {
    CString face = u"Arial";
    BOOL device = FALSE, fromPrinter = FALSE;
    std::vector<LONG> allowed;
    CString GetFaceName() const override { return face; }
    BOOL IsDevice() const override { return device; }
    BOOL IsNotFlag8() const override { return !fromPrinter; }
    void GetDeviceHeights(CLongArray& heights, long, long) override {
        for (LONG h : allowed) heights.Add(h);
    }
};

// A 300 dpi printer: one dot is 72/300 point; its scaler turns dots into hundredths of a millimetre.
struct Printer : IFontSizePrinter {
    std::vector<LONG> heights;
    void FindDeviceItem(CLongArray& out, LPCTSTR, BOOL) override {
        for (LONG h : heights) out.Add(h);
    }
    // Rounded to two decimals, so 42 dots give 10.08 points.
    double DeviceHeightToPoints(long h) override { return std::round(h * 72.0 / 300.0 * 100) / 100; }
    long ScaleDeviceHeight(long h) override { return long(std::lround(h * 2540.0 / 300.0)); }
};

std::vector<CString> Texts(const CFontSizes& s) {
    std::vector<CString> v;
    for (INT_PTR i = 0; i < s.GetTexts().GetSize(); ++i) v.push_back(s.GetTexts()[i]);
    return v;
}
std::vector<DWORD> Values(const CFontSizes& s) {
    std::vector<DWORD> v;
    for (INT_PTR i = 0; i < s.GetValues().GetSize(); ++i) v.push_back(s.GetValues()[i]);
    return v;
}
} // namespace

TEST(FontSizes, WindowsFontOffersTheStandardSizes) {
    Printer printer;
    CFontSizes sizes(&printer);
    Font arial;
    sizes.Fill(&arial, 2);
    EXPECT_EQ(Texts(sizes), (std::vector<CString>{u"8", u"9", u"10", u"11", u"12", u"14", u"16", u"18", u"20", u"22",
                                                  u"24", u"26", u"28", u"36", u"48", u"72"}));
    // Each value is its size in hundredths of a millimetre: 8 points are 8 * 2540 / 72, or 282.
    EXPECT_EQ(Values(sizes), (std::vector<DWORD>{282, 318, 353, 388, 423, 494, 564, 635, 706, 776, 847, 917, 988,
                                                 1270, 1693, 2540}));
    Font empty;
    empty.face = u"";
    sizes.Fill(&empty, 2); // no face name: the list stays
    EXPECT_EQ(sizes.GetCount(), 16);
    sizes.Fill(nullptr, 2);
    EXPECT_EQ(sizes.GetCount(), 16);
}

TEST(FontSizes, PrinterFontsTakeThePrintersHeights) {
    Printer printer;
    // Out of order and with a duplicate on purpose: the list comes out sorted with 30 only once.
    printer.heights = {30, 20, 30};
    CFontSizes sizes(&printer);
    Font krv;
    krv.fromPrinter = krv.device = TRUE;
    sizes.Fill(&krv, 2);
    EXPECT_EQ(Texts(sizes), (std::vector<CString>{u"4.8", u"7.2"})); // 20 dots first
    EXPECT_EQ(Values(sizes), (std::vector<DWORD>{169, 254}));

    // A printer with a single height appends the font's own allowed heights from the second on.
    printer.heights = {42};
    krv.allowed = {42, 84, 126};
    sizes.Fill(&krv, 2);
    EXPECT_EQ(Texts(sizes), (std::vector<CString>{u"10.08", u"20.16", u"30.24"}));

    // Other units write the height as a measure.
    sizes.Fill(&krv, 0);
    // The 42 dots scale to 356 hundredths of a millimetre and are shown as 3.56.
    EXPECT_EQ(Texts(sizes), (std::vector<CString>{u"3.56", u"7.11", u"10.67"}));
}

TEST(FontSizes, ClearKeepsTheCommonSizes) {
    Printer printer;
    Font arial;
    CFontSizes a(&printer), none(&printer), some(&printer);
    a.Fill(&arial, 2);
    // The other list was never filled, so no size is shared and both texts and values go.
    a.Clear(none);
    EXPECT_EQ(a.GetCount(), 0);
    EXPECT_TRUE(a.GetValues().IsEmpty());

    a.Fill(&arial, 2);
    printer.heights = {30};
    Font krv;
    krv.fromPrinter = TRUE;
    krv.allowed = {30, 300 * 72 / 72}; // 30 dots, then 300 dots (72 points)
    some.Fill(&krv, 2);
    ASSERT_EQ(Values(some), (std::vector<DWORD>{254, 2540}));
    // The 254 is no standard size; only 2540 is in both lists, so "72" remains.
    a.Clear(some);
    EXPECT_EQ(Texts(a), (std::vector<CString>{u"72"}));
    EXPECT_EQ(Values(a), (std::vector<DWORD>{2540}));
}
