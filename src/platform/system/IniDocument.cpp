#include "platform/system/IniDocument.h"

namespace marlo {

IniDocument::IniDocument(Encoding enc) : m_encoding(enc), m_codePage(GetAnsiCodePage()) {}

IniDocument::Line IniDocument::Classify(const QString& text) {
    Line l;
    l.text = text;
    const QString t = text.trimmed();
    if (t.isEmpty() || t[0] == u';') return l;
    if (t[0] == u'[') {
        int close = t.indexOf(u']');
        l.kind = Header;
        l.name = (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed();
        l.fold = l.name.toCaseFolded();
        return l;
    }
    int eq = t.indexOf(u'=');
    if (eq <= 0) return l; // no "=", or an empty name
    l.name = t.left(eq).trimmed();
    if (l.name.isEmpty()) return l;
    l.kind = Key;
    l.value = t.mid(eq + 1).trimmed();
    l.fold = l.name.toCaseFolded();
    return l;
}

IniDocument IniDocument::Parse(const QByteArray& bytes, UINT codePage) {
    IniDocument doc;
    doc.m_codePage = codePage == CP_ACP ? GetAnsiCodePage() : codePage;
    QString text;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        doc.m_encoding = Encoding::Utf16Le;
        text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (n - 2) / 2);
    } else if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        doc.m_encoding = Encoding::Utf16Be;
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
    int firstLf = text.indexOf(u'\n');
    if (firstLf >= 0) doc.m_eol = (firstLf > 0 && text[firstLf - 1] == u'\r') ? QStringLiteral("\r\n") : QStringLiteral("\n");
    doc.m_finalEol = text.isEmpty() || text.endsWith(u'\n');
    QStringList lines = text.split(u'\n');
    if (doc.m_finalEol && !lines.isEmpty()) lines.removeLast(); // the empty piece after the last break
    doc.m_lines.reserve(size_t(lines.size()));
    for (QString& l : lines) {
        if (l.endsWith(u'\r')) l.chop(1);
        doc.m_lines.push_back(Classify(l));
    }
    doc.Reindex();
    return doc;
}

QByteArray IniDocument::Serialize(bool* switched) const {
    if (switched) *switched = false;
    QString text;
    qsizetype total = 0;
    for (const Line& l : m_lines) total += l.text.size() + 2;
    text.reserve(total);
    for (size_t i = 0; i < m_lines.size(); ++i) {
        text += m_lines[i].text;
        if (i + 1 < m_lines.size() || m_finalEol) text += m_eol;
    }
    Encoding enc = m_encoding;
    QByteArray out;
    if (enc == Encoding::Ansi) {
        bool lossy = false;
        out = EncodeCodePage(text, m_codePage, &lossy);
        if (!lossy) return out;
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

void IniDocument::Reindex() {
    m_sections.clear();
    m_sectionIndex.clear();
    int current = -1;
    for (int i = 0; i < int(m_lines.size()); ++i) {
        const Line& l = m_lines[size_t(i)];
        if (l.kind == Header) {
            auto [it, added] = m_sectionIndex.try_emplace(l.fold, int(m_sections.size()));
            if (added) m_sections.push_back(Section{l.name, {}, {}, {}});
            current = it->second;
            m_sections[size_t(current)].headers.push_back(i);
        } else if (l.kind == Key && current >= 0) {
            Section& s = m_sections[size_t(current)];
            s.keys.push_back(i);
            s.keyIndex.try_emplace(l.fold, i);
        }
    }
}

int IniDocument::FindSection(const QString& name) const {
    auto it = m_sectionIndex.find(Fold(name));
    return it == m_sectionIndex.end() ? -1 : it->second;
}

int IniDocument::BlockEnd(int h) const {
    int i = h + 1;
    while (i < int(m_lines.size()) && m_lines[size_t(i)].kind != Header) ++i;
    return i;
}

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
    for (const Section& s : m_sections) r << s.name;
    return r;
}

QStringList IniDocument::KeyNames(const QString& section) const {
    QStringList r;
    int s = FindSection(section);
    if (s < 0) return r;
    const Section& sec = m_sections[size_t(s)];
    for (int line : sec.keys) {
        const Line& l = m_lines[size_t(line)];
        auto it = sec.keyIndex.find(l.fold);
        if (it != sec.keyIndex.end() && it->second == line) r << l.name;
    }
    return r;
}

QStringList IniDocument::SectionLines(const QString& section) const {
    QStringList r;
    int s = FindSection(section);
    if (s < 0) return r;
    for (int line : m_sections[size_t(s)].keys) {
        const Line& l = m_lines[size_t(line)];
        r << l.name + u'=' + l.value;
    }
    return r;
}

void IniDocument::InsertLine(int at, const QString& text) {
    m_lines.insert(m_lines.begin() + at, Classify(text));
}

void IniDocument::SetValue(const QString& section, const QString& key, const QString& value) {
    const QString sec = section.trimmed();
    const QString k = key.trimmed();
    const QString& v = value; // written as given; reads trim it
    int s = FindSection(sec);
    if (s < 0) {
        if (!m_lines.empty() && !m_lines.back().text.trimmed().isEmpty()) InsertLine(int(m_lines.size()), QString());
        InsertLine(int(m_lines.size()), u'[' + sec + u']');
        InsertLine(int(m_lines.size()), k + u'=' + v);
        m_finalEol = true;
        Reindex();
        return;
    }
    const Section& S = m_sections[size_t(s)];
    auto it = S.keyIndex.find(Fold(k));
    if (it != S.keyIndex.end()) {
        Line& l = m_lines[size_t(it->second)];
        l = Classify(l.name + u'=' + v);
        return; // same name, same line: the index stays valid
    }
    // after the last key of the first block, else right after its header
    const int h = S.headers.front();
    const int end = BlockEnd(h);
    int at = h + 1;
    for (int i = h + 1; i < end; ++i)
        if (m_lines[size_t(i)].kind == Key) at = i + 1;
    InsertLine(at, k + u'=' + v);
    if (at == int(m_lines.size()) - 1) m_finalEol = true;
    Reindex();
}

bool IniDocument::DeleteKey(const QString& section, const QString& key) {
    int s = FindSection(section);
    if (s < 0) return false;
    const QString f = Fold(key);
    std::vector<int> doomed;
    for (int line : m_sections[size_t(s)].keys)
        if (m_lines[size_t(line)].fold == f) doomed.push_back(line);
    if (doomed.empty()) return false;
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) m_lines.erase(m_lines.begin() + *it);
    Reindex();
    return true;
}

bool IniDocument::DeleteSection(const QString& section) {
    int s = FindSection(section);
    if (s < 0) return false;
    std::vector<int> headers = m_sections[size_t(s)].headers;
    for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
        const int end = BlockEnd(*it);
        m_lines.erase(m_lines.begin() + *it, m_lines.begin() + end);
    }
    Reindex();
    return true;
}

void IniDocument::ReplaceSection(const QString& section, const QStringList& lines) {
    int s = FindSection(section);
    if (s < 0) {
        if (!m_lines.empty() && !m_lines.back().text.trimmed().isEmpty()) InsertLine(int(m_lines.size()), QString());
        InsertLine(int(m_lines.size()), u'[' + section.trimmed() + u']');
        for (const QString& l : lines) InsertLine(int(m_lines.size()), l);
        m_finalEol = true;
        Reindex();
        return;
    }
    std::vector<int> headers = m_sections[size_t(s)].headers;
    // later blocks go entirely
    for (size_t b = headers.size(); b-- > 1;) {
        const int end = BlockEnd(headers[b]);
        m_lines.erase(m_lines.begin() + headers[b], m_lines.begin() + end);
    }
    // the first block keeps its header and its trailing blank lines
    const int h = headers.front();
    int end = BlockEnd(h);
    int keepFrom = end;
    while (keepFrom > h + 1 && m_lines[size_t(keepFrom - 1)].text.trimmed().isEmpty()) --keepFrom;
    m_lines.erase(m_lines.begin() + h + 1, m_lines.begin() + keepFrom);
    int at = h + 1;
    for (const QString& l : lines) InsertLine(at++, l);
    if (at == int(m_lines.size())) m_finalEol = true;
    Reindex();
}

static bool HasLineBreak(const QString& s) { return s.contains(u'\n') || s.contains(u'\r'); }

bool IniDocument::IsValidSectionName(const QString& name) {
    return !HasLineBreak(name) && !name.contains(u']');
}

bool IniDocument::IsValidKeyName(const QString& name) {
    const QString t = name.trimmed();
    return !t.isEmpty() && !HasLineBreak(name) && !name.contains(u'=') && !t.startsWith(u';') && !t.startsWith(u'[');
}

bool IniDocument::IsValidValue(const QString& value) { return !HasLineBreak(value); }

} // namespace marlo
