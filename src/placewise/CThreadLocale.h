// The wizard's languages: a table of Windows language identifiers, numbered from 1 by
// IPlacewise.Language. Applying one sets the thread locale and Qt's default locale, and
// installs the translations that exist for it (the wizard's own, then Qt's for the standard
// buttons, the folder picker and the message box); a language without translations shows the
// English texts.
#pragma once
#include "platform/foundation/CString.h"
#include "platform/system/Locale.h"

#include <QtCore/QStringList>

#include <memory>
#include <vector>

class QTranslator;

namespace marlo::placewise {

class CThreadLocale {
public:
    struct Row {
        LANGID language;
        const char* name;
        // Qt's own translation for the language ("qtbase_" + this), or null where Qt has none
        // and its texts stay English.
        const char* qt;
    };
    static const Row kTable[];
    static const int kRows;

    CThreadLocale();
    ~CThreadLocale();
    CThreadLocale(const CThreadLocale&) = delete;
    CThreadLocale& operator=(const CThreadLocale&) = delete;

    // The process's one instance.
    static CThreadLocale& Instance();

    // Applies row index (counted from 0); false, changing nothing, for a row that does not exist.
    bool ApplyRow(int row);
    // The file name of Qt's translation that row uses ("qtbase_fr"), empty for English.
    static QString QtTranslationOf(int row);
    // The language last applied (1033 until one is).
    LANGID Language() const { return m_language; }
    // The translation files now installed (empty: English).
    QStringList InstalledTranslations() const;
    // Folders searched for the wizard's own translations ("placewise_<locale>.qm") before
    // Qt's translation folder; the program's "translations" folder by default.
    void SetTranslationFolders(const QStringList& folders) { m_folders = folders; }

private:
    void RemoveTranslators();

    LANGID m_language = 1033;
    QStringList m_folders;
    std::vector<std::unique_ptr<QTranslator>> m_translators;
};

} // namespace marlo::placewise
