/*
 * Turns the bytes of an INI file into classified lines, answers lookups, applies edits and turns
 * the lines back into bytes. Parse decodes the text and splits it, Classify sorts each line into
 * header, key, entry or other, and Reindex builds the section and key maps. Those maps hold
 * positions in m_lines, so an edit that adds or removes lines has to end with Reindex before the
 * next lookup. InsertLine leaves that to its callers, which can then insert several lines and
 * rebuild once.
 */
#include "platform/system/IniDocument.h"

namespace marlo {

IniDocument::IniDocument(Encoding enc) : m_encoding(enc), m_codePage(GetAnsiCodePage()) {}

QString IniDocument::Trim(const QString& s) {
    auto space = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; };
    qsizetype b = 0, e = s.size();
    while (b < e && space(s[b])) ++b;
    while (e > b && space(s[e - 1])) --e;
    return b == 0 && e == s.size() ? s : s.mid(b, e - b);
}

// Keeps the raw text beside the parsed parts, so an unedited line is written back as it was read.
// " Key = a=b " gives the name "Key", the fold "key" and the value "a=b", because only the first
// "=" splits.
IniDocument::Line IniDocument::Classify(const QString& text) {
    Line l;
    l.text = text;
    const QString t = Trim(text);
    // Blank lines and comments stay Other: Reindex passes over them, yet Serialize still writes
    // them.
    if (t.isEmpty() || t[0] == u';') return l;
    if (t[0] == u'[') {
        // "[a]b]" names "a]b"; "[NoClose" is no header but an ordinary line
        const qsizetype close = t.lastIndexOf(u']');
        if (close > 0) {
            l.kind = Header;
            l.name = Trim(t.mid(1, close - 1));
            l.fold = l.name.toCaseFolded();
            return l;
        }
    }
    const qsizetype eq = t.indexOf(u'=');
    if (eq > 0) l.name = Trim(t.left(eq));
    if (l.name.isEmpty()) { // no "=", or an empty name: a plain entry of the section
        l.kind = Entry;
        l.value = t;
        return l;
    }
    l.kind = Key;
    l.value = Trim(t.mid(eq + 1));
    l.fold = l.name.toCaseFolded();
    return l;
}

IniDocument IniDocument::Parse(const QByteArray& bytes, UINT codePage) {
    IniDocument doc;
    // CP_ACP is resolved to a real code page here, so Serialize encodes with the one used for
    // decoding even if the process's current page changes in between.
    doc.m_codePage = codePage == CP_ACP ? GetAnsiCodePage() : codePage;
    QString text;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        doc.m_encoding = Encoding::Utf16Le;
        text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (n - 2) / 2);
    } else if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        doc.m_encoding = Encoding::Utf16Be;
        // The mask drops an odd last byte, so 7 bytes after the mark become 6 and the swap works
        // on whole pairs.
        QByteArray swapped = bytes.mid(2, (n - 2) & ~qsizetype(1));
        for (qsizetype i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
        text = QString::fromUtf16(reinterpret_cast<const char16_t*>(swapped.constData()), swapped.size() / 2);
    } else if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        doc.m_encoding = Encoding::Utf8Bom;
        text = QString::fromUtf8(bytes.constData() + 3, n - 3);
    } else {
        doc.m_encoding = Encoding::Ansi;
        text = DecodeCodePage(bytes.constData(), size_t(n), doc.m_codePage);
    }
    // lines end in CR LF, LF or a lone CR; each keeps its own break
    const QChar* c = text.constData();
    const qsizetype len = text.size();
    doc.m_lines.reserve(size_t(len / 16));
    qsizetype from = 0;
    bool firstBreak = true;
    for (qsizetype i = 0; i < len; ++i) {
        if (c[i] != u'\n' && c[i] != u'\r') continue;
        const qsizetype textEnd = i;
        // Steps onto the LF of a CR LF pair, so the pair counts as one break and no empty line
        // appears between the two.
        if (c[i] == u'\r' && i + 1 < len && c[i + 1] == u'\n') ++i;
        Line l = Classify(text.mid(from, textEnd - from));
        l.eol = text.mid(textEnd, i + 1 - textEnd);
        if (firstBreak) {
            // New lines copy the file's first break; a file without one keeps the default CR LF.
            doc.m_eol = l.eol;
            firstBreak = false;
        }
        doc.m_lines.push_back(std::move(l));
        from = i + 1;
    }
    if (from < len) doc.m_lines.push_back(Classify(text.mid(from))); // a last line without a break
    doc.Reindex();
    return doc;
}

QByteArray IniDocument::Serialize(bool* switched) const {
    if (switched) *switched = false;
    QString text;
    qsizetype total = 0;
    for (const Line& l : m_lines) total += l.text.size() + l.eol.size();
    text.reserve(total);
    for (const Line& l : m_lines) {
        text += l.text;
        text += l.eol;
    }
    Encoding enc = m_encoding;
    QByteArray out;
    if (enc == Encoding::Ansi) {
        bool lossy = false;
        out = EncodeCodePage(text, m_codePage, &lossy);
        if (!lossy) return out;
        // Only the local copy changes: the document itself stays ANSI, and the choice is made
        // afresh at the next call.
        enc = Encoding::Utf16Le;
        if (switched) *switched = true;
    }
    switch (enc) {
    case Encoding::Utf16Le:
    case Encoding::Utf16Be: {
        out.resize(2 + text.size() * 2);
        char* p = out.data();
        const bool le = enc == Encoding::Utf16Le;
        p[0] = le ? char(0xFF) : char(0xFE);
        p[1] = le ? char(0xFE) : char(0xFF);
        const char16_t* u = reinterpret_cast<const char16_t*>(text.utf16());
        for (qsizetype i = 0; i < text.size(); ++i) {
            // Splitting by value makes the result independent of the machine's byte order: U+20AC
            // is written as AC 20 in little-endian form and 20 AC in big-endian form.
            unsigned char lo = u[i] & 0xFF, hi = u[i] >> 8;
            p[2 + 2 * i] = char(le ? lo : hi);
            p[3 + 2 * i] = char(le ? hi : lo);
        }
        return out;
    }
    case Encoding::Utf8Bom:
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case Encoding::Ansi:
        break;
    }
    return out;
}

// Rebuilds both maps from m_lines in one pass, so positions shifted by an edit need no separate
// correction.
void IniDocument::Reindex() {
    m_sections.clear();
    m_sectionIndex.clear();
    // -1: lines before any header (the unnamed section, made at its first entry);
    // -2: a later block of a section already seen, which readers do not see
    int current = -1;
    bool top = true;
    for (int i = 0; i < int(m_lines.size()); ++i) {
        const Line& l = m_lines[size_t(i)];
        if (l.kind == Header) {
            top = false;
            // try_emplace leaves an existing name alone, which is how the first block of a section
            // wins.
            auto [it, added] = m_sectionIndex.try_emplace(l.fold, int(m_sections.size()));
            if (added) {
                m_sections.push_back(Section{l.name, i, {}, {}});
                current = it->second;
            } else {
                current = -2;
            }
        } else if (l.kind == Key || l.kind == Entry) {
            // The unnamed section comes into being only with an entry, so a section whose header
            // is -1 has at least one. ReplaceSection relies on this when it takes the first entry.
            if (top && current == -1) {
                m_sectionIndex.try_emplace(QString(), int(m_sections.size()));
                m_sections.push_back(Section{QString(), -1, {}, {}});
                current = int(m_sections.size()) - 1;
            }
            if (current < 0) continue;
            Section& s = m_sections[size_t(current)];
            s.entries.push_back(i);
            // A repeated key stays in entries, but the index keeps pointing at its first line.
            if (l.kind == Key) s.keyIndex.try_emplace(l.fold, i);
        }
    }
}

int IniDocument::FindSection(const QString& name) const {
    auto it = m_sectionIndex.find(Fold(name));
    return it == m_sectionIndex.end() ? -1 : it->second;
}

// The block runs up to the next header of whatever name, so its trailing comments and blank lines
// belong to it.
int IniDocument::BlockEnd(int h) const {
    int i = h + 1;
    while (i < int(m_lines.size()) && m_lines[size_t(i)].kind != Header) ++i;
    return i;
}

// The pointer leads into m_lines, so it must not be kept across an edit of the document.
const QString* IniDocument::Value(const QString& section, const QString& key) const {
    int s = FindSection(section);
    if (s < 0) return nullptr;
    const Section& sec = m_sections[size_t(s)];
    auto it = sec.keyIndex.find(Fold(key));
    if (it == sec.keyIndex.end()) return nullptr;
    return &m_lines[size_t(it->second)].value;
}

QStringList IniDocument::SectionNames() const {
    QStringList r;
    r.reserve(qsizetype(m_sections.size()));
    for (const Section& s : m_sections)
        if (!s.name.isEmpty()) r << s.name; // an empty name would end every list walker early
    return r;
}

QStringList IniDocument::KeyNames(const QString& section) const {
    QStringList r;
    int s = FindSection(section);
    if (s < 0) return r;
    const Section& sec = m_sections[size_t(s)];
    for (int line : sec.entries) {
        const Line& l = m_lines[size_t(line)];
        if (l.kind != Key) continue;
        // A repeated key is listed once, at the line the index points to.
        auto it = sec.keyIndex.find(l.fold);
        if (it != sec.keyIndex.end() && it->second == line) r << l.name;
    }
    return r;
}

QStringList IniDocument::SectionLines(const QString& section) const {
    QStringList r;
    int s = FindSection(section);
    if (s < 0) return r;
    for (int line : m_sections[size_t(s)].entries) {
        const Line& l = m_lines[size_t(line)];
        // Repeated keys all appear here, unlike in KeyNames, and the spaces around "=" are gone.
        r << (l.kind == Key ? l.name + u'=' + l.value : l.value);
    }
    return r;
}

// Classifies the text like a line read from a file, so an inserted "[x]" becomes a header.
// Positions in the index are stale afterwards until Reindex runs.
void IniDocument::InsertLine(int at, const QString& text) {
    Line l = Classify(text);
    l.eol = m_eol;
    // a last line without a break gets one before anything follows it
    if (at > 0 && at == int(m_lines.size()) && m_lines.back().eol.isEmpty()) m_lines.back().eol = m_eol;
    m_lines.insert(m_lines.begin() + at, std::move(l));
}

void IniDocument::AppendSection(const QString& section, const QStringList& lines) {
    const QString sec = Trim(section);
    if (sec.isEmpty()) {
        // Lines for the unnamed section go just before the first header, or at the end when there
        // is none; further down they would belong to another section.
        int at = 0;
        while (at < int(m_lines.size()) && m_lines[size_t(at)].kind != Header) ++at;
        for (const QString& l : lines) InsertLine(at++, l);
    } else {
        InsertLine(int(m_lines.size()), u'[' + sec + u']');
        for (const QString& l : lines) InsertLine(int(m_lines.size()), l);
    }
    Reindex();
}

// Rewrites the key's first line when it exists, otherwise inserts one. An existing key keeps its
// spelling: setting "KEY" to 2 over "Key = 1" writes "Key=2".
void IniDocument::SetValue(const QString& section, const QString& key, const QString& value) {
    const QString k = Trim(key);
    const QString& v = value; // written as given; reads trim it
    int s = FindSection(section);
    if (s < 0) {
        AppendSection(section, {k + u'=' + v});
        return;
    }
    // This reference stays good through InsertLine, which touches only m_lines, but not past
    // Reindex, which clears m_sections.
    const Section& S = m_sections[size_t(s)];
    auto it = S.keyIndex.find(Fold(k));
    if (it != S.keyIndex.end()) {
        Line& l = m_lines[size_t(it->second)];
        // Classify returns a line without a break, so the old one is saved and put back; otherwise
        // the next line would run on from this one.
        QString eol = l.eol;
        l = Classify(l.name + u'=' + v);
        l.eol = std::move(eol);
        return; // same name, same line: the index stays valid
    }
    // after the last entry of the first block (not after its trailing comments), else right
    // after its header
    const int at = S.entries.empty() ? S.header + 1 : S.entries.back() + 1;
    InsertLine(at, k + u'=' + v);
    Reindex();
}

bool IniDocument::DeleteKey(const QString& section, const QString& key) {
    int s = FindSection(section);
    if (s < 0) return false;
    const Section& S = m_sections[size_t(s)];
    auto it = S.keyIndex.find(Fold(key));
    if (it == S.keyIndex.end()) return false;
    // Only the first of equal keys goes; after Reindex a later duplicate in the block becomes the
    // one that is read.
    m_lines.erase(m_lines.begin() + it->second);
    Reindex();
    return true;
}

bool IniDocument::DeleteSection(const QString& section) {
    int s = FindSection(section);
    if (s < 0) return false;
    const Section& S = m_sections[size_t(s)];
    if (S.header < 0) { // the unnamed section: its entries go, comments before the first header stay
        std::vector<int> doomed = S.entries;
        for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) m_lines.erase(m_lines.begin() + *it);
    } else {
        // A later block of the same name, if there is one, becomes the visible one after Reindex.
        m_lines.erase(m_lines.begin() + S.header, m_lines.begin() + BlockEnd(S.header));
    }
    Reindex();
    return true;
}

void IniDocument::ReplaceSection(const QString& section, const QStringList& lines) {
    int s = FindSection(section);
    if (s < 0) {
        AppendSection(section, lines);
        return;
    }
    const Section& S = m_sections[size_t(s)];
    int at;
    if (S.header < 0) {
        std::vector<int> doomed = S.entries;
        // The first entry's position survives the erasures, since the other entries lie after it,
        // so the new lines start where the old ones did.
        at = doomed.front();
        for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) m_lines.erase(m_lines.begin() + *it);
    } else {
        // the first block keeps its header and its trailing blank lines; later blocks of the
        // same name are left as they are (readers do not see them)
        const int h = S.header;
        const int end = BlockEnd(h);
        int keepFrom = end;
        while (keepFrom > h + 1 && Trim(m_lines[size_t(keepFrom - 1)].text).isEmpty()) --keepFrom;
        m_lines.erase(m_lines.begin() + h + 1, m_lines.begin() + keepFrom);
        at = h + 1;
    }
    for (const QString& l : lines) InsertLine(at++, l);
    Reindex();
}

static bool HasLineBreak(const QString& s) { return s.contains(u'\n') || s.contains(u'\r'); }

bool IniDocument::IsValidSectionName(const QString& name) {
    return !HasLineBreak(name) && !name.contains(u']');
}

bool IniDocument::IsValidKeyName(const QString& name) {
    const QString t = Trim(name);
    // A leading "[" is refused because "[a=b]" would be read back as a header. Line breaks are
    // looked for in the untrimmed name, since Trim would hide one at either end.
    return !t.isEmpty() && !HasLineBreak(name) && !name.contains(u'=') && !t.startsWith(u';') && !t.startsWith(u'[');
}

// A break inside a value would split it into two lines when the file is next parsed.
bool IniDocument::IsValidValue(const QString& value) { return !HasLineBreak(value); }

} // namespace marlo
