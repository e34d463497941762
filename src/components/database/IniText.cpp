/*
 * Reads a text file, decodes it by its byte order mark or by trial, and splits it into sections of
 * key and value pairs. Load passes the decoded text to Parse, which replaces the earlier content.
 * The lookups then search linearly in file order, those by section name going through Find first.
 */
#include "components/database/IniText.h"

#include "components/database/SafeFile.h"
#include "platform/foundation/CodePage.h"

#include <QtCore/QStringDecoder>

namespace marlo::db {

bool ReadTextFile(const QString& path, QString& text, QString* error, qint64 maxBytes)
{
    // a name read from a file: only a regular file, read up to the bound
    const QString native = FileSystemPath(path, error);
    QByteArray b;
    if (native.isEmpty() || !ReadRegularFile(native, b, maxBytes, error)) return false;
    // The marks are tested before any decoding, and their two or three bytes are skipped so they
    // don't become part of the first line.
    if (b.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(b.constData() + 3, b.size() - 3);
    } else if (b.startsWith("\xFF\xFE")) {
        text = DecodeCodePage(b.constData() + 2, size_t(b.size() - 2), CP_UTF16LE);
    } else if (b.startsWith("\xFE\xFF")) {
        text = DecodeCodePage(b.constData() + 2, size_t(b.size() - 2), CP_UTF16BE);
    } else {
        // Without a mark the bytes are tried as UTF-8; one invalid sequence makes the whole text
        // be decoded again in the ANSI code page.
        QStringDecoder utf8(QStringDecoder::Utf8);
        text = utf8.decode(b);
        if (utf8.hasError()) text = DecodeCodePage(b, CP_ACP);
    }
    return true;
}

void IniText::Parse(const QString& text)
{
    m_sections.clear();
    // This unnamed section also ensures that back() below has an element to refer to.
    m_sections.push_back(Section{}); // entries before any section header
    for (QStringView raw : QStringView(text).split(u'\n')) {
        QStringView line = raw.trimmed();
        if (line.isEmpty() || line.front() == u';' || line.front() == u'#') continue;
        if (line.front() == u'[' && line.back() == u']') {
            m_sections.push_back(Section{line.mid(1, line.size() - 2).trimmed().toString(), {}});
            continue;
        }
        qsizetype eq = line.indexOf(u'=');
        // Drops lines without "=" (-1) and lines starting with it (0), so no entry has an empty
        // key.
        if (eq <= 0) continue;
        m_sections.back().entries.emplace_back(line.left(eq).trimmed().toString(),
                                               line.mid(eq + 1).trimmed().toString());
    }
}

bool IniText::Load(const QString& path, QString* error)
{
    QString text;
    // A failed read returns before Parse, so the sections loaded earlier stay as they were.
    if (!ReadTextFile(path, text, error)) return false;
    Parse(text);
    return true;
}

// When a header is repeated, the first section of that name is found; later ones are reached
// through Sections(). The pointer is valid until the next Parse.
const IniText::Section* IniText::Find(const QString& section) const
{
    for (const Section& s : m_sections)
        if (s.name.compare(section, Qt::CaseInsensitive) == 0) return &s;
    return nullptr;
}

QString IniText::Value(const Section& s, const QString& key, const QString& def)
{
    // A key present with an empty value returns that empty value, not def.
    for (const auto& [k, v] : s.entries)
        if (k.compare(key, Qt::CaseInsensitive) == 0) return v;
    return def;
}

QStringList IniText::Values(const Section& s, const QString& key)
{
    QStringList out;
    for (const auto& [k, v] : s.entries)
        if (k.compare(key, Qt::CaseInsensitive) == 0) out << v;
    return out;
}

QString IniText::Value(const QString& section, const QString& key, const QString& def) const
{
    const Section* s = Find(section);
    return s ? Value(*s, key, def) : def;
}

bool IniText::Has(const QString& section, const QString& key) const
{
    const Section* s = Find(section);
    if (!s) return false;
    for (const auto& e : s->entries)
        if (e.first.compare(key, Qt::CaseInsensitive) == 0) return true;
    return false;
}

QStringList IniText::Values(const QString& section, const QString& key) const
{
    const Section* s = Find(section);
    return s ? Values(*s, key) : QStringList();
}

} // namespace marlo::db
