/*
 * Parses INI text into sections of key and value pairs and answers lookups in them. ParseLine
 * takes one line at a time and appends its pair to the current section, which the hash table
 * tracks. The getters read through that same current section, so the order is Open, then
 * SetSection, then the getters; until SetSection finds a section, they find no key. The table owns
 * its sections through the bucket lists and a section owns its pairs, while the file-order links
 * own nothing.
 */
#include "core/CTPrivateFile.h"

#include "core/CStringEx.h"

#include <climits>

namespace {
constexpr int kMaxText = 0xFFFF; // keys and values are counted in 16 bits

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

// Texts longer than 65535 characters are cut without notice.
CString Latin1(const BYTE* p, const BYTE* end) {
    qsizetype n = std::min<qsizetype>(end - p, kMaxText);
    return CString(QString::fromLatin1(reinterpret_cast<const char*>(p), n));
}

// Wide-text-to-long as the C library reads it, kept to 32 bits.
LONG ToLong(const CString& s) { return LONG(CStringEx(s).ToInt()); }
} // namespace

// --- sections and pairs ---

CTSection::~CTSection() {
    for (CTPair* p = m_pFirst; p;) {
        CTPair* next = p->m_pNext;
        delete p;
        p = next;
    }
}

// Takes over the pair. A repeated key is kept as a second pair, but Find stops at the first one,
// so the earlier value answers.
void CTSection::Append(CTPair* pair) {
    pair->m_pPrev = m_pLast;
    pair->m_pNext = nullptr;
    if (m_pLast) m_pLast->m_pNext = pair;
    else m_pFirst = pair;
    m_pLast = pair;
}

CTPair* CTSection::Find(const CString& key) const {
    for (CTPair* p = m_pFirst; p; p = p->m_pNext)
        if (p->m_strKey.CompareNoCase(key) == 0) return p;
    return nullptr;
}

CTSectionList::~CTSectionList() {
    for (CTSection* s = m_pFirst; s;) {
        CTSection* next = s->m_pNextInBucket;
        delete s;
        s = next;
    }
}

void CTSectionList::Append(CTSection* section) {
    section->m_pNextInBucket = nullptr;
    if (m_pLast) m_pLast->m_pNextInBucket = section;
    else m_pFirst = section;
    m_pLast = section;
}

CTSection* CTSectionList::Find(const CString& name) const {
    for (CTSection* s = m_pFirst; s; s = s->m_pNextInBucket)
        if (s->m_strName.CompareNoCase(name) == 0) return s;
    return nullptr;
}

CTHashTable::CTHashTable() {
    try {
        m_pBuckets.reset(new CTSectionList*[BucketCount]());
    } catch (const std::bad_alloc&) {
        // without buckets nothing is found
    }
}

CTHashTable::~CTHashTable() { RemoveAll(); }

void CTHashTable::RemoveAll() {
    if (m_pBuckets)
        for (int i = 0; i < BucketCount; ++i) {
            delete m_pBuckets[i];
            m_pBuckets[i] = nullptr;
        }
    // These point to sections just deleted and would dangle.
    m_pCurrent = m_pFirst = m_pLast = nullptr;
    m_strCurrentName.Empty();
}

// The name is lowered first so that names differing just in case share a bucket, as the case-blind
// compare in the list needs. "Ab" and "BA" both give 97 + 98 = 195; the list then tells them
// apart.
UINT CTHashTable::Hash(const CString& name) {
    QString lower = name.qstr().toLower();
    UINT sum = 0;
    for (QChar c : lower) sum += c.unicode();
    return sum % BucketCount;
}

CTSection* CTHashTable::Find(const CString& name) const {
    if (!m_pBuckets) return nullptr;
    const CTSectionList* list = m_pBuckets[Hash(name)];
    return list ? list->Find(name) : nullptr;
}

void CTHashTable::Add(CTSection* section) {
    if (!m_pBuckets) {
        delete section;
        return;
    }
    CTSectionList*& list = m_pBuckets[Hash(section->m_strName)];
    if (!list) list = new CTSectionList;
    list->Append(section);
    section->m_pNextInFile = nullptr;
    if (m_pLast) m_pLast->m_pNextInFile = section;
    else m_pFirst = section;
    m_pLast = section;
}

// --- the reader ---

CTPrivateFile& CTPrivateFile::Open(LPCTSTR fileName) {
    if (!fileName) return *this;
    m_strFileName = fileName;
    CTTextMemFile::Load();
    m_table.m_pCurrent = nullptr; // queries start without a section
    m_table.m_strCurrentName.Empty();
    return *this;
}

// Empties the table first, so a reload replaces the sections, and pointers to old pairs become
// invalid. Parsing moves the current section, hence the reset afterwards; SetSection must be
// called again.
BOOL CTPrivateFile::Load() {
    m_table.RemoveAll();
    BOOL ok = CTTextMemFile::Load();
    m_table.m_pCurrent = nullptr;
    m_table.m_strCurrentName.Empty();
    return ok;
}

CTPrivateFile& CTPrivateFile::SetSection(LPCTSTR name) {
    m_table.m_strCurrentName = name ? name : u"";
    m_table.m_pCurrent = m_table.Find(m_table.m_strCurrentName);
    return *this;
}

void CTPrivateFile::ParseLine(const BYTE* start, const BYTE* end) {
    const BYTE* p = start;
    while (p < end && *p == ' ') ++p;
    if (p >= end || *p == ';' || *p == '=') return;
    if (*p == '[') {
        const BYTE* close = p + 1;
        while (close < end && *close != ']') ++close;
        if (close >= end) return; // a header without "]"
        m_table.m_strCurrentName = Latin1(p + 1, close);
        // A header repeated later finds the section already made, and its keys are added there. A
        // new name gives null here and the section is made with its first pair, so a section
        // without keys is not stored.
        m_table.m_pCurrent = m_table.Find(m_table.m_strCurrentName);
        return;
    }
    // The first "=" splits the line, so a=b=c gives the key a and the value b=c.
    const BYTE* eq = p;
    while (eq < end && *eq != '=') ++eq;
    if (eq >= end) return; // no "=": no key
    CString key = Latin1(p, eq);
    key.Trim();
    if (key.IsEmpty()) return;
    CString value = Latin1(eq + 1, end);
    // Blanks around the value are removed just when the line still carries its break character; a
    // last line without one keeps them.
    if (end > start && (end[-1] == '\r' || end[-1] == '\n')) value.Trim();

    auto* pair = new CTPair;
    pair->m_strKey = key;
    pair->m_strValue = value;
    if (!m_table.m_pCurrent) {
        if (m_table.m_strCurrentName.IsEmpty()) {
            delete pair; // before any section header
            return;
        }
        auto* section = new CTSection;
        section->m_strName = m_table.m_strCurrentName;
        m_table.Add(section);
        // Add owns the section and deletes it when there are no buckets, so it is looked up again
        // rather than used through the old pointer.
        m_table.m_pCurrent = m_table.Find(m_table.m_strCurrentName);
        if (!m_table.m_pCurrent) {
            delete pair;
            return;
        }
    }
    m_table.m_pCurrent->Append(pair);
}

const CTPair* CTPrivateFile::FindPair(LPCTSTR key) const {
    if (!m_table.m_pCurrent || !key) return nullptr;
    return m_table.m_pCurrent->Find(CString(key));
}

LONG CTPrivateFile::GetInt(LPCTSTR key, LONG def) const {
    const CTPair* pair = FindPair(key);
    // A key that is present but holds no number gives 0, not def.
    return pair ? ToLong(pair->m_strValue) : def;
}

CString CTPrivateFile::GetString(LPCTSTR key, LPCTSTR def, BOOL keepQuotes) const {
    const CTPair* pair = FindPair(key);
    if (!pair) return CString(def ? def : u"");
    const CString& v = pair->m_strValue;
    if (!keepQuotes && v.GetLength() >= 2 && v[0] == u'"' && v[v.GetLength() - 1] == u'"')
        return v.Mid(1, v.GetLength() - 2);
    return v;
}

LONG CTPrivateFile::GetKeyList(CStringArray& keys, CStringArray& values) const {
    if (!m_table.m_pCurrent) return 0;
    for (const CTPair* p = m_table.m_pCurrent->m_pFirst; p; p = p->m_pNext) {
        keys.Add(p->m_strKey);
        values.Add(p->m_strValue);
    }
    return LONG(std::min(keys.GetSize(), values.GetSize()));
}

// With the separator "," the text a, "b,c" ,d gives a, then b,c, then d: each round skips one
// separator, then reads a quoted field to its closing quote or a plain one to the next separator.
// With "%" the format %32s%d gives 32s and d.
std::vector<CString> CTPrivateFile::SplitFields(const CString& text, TCHAR sep) {
    std::vector<CString> fields;
    const QString& s = text.qstr();
    const qsizetype len = s.size();
    qsizetype pos = 0;
    auto skipBlanks = [&] { while (pos < len && IsBlank(s[pos].unicode())) ++pos; };
    while (pos < len) {
        skipBlanks();
        if (pos < len && s[pos] == sep) ++pos;
        skipBlanks();
        QString field;
        if (pos < len && s[pos] == u'"') {
            ++pos;
            while (pos < len && s[pos] != u'"') {
                // In quotes a backslash protects a quote, a backslash or the separator; before
                // other characters it stays, so C:\temp comes through whole.
                if (s[pos] == u'\\' && pos + 1 < len && (s[pos + 1] == u'"' || s[pos + 1] == u'\\' || s[pos + 1] == sep))
                    ++pos;
                field += s[pos++];
            }
            if (pos < len) ++pos; // past the closing quote
        } else {
            while (pos < len && s[pos] != sep) {
                if (s[pos] == u'\\' && pos + 1 < len && s[pos + 1] == sep) ++pos;
                field += s[pos++];
            }
            // the separator itself is skipped at the start of the next field
            while (!field.isEmpty() && IsBlank(field.back().unicode())) field.chop(1);
        }
        // Thus a,,b yields just a, and GetFieldList then sees a count that does not match a
        // three-part format.
        if (field.isEmpty()) break; // an empty field ends the list
        fields.emplace_back(field);
    }
    return fields;
}

// Part i of the format reads value i: %S%B on Label,7 stores the text Label in the first target
// and 7 in the second. The two counts are compared before anything is stored.
BOOL CTPrivateFile::GetFieldList(LPCTSTR key, LPCTSTR format, const CTField* targets, size_t count) const {
    const CTPair* pair = FindPair(key);
    if (!pair || !format) return FALSE;
    std::vector<CString> values = SplitFields(pair->m_strValue, m_chSeparator);
    std::vector<CString> parts = SplitFields(CString(format), u'%');
    if (values.size() != parts.size()) return FALSE;
    size_t next = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const CString& value = values[i];
        const QString& part = parts[i].qstr();
        QString width;
        for (QChar letter : part) {
            char16_t c = letter.unicode();
            bool conversion = QStringView(u"BHhIbdDlScUs").contains(letter);
            if (!conversion) {
                width += letter; // digits of a width
                continue;
            }
            if (next >= count) return FALSE; // more conversions than destinations
            const CTField& t = targets[next++];
            // A null target still uses up its conversion, so later ones keep their places.
            if (!t.m_p) continue;
            switch (c) {
            case u'B':
                if (t.m_kind == CTField::Byte) *static_cast<BYTE*>(t.m_p) = BYTE(ToLong(value));
                break;
            case u'H':
            case u'h':
                // Serves short and WORD targets alike, as the low 16 bits are kept: 40000 reads
                // back as 40000 from a WORD.
                if (t.m_kind == CTField::Short) *static_cast<short*>(t.m_p) = short(ToLong(value));
                break;
            case u'I':
            case u'b':
            case u'd':
            case u'D':
            case u'l':
                if (t.m_kind == CTField::Int) *static_cast<int*>(t.m_p) = int(ToLong(value));
                break;
            case u'S':
                if (t.m_kind == CTField::Text) *static_cast<CString*>(t.m_p) = value;
                break;
            case u'c':
            case u'U':
                if (t.m_kind == CTField::Char || t.m_kind == CTField::Buffer)
                    *static_cast<char16_t*>(t.m_p) = value.IsEmpty() ? 0 : value[0];
                else if (t.m_kind == CTField::Short)
                    *static_cast<WORD*>(t.m_p) = value.IsEmpty() ? 0 : value[0];
                break;
            case u's': {
                // Bounded by the width and by the buffer's own size; without either nothing is copied.
                size_t bound = width.isEmpty() ? 0 : size_t(width.toUInt());
                // The bound counts the closing zero: %8s into a buffer of 5 gives 5, so at most 4
                // characters are copied and the zero still fits.
                if (t.m_kind == CTField::Buffer) bound = bound ? std::min(bound, t.m_nCapacity) : t.m_nCapacity;
                else if (t.m_kind != CTField::Char) bound = 0;
                if (bound > 0) {
                    size_t n = std::min(size_t(value.GetLength()), bound - 1);
                    auto* out = static_cast<char16_t*>(t.m_p);
                    std::copy(value.GetString(), value.GetString() + n, out);
                    out[n] = 0;
                }
                width.clear();
                break;
            }
            }
        }
    }
    return TRUE;
}
