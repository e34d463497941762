/*
 * Turns connection texts into attribute lists and back. Parse and Build are counterparts:
 * QuoteValue puts braces where a bare value would be read back differently, and Parse takes them
 * off again. Lookups ignore the case of keys, as the duplicate check in Parse does, so a parsed
 * list has at most one match for a key. No state is kept between calls; the list belongs to the
 * caller.
 */
#include "components/database/ConnectionText.h"

#include <QtCore/QSet>

namespace marlo::db {

// On failure out keeps the attributes read before the bad one, so callers must go by the result
// and not by the list.
bool ConnectionText::Parse(const QString& text, std::vector<ConnAttr>& out, QString* error)
{
    // One pass over the text: every character is looked at once, and keys given twice are found
    // through a set, so a text of any length parses in linear time.
    out.clear();
    QSet<QString> seen;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && (text[i] == u';' || text[i].isSpace())) ++i;
        // Reached after a trailing ";" or space, and at once for an empty text, which therefore
        // parses to an empty list.
        if (i >= n) break;
        const qsizetype keyStart = i;
        while (i < n && text[i] != u'=' && text[i] != u';') ++i;
        if (i >= n || text[i] == u';') {
            if (error) *error = QStringLiteral("attribute without value: %1").arg(text.mid(keyStart, std::min<qsizetype>(i - keyStart, 80)));
            return false;
        }
        ConnAttr a;
        a.key = text.mid(keyStart, i - keyStart).trimmed();
        ++i; // the "="
        while (i < n && text[i] == u' ') ++i;
        if (i < n && text[i] == u'{') {
            ++i;
            bool closed = false;
            const qsizetype valueStart = i;
            while (i < n) {
                if (text[i] == u'}') {
                    if (i + 1 < n && text[i + 1] == u'}') {
                        // A doubled brace belongs to the value, so both characters are stepped
                        // over; taken singly, the second would close the value too early.
                        i += 2;
                        continue;
                    }
                    closed = true;
                    break;
                }
                ++i;
            }
            if (!closed) {
                if (error) *error = QStringLiteral("unclosed brace in the value of %1").arg(a.key);
                return false;
            }
            a.value = text.mid(valueStart, i - valueStart);
            // The value was cut out with its doubling intact: "{a}}b}" gives "a}}b" here and "a}b"
            // after the replacement.
            a.value.replace(QStringLiteral("}}"), QStringLiteral("}"));
            ++i; // the closing brace
            while (i < n && text[i] == u' ') ++i;
            if (i < n && text[i] != u';') {
                if (error) *error = QStringLiteral("text after the braced value of %1").arg(a.key);
                return false;
            }
        } else {
            const qsizetype valueStart = i;
            while (i < n && text[i] != u';') ++i;
            // Only ";" ends a bare value, so "a=b=c" gives the key "a" and the value "b=c".
            a.value = text.mid(valueStart, i - valueStart).trimmed();
        }
        if (a.key.isEmpty()) {
            if (error) *error = QStringLiteral("attribute without name");
            return false;
        }
        // Folding makes "Dsn" and "DSN" the same key for the set, while the attribute keeps its
        // own spelling.
        QString folded = a.key.toCaseFolded();
        if (seen.contains(folded)) {
            if (error) *error = QStringLiteral("attribute %1 given twice").arg(a.key);
            return false;
        }
        seen.insert(std::move(folded));
        out.push_back(std::move(a));
    }
    return true;
}

QString ConnectionText::QuoteValue(const QString& value)
{
    // a value read without braces loses the white space at its ends: braces keep it
    bool braces = value.startsWith(u'{') || (!value.isEmpty() && (value.front().isSpace() || value.back().isSpace()));
    for (QChar c : value)
        if (c == u';' || c == u'=' || c == u'}' || c == u'{' || c == u'\0') braces = true;
    // An empty value stays bare: Build writes "key=;", which Parse reads back as empty.
    if (!braces) return value;
    QString v = value;
    v.replace(QStringLiteral("}"), QStringLiteral("}}"));
    return u'{' + v + u'}';
}

QString ConnectionText::Build(const std::vector<ConnAttr>& attrs)
{
    QString s;
    for (const ConnAttr& a : attrs) s += a.key + u'=' + QuoteValue(a.value) + u';';
    return s;
}

// The result points into attrs, so it lasts only until the vector is changed or destroyed.
const ConnAttr* ConnectionText::Find(const std::vector<ConnAttr>& attrs, const QString& key)
{
    for (const ConnAttr& a : attrs)
        if (a.key.compare(key, Qt::CaseInsensitive) == 0) return &a;
    return nullptr;
}

// A missing key and an empty value both come back as an empty string; use Find to tell them apart.
QString ConnectionText::Value(const std::vector<ConnAttr>& attrs, const QString& key)
{
    const ConnAttr* a = Find(attrs, key);
    return a ? a->value : QString();
}

bool ConnectionText::IsPasswordKey(const QString& key)
{
    return key.compare(u"PWD", Qt::CaseInsensitive) == 0 || key.compare(u"PASSWORD", Qt::CaseInsensitive) == 0;
}

QString ConnectionText::WithoutPassword(const std::vector<ConnAttr>& attrs)
{
    std::vector<ConnAttr> kept;
    for (const ConnAttr& a : attrs)
        if (!IsPasswordKey(a.key)) kept.push_back(a);
    return Build(kept);
}

} // namespace marlo::db
