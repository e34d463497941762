// The settings client reads and writes every setting of the settings table through its
// members, in the row's type, and the settings store itself answers what was put (the users
// folder, which the store resolves, answers what the store made of it).
#include "SettingsFixture.h"

#include "core/CVokKernelInfo.h"
#include "core/CVokSettings.h"
#include "core/KernelClients.h"
#include "core/SettingsTable.h"

#include <gtest/gtest.h>

#include <climits>

using namespace settings_test;

TEST(SettingsClients, EverySettingRoundTripsInItsType)
{
    TempInstall inst;
    IVokKernelInfo kernel;
    kernel.AttachDispatch(GetKernelInfoDispatch(TRUE));
    kernel.Initialize();
    IVokProfiles profiles;
    profiles.AttachDispatch(kernel.GetProfiles());
    ASSERT_TRUE(profiles.IsBound());
    CVokSettings* store = CVokKernelInfo::GetInstance()->GetSettings();
    ASSERT_NE(store, nullptr);

    int rows = 0;
    for (const SettingDefinition* def = g_settingDefinitions; def->id != SETTING_END_ID; ++def, ++rows) {
        const LONG id = LONG(def->id);
        if (id == SETTING_USERS_FOLDER) {
            profiles.SetStrValue(id, inst.startupWin() + u"System\\Users\\");
            EXPECT_EQ(profiles.GetStrValue(id), store->GetStrValue(id));
            EXPECT_FALSE(profiles.GetStrValue(id).IsEmpty());
            continue;
        }
        switch (def->type) {
        case SETTING_TYPE_LONG:
            // Both ends of the 32-bit range: a negative value stays negative through the client.
            for (LONG value : {LONG(INT32_MIN + id), LONG(INT32_MAX - id), LONG(-1)}) {
                profiles.SetLngValue(id, value);
                EXPECT_EQ(profiles.GetLngValue(id), value) << "setting " << id;
                EXPECT_EQ(store->GetLngValue(id), value) << "setting " << id;
            }
            break;
        case SETTING_TYPE_DOUBLE: {
            // Six significant digits: a row written through to its file keeps exactly that.
            const double value = -1000.5 - id;
            profiles.SetDblValue(id, value);
            EXPECT_DOUBLE_EQ(profiles.GetDblValue(id), value) << "setting " << id;
            EXPECT_DOUBLE_EQ(store->GetDblValue(id), value) << "setting " << id;
            break;
        }
        default: {
            const CString value = CString::Formatted(u"Wert \u00e9 \U0001D11E %ld", long(id));
            profiles.SetStrValue(id, value);
            EXPECT_EQ(profiles.GetStrValue(id), value) << "setting " << id;
            EXPECT_EQ(store->GetStrValue(id), value) << "setting " << id;
            break;
        }
        }
    }
    EXPECT_EQ(rows, SETTINGS_COUNT);
    profiles.ReleaseDispatch();
    kernel.ReleaseDispatch();
    EXPECT_EQ(CVokKernelInfo::GetInstance(), nullptr);
}
