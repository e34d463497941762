#include "core/QnStringArray.h"

void QnStringArray::Split(LPCTSTR text, TCHAR separator) {
    if (!text) return;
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
    if (!text || length <= 0 || text[0] == 0) return; // an empty text changes nothing
    // One element stays (the first, or an empty one): the pieces overwrite it from index 0 on.
    SetSize(1, 50);
    int start = 0, count = 0;
    for (int i = 0; i <= length; ++i) {
        bool end = i == length || text[i] == separator || (separator == 0 && text[i] == 0);
        if (!end) continue;
        if (i > start) SetAtGrow(count++, CString(text + start, i - start));
        else if (separator == 0) break; // the empty string ends the list
        start = i + 1;
    }
    FreeExtra();
}
