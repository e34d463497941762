// The small INI form of descriptor and query files: "[Section]" lines, "Key=Value" lines,
// comment lines starting with ";" or "#". Keys and sections compare without regard to case;
// a key may repeat and keeps every value in order. Files are UTF-8 (with or without BOM),
// UTF-16 with BOM, or, when not valid UTF-8, the ANSI code page.
#pragma once
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <utility>
#include <vector>

namespace marlo::db {

// Reads a whole text file (at most maxBytes) and decodes it as above. False when the file
// cannot be read or is larger.
bool ReadTextFile(const QString& path, QString& text, QString* error = nullptr, qint64 maxBytes = 1 << 20);

class IniText {
public:
    struct Section {
        QString name;
        std::vector<std::pair<QString, QString>> entries;
    };

    void Parse(const QString& text);
    bool Load(const QString& path, QString* error = nullptr);

    const std::vector<Section>& Sections() const { return m_sections; }
    const Section* Find(const QString& section) const;
    // First value of a key; def when the section or the key is missing.
    QString Value(const QString& section, const QString& key, const QString& def = QString()) const;
    bool Has(const QString& section, const QString& key) const;
    // Every value of a key in file order.
    QStringList Values(const QString& section, const QString& key) const;
    static QString Value(const Section& s, const QString& key, const QString& def = QString());
    static QStringList Values(const Section& s, const QString& key);

private:
    std::vector<Section> m_sections;
};

} // namespace marlo::db
