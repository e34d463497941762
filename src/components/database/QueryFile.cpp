/*
 * Turns the text of a query file into a list of connection attributes and a list of named SQL
 * texts. Load reads the file and hands its text to Parse, which refills both lists and stops at
 * the first error. After a false result the lists may be partly filled.
 */
#include "components/database/QueryFile.h"

#include "components/database/IniText.h"

#include <QtCore/QSet>

namespace marlo::db {

bool QueryFile::Load(const QString& path, QString* error)
{
    QString text;
    if (!ReadTextFile(path, text, error)) return false;
    return Parse(text, error);
}

bool QueryFile::Parse(const QString& text, QString* error)
{
    IniText ini;
    ini.Parse(text);
    // Cleared before the first check, so a failed parse keeps nothing of an earlier one; a failed
    // read in Load never gets here and leaves the old lists.
    m_connection.clear();
    m_queries.clear();
    const IniText::Section* conn = ini.Find(QStringLiteral("Connection"));
    if (!conn) {
        if (error) *error = QStringLiteral("no [Connection] section");
        return false;
    }
    QSet<QString> seen; // keys compared without regard to case, in linear time
    for (const auto& [k, v] : conn->entries) {
        QString folded = k.toCaseFolded();
        if (seen.contains(folded)) {
            if (error) *error = QStringLiteral("%1 given twice").arg(k);
            return false;
        }
        seen.insert(std::move(folded));
        m_connection.push_back({k, v});
    }
    // every section whose name begins with "Query" is one query, in file order
    for (const IniText::Section& s : ini.Sections()) {
        if (!s.name.startsWith(u"Query", Qt::CaseInsensitive)) continue;
        QueryDefinition q;
        q.name = IniText::Value(s, QStringLiteral("Name"), s.name);
        q.sql = IniText::Values(s, QStringLiteral("SQL")).join(u'\n');
        if (q.sql.trimmed().isEmpty()) {
            if (error) *error = QStringLiteral("query %1 has no SQL").arg(q.name);
            return false;
        }
        m_queries.push_back(q);
    }
    // Reached with no query section too: Queries() is then empty.
    return true;
}

} // namespace marlo::db
