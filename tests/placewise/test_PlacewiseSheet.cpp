// The wizard's window: its three pages shot into the build folder at the default size and at
// 1.5x scaling with every control checked to show all of itself, and the buttons the pages
// offer as the answers allow.
#include "PlacewiseTest.h"
#include "placewise/CPlacewiseSheet.h"
#include "placewise/PlacewiseResources.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>

#include <gtest/gtest.h>

using namespace marlo::placewise;

namespace {

// Every visible control of the page lies inside the page and has room for what it shows: a
// wrapped label the height its text needs at its width, any other control its size hint (a
// path line only the height: a long path scrolls inside it).
void ExpectNothingCutOff(QWidget* page, const QString& where) {
    const QRect area = page->rect();
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisible() || qobject_cast<QLineEdit*>(w->parentWidget())) continue;
        const QRect box(w->mapTo(page, QPoint(0, 0)), w->size());
        const std::string name = (where + u' ' + QString::fromLatin1(w->metaObject()->className()) + u' ' +
                                  w->objectName()).toStdString();
        EXPECT_TRUE(area.contains(box)) << name;
        auto* label = qobject_cast<QLabel*>(w);
        if (label && label->wordWrap()) {
            EXPECT_GE(w->height(), label->heightForWidth(w->width())) << name;
        } else if (qobject_cast<QLineEdit*>(w)) {
            EXPECT_GE(w->height(), w->sizeHint().height()) << name;
        } else if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w)) {
            EXPECT_GE(w->width(), w->sizeHint().width()) << name;
            EXPECT_GE(w->height(), w->sizeHint().height()) << name;
        }
    }
}

QString ScaleName() {
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    return scale.isEmpty() ? QStringLiteral("1x") : QString::fromLatin1(scale) + u'x';
}

// Shows the sheet at the size it asks for, shoots each page and checks it.
TEST(PlacewiseSheet, PagesShotAndNothingCutOff) {
    pwtest::App();
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Labels/Settings")) &&
                QDir(dir.path()).mkpath(QStringLiteral("Labels/Shared variables")));
    const QString file = dir.path() + QStringLiteral("/Placewise.ini");
    pwtest::WriteText(file, QStringLiteral("[General]\nSettingMode=2\nSettingsPath=%1/Labels/Settings\n"
                                           "SharedPath=%1/Labels/Shared variables\n").arg(dir.path()));
    CPlacewiseFileStore store{CString(file)};
    CPlacewiseSheet sheet(store);
    std::vector<QString> warnings;
    sheet.SetWarner([&](const CString& text) { warnings.push_back(text.qstr()); });
    sheet.show();

    const QString shots = QStringLiteral(MARLO_BINARY_DIR "/placewise-pages");
    ASSERT_TRUE(QDir().mkpath(shots));
    for (int page = 0; page < 3; ++page) {
        QApplication::processEvents();
        ASSERT_EQ(sheet.currentId(), page);
        EXPECT_EQ(sheet.windowTitle(), PlacewisePageText(page, PageText::Caption).qstr());
        const QString name = QStringLiteral("%1/page%2-%3.png").arg(shots).arg(page + 1).arg(ScaleName());
        const QImage shot = sheet.grab().toImage();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(name)) << name.toStdString();
        const QString where = QStringLiteral("page %1 at %2").arg(page + 1).arg(ScaleName());
        ExpectNothingCutOff(sheet.currentPage(), where);
        for (QWizard::WizardButton b : {QWizard::BackButton, QWizard::NextButton, QWizard::FinishButton,
                                        QWizard::CancelButton})
            if (sheet.button(b)->isVisible()) {
                EXPECT_GE(sheet.button(b)->width(), sheet.button(b)->sizeHint().width()) << where.toStdString();
                EXPECT_TRUE(sheet.rect().contains(QRect(sheet.button(b)->mapTo(&sheet, QPoint()), sheet.button(b)->size())));
            }
        if (page < 2) sheet.next();
    }
    EXPECT_TRUE(warnings.empty());
}

// The same pages at 1.5x: the scale is fixed when the application starts, so the shots are
// taken by this program started again with QT_SCALE_FACTOR set.
TEST(PlacewiseSheet, PagesAtOneAndAHalfScale) {
    if (!qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) GTEST_SKIP() << "already scaled";
    QProcess self;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1.5"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    self.setProcessEnvironment(env);
    self.setProcessChannelMode(QProcess::MergedChannels);
    self.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=PlacewiseSheet.PagesShotAndNothingCutOff")});
    ASSERT_TRUE(self.waitForFinished(60000));
    EXPECT_EQ(self.exitCode(), 0) << self.readAll().toStdString();
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral(MARLO_BINARY_DIR "/placewise-pages/page3-1.5x.png")));
}

// The window tests need no display: started with none named, they run on the offscreen
// platform.
TEST(PlacewiseSheet, RunWithoutADisplay) {
    QProcess self;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* var : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(QString::fromLatin1(var));
    self.setProcessEnvironment(env);
    self.setProcessChannelMode(QProcess::MergedChannels);
    self.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=PlacewiseSheet.ButtonsFollowTheAnswers")});
    ASSERT_TRUE(self.waitForFinished(60000));
    EXPECT_EQ(self.exitStatus(), QProcess::NormalExit) << self.readAll().toStdString();
    EXPECT_EQ(self.exitCode(), 0) << self.readAll().toStdString();
}

// The first page offers Next only with a mode chosen; the last page refuses a folder that does
// not exist with the warning and stays open.
TEST(PlacewiseSheet, ButtonsFollowTheAnswers) {
    pwtest::App();
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/Placewise.ini");
    pwtest::WriteText(file, QStringLiteral("[General]\nSettingMode=5\nSettingsPath=%1\nSharedPath=%1/gone\n").arg(dir.path()));
    CPlacewiseFileStore store{CString(file)};
    CPlacewiseSheet sheet(store);
    std::vector<QString> warnings;
    sheet.SetWarner([&](const CString& text) { warnings.push_back(text.qstr()); });
    sheet.show();
    QApplication::processEvents();

    for (int id : {1002, 1003, 1004}) EXPECT_FALSE(sheet.findChild<QRadioButton*>(QString::number(id))->isChecked());
    EXPECT_FALSE(sheet.button(QWizard::NextButton)->isEnabled());
    sheet.findChild<QRadioButton*>(QStringLiteral("1003"))->click();
    EXPECT_TRUE(sheet.button(QWizard::NextButton)->isEnabled());
    sheet.button(QWizard::NextButton)->click();
    sheet.button(QWizard::NextButton)->click();
    ASSERT_EQ(sheet.currentId(), 2);
    EXPECT_TRUE(sheet.button(QWizard::FinishButton)->isEnabled());
    sheet.button(QWizard::FinishButton)->click();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.currentId(), 2);
    EXPECT_EQ(warnings, (std::vector<QString>{QStringLiteral("Please enter a valid path.")}));
    EXPECT_TRUE(pwtest::ReadText(file).contains(QStringLiteral("SettingMode=5")));
    // Back and forth keeps the answers and the buttons.
    sheet.button(QWizard::BackButton)->click();
    ASSERT_EQ(sheet.currentId(), 1);
    EXPECT_TRUE(sheet.button(QWizard::NextButton)->isEnabled());
    sheet.button(QWizard::BackButton)->click();
    EXPECT_TRUE(sheet.findChild<QRadioButton*>(QStringLiteral("1003"))->isChecked());
    EXPECT_TRUE(sheet.button(QWizard::NextButton)->isEnabled());
    sheet.button(QWizard::NextButton)->click();
    sheet.button(QWizard::NextButton)->click();
    ASSERT_EQ(sheet.currentId(), 2);
    EXPECT_TRUE(sheet.button(QWizard::FinishButton)->isEnabled());
    sheet.button(QWizard::CancelButton)->click();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.Model().GetState(), CPlacewiseModel::State::Cancelled);
}

} // namespace
