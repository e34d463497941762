// The wizard's automation object, called in process through its dispatch interface as a
// designer would call it: language, icon, display name, and Connect running the wizard over
// the designer's options object.
#include "ModalDriver.h"
#include "PlacewiseTest.h"
#include "placewise/CPlacewiseSheet.h"
#include "placewise/CPlacewiseStore.h"
#include "placewise/CThreadLocale.h"
#include "placewise/IPlacewise.h"
#include "placewise/PlacewiseResources.h"
#include "platform/automation/COleDispatchDriver.h"
#include "platform/system/Locale.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLibraryInfo>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QRadioButton>

#include <gtest/gtest.h>

using namespace marlo::placewise;

namespace {

class PlacewiseAutomation : public testing::Test {
protected:
    void SetUp() override {
        pwtest::App();
        PlacewiseFactory();
        ASSERT_TRUE(m_wizard.CreateDispatch(kProgIdPlacewise));
        // The access word Connect takes comes from the wizard's settings file.
        SetAccessWord(kWord);
    }
    void TearDown() override {
        // Back to English for the tests that follow.
        CThreadLocale::Instance().ApplyRow(0);
        IPlacewise::SetSettingsFile(CString());
    }

    // Writes the settings file's access word (null: no such key) and points the wizard at it.
    void SetAccessWord(const char16_t* word) {
        const QString file = m_settingsDir.filePath(QStringLiteral("Placewise.ini"));
        QFile ini(file);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[General]\nSettingMode=1\n");
        if (word) ini.write("[Automation]\nAccessWord=" + QString::fromUtf16(word).toUtf8() + "\n");
        ini.close();
        IPlacewise::SetSettingsFile(CString(file));
    }

    static constexpr const char16_t* kWord = u"Kestrel 7";

    LONG Connect(LPDISPATCH host, LPCTSTR word) {
        LONG result = -7;
        m_wizard.InvokeHelper(2, DISPATCH_METHOD, VT_I4, &result, VTS_I4 VTS_DISPATCH VTS_BSTR, LONG(0), host, word);
        return result;
    }

    QTemporaryDir m_settingsDir;
    COleDispatchDriver m_wizard;
};

TEST_F(PlacewiseAutomation, LanguageSetsTheThreadLocaleForRowsOfTheTable) {
    LONG language = -1;
    m_wizard.GetProperty(1, VT_I4, &language);
    EXPECT_EQ(language, 0);

    const struct {
        LONG index;
        LCID locale;   // the thread locale afterwards
    } steps[] = {{2, 1036}, {24, 1036}, {0, 1036}, {-3, 1036}, {23, 1046}, {3, 1031}, {1, 1033}};
    for (const auto& step : steps) {
        m_wizard.SetProperty(1, VT_I4, step.index);
        m_wizard.GetProperty(1, VT_I4, &language);
        EXPECT_EQ(language, step.index);
        EXPECT_EQ(GetThreadLocale(), step.locale) << "Language = " << step.index;
    }
    m_wizard.SetProperty(1, VT_I4, LONG(2));
    EXPECT_EQ(QLocale().name().toStdString(), "fr_FR");
}

// A language with Qt's translations gets them (the wizard's buttons); English has none to load,
// and a language without any keeps the English texts.
TEST_F(PlacewiseAutomation, LanguageInstallsQtsTranslations) {
    const auto cancelText = [] {
        CPlacewiseFileStore store{CString(u"/nonexistent/Placewise.ini")};
        CPlacewiseSheet sheet(store);
        return sheet.button(QWizard::CancelButton)->text().remove(u'&').toStdString();
    };
    m_wizard.SetProperty(1, VT_I4, LONG(2));
    ASSERT_EQ(CThreadLocale::Instance().InstalledTranslations().size(), 1);
    EXPECT_TRUE(CThreadLocale::Instance().InstalledTranslations()[0].endsWith(QStringLiteral("qtbase_fr.qm")));
    EXPECT_EQ(cancelText(), "Annuler");
    m_wizard.SetProperty(1, VT_I4, LONG(1));
    EXPECT_TRUE(CThreadLocale::Instance().InstalledTranslations().isEmpty());
    EXPECT_EQ(cancelText(), "Cancel");
    CString name;
    m_wizard.GetProperty(4, VT_BSTR, &name);
    EXPECT_EQ(name.qstr().toStdString(), "Placewise");
}

// Every row of the language table: its locale, and Qt's translation where Debian's Qt has one
// for that language (the wizard's Cancel button then reads in it), else English. A language
// left English has no translation of its own in Qt's folder.
TEST_F(PlacewiseAutomation, LanguageTableMapsToQtsTranslationsOrEnglish) {
    const struct {
        LONG index;
        LCID lcid;
        const char* locale;   // Qt's default locale afterwards
        const char* qt;       // Qt's translation installed, "" for none
    } rows[] = {
        {1, 1033, "en_US", ""},         {2, 1036, "fr_FR", "qtbase_fr"},  {3, 1031, "de_DE", "qtbase_de"},
        {4, 1040, "it_IT", "qtbase_it"}, {5, 3082, "es_ES", "qtbase_es"},  {6, 1030, "da_DK", "qtbase_da"},
        {7, 1053, "sv_SE", ""},          {8, 1041, "ja_JP", "qtbase_ja"},  {9, 1038, "hu_HU", "qtbase_hu"},
        {10, 1043, "nl_NL", "qtbase_nl"}, {11, 1029, "cs_CZ", "qtbase_cs"}, {12, 1044, "nb_NO", ""},
        {13, 1035, "fi_FI", "qtbase_fi"}, {14, 2070, "pt_PT", ""},          {15, 2052, "zh_CN", "qtbase_zh_CN"},
        {16, 3076, "zh_HK", "qtbase_zh_TW"}, {17, 1042, "ko_KR", "qtbase_ko"}, {18, 1045, "pl_PL", "qtbase_pl"},
        {19, 1055, "tr_TR", "qtbase_tr"}, {20, 14337, "ar_AE", "qtbase_ar"}, {21, 1037, "he_IL", "qtbase_he"},
        {22, 1049, "ru_RU", "qtbase_ru"}, {23, 1046, "pt_BR", "qtbase_pt_BR"},
    };
    ASSERT_EQ(std::size(rows), size_t(CThreadLocale::kRows));
    const QDir qtFolder(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    for (const auto& row : rows) {
        m_wizard.SetProperty(1, VT_I4, row.index);
        EXPECT_EQ(GetThreadLocale(), row.lcid) << row.locale;
        EXPECT_EQ(QLocale().name().toStdString(), row.locale);
        const QStringList installed = CThreadLocale::Instance().InstalledTranslations();
        CPlacewiseFileStore store{CString(u"/nonexistent/Placewise.ini")};
        CPlacewiseSheet sheet(store);
        const QString cancel = sheet.button(QWizard::CancelButton)->text().remove(u'&');
        const bool rtl = row.lcid == 14337 || row.lcid == 1037;   // Arabic, Hebrew
        EXPECT_EQ(QApplication::layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight) << row.locale;
        if (*row.qt) {
            ASSERT_EQ(installed.size(), 1) << row.locale;
            EXPECT_EQ(installed[0], qtFolder.filePath(QString::fromLatin1(row.qt) + QStringLiteral(".qm")));
            EXPECT_NE(cancel, QStringLiteral("Cancel")) << row.locale;
        } else {
            EXPECT_TRUE(installed.isEmpty()) << row.locale;
            EXPECT_EQ(cancel, QStringLiteral("Cancel")) << row.locale;
            const QString language = QString::fromLatin1(row.locale).section(u'_', 0, 0);
            for (const QString& name : {QString::fromLatin1(row.locale), language})
                EXPECT_FALSE(qtFolder.exists(QStringLiteral("qtbase_%1.qm").arg(name)) && language != u"en")
                    << row.locale << ": Qt has a translation for it";
        }
    }
}

TEST_F(PlacewiseAutomation, DisplayNameIsTheTitleAndReadOnly) {
    CString name;
    m_wizard.GetProperty(4, VT_BSTR, &name);
    EXPECT_EQ(name.qstr().toStdString(), "Placewise");
    EXPECT_THROW(m_wizard.SetProperty(4, VT_BSTR, u"Other"), COleDispatchException);
}

TEST_F(PlacewiseAutomation, GetIconGivesOwnedIconsOfBothSizes) {
    LONG large = 0, small = 0;
    m_wizard.InvokeHelper(3, DISPATCH_METHOD, VT_I4, &large, VTS_BOOL, TRUE);
    m_wizard.InvokeHelper(3, DISPATCH_METHOD, VT_I4, &small, VTS_BOOL, FALSE);
    ASSERT_NE(large, 0);
    ASSERT_NE(small, large);
    EXPECT_EQ(IPlacewise::IconImage(large).size(), QSize(32, 32));
    EXPECT_EQ(IPlacewise::IconImage(small).size(), QSize(16, 16));
    EXPECT_TRUE(IPlacewise::DestroyIcon(large));
    EXPECT_FALSE(IPlacewise::DestroyIcon(large));
    EXPECT_TRUE(IPlacewise::IconImage(large).isNull());
    EXPECT_TRUE(IPlacewise::DestroyIcon(small));
}

TEST_F(PlacewiseAutomation, ObjectHoldsTheServerWhileAlive) {
    const LONG held = AfxOleGetLockCount();
    COleDispatchDriver second;
    ASSERT_TRUE(second.CreateDispatch(kProgIdPlacewise));
    EXPECT_EQ(AfxOleGetLockCount(), held + 1);
    second.ReleaseDispatch();
    EXPECT_EQ(AfxOleGetLockCount(), held);
}

// The wizard runs over the designer's options: page 2 shows the folder of its settings file,
// page 3 its shared folder as given; Finish puts the three answers back in order, folders
// without their trailing separator. Whatever word the caller passes, the call is served.
TEST_F(PlacewiseAutomation, ConnectRunsTheWizardOverTheHost) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("settings")) && QDir(dir.path()).mkpath(QStringLiteral("shared")));
    const QString settings = dir.path() + QStringLiteral("/settings");
    const QString shared = dir.path() + QStringLiteral("/shared");

    const long live = CCmdTarget::GetLiveObjectCount();
    for (int run = 0; run < 2; ++run) {
        const char16_t* word = kWord;
        auto* host = new pwtest::CTestHost;
        host->m_options->m_mode = 1;
        host->m_options->m_settings = CString(settings + QStringLiteral("/USER.INI"));
        host->m_options->m_shared = CString(shared + u'/');
        QString shownSettings, shownShared;
        bool byUserChecked = false;
        pwtest::ModalDriver driver([&](CPlacewiseSheet& sheet) {
            byUserChecked = sheet.findChild<QRadioButton*>(QStringLiteral("1003"))->isChecked();
            sheet.button(QWizard::NextButton)->click();
            shownSettings = sheet.currentPage()->findChild<QLineEdit*>(QStringLiteral("1004"))->text();
            sheet.button(QWizard::NextButton)->click();
            shownShared = sheet.currentPage()->findChild<QLineEdit*>(QStringLiteral("1006"))->text();
            sheet.button(QWizard::FinishButton)->click();
        });
        EXPECT_EQ(Connect(host->GetIDispatch(FALSE), word), TRUE);
        EXPECT_TRUE(driver.Ran());
        EXPECT_TRUE(byUserChecked);
        EXPECT_EQ(shownSettings, settings);
        EXPECT_EQ(shownShared, shared + u'/');
        EXPECT_EQ(host->m_options->m_puts, (std::vector<int>{19, 17, 11}));
        EXPECT_EQ(host->m_options->m_mode, 1);
        EXPECT_EQ(host->m_options->m_settings.qstr(), settings);
        EXPECT_EQ(host->m_options->m_shared.qstr(), shared);
        host->InternalRelease();
    }
    // The host and its options object were all given back.
    EXPECT_EQ(CCmdTarget::GetLiveObjectCount(), live);
}

TEST_F(PlacewiseAutomation, ConnectCancelledOrWithoutHostWritesNothing) {
    auto* host = new pwtest::CTestHost;
    host->m_options->m_settings = CString(u"/");
    pwtest::ModalDriver cancel([](CPlacewiseSheet& sheet) { sheet.button(QWizard::CancelButton)->click(); });
    EXPECT_EQ(Connect(host->GetIDispatch(FALSE), kWord), TRUE);
    EXPECT_TRUE(cancel.Ran());
    EXPECT_TRUE(host->m_options->m_puts.empty());
    host->InternalRelease();

    // No host: nothing to read (mode 0, empty folders) and nothing to write; Finish closes.
    QTemporaryDir dir;
    const CString folder(dir.path());
    QString shown = QStringLiteral("unset");
    pwtest::ModalDriver noHost([&](CPlacewiseSheet& sheet) {
        sheet.button(QWizard::NextButton)->click();
        shown = sheet.currentPage()->findChild<QLineEdit*>(QStringLiteral("1004"))->text();
        sheet.SetFolderPicker([&](const CString&) { return std::optional<CString>(folder); });
        sheet.currentPage()->findChild<QAbstractButton*>(QStringLiteral("1005"))->click();
        sheet.button(QWizard::NextButton)->click();
        sheet.currentPage()->findChild<QAbstractButton*>(QStringLiteral("1007"))->click();
        sheet.button(QWizard::FinishButton)->click();
    });
    EXPECT_EQ(Connect(nullptr, kWord), TRUE);
    EXPECT_TRUE(noHost.Ran());
    EXPECT_TRUE(shown.isEmpty());
}

// Only the access word of the settings file opens the wizard: any other word (in another case,
// with a blank more, empty) answers FALSE, shows nothing and asks the host nothing; without the
// setting every word is refused.
TEST_F(PlacewiseAutomation, ConnectTakesOnlyTheAccessWordOfTheSettings) {
    const struct {
        const char16_t* setting;   // null: the key is missing
        const char16_t* word;
        LONG result;
    } cases[] = {
        {u"Kestrel 7", u"Kestrel 7", TRUE},  {u"Kestrel 7", u"wrong", FALSE},  {u"Kestrel 7", u"kestrel 7", FALSE},
        {u"Kestrel 7", u"KESTREL 7", FALSE}, {u"Kestrel 7", u"Kestrel 7 ", FALSE}, {u"Kestrel 7", u"", FALSE},
        {nullptr, u"", FALSE},               {nullptr, u"Kestrel 7", FALSE},  {u"", u"", FALSE},
    };
    for (const auto& c : cases) {
        const std::string name = QString::fromUtf16(c.word).toStdString() + " / " +
                                 (c.setting ? QString::fromUtf16(c.setting).toStdString() : std::string("(none)"));
        SetAccessWord(c.setting);
        auto* host = new pwtest::CTestHost;
        pwtest::ModalDriver cancel([](CPlacewiseSheet& sheet) { sheet.button(QWizard::CancelButton)->click(); });
        EXPECT_EQ(Connect(host->GetIDispatch(FALSE), c.word), c.result) << name;
        EXPECT_EQ(cancel.Ran(), c.result == TRUE) << name;
        if (c.result != TRUE) EXPECT_EQ(host->m_asked, 0) << name;
        EXPECT_TRUE(host->m_options->m_puts.empty()) << name;
        host->InternalRelease();
    }
}

// The icons an object handed out go with the object (its client released it or hung up), and
// icons of one size share their pixels however many handles there are.
TEST_F(PlacewiseAutomation, IconsGoWithTheObjectThatGaveThem) {
    COleDispatchDriver other;
    ASSERT_TRUE(other.CreateDispatch(kProgIdPlacewise));
    std::vector<LONG> handles;
    for (int i = 0; i < 200; ++i) {
        LONG handle = 0;
        other.InvokeHelper(3, DISPATCH_METHOD, VT_I4, &handle, VTS_BOOL, BOOL(i % 2));
        handles.push_back(handle);
    }
    LONG kept = 0;
    m_wizard.InvokeHelper(3, DISPATCH_METHOD, VT_I4, &kept, VTS_BOOL, TRUE);
    EXPECT_EQ(IPlacewise::IconImage(handles[1]).constBits(), IPlacewise::IconImage(handles[199]).constBits());
    EXPECT_EQ(IPlacewise::IconImage(handles[0]).size(), QSize(16, 16));
    other.ReleaseDispatch();
    for (LONG handle : handles) EXPECT_TRUE(IPlacewise::IconImage(handle).isNull()) << handle;
    EXPECT_EQ(IPlacewise::IconImage(kept).size(), QSize(32, 32));
    EXPECT_TRUE(IPlacewise::DestroyIcon(kept));
}

// A refused folder shows the warning box over the wizard, which stays open after it.
TEST_F(PlacewiseAutomation, ConnectWarnsInAMessageBox) {
    QTemporaryDir dir;
    auto* host = new pwtest::CTestHost;
    host->m_options->m_settings = CString(dir.path());
    host->m_options->m_shared = CString(u"/nonexistent/shared");
    QString warning;
    bool stayed = false;
    pwtest::ModalDriver driver([&](CPlacewiseSheet& sheet) {
        sheet.button(QWizard::NextButton)->click();
        sheet.button(QWizard::NextButton)->click();
        // The warning is modal over the sheet: read it and close it from the box's own loop.
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* mb = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                poll.stop();
                warning = mb->text();
                mb->accept();
            }
        });
        poll.start();
        sheet.button(QWizard::FinishButton)->click();
        stayed = sheet.isVisible() && sheet.currentId() == 2;
        sheet.button(QWizard::CancelButton)->click();
    });
    EXPECT_EQ(Connect(host->GetIDispatch(FALSE), kWord), TRUE);
    EXPECT_TRUE(driver.Ran());
    EXPECT_EQ(warning, QStringLiteral("Please enter a valid path."));
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(host->m_options->m_puts.empty());
    host->InternalRelease();
}

// What the host answers for its settings file, and the folder page 2 shows: a file name is
// dropped, a folder is kept whole.
TEST(PlacewiseHostStore, SettingsFolderOfHostAnswer) {
    QTemporaryDir dir;
    const QString root = dir.path();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("settings")) && QDir(root).mkpath(QStringLiteral("folder.d")));
    pwtest::WriteText(root + QStringLiteral("/settings/USER"), QStringLiteral("[x]\n"));
    const struct {
        const char* given;
        const char* folder;
    } cases[] = {
        {"@/settings/USER.INI", "@/settings"},       // a file that does not exist, with an extension
        {"@/settings/USER", "@/settings"},           // an existing file without one
        {"@/settings/", "@/settings"},
        {"@/settings", "@/settings"},                // an existing folder is kept whole
        {"@/folder.d", "@/folder.d"},
        {"@/missing/folder", "@/missing/folder"},    // no file name to drop
        {"C:\\Prod\\System\\Users\\USER.INI", "C:\\Prod\\System\\Users"},
        {"C:\\Prod\\System\\Users\\", "C:\\Prod\\System\\Users"},
        {"\\\\server\\share\\Users", "\\\\server\\share\\Users"},
        {"USER.INI", "USER.INI"},
        {"\\", "\\"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const QString given = QString::fromUtf8(c.given).replace(u'@', root);
        EXPECT_EQ(SettingsFolderOf(CString(given)).qstr(), QString::fromUtf8(c.folder).replace(u'@', root)) << c.given;
    }
}

TEST(PlacewiseHostStore, IniPathFromOptionEnvironmentOrProgramFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("TOOLS/dongle")));
    qunsetenv("MARLO_PLACEWISE_INI");
    // The program's folder: the folders are found without regard to case, the file keeps its name.
    EXPECT_EQ(PlacewiseIniPath(CString(), CString(dir.path())).qstr(), dir.path() + QStringLiteral("/TOOLS/dongle/Placewise.ini"));
    qputenv("MARLO_PLACEWISE_INI", "/srv/placewise.ini");
    EXPECT_EQ(PlacewiseIniPath(CString(), CString(dir.path())).qstr(), QStringLiteral("/srv/placewise.ini"));
    EXPECT_EQ(PlacewiseIniPath(CString(u"/etc/x.ini"), CString(dir.path())).qstr(), QStringLiteral("/etc/x.ini"));
    // A file named without a folder, on the command line or in the environment, is the one in
    // the current folder (the settings file functions would take a bare name from elsewhere).
    const QString here = QDir::current().absoluteFilePath(QStringLiteral("x.ini"));
    EXPECT_EQ(PlacewiseIniPath(CString(u"x.ini"), CString(dir.path())).qstr(), here);
    qputenv("MARLO_PLACEWISE_INI", "x.ini");
    EXPECT_EQ(PlacewiseIniPath(CString(), CString(dir.path())).qstr(), here);
    qunsetenv("MARLO_PLACEWISE_INI");
}

} // namespace
