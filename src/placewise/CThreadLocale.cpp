#include "placewise/CThreadLocale.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QLibraryInfo>
#include <QtCore/QLocale>
#include <QtCore/QTranslator>

namespace marlo::placewise {

// Qt's translations are those of Debian's qt6-translations-l10n. Swedish has none there;
// Norwegian Bokmal and European Portuguese have none of their own (Nynorsk and Brazilian
// Portuguese are other written forms) and stay English; Hong Kong writes traditional
// characters, as the Taiwan translation does.
const CThreadLocale::Row CThreadLocale::kTable[] = {
    {1033, "English - United States", nullptr},
    {1036, "French - France", "fr"},
    {1031, "German - Germany", "de"},
    {1040, "Italian - Italy", "it"},
    {3082, "Spanish - Spain (Modern Sort)", "es"},
    {1030, "Danish - Denmark", "da"},
    {1053, "Swedish - Sweden", nullptr},
    {1041, "Japanese - Japan", "ja"},
    {1038, "Hungarian - Hungary", "hu"},
    {1043, "Dutch - Netherlands", "nl"},
    {1029, "Czech - Czech Republic", "cs"},
    {1044, "Norwegian - Norway (Bokmal)", nullptr},
    {1035, "Finnish - Finland", "fi"},
    {2070, "Portuguese - Portugal", nullptr},
    {2052, "Chinese - PRC", "zh_CN"},
    {3076, "Chinese - Hong Kong SAR, PRC", "zh_TW"},
    {1042, "Korean (Extended Wansung) - Korea", "ko"},
    {1045, "Polish - Poland", "pl"},
    {1055, "Turkish - Turkey", "tr"},
    {14337, "Arabic - United Arab Emirates", "ar"},
    {1037, "Hebrew - Israel", "he"},
    {1049, "Russian - Russia", "ru"},
    {1046, "Portuguese - Brazil", "pt_BR"},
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

QString CThreadLocale::QtTranslationOf(int row) {
    if (row < 0 || row >= kRows || !kTable[row].qt) return QString();
    return QStringLiteral("qtbase_") + QLatin1String(kTable[row].qt);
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
    // The wizard's own texts, found by the locale (a file for the language alone serves too).
    for (const QString& folder : folders) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(locale, QStringLiteral("placewise"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator.get());
            m_translators.push_back(std::move(translator));
            break;
        }
    }
    // Qt's (the wizard's buttons, the folder picker, the message box), by the table.
    const QString qt = QtTranslationOf(row);
    if (!qt.isEmpty()) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(qt, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(translator.get());
            m_translators.push_back(std::move(translator));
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
