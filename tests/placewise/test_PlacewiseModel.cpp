// The wizard's logic driven as a table: each run starts from a settings file (or none), presses
// the wizard's buttons and picks folders, and the settings file is compared whole afterwards.
#include "PlacewiseTest.h"
#include "placewise/CPlacewiseModel.h"
#include "platform/system/Profile.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace marlo::placewise;
using State = CPlacewiseModel::State;

namespace {

enum class Op { Mode, Next, Back, Finish, Cancel, Pick, PickNothing };
struct Step {
    Op op;
    const char* arg = "";
};

struct WizardRun {
    const char* name;
    const char* before;          // the settings file before the run ("@" is the test folder); null: none
    const char* store;           // the settings file, below the test folder
    std::vector<Step> steps;
    int page;                    // the page the run ends on
    State state;
    std::vector<const char*> warnings;   // the start of each warning shown, in order
    const char* after;           // the settings file after the run; null: none
};

const char kInvalid[] = "Please enter a valid path.";
const char kNotSaved[] = "The settings could not be saved";

// The settings file in every run lies at "@/store/Placewise.ini" unless the run names another.
const WizardRun kRuns[] = {
    {"NoFileEmptyFolderRefusedThenPicked", nullptr, "store/Placewise.ini",
     {{Op::Next}, {Op::Next}, {Op::Pick, "@/settings"}, {Op::Next}, {Op::Pick, "@/shared"}, {Op::Finish}},
     2, State::Finished, {kInvalid},
     "[General]\nSettingMode=0\nSettingsPath=@/settings\nSharedPath=@/shared\n"},
    {"TrailingSeparatorsDropped",
     "[General]\nSettingMode=1\nSettingsPath=@/settings/\nSharedPath=@/shared\\\n", "store/Placewise.ini",
     {{Op::Next}, {Op::Next}, {Op::Finish}}, 2, State::Finished, {},
     "[General]\nSettingMode=1\nSettingsPath=@/settings\nSharedPath=@/shared\n"},
    // A mode that is none of the three: nothing is chosen, so Next (and with it Finish) waits
    // for a choice instead of storing -1.
    {"UnknownModeNeedsAChoice",
     "[General]\nSettingMode=5\nSettingsPath=@/settings\nSharedPath=@/shared\n", "store/Placewise.ini",
     {{Op::Next}, {Op::Mode, "-1"}, {Op::Next}}, 0, State::Running, {},
     "[General]\nSettingMode=5\nSettingsPath=@/settings\nSharedPath=@/shared\n"},
    {"UnknownModeThenByStation",
     "[General]\nSettingMode=5\nSettingsPath=@/settings\nSharedPath=@/shared\n", "store/Placewise.ini",
     {{Op::Next}, {Op::Mode, "2"}, {Op::Next}, {Op::Next}, {Op::Finish}}, 2, State::Finished, {},
     "[General]\nSettingMode=2\nSettingsPath=@/settings\nSharedPath=@/shared\n"},
    {"MissingSharedFolderStaysThenWrites",
     "[General]\nSettingMode=1\nSettingsPath=@/settings\nSharedPath=@/gone\n", "store/Placewise.ini",
     {{Op::Next}, {Op::Next}, {Op::Finish}, {Op::Finish}, {Op::Pick, "@/shared"}, {Op::Finish}},
     2, State::Finished, {kInvalid, kInvalid},
     "[General]\nSettingMode=1\nSettingsPath=@/settings\nSharedPath=@/shared\n"},
    {"MissingSharedFolderLeavesFileAlone",
     "[General]\nSettingMode=1\nSettingsPath=@/settings\nSharedPath=@/gone\n", "store/Placewise.ini",
     {{Op::Next}, {Op::Next}, {Op::Finish}}, 2, State::Running, {kInvalid},
     "[General]\nSettingMode=1\nSettingsPath=@/settings\nSharedPath=@/gone\n"},
    // A folder this user may not write in is still a folder: the stations write there, not the
    // wizard.
    {"ReadOnlyFoldersAccepted", nullptr, "store/Placewise.ini",
     {{Op::Mode, "1"}, {Op::Next}, {Op::Pick, "@/locked"}, {Op::Next}, {Op::Pick, "@/locked/"}, {Op::Finish}},
     2, State::Finished, {},
     "[General]\nSettingMode=1\nSettingsPath=@/locked\nSharedPath=@/locked\n"},
    {"PickerClosedKeepsPath",
     "[General]\nSettingMode=0\nSettingsPath=@/settings\nSharedPath=@/shared\n", "store/Placewise.ini",
     {{Op::Next}, {Op::PickNothing}, {Op::Next}, {Op::Finish}}, 2, State::Finished, {},
     "[General]\nSettingMode=0\nSettingsPath=@/settings\nSharedPath=@/shared\n"},
    {"BackKeepsAnswersAndReadsOnce",
     "[General]\nSettingMode=0\nSettingsPath=@/gone\nSharedPath=@/shared\n", "store/Placewise.ini",
     {{Op::Next}, {Op::Pick, "@/settings"}, {Op::Next}, {Op::Back}, {Op::Back}, {Op::Mode, "2"}, {Op::Next},
      {Op::Next}, {Op::Finish}},
     2, State::Finished, {},
     "[General]\nSettingMode=2\nSettingsPath=@/settings\nSharedPath=@/shared\n"},
    {"CancelWritesNothing",
     "[General]\nSettingMode=0\nSettingsPath=@/settings\nSharedPath=@/shared\n", "store/Placewise.ini",
     {{Op::Mode, "2"}, {Op::Next}, {Op::Next}, {Op::Cancel}, {Op::Finish}}, 2, State::Cancelled, {},
     "[General]\nSettingMode=0\nSettingsPath=@/settings\nSharedPath=@/shared\n"},
    // Other sections and keys of the file are kept.
    {"OtherKeysKept", "[Other]\nA=1\n[General]\nSettingMode=0\nExtra=x\nSettingsPath=@/settings\nSharedPath=\n",
     "store/Placewise.ini",
     {{Op::Next}, {Op::Next}, {Op::Pick, "@/shared"}, {Op::Finish}}, 2, State::Finished, {},
     "[Other]\nA=1\n[General]\nSettingMode=0\nExtra=x\nSettingsPath=@/settings\nSharedPath=@/shared\n"},
    // A settings file that cannot be written is reported and the wizard stays on its last page.
    {"StoreFolderMissingReported", nullptr, "nowhere/Placewise.ini",
     {{Op::Next}, {Op::Pick, "@/settings"}, {Op::Next}, {Op::Pick, "@/shared"}, {Op::Finish}},
     2, State::Running, {kNotSaved}, nullptr},
    {"StoreFileReadOnlyReported", "[General]\nSettingMode=0\n", "readonly/Placewise.ini",
     {{Op::Next}, {Op::Pick, "@/settings"}, {Op::Next}, {Op::Pick, "@/shared"}, {Op::Finish}},
     2, State::Running, {kNotSaved}, "[General]\nSettingMode=0\n"},
    // A folder whose name the file cannot hold (a line break) is refused before anything is
    // written: the file keeps all three old answers, not a mix of old and new.
    {"LineBreakInFolderWritesNothing",
     "[General]\nSettingMode=1\nSettingsPath=@/settings\nSharedPath=@/shared\n", "store/Placewise.ini",
     {{Op::Mode, "2"}, {Op::Next}, {Op::Pick, "@/shared"}, {Op::Next}, {Op::Pick, "@/line\nbreak"}, {Op::Finish}},
     2, State::Running, {kNotSaved},
     "[General]\nSettingMode=1\nSettingsPath=@/settings\nSharedPath=@/shared\n"},
    // Blanks at the ends of a folder name would be trimmed away when the file is read (another
    // folder): such a value is written in quotes, and reads back whole.
    {"BlankEndedFolderQuoted", nullptr, "store/Placewise.ini",
     {{Op::Next}, {Op::Pick, "@/blank "}, {Op::Next}, {Op::Pick, "@/shared"}, {Op::Finish}},
     2, State::Finished, {},
     "[General]\nSettingMode=0\nSettingsPath=\"@/blank \"\nSharedPath=@/shared\n"},
    {"BlankEndedFolderReadBack",
     "[General]\nSettingMode=0\nSettingsPath=\"@/blank \"\nSharedPath=@/shared\n", "store/Placewise.ini",
     {{Op::Next}, {Op::Next}, {Op::Finish}}, 2, State::Finished, {},
     "[General]\nSettingMode=0\nSettingsPath=\"@/blank \"\nSharedPath=@/shared\n"},
};

// Failures name the run, not its bytes.
void PrintTo(const WizardRun& run, std::ostream* os) { *os << run.name; }

class PlacewiseModelRun : public testing::TestWithParam<WizardRun> {};

TEST_P(PlacewiseModelRun, SettingsFileAfterRun) {
    const WizardRun& run = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    const auto at = [&](const char* text) { return QString::fromUtf8(text).replace(u'@', root); };
    for (const char* folder : {"store", "settings", "shared", "locked", "readonly", "blank ", "line\nbreak"})
        ASSERT_TRUE(QDir(root).mkpath(QString::fromUtf8(folder)));
    const QString file = root + u'/' + QString::fromUtf8(run.store);
    if (run.before) pwtest::WriteText(file, at(run.before));
    ::chmod(QFile::encodeName(root + QStringLiteral("/locked")).constData(), 0555);
    if (run.before && QString::fromUtf8(run.store).startsWith(u"readonly"))
        ::chmod(QFile::encodeName(file).constData(), 0444);

    std::optional<CString> pick;
    std::vector<QString> warnings;
    CPlacewiseFileStore store{CString(file)};
    CPlacewiseModel model(
        store, [&](const CString&) { return pick; }, [&](const CString& text) { warnings.push_back(text.qstr()); });
    for (const Step& step : run.steps) {
        switch (step.op) {
        case Op::Mode: model.SetMode(std::atoi(step.arg)); break;
        case Op::Next: model.Next(); break;
        case Op::Back: model.Back(); break;
        case Op::Finish: model.Finish(); break;
        case Op::Cancel: model.Cancel(); break;
        case Op::Pick: pick = CString(at(step.arg)); model.Browse(); break;
        case Op::PickNothing: pick.reset(); model.Browse(); break;
        }
    }
    EXPECT_EQ(model.CurrentPage(), run.page);
    EXPECT_EQ(model.GetState(), run.state);
    ASSERT_EQ(warnings.size(), run.warnings.size());
    for (size_t i = 0; i < warnings.size(); ++i)
        EXPECT_TRUE(warnings[i].startsWith(QString::fromUtf8(run.warnings[i]))) << warnings[i].toStdString();
    marlo::FlushProfileCache();
    const QString after = pwtest::ReadText(file);
    if (run.after)
        EXPECT_EQ(after.toStdString(), at(run.after).toStdString());
    else
        EXPECT_TRUE(after.isNull()) << after.toStdString();
    ::chmod(QFile::encodeName(root + QStringLiteral("/locked")).constData(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Table, PlacewiseModelRun, testing::ValuesIn(kRuns),
                         [](const testing::TestParamInfo<WizardRun>& info) { return std::string(info.param.name); });

// The page's answer is read when the page is first shown, not before.
TEST(PlacewiseModel, PagesReadTheStoreWhenFirstShown) {
    struct CountingStore : CPlacewiseStore {
        int reads[3] = {0, 0, 0};
        int ReadMode() override { return ++reads[0], 1; }
        CString ReadSettingsPath() override { return ++reads[1], CString(u"/"); }
        CString ReadSharedPath() override { return ++reads[2], CString(); }
        bool Write(const PlacewiseAnswers&, CString*) override { return true; }
    } store;
    CPlacewiseModel model(store, [](const CString&) { return std::optional<CString>(); }, [](const CString&) {});
    EXPECT_EQ(store.reads[0], 1);
    EXPECT_EQ(store.reads[1], 0);
    model.Next();
    model.Back();
    model.Next();
    EXPECT_EQ(store.reads[0], 1);
    EXPECT_EQ(store.reads[1], 1);
    EXPECT_EQ(store.reads[2], 0);
}

} // namespace
