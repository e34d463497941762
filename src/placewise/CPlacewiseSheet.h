// The wizard's window: a QWizard of three pages over CPlacewiseModel. The pages show what the
// model holds and hand every button to it; the folder picker (a folders-only QFileDialog) and
// the warning box (QMessageBox) are the model's two ways out, and can be replaced.
#pragma once
#include "placewise/CPlacewiseModel.h"

#include <QtWidgets/QWizard>
#include <QtWidgets/QWizardPage>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;

namespace marlo::placewise {

class CPlacewiseSheet;

// Page 1: the settings mode (radio buttons 1002 to 1004 under the question 1000).
class CSettingsMode : public QWizardPage {
public:
    explicit CSettingsMode(CPlacewiseSheet* sheet);
    void initializePage() override;
    bool isComplete() const override;
    bool validatePage() override;

private:
    CPlacewiseSheet* m_sheet;
    QButtonGroup* m_group;
};

// Pages 2 and 3: a question, the folder (a read-only line: it changes only through "...")
// and the "..." button.
class CFolderPage : public QWizardPage {
public:
    CFolderPage(CPlacewiseSheet* sheet, CPlacewiseModel::Page page, int questionId, int pathId, int browseId);
    void initializePage() override;
    bool isComplete() const override;
    bool validatePage() override;

private:
    void ShowPath();

    CPlacewiseSheet* m_sheet;
    CPlacewiseModel::Page m_page;
    QLineEdit* m_path;
};

class CSettingsPath : public CFolderPage {
public:
    explicit CSettingsPath(CPlacewiseSheet* sheet);
};

class CSharedPath : public CFolderPage {
public:
    explicit CSharedPath(CPlacewiseSheet* sheet);
};

class CPlacewiseSheet : public QWizard {
public:
    // The store stays the caller's and must outlive the sheet.
    explicit CPlacewiseSheet(CPlacewiseStore& store, QWidget* parent = nullptr);

    CPlacewiseModel& Model() { return m_model; }
    // Replaces the folder picker or the warning box (tests, other front ends).
    void SetFolderPicker(CPlacewiseModel::FolderPicker picker) { m_picker = std::move(picker); }
    void SetWarner(CPlacewiseModel::Warner warner) { m_warner = std::move(warner); }

    void done(int result) override;

private:
    std::optional<CString> PickFolder(const CString& initial);
    void Warn(const CString& text);
    void OnPageChanged(int id);

    CPlacewiseModel::FolderPicker m_picker;
    CPlacewiseModel::Warner m_warner;
    CPlacewiseModel m_model;
};

} // namespace marlo::placewise
