// One named value that the document and the print loop set and formulas read. Numbers are
// kept in 64 bits: quantities above 2^31 print as they are.
#pragma once
#include "platform/foundation/CObject.h"
#include "platform/foundation/CString.h"

class CSystemVariable : public CObject {
    DECLARE_DYNAMIC(CSystemVariable)
public:
    enum { kInteger = 0, kText = 1, kNumber = 2 };

    explicit CSystemVariable(int kind);
    ~CSystemVariable() override = default;

    int GetKind() const { return m_nKind; }
    // Each setter answers FALSE and keeps the old value for a variable of another kind.
    BOOL SetInteger(LONGLONG value);
    BOOL SetText(const CString& text);
    BOOL SetNumber(ULONGLONG value);
    // TRUE and the number for a number variable.
    BOOL GetNumber(ULONGLONG* value) const;
    // TRUE for the three kinds: integers and numbers in decimal, the text as it is.
    BOOL GetText(CString& text) const;
    CString GetTextValue() const;

private:
    int m_nKind;
    LONGLONG m_nValue = 0; // kind 0 signed, kind 2 unsigned
    CString m_strText;
};
