// The printer-data cache and the spooler printer's device context: sharing, purging, the
// font lists, device-mode blocks and the selections of the device context.
#include "engine/printing/PrintingFixture.h"

#include "printing/CPrinterDatas.h"
#include "printing/CPrinterDriver.h"
#include "printing/QnWinDC.h"

#include <chrono>

namespace {

using PrinterDatasTest = PrintingTest;

TEST_F(PrinterDatasTest, CacheSharesDataAndDriversAndPurgesUnusedBeyondForty)
{
    const CString pdf = marlo::gfx::kPdfPrinterName;
    std::vector<CPrinterDatas*> datas;
    for (int i = 0; i < 41; ++i) {
        CPrinterDatas* data = nullptr;
        CPrinterDriver* driver = nullptr;
        ASSERT_TRUE(models.GetDriverAndData(nullptr, FALSE, pdf, CString::Formatted(u"P%02d:", i), u"MARLO PDF", pdf,
                                            nullptr, nullptr, &driver, &data));
        datas.push_back(data);
    }
    EXPECT_EQ(models.CountDatas(), 41u);
    EXPECT_EQ(models.CountDrivers(), 1u); // one driver object for every port
    EXPECT_EQ(datas[0]->GetDriver()->GetUsers(), 41);
    // The same printer and port again: the same data, one user more.
    CPrinterDatas* again = nullptr;
    ASSERT_TRUE(models.GetDriverAndData(nullptr, FALSE, pdf, u"P05:", u"MARLO PDF", pdf, nullptr, nullptr, nullptr, &again));
    EXPECT_EQ(again, datas[5]);
    EXPECT_EQ(again->GetUsers(), 2);
    for (int i = 0; i < 10; ++i)
        datas[size_t(i)]->ReleaseUser(); // P05 keeps one user
    // The next request drops unused entries until 40 remain, then adds its own.
    ASSERT_TRUE(models.GetDriverAndData(nullptr, FALSE, pdf, u"P99:", u"MARLO PDF", pdf, nullptr, nullptr, nullptr,
                                        nullptr));
    EXPECT_EQ(models.CountDatas(), 41u);
    EXPECT_TRUE(models.FindPrinterDatas(pdf + u",P05:"));
    EXPECT_TRUE(models.FindPrinterDatas(pdf + u",P40:"));
    // A printer the spooler does not know gives no data; its driver stays until a purge.
    EXPECT_FALSE(models.GetDriverAndData(nullptr, FALSE, u"Nobody", u"X:", u"NOBODY DRV", u"Nobody", nullptr, nullptr,
                                         nullptr, nullptr));
    EXPECT_FALSE(models.FindPrinterDatas(u"Nobody,X:"));
    EXPECT_EQ(models.CountDrivers(), 2u);
    models.Purge();
    EXPECT_EQ(models.CountDrivers(), 1u);
}

TEST_F(PrinterDatasTest, FontListsAndDeviceModeBlocks)
{
    CPrinterDatas* data = nullptr;
    const CString pdf = marlo::gfx::kPdfPrinterName;
    ASSERT_TRUE(models.GetDriverAndData(nullptr, FALSE, pdf, u"PDF:", u"MARLO PDF", pdf, nullptr, nullptr, nullptr, &data));
    CFontMap* fonts = data->GetFontMap(FALSE);
    ASSERT_TRUE(fonts->count(u"Liberation Sans"));
    EXPECT_TRUE(data->GetFontMap(TRUE)->empty()); // a spooler printer has no device fonts
    WORD attributes = 0;
    ASSERT_TRUE(data->GetFontAttributes(attributes, u"Liberation Sans", FALSE));
    EXPECT_TRUE(attributes & CFontBasic::TrueType);
    EXPECT_TRUE(attributes & CFontBasic::Weight400);
    CLongArray heights;
    heights.Add(7);
    EXPECT_FALSE(data->GetFontHeights(heights, u"No Such Face", FALSE));
    EXPECT_EQ(heights.GetSize(), 1); // untouched
    EXPECT_TRUE(data->GetFontHeights(heights, u"Liberation Sans", FALSE));
    EXPECT_GE(heights.GetSize(), 1);
    // Without the fonts-modified setting a reload that is not forced keeps the lists.
    const size_t before = fonts->size();
    data->LoadDeviceFonts(FALSE);
    EXPECT_EQ(fonts->size(), before);
    // A face named "scale" never enters a list.
    LOGFONTW lf{};
    const CString scale(u"scale");
    std::copy(scale.GetString(), scale.GetString() + 5, lf.lfFaceName);
    TEXTMETRICW tm{};
    CPrinterDatas::OnFontFamily(lf, tm, TRUETYPE_FONTTYPE, u"Western", data);
    EXPECT_FALSE(fonts->count(u"scale"));

    // Blocks: the same block again is kept, NULL forgets without freeing.
    BYTE* block = new BYTE[sizeof(DEVMODEA)]();
    DEVMODEA* dm = reinterpret_cast<DEVMODEA*>(block);
    EXPECT_EQ(data->SetDevMode(77, dm, sizeof(DEVMODEA)), dm);
    EXPECT_EQ(data->SetDevMode(77, dm, sizeof(DEVMODEA)), dm);
    EXPECT_EQ(data->CPrinterDatas::GetDevMode(77, CString(), FALSE), dm);
    EXPECT_EQ(data->SetDevMode(77, nullptr, 0), nullptr);
    EXPECT_EQ(data->CPrinterDatas::GetDevMode(77, CString(), FALSE), nullptr);
    dm->dmCopies = 3; // still ours to use and free
    delete[] block;
}

TEST_F(PrinterDatasTest, FaceLookupKnowsTheFacesTheFontLayerSubstitutes)
{
    CPrinterDatas* data = nullptr;
    const CString pdf = marlo::gfx::kPdfPrinterName;
    ASSERT_TRUE(models.GetDriverAndData(nullptr, FALSE, pdf, u"PDF:", u"MARLO PDF", pdf, nullptr, nullptr, nullptr, &data));
    const CFontMap* fonts = data->GetFontMap(FALSE);
    ASSERT_TRUE(fonts->count(u"Liberation Sans") && fonts->count(u"Liberation Mono"));
    ASSERT_FALSE(fonts->count(u"Arial"));
    struct Case {
        const char16_t* face;
        const char16_t* record;  // the map's face found, nullptr none
        const char16_t* spelled; // the name the caller gets
    } cases[] = {
        {u"Liberation Sans", u"Liberation Sans", u"Liberation Sans"},
        {u"liberation SANS", u"Liberation Sans", u"Liberation Sans"},
        // Metric-compatible substitutes: found, under the name asked for.
        {u"Arial", u"Liberation Sans", u"Arial"},
        {u"Courier New", u"Liberation Mono", u"Courier New"},
        // A face the layer only falls back on its defaults for is not known.
        {u"No Such Face", nullptr, nullptr},
        {u"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CString(c.face).ToUtf8());
        CString spelled(u"untouched");
        const CFontBasic* found = CPrinterDatas::FindFace(fonts, c.face, &spelled);
        if (!c.record) {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(spelled, CString(u"untouched"));
            continue;
        }
        EXPECT_EQ(found, fonts->at(c.record).get());
        EXPECT_EQ(spelled, CString(c.spelled));
    }
    WORD attributes = 0;
    EXPECT_TRUE(data->GetFontAttributes(attributes, u"Arial", FALSE));
    EXPECT_TRUE(attributes & CFontBasic::TrueType);
}

TEST_F(PrinterDatasTest, SpoolerDeviceContextSelections)
{
    auto printer = MakePrinter(marlo::gfx::kPdfPrinterName);
    auto* dc = static_cast<QnWinDC*>(printer->GetDC());
    LOGFONTW lf{};
    lf.lfHeight = -40;
    EXPECT_TRUE(dc->SelectFont(&lf));
    EXPECT_TRUE(dc->SelectFont(&lf));
    EXPECT_EQ(dc->CountFontsCreated(), 1);
    lf.lfItalic = 1;
    EXPECT_TRUE(dc->SelectFont(&lf));
    EXPECT_EQ(dc->CountFontsCreated(), 2);
    LOGPEN nullPen{PS_NULL, POINT{1, 0}, 0};
    EXPECT_TRUE(dc->SelectPen(&nullPen));
    EXPECT_FALSE(dc->HasCreatedPen()); // the stock null pen
    LOGPEN pen{PS_SOLID, POINT{2, 0}, 0};
    LOGBRUSH brush{BS_SOLID, RGB(1, 2, 3), 0};
    EXPECT_TRUE(dc->SelectPen(&pen));
    EXPECT_TRUE(dc->SelectBrush(&brush));
    EXPECT_TRUE(dc->HasCreatedPen());
    EXPECT_TRUE(dc->HasCreatedBrush());
    dc->PatBlt(0, 0, 10, 10, BLACKNESS); // no page open: nothing drawn, stock objects selected
    EXPECT_FALSE(dc->HasCreatedPen());
    EXPECT_FALSE(dc->HasCreatedBrush());
    LOGBRUSH hatch{BS_HATCHED, 0, 99};
    EXPECT_FALSE(dc->SelectBrush(&hatch)); // no such hatch: refused
    EXPECT_EQ(dc->GetDeviceCaps(10002), 0);
    EXPECT_EQ(dc->GetDeviceCaps(10007), 0);
    EXPECT_EQ(dc->GetMaxCopies(), 1);
    EXPECT_EQ(dc->GetTextCaps(), 15);
    EXPECT_EQ(dc->SetCopies(nullptr, TRUE, 4), 1u);
    dc->ReleaseObjects();
    EXPECT_FALSE(dc->HasCreatedFont());
    // Escapes other than the printing offset are passed on and ignored.
    EXPECT_EQ(dc->Escape(0x2012, 1, "text", nullptr), TRUE);
}

} // namespace
