// The data file the storage object reads (the printer families' model definitions of
// "DEVICES.DEF"), in either of its two forms:
// - a text file of INI sections ("[family]" then "model=definition" lines), read by the
//   private-profile rules (names trimmed and compared without regard to case, the first of two
//   equal keys wins, ";" comments);
// - a compound file whose root holds one stream per section, named after it, each stream the
//   section's "key=value" lines in the same text form (UTF-16 or UTF-8 with a byte-order mark,
//   else the ANSI code page).
// docs/devices-def.md describes both.
#pragma once
#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <utility>
#include <vector>

namespace marlo::store {

class SectionFile {
public:
    using Entries = std::vector<std::pair<QString, QString>>;

    // Files larger than this are not read (a definitions file is a few kilobytes).
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

    // Reads the bytes of either form; false (and nothing held) when they are neither.
    bool Parse(const QByteArray& bytes);
    // Reads a file; false when it is missing, too large or unreadable.
    bool Load(const QString& path);

    // The entries of a section (names compared without regard to case), in file order; empty
    // when the section is missing.
    Entries Section(const QString& name) const;
    // The names of the sections, in file order.
    std::vector<QString> SectionNames() const;

private:
    bool ParseCompound(const QByteArray& bytes);

    std::vector<std::pair<QString, Entries>> m_sections;
};

} // namespace marlo::store
