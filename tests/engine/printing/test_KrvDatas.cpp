// The printer data of a thermal printer over the test drivers: the connection's call order,
// device modes, capabilities, font substitutions and the driver's font and symbology lists.
#include "printing/CKrvDatas.h"
#include "printing/KrvText.h"
#include "PrintingFixture.h"

#include "platform/system/Module.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <thread>

namespace {

class KrvDatasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureGuiApplication();
        ASSERT_TRUE(dir.isValid());
        for (const char* name : {"krv_full", "krv_nooptional"})
            ASSERT_TRUE(QFile::copy(QString(MARLO_KRV_DEVICES) + name + ".prn", dir.filePath(QString(name) + ".prn")));
    }
    CString Folder() const { return CString(dir.path()) + u"/"; }
    std::unique_ptr<CKrvDriver> Load(const char* name)
    {
        auto driver = std::make_unique<CKrvDriver>();
        driver->SetFolders(Folder(), Folder());
        EXPECT_TRUE(driver->Load(CString(name)));
        Call<void (*)()>(*driver, "krvtest_reset")();
        return driver;
    }
    std::unique_ptr<CKrvDatas> Connect(CKrvDriver& driver, const CString& model = u"ZT410")
    {
        auto data = std::make_unique<CKrvDatas>(&driver);
        data->SetAppPath(Folder());
        connected = data->Init(nullptr, model, u"FILE:/tmp/label.zpl", u"Shipping");
        return data;
    }
    template <class F> static F Call(CKrvDriver& driver, const char* name)
    {
        return marlo::GetProcAddressAs<F>(driver.GetHandle(), name);
    }
    static QStringList Calls(CKrvDriver& driver)
    {
        return QString::fromUtf8(Call<const char* (*)()>(driver, "krvtest_calls")()).split('\n', Qt::SkipEmptyParts);
    }
    QTemporaryDir dir;
    BOOL connected = FALSE;
};

// The calls that open a connection, in order, for a driver with and without the optional
// event registration; D_Disable closes it.
TEST_F(KrvDatasTest, ConnectionCallOrder)
{
    struct Case {
        const char* driver;
        const char* eventRegistration; // none: the driver exports neither
    } cases[] = {{"krv_full", "D_SetPFAppEventMT 19282 callback"}, {"krv_nooptional", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        auto driver = Load(c.driver);
        auto data = Connect(*driver);
        ASSERT_TRUE(connected);
        EXPECT_EQ(data->GetContext(), 0x4B52u);
        QStringList expected = {
            "D_Escape 0 0x2064 0  0",
            "D_GetDevMode 0 - - - -",
            "D_GetDevMode 0 block ZT410 FILE:/tmp/label.zpl -",
            "D_EnableDriver devmode ZT410 FILE:/tmp/label.zpl -",
            "D_SetPFMessageBox 19282 callback",
        };
        if (c.eventRegistration)
            expected << c.eventRegistration;
        expected << "D_Escape 19282 0x201C 0 Shipping 0"
                 << "D_EnumFonts 19282 -";
        const QStringList calls = Calls(*driver);
        ASSERT_GE(calls.size(), expected.size());
        EXPECT_EQ(calls.mid(0, expected.size()), expected);
        // The font sizes of the driver's face, then the symbologies, last.
        EXPECT_TRUE(calls.contains("D_EnumFonts 19282 Font0"));
        EXPECT_EQ(calls.last(), "D_EnumCodes 19282 -");
        data.reset();
        EXPECT_EQ(Calls(*driver).last(), "D_Disable 19282");
    }
}

TEST_F(KrvDatasTest, DriverFontsAndSymbologiesReachTheLists)
{
    auto driver = Load("krv_full");
    auto data = Connect(*driver);
    ASSERT_TRUE(connected);
    const CFontMap* fonts = data->GetFontMap(TRUE);
    ASSERT_TRUE(fonts->count(u"Font0"));
    const CCodeMap* codes = data->GetCodeMap(TRUE);
    const CCodeMap* library = data->GetCodeMap(FALSE);
    EXPECT_TRUE(codes->count(u"Code 128") || library->count(u"Code 128"));
}

// A driver that keeps its enumeration callbacks and calls them after the enumeration (from any
// thread) reaches nothing: the value it hands back names an enumeration that is over.
TEST_F(KrvDatasTest, EnumerationCallbacksAfterTheirEnumerationAreIgnored)
{
    auto driver = Load("krv_full");
    auto data = Connect(*driver);
    ASSERT_TRUE(connected);
    EXPECT_EQ(Call<int32_t (*)()>(*driver, "krvtest_late_code")(), 0);
    EXPECT_FALSE(data->GetCodeMap(TRUE)->count(u"Late Code") || data->GetCodeMap(FALSE)->count(u"Late Code"));
    EXPECT_EQ(Call<int32_t (*)()>(*driver, "krvtest_late_font")(), 0);
    int32_t fromThread = -1;
    std::thread([&] { fromThread = Call<int32_t (*)()>(*driver, "krvtest_late_code")(); }).join();
    EXPECT_EQ(fromThread, 0);
    EXPECT_FALSE(data->GetCodeMap(TRUE)->count(u"Late Code") || data->GetCodeMap(FALSE)->count(u"Late Code"));
}

TEST_F(KrvDatasTest, RefusedConnectionAndCapabilities)
{
    auto driver = Load("krv_full");
    auto refused = Connect(*driver, u"REFUSE");
    EXPECT_FALSE(connected);
    EXPECT_EQ(refused->GetContext(), 0u);
    EXPECT_TRUE(Calls(*driver).contains("D_GetLastError"));

    auto data = Connect(*driver);
    ASSERT_TRUE(connected);
    // index -> value, from the record the test driver fills
    const std::pair<int, LONG> caps[] = {{12, 1}, {14, 1}, {88, 203}, {90, 203}, {10007, 0x12345678}, {0, 0}, {3, 0}};
    for (auto [index, value] : caps)
        EXPECT_EQ(data->GetDeviceCaps(index), value) << index;
    double x = 0, y = 0;
    data->GetResolution(x, y);
    EXPECT_EQ(x, 203);
    EXPECT_EQ(data->ResetDriver(nullptr), 1);
    EXPECT_EQ(data->GetDeviceCaps(88), 300);
}

TEST_F(KrvDatasTest, DeviceModeIsAskedOnceUnlessAskedAgain)
{
    auto driver = Load("krv_full");
    CKrvDatas data(driver.get());
    DEVMODEA* first = data.GetDevMode(7, u"", 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->dmPrintQuality, 203);
    EXPECT_EQ(DevModeBlockSize(first), sizeof(DEVMODEA) + 16);
    EXPECT_EQ(data.GetDevMode(7, u"", 0), first);
    EXPECT_EQ(Calls(*driver).filter("D_GetDevMode").size(), 2); // the size, then the block
    EXPECT_EQ(data.GetDevMode(7, u"user.ini", 3), first);     // asked again into the held block
    EXPECT_EQ(Calls(*driver).filter("D_GetDevMode").last(), "D_GetDevMode 0 block   profile");
}

// A device mode can be no larger than its two 16-bit size fields allow: a driver asking for more
// is refused before anything that large is allocated.
TEST_F(KrvDatasTest, DeviceModeSizesBeyondAnyDeviceModeAreRefused)
{
    auto driver = Load("krv_full");
    auto set = Call<void (*)(const char*, int32_t)>(*driver, "krvtest_set");
    for (int32_t size : {64 * 1024 * 1024, 0x7FFFFFFF}) {
        SCOPED_TRACE(size);
        set("devmode_size", size);
        CKrvDatas data(driver.get());
        EXPECT_EQ(data.GetDevMode(7, u"", 0), nullptr);
        EXPECT_TRUE(Calls(*driver).filter("D_GetDevMode 0 block").isEmpty());
    }
    set("devmode_size", 0);
}

// Asked again into the block it holds, a driver that then writes a device mode larger than that
// block is refused and the held block stays as it was (its sizes still match its bytes).
TEST_F(KrvDatasTest, ARefusedDeviceModeLeavesTheHeldBlockIntact)
{
    auto driver = Load("krv_full");
    auto set = Call<void (*)(const char*, int32_t)>(*driver, "krvtest_set");
    CKrvDatas data(driver.get());
    DEVMODEA* held = data.GetDevMode(7, u"", 0);
    ASSERT_TRUE(held);
    held->dmCopies = 5;
    set("devmode_extra", 1000);
    EXPECT_EQ(data.GetDevMode(7, u"", 2), held);
    set("devmode_extra", 16);
    EXPECT_EQ(DevModeBlockSize(held), sizeof(DEVMODEA) + 16);
    EXPECT_EQ(held->dmCopies, 5);
    held->dmCopies = 5;
    EXPECT_EQ(data.GetDevMode(7, u"", 2), held); // a sound answer still lands in the held block
    EXPECT_EQ(held->dmCopies, 0);
    EXPECT_EQ(held->dmPrintQuality, 203);
}

TEST_F(KrvDatasTest, FontSubstitutionsFromFontsIni)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath("Devices"));
    QFile ini(dir.filePath("Devices/fonts.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[ZT410]\r\nSubst1=Arial,Font0,99,1,100\r\nSubst3=Courier,FontD,0,2,0\r\n"
              "Fnt1=Times,FontB,2,3,-50,x,1,2,3,4,5,6,7,8\r\n[Other]\r\nSubst1=Verdana,FontA,0,0,0\r\n");
    ini.close();
    auto driver = Load("krv_full");
    auto data = Connect(*driver);
    ASSERT_TRUE(connected);
    EXPECT_EQ(data->CountSubstitutions(), 2u); // Subst1 and Fnt1: Subst3 follows a gap
    struct Case {
        const char16_t* face;
        LONG height;
        const char16_t* substitute;
        LONG expectedHeight;
        BYTE charSet;
    } cases[] = {{u"Arial", -200, u"Font0", -220, 7}, {u"Times", -200, u"FontB", -190, 2}, {u"Courier", -200, u"Courier", -200, 7}};
    for (const Case& c : cases) {
        LOGFONTW font{};
        font.lfHeight = c.height;
        font.lfCharSet = 7;
        marlo::krv::CopyToWide(CString(c.face), font.lfFaceName, LF_FACESIZE);
        data->SubstituteFont(font);
        EXPECT_EQ(CString(font.lfFaceName), CString(c.substitute));
        EXPECT_EQ(font.lfHeight, c.expectedHeight) << CString(c.face).ToUtf8();
        EXPECT_EQ(font.lfCharSet, c.charSet);
    }
}

} // namespace
