// The value of a variable: its text and the number read from it.
//
// The number is read from the text with the user's decimal separator; a text made from a
// number always uses ".". Both directions are independent of the process locale.
#pragma once
#include "platform/foundation/CObject.h"
#include "platform/foundation/CString.h"

class CArchive;
class CLabelDoc;

class CValue : public CObject {
    DECLARE_SERIAL(CValue)
public:
    CValue();
    CValue(CLabelDoc* document, const CString& text);
    CValue(const CValue& other);
    ~CValue() override = default;

    // FALSE and nothing changed when the text equals the current one (case counted);
    // otherwise stores it, reads its number and answers TRUE.
    BOOL SetText(const CString& text);
    // Keeps the number and makes the text from it (10 decimals, trailing zeros dropped).
    BOOL SetNumber(double number);
    CString GetText() const { return m_strText; }
    const CString& Text() const { return m_strText; }
    double GetNumber() const { return m_dNumber; }
    CLabelDoc* GetDocument() const { return m_pDocument; }

    // Copies text and number, not the document.
    CValue& operator=(const CValue& other);

    void Serialize(CArchive& ar) override;

    // The number of a text: after leading white space, the longest leading part that forms a
    // decimal number (sign, digits, one point, exponent), the first occurrence of the given
    // separator standing for the point; 0.0 when there is none.
    static double ParseNumber(const CString& text, char16_t decimalSeparator);
    // The text of a number as SetNumber makes it; "_ERROR" for a number that is not finite.
    static CString FormatNumber(double number);
    // The user's decimal separator (system profile "Intl"/"sDecimal", first character, "."
    // by default), read once and kept; SetUserDecimalSeparator replaces it (0: read again).
    static char16_t GetUserDecimalSeparator();
    static void SetUserDecimalSeparator(char16_t separator);

    // The text a number that is not finite gets.
    static constexpr const char16_t* kErrorText = u"_ERROR";

private:
    CLabelDoc* m_pDocument = nullptr;
    CString m_strText;
    double m_dNumber = 0.0;
};
