// A string with trimming by one character and integer conversions.
#pragma once
#include "platform/foundation/CString.h"

class CStringEx : public CString {
public:
    CStringEx() = default;
    CStringEx(LPCTSTR text) : CString(text) {}
    CStringEx(const CString& s) : CString(s) {}
    CStringEx(const CStringEx& s) = default;
    explicit CStringEx(int n) { SetInt(n); }

    CStringEx& operator=(const CString& s) { CString::operator=(s); return *this; }
    CStringEx& operator=(const CStringEx& s) = default;
    CStringEx& operator=(LPCTSTR text) { CString::operator=(text); return *this; }
    CStringEx& operator+=(const CString& s) { CString::operator+=(s); return *this; }

    // Appends count copies of ch and returns the resulting text.
    CString AppendChars(TCHAR ch, int count);

    using CString::TrimLeft;
    using CString::TrimRight;
    using CString::Trim;
    // Remove the leading / trailing run of ch and answer how many were removed.
    int TrimLeft(TCHAR ch);
    int TrimRight(TCHAR ch);
    int Trim(TCHAR ch) { int n = TrimRight(ch); return n + TrimLeft(ch); }

    void SetInt(int n) { Format(u"%d", n); }
    // The text read as "%d"; 0 when it holds no number.
    int ToInt() const;
};
