// The Options object: every Options object shows the same process-wide options; puts that
// reach the settings files; refused values change nothing; the dialog font passes only as a
// token the engine handed out; the user settings folder reads back as it is put.
#include "engine/automation/AppFixture.h"

#include "drawing/CIFontEx.h"
#include "platform/system/Paths.h"

#include <QFileInfo>

using namespace apptest;

TEST_F(AppTest, OptionsObjectsShareTheOptionsAndRefuseWhatTheirSettersRefuse)
{
    IDispatch* application = CreateApplication();
    ASSERT_NE(application, nullptr);
    IDispatch* one = Get(application, u"Options").TakeDispatch();
    IDispatch* two = Get(application, u"Options").TakeDispatch();
    ASSERT_TRUE(one && two);
    EXPECT_NE(one, two) << "a new Options object on every request";

    EXPECT_EQ(Put(one, u"CreateBackup", Bool(false)).hr, S_OK);
    EXPECT_EQ(Get(two, u"CreateBackup").True(), false);
    EXPECT_EQ(Put(one, u"EuroConversionRate", R8(2.5)).hr, S_OK);
    EXPECT_EQ(settings_test::readIni(inst.users + "USER.INI")["FORMULE/Euro"].substr(0, 3), "2.5");

    COLEErrorManager::Get().SetError(0);
    Put(one, u"MeasureSystem", I2(5));
    EXPECT_EQ(COLEErrorManager::Get().GetError(), 1410);
    EXPECT_EQ(Put(one, u"MeasureSystem", I2(1)).hr, S_OK);
    EXPECT_EQ(Get(two, u"MeasureSystem").Long(), 1);

    Put(one, u"AutoSaveTimeout", I4(7));
    Put(one, u"AutoSaveTimeout", I4(100));
    Put(one, u"AutoSaveTimeout", I4(INT_MIN));
    EXPECT_EQ(Get(two, u"AutoSaveTimeout").Long(), 7);

    const QString before = Get(two, u"DefaultDocumentPath").Text();
    Put(one, u"DefaultDocumentPath", Str(dir.filePath("no-such-folder")));
    EXPECT_EQ(Get(two, u"DefaultDocumentPath").Text(), before);
    QDir().mkpath(dir.filePath("docs"));
    EXPECT_EQ(Put(one, u"DefaultDocumentPath", Str(dir.filePath("docs"))).hr, S_OK);
    EXPECT_TRUE(QDir(marlo::NativePath(CString(Get(two, u"DefaultDocumentPath").Text()))) == QDir(dir.filePath("docs")));

    const LONG mode = Get(one, u"SettingsMode").Long();
    Put(one, u"SettingsMode", I2(-5));
    EXPECT_EQ(Get(two, u"SettingsMode").Long(), mode);
    EXPECT_EQ(Get(one, u"Application").Dispatch(), nullptr);
    EXPECT_EQ(Get(one, u"Parent").Dispatch(), nullptr);
    one->Release();
    EXPECT_EQ(Get(two, u"CreateBackup").hr, S_OK) << "releasing one leaves the other working";
    two->Release();
    application->Release();
}

// The folder of the user settings files reads back as it was put, and putting back what was
// read changes nothing.
TEST_F(AppTest, DefaultUserSettingsPathReadsBackWhatWasPut)
{
    IDispatch* application = CreateApplication();
    IDispatch* options = Get(application, u"Options").TakeDispatch();
    ASSERT_NE(options, nullptr);
    const CString profile = app->GetProfileName();
    // What is read, put back, names the same file, and reads back the same from then on.
    for (int round = 0; round < 2; ++round) {
        const QString read = Get(options, u"DefaultUserSettingsPath").Text();
        EXPECT_EQ(Put(options, u"DefaultUserSettingsPath", Str(read)).hr, S_OK);
        EXPECT_EQ(app->GetProfileName(), profile) << "putting back what was read keeps the same file";
        if (round == 1) {
            EXPECT_EQ(Get(options, u"DefaultUserSettingsPath").Text(), read);
        }
    }
    const QString restore = Get(options, u"DefaultUserSettingsPath").Text();
    // Another folder reads back as that folder, and the user settings file is looked for there.
    QDir().mkpath(dir.filePath("users"));
    const QString other = QString(dir.filePath("users") + "/").replace(u'/', u'\\');
    EXPECT_EQ(Put(options, u"DefaultUserSettingsPath", Str(other)).hr, S_OK);
    EXPECT_EQ(QDir(marlo::NativePath(CString(Get(options, u"DefaultUserSettingsPath").Text()))), QDir(dir.filePath("users")));
    EXPECT_TRUE(QFileInfo(marlo::NativePath(app->GetProfileName())).absolutePath() == QDir(dir.filePath("users")).absolutePath())
        << app->GetProfileName().ToUtf8();
    Put(options, u"DefaultUserSettingsPath", Str(restore));
    EXPECT_EQ(app->GetProfileName(), profile);
    options->Release();
    application->Release();
}

// HFONT takes only a token of the engine's font table: a made-up value is refused and the
// dialog font stays; a token the engine handed out (its own HFONT, a Font object's) is taken.
TEST_F(AppTest, TheDialogFontTakesOnlyTokensTheEngineHandedOut)
{
    IDispatch* application = CreateApplication();
    IDispatch* options = Get(application, u"Options").TakeDispatch();
    ASSERT_NE(options, nullptr);
    CAppData::FontDescription font;
    font.faceName = u"Liberation Sans";
    font.height = -13;
    font.weight = 400;
    g_pAppData->SetDialogFont(&font);
    const LONG token = Get(options, u"HFONT").Long();
    EXPECT_NE(token, 0);

    for (LONG madeUp : {LONG(12345678), LONG(-1), LONG(INT_MIN), LONG(0x7FFFFFF0)}) {
        COLEErrorManager::Get().SetError(0);
        EXPECT_EQ(Put(options, u"HFONT", I4(madeUp)).hr, S_OK);
        EXPECT_EQ(COLEErrorManager::Get().GetError(), 1504) << madeUp;
        EXPECT_EQ(g_pAppData->GetDialogFont()->faceName.ToUtf8(), "Liberation Sans");
    }

    // A Font object's font becomes the dialog font through its token.
    IDispatch* fontObject = Get(options, u"Font").TakeDispatch();
    ASSERT_NE(fontObject, nullptr);
    EXPECT_EQ(Get(fontObject, u"Name").Text(), "Liberation Sans");
    EXPECT_EQ(Put(fontObject, u"Name", Str("DejaVu Sans")).hr, S_OK);
    const LONG fontToken = Get(fontObject, u"HFONT").Long();
    EXPECT_EQ(Put(options, u"HFONT", I4(fontToken)).hr, S_OK);
    EXPECT_EQ(g_pAppData->GetDialogFont()->faceName.ToUtf8(), "DejaVu Sans");
    EXPECT_EQ(Put(options, u"HFONT", I4(token)).hr, S_OK);
    EXPECT_EQ(g_pAppData->GetDialogFont()->faceName.ToUtf8(), "Liberation Sans");
    // The Font put reads any font object; anything else is refused.
    EXPECT_EQ(Invoke(options, u"Font", DISPATCH_PROPERTYPUT, {Obj(fontObject)}).hr, S_OK);
    EXPECT_EQ(g_pAppData->GetDialogFont()->faceName.ToUtf8(), "DejaVu Sans");
    COLEErrorManager::Get().SetError(0);
    Invoke(options, u"Font", DISPATCH_PROPERTYPUT, {Obj(options)});
    EXPECT_EQ(COLEErrorManager::Get().GetError(), 1504);
    fontObject->Release();
    options->Release();
    application->Release();
}
