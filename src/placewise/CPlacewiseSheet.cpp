#include "placewise/CPlacewiseSheet.h"

#include "placewise/PlacewiseResources.h"
#include "platform/system/Paths.h"

#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

namespace marlo::placewise {

namespace {

QString Id(int id) { return QString::number(id); }

// A question as a label; the carriage return after the line feed in the folder questions is
// a leftover of their Windows form and shows nothing.
QLabel* Question(const CString& text, int id, QWidget* parent) {
    auto* label = new QLabel(QString(text.qstr()).remove(u'\r'), parent);
    label->setObjectName(Id(id));
    label->setWordWrap(true);
    return label;
}

QIcon ProgramIcon() {
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(PlacewiseIcon(16)));
    icon.addPixmap(QPixmap::fromImage(PlacewiseIcon(32)));
    return icon;
}

} // namespace

CSettingsMode::CSettingsMode(CPlacewiseSheet* sheet) : QWizardPage(sheet), m_sheet(sheet), m_group(new QButtonGroup(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Question(PlacewisePageText(0, PageText::Question), IDC_MODE_QUESTION, this));
    auto* box = new QGroupBox(this);
    auto* boxLayout = new QVBoxLayout(box);
    const std::pair<PageText, int> choices[] = {
        {PageText::Choice0, IDC_MODE_GENERIC}, {PageText::Choice1, IDC_MODE_BY_USER}, {PageText::Choice2, IDC_MODE_BY_STATION}};
    int mode = ModeGeneric;
    for (const auto& [text, id] : choices) {
        auto* radio = new QRadioButton(PlacewisePageText(0, text).qstr(), box);
        radio->setObjectName(Id(id));
        m_group->addButton(radio, mode++);
        boxLayout->addWidget(radio);
    }
    layout->addWidget(box);
    layout->addStretch();
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) {
        m_sheet->Model().SetMode(id);
        emit completeChanged();
    });
}

void CSettingsMode::initializePage() {
    CPlacewiseModel& model = m_sheet->Model();
    model.ShowPage(CPlacewiseModel::PageMode);
    // A stored mode that is none of the three leaves every button unchecked.
    m_group->setExclusive(false);
    for (QAbstractButton* b : m_group->buttons()) b->setChecked(m_group->id(b) == model.Mode());
    m_group->setExclusive(true);
    emit completeChanged();
}

bool CSettingsMode::isComplete() const { return IsSettingsMode(m_sheet->Model().Mode()); }

bool CSettingsMode::validatePage() {
    m_sheet->Model().ShowPage(CPlacewiseModel::PageMode);
    return m_sheet->Model().Next();
}

CFolderPage::CFolderPage(CPlacewiseSheet* sheet, CPlacewiseModel::Page page, int questionId, int pathId, int browseId)
    : QWizardPage(sheet), m_sheet(sheet), m_page(page), m_path(new QLineEdit(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Question(PlacewisePageText(page, PageText::Question), questionId, this));
    auto* row = new QHBoxLayout;
    m_path->setObjectName(Id(pathId));
    m_path->setReadOnly(true);
    m_path->setMinimumWidth(m_path->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 40);
    auto* browse = new QPushButton(PlacewisePageText(page, PageText::Browse).qstr(), this);
    browse->setObjectName(Id(browseId));
    browse->setAutoDefault(false);
    row->addWidget(m_path, 1);
    row->addWidget(browse);
    layout->addLayout(row);
    layout->addStretch();
    connect(browse, &QPushButton::clicked, this, [this] {
        m_sheet->Model().Browse();
        ShowPath();
    });
}

void CFolderPage::ShowPath() {
    m_path->setText(m_sheet->Model().PathOf(m_page).qstr());
    m_path->setCursorPosition(0);
}

void CFolderPage::initializePage() {
    m_sheet->Model().ShowPage(m_page);
    ShowPath();
}

bool CFolderPage::isComplete() const {
    // The folder is checked when the user moves on; Finish also needs the first page's mode.
    return m_page != CPlacewiseModel::PageSharedPath || IsSettingsMode(m_sheet->Model().Mode());
}

bool CFolderPage::validatePage() {
    CPlacewiseModel& model = m_sheet->Model();
    model.ShowPage(m_page);
    const bool accepted = m_page == CPlacewiseModel::PageSharedPath ? model.Finish() : model.Next();
    ShowPath();
    return accepted;
}

CSettingsPath::CSettingsPath(CPlacewiseSheet* sheet)
    : CFolderPage(sheet, CPlacewiseModel::PageSettingsPath, IDC_SETTINGS_QUESTION, IDC_SETTINGS_PATH, IDC_SETTINGS_BROWSE) {}

CSharedPath::CSharedPath(CPlacewiseSheet* sheet)
    : CFolderPage(sheet, CPlacewiseModel::PageSharedPath, IDC_SHARED_QUESTION, IDC_SHARED_PATH, IDC_SHARED_BROWSE) {}

CPlacewiseSheet::CPlacewiseSheet(CPlacewiseStore& store, QWidget* parent)
    : QWizard(parent),
      m_model(store, [this](const CString& initial) { return PickFolder(initial); },
              [this](const CString& text) { Warn(text); }) {
    setWizardStyle(QWizard::ClassicStyle);
    // Pages read the store when first shown and keep their answers while the user goes back.
    setOptions(QWizard::IndependentPages | QWizard::NoBackButtonOnStartPage);
    setWindowTitle(PlacewiseString(IDS_TITLE).qstr());
    setWindowIcon(ProgramIcon());
    setPage(CPlacewiseModel::PageMode, new CSettingsMode(this));
    setPage(CPlacewiseModel::PageSettingsPath, new CSettingsPath(this));
    setPage(CPlacewiseModel::PageSharedPath, new CSharedPath(this));
    setStartId(CPlacewiseModel::PageMode);
    connect(this, &QWizard::currentIdChanged, this, [this](int id) { OnPageChanged(id); });
}

void CPlacewiseSheet::OnPageChanged(int id) {
    if (id < 0) return;
    m_model.ShowPage(CPlacewiseModel::Page(id));
    // As in a Windows wizard the active page's caption is the window's title.
    setWindowTitle(PlacewisePageText(id, PageText::Caption).qstr());
}

void CPlacewiseSheet::done(int result) {
    if (result != QDialog::Accepted) m_model.Cancel();
    QWizard::done(result);
}

std::optional<CString> CPlacewiseSheet::PickFolder(const CString& initial) {
    if (m_picker) return m_picker(initial);
    const QString start = NativePath(initial);
    const QString chosen = QFileDialog::getExistingDirectory(currentPage(), QString(), start,
                                                             QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) return std::nullopt;
    return CString(chosen);
}

void CPlacewiseSheet::Warn(const CString& text) {
    if (m_warner) {
        m_warner(text);
        return;
    }
    QMessageBox::warning(currentPage() ? static_cast<QWidget*>(currentPage()) : this,
                         PlacewiseString(IDS_TITLE).qstr(), text.qstr());
}

} // namespace marlo::placewise
