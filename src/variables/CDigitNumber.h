// A counter value held as a text of digits in one of seven alphabets (decimal, binary, octal,
// hexadecimal, letters, letters and digits, or a custom set), added, subtracted and compared
// digit by digit so that a counter is as long as its text and never bounded by a word size.
//
// Text forms:
// - a value is a prefix followed by a number; the number is the longest tail made of an
//   optional "*", an optional sign and a non-empty run of digits ("LOT-0001" is the prefix
//   "LOT" and the number -0001, so adding 1 gives "LOT0");
// - an operand is an optional sign, digits, and an optional trailing "*".
// Operations that refuse their input leave the text unchanged.
#pragma once
#include "platform/foundation/CString.h"
#include "platform/foundation/WinTypes.h"

#include <string>

class CDigitNumber {
public:
    // Alphabet indexes (base codes map onto them through CCounter::GetAlphabetIndex).
    enum { kDecimal = 0, kBinary = 1, kOctal = 2, kHex = 3, kLetters = 4, kAlnum = 5, kCustom = 6 };
    // Conversions keep at most this many digits of their result (higher positions are dropped).
    static constexpr int kMaxConvertDigits = 256;
    // Entry of the digit table for a character that is no digit of the alphabet.
    static constexpr WORD kNoDigit = 32;

    CDigitNumber(int nAlphabet = kDecimal, const CString& custom = CString());
    CDigitNumber(const CDigitNumber& other) { *this = other; }
    CDigitNumber& operator=(const CDigitNumber& other);

    // The built-in alphabet of an index 0 to 5 (empty for any other index).
    static LPCTSTR GetBuiltinDigits(int nAlphabet);

    void SetAlphabet(int nAlphabet);
    void SetCustomAlphabet(const CString& custom);
    void Set(int nAlphabet, const CString& text)
    {
        SetAlphabet(nAlphabet);
        SetText(text);
    }
    CDigitNumber& SetText(const CString& text);
    CDigitNumber& SetChar(TCHAR ch) { return SetText(CString(ch)); }
    void Assign(const CDigitNumber& other) { SetText(other.m_text); }

    BOOL IsEmpty() const { return m_text.IsEmpty(); }
    BOOL IsValidOperand(LPCTSTR op) const;
    BOOL IsValidOperand(const char16_t* op, int n) const;
    BOOL SplitPrefix();
    CString ExtractNumber(const CString& text) const;

    CDigitNumber& Add(const CString& op) { return Combine(op, false); }
    CDigitNumber& Subtract(const CString& op) { return Combine(op, true); }
    CDigitNumber& AddNumber(const CDigitNumber& other) { return Add(other.m_text); }
    CDigitNumber& SubtractNumber(const CDigitNumber& other) { return Subtract(other.m_text); }

    BOOL IsLessThan(const CString& op) const { return Compare(op) < 0 ? TRUE : FALSE; }
    BOOL IsGreaterThan(const CString& op) const { return Compare(op) == 1 ? TRUE : FALSE; }
    BOOL LessThanNumber(const CDigitNumber& other) const { return IsLessThan(other.m_text); }
    BOOL GreaterThanNumber(const CDigitNumber& other) const { return IsGreaterThan(other.m_text); }

    // Decimal text to alphabet 1 to 5 (0 and 6 do nothing); to any alphabet text.
    void FromDecimal(int nAlphabet);
    void FromDecimalTo(const CString& alphabet);
    // Alphabet 1 to 5 to decimal; 0 and 6 do nothing.
    void ToDecimal();

    const CString& GetText() const { return m_text; }
    const CString& GetPrefix() const { return m_prefix; }
    int GetLength() const { return m_nLength; }
    int GetAlphabet() const { return m_nAlphabet; }
    int GetRadix() const { return m_nRadix; }
    const CString& GetCustom() const { return m_custom; }
    // The digit value of a character, or -1 when it is no digit of the alphabet. Characters
    // beyond the 256-entry table are looked up in the custom set itself (its last place, as
    // the table keeps it): a counter must read back every digit it writes.
    int DigitValue(TCHAR ch) const
    {
        if (ch >= 256)
            return WideDigitValue(ch);
        const WORD v = m_valueOf[ch];
        return (int(v) < m_nRadix && m_pDigits[v] == ch) ? int(v) : -1;
    }

private:
    int WideDigitValue(TCHAR ch) const;
    // Flag bits.
    enum : WORD { kCarry = 0x1, kNegative = 0x2, kOperandNegative = 0x4 };

    // Start of the number at the end of s (value form), or -1 when s ends without digits.
    int FindNumber(const char16_t* s, int n) const;
    CDigitNumber& Combine(const CString& op, bool bSubtract);
    // -1, 0 or 1; 2 when either side is empty (neither less nor greater).
    int Compare(const CString& op) const;
    int CompareMagnitudes(const char16_t* a, int na, const char16_t* b, int nb) const;
    void SetTextInternal(QString&& text);

    int m_nAlphabet = kDecimal;
    CString m_text;
    CString m_prefix;
    int m_nLength = 0;
    int m_nRadix = 0;
    CString m_custom;
    // The characters of the custom alphabet; digits points here or into the built-in table.
    std::u16string m_customDigits;
    const char16_t* m_pDigits = nullptr;
    WORD m_wFlags = 0;
    WORD m_valueOf[256];
};
