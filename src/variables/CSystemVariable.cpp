/*
 * Holds one value whose kind is fixed at construction: setters refuse a value of another kind, and
 * GetText turns what is stored into text.
 */
#include "variables/CSystemVariable.h"

IMPLEMENT_DYNAMIC(CSystemVariable, CObject)

CSystemVariable::CSystemVariable(int kind) : m_nKind(kind) {}

BOOL CSystemVariable::SetInteger(LONGLONG value)
{
    if (m_nKind != kInteger)
        return FALSE;
    m_nValue = value;
    return TRUE;
}

BOOL CSystemVariable::SetText(const CString& text)
{
    if (m_nKind != kText)
        return FALSE;
    m_strText = text;
    return TRUE;
}

BOOL CSystemVariable::SetNumber(ULONGLONG value)
{
    if (m_nKind != kNumber)
        return FALSE;
    // Signed and unsigned values share one field; the cast keeps the bits. 18446744073709551615 is
    // stored as -1, and the casts back to unsigned in GetNumber and GetText restore it.
    m_nValue = LONGLONG(value);
    return TRUE;
}

BOOL CSystemVariable::GetNumber(ULONGLONG* value) const
{
    if (m_nKind != kNumber)
        return FALSE;
    if (value)
        *value = ULONGLONG(m_nValue);
    return TRUE;
}

BOOL CSystemVariable::GetText(CString& text) const
{
    switch (m_nKind) {
    case kInteger:
        text.Format(u"%lld", static_cast<long long>(m_nValue));
        return TRUE;
    case kText:
        text = m_strText;
        return TRUE;
    case kNumber:
        text.Format(u"%llu", static_cast<unsigned long long>(m_nValue));
        return TRUE;
    default:
        return FALSE;
    }
}

// Gives an empty text for a kind that GetText does not know.
CString CSystemVariable::GetTextValue() const
{
    CString text;
    GetText(text);
    return text;
}
