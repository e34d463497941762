// Connection texts of the database layer: "key=value;" attribute lists read and written by the
// ODBC rules (a value in braces may hold ";" and "=", a "}" inside braces is doubled).
#pragma once
#include <QtCore/QString>
#include <vector>

namespace marlo::db {

struct ConnAttr {
    QString key;
    QString value;
};

class ConnectionText {
public:
    // Splits a text into attributes; false (with a message) on an unclosed brace, an attribute
    // without "=" or a key given twice.
    static bool Parse(const QString& text, std::vector<ConnAttr>& out, QString* error = nullptr);
    // A value as it must be written: in braces, with "}" doubled, when it holds a character
    // that would end or split it, or begins with a brace or a space.
    static QString QuoteValue(const QString& value);
    // "key=value;" for each attribute, values quoted as needed.
    static QString Build(const std::vector<ConnAttr>& attrs);
    static const ConnAttr* Find(const std::vector<ConnAttr>& attrs, const QString& key);
    static QString Value(const std::vector<ConnAttr>& attrs, const QString& key);
    // The text without password attributes: what may be shown and stored.
    static QString WithoutPassword(const std::vector<ConnAttr>& attrs);
    static bool IsPasswordKey(const QString& key);
};

} // namespace marlo::db
