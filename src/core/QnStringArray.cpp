#include "core/QnStringArray.h"

void QnStringArray::Split(LPCTSTR text, TCHAR separator) {
    if (!text) {
        RemoveAll();
        return;
    }
    if (separator != 0) {
        int len = 0;
        while (text[len]) ++len;
        Split(text, len, separator);
        return;
    }
    // Zero-separated list: find its end (the empty string).
    int len = 0;
    while (text[len]) {
        while (text[len]) ++len;
        ++len;
    }
    Split(text, len, separator);
}

void QnStringArray::Split(const TCHAR* text, int length, TCHAR separator) {
    RemoveAll();
    if (!text || length <= 0) return;
    SetSize(0, 50);
    int start = 0;
    for (int i = 0; i <= length; ++i) {
        bool end = i == length || text[i] == separator || (separator == 0 && text[i] == 0);
        if (!end) continue;
        if (i > start) Add(CString(text + start, i - start));
        else if (separator == 0) break; // the empty string ends the list
        start = i + 1;
    }
    FreeExtra();
}
