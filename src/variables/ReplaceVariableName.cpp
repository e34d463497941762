#include "variables/ReplaceVariableName.h"

#include "components/formula/FormulaLibrary.h"

namespace {

bool IsSeparator(LPCTSTR separators, QChar c) {
    for (LPCTSTR p = separators; *p; ++p)
        if (c == *p) return true;
    return false;
}

} // namespace

BOOL ReplaceVariableName(CString& text, const CString& oldName, const CString& newName, LPCTSTR separators) {
    const QString& s = text.qstr();
    const QString& old = oldName.qstr();
    // Names are found without regard to letter case, as the formula language and the manager
    // look them up: a reference written "price" names the variable "Price".
    if (old.isEmpty() || s.indexOf(old, 0, Qt::CaseInsensitive) < 0) return FALSE;
    QString r;
    qsizetype from = 0;
    // Where a quoted text or a braced name opened before the search position is still open.
    bool quoted = false;
    qsizetype braceOpen = -1;
    qsizetype scanned = 0;
    auto scanTo = [&](qsizetype end) {
        for (; scanned < end; ++scanned) {
            QChar c = s[scanned];
            if (c == u'"') quoted = !quoted;
            else if (!quoted && c == u'{') braceOpen = scanned;
            else if (!quoted && c == u'}') braceOpen = -1;
        }
    };
    for (;;) {
        qsizetype p = s.indexOf(old, from, Qt::CaseInsensitive);
        if (p < 0) break;
        scanTo(p);
        if (quoted) {
            // Inside a quoted text: kept, and the search goes on after the closing quote.
            qsizetype close = s.indexOf(u'"', p);
            qsizetype next = close < 0 ? s.size() : close + 1;
            r += QStringView(s).mid(from, next - from);
            from = next;
            scanTo(next);
            continue;
        }
        bool replace;
        const qsizetype end = p + old.size();
        if (braceOpen >= 0 && s.indexOf(u'}', p) >= 0) {
            qsizetype close = s.indexOf(u'}', p);
            replace = close >= end && s.mid(braceOpen + 1, close - braceOpen - 1).trimmed().compare(old, Qt::CaseInsensitive) == 0;
        } else if (separators) {
            qsizetype l = p - 1;
            while (l >= 0 && s[l] == u' ') --l;
            qsizetype e = end;
            while (e < s.size() && s[e] == u' ') ++e;
            const bool left = l < 0 || IsSeparator(separators, s[l]);
            const bool right = e >= s.size() || (s[e] != u'(' && IsSeparator(separators, s[e]));
            replace = left && right;
        } else {
            replace = true;
        }
        r += QStringView(s).mid(from, p - from);
        r += replace ? newName.qstr() : s.mid(p, old.size());
        from = end;
        scanTo(end);
    }
    r += QStringView(s).mid(from);
    text = CString(std::move(r));
    return TRUE;
}

CString FormulaNameSeparators()
{
    TCHAR bad[FL_BAD_CHARACTERS_SIZE] = {};
    FLBadCharacters(bad);
    return CString(bad) + u" ()";
}
