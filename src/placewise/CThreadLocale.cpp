#include "placewise/CThreadLocale.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QLibraryInfo>
#include <QtCore/QLocale>
#include <QtCore/QTranslator>

namespace marlo::placewise {

const CThreadLocale::Row CThreadLocale::kTable[] = {
    {1033, "English - United States"},
    {1036, "French - France"},
    {1031, "German - Germany"},
    {1040, "Italian - Italy"},
    {3082, "Spanish - Spain (Modern Sort)"},
    {1030, "Danish - Denmark"},
    {1053, "Swedish - Sweden"},
    {1041, "Japanese - Japan"},
    {1038, "Hungarian - Hungary"},
    {1043, "Dutch - Netherlands"},
    {1029, "Czech - Czech Republic"},
    {1044, "Norwegian - Norway (Bokmal)"},
    {1035, "Finnish - Finland"},
    {2070, "Portuguese - Portugal"},
    {2052, "Chinese - PRC"},
    {3076, "Chinese - Hong Kong SAR, PRC"},
    {1042, "Korean (Extended Wansung) - Korea"},
    {1045, "Polish - Poland"},
    {1055, "Turkish - Turkey"},
    {14337, "Arabic - United Arab Emirates"},
    {1037, "Hebrew - Israel"},
    {1049, "Russian - Russia"},
    {1046, "Portuguese - Brazil"},
};
const int CThreadLocale::kRows = int(sizeof(kTable) / sizeof(kTable[0]));

CThreadLocale::CThreadLocale() = default;

CThreadLocale::~CThreadLocale() { RemoveTranslators(); }

CThreadLocale& CThreadLocale::Instance() {
    static CThreadLocale instance;
    return instance;
}

void CThreadLocale::RemoveTranslators() {
    for (auto& t : m_translators)
        if (QCoreApplication::instance()) QCoreApplication::removeTranslator(t.get());
    m_translators.clear();
}

bool CThreadLocale::ApplyRow(int row) {
    if (row < 0 || row >= kRows) return false;
    m_language = kTable[row].language;
    const LCID lcid = MAKELCID(m_language, SORT_DEFAULT);
    SetThreadLocale(lcid);
    const QLocale locale(LocaleNameOf(lcid).qstr());
    QLocale::setDefault(locale);

    RemoveTranslators();
    if (m_language == 1033 || !QCoreApplication::instance()) return true;
    QStringList folders = m_folders;
    if (folders.isEmpty())
        folders << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"));
    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The wizard's own texts, then Qt's (the wizard's buttons, the folder picker).
    const std::pair<QString, QStringList> catalogues[] = {{QStringLiteral("placewise"), folders},
                                                          {QStringLiteral("qtbase"), {qtFolder}}};
    for (const auto& [name, where] : catalogues) {
        for (const QString& folder : where) {
            auto translator = std::make_unique<QTranslator>();
            if (translator->load(locale, name, QStringLiteral("_"), folder)) {
                QCoreApplication::installTranslator(translator.get());
                m_translators.push_back(std::move(translator));
                break;
            }
        }
    }
    return true;
}

QStringList CThreadLocale::InstalledTranslations() const {
    QStringList files;
    for (const auto& t : m_translators) files << t->filePath();
    return files;
}

} // namespace marlo::placewise
