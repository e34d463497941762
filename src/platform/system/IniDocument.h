// One INI file held as its lines, with an index of its sections and keys.
//
// Reading follows the Windows private-profile rules: section and key names are trimmed (of
// ASCII white space only) and compared without regard to case; a value is what follows the
// first "=", trimmed; lines that start with ";" are comments; a header is "[" up to the last
// "]" of the line (a line without "]" is no header); keys before the first header form the
// unnamed section "", which is not listed; of two headers of the same section only the first
// block counts, and the first of two equal keys wins. Lines of a section without "=" are
// kept as plain entries (sections used as lists). Writing keeps every line it does not
// change (order, comments, blank lines, each line's break and the encoding of the file).
#pragma once
#include "platform/foundation/CodePage.h"
#include "platform/foundation/WinTypes.h"

#include <QtCore/QByteArray>
#include <unordered_map>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <vector>

namespace marlo {

class IniDocument {
public:
    enum class Encoding { Ansi, Utf16Le, Utf16Be, Utf8Bom };

    IniDocument() = default;
    // A new, empty document in the given encoding (ANSI: the current ANSI code page).
    explicit IniDocument(Encoding enc);

    // Decodes a file's bytes: a UTF-16 or UTF-8 byte-order mark decides the encoding, else
    // the bytes are in the ANSI code page codePage (CP_ACP: the process's current one).
    static IniDocument Parse(const QByteArray& bytes, UINT codePage = CP_ACP);
    // The file's bytes in the document's encoding. An ANSI document holding a character its
    // code page cannot represent is written as UTF-16LE with a byte-order mark instead, so
    // that nothing is lost (*switched tells so).
    QByteArray Serialize(bool* switched = nullptr) const;

    Encoding GetEncoding() const { return m_encoding; }
    void SetEncoding(Encoding e) { m_encoding = e; }
    UINT CodePage() const { return m_codePage; }

    bool HasSection(const QString& section) const { return FindSection(section) >= 0; }
    // The trimmed value of a key (quotes kept), or nullptr when the section or key is missing.
    const QString* Value(const QString& section, const QString& key) const;
    // Section names in file order (first spelling of each), the unnamed section left out.
    QStringList SectionNames() const;
    // Key names of a section in file order (first spelling of each), empty when missing.
    QStringList KeyNames(const QString& section) const;
    // The "key=value" lines of a section (names and values trimmed) and its plain entries
    // (trimmed), in file order.
    QStringList SectionLines(const QString& section) const;

    // Sets a key, creating the section (at the end; the unnamed one before the first header)
    // and the key (after the section's last entry) as needed.
    void SetValue(const QString& section, const QString& key, const QString& value);
    // Removes the key's first line in the section; false when there was none.
    bool DeleteKey(const QString& section, const QString& key);
    // Removes the first block of the section (header and body; of the unnamed section its
    // entries); false when there was none.
    bool DeleteSection(const QString& section);
    // Replaces the body of a section by the given lines (creating it when missing).
    void ReplaceSection(const QString& section, const QStringList& lines);

    // Names a section or a key can hold: no line break; a key no "=" either and not
    // starting with ";" or "["; a section no "]".
    static bool IsValidSectionName(const QString& name);
    static bool IsValidKeyName(const QString& name);
    static bool IsValidValue(const QString& value);
    static QString Fold(const QString& name) { return Trim(name).toCaseFolded(); }
    // Trims ASCII white space only (Windows keeps U+00A0 and other Unicode spaces).
    static QString Trim(const QString& s);

private:
    // FNV-1a over the UTF-16 units of an already folded name (QHash's string hash is
    // several times slower, and indexes are rebuilt at every edit).
    struct NameHash {
        size_t operator()(const QString& s) const noexcept {
            uint64_t h = 1469598103934665603ull;
            for (QChar c : s) {
                h ^= c.unicode();
                h *= 1099511628211ull;
            }
            return size_t(h);
        }
    };
    using NameIndex = std::unordered_map<QString, int, NameHash>;

    enum Kind : uint8_t { Other, Header, Key, Entry };
    struct Line {
        QString text;
        QString eol;   // the line's own break ("" for a last line without one)
        Kind kind = Other;
        QString name;  // section or key name, trimmed
        QString value; // key value, trimmed
        QString fold;  // name folded for comparison
    };
    struct Section {
        QString name;
        int header = -1;                   // header line of the first block (-1: the top of the file)
        std::vector<int> entries;          // key and entry lines of the first block, in file order
        NameIndex keyIndex;                // folded key -> first key line
    };

    static Line Classify(const QString& text);
    void Reindex();
    int FindSection(const QString& name) const;
    // End (exclusive) of the block whose header is at line h (-1: the lines before the
    // first header).
    int BlockEnd(int h) const;
    void InsertLine(int at, const QString& text);
    // Appends a new section's header and lines (the unnamed section: before the first header).
    void AppendSection(const QString& section, const QStringList& lines);

    std::vector<Line> m_lines;
    std::vector<Section> m_sections;
    NameIndex m_sectionIndex; // folded name -> index in m_sections
    Encoding m_encoding = Encoding::Ansi;
    UINT m_codePage = 1252;
    QString m_eol = QStringLiteral("\r\n"); // for new lines: the file's first break
};

} // namespace marlo
