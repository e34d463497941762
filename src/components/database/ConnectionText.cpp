#include "components/database/ConnectionText.h"

namespace marlo::db {

bool ConnectionText::Parse(const QString& text, std::vector<ConnAttr>& out, QString* error)
{
    out.clear();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && (text[i] == u';' || text[i].isSpace())) ++i;
        if (i >= n) break;
        qsizetype eq = text.indexOf(u'=', i);
        qsizetype semi = text.indexOf(u';', i);
        if (eq < 0 || (semi >= 0 && semi < eq)) {
            if (error) *error = QStringLiteral("attribute without value: %1").arg(text.mid(i, semi < 0 ? -1 : semi - i));
            return false;
        }
        ConnAttr a;
        a.key = text.mid(i, eq - i).trimmed();
        i = eq + 1;
        while (i < n && text[i] == u' ') ++i;
        if (i < n && text[i] == u'{') {
            ++i;
            bool closed = false;
            while (i < n) {
                if (text[i] == u'}') {
                    if (i + 1 < n && text[i + 1] == u'}') {
                        a.value += u'}';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                a.value += text[i++];
            }
            if (!closed) {
                if (error) *error = QStringLiteral("unclosed brace in the value of %1").arg(a.key);
                return false;
            }
            while (i < n && text[i] == u' ') ++i;
            if (i < n && text[i] != u';') {
                if (error) *error = QStringLiteral("text after the braced value of %1").arg(a.key);
                return false;
            }
        } else {
            semi = text.indexOf(u';', i);
            a.value = text.mid(i, semi < 0 ? -1 : semi - i).trimmed();
            i = semi < 0 ? n : semi;
        }
        if (a.key.isEmpty()) {
            if (error) *error = QStringLiteral("attribute without name");
            return false;
        }
        if (Find(out, a.key)) {
            if (error) *error = QStringLiteral("attribute %1 given twice").arg(a.key);
            return false;
        }
        out.push_back(a);
    }
    return true;
}

QString ConnectionText::QuoteValue(const QString& value)
{
    bool braces = value.startsWith(u'{') || value.startsWith(u' ') || value.endsWith(u' ');
    for (QChar c : value)
        if (c == u';' || c == u'=' || c == u'}' || c == u'{' || c == u'\0') braces = true;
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

const ConnAttr* ConnectionText::Find(const std::vector<ConnAttr>& attrs, const QString& key)
{
    for (const ConnAttr& a : attrs)
        if (a.key.compare(key, Qt::CaseInsensitive) == 0) return &a;
    return nullptr;
}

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
