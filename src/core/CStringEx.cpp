/*
 * Trims runs of one character, appends repeats and reads a leading integer, editing the text in
 * place; the class's Trim adds up the counts that the two trimming methods return.
 */
#include "core/CStringEx.h"

#include <climits>

CString CStringEx::AppendChars(TCHAR ch, int count) {
    if (count > 0) qstr().append(QString(count, QChar(ch)));
    return *this;
}

int CStringEx::TrimLeft(TCHAR ch) {
    if (ch == 0 || IsEmpty()) return 0;
    const QString& s = qstr();
    int n = 0;
    while (n < s.size() && s[n].unicode() == ch) ++n;
    if (n) qstr().remove(0, n);
    return n;
}

int CStringEx::TrimRight(TCHAR ch) {
    if (ch == 0 || IsEmpty()) return 0;
    const QString& s = qstr();
    int n = 0;
    while (n < s.size() && s[s.size() - 1 - n].unicode() == ch) ++n;
    if (n) qstr().chop(n);
    return n;
}

int CStringEx::ToInt() const {
    const QString& s = qstr();
    int i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t' || s[i] == u'\n' || s[i] == u'\r' || s[i] == u'\v' || s[i] == u'\f')) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
    int64_t v = 0;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
        v = v * 10 + (s[i].unicode() - u'0');
        // Capping at 2147483648, one past INT_MAX, keeps long digit runs from overflowing v, yet
        // lets a minus sign still reach INT_MIN; a positive run is cut to INT_MAX below.
        if (v > int64_t(INT_MAX) + 1) v = int64_t(INT_MAX) + 1;
        ++i;
    }
    v = neg ? -v : v;
    if (v > INT_MAX) v = INT_MAX;
    return int(v);
}
