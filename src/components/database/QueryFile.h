// Query files (".QNQ"): the data source and one or more named queries, in the INI form of
// IniText. The format is described in docs/merge-files.md.
#pragma once
#include "components/database/ConnectionText.h"

#include <QtCore/QString>
#include <vector>

namespace marlo::db {

struct QueryDefinition {
    QString name;
    QString sql;
};

class QueryFile {
public:
    bool Load(const QString& path, QString* error);
    bool Parse(const QString& text, QString* error);

    const std::vector<ConnAttr>& Connection() const { return m_connection; }
    const std::vector<QueryDefinition>& Queries() const { return m_queries; }

private:
    std::vector<ConnAttr> m_connection;
    std::vector<QueryDefinition> m_queries;
};

} // namespace marlo::db
