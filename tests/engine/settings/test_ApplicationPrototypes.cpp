// The application's drawing prototypes: made at start-up from the user's stored defaults, put
// back at shut-down. The text prototype is one of them.
#include "core/CMarloApp.h"
#include "drawing/CDrawText.h"
#include "drawing/DrawingPrototypes.h"
#include "engine/settings/SettingsFixture.h"

#include <gtest/gtest.h>

using namespace settings_test;

TEST(ApplicationPrototypes, TextDefaultsLoadAtStartAndAreSavedAtShutDown)
{
    TempInstall inst;
    writeFile(inst.users + "USER.INI", "[TEXT]\nAlignment=1\nLineSpace=150\nLineWidth=2000\nWrap=1\n");
    auto app = std::make_unique<CMarloApp>();
    ASSERT_TRUE(app->InitInstance());
    CDrawText* proto = GetTextClassPrototype();
    ASSERT_NE(proto, nullptr);
    EXPECT_TRUE(proto->IsPrototype());
    EXPECT_EQ(proto->GetDocument(), nullptr);
    EXPECT_EQ(proto->GetAlignment(), 1);
    EXPECT_EQ(proto->GetLineSpacing(), 150);
    EXPECT_EQ(proto->GetTextWidth(), 2000);
    EXPECT_TRUE(proto->IsWordWrap());
    EXPECT_EQ(CountPrototypes(), 6);
    // What the prototype holds at shut-down goes back to the user's file.
    proto->SetAlignment(2);
    EXPECT_TRUE(proto->SetLineSpacing(200));
    proto->SetWordWrap(FALSE);
    app->ExitInstance();
    EXPECT_EQ(GetTextClassPrototype(), nullptr);
    EXPECT_EQ(CountPrototypes(), 0);
    const QByteArray saved = readFile(inst.users + "USER.INI");
    EXPECT_TRUE(saved.contains("Alignment=2")) << saved.constData();
    EXPECT_TRUE(saved.contains("LineSpace=200")) << saved.constData();
    EXPECT_TRUE(saved.contains("Wrap=0")) << saved.constData();
    EXPECT_TRUE(saved.contains("LineWidth=2000")) << saved.constData();
    app.reset();
}
